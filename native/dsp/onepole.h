// One-pole smoothers: the pole from a corner frequency or from a time constant, and the step.
#pragma once

#include <cmath>

// Pole at corner frequency fc: s += (x - s) * (1 - op_coef(fc, sr)).
inline float op_coef(float fc, float sr) { return expf(-6.28318548f * fc / sr); }

// Per-sample step of a one-pole smoother with time constant `seconds`: s += (x - s) * step.
inline float smooth_step(float seconds, float sr) { return 1.0f - expf(-1.0f / (seconds * sr)); }

// Pole of the same smoother: s = x + (s - x) * pole.
inline float smooth_pole(float seconds, float sr) { return expf(-1.0f / (seconds * sr)); }

// Studio quality: the time constant with which a continuous control glides to a new value, long
// enough that a jump does not click, short enough that a turn of the knob feels immediate.
constexpr float CONTROL_GLIDE_S = 0.02f;

// One step of a glide toward `target`, landing on it once within `near` (a one-pole in float
// stops short of its target).
inline float glide_toward(float v, float target, float step, float near)
{
    const float g = v + (target - v) * step;
    return fabsf(target - g) <= near ? target : g;
}
