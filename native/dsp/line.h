// Power-of-two delay line without a write position of its own, allpasses on it,
// and the Hermite read of a plain masked buffer.
#pragma once

#include <cmath>
#include <cstdint>

#include "dsp/curves.h"
#include "dsp/fastmath.h"
#include "dsp/interp.h"
#include "dsp/simd.h"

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
    float fi = fm_floorf(rp);
    float f = rp - fi;
    uint32_t i0 = static_cast<uint32_t>(static_cast<int32_t>(fi));
    return herm(b[(i0 - 1u) & mask], b[i0 & mask], b[(i0 + 1u) & mask], b[(i0 + 2u) & mask], f);
}

// herm on four lanes, the same operations in the same order.
inline __m128 herm_ps(__m128 y0, __m128 y1, __m128 y2, __m128 y3, __m128 t)
{
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 c1 = _mm_mul_ps(half, _mm_sub_ps(y2, y0));
    const __m128 c2 = _mm_sub_ps(_mm_add_ps(_mm_sub_ps(y0, _mm_mul_ps(_mm_set1_ps(2.5f), y1)), _mm_mul_ps(_mm_set1_ps(2.0f), y2)),
                                 _mm_mul_ps(half, y3));
    const __m128 c3 = _mm_add_ps(_mm_mul_ps(half, _mm_sub_ps(y3, y0)), _mm_mul_ps(_mm_set1_ps(1.5f), _mm_sub_ps(y1, y2)));
    return _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(c3, t), c2), t), c1), t), y1);
}

// The four samples b[i - 1 .. i + 2] (masked) in lanes 0..3: one load unless they wrap.
inline __m128 rd_four(const float *b, uint32_t mask, uint32_t i0)
{
    const uint32_t first = (i0 - 1u) & mask;
    if (first <= mask - 3u) return _mm_loadu_ps(b + first);
    return _mm_setr_ps(b[first], b[i0 & mask], b[(i0 + 1u) & mask], b[(i0 + 2u) & mask]);
}

// rd_herm of buffer b (mask + 1 floats) at four read positions rp = w - d (lanes), one per sample
// of a run of four, lane for lane the arithmetic of rd_herm.
// While the delay glides by less than a sample per sample, the four reads' taps are
// consecutive: then each tap row is one load and no transpose is needed.
inline __m128 rd_herm_run(const float *b, uint32_t mask, __m128 rp)
{
    // floorf without SSE4.1: truncate, then step down the lanes where truncation went up.
    __m128i i0 = _mm_cvttps_epi32(rp);
    const __m128 t = _mm_cvtepi32_ps(i0);
    const __m128 up = _mm_cmpgt_ps(t, rp);
    const __m128 f = _mm_sub_ps(rp, _mm_sub_ps(t, _mm_and_ps(up, _mm_set1_ps(1.0f))));
    i0 = _mm_add_epi32(i0, _mm_castps_si128(up));  // true lanes are -1
    const __m128i first = _mm_and_si128(_mm_sub_epi32(i0, _mm_set1_epi32(1)), _mm_set1_epi32(static_cast<int>(mask)));
    const uint32_t first0 = static_cast<uint32_t>(_mm_cvtsi128_si32(first));
    const __m128i run = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(first0)), _mm_setr_epi32(0, 1, 2, 3));
    __m128 y0, y1, y2, y3;
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(first, run)) == 0xffff && first0 <= mask - 6u) {
        y0 = _mm_loadu_ps(b + first0);
        y1 = _mm_loadu_ps(b + first0 + 1);
        y2 = _mm_loadu_ps(b + first0 + 2);
        y3 = _mm_loadu_ps(b + first0 + 3);
    } else {
        alignas(16) uint32_t at[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(at), i0);
        y0 = rd_four(b, mask, at[0]);
        y1 = rd_four(b, mask, at[1]);
        y2 = rd_four(b, mask, at[2]);
        y3 = rd_four(b, mask, at[3]);
        _MM_TRANSPOSE4_PS(y0, y1, y2, y3);
    }
    return herm_ps(y0, y1, y2, y3, f);
}

// rd_herm of two buffers at once, bl at delay lane 0 of d and br at lane 1, both behind the same
// position w; the results come back in lanes 0 and 1 (lanes 2 and 3 are undefined). Lane for
// lane the same arithmetic as rd_herm, so the results are identical.
inline __m128 rd_herm2(const float *bl, const float *br, uint32_t mask, uint32_t w, __m128 d)
{
    const __m128 rp = _mm_sub_ps(_mm_set1_ps(static_cast<float>(w)), d);
    // floor: truncate, then step down the lanes where truncation rounded up.
    __m128i i0 = _mm_cvttps_epi32(rp);
    const __m128 t = _mm_cvtepi32_ps(i0);
    const __m128 up = _mm_cmpgt_ps(t, rp);
    const __m128 fi = _mm_sub_ps(t, _mm_and_ps(up, _mm_set1_ps(1.0f)));
    i0 = _mm_add_epi32(i0, _mm_castps_si128(up));  // true lanes are -1
    const __m128 f = _mm_sub_ps(rp, fi);
    const __m128 ql = rd_four(bl, mask, static_cast<uint32_t>(_mm_cvtsi128_si32(i0)));
    const __m128 qr = rd_four(br, mask, static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(i0, 1))));
    // Transpose: y0..y3 each hold the left sample in lane 0 and the right in lane 1.
    const __m128 lo = _mm_unpacklo_ps(ql, qr), hi = _mm_unpackhi_ps(ql, qr);
    const __m128 y0 = lo, y1 = _mm_movehl_ps(lo, lo), y2 = hi, y3 = _mm_movehl_ps(hi, hi);
    return herm_ps(y0, y1, y2, y3, f);
}

// The first k (1..4) lanes of wl, wr written to bl, br (mask + 1 floats each) at the masked
// positions w .. w + k - 1, each through softclip at `knee`. Below the knee softclip passes a
// sample unchanged: four at once where none is above it and the run does not wrap.
inline void wr_clipped4(float *bl, float *br, uint32_t mask, uint32_t w, __m128 wl, __m128 wr, float knee, int k)
{
    const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 below = _mm_and_ps(_mm_cmple_ps(_mm_and_ps(wl, abs_mask), _mm_set1_ps(knee)),
                                    _mm_cmple_ps(_mm_and_ps(wr, abs_mask), _mm_set1_ps(knee)));
    if (k == 4 && w <= mask - 3u && _mm_movemask_ps(below) == 15) {
        _mm_storeu_ps(bl + w, wl);
        _mm_storeu_ps(br + w, wr);
        return;
    }
    alignas(16) float tl[4], tr[4];
    _mm_store_ps(tl, wl);
    _mm_store_ps(tr, wr);
    for (int j = 0; j < k; j++) {
        bl[(w + static_cast<uint32_t>(j)) & mask] = softclip(tl[j], knee);
        br[(w + static_cast<uint32_t>(j)) & mask] = softclip(tr[j], knee);
    }
}
