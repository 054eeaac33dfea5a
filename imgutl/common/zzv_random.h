/* The library's seeded pseudo-random generator: the same sequence on every
   build, 32 bits a draw. */
#ifndef ZZV_RANDOM_H
#define ZZV_RANDOM_H

#include <stdint.h>

namespace zzv {

/* PCG32 (XSH RR): 64-bit state, 32-bit outputs, period 2^64. */
class Random {
public:
    explicit Random(uint64_t seed, uint64_t stream = 0x14057B7EF767814Full) : inc_((stream << 1) | 1u) {
        next();
        state_ += seed;
        next();
    }
    static constexpr uint64_t kMultiplier = 6364136223846793005ull;
    /* The draw of a state (the state before the step). */
    static uint32_t Output(uint64_t old) {
        const uint32_t xorshifted = static_cast<uint32_t>(((old >> 18) ^ old) >> 27);
        const uint32_t rot = static_cast<uint32_t>(old >> 59);
        return (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
    }
    /* Uniform in 0 ... span - 1 (span >= 1): the top of the 64-bit product
       of a draw and span, so each value has 2^32 / span draws, +-1. */
    static uint32_t Below(uint32_t draw, uint32_t span) {
        return static_cast<uint32_t>((static_cast<uint64_t>(draw) * span) >> 32);
    }
    uint32_t next() {
        const uint64_t old = state_;
        state_ = old * kMultiplier + inc_;
        return Output(old);
    }
    uint32_t below(uint32_t span) { return Below(next(), span); }
    /* The state and the increment, for the randomBelow row kernel. */
    uint64_t *state() { return &state_; }
    uint64_t increment() const { return inc_; }

private:
    uint64_t state_ = 0;
    uint64_t inc_;
};

}  // namespace zzv

#endif
