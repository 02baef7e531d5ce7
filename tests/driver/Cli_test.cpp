// Command-line tests: each case runs the built program in a fresh directory
// of its own and compares both console streams and the exit status.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FileHandler/ParseTools.h"
#include "NeuralNets/TBasicNetwork.h"
#include "tests/support/ProgramRun.h"
#include "varnel/Version.h"

namespace varnel {
namespace {

using test::TFile;
using test::TRunResult;

// Runs of the trainer itself, each in a directory of its own.
class TCliRun : public test::TProgramRun {
 public:
  TCliRun() : TProgramRun("varnel-cli-") {}

  TRunResult Run(const std::vector<std::string>& args) const {
    return TProgramRun::Run(VARNEL_BINARY, args);
  }
  TRunResult RunOnTerminal(const std::vector<std::string>& args) const {
    return TProgramRun::RunOnTerminal(VARNEL_BINARY, args);
  }
};

// One row of a command-line table. In `out`, kNumber stands for one number as
// the program prints a double (the final error of a training run varies);
// `err` is the exact text of standard error.
using TCliCase = test::TProgramCase<TCliRun>;

constexpr char kNumber[] = "<number>";

// Length of the number that text starts with at `at`: an optional minus,
// digits, an optional fraction and an optional exponent, as a stream's
// default format writes it; 0 when there is none ("nan" and "inf" are none).
std::size_t NumberAt(const std::string& text, std::size_t at) {
  const auto digits = [&](std::size_t i) {
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    return i;
  };
  std::size_t i = at < text.size() && text[at] == '-' ? at + 1 : at;
  const std::size_t first = i;
  i = digits(i);
  if (i == first) return 0;
  if (i < text.size() && text[i] == '.') i = digits(i + 1);
  if (i + 1 < text.size() && text[i] == 'e' && (text[i + 1] == '-' || text[i + 1] == '+')) {
    i = digits(i + 2);
  }
  return i - at;
}

bool MatchesOutput(const std::string& actual, const std::string& expected) {
  std::size_t a = 0;
  std::size_t e = 0;
  while (e < expected.size()) {
    if (expected.compare(e, std::strlen(kNumber), kNumber) == 0) {
      const std::size_t length = NumberAt(actual, a);
      if (length == 0) return false;
      a += length;
      e += std::strlen(kNumber);
      continue;
    }
    if (a >= actual.size() || actual[a] != expected[e]) return false;
    ++a;
    ++e;
  }
  return a == actual.size();
}

void ExpectRun(const TCliCase& c) {
  SCOPED_TRACE(c.name);
  const TCliRun run;
  for (const TFile& file : c.files) run.Write(file);
  const TRunResult result = run.Run(c.args);
  EXPECT_TRUE(MatchesOutput(result.out, c.out)) << result.out;
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(result.status, c.status);
  if (c.inspect) c.inspect(run);
}

// A parameter file that passes every check, with the two classes complete.
const std::string kValidParams =
    "WeightFile = start.wgt\n"
    "DestinationFile = result.wgt\n"
    "#DataClasses = 2\n"
    "DataFile = class0.dat\nExamples = 5\n"
    "DataFile = class1.dat\nExamples = 5\n"
    "Epochs = 10\nChangeAfter = 2\n";

TEST(CliTest, CommandLineAndParameterFile) {
  const TCliCase cases[] = {
      {"no argument", {}, {}, "", "Usage: Varnel parameter.file\n", 1, nullptr},
      {"two arguments",
       {"run.par", "run.par"},
       {{"run.par", kValidParams}},
       "",
       "Usage: Varnel parameter.file\n",
       1,
       nullptr},
      {"missing file",
       {"absent.par"},
       {},
       "",
       "Unable to open file absent.par\n  in parameter file absent.par: No such file or "
       "directory\n",
       1,
       nullptr},
      {"directory",
       {"."},
       {},
       "",
       "Unable to open file .\n  in parameter file .: Is a directory\n",
       1,
       nullptr},
      {"empty file",
       {"run.par"},
       {{"run.par", ""}},
       "",
       "No weight file specified\n  in parameter file run.par\n",
       1,
       nullptr},
      {"entry without blanks",
       {"run.par"},
       {{"run.par", "WeightFile=a.wgt\n#DataClasses = 2\nEpochs = 1\nChangeAfter = 1\n"}},
       "",
       "No weight file specified\n  in parameter file run.par, line 1: WeightFile=a.wgt is no key; "
       "write blanks around the separator, as in WeightFile = a.wgt\n",
       1,
       nullptr},
      {"only a weight file",
       {"run.par"},
       {{"run.par", "weightfile = a.wgt\n"}},
       "",
       "Number of classes not specified or invalid\n  in parameter file run.par\n",
       1,
       nullptr},
      {"no epochs",
       {"run.par"},
       {{"run.par", "WeightFile = a.wgt\n#DataClasses = 1\nEpochs 100\n"}},
       "",
       "Number of epochs not specified or invalid\n  in parameter file run.par\n",
       1,
       nullptr},
      {"no change after",
       {"run.par"},
       {{"run.par", "WeightFile = a.wgt\n#DataClasses = 1\nEpochs = 5\n"}},
       "",
       "Change After not specified or invalid\n  in parameter file run.par\n",
       1,
       nullptr},
      {"name with a blank",
       {"my run.par"},
       {{"my run.par", "WeightFile = a.wgt\n"}},
       "",
       "Number of classes not specified or invalid\n  in parameter file my run.par\n",
       1,
       nullptr},
      {"entry out of order",
       {"run.par"},
       {{"run.par", "DataFile = early.dat\n" + kValidParams}},
       "",
       "DataFile: given before #DataClasses\n  in parameter file run.par, line 1, column 1\n",
       1,
       nullptr},
      {"value that is not a number",
       {"run.par"},
       {{"run.par", kValidParams + "LearningRate = fast\n"}},
       "",
       "LearningRate: not a number: fast\n  in parameter file run.par, line 10, column 16\n",
       1,
       nullptr},
      {"seed that is not a number",
       {"run.par"},
       {{"run.par", kValidParams + "Seed = soon\n"}},
       "",
       "Seed: not a number: soon\n  in parameter file run.par, line 10, column 8\n",
       1,
       nullptr},
      // Accepted settings go on to the training run, which needs the files.
      {"accepted settings",
       {"run.par"},
       {{"run.par", kValidParams}},
       "Error on File Open\n",
       "  in network file start.wgt: No such file or directory\n",
       1,
       [](const TCliRun& run) { EXPECT_FALSE(run.Exists("result.wgt")); }},
  };
  for (const TCliCase& c : cases) ExpectRun(c);
}

// ---- The training run ----

// A network of two inputs and two sigmoid outputs: a bias layer 0, an input
// layer 1 and the output layer 2, fed by both. The weight from input 0 to
// output 1 is frozen at -0.1. `output` is the output layer's description.
const char kSigmoidOutput[] = "[All ActivationFunction = sigmoid] [All Gain = 1]";

std::string Network(const std::string& output = kSigmoidOutput) {
  return "[NeuralNetwork] [NetworkType = MLP]\n"
         "[NetworkInformation] [NumberOfLayers = 3] [InputLayer = 1] [OutputLayer = 2]\n"
         "[BiasLayer = 0] [~NetworkInformation]\n"
         "[Layer = 0] [LayerType = Simple] [NumberOfNeurons = 1]\n"
         "[All ActivationFunction = bias] [~Layer]\n"
         "[Layer = 1] [LayerType = Input] [NumberOfNeurons = 2]\n"
         "[All ActivationFunction = linear] [~Layer]\n"
         "[Layer = 2] [LayerType = Gain] [NumberOfNeurons = 2]\n" +
         output +
         " [~Layer]\n"
         "[ConnectionLayer] [LayerFrom = 0] [LayerTo = 2] [ConnectionType = Pruneable]\n"
         "[Matrix Weights TrainableInfo] 0.1 T -0.2 T [~Matrix] [~ConnectionLayer]\n"
         "[ConnectionLayer] [LayerFrom = 1] [LayerTo = 2] [ConnectionType = Pruneable]\n"
         "[Matrix Weights TrainableInfo] 0.3 T -0.1 F 0.2 T 0.05 T [~Matrix] [~ConnectionLayer]\n"
         "[~NeuralNetwork]\n";
}

double Ramp(int row, int col) { return 0.1 * (row + 1) + 0.03 * col; }
double ZeroColumn2(int row, int col) { return col == 2 ? 0.0 : Ramp(row, col); }

// A data set of 6 rows for class `hot`: inputs from value(row, column),
// expected outputs one-hot.
std::string DataSet(int inputs, int outputs, int hot, double (*value)(int, int) = Ramp) {
  std::ostringstream text;
  text << "[DataSet] [Rows = 6] [Inputs = " << inputs << "] [ExpectedOutputs = " << outputs
       << "]\n[Data]\n";
  for (int r = 0; r < 6; ++r) {
    for (int c = 0; c < inputs; ++c) text << value(r, c) << ' ';
    for (int k = 0; k < outputs; ++k) text << (k == hot ? 1 : 0) << ' ';
    text << '\n';
  }
  text << "[~Data] [~DataSet]\n";
  return text.str();
}

// Settings of a run on the two class files, each cycle drawing examples0
// and examples1 of their 6 rows. Later entries replace earlier ones, so a
// row changes a setting by appending it.
std::string RunParams(int examples0, int examples1) {
  return "WeightFile = start.wgt\n"
         "DestinationFile = result.wgt\n"
         "#DataClasses = 2\n"
         "DataFile = class0.dat\nExamples = " +
         std::to_string(examples0) +
         "\nDataFile = class1.dat\nExamples = " + std::to_string(examples1) +
         "\nEpochs = 20\nChangeAfter = 5\nLearningRate = 0.5\nMomentum = 0.5\n";
}

const std::string kRun = RunParams(4, 4);

// The files of a run: parameters, network and the two classes.
std::vector<TFile> RunFiles(const std::string& params, const std::string& network = Network(),
                            const std::string& class0 = DataSet(2, 2, 0),
                            const std::string& class1 = DataSet(2, 2, 1)) {
  return {
      {"run.par", params}, {"start.wgt", network}, {"class0.dat", class0}, {"class1.dat", class1}};
}

const std::string kErrorLine = std::string("Error = ") + kNumber + "\n";

std::unique_ptr<TBasicNetwork> ReadNetwork(const TCliRun& run, const std::string& name) {
  return FileTools().ReadNetworkFile(run.Path(name).c_str(), nullptr);
}

std::vector<double> TrainableWeights(TBasicNetwork& net) {
  std::vector<double> weights(net.GetNumWeights(0));
  net.GetWeights(weights.data(), 0);
  return weights;
}

void ExpectSameStructure(TBasicNetwork& a, TBasicNetwork& b) {
  ASSERT_EQ(a.numLayers, b.numLayers);
  EXPECT_STREQ(a.GetNetworkType(), b.GetNetworkType());
  EXPECT_EQ(a.inLayer, b.inLayer);
  EXPECT_EQ(a.outLayer, b.outLayer);
  for (int i = 0; i < a.numLayers; ++i) {
    EXPECT_STREQ(a.layers[i]->GetLayerType(), b.layers[i]->GetLayerType()) << i;
    EXPECT_EQ(a.layers[i]->numNeurons, b.layers[i]->numNeurons) << i;
    EXPECT_EQ(a.layers[i]->GetActivationFunction(), b.layers[i]->GetActivationFunction()) << i;
    for (int j = 0; j < a.numLayers; ++j) {
      TBasicConnections* ca = a.priv_conns_index[i][j];
      TBasicConnections* cb = b.priv_conns_index[i][j];
      EXPECT_STREQ(ca->GetConnectionsNType(), cb->GetConnectionsNType()) << j << "->" << i;
      EXPECT_EQ(ca->GetNumWeights(FMaskExists), cb->GetNumWeights(FMaskExists)) << j << "->" << i;
      EXPECT_EQ(ca->GetNumWeights(0), cb->GetNumWeights(0)) << j << "->" << i;
    }
  }
}

// The destination holds the start network with every trainable weight moved
// and the frozen one kept.
void ExpectTrained(const TCliRun& run, const std::string& destination) {
  const std::unique_ptr<TBasicNetwork> start = ReadNetwork(run, "start.wgt");
  const std::unique_ptr<TBasicNetwork> trained = ReadNetwork(run, destination);
  ExpectSameStructure(*start, *trained);
  const std::vector<double> before = TrainableWeights(*start);
  const std::vector<double> after = TrainableWeights(*trained);
  ASSERT_EQ(before.size(), 5u);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_NE(after[i], before[i]) << i;
  TBasicConnections* inputs = trained->priv_conns_index[2][1];
  EXPECT_EQ(*inputs->GetWeight(0, 1), -0.1);
  EXPECT_FALSE(inputs->IsTrainable(0, 1));
}

// The rows of a CSV file without its header, each as its fields.
std::vector<std::vector<std::string>> CsvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
    rows.push_back(fields);
  }
  return rows;
}

TEST(CliTest, TrainingRuns) {
  const TCliCase cases[] = {
      {"full run",
       {"run.par"},
       RunFiles(kRun),
       kErrorLine,
       "",
       0,
       [](const TCliRun& run) { ExpectTrained(run, "result.wgt"); }},
      {"batch run",
       {"run.par"},
       RunFiles(kRun + "Batch = true\n"),
       kErrorLine,
       "",
       0,
       [](const TCliRun& run) { ExpectTrained(run, "result.wgt"); }},
      {"default destination",
       {"run.par"},
       RunFiles("WeightFile = start.wgt\n#DataClasses = 2\n"
                "DataFile = class0.dat\nExamples = 4\nDataFile = class1.dat\nExamples = 4\n"
                "Epochs = 20\nChangeAfter = 5\n"),
       kErrorLine,
       "",
       0,
       [](const TCliRun& run) {
         ExpectTrained(run, "trained.wgt");
         EXPECT_FALSE(run.Exists("result.wgt"));
       }},
      // Without a step nothing moves: the destination is exactly what the
      // writer makes of the network that was read.
      {"zero learning rate and momentum",
       {"run.par"},
       RunFiles(kRun + "LearningRate = 0\nMomentum = 0\n"),
       kErrorLine,
       "",
       0,
       [](const TCliRun& run) {
         const std::unique_ptr<TBasicNetwork> start = ReadNetwork(run, "start.wgt");
         FileTools().WriteNetworkFile(run.Path("expected.wgt").c_str(), start.get(), nullptr);
         EXPECT_EQ(run.Read("result.wgt"), run.Read("expected.wgt"));
       }},
      {"error log without held-out rows",
       {"run.par"},
       RunFiles(kRun + "ErrorLog = log.csv\n"),
       kErrorLine,
       "",
       0,
       [](const TCliRun& run) {
         const std::string log = run.Read("log.csv");
         EXPECT_EQ(log.substr(0, log.find('\n')), "cycle,epochs,training_error,seconds");
         const std::vector<std::vector<std::string>> rows = CsvRows(log);
         ASSERT_EQ(rows.size(), 4u);
         EXPECT_EQ(rows[3][0], "4");
         EXPECT_EQ(rows[3][1], "20");
         EXPECT_EQ(rows[3].size(), 4u);
       }},
      // Input neuron 0 sees column 2, which is 0 in every row, so its
      // trainable weight never gets a gradient; input neuron 1 sees column 0.
      {"features selection",
       {"run.par"},
       RunFiles(kRun + "#Features = 2\nFeatures = 2 0\n", Network(), DataSet(3, 2, 0, ZeroColumn2),
                DataSet(3, 2, 1, ZeroColumn2)),
       kErrorLine,
       "",
       0,
       [](const TCliRun& run) {
         const std::unique_ptr<TBasicNetwork> trained = ReadNetwork(run, "result.wgt");
         TBasicConnections* inputs = trained->priv_conns_index[2][1];
         EXPECT_EQ(*inputs->GetWeight(0, 0), 0.3);
         EXPECT_NE(*inputs->GetWeight(1, 0), 0.2);
         EXPECT_NE(*inputs->GetWeight(1, 1), 0.05);
       }},
  };
  for (const TCliCase& c : cases) ExpectRun(c);
}

// The destination that a run with these settings writes.
std::string TrainedWith(const std::string& params) {
  const TCliRun run;
  for (const TFile& file : RunFiles(params)) run.Write(file);
  const TRunResult result = run.Run({"run.par"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  return run.Read("result.wgt");
}

// A Seed fixes the samples, so the same seed repeats a run exactly. Runs
// seeded by the clock within one second would agree as well, hence the
// other seed that must make a difference.
TEST(CliTest, SeedRepeatsARun) {
  const std::string first = TrainedWith(kRun + "Seed = 42\n");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(TrainedWith(kRun + "Seed = 42\n"), first);
  EXPECT_NE(TrainedWith(kRun + "Seed = 43\n"), first);
}

// Threads share the work, never change a result: a network whose matrices
// of 14000 weights are shared among 3 threads comes out the same, bit for
// bit, as with one.
TEST(CliTest, ThreadsGiveTheSameNetwork) {
  std::ostringstream wide;
  wide << "[NeuralNetwork] [NetworkType = MLP]\n"
          "[NetworkInformation] [NumberOfLayers = 4] [InputLayer = 1] [OutputLayer = 3]\n"
          "[BiasLayer = 0] [~NetworkInformation]\n"
          "[Layer = 0] [LayerType = Simple] [NumberOfNeurons = 1] [All ActivationFunction = bias] "
          "[~Layer]\n"
          "[Layer = 1] [LayerType = Input] [NumberOfNeurons = 2] [All ActivationFunction = linear] "
          "[~Layer]\n"
          "[Layer = 2] [LayerType = Simple] [NumberOfNeurons = 7000] "
          "[All ActivationFunction = sigmoid] [~Layer]\n"
          "[Layer = 3] [LayerType = Simple] [NumberOfNeurons = 2] [All ActivationFunction = "
          "sigmoid] "
          "[~Layer]\n";
  const auto matrix = [&wide](int from, int to, int n) {
    wide << "[ConnectionLayer] [LayerFrom = " << from << "] [LayerTo = " << to
         << "] [ConnectionType = FullyConnected] [Matrix Weights]";
    for (int i = 0; i < n; ++i) wide << ' ' << 0.001 * (i % 17 - 8);
    wide << " [~Matrix] [~ConnectionLayer]\n";
  };
  matrix(0, 2, 7000);
  matrix(1, 2, 14000);
  matrix(0, 3, 2);
  matrix(2, 3, 14000);
  wide << "[~NeuralNetwork]\n";
  std::string trained[2];
  for (int i = 0; i < 2; ++i) {
    const TCliRun run;
    for (const TFile& file :
         RunFiles(kRun + "Seed = 4\nThreads = " + (i == 0 ? "1" : "3") + "\n", wide.str())) {
      run.Write(file);
    }
    const TRunResult result = run.Run({"run.par"});
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    trained[i] = run.Read("result.wgt");
  }
  EXPECT_EQ(trained[0], trained[1]);
}

// On a terminal the run shows its progress in one line that it redraws and
// finally clears, so the terminal ends as it began; piped, the same run adds
// nothing (see the training runs above, which expect an empty error stream).
TEST(CliTest, ProgressOnATerminal) {
  const TCliRun run;
  for (const TFile& file : RunFiles(kRun)) run.Write(file);
  const TRunResult result = run.RunOnTerminal({"run.par"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(MatchesOutput(result.out, kErrorLine)) << result.out;
  // 20 epochs in cycles of 5; the first cycle is always shown.
  const std::string first = "\rcycle 1/4  epoch 5/20  error ";
  const std::string cleared = "\r\033[K";
  EXPECT_EQ(result.err.compare(0, first.size(), first), 0) << result.err;
  ASSERT_GE(result.err.size(), cleared.size());
  EXPECT_EQ(result.err.substr(result.err.size() - cleared.size()), cleared) << result.err;
  EXPECT_EQ(result.err.find('\n'), std::string::npos) << result.err;
}

// Every failure of a run ends it with status 1 and writes no destination.
TEST(CliTest, TrainingRunFailures) {
  const auto noDestination = [](const TCliRun& run) { EXPECT_FALSE(run.Exists("result.wgt")); };
  const std::string oneClass =
      "WeightFile = start.wgt\nDestinationFile = result.wgt\n#DataClasses = 1\n"
      "DataFile = class0.dat\nExamples = 4\nEpochs = 20\nChangeAfter = 5\n";
  const std::string withResults =
      "[DataSet] [Rows = 1] [Inputs = 2] [ExpectedOutputs = 2] [GeneratedOutputs = 2]\n"
      "[Error = 2] [Data] 0.1 0.2 1 0 0.5 0.5 0.5 -0.5 [~Data] [~DataSet]\n";
  const TCliCase cases[] = {
      {"missing network file",
       {"run.par"},
       {{"run.par", kRun}},
       "Error on File Open\n",
       "  in network file start.wgt: No such file or directory\n",
       1,
       noDestination},
      {"missing data file",
       {"run.par"},
       {{"run.par", kRun}, {"start.wgt", Network()}, {"class0.dat", DataSet(2, 2, 0)}},
       "",
       "Unable to open data file class1.dat\n"
       "  in data set file class1.dat of class 1: No such file or directory\n",
       1,
       noDestination},
      {"data file with a results table",
       {"run.par"},
       RunFiles(kRun, Network(), withResults),
       "",
       "Unable to open data file class0.dat\n  in data set file class0.dat of class 0: it also "
       "holds a results table; a class file holds one table\n",
       1,
       noDestination},
      {"one class",
       {"run.par"},
       RunFiles(oneClass),
       "",
       "Insufficient number of classes\nBad Parameter\nTDataManip::Recombine\n"
       "  #DataClasses = 1: every sample needs rows of two classes or more\n",
       1,
       noDestination},
      {"more examples than rows",
       {"run.par"},
       RunFiles(RunParams(4, 7)),
       "",
       "Insufficient rows\nBad Parameter\nTDataManip::GetFirstRows\n"
       "  class 1 (data set file class1.dat) has 6 rows, but Examples asks for 7\n",
       1,
       noDestination},
      {"syntax error in a data file",
       {"run.par"},
       RunFiles(kRun, Network(), "[DataSet] [Rows = 1] [Inputs = 2] [ExpectedOutputs = 2]\n"),
       "[DATA] expected\n",
       "  in data set file class0.dat of class 0, line 2, column 1\n",
       1,
       noDestination},
  };
  for (const TCliCase& c : cases) ExpectRun(c);
}

TEST(CliTest, ChecksBeforeTraining) {
  const auto noDestination = [](const TCliRun& run) { EXPECT_FALSE(run.Exists("result.wgt")); };
  const TCliCase cases[] = {
      {"feature outside the input columns",
       {"run.par"},
       RunFiles(kRun + "#Features = 2\nFeatures = 0 3\n", Network(), DataSet(3, 2, 0),
                DataSet(3, 2, 1)),
       "",
       "Data file class0.dat: feature 3 is outside its 3 input columns (counted from 0)\n",
       1,
       noDestination},
      {"negative feature",
       {"run.par"},
       RunFiles(kRun + "#Features = 2\nFeatures = -1 0\n", Network(), DataSet(3, 2, 0),
                DataSet(3, 2, 1)),
       "",
       "Data file class0.dat: feature -1 is outside its 3 input columns (counted from 0)\n",
       1,
       noDestination},
      {"more features than input columns",
       {"run.par"},
       RunFiles(kRun + "#Features = 3\nFeatures = 0 1 0\n", Network(), DataSet(2, 2, 0),
                DataSet(2, 2, 1)),
       "",
       "Data file class0.dat: 3 features selected, but it has 2 input columns\n",
       1,
       noDestination},
      {"selected columns against the input layer",
       {"run.par"},
       RunFiles(kRun + "#Features = 1\nFeatures = 2\n", Network(), DataSet(3, 2, 0),
                DataSet(3, 2, 1)),
       "",
       "Data file class0.dat: 1 input column selected, but the input layer of network file "
       "start.wgt has 2 neurons\n",
       1,
       noDestination},
      {"input columns against the input layer",
       {"run.par"},
       RunFiles(kRun, Network(), DataSet(2, 2, 0), DataSet(3, 2, 1)),
       "",
       "Data file class1.dat: 3 input columns, but the input layer of network file start.wgt "
       "has 2 neurons\n",
       1,
       noDestination},
      {"output columns against the output layer",
       {"run.par"},
       RunFiles(kRun, Network(), DataSet(2, 2, 0), DataSet(2, 1, 0)),
       "",
       "Data file class1.dat: 1 output column, but the output layer of network file start.wgt "
       "has 2 neurons\n",
       1,
       noDestination},
      {"data file without a table",
       {"run.par"},
       RunFiles(kRun, Network(), "[DataSet] [Rows = 0] [Data] [~Data] [~DataSet]\n"),
       "",
       "Data file class0.dat holds no table\n",
       1,
       noDestination},
      {"mixed activation functions",
       {"run.par"},
       RunFiles(kRun, Network("[Neurons] [Neuron = 0 ActivationFunction = sigmoid Gain = 1]\n"
                              "[Neuron = 1 ActivationFunction = tanh] [~Neurons]")),
       "",
       "Network file start.wgt: layer 2 mixes activation functions; back-propagation needs one "
       "function per layer\n",
       1,
       noDestination},
      {"function without a derivative",
       {"run.par"},
       RunFiles(kRun, Network("[All ActivationFunction = saturated-linear] [All Gain = 1]")),
       "",
       "Network file start.wgt: layer 2 has incoming connections, but its activation function "
       "saturated-linear has no derivative for back-propagation\n",
       1,
       noDestination},
      {"function not set",
       {"run.par"},
       RunFiles(kRun, Network("[All ActivationFunction = error] [All Gain = 1]")),
       "",
       "Network file start.wgt: layer 2 has the activation function error, which cannot be "
       "computed; give it a function\n",
       1,
       noDestination},
      {"no examples at all",
       {"run.par"},
       RunFiles(RunParams(0, 0)),
       "",
       "Examples: all 2 classes have 0 examples; there is nothing to train on\n",
       1,
       noDestination},
  };
  for (const TCliCase& c : cases) ExpectRun(c);
}

// The common mistakes of a user: each ends with its message and the line that
// says where (status 1, no destination), or, for a word that only looks like
// an entry, a warning that changes nothing else.
TEST(CliTest, MistakesSayWhatAndWhere) {
  const auto noDestination = [](const TCliRun& run) { EXPECT_FALSE(run.Exists("result.wgt")); };
  // kRun's tenth line is "LearningRate = 0.5"; appended entries start line 12.
  const auto valueMistake = [&](const char* name, const std::string& entry,
                                const std::string& message) {
    return TCliCase{name,
                    {"run.par"},
                    RunFiles(kRun + entry + "\n"),
                    "",
                    message + "\n  in parameter file run.par, line 12, column " +
                        std::to_string(entry.find('=') + 3) + "\n",
                    1,
                    noDestination};
  };
  // Epochs that would train for hours: a check after the training would
  // never be reached within the test's time.
  const std::string endless = "Epochs = 2000000000\n";
  const TCliCase cases[] = {
      valueMistake("decimal comma", "LearningRate = 0,1", "LearningRate: not a number: 0,1"),
      valueMistake("exponent in an integer", "Epochs = 1e3", "Epochs: not a number: 1e3"),
      valueMistake("unit suffix", "Epochs = 10k", "Epochs: not a number: 10k"),
      valueMistake("thousands separator", "Epochs = 1,000", "Epochs: not a number: 1,000"),
      {"misspelt key of a checked setting",
       {"run.par"},
       RunFiles("WeightFile = start.wgt\n#DataClasses = 2\nEpohcs = 20\nChangeAfter = 5\n"),
       "",
       "Number of epochs not specified or invalid\n"
       "  in parameter file run.par, line 3: Epohcs is no key (Epochs?); its entry is ignored\n",
       1,
       noDestination},
      {"checked setting that is not a number",
       {"run.par"},
       RunFiles("WeightFile = start.wgt\n#DataClasses = 2\nEpochs = 1e3\nChangeAfter = 5\n"),
       "",
       "Number of epochs not specified or invalid\n"
       "  in parameter file run.par, line 3, column 10: Epochs: not a number: 1e3\n",
       1,
       noDestination},
      {"network file given as the parameter file",
       {"start.wgt"},
       RunFiles(kRun),
       "",
       "No weight file specified\n  start.wgt is a network file; the one argument is the "
       "parameter file that names it (see varnel --help)\n",
       1,
       nullptr},
      {"divergence",
       {"run.par"},
       RunFiles(kRun + "LearningRate = 50\nMomentum = 1.5\nSeed = 1\n",
                Network("[All ActivationFunction = linear] [All Gain = 1]")),
       "",
       "Training diverged in cycle 3, epoch 11: the error is no finite number; try a smaller "
       "LearningRate (now 50) or Momentum (now 1.5)\n",
       1,
       noDestination},
      {"missing destination folder",
       {"run.par"},
       RunFiles(kRun + endless + "DestinationFile = missing/result.wgt\n"),
       "Error on File Create\n",
       "  in destination missing/result.wgt: folder missing: No such file or directory\n",
       1,
       [](const TCliRun& run) { EXPECT_FALSE(run.Exists("missing")); }},
      {"missing checkpoint folder",
       {"run.par"},
       RunFiles(kRun + endless + "Checkpoint = gone/ck.wgt\n"),
       "Error on File Create\n",
       "  in checkpoint gone/ck.wgt: folder gone: No such file or directory\n",
       1,
       noDestination},
      {"destination that is a folder",
       {"run.par"},
       RunFiles(kRun + endless + "DestinationFile = .\n"),
       "Error on File Create\n",
       "  in destination .: Is a directory\n",
       1,
       nullptr},
  };
  for (const TCliCase& c : cases) ExpectRun(c);
}

// Words that only look like entries are warned about, and the run goes on
// exactly as without them: same standard output, status and network.
TEST(CliTest, WarningsChangeNothingElse) {
  const std::string seeded = kRun + "Seed = 5\n";
  const std::string strays =
      "LearningRat = 0.1\n"  // line 13
      "Momentum=0.9\n"       // line 14
      "Batch = yes\n"        // line 15
      "this is a remark\n";  // not warned: "a" is a word, no separator
  const TCliRun plain;
  for (const TFile& file : RunFiles(seeded)) plain.Write(file);
  const TRunResult expected = plain.Run({"run.par"});
  ASSERT_EQ(expected.status, 0) << expected.err;

  const TCliRun warned;
  for (const TFile& file : RunFiles(seeded + strays)) warned.Write(file);
  const TRunResult result = warned.Run({"run.par"});
  EXPECT_EQ(result.out, expected.out);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err,
            "!Warning: run.par, line 13: LearningRat is no key (LearningRate?); its entry is "
            "ignored\n"
            "!Warning: run.par, line 14: Momentum=0.9 is no key; write blanks around the "
            "separator, as in Momentum = 0.9\n"
            "!Warning: run.par, line 15: Batch takes true or false; yes leaves batch mode off\n");
  EXPECT_EQ(warned.Read("result.wgt"), plain.Read("result.wgt"));
}

TEST(CliTest, HelpAndVersion) {
  const TCliRun run;
  for (const char* option : {"--help", "-h"}) {
    const TRunResult help = run.Run({option});
    EXPECT_EQ(help.status, 0) << option;
    EXPECT_EQ(help.err, "") << option;
    EXPECT_EQ(help.out.rfind("Usage: varnel parameter.file\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("Seed = N"), std::string::npos) << help.out;
  }
  const TRunResult version = run.Run({"--version"});
  EXPECT_EQ(version.out, std::string("varnel ") + VARNEL_VERSION + "\n");
  EXPECT_EQ(version.status, 0);
}

// Files that are no parameter files, and destinations that are no regular
// files: each is named with the reason before any training, or, for a
// device, written directly.
TEST(CliTest, FilesThatAreNoRegularFiles) {
  const struct {
    const char* name;
    std::function<void(const TCliRun&)> make;  // makes "odd" in the run's folder
    std::vector<std::string> args;
    std::string params;  // "" for none
    std::string err;
    int status;
  } cases[] = {
      {"NUL byte in the parameter file",
       [](const TCliRun& run) {
         run.Write({"odd", std::string("WeightFile \0 a.wgt", 18)});
       },
       {"odd"},
       "",
       "Unable to open file odd\n  in parameter file odd, line 1, column 12: a NUL byte; a "
       "parameter file is text\n",
       1},
      {"endless word in the parameter file",
       [](const TCliRun& run) {
         run.Write({"odd", "WeightFile = " + std::string(70000, 'w')});
       },
       {"odd"},
       "",
       "Unable to open file odd\n  in parameter file odd, line 1, column 14: a word of more than "
       "65536 characters; a parameter file holds short words\n",
       1},
      {"parameter file that is a pipe no writer feeds",
       [](const TCliRun& run) { ASSERT_EQ(mkfifo(run.Path("odd").c_str(), 0600), 0); },
       {"odd"},
       "",
       "Unable to open file odd\n  in parameter file odd: Is a pipe that no writer feeds\n",
       1},
      {"destination that is a socket",
       [](const TCliRun& run) {
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         const std::string path = run.Path("odd");
         ASSERT_LT(path.size(), sizeof address.sun_path);
         path.copy(address.sun_path, path.size());
         ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         close(fd);
       },
       {"run.par"},
       kRun + "Epochs = 2000000000\nDestinationFile = odd\n",
       "  in destination odd: Is a socket, not a regular file\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TCliRun run;
    if (!c.params.empty()) {
      for (const TFile& file : RunFiles(c.params)) run.Write(file);
    }
    c.make(run);
    const TRunResult result = run.Run(c.args);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
  }
}

// A character device as the destination is written to, not replaced: made
// here like /dev/null, which only a privileged user may do.
TEST(CliTest, DeviceDestinationIsWrittenDirectly) {
  const TCliRun run;
  for (const TFile& file : RunFiles(kRun + "DestinationFile = null\n")) run.Write(file);
  if (mknod(run.Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "mknod: " << std::strerror(errno);
  }
  const TRunResult result = run.Run({"run.par"});
  EXPECT_TRUE(MatchesOutput(result.out, kErrorLine)) << result.out;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  struct stat info {};
  ASSERT_EQ(stat(run.Path("null").c_str(), &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// Checkpoints hold the network of the cycle they were written after: the
// same as a run of that many cycles with the same seed.
TEST(CliTest, CheckpointsHoldTheirCycle) {
  const std::string seeded = RunParams(4, 4) + "Seed = 9\n";  // 4 cycles of 5 epochs
  const std::string threeCycles = TrainedWith(seeded + "Epochs = 15\n");
  const TCliRun run;
  for (const TFile& file : RunFiles(seeded + "Checkpoint = ck.wgt\nCheckpointEvery = 3\n")) {
    run.Write(file);
  }
  const TRunResult result = run.Run({"run.par"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(run.Read("ck.wgt"), threeCycles);
  EXPECT_EQ(run.Read("result.wgt"), TrainedWith(seeded));
}

// ---- Held-out rows ----

// Two classes of 6 rows with half of each held out: 3 rows of each remain to
// be drawn, 4 cycles of 5 epochs.
const std::string kHeldOut = RunParams(3, 3) + "Validation = 0.5\n";
const std::string kHeldOutLine = std::string("Validation error = ") + kNumber +
                                 "  balanced accuracy = " + kNumber + "%  (best cycle " + kNumber +
                                 " of " + kNumber + ")\n";

// The files of a run whose held-out rows come from v0.dat (fitting class 0)
// and v1.dat (given).
std::vector<TFile> WithHeldOutFiles(const std::string& v1) {
  std::vector<TFile> files =
      RunFiles(RunParams(4, 4) + "ValidationFile = v0.dat\nValidationFile = v1.dat\n");
  files.push_back({"v0.dat", DataSet(2, 2, 0)});
  files.push_back({"v1.dat", v1});
  return files;
}

// "(best cycle 3 of 4)" -> 3.
int BestCycle(const std::string& out) {
  const std::string best = "(best cycle ";
  return std::stoi(out.substr(out.find(best) + best.size()));
}

TEST(CliTest, HeldOutRows) {
  const auto noDestination = [](const TCliRun& run) { EXPECT_FALSE(run.Exists("result.wgt")); };
  const TCliCase cases[] = {
      {"held-out part", {"run.par"}, RunFiles(kHeldOut), kErrorLine + kHeldOutLine, "", 0, nullptr},
      // The held-out rows are never drawn: only the rows that remain count
      // against Examples.
      {"examples beyond the rows that remain",
       {"run.par"},
       RunFiles(RunParams(3, 4) + "Validation = 0.5\n"),
       "",
       "Insufficient rows\nBad Parameter\nTDataManip::GetFirstRows\n"
       "  class 1 (data set file class1.dat) has 3 rows (and 3 held out), but Examples asks "
       "for 4\n",
       1,
       noDestination},
      {"held-out rows from files",
       {"run.par"},
       WithHeldOutFiles(DataSet(2, 2, 1)),
       kErrorLine + kHeldOutLine,
       "",
       0,
       nullptr},
      {"held-out file that does not fit the network",
       {"run.par"},
       WithHeldOutFiles(DataSet(3, 2, 1)),
       "",
       "Validation file v1.dat: 3 input columns, but the input layer of network file start.wgt "
       "has 2 neurons\n",
       1,
       noDestination},
  };
  for (const TCliCase& c : cases) ExpectRun(c);
}

// A seed repeats the split, the curve and the best network; KeepBest writes
// the best cycle's network, which a run of that many cycles writes as well.
TEST(CliTest, KeepBestWritesTheBestCycle) {
  const std::string params =
      kHeldOut + "Epochs = 60\nLearningRate = 2\nSeed = 21\nErrorLog = log.csv\n";
  const TCliRun first;
  const TCliRun second;
  TRunResult results[2];
  int i = 0;
  for (const TCliRun* run : {&first, &second}) {
    for (const TFile& file : RunFiles(params + "KeepBest = true\n")) run->Write(file);
    results[i] = run->Run({"run.par"});
    ASSERT_EQ(results[i].status, 0) << results[i].err;
    ++i;
  }
  EXPECT_EQ(results[0].out, results[1].out);
  EXPECT_EQ(first.Read("result.wgt"), second.Read("result.wgt"));
  std::vector<std::vector<std::string>> curve[2] = {CsvRows(first.Read("log.csv")),
                                                    CsvRows(second.Read("log.csv"))};
  ASSERT_EQ(curve[0].size(), 12u);
  for (auto& rows : curve) {
    for (auto& row : rows) row.pop_back();  // the seconds differ
  }
  EXPECT_EQ(curve[0], curve[1]);

  // A best cycle before the last, so that the last cycle's network would
  // not pass for it.
  const int best = BestCycle(results[0].out);
  ASSERT_LT(best, 12);
  const TCliRun shorter;
  for (const TFile& file : RunFiles(params + "Epochs = " + std::to_string(5 * best) + "\n")) {
    shorter.Write(file);
  }
  ASSERT_EQ(shorter.Run({"run.par"}).status, 0);
  EXPECT_EQ(first.Read("result.wgt"), shorter.Read("result.wgt")) << "best cycle " << best;
}

// Patience stops the run when that many cycles in a row brought no new
// lowest held-out error; the log holds every cycle run, the best one first
// reaching the lowest error.
TEST(CliTest, PatienceStopsAfterCyclesWithoutANewBest) {
  const TCliRun run;
  for (const TFile& file : RunFiles(kHeldOut + "Epochs = 2000\nLearningRate = 2\nSeed = 5\n"
                                               "Patience = 3\nErrorLog = log.csv\n")) {
    run.Write(file);
  }
  const TRunResult result = run.Run({"run.par"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(MatchesOutput(result.out, kErrorLine + kHeldOutLine)) << result.out;
  EXPECT_EQ(run.Read("log.csv").substr(0, run.Read("log.csv").find('\n')),
            "cycle,epochs,training_error,validation_error,balanced_accuracy,seconds");
  const std::vector<std::vector<std::string>> rows = CsvRows(run.Read("log.csv"));
  ASSERT_FALSE(rows.empty());
  std::size_t best = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    ASSERT_EQ(rows[r].size(), 6u);
    EXPECT_EQ(rows[r][0], std::to_string(r + 1));
    EXPECT_EQ(rows[r][1], std::to_string(5 * (r + 1)));
    if (std::stod(rows[r][3]) < std::stod(rows[best][3])) best = r;
  }
  EXPECT_LT(rows.size(), 400u) << "the run was to stop early";
  EXPECT_EQ(rows.size(), best + 1 + 3);
  EXPECT_EQ(BestCycle(result.out), static_cast<int>(best + 1));
  EXPECT_NE(result.out.find(" of " + std::to_string(rows.size()) + ")"), std::string::npos);
}

// A network of two inputs and two outputs with a hidden layer of `hidden`
// neurons that nothing feeds: a few lines of text for a network that takes
// about 55 bytes per hidden neuron.
std::string WideNetwork(int hidden) {
  return "[NeuralNetwork] [NetworkType = MLP]\n"
         "[NetworkInformation] [NumberOfLayers = 4] [InputLayer = 1] [OutputLayer = 3]\n"
         "[BiasLayer = 0] [~NetworkInformation]\n"
         "[Layer = 0] [LayerType = Simple] [NumberOfNeurons = 1]\n"
         "[All ActivationFunction = bias] [~Layer]\n"
         "[Layer = 1] [LayerType = Input] [NumberOfNeurons = 2]\n"
         "[All ActivationFunction = linear] [~Layer]\n"
         "[Layer = 2] [LayerType = Gain] [NumberOfNeurons = " +
         std::to_string(hidden) +
         "]\n"
         "[All ActivationFunction = sigmoid] [All Gain = 1] [~Layer]\n"
         "[Layer = 3] [LayerType = Gain] [NumberOfNeurons = 2]\n" +
         std::string(kSigmoidOutput) +
         " [~Layer]\n"
         "[ConnectionLayer] [LayerFrom = 0] [LayerTo = 3] [ConnectionType = Pruneable]\n"
         "[Matrix Weights TrainableInfo] 0.1 T -0.2 T [~Matrix] [~ConnectionLayer]\n"
         "[ConnectionLayer] [LayerFrom = 1] [LayerTo = 3] [ConnectionType = Pruneable]\n"
         "[Matrix Weights TrainableInfo] 0.3 T -0.1 F 0.2 T 0.05 T [~Matrix] [~ConnectionLayer]\n"
         "[~NeuralNetwork]\n";
}

// Whatever runs out of memory ends the run with a message naming it, never
// an assertion: the data, the network read, the trainer's copies of a
// network that fits once (55 MB) but not three times. The address-space
// limit would also starve a sanitizer's shadow memory, so the sanitizer
// builds leave this case out.
TEST(CliTest, OutOfMemoryNamesWhatItWasAllocating) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit and the address sanitizer do not mix";
#endif
  // 64 MB of values, beyond the limit on their own.
  std::string rows;
  for (int r = 0; r < 2000000; ++r) rows += "0.1 0.2 1 0\n";
  const std::string bigTable =
      "[DataSet] [Rows = 2000000] [Inputs = 2] [ExpectedOutputs = 2]\n[Data]\n" + rows +
      "[~Data] [~DataSet]\n";
  const struct {
    const char* name;
    std::vector<TFile> files;
    const char* kilobytes;
    std::string err;
  } cases[] = {
      {"data set", RunFiles(kRun, Network(), bigTable), "60000",
       "Out of memory: cannot allocate the table of data set file class0.dat of class 0\n"},
      {"network file", RunFiles(kRun, WideNetwork(4000000)), "110000",
       "Out of memory: cannot allocate the network of network file start.wgt\n"},
      {"trainer's copies", RunFiles(kRun, WideNetwork(1000000)), "110000",
       "Out of memory: cannot allocate the trainer's two working copies of the network\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TCliRun run;
    for (const TFile& file : c.files) run.Write(file);
    const TRunResult result = run.test::TProgramRun::Run(
        "/bin/sh",
        {"-c", std::string("ulimit -v ") + c.kilobytes + " && exec " + VARNEL_BINARY + " run.par"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, 1);
    EXPECT_FALSE(run.Exists("result.wgt"));
  }
}

}  // namespace
}  // namespace varnel
