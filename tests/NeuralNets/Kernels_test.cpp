#include "NeuralNets/Kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/support/SameBits.h"

namespace varnel {
namespace {

// Net inputs that leave the lanes' main route of the exponential (zero,
// tiny, beyond +-512), meet the guard, or are not numbers, among ordinary
// ones.
std::vector<double> NetInputs() {
  const double inf = std::numeric_limits<double>::infinity();
  return {0.3,    -0.0,   1.7,   0.0,          -2.5,  1e-20, 4.0,    -1e-300, 0.9,
          -500.0, -500.1, -0.6,  -600.0,       600.0, 0.25,  800.0,  -800.0,  3.1,
          inf,    -inf,   -1.25, std::nan(""), 2.2,   745.5, -745.5, 0.01,    -7.0};
}

TEST(KernelsTest, LayerSigmoidsGiveTheBitsOfEachNeuronsFunction) {
  const std::vector<double> all = NetInputs();
  std::vector<double> gains(all.size());
  for (std::size_t i = 0; i < gains.size(); ++i) gains[i] = i % 3 == 0 ? 1.0 : 0.5 + 0.25 * i;
  // Every length up to the whole list, so that each value meets every lane
  // and every short last group.
  for (std::size_t n = 0; n <= all.size(); ++n) {
    std::vector<double> plain(all.begin(), all.begin() + n);
    std::vector<double> gained = plain;
    kernels::Sigmoids(plain.data(), static_cast<long>(n));
    kernels::SigmoidGains(gained.data(), 1, static_cast<int>(n), gains.data());
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_TRUE(SameBits(plain[i], SigmoidValue(all[i]))) << "n " << n << ", net " << all[i];
      ASSERT_TRUE(SameBits(gained[i], SigmoidGainValue(gains[i], all[i])))
          << "n " << n << ", net " << all[i];
    }
  }
}

TEST(KernelsTest, BlockSigmoidGainsTakeEachRowWithTheLayersGains) {
  const std::vector<double> all = NetInputs();
  constexpr int kNeurons = 5;
  const int rows = static_cast<int>(all.size()) / kNeurons;
  const double gains[kNeurons] = {1.0, 2.0, 0.5, -1.5, 3.0};
  std::vector<double> block(all.begin(), all.begin() + rows * kNeurons);
  kernels::SigmoidGains(block.data(), rows, kNeurons, gains);
  for (int i = 0; i < rows * kNeurons; ++i) {
    ASSERT_TRUE(SameBits(block[i], SigmoidGainValue(gains[i % kNeurons], all[i]))) << i;
  }
}

}  // namespace
}  // namespace varnel
