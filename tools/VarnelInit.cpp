// varnel-init: writes an untrained MLP network file built from layer sizes,
// with random starting weights.

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <limits>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "FileHandler/NetworkFile.h"
#include "KQmessage/TRandom.h"
#include "NeuralNets/TBasicNetwork.h"
#include "NeuralNets/TMLPNetwork.h"
#include "tools/ToolSupport.h"

namespace varnel {
namespace {

const TTool kTool("varnel-init",
                  "varnel-init --sizes N0,N1,...,Nk [--range R] [--seed S] [--no-bias] -o FILE",
                  "Writes an untrained multilayer perceptron to FILE in the network file format:\n"
                  "a bias layer, an input layer of N0 neurons and sigmoid layers of N1 ... Nk\n"
                  "neurons, each fed by the layer below it and by the bias. Every weight is drawn\n"
                  "uniformly in [-R, R); S is the seed of the random draws, so the same S makes\n"
                  "the same network.\n"
                  "\n"
                  "  --sizes N0,...,Nk  neurons per layer, input layer first (at least two sizes,\n"
                  "                     each at least 1; at most 1023 layers, 4194304 neurons\n"
                  "                     and 134217728 weights in all, as the reader accepts)\n"
                  "  --range R          half-width of the weight interval, positive (default 0.5)\n"
                  "  --seed S           seed of the random draws, 0 .. 4294967295 (default: the\n"
                  "                     clock; the seed used is printed, so a network can be made\n"
                  "                     again)\n"
                  "  --no-bias          no bias layer: layer 0 stays without neurons\n"
                  "  -o FILE            the network file to write (replaced when it exists)\n"
                  "  -h, --help         this text\n"
                  "  --version          the version of Varnel\n");

// Each layer k above the input gets sizes[k-1] * sizes[k] weights from the layer below, plus
// sizes[k] when there is a bias. For example, 2,3,1 with a bias gives 6+3 + 3+1 = 13, and 9
// without. long long keeps products of sizes up to 4194304 from overflowing.
long long CountWeights(const std::vector<int>& sizes, bool bias) {
  long long weights = 0;
  for (std::size_t k = 1; k < sizes.size(); ++k) {
    weights += static_cast<long long>(sizes[k - 1]) * sizes[k] + (bias ? sizes[k] : 0);
  }
  return weights;
}

// Refuses a network that the network file reader would refuse, before any
// of it is built: its layers (the bias layer and one per size), neurons and
// weights.
void CheckReadable(const std::vector<int>& sizes, bool bias) {
  // The lambda always throws, so each later check runs only when the earlier ones have passed.
  const auto tooLarge = [](long long count, const char* what, long long limit) {
    throw TUsageError{{"--sizes: " + std::to_string(count) + " " + what +
                       ", more than a network file may hold (" + std::to_string(limit) + ")"}};
  };
  // The +1 counts the bias layer even with --no-bias, because layer 0 is still written without
  // neurons.
  const long long layers = static_cast<long long>(sizes.size()) + 1;
  if (layers > kNetworkMaxLayers) tooLarge(layers, "layers with the bias layer", kNetworkMaxLayers);
  // A bias adds one neuron; 2,3,1 with a bias gives 4 layers, 7 neurons and 13 weights.
  const long long neurons =
      std::accumulate(sizes.begin(), sizes.end(), static_cast<long long>(bias ? 1 : 0));
  if (neurons > kNetworkMaxNeurons) tooLarge(neurons, "neurons", kNetworkMaxNeurons);
  const long long weights = CountWeights(sizes, bias);
  if (weights > kNetworkMaxWeights) tooLarge(weights, "weights", kNetworkMaxWeights);
}

std::string Joined(const std::vector<int>& sizes) {
  std::string text;
  // For example, {2, 3, 1} gives "2-3-1".
  for (const int size : sizes) text += (text.empty() ? "" : "-") + std::to_string(size);
  return text;
}

int Run(int argc, char** argv) {
  const TArguments args = ParseArguments(
      argc, argv,
      {{"--sizes", true}, {"--range", true}, {"--seed", true}, {"--no-bias", false}, {"-o", true}});
  if (args.help) return kTool.Help();
  if (args.version) return kTool.Version();
  if (!args.positional.empty()) throw TUsageError{{"unexpected argument " + args.positional[0]}};
  if (!args.Has("--sizes")) throw TUsageError{{"--sizes is required"}};
  if (!args.Has("-o")) throw TUsageError{{"-o FILE is required"}};

  const std::string file = args.Value("-o");
  // There is no input file to protect, but the destination is still checked before any network is
  // built.
  CheckOutput(file, {});
  const bool bias = !args.Has("--no-bias");
  const std::vector<int> sizes =
      ParseIntegerList(args.Value("--sizes"), "--sizes", 1, kNetworkMaxNeurons);
  // A single size would leave no layer above the input.
  if (sizes.size() < 2) {
    throw TUsageError{{"--sizes: give at least an input and an output layer size"}};
  }
  CheckReadable(sizes, bias);
  const double range = ParseReal(args.Value("--range", "0.5"), "--range");
  // ParseReal already refuses non-finite values; the test on 2 * range also refuses a huge R whose
  // interval width would overflow, and !(range > 0.0) refuses zero and negative values.
  if (!(range > 0.0) || !std::isfinite(2.0 * range)) {
    throw TUsageError{{"--range: must be a positive number: " + args.Value("--range")}};
  }
  // An explicit seed may be 0 .. UINT_MAX; the clock's value is cast to unsigned, and the summary
  // prints the seed that was used.
  const unsigned seed =
      args.Has("--seed") ? static_cast<unsigned>(ParseInteger(args.Value("--seed"), "--seed", 0,
                                                              std::numeric_limits<unsigned>::max()))
                         : static_cast<unsigned>(std::time(nullptr));

  TMLPNetwork network(static_cast<int>(sizes.size()), sizes.data(), bias);
  {
    TRandom random(seed);  // the numbers of rand() after srand(seed)
    TRandomScope scope(&random);
    network.Randomize(-range, range);
  }
  SaveNetwork(file, &network);
  std::ostringstream summary;
  summary << "Wrote " << file << ": MLP " << Joined(sizes) << (bias ? " with" : " without")
          << " a bias layer, " << Counted(network.GetNumWeights(FMaskExists), "weight")
          << " drawn in [" << -range << ", " << range << ") with seed " << seed << "\n";
  // The summary is built first and written in one piece, only after the save has succeeded.
  std::cout << summary.str();
  return 0;
}

}  // namespace
}  // namespace varnel

int main(int argc, char** argv) {
  // Every failure in Run becomes a report and status 1 through Guarded.
  return varnel::kTool.Guarded([&] { return varnel::Run(argc, argv); });
}
