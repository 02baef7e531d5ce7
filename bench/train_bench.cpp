// Trains MLPs of three sizes online with momentum on generated data and
// prints patterns per second and weight updates per second. Not a test: the
// figures depend on the machine; build in Release and run by hand.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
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

// Trains the network inputs-hidden-outputs for about settings.seconds;
// returns the patterns per second.
double Run(int inputs, int hidden, int outputs, const TSettings& settings) {
  srand(12345);
  const int sizes[] = {inputs, hidden, outputs};
  varnel::TMLPNetwork net(3, sizes, true);
  net.Randomize(-0.5, 0.5);
  net.SetThreads(settings.threads, settings.minWeightsPerThread);
  const int threads = settings.threads;
  const bool batch = settings.batch;
  const std::unique_ptr<Data> data = MakeData(inputs, outputs);

  varnel::TBackpropModule module(&net);
  varnel::TKQstructure params("Params");
  params.SetReal("LearningRate", 0.1);
  params.SetReal("Momentum", 0.5);
  params.SetBoolean("Batch", batch);

  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  double seconds = 0.0;
  long epochs = 0;
  double error = 0.0;
  while (seconds < settings.seconds) {
    error = module.TrainEpoch(data.get(), &params);
    ++epochs;
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  }

  const double patterns = static_cast<double>(epochs) * kRows;
  const double weights = net.GetNumWeights(0);
  if (settings.quiet) return patterns / seconds;
  std::printf(
      "%d-%d-%d (%s, %d thread%s): %ld epochs of %d patterns, %.0f weights, last error %.6f\n",
      inputs, hidden, outputs, batch ? "batch" : "online", threads, threads == 1 ? "" : "s", epochs,
      kRows, weights, error);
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

}  // namespace

// Usage: train_bench [inputs hidden outputs [threads [batch]]]: with sizes,
// only that network is run, on the given number of threads (1), online or,
// with a fifth argument "batch", in batch mode. train_bench --split-line
// prints where splitting layers between two threads starts to pay.
int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--split-line") {
    SplitLine();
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
