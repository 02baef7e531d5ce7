/*
 * Implements a fixed-capacity table of input rows, output rows and optional label lists, written
 * as a ring in which appends go after the newest row and, once the table is full, overwrite the
 * oldest. MbrNdxFirstRow, MbrNdxLastRow and MbrNdxDataRows mark the window, and AdvanceNewestRow
 * is the only place that moves them. A cursor walks the window through MoveCursor and
 * BringIntoTable. The sequential reads copy the cursor's row through an optional column selection.
 * Indexed access checks the row, then the column, through the Check helpers, which throw before
 * anything changes; successful writes raise the change count.
 */
#include "DataObject/Data.h"

#include <algorithm>
#include <new>
#include <string>
#include <typeinfo>
#include <vector>

#include "KQmessage/Assert.h"
#include "errors/TException.h"
#include "errors/TOutOfMemory.h"

namespace varnel {

namespace {

constexpr char kBadParameter[] = "Bad Parameter";
constexpr char kInvalidRow[] = "Invalid Data Row";
constexpr char kInvalidInputColumn[] = "Invalid Input Data Column";
constexpr char kInvalidOutputColumn[] = "Invalid Output Data Column";
constexpr char kLabelsNotStored[] = "Labels Not Stored";

[[noreturn]] void Fail(const char* message, const char* location) {
  throw TException(message, kBadParameter, location, nullptr);
}

// True when each of the n indices lies in [0, limit); negative indices fail and an empty list
// passes, so callers deal with n <= 0 before calling.
bool AllBelow(int n, const int* cols, int limit) {
  return std::all_of(cols, cols + n, [limit](int col) { return col >= 0 && col < limit; });
}

}  // namespace

// A null text becomes an empty string, so labels made from null and from "" count as the same text
// in AppendLabel.
TLabel::TLabel(const char* label_text, double label_value)
    : value(label_value), text(label_text ? label_text : "") {}

TLabelList::TLabelList(const char* text, double value) : count(1), labels{TLabel(text, value)} {}

// Labels merge by exact text. On {("a", 1)}, AppendLabel("a", 2) leaves {("a", 3)}, and
// AppendLabel("b", 1) then makes two labels. count is refreshed only on an append, since a merge
// leaves the size unchanged.
void TLabelList::AppendLabel(const char* text, double value) {
  const char* wanted = text ? text : "";
  for (TLabel& label : labels) {
    if (label.text == wanted) {
      label.value += value;
      return;
    }
  }
  labels.emplace_back(wanted, value);
  count = static_cast<int>(labels.size());
}

void TLabelList::Clear() {
  labels.clear();
  count = 0;
}

Data::Data(int rows, int inputs, int outputs, bool labels)
    : MbrNdxRows(rows),
      MbrNdxDataRows(0),
      MbrNdxInputs(inputs),
      MbrNdxOutputs(outputs),
      MbrBlnLabels(labels),
      MbrNdxFirstRow(0),
      MbrNdxLastRow(0),
      MbrNdxChanges(0),
      MbrNdxCurrentRow(0),
      MbrNdxSelInputs(0),
      MbrNdxSelOutputs(0) {
  // Counts are checked before anything is allocated; the window counters start at 0, which the
  // append and cursor code read as an empty table.
  if (rows < 0) Fail(kInvalidRow, "Data::Data");
  if (inputs < 0) Fail(kInvalidInputColumn, "Data::Data");
  if (outputs < 0) Fail(kInvalidOutputColumn, "Data::Data");
  // The vectors value-initialise every value, which is the state that filling
  // the table with zeros and resetting its counters would leave. Sizes come
  // from files and parameters, so a table too large for the machine is
  // reported by what it is, not as a broken invariant.
  try {
    // The product is formed in size_t, so 100000 rows of 30000 inputs (3e9 values) do not overflow
    // int. A zero width leaves its vector empty, and the copies below skip zero widths.
    if (inputs > 0) MbrDyaRtpInputs.assign(static_cast<std::size_t>(rows) * inputs, 0.0);
    if (outputs > 0) MbrDyaRtpOutputs.assign(static_cast<std::size_t>(rows) * outputs, 0.0);
    if (labels) MbrDyaLabels.resize(rows);
  } catch (const std::exception&) {
    // bad_alloc, or length_error for more values than a vector can count.
    throw TOutOfMemory("Not enough memory for a table of " + std::to_string(rows) + " rows of " +
                       std::to_string(inputs) + " inputs and " + std::to_string(outputs) +
                       " outputs");
  }
}

Data::~Data() = default;

int Data::GetNumSelectedInputs() const { return MbrDyaSelInputs ? MbrNdxSelInputs : -1; }

int Data::GetNumSelectedOutputs() const { return MbrDyaSelOutputs ? MbrNdxSelOutputs : -1; }

void Data::CheckRow(int row, const char* location) const {
  if (!IsValidRow(row)) Fail(kInvalidRow, location);
}

void Data::CheckInputColumn(int col, const char* location) const {
  if (col < 0 || col >= MbrNdxInputs) Fail(kInvalidInputColumn, location);
}

void Data::CheckOutputColumn(int col, const char* location) const {
  if (col < 0 || col >= MbrNdxOutputs) Fail(kInvalidOutputColumn, location);
}

void Data::CheckLabelsStored(const char* location) const {
  if (!MbrBlnLabels) Fail(kLabelsNotStored, location);
}

// A call bad in both row and column reports Invalid Data Row; value is written only after both
// checks pass.
void Data::GetInputDatum(int row, int col, double& value) const {
  CheckRow(row, "Data::GetInputDatum");
  CheckInputColumn(col, "Data::GetInputDatum");
  value = InputsOf(row)[col];
}

void Data::GetOutputDatum(int row, int col, double& value) const {
  CheckRow(row, "Data::GetOutputDatum");
  CheckOutputColumn(col, "Data::GetOutputDatum");
  value = OutputsOf(row)[col];
}

void Data::SetInputDatum(int row, int col, double value) {
  CheckRow(row, "Data::SetInputDatum");
  CheckInputColumn(col, "Data::SetInputDatum");
  InputsOf(row)[col] = value;
  ++MbrNdxChanges;
}

void Data::SetOutputDatum(int row, int col, double value) {
  CheckRow(row, "Data::SetOutputDatum");
  CheckOutputColumn(col, "Data::SetOutputDatum");
  OutputsOf(row)[col] = value;
  ++MbrNdxChanges;
}

// Unlike the other label operations, a table without labels does not fail here: *labels becomes
// null.
void Data::GetLabels(int row, TLabelList** labels) {
  CheckRow(row, "Data::GetLabels");
  if (labels) *labels = MbrBlnLabels ? &MbrDyaLabels[row] : nullptr;
}

// The list is copied into the row's own list, so the caller keeps ownership of labels.
void Data::SetLabels(int row, const TLabelList* labels) {
  CheckRow(row, "Data::SetLabels");
  CheckLabelsStored("Data::SetLabels");
  if (labels) {
    MbrDyaLabels[row] = *labels;
  } else {
    MbrDyaLabels[row].Clear();
  }
  ++MbrNdxChanges;
}

void Data::ClearLabels(int row) {
  CheckRow(row, "Data::ClearLabels");
  CheckLabelsStored("Data::ClearLabels");
  MbrDyaLabels[row].Clear();
  ++MbrNdxChanges;
}

void Data::AppendLabel(int row, double value, const char* text) {
  CheckRow(row, "Data::AppendLabel");
  CheckLabelsStored("Data::AppendLabel");
  MbrDyaLabels[row].AppendLabel(text, value);
  ++MbrNdxChanges;
}

// A null inputs or outputs pointer leaves that side of the row as it was. Labels are replaced, or
// emptied for null, only when the table stores them; otherwise the argument is ignored rather than
// failing.
void Data::SetRow(int row, const double* inputs, const double* outputs, const TLabelList* labels) {
  CheckRow(row, "Data::SetRow");
  if (inputs && MbrNdxInputs > 0) std::copy_n(inputs, MbrNdxInputs, InputsOf(row));
  if (outputs && MbrNdxOutputs > 0) {
    std::copy_n(outputs, MbrNdxOutputs, OutputsOf(row));
  }
  if (MbrBlnLabels) {
    if (labels) {
      MbrDyaLabels[row] = *labels;
    } else {
      MbrDyaLabels[row].Clear();
    }
  }
  ++MbrNdxChanges;
}

void Data::GetInputRow(int row, double* inputs) const {
  CheckRow(row, "Data::GetInputRow");
  if (inputs && MbrNdxInputs > 0) {
    std::copy_n(InputsOf(row), MbrNdxInputs, inputs);
  }
}

void Data::GetInputRow(int row, double* inputs, int n, const int* cols) const {
  CheckRow(row, "Data::GetInputRow");
  if (!inputs || n <= 0) return;
  // Every index is checked before anything is copied, so a bad column leaves the buffer untouched;
  // a null buffer or n <= 0 returns before cols is looked at.
  if (!cols || !AllBelow(n, cols, MbrNdxInputs)) Fail(kInvalidInputColumn, "Data::GetInputRow");
  const double* source = InputsOf(row);
  for (int i = 0; i < n; ++i) inputs[i] = source[cols[i]];
}

void Data::GetOutputRow(int row, double* outputs) const {
  CheckRow(row, "Data::GetOutputRow");
  if (outputs && MbrNdxOutputs > 0) {
    std::copy_n(OutputsOf(row), MbrNdxOutputs, outputs);
  }
}

void Data::GetOutputRow(int row, double* outputs, int n, const int* cols) const {
  CheckRow(row, "Data::GetOutputRow");
  if (!outputs || n <= 0) return;
  if (!cols || !AllBelow(n, cols, MbrNdxOutputs)) Fail(kInvalidOutputColumn, "Data::GetOutputRow");
  const double* source = OutputsOf(row);
  for (int i = 0; i < n; ++i) outputs[i] = source[cols[i]];
}

// With capacity 5 holding rows 0 to 2 unwrapped, firstRow 1 and lastRow 10 give last = min(10, 2)
// = 2. Rows 1 and 2 go to buffers 0 and 1, and *nRows is 2. A firstRow past last copies nothing
// and reports 0.
void Data::GetBlock(double** inputs, double** outputs, int firstRow, int lastRow,
                    int* nRows) const {
  if (!IsValidRow(firstRow)) {
    if (nRows) *nRows = 0;
    Fail("Data Block Fault", "Data::GetBlock");
  }
  // Once the window has wrapped every index holds data, so the block may run to the table's last
  // index.
  const int lastDataRow = IsWrapped() ? MbrNdxRows - 1 : MbrNdxLastRow;
  const int last = std::min(lastRow, lastDataRow);
  int copied = 0;
  for (int row = firstRow; row <= last; ++row, ++copied) {
    // A null array of row buffers passes null buffers, which the row copies skip while still
    // checking the row.
    GetInputRow(row, inputs ? inputs[copied] : nullptr);
    GetOutputRow(row, outputs ? outputs[copied] : nullptr);
  }
  if (nRows) *nRows = copied;
}

// Returns the index to write next and moves the window over it. With capacity 3, appends return 0,
// 1 and 2, first staying 0. The fourth finds the table full, moves first to 1 and last to 0, and
// returns 0, the oldest row; from then on last < first marks the wrap. With capacity 1 both ends
// stay 0.
int Data::AdvanceNewestRow() {
  if (MbrNdxDataRows == 0) {
    MbrNdxDataRows = 1;
    return 0;
  }
  if (MbrNdxDataRows < MbrNdxRows) {
    MbrNdxLastRow = MbrNdxDataRows++;
    return MbrNdxLastRow;
  }
  MbrNdxFirstRow = NextRowIndex(MbrNdxFirstRow);
  MbrNdxLastRow = NextRowIndex(MbrNdxLastRow);
  return MbrNdxLastRow;
}

void Data::AppendRow(const double* inputs, const double* outputs, const TLabelList* labels) {
  // Capacity 0 is refused here, before AdvanceNewestRow counts a data row whose write SetRow would
  // then reject.
  if (MbrNdxRows == 0) Fail(kInvalidRow, "Data::AppendRow");
  VARNEL_ASSERT(MbrNdxDataRows <= MbrNdxRows, "MbrNdxDataRows <= MbrNdxRows");
  ++MbrNdxChanges;
  SetRow(AdvanceNewestRow(), inputs, outputs, labels);
}

void Data::AppendRows(int n, const double* const* inputs, const double* const* outputs,
                      const TLabelList* labels) {
  for (int i = 0; i < n; ++i) {
    AppendRow(inputs ? inputs[i] : nullptr, outputs ? outputs[i] : nullptr,
              labels ? &labels[i] : nullptr);
  }
}

// Capacity-many appends from any window step through each index exactly once, so every row ends
// zeroed with no labels and the table is full.
void Data::FillWithZeros() {
  for (int i = 0; i < MbrNdxRows; ++i) {
    VARNEL_ASSERT(MbrNdxDataRows <= MbrNdxRows, "MbrNdxDataRows <= MbrNdxRows");
    const int row = AdvanceNewestRow();
    if (MbrNdxInputs > 0) std::fill_n(InputsOf(row), MbrNdxInputs, 0.0);
    if (MbrNdxOutputs > 0) {
      std::fill_n(OutputsOf(row), MbrNdxOutputs, 0.0);
    }
    if (MbrBlnLabels) MbrDyaLabels[row].Clear();
    ++MbrNdxChanges;
  }
}

// Sequential reads fail before the cursor moves when there is no row to read
// or a selection names a column outside the table.
void Data::CheckSequentialRead(const char* location) const {
  if (MbrNdxRows == 0) Fail(kInvalidRow, location);
  // Without an input selection CopyCursorRow ignores any output selection, so it is not checked
  // either.
  if (!MbrDyaSelInputs) return;
  if (!AllBelow(MbrNdxSelInputs, MbrDyaSelInputs.get(), MbrNdxInputs)) {
    Fail(kInvalidInputColumn, location);
  }
  if (MbrDyaSelOutputs && !AllBelow(MbrNdxSelOutputs, MbrDyaSelOutputs.get(), MbrNdxOutputs)) {
    Fail(kInvalidOutputColumn, location);
  }
}

// Reads the cursor's row without moving the cursor; the output selection applies only together
// with an input selection.
void Data::CopyCursorRow(double* inputs, double* outputs) const {
  const int row = MbrNdxCurrentRow;
  if (inputs && MbrNdxInputs > 0) {
    const double* source = InputsOf(row);
    if (MbrDyaSelInputs) {
      for (int i = 0; i < MbrNdxSelInputs; ++i) inputs[i] = source[MbrDyaSelInputs[i]];
    } else {
      std::copy_n(source, MbrNdxInputs, inputs);
    }
  }
  if (outputs && MbrNdxOutputs > 0) {
    const double* source = OutputsOf(row);
    if (MbrDyaSelInputs && MbrDyaSelOutputs) {
      for (int i = 0; i < MbrNdxSelOutputs; ++i) outputs[i] = source[MbrDyaSelOutputs[i]];
    } else {
      std::copy_n(source, MbrNdxOutputs, outputs);
    }
  }
}

void Data::GetNextRow(double* inputs, double* outputs, TLabelList** labels) {
  CheckSequentialRead("Data::GetNextRow");
  MoveCursor(1);
  CopyCursorRow(inputs, outputs);
  // Under an input selection *labels keeps whatever the caller put there.
  if (labels && !MbrDyaSelInputs)
    *labels = MbrBlnLabels ? &MbrDyaLabels[MbrNdxCurrentRow] : nullptr;
}

// Example: capacity 5, wrapped with first 3 and last 2, cursor at 2 after ResetCursor, n 4. The
// first step lands on 3 and the next on 4. The next wraps to 0, not 5, so the cursor returns to 4
// and 2 is returned with *inputs at row 3. Row k+1's values follow row k's in one vector, so
// consecutive indices read in place.
int Data::NextRowsInPlace(int n, const double** inputs, const double** outputs) {
  CheckSequentialRead("Data::NextRowsInPlace");
  // The checks run first, so an empty table or bad selection throws even where 0 would be
  // returned. typeid excludes derived tables, whose GetNextRow may read differently.
  if (n < 1 || MbrDyaSelInputs || typeid(*this) != typeid(Data)) return 0;
  MoveCursor(1);
  const int first = MbrNdxCurrentRow;
  int count = 1;
  for (; count < n; ++count) {
    const int row = MbrNdxCurrentRow;
    MoveCursor(1);
    if (MbrNdxCurrentRow != row + 1) {
      MbrNdxCurrentRow = row;  // the next row lies elsewhere: left to the next call
      break;
    }
  }
  *inputs = InputsOf(first);
  *outputs = OutputsOf(first);
  return count;
}

void Data::GetPreviousRow(double* inputs, double* outputs) {
  CheckSequentialRead("Data::GetPreviousRow");
  MoveCursor(-1);
  CopyCursorRow(inputs, outputs);
}

void Data::GetCurrentRow(double* inputs, double* outputs, TLabelList** labels) {
  CheckSequentialRead("Data::GetCurrentRow");
  CopyCursorRow(inputs, outputs);
  if (labels) *labels = MbrBlnLabels ? &MbrDyaLabels[MbrNdxCurrentRow] : nullptr;
}

// A position that would fall outside the table continues circularly over the
// rows holding data (all rows of an empty table), so that stepping back from
// the oldest row reaches the newest.
int Data::BringIntoTable(long long position) const {
  // Example: 3 data rows, position -1. In C++, -1 % 3 is -1, so 3 is added, giving 2. Positions
  // already inside the table pass unchanged, even beyond the newest data row.
  if (position >= 0 && position < MbrNdxRows) return static_cast<int>(position);
  const long long span = MbrNdxDataRows > 0 ? MbrNdxDataRows : MbrNdxRows;
  const long long wrapped = position % span;
  return static_cast<int>(wrapped < 0 ? wrapped + span : wrapped);
}

// Turns current + step into a position for BringIntoTable to fold. A wrapped table is a full ring,
// and a single data row is always landed on. An unwrapped window of two or more rows, whose first
// row is 0, folds steps past the newest back by the data-row count: with 3 rows, cursor 2 and step
// 1 give 3 - 3 = 0. The last case, as appends leave the counters, is the empty table, which rings
// over all rows.
void Data::MoveCursor(int step) {
  if (MbrNdxRows == 0) return;  // no row to stand on
  if (step > MbrNdxDataRows) step %= MbrNdxRows;
  // Formed in long long so current + step cannot overflow int.
  const long long position = static_cast<long long>(MbrNdxCurrentRow) + step;
  long long next;
  if (IsWrapped()) {
    next = position;  // a wrapped table is full: its rows form a ring
  } else if (MbrNdxDataRows == 1) {
    next = MbrNdxFirstRow;
  } else if (MbrNdxLastRow > MbrNdxFirstRow) {
    next = position <= MbrNdxLastRow ? position : position - MbrNdxDataRows;
  } else {
    next = position >= MbrNdxRows ? position - MbrNdxRows : position;
  }
  MbrNdxCurrentRow = BringIntoTable(next);
}

// From the newest row one forward step reaches the oldest, so GetNextRow calls then read the
// window oldest first.
void Data::ResetCursor() { MbrNdxCurrentRow = MbrNdxLastRow; }

bool Data::IsValidRow(int row) const { return row >= 0 && row < MbrNdxRows; }

// Null stands for no selection; indices are not checked here but by the reads that use them.
std::unique_ptr<int[]> Data::CopySelection(int n, const int* cols) {
  if (n <= 0 || !cols) return nullptr;
  auto copy = std::make_unique<int[]>(n);
  std::copy_n(cols, n, copy.get());
  return copy;
}

void Data::SelectInputColumns(int n, const int* cols) {
  MbrDyaSelInputs = CopySelection(n, cols);
  MbrNdxSelInputs = MbrDyaSelInputs ? n : 0;
}

void Data::GetInputSelection(int* count, std::vector<int>* indices) const {
  if (count) *count = MbrNdxSelInputs;
  // Without a selection get() is null and the count 0, so indices becomes empty.
  if (indices) indices->assign(MbrDyaSelInputs.get(), MbrDyaSelInputs.get() + MbrNdxSelInputs);
}

// Both sides are replaced together; an output selection stored without an input selection does not
// affect sequential reads.
void Data::SetColumnSelection(int nIn, const int* inCols, int nOut, const int* outCols) {
  SelectInputColumns(nIn, inCols);
  MbrDyaSelOutputs = CopySelection(nOut, outCols);
  MbrNdxSelOutputs = MbrDyaSelOutputs ? nOut : 0;
}

// The copy is always a plain Data, so NextRowsInPlace serves it. Its selection arrays are fresh
// copies made by SetColumnSelection, and its cursor continues where this one stands.
std::unique_ptr<Data> Data::Clone() const {
  std::unique_ptr<Data> PtrDatClone(
      new (std::nothrow) Data(MbrNdxRows, MbrNdxInputs, MbrNdxOutputs, MbrBlnLabels));
  VARNEL_ASSERT(PtrDatClone != nullptr, "PtrDatClone != 0");
  // Same shapes on both sides: assigning the rows copies without allocating.
  PtrDatClone->MbrDyaRtpInputs = MbrDyaRtpInputs;
  PtrDatClone->MbrDyaRtpOutputs = MbrDyaRtpOutputs;
  PtrDatClone->MbrDyaLabels = MbrDyaLabels;
  PtrDatClone->MbrNdxDataRows = MbrNdxDataRows;
  PtrDatClone->MbrNdxFirstRow = MbrNdxFirstRow;
  PtrDatClone->MbrNdxLastRow = MbrNdxLastRow;
  PtrDatClone->MbrNdxChanges = MbrNdxChanges;
  PtrDatClone->MbrNdxCurrentRow = MbrNdxCurrentRow;
  PtrDatClone->SetColumnSelection(MbrNdxSelInputs, MbrDyaSelInputs.get(), MbrNdxSelOutputs,
                                  MbrDyaSelOutputs.get());
  return PtrDatClone;
}

}  // namespace varnel
