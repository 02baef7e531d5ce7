// varnel-test: how well a trained network classifies the rows of data set
// files: figures per class and over all rows, the confusion matrix and the
// RMS error, as text or JSON.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "DataObject/Data.h"
#include "NeuralNets/TBasicNetwork.h"
#include "NeuralNets/TErrorObj.h"
#include "tools/ToolSupport.h"

namespace varnel {
namespace {

const TTool kTool(
    "varnel-test",
    "varnel-test NETWORK DATA0 [DATA1 ...] [--features I,J,...] [--threads N] [--json]",
    "Recalls NETWORK for every row of the data set files and reports how well it\n"
    "classifies them: per class the rows, the correct rows, recall, precision and F1;\n"
    "over all rows the accuracy, the balanced accuracy (the mean recall of the\n"
    "classes) and the macro F1 (the mean F1); the confusion matrix; and the RMS\n"
    "error of the outputs against the expected outputs.\n"
    "\n"
    "The predicted class of a row is its largest output (the first of equal ones).\n"
    "Its expected class is the position of its data file, as in training (DATA0\n"
    "holds class 0, DATA1 class 1, ...), when two or more files are given; a single\n"
    "file may mix classes, and then a row's largest expected output is its class.\n"
    "Every file needs as many expected outputs as the network has outputs.\n"
    "\n"
    "  --features I,J,...  keep these input columns, counted from 0, in this order, as\n"
    "                      the trainer's #Features and Features do\n"
    "  --json              the whole report as one JSON object on standard output\n"
    "  --threads N         share the recall of each layer among N threads, 1 .. 256\n"
    "                      (default: the cores this process may use); the\n"
    "                      figures are the same for every N\n"
    "  -h, --help          this text\n"
    "  --version           the version of Varnel\n");

// The index of the first of the largest values.
int LargestAt(const double* values, int n) {
  // The strict > keeps the first of equal values: {0.2, 0.7, 0.7} gives 1. With n of 0 the result
  // is 0; the outputs are at least 1 after LoadNetwork.
  int best = 0;
  for (int i = 1; i < n; ++i) {
    if (values[i] > values[best]) best = i;
  }
  return best;
}

bool IsOnlyLargest(const double* values, int n, int at) {
  for (int i = 0; i < n; ++i) {
    // A tie or a NaN is not "less", so both make the value at `at` not the only largest: {0, 1, 1}
    // at 1 gives false.
    if (i != at && !(values[i] < values[at])) return false;
  }
  return true;
}

// The class of a file is its position; when the expected outputs of most of
// its rows say another class, the files were most likely given in another
// order than the classes were trained in, and every figure would be wrong.
void WarnOfClassOrder(const std::string& file, int position, const std::vector<long>& said) {
  // said has one entry per output, so it is never empty, and ties pick the first class.
  const int most = static_cast<int>(std::max_element(said.begin(), said.end()) - said.begin());
  // The warning needs a different class that strictly more than half of the counted rows name.
  // Only rows with a single largest output are counted. For example, said {1, 8, 1} at position 0
  // warns, because 16 > 10.
  if (most == position || 2 * said[most] <= std::accumulate(said.begin(), said.end(), 0L)) return;
  std::cerr << kTool.Name() << ": warning: " << file << " is given as class " << position
            << ", but the expected outputs of " << said[most] << " of its rows say class " << most
            << "; give the data files in class order (the order of the trainer's DataFile "
               "entries)\n";
}

// Rows of text cells written in aligned columns: numbers to the right, the
// columns named in leftAligned to the left.
class TTextTable {
 public:
  // A row may hold at most as many cells as leftAligned has entries, because widths and left_ are
  // indexed by cell position.
  explicit TTextTable(std::vector<bool> leftAligned) : left_(std::move(leftAligned)) {}

  void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }

  void Write(std::ostream& out) const {
    std::vector<std::size_t> widths(left_.size(), 0);
    for (const auto& row : rows_) {
      // Each column's width is its longest cell over all rows, the header included.
      for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    for (const auto& row : rows_) {
      std::string line;
      for (std::size_t c = 0; c < row.size(); ++c) {
        const std::string pad(widths[c] - row[c].size(), ' ');
        // Columns are separated by two spaces; a left-aligned cell is padded after its text.
        line += (c == 0 ? "" : "  ") + (left_[c] ? row[c] + pad : pad + row[c]);
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out << line << '\n';
    }
  }

 private:
  std::vector<bool> left_;
  std::vector<std::vector<std::string>> rows_;
};

// The tallies of a test, by expected class and predicted class.
struct TTally {
  // rows and correct have one entry per expected class; confusion has that many rows, each as wide
  // as the outputs. In the by-file case the classes are the files, whose count is at most the
  // outputs.
  TTally(int classes, int outputs)
      : rows(classes, 0), correct(classes, 0), confusion(classes, std::vector<long>(outputs, 0)) {}

  // expected must be below the class count and predicted below the output count.
  void Add(int expected, int predicted) {
    ++rows[expected];
    if (predicted == expected) ++correct[expected];
    ++confusion[expected][predicted];
  }

  std::vector<long> rows;
  std::vector<long> correct;
  std::vector<std::vector<long>> confusion;  // [expected][predicted]
};

// A figure that may not be defined (a recall of a class without rows).
using TFigure = std::optional<double>;

TFigure Ratio(long part, long whole) {
  // An undefined figure is shown as "-" in text and null in JSON.
  if (whole == 0) return std::nullopt;
  return static_cast<double>(part) / static_cast<double>(whole);
}

// Undefined figures are skipped rather than counted as 0: {0.5, none, 1.0} gives 0.75, and all
// undefined gives undefined.
TFigure Mean(const std::vector<TFigure>& figures) {
  double sum = 0.0;
  long n = 0;
  for (const TFigure& f : figures) {
    if (!f) continue;
    sum += *f;
    ++n;
  }
  if (n == 0) return std::nullopt;
  return sum / static_cast<double>(n);
}

// What the tallies say, per class and over all rows. A class is a label
// that rows expect or that the network predicts; its recall needs rows, its
// precision predictions, its F1 either (0 when none of them hit).
struct TFigures {
  explicit TFigures(const TTally& tally) {
    const std::size_t expected = tally.rows.size();
    const std::size_t outputs = tally.confusion.empty() ? 0 : tally.confusion[0].size();
    // There are as many labels as the larger of classes and outputs. For example, with 2 files and
    // 3 outputs, label 2 has no rows: its recall is undefined, and its precision is defined only
    // if it was predicted.
    const std::size_t labels = std::max(expected, outputs);
    rows.assign(labels, 0);
    predicted.assign(labels, 0);
    hits.assign(labels, 0);
    for (std::size_t e = 0; e < expected; ++e) {
      rows[e] = tally.rows[e];
      hits[e] = tally.correct[e];
      // predicted[p] is the sum of confusion column p over all expected classes.
      for (std::size_t p = 0; p < outputs; ++p) predicted[p] += tally.confusion[e][p];
    }
    for (std::size_t c = 0; c < labels; ++c) {
      recall.push_back(Ratio(hits[c], rows[c]));
      precision.push_back(Ratio(hits[c], predicted[c]));
      // 2 TP / (2 TP + FP + FN): the harmonic mean of precision and recall.
      f1.push_back(Ratio(2 * hits[c], rows[c] + predicted[c]));
    }
    allRows = std::accumulate(rows.begin(), rows.end(), 0L);
    allHits = std::accumulate(hits.begin(), hits.end(), 0L);
    accuracy = Ratio(allHits, allRows);
    // Balanced accuracy averages only the labels with rows; macro F1 averages the labels with rows
    // or predictions.
    balancedAccuracy = Mean(recall);
    macroF1 = Mean(f1);
  }

  // A label beyond the expected classes is shown only when predicted.
  bool Shown(std::size_t c, std::size_t expected) const { return c < expected || predicted[c] > 0; }

  std::vector<long> rows, predicted, hits;
  std::vector<TFigure> recall, precision, f1;
  long allRows = 0;
  long allHits = 0;
  TFigure accuracy, balancedAccuracy, macroF1;
};

std::string Percent(const TFigure& figure) {
  // For example, 0.98765 gives "98.77%".
  if (!figure) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f%%", 100.0 * *figure);
  return text;
}

std::string Fraction(const TFigure& figure) {
  if (!figure) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", *figure);
  return text;
}

void WriteClasses(const TFigures& figures, std::size_t expected,
                  const std::vector<std::string>& files, bool byFile, std::ostream& out) {
  // Only the last column, the data file name, is left-aligned; when not by file, its header and
  // cells are "" and are trimmed away.
  TTextTable table({false, false, false, false, false, false, true});
  table.Add({"class", "rows", "correct", "recall", "precision", "F1", byFile ? "data file" : ""});
  for (std::size_t c = 0; c < figures.rows.size(); ++c) {
    if (!figures.Shown(c, expected)) continue;
    table.Add({std::to_string(c), std::to_string(figures.rows[c]), std::to_string(figures.hits[c]),
               Percent(figures.recall[c]), Percent(figures.precision[c]), Fraction(figures.f1[c]),
               byFile && c < files.size() ? files[c] : ""});
  }
  // The overall row has no ratios; those are in the summary table.
  table.Add(
      {"all", std::to_string(figures.allRows), std::to_string(figures.allHits), "", "", "", ""});
  table.Write(out);
}

void WriteSummary(const TFigures& figures, std::ostream& out) {
  TTextTable table({true, false, true});
  table.Add(
      {"Accuracy", Percent(figures.accuracy),
       "(" + std::to_string(figures.allHits) + " of " + Counted(figures.allRows, "row") + ")"});
  table.Add({"Balanced accuracy", Percent(figures.balancedAccuracy),
             "(the mean recall of the classes with rows)"});
  table.Add({"Macro F1", Fraction(figures.macroF1), "(the mean F1 of the classes)"});
  table.Write(out);
}

void WriteConfusion(const TTally& tally, std::ostream& out) {
  const std::size_t outputs = tally.confusion.empty() ? 0 : tally.confusion[0].size();
  // The matrix has one row per expected class and one column per output, so a label that was only
  // predicted appears as a column, not as a row.
  TTextTable table(std::vector<bool>(outputs + 1, false));
  std::vector<std::string> header{""};
  for (std::size_t p = 0; p < outputs; ++p) header.push_back(std::to_string(p));
  table.Add(header);
  for (std::size_t c = 0; c < tally.confusion.size(); ++c) {
    std::vector<std::string> row{std::to_string(c)};
    for (const long count : tally.confusion[c]) row.push_back(std::to_string(count));
    table.Add(row);
  }
  out << "Confusion matrix (rows: expected class, columns: predicted class)\n";
  table.Write(out);
}

// ---- The report in JSON ----

std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  for (const char ch : text) {
    const unsigned char u = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      quoted += '\\';
      quoted += ch;
    } else if (u < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      quoted += escape;
    } else {
      quoted += ch;
    }
  }
  return quoted + "\"";
}

// The shortest text that reads back as the same double; null when undefined.
std::string JsonNumber(const TFigure& figure) {
  // JSON has no infinity or NaN, so these become null like an undefined figure.
  if (!figure || !std::isfinite(*figure)) return "null";
  char text[64];
  // to_chars with no format gives the shortest round-trip form, which fits easily in 64
  // characters.
  const std::to_chars_result result = std::to_chars(text, text + sizeof text, *figure);
  return std::string(text, result.ptr);
}

// T is deduced from both parameters, and a lambda cannot supply it through std::function, so
// WriteJson declares count as a std::function.
template <typename T>
std::string JsonList(const std::vector<T>& items,
                     const std::function<std::string(const T&)>& text) {
  std::string list = "[";
  for (std::size_t i = 0; i < items.size(); ++i) list += (i == 0 ? "" : ", ") + text(items[i]);
  return list + "]";
}

void WriteJson(const std::string& networkFile, const TBasicNetwork& network, bool byFile,
               const std::vector<std::string>& files, const TTally& tally, const TFigures& figures,
               const TErrorRMSObj& rms, std::ostream& out) {
  const std::function<std::string(const long&)> count = [](const long& n) {
    return std::to_string(n);
  };
  out << "{\n  \"network\": " << JsonString(networkFile)
      << ",\n  \"inputs\": " << NetworkInputs(network)
      << ",\n  \"outputs\": " << NetworkOutputs(network) << ",\n  \"expected_class\": "
      << (byFile ? "\"data file position\"" : "\"largest expected output\"")
      << ",\n  \"classes\": [";
  const std::size_t expected = tally.rows.size();
  bool first = true;
  // The classes listed are the same ones WriteClasses shows.
  for (std::size_t c = 0; c < figures.rows.size(); ++c) {
    if (!figures.Shown(c, expected)) continue;
    out << (first ? "\n" : ",\n") << "    {\"class\": " << c
        << ", \"data_file\": " << (byFile && c < files.size() ? JsonString(files[c]) : "null")
        << ", \"rows\": " << figures.rows[c] << ", \"correct\": " << figures.hits[c]
        << ", \"predicted\": " << figures.predicted[c]
        << ", \"recall\": " << JsonNumber(figures.recall[c])
        << ", \"precision\": " << JsonNumber(figures.precision[c])
        << ", \"f1\": " << JsonNumber(figures.f1[c]) << "}";
    first = false;
  }
  out << "\n  ],\n  \"rows\": " << figures.allRows << ",\n  \"correct\": " << figures.allHits
      << ",\n  \"accuracy\": " << JsonNumber(figures.accuracy)
      << ",\n  \"balanced_accuracy\": " << JsonNumber(figures.balancedAccuracy)
      << ",\n  \"macro_f1\": " << JsonNumber(figures.macroF1) << ",\n  \"confusion\": [";
  for (std::size_t c = 0; c < tally.confusion.size(); ++c) {
    out << (c == 0 ? "\n    " : ",\n    ") << JsonList(tally.confusion[c], count);
  }
  out << "\n  ],\n  \"rms_error\": "
      << JsonNumber(rms.n_patterns == 0 ? TFigure() : TFigure(rms.GetError())) << "\n}\n";
}

int Run(int argc, char** argv) {
  const TArguments args =
      ParseArguments(argc, argv, {{"--features", true}, {"--threads", true}, {"--json", false}});
  if (args.help) return kTool.Help();
  if (args.version) return kTool.Version();
  // At least a network file and one data file are needed.
  if (args.positional.size() < 2) {
    throw TUsageError{{args.positional.empty() ? "no network file given" : "no data file given"}};
  }
  const std::vector<int> features = args.Has("--features")
                                        ? ParseIntegerList(args.Value("--features"), "--features",
                                                           0, std::numeric_limits<int>::max())
                                        : std::vector<int>();
  const std::string& networkFile = args.positional[0];
  const std::vector<std::string> files(args.positional.begin() + 1, args.positional.end());

  const int threads = ParseThreads(args);
  const std::unique_ptr<TBasicNetwork> network = LoadNetwork(networkFile);
  network->SetThreads(threads);
  const int outputs = NetworkOutputs(*network);
  const bool byFile = files.size() >= 2;
  // In the by-file case each file's position is its class, which must be an output index.
  if (byFile && files.size() > static_cast<std::size_t>(outputs)) {
    throw TToolError{Counted(static_cast<long>(files.size()), "data file") +
                     " (one per class), but the network has " + Counted(outputs, "output")};
  }
  std::vector<std::unique_ptr<Data>> tables;
  for (std::size_t k = 0; k < files.size(); ++k) {
    const std::string& file = files[k];
    // The role names the class in the by-file case, so reader errors say which class the file
    // stands for.
    tables.push_back(LoadDataSet(
        file, "data set file " + file + (byFile ? " (class " + std::to_string(k) + ")" : "")));
    SelectAndCheckInputs(tables.back().get(), features, *network, file);
    // Every file needs all the expected outputs, even in the by-file case, because the RMS error
    // compares them with every output.
    if (tables.back()->GetNumOutputs() != outputs) {
      throw TToolError{file + ": " + Counted(tables.back()->GetNumOutputs(), "expected output") +
                       ", but the network has " + Counted(outputs, "output")};
    }
  }

  // For example, 3 files and 5 outputs give a 3 by 5 tally; a single file gives one class per
  // output.
  TTally tally(byFile ? static_cast<int>(files.size()) : outputs, outputs);
  TErrorRMSObj rms(outputs);
  for (std::size_t k = 0; k < tables.size(); ++k) {
    // Rows by the class their expected outputs say, where one output is the
    // largest.
    std::vector<long> said(outputs, 0);
    RecallRows(network.get(), tables[k].get(),
               [&](int, const double* expected, const double* generated) {
                 const int largest = LargestAt(expected, outputs);
                 if (IsOnlyLargest(expected, outputs, largest)) ++said[largest];
                 // A single file takes its class from the first largest expected output, even on
                 // ties; said counts only untied rows.
                 tally.Add(byFile ? static_cast<int>(k) : largest, LargestAt(generated, outputs));
                 // The RMS error accumulates over the rows of all files.
                 rms.AddPattern(expected, generated);
               });
    if (byFile) WarnOfClassOrder(files[k], static_cast<int>(k), said);
  }

  const TFigures figures(tally);
  std::ostringstream report;
  // JSON replaces the text report; the order warnings go to standard error, so standard output
  // holds only the JSON object.
  if (args.Has("--json")) {
    WriteJson(networkFile, *network, byFile, files, tally, figures, rms, report);
    std::cout << report.str();
    return 0;
  }
  report << "Network " << networkFile << ": " << Counted(NetworkInputs(*network), "input") << ", "
         << Counted(outputs, "output") << "\n"
         << "Expected class: "
         << (byFile ? "the position of the data file" : "the largest expected output") << "\n"
         << "Predicted class: the largest output\n\n";
  WriteClasses(figures, tally.rows.size(), files, byFile, report);
  report << "\n";
  WriteSummary(figures, report);
  report << "\n";
  WriteConfusion(tally, report);
  report << "\nRMS error over " << Counted(rms.n_patterns, "row") << ": ";
  // There are no patterns when every file has no rows; the figure is then shown as "-".
  if (rms.n_patterns == 0) {
    report << "-\n";
  } else {
    report << rms.GetError() << "\n";
  }
  std::cout << report.str();
  return 0;
}

}  // namespace
}  // namespace varnel

int main(int argc, char** argv) {
  return varnel::kTool.Guarded([&] { return varnel::Run(argc, argv); });
}
