// Flush-to-zero and denormals-are-zero for the chain: decaying tails would otherwise fall into
// subnormal numbers, which cost the FPU dearly. Threads the engine owns set the mode once; calls that
// run the chain on the host's thread save the host's mode and restore it on return.
#pragma once

#if defined(__x86_64__)
#include "dsp/simd.h"

using FpMode = unsigned;
constexpr FpMode FTZ_DAZ = 0x8040;  // MXCSR bits: flush-to-zero (15) and denormals-are-zero (6)

inline FpMode fp_mode() { return _mm_getcsr(); }
inline void set_fp_mode(FpMode m) { _mm_setcsr(m); }
#elif defined(__aarch64__)
#include <cstdint>

using FpMode = uint64_t;
// FPCR.FZ (bit 24): subnormal inputs and results of single and double arithmetic, scalar and
// vector, become zero, which covers both MXCSR bits.
constexpr FpMode FTZ_DAZ = FpMode{1} << 24;

inline FpMode fp_mode()
{
    FpMode m;
    asm volatile("mrs %0, fpcr" : "=r"(m));
    return m;
}
inline void set_fp_mode(FpMode m) { asm volatile("msr fpcr, %0" : : "r"(m)); }
#else
#error "no flush-to-zero control for this architecture: vemo builds for x86-64 and aarch64"
#endif

inline void denormals_off() { set_fp_mode(fp_mode() | FTZ_DAZ); }

struct DenormalScope {
    FpMode saved;
    DenormalScope() : saved(fp_mode()) { set_fp_mode(saved | FTZ_DAZ); }
    ~DenormalScope() { set_fp_mode(saved); }
    DenormalScope(const DenormalScope &) = delete;
    DenormalScope &operator=(const DenormalScope &) = delete;
};
