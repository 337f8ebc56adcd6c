// An oscillator phase advanced many samples at once, to exactly the doubles of its per-sample steps.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/lfo.h"

// One step of a phase in cycles: the increment added, wrapped back below 1.
inline double phase_step(double phase, double step)
{
    phase += step;
    if (phase >= 1.0) phase -= 1.0;
    return phase;
}

// How many of the next n steps of phase_step from `phase` add the same exact increment, put in
// *run_step: while the phase stays inside one binade every sum is rounded to the same grid of u
// (the binade's ulp), so each step adds the same multiple of u, and phase + j * run_step is exact
// for every j up to the count. 0 where the next step crosses a binade or wraps, rounds to a tie,
// or the phase or increment is outside the simple case: that step is taken on its own.
inline int phase_run(double phase, double step, int n, double *run_step)
{
    constexpr uint64_t MANT = (uint64_t{1} << 52) - 1;
    constexpr uint64_t TOP = (uint64_t{1} << 53) - 2;  // largest mantissa a run may reach
    if (!(phase >= 0x1p-900 && phase < 1.0 && step > 0.0 && step < 1.0)) return 0;
    uint64_t bits;
    memcpy(&bits, &phase, sizeof bits);
    const uint64_t biased = bits >> 52;  // the phase is X u with X in [2^52, 2^53), u = 2^(biased - 1075)
    const uint64_t x = (bits & MANT) | (MANT + 1);
    const uint64_t inv_u_bits = (2098 - biased) << 52, u_bits = (biased - 52) << 52;
    double inv_u, u;
    memcpy(&inv_u, &inv_u_bits, sizeof inv_u);
    memcpy(&u, &u_bits, sizeof u);
    const double q = step * inv_u;  // the step in units of u, exact
    if (q >= 0x1p52) return 0;
    const uint64_t whole = static_cast<uint64_t>(q);
    const double frac = q - static_cast<double>(whole);
    if (frac == 0.5) return 0;  // a tie rounds to even: the increment alternates
    const uint64_t inc = whole + (frac > 0.5 ? 1u : 0u);
    *run_step = static_cast<double>(inc) * u;
    if (inc == 0) return n;  // every sum rounds back to the phase
    if (x + inc > TOP) return 0;
    const uint64_t k = (TOP - x) / inc;
    return k < static_cast<uint64_t>(n) ? static_cast<int>(k) : n;
}

// n steps of phase_step, bit for bit: whole runs at once, the steps between them one at a time.
inline double phase_steps(double phase, double step, int n)
{
    while (n > 0) {
        double run_step = 0.0;
        const int k = phase_run(phase, step, n, &run_step);
        if (k == 0) {
            phase = phase_step(phase, step);
            n--;
        } else {
            phase += static_cast<double>(k) * run_step;
            n -= k;
        }
    }
    return phase;
}

// n steps of phase_step, the lfo_angle of each phase into angles[0 .. n - 1], bit for bit: within
// a run the phases are phase + j * run_step, none waiting on the one before.
inline double phase_angles(double phase, double step, float *angles, int n)
{
    int i = 0;
    while (i < n) {
        double run_step = 0.0;
        const int k = phase_run(phase, step, n - i, &run_step);
        if (k == 0) {
            phase = phase_step(phase, step);
            angles[i++] = lfo_angle(phase);
        } else {
            for (int j = 1; j <= k; j++) angles[i + j - 1] = lfo_angle(phase + static_cast<double>(j) * run_step);
            phase += static_cast<double>(k) * run_step;
            i += k;
        }
    }
    return phase;
}

// One sample of a position that moves on by one sample and wraps at `period` samples.
inline float wrap_step(float pos, float period)
{
    float next = pos + 1.0f;
    if (next >= period) next -= period;
    return next;
}

// n samples of wrap_step. Within a binade of the position (below 2^23, where its unit is at most
// 1/2) adding 1 is exact, so the steps that stay inside the binade and below the period are taken
// at once; the step that leaves it (which may round) or wraps is taken plainly.
inline float wrap_advance(float pos, float period, int n)
{
    while (n > 0) {
        if (!(pos >= 1.0f && pos < 0x1p23f && period <= 0x1p23f)) {
            pos = wrap_step(pos, period);
            n--;
            continue;
        }
        int exponent;
        (void)std::frexp(pos, &exponent);
        const double top = std::fmin(std::ldexp(1.0, exponent), static_cast<double>(period));
        const double room = std::ceil(top - static_cast<double>(pos)) - 1.0;  // steps that stay below top
        const int inside = room <= 0.0 ? 0 : (room < static_cast<double>(n) ? static_cast<int>(room) : n);
        const int taken = n < inside ? n : inside;
        pos = static_cast<float>(static_cast<double>(pos) + static_cast<double>(taken));
        n -= taken;
        if (n > 0) {
            pos = wrap_step(pos, period);
            n--;
        }
    }
    return pos;
}
