#include "FileHandler/TInputFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "DataObject/Data.h"
#include "FileHandler/NetworkFile.h"
#include "FileHandler/ParseTools.h"
#include "tests/FileHandler/TempFiles.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;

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

// Words that the end of a block cuts are read whole, and errors in them are
// placed, wherever the block ends within them.
TEST_F(InputFileTest, WordsAcrossTheBlocksTheFileIsReadIn) {
  constexpr long kBlockEnd = 1L << 16;  // the end of the first block read
  const std::string rest = "\n[~Data]\n[~DataSet]\n";
  for (long start = kBlockEnd - 18; start <= kBlockEnd + 1; ++start) {
    // Rows of filler up to the word at `start`; their count has four digits
    // whatever the start, so the header's length is known beforehand.
    std::string body;
    int rows = 0;
    for (; Header(1000).size() + body.size() + 20 < static_cast<size_t>(start); ++rows) {
      body += "0.25 0.75\n";
    }
    std::string text = Header(rows + 1) + body;
    ASSERT_EQ(text.size(), Header(1000).size() + body.size());
    text += std::string(start - text.size(), ' ');
    const long line = static_cast<long>(std::count(text.begin(), text.end(), '\n')) + 1;
    const long column = start - static_cast<long>(text.rfind('\n'));

    const std::string good = Write("good.dat", text + "-1234.56789012345 6.5e-1" + rest);
    std::unique_ptr<Data> table;
    ASSERT_EQ(FileTools().ReadDataFile(good.c_str(), &table), SUCCESS) << start;
    double values[2];
    table->GetInputRow(rows, values);
    EXPECT_EQ(values[0], -1234.56789012345) << start;
    EXPECT_EQ(values[1], 0.65) << start;

    const FileTools::Error e = DataSetError(Write("bad.dat", text + "e1234567890123456 2" + rest));
    EXPECT_EQ(e.message, "number-expected") << start;
    EXPECT_EQ(e.Place(), "line " + std::to_string(line) + ", column " + std::to_string(column))
        << start;
  }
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

// What reading the file as a data set and as a network reports: the message,
// the reason and the place, or "read".
std::string Outcome(const std::string& name, bool network) {
  try {
    if (network) {
      FileTools().ReadNetworkFile(name.c_str(), nullptr);
      return "read";
    }
    std::unique_ptr<Data> table;
    const int status = FileTools().ReadDataFile(name.c_str(), &table);
    if (status == ERR_FILE_OPEN) return "cannot open: " + TInputFile::ProblemOf(name.c_str());
    return status == SUCCESS ? "read" : "status " + std::to_string(status);
  } catch (const FileTools::Error& e) {
    std::string text = e.message;
    if (!e.cause.empty()) text += ": " + e.cause;
    if (!e.Place().empty()) text += " at " + e.Place();
    return text;
  }
}

const char kNetworkStart[] =
    "[NeuralNetwork][NetworkType = Basic][NetworkInformation][NumberOfLayers = 2]"
    "[InputLayer = 0][~NetworkInformation]\n"
    "[Layer = 0][LayerType = Input][NumberOfNeurons = 1][~Layer]\n"
    "[Layer = 1][LayerType = Simple][NumberOfNeurons = 1][All ActivationFunction = linear]"
    "[~Layer]\n"
    "[ConnectionLayer][LayerFrom = 0][LayerTo = 1][ConnectionType = FullyConnected]\n"
    "[Matrix Weights] ";

// Files no reader should take, and what each reader says of them.
TEST_F(InputFileTest, HostileFilesAreRefusedWithTheReason) {
  fs::create_directory(Path("folder"));
  const std::string nul = std::string("[DataSet]\n[Rows = 1]") + std::string(3, '\0');
  const std::string zeros(1 << 20, '\0');
  const std::string longWord = Header(1) + std::string(70000, '7');
  struct Case {
    std::string name;
    std::string text;  // written to the file unless the case makes it
    std::string asDataSet;
    std::string asNetwork;
  };
  const Case cases[] = {
      {"folder", "", "cannot open: Is a directory", "Error on File Open: Is a directory"},
      {"missing", "", "cannot open: No such file or directory",
       "Error on File Open: No such file or directory"},
      {"nul.dat", nul, "Unexpected NUL character at line 2, column 11",
       "[NEURALNETWORK] expected at line 1, column 1"},
      {"zeros.dat", zeros, "Unexpected NUL character at line 1, column 1",
       "Unexpected NUL character at line 1, column 1"},
      {"long.dat", longWord, "Word too long at line 9, column 65537",
       "[NEURALNETWORK] expected at line 3, column 1"},
      {"nan.dat", Header(1) + "1 nan [~Data][~DataSet]", "Not a finite number at line 9, column 3",
       "[NEURALNETWORK] expected at line 3, column 1"},
      {"inf.wgt", std::string(kNetworkStart) + "-inf [~Matrix][~ConnectionLayer][~NeuralNetwork]",
       "[DATASET] expected at line 1, column 1", "Not a finite number at line 5, column 18"},
      {"big.wgt", std::string(kNetworkStart) + "1e999 [~Matrix][~ConnectionLayer][~NeuralNetwork]",
       "[DATASET] expected at line 1, column 1", "Not a finite number at line 5, column 18"},
  };
  for (const Case& c : cases) {
    if (!c.text.empty()) Write(c.name, c.text);
    EXPECT_EQ(Outcome(Path(c.name), false), c.asDataSet) << c.name;
    EXPECT_EQ(Outcome(Path(c.name), true), c.asNetwork) << c.name;
  }
}

// Devices are refused before they are opened; /dev/zero would never end.
TEST_F(InputFileTest, DevicesAreRefused) {
  if (mknod(Path("zero").c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0) {
    GTEST_SKIP() << "no permission to make character devices";
  }
  EXPECT_EQ(Outcome(Path("zero"), false), "cannot open: Is a character device, not a regular file");
  EXPECT_EQ(Outcome(Path("zero"), true),
            "Error on File Open: Is a character device, not a regular file");
}

// A pipe that a writer feeds is read; one that no writer opens is refused
// after a short wait rather than waited for without end. The writer has
// written and closed its end before the reader starts (a held read end
// keeps the pipe's contents), so no thread has to be on time.
TEST_F(InputFileTest, PipesAreReadWhenAWriterFeedsThem) {
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  const int held = open(Path("pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(held, 0);
  const int writer = open(Path("pipe").c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  const std::string text = Header(1) + "1 2 [~Data][~DataSet]\n";
  ASSERT_EQ(write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(writer);
  EXPECT_EQ(Outcome(Path("pipe"), false), "read");
  close(held);
  EXPECT_EQ(Outcome(Path("pipe"), true), "Error on File Open: Is a pipe that no writer feeds");
}

}  // namespace
}  // namespace varnel
