#include "NeuralNets/TThreadTeam.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace varnel {
namespace {

TEST(TThreadTeamTest, EveryJobRunsEachPartOnce) {
  for (int threads : {1, 2, 3, 7}) {
    TThreadTeam team(threads);
    std::vector<int> runs(threads, 0);
    for (int job = 0; job < 200; ++job) team.Run([&](int part) { ++runs[part]; });
    for (int part = 0; part < threads; ++part) EXPECT_EQ(runs[part], 200) << threads << " threads";
  }
}

// A team ended right after a job whose parts the caller took all: a worker
// that only then sees the job's generation must not take the end for a new
// job (it used to, and then waited for ever for one more, and the end for
// it). More threads than processors make such late workers common; the
// race is rare all the same, so this catches it in some runs, not all.
TEST(TThreadTeamTest, ATeamEndsRightAfterItsJob) {
  std::atomic<int> parts{0};
  for (int team = 0; team < 5000; ++team) {
    TThreadTeam seven(7);
    seven.Run([&](int) { parts.fetch_add(1); });
  }
  EXPECT_EQ(parts.load(), 5000 * 7);
}

}  // namespace
}  // namespace varnel
