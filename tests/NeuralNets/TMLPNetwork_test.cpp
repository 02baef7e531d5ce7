/*
 * Tests TMLPNetwork. Construction from layer sizes lays out a bias layer, an input layer and gain
 * layers, with their connection sets and zeroed weights. Recall and error measurement read a data
 * table's rows, and bad tables or arguments either throw or trip assertions. The SmallMLP fixture
 * fixes a 2-1 network with hand-set weights, so each recalled output can be checked against a
 * closed-form sigmoid. Tests built only with VARNEL_LITTLE_MEMORY_TESTS check that an oversized
 * network exits with a message naming the weight set it could not allocate.
 */
#include "NeuralNets/TMLPNetwork.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DataObject/Data.h"
#include "NeuralNets/ActFunctions.h"
#include "NeuralNets/TErrorObj.h"
#include "errors/TException.h"
#include "errors/TOutOfMemory.h"
#include "tests/support/LittleMemory.h"

namespace varnel {
namespace {

using LayerPair = std::pair<int, int>;  // (from, to)

// Scans the whole numLayers x numLayers index. priv_conns_index is indexed [to][from], so each
// pair is flipped into (from, to) order when it is stored.
std::set<LayerPair> ConnectedPairs(TBasicNetwork& net) {
  std::set<LayerPair> pairs;
  for (int to = 0; to < net.numLayers; ++to) {
    for (int from = 0; from < net.numLayers; ++from) {
      if (net.priv_conns_index[to][from]->IsConnected()) pairs.insert({from, to});
    }
  }
  return pairs;
}

TEST(TMLPNetworkTest, LayerArrangementWithAndWithoutBias) {
  struct Case {
    bool bias;
    int biasNeurons;
    std::set<LayerPair> connected;
    int weights;
  };
  // Weight counts with a bias: the one bias neuron feeds 3 hidden and 2 output neurons (3 + 2),
  // the 4 inputs feed 3 hidden (12), and the 3 hidden feed 2 outputs (6), 23 in all. Without a
  // bias only 12 + 6 = 18 remain.
  const Case cases[] = {
      {true, 1, {{1, 2}, {0, 2}, {2, 3}, {0, 3}}, 3 + 2 + 12 + 6},
      {false, 0, {{1, 2}, {2, 3}}, 12 + 6},
  };
  // The sizes cover only the input, hidden and output layers. Layer 0 is still reserved for the
  // bias, so numLayers is 4 in both cases, and layer 0 has no neurons when bias is false.
  const int sizes[] = {4, 3, 2};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bias ? "with bias" : "without bias");
    TMLPNetwork net(3, sizes, c.bias);
    EXPECT_EQ(net.bias, c.bias);
    EXPECT_STREQ(net.GetNetworkType(), "MLP");
    ASSERT_EQ(net.numLayers, 4);
    EXPECT_EQ(net.inLayer, 1);
    EXPECT_EQ(net.outLayer, 3);

    EXPECT_STREQ(net.layers[0]->GetLayerType(), "Simple");
    EXPECT_EQ(net.layers[0]->numNeurons, c.biasNeurons);
    if (c.bias) {
      EXPECT_EQ(net.layers[0]->GetActivationFunction(), ActBias);
    }
    EXPECT_STREQ(net.layers[1]->GetLayerType(), "Input");
    EXPECT_EQ(net.layers[1]->numNeurons, 4);
    EXPECT_EQ(net.layers[1]->GetActivationFunction(), ActLinear);
    for (int k = 2; k <= 3; ++k) {
      EXPECT_STREQ(net.layers[k]->GetLayerType(), "Gain");
      EXPECT_EQ(net.layers[k]->numNeurons, sizes[k - 1]);
      EXPECT_EQ(net.layers[k]->GetActivationFunction(), ActSigmoid);
      EXPECT_EQ(net.layers[k]->GetNeuron(0)->GetGain(), 1.0);
    }

    EXPECT_EQ(ConnectedPairs(net), c.connected);
    for (const LayerPair& p : c.connected) {
      EXPECT_STREQ(net.priv_conns_index[p.second][p.first]->GetConnectionsNType(), "Pruneable");
    }
    ASSERT_EQ(net.GetNumWeights(FMaskExists), c.weights);
    // The vector is pre-filled with -1, so the all-zero comparison proves that GetWeights wrote
    // every slot and that a new network starts at zero.
    std::vector<double> w(c.weights, -1.0);
    net.GetWeights(w.data(), FMaskExists);
    EXPECT_EQ(w, std::vector<double>(c.weights, 0.0));
  }
}

// Built from a layer count alone, the network gets its layer indices and bias flag, but no
// connected pair and no hidden-layer object (layers[2] is null).
TEST(TMLPNetworkTest, ReaderConstructorMakesRoomOnly) {
  TMLPNetwork net(3, true);
  EXPECT_TRUE(net.bias);
  EXPECT_EQ(net.numLayers, 4);
  EXPECT_EQ(net.inLayer, 1);
  EXPECT_EQ(net.outLayer, 3);
  EXPECT_TRUE(ConnectedPairs(net).empty());
  EXPECT_EQ(net.layers[2], nullptr);
}

// A 2-1 network with a bias: out = sigmoid(b + w1 * x1 + w2 * x2), with
// b = 0.5, w1 = -1, w2 = 2 (flat order: set 0->2, then set 1->2).
class SmallMLP : public ::testing::Test {
 protected:
  // Weights go in the flat FMaskExists order: the bias set 0->2 first, then the input set 1->2. So
  // w becomes {b, w1, w2}.
  SmallMLP() : net(2, kSizes, true) {
    const double w[] = {0.5, -1.0, 2.0};
    net.SetWeights(w, FMaskExists);
  }

  // Example: x = (0, 1) gives a net input of 0.5 + 0 + 2 = 2.5, and sigmoid(2.5) is about 0.924.
  static double Expected(double x1, double x2) {
    return 1.0 / (std::exp(-(0.5 + -1.0 * x1 + 2.0 * x2)) + 1.0);
  }

  // A table of `rows` capacity with data rows (i / 4, 1 - i / 4), target
  // 1.0 for even i.
  static std::unique_ptr<Data> Table(int rows, int dataRows, int inputs = 2) {
    auto table = std::make_unique<Data>(rows, inputs, 1, false);
    for (int i = 0; i < dataRows; ++i) {
      // Only the first `inputs` values of each row are appended. The 9.0 is read only by the
      // 3-input tables.
      const double in[] = {i / 4.0, 1.0 - i / 4.0, 9.0};
      const double out[] = {i % 2 == 0 ? 1.0 : 0.0};
      table->AppendRow(in, out, nullptr);
    }
    return table;
  }

  static constexpr int kSizes[] = {2, 1};
  TMLPNetwork net;
};

TEST_F(SmallMLP, RecallDataHoldsInputsAndOutputs) {
  const auto in = Table(4, 4);
  const std::unique_ptr<Data> out = net.RecallData(in.get());
  ASSERT_EQ(out->GetNumRows(), 4);
  ASSERT_EQ(out->GetNumDataRows(), 4);
  ASSERT_EQ(out->GetNumInputs(), 2);
  ASSERT_EQ(out->GetNumOutputs(), 1);
  for (int i = 0; i < 4; ++i) {
    double x1, x2, y;
    out->GetInputDatum(i, 0, x1);
    out->GetInputDatum(i, 1, x2);
    out->GetOutputDatum(i, 0, y);
    EXPECT_EQ(x1, i / 4.0);
    EXPECT_EQ(x2, 1.0 - i / 4.0);
    EXPECT_DOUBLE_EQ(y, Expected(x1, x2));
  }
}

// The table has capacity 10 but only 7 appended rows. The result has 7 rows and no input columns,
// so only data rows are recalled.
TEST_F(SmallMLP, RecallOutputOnlyRunsTheDataRows) {
  const auto in = Table(10, 7);
  std::unique_ptr<Data> out;
  net.RecallOutputOnly(in.get(), &out);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->GetNumRows(), 7);
  EXPECT_EQ(out->GetNumDataRows(), 7);
  EXPECT_EQ(out->GetNumInputs(), 0);
  ASSERT_EQ(out->GetNumOutputs(), 1);
  for (int i = 0; i < 7; ++i) {
    double y;
    out->GetOutputDatum(i, 0, y);
    EXPECT_DOUBLE_EQ(y, Expected(i / 4.0, 1.0 - i / 4.0));
  }
}

TEST_F(SmallMLP, RecallOutputOnlyRejectsANullTable) {
  std::unique_ptr<Data> out;
  try {
    net.RecallOutputOnly(nullptr, &out);
    FAIL() << "no TException thrown";
  } catch (const TException& e) {
    // The location reads TOrrin::RecallOutputOnly, not TMLPNetwork. The test pins that exact
    // string, and `out` stays null after the throw.
    EXPECT_STREQ(e.GetMessage(), "Null data pointer");
    EXPECT_STREQ(e.GetKind(), "Null Pointer Parameter");
    EXPECT_STREQ(e.GetLocation(), "TOrrin::RecallOutputOnly");
  }
  EXPECT_EQ(out, nullptr);
}

// The error object is not reset between calls. After the second pass it holds 20 patterns whose
// squared errors sum to 2 * sum, so the RMS, sqrt(2 * sum / 20), equals the first result.
TEST_F(SmallMLP, CalcErrorAddsOnePatternPerRowAndDoesNotReset) {
  const auto in = Table(10, 10);
  double sum = 0.0;
  for (int i = 0; i < 10; ++i) {
    const double d = (i % 2 == 0 ? 1.0 : 0.0) - Expected(i / 4.0, 1.0 - i / 4.0);
    sum += d * d;
  }
  TErrorRMSObj err(1);
  EXPECT_DOUBLE_EQ(net.CalcError(in.get(), &err), std::sqrt(sum / 10));
  EXPECT_EQ(err.n_patterns, 10);
  EXPECT_DOUBLE_EQ(net.CalcError(in.get(), &err), std::sqrt(2 * sum / 20));
  EXPECT_EQ(err.n_patterns, 20);
}

// An error object of fewer outputs than the network measures the error over
// the first outputs of each row.
TEST(TMLPNetworkTest, CalcErrorWithFewerOutputsMeasuresTheFirstOnes) {
  // One input, two outputs, no bias. The outputs are made linear so that each output is simply
  // weight times input.
  const int sizes[] = {1, 2};
  TMLPNetwork net(2, sizes, false);
  net.layers[2]->SetActivationFunction(ActLinear);
  *net.priv_conns_index[2][1]->GetWeight(0, 0) = 2.0;
  *net.priv_conns_index[2][1]->GetWeight(0, 1) = -1.0;
  Data table(2, 1, 2, false);
  const double in[2] = {1.0, 3.0};
  // The second expected column (100) is never compared, because the error object measures only 1
  // output. The first column gives errors 2 - 1 and 6 - 4 over 2 patterns.
  const double expected[2][2] = {{1.0, 100.0}, {4.0, 100.0}};
  for (int r = 0; r < 2; ++r) table.AppendRow(&in[r], expected[r], nullptr);
  // Outputs 2 and 6 against 1 and 4: squared errors 1 and 4.
  TErrorRMSObj first(1);
  EXPECT_DOUBLE_EQ(net.CalcError(&table, &first), std::sqrt(5.0 / 2));
}

// All three entry points refuse a 3-input table for a 2-input network with the same message, each
// under its own location. None of them counts a pattern or hands out a table before throwing.
TEST_F(SmallMLP, ColumnsThatDoNotFitTheNetworkAreRefused) {
  const auto wide = Table(3, 3, 3);
  TErrorRMSObj err(1);
  std::unique_ptr<Data> out;
  struct Case {
    const char* location;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"TMLPNetwork::RecallData", [&] { net.RecallData(wide.get()); }},
      {"TMLPNetwork::RecallOutputOnly", [&] { net.RecallOutputOnly(wide.get(), &out); }},
      {"TMLPNetwork::CalcError", [&] { net.CalcError(wide.get(), &err); }},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.location << ": no TException thrown";
    } catch (const TException& e) {
      EXPECT_STREQ(e.GetMessage(), "Data columns do not match network");
      EXPECT_STREQ(e.GetKind(), "Bad Parameter");
      EXPECT_STREQ(e.GetLocation(), c.location);
    }
  }
  EXPECT_EQ(err.n_patterns, 0);
  EXPECT_EQ(out, nullptr);

  // An error object measuring more outputs than the network has would read
  // past the recalled row.
  const auto fits = Table(3, 3);
  // The error object wants 2 outputs from a network that has 1, and this mismatch is also a
  // TException.
  TErrorRMSObj tooWide(2);
  EXPECT_THROW(net.CalcError(fits.get(), &tooWide), TException);
}

TEST_F(SmallMLP, ASelectionOfTheRightWidthIsRead) {
  // Columns 2 and 0 of a 3-column table: inputs (9, i / 4).
  const auto wide = Table(3, 3, 3);
  const int cols[] = {2, 0};
  // Selecting columns 2 and 0 makes the 3-column table present 2 inputs, so the width check
  // passes. Recall then reads (9, i / 4) in the selected order.
  wide->SelectInputColumns(2, cols);
  const std::unique_ptr<Data> out = net.RecallData(wide.get());
  for (int i = 0; i < 3; ++i) {
    double y;
    out->GetOutputDatum(i, 0, y);
    EXPECT_DOUBLE_EQ(y, Expected(9.0, i / 4.0));
  }
}

// Null pointers are checked by assertions that end the process, unlike column mismatches, which
// throw TException.
TEST(TMLPNetworkDeathTest, NullArgumentsFailTheirAssertions) {
  const int sizes[] = {2, 1};
  TMLPNetwork net(2, sizes, true);
  Data table(1, 2, 1, false);
  TErrorRMSObj err(1);
  EXPECT_DEATH(net.RecallData(nullptr), "Assertion `in != nil' failed");
  EXPECT_DEATH(net.CalcError(nullptr, &err), "Assertion `in != nil' failed");
  EXPECT_DEATH(net.CalcError(&table, nullptr), "Assertion `err != nil' failed");
}

// Networks larger than the memory are errors that say what could not be
// allocated, not assertions: built from sizes, and copied (as the trainer
// copies the network it trains), in little memory.
#ifdef VARNEL_LITTLE_MEMORY_TESTS
using testing_support::InLittleMemory;

TEST(TMLPNetworkDeathTest, ANetworkTooLargeForTheMemoryNamesItsWeights) {
  EXPECT_EXIT(InLittleMemory([] {
                const int sizes[] = {8000, 8000};
                TMLPNetwork net(2, sizes, true);
              }),
              testing::ExitedWithCode(3),
              "^Not enough memory for the weights from layer 1 to layer 2 \\(8000 x 8000\\)$");
  // 144 MB once, and no room for a second time.
  EXPECT_EXIT(InLittleMemory([] {
                const int sizes[] = {4000, 4000};
                TMLPNetwork net(2, sizes, true);
                // Copying allocates the weights a second time. That second allocation is the one
                // that fails, and the message still names the 1 -> 2 set.
                TMLPNetwork copy(net);
              }),
              testing::ExitedWithCode(3),
              "^Not enough memory for the weights from layer 1 to layer 2 \\(4000 x 4000\\)$");
}
#endif

}  // namespace
}  // namespace varnel
