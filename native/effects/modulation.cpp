// LFO effects on the modulation lines (chorus, ensemble, flanger, vibrato), six allpass
// sections (phaser) and gain modulators (tremolo, auto-pan); the glitch runs apart.
#include "effects/modulation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dsp/curves.h"
#include "dsp/fastmath.h"
#include "dsp/line.h"
#include "dsp/lfo.h"
#include "dsp/noise.h"
#include "dsp/onepole.h"
#include "dsp/phase_steps.h"
#include "dsp/simd.h"
#include "dsp/sincos_avx2.h"
#include "vemo.h"

namespace {

constexpr uint32_t MOD_MASK = MOD_SIZE - 1;
constexpr int GRID = 16;  // chorus targets and phaser coefficients, per block from i = 0
constexpr int PIECE = VEMO_MAX_BLOCK;  // the wet signal is staged in pieces of at most this many samples
const bool SINES_WIDE = avx2_available();  // the flanger's sines four doubles a vector

// LFO shaper of tremolo and pan: a sine toward a square as `shape` rises; peaks stay at +-1.
// Set up once per block; the tanh of the peak is the same for every sample.
struct LfoShaper {
    bool active;
    float k;
    float tanh_k;
};

inline LfoShaper lfo_shaper(float shape)
{
    const float k = 1.0f + 12.0f * shape;
    return {shape >= 0.01f, k, fm_tanhf(k)};
}

inline float shaped(float s, const LfoShaper &shaper)
{
    if (!shaper.active) return s;
    return fm_tanhf(s * shaper.k) / shaper.tanh_k;
}

// Block settings and the state every LFO type shares.
struct ModBlock {
    float sr;
    float rate;    // LFO rate, Hz
    float color;
    float depth_t, mix_t;
    float ramp;    // 20 ms smoother step of mix and depth
    double step;   // LFO phase increment per sample, cycles
    double step2;  // the ensemble's second LFO, 6.3 times faster
    float mix, depth;
    double ph;
};

// The wet signal of one block, made before it is blended with the input.
struct WetBlock {
    alignas(16) float l[PIECE];
    alignas(16) float r[PIECE];
};

// L, R blended with the wet signal by mix, which glides toward mix_t. One step of the glide
// that leaves mix unchanged leaves it unchanged for good, so from there on the blend runs
// four samples at a time with a constant mix.
void blend(ModBlock &b, float *L, float *R, const WetBlock &wet, int n)
{
    const float mix_t = b.mix_t, ramp = b.ramp;
    float mix = b.mix;
    int i = 0;
    for (; i < n; i++) {
        const float next = mix + (mix_t - mix) * ramp;
        if (next == mix) break;
        mix = next;
        L[i] = L[i] + (wet.l[i] - L[i]) * mix;
        R[i] = R[i] + (wet.r[i] - R[i]) * mix;
    }
    const __m128 m = _mm_set1_ps(mix);
    for (; i + 4 <= n; i += 4) {
        const __m128 xl = _mm_loadu_ps(L + i), xr = _mm_loadu_ps(R + i);
        _mm_storeu_ps(L + i, _mm_add_ps(xl, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(wet.l + i), xl), m)));
        _mm_storeu_ps(R + i, _mm_add_ps(xr, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(wet.r + i), xr), m)));
    }
    for (; i < n; i++) {
        L[i] = L[i] + (wet.l[i] - L[i]) * mix;
        R[i] = R[i] + (wet.r[i] - R[i]) * mix;
    }
    b.mix = mix;
}

// The per-sample frame of every LFO type: depth glides, the phase advances, then
// wet(i, xl, xr, ph, depth, yl, yr) makes the wet pair; the block is then blended with
// the input by mix.
template <class Wet>
void mod_loop(ModBlock &b, float *L, float *R, int n, Wet &&wet)
{
    WetBlock out;
    const float depth_t = b.depth_t, ramp = b.ramp;
    const double step = b.step;
    float depth = b.depth;
    double ph = b.ph;
    for (int i = 0; i < n; i++) {
        depth += (depth_t - depth) * ramp;
        ph += step;
        if (ph >= 1.0) ph -= 1.0;
        wet(i, L[i], R[i], ph, depth, out.l[i], out.r[i]);
    }
    b.depth = depth;
    b.ph = ph;
    blend(b, L, R, out, n);
}

// Three voices per channel, a third of a cycle apart, gliding linearly toward delay
// targets set 16 samples ahead; the right channel's LFOs lead by 0.5 * colour cycles.
//
// Runs four samples at a time: the voice delays (lanes 0-2 of one vector per channel,
// lane 3 unused) advance sample by sample, are transposed to one vector per voice holding
// its four samples, and each voice reads its four samples at once. The block's four input
// samples go into the lines first: no read comes within 48 samples of the write position.
void chorus(Modulation *mod, ModBlock &b, float *L, float *R, int n, bool ensemble)
{
    const float dep = ensemble ? 0.003f : 0.005f;   // s of sweep at full depth
    const float base = ensemble ? 0.006f : 0.008f;  // s, shortest delay
    const double spread = 0.5f * b.color;
    const double step = b.step, step2 = b.step2;
    const float sr = b.sr, depth_t = b.depth_t, ramp = b.ramp;
    float depth = b.depth;
    double ph = b.ph, ph2 = mod->lfo2_phase;
    float *cl = mod->line_l, *cr = mod->line_r;
    __m128 dl = _mm_setr_ps(mod->voice_delay[0][0], mod->voice_delay[0][1], mod->voice_delay[0][2], 0.0f);
    __m128 dr = _mm_setr_ps(mod->voice_delay[1][0], mod->voice_delay[1][1], mod->voice_delay[1][2], 0.0f);
    __m128 il = _mm_setr_ps(mod->voice_step[0][0], mod->voice_step[0][1], mod->voice_step[0][2], 0.0f);
    __m128 ir = _mm_setr_ps(mod->voice_step[1][0], mod->voice_step[1][1], mod->voice_step[1][2], 0.0f);
    uint32_t w = mod->line_pos;
    WetBlock out;

    // New targets 16 samples ahead, from the phases of the current sample.
    auto retarget = [&] {
        alignas(16) float al[4] = {}, ar[4] = {}, bl[4] = {}, br[4] = {};
        for (int v = 0; v < 3; v++) {
            const double o = v / 3.0;
            const double pa = ph + 16.0 * step + o;
            al[v] = lfo_angle(pa);
            ar[v] = lfo_angle(pa + spread);
            if (ensemble) {
                const double pb = ph2 + 16.0 * step2 + o;
                bl[v] = lfo_angle(pb);
                br[v] = lfo_angle(pb + spread);
            }
        }
        __m128 sl, sr2, unused;
        fm_sincos_ps(_mm_load_ps(al), &sl, &unused);
        fm_sincos_ps(_mm_load_ps(ar), &sr2, &unused);
        if (ensemble) {
            __m128 sbl, sbr;
            fm_sincos_ps(_mm_load_ps(bl), &sbl, &unused);
            fm_sincos_ps(_mm_load_ps(br), &sbr, &unused);
            sl = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.8f), sl), _mm_mul_ps(_mm_set1_ps(0.2f), sbl));
            sr2 = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.8f), sr2), _mm_mul_ps(_mm_set1_ps(0.2f), sbr));
        }
        const __m128 sweep = _mm_set1_ps(depth * dep * 0.5f);
        const __m128 one = _mm_set1_ps(1.0f), base4 = _mm_set1_ps(base), sr4 = _mm_set1_ps(sr);
        const __m128 tl = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(sl, one), sweep), base4), sr4);
        const __m128 tr = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(sr2, one), sweep), base4), sr4);
        // A voice whose left delay is not positive is fresh after a type change: it snaps to
        // its targets; the others glide toward them over the next 16 samples.
        const __m128 fresh = _mm_cmple_ps(dl, _mm_setzero_ps());
        const __m128 sixteenth = _mm_set1_ps(0.0625f);
        il = _mm_andnot_ps(fresh, _mm_mul_ps(_mm_sub_ps(tl, dl), sixteenth));
        ir = _mm_andnot_ps(fresh, _mm_mul_ps(_mm_sub_ps(tr, dr), sixteenth));
        dl = _mm_or_ps(_mm_and_ps(fresh, tl), _mm_andnot_ps(fresh, dl));
        dr = _mm_or_ps(_mm_and_ps(fresh, tr), _mm_andnot_ps(fresh, dr));
    };

    // Depth is read only on the grid; once settled (see blend) it needs no more steps.
    const bool depth_settled = depth + (depth_t - depth) * ramp == depth;
    for (int i = 0; i < n; i += 4) {
        const int m = std::min(4, n - i);
        for (int k = 0; k < m; k++) {
            if (!depth_settled) depth += (depth_t - depth) * ramp;
            ph += step;
            if (ph >= 1.0) ph -= 1.0;
            if (ensemble) {
                ph2 += step2;
                if (ph2 >= 1.0) ph2 -= 1.0;
            }
            if (k == 0 && i % GRID == 0) retarget();  // runs start on multiples of 4
        }
        if (m == 4 && w <= MOD_MASK - 3) {
            _mm_storeu_ps(cl + w, _mm_loadu_ps(L + i));
            _mm_storeu_ps(cr + w, _mm_loadu_ps(R + i));
        } else {
            for (int k = 0; k < m; k++) {
                cl[(w + k) & MOD_MASK] = L[i + k];
                cr[(w + k) & MOD_MASK] = R[i + k];
            }
        }
        // Voice delays after each sample of the run, transposed to one vector per voice.
        __m128 vl[4], vr[4];
        for (int k = 0; k < 4; k++) {
            dl = _mm_add_ps(dl, il);
            dr = _mm_add_ps(dr, ir);
            vl[k] = dl;
            vr[k] = dr;
        }
        if (m < 4) {  // a short last run: keep the delays of its last sample
            dl = m == 3 ? vl[2] : (m == 2 ? vl[1] : vl[0]);
            dr = m == 3 ? vr[2] : (m == 2 ? vr[1] : vr[0]);
        }
        _MM_TRANSPOSE4_PS(vl[0], vl[1], vl[2], vl[3]);
        _MM_TRANSPOSE4_PS(vr[0], vr[1], vr[2], vr[3]);
        const __m128 wpos = _mm_cvtepi32_ps(_mm_and_si128(
            _mm_add_epi32(_mm_set1_epi32(static_cast<int>(w)), _mm_setr_epi32(0, 1, 2, 3)), _mm_set1_epi32(MOD_MASK)));
        __m128 sum_l = _mm_setzero_ps(), sum_r = _mm_setzero_ps();
        for (int v = 0; v < 3; v++) {
            sum_l = _mm_add_ps(sum_l, rd_herm_run(cl, MOD_MASK, _mm_sub_ps(wpos, vl[v])));
            sum_r = _mm_add_ps(sum_r, rd_herm_run(cr, MOD_MASK, _mm_sub_ps(wpos, vr[v])));
        }
        _mm_store_ps(out.l + i, _mm_mul_ps(_mm_set1_ps(0.4f), sum_l));
        _mm_store_ps(out.r + i, _mm_mul_ps(_mm_set1_ps(0.4f), sum_r));
        w = (w + static_cast<uint32_t>(m)) & MOD_MASK;
    }

    alignas(16) float d[2][4], inc[2][4];
    _mm_store_ps(d[0], dl);
    _mm_store_ps(d[1], dr);
    _mm_store_ps(inc[0], il);
    _mm_store_ps(inc[1], ir);
    for (int k = 0; k < 2; k++)
        for (int v = 0; v < 3; v++) {
            mod->voice_delay[k][v] = d[k][v];
            mod->voice_step[k][v] = inc[k][v];
        }
    mod->lfo2_phase = ph2;
    mod->line_pos = w;
    b.depth = depth;
    b.ph = ph;
    blend(b, L, R, out, n);
}

// 0.5 to 0.5 + 6 * depth ms, the right channel a quarter cycle ahead; feedback through
// the line, soft-clipped so that the line stays within +-1.
//
// Runs four samples at a time: depth and phase step sample by sample, the four angles' sines
// and cosines give the read delays at once, then each channel reads its four samples at once
// and writes them back. A read reaches at most d - 2 samples behind its own write, so with every
// delay of the run above 5 samples (0.5 ms from 12 kHz up) no read sees the run's writes; a run
// with a shorter delay, and the block's last few samples, go sample by sample.
void flanger(Modulation *mod, ModBlock &b, float *L, float *R, int n)
{
    const float fb = 0.92f * b.color;
    const float sr = b.sr, depth_t = b.depth_t, ramp = b.ramp;
    const double step = b.step;
    float depth = b.depth;
    double ph = b.ph;
    float *cl = mod->line_l, *cr = mod->line_r;
    uint32_t w = mod->line_pos;
    WetBlock out;
    const __m128 fb4 = _mm_set1_ps(fb);
    // Once a step leaves the depth unchanged, every later step does too.
    const bool depth_settled = depth + (depth_t - depth) * ramp == depth;
    // The block's depths and angles first, run by run (lanes past a short last run repeat its
    // last); with AVX2 their sines and cosines then come in one call, four doubles a vector.
    alignas(16) float ANG[PIECE + 4], DEP[PIECE + 4], SIN[PIECE + 4], COS[PIECE + 4];
    const __m128d two_pi = _mm_set1_pd(TWO_PI);
    for (int i = 0; i < n; i += 4) {
        const int m = std::min(4, n - i);
        double phase[4];
        for (int k = 0; k < 4; k++) {
            if (k < m) {
                if (!depth_settled) depth += (depth_t - depth) * ramp;
                ph += step;
                if (ph >= 1.0) ph -= 1.0;
            }
            phase[k] = ph;
            DEP[i + k] = depth;
        }
        // lfo_angle of each phase: the angle formed in double, rounded to float.
        _mm_store_ps(ANG + i, _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(two_pi, _mm_setr_pd(phase[0], phase[1]))),
                                            _mm_cvtpd_ps(_mm_mul_pd(two_pi, _mm_setr_pd(phase[2], phase[3])))));
    }
    if (SINES_WIDE) sincos_avx2(ANG, SIN, COS, (n + 3) & ~3);
    for (int i = 0; i < n; i += 4) {
        const int m = std::min(4, n - i);
        const __m128 amp = _mm_mul_ps(_mm_mul_ps(_mm_load_ps(DEP + i), _mm_set1_ps(0.006f)), _mm_set1_ps(0.5f));
        const __m128 one = _mm_set1_ps(1.0f), base = _mm_set1_ps(0.0005f), sr4 = _mm_set1_ps(sr);
        __m128 dlt, drt;
        if (_mm_movemask_ps(_mm_cmpeq_ps(amp, _mm_setzero_ps())) == 15) {
            // No sweep: (s + 1) * 0 is 0 for any sine, so the delays are the base alone.
            dlt = drt = _mm_mul_ps(_mm_add_ps(_mm_setzero_ps(), base), sr4);
        } else {
            __m128 s, c;
            if (SINES_WIDE) {
                s = _mm_load_ps(SIN + i);
                c = _mm_load_ps(COS + i);
            } else {
                fm_sincos_ps(_mm_load_ps(ANG + i), &s, &c);
            }
            dlt = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(s, one), amp), base), sr4);
            drt = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(c, one), amp), base), sr4);
        }
        const __m128 far = _mm_cmpgt_ps(_mm_min_ps(dlt, drt), _mm_set1_ps(5.0f));
        if (m == 4 && _mm_movemask_ps(far) == 15) {
            const __m128 wpos = _mm_cvtepi32_ps(_mm_and_si128(
                _mm_add_epi32(_mm_set1_epi32(static_cast<int>(w)), _mm_setr_epi32(0, 1, 2, 3)), _mm_set1_epi32(MOD_MASK)));
            const __m128 yl = rd_herm_run(cl, MOD_MASK, _mm_sub_ps(wpos, dlt));
            const __m128 yr = rd_herm_run(cr, MOD_MASK, _mm_sub_ps(wpos, drt));
            const __m128 vl = _mm_add_ps(_mm_loadu_ps(L + i), _mm_mul_ps(fb4, yl));
            const __m128 vr = _mm_add_ps(_mm_loadu_ps(R + i), _mm_mul_ps(fb4, yr));
            wr_clipped4(cl, cr, MOD_MASK, w, vl, vr, 0.95f, 4);
            _mm_store_ps(out.l + i, yl);
            _mm_store_ps(out.r + i, yr);
            w = (w + 4) & MOD_MASK;
        } else {
            alignas(16) float dl[4], dr[4];
            _mm_store_ps(dl, dlt);
            _mm_store_ps(dr, drt);
            for (int k = 0; k < m; k++) {
                const float yl = rd_herm(cl, MOD_MASK, w, dl[k]);
                const float yr = rd_herm(cr, MOD_MASK, w, dr[k]);
                cl[w] = softclip(L[i + k] + fb * yl, 0.95f);
                cr[w] = softclip(R[i + k] + fb * yr, 0.95f);
                out.l[i + k] = yl;
                out.r[i + k] = yr;
                w = (w + 1) & MOD_MASK;
            }
        }
    }
    mod->line_pos = w;
    b.depth = depth;
    b.ph = ph;
    blend(b, L, R, out, n);
}

// One delay of 4 to 4 + 3.5 * depth ms for both channels, swept by a blend of the sine
// and a random drift: a new target about 4 * rate + 0.2 times a second, smoothed at
// 2 * rate + 0.1 Hz.
void vibrato(Modulation *mod, ModBlock &b, float *L, float *R, int n)
{
    const float color = b.color;
    const float sr = b.sr, rate = b.rate;
    const float drift_c = op_coef(2.0f * rate + 0.1f, sr);
    const int drift_per = static_cast<int>(sr / (4.0f * rate + 0.2f));
    float *cl = mod->line_l, *cr = mod->line_r;
    uint32_t w = mod->line_pos;
    float drift = mod->drift, drift_t = mod->drift_target;
    int drift_cnt = mod->drift_wait;
    uint32_t rnd = mod->noise;
    mod_loop(b, L, R, n, [&](int, float xl, float xr, double ph, float depth, float &yl, float &yr) {
        const float s = sinf(lfo_angle(ph));
        if (--drift_cnt <= 0) {
            drift_cnt = drift_per;
            drift_t = 2.0f * rnd01(&rnd) - 1.0f;
        }
        drift += (drift_t - drift) * (1.0f - drift_c);
        const float m = drift * color + s * (1.0f - color);
        const float d = ((m + 1.0f) * depth * 0.0035f * 0.5f + 0.004f) * sr;
        yl = rd_herm(cl, MOD_MASK, w, d);
        yr = rd_herm(cr, MOD_MASK, w, d);
        cl[w] = xl;
        cr[w] = xr;
        w = (w + 1) & MOD_MASK;
    });
    mod->line_pos = w;
    mod->drift = drift;
    mod->drift_target = drift_t;
    mod->drift_wait = drift_cnt;
    mod->noise = rnd;
}

// Allpass coefficient of a first-order section at 180 * 2^((lfo + 1) * depth * 2.3) Hz.
inline float phaser_coef(float lfo, float depth, float sr)
{
    const float fc = fminf(180.0f * exp2f((lfo + 1.0f) * depth * 2.3f), 0.45f * sr);  // NaN -> 0.45 sr
    const float t = fm_tanf(3.14159274f * fc / sr);
    return (t - 1.0f) / (t + 1.0f);
}

// Six first-order allpass sections per channel, the last fed back to the input; the
// notches come from the blend with the dry signal.
//
// The sections run in double precision, left and right in the two lanes of one vector.
// Section s gives y_s = a v_s + c_s with c_s = x1_s - a y1_s known from the previous
// sample, so the cascade is y_s = a^(s+1) v_0 + P_s with P_s = a P_(s-1) + c_s: only
// v_0 = x + fb y_5 waits for the previous output, one multiply-add instead of six
// sections in a chain. In double the regrouping changes nothing audible: the result is the
// exact cascade to about 1e-15, where float arithmetic in the plain order strays by up to
// 4e-6 of full scale (feedback 0.85, 48 to 192 kHz). The state stays in double between blocks,
// so that the output does not depend on the block size.
void phaser(Modulation *mod, ModBlock &b, float *L, float *R, int n)
{
    const __m128d fb = _mm_set1_pd(0.2f + 0.65f * b.color);
    const float sr = b.sr, depth_t = b.depth_t, ramp = b.ramp;
    const double step = b.step;
    float depth = b.depth;
    double ph = b.ph;
    __m128d x1[6], y1[6];
    for (int s = 0; s < 6; s++) {
        x1[s] = _mm_setr_pd(mod->phaser_in[0][s], mod->phaser_in[1][s]);
        y1[s] = _mm_setr_pd(mod->phaser_out[0][s], mod->phaser_out[1][s]);
    }
    __m128d last = _mm_setr_pd(mod->phaser_last[0], mod->phaser_last[1]);
    float a_left = mod->allpass_coef[0], a_right = mod->allpass_coef[1];
    __m128d pow_a[6] = {};  // a, a^2 .. a^6, set at the block's first sample
    WetBlock out;
    for (int i = 0; i < n; i++) {
        depth += (depth_t - depth) * ramp;
        ph += step;
        if (ph >= 1.0) ph -= 1.0;
        if (i % GRID == 0) {
            __m128d s, c;
            fm_sincos_pd(_mm_set_sd(static_cast<double>(lfo_angle(ph))), &s, &c);
            a_left = phaser_coef(static_cast<float>(_mm_cvtsd_f64(s)), depth, sr);
            a_right = phaser_coef(static_cast<float>(_mm_cvtsd_f64(c)), depth, sr);
            pow_a[0] = _mm_setr_pd(a_left, a_right);
            for (int k = 1; k < 6; k++) pow_a[k] = _mm_mul_pd(pow_a[k - 1], pow_a[0]);
        }
        const __m128d a = pow_a[0];
        __m128d p = _mm_setzero_pd();
        const __m128d v0 = _mm_add_pd(_mm_setr_pd(L[i], R[i]), _mm_mul_pd(last, fb));
        __m128d y[6];
        for (int s = 0; s < 6; s++) {
            p = _mm_add_pd(_mm_mul_pd(a, p), _mm_sub_pd(x1[s], _mm_mul_pd(a, y1[s])));
            y[s] = _mm_add_pd(_mm_mul_pd(pow_a[s], v0), p);
        }
        x1[0] = v0;
        for (int s = 1; s < 6; s++) x1[s] = y[s - 1];
        for (int s = 0; s < 6; s++) y1[s] = y[s];
        last = y[5];
        const __m128 wet = _mm_cvtpd_ps(last);
        out.l[i] = _mm_cvtss_f32(wet);
        out.r[i] = _mm_cvtss_f32(_mm_shuffle_ps(wet, wet, 1));
    }
    for (int s = 0; s < 6; s++) {
        _mm_storel_pd(&mod->phaser_in[0][s], x1[s]);
        _mm_storeh_pd(&mod->phaser_in[1][s], x1[s]);
        _mm_storel_pd(&mod->phaser_out[0][s], y1[s]);
        _mm_storeh_pd(&mod->phaser_out[1][s], y1[s]);
    }
    _mm_storel_pd(&mod->phaser_last[0], last);
    _mm_storeh_pd(&mod->phaser_last[1], last);
    mod->allpass_coef[0] = a_left;
    mod->allpass_coef[1] = a_right;
    b.depth = depth;
    b.ph = ph;
    blend(b, L, R, out, n);
}

// Tremolo: one gain from 1 down to 1 - depth on both channels. Pan: two gains moving in
// opposite directions, between 0 and 1 at full depth. Colour shapes the LFO.
void gain_mod(ModBlock &b, float *L, float *R, int n, bool tremolo)
{
    const LfoShaper shaper = lfo_shaper(b.color);
    mod_loop(b, L, R, n, [&](int, float xl, float xr, double ph, float depth, float &yl, float &yr) {
        const float s = shaped(sinf(lfo_angle(ph)), shaper);
        if (tremolo) {
            const float gain = 1.0f - 0.5f * depth * (1.0f - s);
            yl = xl * gain;
            yr = xr * gain;
        } else {
            yl = xl * (1.0f - 0.5f * depth * (1.0f + s));
            yr = xr * (1.0f - 0.5f * depth * (1.0f - s));
        }
    });
}

inline bool writes_lines_itself(int type)
{
    return type == MOD_CHORUS || type == MOD_ENSEMBLE || type == MOD_FLANGER || type == MOD_VIBRATO;
}

// Appends n samples to the lines at the write index, in at most two runs around the wrap.
void feed_lines(Modulation *mod, const float *L, const float *R, int n)
{
    uint32_t w = mod->line_pos;
    int at = 0;
    while (at < n) {
        const int run = static_cast<int>(std::min<uint32_t>(MOD_SIZE - w, static_cast<uint32_t>(n - at)));
        memcpy(mod->line_l + w, L + at, sizeof(float) * static_cast<size_t>(run));
        memcpy(mod->line_r + w, R + at, sizeof(float) * static_cast<size_t>(run));
        at += run;
        w = (w + static_cast<uint32_t>(run)) & MOD_MASK;
    }
    mod->line_pos = w;
}

// The phaser's sections at rest, fed back nothing.
void phaser_rest(Modulation *mod)
{
    memset(mod->phaser_in, 0, sizeof(mod->phaser_in));
    memset(mod->phaser_out, 0, sizeof(mod->phaser_out));
    memset(mod->phaser_last, 0, sizeof(mod->phaser_last));
}

// A type other than the previous call's starts its phaser, voices and glitch slice afresh;
// the LFO phases run on.
void start_type(Modulation *mod, int type)
{
    phaser_rest(mod);
    memset(mod->voice_delay, 0, sizeof(mod->voice_delay));
    memset(mod->voice_step, 0, sizeof(mod->voice_step));
    glitch_restart(&mod->glitch);
    mod->type = type;
}

// The rate control, Hz.
float lfo_rate(const ModControls &k) { return knob(k.rate_hz, 0.02f, 20.0f); }

// The controls converted for one block, and the shared LFO state loaded.
ModBlock block_start(const Modulation *mod, const ModControls &k)
{
    ModBlock b;
    b.sr = mod->sample_rate;
    b.rate = lfo_rate(k);
    b.color = knob(k.color, 0.0f, 1.0f);
    b.depth_t = knob(k.depth, 0.0f, 1.0f);
    b.mix_t = knob(k.mix, 0.0f, 1.0f);
    b.ramp = smooth_step(0.02f, b.sr);
    b.step = b.rate / b.sr;
    b.step2 = static_cast<double>(b.rate) * 6.3 / static_cast<double>(b.sr);
    b.mix = mod->mix;
    b.depth = mod->depth;
    b.ph = mod->lfo_phase;
    return b;
}

// One LFO type over n samples, in pieces that fit the wet buffer. PIECE is a multiple of the
// 16-sample grid, so the grid runs on across the pieces as in one block. While the colour glides
// (studio), the pieces are one grid step long and each takes the glide's next value.
void run_type(Modulation *mod, ModBlock &b, int type, bool studio, float *L, float *R, int n)
{
    static_assert(PIECE % GRID == 0);
    const float color_to = b.color, color_step = smooth_step(CONTROL_GLIDE_S, b.sr / GRID);
    for (int at = 0; at < n;) {
        int m = std::min(n - at, PIECE);
        if (studio && mod->color != color_to) {
            mod->color = glide_toward(mod->color, color_to, color_step, 1.0e-5f);
            m = std::min(m, GRID);
        }
        if (studio) b.color = mod->color;
        float *l = L + at, *r = R + at;
        at += m;
        switch (type) {
        case MOD_CHORUS:
        case MOD_ENSEMBLE:
            chorus(mod, b, l, r, m, type == MOD_ENSEMBLE);
            break;
        case MOD_FLANGER:
            flanger(mod, b, l, r, m);
            break;
        case MOD_VIBRATO:
            vibrato(mod, b, l, r, m);
            break;
        case MOD_PHASER:
            phaser(mod, b, l, r, m);
            break;
        case MOD_TREMOLO:
            gain_mod(b, l, r, m, true);
            break;
        default:
            gain_mod(b, l, r, m, false);
            break;
        }
    }
}

}  // namespace

bool mod_alloc(Modulation *mod, int sr)
{
    mod->sample_rate = static_cast<float>(sr);
    mod->line_l = static_cast<float *>(calloc(MOD_SIZE, sizeof(float)));
    mod->line_r = static_cast<float *>(calloc(MOD_SIZE, sizeof(float)));
    mod->line_pos = 0;
    mod->lfo_phase = 0.0;
    mod->lfo2_phase = 0.0;
    mod->mix = 0.0f;
    mod->depth = 0.0f;
    mod->color = 0.0f;
    memset(mod->allpass_coef, 0, sizeof(mod->allpass_coef));
    mod->drift = 0.0f;
    mod->drift_target = 0.0f;
    mod->drift_wait = 0;
    mod->noise = 2654435769u;  // 32-bit golden ratio
    const bool rings = glitch_alloc(&mod->glitch, sr);
    start_type(mod, MOD_OFF);
    return mod->line_l && mod->line_r && rings;
}

void mod_free(Modulation *mod)
{
    free(mod->line_l);
    free(mod->line_r);
    mod->line_l = nullptr;
    mod->line_r = nullptr;
    glitch_free(&mod->glitch);
}

void mod_clear(Modulation *mod)
{
    memset(mod->line_l, 0, MOD_SIZE * sizeof(float));
    memset(mod->line_r, 0, MOD_SIZE * sizeof(float));
}

void mod_reset(Modulation *mod)
{
    phaser_rest(mod);
    glitch_reset(&mod->glitch);
}

void mod_settle(Modulation *mod, const ModControls &k)
{
    mod->depth = knob(k.depth, 0.0f, 1.0f);
    mod->mix = knob(k.mix, 0.0f, 1.0f);
    mod->color = knob(k.color, 0.0f, 1.0f);
}

void mod_process(Modulation *mod, int type, bool studio, const ModControls &k, float *L, float *R, int n)
{
    // The lines always hold the stage's recent input, whatever runs.
    if (!writes_lines_itself(type)) feed_lines(mod, L, R, n);
    if (type == MOD_OFF) {
        mod->type = MOD_OFF;
        glitch_idle(&mod->glitch);
        return;
    }
    if (mod->type != type) {
        start_type(mod, type);
        mod->color = knob(k.color, 0.0f, 1.0f);
    }
    if (type == MOD_GLITCH) {
        glitch_process(&mod->glitch, &mod->noise, k, &mod->mix, L, R, n);
        return;
    }

    ModBlock b = block_start(mod, k);
    run_type(mod, b, type, studio, L, R, n);
    mod->lfo_phase = b.ph;
    mod->mix = b.mix;
    mod->depth = b.depth;
}

bool mod_may_idle(int type)
{
    return type == MOD_OFF || type == MOD_FLANGER || type == MOD_PHASER || type == MOD_TREMOLO || type == MOD_PAN;
}

void mod_rest(const Modulation *mod, RestProbe *p)
{
    rest_lines(p, mod->line_l, mod->line_r, MOD_SIZE);
    rest_value(p, mod->lfo2_phase);
    const float smoothers[] = {mod->mix, mod->depth, mod->color, mod->drift, mod->drift_target};
    rest_values(p, smoothers, 5);
    rest_values(p, &mod->voice_delay[0][0], 6);
    rest_values(p, &mod->voice_step[0][0], 6);
    rest_values(p, &mod->phaser_in[0][0], 12);
    rest_values(p, &mod->phaser_out[0][0], 12);
    rest_values(p, mod->phaser_last, 2);
    rest_value(p, mod->drift_wait);
    rest_value(p, mod->type);
    rest_value(p, mod->noise);
}

void mod_idle(Modulation *mod, int type, const ModControls &k, int n)
{
    // Every type writes the block into the lines (reads are placed from the write index, so it
    // moves on); what the lines hold is below the idle floor and stays.
    mod->line_pos = static_cast<uint32_t>((mod->line_pos + static_cast<uint64_t>(n)) & MOD_MASK);
    if (type == MOD_OFF) return;  // an off stage's oscillator stands still
    const double step = lfo_rate(k) / mod->sample_rate;  // as block_start forms it
    mod->lfo_phase = phase_steps(mod->lfo_phase, step, n);
}
