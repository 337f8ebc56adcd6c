// Whole-block scans of a stereo block, four samples at a time: the peak magnitudes of a block that
// holds no NaN, and whether every sample is audio.
#pragma once

#include <cmath>

#include "dsp/simd.h"

// The largest magnitudes of L and R folded into pk_l and pk_r (both at least +0); the samples hold
// no NaN, so the order of the comparisons does not change the result.
inline void abs_peaks(const float *L, const float *R, int n, float &pk_l, float &pk_r)
{
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 l = _mm_set1_ps(pk_l), r = _mm_set1_ps(pk_r);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        l = _mm_max_ps(l, _mm_and_ps(_mm_loadu_ps(L + i), magnitude));
        r = _mm_max_ps(r, _mm_and_ps(_mm_loadu_ps(R + i), magnitude));
    }
    alignas(16) float lanes_l[4], lanes_r[4];
    _mm_store_ps(lanes_l, l);
    _mm_store_ps(lanes_r, r);
    float out_l = lanes_l[0], out_r = lanes_r[0];
    for (int k = 1; k < 4; k++) {
        out_l = lanes_l[k] > out_l ? lanes_l[k] : out_l;
        out_r = lanes_r[k] > out_r ? lanes_r[k] : out_r;
    }
    for (; i < n; i++) {
        const float a = std::fabs(L[i]), b = std::fabs(R[i]);
        out_l = a > out_l ? a : out_l;
        out_r = b > out_r ? b : out_r;
    }
    pk_l = out_l;
    pk_r = out_r;
}

// True when every sample's magnitude is at most limit (false for a NaN).
inline bool all_within(const float *L, const float *R, int n, float limit)
{
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)), most = _mm_set1_ps(limit);
    __m128 within = _mm_castsi128_ps(_mm_set1_epi32(-1));
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        within = _mm_and_ps(within, _mm_cmple_ps(_mm_and_ps(_mm_loadu_ps(L + i), magnitude), most));
        within = _mm_and_ps(within, _mm_cmple_ps(_mm_and_ps(_mm_loadu_ps(R + i), magnitude), most));
    }
    bool ok = _mm_movemask_ps(within) == 0xf;
    for (; i < n; i++) ok = ok && std::fabs(L[i]) <= limit && std::fabs(R[i]) <= limit;
    return ok;
}
