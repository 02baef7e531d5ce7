#ifndef NEURALNETS_EXPLANES_H_
#define NEURALNETS_EXPLANES_H_

// The constants of Exp (see Exponential.h), and Exp in the four lanes of an
// AVX2 register for loops that compute a whole layer or block with it. The
// lanes are built only by GCC for x86-64, where VARNEL_EXP_LANES is then
// defined; a caller runs them only when exp_lanes::Usable().

#include <cstdint>

#include "NeuralNets/Exponential.h"

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#include <immintrin.h>
#define VARNEL_EXP_LANES 1
#endif

namespace varnel {
namespace exp_lanes {

// 2^(i/128) for i < 128 as two doubles: kTable[2i] holds the correction
// (2^(i/128) - s) / s and kTable[2i + 1] the bits of s, the nearest double
// to 2^(i/128), less i << 45, so that adding k << 45 for k = 128 j + i
// gives the bits of 2^j s.
extern const std::uint64_t kTable[256];

inline constexpr int kTableBits = 7;
inline constexpr std::int64_t kIndexMask = (1 << kTableBits) - 1;
inline constexpr int kScaleShift = 52 - kTableBits;
// The bits of the method's constants.
inline constexpr std::uint64_t kInvLn2N = 0x40671547652b82fe;    // 128 / ln 2
inline constexpr std::uint64_t kNegLn2HiN = 0xbf762e42fefa0000;  // -ln 2 / 128, high part
inline constexpr std::uint64_t kNegLn2LoN = 0xbd0cf79abc9e3b3a;  // and the rest
inline constexpr std::uint64_t kShift = 0x4338000000000000;      // 1.5 * 2^52
// e^r - 1 - r = r^2 (C2 + r C3) + r^4 (C4 + r C5) on |r| <= ln 2 / 256.
inline constexpr std::uint64_t kC2 = 0x3fdffffffffffdbd;
inline constexpr std::uint64_t kC3 = 0x3fc555555555543c;
inline constexpr std::uint64_t kC4 = 0x3fa55555cf172b91;
inline constexpr std::uint64_t kC5 = 0x3f81111167a4d017;
// The main route takes 2^-54 <= |x| < 512 (exponent fields 0x3c9 to
// 0x407): below, e^x rounds to 1 + x; above, 2^(k/128) may leave the range
// of a double.
inline constexpr std::int64_t kTopOfTiny = 0x3c9;
inline constexpr std::int64_t kTopOfLarge = 0x408;

#ifdef VARNEL_EXP_LANES
// Whether the processor runs AVX2 and FMA.
bool Usable();

__attribute__((target("avx2,fma"), always_inline)) inline __m256d Constant(std::uint64_t bits) {
  return _mm256_castsi256_pd(_mm256_set1_epi64x(static_cast<long long>(bits)));
}

// The lanes of a group of `left` values (all four when left >= 4).
__attribute__((target("avx2,fma"), always_inline)) inline __m256i LanesOf(long left) {
  return _mm256_cmpgt_epi64(_mm256_set1_epi64x(left), _mm256_setr_epi64x(0, 1, 2, 3));
}

// Whether every lane of x is on the main route.
__attribute__((target("avx2,fma"), always_inline)) inline bool OnMainRoute(__m256d x) {
  const __m256i top =
      _mm256_and_si256(_mm256_srli_epi64(_mm256_castpd_si256(x), 52), _mm256_set1_epi64x(0x7ff));
  const __m256i above = _mm256_cmpgt_epi64(top, _mm256_set1_epi64x(kTopOfLarge - 1));
  const __m256i below = _mm256_cmpgt_epi64(_mm256_set1_epi64x(kTopOfTiny), top);
  return _mm256_testz_si256(_mm256_or_si256(above, below), _mm256_set1_epi64x(-1));
}

// Exp of each lane of x, every lane on the main route; operation for
// operation the scalar Exp.
__attribute__((target("avx2,fma"), always_inline)) inline __m256d MainRoute(__m256d x) {
  const __m256d shift = Constant(kShift);
  const __m256d shifted = _mm256_fmadd_pd(x, Constant(kInvLn2N), shift);
  const __m256i k = _mm256_castpd_si256(shifted);
  const __m256d kd = _mm256_sub_pd(shifted, shift);
  __m256d r = _mm256_fmadd_pd(kd, Constant(kNegLn2HiN), x);
  r = _mm256_fmadd_pd(kd, Constant(kNegLn2LoN), r);
  const __m256i i = _mm256_slli_epi64(_mm256_and_si256(k, _mm256_set1_epi64x(kIndexMask)), 1);
  const auto* table = reinterpret_cast<const long long*>(kTable);
  const __m256d tail = _mm256_castsi256_pd(_mm256_i64gather_epi64(table, i, 8));
  const __m256i scaleBits =
      _mm256_add_epi64(_mm256_i64gather_epi64(table + 1, i, 8), _mm256_slli_epi64(k, kScaleShift));
  const __m256d r2 = _mm256_mul_pd(r, r);
  const __m256d low = _mm256_fmadd_pd(r, Constant(kC3), Constant(kC2));
  const __m256d high = _mm256_fmadd_pd(r, Constant(kC5), Constant(kC4));
  __m256d tmp = _mm256_fmadd_pd(low, r2, _mm256_add_pd(r, tail));
  tmp = _mm256_fmadd_pd(_mm256_mul_pd(r2, r2), high, tmp);
  const __m256d scale = _mm256_castsi256_pd(scaleBits);
  return _mm256_fmadd_pd(scale, tmp, scale);
}

// Exp of each lane of x: the main route when every lane is on it, else Exp
// one lane at a time.
__attribute__((target("avx2,fma"), always_inline)) inline __m256d ExpLanes(__m256d x) {
  if (OnMainRoute(x)) return MainRoute(x);
  alignas(32) double each[4];
  _mm256_store_pd(each, x);
  for (double& value : each) value = Exp(value);
  return _mm256_load_pd(each);
}

#endif  // VARNEL_EXP_LANES

}  // namespace exp_lanes
}  // namespace varnel

#endif  // NEURALNETS_EXPLANES_H_
