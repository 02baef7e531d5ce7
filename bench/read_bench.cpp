// Read throughput of the data set reader beside std::from_chars: writes a
// generated data set file of about 45 MB with the library's own writer, then,
// taking turns, reads it back with the reader and converts the very same
// number texts, held in memory as they stand in the file, with
// std::from_chars alone. Prints the best of several turns of each, in numbers
// and megabytes per second, and the ratio reader / from_chars.
//
// Usage: read_bench [rows] [file]

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "DataObject/Data.h"
#include "FileHandler/ParseTools.h"

namespace {

constexpr int kInputs = 8;
constexpr int kOutputs = 2;
constexpr int kTurns = 5;

void WriteWorkload(const char* name, int rows) {
  varnel::Data table(rows, kInputs, kOutputs, false);
  std::mt19937 generator(1);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  double inputs[kInputs];
  const double outputs[kOutputs] = {1.0, 0.0};
  for (int r = 0; r < rows; ++r) {
    for (double& value : inputs) value = uniform(generator);
    table.AppendRow(inputs, outputs, nullptr);
  }
  varnel::FileTools tools;
  tools.WriteDataFile(name, &table, nullptr, nullptr);
}

std::string ReadText(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The rows of the file: the text between the rows block's start and end.
std::string RowsText(const std::string& file) {
  const std::string start = "[Data]\n";
  const std::size_t from = file.find(start) + start.size();
  return file.substr(from, file.find("[~Data]") - from);
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Seconds to read the file into a table; negative when it cannot be read.
double TimeReader(const char* name) {
  varnel::FileTools tools;
  std::unique_ptr<varnel::Data> table;
  const auto start = std::chrono::steady_clock::now();
  if (tools.ReadDataFile(name, &table) != varnel::SUCCESS) return -1.0;
  return Seconds(start);
}

// Seconds to convert every number of the text, separated by white space as
// in the file, into one array; *count := the numbers converted.
double TimeFromChars(const std::string& text, double* values, long* count) {
  const char* p = text.data();
  const char* const end = p + text.size();
  long n = 0;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    while (p < end && (*p == ' ' || *p == '\n')) ++p;
    if (p == end) break;
    const std::from_chars_result result = std::from_chars(p, end, values[n]);
    if (result.ec != std::errc()) return -1.0;
    p = result.ptr;
    ++n;
  }
  const double took = Seconds(start);
  *count = n;
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 300000;
  const char* name = argc > 2 ? argv[2] : "read_bench.dat";
  WriteWorkload(name, rows);
  const std::string file = ReadText(name);
  const std::string text = RowsText(file);
  const long numbers = static_cast<long>(rows) * (kInputs + kOutputs);
  std::unique_ptr<double[]> values(new double[numbers + 1]);

  double reader = 1e300;
  double fromChars = 1e300;
  for (int turn = 0; turn < kTurns; ++turn) {
    const double read = TimeReader(name);
    long converted = 0;
    const double convert = TimeFromChars(text, values.get(), &converted);
    if (read < 0 || convert < 0 || converted != numbers) {
      std::fprintf(stderr, "read_bench: %s does not read back\n", name);
      return 1;
    }
    if (read < reader) reader = read;
    if (convert < fromChars) fromChars = convert;
  }
  std::remove(name);

  const double fileMegabytes = static_cast<double>(file.size()) / 1e6;
  const double textMegabytes = static_cast<double>(text.size()) / 1e6;
  std::printf("%d rows, %ld numbers, best of %d turns each\n", rows, numbers, kTurns);
  std::printf("data set reader: %.3f s  %6.2f M numbers/s  %6.1f MB/s (%.1f MB file)\n", reader,
              numbers / reader / 1e6, fileMegabytes / reader, fileMegabytes);
  std::printf("from_chars:      %.3f s  %6.2f M numbers/s  %6.1f MB/s (%.1f MB of numbers)\n",
              fromChars, numbers / fromChars / 1e6, textMegabytes / fromChars, textMegabytes);
  std::printf("ratio reader / from_chars (numbers/s): %.2f\n", fromChars / reader);
  return 0;
}
