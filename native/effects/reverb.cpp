#include "effects/reverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/curves.h"
#include "dsp/fastmath.h"
#include "dsp/lfo.h"
#include "dsp/onepole.h"
#include "dsp/phase_steps.h"
#include "dsp/relaxed.h"
#include "dsp/simd.h"
#include "dsp/sincos_avx2.h"

namespace {

void rv_lines(Reverb *r, void (*fn)(Line *))
{
    fn(&r->pre_delay);
    for (Line &l : r->input_diffusers) fn(&l);
    for (Line &l : r->bloom_diffusers) fn(&l);
    for (Line &l : r->tank) fn(&l);
}

int32_t tank_len(int line, float k, float size)
{
    return static_cast<int32_t>(static_cast<float>(DAT_TANK[line]) * k * size);
}

// Deepest delay the modulated allpass of tank line `line` (0 or 4) reads over every type:
// len + exc0 * (1 + sine) at full modulation, plus the interpolation neighbour.
uint32_t tank_mod_reach(int line, float k)
{
    int32_t reach = 0;
    for (int type = REV_ROOM; type <= REV_BLOOM; type++) {
        const float size = REV_SIZES[type];
        const float exc0 = rv_exc_factor(type) * k * size;
        const float d = static_cast<float>(tank_len(line, k, size)) + exc0 * 2.0f;
        const int32_t i = static_cast<int32_t>(d) + 1;
        if (i > reach) reach = i;
    }
    return static_cast<uint32_t>(reach);
}

// The block runs stage by stage over runs of at most RV_RUN samples. Every tank line is at least
// a run long, so everything a run reads from the tank was written before the run: the per-sample
// recurrences go in one loop and the rest (allpasses, line traffic, taps, output) in plain loops
// over arrays, four lanes at a time. Each sample sees exactly the arithmetic of a sample-by-sample
// loop; only the order of independent work changes.
constexpr int RV_RUN = 256;

using f4 = float __attribute__((vector_size(16)));  // four floats; each lane is plain IEEE single

template <class T>
inline T load(const float *p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}
inline void store(float *p, float v) { *p = v; }
inline void store(float *p, f4 v) { memcpy(p, &v, sizeof v); }

// Calls f(i, lane) with a four-lane vector for i = 0, 4, 8 ... while four fit, then with a float
// for each remaining i: one formula serves both (f reads its lane type from the second argument).
template <class F>
inline void lanes(int c, F f)
{
    int i = 0;
    for (; i + 4 <= c; i += 4) f(i, f4{});
    for (; i < c; i++) f(i, 0.0f);
}

// Copies c samples of line l, from ring position pos on, into dst.
void run_get(const Line *l, uint32_t pos, float *dst, int c)
{
    const uint32_t at = pos & l->mask;
    const size_t first = std::min<size_t>(static_cast<size_t>(c), l->mask + 1u - at);
    memcpy(dst, l->buf + at, first * sizeof(float));
    memcpy(dst + first, l->buf, (static_cast<size_t>(c) - first) * sizeof(float));
}

// Copies c samples of src into line l from ring position pos on.
void run_put(Line *l, uint32_t pos, const float *src, int c)
{
    const uint32_t at = pos & l->mask;
    const size_t first = std::min<size_t>(static_cast<size_t>(c), l->mask + 1u - at);
    memcpy(l->buf + at, src, first * sizeof(float));
    memcpy(l->buf, src + first, (static_cast<size_t>(c) - first) * sizeof(float));
}

// Samples from ring position pos on before line l wraps, and the memory at pos.
inline int until_wrap(const Line *l, uint32_t pos) { return static_cast<int>(l->mask + 1u - (pos & l->mask)); }
inline float *ring_at(const Line *l, uint32_t pos) { return l->buf + (pos & l->mask); }

// The allpasses `ap` on lines[0..N-1] in series (gains[k]) over c samples of x in place, written
// at w + i. Taken in pieces that no line wraps inside and no longer than the shortest delay, so
// that each piece reads only what was written before it and works on plain memory.
template <int N>
void ap_chain(Line *const (&lines)[N], const float (&gains)[N], uint32_t w, float *x, int c)
{
    int piece = c;
    for (const Line *l : lines) piece = std::min(piece, static_cast<int>(l->len));
    for (int s = 0; s < c;) {
        int e = std::min(c, s + piece);
        const uint32_t ws = w + static_cast<uint32_t>(s);
        const float *rd[N];
        float *wr[N];
        for (int k = 0; k < N; k++) {
            const uint32_t from = ws - static_cast<uint32_t>(lines[k]->len);
            e = std::min({e, s + until_wrap(lines[k], from), s + until_wrap(lines[k], ws)});
            rd[k] = ring_at(lines[k], from);
            wr[k] = ring_at(lines[k], ws);
        }
        float *xs = x + s;
        lanes(e - s, [&](int i, auto z) {
            using T = decltype(z);
            T v = load<T>(xs + i);
            for (int k = 0; k < N; k++) {
                const T d = load<T>(rd[k] + i);
                const T u = v + gains[k] * d;
                store(wr[k] + i, u);
                v = d - gains[k] * u;
            }
            store(xs + i, v);
        });
        s = e;
    }
}

// The allpass `ap` over c samples of x in place, written at w + i.
void ap_run(Line *l, uint32_t w, float *x, int c, float g)
{
    Line *const lines[1] = {l};
    const float gains[1] = {g};
    ap_chain(lines, gains, w, x, c);
}

// The allpass `ap_mod` over c samples of x in place at the delays d[i], each at least c, so every
// read is older than the run. The whole delay changes seldom (the sweep moves it by a few
// hundredths of a sample per sample at most): pieces of one whole delay read plain memory.
void ap_mod_run(Line *l, uint32_t w, float *x, const float *d, int c, float g)
{
    using i4 = int32_t __attribute__((vector_size(16)));
    int32_t whole[RV_RUN];
    float frac[RV_RUN];
    lanes(c, [&](int i, auto z) {
        using T = decltype(z);
        const T di = load<T>(d + i);
        if constexpr (sizeof(T) == sizeof(float)) {
            whole[i] = static_cast<int32_t>(di);
            frac[i] = di - static_cast<float>(whole[i]);
        } else {
            const i4 n = __builtin_convertvector(di, i4);  // truncation, as the cast
            memcpy(whole + i, &n, sizeof n);
            store(frac + i, di - __builtin_convertvector(n, f4));
        }
    });
    for (int s = 0; s < c;) {
        const int32_t dw = whole[s];
        int e = s + 1;
        const __m128i dw4 = _mm_set1_epi32(dw);
        while (e + 4 <= c &&
               _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(whole + e)), dw4)) == 0xffff)
            e += 4;
        while (e < c && whole[e] == dw) e++;
        const uint32_t ws = w + static_cast<uint32_t>(s);
        const uint32_t from = ws - static_cast<uint32_t>(dw);
        e = std::min({e, s + until_wrap(l, from), s + until_wrap(l, from - 1u), s + until_wrap(l, ws)});
        const float *a = ring_at(l, from), *b = ring_at(l, from - 1u);
        float *wr = ring_at(l, ws);
        float *xs = x + s;
        const float *fs = frac + s;
        lanes(e - s, [&](int i, auto z) {
            using T = decltype(z);
            const T va = load<T>(a + i);
            const T v = va + (load<T>(b + i) - va) * load<T>(fs + i);
            const T u = load<T>(xs + i) + g * v;
            store(wr + i, u);
            store(xs + i, v - g * u);
        });
        s = e;
    }
}

// One channel's output over c samples: the seven signed taps, tap k read from the tank line
// tap[k][0] at ring position pos[k] on.
void taps_run(const Line *tank, const int (&tap)[7][2], const uint32_t (&pos)[7], float *y, int c)
{
    for (int s = 0; s < c;) {
        int e = c;
        const float *src[7];
        for (int k = 0; k < 7; k++) {
            const Line *l = &tank[tap[k][0]];
            const uint32_t p = pos[k] + static_cast<uint32_t>(s);
            e = std::min(e, s + until_wrap(l, p));
            src[k] = ring_at(l, p);
        }
        float *ys = y + s;
        lanes(e - s, [&](int i, auto z) {
            using T = decltype(z);
            T acc = T{} + load<T>(src[0] + i);
#pragma GCC unroll 7
            for (int k = 1; k < 7; k++) acc = TAP_SIGN[k] > 0.0f ? acc + load<T>(src[k] + i) : acc - load<T>(src[k] + i);
            store(ys + i, acc);
        });
        s = e;
    }
}

// The oscillator's sines and cosines four doubles a vector where the processor has AVX2 (the same values).
const bool SINCOS_WIDE = avx2_available();

// The modulated delays of the two halves: len + exc0 keep (1 + sine), and with the cosine.
void lfo_delays(const float *ang, const float *keep, int c, float exc0, float mlen0, float mlen4, float *md0,
                float *md4)
{
    if (SINCOS_WIDE) {
        alignas(16) float sines[RV_RUN], cosines[RV_RUN];
        sincos_avx2(ang, sines, cosines, c);
        int i = 0;
        for (; i + 4 <= c; i += 4) {
            const f4 exc = exc0 * load<f4>(keep + i);
            store(md0 + i, mlen0 + exc * (1.0f + load<f4>(sines + i)));
            store(md4 + i, mlen4 + exc * (1.0f + load<f4>(cosines + i)));
        }
        for (; i < c; i++) {
            const float exc = exc0 * keep[i];
            md0[i] = mlen0 + exc * (1.0f + sines[i]);
            md4[i] = mlen4 + exc * (1.0f + cosines[i]);
        }
        return;
    }
    int i = 0;
    for (; i + 4 <= c; i += 4) {
        __m128 s4, c4;
        fm_sincos_ps(_mm_loadu_ps(ang + i), &s4, &c4);
        const f4 exc = exc0 * load<f4>(keep + i);
        store(md0 + i, mlen0 + exc * (1.0f + f4(s4)));
        store(md4 + i, mlen4 + exc * (1.0f + f4(c4)));
    }
    for (; i < c; i++) {
        __m128 s4, c4;
        fm_sincos_ps(_mm_set_ss(ang[i]), &s4, &c4);
        const float exc = exc0 * keep[i];
        md0[i] = mlen0 + exc * (1.0f + _mm_cvtss_f32(s4));
        md4[i] = mlen4 + exc * (1.0f + _mm_cvtss_f32(c4));
    }
}

// The soft clip (knee 0.9) of the tank outputs lo, ro into cl, cr, their peak magnitude into pk
// (a NaN never counts); returns how many samples exceeded the knee in either half.
int clip_outputs(const float *lo, const float *ro, int c, float *cl, float *cr, float &pk)
{
    constexpr float knee = 0.9f;
    const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 pk4 = _mm_set1_ps(pk);
    __m128i over4 = _mm_setzero_si128();
    int i = 0;
    for (; i + 4 <= c; i += 4) {
        const __m128 l = _mm_loadu_ps(lo + i), r = _mm_loadu_ps(ro + i);
        const __m128 ml = _mm_and_ps(l, abs_mask), mr = _mm_and_ps(r, abs_mask);
        pk4 = _mm_max_ps(ml, pk4);  // ml > pk4 ? ml : pk4, lane by lane
        pk4 = _mm_max_ps(mr, pk4);
        const __m128 kn = _mm_set1_ps(knee);
        over4 = _mm_sub_epi32(over4, _mm_castps_si128(_mm_or_ps(_mm_cmpgt_ps(ml, kn), _mm_cmpgt_ps(mr, kn))));
        // Below the knee (the usual case) the clip is the identity; NaN takes the slow path too.
        if (_mm_movemask_ps(_mm_or_ps(_mm_cmpnle_ps(ml, kn), _mm_cmpnle_ps(mr, kn))) == 0) {
            _mm_storeu_ps(cl + i, l);
            _mm_storeu_ps(cr + i, r);
        } else {
            for (int k = i; k < i + 4; k++) {
                cl[k] = softclip(lo[k], knee);
                cr[k] = softclip(ro[k], knee);
            }
        }
    }
    float lanes4[4];
    _mm_storeu_ps(lanes4, pk4);
    for (float v : lanes4) pk = v > pk ? v : pk;
    int32_t counts[4];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(counts), over4);
    int over = counts[0] + counts[1] + counts[2] + counts[3];
    for (; i < c; i++) {
        const float mag_l = fabsf(lo[i]), mag_r = fabsf(ro[i]);
        pk = mag_l > pk ? mag_l : pk;
        pk = mag_r > pk ? mag_r : pk;
        over += (mag_l > knee) | (mag_r > knee);
        cl[i] = softclip(lo[i], knee);
        cr[i] = softclip(ro[i], knee);
    }
    return over;
}

// Longest run the tank allows: no line shorter than a run, and no tap whose slot a later sample
// of the same run overwrites (taps are read after the run's writes).
int run_limit(const Reverb *r)
{
    int lim = RV_RUN;
    for (const Line &l : r->tank) lim = std::min(lim, static_cast<int>(l.len));
    for (int j = 0; j < 14; j++) {
        const Line &l = r->tank[j < 7 ? TAP_L[j][0] : TAP_R[j - 7][0]];
        lim = std::min(lim, static_cast<int>(l.mask) + 2 - r->tap_delays[j]);
    }
    return std::max(lim, 1);
}

// The filter states and the shifter's ring at rest.
void clear_states(Reverb *r)
{
    r->bandwidth_lp = 0.0f;
    r->damping_lp[0] = r->damping_lp[1] = 0.0f;
    r->low_cut_track[0] = r->low_cut_track[1] = 0.0f;
    r->clipped_out_l = r->clipped_out_r = 0.0f;
    r->shimmer_hp = r->shimmer_lp = 0.0f;
    memset(r->shifter.buf, 0, sizeof(r->shifter.buf));
}

}  // namespace

bool rv_alloc(Reverb *r, int sr)
{
    r->sample_rate = sr;
    const float k = rv_scale(sr);
    const float fsr = static_cast<float>(sr);
    // The ring holds the longest pre-delay and its interpolation neighbour at any rate;
    // up to about 54.4 kHz that is the 16384 samples of the reference design.
    const uint32_t pre_reach = static_cast<uint32_t>(RV_PRE_MAX_S * fsr + 1.0f) + 2u;
    bool ok = line_alloc(&r->pre_delay, pre_reach > 16320u ? pre_reach : 16320u);
    for (int i = 0; i < 4; i++)
        ok = line_alloc(&r->input_diffusers[i],
                        static_cast<uint32_t>(static_cast<int32_t>(static_cast<float>(DAT_IN[i]) * k) + 4)) &&
             ok;
    for (int i = 0; i < 4; i++)
        ok = line_alloc(&r->bloom_diffusers[i],
                        static_cast<uint32_t>(static_cast<int32_t>(BLOOM_MS[i] * 0.001f * fsr) + 4)) &&
             ok;
    for (int i = 0; i < 8; i++) {
        uint32_t maxlen = static_cast<uint32_t>(tank_len(i, k, RV_TANK_ALLOC) + 80);
        // The modulated allpasses also hold their excursion (one more sample of margin).
        if (i == 0 || i == 4) {
            const uint32_t reach = tank_mod_reach(i, k) + 1u;
            if (reach > maxlen) maxlen = reach;
        }
        ok = line_alloc(&r->tank[i], maxlen) && ok;
    }
    // The lines come zeroed from line_alloc.
    clear_states(r);
    rv_end_tail(r);
    r->write_pos = 0;
    r->pre_delay_pos = 0.0f;
    r->input_comp = 0.0f;
    r->lfo_phase = 0.0;
    r->size = 0.0f;
    memset(r->tap_delays, 0, sizeof(r->tap_delays));
    r->shifter.w = 0;
    r->shifter.d = 0.0f;
    st(r->tank_peak, 0.0f);
    st(r->tank_clips, 0);
    r->mix_dry = 1.0f;
    r->mix_wet = 0.0f;
    r->decay = -1.0f;
    r->damping = r->low_cut_step = r->excursion = r->colour = 0.0f;
    r->pre_delay_from = 0.0f;
    r->pre_delay_fade = 1.0f;
    return ok;
}

void rv_free(Reverb *r) { rv_lines(r, line_free); }

void rv_clear(Reverb *r)
{
    rv_lines(r, line_clear);
    clear_states(r);
    rv_end_tail(r);
}

void rv_end_tail(Reverb *r) { r->type = REV_OFF; }

void rv_size(Reverb *r, int type)
{
    const float k = rv_scale(r->sample_rate);
    const float size = REV_SIZES[type];
    r->size = size;
    for (int i = 0; i < 4; i++)
        r->input_diffusers[i].len = static_cast<int32_t>(static_cast<float>(DAT_IN[i]) * k);
    for (int i = 0; i < 8; i++) r->tank[i].len = tank_len(i, k, size);
    for (int j = 0; j < 7; j++) {
        r->tap_delays[j] = static_cast<int32_t>(static_cast<float>(TAP_L[j][1]) * k * size);
        r->tap_delays[7 + j] = static_cast<int32_t>(static_cast<float>(TAP_R[j][1]) * k * size);
    }
}

namespace {

constexpr float GLIDE_STEP = 0.0005f;      // per-sample step of the pre-delay and compensation glides
constexpr float INPUT_BANDWIDTH = 0.6f;    // step of the input one-pole
constexpr float MOD_ALLPASS_GAIN = -0.7f;  // the tank's modulated allpasses
constexpr float TANK_ALLPASS_GAIN = 0.5f;  // the tank's fixed allpasses
constexpr float PRE_FADE_S = 0.03f;        // studio: crossfade from the old pre-delay read to the new
constexpr int GLIDE_RUN = 32;              // studio: samples per run while the colour's gains glide

// Dry and wet gains of the mix control: the dry signal full up to 0.5, the wet full from 0.5.
void mix_targets(const RevControls &k, int wet_only, float &dry_t, float &wet_t)
{
    const float mix = knob(k.mix, 0.0f, 1.0f);
    dry_t = wet_only ? 0.0f : dry_of(mix);
    wet_t = mix < 0.5f ? 2.0f * mix : 1.0f;
}

// The block's coefficients: the controls clamped and mapped for the type and the rate.
struct RevSettings {
    float decay;         // tank feedback gain, unfrozen
    float damping;       // share of the damping low-pass, unfrozen
    float low_cut_step;  // step of the low-cut tracker, unfrozen; 0 with the low cut off
    float pre_delay;     // pre-delay target in samples (1 at 0 s)
    float excursion;     // depth of the tank modulation in samples, unfrozen
    double lfo_step;     // modulation cycles per sample
    float diffusion_a, diffusion_b;  // gains of input diffusers 0, 1 and 2, 3
    float shimmer;       // the shimmer's feed: the colour for that type, 0 for the others
    float bloom;         // gain of the bloom diffusers; 0 but for that type
    float shimmer_hp_step, shimmer_lp_step;
    float dry, wet;      // targets of the mix gains
    float mix_step;      // step of the mix gains' 12 ms glide
    float input_comp;    // target of the tank input compensation
    float out_gain;      // level of the taps
    bool studio;
    float colour;          // the colour control, 0..1
    float control_step;    // studio: one-pole step of the tank's glides
    float pre_fade_step;   // studio: per-sample step of the pre-delay crossfade
};

// The tank's controls that glide in studio quality, as the settings hold them.
struct TankGlides {
    float decay, damping, low_cut_step, excursion, colour;
};

bool landed(const TankGlides &g, const RevSettings &s)
{
    return g.decay == s.decay && g.damping == s.damping && g.low_cut_step == s.low_cut_step &&
           g.excursion == s.excursion && g.colour == s.colour;
}

// The colour's gains for `type`: the input diffusers', the shimmer's feed and the bloom diffusers'.
void colour_gains(int type, float colour, RevSettings &s)
{
    const float diffusion = type == REV_SHIMMER || type == REV_BLOOM ? 0.8f : colour;
    s.diffusion_a = 0.45f + 0.35f * diffusion;
    s.diffusion_b = 0.35f + 0.33f * diffusion;
    s.shimmer = type == REV_SHIMMER ? colour : 0.0f;
    s.bloom = type == REV_BLOOM ? 0.45f + 0.4f * colour : 0.0f;
}

// One sample of a glide toward `to`, landing on it once within a few of its float steps (a
// one-pole in float stops short of its target).
inline float glide_step(float v, float to, float step)
{
    return glide_toward(v, to, step, 1.0e-4f * fabsf(to) + 1.0e-7f);
}

// freeze_run with the tank's controls gliding from g toward the settings, sample by sample; ek:
// the modulation excursion times keep.
void freeze_glide_run(const RevSettings &s, TankGlides &g, const float *freeze, int c, float *keep, float *decay,
                      float *damp_step, float *low_cut_step, float *ek)
{
    for (int i = 0; i < c; i++) {
        g.decay = glide_step(g.decay, s.decay, s.control_step);
        g.damping = glide_step(g.damping, s.damping, s.control_step);
        g.low_cut_step = glide_step(g.low_cut_step, s.low_cut_step, s.control_step);
        g.excursion = glide_step(g.excursion, s.excursion, s.control_step);
        g.colour = glide_step(g.colour, s.colour, s.control_step);
        const float frz = freeze[i];
        const float k = 1.0f - frz;
        keep[i] = k;
        decay[i] = g.decay + (1.0f - g.decay) * frz;
        damp_step[i] = 1.0f - g.damping * k;
        low_cut_step[i] = g.low_cut_step * k;
        ek[i] = g.excursion * k;
    }
}

// The tank oscillator's step per sample, cycles.
double lfo_step(int type, int sr) { return (type == REV_CLOUD ? 0.6 : 0.9) / static_cast<double>(sr); }

RevSettings rev_settings(const Reverb *r, int type, int wet_only, const RevControls &k)
{
    const float sr = static_cast<float>(r->sample_rate);
    RevSettings s;
    s.decay = 0.2f + 0.795f * knob(k.decay, 0.0f, 1.0f);
    s.damping = 0.05f + 0.8f * knob(k.damping, 0.0f, 1.0f);
    const float lc = k.low_cut_hz;
    s.low_cut_step = lc > 21.0f ? 1.0f - op_coef(lc, sr) : 0.0f;  // 21 Hz and below: no low cut
    s.pre_delay = knob(k.pre_delay_s, 0.0f, RV_PRE_MAX_S) * sr + 1.0f;
    s.excursion = knob(k.modulation, 0.0f, 1.0f) * rv_exc_factor(type) * rv_scale(r->sample_rate) * r->size;
    s.lfo_step = lfo_step(type, r->sample_rate);
    s.colour = knob(k.colour, 0.0f, 1.0f);
    colour_gains(type, s.colour, s);
    s.shimmer_hp_step = 1.0f - op_coef(300.0f, sr);
    s.shimmer_lp_step = 1.0f - op_coef(9000.0f, sr);
    mix_targets(k, wet_only, s.dry, s.wet);
    s.mix_step = smooth_step(0.012f, sr);
    const float dsq = s.decay * s.decay;
    const float d8 = dsq * dsq * dsq * dsq;
    // Longer decays feed the tank less, so that the tail's level stays comparable.
    s.input_comp = clampf(powf((1.0f - d8) / 0.956f, 0.4f), 0.06f, 1.0f) / (1.0f + 0.8f * s.shimmer);
    s.out_gain = REV_OUT[type];
    s.studio = false;
    s.control_step = smooth_step(CONTROL_GLIDE_S, sr);
    s.pre_fade_step = 1.0f / (PRE_FADE_S * sr);
    return s;
}

// Per sample of a run, from the freeze amount: keep (1 - freeze), the tank's decay, its damping
// step (1 - damping) and its low-cut step. Under full freeze the tank neither decays, damps,
// filters nor modulates.
void freeze_run(const RevSettings &s, const float *freeze, int c, float *keep, float *decay, float *damp_step,
                float *low_cut_step)
{
    lanes(c, [&](int i, auto z) {
        using T = decltype(z);
        const T frz = load<T>(freeze + i);
        const T k = 1.0f - frz;
        store(keep + i, k);
        store(decay + i, s.decay + (1.0f - s.decay) * frz);
        store(damp_step + i, 1.0f - s.damping * k);
        store(low_cut_step + i, s.low_cut_step * k);
    });
}

// L, R in place: the dry signal at gain dry, the taps yl, yr at gain wet.
void mix_run(float *L, float *R, const float *dry, const float *wet, const float *yl, const float *yr, float out_gain,
             int c)
{
    lanes(c, [&](int i, auto z) {
        using T = decltype(z);
        store(L + i, load<T>(L + i) * load<T>(dry + i) + load<T>(yl + i) * out_gain * load<T>(wet + i));
        store(R + i, load<T>(R + i) * load<T>(dry + i) + load<T>(yr + i) * out_gain * load<T>(wet + i));
    });
}

// The block over n samples: the unit's state copied into locals, the runs, and the state stored
// back. The settings come by value, a copy that no store of the loops can reach.
void run_block(Reverb *r, const RevSettings s, const float *freeze, float *L, float *R, int n)
{
    bool shimmer = s.shimmer > 0.01f;
    float shimmer_feed = s.shimmer;
    const int run_max = run_limit(r);

    Line *tank = r->tank;
    Line *const diffusers[4] = {&r->input_diffusers[0], &r->input_diffusers[1], &r->input_diffusers[2],
                                &r->input_diffusers[3]};
    float gains[4] = {s.diffusion_a, s.diffusion_a, s.diffusion_b, s.diffusion_b};
    Line *const diffusers_bloom[8] = {&r->input_diffusers[0], &r->input_diffusers[1], &r->input_diffusers[2],
                                      &r->input_diffusers[3], &r->bloom_diffusers[0], &r->bloom_diffusers[1],
                                      &r->bloom_diffusers[2], &r->bloom_diffusers[3]};
    float gains_bloom[8] = {s.diffusion_a, s.diffusion_a, s.diffusion_b, s.diffusion_b,
                            s.bloom,       s.bloom,       s.bloom,       s.bloom};
    float *pre_buf = r->pre_delay.buf;
    const uint32_t pre_mask = r->pre_delay.mask;
    const float mod_len_l = static_cast<float>(tank[0].len), mod_len_r = static_cast<float>(tank[4].len);

    uint32_t w = r->write_pos;
    float input_lp = r->bandwidth_lp;
    float damp_l = r->damping_lp[0], damp_r = r->damping_lp[1];
    float low_cut_l = r->low_cut_track[0], low_cut_r = r->low_cut_track[1];
    float clipped_l = r->clipped_out_l, clipped_r = r->clipped_out_r;
    float pre_pos = r->pre_delay_pos, comp = r->input_comp;
    float pre_from = r->pre_delay_from, pre_fade = s.studio ? r->pre_delay_fade : 1.0f;
    TankGlides glide{r->decay, r->damping, r->low_cut_step, r->excursion, r->colour};
    float shim_hp = r->shimmer_hp, shim_lp = r->shimmer_lp;
    float dry = r->mix_dry, wet = r->mix_wet;
    float peak = ld(r->tank_peak);
    int32_t clips = ld(r->tank_clips);
    double phase = r->lfo_phase;

    // Per run, by sample: keep, dec, omd (1 - damping) and hpk (low-cut step) from the freeze
    // amount; x the input section (then the left half's input), tc the compensation gain, sh the
    // shimmer feed; ang the oscillator angle, md0/md4 the modulated delays; lo/ro the tank
    // outputs and cl/cr the same clipped, shifted by one (cl[0], cr[0] are the previous sample's);
    // d1l/d1r the first delays' outputs, xl/xr the damped signals; ar the right half's input;
    // yl/yr the taps; gd/gw the mix gains; pa/pb the pre-delay reads.
    float keep[RV_RUN], dec[RV_RUN], omd[RV_RUN], hpk[RV_RUN], x[RV_RUN], tc[RV_RUN], sh[RV_RUN], ang[RV_RUN];
    float md0[RV_RUN], md4[RV_RUN], lo[RV_RUN], ro[RV_RUN], cl[RV_RUN + 1], cr[RV_RUN + 1], d1l[RV_RUN], d1r[RV_RUN];
    float xl[RV_RUN], xr[RV_RUN], ar[RV_RUN], yl[RV_RUN], yr[RV_RUN], gd[RV_RUN], gw[RV_RUN], pa[RV_RUN], pb[RV_RUN];
    float ek[RV_RUN];  // studio: the gliding excursion times keep

    // The filters of the tank and the oscillator: recurrences in every state.
    auto tank_filters = [&](int i) {
        phase += s.lfo_step;
        if (phase >= 1.0) phase -= 1.0;
        ang[i] = lfo_angle(phase);
        damp_l += (d1l[i] - damp_l) * omd[i];
        low_cut_l += (damp_l - low_cut_l) * hpk[i];
        xl[i] = (damp_l - low_cut_l) * dec[i];
        damp_r += (d1r[i] - damp_r) * omd[i];
        low_cut_r += (damp_r - low_cut_r) * hpk[i];
        xr[i] = (damp_r - low_cut_r) * dec[i];
    };

    bool glided = false;  // the previous run's glides moved: the colour's gains follow once more
    for (int at = 0, c = 0; at < n; at += c) {
        const bool gliding = s.studio && !landed(glide, s);
        c = std::min(gliding ? std::min(run_max, GLIDE_RUN) : run_max, n - at);
        if (gliding || glided) {
            // The colour's gains at the colour reached, for this run.
            RevSettings now = s;
            colour_gains(r->type, glide.colour, now);
            gains[0] = gains[1] = gains_bloom[0] = gains_bloom[1] = now.diffusion_a;
            gains[2] = gains[3] = gains_bloom[2] = gains_bloom[3] = now.diffusion_b;
            for (int j = 4; j < 8; j++) gains_bloom[j] = now.bloom;
            shimmer_feed = now.shimmer;
            shimmer = shimmer_feed > 0.01f;
        }
        glided = gliding;
        float *Lr = L + at, *Rr = R + at;
        run_get(&tank[3], w - static_cast<uint32_t>(tank[3].len), lo, c);
        run_get(&tank[7], w - static_cast<uint32_t>(tank[7].len), ro, c);
        run_get(&tank[1], w - static_cast<uint32_t>(tank[1].len), d1l, c);
        run_get(&tank[5], w - static_cast<uint32_t>(tank[5].len), d1r, c);
        if (gliding)
            freeze_glide_run(s, glide, freeze + at, c, keep, dec, omd, hpk, ek);
        else
            freeze_run(s, freeze + at, c, keep, dec, omd, hpk);
        // Studio: a new pre-delay starts a crossfade from the current read; one under way finishes first.
        if (s.studio && pre_fade >= 1.0f && pre_pos != s.pre_delay) {
            pre_from = pre_pos;
            pre_pos = s.pre_delay;
            pre_fade = 0.0f;
        }

        // Once the glides have settled (each update gives back the value it started from, so it
        // does for every later sample too), the pre-delay is a fixed read done on whole runs, and
        // only the filters remain per sample.
        const int32_t pi0 = static_cast<int32_t>(pre_pos);
        const bool settled = pre_fade >= 1.0f && pre_pos + (s.pre_delay - pre_pos) * GLIDE_STEP == pre_pos &&
                             comp + (s.input_comp - comp) * GLIDE_STEP == comp &&
                             dry + (s.dry - dry) * s.mix_step == dry &&
                             wet + (s.wet - wet) * s.mix_step == wet &&
                             static_cast<int64_t>(pre_mask) - pi0 >= c;  // the reads never meet this run's writes
        if (settled) {
            const float pf = pre_pos - static_cast<float>(pi0);
            lanes(c, [&](int i, auto z) {
                using T = decltype(z);
                store(x + i, (load<T>(Lr + i) + load<T>(Rr + i)) * 0.5f * load<T>(keep + i));
            });
            run_put(&r->pre_delay, w, x, c);
            run_get(&r->pre_delay, w - static_cast<uint32_t>(pi0), pa, c);
            run_get(&r->pre_delay, w - static_cast<uint32_t>(pi0) - 1u, pb, c);
            lanes(c, [&](int i, auto z) {
                using T = decltype(z);
                const T a = load<T>(pa + i);
                store(pa + i, a + (load<T>(pb + i) - a) * pf);
                store(tc + i, T{} + comp);
                store(gd + i, T{} + dry);
                store(gw + i, T{} + wet);
            });
            for (int i = 0; i < c; i++) {
                input_lp += (pa[i] - input_lp) * INPUT_BANDWIDTH;
                x[i] = input_lp;
                tank_filters(i);
            }
        } else {
            // The pre-delay's interpolated read `at` samples behind wi.
            const auto pre_read = [&](uint32_t wi, float at) {
                const int32_t p0 = static_cast<int32_t>(at);
                const float pf = at - static_cast<float>(p0);
                const uint32_t pp = wi - static_cast<uint32_t>(p0);
                const float a = pre_buf[pp & pre_mask];
                const float b = pre_buf[(pp - 1u) & pre_mask];
                return a + (b - a) * pf;
            };
            for (int i = 0; i < c; i++) {
                const uint32_t wi = w + static_cast<uint32_t>(i);
                if (!s.studio) pre_pos += (s.pre_delay - pre_pos) * GLIDE_STEP;
                pre_buf[wi & pre_mask] = (Lr[i] + Rr[i]) * 0.5f * keep[i];
                float pre = pre_read(wi, pre_pos);
                if (pre_fade < 1.0f) {
                    pre_fade = fminf(1.0f, pre_fade + s.pre_fade_step);
                    const float old = pre_read(wi, pre_from);
                    pre = old + (pre - old) * pre_fade;
                }
                input_lp += (pre - input_lp) * INPUT_BANDWIDTH;
                x[i] = input_lp;
                comp += (s.input_comp - comp) * GLIDE_STEP;
                tc[i] = comp;
                dry += (s.dry - dry) * s.mix_step;
                wet += (s.wet - wet) * s.mix_step;
                gd[i] = dry;
                gw[i] = wet;
                tank_filters(i);
            }
        }

        if (gliding)
            lfo_delays(ang, ek, c, 1.0f, mod_len_l, mod_len_r, md0, md4);
        else
            lfo_delays(ang, keep, c, s.excursion, mod_len_l, mod_len_r, md0, md4);
        cl[0] = clipped_l;
        cr[0] = clipped_r;
        clips += clip_outputs(lo, ro, c, cl + 1, cr + 1, peak);
        clipped_l = cl[c];
        clipped_r = cr[c];

        if (shimmer)
            for (int i = 0; i < c; i++) {
                const float y = ps_run(&r->shifter, (cl[i] + cr[i]) * 0.5f, 2.0f, 2400.0f);  // one octave up
                shim_hp += (y - shim_hp) * s.shimmer_hp_step;
                shim_lp += ((y - shim_hp) - shim_lp) * s.shimmer_lp_step;
                sh[i] = keep[i] * (shimmer_feed * shim_lp * 0.55f);
            }

        if (s.bloom > 0.0f)
            ap_chain(diffusers_bloom, gains_bloom, w, x, c);
        else
            ap_chain(diffusers, gains, w, x, c);

        // The halves' inputs: the left half takes the previous sample's right output, clipped;
        // the right half takes this sample's left output, before clipping.
        lanes(c, [&](int i, auto z) {
            using T = decltype(z);
            T tin = load<T>(tc + i) * load<T>(x + i);
            if (shimmer) tin += load<T>(sh + i);
            store(x + i, tin + load<T>(dec + i) * load<T>(cr + i));
            store(ar + i, tin + load<T>(dec + i) * load<T>(lo + i));
        });

        ap_mod_run(&tank[0], w, x, md0, c, MOD_ALLPASS_GAIN);
        ap_mod_run(&tank[4], w, ar, md4, c, MOD_ALLPASS_GAIN);
        run_put(&tank[1], w, x, c);
        run_put(&tank[5], w, ar, c);
        ap_run(&tank[2], w, xl, c, TANK_ALLPASS_GAIN);
        ap_run(&tank[6], w, xr, c, TANK_ALLPASS_GAIN);
        run_put(&tank[3], w, xl, c);
        run_put(&tank[7], w, xr, c);

        // Each tap lies tap_delays[k] - 1 samples behind the value written in its sample.
        uint32_t pos_l[7], pos_r[7];
        for (int j = 0; j < 7; j++) {
            pos_l[j] = w + 1u - static_cast<uint32_t>(r->tap_delays[j]);
            pos_r[j] = w + 1u - static_cast<uint32_t>(r->tap_delays[7 + j]);
        }
        taps_run(tank, TAP_L, pos_l, yl, c);
        taps_run(tank, TAP_R, pos_r, yr, c);

        mix_run(Lr, Rr, gd, gw, yl, yr, s.out_gain, c);
        w += static_cast<uint32_t>(c);
    }

    r->write_pos = w;
    r->bandwidth_lp = input_lp;
    r->damping_lp[0] = damp_l;
    r->damping_lp[1] = damp_r;
    r->low_cut_track[0] = low_cut_l;
    r->low_cut_track[1] = low_cut_r;
    r->clipped_out_l = clipped_l;
    r->clipped_out_r = clipped_r;
    r->pre_delay_pos = pre_pos;
    r->pre_delay_from = pre_from;
    r->pre_delay_fade = pre_fade;
    r->decay = glide.decay;
    r->damping = glide.damping;
    r->low_cut_step = glide.low_cut_step;
    r->excursion = glide.excursion;
    r->colour = glide.colour;
    r->shimmer_hp = shim_hp;
    r->shimmer_lp = shim_lp;
    r->input_comp = comp;
    r->lfo_phase = phase;
    st(r->tank_peak, peak);
    st(r->tank_clips, clips);
    r->mix_dry = dry;
    r->mix_wet = wet;
}

// The lines resized for `type` and silenced; the glides take their targets at once.
void start_type(Reverb *r, int type)
{
    rv_size(r, type);
    rv_clear(r);
    r->pre_delay_pos = -1.0f;
    r->input_comp = 0.0f;
    r->decay = -1.0f;
    r->type = type;
}

}  // namespace

void rv_settle(Reverb *r, int wet_only, const RevControls &k)
{
    mix_targets(k, wet_only, r->mix_dry, r->mix_wet);
    r->pre_delay_pos = -1.0f;
    r->input_comp = 0.0f;
    r->decay = -1.0f;
}

void rv_process(Reverb *r, int type, int wet_only, bool studio, const RevControls &k, const float *freeze, float *L,
                float *R, int n)
{
    if (r->type != type) start_type(r, type);

    RevSettings s = rev_settings(r, type, wet_only, k);
    s.studio = studio;
    if (r->pre_delay_pos < 0.0f) {
        r->pre_delay_pos = s.pre_delay;
        r->pre_delay_fade = 1.0f;
    }
    if (r->input_comp <= 0.0f) r->input_comp = s.input_comp;
    if (!studio || r->decay < 0.0f) {
        r->decay = s.decay;
        r->damping = s.damping;
        r->low_cut_step = s.low_cut_step;
        r->excursion = s.excursion;
        r->colour = s.colour;
    }
    run_block(r, s, freeze, L, R, n);
}

void rv_rest(const Reverb *r, RestProbe *p)
{
    rest_lines(p, r->pre_delay.buf, r->pre_delay.buf, r->pre_delay.mask + 1u);
    for (const Line *lines : {r->input_diffusers, r->bloom_diffusers})
        for (int i = 0; i < 4; i++) rest_lines(p, lines[i].buf, lines[i].buf, lines[i].mask + 1u);
    for (const Line &line : r->tank) rest_lines(p, line.buf, line.buf, line.mask + 1u);
    const float values[] = {r->bandwidth_lp, r->damping_lp[0], r->damping_lp[1], r->low_cut_track[0],
                            r->low_cut_track[1], r->clipped_out_l, r->clipped_out_r, r->pre_delay_pos,
                            r->shimmer_hp, r->shimmer_lp, r->input_comp, r->size, r->mix_dry, r->mix_wet,
                            r->decay, r->damping, r->low_cut_step, r->excursion, r->colour,
                            r->pre_delay_from, r->pre_delay_fade};
    rest_values(p, values, static_cast<int>(sizeof values / sizeof values[0]));
    for (int32_t tap : r->tap_delays) rest_value(p, tap);
    rest_value(p, r->type);
    rest_value(p, ld(r->tank_clips));
}

void rv_idle(Reverb *r, int type, int n)
{
    if (type == REV_OFF) return;
    r->write_pos += static_cast<uint32_t>(n);  // wraps as the block's own steps do
    r->lfo_phase = phase_steps(r->lfo_phase, lfo_step(type, r->sample_rate), n);
}
