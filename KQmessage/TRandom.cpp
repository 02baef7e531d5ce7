#include "KQmessage/TRandom.h"

#include <cstdlib>

namespace varnel {

namespace {

// The generator of the thread's innermost TRandomScope; null: rand().
thread_local TRandom* current_random = nullptr;

}  // namespace

TRandom::TRandom(unsigned int seed) { Seed(seed); }

void TRandom::Seed(unsigned int seed) {
  // Signed arithmetic on purpose: seeds from 2^31 up start from a negative
  // word, and the C library's Schrage steps carry that sign through.
  std::int32_t word = static_cast<std::int32_t>(seed == 0 ? 1 : seed);
  words_[0] = static_cast<std::uint32_t>(word);
  for (int i = 1; i < kWords; ++i) {
    const std::int32_t hi = word / 127773;
    const std::int32_t lo = word % 127773;
    word = 16807 * lo - 2836 * hi;
    if (word < 0) word += 2147483647;
    words_[i] = static_cast<std::uint32_t>(word);
  }
  front_ = kShortLag;
  rear_ = 0;
  for (int i = 0; i < 10 * kWords; ++i) Next();
}

int TRandom::Next() {
  words_[front_] += words_[rear_];
  const int result = static_cast<int>(words_[front_] >> 1);
  if (++front_ == kWords) front_ = 0;
  if (++rear_ == kWords) rear_ = 0;
  return result;
}

int Rand() { return current_random != nullptr ? current_random->Next() : std::rand(); }

TRandomScope::TRandomScope(TRandom* random) : previous_(current_random) { current_random = random; }

TRandomScope::~TRandomScope() { current_random = previous_; }

}  // namespace varnel
