#include "driver/Terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "FileHandler/ParseTools.h"
#include "FileHandler/TReplacingFile.h"

namespace varnel {

namespace {

// What a terminating signal writes on standard error before it ends the
// program, prepared beforehand: a handler may only write what is ready.
char stopNotice[512];
volatile std::sig_atomic_t stopNoticeLength = 0;

// A signal that ends the program skips every destructor, so the temporary of
// a destination being written is removed here and the old destination stays
// as it was; the signal then takes its default course (the handler is reset
// on entry), and the sender sees the program end by it.
void OnTerminatingSignal(int signal) {
  TReplacingFile::RemoveUnfinished();
  if (stopNoticeLength > 0) {
    const ssize_t ignored = write(STDERR_FILENO, stopNotice, stopNoticeLength);
    (void)ignored;
  }
  std::raise(signal);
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

TProgressLine::~TProgressLine() {
  if (drawn_) std::cerr << "\r\033[K" << std::flush;
}

std::string TProgressLine::Text(int cycles, int epochs, double error, Clock::time_point now) const {
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const double left = elapsed * static_cast<double>(totalEpochs_ - epochs) / epochs;
  std::ostringstream text;
  text << "cycle " << cycles << '/' << totalCycles_ << "  epoch " << epochs << '/' << totalEpochs_
       << "  error " << error << "  " << Duration(elapsed) << " elapsed  " << Duration(left)
       << " left";
  return text.str();
}

void TProgressLine::Update(int cycles, int epochs, double error) {
  const Clock::time_point now = Clock::now();
  if (drawn_ && now - lastDrawn_ < std::chrono::milliseconds(250)) return;
  std::cerr << '\r' << Fitted(Text(cycles, epochs, error, now)) << "\033[K" << std::flush;
  drawn_ = true;
  lastDrawn_ = now;
}

void RemoveTemporariesOnSignals() {
  struct sigaction action {};
  action.sa_handler = OnTerminatingSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT}) {
    // A signal the program was started to ignore (a background job's
    // Ctrl-C, nohup's hang-up) stays ignored.
    struct sigaction previous {};
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

void AnnounceStopsOnTerminal(const std::string& destination) {
  if (!isatty(STDERR_FILENO)) return;
  const std::string notice =
      "\r\033[KTraining stopped; the destination " + destination + " is left unchanged\n";
  stopNoticeLength = 0;
  if (notice.size() > sizeof stopNotice) return;
  notice.copy(stopNotice, notice.size());
  stopNoticeLength = static_cast<std::sig_atomic_t>(notice.size());
}

}  // namespace varnel
