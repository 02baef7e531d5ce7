#ifndef NEURALNETS_KERNELS_H_
#define NEURALNETS_KERNELS_H_

// The arithmetic of recall and back-propagation, each rule written once: as
// an inline function of one weight or one neuron, and as loops of it over a
// row (n values side by side) or a matrix (rows * cols values, row after
// row). The loops keep every sum in the order the one-weight rule gives it,
// and multiply and add in separate steps, so they give the bits of the
// weight-by-weight walks whatever blocking or vector width they use. They
// keep no state: two threads may run them on disjoint arrays.

#include <cstdint>
#include <cstring>

#include "NeuralNets/ActFunctions.h"

// Marks a loop kernel that the compiler also builds for AVX2 on x86-64, the
// loader choosing the build that the processor runs.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define VARNEL_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VARNEL_VECTOR_CLONES
#endif

namespace varnel {
namespace kernels {

// ---------------------------------------------------------------------------
// The rules

// The forward sum of a neuron takes its inputs in ascending source order:
// sum := w * x + sum.
inline double SumTerm(double sum, double w, double x) { return w * x + sum; }

// The delta rule of an activation function (see TDeltaRule): e is the
// neuron's error, y its output, g its gain.
inline double Delta(TDeltaRule rule, double e, double y, double g) {
  switch (rule) {
    case TDeltaRule::kGain:
      return e * g;
    case TDeltaRule::kSigmoid:
      return e * y * (1.0 - y);
    case TDeltaRule::kTanh:
      return e * (1.0 - y * y);
    case TDeltaRule::kSigmoidGain:
      return e * g * y * (1.0 - y);
    case TDeltaRule::kTanhGain:
      return e * g * (1.0 - y * y);
    case TDeltaRule::kNone:
    case TDeltaRule::kUnchanged:
      break;
  }
  return e;
}

// The carry-back through one weight w from a destination with delta d: the
// source's error gains w * d, the weight's gradient x * d (x: the source's
// output).
inline double ErrorTerm(double e, double w, double d) { return e + w * d; }
inline double GradientTerm(double g, double x, double d) { return g + x * d; }

// The gradient step: w - rate * g.
inline double GradientStep(double w, double g, double rate) { return w - rate * g; }

// The momentum step: the change -rate * g + momentum * last, which the weight
// gains and which is remembered as the next last change. Written with the
// negated rate, which gives the same bits.
inline double MomentumChange(double g, double last, double negRate, double momentum) {
  return negRate * g + momentum * last;
}

// The weight penalties' gradients: QUADPENALTY's for the term
// k1 * beta * w^2 / (beta * w^2 + 1) + k2 * w^2, and LWF's sign(w) * f * r.
inline double QuadPenaltyGradient(double w, double k1, double k2, double beta) {
  const double q = beta * (w * w) + 1.0;
  return (k1 * beta / (q * q) + k2) * 2.0 * w;
}
inline double LwfPenaltyGradient(double w, double f, double r) {
  const double sign = w < 0.0 ? -1.0 : (w > 0.0 ? 1.0 : 0.0);
  return sign * f * r;
}

// One update rule, read once: with momentum or without.
struct TStepRule {
  double learningRate = 0.0;
  double momentum = 0.0;
  bool WithMomentum() const { return momentum != 0.0; }
};

// ---------------------------------------------------------------------------
// The loops

// net[r] += the sum of rows[r][c] * x[c] over c ascending (SumTerm), for r
// from 0 to numRows - 1. Several rows are summed side by side.
// REQUIRES: net does not overlap x or the rows.
void AddRowSums(const double* const* rows, int numRows, int numCols, const double* x, double* net);

// One source set of a layer, as its rows and the source outputs they sum.
struct TRowSet {
  const double* const* rows = nullptr;
  int numCols = 0;
  const double* x = nullptr;
};
// How a layer's sums become its outputs in a TLayerOutputsKernel.
enum class TLayerLogistic { kNone, kSigmoid, kSigmoidGain };
// The outputs of a layer of numRows neurons whose sets each have few
// columns, in one pass: net[r] := 0.0, then AddRowSums of each set in turn,
// then (unless kNone) the logistic of Sigmoids, or of SigmoidGains with
// gains, all of row r, with no value stored between the steps. The kernel
// of a logistic is chosen once for a layer made many times.
// REQUIRES: net overlaps none of the rows or source outputs.
using TLayerOutputsKernel = void (*)(const TRowSet* sets, int numSets, int numRows,
                                     const double* gains, double* net);
TLayerOutputsKernel LayerOutputsKernelFor(TLayerLogistic logistic);

// e[k] := Delta(rule, e[k], y[k], gains[k]) for k < n; gains may be null for
// a rule that reads none.
void Deltas(TDeltaRule rule, double* e, const double* y, const double* gains, int n);
// The loop that Deltas runs for rule, chosen once for layers whose deltas
// are made many times.
using TDeltasKernel = void (*)(double* e, const double* y, const double* gains, int n);
TDeltasKernel DeltasKernelFor(TDeltaRule rule);

// The carry-back of one row (n weights into one destination of delta d), or
// of a matrix (rows destinations with deltas d[0 .. rows - 1], cols columns
// of rows that lie stride apart, so that a band of columns can be taken
// alone): every e[i] takes the rows' terms in row order. REQUIRES: e, g, w
// and x do not overlap.
void CarryBack(const double* w, double* g, const double* x, double d, double* e, int n);
void CarryBackMatrix(const double* w, double* g, const double* x, const double* d, double* e,
                     int rows, int cols, int stride);

// The steps of n weights.
void GradientSteps(double* w, const double* g, int n, double rate);
void MomentumSteps(double* w, const double* g, double* last, int n, double rate, double momentum);

// The penalty gradients of n weights: g[i] += the term of w[i].
void AddQuadPenalty(const double* w, double* g, int n, double k1, double k2, double beta);
void AddLwfPenalty(const double* w, double* g, int n, double f, double r);

// ---------------------------------------------------------------------------
// Selected weights
//
// The loops above for a matrix of which only some weights take part (the
// others pruned or frozen). flags holds one byte per weight, laid out as the
// weights are; a weight takes part when its byte holds every bit of sel.
// Each loop goes over every weight and chooses, for each one, between the
// value the rule gives and the value that was there: a weight that does not
// take part enters no sum (so no infinity or NaN it holds or meets can reach
// one, and a sum of -0.0 stays -0.0, which adding a zero term would not
// keep), and nothing of its own is written.

// A weight's flags byte holds every bit of sel.
inline bool Selected(unsigned char flags, unsigned char sel) { return (flags & sel) == sel; }

// yes where the weight's flags hold every bit of sel, else no: chosen by its
// bits rather than by a branch, so that the loops that choose run a vector
// at a time.
inline double Choose(unsigned char flags, unsigned char sel, double yes, double no) {
  const std::uint64_t keep = std::uint64_t{0} - static_cast<std::uint64_t>(Selected(flags, sel));
  std::uint64_t a;
  std::uint64_t b;
  std::memcpy(&a, &yes, sizeof a);
  std::memcpy(&b, &no, sizeof b);
  const std::uint64_t chosen = (a & keep) | (b & ~keep);
  double result;
  std::memcpy(&result, &chosen, sizeof result);
  return result;
}

// AddRowSums over the selected weights: row r's flags lie at flags + r *
// numCols. REQUIRES: net does not overlap x or the rows.
void AddSelectedRowSums(const double* const* rows, const unsigned char* flags, unsigned char sel,
                        int numRows, int numCols, const double* x, double* net);

// CarryBackMatrix over the selected weights (flags with w's stride).
void CarryBackSelectedMatrix(const double* w, double* g, const double* x, const double* d,
                             double* e, const unsigned char* flags, unsigned char sel, int rows,
                             int cols, int stride);

// GradientSteps and MomentumSteps of the selected weights among n.
void SelectedGradientSteps(double* w, const double* g, const unsigned char* flags,
                           unsigned char sel, int n, double rate);
void SelectedMomentumSteps(double* w, const double* g, double* last, const unsigned char* flags,
                           unsigned char sel, int n, double rate, double momentum);

// One matrix of the online step, where each weight carries its delta back
// and then steps by the rule at once (its gradient is complete by then).
struct TStepBlock {
  double* w = nullptr;        // the weights
  double* g = nullptr;        // their gradients
  double* last = nullptr;     // their last changes (read only with momentum)
  const double* x = nullptr;  // the source layer's outputs
  const double* d = nullptr;  // the destinations' deltas
  double* e = nullptr;        // the source layer's errors
  int rows = 0;
  int cols = 0;
  int stride = 0;  // from one row to the next in w, g, last and flags
  // When not null, only the weights whose flags hold every bit of sel carry
  // back and step (see Selected).
  const unsigned char* flags = nullptr;
  unsigned char sel = 0;

  // The band of columns [begin, end) of this block.
  TStepBlock Columns(int begin, int end) const {
    TStepBlock band = *this;
    band.stride = stride == 0 ? cols : stride;
    band.w += begin;
    band.g += begin;
    if (band.last != nullptr) band.last += begin;
    if (band.flags != nullptr) band.flags += begin;
    band.x += begin;
    band.e += begin;
    band.cols = end - begin;
    return band;
  }
  // The band of rows [begin, end) of this block.
  TStepBlock Rows(int begin, int end) const {
    TStepBlock band = *this;
    band.stride = stride == 0 ? cols : stride;
    const long first = static_cast<long>(begin) * band.stride;
    band.w += first;
    band.g += first;
    if (band.last != nullptr) band.last += first;
    if (band.flags != nullptr) band.flags += first;
    band.d += begin;
    band.rows = end - begin;
    return band;
  }
};
// What a step stores besides the weights and their last changes. A caller
// that knows nothing reads the source errors, or the gradients of a cleared
// block, before they are written again may leave them out, which spares
// their memory traffic: the weights come out the same.
struct TStepOutputs {
  bool errors = true;     // the source errors carried back
  bool gradients = true;  // the gradients (always stored when not cleared)
};
// cleared: the gradients are taken as 0.0 rather than read.
// REQUIRES: the arrays do not overlap.
void CarryBackAndStep(const TStepBlock& block, bool cleared, const TStepRule& rule,
                      const TStepOutputs& outputs = {});
// The kernel that CarryBackAndStep(block, cleared, rule, outputs) runs,
// chosen once for blocks of block's shape that are stepped many times.
using TStepKernel = void (*)(const TStepBlock& block, const TStepRule& rule);
TStepKernel StepKernelFor(const TStepBlock& block, bool cleared, const TStepRule& rule,
                          const TStepOutputs& outputs = {});

// ---------------------------------------------------------------------------
// The loops of a batch pass over a block of patterns, whose weights do not
// change: each array holds one row per pattern (or per neuron), ld values
// apart. Each sum is taken in the order of its one-weight rule, whatever
// the tiling, so the bits are those of the patterns taken one by one.

// v[i] := SigmoidValue(v[i]) for i < n, and v[p * n + k] :=
// SigmoidGainValue(gains[k], v[p * n + k]) for p < rows and k < n.
void Sigmoids(double* v, long n);
void SigmoidGains(double* v, int rows, int n, const double* gains);

// The forward sums: net[p][r] += the sum over c ascending of SumTerm with
// wt[c][r] and x[p][c], summed from 0.0 and added to net at the end, for p <
// patterns and r < rows. wt holds the weights turned, one row per source.
// REQUIRES: the three values past the end of wt's last row can be read.
void BlockSums(const double* wt, long ldw, const double* x, long ldx, int patterns, int rows,
               int cols, double* net, long ldnet);
// The carry-back: e[p][c] := ErrorTerm(e[p][c], w[r][c], d[p][r]) for r
// ascending, for p < patterns and c < cols.
void BlockCarryBack(const double* w, long ldw, const double* d, long ldd, int patterns, int rows,
                    int cols, double* e, long lde);
// The gradient sums: g[r][c] := GradientTerm(g[r][c], x[p][c], d[p][r]) for
// p ascending, for r < rows and c < cols; when store is given, only where
// store[r * ldg + c] is not 0 (the other gradients are left as they are).
void BlockGradients(const double* x, long ldx, const double* d, long ldd, int patterns, int rows,
                    int cols, double* g, long ldg, const unsigned char* store);

// CarryBackAndStep(block, true, rule, {false, false}) of a block without
// flags, which also leaves in sums[r] the forward sum of row r after its
// step with the values next, as AddRowSums adds it to a net of 0.0 (w *
// next[c] + sum, columns ascending, from 0.0). Each row is summed while its
// step has it in the cache, which spares reading the matrix once more for
// the forward pass of the pattern whose inputs next holds.
void StepAndSumRows(const TStepBlock& block, const TStepRule& rule, const double* next,
                    double* sums);

}  // namespace kernels
}  // namespace varnel

#endif  // NEURALNETS_KERNELS_H_
