/*
 * Builds and recalls a multilayer perceptron: layer 0 holds the bias neuron (none without bias),
 * the input layer copies its inputs, and each later layer is a sigmoid gain layer fed by the layer
 * before it and, with bias, by layer 0. The recall and error methods read a table's rows through
 * TNetworkFit::RecallRows, which checks the columns against the input and output layers. They
 * collect what each row gives into a new table or an error object.
 */
#include "NeuralNets/TMLPNetwork.h"

#include <utility>

#include "DataObject/Data.h"
#include "KQmessage/Assert.h"
#include "NeuralNets/ActFunctions.h"
#include "NeuralNets/TErrorObj.h"
#include "NeuralNets/TNetworkFit.h"
#include "NeuralNets/TPatternBuffers.h"
#include "errors/TException.h"

namespace varnel {

TMLPNetwork::TMLPNetwork(int n, const int* sizes, bool with_bias) : bias(with_bias) {
  VARNEL_ASSERT(n >= 1, "n >= 1");
  VARNEL_ASSERT(sizes != nullptr, "sizes != nil");
  // There are n + 1 slots: the bias layer in slot 0 and n neuron layers after it. With n = 3 and
  // sizes {4, 5, 2}, the input layer gets 4 neurons, layer 2 gets 5 and layer 3 gets 2. The
  // connections are 1 to 2 and 2 to 3, plus 0 to 2 and 0 to 3 with bias.
  Allocate(n + 1);

  auto* bias_layer = new TSimpleLayer(this, 0, bias ? 1 : 0);
  layers[0] = bias_layer;
  if (bias) bias_layer->SetActivationFunction(ActBias);

  auto* input_layer = new TSimpleInputLayer(this, inLayer, sizes[0]);
  layers[inLayer] = input_layer;
  input_layer->SetActivationFunction(ActLinear);

  for (int k = 2; k <= n; ++k) {
    auto* layer = new TGainLayer(this, k, sizes[k - 1], 1.0);
    layers[k] = layer;
    layer->SetActivationFunction(ActSigmoid);
    Connect(k - 1, k);
    if (bias) Connect(0, k);
  }
}

// Only the slots are allocated; every layer and connection is left for the caller to set.
TMLPNetwork::TMLPNetwork(int n, bool with_bias) : bias(with_bias) { Allocate(n + 1); }

TMLPNetwork::~TMLPNetwork() = default;

const char* TMLPNetwork::GetNetworkType() const { return "MLP"; }

int TMLPNetwork::NumInputNeurons() const { return layers[inLayer]->numNeurons; }

int TMLPNetwork::NumOutputNeurons() const { return layers[outLayer]->numNeurons; }

std::unique_ptr<Data> TMLPNetwork::RecallData(Data* in) {
  VARNEL_ASSERT(in != nullptr, "in != nil");
  const int patterns = in->GetNumRows();
  auto out = std::make_unique<Data>(patterns, NumInputNeurons(), NumOutputNeurons(), false);
  TNetworkFit::RecallRows(this, in, patterns, false, "TMLPNetwork::RecallData",
                          [&](int, const double* input, const double*, const double* recalled) {
                            out->AppendRow(input, recalled, nullptr);
                          });
  return out;
}

void TMLPNetwork::RecallOutputOnly(Data* in, std::unique_ptr<Data>* result) {
  if (in == nullptr) {
    throw TException("Null data pointer", "Null Pointer Parameter", "TOrrin::RecallOutputOnly",
                     nullptr);
  }
  VARNEL_ASSERT(result != nullptr, "result != nil");
  const int patterns = in->GetNumDataRows();
  auto out = std::make_unique<Data>(patterns, 0, NumOutputNeurons(), false);
  // The result has no input columns: each row holds only the recalled outputs.
  TNetworkFit::RecallRows(this, in, patterns, false, "TMLPNetwork::RecallOutputOnly",
                          [&](int, const double*, const double*, const double* recalled) {
                            out->AppendRow(nullptr, recalled, nullptr);
                          });
  *result = std::move(out);
}

double TMLPNetwork::CalcError(Data* in, TErrorObj* err) {
  VARNEL_ASSERT(in != nullptr, "in != nil");
  VARNEL_ASSERT(err != nullptr, "err != nil");
  // The error object reads its own n_outputs values of both rows: fewer
  // than the network has measure the first outputs, more would read past
  // the rows.
  if (TPatternBuffers::InputsRead(*in) == NumInputNeurons() &&
      TPatternBuffers::OutputsRead(*in) == NumOutputNeurons() &&
      err->n_outputs > NumOutputNeurons()) {
    // This is raised only when the columns fit the network; otherwise RecallRows below raises its
    // own column mismatch instead of this message.
    throw TException("Error measure does not match network", "Bad Parameter",
                     "TMLPNetwork::CalcError", nullptr);
  }
  TNetworkFit::RecallRows(this, in, in->GetNumRows(), true, "TMLPNetwork::CalcError",
                          [&](int, const double*, const double* expected, const double* recalled) {
                            err->AddPattern(expected, recalled);
                          });
  return err->GetError();
}

}  // namespace varnel
