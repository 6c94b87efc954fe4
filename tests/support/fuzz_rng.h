// The small deterministic generator the fuzz tests draw their mutations
// from (xorshift64): the same seed gives the same mutated files on every run
// and machine, so a failure names a case that can be replayed.
#pragma once

#include <cstddef>
#include <cstdint>

struct Rng {
  uint64_t state;
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state >> 11);
  }
  size_t below(size_t n) { return n == 0 ? 0 : next() % n; }
};
