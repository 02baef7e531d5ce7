#ifndef KQMESSAGE_TRANDOM_H_
#define KQMESSAGE_TRANDOM_H_

#include <cstdint>

namespace varnel {

// A pseudo-random generator of its own that yields exactly the numbers the
// C library's rand() yields after srand(seed) (glibc's default generator),
// so a run draws the same numbers from either. Unlike rand() it is an
// object: two runs on two threads each draw from their own.
//
// The algorithm is an additive lagged Fibonacci generator over 31 words
// (lags 31 and 3):
//   r[0] = seed (0 counts as 1), taken as a signed 32-bit word;
//   r[i] = 16807 * r[i-1] mod 2147483647 for i = 1 .. 30, computed by
//          Schrage's method on signed words exactly as the C library does
//          (hi = r / 127773, lo = r % 127773, r = 16807 lo - 2836 hi, plus
//          2147483647 when negative);
//   then r[i] = r[i-31] + r[i-3] (mod 2^32) for every later i; the first 310
//   of these are discarded, and each next one, shifted right by one bit,
//   is the result, from 0 to 2147483647 (RAND_MAX).
class TRandom {
 public:
  explicit TRandom(unsigned int seed = 1);

  // Starts the sequence again, as srand(seed) does.
  void Seed(unsigned int seed);
  // The next number, 0 .. RAND_MAX, as the next rand() would return.
  int Next();

 private:
  static constexpr int kWords = 31;  // the longer lag
  static constexpr int kShortLag = 3;

  std::uint32_t words_[kWords];
  int front_ = kShortLag;  // the word that the next number updates
  int rear_ = 0;           // the word 31 places back, added to it
};

// The next random number of the library's draws on this thread: from the
// generator that the innermost live TRandomScope of the thread holds, or
// from the C library's rand() when there is none.
int Rand();

// While alive, makes every draw of the library on this thread (Rand) come
// from `random`; draws on other threads are untouched. Scopes nest: the
// previous generator (or rand()) is back when the scope ends. A null
// generator means rand(). The generator stays the caller's and must outlive
// the scope.
class TRandomScope {
 public:
  explicit TRandomScope(TRandom* random);
  TRandomScope(const TRandomScope&) = delete;
  TRandomScope& operator=(const TRandomScope&) = delete;
  ~TRandomScope();

 private:
  TRandom* previous_;
};

}  // namespace varnel

#endif  // KQMESSAGE_TRANDOM_H_
