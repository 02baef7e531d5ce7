/*
 * Answers, before any row is read, whether a table's columns fit a network and whether the
 * network's activation functions allow recall and back-propagation. Each answer is a message,
 * empty when nothing is wrong, and a check returns its first problem found. TrainingProblem runs
 * RecallProblem first. RecallRows then runs the network over a table row by row, refusing
 * mismatched columns itself.
 */
#include "NeuralNets/TNetworkFit.h"

#include <cstring>

#include "DataObject/Data.h"
#include "NeuralNets/ActFunctions.h"
#include "NeuralNets/TBasicNetwork.h"
#include "NeuralNets/TPatternBuffers.h"

namespace varnel {

namespace {

// "1 neuron", "2 neurons".
std::string Counted(int n, const char* noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string LayerText(int layer) { return "layer " + std::to_string(layer); }

// An input layer copies the input vector and evaluates no function.
bool EvaluatesFunctions(const TBasicNetwork& network, int layer) {
  // Only the network's own input layer of type "Input" is skipped; an input layer of another type
  // has its functions checked like any other layer.
  return layer != network.inLayer ||
         std::strcmp(network.layers[layer]->GetLayerType(), "Input") != 0;
}

// Back-propagation carries a layer's deltas only into lower-numbered layers.
bool IsFedFromBelow(const TBasicNetwork& network, int layer) {
  // Layer 0 has no lower layer, so it is never fed. Every entry below the layer is dereferenced,
  // so each pair of layers needs a connection set, connected or not.
  for (int from = 0; from < layer; ++from) {
    if (network.priv_conns_index[layer][from]->IsConnected()) return true;
  }
  return false;
}

}  // namespace

std::string TNetworkFit::RecallProblem(TBasicNetwork& network) {
  for (int layer = 0; layer < network.numLayers; ++layer) {
    if (!EvaluatesFunctions(network, layer)) continue;
    TBasicLayer* evaluated = network.layers[layer];
    for (int k = 0; k < evaluated->numNeurons; ++k) {
      // A function outside the standard table has no entry to consult and is passed over; only
      // standard functions marked as giving no output are refused.
      const TActFunction* fn = FindStandardFunction(evaluated->GetNeuron(k)->fn);
      if (fn == nullptr || fn->gives_output) continue;
      return LayerText(layer) + " has the activation function " + fn->name +
             ", which cannot be computed";
    }
  }
  return std::string();
}

std::string TNetworkFit::TrainingProblem(TBasicNetwork& network) {
  const std::string problem = RecallProblem(network);
  if (!problem.empty()) return problem;
  for (int layer = 0; layer < network.numLayers; ++layer) {
    const ActFn fn = network.layers[layer]->GetActivationFunction();
    if (fn == nullptr) {
      return LayerText(layer) +
             " mixes activation functions; back-propagation needs one function per layer";
    }
    // A layer without a delta rule is accepted when nothing below feeds it, since no delta ever
    // reaches it: the bias layer 0, for example.
    if (DeltaRuleOf(fn) != TDeltaRule::kNone || !IsFedFromBelow(network, layer)) continue;
    return LayerText(layer) + " has incoming connections, but its activation function " +
           network.fnRegistry->GetName(fn) + " has no derivative for back-propagation";
  }
  return std::string();
}

std::string TNetworkFit::FeatureProblem(const Data& table, const std::vector<int>& features) {
  const int columns = table.GetNumInputs();
  for (const int feature : features) {
    // The range is checked first: index 3 among 3 columns reports "feature 3 is outside its 3
    // input columns (counted from 0)".
    if (feature >= 0 && feature < columns) continue;
    return "feature " + std::to_string(feature) + " is outside its " +
           Counted(columns, "input column") + " (counted from 0)";
  }
  const int selected = static_cast<int>(features.size());
  // Repeated indices pass the range test, so {0, 0, 1} over 2 columns is refused only here, as 3
  // features for 2 columns.
  if (selected > columns) {
    return Counted(selected, "feature") + " selected, but it has " +
           Counted(columns, "input column");
  }
  return std::string();
}

std::string TNetworkFit::ColumnProblem(const Data& table, int selected,
                                       const TBasicNetwork& network, const TLayerNames& names,
                                       bool checkOutputs) {
  // 3 selected features against a 4-neuron input layer give "3 input columns selected, but the
  // network's input layer has 4 neurons" when names.input is "the network's input layer".
  const int inputs = selected > 0 ? selected : table.GetNumInputs();
  const int inLayer = network.layers[network.inLayer]->numNeurons;
  if (inputs != inLayer) {
    return Counted(inputs, "input column") + (selected > 0 ? " selected" : "") + ", but " +
           names.input + " has " + Counted(inLayer, "neuron");
  }
  const int outLayer = network.layers[network.outLayer]->numNeurons;
  if (checkOutputs && table.GetNumOutputs() != outLayer) {
    return Counted(table.GetNumOutputs(), "output column") + ", but " + names.output + " has " +
           Counted(outLayer, "neuron");
  }
  return std::string();
}

void TNetworkFit::RecallRows(TBasicNetwork* network, Data* table, int rows, bool checkOutputs,
                             const char* location, const TRowUse& use) {
  const int inputs = network->layers[network->inLayer]->numNeurons;
  const int outputs = network->layers[network->outLayer]->numNeurons;
  if (TPatternBuffers::InputsRead(*table) != inputs ||
      (checkOutputs && TPatternBuffers::OutputsRead(*table) != outputs)) {
    ThrowColumnMismatch(location);
  }
  // The same buffers serve every row, so the pointers handed to use hold only the current row's
  // values, which the next read overwrites; use must copy what it keeps.
  TPatternBuffers buffers;
  buffers.Fit(*table, inputs, outputs);
  table->ResetCursor();
  for (int row = 0; row < rows; ++row) {
    table->GetNextRow(buffers.input.data(), buffers.expected.data(), nullptr);
    network->Recall(buffers.input.data(), buffers.recalled.data());
    use(row, buffers.input.data(), buffers.expected.data(), buffers.recalled.data());
  }
}

}  // namespace varnel
