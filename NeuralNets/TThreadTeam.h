#ifndef NEURALNETS_TTHREADTEAM_H_
#define NEURALNETS_TTHREADTEAM_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace varnel {

// A team of threads that share the work on one layer: the parts of a job
// are taken one at a time, by the caller and by Size() - 1 workers, and the
// caller returns when all parts are done. The kernels split a matrix into
// parts that no sum crosses (whole rows of the forward sums, whole columns
// of the carry-back), and the parts are fixed by the team's size, not by who
// takes them, so a result does not depend on the number of threads. Each
// thread takes its own part first (the caller part 0), so that a layer's
// rows stay in one processor's cache; a worker that the machine has not run
// yet leaves its part to the others, so a busy machine costs a team little
// more than one thread. Between jobs the
// workers wait spinning, and blocked once the team has had no job for a
// while, so a team at work hands a job over in well under a microsecond and
// an idle team costs nothing.
class TThreadTeam {
 public:
  // REQUIRES: threads >= 1.
  explicit TThreadTeam(int threads);
  TThreadTeam(const TThreadTeam&) = delete;
  TThreadTeam& operator=(const TThreadTeam&) = delete;
  ~TThreadTeam();

  int Size() const { return size_; }

  // Runs job(part) for every part from 0 to Size() - 1, on this thread and
  // the workers; returns when all have returned: true when this thread had
  // done its parts before the others had done theirs (it waited for them).
  // The job is called where it stands (no copy, nothing allocated).
  // REQUIRES: job throws nothing and is not itself running on this team.
  template <class Job>
  bool Run(const Job& job) {
    return RunJob(&CallJob<Job>, &job);
  }

 private:
  using TJobFn = void (*)(const void* job, int part);
  template <class Job>
  static void CallJob(const void* job, int part) {
    (*static_cast<const Job*>(job))(part);
  }
  bool RunJob(TJobFn fn, const void* job);
  void Work(int thread);
  // Takes and runs the parts of generation `generation` that are left.
  void TakeParts(int thread, unsigned generation);
  // Claims part for generation; false when another thread has it.
  bool Claim(int part, unsigned generation);
  // Spins until a generation other than `seen` begins (true) or the spin
  // time has run out (false).
  bool SpinForJob(unsigned seen) const;
  // Waits spinning until done() holds (true) or `limit` has passed (false).
  template <class Done>
  static bool WaitUntil(const Done& done, std::chrono::steady_clock::duration limit);

  const int size_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  TJobFn jobFn_ = nullptr;  // the current job: jobFn_(job_, part)
  const void* job_ = nullptr;
  std::atomic<unsigned> generation_{0};               // the current job's
  std::unique_ptr<std::atomic<unsigned>[]> claimed_;  // by part: the generation that took it
  std::atomic<int> done_{0};                          // parts of the current job done
  std::atomic<int> sleepers_{0};                      // workers blocked on wake_
  std::atomic<bool> stopping_{false};
};

// The processors this process may run on (its affinity), at least 1.
int UsableCores();

// The range [begin, end) of part `part` when n items are split into `parts`
// nearly equal consecutive ranges.
inline void PartRange(int n, int parts, int part, int* begin, int* end) {
  *begin = static_cast<int>(static_cast<long long>(n) * part / parts);
  *end = static_cast<int>(static_cast<long long>(n) * (part + 1) / parts);
}

// job(begin, end) on the parts of [0, n), one per thread of team.
template <class Job>
void RunInParts(TThreadTeam* team, int n, const Job& job) {
  team->Run([&](int part) {
    int begin = 0;
    int end = 0;
    PartRange(n, team->Size(), part, &begin, &end);
    if (begin < end) job(begin, end);
  });
}

// Runs job(part, parts) for every part of team's job, or job(0, 1) at once
// when team is null: a job that splits several ranges (each its own way)
// takes its share of each.
template <class Job>
inline void RunParts(TThreadTeam* team, const Job& job) {
  if (team == nullptr) {
    job(0, 1);
    return;
  }
  const int parts = team->Size();
  team->Run([&](int part) { job(part, parts); });
}

// Runs job(begin, end) on consecutive parts of [0, n), one per thread of
// team, or job(0, n) at once when team is null (kept small, so that the
// one-thread case costs no call).
template <class Job>
inline void ForEachPart(TThreadTeam* team, int n, const Job& job) {
  if (team == nullptr) {
    job(0, n);
    return;
  }
  RunInParts(team, n, job);
}

}  // namespace varnel

#endif  // NEURALNETS_TTHREADTEAM_H_
