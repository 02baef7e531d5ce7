/*
 * Tests the activation functions and their registry. Each function is called on a neuron whose
 * output pointer is aimed at a local, so the stored value can be read back. The plain variants are
 * checked against fixed values, the gain variants against a gain read from the neuron, and the
 * standard table's delta rules against numeric slopes. TFnRegistry is checked for its standard
 * order, names matched in any case, doubling capacity, an index operator that appends, and program
 * death on duplicate or unknown names.
 */
#include "NeuralNets/ActFunctions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "NeuralNets/Kernels.h"
#include "NeuralNets/TBasicNetwork.h"

namespace varnel {
namespace {

// Evaluates fn on a free-standing neuron and returns what it stored.
double Evaluate(ActFn fn, TBasicNeuron* neuron, double net) {
  // The sentinel stays in place if fn stores nothing, so a function that forgets to write fails
  // the comparison instead of passing by chance.
  double out = -123.0;
  // fn writes through this pointer, so it must point at live storage for the whole call.
  neuron->output = &out;
  fn(neuron, net);
  return out;
}

double OnPlain(ActFn fn, double net) {
  TBasicNeuron neuron;
  return Evaluate(fn, &neuron, net);
}

// A TGainNeuron carries the gain field that the gain variants read; a plain TBasicNeuron has none.
double OnGain(ActFn fn, double gain, double net) {
  TGainNeuron neuron;
  neuron.gain = gain;
  return Evaluate(fn, &neuron, net);
}

TEST(ActFunctionsTest, PlainFunctionsStoreTheirValue) {
  struct Case {
    ActFn fn;
    double net;
    double expected;
  };
  // Saturated linear is probed below, at, between and above both clamps; sigmoid at 800 rounds to
  // exactly 1.0 in double precision.
  const Case cases[] = {
      {ActBias, -4.0, 1.0},
      {ActLinear, -2.5, -2.5},
      {ActSaturatedLinear, -3.0, 0.0},
      {ActSaturatedLinear, 0.0, 0.0},
      {ActSaturatedLinear, 0.5, 0.5},
      {ActSaturatedLinear, 1.0, 1.0},
      {ActSaturatedLinear, 7.0, 1.0},
      {ActSigmoid, 0.0, 0.5},
      {ActSigmoid, 800.0, 1.0},
      {ActTanh, 0.3, std::tanh(0.3)},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(OnPlain(c.fn, c.net), c.expected) << "net " << c.net;
  }
}

TEST(ActFunctionsTest, SigmoidGuardsOnlyBelowMinus500) {
  // At -500 itself the formula still applies, giving about 7e-218. Just below -500 the result is
  // the fixed floor 1e-300, so exact equality is used.
  EXPECT_DOUBLE_EQ(OnPlain(ActSigmoid, -500.0), 1.0 / (std::exp(500.0) + 1.0));
  EXPECT_GT(OnPlain(ActSigmoid, -500.0), 1e-300);
  EXPECT_EQ(OnPlain(ActSigmoid, -500.000001), 1e-300);
  EXPECT_EQ(OnPlain(ActSigmoid, -1e6), 1e-300);
}

TEST(ActFunctionsTest, GainFunctionsReadTheNeuronsGain) {
  EXPECT_EQ(OnGain(ActLinearGain, 2.5, 2.0), 5.0);
  EXPECT_DOUBLE_EQ(OnGain(ActSigmoidGain, 2.0, 0.3), 1.0 / (std::exp(-0.6) + 1.0));
  // With gain 1.0 the product gain*net equals net bit for bit, so the tanh results must match
  // exactly.
  EXPECT_EQ(OnGain(ActTanhGain, 1.0, 0.7), OnPlain(ActTanh, 0.7));
  EXPECT_DOUBLE_EQ(OnGain(ActTanhGain, 3.0, 0.2), std::tanh(0.6));
}

TEST(ActFunctionsTest, GainFunctionsSeeGainOneOnAPlainNeuron) {
  EXPECT_EQ(OnPlain(ActLinearGain, 3.0), 3.0);
  EXPECT_EQ(OnPlain(ActSigmoidGain, 0.4), OnPlain(ActSigmoid, 0.4));
  EXPECT_EQ(OnPlain(ActTanhGain, 0.4), OnPlain(ActTanh, 0.4));
}

TEST(ActFunctionsTest, IsGainFunctionNamesExactlyTheThreeGainVariants) {
  for (ActFn fn : {ActLinearGain, ActSigmoidGain, ActTanhGain}) EXPECT_TRUE(IsGainFunction(fn));
  for (ActFn fn :
       {ActError, ActNull, ActBias, ActLinear, ActSaturatedLinear, ActSigmoid, ActTanh}) {
    EXPECT_FALSE(IsGainFunction(fn));
  }
}

// The table's delta rule of every function with one is the derivative of the
// function, written in terms of its output: checked against central
// differences on a neuron with a gain.
TEST(ActFunctionsTest, DeltaRulesAreTheDerivatives) {
  const TActFunction* table = StandardFunctions();
  int withDerivative = 0;
  for (int i = 0; i < kNumStandardFunctions; ++i) {
    const TActFunction& f = table[i];
    EXPECT_EQ(IsGainFunction(f.fn), f.gain) << f.name;
    if (f.delta == TDeltaRule::kNone) continue;
    ++withDerivative;
    // The gain variants get 1.7 so that the gain factor inside the delta rule is exercised; a gain
    // of 1.0 would hide a missing factor.
    const double gain = f.gain ? 1.7 : 1.0;
    for (const double x : {-1.3, 0.0, 0.4, 2.2}) {
      constexpr double kStep = 1e-6;
      // The central difference has truncation error of order 1e-12 and rounding error near
      // 1e-16/1e-6 = 1e-10, both well inside the 1e-8 tolerance below.
      const double slope =
          (OnGain(f.fn, gain, x + kStep) - OnGain(f.fn, gain, x - kStep)) / (2.0 * kStep);
      const double y = OnGain(f.fn, gain, x);
      EXPECT_NEAR(kernels::Delta(f.delta, 1.0, y, gain), slope, 1e-8) << f.name << " at " << x;
      // Scaling the error by 0.5 must scale the delta by exactly 0.5; halving is exact in binary,
      // so EXPECT_EQ holds.
      EXPECT_EQ(kernels::Delta(f.delta, 0.5, y, gain), 0.5 * kernels::Delta(f.delta, 1.0, y, gain))
          << f.name;
    }
  }
  EXPECT_EQ(withDerivative, 6);         // linear, sigmoid, tanh and their gain variants
  EXPECT_FALSE(table[0].gives_output);  // "error"
  EXPECT_FALSE(table[1].gives_output);  // "null"
}

TEST(ActFunctionsDeathTest, UnsetFunctionStopsTheProgram) {
  // assert(false) aborts with this message, which the death test matches.
  EXPECT_DEATH(OnPlain(ActError, 0.0), "Assertion `false' failed");
  EXPECT_DEATH(OnPlain(ActNull, 0.0), "Assertion `false' failed");
}

// ---------------------------------------------------------------------------
// TFnRegistry

struct Standard {
  ActFn fn;
  const char* name;
};
// The order RegisterStandard is expected to follow, index by index.
const Standard kStandard[] = {
    {ActError, "error"},
    {ActNull, "null"},
    {ActBias, "bias"},
    {ActLinear, "linear"},
    {ActSaturatedLinear, "saturated-linear"},
    {ActSigmoid, "sigmoid"},
    {ActTanh, "tanh"},
    {ActLinearGain, "linear-gain"},
    {ActSigmoidGain, "sigmoid-gain"},
    {ActTanhGain, "tanh-gain"},
};

TEST(TFnRegistryTest, StandardRegistryHoldsTheTenFunctionsInOrder) {
  TFnRegistry registry;
  EXPECT_EQ(registry.GetCount(), 0);
  registry.RegisterStandard();
  EXPECT_EQ(registry.GetCount(), 10);
  // Ten entries fit in the starting capacity of 16.
  EXPECT_EQ(registry.GetCapacity(), 16);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(registry.entries[i].fn, kStandard[i].fn);
    EXPECT_EQ(registry.entries[i].name, kStandard[i].name);
    EXPECT_EQ(registry.GetFunction(kStandard[i].name), kStandard[i].fn);
    EXPECT_STREQ(registry.GetName(kStandard[i].fn), kStandard[i].name);
  }
}

TEST(TFnRegistryTest, NamesMatchWithoutRegardToCase) {
  TFnRegistry registry;
  registry.RegisterStandard();
  EXPECT_EQ(registry.GetFunction("SIGMOID"), ActSigmoid);
  EXPECT_EQ(registry.GetFunction("Sigmoid-Gain"), ActSigmoidGain);
  EXPECT_EQ(registry.FindFunction("TaNh"), ActTanh);
}

// Six aliases bring the count to exactly 16, filling the capacity; the seventeenth doubles it to
// 32. Lookups of the earlier names check that the move kept them.
TEST(TFnRegistryTest, SeventeenthEntryDoublesCapacityAndKeepsEarlierEntries) {
  TFnRegistry registry;
  registry.RegisterStandard();
  for (int i = 0; i < 6; ++i) registry.Register(ActLinear, ("alias-" + std::to_string(i)).c_str());
  EXPECT_EQ(registry.GetCount(), 16);
  EXPECT_EQ(registry.GetCapacity(), 16);
  registry.Register(ActLinear, "alias-6");
  EXPECT_EQ(registry.GetCount(), 17);
  EXPECT_EQ(registry.GetCapacity(), 32);
  for (const Standard& s : kStandard) EXPECT_EQ(registry.GetFunction(s.name), s.fn);
  EXPECT_EQ(registry.GetFunction("alias-0"), ActLinear);
  // Lookups run from the newest entry, so the last alias names ActLinear.
  EXPECT_STREQ(registry.GetName(ActLinear), "alias-6");
}

TEST(TFnRegistryTest, IndexOperatorFindsOrAppendsAnEntry) {
  TFnRegistry registry;
  registry.RegisterStandard();
  EXPECT_EQ(registry["LINEAR"], ActLinear);
  EXPECT_EQ(registry.GetCount(), 10);

  // An unknown name appends a slot holding nullptr and returns a reference to it; writing through
  // that reference registers the function.
  ActFn& slot = registry["custom"];
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(registry.GetCount(), 11);
  // The new slot holds nullptr, so FindFunction returns nullptr for it just as for an absent name.
  EXPECT_EQ(registry.FindFunction("custom"), nullptr);
  slot = ActTanh;
  EXPECT_EQ(registry.GetFunction("Custom"), ActTanh);
  EXPECT_EQ(registry.GetCount(), 11);
}

TEST(TFnRegistryTest, NonAssertingLookupsAnswerForUnknownNamesAndFunctions) {
  TFnRegistry registry;
  registry.RegisterStandard();
  EXPECT_EQ(registry.FindFunction("softmax"), nullptr);
  EXPECT_TRUE(registry.HasFunction(ActBias));
  EXPECT_FALSE(registry.HasFunction(nullptr));
  TFnRegistry empty;
  EXPECT_EQ(empty.FindFunction("linear"), nullptr);
  EXPECT_FALSE(empty.HasFunction(ActLinear));
}

TEST(TFnRegistryDeathTest, DuplicateNameInAnyCaseStopsTheProgram) {
  TFnRegistry registry;
  registry.RegisterStandard();
  EXPECT_DEATH(registry.Register(ActTanh, "LiNeAr"), "pp->name");
}

TEST(TFnRegistryDeathTest, UnknownLookupsStopTheProgram) {
  TFnRegistry registry;
  registry.RegisterStandard();
  // GetFunction and GetName assert where FindFunction and HasFunction answer nullptr or false.
  EXPECT_DEATH(registry.GetFunction("softmax"), "Assertion `false' failed");
  EXPECT_DEATH(registry.GetName(nullptr), "Assertion `false' failed");
}

}  // namespace
}  // namespace varnel
