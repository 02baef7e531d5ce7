#ifndef DRIVER_ERRORLOG_H_
#define DRIVER_ERRORLOG_H_

#include <fstream>
#include <string>

namespace varnel {

struct THeldOutFigures;

// The learning curve of a run as CSV, one row per completed cycle, flushed
// after every row so that a long run can be watched (tail -f) and a stopped
// one keeps the rows written so far. The columns are
//   cycle,epochs,training_error[,validation_error,balanced_accuracy],seconds
// the two held-out columns only for a run with held-out rows.
class TErrorLog {
 public:
  TErrorLog() = default;
  TErrorLog(const TErrorLog&) = delete;
  TErrorLog& operator=(const TErrorLog&) = delete;

  // Creates (or empties) the file and writes the header; false with *cause
  // set when it cannot be written.
  bool Open(const std::string& name, bool heldOut, std::string* cause);
  bool IsOpen() const { return out_.is_open(); }
  // One row; figures is null for a run without held-out rows.
  void Add(int cycle, long long epochs, double trainingError, const THeldOutFigures* figures,
           double seconds);

 private:
  std::ofstream out_;
};

}  // namespace varnel

#endif  // DRIVER_ERRORLOG_H_
