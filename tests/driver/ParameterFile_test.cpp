/*
 * Checks the parameter-file reader through its two entry points. ReadParameters returns a
 * TParameterReading that holds both the settings and the first problem found, while LoadParameters
 * fills a TRunSettings and returns only the problem text, which is empty when the file is
 * accepted. Each test feeds text through an istringstream, so no file is touched. An empty text
 * gives Read no problem, but Load reports the missing weight file, because Load adds checks of
 * required keys in a fixed order. The cases pin exact messages, defaults, key spelling, how lists
 * are rebuilt and the length limits of words and values.
 */
#include "driver/ParameterFile.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace varnel {
namespace {

// Every setting that the checks look at, and one class list of two classes.
const std::string kValid =
    "WeightFile = start.wgt\n"
    "#DataClasses = 2\n"
    "DataFile = a.dat\nExamples = 5\n"
    "DataFile = b.dat\nExamples = 6\n"
    "Epochs = 10\nChangeAfter = 2\n";

// Throws the filled settings away and keeps only the message, so a case passes with "" exactly
// when every check and every entry is accepted.
std::string Load(const std::string& text) {
  std::istringstream in(text);
  TRunSettings settings;
  return LoadParameters(in, &settings);
}

// Returns the settings even when a problem is reported, so tests can see which values survived a
// failing entry.
TRunSettings Read(const std::string& text, std::string* problem) {
  std::istringstream in(text);
  TParameterReading reading = ReadParameters(in);
  *problem = reading.problem;
  return reading.settings;
}

// Every key of the example file is read back. The rates are compared with float literals, so they
// are held as float and 0.1 must equal 0.1f exactly.
TEST(ParameterFileTest, ReadsTheExampleFile) {
  std::string problem;
  const TRunSettings s = Read(
      "WeightFile = start.wgt\nDestinationFile = result.wgt\n#DataClasses = 2\n"
      "DataFile = class0.dat\nExamples = 50\nDataFile = class1.dat\nExamples = 50\n"
      "Epochs = 1000\nChangeAfter = 10\nLearningRate = 0.1\nMomentum = 0.9\nBatch = false\n"
      "#Features = 3\nFeatures = 0 2 5\n",
      &problem);
  EXPECT_EQ(problem, "");
  EXPECT_EQ(s.weightFile, "start.wgt");
  EXPECT_EQ(s.destinationFile, "result.wgt");
  EXPECT_EQ(s.numClasses, 2);
  EXPECT_EQ(s.dataFiles, (std::vector<std::string>{"class0.dat", "class1.dat"}));
  EXPECT_EQ(s.examples, (std::vector<int>{50, 50}));
  EXPECT_EQ(s.epochs, 1000);
  EXPECT_EQ(s.changeAfter, 10);
  EXPECT_EQ(s.learningRate, 0.1f);
  EXPECT_EQ(s.momentum, 0.9f);
  EXPECT_FALSE(s.batch);
  EXPECT_EQ(s.numFeatures, 3);
  EXPECT_EQ(s.features, (std::vector<int>{0, 2, 5}));
}

// The defaults an empty text leaves are "trained.wgt" as destination, 0.5 for both rates, false
// for Batch, and zero or empty for every count and list. Read reports nothing here, although Load
// would refuse the same text.
TEST(ParameterFileTest, DefaultsHoldWithoutTheirKeys) {
  std::string problem;
  const TRunSettings s = Read("", &problem);
  EXPECT_EQ(s.weightFile, "");
  EXPECT_EQ(s.destinationFile, "trained.wgt");
  EXPECT_EQ(s.numClasses, 0);
  EXPECT_TRUE(s.dataFiles.empty());
  EXPECT_EQ(s.epochs, 0);
  EXPECT_EQ(s.changeAfter, 0);
  EXPECT_EQ(s.learningRate, 0.5f);
  EXPECT_EQ(s.momentum, 0.5f);
  EXPECT_FALSE(s.batch);
  EXPECT_EQ(s.numFeatures, 0);
  EXPECT_TRUE(s.features.empty());
  EXPECT_EQ(problem, "");
}

TEST(ParameterFileTest, WordsSeparatorsAndKeys) {
  std::string problem;
  // Keys in any case; a separator of any character, glued to its value or
  // standing in for a missing one; remarks between entries; later values win.
  TRunSettings s = Read(
      "weightfile = a.wgt  this remark is skipped\n"
      "WEIGHTFILE : b.wgt\tDestinationFile =out.wgt\n"
      "Epochs 100 ChangeAfter = 12 LearningRate 0.1 Momentum = +2.5e-1\n"
      "Epochs = 7 EPOCHS = +8 DataFile=x.dat Seed = 4294967295",
      &problem);
  EXPECT_EQ(problem, "");
  EXPECT_EQ(s.weightFile, "b.wgt");
  EXPECT_EQ(s.destinationFile, "out.wgt");
  EXPECT_EQ(s.changeAfter, 12);
  EXPECT_EQ(s.learningRate, 0.1f);
  EXPECT_EQ(s.momentum, 0.25f);
  // Three Epochs entries set this value in turn: "Epochs 100" gives 0, then 7, then "+8" gives 8,
  // so the last one wins. "DataFile=x.dat" is one word and no key, so it is skipped as a remark.
  EXPECT_EQ(s.epochs, 8);
  // 4294967295 is the largest value Seed takes; one more is refused as out of range (see the cases
  // of EntriesTheSettingsCannotTakeAreReported).
  EXPECT_EQ(s.seed, 4294967295u);

  // The separator eats the first digit: "00" is read.
  s = Read("Epochs 100", &problem);
  EXPECT_EQ(s.epochs, 0);
}

// Only the word true, in any case, switches Batch on. Any other value, "false" included, leaves
// the flag as it was, and Read reports no problem for it.
TEST(ParameterFileTest, BatchCanOnlyBeSwitchedOn) {
  const struct {
    const char* text;
    bool batch;
  } cases[] = {
      {"Batch = TRUE", true},
      {"Batch = true Batch = false", true},
      {"Batch = yes", false},
      {"Batch = truest", false},
  };
  for (const auto& c : cases) {
    std::string problem;
    EXPECT_EQ(Read(c.text, &problem).batch, c.batch) << c.text;
    EXPECT_EQ(problem, "") << c.text;
  }
}

// A count key starts its list again, so the second #DataClasses drops the first class list. A
// Features entry after a full list replaces the whole list rather than being refused: {4, 1} gives
// way to {0, 3}.
TEST(ParameterFileTest, ListsAreRemadeByTheirCountKeys) {
  std::string problem;
  const TRunSettings s = Read(
      "#DataClasses = 3 #DataClasses = 1 DataFile = a.dat Examples = 4 "
      "#Features = 3 Features = 1 2 3 #Features = 2 Features = 4 1 Features = 0 3",
      &problem);
  EXPECT_EQ(problem, "");
  EXPECT_EQ(s.numClasses, 1);
  EXPECT_EQ(s.dataFiles, std::vector<std::string>{"a.dat"});
  EXPECT_EQ(s.examples, std::vector<int>{4});
  EXPECT_EQ(s.features, (std::vector<int>{0, 3}));
}

// Load's checks run in a fixed order: weight file, number of classes, epochs, ChangeAfter.
// "WeightFile=a.wgt" is one word and no key, so no weight file is set. "Epochs 100" reads "00" and
// fails the epochs check. A bad entry such as "Epochs = many", or a DataFile before #DataClasses,
// is reported only once all four checks pass.
TEST(ParameterFileTest, ChecksRunInOrderBeforeOtherProblems) {
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"", "No weight file specified"},
      {"WeightFile=a.wgt #DataClasses = 1 Epochs = 1 ChangeAfter = 1", "No weight file specified"},
      {"WeightFile = a.wgt", "Number of classes not specified or invalid"},
      {"WeightFile = a.wgt #DataClasses = 0 Epochs = 1 ChangeAfter = 1",
       "Number of classes not specified or invalid"},
      {"WeightFile = a.wgt #DataClasses = -2 Epochs = 1 ChangeAfter = 1",
       "Number of classes not specified or invalid"},
      {"WeightFile = a.wgt #DataClasses = 1 DataFile = a Examples = 1",
       "Number of epochs not specified or invalid"},
      {"WeightFile = a.wgt #DataClasses = 1 Epochs 100 ChangeAfter = 1",
       "Number of epochs not specified or invalid"},
      {"WeightFile = a.wgt #DataClasses = 1 Epochs = 1", "Change After not specified or invalid"},
      {"WeightFile = a.wgt #DataClasses = 1 Epochs = 1 ChangeAfter = 0",
       "Change After not specified or invalid"},
      // Further problems wait behind a failing check.
      {"DataFile = x.dat #Features = -1 WeightFile = a.wgt",
       "Number of classes not specified or invalid"},
      {"Epochs = many " + kValid.substr(0, kValid.find("Epochs")) + "ChangeAfter = 1",
       "Number of epochs not specified or invalid"},
      {kValid, ""},
  };
  // Each case's text alone decides the message; kValid is the smallest text that passes every
  // check and gives "".
  for (const auto& c : cases) EXPECT_EQ(Load(c.text), c.message) << c.text;
}

// Appending an entry to kValid, which passes every check, makes that entry the first and only
// problem. The limits differ by key: 255 characters for any word and for WeightFile and
// DestinationFile, 254 for DataFile, 15 for Batch. A too-long word is shown by its start and
// "...", while the 16-character Batch value is shown whole. #DataClasses = 1000000000 is accepted
// as a count and then fails for lack of data files.
TEST(ParameterFileTest, EntriesTheSettingsCannotTakeAreReported) {
  const std::string longWord(256, 'w');
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"DataFile = x.dat " + kValid, "DataFile: given before #DataClasses"},
      {"Examples = 3 " + kValid, "Examples: given before #DataClasses"},
      {kValid + "DataFile = c.dat", "DataFile: more entries than #DataClasses (2)"},
      {kValid + "Examples = 7", "Examples: more entries than #DataClasses (2)"},
      {kValid + "#DataClasses = 3 DataFile = c.dat Examples = 1",
       "#DataClasses: given again after DataFile or Examples entries"},
      {"WeightFile = a.wgt #DataClasses = 2 DataFile = a.dat Examples = 1 Examples = 2 "
       "Epochs = 1 ChangeAfter = 1",
       "DataFile: fewer entries (1) than #DataClasses (2)"},
      {"WeightFile = a.wgt #DataClasses = 1000000000 Epochs = 1 ChangeAfter = 1",
       "DataFile: fewer entries (0) than #DataClasses (1000000000)"},
      {"WeightFile = a.wgt #DataClasses = 1 DataFile = a.dat Epochs = 1 ChangeAfter = 1",
       "Examples: fewer entries (0) than #DataClasses (1)"},
      {kValid + "Features = 1 2", "Features: given before #Features"},
      {kValid + "#Features = -1", "#Features: negative number of features: -1"},
      {kValid + "#Features = 2", "Features: no entry for #Features (2)"},
      {kValid + "#Features = 2 Features = 1 2 #Features = 1",
       "Features: no entry for #Features (1)"},
      {kValid + "#Features = 3 Features = 0 2", "Features: value missing at the end of the file"},
      {kValid + "#Features = 3 Features = 0 2 Epochs = 10", "Features: not a number: Epochs"},
      {kValid + "Epochs = abc", "Epochs: not a number: abc"},
      // A value is one whole word that is a number of its key's type.
      {kValid + "LearningRate = 0,1", "LearningRate: not a number: 0,1"},
      {kValid + "Epochs = 1e3", "Epochs: not a number: 1e3"},
      {kValid + "Epochs = 10k", "Epochs: not a number: 10k"},
      {kValid + "Epochs = 1,000", "Epochs: not a number: 1,000"},
      {kValid + "ChangeAfter = 12abc", "ChangeAfter: not a number: 12abc"},
      {kValid + "Seed = -1", "Seed: number out of range (0 to 4294967295): -1"},
      {kValid + "Seed = 4294967296", "Seed: number out of range (0 to 4294967295): 4294967296"},
      {kValid + "LearningRate = fast", "LearningRate: not a number: fast"},
      {kValid + "Momentum = .", "Momentum: not a number: ."},
      {kValid + "#DataClasses = two", "#DataClasses: not a number: two"},
      {kValid + "Epochs = 99999999999", "Epochs: number out of range: 99999999999"},
      {kValid + "LearningRate = 1e99", "LearningRate: number out of range: 1e99"},
      {kValid + "Momentum =", "Momentum: value missing at the end of the file"},
      {kValid + "DestinationFile", "DestinationFile: value missing at the end of the file"},
      {kValid + longWord,
       "Word too long (more than 255 characters): wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww..."},
      {kValid + "WeightFile = " + std::string(256, 'n'),
       "WeightFile: value too long (more than 255 characters): "
       "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn..."},
      {kValid + "DestinationFile = " + std::string(256, 'n'),
       "DestinationFile: value too long (more than 255 characters): "
       "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn..."},
      {"WeightFile = a.wgt #DataClasses = 1 DataFile = " + std::string(255, 'd') +
           " Examples = 1 Epochs = 1 ChangeAfter = 1",
       "DataFile: value too long (more than 254 characters): "
       "dddddddddddddddddddddddddddddddddddddddd..."},
      {kValid + "Batch = truetruetruetrue",
       "Batch: value too long (more than 15 characters): "
       "truetruetruetrue"},
      {kValid + "CheckpointEvery = 5", "CheckpointEvery: given without Checkpoint"},
      {kValid + "Checkpoint = c.wgt CheckpointEvery = 0", "CheckpointEvery: at least 1 cycle: 0"},
      {kValid + "Checkpoint = trained.wgt",
       "Checkpoint: the same file as DestinationFile (trained.wgt); a stopped run leaves the "
       "destination as it was, so checkpoints need a file of their own"},
      {kValid + "Validation = 1", "Validation: a fraction above 0 and below 1: 1"},
      {kValid + "Validation = 0", "Validation: a fraction above 0 and below 1: 0"},
      {kValid + "ValidationFile = v.dat",
       "ValidationFile: fewer entries (1) than #DataClasses (2)"},
      {kValid + "ValidationFile = v.dat ValidationFile = w.dat Validation = 0.2",
       "Validation and ValidationFile: give one of them"},
      {kValid + "KeepBest = true", "KeepBest: needs Validation or ValidationFile"},
      {kValid + "Validation = 0.2 KeepBest = yes", "KeepBest: true or false: yes"},
      {kValid + "Patience = 3", "Patience: needs Validation or ValidationFile"},
      {kValid + "Validation = 0.2 Patience = 0", "Patience: at least 1 cycle: 0"},
      {kValid + "ErrorLog = trained.wgt", "ErrorLog: the same file as the DestinationFile"},
      {kValid + "Threads = 0", "Threads: 1 to 256: 0"},
      {kValid + "Threads = 257", "Threads: 1 to 256: 257"},
      // The first problem is the one reported.
      {kValid + "Epochs = x LearningRate = y", "Epochs: not a number: x"},
  };
  // Cuts the trace to 120 characters because several texts carry 255- or 256-character words.
  for (const auto& c : cases) EXPECT_EQ(Load(c.text), c.message) << c.text.substr(0, 120);
}

// Each word sits exactly at its limit: a 255-character unknown word is skipped as a remark,
// WeightFile takes 255 characters, DataFile 254 and Batch 15. The only problem left is the missing
// Examples entry of the one class.
TEST(ParameterFileTest, WordsUpToTheirLimitsAreAccepted) {
  std::string problem;
  const TRunSettings s = Read(std::string(255, 'k') + " WeightFile = " + std::string(255, 'n') +
                                  " #DataClasses = 1 DataFile = " + std::string(254, 'd') +
                                  " Batch = " + std::string(15, 'b'),
                              &problem);
  EXPECT_EQ(problem, "Examples: fewer entries (0) than #DataClasses (1)");
  EXPECT_EQ(s.weightFile.size(), 255u);
  EXPECT_EQ(s.dataFiles.at(0).size(), 254u);
}

// A value that is not a number keeps the setting it would have replaced (5 here) and the reading
// goes on, so the later WeightFile is still taken.
TEST(ParameterFileTest, AFailedNumberLeavesTheSettingAndReadingGoesOn) {
  std::string problem;
  const TRunSettings s = Read("Epochs = 5 Epochs = x WeightFile = a.wgt", &problem);
  EXPECT_EQ(problem, "Epochs: not a number: x");
  EXPECT_EQ(s.epochs, 5);
  EXPECT_EQ(s.weightFile, "a.wgt");
}

}  // namespace
}  // namespace varnel
