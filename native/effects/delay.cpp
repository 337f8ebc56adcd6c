// Stereo delay on two long lines: interpolated, modulated reads (reverse: backward grains),
// per-type tone, filters, diffusion and octave shimmer, and a soft-clipped feedback write.
//
// A block runs in chunks of up to CHUNK frames, each in three passes: the oscillator phases and
// the depth smoother step sample by sample; their sines become read offsets four samples at a
// time; then the feedback loop runs with left and right in lanes 0 and 1 of one SSE register.
// Every lane operation is the scalar operation of one channel, so the two channels compute
// exactly what two scalar lines would.
#include "effects/delay.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "core/curves.h"
#include "core/engine.h"
#include "dsp/fastmath.h"
#include "dsp/lfo.h"
#include "dsp/onepole.h"

namespace {

constexpr uint32_t DLY_MASK = DLY_SIZE - 1;
constexpr float TIME_MIN = 8.0f;        // samples; the read runs before the write
constexpr float TIME_MAX = 261544.0f;   // samples, the line less a margin for modulation
constexpr float REV_WIN_MAX = 129872.0f;  // reverse grains reach 2 T + 1 samples back
// Furthest read delay that keeps the Hermite read's oldest neighbour (d + 2 back) inside the
// line, with a sample to spare for rounding of the summed delay.
constexpr float READ_MAX = static_cast<float>(DLY_SIZE) - 3.0f;
constexpr float PI_F = 3.14159265f;
constexpr float PS_WIN = 2048.0f;  // shimmer shifter window, samples

// Right time over left time of the dual delay, chosen by the colour.
const float DUAL_RATIO[8] = {1.0f, 0.875f, 0.75f, 0.6667f, 0.5f, 0.375f, 0.3333f, 0.25f};

// Diffuser delays in ms, left then right.
const float DIF_MS[2][3] = {{3.1f, 7.7f, 13.3f}, {3.7f, 8.9f, 12.1f}};



void clear_memory(Eng *g)
{
    memset(g->dl, 0, DLY_SIZE * sizeof(float));
    memset(g->dr, 0, DLY_SIZE * sizeof(float));
    for (auto &row : g->dif)
        for (Line &l : row) line_clear(&l);
    bq_reset(&g->lp);
    bq_reset(&g->hp);
    g->tone_z[0] = g->tone_z[1] = 0.0f;
    for (Pitch &ps : g->dps) memset(&ps, 0, sizeof(ps));
    st(g->dcur[0], -1.0f);
    st(g->dcur[1], -1.0f);
    g->rc = 0.0f;
}

constexpr int CHUNK = 256;  // frames per pass; the pass buffers live on the stack

// Left channel in lane 0, right in lane 1 (GCC vector arithmetic: one SSE instruction per
// operator, lane for lane the scalar operation).
using Pair = __m128;

inline Pair pair(float l, float r) { return _mm_unpacklo_ps(_mm_set_ss(l), _mm_set_ss(r)); }
inline Pair splat(float v) { return _mm_set1_ps(v); }
inline Pair swapped(Pair v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)); }
inline float lane0(Pair v) { return _mm_cvtss_f32(v); }
inline float lane1(Pair v) { return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1))); }

// Filter stage inside the loop: y moves to the filtered value, except under freeze.
inline Pair keep_frz(Pair filtered, Pair y, Pair frz) { return filtered + frz * (y - filtered); }

// A Biquad's coefficients and both channels' state, held in registers for the block.
struct BiquadPair {
    Pair b0, b1, b2, a1, a2, z1, z2;
};

BiquadPair bq_pair(const Biquad &b)
{
    return {splat(b.b0), splat(b.b1), splat(b.b2), splat(b.a1), splat(b.a2), pair(b.z1[0], b.z1[1]),
            pair(b.z2[0], b.z2[1])};
}

void bq_pair_store(const BiquadPair &q, Biquad *b)
{
    b->z1[0] = lane0(q.z1);
    b->z1[1] = lane1(q.z1);
    b->z2[0] = lane0(q.z2);
    b->z2[1] = lane1(q.z2);
}

// bq_run on both channels.
inline Pair bq_pair_run(BiquadPair &q, Pair x)
{
    const Pair y = q.b0 * x + q.z1;
    q.z1 = q.b1 * x - q.a1 * y + q.z2;
    q.z2 = q.b2 * x - q.a2 * y;
    return y;
}

}  // namespace

bool dly_alloc(Eng *g)
{
    bool ok = true;
    for (int ch = 0; ch < 2; ch++)
        for (int k = 0; k < 3; k++) {
            float len = DIF_MS[ch][k] * 0.001f * static_cast<float>(g->sr);
            ok = line_alloc(&g->dif[ch][k], static_cast<uint32_t>(len)) && ok;
        }
    return ok;
}

void dly_free(Eng *g)
{
    for (auto &row : g->dif)
        for (Line &l : row) line_free(&l);
}

float dly_excursion(int type, float sr)
{
    float e = 0.003f * sr;  // depth control at full
    // Tape: flutter (0.00008 + 0.00025) sr and wow 0.0012 sr at full colour, each swinging 0..2x.
    if (type == DLY_TAPE) e += (2.0f * (0.00008f + 0.00025f) + 2.0f * 0.0012f) * sr;
    return e;
}

float dly_time_max(int type, float sr) { return fminf(TIME_MAX, READ_MAX - dly_excursion(type, sr)); }

void delay_block(Eng *g, float *L, float *R, int n, int wet_only, int type, int mode)
{
    if (type < DLY_DIGITAL || type > DLY_SHIMMER) {
        g->dly_prev = 0;
        return;
    }
    const float sr = static_cast<float>(g->sr);

    if (g->dly_prev != type) {
        clear_memory(g);
        g->dly_prev = type;
    }

    const float hc = par(g, P_DLY_HICUT);  // Hz, off at 19000 and above
    const float lc = par(g, P_DLY_LOCUT);  // Hz, off at 21 and below
    g->lp.on = hc < 19000.0f;
    g->hp.on = lc > 21.0f;
    if (g->lp.on) bq_design(&g->lp, BQ_LP, hc, 0.7071f, 0.0f, sr);
    if (g->hp.on) bq_design(&g->hp, BQ_HP, lc, 0.7071f, 0.0f, sr);
    const bool hicut = g->lp.on, locut = g->hp.on;

    const float color = knob(par(g, P_DLY_COLOR), 0.0f, 1.0f);
    const float t = knob(par(g, P_DLY_TIME) * sr, TIME_MIN, dly_time_max(type, sr));  // samples
    float tgt0 = t, tgt1 = t;
    if (type == DLY_DUAL)
        tgt1 = fmaxf(TIME_MIN, t * DUAL_RATIO[static_cast<int>(clampf(color * 7.99f, 0.0f, 7.0f))]);
    const float T = fminf(t, REV_WIN_MAX);  // reverse window
    const bool reverse = type == DLY_REVERSE;
    if (reverse) tgt0 = tgt1 = T;

    float dcur0 = ld(g->dcur[0]), dcur1 = ld(g->dcur[1]);
    if (dcur0 < 0.0f) {
        dcur0 = tgt0;
        dcur1 = tgt1;
    }
    const float glide = 1.0f - expf(-1.0f / (0.07f * sr));  // 70 ms time glide
    if (type == DLY_DUAL) mode = MODE_STEREO;

    const float mix = knob(par(g, P_DLY_MIX), 0.0f, 1.0f);
    const float dry_t = wet_only ? 0.0f : (mix < 0.5f ? 1.0f : 2.0f * (1.0f - mix));
    const float wet_t = mix < 0.5f ? 2.0f * mix : 1.0f;
    const float fb = knob(par(g, P_DLY_FB), 0.0f, 1.0f);
    const float ramp = 1.0f - expf(-1.0f / (0.012f * sr));  // 12 ms mix and depth glide

    float knee = 0.85f, fdep = 0.0f, wowd = 0.0f, tc = 1.0f;
    if (type == DLY_TAPE) {
        knee = 0.6f - 0.3f * color;
        fdep = (0.00008f + 0.00025f * color) * sr;
        wowd = 0.0012f * color * sr;
        tc = 1.0f - op_coef(7500.0f - 4500.0f * color, sr);
    } else if (type == DLY_ANALOG) {
        knee = 0.5f - 0.25f * color;
        tc = 1.0f - op_coef(3500.0f - 2300.0f * color, sr);
    }
    const bool tone = tc < 1.0f;
    const float diff = type == DLY_DIGITAL || reverse ? 0.72f * color : 0.0f;
    const bool diffuse = diff > 0.01f;
    const float shim = type == DLY_SHIMMER ? color : 0.0f;
    const bool shimmer = shim > 0.01f;

    const double mstep = static_cast<double>(knob(par(g, P_DLY_MODRATE), 0.05f, 10.0f)) / static_cast<double>(sr);
    const float md_t = knob(par(g, P_DLY_MODDEPTH), 0.0f, 1.0f) * 0.003f * sr;  // samples
    const double fstep = 5.7 / static_cast<double>(sr);   // flutter, Hz
    const double wstep = 0.63 / static_cast<double>(sr);  // wow, Hz
    const float width = knob(par(g, P_DLY_WIDTH), 0.0f, 1.0f);

    float *dl = g->dl, *dr = g->dr;
    const float *FRZ = g->FRZ;
    uint32_t dw = g->dw, difw = g->difw;
    double mph = g->mph, flut = g->flut, wow = g->wow;
    float mdepth = g->mdepth;
    float rc = g->rc;
    // Smoothers stepped together: dry and wet gains (12 ms), left and right delay times (70 ms).
    Pair sm = _mm_setr_ps(g->dry_s, g->wet_s, dcur0, dcur1);
    const Pair sm_t = _mm_setr_ps(dry_t, wet_t, tgt0, tgt1);
    const Pair sm_c = _mm_setr_ps(ramp, ramp, glide, glide);
    Pair tz = pair(g->tone_z[0], g->tone_z[1]);
    BiquadPair lp = bq_pair(g->lp), hp = bq_pair(g->hp);
    Line dif[2][3];
    memcpy(dif, g->dif, sizeof(dif));
    const Pair knee_v = splat(knee), sign = splat(-0.0f);
    const bool modulated = fdep > 0.0f || mdepth > 0.01f || md_t > 0.01f;

    // Pass buffers, padded to whole groups of four.
    alignas(16) float ANG[CHUNK], FLU[CHUNK], WOW[CHUNK], DEP[CHUNK];  // angles, depth
    alignas(16) float OFS[2 * CHUNK];                                  // read offsets (or window gains), pairs
    alignas(16) uint32_t GA[CHUNK], GB[CHUNK];                         // reverse grain offsets

    for (int c0 = 0; c0 < n; c0 += CHUNK) {
        const int m = n - c0 < CHUNK ? n - c0 : CHUNK;
        const int m4 = (m + 3) & ~3;

        // Pass 1: oscillator phases (all types keep them running) and the depth smoother.
        for (int i = 0; i < m; i++) {
            mph += mstep;
            if (mph >= 1.0) mph -= 1.0;
            flut += fstep;
            if (flut >= 1.0) flut -= 1.0;
            wow += wstep;
            if (wow >= 1.0) wow -= 1.0;
            mdepth += (md_t - mdepth) * ramp;
            ANG[i] = lfo_angle(mph);
            FLU[i] = lfo_angle(flut);
            WOW[i] = lfo_angle(wow);
            DEP[i] = mdepth;
        }
        if (reverse) {
            // Two grains half a window apart read backwards through 2 T samples behind the write.
            for (int i = 0; i < m; i++) {
                rc += 1.0f;
                if (rc >= T) rc -= T;
                float rc2 = rc + 0.5f * T;
                if (rc2 >= T) rc2 -= T;
                ANG[i] = PI_F * rc / T;
                GA[i] = 1u + static_cast<uint32_t>(static_cast<int>(2.0f * rc));
                GB[i] = 1u + static_cast<uint32_t>(static_cast<int>(2.0f * rc2));
            }
        }
        for (int i = m; i < m4; i++) ANG[i] = FLU[i] = WOW[i] = DEP[i] = 0.0f;

        // Pass 2: read offsets of both channels (modulation only lengthens the delay), or the
        // reverse type's window gain.
        for (int i = 0; i < m4; i += 4) {
            __m128 s, c;
            if (reverse) {
                fm_sincos_ps(_mm_load_ps(ANG + i), &s, &c);
                _mm_store_ps(OFS + i, s * s);
                continue;
            }
            __m128 ml = _mm_setzero_ps(), mr = ml;
            if (modulated) {
                const __m128 dep = _mm_load_ps(DEP + i);
                const __m128 on = _mm_cmpgt_ps(dep, splat(0.01f));
                fm_sincos_ps(_mm_load_ps(ANG + i), &s, &c);
                ml = _mm_and_ps(on, dep * 0.5f * (1.0f + s));
                mr = mode == MODE_MONO ? ml : _mm_and_ps(on, dep * 0.5f * (1.0f + c));
                if (fdep > 0.0f) {
                    __m128 sf, sw, unused;
                    fm_sincos_ps(_mm_load_ps(FLU + i), &sf, &unused);
                    __m128 fl = fdep * (1.0f + sf);
                    // With no wow depth its term is exactly 0.
                    if (wowd != 0.0f) {
                        fm_sincos_ps(_mm_load_ps(WOW + i), &sw, &unused);
                        fl = fl + wowd * (1.0f + sw);
                    }
                    ml = ml + fl;
                    mr = mr + fl;
                }
            }
            _mm_store_ps(OFS + 2 * i, _mm_unpacklo_ps(ml, mr));
            _mm_store_ps(OFS + 2 * i + 4, _mm_unpackhi_ps(ml, mr));
        }

        // Pass 3: the feedback loop.
        float *Lc = L + c0, *Rc = R + c0;
        const float *FRZc = FRZ + c0;
        for (int i = 0; i < m; i++) {
            const uint32_t w = dw;
            sm = sm + (sm_t - sm) * sm_c;
            const float frz = FRZc[i];
            const float keep = 1.0f - frz;
            const Pair fz = splat(frz);

            Pair y;
            if (reverse) {
                const uint32_t a = (w - GA[i]) & DLY_MASK, b = (w - GB[i]) & DLY_MASK;
                const Pair g1 = splat(OFS[i]);
                y = pair(dl[a], dr[a]) * g1 + pair(dl[b], dr[b]) * (1.0f - g1);
            } else {
                const Pair ofs = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double *>(OFS + 2 * i)));
                y = rd_herm2(dl, dr, DLY_MASK, w, _mm_movehl_ps(sm, sm) + ofs);
            }

            if (tone) {
                tz = tz + (y - tz) * tc;
                y = keep_frz(tz, y, fz);
            }
            if (hicut) y = keep_frz(bq_pair_run(lp, y), y, fz);
            if (locut) y = keep_frz(bq_pair_run(hp, y), y, fz);
            if (diffuse) {
                float yl = lane0(y), yr = lane1(y);
                for (int k = 0; k < 3; k++) {
                    yl = ap(&dif[0][k], difw, yl, diff);
                    yr = ap(&dif[1][k], difw, yr, diff);
                }
                difw++;
                y = pair(yl, yr);
            }
            if (shimmer) {
                // The shifted repeats are fed back, so each repeat climbs another octave.
                const float sh = shim * keep;
                const Pair p = pair(ps_run(&g->dps[0], lane0(y), 2.0f, PS_WIN), ps_run(&g->dps[1], lane1(y), 2.0f, PS_WIN));
                y = y + (p - y) * sh;
            }

            // Full freeze holds the loop at gain 1 and mutes the input.
            const Pair x = pair(Lc[i], Rc[i]);
            const Pair in = x * keep;
            const float f = fb + (1.0f - fb) * frz;
            Pair wv;
            if (mode == MODE_PINGPONG) {
                // Left: the mono input and the right repeat; right: the left repeat.
                wv = _mm_add_ss(f * swapped(y), (in + swapped(in)) * 0.5f);
            } else if (mode == MODE_MONO) {
                y = (y + swapped(y)) * 0.5f;
                wv = (in + swapped(in)) * 0.5f + f * y;
            } else {
                wv = in + f * y;
            }
            // Below the knee the soft clip passes the sample unchanged.
            if ((_mm_movemask_ps(_mm_cmple_ps(_mm_andnot_ps(sign, wv), knee_v)) & 3) == 3) {
                _mm_store_ss(dl + w, wv);
                _mm_store_ss(dr + w, swapped(wv));
            } else {
                dl[w] = softclip(lane0(wv), knee);
                dr[w] = softclip(lane1(wv), knee);
            }
            dw = (w + 1u) & DLY_MASK;

            const Pair ys = swapped(y);
            const Pair mid = (y + ys) * 0.5f;
            const Pair side = (y - ys) * 0.5f * width;  // lane 1 holds -side
            const Pair wet = _mm_shuffle_ps(sm, sm, _MM_SHUFFLE(1, 1, 1, 1));
            const Pair dry = _mm_shuffle_ps(sm, sm, _MM_SHUFFLE(0, 0, 0, 0));
            const Pair out = (mid + side) * wet + x * dry;
            _mm_store_ss(Lc + i, out);
            _mm_store_ss(Rc + i, swapped(out));
        }
    }

    g->dw = dw;
    g->difw = difw;
    g->mph = mph;
    g->flut = flut;
    g->wow = wow;
    g->mdepth = mdepth;
    g->dry_s = lane0(sm);
    g->wet_s = lane1(sm);
    g->tone_z[0] = lane0(tz);
    g->tone_z[1] = lane1(tz);
    if (hicut) bq_pair_store(lp, &g->lp);
    if (locut) bq_pair_store(hp, &g->hp);
    g->rc = rc;
    st(g->dcur[0], _mm_cvtss_f32(_mm_movehl_ps(sm, sm)));
    st(g->dcur[1], lane1(_mm_movehl_ps(sm, sm)));
}
