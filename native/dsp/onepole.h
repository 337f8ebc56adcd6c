// Pole of a one-pole smoother: s += (x - s) * (1 - op_coef(fc, sr)).
#pragma once

#include <cmath>

inline float op_coef(float fc, float sr) { return expf(-6.28318548f * fc / sr); }
