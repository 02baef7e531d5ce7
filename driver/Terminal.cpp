#include "driver/Terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "FileHandler/TReplacingFile.h"

namespace varnel {

namespace {

// What a terminating signal writes on standard error before it ends the
// program, prepared beforehand: a handler may only write what is ready.
char stopNotice[512];
volatile std::sig_atomic_t stopNoticeLength = 0;

// While stops are deferred, the first SIGINT, SIGTERM or SIGHUP is only
// noted here.
volatile std::sig_atomic_t deferringStops = 0;
volatile std::sig_atomic_t deferredStop = 0;

bool IsDeferrable(int signal) { return signal == SIGINT || signal == SIGTERM || signal == SIGHUP; }

// Ends the program by `signal` with async-signal-safe calls only. Ending
// skips every destructor, so the temporary of a file being written is
// removed here and the old file stays as it was; the signal then takes its
// default course, and the sender sees the program end by it.
[[noreturn]] void EndBy(int signal) {
  TReplacingFile::RemoveUnfinished();
  if (stopNoticeLength > 0) {
    const ssize_t ignored = write(STDERR_FILENO, stopNotice, stopNoticeLength);
    (void)ignored;
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  // Inside the handler the signal stays blocked until it returns; outside,
  // it is unblocked here. Either way it ends the program.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  raise(signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  _exit(128 + signal);
}

void OnTerminatingSignal(int signal) {
  if (deferringStops && IsDeferrable(signal) && deferredStop == 0) {
    deferredStop = signal;
    return;
  }
  EndBy(signal);
}

// "0:07", "12:34", "1:02:03".
std::string Duration(double seconds) {
  const long long s = static_cast<long long>(seconds + 0.5);
  char text[64];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  }
  return text;
}

// A line longer than the terminal is wide would wrap, and the next redraw
// would start on the wrapped part.
std::string Fitted(const std::string& text) {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col < 2) return text;
  return text.substr(0, size.ws_col - 1u);
}

}  // namespace

TProgressLine::~TProgressLine() { Clear(); }

void TProgressLine::Clear() {
  if (drawn_) std::cerr << "\r\033[K" << std::flush;
  drawn_ = false;
}

std::string TProgressLine::Text(int cycles, int epochs, double error, const std::string& more,
                                Clock::time_point now) const {
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const double left = elapsed * static_cast<double>(totalEpochs_ - epochs) / epochs;
  std::ostringstream text;
  text << "cycle " << cycles << '/' << totalCycles_ << "  epoch " << epochs << '/' << totalEpochs_
       << "  error " << error << more << "  " << Duration(elapsed) << " elapsed  " << Duration(left)
       << " left";
  return text.str();
}

void TProgressLine::Update(int cycles, int epochs, double error, const std::string& more) {
  const Clock::time_point now = Clock::now();
  if (drawn_ && now - lastDrawn_ < std::chrono::milliseconds(250)) return;
  std::cerr << '\r' << Fitted(Text(cycles, epochs, error, more, now)) << "\033[K" << std::flush;
  drawn_ = true;
  lastDrawn_ = now;
}

void RemoveTemporariesOnSignals() {
  HandleSignalsNotIgnored(OnTerminatingSignal, 0, {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT});
}

void AnnounceStopsOnTerminal(const std::string& destination) {
  SetStopNotice(isatty(STDERR_FILENO) ? "\r\033[KTraining stopped; the destination " + destination +
                                            " is left unchanged\n"
                                      : std::string());
}

void SetStopNotice(const std::string& notice) {
  stopNoticeLength = 0;
  if (notice.size() > sizeof stopNotice) return;
  notice.copy(stopNotice, notice.size());
  stopNoticeLength = static_cast<std::sig_atomic_t>(notice.size());
}

void DeferStops(bool on) { deferringStops = on ? 1 : 0; }

int DeferredStop() { return deferredStop; }

void EndBySignal(int signal) { EndBy(signal); }

std::string LongRunWarning(double seconds, long long epochsDone, long long totalEpochs) {
  constexpr double kDay = 24 * 3600.0;
  if (epochsDone <= 0) return std::string();
  const double estimate = seconds / static_cast<double>(epochsDone) * totalEpochs;
  if (estimate <= kDay) return std::string();
  std::ostringstream text;
  text << "!Warning: this run will take about ";
  if (estimate < 7 * kDay) {
    text << static_cast<long long>(estimate / 3600 + 0.5) << " hours";
  } else {
    text << static_cast<long long>(estimate / kDay + 0.5) << " days";
  }
  text << " (" << totalEpochs << " epochs at " << std::setprecision(2)
       << seconds / epochsDone * 1000 << " ms each); it trains on, and Ctrl-C stops it";
  return text.str();
}

}  // namespace varnel
