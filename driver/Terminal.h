#ifndef DRIVER_TERMINAL_H_
#define DRIVER_TERMINAL_H_

// What a training run shows on a terminal and how it answers the signals
// that end it.

#include <chrono>
#include <string>

namespace varnel {

// A line of training progress on standard error, meant for a terminal:
// cycles and epochs done of the total, the last error, the time elapsed and
// an estimate of the time left. It is drawn after the first cycle, then
// redrawn in place at most four times a second, and cleared when the object
// goes, so that whatever is printed next starts on a clean line.
class TProgressLine {
 public:
  // REQUIRES: epochs >= 1, changeAfter >= 1, as the checked settings are.
  TProgressLine(int epochs, int changeAfter)
      : totalCycles_((static_cast<long long>(epochs) + changeAfter - 1) / changeAfter),
        totalEpochs_(totalCycles_ * changeAfter) {}
  TProgressLine(const TProgressLine&) = delete;
  TProgressLine& operator=(const TProgressLine&) = delete;
  ~TProgressLine();

  // Draws the line for the cycles and epochs done so far and the error of
  // the last epoch, unless it was drawn less than a quarter second ago.
  // `more` is shown after the error ("" for nothing).
  void Update(int cycles, int epochs, double error, const std::string& more = "");
  // Clears the line, so that a message can be written; the next Update
  // draws it again.
  void Clear();

 private:
  using Clock = std::chrono::steady_clock;

  std::string Text(int cycles, int epochs, double error, const std::string& more,
                   Clock::time_point now) const;

  const long long totalCycles_;
  const long long totalEpochs_;  // the epochs rounded up to whole cycles
  const Clock::time_point start_ = Clock::now();
  Clock::time_point lastDrawn_;
  bool drawn_ = false;
};

// Makes SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGABRT remove the temporary of
// a file being written before they end the program, so that the old file
// stays as it was; signals that the program inherited as ignored stay
// ignored. RunProgram calls it before the training.
void RemoveTemporariesOnSignals();

// The line a terminating signal writes on standard error before it ends the
// program ("" for none; it should end with a line end). At most 512 bytes;
// a longer one is dropped.
void SetStopNotice(const std::string& notice);
// When standard error is a terminal, sets the notice that clears the
// progress line and says that training was stopped and `destination` left
// unchanged; otherwise sets none.
void AnnounceStopsOnTerminal(const std::string& destination);

// While on, the first SIGINT, SIGTERM or SIGHUP does not end the program but
// is noted for DeferredStop, so that the run can stop at a point of its
// choosing and save its work; a second one ends the program at once.
void DeferStops(bool on);
// The signal noted while stops were deferred, or 0.
int DeferredStop();
// Ends the program by `signal` as an undeferred signal would (temporaries
// removed, the stop notice written).
[[noreturn]] void EndBySignal(int signal);

// The warning for a run that will take more than a day, as estimated from
// `seconds` spent on the first `epochsDone` of `totalEpochs` epochs, or "".
std::string LongRunWarning(double seconds, long long epochsDone, long long totalEpochs);

}  // namespace varnel

#endif  // DRIVER_TERMINAL_H_
