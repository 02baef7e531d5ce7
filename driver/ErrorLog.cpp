/*
 * Writes a run's learning curve as CSV. Open empties the file, fixes the number format and writes
 * a header whose columns depend on heldOut. Each Add appends one flushed row, with the held-out
 * columns only when figures is non-null, so figures must match what Open was told.
 */
#include "driver/ErrorLog.h"

#include <cerrno>
#include <cstring>
#include <locale>

#include "driver/HeldOutRows.h"

namespace varnel {

bool TErrorLog::Open(const std::string& name, bool heldOut, std::string* cause) {
  // errno is cleared so that a failure that sets no errno gives the generic cause rather than an
  // earlier call's message.
  errno = 0;
  out_.open(name, std::ios::out | std::ios::trunc);
  if (!out_.is_open()) {
    *cause = errno != 0 ? std::strerror(errno) : "it cannot be created";
    return false;
  }
  // Numbers with a decimal point whatever the user's locale, and enough
  // digits to draw a curve from.
  out_.imbue(std::locale::classic());
  out_.precision(9);
  out_ << (heldOut ? "cycle,epochs,training_error,validation_error,balanced_accuracy,seconds\n"
                   : "cycle,epochs,training_error,seconds\n")
       << std::flush;
  return true;
}

void TErrorLog::Add(int cycle, long long epochs, double trainingError,
                    const THeldOutFigures* figures, double seconds) {
  out_ << cycle << ',' << epochs << ',' << trainingError << ',';
  if (figures != nullptr) out_ << figures->error << ',' << figures->balancedAccuracy << ',';
  out_ << seconds << '\n' << std::flush;
}

}  // namespace varnel
