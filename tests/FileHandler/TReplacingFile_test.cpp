#include "FileHandler/TReplacingFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "FileHandler/ParseTools.h"
#include "tests/FileHandler/TempFiles.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;

class ReplacingFileTest : public TempFilesTest {
 protected:
  // Writes the text to the destination; the error raised, or message "".
  FileTools::Error WriteText(const std::string& destination, const std::string& text) {
    try {
      TReplacingFile file(destination.c_str());
      file.stream() << text;
      file.Commit();
    } catch (const FileTools::Error& e) {
      return e;
    }
    return FileTools::Error();
  }

  std::set<std::string> Names(const std::string& folder = "") const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(Path(folder))) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // The temporaries' names this process gives the destination name.
  static std::string Temporary(const std::string& name, int n) {
    return name + "." + std::to_string(getpid()) + "-" + std::to_string(n) + ".tmp";
  }

  // A character device like the system's own (major, minor) in the test's
  // folder; false when the process may not make one.
  bool MakeDevice(const std::string& name, unsigned major, unsigned minor) {
    return mknod(Path(name).c_str(), S_IFCHR | 0666, makedev(major, minor)) == 0;
  }
};

// What a seam put in place of fsync saw: whether it flushed a folder, and
// what the destination held at that moment.
struct TSync {
  bool folder;
  std::string destination;
};
std::vector<TSync>* gSyncs = nullptr;
std::string gSyncDestination;

int RecordSync(int fd) {
  struct stat status;
  fstat(fd, &status);
  std::ifstream in(gSyncDestination, std::ios::binary);
  gSyncs->push_back({S_ISDIR(status.st_mode), std::string(std::istreambuf_iterator<char>(in),
                                                          std::istreambuf_iterator<char>())});
  return 0;
}

// The data reaches the disk before the rename, and the folder's new entry
// after it.
TEST_F(ReplacingFileTest, FlushesTheFileBeforeTheRenameAndTheFolderAfter) {
  const std::string name = Write("net.wgt", "old");
  std::vector<TSync> syncs;
  gSyncs = &syncs;
  gSyncDestination = name;
  TReplacingFile::syncCall = RecordSync;
  const FileTools::Error e = WriteText(name, "new");
  TReplacingFile::syncCall = ::fsync;
  EXPECT_EQ(e.message, "");
  ASSERT_EQ(syncs.size(), 2u);
  EXPECT_FALSE(syncs[0].folder);
  EXPECT_EQ(syncs[0].destination, "old");
  EXPECT_TRUE(syncs[1].folder);
  EXPECT_EQ(syncs[1].destination, "new");
  EXPECT_EQ(Names(), std::set<std::string>{"net.wgt"});
}

// A 0600 file never shows its data to others, not even in the temporary;
// the owner and group of a replaced file stay where the process may keep
// them.
TEST_F(ReplacingFileTest, KeepsPermissionsFromTheStartAndTheOwner) {
  const std::string name = Write("secret.wgt", "old");
  ASSERT_EQ(chmod(name.c_str(), 0600), 0);
  const bool mayChown = geteuid() == 0 && chown(name.c_str(), 1234, 4321) == 0;
  {
    TReplacingFile file(name.c_str());
    struct stat temporary;
    ASSERT_EQ(stat(Path(Temporary("secret.wgt", 0)).c_str(), &temporary), 0);
    EXPECT_EQ(temporary.st_mode & 0777, 0600u);
    file.stream() << "new";
    file.Commit();
  }
  struct stat after;
  ASSERT_EQ(stat(name.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  EXPECT_EQ(Read("secret.wgt"), "new");
  if (mayChown) {
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_gid, 4321u);
  }
}

// A link is written through: the file it leads to is replaced atomically in
// its own folder, and the link stays a link.
TEST_F(ReplacingFileTest, WritesThroughSymbolicLinks) {
  fs::create_directory(Path("real"));
  Write("real/net.wgt", "old");
  fs::create_symlink("real/net.wgt", Path("link.wgt"));
  fs::create_symlink("real/absent.wgt", Path("dangling.wgt"));
  EXPECT_EQ(WriteText(Path("link.wgt"), "new").message, "");
  EXPECT_EQ(WriteText(Path("dangling.wgt"), "made").message, "");
  EXPECT_TRUE(fs::is_symlink(Path("link.wgt")));
  EXPECT_TRUE(fs::is_symlink(Path("dangling.wgt")));
  EXPECT_EQ(Read("real/net.wgt"), "new");
  EXPECT_EQ(Read("real/absent.wgt"), "made");
  EXPECT_EQ(Names("real"), (std::set<std::string>{"absent.wgt", "net.wgt"}));
}

// Devices and FIFOs are written to directly and stay what they are; a
// device that fails names the file and the reason.
TEST_F(ReplacingFileTest, WritesDevicesAndFifosDirectly) {
  if (!MakeDevice("null", 1, 3) || !MakeDevice("full", 1, 7)) {
    GTEST_SKIP() << "no permission to make character devices";
  }
  EXPECT_EQ(WriteText(Path("null"), "gone").message, "");
  EXPECT_TRUE(fs::is_character_file(Path("null")));
  const FileTools::Error full = WriteText(Path("full"), "too much");
  EXPECT_EQ(full.message, "Error on File Write");
  EXPECT_EQ(full.file, Path("full"));
  EXPECT_EQ(full.cause, "No space left on device");
  EXPECT_TRUE(fs::is_character_file(Path("full")));
  EXPECT_EQ(Names(), (std::set<std::string>{"full", "null"}));
}

// The reader's end is open before the write (the pipe holds far more than
// the text), so no thread has to be on time for the writer's wait.
TEST_F(ReplacingFileTest, WritesAFifoThatIsRead) {
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  const int reader = open(Path("pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const FileTools::Error e = WriteText(Path("pipe"), "through the pipe");
  char received[64];
  const ssize_t got = read(reader, received, sizeof received);
  close(reader);
  EXPECT_EQ(e.message, "");
  EXPECT_EQ(std::string(received, got > 0 ? got : 0), "through the pipe");
  EXPECT_TRUE(fs::is_fifo(Path("pipe")));

  // Nobody reads the second time: refused after a short wait, not hung.
  const FileTools::Error unread = WriteText(Path("pipe"), "lost");
  EXPECT_EQ(unread.message, "Error on File Create");
  EXPECT_EQ(unread.cause, "Is a pipe that no reader reads");
}

// What cannot be written is refused before any work: by ProblemOf, and by
// the writer itself with the same reason.
TEST_F(ReplacingFileTest, RefusesDestinationsThatAreNoFiles) {
  fs::create_directory(Path("folder"));
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketName = Path("socket");
  ASSERT_LT(socketName.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketName.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  struct Case {
    std::string destination;
    std::string problem;
  };
  const Case cases[] = {
      {Path("folder"), "Is a directory"},
      {Path("folder") + "/", "Is a directory"},
      {socketName, "Is a socket, not a regular file"},
      {Path("absent/net.wgt"), "folder " + Path("absent") + ": No such file or directory"},
      {Path("net.wgt"), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TReplacingFile::ProblemOf(c.destination.c_str()), c.problem) << c.destination;
    if (c.problem.empty()) continue;
    const FileTools::Error e = WriteText(c.destination, "x");
    EXPECT_EQ(e.message, "Error on File Create") << c.destination;
    EXPECT_EQ(e.file, c.destination);
  }
  close(sock);
  EXPECT_TRUE(fs::is_directory(Path("folder")));
  EXPECT_EQ(Names(), (std::set<std::string>{"folder", "socket"}));
}

// Temporaries that killed runs left behind are removed by the next write of
// the same destination, however many; those of running processes and other
// files stay.
TEST_F(ReplacingFileTest, RemovesStaleTemporaries) {
  const pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
  for (int n = 0; n < 100; ++n) {
    Write("net.wgt." + std::to_string(dead) + "-" + std::to_string(n) + ".tmp", "half");
  }
  const std::string live = "net.wgt." + std::to_string(getppid()) + "-0.tmp";
  Write(live, "another run");
  Write("net.wgt.tmp", "not ours");
  EXPECT_EQ(WriteText(Path("net.wgt"), "new").message, "");
  EXPECT_EQ(Read("net.wgt"), "new");
  EXPECT_EQ(Names(), (std::set<std::string>{"net.wgt", "net.wgt.tmp", live}));
}

// The temporary is created new and written through its own descriptor: a
// link planted under its name is neither followed nor moved into place.
TEST_F(ReplacingFileTest, NeverFollowsWhatIsPlantedUnderTheTemporarysName) {
  const std::string victim = Write("victim", "precious");
  fs::create_symlink(victim, Path(Temporary("net.wgt", 0)));
  EXPECT_EQ(WriteText(Path("net.wgt"), "new").message, "");
  EXPECT_EQ(Read("victim"), "precious");
  EXPECT_EQ(Read("net.wgt"), "new");

  // Swapped for a link while it is written: the write fails and leaves both.
  fs::remove(Path(Temporary("net.wgt", 0)));
  try {
    TReplacingFile file(Path("net.wgt").c_str());
    fs::remove(Path(Temporary("net.wgt", 0)));
    fs::create_symlink(victim, Path(Temporary("net.wgt", 0)));
    file.stream() << "newer";
    file.Commit();
    ADD_FAILURE() << "committed";
  } catch (const FileTools::Error& e) {
    EXPECT_EQ(e.message, "Error on File Write");
    EXPECT_EQ(e.cause, "The temporary file was replaced by another");
  }
  EXPECT_EQ(Read("victim"), "precious");
  EXPECT_EQ(Read("net.wgt"), "new");
}

// A destination name at the length limit still gets a temporary that fits.
TEST_F(ReplacingFileTest, LongNamesStillGetATemporary) {
  const std::string name(NAME_MAX, 'n');
  EXPECT_EQ(WriteText(Path(name), "long").message, "");
  EXPECT_EQ(Read(name), "long");
  EXPECT_EQ(Names(), std::set<std::string>{name});
}

}  // namespace
}  // namespace varnel
