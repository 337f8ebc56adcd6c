// Amp voicings (four drive paths and a sample-rate and bit-depth reducer), a
// three-band tone stack and a four-section speaker cabinet. Filter states carry
// over type and cabinet changes: the stage crossfade hides the switch.
#include "effects/amp.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "dsp/biquad.h"
#include "dsp/curves.h"
#include "dsp/fastmath.h"
#include "dsp/onepole.h"
#include "dsp/simd.h"
#include "vemo.h"

namespace {

// Cabinet, section, then {BQ_* type, fc Hz, q, gain dB}. Row 0 (no cabinet) is never read.
constexpr float CAB_TAB[5][AMP_CAB_SECTIONS][4] = {
    {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {{BQ_HP, 90, 0.7f, 0}, {BQ_PEAK, 2200, 1.0f, 3}, {BQ_LP, 5200, 0.9f, 0}, {BQ_LP, 7500, 0.6f, 0}},
    {{BQ_HP, 80, 0.7f, 0}, {BQ_PEAK, 120, 1.2f, 2.5f}, {BQ_PEAK, 2500, 1.0f, 2}, {BQ_LP, 5500, 0.8f, 0}},
    {{BQ_HP, 70, 0.7f, 0}, {BQ_PEAK, 110, 1.3f, 4}, {BQ_PEAK, 400, 1.0f, -3}, {BQ_LP, 4500, 0.9f, 0}},
    {{BQ_HP, 400, 0.7f, 0}, {BQ_PEAK, 1500, 0.8f, 4}, {BQ_LP, 3000, 0.9f, 0}, {BQ_LP, 3500, 0.7f, 0}},
};
constexpr int CAB_COUNT = 4;  // cabinets 1..4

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
void lofi(Amp *a, float *L, float *R, int n, float drive)
{
    const float q = exp2f(15.0f - 11.0f * drive);        // steps per unit: 32768 down to 16
    const int hold = sel_trunc(15.0f * (drive * drive)); // 0..15; a NaN drive holds nothing
    int count = a->lofi_count;
    for (int i = 0; i < n; i++) {
        if (count == 0) {
            a->lofi_hold[0] = roundf(L[i] * q) / q;
            a->lofi_hold[1] = roundf(R[i] * q) / q;
        }
        L[i] = a->lofi_hold[0];
        R[i] = a->lofi_hold[1];
        count = count >= hold ? 0 : count + 1;
    }
    a->lofi_count = count;
}

// Coefficients of the drive path for one block.
struct DriveSteps {
    float input_hp_step, post_lp_step, post_hp_step, dc_step;  // one-pole steps, 1 - pole
    float gain, bias;
    float tanh_bias;  // the shaper's output at rest, taken off
    float level_comp; // compensation of the gain's level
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
    Bq2 mid_boost;
    __m128 input_hp, post_lp, post_hp, dc_block;
};

// The tone stack and cabinet, in registers for the block.
struct Tone {
    Bq2 bass, mid, treble;
    Bq2 cabinet[AMP_CAB_SECTIONS];
};

// Tone stack, mid boost and cabinet designs (a bq_design recomputes only what changed). Any
// cabinet index outside 1..4 means no cabinet; the sections keep their last design.
void design_filters(Amp *a, const Voicing &vo, int cab, const AmpControls &k)
{
    const float sr = a->sample_rate;
    bq_design(&a->bass, BQ_LSHELF, 150.0f, 0.7f, tone_db(k.bass), sr);
    bq_design(&a->mid, BQ_PEAK, 750.0f, 0.7f, tone_db(k.mid), sr);
    bq_design(&a->treble, BQ_HSHELF, 3200.0f, 0.7f, tone_db(k.treble), sr);
    bq_design(&a->mid_boost, BQ_PEAK, vo.pre_fc, 0.8f, vo.pre_db, sr);
    if (cab >= 1 && cab <= CAB_COUNT) {
        for (int s = 0; s < AMP_CAB_SECTIONS; s++) {
            const float *e = CAB_TAB[cab][s];
            bq_design(&a->cabinet[s], static_cast<int>(e[0]), e[1], e[2], e[3], sr);
        }
    }
}

DriveSteps drive_steps(int type, const Voicing &vo, float drive, float sr)
{
    DriveSteps d;
    d.gain = vo.gain0 + vo.gain_a2 * (drive * drive);
    d.bias = vo.bias;
    // Level compensation: the fuzz clips hard at +-1, the others saturate like tanh.
    d.level_comp = type == AMP_FUZZ ? 0.3f / fminf(0.3f * d.gain, 1.0f) : 0.3f / fm_tanhf(0.3f * d.gain);
    d.level_comp = d.level_comp * vo.comp_trim;
    d.input_hp_step = 1.0f - op_coef(vo.hp_fc, sr);
    d.post_lp_step = 1.0f - op_coef(vo.lp1_fc, sr);
    d.post_hp_step = 1.0f - op_coef(200.0f, sr);
    d.dc_step = 1.0f - op_coef(8.0f, sr);
    d.tanh_bias = fm_tanhf(d.bias);
    return d;
}

Drive load_drive(const Amp *a)
{
    return {bq2_load(&a->mid_boost), pair_of(a->input_hp), pair_of(a->post_lp), pair_of(a->post_hp),
            pair_of(a->dc_block)};
}

Tone load_tone(const Amp *a)
{
    Tone t{bq2_load(&a->bass), bq2_load(&a->mid), bq2_load(&a->treble), {}};
    for (int s = 0; s < AMP_CAB_SECTIONS; s++) t.cabinet[s] = bq2_load(&a->cabinet[s]);
    return t;
}

// Only the filters that ran are stored back: a mid boost or cabinet left out keeps its state.
template <bool PRE, bool CAB>
void store_state(const Drive &s, const Tone &t, Amp *a)
{
    if (PRE) bq2_store(s.mid_boost, &a->mid_boost);
    bq2_store(t.bass, &a->bass);
    bq2_store(t.mid, &a->mid);
    bq2_store(t.treble, &a->treble);
    if (CAB)
        for (int k = 0; k < AMP_CAB_SECTIONS; k++) bq2_store(t.cabinet[k], &a->cabinet[k]);
    store_pair(a->input_hp, s.input_hp);
    store_pair(a->post_lp, s.post_lp);
    store_pair(a->post_hp, s.post_hp);
    store_pair(a->dc_block, s.dc_block);
}

// Input high-pass, mid boost and gain: the shaper's input, as pairs into y.
template <bool PRE>
void drive_in(Drive &s, const float *L, const float *R, int m, const DriveSteps &d, float *y)
{
    const __m128 hp_step = splat(d.input_hp_step), gain = splat(d.gain);
    __m128 hp = s.input_hp;
    for (int i = 0; i < m; i++) {
        __m128 v = _mm_unpacklo_ps(_mm_load_ss(L + i), _mm_load_ss(R + i));
        hp = hp + (v - hp) * hp_step;
        v = v - hp;
        if (PRE) v = bq2_run(s.mid_boost, v);
        store_pair(y + 2 * i, v * gain);
    }
    s.input_hp = hp;
}

// The first shaper, in place on 2m floats (m rounded up to even; the pad frame is zero).
template <int KIND>
void shape(float *y, int m, const DriveSteps &d)
{
    const __m128 bias = splat(d.bias), tb = splat(d.tanh_bias), one = splat(1.0f);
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
    const __m128 lp_step = splat(d.post_lp_step), hp_step = splat(d.post_hp_step);
    __m128 lp = s.post_lp, hp = s.post_hp;
    for (int i = 0; i < m; i++) {
        __m128 v = pair_of(y + 2 * i);
        if (KIND == AMP_LEAD) {
            hp = hp + (v - hp) * hp_step;
            v = v - hp;
        }
        lp = lp + (v - lp) * lp_step;
        store_pair(y + 2 * i, lp);
    }
    s.post_lp = lp;
    s.post_hp = hp;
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
void run_frames(Drive &s, Tone &t, float *L, float *R, int n, const DriveSteps &d, float level)
{
    const __m128 dc_step = splat(d.dc_step), comp = splat(d.level_comp), lvl = splat(level);
    alignas(16) float y[2 * CHUNK + 2];  // frames as left-right pairs, one pad frame
    for (int at = 0; at < n; at += CHUNK) {
        const int m = n - at < CHUNK ? n - at : CHUNK;
        float *l = L + at, *r = R + at;
        if (KIND != AMP_LOFI) {
            drive_in<KIND == AMP_CRUNCH || KIND == AMP_LEAD>(s, l, r, m, d, y);
            y[2 * m] = y[2 * m + 1] = 0.0f;
            shape<KIND>(y, m, d);
            if (KIND == AMP_CRUNCH || KIND == AMP_LEAD) post_shape<KIND>(s, y, m, d);
        }
        __m128 dc = s.dc_block;
        for (int i = 0; i < m; i++) {
            __m128 v;
            if (KIND != AMP_LOFI) {
                v = pair_of(y + 2 * i);
                dc = dc + (v - dc) * dc_step;
                v = (v - dc) * comp;
            } else {
                v = _mm_unpacklo_ps(_mm_load_ss(l + i), _mm_load_ss(r + i));
            }
            v = bq2_run(t.bass, v);
            v = bq2_run(t.mid, v);
            v = bq2_run(t.treble, v);
            if (CAB)
                for (int k = 0; k < AMP_CAB_SECTIONS; k++) v = bq2_run(t.cabinet[k], v);
            v = v * lvl;
            _mm_store_ss(l + i, v);
            _mm_store_ss(r + i, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1)));
        }
        s.dc_block = dc;
    }
}

// State into registers, the frames, state stored back.
template <int KIND, bool CAB>
void run_pair(Amp *a, float *L, float *R, int n, const DriveSteps &d, float level)
{
    Drive s = load_drive(a);
    Tone t = load_tone(a);
    run_frames<KIND, CAB>(s, t, L, R, n, d, level);
    store_state<KIND == AMP_CRUNCH || KIND == AMP_LEAD, CAB>(s, t, a);
}

using PairRun = void (*)(Amp *, float *, float *, int, const DriveSteps &, float);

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

void amp_init(Amp *a, int sr)
{
    *a = Amp{};
    a->sample_rate = static_cast<float>(sr);
    // A type no design uses, so that the first design of each filter computes coefficients.
    for (Biquad *b : {&a->mid_boost, &a->bass, &a->mid, &a->treble, &a->cabinet[0], &a->cabinet[1],
                      &a->cabinet[2], &a->cabinet[3]})
        b->key[0] = -1.0f;
}

void amp_reset(Amp *a)
{
    for (Biquad *b : {&a->mid_boost, &a->bass, &a->mid, &a->treble, &a->cabinet[0], &a->cabinet[1],
                      &a->cabinet[2], &a->cabinet[3]})
        bq_reset(b);
    memset(a->input_hp, 0, sizeof(a->input_hp));
    memset(a->post_lp, 0, sizeof(a->post_lp));
    memset(a->post_hp, 0, sizeof(a->post_hp));
    memset(a->dc_block, 0, sizeof(a->dc_block));
    // The LoFi hold keeps its sample across a reset, unless that sample is what went non-finite:
    // played again, it would silence the first blocks after the fault.
    for (float &h : a->lofi_hold)
        if (!std::isfinite(h)) h = 0.0f;
}

void amp_process(Amp *a, int type, int cab, const AmpControls &k, float *L, float *R, int n)
{
    if (type == AMP_OFF) return;
    const float drive = clampf(k.drive, 0.0f, 1.0f);
    const Voicing &vo = voicing_of(type);
    design_filters(a, vo, cab, k);
    const DriveSteps d = drive_steps(type, vo, drive, a->sample_rate);
    if (type == AMP_LOFI) lofi(a, L, R, n, drive);
    pair_run_for(type, cab >= 1 && cab <= CAB_COUNT)(a, L, R, n, d, k.level);
}
