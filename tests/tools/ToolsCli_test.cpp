// Command-line tests of the companion tools: each case runs a built tool in a
// fresh directory of its own and compares both console streams and the exit
// status, then looks at the files it wrote.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DataObject/Data.h"
#include "FileHandler/ParseTools.h"
#include "NeuralNets/TBasicNetwork.h"
#include "NeuralNets/TMLPNetwork.h"
#include "tests/support/ProgramRun.h"
#include "varnel/Version.h"

namespace varnel {
namespace {

using test::TFile;
using test::TRunResult;

// Runs of a tool, each in a directory of its own.
class TToolRun : public test::TProgramRun {
 public:
  TToolRun() : TProgramRun("varnel-tools-") {}
};

// One row of a command-line table, both streams compared exactly.
using TToolCase = test::TProgramCase<TToolRun>;

// Each case gets a fresh TToolRun: its files are written first, then the tool runs with the case's
// arguments, and standard output, standard error and exit status must match exactly. The inspect
// callback, when set, receives the same run object so it can look at the files the tool left.
// SCOPED_TRACE puts the case name on every failure inside the loop.
void ExpectRuns(const std::string& program, const std::vector<TToolCase>& cases) {
  for (const TToolCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TToolRun run;
    for (const TFile& file : c.files) run.Write(file);
    const TRunResult result = run.Run(program, c.args);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
    if (c.inspect) c.inspect(run);
  }
}

// What a wrong command line prints after its message.
std::string UsageLines(const std::string& tool, const std::string& usage) {
  // For example, UsageLines("varnel-init", "X") gives "Usage: X\n(varnel-init --help explains the
  // options)\n". Wrong command lines print this after their own message line.
  return "Usage: " + usage + "\n(" + tool + " --help explains the options)\n";
}

// These usage texts must match each tool's own wording character for character, since they are
// compared whole against standard error.
const std::string kInitUsage = UsageLines(
    "varnel-init", "varnel-init --sizes N0,N1,...,Nk [--range R] [--seed S] [--no-bias] -o FILE");
const std::string kTestUsage =
    UsageLines("varnel-test",
               "varnel-test NETWORK DATA0 [DATA1 ...] [--features I,J,...] [--threads N] [--json]");
const std::string kRecallUsage = UsageLines(
    "varnel-recall", "varnel-recall NETWORK DATA -o RESULT [--features I,J,...] [--threads N]");

// The help text must describe the seed in plain words and must not name the C library function
// behind the draws.
TEST(ToolsCliTest, InitHelpSpeaksOfTheSeed) {
  const TRunResult result = TToolRun().Run(VARNEL_INIT, {"--help"});
  EXPECT_NE(result.out.find("the seed of the random draws"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("srand"), std::string::npos) << result.out;
}

// Help and version go to standard output; the version is the trainer's, in
// the trainer's form, and the help names the option.
TEST(ToolsCliTest, HelpAndVersionGoToStandardOutput) {
  // Each tool is tried with both help spellings. The help must start with "Usage: " followed by
  // the tool's file name, and must list a --version option on a line of its own. The version line
  // is the file name, a space and VARNEL_VERSION, with nothing on standard error.
  for (const char* program : {VARNEL_INIT, VARNEL_TEST, VARNEL_RECALL}) {
    SCOPED_TRACE(program);
    const std::string name = std::filesystem::path(program).filename().string();
    for (const char* help : {"--help", "-h"}) {
      const TRunResult result = TToolRun().Run(program, {help});
      EXPECT_EQ(result.out.rfind("Usage: " + name + " ", 0), 0u) << result.out;
      EXPECT_NE(result.out.find("\n  --version "), std::string::npos) << result.out;
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.status, 0);
    }
    const TRunResult version = TToolRun().Run(program, {"--version"});
    EXPECT_EQ(version.out, name + " " + VARNEL_VERSION + "\n");
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.status, 0);
  }
}

// ---- varnel-init ----

std::unique_ptr<TBasicNetwork> ReadNetwork(const TToolRun& run, const std::string& name) {
  // Reads a network file from the run's directory and returns the network for inspection.
  return FileTools().ReadNetworkFile(run.Path(name).c_str(), nullptr);
}

// The vector is sized by GetNumWeights with the same mask that GetWeights then fills, so the two
// counts must agree.
std::vector<double> Weights(TBasicNetwork& network) {
  std::vector<double> weights(network.GetNumWeights(FMaskExists));
  network.GetWeights(weights.data(), FMaskExists);
  return weights;
}

// The network file of sizes 3, 4, 2 holds layers of the given neuron counts,
// each fed by the one below it, and weights drawn in [-range, range).
void ExpectStartNetwork(const TToolRun& run, int biasNeurons, int weights, double range) {
  // Layer 0 is the bias layer, holding 1 neuron with a bias and 0 without, followed by layers of
  // 3, 4 and 2 neurons. The weight count follows from this: with bias 26 = 3·4 + 4·2 + 4 + 2,
  // without bias 20. The last check fails when the first and last weights are equal, as they would
  // be if every weight had been left at one value.
  const std::unique_ptr<TBasicNetwork> network = ReadNetwork(run, "start.wgt");
  ASSERT_EQ(network->numLayers, 4);
  EXPECT_STREQ(network->GetNetworkType(), "MLP");
  const int neurons[] = {biasNeurons, 3, 4, 2};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(network->layers[i]->numNeurons, neurons[i]) << i;
  EXPECT_TRUE(network->priv_conns_index[2][1]->IsConnected());
  EXPECT_TRUE(network->priv_conns_index[3][2]->IsConnected());
  EXPECT_EQ(network->priv_conns_index[3][0]->IsConnected(), biasNeurons == 1);
  const std::vector<double> values = Weights(*network);
  ASSERT_EQ(static_cast<int>(values.size()), weights);
  for (const double w : values) {
    EXPECT_GE(w, -range);
    EXPECT_LT(w, range);
  }
  EXPECT_NE(values.front(), values.back());
}

// The file the library writes for the network with its own randomising.
std::string LibraryStartNetwork(const TToolRun& run, unsigned seed, double range, bool bias) {
  // Builds the same 3-4-2 network and randomizes it after srand(seed). The file written here must
  // equal the tool's file byte for byte, so the tool has to draw its weights in this same order
  // and from this same seed.
  const int sizes[] = {3, 4, 2};
  TMLPNetwork network(3, sizes, bias);
  std::srand(seed);
  network.Randomize(-range, range);
  FileTools().WriteNetworkFile(run.Path("library.wgt").c_str(), &network, nullptr);
  return run.Read("library.wgt");
}

// "1,1,...,1", n sizes.
// text with every `from` replaced by `to`.
std::string ReplacedAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
  // again. Each `from` is replaced, including overlapping ones found after earlier replacements.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// For example, OnesJoined(3) is "1,1,1". With 1024 ones, varnel-init counts 1025 layers including
// the bias layer.
std::string OnesJoined(int n) {
  std::string text = "1";
  for (int i = 1; i < n; ++i) text += ",1";
  return text;
}

TEST(ToolsCliTest, InitWritesAStartNetwork) {
  // Every refused command line prints nothing on standard output, its message followed by the
  // usage on standard error, exits with 1, and leaves no start.wgt behind.
  const auto refused = [](const char* name, std::vector<std::string> args, std::string message) {
    return TToolCase{name,
                     std::move(args),
                     {},
                     "",
                     "varnel-init: " + message + "\n" + kInitUsage,
                     1,
                     [](const TToolRun& run) { EXPECT_FALSE(run.Exists("start.wgt")); }};
  };
  // The limits are counted with the bias layer: 1024 sizes plus the bias layer make 1025 layers,
  // 4194304 + 1 + 1 bias neuron make 4194306 neurons, and 100000·2000 + 2000 bias weights make
  // 200002000 weights. Each total is one step over what the network file reader takes.
  ExpectRuns(
      VARNEL_INIT,
      {
          {"with bias",
           {"--sizes", "3,4,2", "--range", "0.25", "--seed", "7", "-o", "start.wgt"},
           {},
           "Wrote start.wgt: MLP 3-4-2 with a bias layer, 26 weights drawn in [-0.25, 0.25) "
           "with seed 7\n",
           "",
           0,
           [](const TToolRun& run) {
             ExpectStartNetwork(run, 1, 26, 0.25);
             // Compared after ExpectStartNetwork has read start.wgt; library.wgt goes into the
             // same directory, so it must not share that name.
             EXPECT_EQ(run.Read("start.wgt"), LibraryStartNetwork(run, 7, 0.25, true));
           }},
          {"without bias, default range",
           {"-o", "start.wgt", "--no-bias", "--seed=4294967295", "--sizes=3,4,2"},
           {},
           "Wrote start.wgt: MLP 3-4-2 without a bias layer, 20 weights drawn in [-0.5, 0.5) "
           "with seed 4294967295\n",
           "",
           0,
           [](const TToolRun& run) {
             ExpectStartNetwork(run, 0, 20, 0.5);
             EXPECT_EQ(run.Read("start.wgt"), LibraryStartNetwork(run, 4294967295u, 0.5, false));
           }},
          refused("nothing", {}, "--sizes is required"),
          refused("no output", {"--sizes", "3,2"}, "-o FILE is required"),
          refused("one size", {"--sizes", "3", "-o", "start.wgt"},
                  "--sizes: give at least an input and an output layer size"),
          refused("empty layer", {"--sizes", "3,0,2", "-o", "start.wgt"},
                  "--sizes: 0 is outside 1 .. 4194304"),
          // The network file reader's limits.
          refused("too many layers", {"--sizes", OnesJoined(1024), "-o", "start.wgt"},
                  "--sizes: 1025 layers with the bias layer, more than a network file may hold "
                  "(1024)"),
          refused("too many neurons", {"--sizes", "4194304,1", "-o", "start.wgt"},
                  "--sizes: 4194306 neurons, more than a network file may hold (4194304)"),
          refused("too many weights", {"--sizes", "100000,2000", "-o", "start.wgt"},
                  "--sizes: 200002000 weights, more than a network file may hold (134217728)"),
          refused("zero range", {"--sizes", "3,2", "--range", "0", "-o", "start.wgt"},
                  "--range: must be a positive number: 0"),
          refused("range not a number", {"--sizes", "3,2", "--range", "wide", "-o", "start.wgt"},
                  "--range: not a number: wide"),
          refused("negative seed", {"--sizes", "3,2", "--seed", "-1", "-o", "start.wgt"},
                  "--seed: -1 is outside 0 .. 4294967295"),
          refused("unknown option", {"--sizes", "3,2", "--bias", "-o", "start.wgt"},
                  "unknown option --bias"),
          refused("stray argument", {"--sizes", "3,2", "-o", "start.wgt", "more"},
                  "unexpected argument more"),
          {"destination that cannot be created",
           {"--sizes", "3,2", "-o", "missing/start.wgt"},
           {},
           "",
           "varnel-init: Error on File Create\n  in destination missing/start.wgt: folder missing: "
           "No such "
           "file or directory\n",
           1,
           nullptr},
      });
}

// Sizes the machine cannot hold end a tool with a message naming what could
// not be allocated: the weights varnel-init's sizes ask for, a layer a few
// lines of a network file declare. The address-space limit would also
// starve a sanitizer's shadow memory, so the sanitizer builds leave this out.
TEST(ToolsCliTest, OutOfMemoryNamesWhatCouldNotBeAllocated) {
#if defined(__SANITIZE_ADDRESS__)
  // Skips at run time, so the test is still listed but its limit never meets the sanitizer's
  // shadow memory.
  GTEST_SKIP() << "an address-space limit and the address sanitizer do not mix";
#endif
  // The file declares an output layer of 4000000 neurons, so varnel-test and varnel-recall run out
  // of memory while reading the network, before any data is used.
  const std::string wide =
      "[NeuralNetwork] [NetworkType = MLP]\n"
      "[NetworkInformation] [NumberOfLayers = 3] [InputLayer = 1] [OutputLayer = 2]\n"
      "[BiasLayer = 0] [~NetworkInformation]\n"
      "[Layer = 0] [LayerType = Simple] [NumberOfNeurons = 1]\n"
      "[All ActivationFunction = bias] [~Layer]\n"
      "[Layer = 1] [LayerType = Input] [NumberOfNeurons = 1]\n"
      "[All ActivationFunction = linear] [~Layer]\n"
      "[Layer = 2] [LayerType = Gain] [NumberOfNeurons = 4000000]\n"
      "[All ActivationFunction = sigmoid] [All Gain = 1] [~Layer]\n"
      "[~NeuralNetwork]\n";
  // One row with one input and one expected output. These tools fail on the network before they
  // reach it.
  const std::string rows =
      "[DataSet] [Rows = 1] [Inputs = 1] [ExpectedOutputs = 1]\n[Data]\n1 1\n[~Data] [~DataSet]\n";
  const struct {
    const char* program;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {VARNEL_INIT,
       {"--sizes", "8000,8000", "-o", "out.wgt"},
       "varnel-init: Not enough memory for the weights from layer 1 to layer 2 (8000 x 8000)\n"},
      {VARNEL_TEST,
       {"wide.wgt", "rows.dat"},
       "varnel-test: network file wide.wgt: Not enough memory for layer 2 of 4000000 neurons\n"},
      {VARNEL_RECALL,
       {"wide.wgt", "rows.dat", "-o", "out.dat"},
       "varnel-recall: network file wide.wgt: Not enough memory for layer 2 of 4000000 neurons\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const TToolRun run;
    run.Write({"wide.wgt", wide});
    run.Write({"rows.dat", rows});
    // The limit is set by the shell that then execs the tool, so only the tool runs under it and
    // the test process keeps its own address space. The shell's ulimit -v counts in kilobytes,
    // making this about 150 MB.
    std::string command = std::string("ulimit -v 150000 && exec ") + c.program;
    for (const std::string& arg : c.args) command += " " + arg;
    const TRunResult result = run.Run("/bin/sh", {"-c", command});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, 1);
    // A tool that fails for lack of memory must not leave a partial output file.
    EXPECT_FALSE(run.Exists("out.wgt"));
    EXPECT_FALSE(run.Exists("out.dat"));
  }
}

// Counts the entries of the run's own directory; Path("") names that directory.
int FileCount(const TToolRun& run) {
  const std::filesystem::directory_iterator files(run.Path(""));
  return static_cast<int>(std::distance(begin(files), end(files)));
}

// varnel-init stopped by a signal while it writes a large network: the old
// file stays as it was and no temporary is left.
TEST(ToolsCliTest, SignalsLeaveTheOldOutput) {
  // The child runs varnel-init on a 3000x3000 network with standard output discarded. The parent
  // polls until a second file, the temporary, appears, or until 30 seconds have passed, and then
  // sends the signal. The process must die of that signal, start.wgt must still read "old", and
  // only that one file may remain.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const TToolRun run;
    run.Write({"start.wgt", "old"});
    const pid_t pid = fork();
    if (pid == 0) {
      // An inherited "ignore" would keep the handler out.
      std::signal(signal, SIG_DFL);
      const int null = open("/dev/null", O_WRONLY);
      if (chdir(run.Path("").c_str()) != 0 || dup2(null, 1) < 0) _exit(127);
      // execl's argument list ends with a null pointer; _exit(127) runs only if the exec failed.
      execl(VARNEL_INIT, VARNEL_INIT, "--sizes", "3000,3000", "-o", "start.wgt", nullptr);
      _exit(127);
    }
    // Signalled once the temporary is there, that is while it is written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (FileCount(run) < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(run.Read("start.wgt"), "old");
    EXPECT_EQ(FileCount(run), 1);
  }
}

// ---- Fixtures of varnel-test and varnel-recall ----

// Two inputs and two sigmoid outputs, output k fed by input k alone with
// weight 1: output k is sigmoid(x_k), so the larger input wins.
const std::string kNetwork =
    "[NeuralNetwork] [NetworkType = MLP]\n"
    "[NetworkInformation] [NumberOfLayers = 3] [InputLayer = 1] [OutputLayer = 2]\n"
    "[BiasLayer = 0] [~NetworkInformation]\n"
    "[Layer = 0] [LayerType = Simple] [NumberOfNeurons = 1] [All ActivationFunction = bias]\n"
    "[~Layer]\n"
    "[Layer = 1] [LayerType = Input] [NumberOfNeurons = 2] [All ActivationFunction = linear]\n"
    "[~Layer]\n"
    "[Layer = 2] [LayerType = Gain] [NumberOfNeurons = 2] [All ActivationFunction = sigmoid]\n"
    "[All Gain = 1] [~Layer]\n"
    "[ConnectionLayer] [LayerFrom = 1] [LayerTo = 2] [ConnectionType = Pruneable]\n"
    "[Matrix Weights TrainableInfo] 1 T 0 T 0 T 1 T [~Matrix] [~ConnectionLayer]\n"
    "[~NeuralNetwork]\n";

// A network whose output layer has no neurons: nothing to classify.
const std::string kNoOutputs =
    "[NeuralNetwork] [NetworkType = MLP]\n"
    "[NetworkInformation] [NumberOfLayers = 3] [~NetworkInformation]\n"
    "[Layer = 0] [LayerType = Simple] [NumberOfNeurons = 0] [All ActivationFunction = bias]\n"
    "[~Layer]\n"
    "[Layer = 1] [LayerType = Input] [NumberOfNeurons = 2] [All ActivationFunction = linear]\n"
    "[~Layer]\n"
    "[Layer = 2] [LayerType = Simple] [NumberOfNeurons = 0] [All ActivationFunction = sigmoid]\n"
    "[~Layer]\n"
    "[~NeuralNetwork]\n";

struct TRow {
  double x0, x1;
  int cls;
};

// Class 0 misses its last row, class 1 its second.
const std::vector<TRow> kClass0 = {{0.9, 0.1, 0}, {0.8, 0.3, 0}, {0.2, 0.7, 0}};
// With kNetwork, a row's predicted class is that of its larger input: (0.2, 0.7) in class 0 is
// predicted 1, (0.6, 0.4) in class 1 is predicted 0, and (0.4, 0.45) is still predicted 1.
const std::vector<TRow> kClass1 = {{0.1, 0.9, 1}, {0.6, 0.4, 1}, {0.3, 0.8, 1}, {0.4, 0.45, 1}};

// A data set of the rows: `lead` input columns of 5 before x1 and x0 (so
// --features must pick them out) or, without lead, x0 and x1; expected
// outputs one-hot.
std::string DataSet(const std::vector<TRow>& rows, int lead = -1) {
  // With lead >= 0 each row starts with `lead` columns of 5 followed by x1 and x0, so Inputs is
  // lead + 2. With lead 2, the row (0.9, 0.1) becomes "5 5 0.1 0.9", and --features 3,2 picks x0
  // and then x1 again. The bool comparisons print as 1 and 0, giving one-hot expected outputs.
  std::ostringstream text;
  text << "[DataSet] [Rows = " << rows.size() << "] [Inputs = " << (lead < 0 ? 2 : lead + 2)
       << "] [ExpectedOutputs = 2]\n[Data]\n";
  for (const TRow& r : rows) {
    if (lead < 0) {
      text << r.x0 << ' ' << r.x1;
    } else {
      for (int i = 0; i < lead; ++i) text << "5 ";
      text << r.x1 << ' ' << r.x0;
    }
    text << "  " << (r.cls == 0) << ' ' << (r.cls == 1) << '\n';
  }
  text << "[~Data] [~DataSet]\n";
  return text.str();
}

double Sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// The RMS error over the rows as varnel-test prints it.
std::string RmsText(const std::vector<TRow>& rows) {
  // Squared errors of both outputs are summed over all rows and divided by 2 outputs times the row
  // count before the square root. The result is printed with the stream's default precision, so
  // the report must show the figure in exactly that form.
  double sum = 0.0;
  for (const TRow& r : rows) {
    sum += std::pow((r.cls == 0) - Sigmoid(r.x0), 2) + std::pow((r.cls == 1) - Sigmoid(r.x1), 2);
  }
  std::ostringstream text;
  text << std::sqrt(sum / 2 / rows.size());
  return text.str();
}

// Class 0's three rows followed by class 1's four, seven in all, in the order the by-file report
// counts them.
std::vector<TRow> Both() {
  std::vector<TRow> rows = kClass0;
  rows.insert(rows.end(), kClass1.begin(), kClass1.end());
  return rows;
}

// ---- varnel-test ----

// The report of varnel-test on net.wgt: the expected class named, then the
// lines of the class table, the summary and the confusion matrix, and the
// RMS error of the rows.
std::string Report(bool byFile, const std::vector<std::string>& lines,
                   const std::vector<TRow>& rows) {
  std::string text = std::string("Network net.wgt: 2 inputs, 2 outputs\nExpected class: ") +
                     (byFile ? "the position of the data file" : "the largest expected output") +
                     "\nPredicted class: the largest output\n\n";
  for (const std::string& line : lines) text += line + "\n";
  return text + "\nRMS error over " + std::to_string(rows.size()) + " rows: " + RmsText(rows) +
         "\n";
}

// Rows are the expected class and columns the predicted class: class 0 has 2 rows predicted 0 and
// 1 predicted 1, class 1 has 1 predicted 0 and 3 predicted 1.
const std::vector<std::string> kConfusion = {
    "Confusion matrix (rows: expected class, columns: predicted class)", "   0  1", "0  2  1",
    "1  1  3"};

// Class 0: 2 of its 3 rows right, 2 of the 3 rows predicted as 0 right;
// F1 = 2 * 2 / (3 + 3). Class 1: 3 of 4 and 3 of 4.
const std::vector<std::string> kFigures = {
    "Accuracy           71.43%  (5 of 7 rows)",
    "Balanced accuracy  70.83%  (the mean recall of the classes with rows)",
    "Macro F1           0.7083  (the mean F1 of the classes)", ""};

// `lines` is taken by value and returned with each part appended in the order given.
std::vector<std::string> Joined(std::vector<std::string> lines,
                                const std::vector<std::vector<std::string>>& more) {
  for (const auto& part : more) lines.insert(lines.end(), part.begin(), part.end());
  return lines;
}

// Accuracy is 5 of 7 rows, 71.43%. Balanced accuracy is the mean of the recalls 66.67% and 75.00%,
// giving 70.83%. Macro F1 is the mean of 0.6667 and 0.7500, giving 0.7083.
const std::string kByFileReport =
    Report(true,
           Joined({"class  rows  correct  recall  precision      F1  data file",
                   "    0     3        2  66.67%     66.67%  0.6667  class0.dat",
                   "    1     4        3  75.00%     75.00%  0.7500  class1.dat",
                   "  all     7        5", ""},
                  {kFigures, kConfusion}),
           Both());

// By default, class0.dat and class1.dat each hold the rows of their class with plain x0, x1
// columns.
std::vector<TFile> TestFiles(const std::string& class0 = DataSet(kClass0),
                             const std::string& class1 = DataSet(kClass1)) {
  return {{"net.wgt", kNetwork}, {"class0.dat", class0}, {"class1.dat", class1}};
}

// In "a class without rows", class 0's three rows give two predictions of 0 and one of 1. Its
// precision is 2 of 2, so 100%, and its F1 is 2·1·0.6667 / 1.6667 = 0.8. Class 1 gets F1 0, so
// macro F1 is 0.4, while balanced accuracy counts class 0 alone. In "files in the wrong order",
// class1.dat stands as class 0, and only its row (0.6, 0.4) is predicted 0, so just 1 of its 4
// rows counts as correct.
TEST(ToolsCliTest, TestReportsHowWellTheNetworkClassifies) {
  // Failures past the command line exit with 1 and print the message without the usage lines.
  const auto failed = [](const char* name, std::vector<std::string> args, std::vector<TFile> files,
                         const std::string& message) {
    return TToolCase{name, std::move(args), std::move(files), "", "varnel-test: " + message + "\n",
                     1,    nullptr};
  };
  ExpectRuns(
      VARNEL_TEST,
      {
          {"classes by file",
           {"net.wgt", "class0.dat", "class1.dat"},
           TestFiles(),
           kByFileReport,
           "",
           0,
           nullptr},
          {"features",
           {"net.wgt", "class0.dat", "class1.dat", "--features", "3,2"},
           TestFiles(DataSet(kClass0, 2), DataSet(kClass1, 2)),
           kByFileReport,
           "",
           0,
           nullptr},
          // One file mixing both classes: the expected outputs decide.
          {"classes by expected output",
           {"net.wgt", "mixed.dat"},
           {{"net.wgt", kNetwork}, {"mixed.dat", DataSet(Both())}},
           Report(false,
                  Joined({"class  rows  correct  recall  precision      F1",
                          "    0     3        2  66.67%     66.67%  0.6667",
                          "    1     4        3  75.00%     75.00%  0.7500", "  all     7        5",
                          ""},
                         {kFigures, kConfusion}),
                  Both()),
           "",
           0,
           nullptr},
          // Class 1's row-less file leaves its recall undefined; the row
          // predicted as 1 makes its precision and F1 0, and counts in the
          // macro F1 as sklearn counts it.
          {"a class without rows",
           {"net.wgt", "class0.dat", "class1.dat"},
           TestFiles(DataSet(kClass0), DataSet({})),
           Report(true,
                  {"class  rows  correct  recall  precision      F1  data file",
                   "    0     3        2  66.67%    100.00%  0.8000  class0.dat",
                   "    1     0        0       -      0.00%  0.0000  class1.dat",
                   "  all     3        2", "", "Accuracy           66.67%  (2 of 3 rows)",
                   "Balanced accuracy  66.67%  (the mean recall of the classes with rows)",
                   "Macro F1           0.4000  (the mean F1 of the classes)", "",
                   "Confusion matrix (rows: expected class, columns: predicted class)", "   0  1",
                   "0  2  1", "1  0  0"},
                  kClass0),
           "",
           0,
           nullptr},
          // The report follows the order given; the warnings say it is wrong.
          {"files in the wrong order",
           {"net.wgt", "class1.dat", "class0.dat"},
           TestFiles(),
           Report(true,
                  {"class  rows  correct  recall  precision      F1  data file",
                   "    0     4        1  25.00%     33.33%  0.2857  class1.dat",
                   "    1     3        1  33.33%     25.00%  0.2857  class0.dat",
                   "  all     7        2", "", "Accuracy           28.57%  (2 of 7 rows)",
                   "Balanced accuracy  29.17%  (the mean recall of the classes with rows)",
                   "Macro F1           0.2857  (the mean F1 of the classes)", "",
                   "Confusion matrix (rows: expected class, columns: predicted class)", "   0  1",
                   "0  1  3", "1  2  1"},
                  Both()),
           "varnel-test: warning: class1.dat is given as class 0, but the expected outputs of 4 "
           "of its rows say class 1; give the data files in class order (the order of the "
           "trainer's DataFile entries)\n"
           "varnel-test: warning: class0.dat is given as class 1, but the expected outputs of 3 "
           "of its rows say class 0; give the data files in class order (the order of the "
           "trainer's DataFile entries)\n",
           0,
           nullptr},
          {"no data file",
           {"net.wgt"},
           TestFiles(),
           "",
           "varnel-test: no data file given\n" + kTestUsage,
           1,
           nullptr},
          {"bad features",
           {"net.wgt", "class0.dat", "--features", "1,a"},
           TestFiles(),
           "",
           "varnel-test: --features: not an integer: a\n" + kTestUsage,
           1,
           nullptr},
          failed("more files than outputs", {"net.wgt", "class0.dat", "class1.dat", "class1.dat"},
                 TestFiles(), "3 data files (one per class), but the network has 2 outputs"),
          failed("missing network", {"absent.wgt", "class0.dat"}, TestFiles(),
                 "Error on File Open\n  in network file absent.wgt: No such file or directory"),
          failed("network without outputs", {"empty.wgt", "class0.dat"},
                 {{"empty.wgt", kNoOutputs}, {"class0.dat", DataSet(kClass0)}},
                 "empty.wgt: the output layer has no neurons"),
          failed("output function not set", {"unset.wgt", "class0.dat"},
                 {{"unset.wgt", ReplacedAll(kNetwork, "= sigmoid", "= error")},
                  {"class0.dat", DataSet(kClass0)}},
                 "unset.wgt: layer 2 has the activation function error, which cannot be computed"),
          failed("missing data file", {"net.wgt", "class0.dat", "absent.dat"}, TestFiles(),
                 "cannot open the data set file\n  in data set file absent.dat (class 1): No such "
                 "file or "
                 "directory"),
          failed("malformed data file", {"net.wgt", "class0.dat"},
                 TestFiles("[DataSet] [Rows = 1] [Inputs = 2] [ExpectedOutputs = 2]\n"),
                 "[DATA] expected\n  in data set file class0.dat, line 2, column 1"),
          failed("malformed data file of a class", {"net.wgt", "class0.dat", "class1.dat"},
                 TestFiles(DataSet(kClass0), "[DataSet] [Rows = 1]\n"),
                 "[DATA] expected\n  in data set file class1.dat (class 1), line 2, column 1"),
          failed("input columns", {"net.wgt", "class0.dat"}, TestFiles(DataSet(kClass0, 1)),
                 "class0.dat: 3 input columns, but the network's input layer has 2 neurons"),
          failed("feature outside the columns", {"net.wgt", "class0.dat", "--features", "0,2"},
                 TestFiles(),
                 "class0.dat: feature 2 is outside its 2 input columns (counted from 0)"),
          failed("expected outputs", {"net.wgt", "class0.dat"},
                 TestFiles("[DataSet] [Rows = 1] [Inputs = 2] [ExpectedOutputs = 1]\n"
                           "[Data] 0.5 0.5 1 [~Data] [~DataSet]\n"),
                 "class0.dat: 1 expected output, but the network has 2 outputs"),
      });
}

// A directory given as an input file of any tool: a message naming it and
// the reason, never an abort. (The file handlers' own tests try pipes and
// devices; the tools pass on whatever reason they give.)
TEST(ToolsCliTest, InputsThatAreNoFilesAreRefused) {
  struct TCase {
    const char* program;
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<TCase> cases = {
      {VARNEL_TEST,
       {"folder", "class0.dat"},
       "varnel-test: Error on File Open\n  in network file folder: Is a directory\n"},
      {VARNEL_TEST,
       {"net.wgt", "class0.dat", "folder"},
       "varnel-test: cannot open the data set file\n  in data set file folder (class 1): Is a "
       "directory\n"},
      {VARNEL_RECALL,
       {"net.wgt", "folder", "-o", "out.dat"},
       "varnel-recall: cannot open the data set file\n  in data set file folder: Is a "
       "directory\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.err);
    const TToolRun run;
    for (const TFile& file : TestFiles()) run.Write(file);
    // The directory stands where an input file is named; each expected message names both the file
    // and the system's reason.
    std::filesystem::create_directory(run.Path("folder"));
    const TRunResult result = run.Run(c.program, c.args);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(run.Exists("out.dat"));
  }
}

// ---- varnel-recall ----

std::unique_ptr<Data> ReadTables(const TToolRun& run, const std::string& name,
                                 std::unique_ptr<Data>* second) {
  // Reads both tables of a result file: the first is returned and the second goes through
  // `second`. The read must return SUCCESS.
  std::unique_ptr<Data> first;
  EXPECT_EQ(FileTools().ReadDataFile(run.Path(name).c_str(), &first, second, nullptr), SUCCESS);
  return first;
}

// Starts from 0.0, so the value returned is 0.0 unless GetInputDatum writes one.
double InputAt(const Data& table, int row, int col) {
  double value = 0.0;
  table.GetInputDatum(row, col, value);
  return value;
}

double OutputAt(const Data& table, int row, int col) {
  double value = 0.0;
  table.GetOutputDatum(row, col, value);
  return value;
}

// The result of recalling kClass1 holds the rows as read, then sigmoid(x_k)
// as generated outputs and, with expected outputs, their differences.
void ExpectRecalled(const TToolRun& run, bool withErrors) {
  // out.dat holds two tables of 4 rows. The first repeats the input rows as read. The second holds
  // sigmoid(x_k) as its input columns and, when there are expected outputs, generated minus
  // expected as its output columns. For kClass1 the expected outputs are (0, 1), so output 0's
  // error is sigmoid(x0) itself.
  std::unique_ptr<Data> made;
  const std::unique_ptr<Data> read = ReadTables(run, "out.dat", &made);
  ASSERT_TRUE(read && made);
  ASSERT_EQ(read->GetNumRows(), 4);
  ASSERT_EQ(made->GetNumRows(), 4);
  ASSERT_EQ(made->GetNumInputs(), 2);
  ASSERT_EQ(made->GetNumOutputs(), withErrors ? 2 : 0);
  for (int r = 0; r < 4; ++r) {
    SCOPED_TRACE(r);
    const double x[] = {kClass1[r].x0, kClass1[r].x1};
    const double expected[] = {0.0, 1.0};
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(InputAt(*read, r, k), x[k]);
      EXPECT_NEAR(InputAt(*made, r, k), Sigmoid(x[k]), 1e-14);
      if (!withErrors) continue;
      EXPECT_EQ(OutputAt(*read, r, k), expected[k]);
      EXPECT_NEAR(OutputAt(*made, r, k), Sigmoid(x[k]) - expected[k], 1e-14);
    }
  }
}

// kClass1 without expected outputs, each row labelled.
std::string LabelledRows() {
  // Each row ends in a label list, for example "[row3 seen = 0.5]", in place of expected outputs,
  // so a recall of these rows has no errors to write.
  std::ostringstream text;
  text << "[DataSet] [Rows = 4] [Inputs = 2] [ExpectedOutputs = Labels]\n[Data]\n";
  for (std::size_t r = 0; r < kClass1.size(); ++r) {
    text << kClass1[r].x0 << ' ' << kClass1[r].x1 << " [row" << r << " seen = 0.5]\n";
  }
  text << "[~Data] [~DataSet]\n";
  return text.str();
}

TEST(ToolsCliTest, RecallWritesInputsWithGeneratedOutputsAndErrors) {
  const std::vector<TFile> files = {{"net.wgt", kNetwork}, {"in.dat", DataSet(kClass1)}};
  const std::string wrote = "Wrote out.dat: 4 rows, 2 generated outputs and as many errors\n";
  const std::string noErrors =
      "Wrote out.dat: 4 rows, 2 generated outputs (no expected outputs, so no errors)\n";
  // Any refused recall must leave no out.dat, whatever the reason.
  const auto failed = [&](const char* name, std::vector<std::string> args, std::vector<TFile> given,
                          const std::string& message) {
    return TToolCase{name,
                     std::move(args),
                     std::move(given),
                     "",
                     "varnel-recall: " + message + "\n",
                     1,
                     [](const TToolRun& run) { EXPECT_FALSE(run.Exists("out.dat")); }};
  };
  ExpectRuns(
      VARNEL_RECALL,
      {
          {"with expected outputs",
           {"net.wgt", "in.dat", "-o", "out.dat"},
           files,
           wrote,
           "",
           0,
           [](const TToolRun& run) { ExpectRecalled(run, true); }},
          {"features",
           {"net.wgt", "in.dat", "-o", "out.dat", "--features", "1,0"},
           {{"net.wgt", kNetwork}, {"in.dat", DataSet(kClass1, 0)}},
           wrote,
           "",
           0,
           [](const TToolRun& run) {
             // in.dat holds the columns x1, x0 and --features 1,0 feeds the network x0 and then
             // x1. The first table keeps the file's column order, while the second holds the
             // outputs computed from the reordered inputs.
             std::unique_ptr<Data> made;
             const std::unique_ptr<Data> read = ReadTables(run, "out.dat", &made);
             ASSERT_TRUE(read && made);
             // The first table keeps the file's column order (x1, x0).
             EXPECT_EQ(InputAt(*read, 1, 0), kClass1[1].x1);
             EXPECT_NEAR(InputAt(*made, 1, 0), Sigmoid(kClass1[1].x0), 1e-14);
           }},
          {"labels instead of expected outputs",
           {"net.wgt", "in.dat", "-o", "out.dat"},
           {{"net.wgt", kNetwork}, {"in.dat", LabelledRows()}},
           noErrors,
           "",
           0,
           [](const TToolRun& run) {
             // The labels of each row must come through the recall unchanged: row 3 keeps the text
             // label "row3" and the label "seen" with the value 0.5.
             ExpectRecalled(run, false);
             std::unique_ptr<Data> made;
             const std::unique_ptr<Data> read = ReadTables(run, "out.dat", &made);
             ASSERT_TRUE(read && read->HasLabels());
             TLabelList* labels = nullptr;
             read->GetLabels(3, &labels);
             ASSERT_TRUE(labels != nullptr);
             ASSERT_EQ(labels->count, 2);
             EXPECT_EQ(labels->labels[0].text, "row3");
             EXPECT_EQ(labels->labels[1].value, 0.5);
           }},
          {"missing output option",
           {"net.wgt", "in.dat"},
           files,
           "",
           "varnel-recall: -o RESULT is required\n" + kRecallUsage,
           1,
           nullptr},
          {"one file only",
           {"net.wgt", "-o", "out.dat"},
           files,
           "",
           "varnel-recall: give a network file and a data file\n" + kRecallUsage,
           1,
           nullptr},
          {"stray argument",
           {"net.wgt", "in.dat", "more.dat", "-o", "out.dat"},
           files,
           "",
           "varnel-recall: unexpected argument more.dat\n" + kRecallUsage,
           1,
           nullptr},
          failed("expected outputs against the network", {"net.wgt", "in.dat", "-o", "out.dat"},
                 {{"net.wgt", kNetwork},
                  {"in.dat",
                   "[DataSet] [Rows = 1] [Inputs = 2] [ExpectedOutputs = 3]\n"
                   "[Data] 0.5 0.5 1 0 0 [~Data] [~DataSet]\n"}},
                 "in.dat: 3 expected outputs, but the network has 2 outputs"),
          failed("input columns against the network", {"net.wgt", "in.dat", "-o", "out.dat"},
                 {{"net.wgt", kNetwork}, {"in.dat", DataSet(kClass1, 1)}},
                 "in.dat: 3 input columns, but the network's input layer has 2 neurons"),
          failed("destination that cannot be created",
                 {"net.wgt", "in.dat", "-o", "missing/out.dat"}, files,
                 "Error on File Create\n  in destination missing/out.dat: folder missing: No such "
                 "file or directory"),
          failed("result in a directory", {"net.wgt", "in.dat", "-o", "."}, files,
                 "Error on File Create\n  in destination .: Is a directory"),
          {"result over the data file",
           {"net.wgt", "in.dat", "-o", "./in.dat"},
           files,
           "",
           "varnel-recall: -o ./in.dat names the input file in.dat, which writing would "
           "destroy; choose another name\n",
           1,
           [](const TToolRun& run) { EXPECT_EQ(run.Read("in.dat"), DataSet(kClass1)); }},
          {"result over the network file",
           {"net.wgt", "in.dat", "-o", "net.wgt"},
           files,
           "",
           "varnel-recall: -o net.wgt names the input file net.wgt, which writing would "
           "destroy; choose another name\n",
           1,
           [](const TToolRun& run) { EXPECT_EQ(run.Read("net.wgt"), kNetwork); }},
      });
}

// ---- --threads ----

// A network wide enough for its matrices to be shared among threads, and
// rows for it: the recall and the report are the same bytes for every count.
TEST(ToolsCliTest, ThreadsChangeNoFigure) {
  // The network is 64-200-10 with seed 3, so every run draws the same weights. Each input is ((r·7
  // + i·13) mod 17) / 16, for example 13/16 = 0.8125 for row 0, column 1. Output k is expected
  // when k equals r mod 10. Recall and report must be identical byte for byte with 1 and with 3
  // threads, and a count of 0 is refused with the usage lines.
  const TToolRun run;
  ASSERT_EQ(run.Run(VARNEL_INIT, {"--sizes", "64,200,10", "--seed", "3", "-o", "wide.wgt"}).status,
            0);
  std::ostringstream rows;
  rows << "[DataSet] [Rows = 20] [Inputs = 64] [ExpectedOutputs = 10]\n[Data]\n";
  for (int r = 0; r < 20; ++r) {
    for (int i = 0; i < 64; ++i) rows << ((r * 7 + i * 13) % 17) / 16.0 << ' ';
    for (int k = 0; k < 10; ++k) rows << (k == r % 10 ? 1 : 0) << ' ';
    rows << '\n';
  }
  rows << "[~Data] [~DataSet]\n";
  run.Write({"rows.dat", rows.str()});
  std::vector<std::string> recalled;
  std::vector<std::string> reports;
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(threads);
    const std::string out = std::string("out") + threads + ".dat";
    EXPECT_EQ(
        run.Run(VARNEL_RECALL, {"wide.wgt", "rows.dat", "-o", out, "--threads", threads}).status,
        0);
    recalled.push_back(run.Read(out));
    const TRunResult report = run.Run(VARNEL_TEST, {"wide.wgt", "rows.dat", "--threads", threads});
    EXPECT_EQ(report.status, 0);
    reports.push_back(report.out);
  }
  EXPECT_EQ(recalled[0], recalled[1]);
  EXPECT_EQ(reports[0], reports[1]);
  const TRunResult refused = run.Run(VARNEL_TEST, {"wide.wgt", "rows.dat", "--threads", "0"});
  EXPECT_EQ(refused.err, "varnel-test: --threads: 0 is outside 1 .. 256\n" + kTestUsage);
  EXPECT_EQ(refused.status, 1);
}

}  // namespace
}  // namespace varnel
