// The compiled part of the Python package varnel (imported as varnel._varnel):
// networks as Python objects, and the class-balanced bootstrap training of
// the trainer program, both on numpy arrays. The estimator in
// varnel/classifier.py is built on these.
//
// Every long operation releases the GIL. Each Network carries a mutex, held
// by every operation on it, so that Python threads sharing one network take
// turns instead of racing on its neuron outputs. The mutex is only ever
// taken with the GIL released (Locked): a training holds it while its
// progress callback waits for the GIL, so a thread holding the GIL must never
// wait for it.
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "DataObject/Data.h"
#include "FileHandler/ParseTools.h"
#include "KQmessage/KQML.h"
#include "KQmessage/TRandom.h"
#include "NeuralNets/TBasicNetwork.h"
#include "NeuralNets/TMLPBPBootStrap.h"
#include "NeuralNets/TMLPNetwork.h"
#include "NeuralNets/TNetworkFit.h"
#include "driver/BestCycle.h"
#include "driver/HeldOutRows.h"
#include "errors/TException.h"
#include "varnel/Version.h"

namespace py = pybind11;

namespace varnel {
namespace {

using Matrix = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Raised to Python for every failure of the library: VarnelError, a ValueError.
struct TPythonError {
  std::string message;
};

[[noreturn]] void Raise(std::string message) { throw TPythonError{std::move(message)}; }

// Runs `work`, turning the library's exceptions into TPythonError.
template <typename Work>
auto Guarded(Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const TException& e) {
    Raise(std::string(e.GetMessage()) + " (" + e.GetKind() + ", " + e.GetLocation() + ")");
  } catch (const FileTools::Error& e) {
    Raise(e.message);
  } catch (const TKQstructure::Error&) {
    Raise("malformed parameter structure");
  }
}

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

using TCycleCallback = std::function<void(int, int, double, double, double)>;

// Ends a training whose held-out error has not improved for long enough.
struct TEnoughCycles {};

// A network and the lock of its users.
class TPyNetwork {
 public:
  explicit TPyNetwork(std::unique_ptr<TBasicNetwork> network) : net_(std::move(network)) {}

  static std::shared_ptr<TPyNetwork> Read(const std::string& path) {
    return std::make_shared<TPyNetwork>(
        Guarded([&] { return FileTools().ReadNetworkFile(path.c_str(), nullptr); }));
  }

  static std::shared_ptr<TPyNetwork> FromText(const std::string& text) {
    std::istringstream in(text);
    return std::make_shared<TPyNetwork>(
        Guarded([&] { return FileTools().ReadNetwork(in, nullptr); }));
  }

  // The MLP that varnel-init writes for these arguments, with its weights
  // kept to the precision of the network file: drawn in [-range, range) from
  // a generator seeded with `seed`, then written and read back in memory. A
  // program run from varnel-init's file therefore starts from the very same
  // weights.
  static std::shared_ptr<TPyNetwork> Mlp(const std::vector<int>& sizes, bool bias, double range,
                                         unsigned int seed) {
    if (sizes.size() < 2) Raise("an MLP needs at least two layer sizes");
    for (const int size : sizes) {
      if (size < 1) Raise("every layer size must be at least 1");
    }
    if (!(range > 0.0) || !std::isfinite(range)) Raise("range must be a positive number");
    return std::make_shared<TPyNetwork>(Guarded([&] {
      TMLPNetwork drawn(static_cast<int>(sizes.size()), sizes.data(), bias);
      TRandom random(seed);
      {
        TRandomScope scope(&random);
        drawn.Randomize(-range, range);
      }
      FileTools files;
      std::stringstream text;
      files.WriteNetwork(text, &drawn, nullptr);
      return files.ReadNetwork(text, nullptr);
    }));
  }

  void Write(const std::string& path) {
    Locked([&] { FileTools().WriteNetworkFile(path.c_str(), net_.get(), nullptr); });
  }

  std::string Text() {
    return Locked([&] {
      std::ostringstream text;
      FileTools().WriteNetwork(text, net_.get(), nullptr);
      return text.str();
    });
  }

  std::string Type() {
    return Locked([&] { return std::string(net_->GetNetworkType()); });
  }
  int InputLayer() {
    return Locked([&] { return net_->inLayer; });
  }
  int OutputLayer() {
    return Locked([&] { return net_->outLayer; });
  }
  std::vector<int> LayerSizes() {
    return Locked([&] { return Sizes(); });
  }

  // (from, to) of every set that connects two layers, in storage order.
  std::vector<std::pair<int, int>> Connections() {
    return Locked([&] {
      std::vector<std::pair<int, int>> pairs;
      for (int to = 0; to < net_->numLayers; ++to) {
        for (int from = 0; from < net_->numLayers; ++from) {
          if (Set(from, to)->IsConnected()) pairs.emplace_back(from, to);
        }
      }
      return pairs;
    });
  }

  // A copy of the weights of the set, one row per destination neuron; 0.0
  // where a weight does not exist.
  Matrix Weights(int from, int to) {
    return ToArray<double>(Locked([&] {
      return SetValues<double>(from, to, [](TBasicConnections* set, int f, int t) {
        return set->IsValid(f, t) ? *set->GetWeight(f, t) : 0.0;
      });
    }));
  }

  // A copy of the flags of the set (bit 1: exists, bit 2: trainable).
  py::array_t<std::uint8_t> Flags(int from, int to) {
    return ToArray<std::uint8_t>(Locked([&] {
      return SetValues<std::uint8_t>(
          from, to, [](TBasicConnections* set, int f, int t) { return set->GetFlags(f, t); });
    }));
  }

  // Stores the existing weights of the set from an array of its shape;
  // entries of weights that do not exist are ignored.
  void SetWeights(int from, int to, const Matrix& values) {
    if (values.ndim() != 2) Raise("set_weights needs a 2-D array");
    const py::ssize_t rows = values.shape(0), columns = values.shape(1);
    const double* v = values.data();
    Locked([&] {
      TBasicConnections* set = CheckedSet(from, to);
      if (rows != set->NumTo() || columns != set->NumFrom()) {
        Raise("weights of set " + std::to_string(from) + " -> " + std::to_string(to) +
              " need the shape (" + std::to_string(set->NumTo()) + ", " +
              std::to_string(set->NumFrom()) + ")");
      }
      for (int t = 0; t < set->NumTo(); ++t) {
        for (int f = 0; f < set->NumFrom(); ++f) {
          if (set->IsValid(f, t)) *set->GetWeight(f, t) = v[t * columns + f];
        }
      }
    });
  }

  // The output layer's values for every row of X, computed without the GIL.
  Matrix Recall(const Matrix& X) {
    if (X.ndim() != 2) Raise("recall needs a 2-D array, one row per pattern");
    const py::ssize_t rows = X.shape(0), columns = X.shape(1);
    const std::vector<int> sizes = LayerSizes();
    const int nIn = sizes[net_->inLayer], nOut = sizes[net_->outLayer];
    if (columns != nIn) {
      Raise("recall needs " + std::to_string(nIn) + " columns, one per input; X has " +
            std::to_string(columns));
    }
    Matrix result({rows, static_cast<py::ssize_t>(nOut)});
    const double* in = X.data();
    double* out = result.mutable_data();
    Locked([&] {
      const std::string problem = TNetworkFit::RecallProblem(*net_);
      if (!problem.empty()) Raise("the network cannot be recalled: " + problem);
      for (py::ssize_t r = 0; r < rows; ++r) net_->Recall(in + r * nIn, out + r * nOut);
    });
    return result;
  }

  // Trains by the class-balanced bootstrap as the trainer program does, with
  // the draws coming from a generator of its own seeded with `seed` (the
  // program's Seed). classes[i] holds the inputs of class i, one row per
  // pattern; its expected outputs are 1 for output i and 0 for the others.
  // With a validation fraction above 0 the program's held-out part follows:
  // that fraction of every class set aside first (examples count against
  // the rows that remain), the network measured on it after every cycle,
  // with keepBest the weights of the first cycle of the lowest held-out
  // error restored at the end, with patience > 0 a stop after that many
  // cycles without a new lowest error.
  // after_cycle(cycles, epochs, error, held-out error, held-out balanced
  // accuracy; NaN without a held-out part) is called after every cycle, with
  // the GIL; an exception it raises, or a pending Ctrl-C, ends the training
  // there. It must not use this network, which the training holds. Returns
  // the last epoch's error and the best cycle (0 without a held-out part).
  std::pair<double, int> Train(const std::vector<Matrix>& classes, const std::vector<int>& examples,
                               int epochs, int changeAfter, float learningRate, float momentum,
                               bool batch, unsigned int seed, double validation, bool keepBest,
                               int patience, const TCycleCallback& afterCycle) {
    std::vector<std::unique_ptr<Data>> tables = ClassTables(classes, examples.size());
    return Locked([&] {
      const std::string problem = TNetworkFit::TrainingProblem(*net_);
      if (!problem.empty()) Raise("the network cannot be trained: " + problem);
      TRandom random(seed);
      TRandomScope scope(&random);
      std::vector<std::unique_ptr<Data>> heldOut;
      if (validation > 0.0) heldOut = SetRowsAside(validation, &tables);
      std::vector<Data*> pointers;
      for (std::size_t i = 0; i < tables.size(); ++i) {
        if (examples[i] < 0 || examples[i] > tables[i]->GetNumDataRows()) {
          Raise("class " + std::to_string(i) + " has " +
                std::to_string(tables[i]->GetNumDataRows()) +
                " rows to draw from, fewer than its " + std::to_string(examples[i]) + " examples");
        }
        pointers.push_back(tables[i].get());
      }
      TBestCycle best(net_.get(), keepBest, patience);
      double lastError = 0.0;
      TMLPBPBootStrap trainer(net_.get());
      trainer.afterCycle = [&](int cycles, int spent, double error) {
        lastError = error;
        THeldOutFigures figures{kNone, kNone};
        if (!heldOut.empty()) {
          figures = MeasureHeldOut(net_.get(), heldOut);
          best.Judge(cycles, figures);
        }
        {
          py::gil_scoped_acquire acquire;
          if (PyErr_CheckSignals() != 0) throw py::error_already_set();
          if (afterCycle) afterCycle(cycles, spent, error, figures.error, figures.balancedAccuracy);
        }
        if (best.PatienceRunOut()) throw TEnoughCycles{};
      };
      double error = lastError;
      try {
        error = trainer.Train(static_cast<int>(pointers.size()), pointers.data(), examples.data(),
                              epochs, changeAfter, learningRate, momentum, 0.0, batch);
      } catch (const TEnoughCycles&) {
        error = lastError;
      }
      best.Restore();
      return std::make_pair(error, best.Cycle());
    });
  }

 private:
  // Runs work on the network without the GIL and with the network's lock,
  // the library's exceptions turned into TPythonError. work must not touch
  // Python objects.
  template <typename Work>
  auto Locked(Work&& work) -> decltype(work()) {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(mutex_);
    return Guarded(work);
  }

  std::vector<int> Sizes() const {
    std::vector<int> sizes;
    for (const TBasicLayer* layer : net_->layers) sizes.push_back(layer ? layer->numNeurons : 0);
    return sizes;
  }

  TBasicConnections* Set(int from, int to) const { return net_->priv_conns_index[to][from]; }

  // value(set, from, to) for every weight place of the set, one row per
  // destination neuron, with the shape.
  template <typename T, typename Value>
  std::pair<std::vector<T>, std::pair<int, int>> SetValues(int from, int to, Value value) const {
    TBasicConnections* set = CheckedSet(from, to);
    const int rows = set->NumTo(), columns = set->NumFrom();
    std::vector<T> values;
    values.reserve(static_cast<std::size_t>(rows) * columns);
    for (int t = 0; t < rows; ++t) {
      for (int f = 0; f < columns; ++f) values.push_back(static_cast<T>(value(set, f, t)));
    }
    return {std::move(values), {rows, columns}};
  }

  template <typename T>
  static py::array_t<T> ToArray(const std::pair<std::vector<T>, std::pair<int, int>>& values) {
    py::array_t<T> array({values.second.first, values.second.second});
    std::copy(values.first.begin(), values.first.end(), array.mutable_data());
    return array;
  }

  TBasicConnections* CheckedSet(int from, int to) const {
    if (from < 0 || to < 0 || from >= net_->numLayers || to >= net_->numLayers) {
      Raise("no layers " + std::to_string(from) + " and " + std::to_string(to) +
            " in a network of " + std::to_string(net_->numLayers) + " layers");
    }
    return Set(from, to);
  }

  // The class tables of Train, checked against the network.
  std::vector<std::unique_ptr<Data>> ClassTables(const std::vector<Matrix>& classes,
                                                 std::size_t examples) {
    const std::vector<int> sizes = LayerSizes();
    const int nIn = sizes[net_->inLayer];
    const int nOut = sizes[net_->outLayer];
    const int n = static_cast<int>(classes.size());
    if (n < 2) Raise("training needs at least 2 classes");
    if (n != nOut) {
      Raise(std::to_string(n) + " classes, but the network has " + std::to_string(nOut) +
            " outputs");
    }
    if (examples != classes.size()) Raise("one examples count per class is needed");
    std::vector<std::unique_ptr<Data>> tables;
    std::vector<double> outputs(static_cast<std::size_t>(nOut));
    for (int i = 0; i < n; ++i) {
      const Matrix& rows = classes[i];
      if (rows.ndim() != 2 || rows.shape(1) != nIn) {
        Raise("class " + std::to_string(i) + " needs " + std::to_string(nIn) + " input columns");
      }
      const int count = static_cast<int>(rows.shape(0));
      auto table = std::make_unique<Data>(count, nIn, nOut, false);
      std::fill(outputs.begin(), outputs.end(), 0.0);
      outputs[static_cast<std::size_t>(i)] = 1.0;
      for (int r = 0; r < count; ++r) table->AppendRow(rows.data(r, 0), outputs.data(), nullptr);
      tables.push_back(std::move(table));
    }
    return tables;
  }

  std::unique_ptr<TBasicNetwork> net_;
  std::mutex mutex_;
};

}  // namespace
}  // namespace varnel

PYBIND11_MODULE(_varnel, m) {
  using varnel::TPyNetwork;
  m.doc() = "Compiled core of the varnel package: networks and bootstrap training.";
  m.attr("__version__") = varnel::kVersion;

  static py::exception<varnel::TPythonError> error(m, "VarnelError", PyExc_ValueError);
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const varnel::TPythonError& e) {
      error(e.message.c_str());
    }
  });

  py::class_<TPyNetwork, std::shared_ptr<TPyNetwork>>(m, "Network", R"doc(
A neural network of numbered layers joined by connection sets.

Network(path) reads a network file; Network.mlp(...) makes a new MLP. Weights
and flags come out as copies (numpy arrays the network does not share), one
row per destination neuron; set_weights writes them back. Operations on one
network take turns when called from several threads.)doc")
      .def(py::init(&TPyNetwork::Read), py::arg("path"), "Reads the network file at path.")
      .def_static("from_text", &TPyNetwork::FromText, py::arg("text"),
                  "The network that a network file's text describes.")
      .def_static("mlp", &TPyNetwork::Mlp, py::arg("sizes"), py::arg("bias") = true,
                  py::arg("range") = 0.5, py::arg("seed") = 1u,
                  "The MLP that `varnel-init --sizes ... --range R --seed S` writes: layer 0 "
                  "the bias layer, layer 1 the inputs, sigmoid layers above; weights drawn in "
                  "[-range, range) and kept to the network file's precision.")
      .def("write", &TPyNetwork::Write, py::arg("path"),
           "Writes the network file at path (replaced only when complete).")
      .def("to_text", &TPyNetwork::Text, "The network file's text.")
      .def_property_readonly("type", &TPyNetwork::Type, "'Basic', 'Connected' or 'MLP'.")
      .def_property_readonly("layer_sizes", &TPyNetwork::LayerSizes,
                             "Neurons per layer, layer 0 first.")
      .def_property_readonly("input_layer", &TPyNetwork::InputLayer)
      .def_property_readonly("output_layer", &TPyNetwork::OutputLayer)
      .def_property_readonly("connections", &TPyNetwork::Connections,
                             "(from, to) of every connected pair of layers.")
      .def("weights", &TPyNetwork::Weights, py::arg("from_layer"), py::arg("to_layer"),
           "A copy of the set's weights, shape (neurons of to_layer, neurons of from_layer); "
           "0.0 where a weight does not exist.")
      .def("flags", &TPyNetwork::Flags, py::arg("from_layer"), py::arg("to_layer"),
           "A copy of the set's flags, same shape: 1 exists, 2 trainable, 3 both.")
      .def("set_weights", &TPyNetwork::SetWeights, py::arg("from_layer"), py::arg("to_layer"),
           py::arg("weights"), "Stores the existing weights of the set from an array of its shape.")
      .def("recall", &TPyNetwork::Recall, py::arg("X"),
           "Outputs for every row of the 2-D array X (one column per input), as a 2-D array. "
           "Runs without the GIL.")
      .def("train_bootstrap", &TPyNetwork::Train, py::arg("classes"), py::arg("examples"),
           py::arg("epochs"), py::arg("change_after"), py::arg("learning_rate"),
           py::arg("momentum"), py::arg("batch"), py::arg("seed"), py::arg("validation") = 0.0,
           py::arg("keep_best") = false, py::arg("patience") = 0, py::arg("after_cycle") = nullptr,
           "Class-balanced bootstrap training as the trainer program runs it with Seed = seed "
           "(and Validation, KeepBest, Patience when validation > 0). classes: one 2-D input "
           "array per class. Runs without the GIL; Ctrl-C ends it after the current cycle with "
           "KeyboardInterrupt. after_cycle(cycles, epochs, error, held_out_error, "
           "held_out_balanced_accuracy), the last two NaN without a held-out part, is called "
           "after every cycle and must not use this network. Returns (the last epoch's error, "
           "the best cycle or 0).");
  m.def("held_out_count", &varnel::HeldOutCount, py::arg("fraction"), py::arg("rows"),
        "How many of a class's rows a validation fraction holds out, as the program counts.");
}
