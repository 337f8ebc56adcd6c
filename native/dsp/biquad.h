// Two-channel biquad section (transposed direct form II) with a cached designer.
#pragma once

#include "dsp/simd.h"

enum { BQ_LP = 0, BQ_HP = 1, BQ_PEAK = 2, BQ_LSHELF = 3, BQ_HSHELF = 4 };

struct Biquad {
    float b0, b1, b2;
    float a1, a2;  // subtracted in bq_run
    float z1[2], z2[2];
    float key[4];  // design arguments of the current coefficients: type, fc, q, db
    int on;        // owner's enable flag; the primitives never touch it
};

// Recomputes the coefficients only when an argument changed; state is kept.
void bq_design(Biquad *b, int type, float fc, float q, float db, float sr);

inline float bq_run(Biquad *b, int c, float x)
{
    float y = b->b0 * x + b->z1[c];
    b->z1[c] = b->b1 * x - b->a1 * y + b->z2[c];
    b->z2[c] = b->b2 * x - b->a2 * y;
    return y;
}

inline void bq_reset(Biquad *b)
{
    b->z1[0] = b->z1[1] = 0.0f;
    b->z2[0] = b->z2[1] = 0.0f;
}

// One section with both channels in SSE lanes 0 (left) and 1 (right), held in registers
// across a block: load it, run it per frame, store the state back. Each lane computes
// exactly what bq_run computes for its channel.
struct Bq2 {
    __m128 b0, b1, b2, a1, a2;
    __m128 z1, z2;  // lanes 2 and 3 unused
};

inline __m128 bq2_pair(const float v[2]) { return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64 *>(v)); }

inline Bq2 bq2_load(const Biquad *b)
{
    return {_mm_set1_ps(b->b0), _mm_set1_ps(b->b1), _mm_set1_ps(b->b2), _mm_set1_ps(b->a1),
            _mm_set1_ps(b->a2), bq2_pair(b->z1), bq2_pair(b->z2)};
}

inline __m128 bq2_run(Bq2 &q, __m128 x)
{
    const __m128 y = q.b0 * x + q.z1;
    q.z1 = q.b1 * x - q.a1 * y + q.z2;
    q.z2 = q.b2 * x - q.a2 * y;
    return y;
}

inline void bq2_store(const Bq2 &q, Biquad *b)
{
    _mm_storel_pi(reinterpret_cast<__m64 *>(b->z1), q.z1);
    _mm_storel_pi(reinterpret_cast<__m64 *>(b->z2), q.z2);
}
