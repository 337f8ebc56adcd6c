// Amp voicings (four drive paths and a sample-rate and bit-depth reducer), a
// three-band tone stack and a four-section speaker cabinet. Filter states carry
// over type and cabinet changes: the stage crossfade hides the switch.
#include "effects/amp.h"

#include <cmath>

#include "dsp/curves.h"
#include "core/engine.h"
#include "dsp/fastmath.h"
#include "dsp/onepole.h"
#include "dsp/simd.h"

namespace {

// Cabinet, section, then {BQ_* type, fc Hz, q, gain dB}. Row 0 (no cabinet) is never read.
constexpr float CAB_TAB[5][4][4] = {
    {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {{BQ_HP, 90, 0.7f, 0}, {BQ_PEAK, 2200, 1.0f, 3}, {BQ_LP, 5200, 0.9f, 0}, {BQ_LP, 7500, 0.6f, 0}},
    {{BQ_HP, 80, 0.7f, 0}, {BQ_PEAK, 120, 1.2f, 2.5f}, {BQ_PEAK, 2500, 1.0f, 2}, {BQ_LP, 5500, 0.8f, 0}},
    {{BQ_HP, 70, 0.7f, 0}, {BQ_PEAK, 110, 1.3f, 4}, {BQ_PEAK, 400, 1.0f, -3}, {BQ_LP, 4500, 0.9f, 0}},
    {{BQ_HP, 400, 0.7f, 0}, {BQ_PEAK, 1500, 0.8f, 4}, {BQ_LP, 3000, 0.9f, 0}, {BQ_LP, 3500, 0.7f, 0}},
};
constexpr int CAB_COUNT = 4;

// Constants of one voicing: gain = gain0 + gain_a2 * drive^2.
struct Voicing {
    float gain0, gain_a2;
    float bias;
    float hp_fc;      // input high-pass, Hz
    float pre_db;     // mid boost before the gain; 0 leaves it out
    float pre_fc;     // Hz
    float lp1_fc;     // post-shaper low-pass, Hz
    float comp_trim;  // factor on the level compensation
};

constexpr Voicing VOICINGS[] = {
    {1.0f, 7.0f, 0.05f, 30.0f, 0.0f, 1200.0f, 6500.0f, 1.0f},     // AMP_CLEAN
    {1.0f, 40.0f, 0.15f, 70.0f, 3.0f, 1200.0f, 6500.0f, 0.8f},    // AMP_CRUNCH
    {2.0f, 150.0f, 0.2f, 100.0f, 6.0f, 900.0f, 5500.0f, 0.6f},    // AMP_LEAD
    {1.0f, 80.0f, 0.0f, 150.0f, 0.0f, 1200.0f, 6500.0f, 1.0f},    // AMP_FUZZ
    {1.0f, 0.0f, 0.0f, 150.0f, 0.0f, 1200.0f, 6500.0f, 1.0f},     // AMP_LOFI and any other type
};

const Voicing &voicing_of(int type)
{
    return type >= AMP_CLEAN && type <= AMP_FUZZ ? VOICINGS[type - AMP_CLEAN] : VOICINGS[AMP_LOFI - AMP_CLEAN];
}

// Tone control 0..1 to -12..+12 dB, flat at 0.5.
inline float tone_db(float v) { return (clampf(v, 0.0f, 1.0f) - 0.5f) * 24.0f; }

// Sample-and-hold and quantiser on both channels: each captured value is held for
// hold + 1 samples, the count running on across blocks.
void lofi(Eng *g, float *L, float *R, int n, float a)
{
    const float q = exp2f(15.0f - 11.0f * a);        // steps per unit: 32768 down to 16
    const int hold = sel_trunc(15.0f * (a * a));     // 0..15; a NaN drive holds nothing
    int cnt = g->amp_cnt;
    for (int i = 0; i < n; i++) {
        if (cnt == 0) {
            g->amp_hold[0] = roundf(L[i] * q) / q;
            g->amp_hold[1] = roundf(R[i] * q) / q;
        }
        L[i] = g->amp_hold[0];
        R[i] = g->amp_hold[1];
        cnt = cnt >= hold ? 0 : cnt + 1;
    }
    g->amp_cnt = cnt;
}

struct DriveSteps {
    float hpc, lp1c, hp2c, dcc;  // one-pole steps, 1 - pole
    float gain, bias, tb, comp;
};

// Both channels run together, left in SSE lane 0 and right in lane 1: they share every
// coefficient, so one instruction stream serves both and the filter states stay in registers.
inline __m128 splat(float v) { return _mm_set1_ps(v); }
inline __m128 pair_of(const float v[2]) { return bq2_pair(v); }
inline void store_pair(float v[2], __m128 p) { _mm_storel_pi(reinterpret_cast<__m64 *>(v), p); }

// The amp runs in passes over chunks of this many frames, each frame stored as a left-right
// pair: the filters go frame by frame, while the shapers, which have no state, take two
// frames per instruction and overlap freely instead of lengthening the filters' chain.
constexpr int CHUNK = 256;

// Per-frame filter state of the drive path, in registers for the block.
struct Drive {
    Bq2 pre;
    __m128 hp, lp1, hp2, dc;
};

// Input high-pass, mid boost and gain: the shaper's input, as pairs into y.
template <bool PRE>
void drive_in(Drive &s, const float *L, const float *R, int m, const DriveSteps &d, float *y)
{
    const __m128 hpc = splat(d.hpc), gain = splat(d.gain);
    __m128 hp = s.hp;
    for (int i = 0; i < m; i++) {
        __m128 v = _mm_unpacklo_ps(_mm_load_ss(L + i), _mm_load_ss(R + i));
        hp = hp + (v - hp) * hpc;
        v = v - hp;
        if (PRE) v = bq2_run(s.pre, v);
        store_pair(y + 2 * i, v * gain);
    }
    s.hp = hp;
}

// The first shaper, in place on 2m floats (m rounded up to even; the pad frame is zero).
template <int KIND>
void shape(float *y, int m, const DriveSteps &d)
{
    const __m128 bias = splat(d.bias), tb = splat(d.tb), one = splat(1.0f);
    for (int i = 0; i < 2 * m; i += 4) {
        const __m128 x = _mm_load_ps(y + i);
        __m128 v;
        if (KIND == AMP_FUZZ) {
            // maxps/minps with the constant first pass a NaN on, as clampf does.
            const __m128 clipped = _mm_min_ps(one, _mm_max_ps(-one, x));
            v = splat(0.85f) * clipped + splat(0.15f) * fm_tanh_ps(splat(0.5f) * x);
        } else {
            v = fm_tanh_ps(x + bias) - tb;
        }
        _mm_store_ps(y + i, v);
    }
}

// CRUNCH and LEAD: the filters after the first shaper (frame by frame), then the second
// shaper (two frames at a time), in place.
template <int KIND>
void post_shape(Drive &s, float *y, int m, const DriveSteps &d)
{
    const __m128 lp1c = splat(d.lp1c), hp2c = splat(d.hp2c);
    __m128 lp1 = s.lp1, hp2 = s.hp2;
    for (int i = 0; i < m; i++) {
        __m128 v = pair_of(y + 2 * i);
        if (KIND == AMP_LEAD) {
            hp2 = hp2 + (v - hp2) * hp2c;
            v = v - hp2;
        }
        lp1 = lp1 + (v - lp1) * lp1c;
        store_pair(y + 2 * i, lp1);
    }
    s.lp1 = lp1;
    s.hp2 = hp2;
    for (int i = 0; i < 2 * m; i += 4) {
        const __m128 x = _mm_load_ps(y + i);
        const __m128 v = KIND == AMP_CRUNCH ? fm_tanh_ps(splat(1.8f) * x)
                                            : fm_tanh_ps(splat(3.0f) * x + splat(0.1f)) - splat(0.0997f);  // 0.0997 ~ tanh(0.1): no offset at rest
        _mm_store_ps(y + i, v);
    }
}

// The drive path of one voicing (AMP_CLEAN stands for every plain tanh voicing, AMP_LOFI for
// none), then DC blocker and compensation, tone stack, cabinet and level, on n frames.
template <int KIND, bool CAB>
void run_pair(Eng *g, float *L, float *R, int n, const DriveSteps &d, float level)
{
    constexpr bool pre_boost = KIND == AMP_CRUNCH || KIND == AMP_LEAD;
    Drive s{bq2_load(&g->amp_pre), pair_of(g->amp_hp), pair_of(g->amp_lp1), pair_of(g->amp_hp2), pair_of(g->amp_dc)};
    Bq2 bass = bq2_load(&g->amp_bass), mid = bq2_load(&g->amp_mid), treb = bq2_load(&g->amp_treb);
    Bq2 cab[CAB_COUNT];
    for (int k = 0; k < CAB_COUNT; k++) cab[k] = bq2_load(&g->cab[k]);
    const __m128 dcc = splat(d.dcc), comp = splat(d.comp), lvl = splat(level);
    alignas(16) float y[2 * CHUNK + 2];  // frames as left-right pairs, one pad frame
    for (int at = 0; at < n; at += CHUNK) {
        const int m = n - at < CHUNK ? n - at : CHUNK;
        float *l = L + at, *r = R + at;
        if (KIND != AMP_LOFI) {
            drive_in<pre_boost>(s, l, r, m, d, y);
            y[2 * m] = y[2 * m + 1] = 0.0f;
            shape<KIND>(y, m, d);
            if (KIND == AMP_CRUNCH || KIND == AMP_LEAD) post_shape<KIND>(s, y, m, d);
        }
        __m128 dc = s.dc;
        for (int i = 0; i < m; i++) {
            __m128 v;
            if (KIND != AMP_LOFI) {
                v = pair_of(y + 2 * i);
                dc = dc + (v - dc) * dcc;
                v = (v - dc) * comp;
            } else {
                v = _mm_unpacklo_ps(_mm_load_ss(l + i), _mm_load_ss(r + i));
            }
            v = bq2_run(bass, v);
            v = bq2_run(mid, v);
            v = bq2_run(treb, v);
            if (CAB)
                for (int k = 0; k < CAB_COUNT; k++) v = bq2_run(cab[k], v);
            v = v * lvl;
            _mm_store_ss(l + i, v);
            _mm_store_ss(r + i, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1)));
        }
        s.dc = dc;
    }
    if (pre_boost) bq2_store(s.pre, &g->amp_pre);
    bq2_store(bass, &g->amp_bass);
    bq2_store(mid, &g->amp_mid);
    bq2_store(treb, &g->amp_treb);
    if (CAB)
        for (int k = 0; k < CAB_COUNT; k++) bq2_store(cab[k], &g->cab[k]);
    store_pair(g->amp_hp, s.hp);
    store_pair(g->amp_lp1, s.lp1);
    store_pair(g->amp_hp2, s.hp2);
    store_pair(g->amp_dc, s.dc);
}

using PairRun = void (*)(Eng *, float *, float *, int, const DriveSteps &, float);

template <int KIND>
PairRun pair_run(bool cab)
{
    return cab ? run_pair<KIND, true> : run_pair<KIND, false>;
}

// The loop for a type; a type outside 1..5 drives a plain tanh.
PairRun pair_run_for(int type, bool cab)
{
    switch (type) {
    case AMP_CRUNCH: return pair_run<AMP_CRUNCH>(cab);
    case AMP_LEAD: return pair_run<AMP_LEAD>(cab);
    case AMP_FUZZ: return pair_run<AMP_FUZZ>(cab);
    case AMP_LOFI: return pair_run<AMP_LOFI>(cab);
    default: return pair_run<AMP_CLEAN>(cab);
    }
}

}  // namespace

void amp_block(Eng *g, float *L, float *R, int n, int type, int cab)
{
    if (type == AMP_OFF) return;
    const float sr = static_cast<float>(g->sr);
    const float a = clampf(par(g, P_AMP_GAIN), 0.0f, 1.0f);
    const Voicing &vo = voicing_of(type);

    bq_design(&g->amp_bass, BQ_LSHELF, 150.0f, 0.7f, tone_db(par(g, P_AMP_BASS)), sr);
    bq_design(&g->amp_mid, BQ_PEAK, 750.0f, 0.7f, tone_db(par(g, P_AMP_MID)), sr);
    bq_design(&g->amp_treb, BQ_HSHELF, 3200.0f, 0.7f, tone_db(par(g, P_AMP_TREBLE)), sr);
    bq_design(&g->amp_pre, BQ_PEAK, vo.pre_fc, 0.8f, vo.pre_db, sr);
    // Any cabinet index outside 1..4 means no cabinet; the sections keep their last design.
    const bool has_cab = cab >= 1 && cab <= CAB_COUNT;
    if (has_cab) {
        for (int k = 0; k < CAB_COUNT; k++) {
            const float *e = CAB_TAB[cab][k];
            bq_design(&g->cab[k], static_cast<int>(e[0]), e[1], e[2], e[3], sr);
        }
    }

    DriveSteps d;
    d.gain = vo.gain0 + vo.gain_a2 * (a * a);
    d.bias = vo.bias;
    if (type == AMP_LOFI) lofi(g, L, R, n, a);

    // Level compensation: the fuzz clips hard at +-1, the others saturate like tanh.
    d.comp = type == AMP_FUZZ ? 0.3f / fminf(0.3f * d.gain, 1.0f) : 0.3f / fm_tanhf(0.3f * d.gain);
    d.comp = d.comp * vo.comp_trim;
    d.hpc = 1.0f - op_coef(vo.hp_fc, sr);
    d.lp1c = 1.0f - op_coef(vo.lp1_fc, sr);
    d.hp2c = 1.0f - op_coef(200.0f, sr);
    d.dcc = 1.0f - op_coef(8.0f, sr);
    d.tb = fm_tanhf(d.bias);

    const float level = par(g, P_AMP_LEVEL);
    pair_run_for(type, has_cab)(g, L, R, n, d, level);
}
