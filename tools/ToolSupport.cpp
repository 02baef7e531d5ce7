/*
 * Splits a command line into a TArguments map of options and a list of positional arguments, and
 * converts option values strictly with from_chars. It loads and saves network and data set files,
 * turning each FileTools::Error or bad status into a TToolError whose where part is built by
 * Located. It also checks an output path against the inputs before any work starts. The helpers
 * only raise; TTool::Guarded installs the signal handlers, runs a tool's body, and maps each known
 * exception type to a one-line report on standard error with exit status 1, so a tool's Run needs
 * no error handling of its own.
 */
#include "tools/ToolSupport.h"

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <new>
#include <system_error>

#include "DataObject/Data.h"
#include "FileHandler/NetworkFile.h"
#include "FileHandler/ParseTools.h"
#include "FileHandler/TInputFile.h"
#include "FileHandler/TReplacingFile.h"
#include "KQmessage/KQML.h"
#include "NeuralNets/TBasicNetwork.h"
#include "NeuralNets/TNetworkFit.h"
#include "NeuralNets/TThreadTeam.h"
#include "errors/TException.h"
#include "errors/TOutOfMemory.h"
#include "varnel/Version.h"

namespace varnel {

namespace {

// The inner braces build the TToolError base, because TUsageError is an aggregate with no
// constructor of its own; its where part stays empty.
[[noreturn]] void UsageError(const std::string& message) { throw TUsageError{{message}}; }

// A linear search by exact name; with a name listed twice, the first spec wins, and nullptr means
// the option is unknown.
const TOptionSpec* FindOption(const std::vector<TOptionSpec>& options, const std::string& name) {
  for (const TOptionSpec& option : options) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

// Checked before any option lookup, so a tool need not list -h or --help among its options.
bool IsHelp(const std::string& argument) { return argument == "--help" || argument == "-h"; }

// An argument that names an option rather than a file; a lone "-" is a name.
bool LooksLikeOption(const std::string& argument) {
  // "-5" counts as an option here, so a negative number can only be a positional argument after
  // "--".
  return argument.size() > 1 && argument[0] == '-';
}

// Converts the whole text with from_chars, which ignores the locale; one
// leading "+" is accepted, as the standard conversions accept it. Returns
// errc() on success, result_out_of_range for a number too large for Number,
// invalid_argument otherwise.
template <typename Number>
std::errc ConvertWhole(const std::string& text, Number* value) {
  const char* first = text.c_str();
  const char* last = first + text.size();
  // Only one "+" is stripped, so "++3" fails in from_chars.
  if (first != last && *first == '+') {
    ++first;
    // Without this test, "+-3" would pass, because from_chars accepts the minus that follows the
    // stripped plus.
    if (first != last && *first == '-') return std::errc::invalid_argument;
  }
  const std::from_chars_result result = std::from_chars(first, last, *value);
  // Trailing text such as "7x" is refused even though from_chars read the "7". An empty text
  // leaves ptr at last, and it returns the invalid_argument that from_chars itself reports.
  if (result.ptr != last) return std::errc::invalid_argument;
  return result.ec;
}

// A signal that ends a tool skips every destructor, so the temporary of an
// output being written is removed here, leaving the old file as it was; the
// signal then takes its default course (the handler is reset on entry), so
// that the sender sees the tool end by it.
void OnTerminatingSignal(int signal) {
  TReplacingFile::RemoveUnfinished();
  std::raise(signal);
}

// Guarded calls this before the body runs, so every output replaced during the body is covered.
void RemoveTemporariesOnSignals() {
  HandleSignalsNotIgnored(OnTerminatingSignal, SA_RESETHAND, {SIGINT, SIGTERM, SIGHUP});
}

}  // namespace

// Each part is added with its separator only when it is present. A role "network file a.wgt" with
// no place and a cause C gives "network file a.wgt: C".
std::string Located(const std::string& role, const FileTools::Error& error) {
  std::string where = role;
  const std::string place = error.Place();
  if (!place.empty()) where += ", " + place;
  if (!error.cause.empty()) where += ": " + error.cause;
  return where;
}

// A flag that was given yields "" rather than the fallback; only an absent option gets the
// fallback.
std::string TArguments::Value(const std::string& option, const std::string& fallback) const {
  const auto found = values.find(option);
  return found == values.end() ? fallback : found->second;
}

// Index 0 is the program name and is skipped. For example, "--range=0.5 -o out net" gives the
// values {"--range": "0.5", "-o": "out"} and the positional list ["net"].
TArguments ParseArguments(int argc, char** argv, const std::vector<TOptionSpec>& options) {
  TArguments args;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // This test comes first, so after "--" even "--" or "--help" is positional.
    if (optionsEnded || !LooksLikeOption(argument)) {
      args.positional.push_back(argument);
      continue;
    }
    // "--" starts with '-', so it can only be recognised after LooksLikeOption has let it through.
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    // Help and version are recorded rather than acted on, so parsing goes on: a later unknown
    // option still raises, and a repeated --help is not reported as given twice.
    if (IsHelp(argument)) {
      args.help = true;
      continue;
    }
    if (argument == "--version") {
      args.version = true;
      continue;
    }
    // Without "=", npos makes the substring the whole argument.
    const std::size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    const TOptionSpec* option = FindOption(options, name);
    if (option == nullptr) UsageError("unknown option " + name);
    // Duplicates are found through the values map whatever form was used, so "--seed=1 --seed 2"
    // is refused.
    if (args.Has(name)) UsageError(name + " given twice");
    std::string value;
    if (equals != std::string::npos) {
      // Any "=" counts, even with nothing after it: "--no-bias=" is refused.
      if (!option->takesValue) UsageError(name + " takes no value");
      value = argument.substr(equals + 1);
    } else if (option->takesValue) {
      // The next argument is taken as it stands, even when it looks like an option: "-o --json"
      // writes to a file named "--json".
      if (i + 1 >= argc) UsageError(name + " needs a value");
      value = argv[++i];
    }
    // A flag stores "", so Has tells whether it was given.
    args.values[name] = value;
  }
  return args;
}

long ParseInteger(const std::string& text, const std::string& what, long low, long high) {
  long value = 0;
  const std::errc ec = ConvertWhole(text, &value);
  if (ec == std::errc::invalid_argument) UsageError(what + ": not an integer: " + text);
  // An overflow of long is reported as outside the range, like an in-range failure. For example,
  // "--threads 0" with 1 .. 256 gives "--threads: 0 is outside 1 .. 256".
  if (ec != std::errc() || value < low || value > high) {
    UsageError(what + ": " + text + " is outside " + std::to_string(low) + " .. " +
               std::to_string(high));
  }
  return value;
}

double ParseReal(const std::string& text, const std::string& what) {
  double value = 0.0;
  const std::errc ec = ConvertWhole(text, &value);
  // Catches a magnitude such as "1e999" that double cannot hold.
  if (ec == std::errc::result_out_of_range) UsageError(what + ": out of range: " + text);
  // from_chars reads "inf" and "nan", and isfinite refuses them here as not a number.
  if (ec != std::errc() || !std::isfinite(value)) UsageError(what + ": not a number: " + text);
  return value;
}

int ParseThreads(const TArguments& args) {
  // The default is capped at kMaxThreads, the same bound that an explicit value must meet.
  if (!args.Has("--threads")) return std::min(UsableCores(), kMaxThreads);
  return static_cast<int>(ParseInteger(args.Value("--threads"), "--threads", 1, kMaxThreads));
}

// Each item is range-checked by ParseInteger, so a message names the bad item; "4,8,3" gives {4,
// 8, 3}.
std::vector<int> ParseIntegerList(const std::string& text, const std::string& what, int low,
                                  int high) {
  std::vector<int> values;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    // When no comma is left, npos minus start is huge, so substr takes the rest of the text.
    const std::string item = text.substr(start, comma - start);
    // An empty text, a doubled comma or a trailing comma all produce an empty item and are
    // refused.
    if (item.empty()) UsageError(what + ": expected integers separated by commas: " + text);
    // The cast cannot lose anything, because low and high are ints.
    values.push_back(static_cast<int>(ParseInteger(item, what, low, high)));
    if (comma == std::string::npos) return values;
    start = comma + 1;
  }
}

std::unique_ptr<TBasicNetwork> LoadNetwork(const std::string& file) {
  std::unique_ptr<TBasicNetwork> network;
  try {
    network = FileTools().ReadNetworkFile(file.c_str(), nullptr);
  } catch (FileTools::Error& e) {
    throw TToolError{e.message, Located("network file " + file, e)};
  }
  // These checks raise without a where part, because the message already names the file.
  if (NetworkOutputs(*network) < 1) throw TToolError{file + ": the output layer has no neurons"};
  const std::string problem = TNetworkFit::RecallProblem(*network);
  if (!problem.empty()) throw TToolError{file + ": " + problem};
  return network;
}

std::unique_ptr<Data> LoadDataSet(const std::string& file, const std::string& role) {
  std::unique_ptr<Data> table;
  // The results table is read only to be dropped when this function returns.
  std::unique_ptr<Data> results;
  int status = SUCCESS;
  try {
    status = FileTools().ReadDataFile(file.c_str(), &table, &results, nullptr);
  } catch (FileTools::Error& e) {
    throw TToolError{e.message, Located(role, e)};
  }
  // An open failure is described by asking TInputFile why the file cannot be read; any other
  // status that is not SUCCESS counts as a bad header.
  if (status == ERR_FILE_OPEN) {
    throw TToolError{"cannot open the data set file",
                     role + ": " + TInputFile::ProblemOf(file.c_str())};
  }
  if (status != SUCCESS) throw TToolError{file + ": unacceptable data set header"};
  if (table == nullptr) throw TToolError{file + ": the data set declares no columns"};
  return table;
}

void CheckOutput(const std::string& output, const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs) {
    std::error_code ec;
    // Plain string equality catches an output that does not exist yet. equivalent catches other
    // spellings of the same existing file, such as "./a.dat" for "a.dat", and with the error_code
    // overload a missing file gives false instead of throwing.
    if (output == input || std::filesystem::equivalent(output, input, ec)) {
      throw TToolError{"-o " + output + " names the input file " + input +
                       ", which writing would destroy; choose another name"};
    }
  }
  // This runs after the input check, so naming an input is reported before any other problem with
  // the destination.
  const std::string problem = TReplacingFile::ProblemOf(output.c_str());
  if (!problem.empty())
    throw TToolError{"Error on File Create", "destination " + output + ": " + problem};
}

void SaveNetwork(const std::string& file, TBasicNetwork* network) {
  try {
    FileTools().WriteNetworkFile(file.c_str(), network, nullptr);
  } catch (FileTools::Error& e) {
    throw TToolError{e.message, Located("destination " + file, e)};
  }
}

// Both counts read the layer that the network marks as input or output; LoadNetwork has already
// made sure the output layer is not empty.
int NetworkInputs(const TBasicNetwork& network) {
  return network.layers[network.inLayer]->numNeurons;
}

int NetworkOutputs(const TBasicNetwork& network) {
  return network.layers[network.outLayer]->numNeurons;
}

void SelectAndCheckInputs(Data* table, const std::vector<int>& features,
                          const TBasicNetwork& network, const std::string& file) {
  // The column check runs only when the features are acceptable, and it is given the number of
  // selected features (0 when none).
  std::string problem = TNetworkFit::FeatureProblem(*table, features);
  if (problem.empty()) {
    problem = TNetworkFit::ColumnProblem(*table, static_cast<int>(features.size()), network,
                                         {"the network's input layer", ""}, false);
  }
  if (!problem.empty()) throw TToolError{file + ": " + problem};
  // The selection is applied only after both checks pass, so a refused table is left unselected.
  if (!features.empty()) {
    table->SelectInputColumns(static_cast<int>(features.size()), features.data());
  }
}

void RecallRows(
    TBasicNetwork* network, Data* table,
    const std::function<void(int row, const double* expected, const double* generated)>& use) {
  // The adapter drops the second pointer that TNetworkFit::RecallProblem's sibling
  // TNetworkFit::RecallRows passes, and every data row of the table is recalled.
  TNetworkFit::RecallRows(network, table, table->GetNumDataRows(), false, "RecallRows",
                          [&use](int row, const double*, const double* expected,
                                 const double* generated) { use(row, expected, generated); });
}

std::string Counted(long n, const char* noun) {
  // The plural only appends "s": Counted(0, "row") gives "0 rows" and Counted(2, "expected
  // output") gives "2 expected outputs".
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

int TTool::Help() const {
  // help_ ends with its own newline, so nothing is added after it.
  std::cout << "Usage: " << usage_ << "\n\n" << help_;
  return 0;
}

int TTool::Version() const {
  std::cout << name_ << " " << kVersion << std::endl;
  return 0;
}

int TTool::Fail(const std::string& message, const std::string& where) const {
  std::cerr << name_ << ": " << message << "\n";
  if (!where.empty()) std::cerr << "  in " << where << "\n";
  // Flushed so that the report is out before the status is returned and the tool ends.
  std::cerr.flush();
  return 1;
}

int TTool::FailUsage(const std::string& message) const {
  // Fail's status is ignored; this function returns 1 itself.
  Fail(message);
  std::cerr << "Usage: " << usage_ << "\n(" << name_ << " --help explains the options)"
            << std::endl;
  return 1;
}

int TTool::Guarded(const std::function<int()>& body) const {
  RemoveTemporariesOnSignals();
  try {
    return body();
  } catch (const TUsageError& e) {
    return FailUsage(e.message);
  } catch (const TToolError& e) {
    return Fail(e.message, e.where);
  } catch (const FileTools::Error& e) {
    return Fail(e.message);
  } catch (const TException& e) {
    return Fail(e.message + " (" + e.kind + ", " + e.location + ")");
  } catch (TKQstructure::Error& e) {
    // Takes ownership of the message so that it is freed once the report is written, and clears
    // the exception's pointer so that it no longer refers to it; a null message is reported as
    // "error".
    const std::unique_ptr<TKQstructure> message(e.message);
    e.message = nullptr;
    return Fail(message ? message->ToText() : std::string("error"));
  } catch (const TOutOfMemory& e) {
    // Exception types not listed here escape Guarded.
    return Fail(e.what());
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  }
}

}  // namespace varnel
