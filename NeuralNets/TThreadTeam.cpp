#include "NeuralNets/TThreadTeam.h"

#include <chrono>

#ifdef __linux__
#include <sched.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "KQmessage/Assert.h"

namespace varnel {

namespace {

// How long a worker waits spinning for the next job before it blocks. The
// jobs of one pattern follow each other within microseconds, and waking a
// blocked thread costs tens of microseconds on a virtual machine, so a
// worker of a training keeps spinning; one that has seen no job for this
// long blocks and costs nothing.
constexpr std::chrono::microseconds kSpinTime(2000);
// After this long a waiting thread gives its processor to any other thread
// that is ready between its looks: with more threads than processors, a
// thread that still has its part to do may be waiting for it.
constexpr std::chrono::microseconds kPoliteAfter(50);

// Tells the processor that this thread is waiting in a loop.
inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

}  // namespace

TThreadTeam::TThreadTeam(int threads)
    : size_(threads), claimed_(new std::atomic<unsigned>[static_cast<std::size_t>(threads)]) {
  VARNEL_ASSERT(threads >= 1, "threads >= 1");
  for (int part = 0; part < size_; ++part) claimed_[part].store(0);
  for (int worker = 1; worker < size_; ++worker)
    workers_.emplace_back(&TThreadTeam::Work, this, worker);
}

TThreadTeam::~TThreadTeam() {
  stopping_.store(true);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    generation_.fetch_add(1);
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

bool TThreadTeam::RunJob(TJobFn fn, const void* job) {
  if (size_ == 1) {
    fn(job, 0);
    return false;
  }
  jobFn_ = fn;
  job_ = job;
  done_.store(0, std::memory_order_relaxed);
  const unsigned generation = generation_.load(std::memory_order_relaxed) + 1u;
  // Sequentially consistent, so that a worker that is about to block either
  // sees the new generation or is counted among the sleepers here.
  generation_.store(generation);
  if (sleepers_.load() > 0) {
    { std::lock_guard<std::mutex> lock(mutex_); }
    wake_.notify_all();
  }
  TakeParts(0, generation);
  const bool waits = done_.load(std::memory_order_acquire) != size_;
  WaitUntil([&] { return done_.load(std::memory_order_acquire) == size_; },
            std::chrono::steady_clock::duration::max());
  return waits;
}

// Every part is claimed once in every generation, so a part that generation
// g may still claim holds g - 1; one claimed late for an ended generation
// holds another value and stays untouched.
bool TThreadTeam::Claim(int part, unsigned generation) {
  unsigned unclaimed = generation - 1u;
  return claimed_[part].compare_exchange_strong(unclaimed, generation, std::memory_order_acq_rel);
}

// Thread `thread` takes its own part first, so that the rows of a layer stay
// in one processor's cache from job to job, then any part left.
void TThreadTeam::TakeParts(int thread, unsigned generation) {
  for (int k = 0; k < size_; ++k) {
    const int part = (thread + k) % size_;
    if (!Claim(part, generation)) continue;
    jobFn_(job_, part);
    done_.fetch_add(1, std::memory_order_release);
  }
}

void TThreadTeam::Work(int thread) {
  unsigned seen = 0;
  while (true) {
    if (!SpinForJob(seen)) {
      std::unique_lock<std::mutex> lock(mutex_);
      sleepers_.fetch_add(1);
      wake_.wait(lock, [&] { return generation_.load() != seen; });
      sleepers_.fetch_sub(1);
    }
    // The generation first: the destructor stops the team by a generation
    // of its own, which must not be taken for a job (its parts would still
    // be claimable, and the worker would then wait for a job that never
    // comes).
    seen = generation_.load(std::memory_order_acquire);
    if (stopping_.load()) return;
    TakeParts(thread, seen);
  }
}

bool TThreadTeam::SpinForJob(unsigned seen) const {
  return WaitUntil([&] { return generation_.load(std::memory_order_acquire) != seen; }, kSpinTime);
}

template <class Done>
bool TThreadTeam::WaitUntil(const Done& done, std::chrono::steady_clock::duration limit) {
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    for (int spin = 0; spin < 64; ++spin) {
      if (done()) return true;
      Pause();
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    if (waited >= limit) return false;
    if (waited >= kPoliteAfter) std::this_thread::yield();
  }
}

int UsableCores() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}

}  // namespace varnel
