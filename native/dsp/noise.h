// 32-bit xorshift generator (13, 17, 5) and a uniform float in [0, 1).
#pragma once

#include <cstdint>

inline uint32_t xrand(uint32_t *s)
{
    uint32_t x = *s;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *s = x;
    return x;
}

// 24 random bits scaled by 2^-24: never reaches 1.
inline float rnd01(uint32_t *s) { return static_cast<float>(xrand(s) >> 8) * 5.96046448e-08f; }
