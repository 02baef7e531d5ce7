#include "driver/ParameterFile.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <istream>
#include <ostream>
#include <string>
#include <system_error>

#include "KQmessage/StrCaseCmp.h"

namespace varnel {

namespace {

// The longest words that the run's text buffers were sized for.
constexpr std::size_t kKeyLimit = 255;
constexpr std::size_t kFileNameLimit = 255;
constexpr std::size_t kDataFileNameLimit = 254;
constexpr std::size_t kBatchLimit = 15;

// A word longer than this is no part of a parameter file: reading stops
// there rather than hold an endless word in memory.
constexpr std::size_t kLongestWord = 65536;

// How much of an over-long word a message shows.
constexpr std::size_t kShownPrefix = 40;

// How many words at the start of a file tell whether it is a network or data
// set file.
constexpr int kKindWords = 16;

// How many warnings a reading keeps; one more says that others were left out.
constexpr std::size_t kMostWarnings = 20;

std::string Shown(const std::string& word) {
  if (word.size() <= kShownPrefix) return word;
  return word.substr(0, kShownPrefix) + "...";
}

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Length of the longest prefix of text of the form [sign] digits.
std::size_t IntegerPrefix(const std::string& text) {
  std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  const std::size_t digits = i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  return i > digits ? i : 0;
}

// Length of the longest prefix of text of the form
// [sign] digits [. digits] [e [sign] digits], with a digit before or after the point.
std::size_t RealPrefix(const std::string& text) {
  const auto digit = [&](std::size_t i) { return i < text.size() && IsDigit(text[i]); };
  std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  bool mantissa = false;
  for (; digit(i); ++i) mantissa = true;
  if (i < text.size() && text[i] == '.') {
    for (++i; digit(i); ++i) mantissa = true;
  }
  if (!mantissa) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t e = i + 1;
    if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
    if (digit(e)) {
      i = e;
      while (digit(i)) ++i;
    }
  }
  return i;
}

std::string Upper(const std::string& text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// Edits (insertions, deletions, replacements, swaps of neighbours) that turn
// a into b.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The kind of file whose block start `word` is ("a network file", "a data
// set file"), or "".
std::string KindOfFile(const std::string& word) {
  const std::string upper = Upper(word);
  if (upper.rfind("[NEURALNETWORK", 0) == 0) return "a network file";
  if (upper.rfind("[DATASET", 0) == 0) return "a data set file";
  return std::string();
}

std::string Place(const TFilePlace& place) {
  if (place.line == 0) return std::string();
  return ", line " + std::to_string(place.line) + ", column " + std::to_string(place.column);
}

// Reads the words of a parameter file from a stream that the caller owns
// into a reading of its own, which Read hands out. A word is a run of
// characters without white space. Reading a separator can use up only the
// front of a word; the rest is then the next word, just as if the file were
// read character by character.
class TParameterReader {
 public:
  explicit TParameterReader(std::istream& in) : in_(in) {}

  TParameterReading Read();

 private:
  struct TKey {
    const char* name;
    void (TParameterReader::*read)();
  };
  static const TKey kKeys[];

  struct TWord {
    std::string text;
    TFilePlace place;  // of its first character
  };

  void ReadWeightFile();
  void ReadDestinationFile();
  void ReadDataClasses();
  void ReadDataFile();
  void ReadExamples();
  void ReadEpochs();
  void ReadChangeAfter();
  void ReadLearningRate();
  void ReadMomentum();
  void ReadBatch();
  void ReadNumFeatures();
  void ReadFeatures();
  void ReadSeed();
  void ReadCheckpoint();
  void ReadCheckpointEvery();
  void ReadValidation();
  void ReadValidationFile();
  void ReadKeepBest();
  void ReadPatience();
  void ReadErrorLog();
  void ReadCycles(int* setting);
  void ReadClassFile(std::vector<std::string>* files);
  void ReadThreads();

  int Get();
  bool NextWord(TWord* word);
  bool ReadSeparator();
  bool ReadWord(std::size_t limit, std::string* word);
  bool ReadInteger(int* value);
  bool ReadReal(float* value);
  template <typename Number>
  bool ReadNumber(std::size_t (*grammar)(const std::string&), Number* value, TWord* word);
  bool ReadValueWord(TWord* word);
  bool CanAddClassEntry(std::size_t count);
  void CheckShortLists();
  void CheckCheckpoints();
  void CheckHeldOut();
  void NoteStrayWord(const TWord& word);
  void Problem(const std::string& text, const TFilePlace& place);
  void Warn(const TFilePlace& place, const std::string& text, const std::string& key);

  std::istream& in_;
  TFilePlace at_{1, 0};     // of the last character read
  bool atLineEnd_ = false;  // the last character read ended a line
  std::string pending_;     // unread rest of the current word
  TFilePlace pendingAt_;
  const char* key_ = "";  // key of the entry being read, for messages
  TFilePlace keyAt_;
  int wordsOfIgnoredEntry_ = 0;  // separator and value after a stray key word
  int words_ = 0;                // read as keys so far
  // Where entries that other entries need stand (line 0: not given).
  TFilePlace checkpointEveryAt_;
  TFilePlace keepBestAt_;
  TFilePlace patienceAt_;
  bool classListsMade_ = false;
  bool featureListMade_ = false;
  TParameterReading reading_;
};

// In the order in which a word is tried against them.
const TParameterReader::TKey TParameterReader::kKeys[] = {
    {"WeightFile", &TParameterReader::ReadWeightFile},
    {"DestinationFile", &TParameterReader::ReadDestinationFile},
    {"#DataClasses", &TParameterReader::ReadDataClasses},
    {"DataFile", &TParameterReader::ReadDataFile},
    {"Examples", &TParameterReader::ReadExamples},
    {"Epochs", &TParameterReader::ReadEpochs},
    {"ChangeAfter", &TParameterReader::ReadChangeAfter},
    {"LearningRate", &TParameterReader::ReadLearningRate},
    {"Momentum", &TParameterReader::ReadMomentum},
    {"Batch", &TParameterReader::ReadBatch},
    {"#Features", &TParameterReader::ReadNumFeatures},
    {"Features", &TParameterReader::ReadFeatures},
    {"Seed", &TParameterReader::ReadSeed},
    {"Checkpoint", &TParameterReader::ReadCheckpoint},
    {"CheckpointEvery", &TParameterReader::ReadCheckpointEvery},
    {"Validation", &TParameterReader::ReadValidation},
    {"ValidationFile", &TParameterReader::ReadValidationFile},
    {"KeepBest", &TParameterReader::ReadKeepBest},
    {"Patience", &TParameterReader::ReadPatience},
    {"ErrorLog", &TParameterReader::ReadErrorLog},
    {"Threads", &TParameterReader::ReadThreads},
};

TParameterReading TParameterReader::Read() {
  TWord word;
  while (NextWord(&word)) {
    if (words_++ < kKindWords && reading_.kind.empty()) reading_.kind = KindOfFile(word.text);
    const TKey* key = std::find_if(std::begin(kKeys), std::end(kKeys), [&](const TKey& k) {
      return strcasecmp(word.text.c_str(), k.name) == 0;
    });
    if (key != std::end(kKeys)) {
      key_ = key->name;
      keyAt_ = word.place;
      wordsOfIgnoredEntry_ = 0;
      (this->*key->read)();
      continue;
    }
    if (word.text.size() > kKeyLimit) {
      Problem("Word too long (more than " + std::to_string(kKeyLimit) +
                  " characters): " + Shown(word.text),
              word.place);
      continue;
    }
    NoteStrayWord(word);
  }
  if (reading_.unreadable.empty()) {
    CheckShortLists();
    CheckCheckpoints();
    CheckHeldOut();
  }
  return std::move(reading_);
}

void TParameterReader::ReadWeightFile() {
  if (ReadSeparator()) ReadWord(kFileNameLimit, &reading_.settings.weightFile);
}

void TParameterReader::ReadDestinationFile() {
  if (ReadSeparator()) ReadWord(kFileNameLimit, &reading_.settings.destinationFile);
}

// A second #DataClasses after class entries would leave the earlier classes
// without their entries, so it is reported; its count still stands for the
// checks.
void TParameterReader::ReadDataClasses() {
  TRunSettings& settings = reading_.settings;
  int classes = 0;
  if (!ReadSeparator() || !ReadInteger(&classes)) return;
  if (!settings.dataFiles.empty() || !settings.examples.empty() ||
      !settings.validationFiles.empty()) {
    Problem("#DataClasses: given again after DataFile or Examples entries", keyAt_);
  }
  settings.numClasses = classes;
  settings.dataFiles.clear();
  settings.examples.clear();
  settings.validationFiles.clear();
  classListsMade_ = true;
}

void TParameterReader::ReadDataFile() { ReadClassFile(&reading_.settings.dataFiles); }

// A file name that is the next class's entry of files.
void TParameterReader::ReadClassFile(std::vector<std::string>* files) {
  std::string name;
  if (!ReadSeparator() || !ReadWord(kDataFileNameLimit, &name)) return;
  if (CanAddClassEntry(files->size())) files->push_back(name);
}

void TParameterReader::ReadExamples() {
  int count = 0;
  if (!ReadSeparator() || !ReadInteger(&count)) return;
  std::vector<int>& examples = reading_.settings.examples;
  if (CanAddClassEntry(examples.size())) examples.push_back(count);
}

void TParameterReader::ReadEpochs() {
  if (ReadSeparator()) ReadInteger(&reading_.settings.epochs);
}

void TParameterReader::ReadChangeAfter() {
  if (ReadSeparator()) ReadInteger(&reading_.settings.changeAfter);
}

void TParameterReader::ReadLearningRate() {
  if (ReadSeparator()) ReadReal(&reading_.settings.learningRate);
}

void TParameterReader::ReadMomentum() {
  if (ReadSeparator()) ReadReal(&reading_.settings.momentum);
}

// Only "true" does anything; other words are read as before, with a warning
// where they seem meant to do something else.
void TParameterReader::ReadBatch() {
  std::string value;
  if (!ReadSeparator() || !ReadWord(kBatchLimit, &value)) return;
  bool& batch = reading_.settings.batch;
  if (strcasecmp(value.c_str(), "true") == 0) {
    batch = true;
  } else if (strcasecmp(value.c_str(), "false") != 0) {
    Warn(keyAt_,
         "Batch takes true or false; " + Shown(value) + " leaves batch mode " +
             (batch ? "on" : "off"),
         "");
  } else if (batch) {
    Warn(keyAt_, "Batch = false cannot switch batch mode off once Batch = true was given", "");
  }
}

void TParameterReader::ReadNumFeatures() {
  int features = 0;
  if (!ReadSeparator() || !ReadInteger(&features)) return;
  if (features < 0) {
    Problem("#Features: negative number of features: " + std::to_string(features), keyAt_);
    return;
  }
  reading_.settings.numFeatures = features;
  reading_.settings.features.clear();
  featureListMade_ = true;
}

// Reads as many values as #Features announced; a value that cannot be read
// ends the entry, and the words after it are read as keys again.
void TParameterReader::ReadFeatures() {
  if (!ReadSeparator()) return;
  if (!featureListMade_) {
    Problem("Features: given before #Features", keyAt_);
    return;
  }
  TRunSettings& settings = reading_.settings;
  settings.features.clear();
  for (int i = 0; i < settings.numFeatures; ++i) {
    int column = 0;
    if (!ReadInteger(&column)) return;
    settings.features.push_back(column);
  }
}

// Any seed of the random generator: 0 to 4294967295.
void TParameterReader::ReadSeed() {
  long long seed = 0;
  TWord word;
  if (!ReadSeparator() || !ReadNumber(IntegerPrefix, &seed, &word)) return;
  if (seed < 0 || seed > 4294967295LL) {
    Problem("Seed: number out of range (0 to 4294967295): " + Shown(word.text), word.place);
    return;
  }
  reading_.settings.seed = static_cast<unsigned>(seed);
}

void TParameterReader::ReadCheckpoint() {
  if (ReadSeparator()) ReadWord(kFileNameLimit, &reading_.settings.checkpoint);
}

void TParameterReader::ReadCheckpointEvery() {
  checkpointEveryAt_ = keyAt_;
  ReadCycles(&reading_.settings.checkpointEvery);
}

// A count of cycles, at least 1; a smaller one leaves the setting.
void TParameterReader::ReadCycles(int* setting) {
  int cycles = 0;
  TWord word;
  if (!ReadSeparator() || !ReadNumber(IntegerPrefix, &cycles, &word)) return;
  if (cycles < 1) {
    Problem(std::string(key_) + ": at least 1 cycle: " + word.text, word.place);
    return;
  }
  *setting = cycles;
}

void TParameterReader::ReadValidation() {
  double fraction = 0.0;
  TWord word;
  if (!ReadSeparator() || !ReadNumber(RealPrefix, &fraction, &word)) return;
  if (!(fraction > 0.0 && fraction < 1.0)) {
    Problem("Validation: a fraction above 0 and below 1: " + Shown(word.text), word.place);
    return;
  }
  reading_.settings.validation = fraction;
}

void TParameterReader::ReadValidationFile() { ReadClassFile(&reading_.settings.validationFiles); }

// A new key, so both words count: true keeps the best network, false the last.
void TParameterReader::ReadKeepBest() {
  TWord word;
  keepBestAt_ = keyAt_;
  if (!ReadSeparator() || !ReadValueWord(&word)) return;
  if (strcasecmp(word.text.c_str(), "true") == 0 || strcasecmp(word.text.c_str(), "false") == 0) {
    reading_.settings.keepBest = strcasecmp(word.text.c_str(), "true") == 0;
    return;
  }
  Problem("KeepBest: true or false: " + Shown(word.text), word.place);
}

void TParameterReader::ReadPatience() {
  patienceAt_ = keyAt_;
  ReadCycles(&reading_.settings.patience);
}

void TParameterReader::ReadErrorLog() {
  if (ReadSeparator()) ReadWord(kFileNameLimit, &reading_.settings.errorLog);
}

// 1 to 256 threads, as the tools take them.
void TParameterReader::ReadThreads() {
  int threads = 0;
  TWord word;
  if (!ReadSeparator() || !ReadNumber(IntegerPrefix, &threads, &word)) return;
  if (threads < 1 || threads > kMostThreads) {
    Problem("Threads: 1 to 256: " + Shown(word.text), word.place);
    return;
  }
  reading_.settings.threads = threads;
}

// The next character, or EOF at the end and after a NUL byte, which no text
// file holds.
int TParameterReader::Get() {
  if (!reading_.unreadable.empty()) return EOF;
  const int c = in_.get();
  if (c == EOF) return EOF;
  if (atLineEnd_) {
    ++at_.line;
    at_.column = 1;
  } else {
    ++at_.column;
  }
  atLineEnd_ = c == '\n';
  if (c != '\0') return c;
  reading_.unreadable = "a NUL byte; a parameter file is text";
  reading_.unreadableAt = at_;
  return EOF;
}

bool TParameterReader::NextWord(TWord* word) {
  if (!pending_.empty()) {
    word->text.swap(pending_);
    word->place = pendingAt_;
    pending_.clear();
    return true;
  }
  word->text.clear();
  int c = Get();
  while (c != EOF && std::isspace(c)) c = Get();
  word->place = at_;
  while (c != EOF && !std::isspace(c)) {
    if (word->text.size() == kLongestWord) {
      reading_.unreadable = "a word of more than " + std::to_string(kLongestWord) +
                            " characters; a parameter file holds short words";
      reading_.unreadableAt = word->place;
      return false;
    }
    word->text.push_back(static_cast<char>(c));
    c = Get();
  }
  return !word->text.empty();
}

// The separator is a single character, whatever it is.
bool TParameterReader::ReadSeparator() {
  TWord word;
  if (!ReadValueWord(&word)) return false;
  pending_ = word.text.substr(1);
  pendingAt_ = {word.place.line, word.place.column + 1};
  return true;
}

// A word longer than limit is still stored, so that the checks judge the
// entry as given; the length is reported as a problem.
bool TParameterReader::ReadWord(std::size_t limit, std::string* value) {
  TWord word;
  if (!ReadValueWord(&word)) return false;
  if (word.text.size() > limit) {
    Problem(std::string(key_) + ": value too long (more than " + std::to_string(limit) +
                " characters): " + Shown(word.text),
            word.place);
  }
  *value = word.text;
  return true;
}

// Stores a number only when the whole word is one of the grammar's: "0,1",
// "1e3" for an integer and "10k" are no numbers. The word is used up whole,
// so reading always moves on. The conversion ignores the locale: the decimal
// point is always ".".
template <typename Number>
bool TParameterReader::ReadNumber(std::size_t (*grammar)(const std::string&), Number* value,
                                  TWord* word) {
  if (!ReadValueWord(word)) return false;
  const std::string& text = word->text;
  if (grammar(text) != text.size()) {
    Problem(std::string(key_) + ": not a number: " + Shown(text), word->place);
    return false;
  }
  const char* first = text.c_str() + (text[0] == '+' ? 1 : 0);
  Number number{};
  const std::from_chars_result result = std::from_chars(first, text.c_str() + text.size(), number);
  if (result.ec != std::errc()) {
    Problem(std::string(key_) + ": number out of range: " + Shown(text), word->place);
    return false;
  }
  *value = number;
  return true;
}

bool TParameterReader::ReadInteger(int* value) {
  TWord word;
  return ReadNumber(IntegerPrefix, value, &word);
}

// Reals are read as 32-bit floats.
bool TParameterReader::ReadReal(float* value) {
  TWord word;
  return ReadNumber(RealPrefix, value, &word);
}

bool TParameterReader::ReadValueWord(TWord* word) {
  if (NextWord(word)) return true;
  Problem(std::string(key_) + ": value missing at the end of the file", keyAt_);
  return false;
}

// REQUIRES: key_ is DataFile, ValidationFile or Examples and count is the number of its entries so far.
bool TParameterReader::CanAddClassEntry(std::size_t count) {
  if (!classListsMade_) {
    Problem(std::string(key_) + ": given before #DataClasses", keyAt_);
    return false;
  }
  const int classes = reading_.settings.numClasses;
  if (static_cast<long>(count) >= classes) {
    Problem(
        std::string(key_) + ": more entries than #DataClasses (" + std::to_string(classes) + ")",
        keyAt_);
    return false;
  }
  return true;
}

// A class without its file or count, or features announced but never given,
// would leave the training run without the data it needs.
void TParameterReader::CheckShortLists() {
  const TRunSettings& settings = reading_.settings;
  const long classes = settings.numClasses;
  const auto shortOf = [&](const char* key, std::size_t entries) {
    if (static_cast<long>(entries) >= classes) return;
    Problem(std::string(key) + ": fewer entries (" + std::to_string(entries) +
                ") than #DataClasses (" + std::to_string(classes) + ")",
            TFilePlace{});
  };
  if (classListsMade_) {
    shortOf("DataFile", settings.dataFiles.size());
    shortOf("Examples", settings.examples.size());
  }
  if (featureListMade_ && static_cast<long>(settings.features.size()) < settings.numFeatures) {
    Problem("Features: no entry for #Features (" + std::to_string(settings.numFeatures) + ")",
            TFilePlace{});
  }
}

// Checkpoints go to a file of their own: a run stopped by a signal leaves
// the destination as it was.
void TParameterReader::CheckCheckpoints() {
  const TRunSettings& settings = reading_.settings;
  if (checkpointEveryAt_.line > 0 && settings.checkpoint.empty()) {
    Problem("CheckpointEvery: given without Checkpoint", checkpointEveryAt_);
  }
  if (!settings.checkpoint.empty() && settings.checkpoint == settings.destinationFile) {
    Problem("Checkpoint: the same file as DestinationFile (" + Shown(settings.checkpoint) +
                "); a stopped run leaves the destination as it was, so checkpoints need a "
                "file of their own",
            TFilePlace{});
  }
}

// The held-out rows come from one place, and what judges the network by
// them needs them.
void TParameterReader::CheckHeldOut() {
  const TRunSettings& settings = reading_.settings;
  const std::size_t files = settings.validationFiles.size();
  if (files > 0 && static_cast<long>(files) < settings.numClasses) {
    Problem("ValidationFile: fewer entries (" + std::to_string(files) + ") than #DataClasses (" +
                std::to_string(settings.numClasses) + ")",
            TFilePlace{});
  }
  if (files > 0 && settings.validation > 0.0) {
    Problem("Validation and ValidationFile: give one of them", TFilePlace{});
  }
  if (!settings.HeldOut()) {
    if (settings.keepBest) Problem("KeepBest: needs Validation or ValidationFile", keepBestAt_);
    if (settings.patience > 0) Problem("Patience: needs Validation or ValidationFile", patienceAt_);
  }
  if (!settings.errorLog.empty() &&
      (settings.errorLog == settings.destinationFile || settings.errorLog == settings.checkpoint)) {
    Problem("ErrorLog: the same file as the " +
                std::string(settings.errorLog == settings.destinationFile ? "DestinationFile"
                                                                          : "Checkpoint"),
            TFilePlace{});
  }
}

// A word that is no key is skipped like a remark. It gets a warning when it
// looks like an entry: a key and its value written without blanks
// (WeightFile=a.wgt), or a word followed by a one-character word that is no
// letter or digit (LearningRat = 0.1); remarks such as "this is a test"
// pass in silence. The separator and value of such an entry are not
// warned about again.
void TParameterReader::NoteStrayWord(const TWord& word) {
  if (wordsOfIgnoredEntry_ > 0) {
    --wordsOfIgnoredEntry_;
    return;
  }
  const std::string upper = Upper(word.text);
  for (const TKey& key : kKeys) {
    const std::string name = Upper(key.name);
    if (upper.size() <= name.size() || upper.compare(0, name.size(), name) != 0) continue;
    const char separator = word.text[name.size()];
    if (std::isalnum(static_cast<unsigned char>(separator))) continue;
    const std::string value = word.text.substr(name.size() + 1);
    Warn(word.place,
         Shown(word.text) + " is no key; write blanks around the separator, as in " + key.name +
             " " + separator + " " + (value.empty() ? "value" : Shown(value)),
         key.name);
    return;
  }
  TWord next;
  if (!NextWord(&next)) return;
  pending_ = next.text;
  pendingAt_ = next.place;
  if (next.text.size() != 1 || std::isalnum(static_cast<unsigned char>(next.text[0]))) return;
  const char* nearest = nullptr;
  std::size_t best = 3;
  for (const TKey& key : kKeys) {
    const std::size_t distance = EditDistance(upper, Upper(key.name));
    const std::size_t allowed = std::string(key.name).size() >= 8 ? 2 : 1;
    if (distance <= allowed && distance < best) {
      best = distance;
      nearest = key.name;
    }
  }
  Warn(word.place,
       Shown(word.text) + " is no key" + (nearest ? std::string(" (") + nearest + "?)" : "") +
           "; its entry is ignored",
       nearest ? nearest : "");
  wordsOfIgnoredEntry_ = 2;
}

void TParameterReader::Problem(const std::string& text, const TFilePlace& place) {
  if (!reading_.problem.empty()) return;
  reading_.problem = text;
  reading_.problemAt = place;
}

void TParameterReader::Warn(const TFilePlace& place, const std::string& text,
                            const std::string& key) {
  std::vector<TParameterWarning>& warnings = reading_.warnings;
  if (warnings.size() < kMostWarnings) {
    warnings.push_back({place, text, key});
  } else if (warnings.size() == kMostWarnings) {
    warnings.push_back({place, "further warnings are left out", ""});
  }
}

// The four checks, in the order they run, with the key each is about.
struct TSettingCheck {
  const char* key;
  const char* message;
  bool (*passes)(const TRunSettings&);
};

const TSettingCheck kChecks[] = {
    {"WeightFile", "No weight file specified",
     [](const TRunSettings& s) { return !s.weightFile.empty(); }},
    {"#DataClasses", "Number of classes not specified or invalid",
     [](const TRunSettings& s) { return s.numClasses >= 1; }},
    {"Epochs", "Number of epochs not specified or invalid",
     [](const TRunSettings& s) { return s.epochs >= 1; }},
    {"ChangeAfter", "Change After not specified or invalid",
     [](const TRunSettings& s) { return s.changeAfter >= 1; }},
};

const TSettingCheck* FailedCheck(const TRunSettings& settings) {
  for (const TSettingCheck& check : kChecks) {
    if (!check.passes(settings)) return &check;
  }
  return nullptr;
}

// The warning that explains a failed check: one about a word that was
// probably meant as the missing entry; null when there is none.
const TParameterWarning* Explaining(const TParameterReading& reading, const TSettingCheck& check) {
  for (const TParameterWarning& warning : reading.warnings) {
    if (warning.key == check.key) return &warning;
  }
  return nullptr;
}

// The line after a failed check: what the file is when it is no parameter
// file, else the explaining warning, else the checked key's value that could
// not be read, else the file.
std::string WhereCheckFailed(const TParameterReading& reading, const std::string& name,
                             const TSettingCheck& check, const TParameterWarning* explaining) {
  if (!reading.kind.empty()) {
    return "  " + name + " is " + reading.kind +
           "; the one argument is the parameter file that names it (see varnel --help)";
  }
  if (explaining != nullptr) {
    return "  in parameter file " + name + ", line " + std::to_string(explaining->place.line) +
           ": " + explaining->text;
  }
  // A value of the checked key that could not be read ("Epochs = 1e3").
  if (reading.problem.rfind(std::string(check.key) + ":", 0) == 0) {
    return "  in parameter file " + name + Place(reading.problemAt) + ": " + reading.problem;
  }
  return "  in parameter file " + name;
}

}  // namespace

TParameterReading ReadParameters(std::istream& in) { return TParameterReader(in).Read(); }

std::string CheckSettings(const TRunSettings& settings) {
  const TSettingCheck* failed = FailedCheck(settings);
  return failed ? failed->message : std::string();
}

std::string LoadParameters(std::istream& in, TRunSettings* settings) {
  TParameterReading reading = ReadParameters(in);
  *settings = std::move(reading.settings);
  if (!reading.unreadable.empty()) return "Not a parameter file: " + reading.unreadable;
  const std::string failed = CheckSettings(*settings);
  return failed.empty() ? reading.problem : failed;
}

bool LoadParameterFile(std::istream& in, const std::string& name, TRunSettings* settings,
                       std::ostream& err) {
  TParameterReading reading = ReadParameters(in);
  *settings = std::move(reading.settings);
  if (!reading.unreadable.empty()) {
    err << "Unable to open file " << name << "\n  in parameter file " << name
        << Place(reading.unreadableAt) << ": " << reading.unreadable << std::endl;
    return false;
  }
  const TSettingCheck* failed = FailedCheck(*settings);
  const TParameterWarning* explaining = failed ? Explaining(reading, *failed) : nullptr;
  // The warning that explains a failed check is given once, after its
  // message; a network or data set file gets none, only the hint.
  for (const TParameterWarning& warning : reading.warnings) {
    if (&warning == explaining || !reading.kind.empty()) continue;
    err << "!Warning: " << name << ", line " << warning.place.line << ": " << warning.text
        << std::endl;
  }
  if (failed != nullptr) {
    err << failed->message << '\n'
        << WhereCheckFailed(reading, name, *failed, explaining) << std::endl;
    return false;
  }
  if (reading.problem.empty()) return true;
  err << reading.problem << "\n  in parameter file " << name << Place(reading.problemAt)
      << std::endl;
  return false;
}

}  // namespace varnel
