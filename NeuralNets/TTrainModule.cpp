#include "NeuralNets/TTrainModule.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <thread>
#include <vector>

#include "DataObject/Data.h"
#include "KQmessage/Assert.h"
#include "KQmessage/KQML.h"
#include "KQmessage/StrCaseCmp.h"
#include "NeuralNets/ActFunctions.h"
#include "NeuralNets/TErrorObj.h"
#include "NeuralNets/TThreadTeam.h"

namespace varnel {

namespace {

// Walk mask 0: only weights that exist and are trainable.
constexpr int kTrainableWeights = 0;

// Its large weight blocks at place, not where the network's begin.
std::unique_ptr<TBasicNetwork> ClearedCopy(const TBasicNetwork& net, int place) {
  auto copy = std::make_unique<TBasicNetwork>(net, place);
  copy->Randomize(0.0, 0.0);
  return copy;
}

bool IsBatch(const TKQstructure* params) {
  const TKQstructure* value = params->FindValue("BATCH");
  return value != nullptr && strcasecmp(value->GetWord(), "TRUE") == 0;
}

bool UsesCrossEntropy(const TKQstructure* params) {
  const TKQstructure* value = params->FindValue("ERRORFUNCTION");
  if (value == nullptr || strcasecmp(value->GetWord(), "MEANSQUAREDERROR") == 0) return false;
  if (strcasecmp(value->GetWord(), "CROSSENTROPY") == 0) return true;
  VARNEL_ASSERT(false, "false");
  return false;
}

// The penalty structure of params; a missing one is stored as "NONE" so that
// the caller sees which penalty was used.
const TKQstructure* PenaltyOf(TKQstructure* params) {
  const TKQstructure* penalty = params->FindValue("WEIGHTPENALTY");
  if (penalty != nullptr) return penalty;
  return params->SetValue("WEIGHTPENALTY", new TKQstructure("NONE"));
}

std::unique_ptr<TErrorObj> NewErrorObj(bool crossEntropy, int outputs) {
  if (crossEntropy) return std::make_unique<TErrorCrossEntropyObj>(outputs);
  return std::make_unique<TErrorRMSObj>(outputs);
}

// The kernel on bands, one per thread of team: bands of whole columns when
// the source errors are carried back, so that each source error stays in one
// thread; else bands of whole rows, the rows that the same thread sums in
// the forward pass, so that they stay in its processor's cache.
void CarryBackAndStepInBands(TThreadTeam* team, const kernels::TStepBlock& block, bool cleared,
                             const kernels::TStepRule& rule,
                             const kernels::TStepOutputs& outputs = {}) {
  if (outputs.errors) {
    ForEachPart(team, block.cols, [&](int begin, int end) {
      kernels::CarryBackAndStep(block.Columns(begin, end), cleared, rule, outputs);
    });
    return;
  }
  ForEachPart(team, block.rows, [&](int begin, int end) {
    kernels::CarryBackAndStep(block.Rows(begin, end), cleared, rule, outputs);
  });
}

// The network's recall laid out for a pass in which only the module's own
// operations run (see TBasicNetwork::HoldRecallLayout).
class TRecallLayoutHold {
 public:
  TRecallLayoutHold(TBasicNetwork* net, bool hold) : net_(hold ? net : nullptr) {
    if (net_ != nullptr) net_->HoldRecallLayout();
  }
  TRecallLayoutHold(const TRecallLayoutHold&) = delete;
  TRecallLayoutHold& operator=(const TRecallLayoutHold&) = delete;
  ~TRecallLayoutHold() {
    if (net_ != nullptr) net_->ReleaseRecallLayout();
  }

 private:
  TBasicNetwork* net_;
};

// True when clearing the gradient set (its Randomize(0.0, 0.0): every
// weight whose gradient copy is trainable) sets to 0.0 exactly the gradients
// of the weights that the step walk visits (those of the set weights that
// exist and are trainable): the walk may then write each of them as 0.0 +
// x * d instead, and the clearing is left out.
bool ClearsTheVisitedWeights(const TDenseView& weights, const TDenseView& gradients) {
  const bool everyWeight = weights.allExist && weights.allTrainable;
  if (gradients.allTrainable) return everyWeight;
  if (everyWeight || gradients.flags == nullptr) return false;
  const long n = static_cast<long>(weights.numRows) * weights.numCols;
  for (long i = 0; i < n; ++i) {
    const bool cleared = (gradients.flags[i] & FMaskTrainable) != 0;
    if (cleared != kernels::Selected(weights.flags[i], FMaskAll)) return false;
  }
  return true;
}

// The back-propagation walks carry deltas only from a higher layer down.
bool IsWalkedDown(const TBasicNetwork& net, int from, int to) {
  return from < to && net.priv_conns_index[to][from]->IsConnected();
}

// True when layer's deltas are carried back through a set into it: then,
// and only then, its errors are read in the back-propagation.
bool CarriesBack(const TBasicNetwork& net, int layer) {
  for (int from = 0; from < layer; ++from) {
    if (IsWalkedDown(net, from, layer)) return true;
  }
  return false;
}

}  // namespace

TTrainModule::TTrainModule(TBasicNetwork* net) : network(net) {
  VARNEL_ASSERT(net != nullptr, "net != nil");
  gradient = ClearedCopy(*network, network->blockPlace + 1);
  last_change = ClearedCopy(*network, network->blockPlace + 2);
}

TTrainModule::~TTrainModule() = default;

double TTrainModule::Train(Data* data, TKQstructure* params, int* epochs) {
  VARNEL_ASSERT(params != nullptr, "params != nil");
  VARNEL_ASSERT(epochs != nullptr, "epochs != nil");
  const double threshold = ReadRealParameter(params, "THRESHOLD", 0.0);
  double result = 0.0;
  for (int i = 0; i < *epochs; ++i) {
    result = TrainEpoch(data, params);
    if (afterEpoch) afterEpoch(result);
    if (result < threshold) {
      *epochs = i;
      return result;
    }
  }
  return result;
}

void TTrainModule::UpdateWeights(TKQstructure* /*params*/) { VARNEL_ASSERT(false, "false"); }

double TTrainModule::TrainEpoch(Data* data, TKQstructure* params) {
  VARNEL_ASSERT(data != nullptr, "data != nil");
  VARNEL_ASSERT(params != nullptr, "params != nil");
  const TEpochSettings settings = ReadEpochSettings(params);

  // The network reads the first columns of each row; extra columns (such as
  // those left behind a column selection by the sampling) are ignored.
  const int inputs = network->layers[network->inLayer]->numNeurons;
  const int outputs = network->layers[network->outLayer]->numNeurons;
  if (TPatternBuffers::InputsRead(*data) < inputs ||
      TPatternBuffers::OutputsRead(*data) < outputs) {
    ThrowColumnMismatch("TTrainModule::TrainEpoch");
  }
  rows_.Fit(*data, inputs, outputs);
  // Measured over the network's outputs, which both rows of a pattern hold.
  const std::unique_ptr<TErrorObj> err = NewErrorObj(settings.crossEntropy, outputs);

  data->ResetCursor();
  if (settings.batch) {
    BatchPass(data, params, settings, err.get());
  } else {
    OnlinePass(data, params, settings, err.get());
  }

  if (settings.penalized) {
    std::vector<double> weights(network->GetNumWeights(kTrainableWeights));
    const int count = network->GetWeights(weights.data(), kTrainableWeights);
    err->AddPenalty(count, weights.data(), settings.penalty);
  }
  return err->GetError();
}

TTrainModule::TEpochSettings TTrainModule::ReadEpochSettings(TKQstructure* params) {
  TEpochSettings settings;
  settings.batch = IsBatch(params);
  settings.crossEntropy = UsesCrossEntropy(params);
  settings.penaltyRate = ReadRealParameter(params, "LEARNINGRATE", 1.0);
  settings.penalty = PenaltyOf(params);
  settings.penalized = strcasecmp(settings.penalty->GetWord(), "NONE") != 0;
  return settings;
}

void TTrainModule::BatchPass(Data* data, TKQstructure* params, const TEpochSettings& settings,
                             TErrorObj* err) {
  const int n = data->GetNumRows();
  stepInWalks_ = false;
  const bool inBlocks = n > 0 && PlanBlocks(settings);
  if (inBlocks) {
    ClearOtherGradients();
    TurnAndClearBlockSets();
    BlockPass(data, n, err);
  } else {
    gradient->Randomize(0.0, 0.0);
    for (int i = 0; i < n; ++i) {
      data->GetNextRow(rows_.input.data(), rows_.expected.data(), nullptr);
      CalcPatternGradient(rows_.input.data(), rows_.expected.data(), settings.crossEntropy, err);
    }
  }
  if (settings.penalized) AddPenaltyGradient(settings.penalty, n, n, settings.penaltyRate);
  if (!inBlocks || !StepBlockSets(params)) UpdateWeights(params);
}

void TTrainModule::OnlinePass(Data* data, TKQstructure* params, const TEpochSettings& settings,
                              TErrorObj* err) {
  const int n = data->GetNumRows();
  PlanSteps(params, settings, n);
  const TRecallLayoutHold hold(network, stepInWalks_);
  const bool readAhead = stepInWalks_ && PlanSumsNext();
  if (stepInWalks_) PlanLeanSteps();
  if (readAhead) {
    aheadInput_.resize(rows_.input.size());  // allocates only when grown
    aheadExpected_.resize(rows_.expected.size());
  }
  const double* input = nullptr;
  const double* expected = nullptr;
  for (int i = 0; i < n; ++i) {
    lastPattern_ = i == n - 1;
    ClearGradient();
    // Rows are read in the same order either way; read ahead, row i is
    // already read when i > 0.
    if (!readAhead || i == 0) ReadRow(data, &rows_.input, &rows_.expected, &input, &expected);
    nextInput_ = nullptr;
    const double* nextExpected = nullptr;
    if (readAhead && !lastPattern_) {
      ReadRow(data, &aheadInput_, &aheadExpected_, &nextInput_, &nextExpected);
    }
    currentInput_ = input;
    CalcPatternGradient(input, expected, settings.crossEntropy, err);
    if (readAhead) {
      // A next row that was copied stays where it is, in the buffers that
      // are now this pattern's; the next read fills the others.
      rows_.input.swap(aheadInput_);
      rows_.expected.swap(aheadExpected_);
      input = nextInput_;
      expected = nextExpected;
    }
    if (stepInWalks_) {
      StepApart();
      continue;
    }
    if (settings.penalized) AddPenaltyGradient(settings.penalty, 1, n, settings.penaltyRate);
    UpdateWeights(params);
  }
  stepInWalks_ = false;
}

// A row read where the table holds it is never copied: a row copied by one
// thread and read by the others would move between their processors'
// caches on every pattern.
void TTrainModule::ReadRow(Data* data, std::vector<double>* inputCopy,
                           std::vector<double>* expectedCopy, const double** input,
                           const double** expected) {
  if (data->NextRowsInPlace(1, input, expected) == 1) return;
  data->GetNextRow(inputCopy->data(), expectedCopy->data(), nullptr);
  *input = inputCopy->data();
  *expected = expectedCopy->data();
}

bool TTrainModule::PlanSumsNext() {
  bool any = false;
  for (int layer = 0; layer < network->numLayers; ++layer) {
    TLayerStep& step = layerSteps_[layer];
    step.ahead = PlanAhead(layer, &step);
    any = any || step.ahead;
    for (TStepWalk& walk : step.walks) {
      walk.sumsNext = walk.sumsNext && network->SumsWhole(walk.conn);
      if (!walk.sumsNext) continue;
      walk.nextSums.resize(walk.block.rows);
      any = true;
    }
  }
  return any;
}

bool TTrainModule::PlanAhead(int layer, TLayerStep* step) {
  step->team = network->BandTeam(layer);
  if (step->walks.empty() || !network->PropagatesAhead(layer)) return false;
  step->callerNeurons = network->layers[layer]->numNeurons / step->team->Size();
  for (const TStepWalk& walk : step->walks) {
    if (!walk.whole || !walk.writeThrough || walk.leanOutputs.errors) return false;
  }
  // Summing a row as it is stepped pays where the rows are long.
  constexpr int kLongRows = 16;
  for (TStepWalk& walk : step->walks) {
    walk.sumsAhead = walk.conn->fromLayer == network->inLayer && walk.block.flags == nullptr &&
                     walk.block.cols >= kLongRows;
    if (walk.sumsAhead) walk.nextSums.resize(walk.block.rows);
  }
  return true;
}

void TTrainModule::PlanLeanSteps() {
  leanInOneList_ = false;
  leanSteps_.clear();
  for (int layer : leanSteppedLayers_) {
    const TLayerStep& step = layerSteps_[layer];
    if (step.ahead) return;
    for (const TStepWalk& walk : step.walks) {
      const long weights = static_cast<long>(walk.block.rows) * walk.block.cols;
      if (!walk.whole || !walk.writeThrough || walk.sumsNext ||
          network->TeamFor(weights) != nullptr) {
        return;
      }
    }
  }
  for (int layer : leanSteppedLayers_) {
    const TLayerStep& step = layerSteps_[layer];
    const TLayerDeltas& deltas = step.deltas;
    if (deltas.has && deltas.rule != TDeltaRule::kUnchanged) {
      TLeanStep made;
      made.deltas = kernels::DeltasKernelFor(deltas.rule);
      made.e = gradient->layers[layer]->outputs.data();
      made.y = network->layers[layer]->outputs.data();
      made.gains = deltas.gains;
      made.n = network->layers[layer]->numNeurons;
      leanSteps_.push_back(made);
    }
    for (const TStepWalk& walk : step.walks) {
      TLeanStep stepped;
      stepped.kernel = walk.leanKernel;
      stepped.block = &walk.block;
      leanSteps_.push_back(stepped);
    }
  }
  leanInOneList_ = true;
}

void TTrainModule::PlanSteps(TKQstructure* params, const TEpochSettings& settings, int patterns) {
  // A penalty gradient has to join the back-propagation's before the step.
  stepInWalks_ =
      patterns > 0 && !settings.penalized && !weightByWeight && ReadStepRule(params, &stepRule_);
  clearApart_.clear();
  stepApart_.clear();
  if (!stepInWalks_) return;
  const int n = network->numLayers;
  for (int from = 0; from < n; ++from) {
    for (int to = 0; to < n; ++to) {
      if (IsWalkedDown(*network, from, to)) continue;
      // An empty set has nothing to clear.
      TBasicConnections* gradientSet = gradient->priv_conns_index[to][from];
      if (gradientSet->IsConnected()) clearApart_.push_back(gradientSet);
      TBasicConnections* set = network->priv_conns_index[to][from];
      if (set->IsConnected()) stepApart_.push_back(set);
    }
  }
  layerSteps_.resize(n);
  steppedLayers_.clear();
  leanSteppedLayers_.clear();
  readErrorLayers_.clear();
  for (int layer = 0; layer < n; ++layer) {
    // The output errors are written whole before they are read.
    if (layer != network->outLayer && CarriesBack(*network, layer)) {
      readErrorLayers_.push_back(layer);
    }
  }
  for (int layer = n - 1; layer >= 0; --layer) {
    TLayerStep& step = layerSteps_[layer];
    LayOutLayerStep(layer, settings.crossEntropy, &step);
    // A layer whose errors stay as they are and that carries nothing back
    // has nothing to do.
    const bool changesErrors = step.deltas.has && step.deltas.rule != TDeltaRule::kUnchanged;
    if (changesErrors || !step.walks.empty()) steppedLayers_.push_back(layer);
    if (!step.walks.empty()) leanSteppedLayers_.push_back(layer);
  }
}

void TTrainModule::LayOutLayerStep(int layer, bool crossEntropy, TLayerStep* step) {
  step->deltas = DeltasOf(layer, crossEntropy, &step->gains);
  step->walks.clear();
  for (int from = layer - 1; from >= 0; --from) {
    if (!IsWalkedDown(*network, from, layer)) continue;
    VARNEL_ASSERT(step->deltas.has, "fn != ActError");
    step->walks.push_back(LayOutWalk(network->priv_conns_index[layer][from]));
  }
}

// What the walk of TIterateObj3CarryBackAndStep does to a set whose three
// copies keep dense blocks of one shape, no two of the arrays it works on
// being one: the whole matrix to the kernel, which, when some weights are
// pruned or frozen, takes those that the walk visits (that exist and are
// trainable) by their flags.
TTrainModule::TStepWalk TTrainModule::LayOutWalk(TBasicConnections* conn) {
  TStepWalk walk;
  const int from = conn->fromLayer;
  const int to = conn->toLayer;
  walk.conn = conn;
  walk.gradientSet = gradient->priv_conns_index[to][from];
  TDenseView weights;
  TDenseView gradients;
  TDenseView changes;
  if (!conn->GetDenseView(&weights) || weights.numRows * weights.numCols == 0 ||
      !walk.gradientSet->GetDenseView(&gradients) ||
      !last_change->priv_conns_index[to][from]->GetDenseView(&changes)) {
    return walk;
  }
  const bool everyWeight = weights.allExist && weights.allTrainable;
  if (!everyWeight && weights.flags == nullptr) return walk;
  for (const TDenseView* view : {&gradients, &changes}) {
    if (view->numRows != weights.numRows || view->numCols != weights.numCols) return walk;
  }
  for (const TBasicNetwork* net : {network, gradient.get(), last_change.get()}) {
    if (net->layers[from]->numNeurons != weights.numCols ||
        net->layers[to]->numNeurons != weights.numRows) {
      return walk;
    }
  }
  const double* x = network->layers[from]->outputs.data();
  double* e = gradient->layers[from]->outputs.data();
  const double* d = gradient->layers[to]->outputs.data();
  const double* x3 = last_change->layers[from]->outputs.data();
  if (e == d || x == e || x == x3 || e == x3) return walk;
  walk.whole = true;
  walk.block = {weights.block,   gradients.block, changes.block,  x, d, e,
                weights.numRows, weights.numCols, weights.numCols};
  if (!everyWeight) {
    walk.block.flags = weights.flags;
    walk.block.sel = FMaskAll;
  }
  walk.writeThrough = ClearsTheVisitedWeights(weights, gradients);
  walk.kernel = kernels::StepKernelFor(walk.block, walk.writeThrough, stepRule_);
  walk.leanOutputs.errors = CarriesBack(*network, from);
  walk.leanOutputs.gradients = !walk.writeThrough;
  walk.leanKernel =
      kernels::StepKernelFor(walk.block, walk.writeThrough, stepRule_, walk.leanOutputs);
  // Summing the next pattern's rows pays where the rows are long and many,
  // on the calling thread.
  constexpr int kLongRows = 16;
  constexpr int kManyRows = 8;
  // The next pattern's input row stands for the layer's outputs only where
  // the input layer copies it.
  walk.sumsNext = from == network->inLayer && network->layers[from]->CopiesItsInput() &&
                  walk.writeThrough && walk.block.flags == nullptr && !walk.leanOutputs.errors &&
                  walk.block.cols >= kLongRows && walk.block.rows >= kManyRows &&
                  network->TeamFor(static_cast<long>(walk.block.rows) * walk.block.cols) == nullptr;
  return walk;
}

namespace {

// A loop rather than the library's copy, whose call costs more than the few
// values of a layer.
void CopyRow(const double* from, int n, double* to) {
  for (int i = 0; i < n; ++i) to[i] = from[i];
}

}  // namespace

bool TTrainModule::PlanBlocks(const TEpochSettings& settings) {
  if (weightByWeight || !BatchInBlocks() || network->inLayer == network->outLayer) return false;
  const int n = network->numLayers;
  for (int layer = 0; layer < n; ++layer) {
    // The input layer takes the pattern alone; every other layer sums its
    // sources and activates.
    if (network->layers[layer]->SumsItsSources() == (layer == network->inLayer)) return false;
    if (gradient->layers[layer]->numNeurons != network->layers[layer]->numNeurons) return false;
    // Left to the pattern-by-pattern route, which fails the assertions.
    const ActFn fn = gradient->layers[layer]->GetActivationFunction();
    if (fn == nullptr) return false;
    if (settings.crossEntropy && layer == network->outLayer && fn != ActSigmoid) return false;
  }
  blockLayers_.resize(n);
  std::size_t sets = 0;
  for (int to = 0; to < n; ++to) {
    TBlockLayer& layer = blockLayers_[to];
    layer.incoming.clear();
    for (int from = 0; from < to; ++from) {
      TBasicConnections* conn = network->priv_conns_index[to][from];
      if (!conn->IsConnected()) continue;
      if (sets == blockSets_.size()) blockSets_.emplace_back();
      if (!LayOutBlockSet(conn, &blockSets_[sets])) return false;
      layer.incoming.push_back(static_cast<int>(sets++));
    }
    layer.deltas = DeltasOf(to, settings.crossEntropy, &layer.gains);
    layer.errorsUsed = !layer.incoming.empty();
    layer.constantMade = false;
    PlanActivation(network->layers[to], &layer);
    if (layer.errorsUsed && !layer.deltas.has) return false;
    const int neurons = network->layers[to]->numNeurons;
    // The input rows are read into the input layer's block as they are.
    layer.ld = to == network->inLayer ? static_cast<int>(rows_.input.size()) : neurons;
    const std::size_t size = static_cast<std::size_t>(kBlockPatterns) * neurons;
    layer.outputs.resize(static_cast<std::size_t>(kBlockPatterns) * layer.ld);
    layer.values = layer.outputs.data();
    layer.errors.resize(size);
  }
  blockSets_.resize(sets);
  teamAtWork_ = false;
  for (const TBlockLayer& layer : blockLayers_) {
    long weights = 0;
    for (int set : layer.incoming)
      weights += static_cast<long>(blockSets_[set].rows) * blockSets_[set].cols;
    teamAtWork_ = teamAtWork_ || network->TeamFor(weights) != nullptr;
  }
  PlanErrorClearing();
  expectedLd_ = static_cast<int>(rows_.expected.size());
  expectedBlock_.resize(static_cast<std::size_t>(kBlockPatterns) * expectedLd_);
  return true;
}

// The errors of a layer whose deltas reach a gradient are carried back into
// on every block: the first set to carry into them (in the order of the
// back-propagation) clears them, band by band, in the job that carries.
void TTrainModule::PlanErrorClearing() {
  for (TBlockLayer& layer : blockLayers_) layer.clearedByCarry = false;
  for (int to = network->numLayers - 1; to >= 0; --to) {
    const std::vector<int>& incoming = blockLayers_[to].incoming;
    for (auto set = incoming.rbegin(); set != incoming.rend(); ++set) {
      TBlockSet& walked = blockSets_[*set];
      TBlockLayer& source = blockLayers_[walked.from];
      walked.clearsSource =
          source.errorsUsed && !source.clearedByCarry && walked.from != network->outLayer;
      source.clearedByCarry = source.clearedByCarry || walked.clearsSource;
    }
  }
}

void TTrainModule::PlanActivation(TBasicLayer* layer, TBlockLayer* block) {
  block->activation = layer->WholeActivation(&block->forwardGains);
}

bool TTrainModule::LayOutBlockSet(TBasicConnections* conn, TBlockSet* set) {
  const int from = conn->fromLayer;
  const int to = conn->toLayer;
  TDenseView weights;
  TDenseView gradients;
  if (!conn->GetDenseView(&weights) ||
      !gradient->priv_conns_index[to][from]->GetDenseView(&gradients) ||
      gradients.numRows != weights.numRows || gradients.numCols != weights.numCols ||
      network->layers[from]->numNeurons != weights.numCols ||
      network->layers[to]->numNeurons != weights.numRows) {
    return false;
  }
  const int rows = weights.numRows;
  const int cols = weights.numCols;
  const std::size_t size = static_cast<std::size_t>(rows) * cols;
  set->from = from;
  set->to = to;
  set->rows = rows;
  set->cols = cols;
  set->weights = weights.block;
  set->gradients = gradients.block;
  set->allExist = weights.allExist;
  const bool allWalked = weights.allExist && weights.allTrainable;
  set->flags.clear();
  set->walked.clear();
  set->carriedCopy.clear();
  if (!allWalked) {
    set->flags.resize(size);
    set->walked.resize(size);
    set->carriedCopy.resize(size);
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        const std::size_t at = static_cast<std::size_t>(r) * cols + c;
        set->flags[at] = conn->GetFlags(c, r);
        set->walked[at] = (set->flags[at] & FMaskAll) == FMaskAll;
        set->carriedCopy[at] = set->walked[at] != 0 ? weights.block[at] : 0.0;
      }
    }
  }
  set->carried = allWalked ? weights.block : set->carriedCopy.data();
  // Three more, read (and left aside) by the forward sums of a part of a row.
  set->turned.resize(size + 3);
  set->gradientsWhole = gradients.allExist && gradients.allTrainable;
  return true;
}

// The turned weights and the clearing of the wholly trainable gradient
// blocks, each thread on the rows that it sums and whose gradients it sums
// in a wide layer, so that they start the pass in its cache.
void TTrainModule::TurnAndClearBlockSets() {
  long weights = 0;
  for (const TBlockSet& set : blockSets_) weights += static_cast<long>(set.rows) * set.cols;
  RunParts(network->TeamFor(weights), [&](int part, int parts) {
    for (TBlockSet& set : blockSets_) {
      int begin = 0;
      int end = 0;
      PartRange(set.rows, parts, part, &begin, &end);
      TurnRows(&set, begin, end);
      if (set.gradientsWhole) {
        std::fill(set.gradients + static_cast<std::size_t>(begin) * set.cols,
                  set.gradients + static_cast<std::size_t>(end) * set.cols, 0.0);
      }
    }
  });
}

// Eight rows at a time, so that each line of the turned block is written
// whole while it is in the cache rather than a value at a time.
void TTrainModule::TurnRows(TBlockSet* set, int begin, int end) {
  constexpr int kRowsAtOnce = 8;
  const int cols = set->cols;
  for (int first = begin; first < end; first += kRowsAtOnce) {
    const int last = std::min(first + kRowsAtOnce, end);
    for (int c = 0; c < cols; ++c) {
      double* turned = set->turned.data() + static_cast<std::size_t>(c) * set->rows;
      for (int r = first; r < last; ++r) {
        const std::size_t at = static_cast<std::size_t>(r) * cols + c;
        const bool exists = set->allExist || (set->flags[at] & FMaskExists) != 0;
        turned[r] = exists ? set->weights[at] : 0.0;
      }
    }
  }
}

// What Randomize(0.0, 0.0) of the gradient copy does, the wholly trainable
// blocks of the pass's sets left to TurnAndClearBlockSets.
void TTrainModule::ClearOtherGradients() {
  const int n = network->numLayers;
  for (int from = 0; from < n; ++from) {
    for (int to = 0; to < n; ++to) {
      const bool inBands =
          std::any_of(blockSets_.begin(), blockSets_.end(), [&](const TBlockSet& set) {
            return set.from == from && set.to == to && set.gradientsWhole;
          });
      if (!inBands) gradient->priv_conns_index[to][from]->Randomize(0.0, 0.0);
    }
  }
}

void TTrainModule::BlockPass(Data* data, int patterns, TErrorObj* err) {
  int count = 0;
  for (int first = 0; first < patterns; first += count) {
    count = ReadBlock(data, std::min(kBlockPatterns, patterns - first));
    const bool last = first + count == patterns;
    ForwardBlock(count);
    OutputErrorsOfBlock(count, last, err);
    BackwardBlock(count, last);
  }
  // The layers keep the outputs of the last pattern and the gradient copy
  // its neuron errors, as the pattern-by-pattern route leaves them.
  for (int layer = 0; layer < network->numLayers; ++layer) {
    std::vector<double>& outputs = network->layers[layer]->outputs;
    const double* lastOutputs = blockLayers_[layer].values +
                                static_cast<std::ptrdiff_t>(count - 1) * blockLayers_[layer].ld;
    CopyRow(lastOutputs, static_cast<int>(outputs.size()), outputs.data());
    std::vector<double>& errors = gradient->layers[layer]->outputs;
    const auto lastRow =
        blockLayers_[layer].errors.begin() + static_cast<std::ptrdiff_t>(count - 1) * errors.size();
    std::copy(lastRow, lastRow + static_cast<std::ptrdiff_t>(errors.size()), errors.begin());
  }
}

// Rows that lie one after another in the table, as wide as the block's,
// are read where they stand: the block's products read them with the
// table's stride, and nothing is written over the rows that another
// processor has just read.
int TTrainModule::ReadBlock(Data* data, int patterns) {
  TBasicLayer* input = network->layers[network->inLayer];
  TBlockLayer& block = blockLayers_[network->inLayer];
  const bool asRead = input->CopiesItsInput();
  if (asRead && data->GetNumInputs() == block.ld && data->GetNumOutputs() == expectedLd_) {
    const int read = data->NextRowsInPlace(patterns, &block.values, &expected_);
    if (read > 0) return read;
  }
  block.values = block.outputs.data();
  expected_ = expectedBlock_.data();
  double* inputRow = block.outputs.data();
  double* expectedRow = expectedBlock_.data();
  for (int p = 0; p < patterns; ++p, inputRow += block.ld, expectedRow += expectedLd_) {
    if (asRead) {
      data->GetNextRow(inputRow, expectedRow, nullptr);
      continue;
    }
    data->GetNextRow(rows_.input.data(), expectedRow, nullptr);
    input->Propagate(rows_.input.data());
    CopyRow(input->outputs.data(), input->numNeurons, inputRow);
  }
  return patterns;
}

void TTrainModule::ForwardBlock(int patterns) {
  for (int index = 0; index < network->numLayers; ++index) {
    if (index == network->inLayer) continue;
    TBlockLayer& block = blockLayers_[index];
    if (block.incoming.empty()) {
      // No sources: the same outputs for every pattern (a bias), made once
      // in a pass.
      if (!block.constantMade) MakeConstantOutputs(network->layers[index], &block);
      continue;
    }
    ForwardLayerBlock(index, patterns);
  }
}

namespace {

// The first cols values of rows rows, ld apart.
bool AllFinite(const double* values, int rows, int cols, int ld) {
  for (int r = 0; r < rows; ++r, values += ld) {
    for (int c = 0; c < cols; ++c) {
      if (!std::isfinite(values[c])) return false;
    }
  }
  return true;
}

bool HasNegativeZero(const double* values, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (values[i] == 0.0 && std::signbit(values[i])) return true;
  }
  return false;
}

// The first row of a block whose errors a layer needs: all rows when its
// deltas reach a gradient, else the last pattern's in the pass's last block.
int FirstErrorRow(bool errorsUsed, int patterns, bool last) {
  if (errorsUsed) return 0;
  return last ? patterns - 1 : patterns;
}

// An exponential costs about as much as the sums of twenty weights.
constexpr long kWeightsPerExponential = 20;
// A layer of fewer neurons than this a thread is shared by patterns, so that
// the kernels keep their whole tiles of neurons.
constexpr int kMinNeuronsPerBand = 16;

}  // namespace

// Each neuron's sums and output for each pattern are made as on one thread,
// whichever part makes them; a wide layer is shared in bands of neurons,
// which stay with one thread from block to block with their weights.
void TTrainModule::ForwardLayerBlock(int index, int patterns) {
  TBlockLayer& block = blockLayers_[index];
  const int n = network->layers[index]->numNeurons;
  long work = 0;
  for (int set : block.incoming) {
    TBlockSet& summed = blockSets_[set];
    const TBlockLayer& source = blockLayers_[summed.from];
    summed.sumsExact =
        !summed.allExist && !AllFinite(source.values, patterns, summed.cols, source.ld);
    work += static_cast<long>(patterns) * summed.rows * summed.cols;
  }
  const bool eachNeuron = block.activation != TBasicLayer::TWholeActivation::kLayer;
  if (eachNeuron) work += static_cast<long>(patterns) * n * kWeightsPerExponential;
  TThreadTeam* team = BlockTeamFor(work);
  const bool byNeurons = team == nullptr || n >= kMinNeuronsPerBand * team->Size();
  double* net = block.outputs.data();
  RunParts(team, [&](int part, int parts) {
    int pBegin = 0;
    int pEnd = patterns;
    int rBegin = 0;
    int rEnd = n;
    if (byNeurons) {
      PartRange(n, parts, part, &rBegin, &rEnd);
    } else {
      PartRange(patterns, parts, part, &pBegin, &pEnd);
    }
    if (pBegin == pEnd || rBegin == rEnd) return;
    for (int p = pBegin; p < pEnd; ++p) {
      std::fill(net + static_cast<std::size_t>(p) * n + rBegin,
                net + static_cast<std::size_t>(p) * n + rEnd, 0.0);
    }
    for (int set : block.incoming) {
      AddBlockSums(blockSets_[set], pBegin, pEnd, rBegin, rEnd, net);
    }
    if (eachNeuron) ActivateBand(network->layers[index], &block, pBegin, pEnd, rBegin, rEnd);
  });
  if (eachNeuron) return;
  // The layer's own activation, pattern by pattern.
  TBasicLayer* layer = network->layers[index];
  for (int p = 0; p < patterns; ++p, net += n) {
    layer->Activate(net);
    CopyRow(layer->outputs.data(), n, net);
  }
}

// Splitting a layer's block pays where its weights are as many as those of
// an online layer that is split (measured with train_bench --split-line), and
// when the team is at work on such a layer, for smaller layers too: splitting
// the 10 x 128 output layer of a 256-128-10 network then made batch training
// on two threads 1.47 times as fast as on one, against 1.38 without, while
// splitting 32 x 64 layers alone made it slower than one thread.
TThreadTeam* TTrainModule::BlockTeamFor(long weightPatterns) const {
  constexpr long kPatternsPerWeightAtWork = 4;
  return network->TeamFor(weightPatterns /
                          (teamAtWork_ ? kPatternsPerWeightAtWork : kBlockPatterns));
}

void TTrainModule::ActivateBand(TBasicLayer* layer, TBlockLayer* block, int pBegin, int pEnd,
                                int rBegin, int rEnd) {
  const int n = layer->numNeurons;
  double* net = block->outputs.data();
  if (rBegin == 0 && rEnd == n) {
    layer->ActivateRows(block->activation, block->forwardGains.data(),
                        net + static_cast<std::size_t>(pBegin) * n, pEnd - pBegin);
    return;
  }
  // A band of neurons, pattern by pattern.
  const bool gains = block->activation == TBasicLayer::TWholeActivation::kSigmoidGain;
  for (int p = pBegin; p < pEnd; ++p) {
    double* band = net + static_cast<std::size_t>(p) * n + rBegin;
    if (gains) {
      kernels::SigmoidGains(band, 1, rEnd - rBegin, block->forwardGains.data() + rBegin);
    } else {
      kernels::Sigmoids(band, rEnd - rBegin);
    }
  }
}

void TTrainModule::MakeConstantOutputs(TBasicLayer* layer, TBlockLayer* block) {
  const int n = layer->numNeurons;
  double* first = block->outputs.data();
  std::fill_n(first, n, 0.0);
  layer->Activate(first);
  CopyRow(layer->outputs.data(), n, first);
  for (int p = 1; p < kBlockPatterns; ++p)
    CopyRow(first, n, first + static_cast<std::size_t>(p) * n);
  block->constantMade = true;
}

// A pruned weight stands in the turned block as 0.0, which adds nothing to a
// sum (0.0 + 0.0 is 0.0, and a forward sum is never -0.0) as long as the
// source value is finite; otherwise (sumsExact) the sums skip it one by one.
void TTrainModule::AddBlockSums(const TBlockSet& set, int pBegin, int pEnd, int rBegin, int rEnd,
                                double* net) const {
  const int ldx = blockLayers_[set.from].ld;
  const double* x = blockLayers_[set.from].values + static_cast<std::size_t>(pBegin) * ldx;
  net += static_cast<std::size_t>(pBegin) * set.rows;
  const int patterns = pEnd - pBegin;
  if (!set.sumsExact) {
    kernels::BlockSums(set.turned.data() + rBegin, set.rows, x, ldx, patterns, rEnd - rBegin,
                       set.cols, net + rBegin, set.rows);
    return;
  }
  for (int p = 0; p < patterns; ++p) {
    for (int r = rBegin; r < rEnd; ++r) {
      const std::size_t row = static_cast<std::size_t>(r) * set.cols;
      double sum = 0.0;
      for (int c = 0; c < set.cols; ++c) {
        if ((set.flags[row + c] & FMaskExists) == 0) continue;
        sum = kernels::SumTerm(sum, set.weights[row + c], x[static_cast<std::size_t>(p) * ldx + c]);
      }
      net[static_cast<std::size_t>(p) * set.rows + r] += sum;
    }
  }
}

void TTrainModule::OutputErrorsOfBlock(int patterns, bool last, TErrorObj* err) {
  const int out = network->outLayer;
  const int outputs = network->layers[out]->numNeurons;
  const double* recalled = blockLayers_[out].values;
  for (int p = 0; p < patterns; ++p) {
    err->AddPattern(expected_ + static_cast<std::size_t>(p) * expectedLd_,
                    recalled + static_cast<std::size_t>(p) * outputs);
  }
  for (int layer = 0; layer < network->numLayers; ++layer) {
    TBlockLayer& block = blockLayers_[layer];
    const int n = network->layers[layer]->numNeurons;
    const int first = FirstErrorRow(block.errorsUsed, patterns, last);
    double* errors = block.errors.data() + static_cast<std::size_t>(first) * n;
    const std::size_t values = static_cast<std::size_t>(patterns - first) * n;
    if (layer != out) {
      if (!block.clearedByCarry) std::fill_n(errors, values, 0.0);
      continue;
    }
    for (int p = first; p < patterns; ++p, errors += n) {
      const double* y = recalled + static_cast<std::size_t>(p) * n;
      const double* t = expected_ + static_cast<std::size_t>(p) * expectedLd_;
      for (int k = 0; k < n; ++k) errors[k] = y[k] - t[k];
    }
  }
}

void TTrainModule::BackwardBlock(int patterns, bool last) {
  for (int layer = network->numLayers - 1; layer >= 0; --layer) {
    const int first = FirstErrorRow(blockLayers_[layer].errorsUsed, patterns, last);
    if (first == patterns) continue;
    const TBackwardPlan plan = PlanBackward(layer, patterns, first, last);
    PrepareBackward(plan);
    if (blockLayers_[layer].incoming.empty()) continue;
    if (layer > 0 && blockLayers_[layer - 1].errorsUsed) {
      const TBackwardPlan below = PlanBackward(layer - 1, patterns, 0, last);
      if (JoinsLayerBelow(plan, below)) {
        RunParts(plan.team, [&](int part, int parts) {
          BackwardPart(plan, part, parts);
          BackwardPart(below, part, parts);
        });
        --layer;
        continue;
      }
    }
    RunParts(plan.team, [&](int part, int parts) { BackwardPart(plan, part, parts); });
    CarryInTurns(plan);
  }
}

// A layer's back-propagation is one job of the team: its deltas (where
// nothing is carried back from it, else before the job, as the carry-back
// reads them all), the gradient sums of its sets in bands of its neurons,
// and the carry-back into the sources in bands of theirs. Each sum still
// takes its terms in the order of the pattern-by-pattern route.
TTrainModule::TBackwardPlan TTrainModule::PlanBackward(int layer, int patterns, int first,
                                                       bool last) {
  TBackwardPlan plan;
  plan.layer = layer;
  plan.patterns = patterns;
  plan.first = first;
  const TBlockLayer& block = blockLayers_[layer];
  const int n = network->layers[layer]->numNeurons;
  long work = 0;
  for (int set : block.incoming) {
    TBlockSet& walked = blockSets_[set];
    walked.carryFirst = FirstErrorRow(blockLayers_[walked.from].errorsUsed, patterns, last);
    const int carried = patterns - walked.carryFirst;
    plan.carries = plan.carries || carried > 0;
    work += static_cast<long>(patterns + carried) * walked.rows * walked.cols;
  }
  plan.team = BlockTeamFor(work);
  // The gradients of a narrow layer are shared by source neurons, each
  // thread's those of the sources it made (and carries back into).
  plan.byNeurons = plan.team == nullptr || n >= kMinNeuronsPerBand * plan.team->Size();
  for (int set : block.incoming) {
    blockSets_[set].gradientParts = plan.team == nullptr ? 1 : plan.team->Size();
    blockSets_[set].gradientRows = plan.byNeurons;
  }
  plan.makesDeltas = block.deltas.has && block.deltas.rule != TDeltaRule::kUnchanged;
  plan.deltasFirst =
      plan.makesDeltas && (plan.carries || block.incoming.empty() || !plan.byNeurons);
  return plan;
}

// What comes before the job: the deltas that it carries back, and whether
// each carry goes weight by weight.
void TTrainModule::PrepareBackward(const TBackwardPlan& plan) {
  const TBlockLayer& block = blockLayers_[plan.layer];
  const int patterns = plan.patterns;
  if (plan.deltasFirst) {
    MakeBlockDeltas(plan.layer, plan.first, patterns, 0, network->layers[plan.layer]->numNeurons);
  }
  for (int set : block.incoming) {
    TBlockSet& walked = blockSets_[set];
    if (walked.carryFirst == patterns) continue;
    const int count = patterns - walked.carryFirst;
    const double* d =
        block.errors.data() + static_cast<std::size_t>(walked.carryFirst) * walked.rows;
    const double* e = blockLayers_[walked.from].errors.data() +
                      static_cast<std::size_t>(walked.carryFirst) * walked.cols;
    // Errors that the carry clears first hold no -0.0.
    walked.carriesExact = !walked.walked.empty() &&
                          (!AllFinite(d, count, walked.rows, walked.rows) ||
                           (!walked.clearsSource &&
                            HasNegativeZero(e, static_cast<std::size_t>(count) * walked.cols)));
  }
}

void TTrainModule::BackwardPart(const TBackwardPlan& plan, int part, int parts) {
  const TBlockLayer& block = blockLayers_[plan.layer];
  const int patterns = plan.patterns;
  int begin = 0;
  int end = 0;
  PartRange(network->layers[plan.layer]->numNeurons, parts, part, &begin, &end);
  if (plan.makesDeltas && !plan.deltasFirst && begin < end) {
    MakeBlockDeltas(plan.layer, plan.first, patterns, begin, end);
  }
  // Sources from the highest down, as the walks go.
  for (auto set = block.incoming.rbegin(); set != block.incoming.rend(); ++set) {
    const TBlockSet& walked = blockSets_[*set];
    int columnBegin = 0;
    int columnEnd = 0;
    PartRange(walked.cols, parts, part, &columnBegin, &columnEnd);
    if (plan.byNeurons && begin < end) {
      AddBlockGradients(walked, patterns, begin, end, 0, walked.cols);
    }
    if (!plan.byNeurons && columnBegin < columnEnd) {
      AddBlockGradients(walked, patterns, 0, walked.rows, columnBegin, columnEnd);
    }
    if (walked.carryFirst < patterns && columnBegin < columnEnd &&
        !ByRowsInTurn(walked, plan.team)) {
      CarryBlockBack(walked, patterns, 0, walked.rows, columnBegin, columnEnd);
    }
  }
}

// Each error still takes the rows' terms in order: band after band, each
// part (which the thread that holds its rows takes first) after the part
// before it, in one job.
void TTrainModule::CarryInTurns(const TBackwardPlan& plan) {
  const TBlockLayer& block = blockLayers_[plan.layer];
  TThreadTeam* team = plan.team;
  const auto inTurns = [&](const TBlockSet& walked) {
    return walked.carryFirst < plan.patterns && ByRowsInTurn(walked, team);
  };
  if (std::none_of(block.incoming.begin(), block.incoming.end(),
                   [&](int set) { return inTurns(blockSets_[set]); })) {
    return;
  }
  std::atomic<int> turn{0};
  RunParts(team, [&](int part, int parts) {
    AwaitTurn(turn, part);
    for (auto set = block.incoming.rbegin(); set != block.incoming.rend(); ++set) {
      const TBlockSet& walked = blockSets_[*set];
      int begin = 0;
      int end = 0;
      PartRange(walked.rows, parts, part, &begin, &end);
      if (inTurns(walked) && begin < end) {
        CarryBlockBack(walked, plan.patterns, begin, end, 0, walked.cols);
      }
    }
    turn.store(part + 1, std::memory_order_release);
  });
}

void TTrainModule::AwaitTurn(const std::atomic<int>& turn, int part) {
  // Spinning a while, then giving the processor away between looks: the
  // part before may be waiting for a processor itself.
  constexpr int kSpins = 256;
  for (int looks = 0; turn.load(std::memory_order_acquire) != part; ++looks) {
    if (looks >= kSpins) std::this_thread::yield();
  }
}

// A narrow layer whose errors reach the layer below alone, in the bands of
// that layer's neurons, and a layer below that carries nothing further and
// makes its deltas band by band: each thread goes on from the errors it
// carried into its band to that band's deltas and gradients, and the two
// layers take one job.
bool TTrainModule::JoinsLayerBelow(const TBackwardPlan& upper, const TBackwardPlan& lower) const {
  if (upper.team == nullptr || lower.team != upper.team || upper.byNeurons || !lower.byNeurons ||
      lower.carries || lower.deltasFirst || blockLayers_[lower.layer].incoming.empty()) {
    return false;
  }
  for (int set : blockLayers_[upper.layer].incoming) {
    const TBlockSet& walked = blockSets_[set];
    if (walked.from != lower.layer && walked.carryFirst < upper.patterns) return false;
  }
  return true;
}

// The carry of the last pattern of a pass into a layer that carries nothing
// further goes by the bands of rows of a wide layer in turn, each by the
// thread that steps those rows, rather than by bands of the sources, which
// would bring every row of the matrix into every thread's cache just before
// the update writes them.
bool TTrainModule::ByRowsInTurn(const TBlockSet& set, const TThreadTeam* team) const {
  return team != nullptr && set.carryFirst > 0 && set.rows >= kMinNeuronsPerBand * team->Size();
}

void TTrainModule::MakeBlockDeltas(int layer, int first, int patterns, int begin, int end) {
  TBlockLayer& block = blockLayers_[layer];
  const TLayerDeltas& deltas = block.deltas;
  const int n = network->layers[layer]->numNeurons;
  double* e = block.errors.data() + static_cast<std::size_t>(first) * n;
  const double* y = block.values + static_cast<std::size_t>(first) * block.ld;
  if (deltas.gains == nullptr && block.ld == n && begin == 0 && end == n) {
    kernels::Deltas(deltas.rule, e, y, nullptr, (patterns - first) * n);
    return;
  }
  const double* gains = deltas.gains == nullptr ? nullptr : deltas.gains + begin;
  for (int p = first; p < patterns; ++p, e += n, y += block.ld) {
    kernels::Deltas(deltas.rule, e + begin, y + begin, gains, end - begin);
  }
}

// A weight that the walks skip stands in the carried block as 0.0, which
// leaves an error as it is while the delta is finite and the error is not
// -0.0; otherwise (carriesExact) the errors are carried back weight by
// weight. The errors of the sources' columns [begin, end) of the patterns
// from set.carryFirst on.
void TTrainModule::CarryBlockBack(const TBlockSet& set, int patterns, int rBegin, int rEnd,
                                  int cBegin, int cEnd) {
  const int first = set.carryFirst;
  const int count = patterns - first;
  const double* d = blockLayers_[set.to].errors.data() + static_cast<std::size_t>(first) * set.rows;
  double* e = blockLayers_[set.from].errors.data() + static_cast<std::size_t>(first) * set.cols;
  if (set.clearsSource) {
    for (int p = 0; p < count; ++p) {
      double* row = e + static_cast<std::size_t>(p) * set.cols;
      std::fill(row + cBegin, row + cEnd, 0.0);
    }
  }
  if (!set.carriesExact) {
    kernels::BlockCarryBack(set.carried + static_cast<std::size_t>(rBegin) * set.cols + cBegin,
                            set.cols, d + rBegin, set.rows, count, rEnd - rBegin, cEnd - cBegin,
                            e + cBegin, set.cols);
    return;
  }
  for (int p = 0; p < count; ++p) {
    for (int r = rBegin; r < rEnd; ++r) {
      const std::size_t row = static_cast<std::size_t>(r) * set.cols;
      for (int c = cBegin; c < cEnd; ++c) {
        if (set.walked[row + c] == 0) continue;
        double& error = e[static_cast<std::size_t>(p) * set.cols + c];
        error = kernels::ErrorTerm(error, set.weights[row + c], d[p * set.rows + r]);
      }
    }
  }
}

// The gradient sums of the rows [rBegin, rEnd) and the columns [cBegin, cEnd).
void TTrainModule::AddBlockGradients(const TBlockSet& set, int patterns, int rBegin, int rEnd,
                                     int cBegin, int cEnd) const {
  const double* x = blockLayers_[set.from].values + cBegin;
  const int ldx = blockLayers_[set.from].ld;
  const double* d = blockLayers_[set.to].errors.data() + rBegin;
  const std::size_t at = static_cast<std::size_t>(rBegin) * set.cols + cBegin;
  kernels::BlockGradients(x, ldx, d, set.rows, patterns, rEnd - rBegin, cEnd - cBegin,
                          set.gradients + at, set.cols,
                          set.walked.empty() ? nullptr : set.walked.data() + at);
}

// Each weight steps by the rule of the update walk, so the bands change no
// bit; the gradients and the weights of a band stay in the cache of the
// thread that summed them.
bool TTrainModule::StepBlockSets(const TKQstructure* params) {
  kernels::TStepRule rule;
  if (!ReadStepRule(params, &rule)) return false;
  long weights = 0;
  for (TBlockSet& set : blockSets_) {
    TDenseView last;
    if (!last_change->priv_conns_index[set.to][set.from]->GetDenseView(&last) ||
        last.numRows != set.rows || last.numCols != set.cols) {
      return false;
    }
    set.lastChanges = last.block;
    weights += static_cast<long>(set.rows) * set.cols;
  }
  // Band b of a set by part b of the job (by part b % parts when the job has
  // fewer parts).
  RunParts(network->TeamFor(weights), [&](int part, int parts) {
    for (const TBlockSet& set : blockSets_) {
      for (int band = part; band < set.gradientParts; band += parts) {
        int begin = 0;
        int end = 0;
        PartRange(set.gradientRows ? set.rows : set.cols, set.gradientParts, band, &begin, &end);
        if (begin == end) continue;
        if (set.gradientRows) {
          StepBlockBand(set, rule, begin, end, 0, set.cols);
        } else {
          StepBlockBand(set, rule, 0, set.rows, begin, end);
        }
      }
    }
  });
  // The sets that the pass leaves out (a layer's set into itself).
  const int n = network->numLayers;
  for (int from = 0; from < n; ++from) {
    for (int to = 0; to <= from; ++to) {
      TBasicConnections* conn = network->priv_conns_index[to][from];
      if (conn->IsConnected()) StepByWalk(conn, rule);
    }
  }
  return true;
}

void TTrainModule::StepByWalk(TBasicConnections* conn, const kernels::TStepRule& rule) {
  if (rule.WithMomentum()) {
    TIterateObj3UpdateMomentum withMomentum(rule.learningRate, rule.momentum);
    withMomentum.wholeBlocks = true;
    conn->Iterate3(&withMomentum, gradient.get(), last_change.get(), kTrainableWeights);
    return;
  }
  TIterateObj2Update plain(rule.learningRate);
  plain.wholeBlocks = true;
  conn->Iterate2(&plain, gradient.get(), kTrainableWeights);
}

void TTrainModule::StepBlockBand(const TBlockSet& set, const kernels::TStepRule& rule, int rBegin,
                                 int rEnd, int cBegin, int cEnd) {
  // Whole rows lie one after another: one run.
  const bool wholeRows = cBegin == 0 && cEnd == set.cols;
  const int runs = wholeRows ? 1 : rEnd - rBegin;
  const int n = wholeRows ? (rEnd - rBegin) * set.cols : cEnd - cBegin;
  for (int run = 0; run < runs; ++run) {
    const std::size_t at = static_cast<std::size_t>(rBegin + run) * set.cols + cBegin;
    double* w = set.weights + at;
    const double* g = set.gradients + at;
    double* last = set.lastChanges + at;
    if (set.walked.empty()) {
      if (rule.WithMomentum()) {
        kernels::MomentumSteps(w, g, last, n, rule.learningRate, rule.momentum);
      } else {
        kernels::GradientSteps(w, g, n, rule.learningRate);
      }
      continue;
    }
    const unsigned char* flags = set.flags.data() + at;
    if (rule.WithMomentum()) {
      kernels::SelectedMomentumSteps(w, g, last, flags, FMaskAll, n, rule.learningRate,
                                     rule.momentum);
    } else {
      kernels::SelectedGradientSteps(w, g, flags, FMaskAll, n, rule.learningRate);
    }
  }
}

void TTrainModule::ClearGradient() {
  if (!stepInWalks_) {
    gradient->Randomize(0.0, 0.0);
    return;
  }
  for (TBasicConnections* set : clearApart_) set->Randomize(0.0, 0.0);
}

void TTrainModule::StepApart() {
  if (stepApart_.empty()) return;
  TIterateObj2Update plain(stepRule_.learningRate);
  TIterateObj3UpdateMomentum withMomentum(stepRule_.learningRate, stepRule_.momentum);
  for (TBasicConnections* set : stepApart_) {
    if (stepRule_.WithMomentum()) {
      set->Iterate3(&withMomentum, gradient.get(), last_change.get(), kTrainableWeights);
    } else {
      set->Iterate2(&plain, gradient.get(), kTrainableWeights);
    }
  }
}

void TTrainModule::CalcPatternGradient(const double* input, const double* expected,
                                       bool crossEntropy, TErrorObj* err) {
  if (stepInWalks_ && !lastPattern_) {
    ClearReadErrors();
  } else {
    ClearDeltas();
  }
  CalcOutputErrors(input, expected, err);
  BackPropagate(crossEntropy);
}

void TTrainModule::ClearDeltas() {
  // A loop rather than a call per layer: the layers are often a few values.
  for (TBasicLayer* layer : gradient->layers) {
    for (double& error : layer->outputs) error = 0.0;
  }
}

void TTrainModule::ClearReadErrors() {
  for (int layer : readErrorLayers_) {
    for (double& error : gradient->layers[layer]->outputs) error = 0.0;
  }
}

void TTrainModule::CalcOutputErrors(const double* input, const double* expected, TErrorObj* err) {
  const int outputs = network->layers[network->outLayer]->numNeurons;
  std::vector<double>& recalled = rows_.recalled;
  // Asked first: resize costs more than the test when the size is kept.
  if (recalled.size() != static_cast<std::size_t>(outputs)) recalled.resize(outputs);
  network->Recall(input, recalled.data());
  if (err != nullptr) err->AddPattern(expected, recalled.data());
  double* errors = gradient->layers[gradient->outLayer]->outputs.data();
  for (int k = 0; k < outputs; ++k) errors[k] = recalled[k] - expected[k];
}

void TTrainModule::BackPropagate(bool crossEntropy) {
  if (stepInWalks_ && !lastPattern_ && leanInOneList_) {
    for (const TLeanStep& step : leanSteps_) {
      if (step.kernel != nullptr) {
        step.kernel(*step.block, stepRule_);
      } else {
        step.deltas(step.e, step.y, step.gains, step.n);
      }
    }
    return;
  }
  if (stepInWalks_) {
    const std::vector<int>& layers = lastPattern_ ? steppedLayers_ : leanSteppedLayers_;
    for (int layer : layers) StepLayer(layer, layerSteps_[layer]);
    return;
  }
  for (int layer = network->numLayers - 1; layer >= 0; --layer) {
    BackPropagateLayer(layer, crossEntropy);
  }
}

void TTrainModule::BackPropagateLayer(int layer, bool crossEntropy) {
  if (stepInWalks_) {
    StepLayer(layer, layerSteps_[layer]);
    return;
  }
  const TLayerDeltas deltas = DeltasOf(layer, crossEntropy, &gains_);
  MakeDeltas(layer, deltas);
  for (int from = layer - 1; from >= 0; --from) {
    TBasicConnections* conn = network->priv_conns_index[layer][from];
    if (!conn->IsConnected()) continue;
    VARNEL_ASSERT(deltas.has, "fn != ActError");
    CarryBackThrough(conn);
  }
}

TTrainModule::TLayerDeltas TTrainModule::DeltasOf(int layer, bool crossEntropy,
                                                  std::vector<double>* gains) {
  TLayerDeltas deltas;
  TBasicLayer* errors = gradient->layers[layer];
  const ActFn fn = errors->GetActivationFunction();
  VARNEL_ASSERT(fn != nullptr, "fn!= NULL");
  if (crossEntropy && layer == network->outLayer) {
    // y - t already is the delta of a sigmoid output under cross-entropy.
    VARNEL_ASSERT(fn == ActSigmoid, "fn == ActSigmoid");
    deltas.has = true;
    return deltas;
  }
  const TActFunction* entry = EntryOf(layer, fn);
  if (entry == nullptr || entry->delta == TDeltaRule::kNone) return deltas;
  deltas.has = true;
  deltas.rule = entry->delta;
  if (entry->gain) {
    const int n = network->layers[layer]->numNeurons;
    gains->resize(n);
    for (int k = 0; k < n; ++k) (*gains)[k] = errors->GetNeuron(k)->GetGain();
    deltas.gains = gains->data();
  }
  return deltas;
}

void TTrainModule::MakeDeltas(int layer, const TLayerDeltas& deltas) {
  if (!deltas.has || deltas.rule == TDeltaRule::kUnchanged) return;
  kernels::Deltas(deltas.rule, gradient->layers[layer]->outputs.data(),
                  network->layers[layer]->outputs.data(), deltas.gains,
                  network->layers[layer]->numNeurons);
}

const TActFunction* TTrainModule::EntryOf(int layer, ActFn fn) {
  if (layer >= static_cast<int>(layerEntries_.size())) layerEntries_.resize(layer + 1);
  TLayerEntry& known = layerEntries_[layer];
  if (known.fn != fn) known = {fn, FindStandardFunction(fn)};
  return known.entry;
}

void TTrainModule::CarryBackThrough(TBasicConnections* conn) {
  TIterateObj2ErrorsAndDeltas carry;
  carry.wholeBlocks = !weightByWeight;
  conn->Iterate2(&carry, gradient.get(), kTrainableWeights);
}

void TTrainModule::StepLayer(int layer, const TLayerStep& step) {
  if (step.ahead && !lastPattern_ && nextInput_ != nullptr) {
    StepAhead(layer, step);
    return;
  }
  MakeDeltas(layer, step.deltas);
  for (const TStepWalk& walk : step.walks) CarryBackAndStep(walk);
}

// Each neuron's delta, the steps of its rows and its next output are made
// by the rules of the separate calls, so the bands change no bit.
void TTrainModule::StepAhead(int layer, const TLayerStep& step) {
  double* e = gradient->layers[layer]->outputs.data();
  const double* y = network->layers[layer]->outputs.data();
  const TLayerDeltas& deltas = step.deltas;
  const bool makesDeltas = deltas.has && deltas.rule != TDeltaRule::kUnchanged;
  const int n = network->layers[layer]->numNeurons;
  const int callerEnd = step.callerNeurons;
  const auto stepBand = [&](int begin, int end) {
    if (makesDeltas) {
      kernels::Deltas(deltas.rule, e + begin, y + begin,
                      deltas.gains == nullptr ? nullptr : deltas.gains + begin, end - begin);
    }
    const TBasicConnections* summed = nullptr;
    const double* sums = nullptr;
    for (const TStepWalk& walk : step.walks) {
      const kernels::TStepBlock band = walk.block.Rows(begin, end);
      if (!walk.sumsAhead) {
        kernels::CarryBackAndStep(band, walk.writeThrough, stepRule_, walk.leanOutputs);
        continue;
      }
      // The input layer copies the pattern's row; its outputs are read where
      // the row was read rather than from the copy the calling thread made.
      kernels::TStepBlock rows = band;
      rows.x = currentInput_;
      kernels::StepAndSumRows(rows, stepRule_, nextInput_, walk.nextSums.data() + begin);
      summed = walk.conn;
      sums = walk.nextSums.data();
    }
    network->PropagateAhead(layer, begin, end, nextInput_, summed, sums);
  };
  const int parts = step.team->Size();
  const bool callerWaited = step.team->Run([&](int part) {
    int begin = 0;
    int end = callerEnd;
    if (part > 0) {
      PartRange(n - callerEnd, parts - 1, part - 1, &begin, &end);
      begin += callerEnd;
      end += callerEnd;
    }
    if (begin < end) stepBand(begin, end);
  });
  network->TakeAhead(layer);
  // The calling thread's band grows by a neuron when it waited for the
  // others more often than they waited for it, and shrinks by one in the
  // opposite case, so the bands follow the balance (the caller starts first,
  // and the others read what it wrote between the jobs) without changing a
  // bit; a neuron changes hands only after a run of such jobs, since its
  // weights then move to another processor's cache.
  constexpr int kRun = 8;
  step.callerLead += callerWaited ? 1 : -1;
  if (step.callerLead == kRun || step.callerLead == -kRun) {
    step.callerNeurons = std::clamp(callerEnd + step.callerLead / kRun, 0, n);
    step.callerLead = 0;
  }
}

void TTrainModule::CarryBackAndStep(const TStepWalk& walk) {
  if (walk.whole) {
    if (!walk.writeThrough) walk.gradientSet->Randomize(0.0, 0.0);
    TThreadTeam* team = network->TeamFor(static_cast<long>(walk.block.rows) * walk.block.cols);
    const bool lean = !lastPattern_;
    if (lean && walk.sumsNext && nextInput_ != nullptr) {
      kernels::StepAndSumRows(walk.block, stepRule_, nextInput_, walk.nextSums.data());
      network->PresumNext(walk.conn, walk.nextSums.data());
      return;
    }
    if (team == nullptr) {
      (lean ? walk.leanKernel : walk.kernel)(walk.block, stepRule_);
    } else {
      CarryBackAndStepInBands(team, walk.block, walk.writeThrough, stepRule_,
                              lean ? walk.leanOutputs : kernels::TStepOutputs{});
    }
    return;
  }
  TIterateObj3CarryBackAndStep carryAndStep(stepRule_);
  walk.conn->Iterate3(&carryAndStep, gradient.get(), last_change.get(), kTrainableWeights);
  // A walk that visited no weight has not cleared its gradient set.
  if (!carryAndStep.HasCleared(walk.gradientSet)) walk.gradientSet->Randomize(0.0, 0.0);
}

void TTrainModule::ApplyUpdate(double learningRate, double momentum) {
  TIterateObj2Update plain(learningRate);
  TIterateObj3UpdateMomentum withMomentum(learningRate, momentum);
  plain.wholeBlocks = !weightByWeight;
  withMomentum.wholeBlocks = !weightByWeight;
  const int n = network->numLayers;
  for (int from = 0; from < n; ++from) {
    for (int to = 0; to < n; ++to) {
      TBasicConnections* conn = network->priv_conns_index[to][from];
      if (!conn->IsConnected()) continue;
      if (momentum == 0.0) {
        conn->Iterate2(&plain, gradient.get(), kTrainableWeights);
      } else {
        conn->Iterate3(&withMomentum, gradient.get(), last_change.get(), kTrainableWeights);
      }
    }
  }
}

void TTrainModule::AddPenaltyGradient(const TKQstructure* penalty, int num, int den,
                                      double learningRate) {
  const char* type = penalty->GetWord();
  if (strcasecmp(type, "QUADPENALTY") == 0) {
    // An empty batch has no share of the epoch's penalty (and 0/0 would
    // poison every weight with NaN).
    const double num_d = den == 0 ? 0.0 : num;
    const double den_d = den == 0 ? 1.0 : den;
    const double epsilon1 = ReadRealParameter(penalty, "EPSILON1", 0.0);
    const double epsilon2 = ReadRealParameter(penalty, "EPSILON2", 0.0);
    const double beta = ReadRealParameter(penalty, "BETA", 1.0);
    TIterateObj2CalcPenaltyTerm visitor(epsilon1 * learningRate * num_d / den_d,
                                        epsilon2 * learningRate * num_d / den_d, beta);
    WalkConnectedSets(&visitor);
    return;
  }
  if (strcasecmp(type, "LWF") == 0) {
    const double forgetting = ReadRealParameter(penalty, "FORGETTINGRATE", 0.0);
    // The update multiplies by the learning rate again; with a rate of 0.0
    // no step is taken, and forgetting / 0.0 would turn the weights into NaN.
    const double ratio = learningRate == 0.0 ? 0.0 : forgetting / learningRate;
    TIterateObjLWFCalcPenaltyTerm visitor(forgetting, ratio);
    WalkConnectedSets(&visitor);
    return;
  }
  VARNEL_ASSERT(false, "false");
}

void TTrainModule::WalkConnectedSets(TIterateObj2* visitor) {
  visitor->wholeBlocks = !weightByWeight;
  const int n = network->numLayers;
  for (int from = 0; from < n; ++from) {
    for (int to = 0; to < n; ++to) {
      TBasicConnections* conn = network->priv_conns_index[to][from];
      if (conn->IsConnected()) conn->Iterate2(visitor, gradient.get(), kTrainableWeights);
    }
  }
}

bool TTrainModule::ReadStepRule(const TKQstructure* /*params*/, kernels::TStepRule* /*rule*/) {
  return false;
}

bool TTrainModule::BatchInBlocks() const { return true; }

// ---------------------------------------------------------------------------

void TBackpropModule::UpdateWeights(TKQstructure* params) {
  ApplyUpdate(ReadRealParameter(params, "LEARNINGRATE", 0.0),
              ReadRealParameter(params, "MOMENTUM", 0.0));
}

bool TBackpropModule::ReadStepRule(const TKQstructure* params, kernels::TStepRule* rule) {
  try {
    rule->learningRate = ReadRealParameter(params, "LEARNINGRATE", 0.0);
    rule->momentum = ReadRealParameter(params, "MOMENTUM", 0.0);
  } catch (const TKQstructure::Error& e) {
    delete e.message;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Training visitors: each visit applies the rules of the kernels to one
// weight, a row or a matrix.

namespace {

// The team that shares the matrix walked by a visitor of rows * cols weights.
TThreadTeam* TeamOf(const TBasicConnections* walked, int rows, int cols) {
  return walked->network->TeamFor(static_cast<long>(rows) * cols);
}

// The rows of a matrix visit (or the one row of a row visit) as a step block.
kernels::TStepBlock StepBlock(const TIterateObj3& obj, int rows, int cols) {
  kernels::TStepBlock block;
  block.w = obj.weight1;
  block.g = obj.weight2;
  block.last = obj.weight3;
  block.x = obj.fromOutputs1;
  block.d = obj.toOutputs2 + obj.toNode;
  block.e = obj.fromOutputs2;
  block.rows = rows;
  block.cols = cols;
  block.stride = cols;
  return block;
}

// True when Randomize(0.0, 0.0) sets every weight of set to 0.0: a set that
// keeps a dense block with every weight trainable.
bool ClearsEveryWeight(TBasicConnections* set) {
  TDenseView view;
  return set->GetDenseView(&view) && view.allTrainable;
}

}  // namespace

void TIterateObj2ErrorsAndDeltas::Visit() {
  const double d = toOutputs2[toNode];
  fromOutputs2[fromNode] = kernels::ErrorTerm(fromOutputs2[fromNode], *weight1, d);
  *weight2 = kernels::GradientTerm(*weight2, fromOutputs1[fromNode], d);
}

bool TIterateObj2ErrorsAndDeltas::VisitRow(int n) {
  if (fromOutputs2 == toOutputs2 || fromOutputs1 == fromOutputs2) return false;
  kernels::CarryBack(weight1, weight2, fromOutputs1, toOutputs2[toNode], fromOutputs2, n);
  return true;
}

bool TIterateObj2ErrorsAndDeltas::VisitMatrix(int rows, int cols) {
  if (fromOutputs2 == toOutputs2 || fromOutputs1 == fromOutputs2) return false;
  ForEachPart(TeamOf(conn1, rows, cols), cols, [&](int begin, int end) {
    kernels::CarryBackMatrix(weight1 + begin, weight2 + begin, fromOutputs1 + begin,
                             toOutputs2 + toNode, fromOutputs2 + begin, rows, end - begin, cols);
  });
  return true;
}

void TIterateObj2Update::Visit() {
  *weight1 = kernels::GradientStep(*weight1, *weight2, learningRate);
}

bool TIterateObj2Update::VisitRow(int n) {
  kernels::GradientSteps(weight1, weight2, n, learningRate);
  return true;
}

// The block is the rows one after another, so it is one long row.
bool TIterateObj2Update::VisitMatrix(int rows, int cols) {
  ForEachPart(TeamOf(conn1, rows, cols), rows * cols, [&](int begin, int end) {
    kernels::GradientSteps(weight1 + begin, weight2 + begin, end - begin, learningRate);
  });
  return true;
}

void TIterateObj3UpdateMomentum::Visit() {
  const double change = kernels::MomentumChange(*weight2, *weight3, -learningRate, momentum);
  *weight3 = change;
  *weight1 += change;
}

bool TIterateObj3UpdateMomentum::VisitRow(int n) {
  kernels::MomentumSteps(weight1, weight2, weight3, n, learningRate, momentum);
  return true;
}

bool TIterateObj3UpdateMomentum::VisitMatrix(int rows, int cols) {
  ForEachPart(TeamOf(conn1, rows, cols), rows * cols, [&](int begin, int end) {
    kernels::MomentumSteps(weight1 + begin, weight2 + begin, weight3 + begin, end - begin,
                           learningRate, momentum);
  });
  return true;
}

void TIterateObj3CarryBackAndStep::ClearOnce() {
  if (conn2 == clearedSet) return;
  conn2->Randomize(0.0, 0.0);
  clearedSet = conn2;
}

void TIterateObj3CarryBackAndStep::Visit() {
  ClearOnce();
  const double d = toOutputs2[toNode];
  fromOutputs2[fromNode] = kernels::ErrorTerm(fromOutputs2[fromNode], *weight1, d);
  *weight2 = kernels::GradientTerm(*weight2, fromOutputs1[fromNode], d);
  if (!rule.WithMomentum()) {
    *weight1 = kernels::GradientStep(*weight1, *weight2, rule.learningRate);
    return;
  }
  const double change =
      kernels::MomentumChange(*weight2, *weight3, -rule.learningRate, rule.momentum);
  *weight3 = change;
  *weight1 += change;
}

bool TIterateObj3CarryBackAndStep::SeparateArrays() const {
  return fromOutputs2 != toOutputs2 && fromOutputs1 != fromOutputs2 &&
         fromOutputs1 != fromOutputs3 && fromOutputs2 != fromOutputs3;
}

bool TIterateObj3CarryBackAndStep::VisitRow(int n) {
  if (!SeparateArrays()) return false;
  ClearOnce();
  kernels::CarryBackAndStep(StepBlock(*this, 1, n), false, rule);
  return true;
}

bool TIterateObj3CarryBackAndStep::VisitMatrix(int rows, int cols) {
  if (!SeparateArrays()) return false;
  // Clearing would set every weight of this block to 0.0 and nothing else,
  // and each one is written below as 0.0 + x * d: the clearing is left out.
  const bool writeThrough = conn2 != clearedSet && ClearsEveryWeight(conn2);
  if (writeThrough) {
    clearedSet = conn2;
  } else {
    ClearOnce();
  }
  CarryBackAndStepInBands(TeamOf(conn1, rows, cols), StepBlock(*this, rows, cols), writeThrough,
                          rule);
  return true;
}

void TIterateObj2CalcPenaltyTerm::Visit() {
  *weight2 += kernels::QuadPenaltyGradient(*weight1, k1, k2, beta);
}

bool TIterateObj2CalcPenaltyTerm::VisitRow(int n) {
  kernels::AddQuadPenalty(weight1, weight2, n, k1, k2, beta);
  return true;
}

bool TIterateObj2CalcPenaltyTerm::VisitMatrix(int rows, int cols) { return VisitRow(rows * cols); }

void TIterateObjLWFCalcPenaltyTerm::Visit() {
  *weight2 += kernels::LwfPenaltyGradient(*weight1, f, r);
}

bool TIterateObjLWFCalcPenaltyTerm::VisitRow(int n) {
  kernels::AddLwfPenalty(weight1, weight2, n, f, r);
  return true;
}

bool TIterateObjLWFCalcPenaltyTerm::VisitMatrix(int rows, int cols) {
  return VisitRow(rows * cols);
}

}  // namespace varnel
