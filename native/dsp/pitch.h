// Granular octave shifter: two taps half a window apart sweep the ring at `ratio`
// times the write speed; a window gain silences each tap as it wraps.
#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/fastmath.h"

constexpr int PS_SIZE = 8192;  // ring of recent input; windows up to PS_SIZE - 2

struct Pitch {
    float buf[PS_SIZE];
    uint32_t w;  // samples written
    float d;     // delay of the first tap, in [0, win) after a call
};

inline float ps_tap(const Pitch *s, int pos, float delay)
{
    float rp = static_cast<float>(pos) - delay - 1.0f;
    float fi = fm_floorf(rp);
    float f = rp - fi;
    int i = static_cast<int>(fi) & (PS_SIZE - 1);  // two's complement: the non-negative remainder
    float a = s->buf[i];
    float b = s->buf[(i + 1) & (PS_SIZE - 1)];
    return a + (b - a) * f;
}

inline float ps_run(Pitch *s, float x, float ratio, float win)
{
    int pos = static_cast<int>(s->w & (PS_SIZE - 1));
    s->buf[pos] = x;
    float d = s->d + (1.0f - ratio);
    if (d < 0.0f) d += win;
    if (d >= win) d -= win;
    s->d = d;
    float d2 = d + 0.5f * win;
    if (d2 >= win) d2 -= win;
    float y1 = ps_tap(s, pos, d);
    float y2 = ps_tap(s, pos, d2);
    float ph = d / win;
    float gw = 4.0f * ph * (1.0f - ph);
    gw *= gw;
    s->w += 1;
    return y1 * gw + y2 * (1.0f - gw);
}
