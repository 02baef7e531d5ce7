/*
 * Tests the TDataManip operations on Data tables: time-step lags and advances, column extraction,
 * taking leading rows, concatenation, division into runs, shuffling and class recombination. The
 * helpers build numbered tables whose inputs, outputs and labels all come from the row number, so
 * a test can tell which source row ended up where. Randomised operations are checked against
 * std::rand seeded with kSeed: DrawsMadeBy counts how many numbers an operation drew, and
 * Recombine is compared with an explicit chain of Shuffle, GetFirstRows, Concatenate and Shuffle
 * started from the same seed. Failure cases check the message, kind and location of each
 * TException, and check that no result replaced the one already held.
 */
#include "DataTools/DataManip/TDataManip.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "errors/TException.h"

namespace varnel {
namespace {

// kBad and kNull are the TException kinds the failure cases expect: a bad value, or a null table
// pointer.
constexpr char kBad[] = "Bad Parameter";
constexpr char kNull[] = "Null Pointer Parameter";
// Fixed seed for std::rand, set before every test and again by DrawsMadeBy. Shuffles and samples
// therefore come out the same on every run, and two routes started from it can be compared draw
// for draw.
constexpr unsigned kSeed = 20240607;

// A table of n data rows (capacity at least n): row i holds the inputs
// {base + i, base + i + 0.5}, the output -(base + i) and, when labels are
// stored, the label "<base + i>" with value i.
std::unique_ptr<Data> Numbered(int n, double base = 0.0, bool labels = true, int capacity = -1) {
  // A capacity of -1 means exactly n physical rows. A larger capacity leaves the rows after the n
  // data rows unused, which the Extract test relies on with 3 data rows in a table of 5.
  auto table = std::make_unique<Data>(capacity < 0 ? n : capacity, 2, 1, labels);
  for (int i = 0; i < n; ++i) {
    const double ins[] = {base + i, base + i + 0.5};
    const double out = -(base + i);
    // The text truncates base to an int before adding i, so base 1000 and i 2 give "1002". The
    // label value is the row number i.
    const TLabelList label(std::to_string(static_cast<int>(base) + i).c_str(), i);
    table->AppendRow(ins, &out, &label);
  }
  return table;
}

// The input values of every data row, read by index.
std::vector<std::vector<double>> InputRows(Data& table) {
  // Reads physical indices 0 to GetNumDataRows() - 1. That is append order only while the table
  // has not wrapped, and every table read through this helper was filled from row 0 without
  // wrapping.
  std::vector<std::vector<double>> rows;
  for (int r = 0; r < table.GetNumDataRows(); ++r) {
    std::vector<double> row(table.GetNumInputs());
    table.GetInputRow(r, row.data());
    rows.push_back(row);
  }
  return rows;
}

std::vector<double> OutputColumn(Data& table, int col) {
  std::vector<double> values;
  for (int r = 0; r < table.GetNumDataRows(); ++r) {
    double value = 0.0;
    table.GetOutputDatum(r, col, value);
    values.push_back(value);
  }
  return values;
}

// Yields "<not stored>" when GetLabels hands back null, which happens for a table built without
// labels. It yields "" for an empty list, and otherwise only the first label's text.
std::string LabelText(Data& table, int row) {
  TLabelList* labels = nullptr;
  table.GetLabels(row, &labels);
  if (!labels) return "<not stored>";
  return labels->count == 0 ? "" : labels->labels[0].text;
}

// How many numbers op drew from rand(), found by locating the draw that
// follows op in the sequence of kSeed.
int DrawsMadeBy(const std::function<void()>& op) {
  // Runs op from the seed and takes the draw that comes next. It then replays the sequence from
  // the same seed and counts how many draws come before that value. If op drew 50 numbers, the
  // 51st value of the sequence is next and the loop returns 50. A result of -1 means the value was
  // not found within 10000 draws.
  std::srand(kSeed);
  op();
  const int next = std::rand();
  std::srand(kSeed);
  for (int k = 0; k < 10000; ++k) {
    if (std::rand() == next) return k;
  }
  return -1;
}

void ExpectException(const std::function<void()>& op, const std::string& message,
                     const std::string& kind, const std::string& location) {
  // Only TException is caught; any other exception leaves this helper and fails the calling test.
  try {
    op();
    ADD_FAILURE() << "no exception, expected " << message << " at " << location;
  } catch (const TException& e) {
    EXPECT_EQ(e.message, message) << location;
    EXPECT_EQ(e.kind, kind) << message;
    EXPECT_EQ(e.location, location) << message;
  }
}

class TDataManipTest : public ::testing::Test {
 protected:
  // Reseeding here makes each test independent of how many draws earlier tests used.
  void SetUp() override { std::srand(kSeed); }
};

// With k steps the result has 4 - k + 1 rows of k inputs. A lag lists the newest value first and
// keeps the output of the newest row, so lag 2's first row is {2, 1} with output 20. An advance
// lists the oldest value first and keeps the output of the oldest row, so its first row is {1, 2}
// with output 10. A lag of 1 is a plain copy.
TEST_F(TDataManipTest, TimeWindowsJoinNeighbouringInputRows) {
  // One input column a, b, c, d = 1, 2, 3, 4; outputs 10, 20, 30, 40.
  Data source(4, 1, 1, true);
  for (int i = 1; i <= 4; ++i) {
    const double in = i;
    const double out = 10.0 * i;
    const TLabelList label(std::to_string(i).c_str(), 1.0);
    source.AppendRow(&in, &out, &label);
  }
  struct Case {
    const char* name;
    std::function<void(std::unique_ptr<Data>*)> op;
    std::vector<std::vector<double>> inputs;
    std::vector<double> outputs;
  };
  const Case cases[] = {
      {"lag 2",
       [&](auto* r) { TDataManip::TimeStepLag(&source, r, 2); },
       {{2, 1}, {3, 2}, {4, 3}},
       {20, 30, 40}},
      {"advance 2",
       [&](auto* r) { TDataManip::TimeStepAdvance(&source, r, 2); },
       {{1, 2}, {2, 3}, {3, 4}},
       {10, 20, 30}},
      {"lag 4", [&](auto* r) { TDataManip::TimeStepLag(&source, r, 4); }, {{4, 3, 2, 1}}, {40}},
      {"advance 4",
       [&](auto* r) { TDataManip::TimeStepAdvance(&source, r, 4); },
       {{1, 2, 3, 4}},
       {10}},
      {"lag 1",
       [&](auto* r) { TDataManip::TimeStepLag(&source, r, 1); },
       {{1}, {2}, {3}, {4}},
       {10, 20, 30, 40}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Data> result;
    c.op(&result);
    ASSERT_NE(result, nullptr) << c.name;
    EXPECT_EQ(result->GetNumRows(), static_cast<int>(c.inputs.size())) << c.name;
    EXPECT_TRUE(result->HasLabels()) << c.name;
    EXPECT_EQ(InputRows(*result), c.inputs) << c.name;
    EXPECT_EQ(OutputColumn(*result, 0), c.outputs) << c.name;
    // The labels go with the outputs: row t's label is its number t + 1.
    for (int r = 0; r < result->GetNumDataRows(); ++r) {
      // An output divided by 10 gives the row's number, so output 30 must carry label "3". This
      // shows that each label moves with its output row rather than staying at its index.
      EXPECT_EQ(LabelText(*result, r), std::to_string(static_cast<int>(c.outputs[r] / 10)));
    }
  }
  // The source's rows are only read, never rewritten.
  EXPECT_EQ(InputRows(source), (std::vector<std::vector<double>>{{1}, {2}, {3}, {4}}));
}

TEST_F(TDataManipTest, TimeWindowsOverAWrappedTableFollowTheAppendOrder) {
  Data source(3, 1, 0, false);
  // Capacity 3 and four appends: the fourth value overwrites physical row 0, so storage holds 4,
  // 2, 3 while the append order is 2, 3, 4.
  for (double v : {1.0, 2.0, 3.0, 4.0}) source.AppendRow(&v, nullptr, nullptr);  // 4 in row 0
  std::unique_ptr<Data> result;
  TDataManip::TimeStepLag(&source, &result, 2);
  // The windows are {3, 2} and {4, 3}, newest first, so the lag follows append order, not the
  // physical row order.
  EXPECT_EQ(InputRows(*result), (std::vector<std::vector<double>>{{3, 2}, {4, 3}}));
}

TEST_F(TDataManipTest, ExtractTakesColumnsInTheGivenOrder) {
  // Capacity 5 with 3 data rows, so the result's row count shows whether Extract keeps the
  // source's capacity.
  std::unique_ptr<Data> source = Numbered(3, 0.0, true, 5);
  const int selected[] = {0};
  source->SelectInputColumns(1, selected);  // ignored by Extract

  std::unique_ptr<Data> reversed;
  const int cols[] = {1, 0};
  // The single-list form picks input columns in the order given and keeps every output. The return
  // value is the result pointer that was passed in.
  EXPECT_EQ(TDataManip::Extract(source.get(), &reversed, 2, cols), &reversed);
  // Five rows: the copy keeps the source's capacity, not just its three data rows.
  EXPECT_EQ(reversed->GetNumRows(), 5);
  EXPECT_EQ(InputRows(*reversed), (std::vector<std::vector<double>>{{0.5, 0}, {1.5, 1}, {2.5, 2}}));
  EXPECT_EQ(OutputColumn(*reversed, 0), (std::vector<double>{0, -1, -2}));
  EXPECT_TRUE(reversed->HasLabels());
  // The copy stores labels, yet row 0's list, "0" in the source, comes back empty while the source
  // has an input selection.
  EXPECT_EQ(LabelText(*reversed, 0), "");

  std::unique_ptr<Data> picked;
  const int in[] = {1};
  const int out[] = {0};
  // When an output list is given as well, only the listed outputs are copied, and the copy is made
  // without label storage.
  TDataManip::Extract(source.get(), &picked, 1, in, 1, out);
  EXPECT_EQ(InputRows(*picked), (std::vector<std::vector<double>>{{0.5}, {1.5}, {2.5}}));
  EXPECT_EQ(OutputColumn(*picked, 0), (std::vector<double>{0, -1, -2}));
  EXPECT_FALSE(picked->HasLabels());

  std::unique_ptr<Data> none;
  // Zero columns on both sides is accepted: the copy keeps the three data rows but has no inputs
  // or outputs.
  TDataManip::Extract(source.get(), &none, 0, nullptr, 0, nullptr);
  EXPECT_EQ(none->GetNumDataRows(), 3);
  EXPECT_EQ(none->GetNumInputs(), 0);
  EXPECT_EQ(none->GetNumOutputs(), 0);
}

TEST_F(TDataManipTest, GetFirstRowsAndConcatenateReadInOrder) {
  std::unique_ptr<Data> a = Numbered(4, 0.0);
  std::unique_ptr<Data> b = Numbered(2, 10.0);

  std::unique_ptr<Data> first;
  TDataManip::GetFirstRows(3, a.get(), &first);
  // Unlike Extract, GetFirstRows sizes the result to exactly the rows taken.
  EXPECT_EQ(first->GetNumRows(), 3);
  EXPECT_EQ(InputRows(*first), (std::vector<std::vector<double>>{{0, 0.5}, {1, 1.5}, {2, 2.5}}));
  EXPECT_EQ(LabelText(*first, 2), "2");

  std::unique_ptr<Data> none;
  // Taking zero rows is allowed and gives a table with no rows at all, which Concatenate then
  // accepts as contributing nothing.
  TDataManip::GetFirstRows(0, a.get(), &none);
  EXPECT_EQ(none->GetNumRows(), 0);

  std::unique_ptr<Data> joined;
  Data* const tables[] = {a.get(), b.get(), none.get()};
  TDataManip::Concatenate(3, tables, &joined);
  // Tables are joined in array order: a's four rows, then b's two. Row 4 is b's first row,
  // labelled "10".
  EXPECT_EQ(joined->GetNumRows(), 6);
  EXPECT_EQ(OutputColumn(*joined, 0), (std::vector<double>{0, -1, -2, -3, -10, -11}));
  EXPECT_EQ(LabelText(*joined, 4), "10");
}

// Through a selection of input column 1, slot 0 receives column 1 and slot 1, outside the
// selection, becomes zero. Row 0's {1, 1.5} therefore reads as {1.5, 0}, and each result still has
// two input columns.
TEST_F(TDataManipTest, ReadsThroughASelectionFillTheRemainingColumnsWithZeros) {
  std::unique_ptr<Data> source = Numbered(3, 1.0);
  const int selected[] = {1};
  source->SelectInputColumns(1, selected);
  const std::vector<std::vector<double>> expected = {{1.5, 0}, {2.5, 0}, {3.5, 0}};
  const int sizes[] = {3};
  Data* const tables[] = {source.get()};

  std::unique_ptr<Data> first;
  std::unique_ptr<Data> joined;
  std::unique_ptr<Data> subsets[1];
  std::unique_ptr<Data> shuffled;
  TDataManip::GetFirstRows(3, source.get(), &first);
  TDataManip::Concatenate(1, tables, &joined);
  TDataManip::Divide(source.get(), 1, sizes, subsets);
  TDataManip::Shuffle(source.get(), &shuffled);
  EXPECT_EQ(InputRows(*first), expected);
  EXPECT_EQ(InputRows(*joined), expected);
  EXPECT_EQ(InputRows(*subsets[0]), expected);
  // Shuffle's order depends on the seed, so only the multiset of rows is compared.
  std::multiset<std::vector<double>> rows;
  for (const auto& row : InputRows(*shuffled)) rows.insert(row);
  EXPECT_EQ(rows, std::multiset<std::vector<double>>(expected.begin(), expected.end()));
  // Reads under an input selection return no labels.
  EXPECT_EQ(LabelText(*first, 0), "");
  EXPECT_EQ(LabelText(*shuffled, 0), "");
}

TEST_F(TDataManipTest, DivideCutsConsecutiveRuns) {
  std::unique_ptr<Data> source = Numbered(10);
  std::unique_ptr<Data> results[2];
  const int sizes[] = {3, 4};
  // Subsets are consecutive runs from the oldest row. Sizes 3 and 4 take rows 0-2 and 3-6 of ten,
  // and rows 7-9 go unused.
  TDataManip::Divide(source.get(), 2, sizes, results);
  EXPECT_EQ(OutputColumn(*results[0], 0), (std::vector<double>{0, -1, -2}));
  EXPECT_EQ(OutputColumn(*results[1], 0), (std::vector<double>{-3, -4, -5, -6}));
  // Subsets are built without label storage, even though the source has labels.
  EXPECT_FALSE(results[1]->HasLabels());

  std::unique_ptr<Data> all[1];
  const int everything[] = {10};
  // One subset may take every data row.
  TDataManip::Divide(source.get(), 1, everything, all);
  EXPECT_EQ(all[0]->GetNumRows(), 10);
}

TEST_F(TDataManipTest, ShuffleIsAPermutationDrawingOncePerRow) {
  std::unique_ptr<Data> source = Numbered(50);
  std::unique_ptr<Data> result;
  // Exactly one draw per data row: 50 here, 1 for a single row and 0 for an empty table.
  EXPECT_EQ(DrawsMadeBy([&] { TDataManip::Shuffle(source.get(), &result); }), 50);
  ASSERT_EQ(result->GetNumDataRows(), 50);
  // The shuffled result carries no input selection.
  EXPECT_EQ(result->GetNumSelectedInputs(), -1);

  std::set<int> seen;
  bool moved = false;
  for (int r = 0; r < 50; ++r) {
    double in = 0.0;
    double out = 0.0;
    result->GetInputDatum(r, 0, in);
    result->GetOutputDatum(r, 0, out);
    // Numbered sets each output to the negated first input, so this holds only if a row's inputs
    // and outputs move together.
    EXPECT_EQ(out, -in);                                                     // rows stay whole
    EXPECT_EQ(LabelText(*result, r), std::to_string(static_cast<int>(in)));  // labels too
    seen.insert(static_cast<int>(in));
    moved = moved || in != r;
  }
  // Fifty distinct first inputs mean each source row appears exactly once.
  EXPECT_EQ(seen.size(), 50u);
  // With this seed, at least one row leaves its place.
  EXPECT_TRUE(moved);
  EXPECT_EQ(OutputColumn(*source, 0)[7], -7.0);  // the source keeps its rows

  std::unique_ptr<Data> single = Numbered(1, 5.0);
  std::unique_ptr<Data> copy;
  EXPECT_EQ(DrawsMadeBy([&] { TDataManip::Shuffle(single.get(), &copy); }), 1);
  EXPECT_EQ(InputRows(*copy), InputRows(*single));
  EXPECT_EQ(LabelText(*copy, 0), "5");

  Data empty(4, 2, 1, false);
  // An empty source still yields a result table, with zero rows; it does not keep the source's
  // capacity of 4.
  EXPECT_EQ(DrawsMadeBy([&] { TDataManip::Shuffle(&empty, &copy); }), 0);
  EXPECT_EQ(copy->GetNumRows(), 0);
}

TEST_F(TDataManipTest, RecombineDrawsDistinctRowsOfEveryClass) {
  // Class c holds the values 1000 c + i.
  std::unique_ptr<Data> classes[] = {Numbered(10, 0.0), Numbered(6, 1000.0), Numbered(5, 2000.0)};
  Data* const tables[] = {classes[0].get(), classes[1].get(), classes[2].get()};
  struct Case {
    std::vector<int> examples;
  };
  // The cases cover a mixed draw, all ten rows of class 0 with none from class 1, and an empty
  // sample.
  for (const Case& c : {Case{{4, 3, 5}}, Case{{10, 0, 1}}, Case{{0, 0, 0}}}) {
    std::unique_ptr<Data> sample;
    const int draws =
        DrawsMadeBy([&] { TDataManip::Recombine(&sample, 3, tables, c.examples.data()); });
    const int total = c.examples[0] + c.examples[1] + c.examples[2];
    // One draw per row of every class, 10 + 6 + 5 = 21, then one per sampled row. For {4, 3, 5}
    // that is 21 + 12 = 33.
    EXPECT_EQ(draws, 10 + 6 + 5 + total);
    ASSERT_EQ(sample->GetNumDataRows(), total);
    std::map<int, std::set<int>> perClass;
    for (int r = 0; r < total; ++r) {
      double in = 0.0;
      sample->GetInputDatum(r, 0, in);
      // The sets hold distinct rows, so a row drawn twice would show up as a short count for its
      // class.
      perClass[static_cast<int>(in) / 1000].insert(static_cast<int>(in));
      EXPECT_EQ(LabelText(*sample, r), std::to_string(static_cast<int>(in)));
    }
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(static_cast<int>(perClass[k].size()), c.examples[k]) << "class " << k;
    }
  }
  // The class tables are left as they were.
  EXPECT_EQ(OutputColumn(*classes[1], 0),
            (std::vector<double>{-1000, -1001, -1002, -1003, -1004, -1005}));
}

// A table whose sequential reads differ from its stored rows: every input
// read comes out negated.
class TNegatingReads : public Data {
 public:
  using Data::Data;
  // Reads the row as Data does, then negates every input. A result built through GetNextRow
  // therefore differs from one copied straight from storage.
  void GetNextRow(double* inputs, double* outputs, TLabelList** labels) override {
    Data::GetNextRow(inputs, outputs, labels);
    for (int c = 0; c < GetNumInputs(); ++c) inputs[c] = -inputs[c];
  }
};

// Rows {base + i, base + i + 0.5} -> -(base + i), labelled "<base + i>" when
// the table stores labels, appended to a table of the given class.
template <class Table>
std::unique_ptr<Data> ClassTable(int appended, int capacity, double base, bool labels) {
  // Appending more rows than the capacity wraps the table, which Numbered never does. The template
  // lets the same rows go into TNegatingReads.
  auto table = std::make_unique<Table>(capacity, 2, 1, labels);
  for (int i = 0; i < appended; ++i) {
    const double ins[] = {base + i, base + i + 0.5};
    const double out = -(base + i);
    const TLabelList label(std::to_string(static_cast<int>(base) + i).c_str(), i);
    table->AppendRow(ins, &out, &label);
  }
  return table;
}

// Everything a reader can see of a table: every physical row with its
// labels, the counters and the cursor.
std::vector<std::string> Snapshot(Data& table) {
  // The counters, window bounds, change counter and cursor come first. A step that moves a class
  // table's cursor or counts a change therefore shows up in the comparison.
  std::vector<std::string> seen = {
      std::to_string(table.GetNumRows()),   std::to_string(table.GetNumDataRows()),
      std::to_string(table.MbrNdxFirstRow), std::to_string(table.MbrNdxLastRow),
      std::to_string(table.MbrNdxChanges),  std::to_string(table.MbrNdxCurrentRow)};
  for (int r = 0; r < table.GetNumRows(); ++r) {
    // Three values per row, two inputs then the single output: the shape that ClassTable builds.
    double values[3] = {};
    table.GetInputRow(r, values);
    table.GetOutputRow(r, values + 2);
    for (const double v : values) seen.push_back(std::to_string(v));
    if (table.HasLabels()) seen.push_back(LabelText(table, r));
  }
  return seen;
}

// The sample as the operations Recombine stands for build it: every class
// shuffled, the first rows of each shuffle, joined, and the join shuffled.
void RecombineStepByStep(std::unique_ptr<Data>* result, int classes, Data* const* tables,
                         const int* examples) {
  // Every class is shuffled before any rows are taken. This keeps the draws in Recombine's order:
  // each class shuffle first, then the final shuffle of the joined sample.
  std::vector<std::unique_ptr<Data>> shuffled(classes);
  std::vector<std::unique_ptr<Data>> first(classes);
  std::vector<Data*> firstTables(classes);
  for (int i = 0; i < classes; ++i) TDataManip::Shuffle(tables[i], &shuffled[i]);
  for (int i = 0; i < classes; ++i) {
    TDataManip::GetFirstRows(examples[i], shuffled[i].get(), &first[i]);
    firstTables[i] = first[i].get();
  }
  std::unique_ptr<Data> joined;
  TDataManip::Concatenate(classes, firstTables.data(), &joined);
  TDataManip::Shuffle(joined.get(), result);
}

TEST_F(TDataManipTest, RecombineMatchesShufflingSamplingAndJoiningStepByStep) {
  // A wrapped window, a table with room to spare and a full one; with and
  // without labels, with an input selection, and with overridden reads.
  struct Kind {
    const char* name;
    bool labels;
    bool selection;
    bool negating;
  };
  auto make = [](const Kind& kind) {
    std::vector<std::unique_ptr<Data>> tables;
    // Pairs of {appended, capacity}: 7 rows into 4 wraps, 5 into 8 leaves room, and 6 into 6 is
    // exactly full.
    const int shapes[3][2] = {{7, 4}, {5, 8}, {6, 6}};
    for (int k = 0; k < 3; ++k) {
      const double base = 1000.0 * k;
      tables.push_back(
          kind.negating ? ClassTable<TNegatingReads>(shapes[k][0], shapes[k][1], base, kind.labels)
                        : ClassTable<Data>(shapes[k][0], shapes[k][1], base, kind.labels));
      const int second[] = {1};
      // The selection goes on classes 0 and 2 only, so class 1 is read in full while the other two
      // are read through the selection.
      if (kind.selection && k != 1) tables.back()->SelectInputColumns(1, second);
    }
    return tables;
  };
  const Kind kinds[] = {{"plain", false, false, false},
                        {"labels", true, false, false},
                        {"selection", true, true, false},
                        {"overridden reads", true, false, true}};
  // {4, 5, 6} takes every row each class holds: 4 after wrapping, then 5 and 6.
  const std::vector<int> examples[] = {{3, 2, 1}, {4, 5, 0}, {0, 0, 0}, {4, 5, 6}};
  for (const Kind& kind : kinds) {
    for (const std::vector<int>& c : examples) {
      std::vector<std::vector<std::string>> seen[2];
      unsigned nextDraw[2] = {};
      for (int route = 0; route < 2; ++route) {
        // Each route rebuilds fresh tables and reseeds, so neither route sees the other's cursor
        // moves or draws.
        std::vector<std::unique_ptr<Data>> classes = make(kind);
        Data* const tables[] = {classes[0].get(), classes[1].get(), classes[2].get()};
        std::srand(kSeed);
        std::unique_ptr<Data> sample;
        if (route == 0) {
          TDataManip::Recombine(&sample, 3, tables, c.data());
        } else {
          RecombineStepByStep(&sample, 3, tables, c.data());
        }
        // The draw after the operation shows whether both routes used the same number of draws.
        nextDraw[route] = static_cast<unsigned>(std::rand());
        seen[route].push_back(Snapshot(*sample));
        // The class tables are snapshotted too, so any effect on the sources must match between
        // the routes as well.
        for (Data* table : tables) seen[route].push_back(Snapshot(*table));
      }
      EXPECT_EQ(seen[0], seen[1]) << kind.name << ": " << c[0] << " " << c[1] << " " << c[2];
      EXPECT_EQ(nextDraw[0], nextDraw[1]) << kind.name;
    }
  }
  // Too few rows in one class: the error of the step that takes the rows.
  std::vector<std::unique_ptr<Data>> classes = make(kinds[0]);
  Data* const tables[] = {classes[0].get(), classes[1].get(), classes[2].get()};
  // Class 1 holds 5 rows, so asking for 6 fails in the step that takes the first rows, and the
  // error carries that step's location.
  const int tooMany[] = {1, 6, 1};
  std::unique_ptr<Data> sample;
  ExpectException([&] { TDataManip::Recombine(&sample, 3, tables, tooMany); }, "Insufficient rows",
                  kBad, "TDataManip::GetFirstRows");
  // The failure leaves the result pointer null.
  EXPECT_EQ(sample, nullptr);
}

TEST_F(TDataManipTest, FailedChecksRaiseAndStoreNothing) {
  std::unique_ptr<Data> source = Numbered(4);
  std::unique_ptr<Data> small = Numbered(2);
  // One input column instead of two, so joining this table with a two-input table fails the column
  // check. FillWithZeros gives it two data rows.
  Data narrow(2, 1, 1, false);
  narrow.FillWithZeros();
  const int ok[] = {0, 1};
  const int tooFar[] = {2};
  const int negative[] = {-1};
  const int examples[] = {3, 3};
  Data* const pair[] = {source.get(), small.get()};
  Data* const mixed[] = {source.get(), &narrow};
  Data* const withNull[] = {source.get(), nullptr};
  std::unique_ptr<Data> kept = std::make_unique<Data>(1, 1, 1, false);
  Data* const keptAddress = kept.get();
  // Every case writes through this pointer, which already holds a table. After each failure it
  // must still hold the same object, which shows that nothing replaced it.
  std::unique_ptr<Data>* result = &kept;
  struct Case {
    std::function<void()> op;
    const char* message;
    const char* kind;
    const char* location;
  };
  // A lag of 5 needs five rows and the source has four; zero or negative steps are refused. The
  // source has two inputs and one output, so input columns 2 and -1 and output column 1 are out of
  // range. Recombine refuses a single class, and with two classes, small's 2 rows cannot supply 3.
  const Case cases[] = {
      {[&] { TDataManip::TimeStepLag(source.get(), result, 5); }, "Insufficient rows", kBad,
       "TDataManip::TimeStepLag"},
      {[&] { TDataManip::TimeStepLag(source.get(), result, 0); }, "Invalid number of time steps",
       kBad, "TDataManip::TimeStepLag"},
      {[&] { TDataManip::TimeStepLag(nullptr, result, 1); }, "Data source null", kNull,
       "TDataManip::TimeStepLag"},
      {[&] { TDataManip::TimeStepAdvance(source.get(), result, 5); }, "Insufficient rows", kBad,
       "TDataManip::TimeStepAdvance"},
      {[&] { TDataManip::TimeStepAdvance(source.get(), result, -2); },
       "Invalid number of time steps", kBad, "TDataManip::TimeStepAdvance"},
      {[&] { TDataManip::Extract(source.get(), result, 3, ok); }, "Invalid data column", kBad,
       "TDataManip::Extract"},
      {[&] { TDataManip::Extract(source.get(), result, 1, tooFar); }, "Invalid data column", kBad,
       "TDataManip::Extract"},
      {[&] { TDataManip::Extract(source.get(), result, 1, negative); }, "Invalid data column", kBad,
       "TDataManip::Extract"},
      {[&] { TDataManip::Extract(nullptr, result, 1, ok); }, "Data source null", kNull,
       "TDataManip::Extract"},
      {[&] { TDataManip::Extract(source.get(), result, 2, ok, 2, ok); }, "Invalid data column",
       kBad, "TDataManip::Extract"},
      {[&] { TDataManip::Extract(source.get(), result, 1, tooFar, 1, ok); }, "Invalid data column",
       kBad, "TDataManip::Extract"},
      {[&] { TDataManip::Extract(source.get(), result, 1, ok, 1, negative); },
       "Invalid data column", kBad, "TDataManip::Extract"},
      {[&] { TDataManip::GetFirstRows(5, source.get(), result); }, "Insufficient rows", kBad,
       "TDataManip::GetFirstRows"},
      {[&] { TDataManip::GetFirstRows(-1, source.get(), result); }, "Invalid number of rows", kBad,
       "TDataManip::GetFirstRows"},
      {[&] { TDataManip::Concatenate(0, pair, result); }, "Invalid number of tables", kBad,
       "TDataManip::Concatenate"},
      {[&] { TDataManip::Concatenate(2, mixed, result); }, "Inconsistent data columns", kBad,
       "TDataManip::Concatenate"},
      {[&] { TDataManip::Concatenate(2, withNull, result); }, "Data source null", kNull,
       "TDataManip::Concatenate"},
      {[&] { TDataManip::Recombine(result, 1, pair, examples); }, "Insufficient number of classes",
       kBad, "TDataManip::Recombine"},
      {[&] { TDataManip::Recombine(result, 2, pair, examples); }, "Insufficient rows", kBad,
       "TDataManip::GetFirstRows"},
      {[&] { TDataManip::Recombine(result, 2, mixed, ok); }, "Inconsistent data columns", kBad,
       "TDataManip::Concatenate"},
  };
  for (const Case& c : cases) {
    ExpectException(c.op, c.message, c.kind, c.location);
    EXPECT_EQ(kept.get(), keptAddress) << c.message;
  }
  // The class count is checked before any draw is made.
  EXPECT_EQ(DrawsMadeBy([&] {
              ExpectException([&] { TDataManip::Recombine(result, 1, pair, examples); },
                              "Insufficient number of classes", kBad, "TDataManip::Recombine");
            }),
            0);
}

// Every count and size is checked before any subset is created, so each failing case leaves both
// result slots null.
TEST_F(TDataManipTest, DivideChecksEverySizeBeforeCreatingAnything) {
  std::unique_ptr<Data> source = Numbered(10);
  struct Case {
    int count;
    std::vector<int> sizes;
    const char* message;
  };
  // Sizes must be positive, and their total must not exceed the data rows: 6 + 5 = 11 is more than
  // 10. Two sizes of 2147483647 cannot be summed in an int, yet are still reported as exceeding
  // the data rows.
  const Case cases[] = {
      {0, {3}, "Invalid number of subsets"},
      {-1, {3}, "Invalid number of subsets"},
      {2, {0, 3}, "Invalid number of subset rows"},
      {2, {3, 0}, "Invalid number of subset rows"},
      {2, {3, -4}, "Invalid number of subset rows"},
      {2, {6, 5}, "Total subset rows exceeds data rows in source"},
      {2, {2147483647, 2147483647}, "Total subset rows exceeds data rows in source"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Data> results[2];
    ExpectException([&] { TDataManip::Divide(source.get(), c.count, c.sizes.data(), results); },
                    c.message, kBad, "TDataManip::Divide");
    EXPECT_EQ(results[0], nullptr) << c.message;
    EXPECT_EQ(results[1], nullptr) << c.message;
  }
}

// A null source for the Extract form with an output list, for Divide or for Shuffle ends the
// process on an assertion whose text names the pointer. By contrast, TimeStepLag, the single-list
// Extract and Concatenate throw a TException.
TEST(TDataManipDeathTest, NullSourcesAreAssertionFailures) {
  std::unique_ptr<Data> result;
  std::unique_ptr<Data> results[1];
  const int sizes[] = {1};
  EXPECT_DEATH(TDataManip::Extract(nullptr, &result, 0, nullptr, 0, nullptr),
               "PtrDatOriginal != 0");
  EXPECT_DEATH(TDataManip::Divide(nullptr, 1, sizes, results), "PtrDatSource != 0");
  EXPECT_DEATH(TDataManip::Shuffle(nullptr, &result), "PtrDatSource != 0");
}

}  // namespace
}  // namespace varnel
