#pragma once

#include <atomic>

#include "foundation/Types.h"

// A 64-bit word of flags that one thread changes under a lock while others
// read it without one: every access is a relaxed atomic one, so a reader
// sees some recent whole value and never a torn one. Readers that need the
// current value take the lock.
class RelaxedWord {
 public:
  constexpr RelaxedWord(u64 value) : word(value) {}
  RelaxedWord(const RelaxedWord&) = delete;

  operator u64() const { return word.load(std::memory_order_relaxed); }
  RelaxedWord& operator=(u64 value) {
    word.store(value, std::memory_order_relaxed);
    return *this;
  }
  RelaxedWord& operator=(const RelaxedWord& other) { return *this = static_cast<u64>(other); }
  RelaxedWord& operator|=(u64 bits) {
    word.fetch_or(bits, std::memory_order_relaxed);
    return *this;
  }
  RelaxedWord& operator&=(u64 bits) {
    word.fetch_and(bits, std::memory_order_relaxed);
    return *this;
  }

 private:
  std::atomic<u64> word;
};
