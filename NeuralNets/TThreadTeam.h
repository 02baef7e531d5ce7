#ifndef NEURALNETS_TTHREADTEAM_H_
#define NEURALNETS_TTHREADTEAM_H_

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace varnel {

// A team of threads that share the work on one layer: the caller and
// Size() - 1 workers each take one part of a job and the caller returns when
// all parts are done. The kernels split a matrix into parts that no sum
// crosses (whole rows of the forward sums, whole columns of the carry-back),
// so a result does not depend on the number of threads. Workers wait briefly
// spinning and then blocked, so an idle team costs nothing.
class TThreadTeam {
 public:
  // REQUIRES: threads >= 1.
  explicit TThreadTeam(int threads);
  TThreadTeam(const TThreadTeam&) = delete;
  TThreadTeam& operator=(const TThreadTeam&) = delete;
  ~TThreadTeam();

  int Size() const { return size_; }

  // Runs job(part) for every part from 0 to Size() - 1, part 0 on the
  // calling thread; returns when all have returned. REQUIRES: job throws
  // nothing and is not itself running on this team.
  void Run(const std::function<void(int part)>& job);

 private:
  void Work(int part);

  const int size_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  const std::function<void(int)>* job_ = nullptr;
  std::atomic<unsigned> generation_{0};  // a new job for the workers
  std::atomic<int> running_{0};          // parts of the current job not done
  bool stopping_ = false;
};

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
