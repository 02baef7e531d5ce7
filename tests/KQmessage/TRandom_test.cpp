#include "KQmessage/TRandom.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace varnel {
namespace {

// Seeds at the edges of the Schrage steps: 0 (taken as 1), small, and the
// ones that start from a negative signed word.
const unsigned int kSeeds[] = {0u,          1u,          2u,          42u,         127773u,
                               2147483646u, 2147483647u, 2147483648u, 3000000000u, 4294967295u};

TEST(TRandomTest, YieldsTheCLibrarySequenceForEverySeed) {
  for (const unsigned int seed : kSeeds) {
    SCOPED_TRACE(seed);
    std::srand(seed);
    TRandom random(seed);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(random.Next(), std::rand()) << "draw " << i;
  }
}

TEST(TRandomTest, SeedStartsTheSequenceAgain) {
  TRandom random(7);
  std::vector<int> first;
  for (int i = 0; i < 50; ++i) first.push_back(random.Next());
  random.Seed(7);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(random.Next(), first[i]);
}

TEST(TRandomTest, ScopesRouteTheDrawsOfTheirThreadAndNest) {
  std::srand(5);
  const int fromRand = std::rand();
  std::srand(5);

  TRandom outer(9), inner(11);
  TRandom expectOuter(9), expectInner(11);
  {
    TRandomScope outerScope(&outer);
    EXPECT_EQ(Rand(), expectOuter.Next());
    {
      TRandomScope innerScope(&inner);
      EXPECT_EQ(Rand(), expectInner.Next());
    }
    EXPECT_EQ(Rand(), expectOuter.Next());
    // Another thread without a scope of its own draws from rand().
    int drawnThere = 0;
    std::thread([&drawnThere] { drawnThere = Rand(); }).join();
    EXPECT_EQ(drawnThere, fromRand);
  }
}

}  // namespace
}  // namespace varnel
