// Flush-to-zero and denormals-are-zero for the chain: decaying tails would otherwise fall into
// subnormal numbers, which cost the FPU dearly. Threads the engine owns set the mode once; calls that
// run the chain on the host's thread save the host's mode and restore it on return.
#pragma once

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>

constexpr unsigned FTZ_DAZ = 0x8040;  // MXCSR bits: flush-to-zero (15) and denormals-are-zero (6)

inline void denormals_off() { _mm_setcsr(_mm_getcsr() | FTZ_DAZ); }

struct DenormalScope {
    unsigned saved;
    DenormalScope() : saved(_mm_getcsr()) { _mm_setcsr(saved | FTZ_DAZ); }
    ~DenormalScope() { _mm_setcsr(saved); }
    DenormalScope(const DenormalScope &) = delete;
    DenormalScope &operator=(const DenormalScope &) = delete;
};
#else
inline void denormals_off() {}
struct DenormalScope {};
#endif
