/*
 * Tracks the lowest held-out error over training cycles, counts cycles since then, and with
 * keepBest saves the network's weights so Restore can put them back.
 */
#include "driver/BestCycle.h"

#include "NeuralNets/TBasicNetwork.h"

namespace varnel {

TBestCycle::TBestCycle(TBasicNetwork* network, bool keepBest, int patience)
    : network_(network), keepBest_(keepBest), patience_(patience) {}

void TBestCycle::Judge(int cycle, const THeldOutFigures& figures) {
  // The first judged cycle always becomes the best; later ones need a strictly lower error, and a
  // NaN error never wins.
  if (cycle_ > 0 && !(figures.error < best_.error)) {
    ++sinceBest_;
    return;
  }
  best_ = figures;
  cycle_ = cycle;
  sinceBest_ = 0;
  if (!keepBest_) return;
  weights_.resize(network_->GetNumWeights(FMaskAll));
  network_->GetWeights(weights_.data(), FMaskAll);
}

void TBestCycle::Restore() {
  if (!weights_.empty()) network_->SetWeights(weights_.data(), FMaskAll);
}

}  // namespace varnel
