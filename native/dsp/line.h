// Power-of-two delay line without a write position of its own, allpasses on it,
// and the Hermite read of a plain masked buffer.
#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/interp.h"

struct Line {
    float *buf;     // mask + 1 samples, owned by the engine
    uint32_t mask;  // capacity - 1
    int32_t len;    // nominal delay in samples
};

// Capacity: the smallest power of two, at least 64, holding maxlen + 64. False when out of memory.
bool line_alloc(Line *l, uint32_t maxlen);
void line_free(Line *l);
void line_clear(Line *l);

// d = 1 reads the sample written one index before w.
inline float line_rd(const Line *l, uint32_t w, uint32_t d) { return l->buf[(w - d) & l->mask]; }
inline void line_wr(Line *l, uint32_t w, float x) { l->buf[w & l->mask] = x; }

// Schroeder allpass of delay len.
inline float ap(Line *l, uint32_t w, float x, float g)
{
    float v = line_rd(l, w, static_cast<uint32_t>(l->len));
    float u = x + g * v;
    line_wr(l, w, u);
    return v - g * u;
}

// The same allpass at a fractional delay d (linear interpolation); callers keep 1 <= d < capacity - 1.
inline float ap_mod(Line *l, uint32_t w, float x, float g, float d)
{
    int32_t i = static_cast<int32_t>(d);
    float f = d - static_cast<float>(i);
    float a = line_rd(l, w, static_cast<uint32_t>(i));
    float b = line_rd(l, w, static_cast<uint32_t>(i) + 1u);
    float v = a + (b - a) * f;
    float u = x + g * v;
    line_wr(l, w, u);
    return v - g * u;
}

// Reads buffer b (mask + 1 floats) d samples behind the masked position w.
inline float rd_herm(const float *b, uint32_t mask, uint32_t w, float d)
{
    float rp = static_cast<float>(w) - d;
    float fi = floorf(rp);
    float f = rp - fi;
    uint32_t i0 = static_cast<uint32_t>(static_cast<int32_t>(fi));
    return herm(b[(i0 - 1u) & mask], b[i0 & mask], b[(i0 + 1u) & mask], b[(i0 + 2u) & mask], f);
}
