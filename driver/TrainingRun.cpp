#include "driver/TrainingRun.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <new>
#include <string>

#include "DataObject/Data.h"
#include "FileHandler/NetworkFile.h"
#include "KQmessage/Assert.h"
#include "NeuralNets/TBasicNetwork.h"
#include "NeuralNets/TMLPBPBootStrap.h"
#include "NeuralNets/TNetworkFit.h"
#include "driver/Terminal.h"
#include "errors/TException.h"

namespace varnel {

namespace {

// The check of CheckClassTables for one class table; `file` names it.
std::string CheckClassTable(const TRunSettings& settings, const Data* table,
                            const std::string& file, const TBasicNetwork& network) {
  if (table == nullptr) return file + " holds no table";
  std::string problem = TNetworkFit::FeatureProblem(*table, settings.features);
  if (problem.empty()) {
    const std::string name = " layer of network file " + settings.weightFile;
    problem = TNetworkFit::ColumnProblem(*table, settings.numFeatures, network,
                                         {"the input" + name, "the output" + name}, true);
  }
  return problem.empty() ? problem : file + ": " + problem;
}

bool AllZero(const std::vector<int>& counts) {
  for (const int count : counts) {
    if (count != 0) return false;
  }
  return true;
}

// Writes the message of a failed pre-training check; true when there was one.
bool Refused(const std::string& problem) {
  if (problem.empty()) return false;
  std::cerr << problem << std::endl;
  return true;
}

// Reads one table per class, in class order; false after reporting the first
// file that does not read as a single table.
bool ReadClassTables(FileTools& tools, const TRunSettings& settings,
                     std::vector<std::unique_ptr<Data>>* tables) {
  for (int i = 0; i < settings.numClasses; ++i) {
    const std::string& name = settings.dataFiles[i];
    if (tools.ReadDataFile(name.c_str(), &(*tables)[i]) == SUCCESS) continue;
    std::cerr << "Unable to open data file " << name << std::endl;
    return false;
  }
  return true;
}

// Gives every class table the same input selection (each keeps its own copy
// of the list) and returns the tables as the trainer takes them.
std::vector<Data*> SelectFeatures(const TRunSettings& settings,
                                  const std::vector<std::unique_ptr<Data>>& tables) {
  std::vector<Data*> selected;
  for (const std::unique_ptr<Data>& table : tables) {
    if (settings.numFeatures != 0) {
      table->SelectInputColumns(settings.numFeatures, settings.features.data());
    }
    selected.push_back(table.get());
  }
  return selected;
}

// The run inside the guarded region of RunTraining; failures of the library
// and the file handlers leave it as exceptions.
int Train(const TRunSettings& settings) {
  FileTools dataTools;
  FileTools networkTools;

  std::unique_ptr<TBasicNetwork> PtrMLPToTrain =
      networkTools.ReadNetworkFile(settings.weightFile.c_str(), nullptr);
  VARNEL_ASSERT(PtrMLPToTrain != nullptr, "PtrMLPToTrain != 0");
  if (Refused(CheckTrainable(*PtrMLPToTrain, settings.weightFile))) return 1;
  std::vector<std::unique_ptr<Data>> tables(settings.numClasses);
  if (!ReadClassTables(dataTools, settings, &tables)) return 1;
  if (Refused(CheckClassTables(settings, tables, *PtrMLPToTrain))) return 1;
  const std::vector<Data*> classTables = SelectFeatures(settings, tables);

  // Every random draw of the sampling follows from the seed: the one given,
  // so that a run can be repeated, or the start time.
  std::srand(settings.seed ? static_cast<unsigned>(*settings.seed)
                           : static_cast<unsigned>(std::time(nullptr)));
  std::unique_ptr<TMLPBPBootStrap> PtrTrainer(new (std::nothrow)
                                                  TMLPBPBootStrap(PtrMLPToTrain.get()));
  VARNEL_ASSERT(PtrTrainer != nullptr, "PtrTrainer != 0");
  // Only a terminal gets the progress: piped or redirected, the run's output
  // stays exactly as it was.
  std::unique_ptr<TProgressLine> progress;
  if (isatty(STDERR_FILENO)) {
    progress = std::make_unique<TProgressLine>(settings.epochs, settings.changeAfter);
    PtrTrainer->afterCycle = [&progress](int cycles, int epochs, double error) {
      progress->Update(cycles, epochs, error);
    };
  }
  const double error = PtrTrainer->Train(
      settings.numClasses, classTables.data(), settings.examples.data(), settings.epochs,
      settings.changeAfter, settings.learningRate, settings.momentum, 0.0, settings.batch);
  progress.reset();
  std::cout << "Error = " << error << std::endl;
  networkTools.WriteNetworkFile(settings.destinationFile.c_str(), PtrMLPToTrain.get(), nullptr);

  // Freed in the run's order: the class tables, the network, then the trainer
  // with its module and the module's copies of the network.
  tables.clear();
  PtrMLPToTrain.reset();
  PtrTrainer.reset();
  return 0;
}

}  // namespace

std::string CheckTrainable(TBasicNetwork& network, const std::string& file) {
  std::string problem = TNetworkFit::RecallProblem(network);
  if (!problem.empty()) {
    problem += "; give it a function";
  } else {
    problem = TNetworkFit::TrainingProblem(network);
  }
  return problem.empty() ? problem : "Network file " + file + ": " + problem;
}

std::string CheckClassTables(const TRunSettings& settings,
                             const std::vector<std::unique_ptr<Data>>& tables,
                             const TBasicNetwork& network) {
  for (int i = 0; i < settings.numClasses; ++i) {
    const std::string problem =
        CheckClassTable(settings, tables[i].get(), "Data file " + settings.dataFiles[i], network);
    if (!problem.empty()) return problem;
  }
  if (settings.numClasses >= 2 && AllZero(settings.examples)) {
    return "Examples: all " + std::to_string(settings.numClasses) +
           " classes have 0 examples; there is nothing to train on";
  }
  return std::string();
}

int RunTraining(const TRunSettings& settings) {
  try {
    return Train(settings);
  } catch (const TException& e) {
    ReportException(e, std::cerr);
  } catch (FileTools::Error& e) {
    ReportFileError(e, std::cout);
  } catch (TKQstructure::Error& e) {
    ReportStructureError(e, std::cerr);
  }
  return 1;
}

void ReportFileError(const FileTools::Error& e, std::ostream& out) {
  out << e.message << std::endl;
}

void ReportStructureError(TKQstructure::Error& e, std::ostream& out) {
  const std::unique_ptr<TKQstructure> message(e.message);
  e.message = nullptr;
  out << (message ? message->ToText() : std::string("error")) << std::endl;
}

}  // namespace varnel
