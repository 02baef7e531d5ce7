#include "driver/Varnel.h"

#include <fstream>
#include <iostream>
#include <string>

#include "driver/Terminal.h"

namespace varnel {

namespace {

// A directory opens as a stream but fails at the first read.
bool Readable(std::ifstream& in) {
  if (!in.is_open()) return false;
  in.peek();
  return !in.bad();
}

}  // namespace

int RunProgram(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Usage: Varnel parameter.file" << std::endl;
    return 1;
  }
  std::ifstream in(argv[1]);
  if (!Readable(in)) {
    std::cerr << "Unable to open file " << argv[1] << std::endl;
    return 1;
  }
  TRunSettings settings;
  const std::string message = LoadParameters(in, &settings);
  in.close();
  if (!message.empty()) {
    std::cerr << message << std::endl;
    return 1;
  }
  RemoveTemporariesOnSignals();
  return RunTraining(settings);
}

}  // namespace varnel
