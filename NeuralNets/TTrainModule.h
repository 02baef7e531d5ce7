#ifndef NEURALNETS_TTRAINMODULE_H_
#define NEURALNETS_TTRAINMODULE_H_

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "NeuralNets/Kernels.h"
#include "NeuralNets/TBasicNetwork.h"
#include "NeuralNets/TPatternBuffers.h"
#include "NeuralNets/TWeightMatrix.h"

namespace varnel {

class Data;
class TErrorObj;
class TKQstructure;

// Trains one network in place on a Data table by back-propagation, driven by
// a parameter structure (keys in any letter case):
//   THRESHOLD       stop below this epoch error (0.0)
//   BATCH           "TRUE": one update per epoch; otherwise one per pattern
//   ERRORFUNCTION   "MEANSQUAREDERROR" (default) or "CROSSENTROPY"
//   WEIGHTPENALTY   a "NONE", "QUADPENALTY" or "LWF" structure ("NONE" is
//                   stored into the parameters when absent)
//   LEARNINGRATE    the step (0.0: no update); scales a penalty gradient (1.0)
//   MOMENTUM        share of the last change added to the next (0.0)
// A value that is not a number raises TKQstructure::Error.
//
// The module does not own the network. It owns two copies of it made by the
// TBasicNetwork copy constructor: `gradient`, whose weights accumulate each
// weight's gradient and whose layer outputs hold each neuron's error (turned
// into its delta during back-propagation), and `last_change`, whose weights
// hold the change last applied to each weight (momentum memory, never
// cleared). Every walk visits only weights that exist and are trainable.
class TTrainModule {
 public:
  explicit TTrainModule(TBasicNetwork* net);
  TTrainModule(const TTrainModule&) = delete;
  TTrainModule& operator=(const TTrainModule&) = delete;
  virtual ~TTrainModule();  // frees gradient, then last_change (member order)

  // Runs up to *epochs epochs and returns the last epoch's error (0.0 when
  // none ran). An epoch error below THRESHOLD ends training and sets *epochs
  // to that epoch's index, counted from 0. The caller keeps data and params.
  virtual double Train(Data* data, TKQstructure* params, int* epochs);
  // Applies the accumulated gradient; the base class has no update rule and
  // fails the assertion "false".
  virtual void UpdateWeights(TKQstructure* params);
  // One pass over every row of data's capacity, read through its cursor;
  // returns the epoch's error. Throws TException "Data columns do not match
  // network" when a row read holds fewer inputs or outputs than the network
  // has; columns beyond the network's are ignored.
  virtual double TrainEpoch(Data* data, TKQstructure* params);
  // Adds one pattern's gradient to `gradient` (and the pattern to err when
  // err is given).
  virtual void CalcPatternGradient(const double* input, const double* expected, bool crossEntropy,
                                   TErrorObj* err);
  // Moves every trainable weight against its gradient, with momentum when
  // momentum is not 0.0.
  virtual void ApplyUpdate(double learningRate, double momentum);
  // Turns the output errors into deltas and carries them down, top layer
  // first.
  virtual void BackPropagate(bool crossEntropy);

  // Zeroes every neuron error held in `gradient`.
  void ClearDeltas();
  // Recalls the network from input, adds the pattern to err (when given) and
  // stores recalled - expected as the output layer's errors.
  void CalcOutputErrors(const double* input, const double* expected, TErrorObj* err);
  // Adds the gradient of the weight penalty for num/den of the patterns of
  // an epoch to `gradient`. An unknown penalty type fails "false".
  void AddPenaltyGradient(const TKQstructure* penalty, int num, int den, double learningRate);
  // Turns layer's errors into deltas by the derivative of its activation
  // function and carries them through its incoming weights to the lower
  // layers, adding each weight's gradient.
  void BackPropagateLayer(int layer, bool crossEntropy);

  TBasicNetwork* network;                      // trained in place; not owned
  std::unique_ptr<TBasicNetwork> last_change;  // last change of every weight
  std::unique_ptr<TBasicNetwork> gradient;     // gradients and neuron errors
  // Called by Train after every epoch with the epoch's error; empty unless
  // set. It only watches (the training goes exactly as without it), but it
  // may throw to end the training, and the exception leaves Train unchanged.
  std::function<void(double error)> afterEpoch;

  // The plain route, against which the others are compared: the walks visit
  // one weight at a time, and an online step updates the weights after the
  // back-propagation instead of within its walks. Same bits, more slowly.
  bool weightByWeight = false;

 protected:
  // The update rule of UpdateWeights as read from params, when this module's
  // own operations may apply it within the back-propagation walks of an
  // online step: each weight then steps as soon as it has carried its
  // destination's delta back, which is all the update reads. The base has no
  // rule (false); false also when a value is not a number, so that
  // UpdateWeights raises the error. A subclass that replaces the update or
  // the back-propagation returns false here. Online training reads the rule
  // once per pass: nothing the module does to a pattern changes params.
  virtual bool ReadStepRule(const TKQstructure* params, kernels::TStepRule* rule);
  // Whether a batch pass may compute its patterns a block at a time, layer
  // by layer, without calling CalcPatternGradient, CalcOutputErrors,
  // BackPropagate or BackPropagateLayer for each pattern (true). A subclass
  // that replaces or watches one of those returns false; its batch passes
  // then go through them pattern by pattern.
  virtual bool BatchInBlocks() const;

 private:
  // The keys that an epoch reads before its first pattern.
  struct TEpochSettings {
    bool batch = false;
    bool crossEntropy = false;
    double penaltyRate = 1.0;               // LEARNINGRATE as the penalty scale
    const TKQstructure* penalty = nullptr;  // owned by the parameters
    bool penalized = false;                 // penalty is not "NONE"
  };
  // Stores a "NONE" penalty into params when it has none.
  static TEpochSettings ReadEpochSettings(TKQstructure* params);
  // One update after all rows of data's capacity / one after every row.
  void BatchPass(Data* data, TKQstructure* params, const TEpochSettings& settings, TErrorObj* err);
  void OnlinePass(Data* data, TKQstructure* params, const TEpochSettings& settings, TErrorObj* err);
  // Whether the online pass steps in the walks, and the sets it then clears
  // and steps apart from them (see stepInWalks_).
  void PlanSteps(TKQstructure* params, const TEpochSettings& settings, int patterns);
  // gradient->Randomize(0.0, 0.0), less what the walks clear themselves.
  void ClearGradient();
  // The step of the sets that the walks do not visit.
  void StepApart();
  // How a layer's errors become its deltas: by rule (with the layer's gains
  // when the rule reads them), unchanged, or not at all (has is false: the
  // function has no delta rule).
  struct TLayerDeltas {
    bool has = false;
    TDeltaRule rule = TDeltaRule::kUnchanged;
    const double* gains = nullptr;
  };
  // The TLayerDeltas of layer, its gains (when read) stored in gains.
  TLayerDeltas DeltasOf(int layer, bool crossEntropy, std::vector<double>* gains);
  // Turns layer's errors into deltas as deltas says.
  void MakeDeltas(int layer, const TLayerDeltas& deltas);
  // Carries the deltas of conn's destination back through conn to its
  // source, adding each weight's gradient.
  void CarryBackThrough(TBasicConnections* conn);
  // Walks every connected set of the network, with `gradient` as second
  // network.
  void WalkConnectedSets(TIterateObj2* visitor);

  // The table entry of fn, the function of layer; looked up again only when
  // the layer's function is not the one looked up last.
  const TActFunction* EntryOf(int layer, ActFn fn);

  TPatternBuffers rows_;       // sized once per epoch, reused for every pattern
  std::vector<double> gains_;  // the gains of the layer whose deltas are made
  struct TLayerEntry {
    ActFn fn = nullptr;
    const TActFunction* entry = nullptr;
  };
  std::vector<TLayerEntry> layerEntries_;  // by layer, for EntryOf
  // An online pass in which each weight steps within the back-propagation
  // walk that carries its delta back: every set that the walks visit (from a
  // lower to a higher layer) clears its own gradient before its first
  // weight; the other gradient sets are cleared apart (clearApart_) and the
  // other connected sets step after the walks (stepApart_). Which sets are
  // connected, the layers' functions and gains and the sets' shapes and
  // flags cannot change during such a pass (only the module's own operations
  // run in it), so they are laid out once before its first pattern.
  bool stepInWalks_ = false;
  kernels::TStepRule stepRule_;
  std::vector<TBasicConnections*> clearApart_;
  std::vector<TBasicConnections*> stepApart_;
  // The walk over one set that carries deltas back: the whole matrix as the
  // set's walk would hand it to the visitor (when it would), so that each
  // pattern gives it to the kernel at once.
  struct TStepWalk {
    TBasicConnections* conn = nullptr;
    TBasicConnections* gradientSet = nullptr;  // conn's set in `gradient`
    bool whole = false;
    bool writeThrough = false;  // the gradient set is cleared by writing it
    kernels::TStepBlock block;
    kernels::TStepKernel kernel = nullptr;  // the kernel of the whole block
    // What the walk stores on every pattern but the last of the pass, and
    // the kernel that does so. The source errors of a layer that carries
    // nothing back and the gradients of a block written through are read by
    // nothing in the pass before they are written again; the last pattern
    // stores them, so the pass leaves what the full walk leaves.
    kernels::TStepOutputs leanOutputs;
    kernels::TStepKernel leanKernel = nullptr;
    // On a lean pattern, the walk also sums its rows with the next
    // pattern's inputs (it leaves the network's input layer, and the
    // network's held recall sums it whole), and the next recall takes those
    // sums (TBasicNetwork::PresumNext).
    bool sumsNext = false;
    mutable std::vector<double> nextSums;  // written by every such walk
    // In a layer stepped ahead (TLayerStep::ahead), the walk sums the rows
    // of its band with the next pattern's inputs as it steps them, into
    // nextSums.
    bool sumsAhead = false;
  };
  // One layer of such a pass: its deltas, then its walks, source layers
  // from the highest down.
  struct TLayerStep {
    TLayerDeltas deltas;
    std::vector<double> gains;
    std::vector<TStepWalk> walks;
    // On a lean pattern, the layer's deltas, its walks and the outputs of
    // its next recall (TBasicNetwork::PropagateAhead) are made in one job of
    // `team`, each thread on its band of the layer's neurons: the network
    // propagates the layer in those bands, its walks carry nothing back and
    // write their gradients through, and its sources' next outputs are the
    // next input or stay as they are.
    bool ahead = false;
    TThreadTeam* team = nullptr;
    // The band of the calling thread: the first callerNeurons neurons; the
    // other threads share the rest.
    mutable int callerNeurons = 0;
    mutable int callerLead = 0;  // jobs it waited for the others, less jobs they waited
  };
  std::vector<TLayerStep> layerSteps_;  // by layer
  std::vector<int> steppedLayers_;      // the layers with work, top first
  // Those that carry back: the deltas of the others are read by nothing
  // before the last pattern makes them again.
  std::vector<int> leanSteppedLayers_;
  bool lastPattern_ = false;  // the pass is at its last pattern
  // The next pattern's row, read before the back-propagation of this one
  // when a walk sums the rows of the next (see TStepWalk::sumsNext); null
  // nextInput_: not read ahead.
  std::vector<double> aheadInput_;
  std::vector<double> aheadExpected_;
  const double* nextInput_ = nullptr;
  const double* currentInput_ = nullptr;  // this pattern's row, as read
  // Reads the next row of data, where the table holds it or else into the
  // copies; *input and *expected: where its values are.
  static void ReadRow(Data* data, std::vector<double>* inputCopy, std::vector<double>* expectedCopy,
                      const double** input, const double** expected);
  // Keeps sumsNext only where the held recall can take the sums and plans
  // the layers stepped ahead; true when some walk or layer reads the next
  // pattern's row.
  bool PlanSumsNext();
  // Whether step, of layer, can be stepped ahead (see TLayerStep::ahead);
  // sets its walks' sumsAhead.
  bool PlanAhead(int layer, TLayerStep* step);
  // The lean step of a layer stepped ahead.
  void StepAhead(int layer, const TLayerStep& step);
  // The layers whose errors the back-propagation reads and adds to (all but
  // the output layer among those that carry back), which are all that
  // ClearDeltas has to clear on every pattern but the last (see leanOutputs).
  std::vector<int> readErrorLayers_;
  void ClearReadErrors();
  // The back-propagation of a lean pattern as one list, laid out when every
  // layer of it steps on the calling thread, each walk whole, its gradients
  // written through and no rows summed for the next pattern: each layer's
  // deltas (no kernel), then its walks' lean kernels on their blocks.
  struct TLeanStep {
    kernels::TStepKernel kernel = nullptr;
    const kernels::TStepBlock* block = nullptr;
    kernels::TDeltasKernel deltas = nullptr;
    double* e = nullptr;
    const double* y = nullptr;
    const double* gains = nullptr;
    int n = 0;
  };
  std::vector<TLeanStep> leanSteps_;
  bool leanInOneList_ = false;
  void PlanLeanSteps();
  void LayOutLayerStep(int layer, bool crossEntropy, TLayerStep* step);
  // The TStepWalk of the walk over conn, laid out for the pass.
  TStepWalk LayOutWalk(TBasicConnections* conn);
  // The laid-out back-propagation of one layer, each weight stepping in it.
  void StepLayer(int layer, const TLayerStep& step);
  void CarryBackAndStep(const TStepWalk& walk);

  // A batch pass in blocks of consecutive patterns: for each block, the
  // forward sums of every layer for all its patterns, then the output
  // errors, the deltas, the carry-back and the gradient sums, layer by layer
  // from the top. The weights do not change within a pass, so the sets are
  // laid out once before the first pattern; each sum keeps the order of the
  // pattern-by-pattern route.
  static constexpr int kBlockPatterns = 64;
  // The team for block products of weightPatterns weights times patterns.
  TThreadTeam* BlockTeamFor(long weightPatterns) const;
  // Some layer of the pass is large enough to be split by the online
  // measure: the team is then at work through the pass.
  bool teamAtWork_ = false;
  // The blocks of a pass begin on cache lines, so that the bands of the
  // threads share no line, and at places within a page apart from each
  // other's (see TPlacedAllocator).
  static constexpr int kOutputsPlace = 1;
  static constexpr int kErrorsPlace = 2;
  static constexpr int kTurnedPlace = 3;
  // One connected set from a lower to a higher layer.
  struct TBlockSet {
    int from = 0;
    int to = 0;
    int rows = 0;                   // the destination layer's neurons
    int cols = 0;                   // the source layer's neurons
    double* weights = nullptr;      // the network's block, row by destination
    double* gradients = nullptr;    // the gradient set's block
    double* lastChanges = nullptr;  // last_change's block (see StepBlockSets)
    // The weights, one row by source; pruned ones 0.0.
    TWeightBlock turned{TPlacedAllocator<double>(kTurnedPlace)};
    // The weights the walks carry back through, the others 0.0 (weights
    // itself when every weight is walked), and which those are (empty then).
    const double* carried = nullptr;
    std::vector<double> carriedCopy;
    std::vector<unsigned char> walked;
    std::vector<unsigned char> flags;  // the network set's flags (empty: all FMaskAll)
    bool allExist = true;
    // For the block at hand: its forward sums and its carry-back go weight
    // by weight (see AddBlockSums and CarryBlockBack); its carry-back starts
    // at this pattern (the block's size: none).
    bool sumsExact = false;
    bool carriesExact = false;
    int carryFirst = 0;
    // The carry-back clears the source errors it carries into first (see
    // PlanErrorClearing).
    bool clearsSource = false;
    // The gradient set's block is wholly trainable: its clearing is filling
    // it with 0.0.
    bool gradientsWhole = false;
    // How its gradients were last shared: by gradientParts threads, in bands
    // of its rows (gradientRows) or of its columns.
    int gradientParts = 1;
    bool gradientRows = true;
  };
  struct TBlockLayer {
    TLayerDeltas deltas;
    std::vector<double> gains;
    // One row of the layer's outputs by pattern, ld apart.
    TWeightBlock outputs{TPlacedAllocator<double>(kOutputsPlace)};
    int ld = 0;  // numNeurons, or the width of the input rows for the input layer
    // Where the block's outputs are read: outputs, or for the input layer
    // the rows where they stand in the table (see ReadBlock).
    const double* values = nullptr;
    // The same for its errors and deltas.
    TWeightBlock errors{TPlacedAllocator<double>(kErrorsPlace)};
    // Its deltas reach a gradient (it has a set from below); the errors of
    // the other layers are made for the last pattern only, which the
    // gradient copy keeps.
    bool errorsUsed = false;
    std::vector<int> incoming;    // its sets in blockSets_, sources ascending
    bool constantMade = false;    // the outputs of a layer without sources
    bool clearedByCarry = false;  // its errors are cleared by a carry-back into them
    // How its outputs are made from its net inputs: by its own Activate,
    // pattern by pattern, or by the sigmoid (with the neurons' gains) of
    // all patterns at once where Activate would do just that.
    TBasicLayer::TWholeActivation activation = TBasicLayer::TWholeActivation::kLayer;
    std::vector<double> forwardGains;
  };
  std::vector<TBlockSet> blockSets_;
  std::vector<TBlockLayer> blockLayers_;
  std::vector<double> expectedBlock_;  // one row of expected outputs by pattern
  int expectedLd_ = 0;                 // the width of the expected rows
  const double* expected_ = nullptr;   // the block's: expectedBlock_ or the table's rows
  // Lays out the pass; false when it has to go pattern by pattern.
  bool PlanBlocks(const TEpochSettings& settings);
  bool LayOutBlockSet(TBasicConnections* conn, TBlockSet* set);
  void PlanErrorClearing();
  void TurnAndClearBlockSets();
  // The rows [begin, end) of set's weights into its turned block.
  static void TurnRows(TBlockSet* set, int begin, int end);
  void ClearOtherGradients();
  void PlanActivation(TBasicLayer* layer, TBlockLayer* block);
  void BlockPass(Data* data, int patterns, TErrorObj* err);
  // Reads at most the next patterns of data as the input layer's and the
  // expected rows of the block; returns how many (at least one).
  int ReadBlock(Data* data, int patterns);
  void ForwardBlock(int patterns);
  void ForwardLayerBlock(int layer, int patterns);
  // The sigmoids of the neurons [rBegin, rEnd) of the patterns [pBegin,
  // pEnd) of layer's block.
  void ActivateBand(TBasicLayer* layer, TBlockLayer* block, int pBegin, int pEnd, int rBegin,
                    int rEnd);
  // The outputs of a layer without sources (other than the input layer),
  // the same for every pattern, in every row of its block.
  void MakeConstantOutputs(TBasicLayer* layer, TBlockLayer* block);
  void OutputErrorsOfBlock(int patterns, bool last, TErrorObj* err);
  void BackwardBlock(int patterns, bool last);
  // How the back-propagation of a layer's errors from the pattern first on
  // goes in a block of patterns.
  struct TBackwardPlan {
    int layer = 0;
    int patterns = 0;
    int first = 0;
    TThreadTeam* team = nullptr;
    bool byNeurons = true;     // its gradients in bands of its neurons, else of the sources
    bool carries = false;      // into some source
    bool makesDeltas = false;  // its errors become deltas by a rule
    bool deltasFirst = false;  // before the job, rather than band by band in it
  };
  TBackwardPlan PlanBackward(int layer, int patterns, int first, bool last);
  void PrepareBackward(const TBackwardPlan& plan);
  // Its share of the job of the team.
  void BackwardPart(const TBackwardPlan& plan, int part, int parts);
  void CarryInTurns(const TBackwardPlan& plan);
  // Waits until turn reaches part.
  static void AwaitTurn(const std::atomic<int>& turn, int part);
  // Whether the layer below's back-propagation can go in the job of upper's.
  bool JoinsLayerBelow(const TBackwardPlan& upper, const TBackwardPlan& lower) const;
  // The deltas of layer's neurons [begin, end) of the patterns [first, patterns).
  void MakeBlockDeltas(int layer, int first, int patterns, int begin, int end);
  // net[p][r] += the sums of set for the patterns [pBegin, pEnd) and the
  // rows [rBegin, rEnd).
  void AddBlockSums(const TBlockSet& set, int pBegin, int pEnd, int rBegin, int rEnd,
                    double* net) const;
  // The carry-back through the rows [rBegin, rEnd) into the sources [cBegin,
  // cEnd).
  void CarryBlockBack(const TBlockSet& set, int patterns, int rBegin, int rEnd, int cBegin,
                      int cEnd);
  bool ByRowsInTurn(const TBlockSet& set, const TThreadTeam* team) const;
  void AddBlockGradients(const TBlockSet& set, int patterns, int rBegin, int rEnd, int cBegin,
                         int cEnd) const;
  // The update of UpdateWeights after a pass in blocks, each set's weights
  // stepped by the threads that summed their gradients, in the same bands;
  // false (nothing done) where the update is not the module's step rule.
  bool StepBlockSets(const TKQstructure* params);
  // The step of the weights [rBegin, rEnd) x [cBegin, cEnd) of set.
  static void StepBlockBand(const TBlockSet& set, const kernels::TStepRule& rule, int rBegin,
                            int rEnd, int cBegin, int cEnd);
  // The step of a set by the update walk.
  void StepByWalk(TBasicConnections* conn, const kernels::TStepRule& rule);
};

// The back-propagation rule: LEARNINGRATE and MOMENTUM (both 0.0 when absent)
// are read at every update.
class TBackpropModule : public TTrainModule {
 public:
  explicit TBackpropModule(TBasicNetwork* net) : TTrainModule(net) {}

  void UpdateWeights(TKQstructure* params) override;

 protected:
  bool ReadStepRule(const TKQstructure* params, kernels::TStepRule* rule) override;
};

// ---------------------------------------------------------------------------
// Training visitors, walked over (network, gradient[, last_change]). Each
// VisitRow gives a whole row exactly the arithmetic of Visit, weight by
// weight in ascending source order, and each VisitMatrix a whole matrix.

// Carries the destination neuron's delta back to the source neuron's error
// through the weight and adds the weight's gradient. The row and matrix
// visits hold the destination delta fixed over a row and carry several rows
// back at once, so they decline (return false) when the source errors are
// the destination errors or the two networks' source layers are one: then
// the weight-by-weight visits give the order that matters.
class TIterateObj2ErrorsAndDeltas final : public TIterateObj2 {
 public:
  void Visit() override;
  bool VisitRow(int n) override;
  bool VisitMatrix(int rows, int cols) override;
};

// Plain gradient step: w1 -= learningRate * w2.
class TIterateObj2Update final : public TIterateObj2 {
 public:
  explicit TIterateObj2Update(double rate) : learningRate(rate) {}
  void Visit() override;
  bool VisitRow(int n) override;
  bool VisitMatrix(int rows, int cols) override;

  double learningRate;
};

// Gradient step with momentum; the change is remembered in w3.
class TIterateObj3UpdateMomentum final : public TIterateObj3 {
 public:
  TIterateObj3UpdateMomentum(double rate, double share) : learningRate(rate), momentum(share) {}
  void Visit() override;
  bool VisitRow(int n) override;
  bool VisitMatrix(int rows, int cols) override;

  double learningRate;
  double momentum;
};

// TIterateObj2ErrorsAndDeltas and then the step of the rule on the same
// weight, walked over (network, gradient, last_change): the weight carries
// the delta back before it changes, and its gradient is complete then. The
// visitor clears each gradient set (its Randomize(0.0, 0.0)) before the set's
// first weight, or, when the walk hands the set over whole and the clearing
// would reach every weight, writes every gradient as 0.0 + x * d instead. The
// row and matrix visits decline as those of TIterateObj2ErrorsAndDeltas do,
// and when two of the networks' source layers are one.
class TIterateObj3CarryBackAndStep final : public TIterateObj3 {
 public:
  explicit TIterateObj3CarryBackAndStep(const kernels::TStepRule& step_rule) : rule(step_rule) {}
  void Visit() override;
  bool VisitRow(int n) override;
  bool VisitMatrix(int rows, int cols) override;

  // True when set has been cleared (or written through) by this visitor.
  bool HasCleared(const TBasicConnections* set) const { return set == clearedSet; }

  kernels::TStepRule rule;

 private:
  bool SeparateArrays() const;
  void ClearOnce();  // clears conn2 unless done

  TBasicConnections* clearedSet = nullptr;  // the gradient set cleared last
};

// Adds the gradient of the QUADPENALTY term k1 * beta * w^2 / (beta * w^2 + 1)
// + k2 * w^2.
class TIterateObj2CalcPenaltyTerm final : public TIterateObj2 {
 public:
  TIterateObj2CalcPenaltyTerm(double c1, double c2, double b) : k1(c1), k2(c2), beta(b) {}
  void Visit() override;
  bool VisitRow(int n) override;
  bool VisitMatrix(int rows, int cols) override;

  double k1;
  double k2;
  double beta;
};

// Adds the LWF penalty gradient sign(w1) * f * r.
class TIterateObjLWFCalcPenaltyTerm final : public TIterateObj2 {
 public:
  TIterateObjLWFCalcPenaltyTerm(double forgetting, double ratio) : f(forgetting), r(ratio) {}
  void Visit() override;
  bool VisitRow(int n) override;
  bool VisitMatrix(int rows, int cols) override;

  double f;
  double r;
};

}  // namespace varnel

#endif  // NEURALNETS_TTRAINMODULE_H_
