#include "FileHandler/TInputFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "DataObject/Data.h"
#include "FileHandler/NetworkFile.h"
#include "FileHandler/ParseTools.h"
#include "tests/FileHandler/TempFiles.h"

namespace varnel {
namespace {

class InputFileTest : public TempFilesTest {
 protected:
  // The error that reading the named data set file raises; message "" when
  // it is read, and "status N" when a status other than SUCCESS comes back.
  FileTools::Error DataSetError(const std::string& name) {
    std::unique_ptr<Data> table;
    try {
      const int status = FileTools().ReadDataFile(name.c_str(), &table);
      FileTools::Error none;
      if (status != SUCCESS) none.message = "status " + std::to_string(status);
      return none;
    } catch (const FileTools::Error& e) {
      return e;
    }
  }
};

std::string Header(int rows) {
  return "[FormatVersion = 1.0]\n\n[DataSet]\n[Rows = " + std::to_string(rows) +
         "]\n[Inputs = 2]\n[ExpectedOutputs = 0]\n\n[Data]\n";
}

// Every reading error names the file and the line and column of the item
// that was read when it arose.
TEST_F(InputFileTest, ErrorsNameTheLineAndColumnOfTheItem) {
  struct Case {
    std::string text;
    const char* message;
    long line;
    long column;
  };
  const Case cases[] = {
      {Header(2) + "1 2\n3  x\n[~Data]\n[~DataSet]\n", "number-expected", 10, 4},
      {Header(2) + "1 2\n 3\n  [~Data]\n[~DataSet]\n", "Token (number) expected", 11, 3},
      {Header(3) + "1 2\n3 4\n5", "Unexpected end of file", 11, 2},
      {"[DataSet]\n[Rows = 1]\n\t[Inputs = -4]\n[Data] 1 [~Data][~DataSet]", "No labels in inputs",
       3, 2},
      {"\n\n   [Network]", "[DATASET] expected", 3, 4},
      {Header(1) + "1 2 /* open\n\n", "Unexpected end of file during comment", 9, 5},
      {Header(1) + "1 2\n[~Data] [~Data]", "Unexpected End Tag", 10, 11},
  };
  for (const Case& c : cases) {
    const std::string name = Write("class1.dat", c.text);
    const FileTools::Error e = DataSetError(name);
    EXPECT_EQ(e.message, c.message) << c.text;
    EXPECT_EQ(e.file, name);
    EXPECT_EQ(e.Place(), "line " + std::to_string(c.line) + ", column " + std::to_string(c.column))
        << c.text;
  }
}

// Lines are counted across the blocks the file is read in.
TEST_F(InputFileTest, PlacesFarIntoALargeFile) {
  std::string text = Header(20001);
  for (int r = 0; r < 20000; ++r) text += "0.123456789 0.987654321\n";
  const std::string name = Write("big.dat", text + "1 oops\n[~Data][~DataSet]\n");
  EXPECT_EQ(DataSetError(name).Place(), "line " + std::to_string(9 + 20000) + ", column 3");
}

// A stream handed to the network reader is located too, and comes back
// reading from its own buffer.
TEST(NetworkStreamTest, ErrorsInACallersStreamAreLocated) {
  std::istringstream in("[NeuralNetwork]\n[NetworkType = Basic]\n  [Info]\n");
  std::streambuf* own = in.rdbuf();
  try {
    FileTools().ReadNetwork(in, nullptr);
    ADD_FAILURE() << "read";
  } catch (const FileTools::Error& e) {
    EXPECT_EQ(e.message, "[NETWORKINFORMATION] expected");
    EXPECT_EQ(e.Place(), "line 3, column 3");
    EXPECT_EQ(e.file, "");
  }
  EXPECT_EQ(in.rdbuf(), own);
}

}  // namespace
}  // namespace varnel
