#include "FileHandler/TReplacingFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <locale>

#include "FileHandler/ParseTools.h"

namespace varnel {

// ---- TDescriptorBuffer ----

TDescriptorBuffer::TDescriptorBuffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }

bool TDescriptorBuffer::WriteAll(const char* data, std::size_t count) {
  while (count > 0 && failure_ == 0) {
    const ssize_t done = ::write(fd_, data, count);
    if (done < 0) {
      if (errno != EINTR) failure_ = errno;
      continue;
    }
    data += done;
    count -= static_cast<std::size_t>(done);
  }
  return failure_ == 0;
}

bool TDescriptorBuffer::Drain() {
  const bool written = WriteAll(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  setp(buffer_, buffer_ + sizeof buffer_);
  return written;
}

TDescriptorBuffer::int_type TDescriptorBuffer::overflow(int_type ch) {
  if (!Drain()) return traits_type::eof();
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  *pptr() = traits_type::to_char_type(ch);
  pbump(1);
  return ch;
}

std::streamsize TDescriptorBuffer::xsputn(const char* data, std::streamsize count) {
  if (count <= epptr() - pptr()) {
    std::memcpy(pptr(), data, static_cast<std::size_t>(count));
    pbump(static_cast<int>(count));
    return count;
  }
  if (!Drain() || !WriteAll(data, static_cast<std::size_t>(count))) return 0;
  return count;
}

int TDescriptorBuffer::sync() { return Drain() ? 0 : -1; }

// ---- Names and places ----

namespace {

constexpr int kMaxLinks = 40;  // as the system follows them
// How long a FIFO may stay without a reader before it is refused.
constexpr int kReaderWaitMs = 2000;
constexpr int kReaderPollMs = 20;

struct TPlace {
  std::string folder;  // "." for a bare name
  std::string name;    // "" when the path ends with "/"
};

TPlace Split(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The file that writing to path reaches: path itself, or where its chain
// of symbolic links ends (a file that may not exist yet). Sets *error when
// the chain cannot be followed.
std::string FollowLinks(const std::string& path, int* error) {
  std::string at = path;
  *error = 0;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    struct stat status;
    if (::lstat(at.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return at;
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(at.c_str(), &target[0], target.size());
    if (length < 0) {
      *error = errno;
      return at;
    }
    target.resize(static_cast<std::size_t>(length));
    at = target[0] == '/' ? target : Split(at).folder + "/" + target;
  }
  *error = ELOOP;
  return at;
}

// Why a file of this type is not written, or "" for one that is.
std::string KindProblem(mode_t mode) {
  if (S_ISDIR(mode)) return std::strerror(EISDIR);
  if (S_ISSOCK(mode)) return "Is a socket, not a regular file";
  if (S_ISBLK(mode)) return "Is a block device, not a regular file";
  return "";
}

// The start of the temporaries' names of a destination: the name itself, or,
// for a name so long that the temporary's name would not fit, its beginning
// and a hash of the whole, so that every run derives the same prefix.
std::string TemporaryPrefix(const std::string& name) {
  constexpr std::size_t kSuffix = 32;  // ".<pid>-<n>.tmp"
  if (name.size() + kSuffix <= NAME_MAX) return name;
  unsigned long hash = 2166136261UL;
  for (const char ch : name) hash = (hash ^ static_cast<unsigned char>(ch)) * 16777619UL;
  char tail[16];
  std::snprintf(tail, sizeof tail, "~%08lx", hash & 0xffffffffUL);
  return name.substr(0, NAME_MAX - kSuffix - 9) + tail;
}

// The process id in a temporary's name "<prefix>.<pid>-<n>.tmp", or 0 when
// the name is not one.
long TemporaryOwner(const char* entry, const std::string& prefix) {
  if (std::strncmp(entry, prefix.c_str(), prefix.size()) != 0 || entry[prefix.size()] != '.') {
    return 0;
  }
  long pid = 0;
  unsigned long n = 0;
  int used = 0;
  const char* rest = entry + prefix.size() + 1;
  if (std::sscanf(rest, "%ld-%lu.tmp%n", &pid, &n, &used) != 2 || rest[used] != '\0') return 0;
  return pid > 0 ? pid : 0;
}

// Removes the temporaries of this destination that processes no longer
// running left behind (a run killed before it could clean up).
void RemoveLeftovers(int folder, const std::string& prefix) {
  const int listed = ::dup(folder);
  if (listed < 0) return;
  DIR* dir = ::fdopendir(listed);
  if (dir == nullptr) {
    ::close(listed);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const long pid = TemporaryOwner(entry->d_name, prefix);
    if (pid == 0 || pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      ::unlinkat(folder, entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

void SleepMs(int ms) {
  const timespec pause{0, ms * 1000000L};
  nanosleep(&pause, nullptr);
}

// ---- The temporaries being written, for signal handlers ----
// A slot's folder and name are complete before its flag says it is in use.

constexpr int kPendingSlots = 8;
struct TPendingSlot {
  std::atomic<bool> used{false};
  int folder = -1;
  char name[NAME_MAX + 1];
};
static_assert(std::atomic<bool>::is_always_lock_free, "signal handlers read the flags");
TPendingSlot gPending[kPendingSlots];

// The slot now holding the temporary, or -1 when all are taken; such a
// temporary is still removed on every path except a signal.
int RegisterPending(int folder, const std::string& name) {
  if (name.size() > NAME_MAX) return -1;
  for (int i = 0; i < kPendingSlots; ++i) {
    if (gPending[i].used.load()) continue;
    gPending[i].folder = folder;
    std::memcpy(gPending[i].name, name.c_str(), name.size() + 1);
    gPending[i].used.store(true);
    return i;
  }
  return -1;
}

void ReleasePending(int slot) {
  if (slot >= 0) gPending[slot].used.store(false);
}

}  // namespace

int (*TReplacingFile::syncCall)(int fd) = ::fsync;

// ---- TReplacingFile ----

TReplacingFile::TReplacingFile(const char* destination)
    : destination_(destination), out_(&buffer_) {
  out_.imbue(std::locale::classic());
  try {
    int error = 0;
    const std::string target = FollowLinks(destination_, &error);
    if (error != 0) Fail("Error on File Create", error);
    struct stat status;
    const bool exists = ::stat(target.c_str(), &status) == 0;
    if (exists && (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode))) {
      OpenDirect(target, S_ISFIFO(status.st_mode));
    } else if (exists && !KindProblem(status.st_mode).empty()) {
      Fail("Error on File Create", KindProblem(status.st_mode));
    } else {
      OpenTemporary(target);
    }
    buffer_.SetDescriptor(fd_);
  } catch (...) {
    Cleanup();
    throw;
  }
}

TReplacingFile::~TReplacingFile() { Cleanup(); }

void TReplacingFile::Cleanup() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // A signal between the removal (or the rename) and the release finds no
  // file under the name, which is harmless.
  if (!committed_ && !name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
  ReleasePending(slot_);
  slot_ = -1;
  if (folder_ >= 0) ::close(folder_);
  folder_ = -1;
}

void TReplacingFile::Fail(const char* message, int error) { Fail(message, std::strerror(error)); }

void TReplacingFile::Fail(const char* message, const std::string& cause) {
  FileTools::RaiseFileError(out_, message, destination_, cause);
}

void TReplacingFile::OpenDirect(const std::string& target, bool fifo) {
  direct_ = true;
  // A FIFO that nobody reads would hold the open for ever; it is refused
  // after a short wait instead.
  const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (fifo ? O_NONBLOCK : 0);
  for (int waited = 0;; waited += kReaderPollMs) {
    fd_ = ::open(target.c_str(), flags);
    if (fd_ >= 0) break;
    if (!fifo || errno != ENXIO) Fail("Error on File Create", errno);
    if (waited >= kReaderWaitMs) Fail("Error on File Create", "Is a pipe that no reader reads");
    SleepMs(kReaderPollMs);
  }
  if (fifo) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

void TReplacingFile::OpenTemporary(const std::string& target) {
  const TPlace place = Split(target);
  if (place.name.empty()) Fail("Error on File Create", EISDIR);
  base_ = place.name;
  folder_ = ::open(place.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that may be written but not listed is still a place for the
  // temporary; it is then neither searched for leftovers nor flushed.
  if (folder_ < 0 && errno == EACCES) {
    folder_ = ::open(place.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (folder_ < 0) Fail("Error on File Create", errno);

  struct stat old;
  const bool replacing = ::fstatat(folder_, base_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  const std::string prefix = TemporaryPrefix(base_);
  RemoveLeftovers(folder_, prefix);
  // Created with at most the destination's permissions, so that the data
  // is never more open than the file it replaces.
  const mode_t mode = replacing ? (old.st_mode & 0777) : 0666;
  const std::string stem = prefix + "." + std::to_string(::getpid()) + "-";
  for (unsigned n = 0; fd_ < 0; ++n) {
    name_ = stem + std::to_string(n) + ".tmp";
    // Known to the signal handlers before it exists: a signal right after
    // the creation would otherwise leave it behind. A name of this process
    // that exists already can only be a leftover of a dead one.
    slot_ = RegisterPending(folder_, name_);
    fd_ = ::openat(folder_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   mode);
    if (fd_ >= 0) break;
    const int error = errno;
    ReleasePending(slot_);
    slot_ = -1;
    name_.clear();
    if (error != EEXIST || n == 1000) Fail("Error on File Create", error);
  }
  if (replacing) {
    // Owner first: a change of owner clears the set-user-id bits.
    if (::fchown(fd_, old.st_uid, old.st_gid) != 0) {
      // Not permitted for others' files: the process's own owner stays.
    }
    ::fchmod(fd_, old.st_mode & 07777);
  }
}

void TReplacingFile::Commit() {
  out_.flush();
  if (buffer_.Failure() != 0) Fail("Error on File Write", buffer_.Failure());
  if (direct_) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) Fail("Error on File Write", errno);
    committed_ = true;
    return;
  }
  if (syncCall(fd_) != 0) Fail("Error on File Write", errno);
  // The name must still lead to the file written: a file planted under the
  // temporary's name is never moved over the destination.
  struct stat written;
  struct stat named;
  if (::fstat(fd_, &written) != 0 ||
      ::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      written.st_dev != named.st_dev || written.st_ino != named.st_ino) {
    Fail("Error on File Write", "The temporary file was replaced by another");
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) Fail("Error on File Write", errno);
  if (::renameat(folder_, name_.c_str(), folder_, base_.c_str()) != 0) {
    Fail("Error on File Write", errno);
  }
  committed_ = true;
  // The rename is done; flushing the folder makes it survive a power cut,
  // and a folder that cannot be flushed leaves nothing else to do.
  syncCall(folder_);
}

std::string TReplacingFile::ProblemOf(const char* destination) {
  int error = 0;
  const std::string target = FollowLinks(destination, &error);
  if (error != 0) return std::strerror(error);
  struct stat status;
  if (::stat(target.c_str(), &status) == 0) {
    const std::string kind = KindProblem(status.st_mode);
    if (!kind.empty()) return kind;
    if (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode)) {
      return ::access(target.c_str(), W_OK) == 0 ? "" : std::strerror(errno);
    }
  } else if (errno != ENOENT) {
    return std::strerror(errno);
  }
  const TPlace place = Split(target);
  if (place.name.empty()) return std::strerror(EISDIR);
  if (::stat(place.folder.c_str(), &status) != 0) {
    return "folder " + place.folder + ": " + std::strerror(errno);
  }
  if (!S_ISDIR(status.st_mode)) return "folder " + place.folder + ": " + std::strerror(ENOTDIR);
  if (::access(place.folder.c_str(), W_OK | X_OK) != 0) {
    return "folder " + place.folder + ": " + std::strerror(errno);
  }
  return "";
}

void TReplacingFile::RemoveUnfinished() noexcept {
  for (TPendingSlot& slot : gPending) {
    if (slot.used.load()) ::unlinkat(slot.folder, slot.name, 0);
  }
}

void HandleSignalsNotIgnored(void (*handler)(int), int flags, std::initializer_list<int> signals) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  for (const int signal : signals) {
    struct sigaction previous {};
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

}  // namespace varnel
