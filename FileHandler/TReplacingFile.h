#ifndef FILEHANDLER_TREPLACINGFILE_H_
#define FILEHANDLER_TREPLACINGFILE_H_

#include <fstream>
#include <string>

namespace varnel {

// An output file that appears under its name only when it is complete. It
// writes into a temporary file in the destination's folder; Commit renames
// that over the destination, and an object destroyed before Commit removes
// the temporary, so that a failed or interrupted write leaves whatever file
// was there untouched. The stream is imbued with the classic locale.
class TReplacingFile {
 public:
  // Raises FileTools::Error "Error on File Create" when no temporary file
  // can be created.
  explicit TReplacingFile(const char* destination);
  TReplacingFile(const TReplacingFile&) = delete;
  TReplacingFile& operator=(const TReplacingFile&) = delete;
  ~TReplacingFile();

  std::ostream& stream() { return out_; }
  // Closes the temporary and moves it over the destination; raises
  // FileTools::Error "Error on File Write" when anything was lost.
  void Commit();

  // Removes the temporaries of all objects not yet committed or destroyed,
  // with async-signal-safe calls only: a handler of a signal that ends the
  // program calls it, since no destructor runs then.
  static void RemoveUnfinished() noexcept;

 private:
  std::string destination_;
  std::string temporary_;
  int slot_ = -1;  // where the temporary's name is known to RemoveUnfinished
  std::ofstream out_;
  bool committed_ = false;
};

}  // namespace varnel

#endif  // FILEHANDLER_TREPLACINGFILE_H_
