#ifndef TESTS_SUPPORT_SAMEBITS_H_
#define TESTS_SUPPORT_SAMEBITS_H_

// Whether two doubles are the same to the bit (any two NaNs count as the
// same), for tests that hold a fast route to the plain one.

#include <cmath>
#include <cstdint>
#include <cstring>

namespace varnel {

inline std::uint64_t BitsOf(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

inline bool SameBits(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || BitsOf(a) == BitsOf(b);
}

}  // namespace varnel

#endif  // TESTS_SUPPORT_SAMEBITS_H_
