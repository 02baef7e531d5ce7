#include "driver/HeldOutRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#include "DataObject/Data.h"

namespace varnel {
namespace {

TEST(HeldOutRowsTest, CountRoundsButKeepsRowsOnBothSides) {
  const struct {
    double fraction;
    int rows;
    int held;
  } cases[] = {
      {0.3, 10, 3},  {0.25, 10, 3},  // 2.5 rounds up
      {0.01, 10, 1},                 // at least one
      {0.99, 10, 9},                 // never all
      {0.5, 2, 1},   {0.9, 1, 0},    // a single row stays for training
      {0.5, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HeldOutCount(c.fraction, c.rows), c.held) << c.fraction << " of " << c.rows;
  }
}

// Every row ends up on exactly one side, in its order, and the held-out
// side has the rows HeldOutCount names; the same seed draws the same rows.
TEST(HeldOutRowsTest, RowsAreSplitOnceAndTheSeedRepeatsTheSplit) {
  const auto makeTables = [] {
    std::vector<std::unique_ptr<Data>> tables;
    for (const int rows : {10, 7}) {
      auto table = std::make_unique<Data>(rows, 1, 1, false);
      for (int r = 0; r < rows; ++r) {
        const double input = r;
        const double output = 1.0;
        table->AppendRow(&input, &output, nullptr);
      }
      tables.push_back(std::move(table));
    }
    return tables;
  };
  const auto values = [](Data& table) {
    std::vector<double> seen;
    for (int r = 0; r < table.GetNumDataRows(); ++r) {
      double value = 0.0;
      table.GetInputDatum(r, 0, value);
      seen.push_back(value);
    }
    return seen;
  };
  std::srand(4);
  std::vector<std::unique_ptr<Data>> tables = makeTables();
  const std::vector<std::unique_ptr<Data>> heldOut = SetRowsAside(0.3, &tables);
  ASSERT_EQ(heldOut.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const std::vector<double> kept = values(*tables[i]);
    const std::vector<double> held = values(*heldOut[i]);
    const int rows = static_cast<int>(kept.size() + held.size());
    EXPECT_EQ(rows, i == 0 ? 10 : 7);
    EXPECT_EQ(static_cast<int>(held.size()), HeldOutCount(0.3, rows));
    std::set<double> all(kept.begin(), kept.end());
    all.insert(held.begin(), held.end());
    EXPECT_EQ(static_cast<int>(all.size()), rows);  // no row on both sides
    EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
    EXPECT_TRUE(std::is_sorted(held.begin(), held.end()));
  }
  std::srand(4);
  std::vector<std::unique_ptr<Data>> again = makeTables();
  const std::vector<std::unique_ptr<Data>> heldAgain = SetRowsAside(0.3, &again);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(values(*heldAgain[i]), values(*heldOut[i]));
}

}  // namespace
}  // namespace varnel
