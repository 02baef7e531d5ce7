#ifndef FILEHANDLER_TREPLACINGFILE_H_
#define FILEHANDLER_TREPLACINGFILE_H_

#include <initializer_list>
#include <ostream>
#include <streambuf>
#include <string>

namespace varnel {

// An output stream buffer over a file descriptor that it does not own. A
// failed write is kept (errno) rather than retried, and the buffer then
// refuses everything after it.
class TDescriptorBuffer : public std::streambuf {
 public:
  explicit TDescriptorBuffer(int fd = -1);
  TDescriptorBuffer(const TDescriptorBuffer&) = delete;
  TDescriptorBuffer& operator=(const TDescriptorBuffer&) = delete;

  // The errno of the first failed write, or 0.
  int Failure() const { return failure_; }
  // Writes to this descriptor from now on.
  void SetDescriptor(int fd) { fd_ = fd; }

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* data, std::streamsize count) override;
  int sync() override;

 private:
  bool Drain();
  bool WriteAll(const char* data, std::size_t count);

  int fd_;
  int failure_ = 0;
  char buffer_[1 << 16];
};

// An output file that replaces its destination only when it is complete and
// on disk. What the destination is decides how it is written:
// - a regular file, or a name not yet taken: a temporary file is created
//   beside it (O_EXCL | O_NOFOLLOW, with the destination's permissions and,
//   where the process may, its owner and group), written through that very
//   descriptor, flushed to disk, checked to be still the file under the
//   temporary's name, and renamed over the destination; the folder is then
//   flushed, so that the new name survives a power cut;
// - a symbolic link: the file it leads to is replaced so, and the link stays;
// - a character device or a FIFO (/dev/null, /dev/stdout, a pipe): written
//   to directly, as a user who names one means;
// - a directory, a socket or a block device: refused.
// An object destroyed before Commit removes its temporary, so a failed or
// interrupted write leaves the destination untouched. Temporaries are named
// "<name>.<pid>-<n>.tmp"; a write removes the ones of its destination that
// processes no longer running left behind. The stream is imbued with the
// classic locale.
class TReplacingFile {
 public:
  // Raises FileTools::Error "Error on File Create", with the destination
  // and the system's reason, when the destination cannot be written.
  explicit TReplacingFile(const char* destination);
  TReplacingFile(const TReplacingFile&) = delete;
  TReplacingFile& operator=(const TReplacingFile&) = delete;
  ~TReplacingFile();

  std::ostream& stream() { return out_; }
  // Writes out what is left, flushes it to disk and moves the temporary over
  // the destination; raises FileTools::Error "Error on File Write", with the
  // destination and the system's reason ("No space left on device"), when
  // anything was lost. The destination is then unchanged.
  void Commit();

  // Why the destination could not be written, or "" when it can: for a check
  // before any work starts. Follows links; a directory, a socket, a block
  // device, a missing or unwritable folder are named with the reason.
  static std::string ProblemOf(const char* destination);

  // Removes the temporaries of all objects not yet committed or destroyed,
  // with async-signal-safe calls only: a handler of a signal that ends the
  // program calls it, since no destructor runs then.
  static void RemoveUnfinished() noexcept;

  // The call that flushes a file or a folder to disk (fsync); a test may
  // put its own here to see what is flushed when.
  static int (*syncCall)(int fd);

 private:
  void OpenDirect(const std::string& target, bool fifo);
  void OpenTemporary(const std::string& target);
  [[noreturn]] void Fail(const char* message, int error);
  [[noreturn]] void Fail(const char* message, const std::string& cause);

  void Cleanup() noexcept;

  std::string destination_;
  std::string base_;     // the replaced file's name in its folder
  std::string name_;     // the temporary's name in its folder
  int folder_ = -1;      // the folder of the file replaced
  int fd_ = -1;          // the temporary, or the device written directly
  int slot_ = -1;        // where the temporary is known to RemoveUnfinished
  bool direct_ = false;  // written in place: a device or a FIFO
  bool committed_ = false;
  TDescriptorBuffer buffer_;
  std::ostream out_;
};

// Makes handler the action of each of signals (with sigaction's flags, for
// example SA_RESETHAND), except a signal the process was started to ignore:
// a background job's Ctrl-C and nohup's hang-up stay ignored. A program's
// handler for the signals that end it calls TReplacingFile::RemoveUnfinished.
void HandleSignalsNotIgnored(void (*handler)(int), int flags, std::initializer_list<int> signals);

}  // namespace varnel

#endif  // FILEHANDLER_TREPLACINGFILE_H_
