/*
 * Turns the command line into a training run. A lone help or version option is answered on
 * standard output with status 0, and any other argument count is refused with a usage line and
 * status 1. The single argument is read as the parameter file. Only after it loads are the two
 * calls from the terminal header made and training started, because the second call takes its
 * destination file from the loaded settings.
 */
#include "driver/Varnel.h"

#include <iostream>
#include <string>

#include "FileHandler/TInputFile.h"
#include "driver/Terminal.h"
#include "varnel/Version.h"

namespace varnel {

namespace {

// Printed unchanged for -h or --help. It is not used for the short usage line that a wrong
// argument count gets.
const char kHelp[] =
    "Usage: varnel parameter.file\n"
    "\n"
    "Trains a multilayer-perceptron classifier by class-balanced bootstrap resampling\n"
    "with back-propagation. The parameter file names the network to train, one data set\n"
    "file per class and the settings. The run prints \"Error = \" and the error of the\n"
    "last epoch, and writes the trained network to the destination file.\n"
    "\n"
    "Parameter file entries, as: key = value (blanks around the separator); keys ignore\n"
    "letter case, defaults in brackets:\n"
    "  WeightFile = FILE        the network file to train (required)\n"
    "  DestinationFile = FILE   where the trained network is written [trained.wgt]\n"
    "  #DataClasses = N         the number of classes (required, at least 1)\n"
    "  DataFile = FILE          data set file of the next class, once per class\n"
    "  Examples = N             rows drawn from the next class in every sample, once per class\n"
    "  Epochs = N               epochs to train in all (required, at least 1)\n"
    "  ChangeAfter = N          epochs after which a fresh sample is drawn (required)\n"
    "  LearningRate = R         learning rate [0.5]\n"
    "  Momentum = R             momentum [0.5]\n"
    "  Batch = true             update once per epoch instead of after every row [false]\n"
    "  #Features = N            how many input columns to keep, 0 for all [0]\n"
    "  Features = C1 C2 ...     the input columns kept, counted from 0\n"
    "  Seed = N                 seed of the random draws, 0 to 4294967295 [the clock]\n"
    "  Threads = N              threads sharing each layer's neurons, 1 to 256; the\n"
    "                           result is the same for every count [the cores this\n"
    "                           process may use]\n"
    "Held-out rows, judged after every cycle:\n"
    "  Validation = F           hold out this fraction of every class's rows (0 < F < 1)\n"
    "  ValidationFile = FILE    or: held-out rows of the next class from a file\n"
    "  KeepBest = true          write the network of the cycle with the lowest held-out error\n"
    "  Patience = N             stop after N cycles without a new lowest held-out error\n"
    "Long runs:\n"
    "  ErrorLog = FILE          one CSV row per cycle: errors, held-out figures, seconds\n"
    "  Checkpoint = FILE        save the network during the run and when stopped by a signal\n"
    "  CheckpointEvery = N      cycles between checkpoints [1]\n"
    "\n"
    "Options: -h, --help shows this help; --version shows the version.\n"
    "Exit status: 0 after a complete run, 1 after any error.\n"
    "The README of Varnel describes the files, the keys and every message in full.\n";

}  // namespace

int RunProgram(int argc, char** argv) {
  // With any count other than 2, option is empty, so neither option test matches and control falls
  // through to the argc check; "varnel --help x" (argc 3) therefore gets the usage line and status
  // 1, not the help.
  const std::string option = argc == 2 ? argv[1] : "";
  if (option == "--help" || option == "-h") {
    std::cout << kHelp;
    return 0;
  }
  if (option == "--version") {
    std::cout << "varnel " << kVersion << std::endl;
    return 0;
  }
  if (argc != 2) {
    std::cerr << "Usage: Varnel parameter.file" << std::endl;
    return 1;
  }
  // The block scope destroys the TInputFile before the signal setup and the long training run
  // begin.
  TRunSettings settings;
  {
    // Only a regular file or a pipe that a writer feeds is read: a directory,
    // a device or a pipe without a writer is refused with the reason.
    TInputFile file(argv[1]);
    if (!file.IsOpen()) {
      std::cerr << "Unable to open file " << argv[1] << "\n  in parameter file " << argv[1] << ": "
                << file.Problem() << std::endl;
      return 1;
    }
    // The loader is handed std::cerr for its messages, so a false return only needs the status
    // here.
    if (!LoadParameterFile(file.stream(), argv[1], &settings, std::cerr)) return 1;
  }
  RemoveTemporariesOnSignals();
  AnnounceStopsOnTerminal(settings.destinationFile);
  // The exit status is RunTraining's: 0 after a complete run, 1 after a reported failure.
  return RunTraining(settings);
}

}  // namespace varnel
