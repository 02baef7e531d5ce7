#ifndef DRIVER_BESTCYCLE_H_
#define DRIVER_BESTCYCLE_H_

// The best cycle of a training with held-out rows: the first cycle that
// reached the lowest held-out error. It tells KeepBest which network to keep
// and Patience how long the run has gone without a new best.

#include <vector>

#include "driver/HeldOutRows.h"

namespace varnel {

class TBasicNetwork;

// Judges the cycles of one training in turn. With keepBest it copies the
// trainable weights of the network (which the caller owns and must keep
// alive) whenever a cycle becomes the best, and Restore puts them back.
class TBestCycle {
 public:
  // patience: the cycles without a new best after which the training should
  // stop; 0 for no limit.
  TBestCycle(TBasicNetwork* network, bool keepBest, int patience);
  TBestCycle(const TBestCycle&) = delete;
  TBestCycle& operator=(const TBestCycle&) = delete;

  // Takes the held-out figures of `cycle`, just completed, whose weights the
  // network holds now. A cycle becomes the best only by a strictly lower
  // error, so among equals the first stays.
  void Judge(int cycle, const THeldOutFigures& figures);

  // True when patience cycles in a row brought no new best.
  bool PatienceRunOut() const { return patience_ > 0 && sinceBest_ >= patience_; }

  // With keepBest, sets the network's trainable weights to those of the
  // best cycle; otherwise (or before any cycle) leaves them as they are.
  void Restore();

  int Cycle() const { return cycle_; }  // 0 before the first judged cycle
  const THeldOutFigures& Figures() const { return best_; }

 private:
  TBasicNetwork* network_;
  const bool keepBest_;
  const int patience_;
  int cycle_ = 0;
  int sinceBest_ = 0;  // cycles judged after the best
  THeldOutFigures best_;
  std::vector<double> weights_;  // with keepBest: the best cycle's trainable weights
};

}  // namespace varnel

#endif  // DRIVER_BESTCYCLE_H_
