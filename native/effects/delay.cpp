// Stereo delay on two long lines: interpolated, modulated reads (reverse: backward grains),
// per-type tone, filters, diffusion and octave shimmer, and a soft-clipped feedback write.
//
// A block runs in chunks of up to CHUNK frames, each in three passes: the oscillator phases and
// the depth smoother step sample by sample; their sines become read offsets four samples at a
// time; then the feedback loop runs with left and right in lanes 0 and 1 of one SSE register.
// Every lane operation is the scalar operation of one channel, so the two channels compute
// exactly what two scalar lines would.
#include "effects/delay.h"

#include <cmath>
#include <cstring>

#include "dsp/curves.h"
#include "core/engine.h"
#include "dsp/fastmath.h"
#include "dsp/lfo.h"
#include "dsp/onepole.h"
#include "dsp/simd.h"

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

constexpr int CHUNK = 256;  // frames per pass at most; the pass buffers live on the stack

// Left channel in lane 0, right in lane 1 (GCC vector arithmetic: one SSE instruction per
// operator, lane for lane the scalar operation).
using Pair = __m128;

inline Pair splat(float v) { return _mm_set1_ps(v); }
inline Pair load_pair(const float *p) { return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double *>(p))); }
inline void store_pair(float *p, Pair v) { _mm_store_sd(reinterpret_cast<double *>(p), _mm_castps_pd(v)); }
inline Pair pair(float l, float r) { return _mm_unpacklo_ps(_mm_set_ss(l), _mm_set_ss(r)); }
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

// rd_herm of one buffer for four consecutive samples: lane k reads d[k] behind (w + k) & mask.
// Lane for lane the arithmetic of rd_herm.
inline __m128 rd_herm4(const float *b, uint32_t w, __m128 d)
{
    const __m128i wk = _mm_and_si128(_mm_add_epi32(_mm_set1_epi32(static_cast<int>(w)), _mm_setr_epi32(0, 1, 2, 3)),
                                     _mm_set1_epi32(static_cast<int>(DLY_MASK)));
    const __m128 rp = _mm_cvtepi32_ps(wk) - d;
    // floor: truncate, then step down the lanes where truncation rounded up.
    __m128i i0 = _mm_cvttps_epi32(rp);
    const __m128 t = _mm_cvtepi32_ps(i0);
    const __m128 up = _mm_cmpgt_ps(t, rp);
    const __m128 f = rp - (t - _mm_and_ps(up, splat(1.0f)));
    i0 = _mm_add_epi32(i0, _mm_castps_si128(up));  // true lanes are -1
    alignas(16) uint32_t at[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(at), i0);
    __m128 y0 = rd_four(b, DLY_MASK, at[0]), y1 = rd_four(b, DLY_MASK, at[1]);
    __m128 y2 = rd_four(b, DLY_MASK, at[2]), y3 = rd_four(b, DLY_MASK, at[3]);
    _MM_TRANSPOSE4_PS(y0, y1, y2, y3);  // now y0..y3 hold the four neighbours of each lane
    return herm_ps(y0, y1, y2, y3, f);
}

// Per-block settings and state of the repeat path between the read and the feedback write.
struct Repeats {
    bool tone, hicut, locut, diffuse, shimmer;
    float tc, diff, shim;
    Pair tz;  // tone low-pass states
    BiquadPair lp, hp;
    Line dif[2][3];
    uint32_t difw;
    Pitch *dps;
};

// The tone low-pass on m repeats y (left and right interleaved), in place; frz is the freeze
// amount of each sample.
void tone_run(Pair &tz, float tc, float *y, const float *frz, int m)
{
    Pair z = tz;
    for (int i = 0; i < m; i++) {
        const Pair v = load_pair(y + 2 * i);
        z = z + (v - z) * tc;
        store_pair(y + 2 * i, keep_frz(z, v, splat(frz[i])));
    }
    tz = z;
}

// One of the filters on m repeats, in place.
void filter_run(BiquadPair &q, float *y, const float *frz, int m)
{
    for (int i = 0; i < m; i++) {
        const Pair v = load_pair(y + 2 * i);
        store_pair(y + 2 * i, keep_frz(bq_pair_run(q, v), v, splat(frz[i])));
    }
}

// The high cut and then the low cut on m repeats, in place, as one four-lane section: lanes 0, 1
// run the high cut of sample i while lanes 2, 3 run the low cut of sample i - 1 (each lane the
// scalar recursion of its own filter and channel), so one step does the work of two.
void filters_run(BiquadPair &lp, BiquadPair &hp, float *y, const float *frz, int m)
{
    const __m128 b0 = _mm_movelh_ps(lp.b0, hp.b0), b1 = _mm_movelh_ps(lp.b1, hp.b1);
    const __m128 b2 = _mm_movelh_ps(lp.b2, hp.b2), a1 = _mm_movelh_ps(lp.a1, hp.a1);
    const __m128 a2 = _mm_movelh_ps(lp.a2, hp.a2);
    __m128 z1 = _mm_movelh_ps(lp.z1, hp.z1), z2 = _mm_movelh_ps(lp.z2, hp.z2);
    const auto step = [&](__m128 x, __m128 fz) {
        const __m128 out = b0 * x + z1;
        z1 = b1 * x - a1 * out + z2;
        z2 = b2 * x - a2 * out;
        return keep_frz(out, x, fz);
    };
    // First sample: the high cut alone (the low cut's lanes keep their state).
    __m128 z1_keep = z1, z2_keep = z2;
    __m128 prev_fz = _mm_load_ss(frz);
    __m128 carry = step(load_pair(y), _mm_shuffle_ps(prev_fz, prev_fz, 0));
    z1 = _mm_shuffle_ps(z1, z1_keep, _MM_SHUFFLE(3, 2, 1, 0));
    z2 = _mm_shuffle_ps(z2, z2_keep, _MM_SHUFFLE(3, 2, 1, 0));
    for (int i = 1; i < m; i++) {
        const __m128 fz = _mm_load_ss(frz + i);
        carry = step(_mm_movelh_ps(load_pair(y + 2 * i), carry), _mm_shuffle_ps(fz, prev_fz, 0));
        _mm_storeh_pi(reinterpret_cast<__m64 *>(y + 2 * (i - 1)), carry);
        prev_fz = fz;
    }
    // Last sample: the low cut alone (the high cut's lanes keep their state).
    z1_keep = z1;
    z2_keep = z2;
    carry = step(_mm_movelh_ps(carry, carry), _mm_shuffle_ps(prev_fz, prev_fz, 0));
    _mm_storeh_pi(reinterpret_cast<__m64 *>(y + 2 * (m - 1)), carry);
    z1 = _mm_shuffle_ps(z1_keep, z1, _MM_SHUFFLE(3, 2, 1, 0));
    z2 = _mm_shuffle_ps(z2_keep, z2, _MM_SHUFFLE(3, 2, 1, 0));
    lp.z1 = z1;
    lp.z2 = z2;
    hp.z1 = _mm_movehl_ps(z1, z1);
    hp.z2 = _mm_movehl_ps(z2, z2);
}

// Diffusion and shimmer on m repeats, in place.
void diffuse_shimmer_run(Repeats &p, float *y, const float *frz, int m)
{
    for (int i = 0; i < m; i++) {
        float yl = y[2 * i], yr = y[2 * i + 1];
        if (p.diffuse) {
            for (int k = 0; k < 3; k++) {
                yl = ap(&p.dif[0][k], p.difw, yl, p.diff);
                yr = ap(&p.dif[1][k], p.difw, yr, p.diff);
            }
            p.difw++;
        }
        if (p.shimmer) {
            // The shifted repeats are fed back, so each repeat climbs another octave.
            const float sh = p.shim * (1.0f - frz[i]);
            const float pl = ps_run(&p.dps[0], yl, 2.0f, PS_WIN), pr = ps_run(&p.dps[1], yr, 2.0f, PS_WIN);
            yl += (pl - yl) * sh;
            yr += (pr - yr) * sh;
        }
        y[2 * i] = yl;
        y[2 * i + 1] = yr;
    }
}

// Tone, high cut, low cut, diffusion and shimmer on m >= 1 repeats y (left and right
// interleaved), in place, each stage over the whole chunk; frz is the freeze amount of each sample.
void shape_repeats(Repeats &p, float *y, const float *frz, int m)
{
    if (p.tone) tone_run(p.tz, p.tc, y, frz, m);
    if (p.hicut && p.locut)
        filters_run(p.lp, p.hp, y, frz, m);
    else if (p.hicut)
        filter_run(p.lp, y, frz, m);
    else if (p.locut)
        filter_run(p.hp, y, frz, m);
    if (p.diffuse || p.shimmer) diffuse_shimmer_run(p, y, frz, m);
}

// Per-block settings of the feedback write and the output mix.
struct Mixing {
    int mode;
    float fb, knee, width;
};

// Four samples (k of them real, 1..4) from sample i of the chunk: the feedback write into the lines
// at w (masked, the position of lane 0), soft-clipped above the knee, and the output to L, R.
// y: repeats interleaved; dry, wet: gains; frz: freeze amounts.
void write_and_mix(const Mixing &x, float *dl, float *dr, uint32_t w, const float *y, const float *dry,
                   const float *wet, const float *frz, float *L, float *R, int k)
{
    __m128 xl, xr, fz;
    if (k == 4) {
        xl = _mm_loadu_ps(L);
        xr = _mm_loadu_ps(R);
        fz = _mm_loadu_ps(frz);
    } else {
        alignas(16) float tl[4] = {}, tr[4] = {}, tf[4] = {};
        for (int j = 0; j < k; j++) {
            tl[j] = L[j];
            tr[j] = R[j];
            tf[j] = frz[j];
        }
        xl = _mm_load_ps(tl);
        xr = _mm_load_ps(tr);
        fz = _mm_load_ps(tf);
    }
    const __m128 lo = _mm_load_ps(y), hi = _mm_load_ps(y + 4);
    __m128 yl = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    __m128 yr = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));

    // Full freeze holds the loop at gain 1 and mutes the input.
    const __m128 keep = 1.0f - fz;
    const __m128 il = xl * keep, ir = xr * keep;
    const __m128 f = x.fb + (1.0f - x.fb) * fz;
    __m128 wl, wr;
    if (x.mode == MODE_PINGPONG) {
        // The mono input enters the left line and the repeats alternate sides.
        wl = (il + ir) * 0.5f + f * yr;
        wr = f * yl;
    } else if (x.mode == MODE_MONO) {
        yl = yr = (yl + yr) * 0.5f;
        wl = wr = (il + ir) * 0.5f + f * yl;
    } else {
        wl = il + f * yl;
        wr = ir + f * yr;
    }
    // Below the knee the soft clip passes a sample unchanged: four at once where the lines do not wrap.
    const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 below = _mm_and_ps(_mm_cmple_ps(_mm_and_ps(wl, abs_mask), splat(x.knee)),
                                    _mm_cmple_ps(_mm_and_ps(wr, abs_mask), splat(x.knee)));
    if (k == 4 && w <= DLY_MASK - 3u && _mm_movemask_ps(below) == 15) {
        _mm_storeu_ps(dl + w, wl);
        _mm_storeu_ps(dr + w, wr);
    } else {
        alignas(16) float tl[4], tr[4];
        _mm_store_ps(tl, wl);
        _mm_store_ps(tr, wr);
        for (int j = 0; j < k; j++) {
            dl[(w + static_cast<uint32_t>(j)) & DLY_MASK] = softclip(tl[j], x.knee);
            dr[(w + static_cast<uint32_t>(j)) & DLY_MASK] = softclip(tr[j], x.knee);
        }
    }

    const __m128 mid = (yl + yr) * 0.5f;
    const __m128 side = (yl - yr) * 0.5f * x.width;
    const __m128 g_wet = _mm_load_ps(wet), g_dry = _mm_load_ps(dry);
    const __m128 ol = (mid + side) * g_wet + xl * g_dry;
    const __m128 orr = (mid - side) * g_wet + xr * g_dry;
    if (k == 4) {
        _mm_storeu_ps(L, ol);
        _mm_storeu_ps(R, orr);
    } else {
        alignas(16) float tl[4], tr[4];
        _mm_store_ps(tl, ol);
        _mm_store_ps(tr, orr);
        for (int j = 0; j < k; j++) {
            L[j] = tl[j];
            R[j] = tr[j];
        }
    }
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

namespace {

// Dry and wet gains of the mix control: the dry signal full up to 0.5, the wet full from 0.5.
void mix_targets(const Eng *g, int wet_only, float &dry_t, float &wet_t)
{
    const float mix = knob(par(g, P_DLY_MIX), 0.0f, 1.0f);
    dry_t = wet_only ? 0.0f : (mix < 0.5f ? 1.0f : 2.0f * (1.0f - mix));
    wet_t = mix < 0.5f ? 2.0f * mix : 1.0f;
}

// Modulation depth in samples: up to 3 ms.
float depth_target(const Eng *g, float sr) { return knob(par(g, P_DLY_MODDEPTH), 0.0f, 1.0f) * 0.003f * sr; }

}  // namespace

void dly_settle(Eng *g, int wet_only)
{
    mix_targets(g, wet_only, g->dry_s, g->wet_s);
    g->mdepth = depth_target(g, static_cast<float>(g->sr));
    st(g->dcur[0], -1.0f);
    st(g->dcur[1], -1.0f);
}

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

    float dry_t, wet_t;
    mix_targets(g, wet_only, dry_t, wet_t);
    const float ramp = 1.0f - expf(-1.0f / (0.012f * sr));  // 12 ms mix and depth glide

    Mixing mixing{mode, knob(par(g, P_DLY_FB), 0.0f, 1.0f), 0.85f, knob(par(g, P_DLY_WIDTH), 0.0f, 1.0f)};
    float fdep = 0.0f, wowd = 0.0f, tc = 1.0f;
    if (type == DLY_TAPE) {
        mixing.knee = 0.6f - 0.3f * color;
        fdep = (0.00008f + 0.00025f * color) * sr;
        wowd = 0.0012f * color * sr;
        tc = 1.0f - op_coef(7500.0f - 4500.0f * color, sr);
    } else if (type == DLY_ANALOG) {
        mixing.knee = 0.5f - 0.25f * color;
        tc = 1.0f - op_coef(3500.0f - 2300.0f * color, sr);
    }
    const float diff = type == DLY_DIGITAL || reverse ? 0.72f * color : 0.0f;
    const float shim = type == DLY_SHIMMER ? color : 0.0f;
    Repeats rp{tc < 1.0f, g->lp.on != 0, g->hp.on != 0, diff > 0.01f, shim > 0.01f, tc, diff, shim,
               pair(g->tone_z[0], g->tone_z[1]), bq_pair(g->lp), bq_pair(g->hp), {}, g->difw, g->dps};
    memcpy(rp.dif, g->dif, sizeof(rp.dif));

    const double mstep = static_cast<double>(knob(par(g, P_DLY_MODRATE), 0.05f, 10.0f)) / static_cast<double>(sr);
    const float md_t = depth_target(g, sr);
    const double fstep = 5.7 / static_cast<double>(sr);   // flutter, Hz
    const double wstep = 0.63 / static_cast<double>(sr);  // wow, Hz

    float *dl = g->dl, *dr = g->dr;
    uint32_t dw = g->dw;
    double mph = g->mph, flut = g->flut, wow = g->wow;
    float mdepth = g->mdepth;
    float rc = g->rc;
    // Smoothers stepped together: dry and wet gains (12 ms), left and right delay times (70 ms).
    __m128 sm = _mm_setr_ps(g->dry_s, g->wet_s, dcur0, dcur1);
    const __m128 sm_t = _mm_setr_ps(dry_t, wet_t, tgt0, tgt1);
    const __m128 sm_c = _mm_setr_ps(ramp, ramp, glide, glide);

    // A chunk runs pass by pass: every read of a chunk must reach back before the chunk's first
    // write. The read delays only grow from min(current, target) (the glide never overshoots, the
    // modulation only lengthens), and a read reaches at most 2 + 1/64 samples past its delay.
    alignas(16) float ANG[CHUNK], FLU[CHUNK], WOW[CHUNK], DEP[CHUNK];  // oscillator angles, mod depth
    alignas(16) float SM[4 * CHUNK];           // smoothers per sample, as sm
    alignas(16) float D0[CHUNK], D1[CHUNK];    // read delays (reverse: window gain in D0)
    alignas(16) float DRY[CHUNK], WET[CHUNK];  // output gains
    alignas(16) float Y[2 * CHUNK];            // repeats, left and right interleaved
    uint32_t GA[CHUNK], GB[CHUNK];             // reverse grains: read offsets behind the write
    for (int c0 = 0; c0 < n;) {
        int m = n - c0 < CHUNK ? n - c0 : CHUNK;
        if (reverse) {
            // Two grains half a window apart read backwards through 2 T samples behind the write;
            // the chunk ends before a grain that jumps back to within the chunk.
            for (int i = 0; i < m; i++) {
                float r = rc + 1.0f;
                if (r >= T) r -= T;
                float r2 = r + 0.5f * T;
                if (r2 >= T) r2 -= T;
                const uint32_t ga = 1u + static_cast<uint32_t>(static_cast<int>(2.0f * r));
                const uint32_t gb = 1u + static_cast<uint32_t>(static_cast<int>(2.0f * r2));
                if (ga <= static_cast<uint32_t>(i) || gb <= static_cast<uint32_t>(i)) {
                    m = i;
                    break;
                }
                rc = r;
                GA[i] = ga;
                GB[i] = gb;
                ANG[i] = PI_F * r / T;
            }
        } else {
            const float dmin = fminf(fminf(lane0(_mm_movehl_ps(sm, sm)), lane1(_mm_movehl_ps(sm, sm))), fminf(tgt0, tgt1));
            const float reach = dmin - 3.0f;  // at least 5 (dmin >= 8)
            if (!(reach >= static_cast<float>(m))) m = reach >= 1.0f ? static_cast<int>(reach) : 1;
        }
        const int m4 = (m + 3) & ~3;

        // Pass 1: oscillator phases (every type keeps them running) and the smoothers.
        for (int i = 0; i < m; i++) {
            mph += mstep;
            if (mph >= 1.0) mph -= 1.0;
            flut += fstep;
            if (flut >= 1.0) flut -= 1.0;
            wow += wstep;
            if (wow >= 1.0) wow -= 1.0;
            mdepth += (md_t - mdepth) * ramp;
            sm = sm + (sm_t - sm) * sm_c;
            if (!reverse) ANG[i] = lfo_angle(mph);
            FLU[i] = lfo_angle(flut);
            WOW[i] = lfo_angle(wow);
            DEP[i] = mdepth;
            _mm_store_ps(SM + 4 * i, sm);
        }
        for (int i = m; i < m4; i++) {
            ANG[i] = FLU[i] = WOW[i] = DEP[i] = 0.0f;
            _mm_store_ps(SM + 4 * i, _mm_setzero_ps());
        }

        // Pass 2: output gains, and the read delays of both channels (modulation only lengthens
        // them) or the reverse type's window gain.
        const bool mod_on = DEP[0] > 0.01f || DEP[m - 1] > 0.01f;  // the depth glides monotonically
        for (int i = 0; i < m4; i += 4) {
            __m128 dry = _mm_load_ps(SM + 4 * i), wet = _mm_load_ps(SM + 4 * i + 4);
            __m128 dc0 = _mm_load_ps(SM + 4 * i + 8), dc1 = _mm_load_ps(SM + 4 * i + 12);
            _MM_TRANSPOSE4_PS(dry, wet, dc0, dc1);
            _mm_store_ps(DRY + i, dry);
            _mm_store_ps(WET + i, wet);
            __m128 s, c;
            if (reverse) {
                fm_sincos_ps(_mm_load_ps(ANG + i), &s, &c);
                _mm_store_ps(D0 + i, s * s);
                continue;
            }
            __m128 ml = _mm_setzero_ps(), mr = ml;
            if (mod_on) {
                const __m128 dep = _mm_load_ps(DEP + i);
                const __m128 on = _mm_cmpgt_ps(dep, splat(0.01f));
                fm_sincos_ps(_mm_load_ps(ANG + i), &s, &c);
                ml = _mm_and_ps(on, dep * 0.5f * (1.0f + s));
                mr = mode == MODE_MONO ? ml : _mm_and_ps(on, dep * 0.5f * (1.0f + c));
            }
            if (fdep > 0.0f) {
                // Tape flutter and wow; with no wow depth its term is exactly 0.
                __m128 sf, sw, unused;
                fm_sincos_ps(_mm_load_ps(FLU + i), &sf, &unused);
                __m128 fl = fdep * (1.0f + sf);
                if (wowd != 0.0f) {
                    fm_sincos_ps(_mm_load_ps(WOW + i), &sw, &unused);
                    fl = fl + wowd * (1.0f + sw);
                }
                ml = ml + fl;
                mr = mr + fl;
            }
            _mm_store_ps(D0 + i, dc0 + ml);
            _mm_store_ps(D1 + i, dc1 + mr);
        }

        // Pass 3: the repeats, read before any of the chunk's writes.
        if (reverse) {
            for (int i = 0; i < m; i++) {
                const uint32_t w = (dw + static_cast<uint32_t>(i)) & DLY_MASK;
                const uint32_t a = (w - GA[i]) & DLY_MASK, b = (w - GB[i]) & DLY_MASK;
                const float g1 = D0[i];
                Y[2 * i] = dl[a] * g1 + dl[b] * (1.0f - g1);
                Y[2 * i + 1] = dr[a] * g1 + dr[b] * (1.0f - g1);
            }
        } else {
            for (int i = 0; i < m4; i += 4) {
                const __m128 yl = rd_herm4(dl, dw + static_cast<uint32_t>(i), _mm_load_ps(D0 + i));
                const __m128 yr = rd_herm4(dr, dw + static_cast<uint32_t>(i), _mm_load_ps(D1 + i));
                _mm_store_ps(Y + 2 * i, _mm_unpacklo_ps(yl, yr));
                _mm_store_ps(Y + 2 * i + 4, _mm_unpackhi_ps(yl, yr));
            }
        }
        for (int i = 2 * m; i < 2 * m4; i++) Y[i] = 0.0f;

        // Pass 4: the repeat path, sample by sample (its filters are recursive).
        shape_repeats(rp, Y, g->frame.freeze_amount + c0, m);

        // Pass 5: feedback writes and the output, four samples at a time.
        for (int i = 0; i < m; i += 4) {
            const int k = m - i < 4 ? m - i : 4;
            write_and_mix(mixing, dl, dr, (dw + static_cast<uint32_t>(i)) & DLY_MASK, Y + 2 * i, DRY + i, WET + i,
                          g->frame.freeze_amount + c0 + i, L + c0 + i, R + c0 + i, k);
        }
        dw = (dw + static_cast<uint32_t>(m)) & DLY_MASK;
        c0 += m;
    }

    g->dw = dw;
    g->difw = rp.difw;
    g->mph = mph;
    g->flut = flut;
    g->wow = wow;
    g->mdepth = mdepth;
    g->dry_s = lane0(sm);
    g->wet_s = lane1(sm);
    g->tone_z[0] = lane0(rp.tz);
    g->tone_z[1] = lane1(rp.tz);
    if (rp.hicut) bq_pair_store(rp.lp, &g->lp);
    if (rp.locut) bq_pair_store(rp.hp, &g->hp);
    g->rc = rc;
    st(g->dcur[0], lane0(_mm_movehl_ps(sm, sm)));
    st(g->dcur[1], lane1(_mm_movehl_ps(sm, sm)));
}
