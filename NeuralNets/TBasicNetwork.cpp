/*
 * Builds and runs a layered feed-forward network: neurons with activation function pointers,
 * layers whose `outputs` array serves first as the net-input buffer and then as the activations,
 * and connection sets kept in a numLayers by numLayers table read as `priv_conns_index[to][from]`.
 * Recall walks the layers in index order. Each layer clears or copies its buffer, adds the sums of
 * its sets from lower layers, and activates in place. HoldRecallLayout records a per-layer plan
 * that later Recall calls follow until ReleaseRecallLayout. The plan can use dense row blocks,
 * thread teams, one-pass kernels or a flat step list. Weight visitors (the TIterateObj family) are
 * handed to a set's Iterate methods to count, read, write, randomize or flag weights in one shared
 * order. Layer and neuron edits rebuild the table and the neuron arrays, then re-seat every
 * pointer into them.
 */
#include "NeuralNets/TBasicNetwork.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "KQmessage/Assert.h"
#include "KQmessage/TRandom.h"
#include "NeuralNets/Exponential.h"
#include "NeuralNets/Kernels.h"
#include "NeuralNets/TPrunedConnections.h"
#include "NeuralNets/TThreadTeam.h"
#include "errors/TOutOfMemory.h"

namespace varnel {

namespace {

// What a layer's arrays hold, for a message when they cannot be had.
std::string LayerOf(int layer_num, std::size_t neurons) {
  // For example LayerOf(2, 10) gives "layer 2 of 10 neurons".
  return "layer " + std::to_string(layer_num) + " of " + std::to_string(neurons) + " neurons";
}

// Ties a neuron to position i of layer: its output slot, and the numbers
// that the arc iterators start from.
void Seat(TBasicNeuron* neuron, TBasicLayer* layer, int i) {
  // output points into layer->outputs, so a neuron has to be seated again whenever that vector is
  // reallocated; the rebuild helpers below do this.
  neuron->layer = layer;
  neuron->output = &layer->outputs[i];
  neuron->layerNum = layer->layerNum;
  neuron->index = i;
}

// Copies source (fields, gain, and whatever CopyState carries) into target
// and seats it at position i of layer.
template <class Neuron>
void PlaceNeuron(const Neuron& source, Neuron* target, TBasicLayer* layer, int i) {
  *target = source;
  // The assignment also copies source's layer and output pointers, which still refer to the source
  // layer; Seat must come after it to replace them.
  target->CopyState(&source);
  Seat(target, layer, i);
}

// Rebuilds nodes without the neuron at node. outputs must already hold one
// slot per remaining neuron.
template <class Neuron>
void RebuildWithout(std::vector<Neuron>* nodes, TBasicLayer* layer, int node) {
  // Neurons after node move down one place. For example, with 5 neurons and node 2, rebuilt slots
  // 0,1 take old 0,1 and slots 2,3 take old 3,4. node must be below nodes->size().
  std::vector<Neuron> rebuilt(nodes->size() - 1);
  for (int i = 0; i < static_cast<int>(rebuilt.size()); ++i) {
    PlaceNeuron((*nodes)[i < node ? i : i + 1], &rebuilt[i], layer, i);
  }
  nodes->swap(rebuilt);
}

// Rebuilds nodes with a fresh neuron at node, which takes the layer's cached
// common function if there is one. outputs must already hold one slot per
// neuron of the grown array. Returns the fresh neuron.
template <class Neuron>
Neuron* RebuildWithGap(std::vector<Neuron>* nodes, TBasicLayer* layer, int node) {
  // Neurons at or after node move up one place. For example, with 3 neurons and node 1, old 0 goes
  // to 0, old 1 to 2 and old 2 to 3, leaving slot 1 for the fresh neuron. node may equal the old
  // size, which appends.
  std::vector<Neuron> rebuilt(nodes->size() + 1);
  for (int i = 0; i < static_cast<int>(nodes->size()); ++i) {
    const int to = i < node ? i : i + 1;
    PlaceNeuron((*nodes)[i], &rebuilt[to], layer, to);
  }
  Neuron* fresh = &rebuilt[node];
  // With no cached common function the fresh neuron gets ActError until a function is set on it.
  fresh->fn = layer->layerFn != nullptr ? layer->layerFn : ActError;
  Seat(fresh, layer, node);
  nodes->swap(rebuilt);
  // The swap moves the buffer without moving its elements, so this is the same neuron fresh
  // pointed at. It stays valid until nodes is reallocated again.
  return &(*nodes)[node];
}

// The forward activation of a layer that holds its neurons in one array: one
// function pointer for all of them when the layer has cached one.
// The logistic functions, which most layers use, are applied in place of the
// call through the pointer, with the values the functions store.
// The logistic functions of a layer by the block kernels; out holds the
// neurons' outputs (their `output` slots, one after another), net their net
// inputs, the same array or another.
template <bool kGains, class Neuron>
void ActivateLogistic(const Neuron* neurons, int n, const double* net, double* out) {
  // When net and out are distinct the net inputs are copied into out first; the kernels then work
  // in place on out. memmove also tolerates overlapping ranges.
  if (net != out) std::memmove(out, net, n * sizeof(double));
  if (!kGains) {
    kernels::Sigmoids(out, n);
    return;
  }
  // A chunk of gains at a time, from the neurons.
  constexpr int kChunk = 64;
  // Gains are gathered on the stack, kChunk at a time. For example n = 150 runs chunks of 64, 64
  // and 22.
  double gains[kChunk];
  for (int start = 0; start < n; start += kChunk) {
    const int m = std::min(kChunk, n - start);
    for (int i = 0; i < m; ++i) gains[i] = neurons[start + i].GetGain();
    // Called as one row of m columns, the same rows-by-columns shape that
    // TBasicLayer::ActivateRows passes for whole layers.
    kernels::SigmoidGains(out + start, 1, m, gains);
  }
}

// Picks the cheapest path by comparing the layer's cached pointer with the two logistic functions.
// Other functions go through the cached pointer, and with no cached pointer (mixed functions) each
// neuron calls its own fn. neurons, net and out must already be offset by the same begin, so a
// band touches only its own neurons.
template <class Neuron>
void ActivateArray(Neuron* neurons, int n, ActFn layer_fn, const double* net, double* out) {
  if (layer_fn == ActSigmoid) {
    ActivateLogistic<false>(neurons, n, net, out);
    return;
  }
  if (layer_fn == ActSigmoidGain) {
    ActivateLogistic<true>(neurons, n, net, out);
    return;
  }
  if (layer_fn != nullptr) {
    for (int i = 0; i < n; ++i) layer_fn(&neurons[i], net[i]);
    return;
  }
  for (int i = 0; i < n; ++i) neurons[i].fn(&neurons[i], net[i]);
}

// The layer fields a clone carries along; outputs start at zero instead.
void CopyLayerFields(const TBasicLayer& source, TBasicLayer* target) {
  // outputs are not copied; the clone's constructor has already zeroed them.
  target->numDimensions = source.numDimensions;
  target->dimensions = source.dimensions;
  target->layerFn = source.layerFn;
}

// Gives a layer a new index and keeps its neurons' layer numbers true.
void Renumber(TBasicLayer* layer, int layer_num) {
  // Needed after InsertLayer or RemoveLayer shifts layer indices, since each neuron keeps its own
  // copy of its layer number.
  layer->layerNum = layer_num;
  for (int i = 0; i < layer->numNeurons; ++i) layer->GetNeuron(i)->layerNum = layer_num;
}

// Destroys every set of a table; null entries (a half-built table) are
// skipped.
void DestroySets(std::vector<TBasicConnections*>* table) {
  for (TBasicConnections* conns : *table) {
    if (conns != nullptr) conns->Destroy();
  }
  // The table is emptied so no destroyed pointer remains in it.
  table->clear();
}

// The three arrays of a network of n layers, every entry null.
struct TTables {
  std::vector<TBasicConnections*> conns;  // n * n sets, [to * n + from]
  std::vector<TBasicConnections**> rows;  // n row pointers into conns
  std::vector<TBasicLayer*> layers;       // n layers
};

// n * n is computed in std::size_t so the size of the set table cannot overflow int. describe
// supplies the message text for AssignOrRaise if an array cannot be allocated.
TTables NewTables(int n) {
  TTables t;
  const auto describe = [n] { return "a network of " + std::to_string(n) + " layers"; };
  AssignOrRaise<TBasicConnections*>(&t.conns, static_cast<std::size_t>(n) * n, nullptr, describe);
  AssignOrRaise<TBasicConnections**>(&t.rows, n, nullptr, describe);
  AssignOrRaise<TBasicLayer*>(&t.layers, n, nullptr, describe);
  return t;
}

// Points the network's row pointers at the rows of its set table.
void IndexRows(TBasicNetwork* net) {
  // Row to starts at conns + to * numLayers. For example, with 3 layers the rows begin at entries
  // 0, 3 and 6, so priv_conns_index[to][from] is priv_conns[to * 3 + from].
  TBasicConnections** row = net->priv_conns.data();
  for (int to = 0; to < net->numLayers; ++to, row += net->numLayers) {
    net->priv_conns_index[to] = row;
  }
}

// Makes tables the network's arrays (the old ones go to tables) for a
// network whose numLayers is already the tables' size.
void InstallTables(TBasicNetwork* net, TTables* tables) {
  // After the swaps the old arrays sit in tables and are freed with it. The set and layer objects
  // they pointed at are not destroyed here. Callers have either moved them into the new table or
  // released them beforehand.
  net->priv_conns.swap(tables->conns);
  net->priv_conns_index.swap(tables->rows);
  net->layers.swap(tables->layers);
  // The row pointers must be rebuilt because they address the buffer of the conns vector just
  // installed.
  IndexRows(net);
}

TBasicConnections* NewEmptySet(TBasicNetwork* owner, int from, int to) {
  // Returns null rather than throwing when memory runs out; callers assert on the result.
  return new (std::nothrow) TEmptyConnections(owner, from, to);
}

bool SameKind(const TBasicConnections* a, const TBasicConnections* b) {
  const char* kind_a = a->GetConnectionsNType();
  const char* kind_b = b->GetConnectionsNType();
  // Comparing the pointers first catches the common case of the same literal without a string
  // compare.
  return kind_a == kind_b || std::strcmp(kind_a, kind_b) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Neurons

void TBasicNeuron::Activate(double net) { fn(this, net); }

int TBasicNeuron::GetNumParameters() const { return 0; }

void TBasicNeuron::GetParameters(double* /*values*/) const {}

void TBasicNeuron::SetParameters(const double* /*values*/) {}

const char* TBasicNeuron::GetParameterName(int /*i*/) const { VARNEL_ASSERT(false, "false"); }

void TBasicNeuron::CopyState(const TBasicNeuron* /*source*/) {}

double TBasicNeuron::GetGain() const { return 1.0; }

// Changing a single neuron's function clears the layer's cached function, so GetActivationFunction
// scans the neurons again rather than returning a stale common value.
void TBasicNeuron::SetActivationFunction(ActFn f) {
  fn = f;
  if (layer != nullptr) layer->layerFn = nullptr;
}

int TGainNeuron::GetNumParameters() const { return 1; }

void TGainNeuron::GetParameters(double* values) const { values[0] = gain; }

void TGainNeuron::SetParameters(const double* values) { gain = values[0]; }

const char* TGainNeuron::GetParameterName(int i) const {
  VARNEL_ASSERT(i == 0, "i==0");
  return "Gain";
}

double TGainNeuron::GetGain() const { return gain; }

// ---------------------------------------------------------------------------
// Layers

TBasicLayer::TBasicLayer(TBasicNetwork* owner, int layer_num, int num_neurons)
    : network(owner),
      layerFn(nullptr),
      numNeurons(num_neurons),
      layerNum(layer_num),
      numDimensions(0) {
  // outputs gets one zeroed slot per neuron; subclasses size their neuron arrays from it.
  AssignOrRaise(&outputs, num_neurons, 0.0, [=] { return LayerOf(layer_num, num_neurons); });
}

TBasicLayer::~TBasicLayer() = default;

void TBasicLayer::Activate(const double* net) { ActivateNeurons(net, 0, numNeurons); }

// With a cached layer function the loop calls one pointer for every neuron rather than loading
// each neuron's fn.
void TBasicLayer::ActivateNeurons(const double* net, int begin, int end) {
  if (layerFn != nullptr) {
    for (int i = begin; i < end; ++i) layerFn(GetNeuron(i), net[i]);
    return;
  }
  for (int i = begin; i < end; ++i) {
    TBasicNeuron* neuron = GetNeuron(i);
    neuron->fn(neuron, net[i]);
  }
}

// outputs holds the net inputs until Activate turns them into activations. It starts as the input
// for the designated input layer, with a warning since this layer type is not an input layer, and
// as zeros otherwise. The sums from lower layers are then added on top.
void TBasicLayer::Propagate(const double* input) {
  if (network->inLayer == layerNum) {
    std::fputs("!Warning: changed input layer (TSimpleLayer)\n", stderr);
    std::copy_n(input, numNeurons, outputs.begin());
  } else {
    std::fill_n(outputs.begin(), numNeurons, 0.0);
  }
  GatherFromLowerLayers();
  // Net input and output are the same array here, so ActivateArray skips its copy and activates in
  // place.
  Activate(outputs.data());
}

void TBasicLayer::InsertNeuron(int /*node*/) { VARNEL_ASSERT(false, "false"); }

TBasicLayer::TWholeActivation TBasicLayer::WholeActivation(std::vector<double>* gains) {
  // kLayer means the caller must go through Activate. The two logistic kinds let a caller run the
  // kernels over the whole layer. GetActivationFunction may cache layerFn as a side effect.
  if (!ActivatesEachNeuron()) return TWholeActivation::kLayer;
  const ActFn fn = GetActivationFunction();
  if (fn == ActSigmoid) return TWholeActivation::kSigmoid;
  if (fn != ActSigmoidGain) return TWholeActivation::kLayer;
  // The gains are a snapshot in neuron order; later changes to a neuron's gain are not seen until
  // this is called again.
  gains->resize(numNeurons);
  for (int k = 0; k < numNeurons; ++k) (*gains)[k] = GetNeuron(k)->GetGain();
  return TWholeActivation::kSigmoidGain;
}

void TBasicLayer::ActivateRows(TWholeActivation kind, const double* gains, double* net,
                               int rows) const {
  VARNEL_ASSERT(kind != TWholeActivation::kLayer, "kind != kLayer");
  if (kind == TWholeActivation::kSigmoid) {
    // net holds rows consecutive blocks of numNeurons values; the product is taken in long.
    kernels::Sigmoids(net, static_cast<long>(rows) * numNeurons);
  } else {
    kernels::SigmoidGains(net, rows, numNeurons, gains);
  }
}

bool TBasicLayer::SumsItsSources() const { return true; }

bool TBasicLayer::ActivatesEachNeuron() const { return true; }

bool TBasicLayer::CopiesItsInput() const { return false; }

// Returns the cached function when there is one. An empty layer caches ActNull. Otherwise all
// neurons are scanned: if every neuron shares one function it is cached, and a mixed layer returns
// nullptr without caching, so each call scans again. For example, three neurons all on ActSigmoid
// cache ActSigmoid.
ActFn TBasicLayer::GetActivationFunction() {
  if (layerFn != nullptr) return layerFn;
  if (numNeurons == 0) {
    layerFn = ActNull;
    return layerFn;
  }
  const ActFn first = GetNeuron(0)->fn;
  for (int i = 1; i < numNeurons; ++i) {
    if (GetNeuron(i)->fn != first) return nullptr;
  }
  layerFn = first;
  return layerFn;
}

// Writes each neuron's fn directly rather than through TBasicNeuron::SetActivationFunction, which
// would clear the cache just set.
void TBasicLayer::SetActivationFunction(ActFn fn) {
  layerFn = fn;
  for (int i = 0; i < numNeurons; ++i) GetNeuron(i)->fn = fn;
}

void TBasicLayer::GetDimensions(int* parameters) const {
  // With no dimensions parameters is never touched, so it may then be null.
  if (numDimensions == 0) return;
  VARNEL_ASSERT(parameters != nullptr, "parameters != NULL");
  VARNEL_ASSERT(static_cast<int>(dimensions.size()) == numDimensions, "dimensions != NULL");
  std::copy(dimensions.begin(), dimensions.end(), parameters);
}

// The old dimensions are always dropped; a count of 0 leaves none.
void TBasicLayer::SetDimensions(int count, const int* parameters) {
  VARNEL_ASSERT(count >= 0, "count>=0");
  numDimensions = count;
  dimensions.clear();
  if (count == 0) return;
  VARNEL_ASSERT(parameters != nullptr, "parameters != NULL");
  dimensions.assign(parameters, parameters + count);
}

// AddSourceSums adds only sets whose source layer is lower than this one.
void TBasicLayer::GatherFromLowerLayers() { network->AddSourceSums(layerNum, outputs.data()); }

// Layers are released through their own Destroy, so smart pointers holding them use this as the
// deleter.
void TLayerDestroyer::operator()(TBasicLayer* layer) const { layer->Destroy(); }

TSimpleLayer::TSimpleLayer(TBasicNetwork* owner, int layer_num, int num_neurons)
    : TBasicLayer(owner, layer_num, num_neurons) {
  // outputs already holds num_neurons slots, so nodes gets one neuron per slot. Each neuron is
  // seated at its slot.
  AssignOrRaise(&nodes, outputs.size(), TBasicNeuron(),
                [&] { return LayerOf(layer_num, outputs.size()); });
  for (int i = 0; i < num_neurons; ++i) Seat(&nodes[i], this, i);
}

void TSimpleLayer::ActivateNeurons(const double* net, int begin, int end) {
  // Only neurons begin..end-1 and their slots are read or written, so separate bands can run on
  // separate threads as PropagateInBands and PropagateAhead do.
  ActivateArray(nodes.data() + begin, end - begin, layerFn, net + begin, outputs.data() + begin);
}

const char* TSimpleLayer::GetLayerType() const { return "Simple"; }

void TSimpleLayer::Destroy() { delete this; }

TBasicLayer* TSimpleLayer::Clone(TBasicNetwork* owner) const {
  // The clone is held with TLayerDestroyer, so if copying throws it is released through Destroy.
  std::unique_ptr<TSimpleLayer, TLayerDestroyer> clone(
      new TSimpleLayer(owner, layerNum, numNeurons));
  CopyLayerFields(*this, clone.get());
  CopyNeuronsInto(clone.get());
  return clone.release();
}

void TSimpleLayer::RemoveNeuron(int node) {
  // outputs shrinks before the rebuild so neurons are seated in the final buffer. resize keeps the
  // first slots unshifted, so their values do not follow their neurons.
  // TBasicNetwork::RemoveNeuron lowers numNeurons after this returns.
  outputs.resize(numNeurons - 1);
  RebuildWithout(&nodes, this, node);
}

void TSimpleLayer::InsertNeuron(int node) {
  // outputs is regrown as zeros before the rebuild so every neuron, the fresh one included, is
  // seated in the final buffer. numNeurons is raised by the caller afterwards.
  outputs.assign(numNeurons + 1, 0.0);
  RebuildWithGap(&nodes, this, node);
}

void TSimpleLayer::CopyNeuronsInto(TSimpleLayer* target) const {
  // target must already hold numNeurons neurons, as a clone built with the same count does.
  for (int i = 0; i < numNeurons; ++i) PlaceNeuron(nodes[i], &target->nodes[i], target, i);
}

TGainLayer::TGainLayer(TBasicNetwork* owner, int layer_num, int num_neurons, double gain)
    : TBasicLayer(owner, layer_num, num_neurons) {
  AssignOrRaise(&nodes, outputs.size(), TGainNeuron(),
                [&] { return LayerOf(layer_num, outputs.size()); });
  for (int i = 0; i < num_neurons; ++i) {
    Seat(&nodes[i], this, i);
    nodes[i].gain = gain;
  }
}

void TGainLayer::ActivateNeurons(const double* net, int begin, int end) {
  ActivateArray(nodes.data() + begin, end - begin, layerFn, net + begin, outputs.data() + begin);
}

const char* TGainLayer::GetLayerType() const { return "Gain"; }

void TGainLayer::Destroy() { delete this; }

TBasicLayer* TGainLayer::Clone(TBasicNetwork* owner) const {
  std::unique_ptr<TGainLayer, TLayerDestroyer> clone(
      new TGainLayer(owner, layerNum, numNeurons, 1.0));
  CopyLayerFields(*this, clone.get());
  for (int i = 0; i < numNeurons; ++i) {
    PlaceNeuron(nodes[i], &clone->nodes[i], clone.get(), i);
  }
  return clone.release();
}

void TGainLayer::RemoveNeuron(int node) {
  outputs.resize(numNeurons - 1);
  RebuildWithout(&nodes, this, node);
}

void TGainLayer::InsertNeuron(int node) {
  // The new neuron takes neuron 0's gain, or 1.0 in an empty layer. The gain is read before the
  // rebuild replaces nodes.
  const double gain = nodes.empty() ? 1.0 : nodes[0].gain;
  outputs.assign(numNeurons + 1, 0.0);
  RebuildWithGap(&nodes, this, node)->gain = gain;
}

void TGainLayer::SetGain(double gain) {
  // Only the neurons change. Gains already copied by WholeActivation into a held recall layout
  // keep their old values.
  for (TGainNeuron& neuron : nodes) neuron.gain = gain;
}

TSimpleInputLayer::TSimpleInputLayer(TBasicNetwork* owner, int layer_num, int num_neurons)
    : TSimpleLayer(owner, layer_num, num_neurons) {
  // Sets ActLinear on every neuron and caches it as the layer's function.
  SetActivationFunction(ActLinear);
}

// Copies the input only when this layer is the network's input layer. Any other position warns and
// zeroes the outputs. It never adds sums from lower layers.
void TSimpleInputLayer::Propagate(const double* input) {
  if (network->inLayer == layerNum) {
    std::copy_n(input, numNeurons, outputs.begin());
    return;
  }
  std::fputs("!Warning: changed input layer (TSimpleInputLayer)\n", stderr);
  std::fill_n(outputs.begin(), numNeurons, 0.0);
}

bool TSimpleInputLayer::SumsItsSources() const { return false; }

bool TSimpleInputLayer::CopiesItsInput() const { return true; }

const char* TSimpleInputLayer::GetLayerType() const { return "Input"; }

void TSimpleInputLayer::Destroy() { delete this; }

TBasicLayer* TSimpleInputLayer::Clone(TBasicNetwork* owner) const {
  std::unique_ptr<TSimpleInputLayer, TLayerDestroyer> clone(
      new TSimpleInputLayer(owner, layerNum, numNeurons));
  CopyLayerFields(*this, clone.get());
  CopyNeuronsInto(clone.get());
  return clone.release();
}

// ---------------------------------------------------------------------------
// Weight visitors

void TIterateObj::Bind(TBasicLayer* from, TBasicLayer* to) {
  fromLayerNum = from->layerNum;
  toLayerNum = to->layerNum;
  fromLayer = from;
  toLayer = to;
  fromOutputs = from->outputs.data();
  toOutputs = to->outputs.data();
  // The set is looked up in the from-layer's network table, row to and column from.
  conn = from->network->priv_conns_index[toLayerNum][fromLayerNum];
}

TIterateObj2::TIterateObj2(TBasicNetwork* net1, TBasicNetwork* net2, int from_layer, int to_layer,
                           int from_node, int to_node) {
  Bind(net1, net2, from_layer, to_layer);
  fromNode = from_node;
  toNode = to_node;
}

bool TIterateObj2::VisitRow(int /*n*/) { return false; }

bool TIterateObj2::VisitMatrix(int /*rows*/, int /*cols*/) { return false; }

void TIterateObj2::Bind(TBasicNetwork* net1, TBasicNetwork* net2, int from_layer, int to_layer) {
  fromLayerNum = from_layer;
  toLayerNum = to_layer;
  fromLayer1 = net1->layers[from_layer];
  toLayer1 = net1->layers[to_layer];
  fromLayer2 = net2->layers[from_layer];
  toLayer2 = net2->layers[to_layer];
  fromOutputs1 = fromLayer1->outputs.data();
  toOutputs1 = toLayer1->outputs.data();
  fromOutputs2 = fromLayer2->outputs.data();
  toOutputs2 = toLayer2->outputs.data();
  conn1 = net1->priv_conns_index[to_layer][from_layer];
  conn2 = net2->priv_conns_index[to_layer][from_layer];
  // The two networks' sets at [to][from] must be of the same kind, compared by type name.
  VARNEL_ASSERT(SameKind(conn1, conn2),
                "conn1 -> GetConnectionsNType() == conn2 -> GetConnectionsNType()");
}

TIterateObj3::TIterateObj3(TBasicNetwork* net1, TBasicNetwork* net2, TBasicNetwork* net3,
                           int from_layer, int to_layer, int from_node, int to_node) {
  Bind(net1, net2, net3, from_layer, to_layer);
  fromNode = from_node;
  toNode = to_node;
}

bool TIterateObj3::VisitRow(int /*n*/) { return false; }

bool TIterateObj3::VisitMatrix(int /*rows*/, int /*cols*/) { return false; }

void TIterateObj3::Bind(TBasicNetwork* net1, TBasicNetwork* net2, TBasicNetwork* net3,
                        int from_layer, int to_layer) {
  fromLayerNum = from_layer;
  toLayerNum = to_layer;
  fromLayer1 = net1->layers[from_layer];
  toLayer1 = net1->layers[to_layer];
  fromLayer2 = net2->layers[from_layer];
  toLayer2 = net2->layers[to_layer];
  fromLayer3 = net3->layers[from_layer];
  toLayer3 = net3->layers[to_layer];
  fromOutputs1 = fromLayer1->outputs.data();
  toOutputs1 = toLayer1->outputs.data();
  fromOutputs2 = fromLayer2->outputs.data();
  toOutputs2 = toLayer2->outputs.data();
  fromOutputs3 = fromLayer3->outputs.data();
  toOutputs3 = toLayer3->outputs.data();
  conn1 = net1->priv_conns_index[to_layer][from_layer];
  conn2 = net2->priv_conns_index[to_layer][from_layer];
  conn3 = net3->priv_conns_index[to_layer][from_layer];
  VARNEL_ASSERT(SameKind(conn1, conn2),
                "conn1 -> GetConnectionsNType() == conn2 -> GetConnectionsNType()");
  VARNEL_ASSERT(SameKind(conn1, conn3),
                "conn1 -> GetConnectionsNType() == conn3 -> GetConnectionsNType()");
}

double RandomWeight(double low, double high) {
  if (low == high) return low;
  const int r = Rand() % 32767;
  return low + (static_cast<double>(r) / 32767.0) * (high - low);
}

// Adds the current source neuron's output times the current weight; the caller resets sum for each
// destination neuron.
void TIterateObjAggregate::Visit() { sum += fromOutputs[fromNode] * *weight; }

void TIterateObjGetNumWeights::Visit() { ++count; }

// dest advances one value per weight, so the array fills in the set's iteration order and count
// tells how many were written.
void TIterateObjGetWeights::Visit() {
  ++count;
  *dest++ = *weight;
}

void TIterateObjSetWeights::Visit() {
  ++count;
  *weight = *src++;
}

void TIterateObjRandomize::Visit() { *weight = RandomWeight(low, high); }

void TIterateObjGetFlags::Visit() {
  // flags are indexed by visit order, the same order GetAllFlags sizes its array for with
  // FMaskExists.
  flags[count] = conn->GetFlags(fromNode, toNode);
  ++count;
}

void TIterateObjSetFlags::Visit() {
  conn->SetFlags(fromNode, toNode, flags[count]);
  ++count;
}

void TIterateObjAllUntrainable::Visit() { conn->SetUntrainable(fromNode, toNode); }

// Counts the existing arcs leaving the node; PruneNodes removes a node whose count stays 0.
void TIterateObjPruneNode::Visit() { ++count; }

// ---------------------------------------------------------------------------
// Connection sets

TBasicConnections::TBasicConnections(TBasicNetwork* owner, int from_layer, int to_layer)
    : network(owner), fromLayer(from_layer), toLayer(to_layer) {}

bool TBasicConnections::IsConnected() { return true; }

// The default count, read, write and randomize operations all drive a visitor through Iterate.
// Sets that keep weights densely may answer these directly.
int TBasicConnections::GetNumWeights(int mask) {
  TIterateObjGetNumWeights counter;
  Iterate(&counter, mask);
  return counter.count;
}

int TBasicConnections::GetWeights(double* weights, int mask) {
  TIterateObjGetWeights reader(weights);
  Iterate(&reader, mask);
  return reader.count;
}

int TBasicConnections::SetWeights(const double* weights, int mask) {
  TIterateObjSetWeights writer(weights);
  Iterate(&writer, mask);
  return writer.count;
}

void TBasicConnections::Randomize(double low, double high) {
  TIterateObjRandomize randomizer(low, high);
  Iterate(&randomizer, 0);
}

// For each destination neuron, the products over its existing incoming arcs are summed and added
// to net[to], not stored over it. For example, outputs 0.5 and 1 with weights 2 and -1 add 0.
void TBasicConnections::Aggregate(double* net) {
  TIterateObjAggregate summer;
  const int num_to = NumTo();
  for (int to = 0; to < num_to; ++to) {
    summer.sum = 0.0;
    IterateToNode(&summer, to, FMaskExists);
    net[to] += summer.sum;
  }
}

// By default a connection is trainable exactly when it exists.
bool TBasicConnections::IsTrainable(int from, int to) { return IsValid(from, to); }

void TBasicConnections::Prune(int /*from*/, int /*to*/) { VARNEL_ASSERT(false, "false"); }

void TBasicConnections::Unprune(int /*from*/, int /*to*/) { VARNEL_ASSERT(false, "false"); }

void TBasicConnections::SetTrainable(int /*from*/, int /*to*/) { VARNEL_ASSERT(false, "false"); }

void TBasicConnections::SetUntrainable(int /*from*/, int /*to*/) { VARNEL_ASSERT(false, "false"); }

// The base set keeps no flags. It reports FMaskAll for every pair and accepts only FMaskAll or
// FMaskExists in SetFlags, storing neither.
unsigned char TBasicConnections::GetFlags(int /*from*/, int /*to*/) { return FMaskAll; }

void TBasicConnections::SetFlags(int /*from*/, int /*to*/, unsigned char val) {
  VARNEL_ASSERT((val == FMaskAll) || (val == FMaskExists), "(val==FMaskAll) || (val==FMaskExists)");
}

void TBasicConnections::InsertFromNeuron(int /*node*/, double /*low*/, double /*high*/,
                                         bool /*attached*/) {
  VARNEL_ASSERT(false, "false");
}

void TBasicConnections::InsertToNeuron(int /*node*/, double /*low*/, double /*high*/,
                                       bool /*attached*/) {
  VARNEL_ASSERT(false, "false");
}

bool TBasicConnections::GetDenseView(TDenseView* /*view*/) { return false; }

std::unique_ptr<unsigned char[]> TBasicConnections::GetAllFlags() {
  // The array has one entry per existing weight, filled in iteration order; with no weights it is
  // empty.
  auto flags = std::make_unique<unsigned char[]>(GetNumWeights(FMaskExists));
  TIterateObjGetFlags reader(flags.get());
  Iterate(&reader, FMaskExists);
  return flags;
}

void TBasicConnections::SetAllFlags(const unsigned char* flags) {
  TIterateObjSetFlags writer(flags);
  Iterate(&writer, FMaskExists);
}

void TBasicConnections::SetAllUntrainable() {
  TIterateObjAllUntrainable freezer;
  Iterate(&freezer, FMaskExists);
}

// NumFrom and NumTo read the owner's current layer sizes, so fromLayer and toLayer must match the
// set's table position. InsertLayer and RemoveLayer rewrite them for this reason.
int TBasicConnections::NumFrom() const { return network->layers[fromLayer]->numNeurons; }

int TBasicConnections::NumTo() const { return network->layers[toLayer]->numNeurons; }

void TConnectionsDestroyer::operator()(TBasicConnections* conns) const { conns->Destroy(); }

TEmptyConnections::TEmptyConnections(TBasicNetwork* owner, int from_layer, int to_layer)
    : TBasicConnections(owner, from_layer, to_layer) {}

// An empty set has no weights: counts are 0, iterations and sums do nothing, and inserting or
// removing neurons leaves it unchanged.
bool TEmptyConnections::IsConnected() { return false; }

int TEmptyConnections::GetNumWeights(int /*mask*/) { return 0; }

int TEmptyConnections::GetWeights(double* /*weights*/, int /*mask*/) { return 0; }

int TEmptyConnections::SetWeights(const double* /*weights*/, int /*mask*/) { return 0; }

void TEmptyConnections::Randomize(double /*low*/, double /*high*/) {}

double* TEmptyConnections::GetWeight(int /*from*/, int /*to*/) { VARNEL_ASSERT(false, "false"); }

void TEmptyConnections::Aggregate(double* /*net*/) {}

bool TEmptyConnections::IsValid(int /*from*/, int /*to*/) { return false; }

void TEmptyConnections::IterateToNode(TIterateObj* /*obj*/, int /*to*/, int /*mask*/) {}

void TEmptyConnections::IterateFromNode(TIterateObj* /*obj*/, int /*from*/, int /*mask*/) {}

void TEmptyConnections::Iterate(TIterateObj* /*obj*/, int /*mask*/) {}

void TEmptyConnections::Iterate2(TIterateObj2* /*obj*/, TBasicNetwork* /*net2*/, int /*mask*/) {}

void TEmptyConnections::Iterate3(TIterateObj3* /*obj*/, TBasicNetwork* /*net2*/,
                                 TBasicNetwork* /*net3*/, int /*mask*/) {}

const char* TEmptyConnections::GetConnectionsNType() const { return "Empty"; }

void TEmptyConnections::Destroy() { delete this; }

TBasicConnections* TEmptyConnections::Clone(TBasicNetwork* owner) const {
  TBasicConnections* x = NewEmptySet(owner, fromLayer, toLayer);
  VARNEL_ASSERT(x != nullptr, "x!=NULL");
  return x;
}

void TEmptyConnections::RemoveFromNeuron(int /*node*/) {}

void TEmptyConnections::RemoveToNeuron(int /*node*/) {}

void TEmptyConnections::InsertFromNeuron(int /*node*/, double /*low*/, double /*high*/,
                                         bool /*attached*/) {}

void TEmptyConnections::InsertToNeuron(int /*node*/, double /*low*/, double /*high*/,
                                       bool /*attached*/) {}

// ---------------------------------------------------------------------------
// TBasicNetwork

TBasicNetwork::TBasicNetwork() = default;

TBasicNetwork::TBasicNetwork(int n_layers) { Allocate(n_layers); }

TBasicNetwork::TBasicNetwork(const TBasicNetwork& x) : TBasicNetwork(x, 0) {}

// If copying throws partway, ReleaseContents destroys whatever was built, skipping the null
// entries, before the exception goes on.
TBasicNetwork::TBasicNetwork(const TBasicNetwork& x, int place) : blockPlace(place) {
  try {
    CopyContents(x);
  } catch (...) {
    ReleaseContents();
    throw;
  }
}

TBasicNetwork& TBasicNetwork::operator=(const TBasicNetwork& x) {
  // Self-assignment must return early, since ReleaseContents would destroy the very contents about
  // to be copied.
  if (&x == this) return *this;
  ReleaseContents();
  CopyContents(x);
  return *this;
}

TBasicNetwork::~TBasicNetwork() { ReleaseContents(); }

// Every set starts as an empty set. The layer slots stay null, so the caller must fill them before
// any method that reads layers. Layer 1 is taken as input and the last layer as output; for
// example n = 3 gives input 1 and output 2.
void TBasicNetwork::Allocate(int n_layers) {
  VARNEL_ASSERT(n_layers >= 0, "n_layers>=0");
  ReleaseContents();
  numLayers = n_layers;
  inLayer = 1;
  outLayer = n_layers - 1;
  TTables tables = NewTables(n_layers);
  InstallTables(this, &tables);
  for (int to = 0; to < n_layers; ++to) {
    for (int from = 0; from < n_layers; ++from) {
      priv_conns[to * n_layers + from] = NewEmptySet(this, from, to);
      VARNEL_ASSERT(priv_conns[to * n_layers + from] != nullptr,
                    "priv_conns[to*n_layers+from] != NULL");
    }
  }
  NewRegistry();
}

int TBasicNetwork::GetNumWeights(int mask) {
  int total = 0;
  for (int from = 0; from < numLayers; ++from) {
    // All sets are visited from-major, then by destination, the same order GetWeights and
    // SetWeights use, so a count matches the length of the flat array they read and write.
    for (int to = 0; to < numLayers; ++to) total += priv_conns_index[to][from]->GetNumWeights(mask);
  }
  return total;
}

int TBasicNetwork::GetWeights(double* weights, int mask) {
  double* cursor = weights;
  for (int from = 0; from < numLayers; ++from) {
    for (int to = 0; to < numLayers; ++to) {
      // Each set reports how many values it wrote, and the cursor moves past them. For example,
      // sets of 6, 0 and 4 weights fill entries 0..5 and 6..9.
      cursor += priv_conns_index[to][from]->GetWeights(cursor, mask);
    }
  }
  return static_cast<int>(cursor - weights);
}

int TBasicNetwork::SetWeights(const double* weights, int mask) {
  const double* cursor = weights;
  for (int from = 0; from < numLayers; ++from) {
    for (int to = 0; to < numLayers; ++to) {
      cursor += priv_conns_index[to][from]->SetWeights(cursor, mask);
    }
  }
  return static_cast<int>(cursor - weights);
}

void TBasicNetwork::Randomize(double low, double high) {
  for (int from = 0; from < numLayers; ++from) {
    for (int to = 0; to < numLayers; ++to) priv_conns_index[to][from]->Randomize(low, high);
  }
}

void TBasicNetwork::Connect(int fromLayer, int toLayer) {
  // A set that already connects the layers is kept with its weights; only an unconnected one is
  // replaced by a new TPrunedConnections.
  if (priv_conns_index[toLayer][fromLayer]->IsConnected()) return;
  ReplaceConnections(fromLayer, toLayer, new TPrunedConnections(this, fromLayer, toLayer));
}

void TBasicNetwork::Disconnect(int fromLayer, int toLayer) {
  // The pair's set is always replaced, so any existing weights are destroyed.
  TBasicConnections* empty = NewEmptySet(this, fromLayer, toLayer);
  VARNEL_ASSERT(empty != nullptr, "priv_conns_index[toLayer][fromLayer] != NULL");
  ReplaceConnections(fromLayer, toLayer, empty);
}

void TBasicNetwork::SetThreads(int threads, int minWeightsPerThread) {
  VARNEL_ASSERT(threads >= 1, "threads >= 1");
  minWeightsPerThread_ = minWeightsPerThread;
  // Asking for the current count keeps the existing team; one thread means no team at all.
  if (threads == GetThreads()) return;
  team_ = threads == 1 ? nullptr : std::make_shared<TThreadTeam>(threads);
}

int TBasicNetwork::GetThreads() const { return team_ == nullptr ? 1 : team_->Size(); }

TThreadTeam* TBasicNetwork::SharedTeamFor(long weights) const {
  // team_ must be non-null here. The team is used only when there are at least minWeightsPerThread
  // weights per member. For example, with 1000 and 4 threads, 3999 weights give nullptr and 4000
  // give the team.
  if (weights < static_cast<long>(minWeightsPerThread_) * team_->Size()) return nullptr;
  return team_.get();
}

// Only sets from lower layers are summed, so in recall a layer never hears from itself or from
// higher layers.
void TBasicNetwork::AddSourceSums(int layer, double* net) {
  if (recallHeld_) {
    AddLaidOutSums(layer, net);
    return;
  }
  TBasicConnections** incoming = priv_conns_index[layer];
  for (int from = 0; from < layer; ++from) incoming[from]->Aggregate(net);
}

void TBasicNetwork::AddLaidOutSums(int layer, double* net) const {
  // Each laid-out sum takes one of four routes. A set with no dense rows aggregates itself. Sums
  // supplied by PresumNext are added once. Other sums are added on this thread, or in bands on the
  // set's team.
  for (const TSourceSum& sum : sourceSums_[layer]) {
    if (sum.rows == nullptr) {
      sum.set->Aggregate(net);
      continue;
    }
    if (sum.presummed != nullptr) {
      for (int r = 0; r < sum.numRows; ++r) net[r] += sum.presummed[r];
      // Cleared after one use, so the following recall sums the set itself unless PresumNext is
      // called again.
      sum.presummed = nullptr;
      continue;
    }
    if (sum.team == nullptr) {
      AddRowSums(sum, 0, sum.numRows, net);
      continue;
    }
    // Bands of whole rows, as the set's own Aggregate takes them.
    RunInParts(sum.team, sum.numRows,
               [&](int begin, int end) { AddRowSums(sum, begin, end, net); });
  }
}

void TBasicNetwork::AddRowSums(const TSourceSum& sum, const double* x, int begin, int end,
                               double* net) {
  // x is the source outputs to multiply by. Only the row range begin..end-1 is summed into the
  // matching entries of net.
  if (sum.flags == nullptr) {
    kernels::AddRowSums(sum.rows + begin, end - begin, sum.numCols, x, net + begin);
    return;
  }
  // flags are laid out row-major with numCols per row. For example, begin = 2 with 5 columns
  // starts at flag 10. Only weights whose flags carry FMaskExists are summed.
  kernels::AddSelectedRowSums(sum.rows + begin, sum.flags + static_cast<long>(begin) * sum.numCols,
                              FMaskExists, end - begin, sum.numCols, x, net + begin);
}

// A layer whose every source set is laid out and whose Activate activates
// each neuron alone is propagated in bands of whole neurons, one job of the
// team for the sums of all its sets and the activation: each neuron still
// takes its sets' sums in order before its function.
TThreadTeam* TBasicNetwork::LayerTeamFor(int layer) const {
  if (!layers[layer]->ActivatesEachNeuron()) return nullptr;
  // weights counts every laid-out weight across the layer's sets; that total decides whether a
  // team is used.
  long weights = 0;
  for (const TSourceSum& sum : sourceSums_[layer]) {
    if (sum.rows == nullptr) return nullptr;
    weights += static_cast<long>(sum.numRows) * sum.numCols;
  }
  return TeamFor(weights);
}

void TBasicNetwork::PropagateInBands(int layer, TThreadTeam* team) {
  TBasicLayer* target = layers[layer];
  double* net = target->outputs.data();
  // Each band zeroes, sums and activates only its own neurons, so no band waits on another.
  RunInParts(team, target->numNeurons, [&](int begin, int end) {
    std::fill(net + begin, net + end, 0.0);
    for (const TSourceSum& sum : sourceSums_[layer]) AddRowSums(sum, begin, end, net);
    target->ActivateNeurons(net, begin, end);
  });
}

TThreadTeam* TBasicNetwork::BandTeam(int layer) const {
  // Teams for bands exist only while a recall layout is held.
  return recallHeld_ ? layerTeams_[layer] : nullptr;
}

// A layer can be computed ahead of its turn when each source either is the input layer copying the
// input verbatim, or is a constant layer. A constant layer sums its sources but has none, so its
// outputs do not change between recalls. Any other source makes the early result depend on this
// recall's work, so false is returned.
bool TBasicNetwork::PropagatesAhead(int layer) const {
  if (BandTeam(layer) == nullptr) return false;
  for (const TSourceSum& sum : sourceSums_[layer]) {
    const int from = sum.set->fromLayer;
    const TBasicLayer* source = layers[from];
    const bool copiesInput = from == inLayer && source->CopiesItsInput();
    const bool constant = from != inLayer && sumsSources_[from] && sourceSums_[from].empty() &&
                          source->ActivatesEachNeuron();
    if (!copiesInput && !constant) return false;
  }
  return true;
}

// The set named summed takes the given sums in place of its own. Sets from the input layer read
// input directly rather than the input layer's outputs, so the input layer need not have been
// propagated yet.
void TBasicNetwork::PropagateAhead(int layer, int begin, int end, const double* input,
                                   const TBasicConnections* summed, const double* sums) {
  TBasicLayer* target = layers[layer];
  double* net = target->outputs.data();
  std::fill(net + begin, net + end, 0.0);
  for (const TSourceSum& sum : sourceSums_[layer]) {
    if (sum.set == summed) {
      for (int r = begin; r < end; ++r) net[r] += sums[r];
      continue;
    }
    AddRowSums(sum, sum.set->fromLayer == inLayer ? input : sum.x, begin, end, net);
  }
  target->ActivateNeurons(net, begin, end);
}

// Recall's per-layer loop then skips this layer once and clears the mark.
void TBasicNetwork::TakeAhead(int layer) { madeAhead_[layer] = 1; }

void TBasicNetwork::HoldRecallLayout() {
  // A layout may not be taken twice without ReleaseRecallLayout in between.
  VARNEL_ASSERT(!recallHeld_, "!recallHeld_");
  sourceSums_.resize(numLayers);
  sumsSources_.assign(numLayers, 0);
  layerTeams_.assign(numLayers, nullptr);
  activations_.resize(numLayers);
  madeAhead_.assign(numLayers, 0);
  for (int layer = 0; layer < numLayers; ++layer) {
    // The input layer never sums sources, whatever its type.
    sumsSources_[layer] = layer != inLayer && layers[layer]->SumsItsSources();
    std::vector<TSourceSum>& sums = sourceSums_[layer];
    sums.clear();
    // net is the destination layer's outputs; LayOutSourceSum refuses a dense path that would
    // overlap it.
    const double* net = layers[layer]->outputs.data();
    for (int from = 0; from < layer; ++from) {
      TBasicConnections* set = priv_conns_index[layer][from];
      // Only connected sets from lower layers are recorded, matching what AddSourceSums would sum.
      if (set->IsConnected()) sums.push_back(LayOutSourceSum(set, net));
    }
    if (sumsSources_[layer]) layerTeams_[layer] = LayerTeamFor(layer);
    TLaidOutActivation& activation = activations_[layer];
    activation.kind = layers[layer]->WholeActivation(&activation.gains);
    // A summing layer with no connected sources always starts from zero net input, so its outputs
    // need computing only once per layout.
    activation.constant = sumsSources_[layer] && sums.empty();
    activation.made = false;
    activation.inOnePass =
        sumsSources_[layer] && layerTeams_[layer] == nullptr && LayOutOnePass(layer);
  }
  LayOutRecallSteps();
  recallHeld_ = true;
}

void TBasicNetwork::ReleaseRecallLayout() {
  recallHeld_ = false;
  recallInSteps_ = false;
}

void TBasicNetwork::LayOutRecallSteps() {
  recallSteps_.clear();
  recallInSteps_ = false;
  for (int layer = 0; layer < numLayers; ++layer) {
    // A layer with a team for bands ends the steps; recallInSteps_ stays false and Recall uses its
    // per-layer loop. Ahead propagation needs a band team, so madeAhead_ only matters on that loop
    // path.
    if (layerTeams_[layer] != nullptr) return;
    TRecallStep step;
    step.layer = layer;
    step.n = layers[layer]->numNeurons;
    step.outputs = layers[layer]->outputs.data();
    if (sumsSources_[layer]) {
      const TLaidOutActivation& activation = activations_[layer];
      // One pass is preferred, then constant, then the general laid-out path.
      step.kind = activation.inOnePass  ? TRecallKind::kOnePass
                  : activation.constant ? TRecallKind::kConstant
                                        : TRecallKind::kLaidOut;
      step.kernel = activation.outputsKernel;
      step.sets = activation.rowSets.data();
      step.numSets = static_cast<int>(activation.rowSets.size());
      step.gains = activation.gains.data();
      // Without a logistic folded into the kernel, the kernel only sums and the layer's own
      // Activate must follow.
      step.activates = activation.logistic == kernels::TLayerLogistic::kNone;
    } else if (layer == inLayer && layers[layer]->CopiesItsInput()) {
      step.kind = TRecallKind::kCopyInput;
    }
    recallSteps_.push_back(step);
  }
  recallInSteps_ = true;
}

const TBasicNetwork::TSourceSum* TBasicNetwork::WholeSourceSum(const TBasicConnections* set) const {
  // Returns null when no layout is held or the set's destination is beyond the recorded layers.
  if (!recallHeld_ || set->toLayer >= static_cast<int>(sourceSums_.size())) return nullptr;
  // A layer propagated in bands or in one pass sums every set itself.
  if (layerTeams_[set->toLayer] != nullptr || activations_[set->toLayer].inOnePass) return nullptr;
  for (const TSourceSum& sum : sourceSums_[set->toLayer]) {
    if (sum.set != set) continue;
    const bool whole = sum.rows != nullptr && sum.flags == nullptr && sum.team == nullptr;
    // Only a set summed as dense rows, with no flags and no team, counts as summed whole; one that
    // was not laid out at all does not.
    return whole ? &sum : nullptr;
  }
  return nullptr;
}

bool TBasicNetwork::SumsWhole(const TBasicConnections* set) const {
  return WholeSourceSum(set) != nullptr;
}

// Only the pointer is kept, so sums must stay valid until the next recall adds and clears it.
void TBasicNetwork::PresumNext(const TBasicConnections* set, const double* sums) {
  const TSourceSum* sum = WholeSourceSum(set);
  VARNEL_ASSERT(sum != nullptr, "SumsWhole(set)");
  sum->presummed = sums;
}

bool TBasicNetwork::LayOutOnePass(int layer) {
  TLaidOutActivation& activation = activations_[layer];
  activation.rowSets.clear();
  const std::vector<TSourceSum>& sums = sourceSums_[layer];
  // A layer with no sources is never done in one pass; a constant layer is handled on its own.
  if (sums.empty()) return false;
  // What kernels::AddRowSums sums row by row rather than in tiles.
  constexpr int kShortRows = 8;
  constexpr int kFewRows = 4;
  constexpr int kLongRows = 32;
  for (const TSourceSum& sum : sums) {
    if (sum.rows == nullptr || sum.flags != nullptr || sum.team != nullptr) return false;
    // For example, 6 columns sum by rows, and so do 3 rows of 20 columns; 10 rows of 20 columns do
    // not, so the layer takes the general path.
    const bool byRows =
        sum.numCols < kShortRows || (sum.numRows < kFewRows && sum.numCols < kLongRows);
    if (!byRows) return false;
    activation.rowSets.push_back({sum.rows, sum.numCols, sum.x});
  }
  switch (activation.kind) {
    case TBasicLayer::TWholeActivation::kSigmoid:
      activation.logistic = kernels::TLayerLogistic::kSigmoid;
      break;
    case TBasicLayer::TWholeActivation::kSigmoidGain:
      activation.logistic = kernels::TLayerLogistic::kSigmoidGain;
      break;
    default:
      activation.logistic = kernels::TLayerLogistic::kNone;
  }
  // With kNone the kernel only sums, and Recall follows it with the layer's Activate.
  activation.outputsKernel = kernels::LayerOutputsKernelFor(activation.logistic);
  return true;
}

// What the matrix walker's Aggregate sums whole: a dense block (with the
// flags of its weights when some are pruned), net apart from the source
// outputs and the block.
TBasicNetwork::TSourceSum TBasicNetwork::LayOutSourceSum(TBasicConnections* set,
                                                         const double* net) {
  TSourceSum sum;
  sum.set = set;
  TDenseView view;
  // The returned sum has no rows, so AddLaidOutSums falls back to the set's own Aggregate. This
  // happens for sets with no dense view and for empty blocks.
  if (!set->GetDenseView(&view) || view.numRows * view.numCols == 0) return sum;
  // Pruned weights cannot be skipped without their flags, so the set keeps its own Aggregate.
  if (!view.allExist && view.flags == nullptr) return sum;
  const TBasicLayer* source = layers[set->fromLayer];
  const TBasicLayer* destination = layers[set->toLayer];
  // The block must match the two layers' sizes exactly, one row per destination neuron and one
  // column per source neuron.
  if (source->numNeurons != view.numCols || destination->numNeurons != view.numRows) return sum;
  const double* x = source->outputs.data();
  const long size = static_cast<long>(view.numRows) * view.numCols;
  if (!Disjoint(net, view.numRows, x, view.numCols) ||
      !Disjoint(net, view.numRows, view.block, static_cast<int>(size))) {
    return sum;
  }
  sum.rows = view.rows;
  if (!view.allExist) sum.flags = view.flags;
  sum.numRows = view.numRows;
  sum.numCols = view.numCols;
  sum.x = x;
  // TeamFor decides from the block size whether this set's rows are split over threads.
  sum.team = TeamFor(size);
  return sum;
}

void TBasicNetwork::Recall(const double* input, double* output) {
  // Either path computes layers in index order; the output layer's values are then copied into
  // output.
  if (recallInSteps_) {
    for (const TRecallStep& step : recallSteps_) {
      switch (step.kind) {
        case TRecallKind::kCopyInput:
          // A loop rather than the library's copy, whose call costs more
          // than the few values of a small layer.
          for (int k = 0; k < step.n; ++k) step.outputs[k] = input[k];
          break;
        case TRecallKind::kPropagate:
          layers[step.layer]->Propagate(input);
          break;
        case TRecallKind::kOnePass:
          step.kernel(step.sets, step.numSets, step.n, step.gains, step.outputs);
          if (step.activates) layers[step.layer]->Activate(step.outputs);
          break;
        case TRecallKind::kConstant:
          // A constant layer is computed on the first recall after the layout and skipped
          // afterwards.
          if (!activations_[step.layer].made) PropagateLaidOut(step.layer);
          break;
        case TRecallKind::kLaidOut:
          PropagateLaidOut(step.layer);
          break;
      }
    }
  } else {
    for (int i = 0; i < numLayers; ++i) {
      // Without a layout, and for layers that do not sum sources, the layer's own Propagate runs.
      if (!recallHeld_ || !sumsSources_[i]) {
        layers[i]->Propagate(input);
      } else if (madeAhead_[i]) {
        // Already computed ahead for this recall; the mark is cleared so the next recall computes
        // the layer again.
        madeAhead_[i] = 0;
      } else if (layerTeams_[i] != nullptr) {
        PropagateInBands(i, layerTeams_[i]);
      } else {
        PropagateLaidOut(i);
      }
    }
  }
  const TBasicLayer* out = layers[outLayer];
  // output must have room for one value per neuron of the output layer.
  for (int k = 0; k < out->numNeurons; ++k) output[k] = out->outputs[k];
}

void TBasicNetwork::PropagateLaidOut(int i) {
  TBasicLayer* layer = layers[i];
  TLaidOutActivation& activation = activations_[i];
  // made is reset only by HoldRecallLayout, so a constant layer computes once per layout.
  if (activation.constant && activation.made) return;
  activation.made = true;
  if (activation.inOnePass) {
    PropagateInOnePass(i);
    return;
  }
  double* net = layer->outputs.data();
  // The layer's own Propagate, its calls laid out. A loop rather than the
  // library's fill, whose call costs more than the few values of a small
  // layer.
  for (int k = 0; k < layer->numNeurons; ++k) net[k] = 0.0;
  AddLaidOutSums(i, net);
  // Layers that cannot be activated whole go through Activate; the logistic kinds run as one row
  // of the block kernels.
  if (activation.kind == TBasicLayer::TWholeActivation::kLayer) {
    layer->Activate(net);
  } else {
    layer->ActivateRows(activation.kind, activation.gains.data(), net, 1);
  }
}

const char* TBasicNetwork::GetNetworkType() const { return "Basic"; }

TArcsIterator* TBasicNetwork::NewInAllArcsIterator() { VARNEL_ASSERT(false, "false"); }

void TBasicNetwork::Reserved1() { VARNEL_ASSERT(false, "false"); }

void TBasicNetwork::Reserved2() { VARNEL_ASSERT(false, "false"); }

void TBasicNetwork::Reserved3() { VARNEL_ASSERT(false, "false"); }

int TBasicNetwork::GetNumNeurons() const {
  int total = 0;
  // Every layer slot must hold a layer; a network just allocated has null slots.
  for (const TBasicLayer* layer : layers) total += layer->numNeurons;
  return total;
}

// index counts across layers in order. For example, with sizes 3, 4 and 2, index 5 skips layer 0's
// three neurons and lands on neuron 2 of layer 1.
TBasicNeuron* TBasicNetwork::GetNeuron(int index) {
  VARNEL_ASSERT(index >= 0, "index>=0");
  VARNEL_ASSERT(index < GetNumNeurons(), "index<GetNumNeurons()");
  int layer = 0;
  while (index >= layers[layer]->numNeurons) {
    index -= layers[layer]->numNeurons;
    ++layer;
  }
  return layers[layer]->GetNeuron(index);
}

void TBasicNetwork::InsertNeuron(int LayerNum, int node, double low, double high, bool attached) {
  VARNEL_ASSERT(LayerNum >= 0, "LayerNum>=0");
  VARNEL_ASSERT(LayerNum < numLayers, "LayerNum<numLayers");
  VARNEL_ASSERT(LayerNum != inLayer, "LayerNum!=inLayer");
  VARNEL_ASSERT(LayerNum != outLayer, "LayerNum!=outLayer");
  VARNEL_ASSERT(node >= 0, "node>=0");
  VARNEL_ASSERT(node <= GetNumNeurons(), "node<=GetNumNeurons()");
  TBasicLayer* layer = layers[LayerNum];
  VARNEL_ASSERT(node <= layer->numNeurons, "node<=layers[LayerNum]->numNeurons");
  layer->InsertNeuron(node);
  // numNeurons is raised before the sets are told, so sets that ask NumFrom or NumTo see the grown
  // layer. The set from this layer to itself receives both calls.
  ++layer->numNeurons;
  for (int i = 0; i < numLayers; ++i) {
    priv_conns_index[i][LayerNum]->InsertFromNeuron(node, low, high, attached);
    priv_conns_index[LayerNum][i]->InsertToNeuron(node, low, high, attached);
  }
}

void TBasicNetwork::RemoveNeuron(int LayerNum, int node) {
  VARNEL_ASSERT(LayerNum >= 0, "LayerNum>=0");
  VARNEL_ASSERT(LayerNum < numLayers, "LayerNum<numLayers");
  VARNEL_ASSERT(LayerNum != inLayer, "LayerNum!=inLayer");
  VARNEL_ASSERT(LayerNum != outLayer, "LayerNum!=outLayer");
  VARNEL_ASSERT(node >= 0, "node>=0");
  VARNEL_ASSERT(node < GetNumNeurons(), "node<GetNumNeurons()");
  TBasicLayer* layer = layers[LayerNum];
  VARNEL_ASSERT(node < layer->numNeurons, "node<layers[LayerNum]->numNeurons");
  layer->RemoveNeuron(node);
  // numNeurons is lowered before the sets are told, so sets that read the layer size see the
  // shrunk layer.
  --layer->numNeurons;
  for (int i = 0; i < numLayers; ++i) {
    priv_conns_index[i][LayerNum]->RemoveFromNeuron(node);
    priv_conns_index[LayerNum][i]->RemoveToNeuron(node);
  }
}

int TBasicNetwork::PruneNodes() {
  int removed = 0;
  TIterateObjPruneNode counter;
  // Layers run from just below the output layer down to 0, skipping the input layer; higher layers
  // are never pruned. Nodes go from the highest index down so a removal does not shift nodes still
  // to be checked.
  for (int layer = outLayer - 1; layer >= 0; --layer) {
    if (layer == inLayer) continue;
    for (int node = layers[layer]->numNeurons - 1; node >= 0; --node) {
      counter.count = 0;
      // Counts the existing arcs from this node into every layer. A node with none is removed
      // along with its incoming sets' entries.
      IterateFromNode(&counter, layer, node, FMaskExists);
      if (counter.count != 0) continue;
      RemoveNeuron(layer, node);
      ++removed;
    }
  }
  return removed;
}

void TBasicNetwork::IterateToNode(TIterateObj* obj, int LayerNum, int node, int mask) {
  TBasicConnections** incoming = priv_conns_index[LayerNum];
  // Every source layer is walked, lower and higher alike, unlike recall, which sums only lower
  // ones.
  for (int from = 0; from < numLayers; ++from) incoming[from]->IterateToNode(obj, node, mask);
}

void TBasicNetwork::IterateFromNode(TIterateObj* obj, int LayerNum, int node, int mask) {
  for (int to = 0; to < numLayers; ++to) {
    priv_conns_index[to][LayerNum]->IterateFromNode(obj, node, mask);
  }
}

void TBasicNetwork::InsertLayer(int LayerNum, TBasicLayer* layer) {
  VARNEL_ASSERT(LayerNum >= 0, "LayerNum>=0");
  VARNEL_ASSERT(LayerNum <= numLayers, "LayerNum<=numLayers");
  VARNEL_ASSERT(layer != nullptr, "layer != NULL");
  // For example, inserting at 1 into 3 layers makes old layers 1 and 2 into 2 and 3. The input
  // layer, if it was 1, becomes 2.
  const int n = numLayers + 1;
  TTables tables = NewTables(n);
  std::vector<TBasicConnections*>& conns = tables.conns;
  std::vector<TBasicLayer*>& grown = tables.layers;

  // The new layer's row and column start unconnected.
  for (int i = 0; i < n; ++i) {
    conns[i * n + LayerNum] = NewEmptySet(this, LayerNum, i);
    VARNEL_ASSERT(conns[i * n + LayerNum] != nullptr, "priv_conns != NULL");
    // The diagonal set belongs to both the row and the column, so it is made only once.
    if (i == LayerNum) continue;
    conns[LayerNum * n + i] = NewEmptySet(this, i, LayerNum);
    VARNEL_ASSERT(conns[LayerNum * n + i] != nullptr, "priv_conns != NULL");
  }
  const auto shifted = [LayerNum](int i) { return i >= LayerNum ? i + 1 : i; };
  for (int to = 0; to < numLayers; ++to) {
    for (int from = 0; from < numLayers; ++from) {
      conns[shifted(to) * n + shifted(from)] = priv_conns_index[to][from];
    }
  }
  for (int to = 0; to < n; ++to) {
    for (int from = 0; from < n; ++from) {
      // Every set's indices are rewritten, moved ones included, so NumFrom and NumTo read the
      // right layers.
      conns[to * n + from]->toLayer = to;
      conns[to * n + from]->fromLayer = from;
    }
  }
  for (int i = 0; i < numLayers; ++i) grown[shifted(i)] = layers[i];
  grown[LayerNum] = layer;
  for (int i = 0; i < n; ++i) Renumber(grown[i], i);
  // A layer inserted at the input or output position pushes that layer up one place.
  if (inLayer >= LayerNum) ++inLayer;
  if (outLayer >= LayerNum) ++outLayer;

  numLayers = n;
  // The old arrays go into tables and are freed with it. The sets and layers they held are not
  // destroyed, because they now live in the new arrays.
  InstallTables(this, &tables);
}

void TBasicNetwork::RemoveLayer(int LayerNum) {
  VARNEL_ASSERT(LayerNum >= 0, "LayerNum>=0");
  VARNEL_ASSERT(LayerNum < numLayers, "LayerNum<numLayers");
  VARNEL_ASSERT(LayerNum != inLayer, "LayerNum!=inLayer");
  VARNEL_ASSERT(LayerNum != outLayer, "LayerNum!=outLayer");
  const int n = numLayers - 1;
  TTables tables = NewTables(n);
  std::vector<TBasicConnections*>& conns = tables.conns;
  std::vector<TBasicLayer*>& shrunk = tables.layers;

  for (int i = 0; i < numLayers; ++i) {
    // The removed layer's row and column of sets are destroyed, the diagonal once.
    priv_conns_index[i][LayerNum]->Destroy();
    if (i != LayerNum) priv_conns_index[LayerNum][i]->Destroy();
  }
  // Maps new index to old. For example, removing layer 2 maps new 0 and 1 to old 0 and 1, and new
  // 2 to old 3.
  const auto kept = [LayerNum](int i) { return i >= LayerNum ? i + 1 : i; };
  for (int to = 0; to < n; ++to) {
    for (int from = 0; from < n; ++from) {
      TBasicConnections* moved = priv_conns_index[kept(to)][kept(from)];
      moved->fromLayer = from;
      moved->toLayer = to;
      conns[to * n + from] = moved;
    }
  }
  layers[LayerNum]->Destroy();
  for (int i = 0; i < n; ++i) {
    shrunk[i] = layers[kept(i)];
    Renumber(shrunk[i], i);
  }
  // LayerNum is neither the input nor the output layer, so these shift only layers above it.
  if (inLayer >= LayerNum) --inLayer;
  if (outLayer >= LayerNum) --outLayer;

  numLayers = n;
  InstallTables(this, &tables);
}

void TBasicNetwork::ReplaceConnections(int fromLayer, int toLayer, TBasicConnections* conns) {
  VARNEL_ASSERT(conns->network == this, "conns->network==this");
  VARNEL_ASSERT(conns->fromLayer == fromLayer && conns->toLayer == toLayer,
                "conns->fromLayer==fromLayer && conns->toLayer==toLayer");
  // The slot is taken by reference so the table entry itself is overwritten after the old set is
  // destroyed.
  TBasicConnections*& slot = priv_conns_index[toLayer][fromLayer];
  slot->Destroy();
  slot = conns;
}

void TBasicNetwork::ReleaseContents() {
  // Drops any held layout, then destroys every set and layer. Null entries are skipped, so this
  // works on contents a failed copy left half built.
  recallHeld_ = false;
  sourceSums_.clear();
  DestroySets(&priv_conns);
  priv_conns_index.clear();
  for (TBasicLayer* layer : layers) {
    if (layer != nullptr) layer->Destroy();
  }
  layers.clear();
  fnRegistry.reset();
}

void TBasicNetwork::CopyContents(const TBasicNetwork& x) {
  // Layers and sets are cloned with this network as owner, and the row pointers are rebuilt over
  // the new table. The function registry is made fresh, not copied from x.
  numLayers = x.numLayers;
  inLayer = x.inLayer;
  outLayer = x.outLayer;
  const auto describe = [&x] {
    return "a copy of a network of " + std::to_string(x.numLayers) + " layers";
  };
  AssignOrRaise<TBasicLayer*>(&layers, numLayers, nullptr, describe);
  for (int i = 0; i < numLayers; ++i) {
    VARNEL_ASSERT(x.layers[i] != nullptr, "x.layers[i] != NULL");
    layers[i] = x.layers[i]->Clone(this);
  }
  const std::size_t num_sets = x.priv_conns.size();
  AssignOrRaise<TBasicConnections*>(&priv_conns, num_sets, nullptr, describe);
  for (std::size_t i = 0; i < num_sets; ++i) {
    VARNEL_ASSERT(x.priv_conns[i] != nullptr, "x.priv_conns[i] != NULL");
    priv_conns[i] = x.priv_conns[i]->Clone(this);
  }
  AssignOrRaise<TBasicConnections**>(&priv_conns_index, numLayers, nullptr, describe);
  IndexRows(this);
  NewRegistry();
}

void TBasicNetwork::NewRegistry() {
  // Each new registry starts with the standard functions registered.
  fnRegistry = std::make_unique<TFnRegistry>();
  fnRegistry->RegisterStandard();
}

}  // namespace varnel
