#include "NeuralNets/Kernels.h"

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

// Eight, then four rows side by side, then one at a time.
int ScalarRowSums(const double* const* rows, int numRows, int numCols, const double* x, double* net,
                  int r) {
  for (; r + 8 <= numRows; r += 8) RowSums<8>(rows + r, x, numCols, net + r);
  for (; r + 4 <= numRows; r += 4) RowSums<4>(rows + r, x, numCols, net + r);
  for (; r < numRows; ++r) net[r] += RowSum(rows[r], x, numCols);
  return r;
}

#ifdef VARNEL_AVX2_SUMS

// G groups of four rows, one sum per lane: a 4 x 4 tile of each group is
// turned so that its columns lie in registers, and column c of the tile is
// added to the group's four sums before column c + 1, as in RowSum. The
// columns past the last whole tile are added one by one afterwards.
template <int G>
__attribute__((target("avx2"))) void TiledRowSums(const double* const* rows, const double* x, int n,
                                                  double* net) {
  __m256d sums[G];
  for (int g = 0; g < G; ++g) sums[g] = _mm256_setzero_pd();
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
      const __m256d col0 = _mm256_permute2f128_pd(ab02, de02, 0x20);
      const __m256d col1 = _mm256_permute2f128_pd(ab13, de13, 0x20);
      const __m256d col2 = _mm256_permute2f128_pd(ab02, de02, 0x31);
      const __m256d col3 = _mm256_permute2f128_pd(ab13, de13, 0x31);
      sums[g] = _mm256_add_pd(_mm256_mul_pd(col0, x0), sums[g]);
      sums[g] = _mm256_add_pd(_mm256_mul_pd(col1, x1), sums[g]);
      sums[g] = _mm256_add_pd(_mm256_mul_pd(col2, x2), sums[g]);
      sums[g] = _mm256_add_pd(_mm256_mul_pd(col3, x3), sums[g]);
    }
  }
  for (int g = 0; g < G; ++g) {
    double lane[4];
    _mm256_storeu_pd(lane, sums[g]);
    for (int k = 0; k < 4; ++k) {
      const double* row = rows[4 * g + k];
      double sum = lane[k];
      for (int tail = c; tail < n; ++tail) sum = SumTerm(sum, row[tail], x[tail]);
      net[4 * g + k] += sum;
    }
  }
}

// Sixteen, eight, then four rows at a time; returns the first row left.
int AvxRowSums(const double* const* rows, int numRows, int numCols, const double* x, double* net) {
  int r = 0;
  for (; r + 16 <= numRows; r += 16) TiledRowSums<4>(rows + r, x, numCols, net + r);
  for (; r + 8 <= numRows; r += 8) TiledRowSums<2>(rows + r, x, numCols, net + r);
  for (; r + 4 <= numRows; r += 4) TiledRowSums<1>(rows + r, x, numCols, net + r);
  return r;
}

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

#endif

}  // namespace

void AddRowSums(const double* const* rows, int numRows, int numCols, const double* x, double* net) {
  int r = 0;
#ifdef VARNEL_AVX2_SUMS
  // A tile needs four columns; narrower matrices gain nothing from turning.
  if (numCols >= 4 && HasAvx2()) r = AvxRowSums(rows, numRows, numCols, x, net);
#endif
  ScalarRowSums(rows, numRows, numCols, x, net, r);
}

// ---------------------------------------------------------------------------
// Deltas

namespace {

template <TDeltaRule kRule>
void DeltasOf(double* __restrict e, const double* __restrict y, const double* __restrict gains,
              int n) {
  for (int k = 0; k < n; ++k) e[k] = Delta(kRule, e[k], y[k], gains == nullptr ? 1.0 : gains[k]);
}

}  // namespace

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

void AddQuadPenalty(const double* w, double* g, int n, double k1, double k2, double beta) {
  for (int i = 0; i < n; ++i) g[i] += QuadPenaltyGradient(w[i], k1, k2, beta);
}

void AddLwfPenalty(const double* w, double* g, int n, double f, double r) {
  for (int i = 0; i < n; ++i) g[i] += LwfPenaltyGradient(w[i], f, r);
}

// ---------------------------------------------------------------------------
// The online step

namespace {

// The gradient of one weight completed and its step taken; returns the new
// weight. kCleared: the gradient was 0.0.
template <bool kCleared, bool kMomentum>
inline double CompleteAndStep(double w, double* g, double* last, double x, double d, double rate,
                              double momentum) {
  const double grad = GradientTerm(kCleared ? 0.0 : *g, x, d);
  *g = grad;
  if (!kMomentum) return GradientStep(w, grad, rate);
  const double change = MomentumChange(grad, *last, -rate, momentum);
  *last = change;
  return w + change;
}

template <bool kCleared, bool kMomentum>
VARNEL_VECTOR_CLONES void StepRow(double* __restrict w, double* __restrict g,
                                  double* __restrict last, const double* __restrict x, double d,
                                  int n, double rate, double momentum) {
  for (int i = 0; i < n; ++i) {
    w[i] = CompleteAndStep<kCleared, kMomentum>(w[i], g + i, kMomentum ? last + i : nullptr, x[i],
                                                d, rate, momentum);
  }
}

// A matrix of few columns, column by column: a row kernel would spend more on
// its call than on so short a row. The source error of column i takes the
// rows' terms in row order, and each weight carries back before it steps.
template <bool kCleared, bool kMomentum>
void CarryAndStepNarrow(double* __restrict w, double* __restrict g, double* __restrict last,
                        const double* __restrict x, const double* __restrict d,
                        double* __restrict e, int rows, int cols, int stride, double rate,
                        double momentum) {
  for (int i = 0; i < cols; ++i) {
    double error = e[i];
    const double xi = x[i];
    long at = i;
    for (int r = 0; r < rows; ++r, at += stride) {
      const double weight = w[at];
      error = ErrorTerm(error, weight, d[r]);
      w[at] = CompleteAndStep<kCleared, kMomentum>(weight, g + at, kMomentum ? last + at : nullptr,
                                                   xi, d[r], rate, momentum);
    }
    e[i] = error;
  }
}

// Blocks of four rows carry their errors back, then each of the rows steps.
template <bool kCleared, bool kMomentum>
void CarryAndStepWide(double* w, double* g, double* last, const double* x, const double* d,
                      double* e, int rows, int cols, int stride, double rate, double momentum) {
  for (int r = 0; r < rows;) {
    const int block = rows - r >= 4 ? 4 : 1;
    const long first = static_cast<long>(r) * stride;
    if (block == 4) {
      CarryFourRowsErrors(w + first, d + r, e, cols, stride);
    } else {
      CarryErrors(w + first, d[r], e, cols);
    }
    for (int k = r; k < r + block; ++k) {
      const long at = static_cast<long>(k) * stride;
      StepRow<kCleared, kMomentum>(w + at, g + at, kMomentum ? last + at : nullptr, x, d[k], cols,
                                   rate, momentum);
    }
    r += block;
  }
}

template <bool kCleared, bool kMomentum, bool kNarrow>
void CarryAndStep(const TStepBlock& b, const TStepRule& rule) {
  const auto kernel =
      kNarrow ? &CarryAndStepNarrow<kCleared, kMomentum> : &CarryAndStepWide<kCleared, kMomentum>;
  kernel(b.w, b.g, b.last, b.x, b.d, b.e, b.rows, b.cols, b.stride == 0 ? b.cols : b.stride,
         rule.learningRate, rule.momentum);
}

template <bool kCleared, bool kMomentum>
TStepKernel KernelOfWidth(int cols) {
  // A row kernel would spend more on its call than on a row this short.
  constexpr int kNarrow = 8;
  if (cols < kNarrow) return &CarryAndStep<kCleared, kMomentum, true>;
  return &CarryAndStep<kCleared, kMomentum, false>;
}

}  // namespace

TStepKernel StepKernelFor(const TStepBlock& block, bool cleared, const TStepRule& rule) {
  if (rule.WithMomentum()) {
    if (cleared) return KernelOfWidth<true, true>(block.cols);
    return KernelOfWidth<false, true>(block.cols);
  }
  if (cleared) return KernelOfWidth<true, false>(block.cols);
  return KernelOfWidth<false, false>(block.cols);
}

void CarryBackAndStep(const TStepBlock& block, bool cleared, const TStepRule& rule) {
  StepKernelFor(block, cleared, rule)(block, rule);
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
                      int nk, double* out, long ldo, const unsigned char* store, int j) {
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
// acc + a * b at every step, multiplied and added apart.
template <int NI, int NH, bool kFromZero>
__attribute__((target("avx2"), always_inline)) inline void AvxProductTile(
    const double* a, long lda, const double* b, long bi, long bk, int nk, double* out, long ldo,
    const unsigned char* store) {
  __m256d acc[NI][NH];
  for (int i = 0; i < NI; ++i) {
    for (int h = 0; h < NH; ++h) {
      acc[i][h] = kFromZero ? _mm256_setzero_pd() : _mm256_loadu_pd(out + i * ldo + 4 * h);
    }
  }
  for (int k = 0; k < nk; ++k) {
    const double* ak = a + k * lda;
    __m256d lanes[NH];
    for (int h = 0; h < NH; ++h) lanes[h] = _mm256_loadu_pd(ak + 4 * h);
    for (int i = 0; i < NI; ++i) {
      const __m256d bv = _mm256_broadcast_sd(b + i * bi + k * bk);
      for (int h = 0; h < NH; ++h)
        acc[i][h] = _mm256_add_pd(acc[i][h], _mm256_mul_pd(lanes[h], bv));
    }
  }
  for (int i = 0; i < NI; ++i) {
    for (int h = 0; h < NH; ++h) {
      double* o = out + i * ldo + 4 * h;
      if (kFromZero) {
        _mm256_storeu_pd(o, _mm256_add_pd(_mm256_loadu_pd(o), acc[i][h]));
      } else if (store == nullptr) {
        _mm256_storeu_pd(o, acc[i][h]);
      } else {
        double lane[4];
        _mm256_storeu_pd(lane, acc[i][h]);
        const unsigned char* keep = store + i * ldo + 4 * h;
        for (int l = 0; l < 4; ++l) {
          if (keep[l] != 0) o[l] = lane[l];
        }
      }
    }
  }
}

template <int NH, bool kFromZero>
__attribute__((target("avx2"))) void AvxProductBand(const double* a, long lda, const double* b,
                                                    long bi, long bk, int ni, int nk, double* out,
                                                    long ldo, const unsigned char* store) {
  int i = 0;
  for (; i + 4 <= ni; i += 4) {
    AvxProductTile<4, NH, kFromZero>(a, lda, b + i * bi, bi, bk, nk, out + i * ldo, ldo,
                                     store == nullptr ? nullptr : store + i * ldo);
  }
  for (; i < ni; ++i) {
    AvxProductTile<1, NH, kFromZero>(a, lda, b + i * bi, bi, bk, nk, out + i * ldo, ldo,
                                     store == nullptr ? nullptr : store + i * ldo);
  }
}

// Bands of eight and four lanes in AVX2 registers; returns the first lane
// left.
template <bool kFromZero>
int AvxProducts(const double* a, long lda, const double* b, long bi, long bk, int ni, int nj,
                int nk, double* out, long ldo, const unsigned char* store) {
  const auto at = [&](int lane) { return store == nullptr ? nullptr : store + lane; };
  int j = 0;
  for (; j + 8 <= nj; j += 8) {
    AvxProductBand<2, kFromZero>(a + j, lda, b, bi, bk, ni, nk, out + j, ldo, at(j));
  }
  for (; j + 4 <= nj; j += 4) {
    AvxProductBand<1, kFromZero>(a + j, lda, b, bi, bk, ni, nk, out + j, ldo, at(j));
  }
  return j;
}

#endif

template <bool kFromZero>
void Products(const double* a, long lda, const double* b, long bi, long bk, int ni, int nj, int nk,
              double* out, long ldo, const unsigned char* store) {
  int j = 0;
#ifdef VARNEL_AVX2_SUMS
  if (HasAvx2()) j = AvxProducts<kFromZero>(a, lda, b, bi, bk, ni, nj, nk, out, ldo, store);
#endif
  PortableProducts<kFromZero>(a, lda, b, bi, bk, ni, nj, nk, out, ldo, store, j);
}

}  // namespace

void BlockSums(const double* wt, long ldw, const double* x, long ldx, int patterns, int rows,
               int cols, double* net, long ldnet) {
  Products<true>(wt, ldw, x, ldx, 1, patterns, rows, cols, net, ldnet, nullptr);
}

void BlockCarryBack(const double* w, long ldw, const double* d, long ldd, int patterns, int rows,
                    int cols, double* e, long lde) {
  Products<false>(w, ldw, d, ldd, 1, patterns, cols, rows, e, lde, nullptr);
}

void BlockGradients(const double* x, long ldx, const double* d, long ldd, int patterns, int rows,
                    int cols, double* g, long ldg, const unsigned char* store) {
  Products<false>(x, ldx, d, 1, ldd, rows, cols, patterns, g, ldg, store);
}

}  // namespace kernels
}  // namespace varnel
