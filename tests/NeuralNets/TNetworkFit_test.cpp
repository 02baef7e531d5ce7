/*
 * Tests TNetworkFit's checks, which return an empty string when a network or table fits and
 * otherwise one sentence naming the problem. The checks cover activation functions that cannot be
 * recalled or back-propagated, and feature indices and column counts against the layer sizes. The
 * tests also cover RecallRows, which feeds table rows through a network and hands a callback each
 * row's index, selected inputs, expected outputs and recalled outputs.
 */
#include "NeuralNets/TNetworkFit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DataObject/Data.h"
#include "NeuralNets/ActFunctions.h"
#include "NeuralNets/TMLPNetwork.h"
#include "errors/TException.h"

namespace varnel {
namespace {

// Bias, 2 inputs, 3 hidden, 1 output: layers 0 to 3.
TMLPNetwork SmallNetwork() {
  const int sizes[] = {2, 3, 1};
  // The network is returned by value, so each test case gets a fresh one it can change.
  return TMLPNetwork(3, sizes, true);
}

TEST(TNetworkFitTest, RefusesNetworksThatCannotBeRecalledOrTrained) {
  struct Case {
    const char* what;
    int layer;
    int neuron;  // -1: every neuron of the layer
    ActFn fn;
    bool connectedBelow;  // the layer keeps its incoming connections
    std::string recall;
    std::string training;
  };
  const std::string mixed =
      "layer 2 mixes activation functions; back-propagation needs one function per layer";
  // ActError on one neuron and ActNull fail both checks. Mixed functions fail only training.
  // Saturated-linear fails training only while the layer has incoming connections, which is why
  // ActBias on a disconnected layer passes.
  const Case cases[] = {
      {"sigmoid", 2, -1, ActSigmoid, true, "", ""},
      {"every derivable function", 2, -1, ActTanhGain, true, "", ""},
      {"one neuron unset", 2, 1, ActError, true,
       "layer 2 has the activation function error, which cannot be computed",
       "layer 2 has the activation function error, which cannot be computed"},
      {"null, even without inputs", 2, -1, ActNull, false,
       "layer 2 has the activation function null, which cannot be computed",
       "layer 2 has the activation function null, which cannot be computed"},
      {"mixed functions", 2, 0, ActTanh, true, "", mixed},
      {"no derivative", 3, -1, ActSaturatedLinear, true, "",
       "layer 3 has incoming connections, but its activation function saturated-linear has no "
       "derivative for back-propagation"},
      {"no derivative, nothing below", 2, -1, ActBias, false, "", ""},
  };
  for (const Case& c : cases) {
    TMLPNetwork net = SmallNetwork();
    TBasicLayer* layer = net.layers[c.layer];
    if (c.neuron < 0) {
      layer->SetActivationFunction(c.fn);
    } else {
      layer->GetNeuron(c.neuron)->SetActivationFunction(c.fn);
    }
    if (!c.connectedBelow) {
      // Cutting every set from the lower layers leaves the layer with no incoming weights, so no
      // derivative is needed for it.
      for (int from = 0; from < c.layer; ++from) net.Disconnect(from, c.layer);
    }
    EXPECT_EQ(TNetworkFit::RecallProblem(net), c.recall) << c.what;
    EXPECT_EQ(TNetworkFit::TrainingProblem(net), c.training) << c.what;
  }
}

TEST(TNetworkFitTest, InputLayersEvaluateNoFunction) {
  TMLPNetwork net = SmallNetwork();
  // The input layer's function is never evaluated, so even ActError there raises no training
  // problem.
  net.layers[net.inLayer]->SetActivationFunction(ActError);
  EXPECT_EQ(TNetworkFit::TrainingProblem(net), "");
}

TEST(TNetworkFitTest, ChecksFeaturesAndColumnsAgainstTheLayers) {
  const TMLPNetwork net = SmallNetwork();
  const TNetworkFit::TLayerNames names{"the input layer", "the output layer"};
  Data threeByTwo(1, 3, 2, false);
  Data twoByOne(1, 2, 1, false);
  // Feature indices count from 0, so with 3 input columns 3 is out of range, and so is -1.
  EXPECT_EQ(TNetworkFit::FeatureProblem(threeByTwo, {0, 3}),
            "feature 3 is outside its 3 input columns (counted from 0)");
  EXPECT_EQ(TNetworkFit::FeatureProblem(threeByTwo, {-1}),
            "feature -1 is outside its 3 input columns (counted from 0)");
  // Three indices against two columns fail on the count, even though each index is in range.
  EXPECT_EQ(TNetworkFit::FeatureProblem(twoByOne, {0, 1, 1}),
            "3 features selected, but it has 2 input columns");
  EXPECT_EQ(TNetworkFit::FeatureProblem(threeByTwo, {2, 0}), "");
  // A selection count of 0 means the table's full width (3) is compared. Counts 1 and 2 are the
  // selected columns. The boolean switches the check to output columns against the output layer,
  // and the messages use the singular for 1.
  EXPECT_EQ(TNetworkFit::ColumnProblem(threeByTwo, 0, net, names, false),
            "3 input columns, but the input layer has 2 neurons");
  EXPECT_EQ(TNetworkFit::ColumnProblem(threeByTwo, 1, net, names, false),
            "1 input column selected, but the input layer has 2 neurons");
  EXPECT_EQ(TNetworkFit::ColumnProblem(threeByTwo, 2, net, names, false), "");
  EXPECT_EQ(TNetworkFit::ColumnProblem(threeByTwo, 2, net, names, true),
            "2 output columns, but the output layer has 1 neuron");
  EXPECT_EQ(TNetworkFit::ColumnProblem(twoByOne, 0, net, names, true), "");
}

TEST(TNetworkFitTest, RecallRowsReadsThroughTheSelectionInOrder) {
  TMLPNetwork net = SmallNetwork();
  net.Randomize(-1.0, 1.0);
  Data table(3, 3, 1, false);
  for (int i = 0; i < 3; ++i) {
    // Selected columns 2 and 0 give inputs (0.2 i, 0.1 i). The 7.0 column lies outside the
    // selection and must never reach the network.
    const double in[] = {0.1 * i, 7.0, 0.2 * i};
    const double out = i;
    table.AppendRow(in, &out, nullptr);
  }
  const int cols[] = {2, 0};
  table.SelectInputColumns(2, cols);
  std::vector<int> rows;
  TNetworkFit::RecallRows(
      &net, &table, 3, true, "here",
      [&](int row, const double* input, const double* expected, const double* recalled) {
        const double direct[] = {0.2 * row, 0.1 * row};
        double alone = 0.0;
        net.Recall(direct, &alone);
        EXPECT_EQ(input[0], direct[0]);
        EXPECT_EQ(input[1], direct[1]);
        EXPECT_EQ(expected[0], row);
        EXPECT_EQ(recalled[0], alone);
        rows.push_back(row);
      });
  EXPECT_EQ(rows, (std::vector<int>{0, 1, 2}));

  // Clearing the selection exposes all 3 input columns to a 2-input network. The exception then
  // carries the location string passed in, here "here".
  table.SelectInputColumns(0, nullptr);
  try {
    TNetworkFit::RecallRows(&net, &table, 3, false, "here", [](int, auto, auto, auto) {});
    ADD_FAILURE() << "three inputs fed to two input neurons";
  } catch (const TException& e) {
    EXPECT_EQ(e.message, "Data columns do not match network");
    EXPECT_EQ(e.location, "here");
  }
}

}  // namespace
}  // namespace varnel
