#ifndef NEURALNETS_ACTFUNCTIONS_H_
#define NEURALNETS_ACTFUNCTIONS_H_

#include <cmath>
#include <memory>
#include <string>

#include "NeuralNets/Exponential.h"

namespace varnel {

class TBasicNeuron;

// An activation function: stores its result for net input `net` through the
// neuron's `output` pointer. Functions are plain functions so that layers and
// training can compare them by identity.
using ActFn = void (*)(TBasicNeuron* neuron, double net);

void ActError(TBasicNeuron* neuron, double net);  // asserts "false"
void ActNull(TBasicNeuron* neuron, double net);   // asserts "false"
void ActBias(TBasicNeuron* neuron, double net);
void ActLinear(TBasicNeuron* neuron, double net);
void ActSaturatedLinear(TBasicNeuron* neuron, double net);
void ActSigmoid(TBasicNeuron* neuron, double net);
// The value ActSigmoid stores, for loops that activate a whole layer without
// a call per neuron. Below a net input of kSigmoidGuard it is kSigmoidFloor,
// so that the output never becomes exactly zero.
constexpr double kSigmoidGuard = -500.0;
constexpr double kSigmoidFloor = 1e-300;
// The logistic 1 / (1 + exp(-x)) from its exponential e = exp(-x), for loops
// that take the exponentials of many values first.
inline double LogisticOfExp(double e) { return 1.0 / (e + 1.0); }
inline double SigmoidValue(double net) {
  return net < kSigmoidGuard ? kSigmoidFloor : LogisticOfExp(Exp(-net));
}
// The value ActSigmoidGain stores for gain g (no guard: the logistic of g *
// net as it comes).
inline double SigmoidGainValue(double g, double net) { return LogisticOfExp(Exp(-(g * net))); }
void ActTanh(TBasicNeuron* neuron, double net);
// The gain variants read the neuron's gain (GetGain; 1.0 for a neuron that
// has no gain parameter).
void ActLinearGain(TBasicNeuron* neuron, double net);
void ActSigmoidGain(TBasicNeuron* neuron, double net);
void ActTanhGain(TBasicNeuron* neuron, double net);

// How back-propagation turns a neuron's error e into its delta, from the
// output y the forward pass stored and the neuron's gain g.
enum class TDeltaRule {
  kNone,         // no usable derivative: a layer fed from below cannot learn
  kUnchanged,    // e
  kGain,         // e * g
  kSigmoid,      // e * y * (1 - y)
  kTanh,         // e * (1 - y * y)
  kSigmoidGain,  // e * g * y * (1 - y)
  kTanhGain,     // e * g * (1 - y * y)
};

// One standard activation function: everything the registry, the trainer
// and the checks of a network know about it.
struct TActFunction {
  const char* name;  // the name in network files
  ActFn fn;
  bool gain;          // reads the neuron's gain
  bool gives_output;  // false for "error" and "null", which fail when evaluated
  TDeltaRule delta;
};

// The ten standard functions, in registration order.
const TActFunction* StandardFunctions();
constexpr int kNumStandardFunctions = 10;
// The entry of fn; null for a function that is not standard.
const TActFunction* FindStandardFunction(ActFn fn);
// The delta rule of fn; kNone for a function that is not standard.
TDeltaRule DeltaRuleOf(ActFn fn);

// True for the three functions that read a gain.
bool IsGainFunction(ActFn fn);

struct TFnEntry {
  std::string name;
  ActFn fn = nullptr;  // null for an entry made by operator[]
};

// Maps the names used in network files to activation functions and back.
// Lookups scan from the newest entry to the oldest; names match under
// strcasecmp, functions by identity.
class TFnRegistry {
 public:
  TFnRegistry();  // empty, capacity 16
  TFnRegistry(const TFnRegistry&) = delete;
  TFnRegistry& operator=(const TFnRegistry&) = delete;
  virtual ~TFnRegistry();

  // Registers the ten standard functions in their fixed order.
  virtual void RegisterStandard();

  // REQUIRES: name is not registered yet ("strcasecmp(p,pp->name)!=0").
  void Register(ActFn fn, const char* name);
  // REQUIRES: name is registered ("false").
  ActFn GetFunction(const char* name) const;
  // REQUIRES: fn is registered ("false"). The registry keeps the text.
  const char* GetName(ActFn fn) const;
  // The entry's function slot, appending an entry with a null function when
  // the name is not present.
  ActFn& operator[](const char* name);

  // Lookups that answer instead of asserting, for readers of untrusted input.
  ActFn FindFunction(const char* name) const;  // null when absent
  bool HasFunction(ActFn fn) const;

  int GetCount() const { return count; }
  int GetCapacity() const { return capacity; }

  std::unique_ptr<TFnEntry[]> entries;
  int capacity;
  int count;

 private:
  int IndexOfName(const char* name) const;  // -1 when absent
  int IndexOfFunction(ActFn fn) const;      // -1 when absent
  void Add(ActFn fn, const char* name);
};

}  // namespace varnel

#endif  // NEURALNETS_ACTFUNCTIONS_H_
