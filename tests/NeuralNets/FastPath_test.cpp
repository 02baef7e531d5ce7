// Whole matrices and rows handed to the training visitors, the online step
// that updates each weight within the walk that carries its delta back,
// forward sums of several rows at once and block-wide clears must leave every
// bit as the weight-by-weight route leaves it. Each case trains one network
// twice from the same start, once as a run trains and once with the module's
// weightByWeight option, and compares every weight, flag-selected or not,
// and the errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DataObject/Data.h"
#include "KQmessage/KQML.h"
#include "NeuralNets/ActFunctions.h"
#include "NeuralNets/Kernels.h"
#include "NeuralNets/TConnectedConnections.h"
#include "NeuralNets/TMLPNetwork.h"
#include "NeuralNets/TTrainModule.h"
#include "NeuralNets/TWeightMatrix.h"

namespace varnel {
namespace {

// 9 inputs, 6 hidden, 5 outputs: rows of four and a remainder, so that the
// several-row sums and the single rows both take part, and matrices of more
// and of fewer than eight columns, which are walked row by row and column by
// column.
constexpr int kInputs = 9;
constexpr int kHidden = 6;
constexpr int kOutputs = 5;
constexpr int kRows = 7;
constexpr int kEpochs = 4;
// The inputs of the wider network below; the others read the first kInputs
// columns of the same rows.
constexpr int kWideInputs = 22;

// rows patterns; the third input of row infiniteInput and the second
// expected output of row infiniteTarget (when not -1) are infinite.
std::unique_ptr<Data> Samples(int rows = kRows, int infiniteInput = -1, int infiniteTarget = -1) {
  std::srand(11);
  auto data = std::make_unique<Data>(rows, kWideInputs, kOutputs, false);
  std::vector<double> in(kWideInputs);
  std::vector<double> out(kOutputs);
  for (int r = 0; r < rows; ++r) {
    for (double& v : in) v = RandomWeight(-1.0, 1.0);
    if (r == infiniteInput) in[2] = std::numeric_limits<double>::infinity();
    for (int k = 0; k < kOutputs; ++k) out[k] = k == r % kOutputs ? 0.9 : 0.1;
    if (r == infiniteTarget) out[1] = -std::numeric_limits<double>::infinity();
    data->AppendRow(in.data(), out.data(), nullptr);
  }
  return data;
}

// An MLP with a bias and the given layer sizes, its weights drawn in
// [-range, range) after seeding the generator with seed.
std::unique_ptr<TBasicNetwork> RandomMLP(const std::array<int, 3>& sizes, unsigned seed,
                                         double range) {
  auto net = std::make_unique<TMLPNetwork>(3, sizes.data(), true);
  std::srand(seed);
  net->Randomize(-range, range);
  return net;
}

// An MLP with a bias whose input-to-hidden set has one pruned and one frozen
// weight (in different rows), so that its walks go row by row and weight by
// weight, while its other sets are handed over whole.
std::unique_ptr<TBasicNetwork> PrunedMLP() {
  auto net = RandomMLP({kInputs, kHidden, kOutputs}, 5, 0.8);
  TBasicConnections* hidden = net->priv_conns_index[2][1];
  hidden->Prune(2, 1);
  hidden->SetUntrainable(4, 5);
  *hidden->GetWeight(2, 1) = 0.75;  // a pruned weight must count for nothing
  return net;
}

// Two weights in nine of a set, in a pattern that shifts from row to row,
// are pruned or frozen, and one pruned weight holds an infinity that must reach
// no sum.
void PruneAndFreezeScattered(TBasicConnections* set) {
  for (int to = 0; to < set->NumTo(); ++to) {
    for (int from = 0; from < set->NumFrom(); ++from) {
      const int k = (to * 5 + from * 7) % 9;
      if (k == 0) set->Prune(from, to);
      if (k == 4) set->SetUntrainable(from, to);
    }
  }
  set->Prune(1, 2);
  *set->GetWeight(1, 2) = HUGE_VAL;
}

// Matrices wide and tall enough for the vector kernels (17 rows: a block of
// sixteen and one over; 23 columns), with weights pruned and frozen
// throughout, a row with every weight pruned and a row with every weight
// frozen, and a gain hidden layer.
std::unique_ptr<TBasicNetwork> WidePrunedMLP() {
  auto net = RandomMLP({kWideInputs, 17, kOutputs}, 12, 0.5);
  auto* hidden = static_cast<TGainLayer*>(net->layers[2]);
  hidden->SetActivationFunction(ActSigmoidGain);
  hidden->SetGain(0.8);
  for (TBasicConnections* set : {net->priv_conns_index[2][1], net->priv_conns_index[3][2]}) {
    PruneAndFreezeScattered(set);
  }
  TBasicConnections* toHidden = net->priv_conns_index[2][1];
  for (int from = 0; from < toHidden->NumFrom(); ++from) {
    toHidden->Prune(from, 3);
    toHidden->SetUntrainable(from, 9);
  }
  return net;
}

// A hidden layer broad enough to be shared among threads in bands of
// neurons (40: 20 a thread on two), of sigmoid units whose gains differ from
// neuron to neuron, with weights pruned and frozen throughout.
std::unique_ptr<TBasicNetwork> BroadGainMLP() {
  auto net = RandomMLP({kWideInputs, 40, kOutputs}, 14, 0.5);
  auto* hidden = static_cast<TGainLayer*>(net->layers[2]);
  hidden->SetActivationFunction(ActSigmoidGain);
  for (int k = 0; k < hidden->numNeurons; ++k) {
    static_cast<TGainNeuron*>(hidden->GetNeuron(k))->gain = 0.5 + 0.05 * k;
  }
  for (TBasicConnections* set : {net->priv_conns_index[2][1], net->priv_conns_index[3][2]}) {
    PruneAndFreezeScattered(set);
  }
  return net;
}

// The broad MLP without a bias, so that the output layer carries its errors
// into the hidden layer alone, all of its weights trainable.
std::unique_ptr<TBasicNetwork> BroadMLPWithoutBias() {
  const int sizes[] = {kWideInputs, 40, kOutputs};
  auto net = std::make_unique<TMLPNetwork>(3, sizes, false);
  std::srand(15);
  net->Randomize(-0.5, 0.5);
  return net;
}

// The wide MLP with every flag set: its input-to-hidden matrix is long and
// tall enough for the online step to sum its rows with the next pattern's
// inputs.
std::unique_ptr<TBasicNetwork> WideMLP() { return RandomMLP({kWideInputs, 17, kOutputs}, 13, 0.5); }

// An MLP whose matrices have rows of four and of eight weights, every flag
// set: the online step takes their rows in whole vectors.
std::unique_ptr<TBasicNetwork> QuadMLP() { return RandomMLP({4, 8, 4}, 17, 0.7); }

// Two small hidden layers, each summed and activated in one pass: sigmoid
// units whose gains differ from neuron to neuron (a group of four and three
// left over), then tanh units; the output layer's three rows are all left
// over.
std::unique_ptr<TBasicNetwork> SmallLayersMLP() {
  const int sizes[] = {4, 7, 5, 3};
  auto net = std::make_unique<TMLPNetwork>(4, sizes, true);
  std::srand(21);
  net->Randomize(-0.7, 0.7);
  auto* gains = static_cast<TGainLayer*>(net->layers[2]);
  gains->SetActivationFunction(ActSigmoidGain);
  for (int k = 0; k < gains->numNeurons; ++k) {
    static_cast<TGainNeuron*>(gains->GetNeuron(k))->gain = 0.6 + 0.15 * k;
  }
  net->layers[3]->SetActivationFunction(ActTanh);
  return net;
}

// Fully connected sets with tanh hidden units, a connection that skips the
// hidden layer (so that the output layer sums two sets) and one from the
// hidden layer to itself, which recall and back-propagation pass over but
// the update does not.
std::unique_ptr<TBasicNetwork> ConnectedNet() {
  const int sizes[] = {1, kInputs, kHidden, kOutputs};
  auto net = std::make_unique<TConnectedNetwork>(4, sizes);
  net->layers[0]->SetActivationFunction(ActBias);
  net->layers[2]->SetActivationFunction(ActTanh);
  net->layers[3]->SetActivationFunction(ActSigmoid);
  for (const auto& pair : {std::pair<int, int>{0, 2}, {1, 2}, {0, 3}, {2, 3}, {1, 3}, {2, 2}}) {
    net->Connect(pair.first, pair.second);
  }
  std::srand(6);
  net->Randomize(-0.6, 0.6);
  return net;
}

// An MLP whose hidden-to-output set has a frozen weight when the module
// copies it and is thawed afterwards: the network's flags then let the walks
// hand that set over whole while the gradient copy, still frozen there, keeps
// the weight's gradient through the clearing before every pattern.
std::unique_ptr<TBasicNetwork> MLPFrozenAtCopy() {
  auto net = PrunedMLP();
  net->priv_conns_index[3][2]->SetUntrainable(1, 1);
  return net;
}

void Thaw(TBackpropModule* module) { module->network->priv_conns_index[3][2]->SetTrainable(1, 1); }

// A frozen weight of each trained set of the wide MLP thawed after the
// copies: the gradient copy, still frozen there, keeps that weight's
// gradient through the clearing, so the clearing cannot be left to the walk.
void ThawWide(TBackpropModule* module) {
  module->network->priv_conns_index[2][1]->SetTrainable(7, 0);
  module->network->priv_conns_index[3][2]->SetTrainable(7, 0);
}

// The bias-to-output set frozen whole in the network after the copies were
// made, while its gradient copy holds values and is still trainable: the
// walks then visit none of its weights, and the clearing before every
// pattern is all that happens to its gradients.
void FreezeBiasSetAfterCopies(TBackpropModule* module) {
  module->network->priv_conns_index[3][0]->SetAllUntrainable();
  module->gradient->priv_conns_index[3][0]->Randomize(0.5, 0.5);
}

// Sigmoid units with a gain in the hidden layer and a pruned bias-to-output
// weight, so that the recall activates through the layer and sums that set
// through its own Aggregate, and the walks take the set's own route.
std::unique_ptr<TBasicNetwork> GainMLP() {
  auto net = PrunedMLP();
  auto* hidden = static_cast<TGainLayer*>(net->layers[2]);
  hidden->SetActivationFunction(ActSigmoidGain);
  hidden->SetGain(1.5);
  net->priv_conns_index[3][0]->Prune(0, 2);
  return net;
}

// Sigmoid units with a gain and every flag set, as a network read from a
// file with pruneable matrices may be: every set is handed over whole. (The
// output layer stays plain sigmoid, which cross-entropy asks for.)
std::unique_ptr<TBasicNetwork> GainMLPAllFlags() {
  auto net = RandomMLP({kInputs, kHidden, kOutputs}, 9, 0.8);
  auto* hidden = static_cast<TGainLayer*>(net->layers[2]);
  hidden->SetActivationFunction(ActSigmoidGain);
  hidden->SetGain(2.5);
  return net;
}

// Between the epochs, a weight of each trained set of the MLP is pruned or
// frozen, so that a walk or forward sum laid out for an earlier epoch would
// go wrong.
void EditBetweenEpochs(TBackpropModule* module) {
  TBasicNetwork* net = module->network;
  net->priv_conns_index[3][2]->Prune(0, 1);
  net->priv_conns_index[3][0]->SetUntrainable(0, 4);
  net->priv_conns_index[2][0]->Prune(0, 0);
}

struct TCase {
  const char* name;
  bool batch;
  double momentum;
  const char* penalty;  // null: none
  bool crossEntropy;
};

std::unique_ptr<TKQstructure> Params(const TCase& c) {
  auto params = std::make_unique<TKQstructure>("Params");
  params->SetReal("LearningRate", 0.3);
  params->SetReal("Momentum", c.momentum);
  params->SetBoolean("Batch", c.batch);
  if (c.crossEntropy) params->SetString("ErrorFunction", "CROSSENTROPY");
  if (c.penalty != nullptr) {
    auto* penalty = new TKQstructure(c.penalty);
    penalty->SetReal("EPSILON1", 0.01);
    penalty->SetReal("EPSILON2", 0.002);
    penalty->SetReal("FORGETTINGRATE", 0.001);
    params->SetValue("WEIGHTPENALTY", penalty);
  }
  return params;
}

// Every weight of the network and of both working copies (pruned places
// included), and the neuron errors held in the gradient copy.
std::vector<double> StateOf(const TBackpropModule& module) {
  std::vector<double> state;
  for (TBasicNetwork* n : {module.network, module.gradient.get(), module.last_change.get()}) {
    for (TBasicConnections* conns : n->priv_conns) {
      if (!conns->IsConnected()) continue;
      for (int to = 0; to < conns->NumTo(); ++to) {
        for (int from = 0; from < conns->NumFrom(); ++from) {
          state.push_back(*conns->GetWeight(from, to));
        }
      }
    }
  }
  for (TBasicLayer* layer : module.gradient->layers) {
    state.insert(state.end(), layer->outputs.begin(), layer->outputs.end());
  }
  return state;
}

// Everything training leaves behind: the epoch errors and StateOf.
std::vector<double> TrainOn(Data* data, TBasicNetwork* net, const TCase& c, bool weightByWeight,
                            void (*afterCopies)(TBackpropModule*),
                            void (*betweenEpochs)(TBackpropModule*), int threads) {
  const auto params = Params(c);
  // Every matrix split, however small.
  net->SetThreads(threads, 1);
  TBackpropModule module(net);
  module.weightByWeight = weightByWeight;
  if (afterCopies != nullptr) afterCopies(&module);
  // Momentum carried over from earlier training, so that every set's step
  // counts from the first pattern on, also where no gradient reaches.
  std::srand(3);
  module.last_change->Randomize(-0.05, 0.05);
  std::vector<double> state;
  for (int e = 0; e < kEpochs; ++e) {
    state.push_back(module.TrainEpoch(data, params.get()));
    if (betweenEpochs != nullptr && e == 0) betweenEpochs(&module);
  }
  const std::vector<double> weights = StateOf(module);
  state.insert(state.end(), weights.begin(), weights.end());
  return state;
}

std::vector<double> Train(TBasicNetwork* net, const TCase& c, bool weightByWeight = false,
                          void (*afterCopies)(TBackpropModule*) = nullptr,
                          void (*betweenEpochs)(TBackpropModule*) = nullptr, int threads = 1,
                          int rows = kRows) {
  const auto data = Samples(rows);
  return TrainOn(data.get(), net, c, weightByWeight, afterCopies, betweenEpochs, threads);
}

bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The networks of the identity tables, with what happens to them after the
// module's copies are made and between the first two epochs.
struct TShape {
  const char* name;
  std::unique_ptr<TBasicNetwork> (*make)();
  void (*afterCopies)(TBackpropModule*);
  void (*betweenEpochs)(TBackpropModule*);
};
const TShape kShapes[] = {
    {"pruned MLP", &PrunedMLP, nullptr, nullptr},
    {"connected", &ConnectedNet, nullptr, nullptr},
    {"thawed after the copies", &MLPFrozenAtCopy, &Thaw, nullptr},
    {"frozen after the copies", &PrunedMLP, &FreezeBiasSetAfterCopies, nullptr},
    {"gains", &GainMLP, nullptr, nullptr},
    {"gains, every flag set", &GainMLPAllFlags, nullptr, nullptr},
    {"pruned and frozen between epochs", &PrunedMLP, nullptr, &EditBetweenEpochs},
    {"wide, every flag set", &WideMLP, nullptr, nullptr},
    {"rows of whole vectors", &QuadMLP, nullptr, nullptr},
    {"wide, pruned and frozen throughout", &WidePrunedMLP, nullptr, nullptr},
    {"wide, thawed after the copies", &WidePrunedMLP, &ThawWide, nullptr},
    {"broad, gains differing", &BroadGainMLP, nullptr, nullptr},
    {"small layers, gains differing and tanh", &SmallLayersMLP, nullptr, nullptr},
    {"broad, no bias", &BroadMLPWithoutBias, nullptr, nullptr}};

TEST(FastPathTest, TrainingEndsWithTheBitsOfTheWeightByWeightRoute) {
  const TCase cases[] = {
      {"online", false, 0.0, nullptr, false},
      {"online, momentum", false, 0.9, nullptr, false},
      {"online, momentum, cross-entropy", false, 0.9, nullptr, true},
      {"batch", true, 0.0, nullptr, false},
      {"batch, momentum", true, 0.9, nullptr, false},
      {"online, momentum, quadratic penalty", false, 0.9, "QUADPENALTY", false},
      {"batch, forgetting penalty", true, 0.0, "LWF", false},
  };
  for (const TShape& shape : kShapes) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(shape.name) + ", " + c.name);
      const auto fast = shape.make();
      const auto plain = shape.make();
      const std::vector<double> fastState =
          Train(fast.get(), c, false, shape.afterCopies, shape.betweenEpochs);
      const std::vector<double> plainState =
          Train(plain.get(), c, true, shape.afterCopies, shape.betweenEpochs);
      EXPECT_TRUE(SameBits(fastState, plainState));
      EXPECT_EQ(fastState, plainState);  // names the first differing value
    }
  }
}

// The threads share each matrix in bands that no sum crosses, so every
// count of threads leaves the bits of one.
TEST(FastPathTest, EveryNumberOfThreadsGivesTheBitsOfOne) {
  const TCase cases[] = {
      {"online", false, 0.0, nullptr, false},
      {"online, momentum", false, 0.9, nullptr, false},
      {"batch, momentum", true, 0.9, nullptr, false},
      {"online, momentum, quadratic penalty", false, 0.9, "QUADPENALTY", false},
  };
  const TShape shapes[] = {{"pruned and frozen weights", &PrunedMLP, nullptr, nullptr},
                           {"wide, every flag set", &WideMLP, nullptr, nullptr},
                           {"wide, pruned and frozen throughout", &WidePrunedMLP, nullptr, nullptr},
                           {"a layer fed by two layers", &ConnectedNet, nullptr, nullptr},
                           {"gains, every flag set", &GainMLPAllFlags, nullptr, nullptr},
                           {"broad, gains differing", &BroadGainMLP, nullptr, nullptr},
                           {"broad, no bias", &BroadMLPWithoutBias, nullptr, nullptr}};
  for (const TShape& shape : shapes) {
    for (const TCase& c : cases) {
      const std::vector<double> one = Train(shape.make().get(), c);
      for (int threads : {2, 3, 7}) {
        SCOPED_TRACE(std::string(shape.name) + ", " + c.name + ", " + std::to_string(threads) +
                     " threads");
        const auto net = shape.make();
        const std::vector<double> many = Train(net.get(), c, false, nullptr, nullptr, threads);
        EXPECT_EQ(net->GetThreads(), threads);
        EXPECT_TRUE(SameBits(one, many));
      }
    }
  }
}

// A network whose input layer is an ordinary layer: its outputs are its
// function of the input row (here the logistic), not the row itself.
std::unique_ptr<TBasicNetwork> InputActivatingNet() {
  const int sizes[] = {1, kWideInputs, 17, kOutputs};
  auto net = std::make_unique<TConnectedNetwork>(4);
  for (int i = 0; i < 4; ++i) net->layers[i] = new TSimpleLayer(net.get(), i, sizes[i]);
  net->layers[0]->SetActivationFunction(ActBias);
  for (int i = 1; i < 4; ++i) net->layers[i]->SetActivationFunction(ActSigmoid);
  for (const auto& pair : {std::pair<int, int>{0, 2}, {1, 2}, {0, 3}, {2, 3}}) {
    net->Connect(pair.first, pair.second);
  }
  std::srand(21);
  net->Randomize(-0.5, 0.5);
  return net;
}

TEST(FastPathTest, AnInputLayerThatActivatesItsRowIsSummedByItsOutputs) {
  const TCase online = {"online, momentum", false, 0.9, nullptr, false};
  // Such a layer warns at every recall that it is the input layer.
  testing::internal::CaptureStderr();
  const std::vector<double> fast = Train(InputActivatingNet().get(), online);
  const std::vector<double> plain = Train(InputActivatingNet().get(), online, true);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(SameBits(fast, plain));
}

TEST(FastPathTest, RecallWithThreadsGivesTheBitsOfOne) {
  const auto net = ConnectedNet();
  const auto data = Samples();
  std::vector<double> one(kOutputs);
  std::vector<double> many(kOutputs);
  std::vector<double> in(kWideInputs);
  std::vector<double> out(kOutputs);
  for (int r = 0; r < kRows; ++r) {
    data->GetInputRow(r, in.data());
    net->SetThreads(1);
    net->Recall(in.data(), one.data());
    for (int threads : {2, 3, 7}) {
      net->SetThreads(threads, 1);
      net->Recall(in.data(), many.data());
      EXPECT_TRUE(SameBits(one, many)) << threads << " threads, row " << r;
    }
  }
}

// Counts the patterns that go through the pattern-by-pattern hook.
class TCountingModule : public TBackpropModule {
 public:
  using TBackpropModule::TBackpropModule;
  void CalcPatternGradient(const double* input, const double* expected, bool crossEntropy,
                           TErrorObj* err) override {
    ++patternHooks;
    TBackpropModule::CalcPatternGradient(input, expected, crossEntropy, err);
  }
  int patternHooks = 0;
};

// A batch pass takes its patterns in blocks, layer by layer. Epochs of more
// patterns than a block holds, and not a whole number of blocks, must leave
// the bits of the weight-by-weight route on every number of threads.
TEST(FastPathTest, BatchEpochsInBlocksGiveTheBitsOfTheWeightByWeightRoute) {
  constexpr int kManyRows = 150;
  const TCase cases[] = {
      {"batch", true, 0.0, nullptr, false},
      {"batch, momentum", true, 0.9, nullptr, false},
      {"batch, momentum, cross-entropy", true, 0.9, nullptr, true},
      {"batch, forgetting penalty", true, 0.0, "LWF", false},
  };
  const auto data = Samples(kManyRows);
  for (const TShape& shape : kShapes) {
    // The comparison below is with the blocks only when the pass takes them.
    const auto net = shape.make();
    TCountingModule counting(net.get());
    counting.TrainEpoch(data.get(), Params(cases[1]).get());
    EXPECT_EQ(counting.patternHooks, 0) << shape.name;
    for (const TCase& c : cases) {
      const auto plain = shape.make();
      const std::vector<double> plainState =
          Train(plain.get(), c, true, shape.afterCopies, shape.betweenEpochs, 1, kManyRows);
      for (int threads : {1, 2, 3, 7}) {
        SCOPED_TRACE(std::string(shape.name) + ", " + c.name + ", " + std::to_string(threads) +
                     " threads");
        const auto fast = shape.make();
        const std::vector<double> fastState =
            Train(fast.get(), c, false, shape.afterCopies, shape.betweenEpochs, threads, kManyRows);
        EXPECT_TRUE(SameBits(fastState, plainState));
        EXPECT_EQ(fastState, plainState);  // names the first differing value
      }
    }
  }
}

// The rows of a table whose window has wrapped (read in place, in runs that
// end where the ring turns) and of a table read through a column selection
// (copied) are the rows of the plain table, so they leave the same bits.
TEST(FastPathTest, BatchBlocksReadRingsAndSelectionsAsThePlainTable) {
  constexpr int kManyRows = 150;
  const TCase c = {"batch, momentum", true, 0.9, nullptr, false};
  const auto plain = Samples(kManyRows);
  // 30 rows that the window drops, then the plain table's rows.
  Data ring(kManyRows, kWideInputs, kOutputs, false);
  std::vector<double> in(kWideInputs);
  std::vector<double> out(kOutputs);
  for (int r = -30; r < kManyRows; ++r) {
    const int row = std::max(r, 0);
    plain->GetInputRow(row, in.data());
    plain->GetOutputRow(row, out.data());
    if (r < 0) in[0] = 100.0;
    ring.AppendRow(in.data(), out.data(), nullptr);
  }
  const auto selected = Samples(kManyRows);
  std::vector<int> everyColumn(kWideInputs);
  for (int col = 0; col < kWideInputs; ++col) everyColumn[col] = col;
  selected->SelectInputColumns(kWideInputs, everyColumn.data());
  for (const TShape& shape : {kShapes[9], kShapes[11]}) {
    const std::vector<double> reference =
        TrainOn(plain.get(), shape.make().get(), c, true, nullptr, nullptr, 1);
    for (Data* data : {&ring, selected.get()}) {
      for (int threads : {1, 2}) {
        SCOPED_TRACE(std::string(shape.name) + (data == &ring ? ", ring, " : ", selected, ") +
                     std::to_string(threads) + " threads");
        const std::vector<double> state =
            TrainOn(data, shape.make().get(), c, false, nullptr, nullptr, threads);
        EXPECT_TRUE(SameBits(state, reference));
      }
    }
  }
}

// An infinite input meets a pruned weight, which must add nothing to the
// forward sum (0.0 times it would make the sum NaN), and drives sigmoids
// below their guard; the weights then turn
// infinite or NaN, and NaN deltas are carried back past frozen and pruned
// weights. Which NaN an operation on two NaNs gives is the processor's
// choice, so NaNs are compared as NaNs.
TEST(FastPathTest, BatchBlocksSkipPrunedAndFrozenWeightsAtNonFiniteValues) {
  // Row 20: an infinite input; row 66: an infinite target, whose delta the
  // frozen hidden-to-output weight must not carry back.
  const auto data = Samples(70, 20, 66);
  const auto params = Params({"batch, momentum", true, 0.9, nullptr, false});
  std::vector<double> states[2];
  for (bool weightByWeight : {false, true}) {
    const auto net = MLPFrozenAtCopy();
    TBackpropModule module(net.get());
    module.weightByWeight = weightByWeight;
    module.TrainEpoch(data.get(), params.get());
    states[weightByWeight] = StateOf(module);
  }
  const std::vector<double>& fast = states[0];
  const std::vector<double>& plain = states[1];
  ASSERT_EQ(fast.size(), plain.size());
  int nans = 0;
  for (std::size_t i = 0; i < fast.size(); ++i) {
    if (std::isnan(plain[i])) {
      ++nans;
      EXPECT_TRUE(std::isnan(fast[i])) << i;
    } else {
      EXPECT_TRUE(SameBits({fast[i]}, {plain[i]})) << i << ": " << fast[i] << " " << plain[i];
    }
  }
  EXPECT_GT(nans, 0);
}

// The training moved the frozen weight of the pruned MLP in neither route,
// so the comparison above covers a set with all three flag states.
TEST(FastPathTest, FrozenAndPrunedWeightsStayPut) {
  const auto net = PrunedMLP();
  const double frozen = *net->priv_conns_index[2][1]->GetWeight(4, 5);
  Train(net.get(), {"online, momentum", false, 0.9, nullptr, false});
  TBasicConnections* hidden = net->priv_conns_index[2][1];
  EXPECT_EQ(*hidden->GetWeight(4, 5), frozen);
  EXPECT_EQ(*hidden->GetWeight(2, 1), 0.75);
  EXPECT_EQ(hidden->GetFlags(2, 1), 0);
}

// The update rule reads LEARNINGRATE at every update; whatever happened to
// the structure in between, it must see what reading the text afresh sees.
TEST(FastPathTest, UpdatesReadTheParameterTextAsItStandsNow) {
  const int sizes[] = {1, 1};
  TMLPNetwork net(2, sizes, false);
  TBackpropModule module(&net);
  TKQstructure params("Params");
  params.SetReal("LearningRate", 0.5);
  params.SetReal("Threshold", 0.0);
  TKQstructure other("Params");
  other.SetReal("LEARNINGRATE", 2.0);

  struct TStep {
    const char* change;
    std::function<void()> apply;
    TKQstructure* read;
    double rate;
  };
  const TStep steps[] = {
      {"first read", [] {}, &params, 0.5},
      {"same text again", [] {}, &params, 0.5},
      {"text replaced", [&] { params.SetReal("learningrate", 0.25); }, &params, 0.25},
      {"text edited in place", [&] { params.FindValue("LearningRate")->word = "0.125"; }, &params,
       0.125},
      {"another structure", [] {}, &other, 2.0},
      {"key removed", [&] { params.RemoveValue("LEARNINGRATE"); }, &params, 0.0},
      {"key added again", [&] { params.SetString("LEARNINGrate", "1.5"); }, &params, 1.5},
      {"key renamed in place", [&] { const_cast<std::string&>(params.GetPair(1).key) = "X"; },
       &params, 0.0},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.change);
    step.apply();
    module.gradient->Randomize(1.0, 1.0);
    const double before = *net.priv_conns_index[2][1]->GetWeight(0, 0);
    module.UpdateWeights(step.read);
    EXPECT_EQ(*net.priv_conns_index[2][1]->GetWeight(0, 0), before - step.rate * 1.0);
  }

  params.SetString("LearningRate", "fast");
  try {
    module.UpdateWeights(&params);
    ADD_FAILURE() << "a text that is no number was accepted";
  } catch (const TKQstructure::Error& e) {
    delete e.message;
  }
}

// The forward sums of a neuron as the library defines them: its inputs in
// ascending source order, sum := w * x + sum, added to net at the end.
std::vector<double> SumsInOrder(TBasicConnections* conns, const std::vector<double>& x,
                                std::vector<double> net) {
  for (int to = 0; to < conns->NumTo(); ++to) {
    double sum = 0.0;
    for (int from = 0; from < conns->NumFrom(); ++from) {
      sum = *conns->GetWeight(from, to) * x[from] + sum;
    }
    net[to] += sum;
  }
  return net;
}

// Forward sums of matrices whose rows and columns fill the several-row
// blocks (of sixteen, eight and four rows) and leave one to three rows of
// short and of long rows, and some columns, over.
TEST(FastPathTest, ForwardSumsOfEveryBlockShapeKeepTheirBits) {
  const int shapes[][2] = {{37, 11}, {9, 4}, {11, 8}, {6, 5}, {7, 33}, {20, 3}, {5, 1}};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(std::to_string(shape[0]) + " x " + std::to_string(shape[1]));
    const int sizes[] = {shape[1], shape[0]};
    TConnectedNetwork net(2, sizes);
    net.Connect(0, 1);
    std::srand(8);
    net.Randomize(-2.0, 2.0);
    for (double& v : net.layers[0]->outputs) v = RandomWeight(-3.0, 3.0);
    TBasicConnections* conns = net.priv_conns_index[1][0];
    std::vector<double> fast(shape[0], 0.25);
    const std::vector<double> plain = SumsInOrder(conns, net.layers[0]->outputs, fast);
    conns->Aggregate(fast.data());
    EXPECT_TRUE(SameBits(fast, plain));
  }
}

// The forward sums of a set with pruned weights, in the set's own Aggregate
// and in a held recall layout, are those of the weights that exist: a NaN
// left in a pruned place and an infinite source output seen only through
// pruned weights must reach no sum. The shapes fill the several-row blocks
// and leave rows and columns over.
TEST(FastPathTest, ForwardSumsOfPrunedSetsTakeOnlyTheWeightsThatExist) {
  const int shapes[][2] = {{37, 11}, {17, 23}, {9, 4},  {11, 8}, {6, 5},
                           {7, 33},  {18, 40}, {20, 3}, {5, 1}};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(std::to_string(shape[0]) + " x " + std::to_string(shape[1]));
    const int rows = shape[0];
    const int cols = shape[1];
    const int sizes[] = {cols, rows};
    TConnectedNetwork net(2, sizes);
    net.TBasicNetwork::Connect(0, 1);
    TBasicConnections* conns = net.priv_conns_index[1][0];
    std::srand(8);
    conns->Randomize(-2.0, 2.0);
    std::vector<double>& x = net.layers[0]->outputs;
    for (double& v : x) v = RandomWeight(-3.0, 3.0);
    const int blocked = cols / 2;  // the column whose weights are all pruned
    x[blocked] = HUGE_VAL;
    for (int to = 0; to < rows; ++to) {
      for (int from = 0; from < cols; ++from) {
        if (from != blocked && (to * 5 + from * 7) % 9 != 0) continue;
        conns->Prune(from, to);
        *conns->GetWeight(from, to) = std::nan("");
      }
    }
    std::vector<double> expected(rows, 0.25);
    for (int to = 0; to < rows; ++to) {
      double sum = 0.0;
      for (int from = 0; from < cols; ++from) {
        if (conns->IsValid(from, to)) sum = *conns->GetWeight(from, to) * x[from] + sum;
      }
      expected[to] += sum;
    }
    std::vector<double> aggregated(rows, 0.25);
    conns->Aggregate(aggregated.data());
    EXPECT_TRUE(SameBits(aggregated, expected));
    std::vector<double> laidOut(rows, 0.25);
    net.HoldRecallLayout();
    net.AddSourceSums(1, laidOut.data());
    net.ReleaseRecallLayout();
    EXPECT_TRUE(SameBits(laidOut, expected));
  }
}

// The flag scan decides which route a walk takes; one byte short of the
// bits, wherever it lies, must be seen in short and long blocks alike.
TEST(FastPathTest, FlagScanFindsTheOneByteThatLacksTheBits) {
  for (int n : {0, 1, 7, 8, 9, 63, 64, 65, 200}) {
    std::vector<unsigned char> flags(n, FMaskAll);
    EXPECT_TRUE(AllFlagsHold(flags.data(), n, FMaskAll)) << n;
    for (int at : {0, n / 2, n - 1}) {
      if (n == 0) continue;
      flags.assign(n, FMaskAll);
      flags[at] = FMaskExists;
      EXPECT_FALSE(AllFlagsHold(flags.data(), n, FMaskAll)) << n << " at " << at;
      EXPECT_TRUE(AllFlagsHold(flags.data(), n, FMaskExists)) << n << " at " << at;
      EXPECT_FALSE(AllFlagsHold(flags.data(), n, FMaskTrainable)) << n << " at " << at;
    }
  }
}

// A set that joins a layer to itself: the forward sum of a row reads the
// sums already added for earlier rows, so it must not be summed several
// rows at once.
TEST(FastPathTest, SumIntoTheSourceLayerItselfKeepsTheRowOrder) {
  const int sizes[] = {1, 5};
  TConnectedNetwork net(2, sizes);
  net.Connect(1, 1);
  TBasicConnections* self = net.priv_conns_index[1][1];
  for (int to = 0; to < 5; ++to) {
    for (int from = 0; from < 5; ++from) *self->GetWeight(from, to) = 1.0 + from - 0.5 * to;
  }
  std::vector<double> expected = {0.5, -1.0, 2.0, 0.25, -3.0};
  std::vector<double>& out = net.layers[1]->outputs;
  out = expected;
  self->Aggregate(out.data());
  for (int to = 0; to < 5; ++to) {
    double sum = 0.0;
    for (int from = 0; from < 5; ++from) sum = *self->GetWeight(from, to) * expected[from] + sum;
    expected[to] += sum;
  }
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace varnel
