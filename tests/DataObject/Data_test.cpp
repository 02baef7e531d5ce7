/*
 * Tests Data, a fixed-capacity table whose rows hold input and output columns and, optionally, a
 * list of labels. Appends fill the rows and then overwrite the oldest, and MbrNdxFirstRow and
 * MbrNdxLastRow mark the ring window. The sequential cursor (ResetCursor, GetNextRow,
 * GetPreviousRow, GetCurrentRow, MoveCursor, NextRowsInPlace) walks that window from oldest to
 * newest and wraps. Indexed reads and writes raise range errors before anything changes, and
 * MbrNdxChanges rises on every write but never on a read. Column selections reshape sequential
 * reads, and Clone copies rows, selections, cursor and counter into separate storage.
 */
#include "DataObject/Data.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "errors/TException.h"
#include "errors/TOutOfMemory.h"
#include "tests/support/LittleMemory.h"

namespace varnel {
namespace {

// The kind every failure in these tests is expected to carry.
constexpr char kBad[] = "Bad Parameter";

// Runs op and expects exactly this TException.
void ExpectException(const std::function<void()>& op, const std::string& message,
                     const std::string& location) {
  // Also requires the exception's details to be null. Exceptions other than TException are not
  // caught here and fail the test.
  try {
    op();
    ADD_FAILURE() << "no exception, expected " << message << " at " << location;
  } catch (const TException& e) {
    EXPECT_EQ(e.message, message) << location;
    EXPECT_EQ(e.kind, kBad) << location;
    EXPECT_EQ(e.location, location);
    EXPECT_EQ(e.details, nullptr);
  }
}

// Appends rows numbered v = from ... to: every input holds v, every output
// 10 * v, and the label is the text "r<v>".
void AppendNumbered(Data& table, int from, int to) {
  // The input and output vectors take the table's own column counts, so one helper serves any
  // shape; with 0 outputs the output vector is empty. Every label has value 1.0.
  for (int v = from; v <= to; ++v) {
    const std::vector<double> ins(table.GetNumInputs(), v);
    const std::vector<double> outs(table.GetNumOutputs(), 10.0 * v);
    const TLabelList labels(("r" + std::to_string(v)).c_str(), 1.0);
    table.AppendRow(ins.data(), outs.data(), &labels);
  }
}

// The inputs that n calls of GetNextRow yield after ResetCursor.
std::vector<double> ReadInOrder(Data& table, int n) {
  // Starts from ResetCursor. n may exceed the data rows, so that the wrap back to the oldest row
  // shows. Outputs and labels are passed as null.
  std::vector<double> seen;
  table.ResetCursor();
  for (int i = 0; i < n; ++i) {
    double in = -1.0;
    table.GetNextRow(&in, nullptr, nullptr);
    seen.push_back(in);
  }
  return seen;
}

TEST(DataTest, NewTableHoldsZeroRowsThatCanBeRead) {
  // A new table has its whole capacity as readable zero rows, but none of them counts as a data
  // row. A selection count of -1 means no selection, and each row already has an empty label list.
  Data table(3, 2, 1, true);
  EXPECT_EQ(table.GetNumRows(), 3);
  EXPECT_EQ(table.GetNumDataRows(), 0);
  EXPECT_EQ(table.GetNumInputs(), 2);
  EXPECT_EQ(table.GetNumOutputs(), 1);
  EXPECT_TRUE(table.HasLabels());
  EXPECT_EQ(table.GetNumSelectedInputs(), -1);
  EXPECT_EQ(table.GetNumSelectedOutputs(), -1);
  double value = -1.0;
  table.GetInputDatum(2, 1, value);
  EXPECT_EQ(value, 0.0);
  TLabelList* labels = nullptr;
  table.GetLabels(2, &labels);
  ASSERT_NE(labels, nullptr);
  EXPECT_EQ(labels->count, 0);
}

TEST(DataTest, NegativeSizesAreRefused) {
  // Each negative size raises from the constructor, with a message naming which size was refused.
  ExpectException([] { Data(-1, 1, 1, false); }, "Invalid Data Row", "Data::Data");
  ExpectException([] { Data(1, -1, 1, false); }, "Invalid Input Data Column", "Data::Data");
  ExpectException([] { Data(1, 1, -1, false); }, "Invalid Output Data Column", "Data::Data");
}

// A table larger than the memory is an error that says what it is, not an
// assertion.
#ifdef VARNEL_LITTLE_MEMORY_TESTS
TEST(DataDeathTest, ATableTooLargeForTheMemoryNamesItsSize) {
  // Inside testing_support::InLittleMemory, the constructor must end the process with exit code 3
  // and exactly this message.
  EXPECT_EXIT(testing_support::InLittleMemory([] { Data table(10000000, 100, 2, false); }),
              testing::ExitedWithCode(3),
              "^Not enough memory for a table of 10000000 rows of 100 inputs and 2 outputs$");
}
#endif

TEST(DataTest, AppendFillsThenRollsOverTheOldestRow) {
  Data table(3, 1, 1, true);
  AppendNumbered(table, 1, 3);
  EXPECT_EQ(table.GetNumDataRows(), 3);
  // After three appends into capacity 3, the window covers rows 0-2.
  EXPECT_EQ(table.MbrNdxFirstRow, 0);
  EXPECT_EQ(table.MbrNdxLastRow, 2);

  AppendNumbered(table, 4, 4);
  EXPECT_EQ(table.GetNumDataRows(), 3);
  // The fourth append overwrites row 0, the oldest. The first row moves to 1 and the last to 0, so
  // last < first marks a wrapped table, while the data row count stays 3.
  EXPECT_EQ(table.MbrNdxFirstRow, 1);
  EXPECT_EQ(table.MbrNdxLastRow, 0);
  double value = 0.0;
  table.GetInputDatum(0, 0, value);
  EXPECT_EQ(value, 4.0);
  table.GetOutputDatum(0, 0, value);
  EXPECT_EQ(value, 40.0);
  TLabelList* labels = nullptr;
  table.GetLabels(0, &labels);
  ASSERT_EQ(labels->count, 1);
  // Row 0's output and labels are replaced along with its input.
  EXPECT_EQ(labels->labels[0].text, "r4");
}

TEST(DataTest, WrappedWindowIsARingReadOldestToNewest) {
  Data table(3, 1, 1, false);
  AppendNumbered(table, 1, 5);  // window 3, 4, 5 in rows 2, 0, 1
  ASSERT_LT(table.MbrNdxLastRow, table.MbrNdxFirstRow);
  // All three physical rows are valid, even though the window starts at row 2.
  for (int row = 0; row < 3; ++row) EXPECT_TRUE(table.IsValidRow(row)) << row;
  EXPECT_FALSE(table.IsValidRow(3));
  EXPECT_FALSE(table.IsValidRow(-1));

  // Reads follow window order 3, 4, 5, then wrap to the oldest again.
  EXPECT_EQ(ReadInOrder(table, 4), (std::vector<double>{3, 4, 5, 3}));

  // The cursor rests on the row last read. ResetCursor puts it on the newest row, GetNextRow steps
  // forward and then reads, and GetPreviousRow steps back and then reads. Here row 2 (3) is read,
  // then row 1 (5) and row 0 (4).
  table.ResetCursor();
  double in = 0.0;
  table.GetNextRow(&in, nullptr, nullptr);  // the oldest
  table.GetPreviousRow(&in, nullptr);
  EXPECT_EQ(in, 5.0);
  table.GetPreviousRow(&in, nullptr);
  EXPECT_EQ(in, 4.0);

  // Every row of a wrapped table holds data, so a block reaches the last row.
  double ins[3][1];
  double outs[3][1];
  double* inRows[] = {ins[0], ins[1], ins[2]};
  double* outRows[] = {outs[0], outs[1], outs[2]};
  int nRows = -1;
  // Copies physical rows 1 to 10, clipped at row 2, the last physical row. That gives two rows, 5
  // then 3, in storage order rather than window order.
  table.GetBlock(inRows, outRows, 1, 10, &nRows);
  EXPECT_EQ(nRows, 2);
  EXPECT_EQ(ins[0][0], 5.0);
  EXPECT_EQ(ins[1][0], 3.0);
}

TEST(DataTest, CursorRunsOverTheDataRowsOnly) {
  Data table(5, 1, 0, false);
  AppendNumbered(table, 1, 3);
  // Only the three data rows are visited before the wrap, never the two empty physical rows.
  EXPECT_EQ(ReadInOrder(table, 4), (std::vector<double>{1, 2, 3, 1}));

  // Stepping back from the oldest row continues at the newest.
  table.ResetCursor();
  double in = 0.0;
  table.GetNextRow(&in, nullptr, nullptr);
  table.GetPreviousRow(&in, nullptr);
  EXPECT_EQ(in, 3.0);
  EXPECT_EQ(table.MbrNdxCurrentRow, 2);

  struct Case {
    int start;
    int step;
    int expected;
  };
  // The starts include 4, a physical row beyond the data rows, and the steps include ones far
  // larger than the table and the int extremes. Every result is one of the data rows 0-2. From 0,
  // a step of 3 comes back to 0 and a step of -1 lands on row 2.
  const Case cases[] = {
      {0, 1, 1},  {2, 1, 0}, {0, 3, 0}, {1, -1, 0},         {0, -1, 2},
      {0, -7, 2}, {4, 9, 2}, {0, 8, 0}, {0, 2147483647, 2}, {4, -2147483647 - 1, 2},
  };
  for (const Case& c : cases) {
    table.MbrNdxCurrentRow = c.start;
    table.MoveCursor(c.step);
    EXPECT_EQ(table.MbrNdxCurrentRow, c.expected) << c.start << " + " << c.step;
  }
}

// The rows handed out in place are those GetNextRow would copy, in runs that
// stop where the next row lies elsewhere in the table (here where the ring
// turns back to row 0 and where the data rows end), and the cursor goes on
// after them.
TEST(DataTest, NextRowsInPlaceAreTheNextRowsWhereTheyStand) {
  Data ring(4, 2, 1, false);
  AppendNumbered(ring, 1, 6);  // window 3, 4, 5, 6 in rows 2, 3, 0, 1
  Data partial(5, 2, 1, false);
  AppendNumbered(partial, 1, 3);
  struct Case {
    Data* table;
    int ask;
    std::vector<std::vector<double>> runs;  // the first input of each row, run by run
  };
  // With ask 3, the first run stops after rows 2 and 3 at the end of storage. The second run
  // covers rows 0, 1 and 2, because after the newest row 1 the cycle continues at the oldest row
  // 2, which is next in storage; then comes row 3. In the partial table a run ends at the last
  // data row, so asking for 5 yields 3 and the cursor wraps to row 0.
  const Case cases[] = {
      {&ring, 3, {{3, 4}, {5, 6, 3}, {4}}},
      {&ring, 1, {{3}, {4}, {5}}},
      {&partial, 5, {{1, 2, 3}, {1, 2, 3}}},
  };
  for (const Case& c : cases) {
    c.table->ResetCursor();
    for (const std::vector<double>& run : c.runs) {
      const double* ins = nullptr;
      const double* outs = nullptr;
      ASSERT_EQ(c.table->NextRowsInPlace(c.ask, &ins, &outs), static_cast<int>(run.size()));
      for (std::size_t k = 0; k < run.size(); ++k) {
        // Rows are stored back to back: with two inputs, row k's inputs start at 2k, and its
        // single output is at k.
        EXPECT_EQ(ins[2 * k], run[k]);
        EXPECT_EQ(ins[2 * k + 1], run[k]);
        EXPECT_EQ(outs[k], 10.0 * run[k]);
      }
    }
  }
  // GetNextRow goes on after a run.
  ring.ResetCursor();
  const double* ins = nullptr;
  const double* outs = nullptr;
  // Rows 2 and 3 are handed out, leaving the cursor on row 3, so the next read is row 0, value 5.
  ring.NextRowsInPlace(4, &ins, &outs);
  double in[2] = {0.0, 0.0};
  ring.GetNextRow(in, nullptr, nullptr);
  EXPECT_EQ(in[0], 5.0);
}

// A column selection, or a class that may read its rows its own way, leaves
// the reads to GetNextRow: nothing is handed out and the cursor stays.
TEST(DataTest, NextRowsInPlaceLeavesSelectionsAndOtherClassesToTheirReads) {
  // TOwnReads overrides nothing, yet as a class derived from Data it is still given no rows in
  // place.
  struct TOwnReads : Data {
    using Data::Data;
  };
  Data selected(3, 2, 1, false);
  AppendNumbered(selected, 1, 3);
  const int cols[] = {1, 0};
  selected.SelectInputColumns(2, cols);
  TOwnReads own(3, 2, 1, false);
  AppendNumbered(own, 1, 3);
  for (Data* table : {&selected, static_cast<Data*>(&own)}) {
    table->ResetCursor();
    const double* ins = nullptr;
    const double* outs = nullptr;
    // No rows are handed out and the cursor does not move, so the following GetNextRow still reads
    // the oldest row, value 1.
    EXPECT_EQ(table->NextRowsInPlace(2, &ins, &outs), 0);
    double in[2] = {0.0, 0.0};
    table->GetNextRow(in, nullptr, nullptr);
    EXPECT_EQ(in[0], 1.0);
  }
  // With capacity 0, asking for rows throws instead of returning 0.
  Data empty(0, 2, 1, false);
  const double* ins = nullptr;
  const double* outs = nullptr;
  ExpectException([&] { empty.NextRowsInPlace(1, &ins, &outs); }, "Invalid Data Row",
                  "Data::NextRowsInPlace");
}

TEST(DataTest, CursorOfSingleAndEmptyTables) {
  Data single(4, 1, 0, false);
  AppendNumbered(single, 7, 7);
  // A single data row is read again on every step, forward or back.
  EXPECT_EQ(ReadInOrder(single, 3), (std::vector<double>{7, 7, 7}));
  double in = 0.0;
  single.GetPreviousRow(&in, nullptr);
  EXPECT_EQ(in, 7.0);

  // An empty table's cursor runs over its zero rows.
  Data empty(3, 1, 0, false);
  empty.ResetCursor();
  // With no data rows, the cursor cycles over all three physical rows: 1, 2, 0, 1.
  for (int expected : {1, 2, 0, 1}) {
    empty.GetNextRow(&in, nullptr, nullptr);
    EXPECT_EQ(empty.MbrNdxCurrentRow, expected);
  }
  empty.MbrNdxCurrentRow = 0;
  empty.GetPreviousRow(&in, nullptr);
  // From row 0, a step back wraps to the last physical row.
  EXPECT_EQ(empty.MbrNdxCurrentRow, 2);
}

TEST(DataTest, TableWithoutRowsRefusesAppendAndSequentialReads) {
  Data table(0, 1, 1, true);
  double in = 0.0;
  double out = 0.0;
  ExpectException([&] { table.AppendRow(&in, &out, nullptr); }, "Invalid Data Row",
                  "Data::AppendRow");
  ExpectException([&] { table.GetNextRow(&in, &out, nullptr); }, "Invalid Data Row",
                  "Data::GetNextRow");
  ExpectException([&] { table.GetPreviousRow(&in, &out); }, "Invalid Data Row",
                  "Data::GetPreviousRow");
  ExpectException([&] { table.GetCurrentRow(&in, &out, nullptr); }, "Invalid Data Row",
                  "Data::GetCurrentRow");
  // MoveCursor and FillWithZeros do not throw on a table with no rows. The cursor stays at 0,
  // there are still no data rows, and a clone is equally empty.
  table.MoveCursor(3);
  table.FillWithZeros();
  EXPECT_EQ(table.MbrNdxCurrentRow, 0);
  EXPECT_EQ(table.GetNumDataRows(), 0);
  EXPECT_EQ(table.Clone()->GetNumRows(), 0);
}

TEST(DataTest, ReadsKeepTheChangeCounterAndWritesRaiseIt) {
  Data table(4, 2, 2, true);
  AppendNumbered(table, 1, 2);
  double buffer[2];
  TLabelList* labels = nullptr;
  int nRows = 0;
  double* rows[] = {buffer};
  // Every cursor operation counts as a read here, including ResetCursor, as does a GetBlock call
  // over rows 0..0.
  const std::vector<std::function<void()>> reads = {
      [&] { table.GetInputDatum(0, 0, buffer[0]); },
      [&] { table.GetOutputDatum(0, 0, buffer[0]); },
      [&] { table.GetLabels(0, &labels); },
      [&] { table.GetInputRow(0, buffer); },
      [&] { table.GetOutputRow(0, buffer); },
      [&] { table.GetBlock(rows, rows, 0, 0, &nRows); },
      [&] { table.GetNextRow(buffer, buffer, &labels); },
      [&] { table.GetPreviousRow(buffer, buffer); },
      [&] { table.GetCurrentRow(buffer, buffer, &labels); },
      [&] { table.ResetCursor(); },
  };
  // SetLabels with a null list, ClearLabels and FillWithZeros all count as writes, as does
  // AppendRow into a table with room.
  const std::vector<std::function<void()>> writes = {
      [&] { table.SetInputDatum(0, 0, 1.5); },
      [&] { table.SetOutputDatum(0, 1, 1.5); },
      [&] { table.SetLabels(0, nullptr); },
      [&] { table.ClearLabels(0); },
      [&] { table.AppendLabel(0, 1.0, "x"); },
      [&] { table.SetRow(1, buffer, nullptr, nullptr); },
      [&] { table.AppendRow(buffer, buffer, nullptr); },
      [&] { table.FillWithZeros(); },
  };
  for (size_t i = 0; i < reads.size(); ++i) {
    // Each call is measured on its own, against the counter value just before it.
    const int before = table.MbrNdxChanges;
    reads[i]();
    EXPECT_EQ(table.MbrNdxChanges, before) << "read " << i;
  }
  for (size_t i = 0; i < writes.size(); ++i) {
    const int before = table.MbrNdxChanges;
    writes[i]();
    EXPECT_GT(table.MbrNdxChanges, before) << "write " << i;
  }
}

TEST(DataTest, BadIndicesRaiseBeforeAnythingChanges) {
  Data table(3, 2, 1, true);
  Data bare(3, 2, 1, false);
  AppendNumbered(table, 1, 3);
  double value = 0.0;
  double buffer[4] = {-1, -1, -1, -1};
  TLabelList* labels = nullptr;
  const TLabelList list("a", 1.0);
  // Column 2 lies past both the two inputs and the single output.
  const int cols[] = {0, 2};
  struct Case {
    std::function<void()> op;
    const char* message;
    const char* location;
  };
  // A row index is checked before a column or label storage. Row -1 with column 9 reports the row,
  // and AppendLabel on row 7 of bare reports the row, even though bare stores no labels.
  const Case cases[] = {
      {[&] { table.GetInputDatum(3, 0, value); }, "Invalid Data Row", "Data::GetInputDatum"},
      {[&] { table.GetInputDatum(-1, 9, value); }, "Invalid Data Row", "Data::GetInputDatum"},
      {[&] { table.GetInputDatum(0, -1, value); }, "Invalid Input Data Column",
       "Data::GetInputDatum"},
      {[&] { table.GetInputDatum(0, 2, value); }, "Invalid Input Data Column",
       "Data::GetInputDatum"},
      {[&] { table.GetOutputDatum(3, 0, value); }, "Invalid Data Row", "Data::GetOutputDatum"},
      {[&] { table.GetOutputDatum(0, 1, value); }, "Invalid Output Data Column",
       "Data::GetOutputDatum"},
      {[&] { table.SetInputDatum(-1, 0, 5.0); }, "Invalid Data Row", "Data::SetInputDatum"},
      {[&] { table.SetInputDatum(0, 2, 5.0); }, "Invalid Input Data Column", "Data::SetInputDatum"},
      {[&] { table.SetOutputDatum(3, 5, 5.0); }, "Invalid Data Row", "Data::SetOutputDatum"},
      {[&] { table.SetOutputDatum(0, -1, 5.0); }, "Invalid Output Data Column",
       "Data::SetOutputDatum"},
      {[&] { table.GetLabels(3, &labels); }, "Invalid Data Row", "Data::GetLabels"},
      {[&] { table.SetLabels(3, &list); }, "Invalid Data Row", "Data::SetLabels"},
      {[&] { table.ClearLabels(-1); }, "Invalid Data Row", "Data::ClearLabels"},
      {[&] { table.AppendLabel(3, 1.0, "a"); }, "Invalid Data Row", "Data::AppendLabel"},
      {[&] { table.SetRow(3, buffer, buffer, &list); }, "Invalid Data Row", "Data::SetRow"},
      {[&] { table.GetInputRow(3, buffer); }, "Invalid Data Row", "Data::GetInputRow"},
      {[&] { table.GetInputRow(3, buffer, 2, cols); }, "Invalid Data Row", "Data::GetInputRow"},
      {[&] { table.GetInputRow(0, buffer, 2, cols); }, "Invalid Input Data Column",
       "Data::GetInputRow"},
      {[&] { table.GetOutputRow(-1, buffer); }, "Invalid Data Row", "Data::GetOutputRow"},
      {[&] { table.GetOutputRow(-1, buffer, 1, cols); }, "Invalid Data Row", "Data::GetOutputRow"},
      {[&] { table.GetOutputRow(0, buffer, 2, cols); }, "Invalid Output Data Column",
       "Data::GetOutputRow"},
      {[&] { bare.SetLabels(0, &list); }, "Labels Not Stored", "Data::SetLabels"},
      {[&] { bare.ClearLabels(0); }, "Labels Not Stored", "Data::ClearLabels"},
      {[&] { bare.AppendLabel(0, 1.0, "a"); }, "Labels Not Stored", "Data::AppendLabel"},
      {[&] { bare.AppendLabel(7, 1.0, "a"); }, "Invalid Data Row", "Data::AppendLabel"},
  };
  for (const Case& c : cases) {
    // After each failure, both tables' change counters must be unchanged.
    const int changes = table.MbrNdxChanges;
    const int bareChanges = bare.MbrNdxChanges;
    ExpectException(c.op, c.message, c.location);
    EXPECT_EQ(table.MbrNdxChanges, changes) << c.location;
    EXPECT_EQ(bare.MbrNdxChanges, bareChanges) << c.location;
  }
  // The list {0, 2} starts with a valid column, so an untouched buffer[0] shows the whole list is
  // checked before any value is copied.
  EXPECT_EQ(buffer[0], -1.0);  // failed column-list reads wrote nothing
  table.GetInputDatum(0, 0, value);
  EXPECT_EQ(value, 1.0);
  // Preset to a non-null address, so that the null the call writes is visible.
  TLabelList* bareLabels = &table.MbrDyaLabels[0];
  bare.GetLabels(0, &bareLabels);
  EXPECT_EQ(bareLabels, nullptr);
}

TEST(DataTest, LabelsMergeByExactText) {
  // One row with no input or output columns, used only for labels.
  Data table(1, 0, 0, true);
  table.AppendLabel(0, 1.0, "cat");
  table.AppendLabel(0, 2.0, "cat");
  table.AppendLabel(0, 0.5, "Cat");
  TLabelList* labels = nullptr;
  table.GetLabels(0, &labels);
  ASSERT_EQ(labels->count, 2);
  ASSERT_EQ(labels->labels.size(), 2u);
  EXPECT_EQ(labels->labels[0].text, "cat");
  // Entries with the same text merge by adding their values, 1 + 2 = 3. The comparison is
  // case-sensitive, so "Cat" becomes a second entry.
  EXPECT_EQ(labels->labels[0].value, 3.0);
  EXPECT_EQ(labels->labels[1].text, "Cat");

  // The table keeps its own copy: changing the given list later changes nothing.
  TLabelList given("dog", 4.0);
  table.SetLabels(0, &given);
  given.AppendLabel("emu", 1.0);
  table.GetLabels(0, &labels);
  ASSERT_EQ(labels->count, 1);
  EXPECT_EQ(labels->labels[0].text, "dog");

  // A null label list in SetRow empties the row's labels.
  table.SetRow(0, nullptr, nullptr, nullptr);
  table.GetLabels(0, &labels);
  EXPECT_EQ(labels->count, 0);
}

TEST(DataTest, SetRowCopiesOnlyTheGivenSides) {
  Data table(2, 2, 2, false);
  const double ins[] = {1, 2};
  const double outs[] = {3, 4};
  table.SetRow(1, ins, outs, nullptr);
  // Null inputs leave row 1's inputs at {1, 2}, while its outputs are overwritten with {1, 2}.
  table.SetRow(1, nullptr, ins, nullptr);
  double row[2];
  table.GetInputRow(1, row);
  EXPECT_EQ(row[0], 1.0);
  EXPECT_EQ(row[1], 2.0);
  table.GetOutputRow(1, row);
  EXPECT_EQ(row[0], 1.0);
  // Columns may repeat and come back in list order: {1, 1, 0} gives 2, 2, 1.
  const int cols[] = {1, 1, 0};
  double picked[3];
  table.GetInputRow(1, picked, 3, cols);
  EXPECT_EQ(picked[0], 2.0);
  EXPECT_EQ(picked[1], 2.0);
  EXPECT_EQ(picked[2], 1.0);
}

TEST(DataTest, InputSelectionShapesSequentialReads) {
  Data table(2, 4, 2, true);
  for (int r = 0; r < 2; ++r) {
    const double ins[] = {r + 0.0, r + 0.1, r + 0.2, r + 0.3};
    const double outs[] = {r + 10.0, r + 10.5};
    const TLabelList labels("row", r);
    table.AppendRow(ins, outs, &labels);
  }
  // With the selection {3, 0}, slot 0 gets column 3 and slot 1 gets column 0, so row 0 reads as
  // 0.3, 0.0.
  const int selected[] = {3, 0};
  table.SelectInputColumns(2, selected);
  EXPECT_EQ(table.GetNumSelectedInputs(), 2);
  int count = 0;
  std::vector<int> copy;
  table.GetInputSelection(&count, &copy);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(copy, (std::vector<int>{3, 0}));

  table.ResetCursor();
  double ins[4] = {-1, -1, -1, -1};
  double outs[2] = {-1, -1};
  TLabelList sentinel;
  TLabelList* labels = &sentinel;
  // Under an input selection, GetNextRow leaves the labels pointer as it was, while the outputs
  // come back in full because there is no output selection.
  table.GetNextRow(ins, outs, &labels);
  EXPECT_EQ(ins[0], 0.3);
  EXPECT_EQ(ins[1], 0.0);
  EXPECT_EQ(ins[2], -1.0);  // places past the selection are left alone
  EXPECT_EQ(ins[3], -1.0);
  EXPECT_EQ(outs[0], 10.0);
  EXPECT_EQ(outs[1], 10.5);
  EXPECT_EQ(labels, &sentinel);

  double again[4] = {-1, -1, -1, -1};
  // GetCurrentRow rereads row 0, the row just read, and does return its labels despite the
  // selection.
  table.GetCurrentRow(again, outs, &labels);
  EXPECT_EQ(again[0], 0.3);
  EXPECT_EQ(again[1], 0.0);
  EXPECT_EQ(again[2], -1.0);
  ASSERT_NE(labels, &sentinel);
  EXPECT_EQ(labels->labels[0].text, "row");

  // With both selections the outputs are picked too.
  const int outSelected[] = {1};
  // Only the first entry of selected, column 3, is used for the one input, and output column 1
  // goes to slot 0. The cursor moves on to row 1, giving 1.3 and 11.5.
  table.SetColumnSelection(1, selected, 1, outSelected);
  EXPECT_EQ(table.GetNumSelectedOutputs(), 1);
  outs[0] = outs[1] = -1.0;
  table.GetNextRow(ins, outs, nullptr);
  EXPECT_EQ(ins[0], 1.3);
  EXPECT_EQ(outs[0], 11.5);
  EXPECT_EQ(outs[1], -1.0);

  // Counts of 0 clear both selections back to -1.
  table.SetColumnSelection(0, nullptr, 0, nullptr);
  EXPECT_EQ(table.GetNumSelectedInputs(), -1);
  EXPECT_EQ(table.GetNumSelectedOutputs(), -1);
}

TEST(DataTest, SelectionOutsideTheTableFailsWithoutMovingTheCursor) {
  Data table(2, 2, 1, false);
  AppendNumbered(table, 1, 2);
  table.ResetCursor();
  double ins[8];
  double outs[8];
  const int badIn[] = {0, 2};
  const int goodIn[] = {1};
  const int badOut[] = {-1};
  // The selection is accepted even though column 2 does not exist; the error comes only at the
  // read.
  table.SelectInputColumns(2, badIn);
  ExpectException([&] { table.GetNextRow(ins, outs, nullptr); }, "Invalid Input Data Column",
                  "Data::GetNextRow");
  ExpectException([&] { table.GetCurrentRow(ins, outs, nullptr); }, "Invalid Input Data Column",
                  "Data::GetCurrentRow");
  table.SetColumnSelection(1, goodIn, 1, badOut);
  ExpectException([&] { table.GetPreviousRow(ins, outs); }, "Invalid Output Data Column",
                  "Data::GetPreviousRow");
  // None of the failed reads moves the cursor from the newest row, where ResetCursor left it.
  EXPECT_EQ(table.MbrNdxCurrentRow, table.MbrNdxLastRow);
}

TEST(DataTest, GetBlockClipsAtTheNewestRow) {
  Data table(8, 1, 1, false);
  AppendNumbered(table, 0, 5);  // newest row 5
  std::vector<double> ins(9, -1.0);
  std::vector<double> outs(9, -1.0);
  std::vector<double*> inRows;
  std::vector<double*> outRows;
  for (int i = 0; i < 9; ++i) {
    inRows.push_back(&ins[i]);
    outRows.push_back(&outs[i]);
  }
  struct Case {
    int first;
    int last;
    int copied;
  };
  // {2, 10} is clipped to rows 2-5, four rows; {0, 0} copies one row; a last row before the first
  // copies none. {7, 7} lies inside the capacity but past the newest row, so it copies none.
  for (const Case& c : {Case{2, 10, 4}, Case{0, 0, 1}, Case{4, 3, 0}, Case{7, 7, 0}}) {
    int nRows = -1;
    table.GetBlock(inRows.data(), outRows.data(), c.first, c.last, &nRows);
    EXPECT_EQ(nRows, c.copied) << c.first << ".." << c.last;
  }
  // A null count pointer is accepted. Each row is copied into the buffer that its row pointer
  // names.
  table.GetBlock(inRows.data(), outRows.data(), 2, 10, nullptr);
  EXPECT_EQ(ins[0], 2.0);
  EXPECT_EQ(ins[3], 5.0);
  EXPECT_EQ(outs[3], 50.0);
  EXPECT_EQ(ins[4], -1.0);

  // A first row of -1, or 8 at the capacity, raises Data Block Fault, and the count is still set
  // to 0.
  for (int first : {-1, 8}) {
    int nRows = 5;
    ExpectException([&] { table.GetBlock(inRows.data(), outRows.data(), first, 9, &nRows); },
                    "Data Block Fault", "Data::GetBlock");
    EXPECT_EQ(nRows, 0);
  }
}

TEST(DataTest, FillWithZerosMakesEveryRowADataRow) {
  Data table(3, 1, 1, true);
  AppendNumbered(table, 1, 2);
  // Only two of the three rows held data before this call.
  table.FillWithZeros();
  EXPECT_EQ(table.GetNumDataRows(), 3);
  for (int row = 0; row < 3; ++row) {
    double value = -1.0;
    TLabelList* labels = nullptr;
    table.GetInputDatum(row, 0, value);
    table.GetLabels(row, &labels);
    EXPECT_EQ(value, 0.0);
    EXPECT_EQ(labels->count, 0);
  }
}

TEST(DataTest, CloneReadsLikeItsSourceAndOwnsItsRows) {
  // Two appends leave the table partly filled; five wrap it to the window 3, 4, 5.
  for (int appended : {2, 5}) {  // partly filled, and wrapped
    Data source(3, 3, 1, true);
    for (int v = 1; v <= appended; ++v) {
      const double ins[] = {v + 0.0, v + 0.1, v + 0.2};
      const double out = v;
      const TLabelList labels("v", v);
      source.AppendRow(ins, &out, &labels);
    }
    const int selected[] = {2, 0};
    source.SelectInputColumns(2, selected);
    source.ResetCursor();
    // ResetCursor followed by a move of 1 puts the cursor away from where a reset would leave it,
    // so the clone must copy the cursor itself.
    source.MoveCursor(1);

    std::unique_ptr<Data> clone = source.Clone();
    EXPECT_EQ(clone->GetNumRows(), 3);
    EXPECT_EQ(clone->GetNumDataRows(), source.GetNumDataRows());
    EXPECT_EQ(clone->MbrNdxChanges, source.MbrNdxChanges);
    EXPECT_EQ(clone->GetNumSelectedInputs(), 2);
    EXPECT_EQ(clone->GetNumSelectedOutputs(), -1);
    // Four lockstep reads go past the data rows, so the wrap and the selection must also match.
    for (int i = 0; i < 4; ++i) {
      double a[3] = {0, 0, 0};
      double b[3] = {0, 0, 0};
      double oa = 0.0;
      double ob = 0.0;
      source.GetNextRow(a, &oa, nullptr);
      clone->GetNextRow(b, &ob, nullptr);
      EXPECT_EQ(std::vector<double>(a, a + 3), std::vector<double>(b, b + 3)) << appended;
      EXPECT_EQ(oa, ob);
    }
    TLabelList* theirs = nullptr;
    TLabelList* mine = nullptr;
    source.GetLabels(1, &theirs);
    clone->GetLabels(1, &mine);
    // The label lists are distinct objects with the same contents.
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(theirs->labels[0].value, mine->labels[0].value);
    // A write to the clone must not reach the source.
    clone->SetInputDatum(0, 0, 99.0);
    double value = 0.0;
    source.GetInputDatum(0, 0, value);
    EXPECT_NE(value, 99.0);
  }
}

TEST(DataTest, AppendRowsTakesTheIthLabelList) {
  Data table(3, 1, 0, true);
  const double a = 1.0;
  const double b = 2.0;
  const double* ins[] = {&a, &b};
  const TLabelList labels[] = {TLabelList("a", 1.0), TLabelList("b", 2.0)};
  // ins[i] points to row i's inputs and labels[i] goes to row i. The outputs may be null because
  // the table has no output columns.
  table.AppendRows(2, ins, nullptr, labels);
  EXPECT_EQ(table.GetNumDataRows(), 2);
  TLabelList* got = nullptr;
  table.GetLabels(1, &got);
  EXPECT_EQ(got->labels[0].text, "b");
  // With a null label array, the appended row gets an empty list.
  table.AppendRows(1, ins, nullptr, nullptr);
  table.GetLabels(2, &got);
  EXPECT_EQ(got->count, 0);
}

}  // namespace
}  // namespace varnel
