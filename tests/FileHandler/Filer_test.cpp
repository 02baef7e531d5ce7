/*
 * Tests for how FileTools reads and writes its bracket-tagged data files. A file has a header of
 * count statements between [DataSet] and [Data], then rows of numbers or label brackets, then the
 * [~Data] and [~DataSet] end tags. The FilerTest fixture writes each input with the Write, Path,
 * Read and FileCount helpers it inherits from TempFilesTest. It then hands the file to one
 * FileTools instance and checks the tables that come back, the status codes, the error messages,
 * or the exact text that was written. The tests cover header order and limits, every reader
 * message, label rows, round trips of one or two tables, reading rows in parts, and what
 * IdentifyFile reports.
 */
#include <gtest/gtest.h>

#include <locale>
#include <memory>
#include <stdexcept>
#include <string>

#include "DataObject/Data.h"
#include "FileHandler/ParseTools.h"
#include "KQmessage/KQML.h"
#include "tests/FileHandler/TempFiles.h"
#include "tests/support/LittleMemory.h"

namespace varnel {
namespace {

class FilerTest : public TempFilesTest {
 protected:
  // The message of the FileTools::Error that reading the text raises, or
  // "" when it is read.
  std::string ReadError(const std::string& text) {
    // The four-argument reader is used, so a header may also declare generated outputs and errors.
    // Only a thrown FileTools::Error counts as a failure here; a returned status such as
    // ERR_BAD_HEADER still yields "".
    const std::string name = Write("in.dat", text);
    std::unique_ptr<Data> first;
    std::unique_ptr<Data> second;
    try {
      tools_.ReadDataFile(name.c_str(), &first, &second, nullptr);
    } catch (const FileTools::Error& e) {
      // Every read error is expected to carry the input it was reading from.
      EXPECT_NE(e.in, nullptr);
      return e.message;
    }
    return "";
  }

  // For example, Header("[Rows = 1]") gives "[FormatVersion = 1.0]\n[DataSet]\n[Rows =
  // 1]\n[Data]\n"; callers append the rows and the end tags.
  static std::string Header(const std::string& statements) {
    return "[FormatVersion = 1.0]\n[DataSet]\n" + statements + "\n[Data]\n";
  }

  // The value comes back through the out parameter, so assertions can compare it directly.
  static double Input(const Data& table, int row, int col) {
    double value;
    table.GetInputDatum(row, col, value);
    return value;
  }

  static double Output(const Data& table, int row, int col) {
    double value;
    table.GetOutputDatum(row, col, value);
    return value;
  }

  // This dereferences the pointer that GetLabels fills in, so the tests call it only on tables
  // built with labels.
  static const TLabelList& Labels(Data& table, int row) {
    TLabelList* labels = nullptr;
    table.GetLabels(row, &labels);
    return *labels;
  }

  FileTools tools_;
};

TEST_F(FilerTest, ReadsOneTableWhateverTheLayoutOfTheRows) {
  // Line breaks, commas and comments all separate numbers, and a row may span lines. With 4 inputs
  // and 2 outputs, the 18 numbers split into rows of six, so row 1 is 7 8 9 10 | 11 12 and row 2
  // is 13 14 15 16 | 17 18. The end tags may follow on the same line.
  const std::string name =
      Write("one.dat", Header("[Rows = 3]\n[Inputs = 4]\n[ExpectedOutputs=2]") +
                           "1 2 3 4 5 6\n"
                           "7,8, 9 /* comment */ 10\n11\n12\n"
                           "13 14 15 16 17 18 [~Data] [~DataSet]");
  std::unique_ptr<Data> table;
  ASSERT_EQ(tools_.ReadDataFile(name.c_str(), &table), SUCCESS);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->GetNumRows(), 3);
  EXPECT_EQ(table->GetNumDataRows(), 3);
  EXPECT_EQ(table->GetNumInputs(), 4);
  EXPECT_EQ(table->GetNumOutputs(), 2);
  EXPECT_FALSE(table->HasLabels());
  EXPECT_EQ(Input(*table, 1, 3), 10.0);
  EXPECT_EQ(Output(*table, 1, 1), 12.0);
  EXPECT_EQ(Output(*table, 2, 0), 17.0);
}

TEST_F(FilerTest, LabelBracketsAddUpRepeatedTexts) {
  const std::string name =
      Write("labels.dat", Header("[Inputs = 1][ExpectedOutputs = labels][Rows = 3]") +
                              "0.5 [setosa]\n"
                              "1.5 /* none */ [ ]\n"
                              "2.5 [a = 0.25, b a=2]\n"
                              "[~Data]\n[~DataSet]\n");
  std::unique_ptr<Data> table;
  ASSERT_EQ(tools_.ReadDataFile(name.c_str(), &table), SUCCESS);
  EXPECT_TRUE(table->HasLabels());
  EXPECT_EQ(table->GetNumOutputs(), 0);
  ASSERT_EQ(Labels(*table, 0).count, 1);
  EXPECT_EQ(Labels(*table, 0).labels[0].text, "setosa");
  EXPECT_EQ(Labels(*table, 0).labels[0].value, 1.0);
  EXPECT_EQ(Labels(*table, 1).count, 0);
  const TLabelList& third = Labels(*table, 2);
  ASSERT_EQ(third.count, 2);
  EXPECT_EQ(third.labels[0].text, "a");
  EXPECT_EQ(third.labels[0].value, 2.25);
  EXPECT_EQ(third.labels[1].text, "b");
  EXPECT_EQ(third.labels[1].value, 1.0);
}

TEST_F(FilerTest, HeaderOrderAndEveryReaderMessage) {
  struct Case {
    std::string text;
    const char* message;  // "" when the file is read
  };
  // This is a single row "1 2", which fits one input plus one expected output.
  const std::string rows = "1 2\n[~Data]\n[~DataSet]\n";
  // Rows may come anywhere and may repeat, but Inputs must come before ExpectedOutputs, and a
  // repeated Inputs, an unknown statement or extra text stops the header at "[DATA] expected". A
  // negative count, or Labels where labels are not allowed, gives "No labels in inputs".
  // 3000000000 overflows an int and is refused as too large. The last case succeeds because a
  // table with no columns needs no numbers, even for 2000000000 rows.
  const Case cases[] = {
      {Header("[Rows = 1][Inputs = 1][ExpectedOutputs = 1][GeneratedOutputs = 0][Error = 0]") +
           rows,
       ""},
      {Header("[Inputs = 1][Rows = 1][ExpectedOutputs = 1][Rows = 1]") + rows, ""},
      {"[DataSet][Rows = 0][~DataSet]", "Unexpected End Tag"},
      {Header("[ExpectedOutputs = 1][Inputs = 1][Rows = 1]") + rows, "[DATA] expected"},
      {Header("[Inputs = 1][Inputs = 1][Rows = 1]") + rows, "[DATA] expected"},
      {Header("[Rows = 1][Columns = 1]") + rows, "[DATA] expected"},
      {Header("[Rows = 1 Extra][Inputs = 2]") + rows, "[DATA] expected"},
      {Header("[Inputs = -1][Rows = 1]") + rows, "No labels in inputs"},
      {Header("[Inputs = Labels][Rows = 1]") + rows, "No labels in inputs"},
      {Header("[Inputs = 1][Error = -2][Rows = 1]") + rows, "No labels in inputs"},
      {Header("[Inputs = 1][ExpectedOutputs = -3][Rows = 1]") + rows, "No labels in inputs"},
      {Header("[Rows = -1][Inputs = 2]") + rows, "No labels in inputs"},
      {Header("[Rows = 1][Inputs = 3000000000]") + rows, "Header value too large"},
      {Header("[Rows = few][Inputs = 2]") + rows, "integer-expected"},
      {Header("[Inputs = 2]") + rows, "[ROWS = <integer>] expected"},
      {"[NeuralNetwork]", "[DATASET] expected"},
      {"[FormatVersion]\n[DataSet][Rows = 0][Data][~Data][~DataSet]", "[DATASET] expected"},
      {"", "[DATASET] expected"},
      {Header("[Rows = 2][Inputs = 1][ExpectedOutputs = 1]") + "1 2 3 [~Data][~DataSet]",
       "Token (number) expected"},
      {Header("[Rows = 1][Inputs = 2]") + "1 [x] [~Data][~DataSet]", "Token (number) expected"},
      {Header("[Rows = 1][Inputs = 2]") + "1 two [~Data][~DataSet]", "number-expected"},
      {Header("[Rows = 1][Inputs = 2]") + "1 2 3 [~Data][~DataSet]", "End Tag expected"},
      {Header("[Rows = 1][Inputs = 2]") + "1 2 ] [~Data][~DataSet]", "Unexpected ']'"},
      {Header("[Rows = 1][Inputs = 2]") + "1 2 [~Data][~DataSet] 3", "End Tag expected"},
      {Header("[Rows = 1][Inputs = 2]") + "1 2 [~DataSet]", "Unexpected End Tag"},
      {Header("[Rows = 2][Inputs = 2]") + "1 2 3", "Unexpected end of file"},
      {Header("[Rows = 1][Inputs = 1][ExpectedOutputs = Labels]") + "1 2 [~Data][~DataSet]",
       "Expected '['"},
      {Header("[Rows = 1][Inputs = 1][ExpectedOutputs = Labels]") + "1", "Unexpected end of file"},
      {Header("[Rows = 1][Inputs = 1][ExpectedOutputs = Labels]") + "1  ",
       "Unexpected end of file"},
      {Header("[Rows = 1][Inputs = 1][ExpectedOutputs = Labels]") + "1 [a b",
       "Unexpected end of file"},
      // Rows missing at the end are reported as the reader meets the end:
      // an end tag where a number belongs, or the end of the input. Nothing
      // is set aside for rows the rest of the file cannot hold.
      {Header("[Rows = 3][Inputs = 1]") + "1 2", "Unexpected end of file"},
      {Header("[Rows = 50][Inputs = 1]") + "1 2 [~Data][~DataSet]", "Token (number) expected"},
      {Header("[Rows = 2000000000][Inputs = 1000]") + rows, "Token (number) expected"},
      {Header("[Rows = 2147483647][Inputs = 2147483647][ExpectedOutputs = 2147483647]"
              "[GeneratedOutputs = Labels][Error = 2147483647]") +
           rows,
       "Token (number) expected"},
      {Header("[Rows = 10][Inputs = 1][ExpectedOutputs = 1]") + rows, "Token (number) expected"},
      {Header("[Rows = 2000000000]") + "[~Data]\n[~DataSet]\n", ""},
  };
  // Streaming c.text names the failing input in the test output.
  for (const Case& c : cases) EXPECT_EQ(ReadError(c.text), c.message) << c.text;
}

// A header that claims billions of columns takes no room for them before
// they are read: in little memory the reader reaches the end tag and says so.
#ifdef VARNEL_LITTLE_MEMORY_TESTS
TEST_F(FilerTest, ClaimedColumnsTakeNoRoomBeforeTheyAreRead) {
  // The header claims 2147483647 rows of 2147483647 inputs, but only "1 2" follows.
  const std::string name = Write(
      "wide.dat", Header("[Rows = 2147483647][Inputs = 2147483647]") + "1 2 [~Data][~DataSet]");
  EXPECT_EXIT(testing_support::InLittleMemory([&] {
                std::unique_ptr<Data> table;
                try {
                  tools_.ReadDataFile(name.c_str(), &table);
                } catch (const FileTools::Error& e) {
                  // Only the message is carried across, as a std::runtime_error. The death test
                  // then matches it exactly, with exit code 3.
                  throw std::runtime_error(e.message);
                }
              }),
              testing::ExitedWithCode(3), "^Token \\(number\\) expected$");
}
#endif

TEST_F(FilerTest, StatusCodesOfTheReaders) {
  std::unique_ptr<Data> table;
  // A file that cannot be opened is reported by status, not by an exception.
  EXPECT_EQ(tools_.ReadDataFile(Path("missing.dat").c_str(), &table), ERR_FILE_OPEN);

  // Each row holds, in order, the inputs, the expected outputs, the generated outputs and the
  // errors, so "1 2 3 4" gives one number to each group.
  const std::string name =
      Write("two.dat", Header("[Rows = 1][Inputs = 1][ExpectedOutputs = 1][GeneratedOutputs = 1]"
                              "[Error = 1]") +
                           "1 2 3 4 [~Data][~DataSet]");
  // The one-table reader returns ERR_BAD_HEADER because the header declares generated outputs and
  // errors. It still fills the table: the expected output of row 0 is 2.
  EXPECT_EQ(tools_.ReadDataFile(name.c_str(), &table), ERR_BAD_HEADER);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(Output(*table, 0, 0), 2.0);

  std::unique_ptr<Data> first;
  std::unique_ptr<Data> second;
  // When two tables are read, the generated outputs (3) become the inputs of the second table and
  // the errors (4) become its outputs.
  ASSERT_EQ(tools_.ReadDataFile(name.c_str(), &first, &second, new TKQstructure("reply")), SUCCESS);
  EXPECT_EQ(Input(*second, 0, 0), 3.0);
  EXPECT_EQ(Output(*second, 0, 0), 4.0);

  const std::string results =
      Write("results.dat",
            Header("[Rows = 1][GeneratedOutputs = 1][Error = 1]") + "3 4 [~Data][~DataSet]");
  // A file with no inputs and no expected outputs leaves the first table null and fills only the
  // second.
  ASSERT_EQ(tools_.ReadDataFile(results.c_str(), &first, &second, nullptr), SUCCESS);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(Output(*second, 0, 0), 4.0);
}

TEST_F(FilerTest, WritesTheLayoutAndReadsItBack) {
  // The constructor arguments appear in the written header as Rows, Inputs and ExpectedOutputs,
  // and the last argument is false because the table has no labels.
  Data table(2, 1, 1, false);
  const double in0 = 0.5, out0 = 1.0, in1 = 2.0, out1 = 3.0;
  table.AppendRow(&in0, &out0, nullptr);
  table.AppendRow(&in1, &out1, nullptr);
  const std::string name = Path("out.dat");
  ASSERT_EQ(tools_.WriteDataFile(name.c_str(), &table, nullptr, nullptr), SUCCESS);
  // The expected text fixes the layout. Numbers inside a group are separated by one space, groups
  // are separated by three spaces, and each row ends with a space. The unused counts are written
  // as 0.
  EXPECT_EQ(Read("out.dat"),
            "[FormatVersion = 1.0]\n\n"
            "[DataSet]\n"
            "[Rows = 2]\n"
            "[Inputs = 1]\n"
            "[ExpectedOutputs = 1]\n"
            "[GeneratedOutputs = 0]\n"
            "[Error = 0]\n"
            "\n"
            "[Data]\n"
            "0.5   1 \n"
            "2   3 \n"
            "[~Data]\n"
            "\n"
            "[~DataSet]\n");
  // Only out.dat exists after the write, so no temporary file is left beside it.
  EXPECT_EQ(FileCount(), 1);

  std::unique_ptr<Data> back;
  ASSERT_EQ(tools_.ReadDataFile(name.c_str(), &back), SUCCESS);
  EXPECT_EQ(Input(*back, 0, 0), 0.5);
  EXPECT_EQ(Output(*back, 1, 0), 3.0);
}

// Both tables with labels: each label bracket stands in the place of the
// columns it replaces, and the reader takes it from there.
TEST_F(FilerTest, LabelsOfBothTablesRoundTrip) {
  // The patterns table has two inputs and a label bracket in place of its outputs. The results
  // table has one error column and a label bracket in place of its generated outputs.
  Data patterns(2, 2, 0, true);
  Data results(2, 0, 1, true);
  const double inputs[2][2] = {{0.1, 1e-7}, {-3.25, 1e20}};
  const double errors[2] = {0.125, 2.0};
  for (int r = 0; r < 2; ++r) {
    TLabelList first("setosa", 1.0);
    // The second label differs between rows, so each row is checked as its own list.
    first.AppendLabel(r == 0 ? "weight" : "other", 0.25);
    const TLabelList second("guess", r + 1.0);
    patterns.AppendRow(inputs[r], nullptr, &first);
    results.AppendRow(nullptr, &errors[r], &second);
  }
  const std::string name = Path("labels.dat");
  ASSERT_EQ(tools_.WriteDataFile(name.c_str(), &patterns, &results, nullptr), SUCCESS);
  const std::string text = Read("labels.dat");
  EXPECT_NE(text.find("[ExpectedOutputs = Labels]\n[GeneratedOutputs = Labels]\n"),
            std::string::npos);
  // A label worth 1.0 is written bare, and any other value is written with nine decimals. 1e-7 is
  // printed as 1e-07. In each row, the results bracket stands before the error column it goes
  // with.
  EXPECT_NE(text.find("\n0.1 1e-07   [setosa weight=0.250000000 ]   [guess ]   0.125 \n"),
            std::string::npos)
      << text;

  std::unique_ptr<Data> first;
  std::unique_ptr<Data> second;
  ASSERT_EQ(tools_.ReadDataFile(name.c_str(), &first, &second, nullptr), SUCCESS);
  for (int r = 0; r < 2; ++r) {
    // The values include -3.25 and 1e20, and both must come back exactly equal.
    EXPECT_EQ(Input(*first, r, 0), inputs[r][0]);
    EXPECT_EQ(Input(*first, r, 1), inputs[r][1]);
    EXPECT_EQ(Output(*second, r, 0), errors[r]);
    EXPECT_EQ(Labels(*first, r).labels[1].value, 0.25);
    EXPECT_EQ(Labels(*second, r).labels[0].text, "guess");
    EXPECT_EQ(Labels(*second, r).labels[0].value, r + 1.0);
  }
}

TEST_F(FilerTest, WritesEveryRowOfTheCapacity) {
  // There is room for three rows but only one is appended. The writer still emits all three rows,
  // and the two unfilled rows read back as 0.0.
  Data table(3, 1, 0, false);
  const double value = 4.0;
  table.AppendRow(&value, nullptr, nullptr);
  const std::string name = Path("partial.dat");
  ASSERT_EQ(tools_.WriteDataFile(name.c_str(), &table, nullptr, nullptr), SUCCESS);
  std::unique_ptr<Data> back;
  ASSERT_EQ(tools_.ReadDataFile(name.c_str(), &back), SUCCESS);
  EXPECT_EQ(back->GetNumDataRows(), 3);
  EXPECT_EQ(Input(*back, 0, 0), 4.0);
  EXPECT_EQ(Input(*back, 2, 0), 0.0);
}

TEST_F(FilerTest, NothingToWrite) {
  Data three(3, 1, 0, false);
  Data two(2, 1, 0, false);
  const std::string name = Path("none.dat");
  // Null tables, and two tables with different row counts (3 and 2), both give ERR_NO_DATA. So
  // does the header writer with these counts.
  EXPECT_EQ(tools_.WriteDataFile(name.c_str(), nullptr, nullptr, nullptr), ERR_NO_DATA);
  EXPECT_EQ(tools_.WriteDataFile(name.c_str(), &three, &two, nullptr), ERR_NO_DATA);
  EXPECT_EQ(tools_.WriteDataHeader(name.c_str(), 1, 0, 0, 0, -1), ERR_NO_DATA);
  // None of the refused writes created a file.
  EXPECT_EQ(FileCount(), 0);
}

// A failed write leaves the file that was there, and no temporary beside it.
TEST_F(FilerTest, FailedWritesKeepTheOldFile) {
  const std::string name = Write("keep.dat", "old contents");
  // The texts cover a space, a comma, an equals sign, brackets, an empty text and non-ASCII bytes.
  // The reader could not take any of them back as one label.
  const char* bad_texts[] = {"two words", "a,b", "x=y", "[x]", "", "caf\xc3\xa9"};
  for (const char* text : bad_texts) {
    Data table(1, 0, 0, true);
    const TLabelList labels(text, 1.0);
    table.AppendRow(nullptr, nullptr, &labels);
    try {
      tools_.WriteDataFile(name.c_str(), &table, nullptr, nullptr);
      ADD_FAILURE() << "written: " << text;
    } catch (const FileTools::Error& e) {
      // The error carries the output it was writing (out) and no input (in).
      EXPECT_EQ(e.message, "Illegal label text");
      EXPECT_EQ(e.in, nullptr);
      EXPECT_NE(e.out, nullptr);
    }
    EXPECT_EQ(Read("keep.dat"), "old contents");
    // keep.dat must still be the only file, whichever text was refused.
    EXPECT_EQ(FileCount(), 1);
  }

  // Destinations that cannot be written are refused before anything is
  // written, with the file and the reason.
  Data table(1, 1, 0, false);
  struct Case {
    std::string name;
    const char* cause;
  };
  // A directory given as the file name must be refused with its own errno text.
  std::filesystem::create_directory(Path("folder"));
  for (const Case& c : {Case{Path("no/such/folder/x.dat"), "No such file or directory"},
                        Case{Path("folder"), "Is a directory"}}) {
    try {
      tools_.WriteDataFile(c.name.c_str(), &table, nullptr, nullptr);
      ADD_FAILURE() << "written: " << c.name;
    } catch (const FileTools::Error& e) {
      // The error records the path as given, plus the system's text for why the file could not be
      // created.
      EXPECT_EQ(e.message, "Error on File Create");
      EXPECT_EQ(e.file, c.name);
      EXPECT_EQ(e.cause, c.cause);
    }
  }
  // The two remaining entries are keep.dat and the folder, so nothing was created under either bad
  // path.
  EXPECT_EQ(FileCount(), 2);
  EXPECT_TRUE(std::filesystem::is_directory(Path("folder")));
}

// A decimal comma must never reach a file, whatever the global locale says.
TEST_F(FilerTest, NumbersAreWrittenInTheCConventions) {
  // This facet gives a comma decimal point, a dot thousands separator and groups of three. A
  // writer that followed the global locale would print "0,5" and "1.234.567".
  struct CommaPoint : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };
  const std::locale previous =
      std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
  Data table(1, 2, 0, false);
  const double values[2] = {0.5, 1234567.0};
  table.AppendRow(values, nullptr, nullptr);
  const int status = tools_.WriteDataFile(Path("c.dat").c_str(), &table, nullptr, nullptr);
  // The locale is restored before the ASSERT, so a failing status cannot return early and leave
  // the comma locale installed for later tests.
  std::locale::global(previous);
  ASSERT_EQ(status, SUCCESS);
  // With no outputs, the three-space group separator is followed directly by the newline.
  EXPECT_NE(Read("c.dat").find("\n0.5 1234567   \n"), std::string::npos) << Read("c.dat");
}

TEST_F(FilerTest, ReadDataRowsContinuesWhereItStopped) {
  std::string text = Header("[Rows = 20][Inputs = 1][ExpectedOutputs = 1]");
  // Row r holds input r and output 100 + r.
  for (int r = 0; r < 20; ++r) text += std::to_string(r) + " " + std::to_string(100 + r) + "\n";
  const std::string name = Write("rows.dat", text + "[~Data]\n[~DataSet]\n");
  int offset = 0;
  int rows = 10;
  for (int part = 0; part < 2; ++part) {
    std::unique_ptr<Data> table;
    // The same offset variable is passed each time, and the call moves it past the rows it read.
    // So part 0 starts at row 0 and part 1 starts at row 10, where Input(0,0) is 10 and
    // Output(9,0) is 119.
    ASSERT_EQ(tools_.ReadDataRows(name.c_str(), &offset, &rows, &table), SUCCESS);
    EXPECT_EQ(table->GetNumRows(), 10);
    EXPECT_EQ(Input(*table, 0, 0), 10.0 * part);
    EXPECT_EQ(Output(*table, 9, 0), 100.0 + 10 * part + 9);
  }
  std::unique_ptr<Data> table;
  try {
    // The offset now stands at 20, so the reader meets [~Data] where a number belongs.
    tools_.ReadDataRows(name.c_str(), &offset, &rows, &table);
    ADD_FAILURE() << "read past the rows";
  } catch (const FileTools::Error& e) {
    EXPECT_EQ(e.message, "Token (number) expected");
  }
}

TEST_F(FilerTest, IdentifyFileAnswersWhatTheFirstBlockIs) {
  // Only the header is read, so a file with no rows is enough. Labels are reported as -1, and
  // ExpectedOutputs, GeneratedOutputs and Error appear as :actual-outputs, :calc-outputs and
  // :errors.
  std::unique_ptr<TKQstructure> answer =
      tools_.IdentifyFile(Write("d.dat", Header("[Rows = 5][Inputs = 3][ExpectedOutputs = Labels]"
                                                "[GeneratedOutputs = 2][Error = 1]"))
                              .c_str());
  EXPECT_EQ(answer->ToText(),
            "(data :rows 5 :inputs 3 :actual-outputs -1 :calc-outputs 2 :errors 1)");

  struct Case {
    std::string text;
    const char* answer;
  };
  // A header that the data reader would reject is reported as bad-header. A [Network] block is
  // answered with just "network". Any other block name is reported back as unknown-header.
  const Case cases[] = {
      {Header("[Inputs = 1][Inputs = 1][Rows = 1]"), "(error :type bad-header)"},
      {Header("[Inputs = 1]"), "(error :type bad-header)"},
      {"[Network]", "network"},
      {"[NeuralNetwork]", "(error :type unknown-header :header NeuralNetwork)"},
  };
  for (const Case& c : cases) {
    // Every case is written to the same name "x", so each write replaces the file before it.
    EXPECT_EQ(tools_.IdentifyFile(Write("x", c.text).c_str())->ToText(), c.answer) << c.text;
  }
  // A missing file is answered with file-read-error rather than an exception.
  EXPECT_EQ(tools_.IdentifyFile(Path("missing").c_str())->ToText(),
            "(error :type file-read-error)");
}

}  // namespace
}  // namespace varnel
