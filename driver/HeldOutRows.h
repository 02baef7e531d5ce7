#ifndef DRIVER_HELDOUTROWS_H_
#define DRIVER_HELDOUTROWS_H_

// Rows held out of the training to judge the network after every cycle: how
// they are set aside, and the figures the network reaches on them.

#include <memory>
#include <vector>

namespace varnel {

class Data;
class TBasicNetwork;

// The network's figures on the held-out rows.
struct THeldOutFigures {
  double error = 0.0;             // RMS error over all held-out rows, as the training measures
  double balancedAccuracy = 0.0;  // mean of the classes' accuracies, 0 to 1
};

// How many of a class's `rows` a fraction holds out: the fraction rounded,
// but at least one and never all of them when the class has two or more
// rows, and none of a single row.
int HeldOutCount(double fraction, int rows);

// Sets aside HeldOutCount rows of every class table, drawn at random with the
// library's generator (Rand), so that a seed repeats the split. Each table
// in *tables is replaced by one of the rows that remain, in their order; the
// held-out rows are returned in tables of their own, class i at index i.
// Labels go with their rows. REQUIRES: the tables have no column selection.
std::vector<std::unique_ptr<Data>> SetRowsAside(double fraction,
                                                std::vector<std::unique_ptr<Data>>* tables);

// Recalls the network on every held-out row (class i's rows in heldOut[i],
// read through the table's selection). A row counts as right when the
// largest recalled output stands where its largest expected output stands
// (with one output: both on the same side of 0.5). Classes without held-out
// rows do not count in the balanced accuracy.
THeldOutFigures MeasureHeldOut(TBasicNetwork* network,
                               const std::vector<std::unique_ptr<Data>>& heldOut);

}  // namespace varnel

#endif  // DRIVER_HELDOUTROWS_H_
