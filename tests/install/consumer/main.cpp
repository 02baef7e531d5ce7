// Uses an installed Varnel: builds a small network, writes it to a network
// file, reads it back and recalls both copies. Exit status 0 when the copies
// agree (the file keeps 15 digits after the point) and the header's version is the one the package reports.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "varnel/FileHandler/ParseTools.h"
#include "varnel/NeuralNets/TMLPNetwork.h"
#include "varnel/Version.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: consumer network.file\n");
    return 2;
  }
#ifdef PACKAGE_VERSION
  if (std::strcmp(PACKAGE_VERSION, varnel::kVersion) != 0) {
    std::fprintf(stderr, "package %s, header %s\n", PACKAGE_VERSION, varnel::kVersion);
    return 1;
  }
#endif
  const int sizes[] = {2, 3, 1};
  varnel::TMLPNetwork net(3, sizes, true);
  std::srand(7);
  net.Randomize(-1.0, 1.0);

  varnel::FileTools files;
  files.WriteNetworkFile(argv[1], &net, nullptr);
  std::unique_ptr<varnel::TBasicNetwork> back = files.ReadNetworkFile(argv[1], nullptr);

  const double input[] = {0.25, 0.75};
  double written = 0.0, read = 0.0;
  net.Recall(input, &written);
  back->Recall(input, &read);
  std::printf("Varnel %s: output %.15g\n", varnel::kVersion, read);
  return std::fabs(written - read) < 1e-12 ? 0 : 1;
}
