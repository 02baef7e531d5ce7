#ifndef NEURALNETS_TBASICNETWORK_H_
#define NEURALNETS_TBASICNETWORK_H_

// Neurons, layers, weight visitors, connection sets and networks refer to one
// another and are declared together here.

#include <memory>
#include <vector>

#include "NeuralNets/ActFunctions.h"
#include "NeuralNets/Kernels.h"

namespace varnel {

class TBasicLayer;
class TBasicConnections;
class TBasicNetwork;
class TConnectedNetwork;
class TArcsIterator;
class TThreadTeam;

// Flags of one weight.
constexpr int FMaskExists = 1;     // the weight exists (is not pruned)
constexpr int FMaskTrainable = 2;  // the weight may be changed by training
constexpr int FMaskAll = 3;        // both

// ---------------------------------------------------------------------------
// Neurons

// A plain neuron, held by value in its layer's neuron array. `output` is the
// neuron's slot in the layer's outputs array.
class TBasicNeuron {
 public:
  TBasicNeuron() = default;
  TBasicNeuron(const TBasicNeuron&) = default;
  TBasicNeuron& operator=(const TBasicNeuron&) = default;
  virtual ~TBasicNeuron() = default;

  virtual void Activate(double net);  // fn(this, net)
  virtual int GetNumParameters() const;
  virtual void GetParameters(double* values) const;
  virtual void SetParameters(const double* values);
  virtual const char* GetParameterName(int i) const;  // asserts "false"
  virtual void CopyState(const TBasicNeuron* source);
  // The gain read by the gain activation functions: 1.0 for a neuron
  // without a gain parameter.
  virtual double GetGain() const;

  ActFn GetActivationFunction() const { return fn; }
  // Stores f and clears the owning layer's cached common function.
  void SetActivationFunction(ActFn f);

  int layerNum = 0;
  int index = 0;
  double* output = nullptr;
  TBasicLayer* layer = nullptr;
  ActFn fn = ActError;
};

// A neuron with one parameter, "Gain".
class TGainNeuron : public TBasicNeuron {
 public:
  int GetNumParameters() const override;
  void GetParameters(double* values) const override;
  void SetParameters(const double* values) override;
  const char* GetParameterName(int i) const override;  // asserts "i==0"
  double GetGain() const override;

  double gain = 1.0;
};

// ---------------------------------------------------------------------------
// Layers

// A numbered layer of one network: an array of neurons and one array of
// output values. The network owns its layers and frees them with Destroy.
class TBasicLayer {
 public:
  TBasicLayer(TBasicNetwork* owner, int layer_num, int num_neurons);
  TBasicLayer(const TBasicLayer&) = delete;
  TBasicLayer& operator=(const TBasicLayer&) = delete;

  // ActivateNeurons(net, 0, numNeurons).
  virtual void Activate(const double* net);
  // Each neuron from begin to end - 1 takes its function of net[i] as its
  // output.
  virtual void ActivateNeurons(const double* net, int begin, int end);
  virtual TBasicNeuron* GetNeuron(int i) = 0;
  virtual void Propagate(const double* input);
  virtual const char* GetLayerType() const = 0;
  virtual void Destroy() = 0;
  virtual TBasicLayer* Clone(TBasicNetwork* owner) const = 0;
  virtual void RemoveNeuron(int node) = 0;
  virtual void InsertNeuron(int node);  // asserts "false"
  // True when Propagate, outside the network's input layer, zeroes outputs,
  // gathers the lower layers' sums into them and activates them (what
  // TBasicLayer's does); a layer that propagates otherwise returns false.
  virtual bool SumsItsSources() const;
  // True when Activate stores each neuron's own function of its net input
  // and does nothing else (what TBasicLayer's, TSimpleLayer's and
  // TGainLayer's do), so that the outputs of several patterns may be made
  // without it; a layer that activates otherwise returns false.
  virtual bool ActivatesEachNeuron() const;
  // True when Propagate, in the network's input layer, copies the first
  // numNeurons values of its input into outputs and does nothing else
  // (TSimpleInputLayer's), so that the input rows may stand for the
  // outputs; false in the base.
  virtual bool CopiesItsInput() const;

  // How the outputs of all neurons may be made at once, as Activate makes
  // them: by the logistic of each net input (kSigmoid), of each net input
  // times the neuron's gain (kSigmoidGain), or by Activate alone (kLayer).
  enum class TWholeActivation { kLayer, kSigmoid, kSigmoidGain };
  // This layer's, the neurons' gains stored in gains for kSigmoidGain.
  TWholeActivation WholeActivation(std::vector<double>* gains);
  // net[p * numNeurons + k] := neuron k's output for that net input, for
  // p < rows, by a whole activation other than kLayer and its gains.
  void ActivateRows(TWholeActivation kind, const double* gains, double* net, int rows) const;

  // The function shared by all neurons (cached), or null when they differ.
  ActFn GetActivationFunction();
  void SetActivationFunction(ActFn fn);
  void GetDimensions(int* parameters) const;
  void SetDimensions(int count, const int* parameters);

  TBasicNetwork* network;
  ActFn layerFn;
  int numNeurons;
  int layerNum;
  std::vector<double> outputs;  // numNeurons values
  int numDimensions;
  std::vector<int> dimensions;

 protected:
  virtual ~TBasicLayer();
  // Adds the weighted outputs of every lower-numbered layer to outputs.
  void GatherFromLowerLayers();
};

// Frees a layer through Destroy, for std::unique_ptr.
struct TLayerDestroyer {
  void operator()(TBasicLayer* layer) const;
};
using TLayerPtr = std::unique_ptr<TBasicLayer, TLayerDestroyer>;

class TSimpleLayer : public TBasicLayer {
 public:
  TSimpleLayer(TBasicNetwork* owner, int layer_num, int num_neurons);

  void ActivateNeurons(const double* net, int begin, int end) override;
  TBasicNeuron* GetNeuron(int i) override { return &nodes[i]; }
  const char* GetLayerType() const override;  // "Simple"
  void Destroy() override;
  TBasicLayer* Clone(TBasicNetwork* owner) const override;
  void RemoveNeuron(int node) override;
  void InsertNeuron(int node) override;

  std::vector<TBasicNeuron> nodes;

 protected:
  ~TSimpleLayer() override = default;
  void CopyNeuronsInto(TSimpleLayer* target) const;
};

class TGainLayer : public TBasicLayer {
 public:
  TGainLayer(TBasicNetwork* owner, int layer_num, int num_neurons, double gain);

  void ActivateNeurons(const double* net, int begin, int end) override;
  TBasicNeuron* GetNeuron(int i) override { return &nodes[i]; }
  const char* GetLayerType() const override;  // "Gain"
  void Destroy() override;
  TBasicLayer* Clone(TBasicNetwork* owner) const override;
  void RemoveNeuron(int node) override;
  void InsertNeuron(int node) override;
  void SetGain(double gain);

  std::vector<TGainNeuron> nodes;

 protected:
  ~TGainLayer() override = default;
};

// A simple layer that copies the network's input vector; its neurons use
// ActLinear.
class TSimpleInputLayer : public TSimpleLayer {
 public:
  TSimpleInputLayer(TBasicNetwork* owner, int layer_num, int num_neurons);

  void Propagate(const double* input) override;
  bool SumsItsSources() const override;       // false
  bool CopiesItsInput() const override;       // true
  const char* GetLayerType() const override;  // "Input"
  void Destroy() override;
  TBasicLayer* Clone(TBasicNetwork* owner) const override;

 protected:
  ~TSimpleInputLayer() override = default;
};

// ---------------------------------------------------------------------------
// Weight visitors

// Visits the weights of one connection set. A walk binds the visitor and sets
// fromNode, toNode, weight and trainable before each Visit.
class TIterateObj {
 public:
  virtual ~TIterateObj() = default;
  virtual void Visit() {}

  // Binds to the set that from's network keeps for (from -> to).
  void Bind(TBasicLayer* from, TBasicLayer* to);

  int fromLayerNum = 0;
  int toLayerNum = 0;
  int fromNode = 0;
  int toNode = 0;
  TBasicConnections* conn = nullptr;
  double* weight = nullptr;
  bool trainable = false;
  TBasicLayer* fromLayer = nullptr;
  TBasicLayer* toLayer = nullptr;
  double* fromOutputs = nullptr;
  double* toOutputs = nullptr;
};

// Visits the weights of a set of one network together with the weights at
// the same places in a second network of the same shape.
class TIterateObj2 {
 public:
  TIterateObj2() = default;
  TIterateObj2(TBasicNetwork* net1, TBasicNetwork* net2, int from_layer, int to_layer,
               int from_node, int to_node);
  virtual ~TIterateObj2() = default;
  virtual void Visit() {}
  // Fast path for a whole matrix row whose weights are all selected: the walk
  // sets toNode, fromNode := 0, weight1/weight2 to the row's first weights
  // and trainable true, then calls VisitRow(n) for the n weights of the row.
  // A visitor that returns true has given every weight of the row, in
  // ascending source order, exactly the arithmetic of Visit. The base returns
  // false and the walk then visits weight by weight.
  virtual bool VisitRow(int n);
  // Fast path for a whole matrix whose weights are all selected and stored,
  // in both sets, as one block of rows * cols weights, row after row: the
  // walk sets toNode, fromNode := 0, weight1/weight2 to the blocks' first
  // weights and trainable true, then calls VisitMatrix(rows, cols). A
  // visitor that returns true has given every weight exactly the arithmetic
  // of Visit; it may work on several rows at once where that changes the
  // order of no single sum. The base returns false and the walk then goes
  // row by row.
  virtual bool VisitMatrix(int rows, int cols);

  // REQUIRES: both sets are of one kind
  // ("conn1 -> GetConnectionsNType() == conn2 -> GetConnectionsNType()").
  void Bind(TBasicNetwork* net1, TBasicNetwork* net2, int from_layer, int to_layer);

  // Whether the walks may hand this visitor whole rows and matrices; false
  // makes them visit one weight at a time, the plain route that the
  // row and matrix visits are compared with.
  bool wholeBlocks = true;

  int fromLayerNum = 0;
  int toLayerNum = 0;
  int fromNode = 0;
  int toNode = 0;
  TBasicConnections* conn1 = nullptr;
  TBasicConnections* conn2 = nullptr;
  double* weight1 = nullptr;
  double* weight2 = nullptr;
  bool trainable = false;
  TBasicLayer* fromLayer1 = nullptr;
  TBasicLayer* toLayer1 = nullptr;
  TBasicLayer* fromLayer2 = nullptr;
  TBasicLayer* toLayer2 = nullptr;
  double* fromOutputs1 = nullptr;
  double* toOutputs1 = nullptr;
  double* fromOutputs2 = nullptr;
  double* toOutputs2 = nullptr;
};

// The same for three networks.
class TIterateObj3 {
 public:
  TIterateObj3() = default;
  TIterateObj3(TBasicNetwork* net1, TBasicNetwork* net2, TBasicNetwork* net3, int from_layer,
               int to_layer, int from_node, int to_node);
  virtual ~TIterateObj3() = default;
  virtual void Visit() {}
  // As TIterateObj2::VisitRow and VisitMatrix, with weight3.
  virtual bool VisitRow(int n);
  virtual bool VisitMatrix(int rows, int cols);

  void Bind(TBasicNetwork* net1, TBasicNetwork* net2, TBasicNetwork* net3, int from_layer,
            int to_layer);

  bool wholeBlocks = true;  // as TIterateObj2::wholeBlocks

  int fromLayerNum = 0;
  int toLayerNum = 0;
  int fromNode = 0;
  int toNode = 0;
  TBasicConnections* conn1 = nullptr;
  TBasicConnections* conn2 = nullptr;
  TBasicConnections* conn3 = nullptr;
  double* weight1 = nullptr;
  double* weight2 = nullptr;
  double* weight3 = nullptr;
  bool trainable = false;
  TBasicLayer* fromLayer1 = nullptr;
  TBasicLayer* toLayer1 = nullptr;
  TBasicLayer* fromLayer2 = nullptr;
  TBasicLayer* toLayer2 = nullptr;
  TBasicLayer* fromLayer3 = nullptr;
  TBasicLayer* toLayer3 = nullptr;
  double* fromOutputs1 = nullptr;
  double* toOutputs1 = nullptr;
  double* fromOutputs2 = nullptr;
  double* toOutputs2 = nullptr;
  double* fromOutputs3 = nullptr;
  double* toOutputs3 = nullptr;
};

// The random weight: low when low == high (no draw), otherwise
// low + ((Rand() % 32767) / 32767) * (high - low); Rand() is the thread's
// TRandomScope generator or the standard rand().
double RandomWeight(double low, double high);

class TIterateObjAggregate final : public TIterateObj {
 public:
  void Visit() override;
  double sum = 0.0;
};

class TIterateObjGetNumWeights final : public TIterateObj {
 public:
  void Visit() override;
  int count = 0;
};

class TIterateObjGetWeights final : public TIterateObj {
 public:
  explicit TIterateObjGetWeights(double* destination) : dest(destination) {}
  void Visit() override;
  int count = 0;
  double* dest;
};

class TIterateObjSetWeights final : public TIterateObj {
 public:
  explicit TIterateObjSetWeights(const double* source) : src(source) {}
  void Visit() override;
  int count = 0;
  const double* src;
};

class TIterateObjRandomize final : public TIterateObj {
 public:
  TIterateObjRandomize(double low_bound, double high_bound) : low(low_bound), high(high_bound) {}
  void Visit() override;
  double low;
  double high;
};

class TIterateObjGetFlags final : public TIterateObj {
 public:
  explicit TIterateObjGetFlags(unsigned char* target) : flags(target) {}
  void Visit() override;
  int count = 0;
  unsigned char* flags;
};

class TIterateObjSetFlags final : public TIterateObj {
 public:
  explicit TIterateObjSetFlags(const unsigned char* source) : flags(source) {}
  void Visit() override;
  int count = 0;
  const unsigned char* flags;
};

class TIterateObjAllUntrainable final : public TIterateObj {
 public:
  void Visit() override;
};

class TIterateObjPruneNode final : public TIterateObj {
 public:
  void Visit() override;
  int count = 0;
};

// ---------------------------------------------------------------------------
// Connection sets

// A set's weights stored as one block, row after row, one row per
// destination neuron, with what its flags allow at a glance.
struct TDenseView {
  double* const* rows = nullptr;  // rows[to] = block + to * numCols
  double* block = nullptr;
  int numRows = 0;
  int numCols = 0;
  bool allExist = true;      // no weight is pruned
  bool allTrainable = true;  // no weight is frozen
  // One flags byte per weight in the block's layout (FMaskExists,
  // FMaskTrainable), for the kernels that take only some weights; null for
  // a set whose weights all exist and are trainable whatever is done.
  const unsigned char* flags = nullptr;
};

// The weights from layer fromLayer to layer toLayer of one network. Sizes are
// read from the owner's layers at every operation. Weight matrices are stored
// one row per destination neuron; a single weight is always named (from, to).
// The network frees its sets through Destroy.
class TBasicConnections {
 public:
  TBasicConnections(TBasicNetwork* owner, int from_layer, int to_layer);
  TBasicConnections(const TBasicConnections&) = delete;
  TBasicConnections& operator=(const TBasicConnections&) = delete;

  virtual bool IsConnected();
  virtual int GetNumWeights(int mask);
  virtual int GetWeights(double* weights, int mask);
  virtual int SetWeights(const double* weights, int mask);
  virtual void Randomize(double low, double high);
  virtual double* GetWeight(int from, int to) = 0;
  virtual void Aggregate(double* net);
  virtual bool IsValid(int from, int to) = 0;
  virtual bool IsTrainable(int from, int to);
  virtual void Prune(int from, int to);           // asserts "false"
  virtual void Unprune(int from, int to);         // asserts "false"
  virtual void SetTrainable(int from, int to);    // asserts "false"
  virtual void SetUntrainable(int from, int to);  // asserts "false"
  virtual void IterateToNode(TIterateObj* obj, int to, int mask) = 0;
  virtual void IterateFromNode(TIterateObj* obj, int from, int mask) = 0;
  virtual void Iterate(TIterateObj* obj, int mask) = 0;
  virtual void Iterate2(TIterateObj2* obj, TBasicNetwork* net2, int mask) = 0;
  virtual void Iterate3(TIterateObj3* obj, TBasicNetwork* net2, TBasicNetwork* net3, int mask) = 0;
  virtual const char* GetConnectionsNType() const = 0;
  virtual unsigned char GetFlags(int from, int to);  // FMaskAll
  // Accepts only FMaskAll or FMaskExists and stores nothing
  // ("(val==FMaskAll) || (val==FMaskExists)").
  virtual void SetFlags(int from, int to, unsigned char val);
  virtual void Destroy() = 0;
  virtual TBasicConnections* Clone(TBasicNetwork* owner) const = 0;
  virtual void RemoveFromNeuron(int node) = 0;
  virtual void RemoveToNeuron(int node) = 0;
  virtual void InsertFromNeuron(int node, double low, double high, bool attached);
  virtual void InsertToNeuron(int node, double low, double high, bool attached);

  // The set's weights as one dense block for the kernels that work on whole
  // rows and matrices; false (the base) for a set that keeps none.
  virtual bool GetDenseView(TDenseView* view);

  // A new array (owned by the caller) of the flags of every existing weight,
  // in walk order.
  std::unique_ptr<unsigned char[]> GetAllFlags();
  void SetAllFlags(const unsigned char* flags);
  void SetAllUntrainable();

  // Current neuron counts of the two layers, read from the owner.
  int NumFrom() const;
  int NumTo() const;

  TBasicNetwork* network;
  int fromLayer;
  int toLayer;

 protected:
  virtual ~TBasicConnections() = default;
};

// Frees a connection set through Destroy, for std::unique_ptr.
struct TConnectionsDestroyer {
  void operator()(TBasicConnections* conns) const;
};
using TConnectionsPtr = std::unique_ptr<TBasicConnections, TConnectionsDestroyer>;

// The set of two layers that are not connected.
class TEmptyConnections : public virtual TBasicConnections {
 public:
  TEmptyConnections(TBasicNetwork* owner, int from_layer, int to_layer);

  bool IsConnected() override;
  int GetNumWeights(int mask) override;
  int GetWeights(double* weights, int mask) override;
  int SetWeights(const double* weights, int mask) override;
  void Randomize(double low, double high) override;
  double* GetWeight(int from, int to) override;  // asserts "false"
  void Aggregate(double* net) override;
  bool IsValid(int from, int to) override;
  void IterateToNode(TIterateObj* obj, int to, int mask) override;
  void IterateFromNode(TIterateObj* obj, int from, int mask) override;
  void Iterate(TIterateObj* obj, int mask) override;
  void Iterate2(TIterateObj2* obj, TBasicNetwork* net2, int mask) override;
  void Iterate3(TIterateObj3* obj, TBasicNetwork* net2, TBasicNetwork* net3, int mask) override;
  const char* GetConnectionsNType() const override;  // "Empty"
  void Destroy() override;
  TBasicConnections* Clone(TBasicNetwork* owner) const override;
  void RemoveFromNeuron(int node) override;
  void RemoveToNeuron(int node) override;
  void InsertFromNeuron(int node, double low, double high, bool attached) override;
  void InsertToNeuron(int node, double low, double high, bool attached) override;

 protected:
  ~TEmptyConnections() override = default;
};

// ---------------------------------------------------------------------------
// Networks

// The general layered network: layers numbered from 0, an input and an output
// layer, and one connection set for every ordered pair of layers,
// priv_conns_index[toLayer][fromLayer]. The network owns its layers, its sets
// and its activation-function registry.
class TBasicNetwork {
 public:
  TBasicNetwork();  // sets nothing; subclass constructors call Allocate
  explicit TBasicNetwork(int n_layers);
  // A copy of the same shape and weights; always a TBasicNetwork.
  TBasicNetwork(const TBasicNetwork& x);
  // The same, its large weight blocks at place (see blockPlace).
  TBasicNetwork(const TBasicNetwork& x, int place);
  TBasicNetwork& operator=(const TBasicNetwork& x);
  virtual ~TBasicNetwork();

  virtual int GetNumWeights(int mask);
  virtual int GetWeights(double* weights, int mask);
  virtual int SetWeights(const double* weights, int mask);
  virtual void Randomize(double low, double high);
  virtual void Connect(int fromLayer, int toLayer);  // a TPrunedConnections
  virtual void Disconnect(int fromLayer, int toLayer);
  virtual void Recall(const double* input, double* output);
  virtual const char* GetNetworkType() const;     // "Basic"
  virtual TArcsIterator* NewInAllArcsIterator();  // asserts "false"
  // Three operations without a defined meaning; each asserts "false".
  virtual void Reserved1();
  virtual void Reserved2();
  virtual void Reserved3();

  void Allocate(int n_layers);
  int GetNumNeurons() const;
  TBasicNeuron* GetNeuron(int index);
  void InsertNeuron(int LayerNum, int node, double low, double high, bool attached);
  void RemoveNeuron(int LayerNum, int node);
  int PruneNodes();
  void IterateToNode(TIterateObj* obj, int LayerNum, int node, int mask);
  void IterateFromNode(TIterateObj* obj, int LayerNum, int node, int mask);
  // Takes ownership of layer, which must have been built for this network.
  void InsertLayer(int LayerNum, TBasicLayer* layer);
  void RemoveLayer(int LayerNum);

  // Replaces the set at [toLayer][fromLayer] by conns (owned from now on),
  // destroying the set that was there.
  void ReplaceConnections(int fromLayer, int toLayer, TBasicConnections* conns);

  int numLayers = 0;
  std::vector<TBasicLayer*> layers;  // owned; entry i has layerNum i
  int inLayer = 0;
  int outLayer = 0;
  std::vector<TBasicConnections*> priv_conns;         // owned; [to * numLayers + from]
  std::vector<TBasicConnections**> priv_conns_index;  // row pointers into priv_conns
  std::unique_ptr<TFnRegistry> fnRegistry;
  // Where the large dense weight blocks of the sets made for this network
  // begin within a page of memory (see TPlacedAllocator); not copied. A
  // trainer gives the copies it steps beside the network places of their
  // own.
  int blockPlace = 0;

  // Shares the work on the neurons of each layer among `threads` threads (1:
  // the calling thread alone, the default) in recall and in training by a
  // TTrainModule: a matrix is split into bands of whole rows for the forward
  // sums and of whole columns for the carry-back and the steps, so every
  // result is the same, bit for bit, for every number of threads. A matrix
  // of fewer than minWeightsPerThread weights per thread stays on the
  // calling thread, where splitting would cost more than it saves. Copies of
  // the network start with one thread. REQUIRES: threads >= 1.
  void SetThreads(int threads, int minWeightsPerThread = kMinWeightsPerThread);
  int GetThreads() const;
  // The team that shares the work on a matrix of `weights` weights, or null
  // when it stays on the calling thread.
  TThreadTeam* TeamFor(long weights) const {
    return team_ == nullptr ? nullptr : SharedTeamFor(weights);
  }
  // Below this many weights per thread a split costs more in handing over
  // and waiting than it saves: on two cores of an idle machine, layers of
  // 16 384 weights trained 1.43 times as fast online and 1.24 times in batch
  // mode on two threads, layers of 8 192 weights 0.92 and 1.01 times.
  static constexpr int kMinWeightsPerThread = 8192;

  // net[k] += the forward sums of layer's neurons over every lower layer,
  // lowest source first (what the layers' Propagate gathers).
  void AddSourceSums(int layer, double* net);
  // Between these two calls the recall is laid out once (which layers sum
  // their sources, the connected sets and the dense blocks they sum, with
  // their teams), and Recall and AddSourceSums read that layout instead of
  // asking every layer and set at every call. The caller promises that no
  // layer, set, flag, function, gain or thread count of the network changes
  // in between (weights may) and that only Recall writes the layers'
  // outputs; a layer that sums no set (a bias) is then activated once.
  // Holds do not nest.
  void HoldRecallLayout();
  void ReleaseRecallLayout();
  // True while held when the laid-out recall sums set whole on the calling
  // thread (dense rows, every weight present).
  bool SumsWhole(const TBasicConnections* set) const;
  // REQUIRES: SumsWhole(set). The next laid-out sum of set adds sums[r] to
  // row r instead of summing the row: the caller has summed the rows, as the
  // kernels would, with the source outputs that the next recall will hold.
  // sums must stay valid until then.
  void PresumNext(const TBasicConnections* set, const double* sums);
  // While held: the team that propagates layer in bands of whole neurons
  // (one job for the sums of all its sets and its activation), or null.
  TThreadTeam* BandTeam(int layer) const;
  // True while held when layer is propagated in bands and every source of it
  // is either the input layer, copying its input, or a layer without sources
  // of its own, whose outputs are the same at every recall: the outputs of
  // its next recall can then be made from the next input alone.
  bool PropagatesAhead(int layer) const;
  // REQUIRES: PropagatesAhead(layer). Makes the outputs of layer's neurons
  // [begin, end) as the next recall from `input` will make them, taking the
  // row sums of set `summed` (when not null) from sums[begin .. end - 1]
  // (summed as the kernels sum them, with that input). Neurons of different
  // bands may be made at once on different threads.
  void PropagateAhead(int layer, int begin, int end, const double* input,
                      const TBasicConnections* summed, const double* sums);
  // The next recall leaves layer's outputs as PropagateAhead made them.
  void TakeAhead(int layer);

 private:
  TThreadTeam* SharedTeamFor(long weights) const;  // TeamFor with a team
  std::shared_ptr<TThreadTeam> team_;              // null: one thread
  int minWeightsPerThread_ = kMinWeightsPerThread;
  // One connected source set of a layer as AddSourceSums reads it: its dense
  // rows when the set's own Aggregate would sum them whole, else null (the
  // set aggregates itself).
  struct TSourceSum {
    TBasicConnections* set = nullptr;
    double* const* rows = nullptr;
    const unsigned char* flags = nullptr;  // when some weights are pruned
    int numRows = 0;
    int numCols = 0;
    const double* x = nullptr;  // the source layer's outputs
    TThreadTeam* team = nullptr;
    // The row sums of the next recall when already summed (PresumNext).
    mutable const double* presummed = nullptr;
  };
  // The laid-out sum of set when SumsWhole(set), else null.
  const TSourceSum* WholeSourceSum(const TBasicConnections* set) const;
  std::vector<std::vector<TSourceSum>> sourceSums_;  // by layer, while held
  std::vector<char> sumsSources_;  // by layer, while held: SumsItsSources and not the input layer
  bool recallHeld_ = false;
  std::vector<TThreadTeam*> layerTeams_;  // by layer, while held: see LayerTeamFor
  // By layer, while held: how its neurons are activated, with their gains.
  struct TLaidOutActivation {
    TBasicLayer::TWholeActivation kind = TBasicLayer::TWholeActivation::kLayer;
    std::vector<double> gains;
    bool constant = false;  // it sums no set: its outputs stay as first made
    bool made = false;
    // Its sets all have few columns (see LayOutOnePass): the layer is made
    // by outputsKernel from these, with this logistic (kNone: its
    // own Activate after the sums).
    bool inOnePass = false;
    std::vector<kernels::TRowSet> rowSets;
    kernels::TLayerLogistic logistic = kernels::TLayerLogistic::kNone;
    kernels::TLayerOutputsKernel outputsKernel = nullptr;
  };
  std::vector<TLaidOutActivation> activations_;
  std::vector<char> madeAhead_;  // by layer, while held: see TakeAhead
  // While held, when no layer is propagated in bands: what Recall does to
  // each layer, in order, so that it asks nothing else of it.
  enum class TRecallKind {
    kCopyInput,  // the input layer copies its input (CopiesItsInput)
    kPropagate,  // its own Propagate
    kOnePass,    // summed and activated in one pass (TLaidOutActivation::inOnePass)
    kConstant,   // sums no set: PropagateLaidOut at the first recall only
    kLaidOut,    // PropagateLaidOut
  };
  struct TRecallStep {
    TRecallKind kind = TRecallKind::kPropagate;
    int layer = 0;
    int n = 0;                  // the layer's neurons
    double* outputs = nullptr;  // the layer's outputs
    // kOnePass: the layer's kernel and what it reads, and whether the
    // layer's own Activate follows it.
    kernels::TLayerOutputsKernel kernel = nullptr;
    const kernels::TRowSet* sets = nullptr;
    int numSets = 0;
    const double* gains = nullptr;
    bool activates = false;
  };
  std::vector<TRecallStep> recallSteps_;
  bool recallInSteps_ = false;
  void LayOutRecallSteps();
  // The held recall of a layer that sums its sources, not in bands.
  void PropagateLaidOut(int layer);
  // That of a layer summed and activated in one pass.
  void PropagateInOnePass(int layer) {
    const TLaidOutActivation& activation = activations_[layer];
    TBasicLayer* target = layers[layer];
    double* net = target->outputs.data();
    activation.outputsKernel(activation.rowSets.data(), static_cast<int>(activation.rowSets.size()),
                             target->numNeurons, activation.gains.data(), net);
    if (activation.logistic == kernels::TLayerLogistic::kNone) target->Activate(net);
  }
  TSourceSum LayOutSourceSum(TBasicConnections* set, const double* net);
  // Whether layer, laid out without a team, is summed and activated in one
  // pass (every set dense, every weight present, and rows short or few,
  // which the row kernels would sum one by one anyway); if so, lays it out.
  bool LayOutOnePass(int layer);
  void AddLaidOutSums(int layer, double* net) const;
  // net[begin .. end - 1] += the rows' sums of one laid-out set.
  static void AddRowSums(const TSourceSum& sum, int begin, int end, double* net) {
    AddRowSums(sum, sum.x, begin, end, net);
  }
  // The same with the source outputs x.
  static void AddRowSums(const TSourceSum& sum, const double* x, int begin, int end, double* net);
  // The team that propagates layer in bands, or null.
  TThreadTeam* LayerTeamFor(int layer) const;
  void PropagateInBands(int layer, TThreadTeam* team);

 public:
 protected:
  // Destroys every set and layer (null entries of a half-built network are
  // skipped) and the registry.
  void ReleaseContents();
  void CopyContents(const TBasicNetwork& x);

 private:
  void NewRegistry();  // a fresh registry of the standard functions
};

// ---------------------------------------------------------------------------
// Connected network and arc iterators

// A network whose Connect creates fully connected weight matrices and that
// hands out iterators over the arcs into one neuron.
class TConnectedNetwork : public TBasicNetwork {
 public:
  TConnectedNetwork();
  explicit TConnectedNetwork(int n_layers);
  TConnectedNetwork(int n_layers, const int* sizes);
  ~TConnectedNetwork() override;

  void Connect(int fromLayer, int toLayer) override;  // a TConnectedConnections
  const char* GetNetworkType() const override;        // "Connected"
  TArcsIterator* NewInAllArcsIterator() override;     // a TConnInAllArcsIterator
};

// Walks the arcs (weights) that enter one target neuron.
class TArcsIterator {
 public:
  explicit TArcsIterator(TConnectedNetwork* net) : network(net) {}
  virtual ~TArcsIterator() = default;

  virtual int GetFromLayer() = 0;
  virtual int GetToLayer() = 0;
  virtual int GetFromNode() = 0;
  virtual int GetToNode() = 0;
  virtual TBasicNeuron* GetToNeuron() = 0;
  virtual TBasicNeuron* GetFromNeuron() = 0;
  virtual double* GetWeight() = 0;
  virtual void Reserved1();  // asserts "false"
  virtual bool NotDone();    // IsValid()
  virtual void Reserved2();  // asserts "false"
  virtual void Reserved3();  // asserts "false"
  virtual bool IsValid() = 0;
  virtual bool Next() = 0;
  virtual bool Prev() = 0;

  int fromLayer = -1;
  int fromNode = -1;
  int toLayer = -1;
  int toNode = -1;
  TBasicNeuron* fromNeuron = nullptr;
  TBasicNeuron* toNeuron = nullptr;
  double* weight = nullptr;
  TConnectedNetwork* network;
  double* fromOutputs = nullptr;
};

class TInAllArcsIterator : public TArcsIterator {
 public:
  explicit TInAllArcsIterator(TConnectedNetwork* net) : TArcsIterator(net) {}
  virtual void Start(int /*to_layer*/, int /*to_node*/) {}
  void Start(const TBasicNeuron* neuron);
};

class TInLayerArcsIterator : public TArcsIterator {
 public:
  explicit TInLayerArcsIterator(TConnectedNetwork* net) : TArcsIterator(net) {}
  virtual void Start(int /*to_layer*/, int /*to_node*/, int /*from_layer*/) {}
  void Start(const TBasicNeuron* neuron);
};

// All arcs into one neuron, source layers ascending, nodes ascending.
class TConnInAllArcsIterator final : public TInAllArcsIterator {
 public:
  explicit TConnInAllArcsIterator(TConnectedNetwork* net) : TInAllArcsIterator(net) {}
  using TInAllArcsIterator::Start;

  int GetFromLayer() override { return fromLayer; }
  int GetToLayer() override { return toLayer; }
  int GetFromNode() override { return fromNode; }
  int GetToNode() override { return toNode; }
  TBasicNeuron* GetToNeuron() override { return toNeuron; }
  TBasicNeuron* GetFromNeuron() override { return fromNeuron; }
  double* GetWeight() override { return weight; }
  bool IsValid() override;
  bool Next() override;
  bool Prev() override;
  void Start(int to_layer, int to_node) override;

  int lastFromNode = -1;
  TBasicConnections* conn = nullptr;
};

// The arcs from one source layer into one neuron.
class TConnInLayerArcsIterator final : public TInLayerArcsIterator {
 public:
  explicit TConnInLayerArcsIterator(TConnectedNetwork* net) : TInLayerArcsIterator(net) {}
  using TInLayerArcsIterator::Start;

  int GetFromLayer() override { return fromLayer; }
  int GetToLayer() override { return toLayer; }
  int GetFromNode() override { return fromNode; }
  int GetToNode() override { return toNode; }
  TBasicNeuron* GetToNeuron() override { return toNeuron; }
  TBasicNeuron* GetFromNeuron() override { return fromNeuron; }
  double* GetWeight() override { return weight; }
  bool IsValid() override;
  bool Next() override;
  bool Prev() override;
  void Start(int to_layer, int to_node, int from_layer) override;

  int lastFromNode = -1;
  TBasicConnections* conn = nullptr;
};

}  // namespace varnel

#endif  // NEURALNETS_TBASICNETWORK_H_
