// Trains MLPs of three sizes online with momentum on generated data and
// prints patterns per second and weight updates per second. Not a test: the
// figures depend on the machine; build in Release and run by hand.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "DataObject/Data.h"
#include "KQmessage/KQML.h"
#include "NeuralNets/TMLPNetwork.h"
#include "NeuralNets/TTrainModule.h"

namespace {

using varnel::Data;

constexpr int kRows = 200;
constexpr double kSecondsPerNetwork = 1.0;
constexpr double kSecondsPerSplitRun = 0.3;

// Random inputs in [0, 1); the target is the one-hot code of the input
// column that holds the largest value, folded onto the outputs.
std::unique_ptr<Data> MakeData(int inputs, int outputs) {
  auto data = std::make_unique<Data>(kRows, inputs, outputs, false);
  std::vector<double> in(inputs);
  std::vector<double> out(outputs);
  for (int r = 0; r < kRows; ++r) {
    int largest = 0;
    for (int i = 0; i < inputs; ++i) {
      in[i] = (rand() % 32767) / 32767.0;
      if (in[i] > in[largest]) largest = i;
    }
    for (int k = 0; k < outputs; ++k) out[k] = k == largest % outputs ? 1.0 : 0.0;
    data->AppendRow(in.data(), out.data(), nullptr);
  }
  return data;
}

struct TSettings {
  int threads = 1;
  bool batch = false;
  int minWeightsPerThread = varnel::TBasicNetwork::kMinWeightsPerThread;
  double seconds = kSecondsPerNetwork;
  bool quiet = false;
};

// One network inputs-hidden-outputs trained epoch by epoch as settings
// say, with the time of each epoch.
class TTimedTraining {
 public:
  TTimedTraining(int inputs, int hidden, int outputs, const TSettings& settings)
      : sizes_{inputs, hidden, outputs}, net_(3, sizes_, true), module_(&net_), params_("Params") {
    srand(12345);
    net_.Randomize(-0.5, 0.5);
    net_.SetThreads(settings.threads, settings.minWeightsPerThread);
    data_ = MakeData(inputs, outputs);
    params_.SetReal("LearningRate", 0.1);
    params_.SetReal("Momentum", 0.5);
    params_.SetBoolean("Batch", settings.batch);
  }
  // Trains one epoch; returns its error.
  double Epoch() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const double error = module_.TrainEpoch(data_.get(), &params_);
    seconds_.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    return error;
  }
  long Epochs() const { return static_cast<long>(seconds_.size()); }
  double Seconds() const { return std::accumulate(seconds_.begin(), seconds_.end(), 0.0); }
  double Weights() { return net_.GetNumWeights(0); }
  // Patterns per second in the fastest epoch and in the median one.
  double Best() const { return kRows / *std::min_element(seconds_.begin(), seconds_.end()); }
  double Median() const {
    std::vector<double> sorted = seconds_;
    std::sort(sorted.begin(), sorted.end());
    return kRows / sorted[sorted.size() / 2];
  }

 private:
  int sizes_[3];
  varnel::TMLPNetwork net_;
  varnel::TBackpropModule module_;
  varnel::TKQstructure params_;
  std::unique_ptr<Data> data_;
  std::vector<double> seconds_;
};

// Trains the network inputs-hidden-outputs for about settings.seconds;
// returns the patterns per second.
double Run(int inputs, int hidden, int outputs, const TSettings& settings) {
  TTimedTraining training(inputs, hidden, outputs, settings);
  double error = 0.0;
  while (training.Seconds() < settings.seconds) error = training.Epoch();

  const double seconds = training.Seconds();
  const double patterns = static_cast<double>(training.Epochs()) * kRows;
  const double weights = training.Weights();
  if (settings.quiet) return patterns / seconds;
  const int threads = settings.threads;
  std::printf(
      "%d-%d-%d (%s, %d thread%s): %ld epochs of %d patterns, %.0f weights, last error %.6f\n",
      inputs, hidden, outputs, settings.batch ? "batch" : "online", threads,
      threads == 1 ? "" : "s", training.Epochs(), kRows, weights, error);
  std::printf("  %.0f patterns/s, %.3g weight updates/s\n", patterns / seconds,
              patterns * weights / seconds);
  return patterns / seconds;
}

// Where splitting a layer between two threads starts to pay: networks
// n-h-10 whose hidden matrix grows from 256 to 131 072 weights, each trained
// on one thread and on two that split the hidden layer (taking turns, the
// faster of two runs kept), online and in batch mode.
void SplitLine() {
  const int sizes[][2] = {{16, 16},  {32, 32},   {64, 32},   {64, 64},
                          {128, 64}, {128, 128}, {256, 128}, {512, 256}};
  std::printf(
      "| hidden matrix | online 1 thread | online 2 threads | speed-up | batch 1 thread "
      "| batch 2 threads | speed-up |\n|---|---|---|---|---|---|---|\n");
  for (const auto& size : sizes) {
    std::printf("| %d-%d-10: %d weights |", size[0], size[1], size[0] * size[1]);
    for (const bool batch : {false, true}) {
      double best[2] = {0.0, 0.0};
      for (int turn = 0; turn < 4; ++turn) {
        TSettings settings;
        settings.threads = 1 + turn % 2;
        settings.batch = batch;
        // The hidden layer is split, the output layer of 10 neurons is not.
        settings.minWeightsPerThread = size[0] * size[1] / 2;
        settings.seconds = kSecondsPerSplitRun;
        settings.quiet = true;
        const double rate = Run(size[0], size[1], 10, settings);
        if (rate > best[turn % 2]) best[turn % 2] = rate;
      }
      std::printf(" %.0f | %.0f | %.2f |", best[0], best[1], best[1] / best[0]);
    }
    std::printf("\n");
  }
}

// Two threads against one in one process: two trainings of the same
// network, on one thread and on two, take turns epoch by epoch for about
// two seconds a workload. A shared machine slows some epochs of either by
// chance; the fastest epoch of each is the one least disturbed, so their
// ratio is the speed-up (the median epochs' ratio is printed beside it).
void Scaling() {
  const int sizes[][3] = {{256, 128, 10}, {784, 300, 10}};
  std::printf(
      "| workload | 1 thread, best epoch | 2 threads, best epoch | speed-up (best) | speed-up "
      "(median) |\n|---|---|---|---|---|\n");
  for (const auto& size : sizes) {
    for (const bool batch : {false, true}) {
      TSettings settings;
      settings.batch = batch;
      TTimedTraining one(size[0], size[1], size[2], settings);
      settings.threads = 2;
      TTimedTraining two(size[0], size[1], size[2], settings);
      using Clock = std::chrono::steady_clock;
      const Clock::time_point start = Clock::now();
      while (std::chrono::duration<double>(Clock::now() - start).count() < 2.0) {
        one.Epoch();
        two.Epoch();
      }
      std::printf("| %d-%d-%d %s | %.0f | %.0f | %.2f | %.2f |\n", size[0], size[1], size[2],
                  batch ? "batch" : "online", one.Best(), two.Best(), two.Best() / one.Best(),
                  two.Median() / one.Median());
    }
  }
}

}  // namespace

// Usage: train_bench [inputs hidden outputs [threads [batch]]]: with sizes,
// only that network is run, on the given number of threads (1), online or,
// with a fifth argument "batch", in batch mode. train_bench --split-line
// prints where splitting layers between two threads starts to pay;
// train_bench --scaling, the speed-up of two threads over one in one
// process.
int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--split-line") {
    SplitLine();
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--scaling") {
    Scaling();
    return 0;
  }
  if (argc >= 4) {
    TSettings settings;
    settings.threads = argc >= 5 ? std::max(1, std::atoi(argv[4])) : 1;
    settings.batch = argc >= 6 && std::string(argv[5]) == "batch";
    Run(std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]), settings);
    return 0;
  }
  for (const auto& size : {std::array<int, 3>{4, 8, 3}, {64, 32, 10}, {256, 128, 10}}) {
    Run(size[0], size[1], size[2], TSettings{});
  }
  return 0;
}
