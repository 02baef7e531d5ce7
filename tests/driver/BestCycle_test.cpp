#include "driver/BestCycle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "NeuralNets/TMLPNetwork.h"

namespace varnel {
namespace {

// Cycle by cycle: a strictly lower error makes a new best, an equal one does
// not, and Patience counts the cycles since the best.
TEST(BestCycleTest, FirstLowestErrorIsBestAndPatienceCountsFromIt) {
  const struct {
    double error;
    int best;
    bool runOut;  // with patience 2
  } cycles[] = {
      {0.5, 1, false}, {0.4, 2, false}, {0.4, 2, false},  // a tie keeps the first
      {0.45, 2, true}, {0.3, 5, false},
  };
  TBestCycle best(nullptr, false, 2);
  EXPECT_EQ(best.Cycle(), 0);
  int cycle = 0;
  for (const auto& c : cycles) {
    best.Judge(++cycle, {c.error, 0.5});
    EXPECT_EQ(best.Cycle(), c.best) << "cycle " << cycle;
    EXPECT_EQ(best.PatienceRunOut(), c.runOut) << "cycle " << cycle;
  }
  EXPECT_EQ(best.Figures().error, 0.3);
}

// KeepBest puts back the weights the network held when the best cycle was
// judged; without it the last weights stay.
TEST(BestCycleTest, RestoreGivesBackTheBestCyclesWeightsOnlyWithKeepBest) {
  const int sizes[] = {2, 3, 1};
  TMLPNetwork network(3, sizes, true);
  const int count = network.GetNumWeights(FMaskAll);
  const auto weightsNow = [&] {
    std::vector<double> weights(count);
    network.GetWeights(weights.data(), FMaskAll);
    return weights;
  };
  for (const bool keepBest : {true, false}) {
    std::srand(7);
    TBestCycle best(&network, keepBest, 0);
    network.Randomize(-0.5, 0.5);
    const std::vector<double> bestWeights = weightsNow();
    best.Judge(1, {0.2, 0.9});
    network.Randomize(-0.5, 0.5);
    best.Judge(2, {0.3, 0.8});
    network.Randomize(-0.5, 0.5);
    const std::vector<double> lastWeights = weightsNow();
    ASSERT_NE(lastWeights, bestWeights);
    best.Restore();
    EXPECT_EQ(weightsNow(), keepBest ? bestWeights : lastWeights) << "keepBest " << keepBest;
  }
}

}  // namespace
}  // namespace varnel
