// Shared scalar shapes: range clamp, soft limiter and the S-curve of every fade.
#pragma once

#include <cmath>

#include "dsp/fastmath.h"

// NaN fails both comparisons and passes through unchanged.
inline float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Identity up to the knee, then a tanh shoulder toward +-1 with a continuous slope.
inline float softclip(float x, float knee)
{
    float ax = std::fabs(x);
    if (ax <= knee) return x;
    float r = 1.0f - knee;
    float y = knee + r * fm_tanhf((ax - knee) / r);
    return x < 0.0f ? -y : y;
}

// x^2 (3 - 2x): 0 to 1 over [0, 1] with zero slope at both ends.
inline float scurve(float x) { return x * x * (3.0f - 2.0f * x); }

// A continuous control read: clamped, and a NaN reads as the low end, so that a bad value can
// neither index a table nor settle in a smoothing state that no clear resets.
inline float knob(float v, float lo, float hi) { return v >= lo ? (v > hi ? hi : v) : lo; }

// A gain or a sample that is not finite reads as 0: silence, never a NaN downstream.
inline float finite_or_0(float x) { return std::fabs(x) <= 3.40282347e+38f ? x : 0.0f; }

// A selector read: truncation toward zero; NaN and values beyond the int range read as 0.
inline int sel_trunc(float v)
{
    if (!(v > -2147483648.0f && v < 2147483648.0f)) return 0;
    return static_cast<int>(v);
}

// Dry level that belongs to a wet/dry control: 1 up to 0.5, then down to 0 at 1.
inline float dry_of(float mix) { return mix < 0.5f ? 1.0f : 2.0f * (1.0f - mix); }

// A switch read: on above 0.5.
inline bool sw_on(float v) { return v > 0.5f; }
