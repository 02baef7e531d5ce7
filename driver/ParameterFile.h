#ifndef DRIVER_PARAMETERFILE_H_
#define DRIVER_PARAMETERFILE_H_

// The parameter file of a training run: its keys, how its words are read
// into the run's settings, and the checks the settings must pass before the
// training starts.

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace varnel {

// The settings of one training run, with the values they hold before the
// parameter file is read. The key that sets each one is named beside it.
// Once LoadParameters has accepted them, dataFiles and examples hold exactly
// numClasses entries (class i at index i) and features holds exactly
// numFeatures entries.
// The most threads a run may share its layers among.
constexpr int kMostThreads = 256;

struct TRunSettings {
  std::string weightFile;                       // WeightFile
  std::string destinationFile = "trained.wgt";  // DestinationFile
  int numClasses = 0;                           // #DataClasses
  std::vector<std::string> dataFiles;           // DataFile, once per class
  std::vector<int> examples;                    // Examples, once per class
  int epochs = 0;                               // Epochs
  int changeAfter = 0;                          // ChangeAfter
  float learningRate = 0.5f;                    // LearningRate
  float momentum = 0.5f;                        // Momentum
  bool batch = false;                           // Batch (can only be switched on)
  int numFeatures = 0;                          // #Features
  std::vector<int> features;                    // Features: input columns, from 0
  std::optional<unsigned> seed;                 // Seed: without it the clock seeds the draws
  std::string checkpoint;                       // Checkpoint: "" for none
  int checkpointEvery = 1;                      // CheckpointEvery: cycles between checkpoints
  double validation = 0.0;                      // Validation: held-out fraction, 0 for none
  std::vector<std::string> validationFiles;     // ValidationFile, once per class (or none)
  bool keepBest = false;                        // KeepBest
  int patience = 0;                             // Patience: cycles without a new best; 0: none
  std::string errorLog;                         // ErrorLog: "" for none
  int threads = 0;  // Threads: sharing each layer's neurons; 0: the cores the process may use

  // Whether rows are held out to judge the network after every cycle.
  bool HeldOut() const { return validation > 0.0 || !validationFiles.empty(); }
};

// A place in a text file, counted from 1; line 0 stands for no place.
struct TFilePlace {
  int line = 0;
  int column = 0;
};

// Something the reader noticed that does not change what is read: a word
// that has the shape of an entry but is no key, or a Batch value that does
// not do what it seems to.
struct TParameterWarning {
  TFilePlace place;
  std::string text;  // one line, without "!Warning:" and the place
  std::string key;   // the key the words were probably meant for, or ""
};

// Everything that reading a parameter file found.
struct TParameterReading {
  TRunSettings settings;
  // The first entry that the settings could not take, or a class or feature
  // list left short at the end, as one line naming the key or the word; ""
  // when there is none. `problemAt` is where its word starts (line 0 for a
  // list left short).
  std::string problem;
  TFilePlace problemAt;
  // Why the reading stopped before the end (a NUL byte, a word that never
  // ends): the stream holds no parameter file. "" when it read to the end.
  std::string unreadable;
  TFilePlace unreadableAt;
  std::vector<TParameterWarning> warnings;  // in file order, at most a few dozen
  // "a network file" or "a data set file" when a block start of one comes
  // among the first words, else "".
  std::string kind;
};

// Reads the entries of a parameter file to the end of the stream. Bad input
// does not stop the reading: an entry that the settings cannot take (out of
// order, beyond the number of classes, a value that is not a whole number of
// its key's type, a word longer than its buffer) is skipped and reported as
// the reading's problem. Only text that is no parameter file at all (a NUL
// byte, a word of more than 65536 characters) stops it.
TParameterReading ReadParameters(std::istream& in);

// The message of the first of the four checks that the settings fail (weight
// file, classes, epochs, change after, in this order), or "" when all pass.
std::string CheckSettings(const TRunSettings& settings);

// Reads and checks a parameter file into *settings. Returns the one-line
// message that ends the run, or "" when the training can start. The four
// checks come first, so a file that fails one of them is reported by it even
// when it has further problems.
std::string LoadParameters(std::istream& in, TRunSettings* settings);

// As LoadParameters for the parameter file `name`, reporting on err: first
// every warning ("!Warning: " with the place), then, when the run cannot
// start, its message and one line that says where ("  in parameter file
// NAME, line L, column C") or what to do about it. True when the training
// can start.
bool LoadParameterFile(std::istream& in, const std::string& name, TRunSettings* settings,
                       std::ostream& err);

}  // namespace varnel

#endif  // DRIVER_PARAMETERFILE_H_
