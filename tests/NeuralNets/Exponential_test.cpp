#include "NeuralNets/Exponential.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "tests/support/SameBits.h"

namespace varnel {
namespace {

// Values at and around every edge of the method, both signs.
std::vector<double> EdgeValues() {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> values = {
      0.0,    -0.0,   inf,    -inf,    DBL_MIN, DBL_TRUE_MIN, 0x1p-54,  0x1p-53, 0x1p-55, 1.0,
      0.5,    512.0,  1024.0, 700.0,   709.78,  709.7827,     709.79,   710.0,   -700.0,  -708.39,
      -708.4, -720.0, -744.4, -745.13, -745.2,  -746.0,       -1023.99, 1023.99, DBL_MAX, 1e-300};
  const std::size_t plain = values.size();
  for (std::size_t i = 0; i < plain; ++i) {
    values.push_back(-values[i]);
    values.push_back(std::nextafter(values[i], inf));
    values.push_back(std::nextafter(values[i], -inf));
  }
  return values;
}

// Random values over the ranges a sigmoid meets and beyond: uniform within
// each binade from 2^-60 to 2^10, both signs.
std::vector<double> SweptValues(int perBinade) {
  std::mt19937_64 random(20261213);
  std::uniform_real_distribution<double> mantissa(1.0, 2.0);
  std::vector<double> values;
  for (int binade = -60; binade <= 10; ++binade) {
    for (int i = 0; i < perBinade; ++i) {
      const double v = std::ldexp(mantissa(random), binade);
      values.push_back(i % 2 == 0 ? v : -v);
    }
  }
  return values;
}

TEST(ExponentialTest, LanesGiveTheBitsOfOneValueAtATime) {
  // Edge values among ordinary ones, in every lane and every leftover.
  std::vector<double> values = EdgeValues();
  const std::vector<double> swept = SweptValues(64);
  for (std::size_t i = 0; i < values.size(); i += 3) values.insert(values.begin() + i, swept[i]);
  for (std::size_t start = 0; start < 4; ++start) {
    std::vector<double> lanes(values.begin() + start, values.end());
    Exps(lanes.data(), static_cast<long>(lanes.size()));
    for (std::size_t i = 0; i < lanes.size(); ++i) {
      ASSERT_TRUE(SameBits(lanes[i], Exp(values[start + i]))) << values[start + i];
    }
  }
  std::vector<double> plain = swept;
  Exps(plain.data(), static_cast<long>(plain.size()));
  for (std::size_t i = 0; i < swept.size(); ++i) ASSERT_TRUE(SameBits(plain[i], Exp(swept[i])));
}

TEST(ExponentialTest, GivesTheValuesOfTheLimits) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(Exp(0.0), 1.0);
  EXPECT_EQ(Exp(-inf), 0.0);
  EXPECT_EQ(Exp(inf), inf);
  EXPECT_EQ(Exp(710.0), inf);
  EXPECT_EQ(BitsOf(Exp(-746.0)), BitsOf(0.0));
  EXPECT_EQ(Exp(-745.0), DBL_TRUE_MIN);
  EXPECT_TRUE(std::isnan(Exp(std::nan(""))));
  // Within about half a unit in the last place of the true value wherever
  // the result is a normal number.
  for (double x : SweptValues(16)) {
    if (std::fabs(x) > 708.0) continue;
    const long double exact = std::exp(static_cast<long double>(x));
    EXPECT_LE(std::fabs(static_cast<long double>(Exp(x)) - exact),
              0.51L * std::ldexp(1.0L, std::ilogb(exact) - 52))
        << x;
  }
}

// The method is the one of the C library on x86-64 processors with FMA
// since glibc 2.28: there the exponential must be the C library's to the
// bit, so that trained networks stay what they were.
#if defined(__GLIBC__) && defined(__x86_64__) && \
    (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
TEST(ExponentialTest, IsTheCLibrarysWhereItUsesTheSameMethod) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("fma")) GTEST_SKIP() << "the C library takes another method here";
  std::vector<double> values = EdgeValues();
  const std::vector<double> swept = SweptValues(20000);
  values.insert(values.end(), swept.begin(), swept.end());
  for (double x : values) ASSERT_TRUE(SameBits(Exp(x), std::exp(x))) << x;
}
#endif

}  // namespace
}  // namespace varnel
