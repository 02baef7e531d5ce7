#include "NeuralNets/TThreadTeam.h"

#include "KQmessage/Assert.h"

namespace varnel {

namespace {

// How long a worker spins for the next job before it blocks: the jobs of one
// pattern follow each other within microseconds.
constexpr int kSpins = 20000;

}  // namespace

TThreadTeam::TThreadTeam(int threads) : size_(threads) {
  VARNEL_ASSERT(threads >= 1, "threads >= 1");
  for (int part = 1; part < size_; ++part) workers_.emplace_back(&TThreadTeam::Work, this, part);
}

TThreadTeam::~TThreadTeam() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    generation_.fetch_add(1, std::memory_order_release);
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void TThreadTeam::Run(const std::function<void(int part)>& job) {
  if (size_ == 1) {
    job(0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = &job;
    running_.store(size_ - 1, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
  }
  wake_.notify_all();
  job(0);
  while (running_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

void TThreadTeam::Work(int part) {
  unsigned seen = 0;
  while (true) {
    for (int spin = 0; spin < kSpins && generation_.load(std::memory_order_acquire) == seen;
         ++spin) {
    }
    const std::function<void(int)>* job = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return generation_.load(std::memory_order_acquire) != seen; });
      seen = generation_.load(std::memory_order_acquire);
      if (stopping_) return;
      job = job_;
    }
    (*job)(part);
    running_.fetch_sub(1, std::memory_order_acq_rel);
  }
}

}  // namespace varnel
