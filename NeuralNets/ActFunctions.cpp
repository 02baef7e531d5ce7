/*
 * Defines the standard activation functions, each of which stores its result through the neuron's
 * output pointer, and one fixed table giving each function's file name, whether it reads a gain,
 * whether it yields output, and its back-propagation delta rule. The by-pointer lookups scan that
 * table, so any function outside it counts as non-standard. TFnRegistry is a growable array of
 * name and function entries. RegisterStandard copies the table into it in order, and both kinds of
 * lookup scan from the newest entry back to the oldest.
 */
#include "NeuralNets/ActFunctions.h"

#include <cmath>
#include <cstddef>
#include <utility>

#include "KQmessage/Assert.h"
#include "KQmessage/StrCaseCmp.h"
#include "NeuralNets/TBasicNetwork.h"

namespace varnel {

namespace {

// Starting size of a registry's entry array; Add doubles it when full, so the 17th entry grows the
// array from 16 to 32 slots.
constexpr int kInitialCapacity = 16;

}  // namespace

void ActError(TBasicNeuron* /*neuron*/, double /*net*/) { VARNEL_ASSERT(false, "false"); }

void ActNull(TBasicNeuron* /*neuron*/, double /*net*/) { VARNEL_ASSERT(false, "false"); }

void ActBias(TBasicNeuron* neuron, double /*net*/) { *neuron->output = 1.0; }

void ActLinear(TBasicNeuron* neuron, double net) { *neuron->output = net; }

void ActSaturatedLinear(TBasicNeuron* neuron, double net) {
  // Clamps net to [0, 1]: a net of 1.5 stores 1.0, -0.2 stores 0.0, and 0.4 stores 0.4 unchanged.
  if (net >= 1.0 || net <= 0.0) {
    *neuron->output = net >= 1.0 ? 1.0 : 0.0;
    return;
  }
  *neuron->output = net;
}

void ActSigmoid(TBasicNeuron* neuron, double net) { *neuron->output = SigmoidValue(net); }

void ActTanh(TBasicNeuron* neuron, double net) { *neuron->output = std::tanh(net); }

void ActLinearGain(TBasicNeuron* neuron, double net) { *neuron->output = neuron->GetGain() * net; }

void ActSigmoidGain(TBasicNeuron* neuron, double net) {
  *neuron->output = SigmoidGainValue(neuron->GetGain(), net);
}

void ActTanhGain(TBasicNeuron* neuron, double net) {
  *neuron->output = std::tanh(neuron->GetGain() * net);
}

const TActFunction* StandardFunctions() {
  // Built once, on the first call; this order is the order in which RegisterStandard registers the
  // functions.
  static const TActFunction kTable[kNumStandardFunctions] = {
      {"error", ActError, false, false, TDeltaRule::kNone},
      {"null", ActNull, false, false, TDeltaRule::kNone},
      {"bias", ActBias, false, true, TDeltaRule::kNone},
      {"linear", ActLinear, false, true, TDeltaRule::kUnchanged},
      {"saturated-linear", ActSaturatedLinear, false, true, TDeltaRule::kNone},
      {"sigmoid", ActSigmoid, false, true, TDeltaRule::kSigmoid},
      {"tanh", ActTanh, false, true, TDeltaRule::kTanh},
      {"linear-gain", ActLinearGain, true, true, TDeltaRule::kGain},
      {"sigmoid-gain", ActSigmoidGain, true, true, TDeltaRule::kSigmoidGain},
      {"tanh-gain", ActTanhGain, true, true, TDeltaRule::kTanhGain},
  };
  return kTable;
}

const TActFunction* FindStandardFunction(ActFn fn) {
  const TActFunction* table = StandardFunctions();
  for (int i = 0; i < kNumStandardFunctions; ++i) {
    // Matching is by pointer identity, so a function that wraps a standard one is not found.
    if (table[i].fn == fn) return &table[i];
  }
  return nullptr;
}

TDeltaRule DeltaRuleOf(ActFn fn) {
  const TActFunction* entry = FindStandardFunction(fn);
  return entry == nullptr ? TDeltaRule::kNone : entry->delta;
}

bool IsGainFunction(ActFn fn) {
  const TActFunction* entry = FindStandardFunction(fn);
  return entry != nullptr && entry->gain;
}

// ---------------------------------------------------------------------------
// TFnRegistry

TFnRegistry::TFnRegistry()
    : entries(std::make_unique<TFnEntry[]>(kInitialCapacity)),
      capacity(kInitialCapacity),
      count(0) {}

TFnRegistry::~TFnRegistry() = default;

void TFnRegistry::RegisterStandard() {
  const TActFunction* table = StandardFunctions();
  for (int i = 0; i < kNumStandardFunctions; ++i) Register(table[i].fn, table[i].name);
}

void TFnRegistry::Register(ActFn fn, const char* name) {
  // Only names are checked for duplicates; one function may be registered under several names.
  VARNEL_ASSERT(IndexOfName(name) < 0, "strcasecmp(p,pp->name)!=0");
  Add(fn, name);
}

ActFn TFnRegistry::GetFunction(const char* name) const {
  const int i = IndexOfName(name);
  VARNEL_ASSERT(i >= 0, "false");
  return entries[i].fn;
}

const char* TFnRegistry::GetName(ActFn fn) const {
  const int i = IndexOfFunction(fn);
  VARNEL_ASSERT(i >= 0, "false");
  return entries[i].name.c_str();
}

ActFn& TFnRegistry::operator[](const char* name) {
  int i = IndexOfName(name);
  if (i < 0) {
    // The new entry's function stays null until the caller assigns through the returned reference.
    // A later Add that grows the array moves the entries, so the reference then no longer refers
    // to them.
    Add(nullptr, name);
    i = count - 1;
  }
  return entries[i].fn;
}

ActFn TFnRegistry::FindFunction(const char* name) const {
  const int i = IndexOfName(name);
  return i < 0 ? nullptr : entries[i].fn;
}

bool TFnRegistry::HasFunction(ActFn fn) const { return IndexOfFunction(fn) >= 0; }

int TFnRegistry::IndexOfName(const char* name) const {
  for (int i = count - 1; i >= 0; --i) {
    if (strcasecmp(name, entries[i].name.c_str()) == 0) return i;
  }
  return -1;
}

int TFnRegistry::IndexOfFunction(ActFn fn) const {
  // Going from the newest entry means that a function registered under several names yields the
  // name given last.
  for (int i = count - 1; i >= 0; --i) {
    if (entries[i].fn == fn) return i;
  }
  return -1;
}

void TFnRegistry::Add(ActFn fn, const char* name) {
  if (count == capacity) {
    auto grown = std::make_unique<TFnEntry[]>(2 * static_cast<std::size_t>(capacity));
    // The array is full here (count equals capacity), so every old slot is moved over.
    for (int i = 0; i < capacity; ++i) grown[i] = std::move(entries[i]);
    entries = std::move(grown);
    capacity *= 2;
  }
  entries[count].name = name;
  entries[count].fn = fn;
  ++count;
}

}  // namespace varnel
