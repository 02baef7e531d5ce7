#include "NeuralNets/Kernels.h"

#include "NeuralNets/ExpLanes.h"
#include "NeuralNets/Exponential.h"

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#include <immintrin.h>
#define VARNEL_AVX2_SUMS 1
#endif

namespace varnel {
namespace kernels {

// ---------------------------------------------------------------------------
// Forward sums

namespace {

double RowSum(const double* __restrict row, const double* __restrict x, int n) {
  double sum = 0.0;
  for (int c = 0; c < n; ++c) sum = SumTerm(sum, row[c], x[c]);
  return sum;
}

// K rows side by side, K independent sums in flight.
template <int K>
void RowSums(const double* const* rows, const double* __restrict x, int n, double* net) {
  double s[K] = {};
  for (int c = 0; c < n; ++c) {
    const double xc = x[c];
    for (int k = 0; k < K; ++k) s[k] = SumTerm(s[k], rows[k][c], xc);
  }
  for (int k = 0; k < K; ++k) net[k] += s[k];
}

// Eight, then four rows side by side, then the rows left, side by side.
void ScalarRowSums(const double* const* rows, int numRows, int numCols, const double* x,
                   double* net, int r) {
  for (; r + 8 <= numRows; r += 8) RowSums<8>(rows + r, x, numCols, net + r);
  for (; r + 4 <= numRows; r += 4) RowSums<4>(rows + r, x, numCols, net + r);
  switch (numRows - r) {
    case 3:
      return RowSums<3>(rows + r, x, numCols, net + r);
    case 2:
      return RowSums<2>(rows + r, x, numCols, net + r);
    case 1:
      net[r] += RowSum(rows[r], x, numCols);
      return;
    default:
      return;
  }
}

// RowSums over the selected weights, flags holding row k's bytes at k * n.
template <int K>
void SelectedRowSums(const double* const* rows, const unsigned char* __restrict flags,
                     unsigned char sel, const double* __restrict x, int n, double* net) {
  double s[K] = {};
  for (int c = 0; c < n; ++c) {
    const double xc = x[c];
    for (int k = 0; k < K; ++k) {
      s[k] = Choose(flags[static_cast<long>(k) * n + c], sel, SumTerm(s[k], rows[k][c], xc), s[k]);
    }
  }
  for (int k = 0; k < K; ++k) net[k] += s[k];
}

int ScalarSelectedRowSums(const double* const* rows, const unsigned char* flags, unsigned char sel,
                          int numRows, int numCols, const double* x, double* net, int r) {
  const auto at = [&](int row) { return flags + static_cast<long>(row) * numCols; };
  for (; r + 4 <= numRows; r += 4) SelectedRowSums<4>(rows + r, at(r), sel, x, numCols, net + r);
  for (; r < numRows; ++r) SelectedRowSums<1>(rows + r, at(r), sel, x, numCols, net + r);
  return r;
}

#ifdef VARNEL_AVX2_SUMS

// The selection masks of a 4 x 4 tile: the flags of four rows at column c
// (row k's at flags[k] + c), as one all-ones or all-zeros lane per row for
// each of the four columns.
struct TTileMasks {
  __m256d column[4];
};

// All ones in each lane whose byte (the low four of fourBytes) holds sel.
__attribute__((target("avx2"))) inline __m256d LaneMask(__m128i fourBytes, __m256i sel) {
  const __m256i lanes = _mm256_cvtepu8_epi64(fourBytes);
  return _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(lanes, sel), sel));
}

__attribute__((target("avx2"))) inline TTileMasks MasksOf(const unsigned char* const* flags, int c,
                                                          __m128i selBytes) {
  int bytes[4];
  for (int k = 0; k < 4; ++k) __builtin_memcpy(&bytes[k], flags[k] + c, 4);
  const __m128i byRow = _mm_setr_epi32(bytes[0], bytes[1], bytes[2], bytes[3]);
  // 0xff for each byte that holds sel, column after column.
  const __m128i held = _mm_cmpeq_epi8(_mm_and_si128(byRow, selBytes), selBytes);
  const __m128i byColumn =
      _mm_shuffle_epi8(held, _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
  // Each byte widened with its sign: 0xff to all ones.
  TTileMasks masks;
  masks.column[0] = _mm256_castsi256_pd(_mm256_cvtepi8_epi64(byColumn));
  masks.column[1] = _mm256_castsi256_pd(_mm256_cvtepi8_epi64(_mm_srli_si128(byColumn, 4)));
  masks.column[2] = _mm256_castsi256_pd(_mm256_cvtepi8_epi64(_mm_srli_si128(byColumn, 8)));
  masks.column[3] = _mm256_castsi256_pd(_mm256_cvtepi8_epi64(_mm_srli_si128(byColumn, 12)));
  return masks;
}

// G groups of four rows, one sum per lane: a 4 x 4 tile of each group is
// turned so that its columns lie in registers, and column c of the tile is
// added to the group's four sums before column c + 1, as in RowSum. The
// columns past the last whole tile are added one by one afterwards.
// kSelected: only the weights whose flags hold sel are added, each lane
// keeping its sum where its row's weight is passed over.
template <int G, bool kSelected>
__attribute__((target("avx2"))) void TiledRowSums(const double* const* rows,
                                                  const unsigned char* const* flagRows,
                                                  unsigned char sel, const double* x, int n,
                                                  double* net) {
  __m256d sums[G];
  for (int g = 0; g < G; ++g) sums[g] = _mm256_setzero_pd();
  const __m128i selBytes = _mm_set1_epi8(static_cast<char>(sel));
  int c = 0;
  for (; c + 4 <= n; c += 4) {
    const __m256d x0 = _mm256_broadcast_sd(x + c);
    const __m256d x1 = _mm256_broadcast_sd(x + c + 1);
    const __m256d x2 = _mm256_broadcast_sd(x + c + 2);
    const __m256d x3 = _mm256_broadcast_sd(x + c + 3);
    for (int g = 0; g < G; ++g) {
      const double* const* tile = rows + 4 * g;
      const __m256d a = _mm256_loadu_pd(tile[0] + c);
      const __m256d b = _mm256_loadu_pd(tile[1] + c);
      const __m256d d = _mm256_loadu_pd(tile[2] + c);
      const __m256d e = _mm256_loadu_pd(tile[3] + c);
      const __m256d ab02 = _mm256_unpacklo_pd(a, b);  // a0 b0 a2 b2
      const __m256d ab13 = _mm256_unpackhi_pd(a, b);  // a1 b1 a3 b3
      const __m256d de02 = _mm256_unpacklo_pd(d, e);
      const __m256d de13 = _mm256_unpackhi_pd(d, e);
      const __m256d col[4] = {
          _mm256_permute2f128_pd(ab02, de02, 0x20), _mm256_permute2f128_pd(ab13, de13, 0x20),
          _mm256_permute2f128_pd(ab02, de02, 0x31), _mm256_permute2f128_pd(ab13, de13, 0x31)};
      const __m256d xs[4] = {x0, x1, x2, x3};
      if (!kSelected) {
        for (int j = 0; j < 4; ++j) sums[g] = _mm256_add_pd(_mm256_mul_pd(col[j], xs[j]), sums[g]);
        continue;
      }
      const TTileMasks masks = MasksOf(flagRows + 4 * g, c, selBytes);
      for (int j = 0; j < 4; ++j) {
        const __m256d added = _mm256_add_pd(_mm256_mul_pd(col[j], xs[j]), sums[g]);
        sums[g] = _mm256_blendv_pd(sums[g], added, masks.column[j]);
      }
    }
  }
  for (int g = 0; g < G; ++g) {
    double lane[4];
    _mm256_storeu_pd(lane, sums[g]);
    for (int k = 0; k < 4; ++k) {
      const double* row = rows[4 * g + k];
      double sum = lane[k];
      for (int tail = c; tail < n; ++tail) {
        if (!kSelected || Selected(flagRows[4 * g + k][tail], sel)) {
          sum = SumTerm(sum, row[tail], x[tail]);
        }
      }
      net[4 * g + k] += sum;
    }
  }
}

// G groups of four rows from row r on.
template <int G, bool kSelected>
void TiledRowSumsFrom(int r, const double* const* rows, const unsigned char* flags,
                      unsigned char sel, int numCols, const double* x, double* net) {
  const unsigned char* flagRows[4 * G] = {};
  if (kSelected) {
    for (int k = 0; k < 4 * G; ++k) flagRows[k] = flags + static_cast<long>(r + k) * numCols;
  }
  TiledRowSums<G, kSelected>(rows + r, flagRows, sel, x, numCols, net + r);
}

// The last rem (1 to 3) rows from row r on, as a group of four whose lanes
// past them repeat the last row and are dropped.
template <bool kSelected>
void TiledLastRows(int r, int rem, const double* const* rows, const unsigned char* flags,
                   unsigned char sel, int numCols, const double* x, double* net) {
  const double* padded[4];
  const unsigned char* flagRows[4] = {};
  double sums[4] = {};
  for (int k = 0; k < 4; ++k) {
    const int row = r + (k < rem ? k : rem - 1);
    padded[k] = rows[row];
    if (kSelected) flagRows[k] = flags + static_cast<long>(row) * numCols;
    if (k < rem) sums[k] = net[row];
  }
  TiledRowSums<1, kSelected>(padded, flagRows, sel, x, numCols, sums);
  for (int k = 0; k < rem; ++k) net[r + k] = sums[k];
}

// Sixteen, eight, then four rows at a time, and the rows left over as a
// group of four.
template <bool kSelected>
void AvxRowSums(const double* const* rows, const unsigned char* flags, unsigned char sel,
                int numRows, int numCols, const double* x, double* net) {
  int r = 0;
  for (; r + 16 <= numRows; r += 16) {
    TiledRowSumsFrom<4, kSelected>(r, rows, flags, sel, numCols, x, net);
  }
  for (; r + 8 <= numRows; r += 8) {
    TiledRowSumsFrom<2, kSelected>(r, rows, flags, sel, numCols, x, net);
  }
  for (; r + 4 <= numRows; r += 4) {
    TiledRowSumsFrom<1, kSelected>(r, rows, flags, sel, numCols, x, net);
  }
  if (r == numRows) return;
  // Short rows left over are summed faster one by one than through a tile.
  constexpr int kLongRows = 32;
  if (numCols >= kLongRows) {
    TiledLastRows<kSelected>(r, numRows - r, rows, flags, sel, numCols, x, net);
  } else if (kSelected) {
    ScalarSelectedRowSums(rows, flags, sel, numRows, numCols, x, net, r);
  } else {
    ScalarRowSums(rows, numRows, numCols, x, net, r);
  }
}

// Asked once at start-up (a function-local static would be guarded at
// every call); the processor's features are read before any constructor.
bool DetectAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
const bool kHasAvx2 = DetectAvx2();

bool HasAvx2() { return kHasAvx2; }

#endif

}  // namespace

void AddRowSums(const double* const* rows, int numRows, int numCols, const double* x, double* net) {
  if (numCols == 1) {
    // A bias: one term per row.
    for (int r = 0; r < numRows; ++r) net[r] += SumTerm(0.0, rows[r][0], x[0]);
    return;
  }
#ifdef VARNEL_AVX2_SUMS
  // A tile needs four columns; rows of fewer than eight are summed faster
  // side by side than turned.
  if (numCols >= 8 && HasAvx2()) {
    AvxRowSums<false>(rows, nullptr, 0, numRows, numCols, x, net);
    return;
  }
#endif
  ScalarRowSums(rows, numRows, numCols, x, net, 0);
}

void AddSelectedRowSums(const double* const* rows, const unsigned char* flags, unsigned char sel,
                        int numRows, int numCols, const double* x, double* net) {
#ifdef VARNEL_AVX2_SUMS
  if (numCols >= 4 && HasAvx2()) {
    AvxRowSums<true>(rows, flags, sel, numRows, numCols, x, net);
    return;
  }
#endif
  ScalarSelectedRowSums(rows, flags, sel, numRows, numCols, x, net, 0);
}

// ---------------------------------------------------------------------------
// Deltas

namespace {

template <TDeltaRule kRule>
void DeltasOf(double* __restrict e, const double* __restrict y, const double* __restrict gains,
              int n) {
  for (int k = 0; k < n; ++k) e[k] = Delta(kRule, e[k], y[k], gains == nullptr ? 1.0 : gains[k]);
}

void NoDeltas(double* /*e*/, const double* /*y*/, const double* /*gains*/, int /*n*/) {}

#ifdef VARNEL_AVX2_SUMS
// DeltasOf the logistic rules four neurons at a time, the operations of
// Delta lane by lane (gains of 1.0 where none are given), the last one to
// three as there.
template <TDeltaRule kRule>
__attribute__((target("avx2"))) void LaneDeltas(double* __restrict e, const double* __restrict y,
                                                const double* __restrict gains, int n) {
  static_assert(kRule == TDeltaRule::kSigmoid || kRule == TDeltaRule::kSigmoidGain, "logistic");
  const __m256d one = _mm256_set1_pd(1.0);
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    const __m256d out = _mm256_loadu_pd(y + k);
    __m256d delta = _mm256_loadu_pd(e + k);
    if (kRule == TDeltaRule::kSigmoidGain) {
      delta = _mm256_mul_pd(delta, gains == nullptr ? one : _mm256_loadu_pd(gains + k));
    }
    delta = _mm256_mul_pd(_mm256_mul_pd(delta, out), _mm256_sub_pd(one, out));
    _mm256_storeu_pd(e + k, delta);
  }
  for (; k < n; ++k) e[k] = Delta(kRule, e[k], y[k], gains == nullptr ? 1.0 : gains[k]);
}
#endif

}  // namespace

TDeltasKernel DeltasKernelFor(TDeltaRule rule) {
#ifdef VARNEL_AVX2_SUMS
  if (rule == TDeltaRule::kSigmoid && HasAvx2()) return &LaneDeltas<TDeltaRule::kSigmoid>;
  if (rule == TDeltaRule::kSigmoidGain && HasAvx2()) return &LaneDeltas<TDeltaRule::kSigmoidGain>;
#endif
  switch (rule) {
    case TDeltaRule::kGain:
      return &DeltasOf<TDeltaRule::kGain>;
    case TDeltaRule::kSigmoid:
      return &DeltasOf<TDeltaRule::kSigmoid>;
    case TDeltaRule::kTanh:
      return &DeltasOf<TDeltaRule::kTanh>;
    case TDeltaRule::kSigmoidGain:
      return &DeltasOf<TDeltaRule::kSigmoidGain>;
    case TDeltaRule::kTanhGain:
      return &DeltasOf<TDeltaRule::kTanhGain>;
    case TDeltaRule::kNone:
    case TDeltaRule::kUnchanged:
      break;
  }
  return &NoDeltas;
}

void Deltas(TDeltaRule rule, double* e, const double* y, const double* gains, int n) {
  switch (rule) {
    case TDeltaRule::kGain:
      return DeltasOf<TDeltaRule::kGain>(e, y, gains, n);
    case TDeltaRule::kSigmoid:
      return DeltasOf<TDeltaRule::kSigmoid>(e, y, gains, n);
    case TDeltaRule::kTanh:
      return DeltasOf<TDeltaRule::kTanh>(e, y, gains, n);
    case TDeltaRule::kSigmoidGain:
      return DeltasOf<TDeltaRule::kSigmoidGain>(e, y, gains, n);
    case TDeltaRule::kTanhGain:
      return DeltasOf<TDeltaRule::kTanhGain>(e, y, gains, n);
    case TDeltaRule::kNone:
    case TDeltaRule::kUnchanged:
      return;
  }
}

// ---------------------------------------------------------------------------
// Carry-back

namespace {

VARNEL_VECTOR_CLONES void CarryErrors(const double* __restrict w, double d, double* __restrict e,
                                      int n) {
  for (int i = 0; i < n; ++i) e[i] = ErrorTerm(e[i], w[i], d);
}

// Four consecutive rows in one pass: every e[i] still takes row r's term
// before row r + 1's.
VARNEL_VECTOR_CLONES void CarryFourRowsErrors(const double* __restrict w,
                                              const double* __restrict d, double* __restrict e,
                                              int n, int stride) {
  const double* __restrict w0 = w;
  const double* __restrict w1 = w + stride;
  const double* __restrict w2 = w + 2 * stride;
  const double* __restrict w3 = w + 3 * stride;
  for (int i = 0; i < n; ++i) {
    e[i] = ErrorTerm(ErrorTerm(ErrorTerm(ErrorTerm(e[i], w0[i], d[0]), w1[i], d[1]), w2[i], d[2]),
                     w3[i], d[3]);
  }
}

// The whole carry-back of four consecutive rows in one pass: errors as in
// CarryFourRowsErrors, and each row's gradients.
VARNEL_VECTOR_CLONES void CarryFourRowsBack(const double* __restrict w, double* __restrict g,
                                            const double* __restrict x, const double* __restrict d,
                                            double* __restrict e, int n, int stride) {
  const double* __restrict w0 = w;
  const double* __restrict w1 = w + stride;
  const double* __restrict w2 = w + 2 * stride;
  const double* __restrict w3 = w + 3 * stride;
  double* __restrict g0 = g;
  double* __restrict g1 = g + stride;
  double* __restrict g2 = g + 2 * stride;
  double* __restrict g3 = g + 3 * stride;
  for (int i = 0; i < n; ++i) {
    e[i] = ErrorTerm(ErrorTerm(ErrorTerm(ErrorTerm(e[i], w0[i], d[0]), w1[i], d[1]), w2[i], d[2]),
                     w3[i], d[3]);
    g0[i] = GradientTerm(g0[i], x[i], d[0]);
    g1[i] = GradientTerm(g1[i], x[i], d[1]);
    g2[i] = GradientTerm(g2[i], x[i], d[2]);
    g3[i] = GradientTerm(g3[i], x[i], d[3]);
  }
}

}  // namespace

VARNEL_VECTOR_CLONES void CarryBack(const double* __restrict w, double* __restrict g,
                                    const double* __restrict x, double d, double* __restrict e,
                                    int n) {
  for (int i = 0; i < n; ++i) {
    e[i] = ErrorTerm(e[i], w[i], d);
    g[i] = GradientTerm(g[i], x[i], d);
  }
}

void CarryBackMatrix(const double* w, double* g, const double* x, const double* d, double* e,
                     int rows, int cols, int stride) {
  int r = 0;
  for (; r + 4 <= rows; r += 4) {
    const long at = static_cast<long>(r) * stride;
    CarryFourRowsBack(w + at, g + at, x, d + r, e, cols, stride);
  }
  for (; r < rows; ++r) {
    const long at = static_cast<long>(r) * stride;
    CarryBack(w + at, g + at, x, d[r], e, cols);
  }
}

namespace {

// CarryFourRowsErrors and CarryErrors over the selected weights.
VARNEL_VECTOR_CLONES void CarryFourRowsSelectedErrorsLoop(const double* __restrict w,
                                                          const double* __restrict d,
                                                          double* __restrict e,
                                                          const unsigned char* __restrict f,
                                                          unsigned char sel, int n, int stride) {
  for (int i = 0; i < n; ++i) {
    double error = e[i];
    for (int k = 0; k < 4; ++k) {
      const long at = static_cast<long>(k) * stride + i;
      const double carried = ErrorTerm(error, w[at], d[k]);
      error = Choose(f[at], sel, carried, error);
    }
    e[i] = error;
  }
}

#ifdef VARNEL_AVX2_SUMS
// CarryFourRowsSelectedErrorsLoop four errors at a time, each lane kept by
// a blend where the row's weight is not selected; returns how many of the n
// errors it has carried (a multiple of four).
__attribute__((target("avx2"))) int CarryFourRowsSelectedErrorQuads(const double* w,
                                                                    const double* d, double* e,
                                                                    const unsigned char* f,
                                                                    unsigned char sel, int n,
                                                                    int stride) {
  const __m256i selLanes = _mm256_set1_epi64x(sel);
  const __m256d deltas[4] = {_mm256_set1_pd(d[0]), _mm256_set1_pd(d[1]), _mm256_set1_pd(d[2]),
                             _mm256_set1_pd(d[3])};
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m256d error = _mm256_loadu_pd(e + i);
    for (int k = 0; k < 4; ++k) {
      const long at = static_cast<long>(k) * stride + i;
      int bytes;
      std::memcpy(&bytes, f + at, sizeof bytes);
      const __m256d on = LaneMask(_mm_cvtsi32_si128(bytes), selLanes);
      const __m256d carried =
          _mm256_add_pd(error, _mm256_mul_pd(_mm256_loadu_pd(w + at), deltas[k]));
      error = _mm256_blendv_pd(error, carried, on);
    }
    _mm256_storeu_pd(e + i, error);
  }
  return i;
}
#endif

// The errors of four consecutive rows over the selected weights: every e[i]
// takes row r's term before row r + 1's.
void CarryFourRowsSelectedErrors(const double* w, const double* d, double* e,
                                 const unsigned char* f, unsigned char sel, int n, int stride) {
  int done = 0;
#ifdef VARNEL_AVX2_SUMS
  if (HasAvx2()) done = CarryFourRowsSelectedErrorQuads(w, d, e, f, sel, n, stride);
#endif
  if (done == n) return;
  CarryFourRowsSelectedErrorsLoop(w + done, d, e + done, f + done, sel, n - done, stride);
}

VARNEL_VECTOR_CLONES void CarrySelectedErrors(const double* __restrict w, double d,
                                              double* __restrict e,
                                              const unsigned char* __restrict f, unsigned char sel,
                                              int n) {
  for (int i = 0; i < n; ++i) {
    const double carried = ErrorTerm(e[i], w[i], d);
    e[i] = Choose(f[i], sel, carried, e[i]);
  }
}

VARNEL_VECTOR_CLONES void AddSelectedGradients(double* __restrict g, const double* __restrict x,
                                               double d, const unsigned char* __restrict f,
                                               unsigned char sel, int n) {
  for (int i = 0; i < n; ++i) {
    const double grad = GradientTerm(g[i], x[i], d);
    g[i] = Choose(f[i], sel, grad, g[i]);
  }
}

}  // namespace

void CarryBackSelectedMatrix(const double* w, double* g, const double* x, const double* d,
                             double* e, const unsigned char* flags, unsigned char sel, int rows,
                             int cols, int stride) {
  int r = 0;
  for (; r + 4 <= rows; r += 4) {
    const long at = static_cast<long>(r) * stride;
    CarryFourRowsSelectedErrors(w + at, d + r, e, flags + at, sel, cols, stride);
    for (int k = r; k < r + 4; ++k) {
      const long row = static_cast<long>(k) * stride;
      AddSelectedGradients(g + row, x, d[k], flags + row, sel, cols);
    }
  }
  for (; r < rows; ++r) {
    const long at = static_cast<long>(r) * stride;
    CarrySelectedErrors(w + at, d[r], e, flags + at, sel, cols);
    AddSelectedGradients(g + at, x, d[r], flags + at, sel, cols);
  }
}

// ---------------------------------------------------------------------------
// Steps and penalties

VARNEL_VECTOR_CLONES void GradientSteps(double* __restrict w, const double* __restrict g, int n,
                                        double rate) {
  for (int i = 0; i < n; ++i) w[i] = GradientStep(w[i], g[i], rate);
}

VARNEL_VECTOR_CLONES void MomentumSteps(double* __restrict w, const double* __restrict g,
                                        double* __restrict last, int n, double rate,
                                        double momentum) {
  const double negRate = -rate;
  for (int i = 0; i < n; ++i) {
    const double change = MomentumChange(g[i], last[i], negRate, momentum);
    last[i] = change;
    w[i] += change;
  }
}

VARNEL_VECTOR_CLONES void SelectedGradientSteps(double* __restrict w, const double* __restrict g,
                                                const unsigned char* __restrict flags,
                                                unsigned char sel, int n, double rate) {
  for (int i = 0; i < n; ++i) {
    const double stepped = GradientStep(w[i], g[i], rate);
    w[i] = Choose(flags[i], sel, stepped, w[i]);
  }
}

VARNEL_VECTOR_CLONES void SelectedMomentumSteps(double* __restrict w, const double* __restrict g,
                                                double* __restrict last,
                                                const unsigned char* __restrict flags,
                                                unsigned char sel, int n, double rate,
                                                double momentum) {
  const double negRate = -rate;
  for (int i = 0; i < n; ++i) {
    const double change = MomentumChange(g[i], last[i], negRate, momentum);
    const double stepped = w[i] + change;
    last[i] = Choose(flags[i], sel, change, last[i]);
    w[i] = Choose(flags[i], sel, stepped, w[i]);
  }
}

void AddQuadPenalty(const double* w, double* g, int n, double k1, double k2, double beta) {
  for (int i = 0; i < n; ++i) g[i] += QuadPenaltyGradient(w[i], k1, k2, beta);
}

void AddLwfPenalty(const double* w, double* g, int n, double f, double r) {
  for (int i = 0; i < n; ++i) g[i] += LwfPenaltyGradient(w[i], f, r);
}

// ---------------------------------------------------------------------------
// The online step

namespace {

// What one instance of the step kernels does: kCleared, the gradients were
// 0.0 and are written as 0.0 + x * d; kMomentum, the rule's momentum;
// kSelected, only the weights the flags select; kErrors, the errors are
// carried back; kGradients, the gradients are stored.
template <bool C, bool M, bool S, bool E, bool G>
struct TStepKind {
  static constexpr bool kCleared = C;
  static constexpr bool kMomentum = M;
  static constexpr bool kSelected = S;
  static constexpr bool kErrors = E;
  static constexpr bool kGradients = G;
};

// The gradient of one weight completed and its step taken; returns the new
// weight.
template <class K>
inline double CompleteAndStep(double w, double* g, double* last, double x, double d, double rate,
                              double momentum) {
  const double grad = GradientTerm(K::kCleared ? 0.0 : *g, x, d);
  if (K::kGradients) *g = grad;
  if (!K::kMomentum) return GradientStep(w, grad, rate);
  const double change = MomentumChange(grad, *last, -rate, momentum);
  *last = change;
  return w + change;
}

template <class K>
VARNEL_VECTOR_CLONES void StepRow(double* __restrict w, double* __restrict g,
                                  double* __restrict last, const double* __restrict x, double d,
                                  int n, double rate, double momentum) {
  // Two vectors an iteration: the loop's own count and jump are a quarter
  // of a one-vector iteration.
#pragma GCC unroll 2
  for (int i = 0; i < n; ++i) {
    w[i] =
        CompleteAndStep<K>(w[i], g + i, K::kMomentum ? last + i : nullptr, x[i], d, rate, momentum);
  }
}

// StepRow of the selected weights: every value is worked out and kept only
// where the weight is selected.
template <class K>
VARNEL_VECTOR_CLONES void StepSelectedRow(double* __restrict w, double* __restrict g,
                                          double* __restrict last, const double* __restrict x,
                                          double d, const unsigned char* __restrict f,
                                          unsigned char sel, int n, double rate, double momentum) {
  for (int i = 0; i < n; ++i) {
    const double grad = GradientTerm(K::kCleared ? 0.0 : g[i], x[i], d);
    if (K::kGradients) g[i] = Choose(f[i], sel, grad, g[i]);
    if (!K::kMomentum) {
      w[i] = Choose(f[i], sel, GradientStep(w[i], grad, rate), w[i]);
      continue;
    }
    const double change = MomentumChange(grad, last[i], -rate, momentum);
    last[i] = Choose(f[i], sel, change, last[i]);
    w[i] = Choose(f[i], sel, w[i] + change, w[i]);
  }
}

#ifdef VARNEL_AVX2_SUMS
// StepSelectedRow four weights at a time, each lane of a result kept by a
// blend where its weight is selected; returns how many of the n weights it
// has stepped (a multiple of four).
template <class K>
__attribute__((target("avx2"))) int StepSelectedQuads(double* w, double* g, double* last,
                                                      const double* x, double d,
                                                      const unsigned char* f, unsigned char sel,
                                                      int n, double rate, double momentum) {
  const __m256i selLanes = _mm256_set1_epi64x(sel);
  const __m256d dLanes = _mm256_set1_pd(d);
  const __m256d rateLanes = _mm256_set1_pd(rate);
  const __m256d negRate = _mm256_set1_pd(-rate);
  const __m256d momentumLanes = _mm256_set1_pd(momentum);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    int bytes;
    std::memcpy(&bytes, f + i, sizeof bytes);
    const __m256d on = LaneMask(_mm_cvtsi32_si128(bytes), selLanes);
    const __m256d xd = _mm256_mul_pd(_mm256_loadu_pd(x + i), dLanes);
    const __m256d oldG = K::kCleared ? _mm256_setzero_pd() : _mm256_loadu_pd(g + i);
    const __m256d grad = _mm256_add_pd(oldG, xd);
    if (K::kGradients) {
      _mm256_storeu_pd(g + i, _mm256_blendv_pd(_mm256_loadu_pd(g + i), grad, on));
    }
    const __m256d weight = _mm256_loadu_pd(w + i);
    if (!K::kMomentum) {
      const __m256d stepped = _mm256_sub_pd(weight, _mm256_mul_pd(rateLanes, grad));
      _mm256_storeu_pd(w + i, _mm256_blendv_pd(weight, stepped, on));
      continue;
    }
    const __m256d lastChange = _mm256_loadu_pd(last + i);
    const __m256d change =
        _mm256_add_pd(_mm256_mul_pd(negRate, grad), _mm256_mul_pd(momentumLanes, lastChange));
    _mm256_storeu_pd(last + i, _mm256_blendv_pd(lastChange, change, on));
    _mm256_storeu_pd(w + i, _mm256_blendv_pd(weight, _mm256_add_pd(weight, change), on));
  }
  return i;
}
#endif

// StepSelectedRow, four weights at a time where the processor allows.
template <class K>
void StepSelected(double* w, double* g, double* last, const double* x, double d,
                  const unsigned char* f, unsigned char sel, int n, double rate, double momentum) {
  int done = 0;
#ifdef VARNEL_AVX2_SUMS
  if (HasAvx2()) done = StepSelectedQuads<K>(w, g, last, x, d, f, sel, n, rate, momentum);
#endif
  if (done == n) return;
  StepSelectedRow<K>(w + done, g + done, K::kMomentum ? last + done : nullptr, x + done, d,
                     f + done, sel, n - done, rate, momentum);
}

// The step of one weight in place, kept only where the weight is selected:
// CompleteAndStep for the narrow kernels below.
template <class K>
inline void StepOne(double* w, double* g, double* last, double x, double d, const unsigned char* f,
                    unsigned char sel, double rate, double momentum) {
  if (!K::kSelected) {
    *w = CompleteAndStep<K>(*w, g, last, x, d, rate, momentum);
    return;
  }
  const double grad = GradientTerm(K::kCleared ? 0.0 : *g, x, d);
  if (K::kGradients) *g = Choose(*f, sel, grad, *g);
  if (!K::kMomentum) {
    *w = Choose(*f, sel, GradientStep(*w, grad, rate), *w);
    return;
  }
  const double change = MomentumChange(grad, *last, -rate, momentum);
  *last = Choose(*f, sel, change, *last);
  *w = Choose(*f, sel, *w + change, *w);
}

// A matrix of few columns, row by row within one call (a call per row would
// cost more than so short a row): each row carries its errors back, every
// source error taking the rows' terms in row order, and then steps.
template <class K>
VARNEL_VECTOR_CLONES void CarryAndStepNarrow(double* __restrict w, double* __restrict g,
                                             double* __restrict last, const double* __restrict x,
                                             const double* __restrict d, double* __restrict e,
                                             const unsigned char* __restrict f, unsigned char sel,
                                             int rows, int cols, int stride, double rate,
                                             double momentum) {
  for (int r = 0; r < rows; ++r) {
    const long at = static_cast<long>(r) * stride;
    const double dr = d[r];
    if (K::kErrors) {
      for (int i = 0; i < cols; ++i) {
        const double carried = ErrorTerm(e[i], w[at + i], dr);
        e[i] = K::kSelected ? Choose(f[at + i], sel, carried, e[i]) : carried;
      }
    }
    for (int i = 0; i < cols; ++i) {
      StepOne<K>(w + at + i, g + at + i, K::kMomentum ? last + at + i : nullptr, x[i], dr,
                 K::kSelected ? f + at + i : nullptr, sel, rate, momentum);
    }
  }
}

// A matrix of one column (a bias): its error takes the rows' terms in row
// order, and its weights, one per row, step side by side.
template <class K>
VARNEL_VECTOR_CLONES void CarryAndStepColumn(double* __restrict w, double* __restrict g,
                                             double* __restrict last, double x,
                                             const double* __restrict d, double* __restrict e,
                                             const unsigned char* __restrict f, unsigned char sel,
                                             int rows, int stride, double rate, double momentum) {
  if (K::kErrors) {
    double error = *e;
    for (int r = 0; r < rows; ++r) {
      const long at = static_cast<long>(r) * stride;
      const double carried = ErrorTerm(error, w[at], d[r]);
      error = K::kSelected ? Choose(f[at], sel, carried, error) : carried;
    }
    *e = error;
  }
  for (int r = 0; r < rows; ++r) {
    const long at = static_cast<long>(r) * stride;
    StepOne<K>(w + at, g + at, K::kMomentum ? last + at : nullptr, x, d[r],
               K::kSelected ? f + at : nullptr, sel, rate, momentum);
  }
}

// The errors of a block of four rows (or of one) carried back.
template <class K>
void CarryRowsErrors(const TStepBlock& b, int r, int block, int stride) {
  const long first = static_cast<long>(r) * stride;
  if (K::kSelected && block == 4) {
    CarryFourRowsSelectedErrors(b.w + first, b.d + r, b.e, b.flags + first, b.sel, b.cols, stride);
  } else if (K::kSelected) {
    CarrySelectedErrors(b.w + first, b.d[r], b.e, b.flags + first, b.sel, b.cols);
  } else if (block == 4) {
    CarryFourRowsErrors(b.w + first, b.d + r, b.e, b.cols, stride);
  } else {
    CarryErrors(b.w + first, b.d[r], b.e, b.cols);
  }
}

// Blocks of four rows carry their errors back, then each of the rows steps.
template <class K>
void CarryAndStepWide(const TStepBlock& b, int stride, double rate, double momentum) {
  for (int r = 0; r < b.rows;) {
    const int block = b.rows - r >= 4 ? 4 : 1;
    if (K::kErrors) CarryRowsErrors<K>(b, r, block, stride);
    for (int k = r; k < r + block; ++k) {
      const long at = static_cast<long>(k) * stride;
      double* last = K::kMomentum ? b.last + at : nullptr;
      if (K::kSelected) {
        StepSelected<K>(b.w + at, b.g + at, last, b.x, b.d[k], b.flags + at, b.sel, b.cols, rate,
                        momentum);
      } else {
        StepRow<K>(b.w + at, b.g + at, last, b.x, b.d[k], b.cols, rate, momentum);
      }
    }
    r += block;
  }
}

#ifdef VARNEL_AVX2_SUMS
// CarryAndStepNarrow of a matrix whose rows are whole vectors of four and
// whose weights are all taken (K::kSelected false): four columns at a time
// down the rows, without a loop's remainder, the operations of
// CompleteAndStep and ErrorTerm lane by lane. The four source errors stay
// in a register while they take the rows' terms in row order, rather than
// being loaded and stored again for every row.
template <class K>
__attribute__((target("avx2"))) void CarryAndStepQuads(double* w, double* g, double* last,
                                                       const double* x, const double* d, double* e,
                                                       int rows, int cols, int stride, double rate,
                                                       double momentum) {
  const __m256d rateLanes = _mm256_set1_pd(rate);
  const __m256d negRate = _mm256_set1_pd(-rate);
  const __m256d momentumLanes = _mm256_set1_pd(momentum);
  for (int i = 0; i < cols; i += 4) {
    const __m256d xs = _mm256_loadu_pd(x + i);
    __m256d errors = K::kErrors ? _mm256_loadu_pd(e + i) : _mm256_setzero_pd();
    for (int r = 0; r < rows; ++r) {
      const long at = static_cast<long>(r) * stride + i;
      const __m256d dr = _mm256_set1_pd(d[r]);
      const __m256d weight = _mm256_loadu_pd(w + at);
      if (K::kErrors) errors = _mm256_add_pd(errors, _mm256_mul_pd(weight, dr));
      const __m256d xd = _mm256_mul_pd(xs, dr);
      const __m256d oldG = K::kCleared ? _mm256_setzero_pd() : _mm256_loadu_pd(g + at);
      const __m256d grad = _mm256_add_pd(oldG, xd);
      if (K::kGradients) _mm256_storeu_pd(g + at, grad);
      if (!K::kMomentum) {
        _mm256_storeu_pd(w + at, _mm256_sub_pd(weight, _mm256_mul_pd(rateLanes, grad)));
        continue;
      }
      const __m256d change = _mm256_add_pd(
          _mm256_mul_pd(negRate, grad), _mm256_mul_pd(momentumLanes, _mm256_loadu_pd(last + at)));
      _mm256_storeu_pd(last + at, change);
      _mm256_storeu_pd(w + at, _mm256_add_pd(weight, change));
    }
    if (K::kErrors) _mm256_storeu_pd(e + i, errors);
  }
}
#endif

#ifdef VARNEL_AVX2_SUMS
// Whether CarryAndStepQuads takes the block.
template <class K>
bool InQuads(const TStepBlock& b) {
  return !K::kSelected && b.cols % 4 == 0 && HasAvx2();
}
#endif

template <class K, bool kNarrow>
void CarryAndStep(const TStepBlock& b, const TStepRule& rule) {
  const int stride = b.stride == 0 ? b.cols : b.stride;
  if (kNarrow && b.cols == 1 && stride == 1 && !K::kErrors && !K::kSelected) {
    // A column whose weights lie side by side, carrying nothing back, steps
    // as one row, the deltas and the source output trading places (x * d
    // either way).
    StepRow<K>(b.w, b.g, b.last, b.d, b.x[0], b.rows, rule.learningRate, rule.momentum);
  } else if (kNarrow && b.cols == 1) {
    CarryAndStepColumn<K>(b.w, b.g, b.last, b.x[0], b.d, b.e, b.flags, b.sel, b.rows, stride,
                          rule.learningRate, rule.momentum);
#ifdef VARNEL_AVX2_SUMS
  } else if (kNarrow && InQuads<K>(b)) {
    CarryAndStepQuads<K>(b.w, b.g, b.last, b.x, b.d, b.e, b.rows, b.cols, stride, rule.learningRate,
                         rule.momentum);
#endif
  } else if (kNarrow) {
    CarryAndStepNarrow<K>(b.w, b.g, b.last, b.x, b.d, b.e, b.flags, b.sel, b.rows, b.cols, stride,
                          rule.learningRate, rule.momentum);
  } else {
    CarryAndStepWide<K>(b, stride, rule.learningRate, rule.momentum);
  }
}

#ifdef VARNEL_AVX2_SUMS
// CarryAndStep of a block that CarryAndStepQuads takes, as a kernel of its
// own, spared the choosing (built for AVX2 as well, so that the loop is
// inlined in it).
template <class K>
__attribute__((target("avx2"))) void QuadsKernel(const TStepBlock& b, const TStepRule& rule) {
  const int stride = b.stride == 0 ? b.cols : b.stride;
  CarryAndStepQuads<K>(b.w, b.g, b.last, b.x, b.d, b.e, b.rows, b.cols, stride, rule.learningRate,
                       rule.momentum);
}

// CarryAndStep of a column whose weights lie side by side and that carries
// nothing back (a bias): stepped as one row, as there, four weights at a
// time in AVX2 registers and the last one to three as in StepRow.
template <class K>
__attribute__((target("avx2"))) void ColumnKernel(const TStepBlock& b, const TStepRule& rule) {
  double* __restrict w = b.w;
  double* __restrict g = b.g;
  double* __restrict last = b.last;
  const double* __restrict d = b.d;
  const int rows = b.rows;
  const double x = b.x[0];
  const double rate = rule.learningRate;
  const double momentum = rule.momentum;
  const __m256d xLanes = _mm256_set1_pd(x);
  const __m256d rateLanes = _mm256_set1_pd(rate);
  const __m256d negRate = _mm256_set1_pd(-rate);
  const __m256d momentumLanes = _mm256_set1_pd(momentum);
  int r = 0;
  for (; r + 4 <= rows; r += 4) {
    const __m256d xd = _mm256_mul_pd(_mm256_loadu_pd(d + r), xLanes);
    const __m256d oldG = K::kCleared ? _mm256_setzero_pd() : _mm256_loadu_pd(g + r);
    const __m256d grad = _mm256_add_pd(oldG, xd);
    if (K::kGradients) _mm256_storeu_pd(g + r, grad);
    const __m256d weight = _mm256_loadu_pd(w + r);
    if (!K::kMomentum) {
      _mm256_storeu_pd(w + r, _mm256_sub_pd(weight, _mm256_mul_pd(rateLanes, grad)));
      continue;
    }
    const __m256d change = _mm256_add_pd(_mm256_mul_pd(negRate, grad),
                                         _mm256_mul_pd(momentumLanes, _mm256_loadu_pd(last + r)));
    _mm256_storeu_pd(last + r, change);
    _mm256_storeu_pd(w + r, _mm256_add_pd(weight, change));
  }
  for (; r < rows; ++r) {
    w[r] =
        CompleteAndStep<K>(w[r], g + r, K::kMomentum ? last + r : nullptr, d[r], x, rate, momentum);
  }
}
#endif

// The kernel of a narrow block (see TKernelChoice): the row kernel it runs
// when that is known from its shape, else CarryAndStep, which chooses.
template <class K>
TStepKernel NarrowKernel([[maybe_unused]] const TStepBlock& b) {
#ifdef VARNEL_AVX2_SUMS
  const int stride = b.stride == 0 ? b.cols : b.stride;
  if (b.cols == 1 && stride == 1 && !K::kErrors && !K::kSelected && HasAvx2()) {
    return &ColumnKernel<K>;
  }
  if (InQuads<K>(b)) return &QuadsKernel<K>;
#endif
  return &CarryAndStep<K, true>;
}

// The kernel of the kind with the bool choices made so far (Chosen) and the
// remaining ones given at run time, one template argument at a time.
template <bool... Chosen>
struct TKernelChoice {
  template <class... Rest>
  static TStepKernel Of(const TStepBlock& block, bool next, Rest... rest) {
    if (next) return TKernelChoice<Chosen..., true>::Of(block, rest...);
    return TKernelChoice<Chosen..., false>::Of(block, rest...);
  }
  static TStepKernel Of(const TStepBlock& block) {
    using K = TStepKind<Chosen...>;
    // Calls of the row kernels would cost more than rows this short, and
    // fewer than four rows gain nothing from carrying four at once.
    constexpr int kNarrow = 16;
    if (block.cols < kNarrow || block.rows < 4) return NarrowKernel<K>(block);
    return &CarryAndStep<K, false>;
  }
};

}  // namespace

TStepKernel StepKernelFor(const TStepBlock& block, bool cleared, const TStepRule& rule,
                          const TStepOutputs& outputs) {
  // Gradients that are not cleared add up from pattern to pattern: they are
  // always stored.
  return TKernelChoice<>::Of(block, cleared, rule.WithMomentum(), block.flags != nullptr,
                             outputs.errors, outputs.gradients || !cleared);
}

void CarryBackAndStep(const TStepBlock& block, bool cleared, const TStepRule& rule,
                      const TStepOutputs& outputs) {
  StepKernelFor(block, cleared, rule, outputs)(block, rule);
}

namespace {

template <bool kMomentum>
void StepAndSumRowsOf(const TStepBlock& b, const TStepRule& rule, const double* next,
                      double* sums) {
  using K = TStepKind<true, kMomentum, false, false, false>;
  const int stride = b.stride == 0 ? b.cols : b.stride;
  // Eight rows stepped, then summed side by side: a band small enough to
  // stay in the first-level cache with its last changes.
  constexpr int kBand = 8;
  const double* band[kBand];
  for (int r = 0; r < b.rows; r += kBand) {
    const int n = b.rows - r < kBand ? b.rows - r : kBand;
    for (int k = 0; k < n; ++k) {
      const long at = static_cast<long>(r + k) * stride;
      StepRow<K>(b.w + at, b.g + at, kMomentum ? b.last + at : nullptr, b.x, b.d[r + k], b.cols,
                 rule.learningRate, rule.momentum);
      band[k] = b.w + at;
      sums[r + k] = 0.0;
    }
    AddRowSums(band, n, b.cols, next, sums + r);
  }
}

}  // namespace

void StepAndSumRows(const TStepBlock& block, const TStepRule& rule, const double* next,
                    double* sums) {
  if (rule.WithMomentum()) return StepAndSumRowsOf<true>(block, rule, next, sums);
  StepAndSumRowsOf<false>(block, rule, next, sums);
}

// ---------------------------------------------------------------------------
// Block products of a batch pass

namespace {

#if defined(__GNUC__)
#define VARNEL_INLINE inline __attribute__((always_inline))
#else
#define VARNEL_INLINE inline
#endif

// The three block loops are one product: out[i][j] gains a[k][j] * b(i, k)
// for k ascending, where b(i, k) = b[i * bi + k * bk]. Each out[i][j] is one
// sum, acc + a * b at every step, as SumTerm, ErrorTerm and GradientTerm
// take it (kFromZero: summed from 0.0 and added to out at the end, as a
// forward sum is; otherwise summed on from out). A tile of NI x NJ sums is
// kept in registers, the NJ lanes side by side, over the whole of k.
template <int NI, int NJ, bool kFromZero>
VARNEL_INLINE void ProductTile(const double* a, long lda, const double* b, long bi, long bk, int nk,
                               double* out, long ldo, const unsigned char* store) {
  double acc[NI][NJ];
  for (int i = 0; i < NI; ++i) {
    for (int j = 0; j < NJ; ++j) acc[i][j] = kFromZero ? 0.0 : out[i * ldo + j];
  }
  for (int k = 0; k < nk; ++k) {
    const double* ak = a + k * lda;
    for (int i = 0; i < NI; ++i) {
      const double bv = b[i * bi + k * bk];
      for (int j = 0; j < NJ; ++j) acc[i][j] = acc[i][j] + ak[j] * bv;
    }
  }
  for (int i = 0; i < NI; ++i) {
    for (int j = 0; j < NJ; ++j) {
      double* o = out + i * ldo + j;
      if (kFromZero) {
        *o += acc[i][j];
      } else if (store == nullptr || store[i * ldo + j] != 0) {
        *o = acc[i][j];
      }
    }
  }
}

// One band of NJ lanes, down every i: the lanes' column of a is read from
// the caches for every tile.
template <int NJ, bool kFromZero>
VARNEL_INLINE void ProductBand(const double* a, long lda, const double* b, long bi, long bk, int ni,
                               int nk, double* out, long ldo, const unsigned char* store) {
  int i = 0;
  for (; i + 4 <= ni; i += 4) {
    ProductTile<4, NJ, kFromZero>(a, lda, b + i * bi, bi, bk, nk, out + i * ldo, ldo,
                                  store == nullptr ? nullptr : store + i * ldo);
  }
  for (; i < ni; ++i) {
    ProductTile<1, NJ, kFromZero>(a, lda, b + i * bi, bi, bk, nk, out + i * ldo, ldo,
                                  store == nullptr ? nullptr : store + i * ldo);
  }
}

// Bands of eight, then four lanes, then one.
template <bool kFromZero>
void PortableProducts(const double* a, long lda, const double* b, long bi, long bk, int ni, int nj,
                      int nk, double* out, long ldo, const unsigned char* store) {
  int j = 0;
  const auto at = [&](int lane) { return store == nullptr ? nullptr : store + lane; };
  for (; j + 8 <= nj; j += 8) {
    ProductBand<8, kFromZero>(a + j, lda, b, bi, bk, ni, nk, out + j, ldo, at(j));
  }
  for (; j + 4 <= nj; j += 4) {
    ProductBand<4, kFromZero>(a + j, lda, b, bi, bk, ni, nk, out + j, ldo, at(j));
  }
  for (; j < nj; ++j) ProductBand<1, kFromZero>(a + j, lda, b, bi, bk, ni, nk, out + j, ldo, at(j));
}

#ifdef VARNEL_AVX2_SUMS

// ProductTile<NI, 4 * NH> with the lanes in AVX2 registers: the same sums,
// acc + a * b at every step, multiplied and added apart. kPart: one vector
// of which only the lanes in mask are read and written.
template <bool kPart>
__attribute__((target("avx2"), always_inline)) inline __m256d LoadLanes(const double* p,
                                                                        __m256i mask) {
  return kPart ? _mm256_maskload_pd(p, mask) : _mm256_loadu_pd(p);
}
// A part is stored lane by lane: a masked store is slow on some processors.
template <bool kPart>
__attribute__((target("avx2"), always_inline)) inline void StoreLanes(double* p, int lanes,
                                                                      __m256d v) {
  if (!kPart) {
    _mm256_storeu_pd(p, v);
    return;
  }
  double lane[4];
  _mm256_storeu_pd(lane, v);
  for (int l = 0; l < lanes; ++l) p[l] = lane[l];
}

// kWholeA: the rows of a are read in whole vectors even in a part (the
// caller has them readable), which spares the masked loads.
template <int NI, int NH, bool kFromZero, bool kPart, bool kWholeA>
__attribute__((target("avx2"), always_inline)) inline void AvxProductTile(
    const double* a, long lda, const double* b, long bi, long bk, int nk, double* out, long ldo,
    const unsigned char* store, __m256i mask, int lanes) {
  __m256d acc[NI][NH];
  for (int i = 0; i < NI; ++i) {
    for (int h = 0; h < NH; ++h) {
      acc[i][h] = kFromZero ? _mm256_setzero_pd() : LoadLanes<kPart>(out + i * ldo + 4 * h, mask);
    }
  }
  for (int k = 0; k < nk; ++k) {
    const double* ak = a + k * lda;
    __m256d row[NH];
    for (int h = 0; h < NH; ++h) row[h] = LoadLanes < kPart && !kWholeA > (ak + 4 * h, mask);
    for (int i = 0; i < NI; ++i) {
      const __m256d bv = _mm256_broadcast_sd(b + i * bi + k * bk);
      for (int h = 0; h < NH; ++h) acc[i][h] = _mm256_add_pd(acc[i][h], _mm256_mul_pd(row[h], bv));
    }
  }
  for (int i = 0; i < NI; ++i) {
    for (int h = 0; h < NH; ++h) {
      double* o = out + i * ldo + 4 * h;
      if (kFromZero) {
        StoreLanes<kPart>(o, lanes, _mm256_add_pd(LoadLanes<kPart>(o, mask), acc[i][h]));
      } else if (store == nullptr) {
        StoreLanes<kPart>(o, lanes, acc[i][h]);
      } else {
        double lane[4];
        _mm256_storeu_pd(lane, acc[i][h]);
        const unsigned char* keep = store + i * ldo + 4 * h;
        for (int l = 0; l < lanes; ++l) {
          if (keep[l] != 0) o[l] = lane[l];
        }
      }
    }
  }
}

template <int NH, bool kFromZero, bool kPart, bool kWholeA = false>
__attribute__((target("avx2"))) void AvxProductBand(const double* a, long lda, const double* b,
                                                    long bi, long bk, int ni, int nk, double* out,
                                                    long ldo, const unsigned char* store,
                                                    int lanes) {
  const __m256i mask = _mm256_cmpgt_epi64(_mm256_set1_epi64x(lanes), _mm256_set_epi64x(3, 2, 1, 0));
  int i = 0;
  for (; i + 4 <= ni; i += 4) {
    AvxProductTile<4, NH, kFromZero, kPart, kWholeA>(
        a, lda, b + i * bi, bi, bk, nk, out + i * ldo, ldo,
        store == nullptr ? nullptr : store + i * ldo, mask, lanes);
  }
  for (; i < ni; ++i) {
    AvxProductTile<1, NH, kFromZero, kPart, kWholeA>(
        a, lda, b + i * bi, bi, bk, nk, out + i * ldo, ldo,
        store == nullptr ? nullptr : store + i * ldo, mask, lanes);
  }
}

// Bands of eight and four lanes in AVX2 registers, and the last one to
// three lanes in part of a register (wholeA: of which a may be read whole).
template <bool kFromZero>
void AvxProducts(const double* a, long lda, const double* b, long bi, long bk, int ni, int nj,
                 int nk, double* out, long ldo, const unsigned char* store, bool wholeA) {
  const auto at = [&](int lane) { return store == nullptr ? nullptr : store + lane; };
  int j = 0;
  for (; j + 8 <= nj; j += 8) {
    AvxProductBand<2, kFromZero, false>(a + j, lda, b, bi, bk, ni, nk, out + j, ldo, at(j), 4);
  }
  for (; j + 4 <= nj; j += 4) {
    AvxProductBand<1, kFromZero, false>(a + j, lda, b, bi, bk, ni, nk, out + j, ldo, at(j), 4);
  }
  if (j < nj && wholeA) {
    AvxProductBand<1, kFromZero, true, true>(a + j, lda, b, bi, bk, ni, nk, out + j, ldo, at(j),
                                             nj - j);
  } else if (j < nj) {
    AvxProductBand<1, kFromZero, true>(a + j, lda, b, bi, bk, ni, nk, out + j, ldo, at(j), nj - j);
  }
}

#endif

// wholeA: each row of a may be read in whole vectors of four lanes, past
// its last lane.
template <bool kFromZero>
void Products(const double* a, long lda, const double* b, long bi, long bk, int ni, int nj, int nk,
              double* out, long ldo, const unsigned char* store,
              [[maybe_unused]] bool wholeA = false) {
#ifdef VARNEL_AVX2_SUMS
  if (HasAvx2()) {
    AvxProducts<kFromZero>(a, lda, b, bi, bk, ni, nj, nk, out, ldo, store, wholeA);
    return;
  }
#endif
  PortableProducts<kFromZero>(a, lda, b, bi, bk, ni, nj, nk, out, ldo, store);
}

}  // namespace

namespace {

// The logistic of v[i] (of gains[i] * v[i] when gains is given) in place,
// for i < n: SigmoidValue (kGuarded) or SigmoidGainValue.
template <bool kGuarded>
void PlainSigmoids(double* v, const double* gains, long n) {
  for (long i = 0; i < n; ++i) {
    v[i] = kGuarded ? SigmoidValue(v[i]) : SigmoidGainValue(gains[i], v[i]);
  }
}

#ifdef VARNEL_EXP_LANES
// The logistic of each lane of x (of gains * x when gains is given), as
// SigmoidValue (kGuarded) or SigmoidGainValue.
template <bool kGuarded>
__attribute__((target("avx2,fma"), always_inline)) inline __m256d LogisticLanes(
    __m256d x, const __m256d* gains) {
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d scaled = gains == nullptr ? x : _mm256_mul_pd(*gains, x);
  const __m256d exponent = _mm256_xor_pd(scaled, _mm256_set1_pd(-0.0));
  const __m256d e = exp_lanes::ExpLanes(exponent);
  __m256d y = _mm256_div_pd(one, _mm256_add_pd(e, one));
  if (kGuarded) {
    const __m256d below = _mm256_cmp_pd(x, _mm256_set1_pd(kSigmoidGuard), _CMP_LT_OQ);
    y = _mm256_blendv_pd(y, _mm256_set1_pd(kSigmoidFloor), below);
  }
  return y;
}

// Four values at a time, the last one to three in lanes padded with 1.0.
template <bool kGuarded>
__attribute__((target("avx2,fma"))) void LaneSigmoids(double* v, const double* gains, long n) {
  const __m256d one = _mm256_set1_pd(1.0);
  for (long i = 0; i < n; i += 4) {
    const __m256i lanes = exp_lanes::LanesOf(n - i);
    const __m256d mask = _mm256_castsi256_pd(lanes);
    const __m256d x = _mm256_blendv_pd(one, _mm256_maskload_pd(v + i, lanes), mask);
    __m256d g = one;
    if (gains != nullptr) g = _mm256_blendv_pd(one, _mm256_maskload_pd(gains + i, lanes), mask);
    _mm256_maskstore_pd(v + i, lanes, LogisticLanes<kGuarded>(x, gains == nullptr ? nullptr : &g));
  }
}
#endif

template <bool kGuarded>
void LogisticsInPlace(double* v, const double* gains, long n) {
#ifdef VARNEL_EXP_LANES
  if (exp_lanes::Usable()) {
    LaneSigmoids<kGuarded>(v, gains, n);
    return;
  }
#endif
  PlainSigmoids<kGuarded>(v, gains, n);
}

}  // namespace

void Sigmoids(double* v, long n) { LogisticsInPlace<true>(v, nullptr, n); }

void SigmoidGains(double* v, int rows, int n, const double* gains) {
  for (int p = 0; p < rows; ++p) LogisticsInPlace<false>(v + static_cast<long>(p) * n, gains, n);
}

namespace {

// The layer sums of the K rows from r on in sum[0 .. K - 1]: from 0.0, the
// row sum of each set (from 0.0, its columns in order) added in set order.
template <int K>
inline void LayerRowSums(const TRowSet* sets, int numSets, int r, double* sum) {
  for (int k = 0; k < K; ++k) sum[k] = 0.0;
  for (int s = 0; s < numSets; ++s) {
    const TRowSet& set = sets[s];
    double part[K] = {};
    for (int c = 0; c < set.numCols; ++c) {
      const double xc = set.x[c];
      for (int k = 0; k < K; ++k) part[k] = SumTerm(part[k], set.rows[r + k][c], xc);
    }
    for (int k = 0; k < K; ++k) sum[k] += part[k];
  }
}

// The sums of rows [r, r + n) for n < 4 in sum[0 .. n - 1].
inline void LastLayerRowSums(const TRowSet* sets, int numSets, int r, int n, double* sum) {
  switch (n) {
    case 3:
      return LayerRowSums<3>(sets, numSets, r, sum);
    case 2:
      return LayerRowSums<2>(sets, numSets, r, sum);
    case 1:
      return LayerRowSums<1>(sets, numSets, r, sum);
    default:
      return;
  }
}

void PlainLayerSums(const TRowSet* sets, int numSets, int numRows, double* net) {
  int r = 0;
  double sum[4];
  for (; r + 4 <= numRows; r += 4) {
    LayerRowSums<4>(sets, numSets, r, sum);
    for (int k = 0; k < 4; ++k) net[r + k] = sum[k];
  }
  LastLayerRowSums(sets, numSets, r, numRows - r, sum);
  for (int k = 0; r + k < numRows; ++k) net[r + k] = sum[k];
}

#ifdef VARNEL_EXP_LANES
// Four rows at a time, their sums going to the logistic in a register; the
// last one to three in lanes padded with 1.0, as in LaneSigmoids.
template <bool kGuarded>
__attribute__((target("avx2,fma"))) void LaneLayerOutputs(const TRowSet* sets, int numSets,
                                                          int numRows, const double* gains,
                                                          double* net) {
  int r = 0;
  for (; r + 4 <= numRows; r += 4) {
    double sum[4];
    LayerRowSums<4>(sets, numSets, r, sum);
    const __m256d x = _mm256_setr_pd(sum[0], sum[1], sum[2], sum[3]);
    const __m256d g = kGuarded ? x : _mm256_loadu_pd(gains + r);
    _mm256_storeu_pd(net + r, LogisticLanes<kGuarded>(x, kGuarded ? nullptr : &g));
  }
  if (r == numRows) return;
  double sum[4] = {1.0, 1.0, 1.0, 1.0};
  LastLayerRowSums(sets, numSets, r, numRows - r, sum);
  const __m256i lanes = exp_lanes::LanesOf(numRows - r);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d x = _mm256_setr_pd(sum[0], sum[1], sum[2], sum[3]);
  const __m256d g = kGuarded ? x
                             : _mm256_blendv_pd(one, _mm256_maskload_pd(gains + r, lanes),
                                                _mm256_castsi256_pd(lanes));
  _mm256_maskstore_pd(net + r, lanes, LogisticLanes<kGuarded>(x, kGuarded ? nullptr : &g));
}
#endif

template <TLayerLogistic kLogistic>
void PlainLayerOutputs(const TRowSet* sets, int numSets, int numRows, const double* gains,
                       double* net) {
  PlainLayerSums(sets, numSets, numRows, net);
  if (kLogistic == TLayerLogistic::kSigmoid) {
    Sigmoids(net, numRows);
  } else if (kLogistic == TLayerLogistic::kSigmoidGain) {
    SigmoidGains(net, 1, numRows, gains);
  }
}

}  // namespace

TLayerOutputsKernel LayerOutputsKernelFor(TLayerLogistic logistic) {
#ifdef VARNEL_EXP_LANES
  if (logistic == TLayerLogistic::kSigmoid && exp_lanes::Usable()) return &LaneLayerOutputs<true>;
  if (logistic == TLayerLogistic::kSigmoidGain && exp_lanes::Usable()) {
    return &LaneLayerOutputs<false>;
  }
#endif
  switch (logistic) {
    case TLayerLogistic::kSigmoid:
      return &PlainLayerOutputs<TLayerLogistic::kSigmoid>;
    case TLayerLogistic::kSigmoidGain:
      return &PlainLayerOutputs<TLayerLogistic::kSigmoidGain>;
    case TLayerLogistic::kNone:
      break;
  }
  return &PlainLayerOutputs<TLayerLogistic::kNone>;
}

void BlockSums(const double* wt, long ldw, const double* x, long ldx, int patterns, int rows,
               int cols, double* net, long ldnet) {
  Products<true>(wt, ldw, x, ldx, 1, patterns, rows, cols, net, ldnet, nullptr, true);
}

void BlockCarryBack(const double* w, long ldw, const double* d, long ldd, int patterns, int rows,
                    int cols, double* e, long lde) {
  Products<false>(w, ldw, d, ldd, 1, patterns, cols, rows, e, lde, nullptr);
}

void BlockGradients(const double* x, long ldx, const double* d, long ldd, int patterns, int rows,
                    int cols, double* g, long ldg, const unsigned char* store) {
  if (cols == 1 && ldg == 1) {
    // One column (a bias): the rows side by side instead, which lie one
    // after another in g as well.
    Products<false>(d, ldd, x, 1, ldx, 1, rows, patterns, g, 0, store);
    return;
  }
  Products<false>(x, ldx, d, 1, ldd, rows, cols, patterns, g, ldg, store);
}

}  // namespace kernels
}  // namespace varnel
