// An oscillator phase advanced many samples at once, to exactly the double of its per-sample steps.
#pragma once

#include <cstdint>
#include <cstring>

// One step of a phase in cycles: the increment added, wrapped back below 1.
inline double phase_step(double phase, double step)
{
    phase += step;
    if (phase >= 1.0) phase -= 1.0;
    return phase;
}

// n steps of phase_step, bit for bit. While the phase stays inside one binade every sum is rounded
// to the same grid of u (the binade's ulp), so each step adds the same multiple of u: a whole run
// of steps is one integer addition on the mantissa. Steps that cross a binade or wrap, and any
// phase or increment outside the simple case, are taken one at a time.
inline double phase_steps(double phase, double step, int n)
{
    constexpr uint64_t MANT = (uint64_t{1} << 52) - 1;
    constexpr uint64_t TOP = (uint64_t{1} << 53) - 2;  // largest mantissa a closed-form step may reach
    while (n > 0) {
        if (!(phase >= 0x1p-900 && phase < 1.0 && step > 0.0 && step < 1.0)) {
            phase = phase_step(phase, step);
            n--;
            continue;
        }
        uint64_t bits;
        memcpy(&bits, &phase, sizeof bits);
        const uint64_t biased = bits >> 52;  // the phase is X u with X in [2^52, 2^53), u = 2^(biased - 1075)
        const uint64_t x = (bits & MANT) | (MANT + 1);
        const uint64_t inv_u_bits = (2098 - biased) << 52;  // 1 / u, a power of two
        double inv_u;
        memcpy(&inv_u, &inv_u_bits, sizeof inv_u);
        const double q = step * inv_u;  // the step in units of u, exact
        if (q >= 0x1p52) {
            phase = phase_step(phase, step);
            n--;
            continue;
        }
        const uint64_t whole = static_cast<uint64_t>(q);
        const double frac = q - static_cast<double>(whole);
        if (frac == 0.5) {  // a tie rounds to even: the increment alternates
            phase = phase_step(phase, step);
            n--;
            continue;
        }
        const uint64_t inc = whole + (frac > 0.5 ? 1u : 0u);
        if (inc == 0) return phase;  // every sum rounds back to the phase
        if (x + inc > TOP) {
            phase = phase_step(phase, step);
            n--;
            continue;
        }
        uint64_t k = (TOP - x) / inc;
        if (k > static_cast<uint64_t>(n)) k = static_cast<uint64_t>(n);
        bits = (biased << 52) | ((x + k * inc) & MANT);
        memcpy(&phase, &bits, sizeof phase);
        n -= static_cast<int>(k);
    }
    return phase;
}
