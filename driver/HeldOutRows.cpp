/*
 * Splits each class table into training rows and held-out rows, and scores a network on the
 * held-out ones. SetRowsAside marks rows by a partial shuffle driven by Rand, and Split copies
 * every row, in order, into one of two new tables that replace the original. MeasureHeldOut
 * recalls the network on those tables, adding up one RMS error over all classes and averaging the
 * classes' accuracies.
 */
#include "driver/HeldOutRows.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "DataObject/Data.h"
#include "KQmessage/TRandom.h"
#include "NeuralNets/TBasicNetwork.h"
#include "NeuralNets/TErrorObj.h"
#include "NeuralNets/TNetworkFit.h"

namespace varnel {

namespace {

// The place of the largest of n values (the first of equals); with one
// value, whether it reaches 0.5.
int Strongest(const double* values, int n) {
  // With a single output there is no largest place, so the value is read as yes or no: 0.7 gives 1
  // and 0.3 gives 0.
  if (n == 1) return values[0] >= 0.5 ? 1 : 0;
  return static_cast<int>(std::max_element(values, values + n) - values);
}

// The table's data rows split by `held` (indexed oldest first) into two new
// tables of the same columns.
std::pair<std::unique_ptr<Data>, std::unique_ptr<Data>> Split(Data* table,
                                                              const std::vector<bool>& held,
                                                              int heldCount) {
  const int rows = table->GetNumDataRows();
  auto kept = std::make_unique<Data>(rows - heldCount, table->GetNumInputs(),
                                     table->GetNumOutputs(), table->HasLabels());
  auto aside = std::make_unique<Data>(heldCount, table->GetNumInputs(), table->GetNumOutputs(),
                                      table->HasLabels());
  std::vector<double> inputs(table->GetNumInputs());
  std::vector<double> outputs(table->GetNumOutputs());
  table->ResetCursor();
  for (int row = 0; row < rows; ++row) {
    TLabelList* labels = nullptr;
    table->GetNextRow(inputs.data(), outputs.data(), &labels);
    (held[row] ? aside : kept)->AppendRow(inputs.data(), outputs.data(), labels);
  }
  return {std::move(kept), std::move(aside)};
}

}  // namespace

int HeldOutCount(double fraction, int rows) {
  if (rows < 2) return 0;
  // Example: a fraction of 0.2 of 7 rows rounds 1.4 to 1. A fraction of 0.01 of 10 rounds to 0 and
  // is raised to 1. A fraction of 0.99 of 10 rounds to 10 and is capped at 9, so training keeps a
  // row.
  const long held = std::lround(fraction * rows);
  return static_cast<int>(std::clamp<long>(held, 1, rows - 1));
}

std::vector<std::unique_ptr<Data>> SetRowsAside(double fraction,
                                                std::vector<std::unique_ptr<Data>>* tables) {
  std::vector<std::unique_ptr<Data>> heldOut;
  for (std::unique_ptr<Data>& table : *tables) {
    const int rows = table->GetNumDataRows();
    const int count = HeldOutCount(fraction, rows);
    // The first `count` places of a partial shuffle of the row numbers.
    std::vector<int> order(rows);
    std::iota(order.begin(), order.end(), 0);
    std::vector<bool> held(rows, false);
    for (int i = 0; i < count; ++i) {
      // This swaps a not-yet-chosen row into place i, so the first count places hold distinct
      // rows. Since count is at most rows - 1, rows - i is at least 2 here, and with fewer than 2
      // rows the loop never runs.
      std::swap(order[i], order[i + Rand() % (rows - i)]);
      held[order[i]] = true;
    }
    std::pair<std::unique_ptr<Data>, std::unique_ptr<Data>> parts = Split(table.get(), held, count);
    table = std::move(parts.first);
    heldOut.push_back(std::move(parts.second));
  }
  return heldOut;
}

THeldOutFigures MeasureHeldOut(TBasicNetwork* network,
                               const std::vector<std::unique_ptr<Data>>& heldOut) {
  const int outputs = network->layers[network->outLayer]->numNeurons;
  TErrorRMSObj error(outputs);
  double accuracies = 0.0;
  int classes = 0;
  for (const std::unique_ptr<Data>& table : heldOut) {
    const int rows = table->GetNumDataRows();
    if (rows == 0) continue;
    int right = 0;
    TNetworkFit::RecallRows(
        network, table.get(), rows, true, "MeasureHeldOut",
        [&](int, const double*, const double* expected, const double* recalled) {
          error.AddPattern(expected, recalled);
          if (Strongest(recalled, outputs) == Strongest(expected, outputs)) ++right;
        });
    // Each class weighs the same: 9 of 10 right in one class and 1 of 2 in another give (0.9 +
    // 0.5) / 2 = 0.7.
    accuracies += static_cast<double>(right) / rows;
    ++classes;
  }
  return {error.GetError(), classes > 0 ? accuracies / classes : 0.0};
}

}  // namespace varnel
