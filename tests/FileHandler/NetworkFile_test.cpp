/*
 * Tests the text format that FileTools writes and reads for networks. Writer tests build small MLP
 * and connected networks in memory and compare the output of WriteNetwork with golden text, either
 * whole or as fragments. Reader tests feed hand-built text to ReadNetwork and check either the
 * values restored or the exact message of the FileTools::Error thrown. Round-trip tests chain the
 * two through the Written and FromText helpers. File tests run on the TempFilesTest fixture, whose
 * Path, Read, Write and FileCount let them check that WriteNetworkFile leaves exactly one file and
 * keeps the old content when a write fails.
 */
#include "FileHandler/NetworkFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iomanip>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "NeuralNets/ActFunctions.h"
#include "NeuralNets/TConnectedConnections.h"
#include "NeuralNets/TMLPNetwork.h"
#include "NeuralNets/TNetworkFit.h"
#include "NeuralNets/TPrunedConnections.h"
#include "tests/FileHandler/TempFiles.h"

namespace varnel {
namespace {

// Splits text on '\n' with getline. A final newline yields no empty last element, so "a\n" and "a"
// give the same vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The per-line checks run first so that a failure names the first differing line, counted from 1.
// The count check and the whole-string check then catch what Lines hides, such as a missing or
// extra final newline.
void ExpectSameLines(const std::string& actual, const std::string& expected) {
  const std::vector<std::string> a = Lines(actual);
  const std::vector<std::string> e = Lines(expected);
  for (size_t i = 0; i < a.size() && i < e.size(); ++i) EXPECT_EQ(a[i], e[i]) << "line " << i + 1;
  EXPECT_EQ(a.size(), e.size());
  EXPECT_EQ(actual, expected);
}

// Each call uses a fresh FileTools and a string stream, so nothing is touched on disk. The third
// argument is nullptr here, as in every call in these tests.
std::string Written(TBasicNetwork* net) {
  FileTools tools;
  std::ostringstream out;
  tools.WriteNetwork(out, net, nullptr);
  return out.str();
}

// Hands back ownership of the network that was read. Bad text throws FileTools::Error, which
// ReadError catches.
std::unique_ptr<TBasicNetwork> FromText(const std::string& text) {
  FileTools tools;
  std::istringstream in(text);
  return tools.ReadNetwork(in, nullptr);
}

// A connected network of an input layer and a simple layer without
// functions yet.
std::unique_ptr<TConnectedNetwork> TwoLayerConnected(int inputs, int outputs) {
  // The index passed to each layer constructor matches its slot. Connect(0, 1) creates the set
  // that the tests reach as priv_conns_index[1][0], indexed by the to-layer first and the
  // from-layer second.
  auto net = std::make_unique<TConnectedNetwork>(2);
  net->layers[0] = new TSimpleInputLayer(net.get(), 0, inputs);
  net->layers[1] = new TSimpleLayer(net.get(), 1, outputs);
  net->inLayer = 0;
  net->outLayer = 1;
  net->Connect(0, 1);
  return net;
}

// Uses static_cast with no check, so it may only be called for a layer whose neurons are gain
// neurons.
double Gain(TBasicNetwork* net, int layer, int neuron) {
  return static_cast<TGainNeuron*>(net->layers[layer]->GetNeuron(neuron))->gain;
}

// The MLP of the golden text: a bias neuron, two inputs and three gain
// neurons, one of them with its own gain. The bias set keeps all three
// weights (a matrix, one frozen); the input set keeps two of six (33 %, a
// weight list).
std::unique_ptr<TMLPNetwork> SmallMlp() {
  const int sizes[] = {2, 3};
  // The true flag adds a bias layer, so the network has three layers: 0 is the bias, 1 holds the
  // two inputs and 2 holds the three outputs. This matches BiasLayer, InputLayer and OutputLayer
  // in the golden text.
  auto net = std::make_unique<TMLPNetwork>(2, sizes, true);
  static_cast<TGainNeuron*>(net->layers[2]->GetNeuron(1))->gain = 2.0;
  // This is the set from bias layer 0 to layer 2. Weight (0, 2) is left at 0 and stays trainable,
  // which gives the "0 T" cell of the golden matrix.
  TBasicConnections* bias = net->priv_conns_index[2][0];
  *bias->GetWeight(0, 0) = 0.5;
  *bias->GetWeight(0, 1) = -0.25;
  // Freezing (0, 1) produces the F after -0.25 in the matrix row.
  bias->SetUntrainable(0, 1);
  TBasicConnections* inputs = net->priv_conns_index[2][1];
  // All six pairs are pruned and then only two are unpruned. That leaves 2 of 6 weights existing,
  // so the writer chooses a weight list for this set.
  for (int from = 0; from < 2; ++from) {
    for (int to = 0; to < 3; ++to) inputs->Prune(from, to);
  }
  inputs->Unprune(1, 0);
  *inputs->GetWeight(1, 0) = 0.125;
  inputs->Unprune(0, 2);
  *inputs->GetWeight(0, 2) = -3.0;
  // The frozen pair is written as "UnTrainable" in the list, and the other pair as "Trainable".
  inputs->SetUntrainable(0, 2);
  return net;
}

// This is the exact output for SmallMlp. Gains and weight-list values have 15 digits after the
// point. Matrix cells use general notation, right-aligned in columns, each followed by T or F
// because TrainableInfo is present. Every matrix row ends with its From index in a comment, and
// blocks are separated by blank lines.
const char kSmallMlpText[] =
    "[FormatVersion = 1.0]\n"
    "\n"
    "[NeuralNetwork]\n"
    "[NetworkType = MLP]\n"
    "\n"
    "[NetworkInformation]\n"
    "[NumberOfLayers = 3]\n"
    "[InputLayer = 1]\n"
    "[OutputLayer = 2]\n"
    "[NumberOfInputs = 2]\n"
    "[NumberOfOutputs = 3]\n"
    "[BiasLayer = 0]\n"
    "[~NetworkInformation]\n"
    "\n"
    "[Layer = 0]\n"
    "[LayerType = Simple]\n"
    "[NumberOfNeurons = 1]\n"
    "[All ActivationFunction=bias ]\n"
    "[~Layer]\n"
    "\n"
    "[Layer = 1]\n"
    "[LayerType = Input]\n"
    "[NumberOfNeurons = 2]\n"
    "[All ActivationFunction=linear ]\n"
    "[~Layer]\n"
    "\n"
    "[Layer = 2]\n"
    "[LayerType = Gain]\n"
    "[NumberOfNeurons = 3]\n"
    "[All ActivationFunction=sigmoid ]\n"
    "[Neurons]\n"
    "[Neuron=0 Gain=1.000000000000000 ]\n"
    "[Neuron=1 Gain=2.000000000000000 ]\n"
    "[Neuron=2 Gain=1.000000000000000 ]\n"
    "[~Neurons]\n"
    "[~Layer]\n"
    "\n"
    "[ConnectionLayer]\n"
    "[LayerFrom = 0]\n"
    "[LayerTo = 2]\n"
    "[ConnectionType = Pruneable]\n"
    "[Attributes Pruneable Freezable ]\n"
    "[Matrix Weights TrainableInfo ]\n"
    "/* To->              0                      1                      2  From */\n"
    "                 0.5 T                -0.25 F                    0 T  /* 0 */\n"
    "[~Matrix]\n"
    "[~ConnectionLayer]\n"
    "\n"
    "[ConnectionLayer]\n"
    "[LayerFrom = 1]\n"
    "[LayerTo = 2]\n"
    "[ConnectionType = Pruneable]\n"
    "[Attributes Pruneable Freezable ]\n"
    "[WeightList]\n"
    "[From=1 To=0 Weight=0.125000000000000 Trainable ]\n"
    "[From=0 To=2 Weight=-3.000000000000000 UnTrainable ]\n"
    "[~WeightList]\n"
    "[~ConnectionLayer]\n"
    "\n"
    "[~NeuralNetwork]\n";

TEST(NetworkWriterTest, WritesTheLayoutOfASmallMlp) {
  // The whole text must match, not just a fragment.
  ExpectSameLines(Written(SmallMlp().get()), kSmallMlpText);
}

// The two neurons get different functions, so the layer is written as a [Neurons] block with one
// function per neuron instead of an [All ActivationFunction] line.
TEST(NetworkWriterTest, FullyConnectedMatrixAndPerNeuronFunctions) {
  std::unique_ptr<TConnectedNetwork> net = TwoLayerConnected(2, 2);
  net->layers[1]->GetNeuron(0)->SetActivationFunction(ActTanh);
  net->layers[1]->GetNeuron(1)->SetActivationFunction(ActLinear);
  // For a fully connected set the attributes read UnPrunable UnFreezable and the matrix has no
  // TrainableInfo column. The value 1e-7 prints as "1e-07" and the untouched (1, 1) prints as 0.
  TBasicConnections* conns = net->priv_conns_index[1][0];
  *conns->GetWeight(0, 0) = 1.5;
  *conns->GetWeight(0, 1) = 1e-7;
  *conns->GetWeight(1, 0) = -2.0;
  const std::string text = Written(net.get());
  const std::string expected =
      "[Layer = 1]\n"
      "[LayerType = Simple]\n"
      "[NumberOfNeurons = 2]\n"
      "[Neurons]\n"
      "[Neuron=0 ActivationFunction=tanh ]\n"
      "[Neuron=1 ActivationFunction=linear ]\n"
      "[~Neurons]\n"
      "[~Layer]\n"
      "\n"
      "[ConnectionLayer]\n"
      "[LayerFrom = 0]\n"
      "[LayerTo = 1]\n"
      "[ConnectionType = FullyConnected]\n"
      "[Attributes UnPrunable UnFreezable ]\n"
      "[Matrix Weights ]\n"
      "/* To->            0                    1  From */\n"
      "                 1.5                1e-07  /* 0 */\n"
      "                  -2                    0  /* 1 */\n"
      "[~Matrix]\n"
      "[~ConnectionLayer]\n";
  // Only a fragment is compared, because the rest of the output (header, layer 0) is not fixed by
  // this test.
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  EXPECT_NE(text.find("[NetworkType = Connected]\n"), std::string::npos);
}

// Checks whether the writer uses a matrix or a weight list, depending on how many weights exist.
// The cases bracket a 35 % share: 4 of 10, 7 of 20 and 35 of 100 give a matrix, while 2 of 10, 6
// of 20, 34 of 100 and 0 of 10 give a list.
TEST(NetworkWriterTest, MatrixOrWeightListByTheShareOfExistingWeights) {
  struct Case {
    int from;
    int to;
    int kept;
    bool list;
  };
  for (const Case& c :
       {Case{2, 5, 2, true}, Case{2, 5, 4, false}, Case{4, 5, 7, false}, Case{4, 5, 6, true},
        Case{10, 10, 34, true}, Case{10, 10, 35, false}, Case{2, 5, 0, true}}) {
    const int sizes[] = {c.from, c.to};
    // Without a bias, layer 0 still exists but is empty. The set from input layer 1 to output
    // layer 2 is still found at [2][1].
    TMLPNetwork net(2, sizes, false);
    TBasicConnections* conns = net.priv_conns_index[2][1];
    // Each k from kept up to from*to names a distinct pair (k % from, k / from), walking down each
    // to-column. Exactly kept pairs survive. For example, with from 2, to 5 and kept 4, pairs
    // (0,2) through (1,4) are pruned and (0,0), (1,0), (0,1), (1,1) remain.
    for (int k = c.kept; k < c.from * c.to; ++k) conns->Prune(k % c.from, k / c.from);
    const std::string text = Written(&net);
    EXPECT_EQ(text.find("[WeightList]") != std::string::npos, c.list) << c.kept;
    EXPECT_EQ(text.find("[Matrix") != std::string::npos, !c.list) << c.kept;
  }
}

TEST(NetworkWriterTest, EmptyLayerAndUnconnectedPairs) {
  const int sizes[] = {1, 1};
  // One input and one output and no bias, so layer 0 has zero neurons.
  TMLPNetwork net(2, sizes, false);
  const std::string text = Written(&net);
  // The empty layer is still written, with the function name "null".
  EXPECT_NE(text.find("[Layer = 0]\n[LayerType = Simple]\n[NumberOfNeurons = 0]\n"
                      "[All ActivationFunction=null ]\n[~Layer]\n"),
            std::string::npos)
      << text;
  // With no bias there is no BiasLayer statement and no connection block from layer 0.
  EXPECT_EQ(text.find("BiasLayer"), std::string::npos);
  EXPECT_EQ(text.find("[LayerFrom = 0]"), std::string::npos);
}

// Reading back and writing again gives the same text; values of any
// magnitude survive.
TEST(NetworkWriterTest, WriteReadWriteIsAFixedPoint) {
  // The network is given values of large magnitude and a non-terminating fraction. The exact
  // equality checks at the end show that the written text carries enough digits to restore each
  // double bit for bit.
  std::unique_ptr<TMLPNetwork> mlp = SmallMlp();
  static_cast<TGainNeuron*>(mlp->layers[2]->GetNeuron(2))->gain = 123456789.125;
  *mlp->priv_conns_index[2][1]->GetWeight(1, 0) = -1e25;
  *mlp->priv_conns_index[2][0]->GetWeight(0, 2) = 1.0 / 3.0;

  std::unique_ptr<TConnectedNetwork> connected = TwoLayerConnected(2, 3);
  connected->layers[1]->SetActivationFunction(ActSigmoid);
  connected->layers[1]->GetNeuron(2)->SetActivationFunction(ActTanh);
  *connected->priv_conns_index[1][0]->GetWeight(1, 2) = 6.02214076e23;

  // Both network kinds must survive the cycle write, read, write and reproduce the first text line
  // for line.
  for (TBasicNetwork* net : std::vector<TBasicNetwork*>{mlp.get(), connected.get()}) {
    const std::string first = Written(net);
    std::unique_ptr<TBasicNetwork> back = FromText(first);
    ExpectSameLines(Written(back.get()), first);
  }
  // A network whose functions are not set yet ("error", "null" for an empty
  // layer) reads back as written.
  const int sizes[] = {0, 2, 1};
  // Layer 0 has zero neurons and no functions are set on any layer. The output therefore contains
  // both the "null" and the "error" names, and both must read back unchanged.
  TConnectedNetwork unset(3, sizes);
  const std::string first = Written(&unset);
  EXPECT_NE(first.find("[All ActivationFunction=error ]"), std::string::npos) << first;
  ExpectSameLines(Written(FromText(first).get()), first);
  // Reading such a file succeeds, but RecallProblem still reports the unset function of layer 2.
  // SmallMlp gets an empty report.
  EXPECT_EQ(TNetworkFit::RecallProblem(unset),
            "layer 2 has the activation function error, which cannot be computed");
  EXPECT_EQ(TNetworkFit::RecallProblem(*mlp), "");

  // Reads the modified MLP once more and checks single values: the large gain, the -1e25 list
  // weight, the frozen flag and the MLP type all come back.
  std::unique_ptr<TBasicNetwork> back = FromText(Written(mlp.get()));
  EXPECT_EQ(Gain(back.get(), 2, 2), 123456789.125);
  EXPECT_EQ(*back->priv_conns_index[2][1]->GetWeight(1, 0), -1e25);
  EXPECT_FALSE(back->priv_conns_index[2][1]->IsTrainable(0, 2));
  EXPECT_STREQ(back->GetNetworkType(), "MLP");
}

// A decimal comma must never reach a file, whatever the global locale says.
TEST(NetworkWriterTest, NumbersAreWrittenInTheCConventions) {
  // A numpunct facet with a comma as its decimal point. It is installed in a copy of the classic
  // locale, and that copy is made global.
  struct CommaPoint : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
  };
  // std::locale takes charge of the facet made with new. The previous global locale is kept so
  // that it can be restored.
  const std::locale previous =
      std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
  const std::string text = Written(SmallMlp().get());
  // The locale is restored before comparing, so later tests do not run under the comma locale.
  std::locale::global(previous);
  ExpectSameLines(text, kSmallMlpText);
}

// Values whose text is easily got wrong: signed zeros, subnormals, the
// extremes of double, the switch between plain and exponent notation at 15
// digits, ties at the 15th digit (rounded to even), and digits beyond it.
const double kTrickyValues[] = {0.0,
                                -0.0,
                                5e-324,
                                -1.5e-320,
                                2.2250738585072009e-308,
                                2.2250738585072014e-308,
                                1.7e308,
                                -1e300,
                                1e-300,
                                0.0001,
                                0.00001,
                                -0.000123456789012345678,
                                99999999999999.9,
                                999999999999999.0,
                                1e15,
                                9999999999999998.0,
                                1000000000000005.0,
                                1000000000000015.0,
                                -1000000000000025.0,
                                123456.7890123455,
                                0.1 + 0.2,
                                1.0 / 3.0,
                                -2.0 / 3.0,
                                0.5,
                                1e21,
                                1e22,
                                1e23,
                                6.02214076e23,
                                65536.0,
                                9007199254740993.0,
                                123456789012345680000.0};

// A pruneable MLP and a fully connected network whose matrices hold the
// tricky values, some pruned and some frozen.
std::vector<std::unique_ptr<TBasicNetwork>> TrickyNetworks() {
  // Layer sizes {5, 6} give the MLP a 1×6 bias set and a 5×6 input set. The connected network gets
  // its own 5×6 set.
  std::vector<std::unique_ptr<TBasicNetwork>> nets;
  const int sizes[] = {5, 6};
  auto mlp = std::make_unique<TMLPNetwork>(2, sizes, true);
  auto connected = TwoLayerConnected(5, 6);
  connected->layers[1]->SetActivationFunction(ActSigmoid);
  size_t next = 0;
  // One counter runs on across all three sets, and the table has 31 entries. With 6, 30 and 30
  // weights, the sets start at table entries 0, 6 and 36 mod 31 = 5, and each set wraps around the
  // table.
  for (TBasicConnections* conns : {mlp->priv_conns_index[2][0], mlp->priv_conns_index[2][1],
                                   connected->priv_conns_index[1][0]}) {
    for (int from = 0; from < conns->NumFrom(); ++from) {
      for (int to = 0; to < conns->NumTo(); ++to) {
        *conns->GetWeight(from, to) = kTrickyValues[next++ % std::size(kTrickyValues)];
      }
    }
  }
  // Pruning and freezing come after the values are assigned. The golden files show what becomes of
  // a pruned cell's value and of the frozen pairs.
  TBasicConnections* inputs = mlp->priv_conns_index[2][1];
  inputs->Prune(1, 2);
  inputs->Prune(4, 5);
  inputs->SetUntrainable(0, 3);
  inputs->SetUntrainable(3, 0);
  nets.push_back(std::move(mlp));
  nets.push_back(std::move(connected));
  return nets;
}

// A matrix cell is the text that a stream with 15 digits of precision and
// the cell's width gave, which is "%*.15g".
TEST(NetworkWriterTest, CellsAreTheStreamsText) {
  // Infinities, NaNs of both signs and a few ordinary values are added to the tricky table.
  std::vector<double> values(std::begin(kTrickyValues), std::end(kTrickyValues));
  values.insert(values.end(), {1.7976931348623157e308, -HUGE_VAL, HUGE_VAL, std::nan(""),
                               -std::nan(""), 0.1, 1e-7, 123.456, -1e100, 2.5e-5});
  // A width of 0 means no padding. Widths 13 and 20 check right alignment with leading spaces.
  for (const int width : {0, 13, 20}) {
    for (const double value : values) {
      std::ostringstream stream;
      // The classic locale and precision 15 make the stream match printf's "%.15g", and the
      // snprintf result is the second reference.
      stream.imbue(std::locale::classic());
      stream.precision(15);
      stream << std::setw(width) << value;
      char printed[64];
      std::snprintf(printed, sizeof printed, "%*.15g", width, value);
      char text[64] = "x";
      // PutGeneral writes from text + 1 and returns the end of what it wrote. The leading "x" must
      // survive, which shows that nothing is written before the given pointer and that the
      // returned end is exact.
      const std::string cell(text, FileTools::PutGeneral(text + 1, value, 15, width));
      EXPECT_EQ(cell, "x" + stream.str()) << printed;
      // The snprintf text is also streamed as the failure message of the first check, so a
      // mismatch shows the reference.
      EXPECT_EQ(cell, std::string("x") + printed);
    }
  }
}

class NetworkFileTest : public TempFilesTest {};

// Reading the shipped example and writing it again must reproduce its bytes.
TEST_F(NetworkFileTest, ReadsTheExampleNetworkAndWritesItUnchanged) {
  FileTools tools;
  const std::string example = std::string(VARNEL_EXAMPLES_DIR) + "/iris-start.wgt";
  std::unique_ptr<TBasicNetwork> net = tools.ReadNetworkFile(example.c_str(), nullptr);
  // Binary mode keeps line endings as stored, so the comparison sees them exactly.
  std::ifstream in(example, std::ios::binary);
  const std::string original((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  tools.WriteNetworkFile(Path("copy.wgt").c_str(), net.get(), nullptr);
  ExpectSameLines(Read("copy.wgt"), original);
  // Only the copy exists afterwards. Writing leaves no other file in the temporary folder.
  EXPECT_EQ(FileCount(), 1);
}

// Networks of tricky weights are written as the stream writer wrote them
// (the files were written by it), and read back to the same text.
TEST_F(NetworkFileTest, TrickyWeightsKeepTheirText) {
  const std::string data = VARNEL_FILEHANDLER_TEST_DATA;
  const char* files[] = {"tricky-mlp.wgt", "tricky-connected.wgt"};
  std::vector<std::unique_ptr<TBasicNetwork>> nets = TrickyNetworks();
  for (size_t k = 0; k < nets.size(); ++k) {
    std::ifstream in(data + "/" + files[k], std::ios::binary);
    const std::string expected((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    // Stops on a missing or empty data file, so the loop never goes on to FromText of empty text.
    ASSERT_FALSE(expected.empty()) << files[k];
    FileTools tools;
    tools.WriteNetworkFile(Path(files[k]).c_str(), nets[k].get(), nullptr);
    ExpectSameLines(Read(files[k]), expected);
    // Reading the stored file and writing it again must also give the stored text.
    ExpectSameLines(Written(FromText(expected).get()), expected);
  }
}

TEST_F(NetworkFileTest, FailedWritesKeepTheOldFile) {
  FileTools tools;
  const std::string name = Write("keep.wgt", "old network");
  // Layer 0 holds two neurons with the bias function. The writer refuses this with "Illegal number
  // of bias nodes" before the target file is changed.
  TBasicNetwork net(2);
  net.layers[0] = new TSimpleLayer(&net, 0, 2);
  net.layers[0]->SetActivationFunction(ActBias);
  net.layers[1] = new TSimpleLayer(&net, 1, 1);
  net.layers[1]->SetActivationFunction(ActLinear);
  try {
    tools.WriteNetworkFile(name.c_str(), &net, nullptr);
    ADD_FAILURE() << "written";
  } catch (const FileTools::Error& e) {
    EXPECT_EQ(e.message, "Illegal number of bias nodes");
    EXPECT_EQ(e.in, nullptr);
    // A write error carries the output stream and no input stream, the reverse of a read error in
    // ReadError.
    EXPECT_NE(e.out, nullptr);
  }
  // The failed write left the old content and no second file behind.
  EXPECT_EQ(Read("keep.wgt"), "old network");
  EXPECT_EQ(FileCount(), 1);

  std::unique_ptr<TMLPNetwork> good = SmallMlp();
  try {
    // A folder that does not exist makes creating the file fail.
    tools.WriteNetworkFile(Path("no/folder/x.wgt").c_str(), good.get(), nullptr);
    ADD_FAILURE() << "written";
  } catch (const FileTools::Error& e) {
    EXPECT_EQ(e.message, "Error on File Create");
  }
  // The same FileTools, after two failed writes, still writes the good network over the old file.
  tools.WriteNetworkFile(name.c_str(), good.get(), nullptr);
  EXPECT_EQ(Read("keep.wgt"), kSmallMlpText);

  try {
    // Reading a file that does not exist fails when the file is opened.
    tools.ReadNetworkFile(Path("missing.wgt").c_str(), nullptr);
    ADD_FAILURE() << "read";
  } catch (const FileTools::Error& e) {
    EXPECT_EQ(e.message, "Error on File Open");
  }
}

// ---------------------------------------------------------------------------
// Reader

// A network file of the given type around the information statements,
// layer blocks and connection blocks.
std::string Net(const std::string& info, const std::string& layers, const std::string& conns,
                const std::string& type = "Basic") {
  // Statements need no line breaks between them, since kInfo joins two statements on one line. The
  // default type "Basic" can be replaced by any word, including unknown ones.
  return "[NeuralNetwork]\n[NetworkType = " + type + "]\n[NetworkInformation]\n" + info +
         "\n[~NetworkInformation]\n" + layers + conns + "[~NeuralNetwork]\n";
}

// Two layers, with layer 0 as the input. No OutputLayer is given.
const char kInfo[] = "[NumberOfLayers = 2][InputLayer = 0]";
const char kInput[] = "[Layer = 0][LayerType = Input][NumberOfNeurons = 2][~Layer]\n";
const char kGain[] = "[LayerType = Gain][NumberOfNeurons = 2][All ActivationFunction = sigmoid]";

// Wraps a body as layer 1.
std::string Layer1(const std::string& body) { return "[Layer = 1]" + body + "[~Layer]\n"; }

// The standard two layers: two inputs, two sigmoid gain neurons.
std::string Layers() { return kInput + Layer1(std::string(kGain) + "[All Gain = 1]"); }

// A connection block from layer 0 to layer 1 around the given body.
std::string Conn(const std::string& body) {
  return "[ConnectionLayer][LayerFrom = 0][LayerTo = 1]" + body + "[~ConnectionLayer]\n";
}

// Returns the message of the FileTools::Error thrown, or "" if reading succeeds. Every read error
// must carry the input stream and no output stream.
std::string ReadError(const std::string& text) {
  try {
    FromText(text);
  } catch (const FileTools::Error& e) {
    EXPECT_NE(e.in, nullptr);
    EXPECT_EQ(e.out, nullptr);
    return e.message;
  }
  return "";
}

TEST(NetworkReaderTest, EveryMessageAFileCanTrigger) {
  const std::string layers = Layers();
  const std::string pruneable = "[ConnectionType = Pruneable]";
  const std::string full = "[ConnectionType = FullyConnected]";
  struct Case {
    std::string text;
    const char* message;
  };
  // A message of "" means the text must read without error. The first case is the valid base that
  // the other cases alter. The cases cover the grammar messages and the range and size checks.
  // These include files that claim more layers, neurons or connections than their length can back,
  // and a fully connected set given a pruned or untrainable weight. They also include truncated
  // input ending inside a neuron entry, a matrix header or a weight-list entry.
  const Case cases[] = {
      {Net(kInfo, layers, Conn(pruneable)), ""},
      {"", "[NEURALNETWORK] expected"},
      {"[NeuralNetwork][Type = Basic]", "[NETWORKTYPE = <string>] expectedType"},
      {"[NeuralNetwork][NetworkType = Basic][Info]", "[NETWORKINFORMATION] expected"},
      {"[NeuralNetwork][~NeuralNetwork]", "Unexpected End Tag"},
      {Net("[NumberOfLayers = 2 Extra]", layers, ""), "Too complicated statement"},
      {Net("[Layers = 2]", layers, ""), "Unknown keyword"},
      {Net("[InputLayer = 0]", layers, ""), "Must specify number of layers"},
      {Net("[NumberOfLayers = two]", layers, ""), "integer-expected"},
      {Net(kInfo, layers, "", "Tree"), "Unknown network type"},
      {Net(kInfo, kInput + Layer1(std::string(kGain) + "[All]"), ""),
       "[ALL] is incomplete statment"},
      {Net(kInfo, kInput + Layer1(std::string(kGain) + "[All Gain]"), ""),
       "Required syntax is [ALL <keyword>=<val>]"},
      {Net(kInfo, kInput + Layer1(std::string(kGain) + "[All Gain = 1 More = 2]"), ""),
       "Too complicated statement"},
      {Net(std::string(kInfo) + "[NumberOfInputs = 3]", layers, ""),
       "wrong number inputs in header"},
      {Net(std::string(kInfo) + "[NumberOfOutputs = 1]", layers, ""),
       "wrong number outputs in header"},
      {Net(kInfo, kInput + Layer1("[LayerType = Round][NumberOfNeurons = 2]"), ""),
       "Unknown layer type"},
      {Net(kInfo,
           kInput + Layer1(std::string(kGain) + "[Neurons][Neuron = 0][Neuron = 0][~Neurons]"), ""),
       "repeated neuron"},
      {Net(kInfo,
           kInput + Layer1("[LayerType = Gain][NumberOfNeurons = 1]"
                           "[Neurons][Neuron = 0 Sigmoid][~Neurons]"),
           ""),
       "Equals clause expected in neuron parameter"},
      {Net(kInfo,
           kInput + Layer1("[LayerType = Gain][NumberOfNeurons = 1]"
                           "[Neurons][Neuron = 0 Gain = 1][~Neurons]"),
           ""),
       "No activation function defined"},
      {Net(kInfo, kInput + Layer1(std::string(kGain) + "[Neurons][Neuron = 1][~Neurons]"), ""),
       "Neuron not defined"},
      {Net(kInfo, kInput + Layer1(kGain), ""), "Incomplete Layer information"},
      {Net(kInfo, layers, Conn(pruneable + "[Kind = x]")), "Unknown keyword in connections"},
      {Net(kInfo, layers, Conn(pruneable + "[LayerFrom = 0 Extra]")), "Too complicated statement"},
      {Net(kInfo, layers, Conn("")), "Insufficient information to construct layer"},
      {Net(kInfo, layers, Conn("[ConnectionType = Sparse]")),
       "Insufficient information to construct layer"},
      {Net(kInfo, layers, Conn(pruneable) + Conn(full)), "Connections already defined"},
      {Net(kInfo, layers, Conn(pruneable + "[Matrix Weights = 1][~Matrix]")),
       "Keyword expected in matrix parameter"},
      {Net(kInfo, layers, Conn(pruneable + "[Matrix Weights Colour][~Matrix]")),
       "Unknown matrix attribute"},
      {Net(kInfo, layers, Conn(pruneable + "[Matrix Weights] 1 2 3 [~Matrix]")), "Token Expected"},
      {Net(kInfo, layers, Conn(pruneable + "[Matrix Weights] 1 2 3 x [~Matrix]")),
       "number-expected"},
      {Net(kInfo, layers, Conn(pruneable + "[Matrix Weights] 1 2 3 4 5 [~Matrix]")),
       "End Tag expected"},
      {Net(kInfo, layers, Conn(pruneable + "[WeightList][From=0 To=0 Colour=1][~WeightList]")),
       "Unknown keyword in weights list"},
      {Net(kInfo, layers, Conn(pruneable + "[WeightList][From=0 Weight=1][~WeightList]")),
       "Insufficient information in weights list"},
      {Net(kInfo, layers, Conn(pruneable)) + "[Extra]", "End Tag expected"},
      {Net(kInfo, layers + "[Extra]", ""), "End Tag expected"},
      {Net(kInfo, kInput + Layer1(std::string(kGain) + "[All Gain = 1] 5"), ""),
       "End Tag expected"},

      // Input that would otherwise stop the program or read outside the
      // network.
      {Net("[NumberOfLayers = 1]", kInput, ""), "Input layer outside the network"},
      {Net(std::string(kInfo) + "[OutputLayer = 2]", layers, ""),
       "Output layer outside the network"},
      {Net(std::string(kInfo) + "[BiasLayer = 2]", layers, ""), "Bias layer outside the network"},
      {Net("[NumberOfLayers = 100000]", layers, ""), "Too many layers"},
      // Claims that a short file cannot back are refused before the
      // network, its layers or its weights are allocated.
      {Net("[NumberOfLayers = 1000]", layers, ""), "More layers than the file can hold"},
      {Net(kInfo, kInput + Layer1("[LayerType = Simple][NumberOfNeurons = 5000000]"), ""),
       "Too many neurons"},
      {Net(kInfo,
           "[Layer = 0][LayerType = Input][NumberOfNeurons = 1000000][~Layer]" +
               Layer1("[LayerType = Simple][NumberOfNeurons = 1000000]"
                      "[All ActivationFunction = linear]"),
           Conn(pruneable + "[WeightList][From=0 To=0 Weight=1][~WeightList]")),
       "Too many connections"},
      {Net(kInfo,
           "[Layer = 0][LayerType = Input][NumberOfNeurons = 2000][~Layer]" +
               Layer1("[LayerType = Simple][NumberOfNeurons = 2000]"
                      "[All ActivationFunction = linear]"),
           Conn(pruneable)),
       "More connections than the file can describe"},
      {Net(kInfo, layers + "[Layer = 2][~Layer]", ""), "Layer number outside the network"},
      {Net(kInfo, kInput, ""), "Layer not defined"},
      {Net(kInfo, kInput + Layer1("[LayerType = Simple]"), ""),
       "LayerType and NumberOfNeurons required"},
      {Net(kInfo, kInput + Layer1("[NumberOfNeurons = -1]"), ""), "Illegal number of neurons"},
      {Net(kInfo, kInput + Layer1(std::string(kGain) + "[NumberOfNeurons = 3]"), ""),
       "Layer already constructed"},
      {Net(kInfo, kInput + Layer1("[LayerType = Gain][Gain = 1][NumberOfNeurons = 2]"), ""),
       "Neuron parameter before LayerType and NumberOfNeurons"},
      {Net(kInfo,
           kInput + Layer1("[LayerType = Simple][NumberOfNeurons = 2]"
                           "[All ActivationFunction = sigmoid][Gain = 1]"),
           ""),
       "Unknown keyword in layer"},
      {Net(kInfo, kInput + Layer1(std::string(kGain) + "[Colour = 1]"), ""),
       "Unknown keyword in layer"},
      {Net(kInfo,
           kInput + Layer1(std::string(kGain) + "[Neurons][Neuron = 0 Colour = 1][~Neurons]"), ""),
       "Unknown keyword in neuron parameter"},
      {Net(kInfo, kInput + Layer1(std::string(kGain) + "[Neurons][Neuron = 2][~Neurons]"), ""),
       "Neuron number outside the layer"},
      {Net(kInfo,
           kInput + Layer1("[LayerType = Gain][NumberOfNeurons = 2][All Gain = 1]"
                           "[All ActivationFunction = wobbly]"),
           ""),
       "Unknown activation function"},
      {Net(kInfo,
           kInput + Layer1("[LayerType = Simple][NumberOfNeurons = 2]"
                           "[All ActivationFunction = sigmoid-gain]"),
           ""),
       "Gain function on a layer without gain"},
      // Functions not set yet are read as the writer writes them.
      {Net(kInfo, kInput + Layer1("[LayerType = Simple][NumberOfNeurons = 2]"), ""), ""},
      {Net(kInfo,
           "[Layer = 0][LayerType = Input][NumberOfNeurons = 2][All ActivationFunction = null]"
           "[~Layer]" +
               Layer1("[LayerType = Simple][NumberOfNeurons = 2][All ActivationFunction = error]"),
           ""),
       ""},
      {Net(kInfo,
           "[Layer = 0][LayerType = Input][NumberOfNeurons = 50000][~Layer]" +
               Layer1("[LayerType = Simple][NumberOfNeurons = 50000]"
                      "[All ActivationFunction = linear]"),
           Conn(full)),
       "Too many connections"},
      {Net(kInfo, layers, Conn("[LayerFrom = 2]" + pruneable)),
       "Connection layer outside the network"},
      {Net(kInfo, layers, Conn(pruneable + "[WeightList][From=2 To=0][~WeightList]")),
       "Weight list node outside the layers"},
      {Net(kInfo, layers,
           Conn(pruneable + "[Matrix Weights Weights Weights Weights Weights Weights Weights "
                            "Weights Weights Weights][~Matrix]")),
       "Too many matrix attributes"},
      {Net(kInfo, layers,
           Conn(pruneable + "[Matrix Weights TrainableInfo] 1 X 2 T 3 T 4 T"
                            "[~Matrix]")),
       "Trainable info must be T or F"},
      {Net(kInfo, layers, Conn(full + "[Matrix Weights] 1 - 3 4 [~Matrix]")),
       "Fully connected weights cannot be pruned"},
      {Net(kInfo, layers, Conn(full + "[Matrix Weights TrainableInfo] 1 T 2 F 3 T 4 T[~Matrix]")),
       "Fully connected weights cannot be untrainable"},
      {Net(kInfo, layers, Conn(full + "[WeightList][From=0 To=1 UnTrainable][~WeightList]")),
       "Fully connected weights cannot be untrainable"},
      {Net(kInfo, layers, Conn(pruneable + "[Matrix Weights] 1 2 ] 3 4 [~Matrix]")),
       "Unexpected ']'"},
      {Net(kInfo, layers, Conn(pruneable)) + "[~NeuralNetwork]", "Unexpected End Tag"},
      {"[NeuralNetwork][NetworkType = Basic][NetworkInformation][NumberOfLayers = 2]"
       "[~NetworkInformation][Layer = 0][LayerType = Input]",
       "Unexpected end of file"},
      // The entries of a neuron, a matrix header and a weight list entry are
      // read outside any block: the end of input there is the entry missing.
      {Net(kInfo, "", "").substr(0, Net(kInfo, "", "").find("[~NeuralNetwork]")) + kInput +
           "[Layer = 1]" + kGain + "[Neurons][Neuron = 0 ",
       "Equals clause expected in neuron parameter"},
      {Net(kInfo, layers, "").substr(0, Net(kInfo, layers, "").find("[~NeuralNetwork]")) +
           "[ConnectionLayer][LayerFrom = 0][LayerTo = 1]" + pruneable + "[Matrix Weights",
       "Keyword expected in matrix parameter"},
      {Net(kInfo, layers, "").substr(0, Net(kInfo, layers, "").find("[~NeuralNetwork]")) +
           "[ConnectionLayer][LayerFrom = 0][LayerTo = 1]" + pruneable + "[WeightList][From=0",
       "Unknown keyword in weights list"},
      // A second LayerType changes nothing once the layer is built.
      {Net(kInfo,
           kInput + Layer1("[LayerType = Gain][NumberOfNeurons = 1][LayerType = Gain]"
                           "[LayerType = Simple][All ActivationFunction = sigmoid-gain]"
                           "[All Gain = 1]"),
           ""),
       ""},
  };
  // The full text is shown on failure, since many cases differ only deep inside.
  for (const Case& c : cases) EXPECT_EQ(ReadError(c.text), c.message) << c.text;
}

TEST(NetworkReaderTest, AnUnknownWeightListWordIsShownOnStandardOutput) {
  // The reader prints the unknown word on standard output before it throws. That output is
  // captured here.
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReadError(Net(kInfo, Layers(),
                          Conn("[ConnectionType = Pruneable][WeightList][From=0 To=0 Blue]"
                               "[~WeightList]"))),
            "Unknown keyword in weights list");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Blue\n");
}

TEST(NetworkReaderTest, InformationDefaultsAndTheMlpBias) {
  // Layer 0 is empty, layer 1 is the input and layer 2 has two gain neurons. There is no
  // InputLayer statement, yet inLayer is checked to come out as 1.
  const std::string layers = "[Layer = 0][LayerType = Simple][NumberOfNeurons = 0][~Layer]" +
                             std::string(
                                 "[Layer = 1][LayerType = Input][NumberOfNeurons = 2]"
                                 "[~Layer]") +
                             "[Layer = 2]" + kGain + "[All Gain = 1][~Layer]";
  struct Case {
    const char* info;
    int outLayer;
    bool bias;
  };
  // With no OutputLayer, or with -1, the output layer is 2, the last layer. BiasLayer 0 leaves
  // bias false, while BiasLayer 2 sets it. Keywords and the type "mlp" are matched without regard
  // to case.
  for (const Case& c : {Case{"[NumberOfLayers = 3]", 2, false},
                        Case{"[NumberOfLayers = 3][OutputLayer = -1][BiasLayer = 0]", 2, false},
                        Case{"[numberoflayers = 3][OUTPUTLAYER = 1][BiasLayer = 2]", 1, true}}) {
    std::unique_ptr<TBasicNetwork> net = FromText(Net(c.info, layers, "", "mlp"));
    auto* mlp = dynamic_cast<TMLPNetwork*>(net.get());
    ASSERT_NE(mlp, nullptr) << c.info;
    EXPECT_EQ(mlp->inLayer, 1);
    EXPECT_EQ(mlp->outLayer, c.outLayer);
    EXPECT_EQ(mlp->bias, c.bias);
    // Layer 2 still has its two neurons, even in the case where it is named as the bias.
    EXPECT_EQ(mlp->layers[2]->numNeurons, 2);
  }
}

TEST(NetworkReaderTest, LayerWideAndPerNeuronValues) {
  // A gain given for neuron 0 stays in force for neuron 1; a layer-wide
  // function wins over the neurons' own.
  std::unique_ptr<TBasicNetwork> net = FromText(
      Net(kInfo,
          kInput + Layer1("[LayerType = Gain][NumberOfNeurons = 3][All ActivationFunction = tanh]"
                          "[Neurons][Neuron = 0 Gain = 0.5 ActivationFunction = linear]"
                          "[Neuron = 2 Gain = 3][Neuron = 1][~Neurons]"),
          ""));
  // Entries are applied in file order: neuron 0 gets 0.5, neuron 2 gets 3, and neuron 1, which has
  // no gain, keeps the last value given, 3.
  EXPECT_EQ(Gain(net.get(), 1, 0), 0.5);
  EXPECT_EQ(Gain(net.get(), 1, 1), 3.0);
  EXPECT_EQ(Gain(net.get(), 1, 2), 3.0);
  // Neuron 0 names linear, but the layer reports the layer-wide tanh.
  EXPECT_EQ(net->layers[1]->GetActivationFunction(), ActTanh);

  // "ALL" and "gain" are matched without regard to case, and the value applies to every neuron.
  net = FromText(Net(kInfo, kInput + Layer1(std::string(kGain) + "[ALL gain = 0.25]"), ""));
  EXPECT_EQ(Gain(net.get(), 1, 0), 0.25);
  EXPECT_EQ(Gain(net.get(), 1, 1), 0.25);

  // Without any gain, a neurons block leaves the parameters at 0.0.
  net = FromText(Net(kInfo,
                     kInput + Layer1("[LayerType = Gain][NumberOfNeurons = 2][Neurons]"
                                     "[Neuron = 1 ActivationFunction = sigmoid-gain]"
                                     "[Neuron = 0 ActivationFunction = SIGMOID][~Neurons]"),
                     ""));
  // Sigmoid-gain is accepted on a gain layer. The gain of a neuron that was never given one reads
  // as 0.0.
  EXPECT_EQ(Gain(net.get(), 1, 1), 0.0);
  // "SIGMOID" in capitals is read as the sigmoid function.
  EXPECT_EQ(net->layers[1]->GetNeuron(0)->GetActivationFunction(), ActSigmoid);
  EXPECT_EQ(net->layers[1]->GetNeuron(1)->GetActivationFunction(), ActSigmoidGain);
}

TEST(NetworkReaderTest, WeightsAndFlagsOfBothSetKinds) {
  const std::string layers = Layers();
  // A pruned matrix cell is "-" in place of both its value and its flag, and a lowercase "t" is
  // accepted. Comments inside the matrix are skipped, and the words after Attributes are not
  // checked. Keys in a list entry may come in any order, and the later of UnTrainable and
  // Trainable wins. A FormatVersion statement after the network end is accepted.
  std::unique_ptr<TBasicNetwork> net =
      FromText(Net(kInfo, layers,
                   Conn("[ConnectionType = Pruneable][Attributes Whatever words]"
                        "[Matrix Weights TrainableInfo] 0.5 T - - /* row 0 */ 1e-3 F -2 t [~Matrix]"
                        "[WeightList][To = 1 From = 0][From=1 To=1 Weight=7 UnTrainable Trainable]"
                        "[~WeightList]"),
                   "Basic") +
               "[FormatVersion = 1.0] /* trailing comment */");
  // The type comes from the ConnectionType statement.
  TBasicConnections* conns = net->priv_conns_index[1][0];
  EXPECT_STREQ(conns->GetConnectionsNType(), "Pruneable");
  EXPECT_EQ(*conns->GetWeight(0, 0), 0.5);
  EXPECT_TRUE(conns->IsTrainable(0, 0));
  // The weight list restores (0, 1), which the matrix left out.
  EXPECT_TRUE(conns->IsValid(0, 1));
  EXPECT_EQ(*conns->GetWeight(0, 1), 0.0);
  EXPECT_TRUE(conns->IsTrainable(0, 1));
  EXPECT_EQ(*conns->GetWeight(1, 0), 1e-3);
  EXPECT_FALSE(conns->IsTrainable(1, 0));
  // The list's weight of 7 replaces the matrix value -2 for (1, 1). The final Trainable overrides
  // UnTrainable.
  EXPECT_EQ(*conns->GetWeight(1, 1), 7.0);
  EXPECT_TRUE(conns->IsTrainable(1, 1));

  // Pairs that no weight block names do not exist in a pruneable set; a
  // fully connected set has every weight, 0.0 until given.
  net = FromText(Net(kInfo, layers,
                     Conn("[ConnectionType = Pruneable][WeightList][From=1 To=0 Weight=2]"
                          "[~WeightList]")));
  conns = net->priv_conns_index[1][0];
  // Only the listed pair exists in the pruneable set.
  EXPECT_EQ(conns->GetNumWeights(FMaskExists), 1);
  EXPECT_EQ(*conns->GetWeight(1, 0), 2.0);
  // An empty Attributes statement is accepted. The fully connected set holds all 2×2 weights.
  net = FromText(Net(kInfo, layers,
                     Conn("[ConnectionType = FullyConnected][Attributes]"
                          "[WeightList][From=1 To=0 Weight=2 Trainable][~WeightList]"),
                     "Connected"));
  conns = net->priv_conns_index[1][0];
  EXPECT_STREQ(conns->GetConnectionsNType(), "FullyConnected");
  EXPECT_EQ(conns->GetNumWeights(FMaskExists), 4);
  EXPECT_EQ(*conns->GetWeight(1, 0), 2.0);
  EXPECT_STREQ(net->GetNetworkType(), "Connected");
}

}  // namespace
}  // namespace varnel
