#ifndef FILEHANDLER_TINPUTFILE_H_
#define FILEHANDLER_TINPUTFILE_H_

#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

namespace varnel {

// Where a reader stands in its input: the line and the column (both counted
// from 1, a column being a byte) of a byte offset; 0 when unknown.
struct TTextLocation {
  long line = 0;
  long column = 0;
};

// The stream buffer under every reader of the bracketed syntax. It reads its
// source in blocks and knows the byte offset of everything it hands out, and
// counts the lines of what it has passed, so that a reading error can say
// where it arose at no cost per character. The tokenizer marks where each
// token (and the reader where each item) begins; an error reports the mark.
//
// The source is a file descriptor (TInputFile) or another stream buffer
// (to locate the reading of a caller's stream). Seeking goes forward only,
// by reading, so that the line count stays exact.
class TInputBuffer : public std::streambuf {
 public:
  // Reads the descriptor, which stays the caller's; `size` is the length of
  // a regular file, or -1.
  TInputBuffer(int fd, long long size);
  // Reads the other buffer from its present position.
  explicit TInputBuffer(std::streambuf* source);
  TInputBuffer(const TInputBuffer&) = delete;
  TInputBuffer& operator=(const TInputBuffer&) = delete;

  // The buffer attached to a stream by Attach, or null: the readers locate
  // errors only in streams that read through one.
  static TInputBuffer* Of(std::ios_base& stream) {
    return static_cast<TInputBuffer*>(stream.pword(slot_));
  }
  // Makes the stream read through this buffer (null detaches).
  static void Attach(std::ios& stream, TInputBuffer* buffer);

  // The characters read ahead and not yet taken, for a reader that scans
  // them in place; Take(to) takes those before `to`, and Refill reads more
  // once all are taken (false at the end of input).
  const char* Ahead() const { return gptr(); }
  const char* AheadEnd() const { return egptr(); }
  void Take(const char* to) { gbump(static_cast<int>(to - gptr())); }
  bool Refill() { return !traits_type::eq_int_type(underflow(), traits_type::eof()); }

  // Byte offset of the next character to be read.
  long long Offset() const { return base_ + (gptr() - eback()); }
  // Notes the offset of the character just read (or of the end of input)
  // as the place an error reports.
  void MarkLastCharacter() { mark_ = Offset() - 1; }
  void MarkHere() { mark_ = Offset(); }
  long long Mark() const { return mark_; }
  void SetMark(long long offset) { mark_ = offset; }
  // The line and column of an offset among the last few thousand bytes
  // read; unknown (0) for one further back.
  TTextLocation Locate(long long offset) const;
  // Bytes from the present position to the end, or -1 when unknown.
  long long Remaining() const;
  // The cause of a failed read (strerror), or "".
  const std::string& ReadFailure() const { return readFailure_; }
  // The name of the file read, for error reports; "" for a caller's stream.
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  // Hands out these bytes before any from the source.
  void Prime(const char* data, long count);

 protected:
  int_type underflow() override;
  pos_type seekoff(off_type off, std::ios_base::seekdir way,
                   std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

 private:
  static const int slot_;  // the streams' pword that points at their buffer
  long Fill(char* to, long room);
  void Forget(long count);

  int fd_ = -1;
  std::streambuf* source_ = nullptr;
  long long size_ = -1;            // bytes from offset 0 to the end, or -1
  std::vector<char> buffer_;       // kept tail of old bytes, then the new block
  long long base_ = 0;             // offset of buffer_[0]
  long long mark_ = 0;             // the offset an error reports
  long linesBefore_ = 0;           // line ends before buffer_[0]
  long long lineStartBefore_ = 0;  // offset where the line of buffer_[0] starts
  bool atEnd_ = false;
  std::string readFailure_;
  std::string name_;
};

// A file opened for reading, checked first: only a regular file, or a pipe
// that a writer feeds, is read. A directory, a device, a socket and a pipe
// without a writer are refused with the reason, before anything is read, so
// that no reader waits forever or reads a device without end. The stream
// reads through a TInputBuffer, which locates errors in the file.
class TInputFile {
 public:
  explicit TInputFile(const char* name);
  TInputFile(const TInputFile&) = delete;
  TInputFile& operator=(const TInputFile&) = delete;
  ~TInputFile();

  // True when the file is open and may be read.
  bool IsOpen() const { return fd_ >= 0; }
  // Why the file is not open ("No such file or directory", "Is a
  // directory", "is a character device, not a regular file", ...), or "".
  const std::string& Problem() const { return problem_; }
  const std::string& Name() const { return name_; }
  // The stream to read; it reads nothing when the file is not open.
  std::istream& stream() { return stream_; }

  // The problem that opening the file would meet, or "" when it can be read;
  // for checking a file given to a program before any work starts.
  static std::string ProblemOf(const char* name);

 private:
  void Open();

  std::string name_;
  std::string problem_;
  std::string pending_;  // bytes read while looking at a pipe
  int fd_ = -1;
  long long size_ = -1;
  std::unique_ptr<TInputBuffer> buffer_;
  std::istream stream_;
};

}  // namespace varnel

#endif  // FILEHANDLER_TINPUTFILE_H_
