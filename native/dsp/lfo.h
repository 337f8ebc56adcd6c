// Oscillator angles: phases in cycles are kept in double, and the angle is formed in double with
// the full 2 pi before it is rounded to float for sinf/cosf.
#pragma once

constexpr double TWO_PI = 6.283185307179586;

inline float lfo_angle(double cycles) { return static_cast<float>(TWO_PI * cycles); }
