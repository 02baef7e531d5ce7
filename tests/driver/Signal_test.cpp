// A run ended by a signal, during the training or while the destination is
// being written, leaves an existing destination byte for byte as it was and
// no temporary beside it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "FileHandler/ParseTools.h"
#include "FileHandler/TReplacingFile.h"
#include "driver/Terminal.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::set<std::string> FileNames(const fs::path& dir) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The signal that ended the child, or -1 when it exited or did not end
// within the bounded wait (it is then killed).
// Waits until the child has spent `cpu` of processor time (read from
// /proc), or 30 seconds have passed: long enough to have loaded its files
// and trained a while however loaded the machine is, where a fixed sleep
// may end before a busy machine has run the child at all.
void LetItRun(pid_t pid, std::chrono::milliseconds cpu = std::chrono::milliseconds(200)) {
  const long ticks = sysconf(_SC_CLK_TCK) * cpu.count() / 1000;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const std::string statFile = "/proc/" + std::to_string(pid) + "/stat";
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(statFile);
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // After the name in parentheses: state is field 3, utime and stime 14 and 15.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skipped;
    for (int field = 3; field < 14; ++field) fields >> skipped;
    long user = 0;
    long system = 0;
    if (fields >> user >> system && user + system >= ticks) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int WaitForSignalDeath(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the child did not end in time";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

class SignalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "varnel-signal-XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr) << std::strerror(errno);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path dir_;
};

// The example network trained for far longer than the test waits, onto a
// destination that already holds a network.
TEST_F(SignalTest, TrainingStoppedBySignalKeepsTheOldDestination) {
  const fs::path examples = fs::path(VARNEL_SOURCE_DIR) / "examples";
  for (const char* name : {"iris-start.wgt", "iris-setosa.dat", "iris-versicolor.dat"}) {
    fs::copy_file(examples / name, dir_ / name);
  }
  const std::string old = ReadFile(examples / "iris-start.wgt");
  WriteFile(dir_ / "old.wgt", old);
  WriteFile(dir_ / "run.par",
            "WeightFile = iris-start.wgt\nDestinationFile = old.wgt\n#DataClasses = 2\n"
            "DataFile = iris-setosa.dat\nExamples = 40\nDataFile = iris-versicolor.dat\n"
            "Examples = 40\nEpochs = 2000000000\nChangeAfter = 10\n");
  const std::set<std::string> before = FileNames(dir_);

  for (const int signal : {SIGINT, SIGTERM}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The test runner may have been started with these signals ignored,
      // which the program would keep.
      std::signal(SIGINT, SIG_DFL);
      std::signal(SIGTERM, SIG_DFL);
      if (chdir(dir_.c_str()) != 0) _exit(127);
      execl(VARNEL_BINARY, VARNEL_BINARY, "run.par", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Loading takes milliseconds; the training would take hours.
    LetItRun(pid);
    kill(pid, signal);
    EXPECT_EQ(WaitForSignalDeath(pid), signal);
    EXPECT_EQ(ReadFile(dir_ / "old.wgt"), old) << strsignal(signal);
    EXPECT_EQ(FileNames(dir_), before) << strsignal(signal);
  }
}

// On a terminal, the run stopped by a signal clears its progress line and
// says in one line that the destination was left as it was.
TEST_F(SignalTest, StoppedOnATerminalTheRunSaysSo) {
  const fs::path examples = fs::path(VARNEL_SOURCE_DIR) / "examples";
  for (const char* name : {"iris-start.wgt", "iris-setosa.dat", "iris-versicolor.dat"}) {
    fs::copy_file(examples / name, dir_ / name);
  }
  WriteFile(dir_ / "run.par",
            "WeightFile = iris-start.wgt\nDestinationFile = new.wgt\n#DataClasses = 2\n"
            "DataFile = iris-setosa.dat\nExamples = 40\nDataFile = iris-versicolor.dat\n"
            "Examples = 40\nEpochs = 2000000000\nChangeAfter = 10\n");
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0) << std::strerror(errno);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const std::string side = ptsname(terminal);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGINT, SIG_DFL);
    const int err = open(side.c_str(), O_RDWR | O_NOCTTY);
    if (err < 0 || dup2(err, STDERR_FILENO) < 0 || chdir(dir_.c_str()) != 0) _exit(127);
    close(terminal);
    execl(VARNEL_BINARY, VARNEL_BINARY, "run.par", static_cast<char*>(nullptr));
    _exit(127);
  }
  LetItRun(pid);
  kill(pid, SIGINT);
  EXPECT_EQ(WaitForSignalDeath(pid), SIGINT);
  // The program has closed its side: what it wrote is all there to read.
  std::string shown;
  char buffer[4096];
  for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, n);
  close(terminal);
  // The terminal turns the end of line into carriage return and line feed.
  const std::string notice =
      "\r\033[KTraining stopped; the destination new.wgt is left unchanged\r\n";
  ASSERT_GE(shown.size(), notice.size()) << shown;
  EXPECT_EQ(shown.substr(shown.size() - notice.size()), notice) << shown;
  EXPECT_FALSE(fs::exists(dir_ / "new.wgt"));
}

// Starts the trainer on run.par in `dir` with standard error going to the
// file err.txt there and standard output discarded; the signals the test sends are not ignored.
pid_t StartTrainer(const fs::path& dir) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  const int err = open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int out = open("/dev/null", O_WRONLY);
  if (err < 0 || out < 0 || dup2(err, STDERR_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
      chdir(dir.c_str()) != 0) {
    _exit(127);
  }
  execl(VARNEL_BINARY, VARNEL_BINARY, "run.par", static_cast<char*>(nullptr));
  _exit(127);
}

// With checkpoints, SIGINT and SIGTERM stop the run at the end of an epoch:
// the checkpoint gets the network of the last completed cycle, exactly what
// a run of that many cycles with the same seed writes, and the destination
// stays as it was.
TEST_F(SignalTest, StoppedRunWritesTheLastCompletedCycle) {
  const fs::path examples = fs::path(VARNEL_SOURCE_DIR) / "examples";
  for (const char* name : {"iris-start.wgt", "iris-setosa.dat", "iris-versicolor.dat"}) {
    fs::copy_file(examples / name, dir_ / name);
  }
  const std::string settings =
      "WeightFile = iris-start.wgt\nDestinationFile = old.wgt\n#DataClasses = 2\n"
      "DataFile = iris-setosa.dat\nExamples = 20\nDataFile = iris-versicolor.dat\n"
      "Examples = 20\nChangeAfter = 10\nSeed = 3\n";
  WriteFile(dir_ / "old.wgt", "the old network\n");
  for (const int signal : {SIGINT, SIGTERM}) {
    WriteFile(dir_ / "run.par", settings +
                                    "Epochs = 2000000000\nCheckpoint = ck.wgt\n"
                                    "CheckpointEvery = 2000000000\n");
    const pid_t pid = StartTrainer(dir_);
    ASSERT_GE(pid, 0);
    LetItRun(pid);
    kill(pid, signal);
    EXPECT_EQ(WaitForSignalDeath(pid), signal);
    EXPECT_EQ(ReadFile(dir_ / "old.wgt"), "the old network\n");

    const std::string said = ReadFile(dir_ / "err.txt");
    const std::string holds = "; checkpoint ck.wgt holds the network of cycle ";
    const std::size_t at = said.find(holds);
    ASSERT_NE(at, std::string::npos) << said;
    const long cycles = std::stol(said.substr(at + holds.size()));
    EXPECT_NE(said.find("; the destination old.wgt is left unchanged\n"), std::string::npos)
        << said;

    WriteFile(dir_ / "run.par", settings + "Epochs = " + std::to_string(cycles * 10) +
                                    "\nDestinationFile = again.wgt\n");
    const pid_t again = StartTrainer(dir_);
    int status = 0;
    ASSERT_EQ(waitpid(again, &status, 0), again);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(dir_ / "err.txt");
    EXPECT_EQ(ReadFile(dir_ / "ck.wgt"), ReadFile(dir_ / "again.wgt")) << strsignal(signal);
    fs::remove(dir_ / "ck.wgt");
  }
}

// The Iris class file `name` with its rows repeated `times` times.
std::string RepeatedRows(const fs::path& name, int times) {
  const std::string text = ReadFile(name);
  const std::size_t begin = text.find("[Data]\n") + 7;
  const std::size_t end = text.find("[~Data]");
  std::string header = text.substr(0, begin);
  const std::string rowsLine = "[Rows = 50]";
  header.replace(header.find(rowsLine), rowsLine.size(),
                 "[Rows = " + std::to_string(50 * times) + "]");
  std::string rows;
  for (int i = 0; i < times; ++i) rows += text.substr(begin, end - begin);
  return header + rows + text.substr(end);
}

// A run whose first second promises more than a day of training says so in
// one warning and trains on. One cycle of 2147483647 epochs of 6000 rows takes
// weeks on any machine of today (150 rows would take about a day on a fast
// one, too close to the line).
TEST_F(SignalTest, ARunOfMoreThanADayIsWarnedOf) {
  const fs::path examples = fs::path(VARNEL_SOURCE_DIR) / "examples";
  fs::copy_file(examples / "iris-start.wgt", dir_ / "iris-start.wgt");
  std::string settings =
      "WeightFile = iris-start.wgt\nDestinationFile = new.wgt\n#DataClasses = 3\n"
      "Epochs = 1\nChangeAfter = 2147483647\n";
  for (const char* name : {"iris-setosa.dat", "iris-versicolor.dat", "iris-virginica.dat"}) {
    WriteFile(dir_ / name, RepeatedRows(examples / name, 40));
    settings += std::string("DataFile = ") + name + "\nExamples = 2000\n";
  }
  WriteFile(dir_ / "run.par", settings);
  const pid_t pid = StartTrainer(dir_);
  ASSERT_GE(pid, 0);
  // The estimate comes after one second of training; a loaded machine may take
  // several to get there.
  std::string said;
  for (int i = 0; i < 600 && said.find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    said = ReadFile(dir_ / "err.txt");
  }
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitForSignalDeath(pid), SIGTERM);
  EXPECT_EQ(said.rfind("!Warning: this run will take about ", 0), 0u) << said;
  EXPECT_NE(said.find(" (2147483647 epochs at "), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(dir_ / "new.wgt"));
}

// A signal that arrives while the temporary is half written: the handler
// removes it and lets the signal end the process.
TEST_F(SignalTest, SignalDuringTheWriteRemovesTheTemporary) {
  const fs::path destination = dir_ / "net.wgt";
  WriteFile(destination, "the old network\n");
  for (const int signal : {SIGINT, SIGTERM}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::signal(SIGINT, SIG_DFL);
      std::signal(SIGTERM, SIG_DFL);
      RemoveTemporariesOnSignals();
      TReplacingFile file(destination.c_str());
      file.stream() << "half of a new network" << std::flush;
      if (FileNames(dir_).size() != 2) _exit(2);  // the temporary is there
      raise(signal);
      _exit(3);
    }
    EXPECT_EQ(WaitForSignalDeath(pid), signal);
    EXPECT_EQ(ReadFile(destination), "the old network\n");
    EXPECT_EQ(FileNames(dir_), std::set<std::string>{"net.wgt"});
  }
}

// Started with SIGTERM ignored, the program keeps ignoring it.
TEST_F(SignalTest, AnInheritedIgnoredSignalStaysIgnored) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGTERM, SIG_IGN);
    RemoveTemporariesOnSignals();
    raise(SIGTERM);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace varnel
