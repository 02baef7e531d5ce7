#include "FileHandler/TInputFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace varnel {

namespace {

constexpr long kBlock = 1L << 16;  // bytes read at a time
// Bytes kept from the previous block, so that a token or item that began a
// little before the block still has its place, and a character can always be
// put back.
constexpr long kKeep = 1L << 12;

// How long a pipe may stay without a writer before it is refused: long
// enough for a writer started beside the program to open it.
constexpr int kWriterWaitMs = 2000;
constexpr int kWriterPollMs = 20;

}  // namespace

// ---- TInputBuffer ----

TInputBuffer::TInputBuffer(int fd, long long size) : fd_(fd), size_(size) {
  buffer_.resize(kKeep + kBlock);
  setg(buffer_.data(), buffer_.data(), buffer_.data());
}

TInputBuffer::TInputBuffer(std::streambuf* source) : source_(source) {
  buffer_.resize(kKeep + kBlock);
  setg(buffer_.data(), buffer_.data(), buffer_.data());
  // The length of what is left of a seekable source, for Remaining.
  const pos_type here = source->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
  if (here == pos_type(off_type(-1))) return;
  const pos_type end = source->pubseekoff(0, std::ios_base::end, std::ios_base::in);
  source->pubseekpos(here, std::ios_base::in);
  if (end != pos_type(off_type(-1))) size_ = static_cast<long long>(end - here);
}

const int TInputBuffer::slot_ = std::ios_base::xalloc();

void TInputBuffer::Attach(std::ios& stream, TInputBuffer* buffer) {
  stream.pword(slot_) = buffer;
  if (buffer != nullptr) stream.rdbuf(buffer);
}

void TInputBuffer::Prime(const char* data, long count) {
  const long have = static_cast<long>(egptr() - eback());
  const long at = static_cast<long>(gptr() - eback());
  if (have + count > static_cast<long>(buffer_.size())) buffer_.resize(have + count);
  std::memcpy(buffer_.data() + have, data, count);
  setg(buffer_.data(), buffer_.data() + at, buffer_.data() + have + count);
}

long TInputBuffer::Fill(char* to, long room) {
  if (source_ != nullptr) return static_cast<long>(source_->sgetn(to, room));
  for (;;) {
    const ssize_t got = ::read(fd_, to, static_cast<size_t>(room));
    if (got >= 0) return static_cast<long>(got);
    if (errno == EINTR) continue;
    readFailure_ = std::strerror(errno);
    return 0;
  }
}

// Drops the first `count` bytes of the buffer, counting their line ends.
void TInputBuffer::Forget(long count) {
  const char* begin = eback();
  const char* end = begin + count;
  for (const char* p = begin;
       (p = static_cast<const char*>(std::memchr(p, '\n', end - p))) != nullptr; ++p) {
    ++linesBefore_;
    lineStartBefore_ = base_ + (p - begin) + 1;
  }
  base_ += count;
}

TInputBuffer::int_type TInputBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (atEnd_) return traits_type::eof();
  const long have = static_cast<long>(egptr() - eback());
  const long keep = std::min(have, kKeep);
  Forget(have - keep);
  std::memmove(buffer_.data(), buffer_.data() + (have - keep), static_cast<size_t>(keep));
  if (static_cast<long>(buffer_.size()) < keep + kBlock) buffer_.resize(keep + kBlock);
  char* start = buffer_.data();
  const long got = Fill(start + keep, kBlock);
  if (got <= 0) {
    atEnd_ = true;
    setg(start, start + keep, start + keep);
    return traits_type::eof();
  }
  setg(start, start + keep, start + keep + got);
  return traits_type::to_int_type(*gptr());
}

TInputBuffer::pos_type TInputBuffer::seekoff(off_type off, std::ios_base::seekdir way,
                                             std::ios_base::openmode which) {
  const pos_type failed(off_type(-1));
  if ((which & std::ios_base::in) == 0) return failed;
  long long target = 0;
  if (way == std::ios_base::cur) {
    target = Offset() + off;
  } else if (way == std::ios_base::beg) {
    target = off;
  } else {
    if (size_ < 0) return failed;
    target = size_ + off;
  }
  if (target < base_) return failed;
  // Forward past the buffer by reading, so that every line end is counted.
  while (target > base_ + (egptr() - eback())) {
    setg(eback(), egptr(), egptr());
    if (traits_type::eq_int_type(underflow(), traits_type::eof())) return failed;
  }
  setg(eback(), eback() + (target - base_), egptr());
  return pos_type(target);
}

TInputBuffer::pos_type TInputBuffer::seekpos(pos_type pos, std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}

TTextLocation TInputBuffer::Locate(long long offset) const {
  TTextLocation where;
  if (offset < base_ || offset > base_ + (egptr() - eback())) return where;
  const char* begin = eback();
  const char* end = begin + (offset - base_);
  where.line = linesBefore_ + 1;
  long long lineStart = lineStartBefore_;
  for (const char* p = begin;
       (p = static_cast<const char*>(std::memchr(p, '\n', end - p))) != nullptr; ++p) {
    ++where.line;
    lineStart = base_ + (p - begin) + 1;
  }
  where.column = static_cast<long>(offset - lineStart) + 1;
  return where;
}

long long TInputBuffer::Remaining() const { return size_ < 0 ? -1 : size_ - Offset(); }

// ---- TInputFile ----

namespace {

// Why a file of this type is not read, or "" for a regular file or a pipe.
std::string KindProblem(mode_t mode) {
  if (S_ISREG(mode) || S_ISFIFO(mode)) return "";
  if (S_ISDIR(mode)) return std::strerror(EISDIR);
  if (S_ISCHR(mode)) return "Is a character device, not a regular file";
  if (S_ISBLK(mode)) return "Is a block device, not a regular file";
  if (S_ISSOCK(mode)) return "Is a socket, not a regular file";
  return "Is not a regular file";
}

void SleepMs(int ms) {
  const timespec pause{0, ms * 1000000L};
  nanosleep(&pause, nullptr);
}

}  // namespace

TInputFile::TInputFile(const char* name) : name_(name), stream_(nullptr) {
  Open();
  if (fd_ < 0) {
    stream_.setstate(std::ios_base::badbit);
    return;
  }
  buffer_ = std::make_unique<TInputBuffer>(fd_, size_);
  buffer_->SetName(name_);
  buffer_->Prime(pending_.data(), static_cast<long>(pending_.size()));
  TInputBuffer::Attach(stream_, buffer_.get());
}

TInputFile::~TInputFile() {
  TInputBuffer::Attach(stream_, nullptr);
  stream_.rdbuf(nullptr);
  if (fd_ >= 0) ::close(fd_);
}

std::string TInputFile::ProblemOf(const char* name) { return TInputFile(name).Problem(); }

void TInputFile::Open() {
  // The type is looked at before the file is opened: opening a device may
  // already do something.
  struct stat status;
  if (::stat(name_.c_str(), &status) != 0) {
    problem_ = std::strerror(errno);
    return;
  }
  problem_ = KindProblem(status.st_mode);
  if (!problem_.empty()) return;
  const int fd = ::open(name_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    problem_ = std::strerror(errno);
    return;
  }
  // What was opened may differ from what was looked at.
  if (::fstat(fd, &status) != 0 || !(problem_ = KindProblem(status.st_mode)).empty()) {
    if (problem_.empty()) problem_ = std::strerror(errno);
    ::close(fd);
    return;
  }
  fd_ = fd;
  if (S_ISREG(status.st_mode)) size_ = static_cast<long long>(status.st_size);
  char first = 0;
  bool primed = false;
  if (S_ISFIFO(status.st_mode)) {
    // Without a writer a read returns nothing at once; with one that has
    // not written yet it would wait (EAGAIN here). A pipe that no writer
    // opens within a short while is refused rather than waited for.
    for (int waited = 0;; waited += kWriterPollMs) {
      const ssize_t got = ::read(fd_, &first, 1);
      if (got == 1) {
        primed = true;
        break;
      }
      if (got < 0 && errno == EAGAIN) break;
      if (got < 0 && errno != EINTR) {
        problem_ = std::strerror(errno);
        break;
      }
      if (waited >= kWriterWaitMs) {
        problem_ = "Is a pipe that no writer feeds";
        break;
      }
      SleepMs(kWriterPollMs);
    }
  }
  if (!problem_.empty()) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  // From here on reads wait for their data, as a reader expects.
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  if (primed) pending_.assign(1, first);
}

}  // namespace varnel
