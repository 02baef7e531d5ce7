#include "driver/TrainingRun.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <new>
#include <sstream>
#include <string>

#include "DataObject/Data.h"
#include "FileHandler/NetworkFile.h"
#include "FileHandler/TInputFile.h"
#include "FileHandler/TReplacingFile.h"
#include "KQmessage/Assert.h"
#include "KQmessage/TRandom.h"
#include "NeuralNets/TBasicNetwork.h"
#include "NeuralNets/TMLPBPBootStrap.h"
#include "NeuralNets/TNetworkFit.h"
#include "NeuralNets/TThreadTeam.h"
#include "NeuralNets/TTrainModule.h"
#include "driver/BestCycle.h"
#include "driver/ErrorLog.h"
#include "driver/HeldOutRows.h"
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

// The check of CheckClassTable for every table, class by class; `kind`
// names the files in the messages ("Data file").
std::string CheckTables(const TRunSettings& settings, const std::vector<std::string>& names,
                        const char* kind, const std::vector<std::unique_ptr<Data>>& tables,
                        const TBasicNetwork& network) {
  for (int i = 0; i < settings.numClasses; ++i) {
    const std::string problem =
        CheckClassTable(settings, tables[i].get(), std::string(kind) + " " + names[i], network);
    if (!problem.empty()) return problem;
  }
  return std::string();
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

// Why a data set file read with `status` gave no single table, as the end
// of the line that says where.
std::string DataFileFault(const std::string& name, int status, bool secondTable) {
  if (status == ERR_FILE_OPEN) return TInputFile::ProblemOf(name.c_str());
  if (secondTable) return "it also holds a results table; a class file holds one table";
  return "its header is not that of a data set";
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

// The rows of every sample: the examples of all classes.
long long SampleRows(const TRunSettings& settings) {
  long long rows = 0;
  for (const int examples : settings.examples) rows += examples;
  return rows;
}

// The error of an epoch that is no finite number: the weights have left the
// range of the arithmetic, and every later epoch would train on nonsense.
struct TDiverged {
  int cycle;        // counted from 1
  long long epoch;  // counted from 1 over the whole run
};

// A run whose held-out error has not improved for the cycles of Patience.
struct TEnoughCycles {};

// A run stopped between epochs by a signal while stops were deferred.
struct TStopped {
  int signal;
};

// One training run: loads, checks, trains, reports and saves, and knows at
// every moment which file it is working on, for the line after a failure
// that says where. It owns every object of the run.
class TTrainingRun {
 public:
  explicit TTrainingRun(const TRunSettings& settings) : settings_(settings) {}
  TTrainingRun(const TTrainingRun&) = delete;
  TTrainingRun& operator=(const TTrainingRun&) = delete;

  // The run; returns the exit status. Failures of the library and the file
  // handlers leave it as exceptions, with the progress line cleared.
  int Run();

  // The line after a failure's report that says where it happened.
  std::string Where() const;
  // As Where, for a file handler's error: a file that cannot be opened gets
  // the reason.
  std::string Where(const FileTools::Error& e) const;
  // As Where, with what the settings say about a sampling failure.
  std::string Context(const TException& e) const;
  // What the run was allocating when memory ran out.
  std::string Allocating() const;

  // Ends a run stopped by `signal` between epochs: writes the network of the
  // last completed cycle to the checkpoint (when one completed), says so,
  // and ends the program by the signal. The destination is not touched.
  [[noreturn]] void EndStopped(int signal);

 private:
  void Working(const std::string& role, const std::string& name, int classIndex = -1) {
    role_ = role;
    name_ = name;
    class_ = classIndex;
  }
  bool Load();
  bool CheckOutput(const char* role, const std::string& name);
  double Train();
  void AfterEpoch(double error);
  void AfterCycle(int cycles, int epochs, double error);
  void WarnOfALongRun();
  void WriteCheckpoint();
  bool ReadTables(const char* role, const std::vector<std::string>& names,
                  std::vector<std::unique_ptr<Data>>* tables);
  bool ReadValidationFiles();
  void ReportHeldOut() const;

  const TRunSettings& settings_;
  // The file being read or written: its role ("network file") and name, and
  // the class it belongs to (-1 for none); role "" between files.
  std::string role_;
  std::string name_;
  int class_ = -1;
  std::string allocating_;  // besides the file's contents, for running out of memory
  bool training_ = false;
  int cycles_ = 0;        // completed
  long long epochs_ = 0;  // run so far
  std::chrono::steady_clock::time_point started_;
  bool estimated_ = false;  // the long-run estimate has been made
  // With checkpoints: the trainable weights after the last completed cycle.
  std::vector<double> lastCycle_;
  // With held-out rows: class i's in heldOut_[i], the figures of the last
  // cycle, and the best cycle (made when the training starts).
  std::vector<std::unique_ptr<Data>> heldOut_;
  THeldOutFigures last_;
  std::unique_ptr<TBestCycle> best_;
  double lastError_ = 0.0;  // of the last completed cycle's last epoch
  TErrorLog log_;
  FileTools dataTools_;
  FileTools networkTools_;
  std::unique_ptr<TBasicNetwork> PtrMLPToTrain;
  std::vector<std::unique_ptr<Data>> tables_;
  std::unique_ptr<TMLPBPBootStrap> PtrTrainer;
  std::unique_ptr<TProgressLine> progress_;
};

int TTrainingRun::Run() {
  if (!Load() || !CheckOutput("destination", settings_.destinationFile)) return 1;
  if (!settings_.checkpoint.empty() && !CheckOutput("checkpoint", settings_.checkpoint)) return 1;
  std::string cause;
  if (!settings_.errorLog.empty() && !log_.Open(settings_.errorLog, settings_.HeldOut(), &cause)) {
    std::cout << "Error on File Create" << std::endl;
    std::cerr << "  in error log " << settings_.errorLog << ": " << cause << std::endl;
    return 1;
  }
  const double error = Train();
  if (best_) best_->Restore();
  std::cout << "Error = " << error << std::endl;
  if (settings_.HeldOut()) ReportHeldOut();
  Working("destination", settings_.destinationFile);
  networkTools_.WriteNetworkFile(settings_.destinationFile.c_str(), PtrMLPToTrain.get(), nullptr);
  Working("", "");

  // Freed in the run's order: the class tables, the network, then the trainer
  // with its module and the module's copies of the network.
  tables_.clear();
  PtrMLPToTrain.reset();
  PtrTrainer.reset();
  return 0;
}

// Reads the network and one table per class, in class order, and checks
// them against each other; false after reporting what does not fit.
bool TTrainingRun::Load() {
  Working("network file", settings_.weightFile);
  PtrMLPToTrain = networkTools_.ReadNetworkFile(settings_.weightFile.c_str(), nullptr);
  VARNEL_ASSERT(PtrMLPToTrain != nullptr, "PtrMLPToTrain != 0");
  Working("", "");
  if (Refused(CheckTrainable(*PtrMLPToTrain, settings_.weightFile))) return false;
  if (!ReadTables("data set file", settings_.dataFiles, &tables_)) return false;
  return !Refused(CheckClassTables(settings_, tables_, *PtrMLPToTrain)) && ReadValidationFiles();
}

// Reads one table per class, in class order, from `names`; false after
// reporting the first file that does not read as a single table.
bool TTrainingRun::ReadTables(const char* role, const std::vector<std::string>& names,
                              std::vector<std::unique_ptr<Data>>* tables) {
  tables->resize(settings_.numClasses);
  for (int i = 0; i < settings_.numClasses; ++i) {
    const std::string& name = names[i];
    Working(role, name, i);
    const int status = dataTools_.ReadDataFile(name.c_str(), &(*tables)[i]);
    if (status == SUCCESS) continue;
    std::cerr << "Unable to open data file " << name << '\n'
              << Where() << ": " << DataFileFault(name, status, (*tables)[i] != nullptr)
              << std::endl;
    return false;
  }
  Working("", "");
  return true;
}

// The held-out rows of ValidationFile entries: one table per class, read and
// checked as the class tables are.
bool TTrainingRun::ReadValidationFiles() {
  if (settings_.validationFiles.empty()) return true;
  if (!ReadTables("validation file", settings_.validationFiles, &heldOut_)) return false;
  return !Refused(CheckTables(settings_, settings_.validationFiles, "Validation file", heldOut_,
                              *PtrMLPToTrain));
}

// A file the run will write must be writable before the training starts:
// false after reporting why it is not.
bool TTrainingRun::CheckOutput(const char* role, const std::string& name) {
  const std::string fault = TReplacingFile::ProblemOf(name.c_str());
  if (fault.empty()) return true;
  std::cout << "Error on File Create" << std::endl;
  std::cerr << "  in " << role << " " << name << ": " << fault << std::endl;
  return false;
}

// Trains the network in place and returns the last epoch's error; throws
// TDiverged at the first epoch whose error is not a finite number, and
// TStopped at the end of the epoch in which a deferred stop arrived.
double TTrainingRun::Train() {
  // Every random draw (the held-out rows, the samples) follows from the
  // seed: the one given, so that a run can be repeated, or the start time.
  // The run's generator yields what rand() would after srand(seed).
  TRandom random(settings_.seed ? *settings_.seed : static_cast<unsigned>(std::time(nullptr)));
  TRandomScope randomScope(&random);
  if (settings_.validation > 0.0) {
    allocating_ = "the held-out rows";
    heldOut_ = SetRowsAside(settings_.validation, &tables_);
  }
  const std::vector<Data*> classTables = SelectFeatures(settings_, tables_);
  SelectFeatures(settings_, heldOut_);
  // Threads change how the work is shared, never a result.
  PtrMLPToTrain->SetThreads(settings_.threads > 0 ? settings_.threads
                                                  : std::min(UsableCores(), kMostThreads));
  if (settings_.HeldOut()) {
    best_ =
        std::make_unique<TBestCycle>(PtrMLPToTrain.get(), settings_.keepBest, settings_.patience);
  }
  allocating_ = "the trainer's two working copies of the network";
  PtrTrainer.reset(new (std::nothrow) TMLPBPBootStrap(PtrMLPToTrain.get()));
  allocating_ = "a sample of " + std::to_string(SampleRows(settings_)) + " rows";
  VARNEL_ASSERT(PtrTrainer != nullptr, "PtrTrainer != 0");
  PtrTrainer->module->afterEpoch = [this](double error) { AfterEpoch(error); };
  PtrTrainer->afterCycle = [this](int cycles, int epochs, double error) {
    AfterCycle(cycles, epochs, error);
  };
  // Only a terminal gets the progress: piped or redirected, the run's output
  // stays exactly as it was.
  if (isatty(STDERR_FILENO)) {
    progress_ = std::make_unique<TProgressLine>(settings_.epochs, settings_.changeAfter);
  }
  // With checkpoints, a stop waits for the end of an epoch, so that the last
  // completed cycle can be saved.
  const bool checkpoints = !settings_.checkpoint.empty();
  DeferStops(checkpoints);
  started_ = std::chrono::steady_clock::now();
  training_ = true;
  try {
    double error = 0.0;
    try {
      error = PtrTrainer->Train(settings_.numClasses, classTables.data(), settings_.examples.data(),
                                settings_.epochs, settings_.changeAfter, settings_.learningRate,
                                settings_.momentum, 0.0, settings_.batch);
    } catch (const TEnoughCycles&) {
      error = lastError_;
    }
    progress_.reset();
    DeferStops(false);
    // A stop that came after the last epoch's end still stops the run.
    if (DeferredStop() != 0) throw TStopped{DeferredStop()};
    training_ = false;
    return error;
  } catch (...) {
    progress_.reset();
    DeferStops(false);
    throw;
  }
}

void TTrainingRun::AfterEpoch(double error) {
  ++epochs_;
  if (!std::isfinite(error)) throw TDiverged{cycles_ + 1, epochs_};
  if (!estimated_ && std::chrono::steady_clock::now() - started_ >= std::chrono::seconds(1)) {
    WarnOfALongRun();
  }
  if (DeferredStop() != 0) throw TStopped{DeferredStop()};
}

void TTrainingRun::AfterCycle(int cycles, int epochs, double error) {
  cycles_ = cycles;
  lastError_ = error;
  if (!settings_.checkpoint.empty()) {
    lastCycle_.resize(PtrMLPToTrain->GetNumWeights(FMaskAll));
    PtrMLPToTrain->GetWeights(lastCycle_.data(), FMaskAll);
    if (cycles % settings_.checkpointEvery == 0) WriteCheckpoint();
  }
  if (best_) {
    last_ = MeasureHeldOut(PtrMLPToTrain.get(), heldOut_);
    best_->Judge(cycles, last_);
  }
  if (log_.IsOpen()) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    log_.Add(cycles, epochs_, error, settings_.HeldOut() ? &last_ : nullptr, seconds);
  }
  if (progress_) {
    std::ostringstream heldOut;
    if (settings_.HeldOut()) {
      heldOut << "  held-out " << last_.error << ' ' << std::fixed << std::setprecision(1)
              << 100 * last_.balancedAccuracy << '%';
    }
    progress_->Update(cycles, epochs, error, heldOut.str());
  }
  if (best_ && best_->PatienceRunOut()) throw TEnoughCycles{};
}

// The line after "Error = ": the figures of the network written, that of the
// best cycle with KeepBest, else that of the last.
void TTrainingRun::ReportHeldOut() const {
  const THeldOutFigures& written = settings_.keepBest ? best_->Figures() : last_;
  std::ostringstream accuracy;
  accuracy << std::fixed << std::setprecision(1) << 100 * written.balancedAccuracy;
  std::cout << "Validation error = " << written.error << "  balanced accuracy = " << accuracy.str()
            << "%  (best cycle " << best_->Cycle() << " of " << cycles_ << ")" << std::endl;
}

// Estimates the run's time from the epochs of its first second (or its first
// epoch, when that takes longer), which smooths out the start of the first
// cycle, and warns once when it exceeds a day.
void TTrainingRun::WarnOfALongRun() {
  estimated_ = true;
  const long long cycles = (static_cast<long long>(settings_.epochs) + settings_.changeAfter - 1) /
                           settings_.changeAfter;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  const std::string warning = LongRunWarning(seconds, epochs_, cycles * settings_.changeAfter);
  if (warning.empty()) return;
  if (progress_) progress_->Clear();
  std::cerr << warning << std::endl;
}

void TTrainingRun::WriteCheckpoint() {
  Working("checkpoint", settings_.checkpoint);
  networkTools_.WriteNetworkFile(settings_.checkpoint.c_str(), PtrMLPToTrain.get(), nullptr);
  Working("", "");
}

void TTrainingRun::EndStopped(int signal) {
  SetStopNotice("");
  std::string line = "Training stopped by a signal in cycle " + std::to_string(cycles_ + 1);
  if (lastCycle_.empty()) {
    line += "; no cycle was completed, so no checkpoint was written";
  } else {
    PtrMLPToTrain->SetWeights(lastCycle_.data(), FMaskAll);
    try {
      WriteCheckpoint();
      line += "; checkpoint " + settings_.checkpoint + " holds the network of cycle " +
              std::to_string(cycles_);
    } catch (FileTools::Error& e) {
      ReportFileError(e, std::cout);
      std::cerr << Where(e) << std::endl;
      line += "; the checkpoint could not be written";
    }
  }
  std::cerr << line << "; the destination " << settings_.destinationFile << " is left unchanged"
            << std::endl;
  EndBySignal(signal);
}

std::string TTrainingRun::Allocating() const {
  if (role_ == "network file") return "the network of network file " + name_;
  if (role_ == "data set file" || role_ == "validation file") {
    return "the table of " + role_ + " " + name_ + " of class " + std::to_string(class_);
  }
  if (!role_.empty()) return "the text of " + role_ + " " + name_;
  return allocating_.empty() ? "the run's working memory" : allocating_;
}

std::string TTrainingRun::Where() const {
  if (!role_.empty()) {
    return "  in " + role_ + " " + name_ +
           (class_ >= 0 ? " of class " + std::to_string(class_) : std::string());
  }
  if (training_) return "  in training, cycle " + std::to_string(cycles_ + 1);
  return "  while preparing the training";
}

std::string TTrainingRun::Where(const FileTools::Error& e) const {
  std::string where = Where();
  if (!e.Place().empty()) where += ", " + e.Place();
  if (!e.cause.empty()) where += ": " + e.cause;
  return where;
}

std::string TTrainingRun::Context(const TException& e) const {
  const auto classFile = [&](int i) {
    return "  class " + std::to_string(i) + " (data set file " + settings_.dataFiles[i] + ")";
  };
  if (e.message == "Insufficient number of classes") {
    return "  #DataClasses = " + std::to_string(settings_.numClasses) +
           ": every sample needs rows of two classes or more";
  }
  for (int i = 0; training_ && i < settings_.numClasses && i < int(tables_.size()); ++i) {
    const int examples = settings_.examples[i];
    const int rows = tables_[i]->GetNumDataRows();
    if (e.message == "Insufficient rows" && examples > rows) {
      const std::string held =
          settings_.validation > 0.0 && i < static_cast<int>(heldOut_.size())
              ? " (and " + std::to_string(heldOut_[i]->GetNumDataRows()) + " held out)"
              : "";
      return classFile(i) + " has " + std::to_string(rows) + " rows" + held +
             ", but Examples asks for " + std::to_string(examples);
    }
    if (e.message == "Invalid number of rows" && examples < 0) {
      return classFile(i) + ": Examples = " + std::to_string(examples) + " is negative";
    }
  }
  return Where();
}

// One line: where the training diverged and what to try.
std::string Diverged(const TDiverged& d, const TRunSettings& settings) {
  std::ostringstream text;
  text << "Training diverged in cycle " << d.cycle << ", epoch " << d.epoch
       << ": the error is no finite number; try a smaller LearningRate (now "
       << settings.learningRate << ") or Momentum (now " << settings.momentum << ")";
  return text.str();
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
  const std::string problem =
      CheckTables(settings, settings.dataFiles, "Data file", tables, network);
  if (!problem.empty()) return problem;
  if (settings.numClasses >= 2 && AllZero(settings.examples)) {
    return "Examples: all " + std::to_string(settings.numClasses) +
           " classes have 0 examples; there is nothing to train on";
  }
  return std::string();
}

int RunTraining(const TRunSettings& settings) {
  TTrainingRun run(settings);
  try {
    return run.Run();
  } catch (const TException& e) {
    ReportException(e, std::cerr);
    std::cerr << run.Context(e) << std::endl;
  } catch (FileTools::Error& e) {
    ReportFileError(e, std::cout);
    std::cerr << run.Where(e) << std::endl;
  } catch (TKQstructure::Error& e) {
    ReportStructureError(e, std::cerr);
  } catch (const TDiverged& d) {
    std::cerr << Diverged(d, settings) << std::endl;
  } catch (const std::bad_alloc&) {
    std::cerr << "Out of memory: cannot allocate " << run.Allocating() << std::endl;
  } catch (const TStopped& stop) {
    run.EndStopped(stop.signal);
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
