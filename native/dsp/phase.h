// Counters that run on by a fixed step each sample (oscillator phases, a grain's position), moved
// on by many samples at once, bit for bit as the per-sample steps would have left them.
#pragma once

#include <cmath>
#include <cstdint>

// One sample of an oscillator phase in cycles.
inline double phase_step(double phase, double step)
{
    phase += step;
    if (phase >= 1.0) phase -= 1.0;
    return phase;
}

// n samples of phase_step from phase in [0, 1) with 0 <= step < 1. Within a binade of the phase
// every sum rounds to a multiple of the same unit, so (ties apart) each step adds the same whole
// number of units: the steps that stay inside the binade are taken at once, in integers; the step
// that leaves it (or wraps) is taken plainly.
inline double phase_advance(double phase, double step, int64_t n)
{
    while (n > 0) {
        if (!(phase >= 0x1p-40 && phase < 1.0 && step > 0.0 && step < 1.0)) {
            phase = phase_step(phase, step);
            n--;
            continue;
        }
        int exponent;
        (void)std::frexp(phase, &exponent);  // phase in [2^(exponent-1), 2^exponent), exponent <= 0
        const double unit = std::ldexp(1.0, exponent - 53);
        const double units = step / unit;  // exact: a power-of-two scale
        const double whole = std::floor(units), fraction = units - whole;
        if (fraction == 0.5 || units >= 0x1p52) {  // a tie rounds to even; a step of half a binade leaves it
            phase = phase_step(phase, step);
            n--;
            continue;
        }
        const int64_t increment = static_cast<int64_t>(whole) + (fraction > 0.5 ? 1 : 0);
        if (increment == 0) return phase;  // every sum rounds back to the phase
        const int64_t at = static_cast<int64_t>(phase / unit);
        const int64_t inside = ((int64_t{1} << 53) - 1 - at) / increment;  // steps below the binade's top
        const int64_t taken = n < inside ? n : inside;
        phase = static_cast<double>(at + taken * increment) * unit;
        n -= taken;
        if (n > 0) {
            phase = phase_step(phase, step);
            n--;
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
inline float wrap_advance(float pos, float period, int64_t n)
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
        const int64_t inside = room > 0.0 ? static_cast<int64_t>(room) : 0;
        const int64_t taken = n < inside ? n : inside;
        pos = static_cast<float>(static_cast<double>(pos) + static_cast<double>(taken));
        n -= taken;
        if (n > 0) {
            pos = wrap_step(pos, period);
            n--;
        }
    }
    return pos;
}
