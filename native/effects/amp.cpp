// Amp voicings (four drive paths and a sample-rate and bit-depth reducer), a
// three-band tone stack and a four-section speaker cabinet. Filter states carry
// over type and cabinet changes: the stage crossfade hides the switch.
#include "effects/amp.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "dsp/adaa.h"
#include "dsp/adaa_avx2.h"
#include "dsp/biquad.h"
#include "dsp/curves.h"
#include "dsp/fastmath.h"
#include "dsp/halfband.h"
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
    float os_post_lp_pole, os_post_hp_pole;  // the post-shaper filters at the oversampled rate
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

// The drive path's filter steps for a voicing at a rate: fixed while the type is.
DriveSteps voicing_steps(const Voicing &vo, float sr, bool studio)
{
    DriveSteps d{};
    d.bias = vo.bias;
    d.input_hp_step = 1.0f - op_coef(vo.hp_fc, sr);
    d.post_lp_step = 1.0f - op_coef(vo.lp1_fc, sr);
    d.post_hp_step = 1.0f - op_coef(200.0f, sr);
    d.dc_step = 1.0f - op_coef(8.0f, sr);
    d.tanh_bias = fm_tanhf(d.bias);
    if (studio) {
        d.os_post_lp_pole = op_coef(vo.lp1_fc, sr * AMP_OS_FACTOR);
        d.os_post_hp_pole = op_coef(200.0f, sr * AMP_OS_FACTOR);
    }
    return d;
}

// The gain of a drive setting and its level compensation, onto a voicing's steps.
DriveSteps with_drive(DriveSteps d, int type, const Voicing &vo, float drive)
{
    d.gain = vo.gain0 + vo.gain_a2 * (drive * drive);
    // Level compensation: the fuzz clips hard at +-1, the others saturate like tanh.
    d.level_comp = type == AMP_FUZZ ? 0.3f / fminf(0.3f * d.gain, 1.0f) : 0.3f / fm_tanhf(0.3f * d.gain);
    d.level_comp = d.level_comp * vo.comp_trim;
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

// CRUNCH and LEAD: the filters between the shapers, frame by frame in place (LEAD's high-pass,
// then the low-pass).
template <int KIND>
void post_filters(__m128 &lp, __m128 &hp, float *y, int m, float lp_step_v, float hp_step_v)
{
    const __m128 lp_step = splat(lp_step_v), hp_step = splat(hp_step_v);
    for (int i = 0; i < m; i++) {
        __m128 v = pair_of(y + 2 * i);
        if (KIND == AMP_LEAD) {
            hp = hp + (v - hp) * hp_step;
            v = v - hp;
        }
        lp = lp + (v - lp) * lp_step;
        store_pair(y + 2 * i, lp);
    }
}

// CRUNCH and LEAD: the filters after the first shaper, then the second shaper (two frames at a
// time), in place.
template <int KIND>
void post_shape(Drive &s, float *y, int m, const DriveSteps &d)
{
    post_filters<KIND>(s.post_lp, s.post_hp, y, m, d.post_lp_step, d.post_hp_step);
    for (int i = 0; i < 2 * m; i += 4) {
        const __m128 x = _mm_load_ps(y + i);
        const __m128 v = KIND == AMP_CRUNCH ? fm_tanh_ps(splat(1.8f) * x)
                                            : fm_tanh_ps(splat(3.0f) * x + splat(0.1f)) - splat(0.0997f);  // 0.0997 ~ tanh(0.1): no offset at rest
        _mm_store_ps(y + i, v);
    }
}

// The same filters at the oversampled rate, two frames a step: s1 = s p^2 + (x0 p + x1) (1 - p)
// and s0 = s p + x0 (1 - p) both from s, so that the loop-carried path is one multiply and one
// add per two frames. m is even.
template <int KIND>
void os_post_filters(__m128 &lp, __m128 &hp, float *y, int m, float lp_pole_v, float hp_pole_v)
{
    const __m128 lp_pole = splat(lp_pole_v), hp_pole = splat(hp_pole_v);
    const __m128 lp_pole2 = splat(lp_pole_v * lp_pole_v), hp_pole2 = splat(hp_pole_v * hp_pole_v);
    const __m128 lp_step = splat(1.0f - lp_pole_v), hp_step = splat(1.0f - hp_pole_v);
    for (int i = 0; i < m; i += 2) {
        __m128 v0 = pair_of(y + 2 * i), v1 = pair_of(y + 2 * i + 2);
        if (KIND == AMP_LEAD) {
            const __m128 hp0 = hp * hp_pole + v0 * hp_step;
            hp = hp * hp_pole2 + (v0 * hp_pole + v1) * hp_step;
            v0 = v0 - hp0;
            v1 = v1 - hp;
        }
        store_pair(y + 2 * i, lp * lp_pole + v0 * lp_step);
        lp = lp * lp_pole2 + (v0 * lp_pole + v1) * lp_step;
        store_pair(y + 2 * i + 2, lp);
    }
}

// The anti-aliased shapers in place, eight lanes at a time where the processor has AVX2 (the same
// results as four).
const bool SHAPE_WIDE = avx2_available();

void shape_tanh(const AdaaTanh &sh, float *os, int count, float prev[2])
{
    if (SHAPE_WIDE) adaa_tanh_run_avx2(sh.scale, sh.offset, sh.out_offset, os, os, count, prev);
    else adaa_run(sh, os, os, count, prev);
}

void shape_fuzz(float *os, int count, float prev[2])
{
    if (SHAPE_WIDE) adaa_fuzz_run_avx2(os, os, count, prev);
    else adaa_run(AdaaFuzz{}, os, os, count, prev);
}

// The studio path's oversampled section runs on at most this many frames at a time.
constexpr int STUDIO_CHUNK = 64;

// The shapers of the studio path, from the first shaper's input to the last one's output, in
// place on m frames of pairs: upsampled, each shaper anti-aliased, the filters between them at
// the oversampled rate, and back down. The same shapers and filters as the exact path's.
template <int KIND>
void studio_shape(AmpStudio *st, float *y, int m, const DriveSteps &d)
{
    static_assert(AMP_OS_STAGES == 2, "the oversampler runs its two stages in one pass");
    alignas(16) float os[2 * AMP_OS_FACTOR * STUDIO_CHUNK];
    for (int at = 0; at < m; at += STUDIO_CHUNK) {
        const int frames = m - at < STUDIO_CHUNK ? m - at : STUDIO_CHUNK;
        float *base = y + 2 * at;
        hb_upsample_twice(&st->up[0], &st->up[1], base, os, frames);
        const int count = 2 * frames * AMP_OS_FACTOR;
        if (KIND == AMP_FUZZ)
            shape_fuzz(os, count, st->shaper1_prev);
        else
            shape_tanh(AdaaTanh{1.0f, d.bias, d.tanh_bias}, os, count, st->shaper1_prev);
        if (KIND == AMP_CRUNCH || KIND == AMP_LEAD) {
            __m128 lp = pair_of(st->post_lp), hp = pair_of(st->post_hp);
            os_post_filters<KIND>(lp, hp, os, frames * AMP_OS_FACTOR, d.os_post_lp_pole, d.os_post_hp_pole);
            store_pair(st->post_lp, lp);
            store_pair(st->post_hp, hp);
            const AdaaTanh second = KIND == AMP_CRUNCH ? AdaaTanh{1.8f, 0.0f, 0.0f} : AdaaTanh{3.0f, 0.1f, 0.0997f};
            shape_tanh(second, os, count, st->shaper2_prev);
        }
        hb_downsample_twice(&st->down[0], &st->down[1], os, base, frames);
    }
}

// The drive path of one voicing (AMP_CLEAN stands for every plain tanh voicing, AMP_LOFI for
// none), then DC blocker and compensation, tone stack, cabinet and level, on n frames.
template <int KIND, bool CAB, bool STUDIO>
void run_frames(Drive &s, Tone &t, AmpStudio *st, float *L, float *R, int n, const DriveSteps &d, float level,
                float level_step)
{
    const __m128 dc_step = splat(d.dc_step), comp = splat(d.level_comp), lvl_step = splat(level_step);
    __m128 lvl = splat(level);  // moves by level_step a frame while the level glides
    alignas(16) float y[2 * CHUNK + 2];  // frames as left-right pairs, one pad frame
    for (int at = 0; at < n; at += CHUNK) {
        const int m = n - at < CHUNK ? n - at : CHUNK;
        float *l = L + at, *r = R + at;
        if (KIND != AMP_LOFI) {
            drive_in<KIND == AMP_CRUNCH || KIND == AMP_LEAD>(s, l, r, m, d, y);
            if (STUDIO) {
                studio_shape<KIND>(st, y, m, d);
            } else {
                y[2 * m] = y[2 * m + 1] = 0.0f;
                shape<KIND>(y, m, d);
                if (KIND == AMP_CRUNCH || KIND == AMP_LEAD) post_shape<KIND>(s, y, m, d);
            }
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
            lvl = lvl + lvl_step;
            v = v * lvl;
            _mm_store_ss(l + i, v);
            _mm_store_ss(r + i, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1)));
        }
        s.dc_block = dc;
    }
}

// State into registers, the frames, state stored back.
template <int KIND, bool CAB, bool STUDIO>
void run_pair(Amp *a, float *L, float *R, int n, const DriveSteps &d, float level, float level_step)
{
    Drive s = load_drive(a);
    Tone t = load_tone(a);
    run_frames<KIND, CAB, STUDIO>(s, t, &a->studio, L, R, n, d, level, level_step);
    store_state<KIND == AMP_CRUNCH || KIND == AMP_LEAD, CAB>(s, t, a);
}

using PairRun = void (*)(Amp *, float *, float *, int, const DriveSteps &, float, float);

template <int KIND>
PairRun pair_run(bool cab, bool studio)
{
    // LoFi has no shaper to oversample.
    if (studio && KIND != AMP_LOFI) return cab ? run_pair<KIND, true, true> : run_pair<KIND, false, true>;
    return cab ? run_pair<KIND, true, false> : run_pair<KIND, false, false>;
}

// The loop for a type; a type outside 1..5 drives a plain tanh.
PairRun pair_run_for(int type, bool cab, bool studio)
{
    switch (type) {
    case AMP_CRUNCH: return pair_run<AMP_CRUNCH>(cab, studio);
    case AMP_LEAD: return pair_run<AMP_LEAD>(cab, studio);
    case AMP_FUZZ: return pair_run<AMP_FUZZ>(cab, studio);
    case AMP_LOFI: return pair_run<AMP_LOFI>(cab, studio);
    default: return pair_run<AMP_CLEAN>(cab, studio);
    }
}

// The oversampler's stages: the steep half-band next to the sample rate, where the band above
// 20 kHz must go before it folds back; the wide one above, which only has to keep the images
// and the shapers' products that would fold into the band below 20 kHz out.
const HalfbandDesign &os_design(int stage) { return stage == 0 ? HB_STEEP : HB_WIDE; }

void studio_clear(AmpStudio *st)
{
    for (int s = 0; s < AMP_OS_STAGES; s++) {
        hb_reset(&st->up[s]);
        hb_reset(&st->down[s]);
    }
    memset(st->shaper1_prev, 0, sizeof(st->shaper1_prev));
    memset(st->shaper2_prev, 0, sizeof(st->shaper2_prev));
    memset(st->post_lp, 0, sizeof(st->post_lp));
    memset(st->post_hp, 0, sizeof(st->post_hp));
}

// Studio: while a control glides, the block runs in pieces of this many frames, the filters and the
// drive designed at each piece's start and the level ramped across it.
constexpr int GLIDE_PIECE = 8;

// The controls a block aims at, as the glides hold them.
AmpGlide glide_targets(const AmpControls &k) { return {k.drive, k.bass, k.mid, k.treble, k.level}; }

// One piece's step of a glide; it lands on its target once within rounding of it. A value that
// is not a number (a NaN control, or inf - inf) restarts from the target.
float glide_step(float v, float target, float step)
{
    if (!(v == v)) return target;
    return glide_toward(v, target, step, 1e-6f * fmaxf(1.0f, fabsf(target)));
}

// The drive path, tone stack, cabinet and level of n frames at controls k, on the voicing's
// steps; the level ramps by level_step a frame from k.level.
void run_block(Amp *a, int type, int cab, bool studio, const DriveSteps &voicing, const AmpControls &k,
               float level_step, float *L, float *R, int n)
{
    const float drive = clampf(k.drive, 0.0f, 1.0f);
    const Voicing &vo = voicing_of(type);
    design_filters(a, vo, cab, k);
    const DriveSteps d = with_drive(voicing, type, vo, drive);
    if (type == AMP_LOFI) lofi(a, L, R, n, drive);
    pair_run_for(type, cab >= 1 && cab <= CAB_COUNT, studio)(a, L, R, n, d, k.level, level_step);
}

bool same(const AmpGlide &a, const AmpGlide &b)
{
    return a.drive == b.drive && a.bass == b.bass && a.mid == b.mid && a.treble == b.treble && a.level == b.level;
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
    for (int s = 0; s < AMP_OS_STAGES; s++) {
        hb_init_up(&a->studio.up[s], os_design(s));
        hb_init_down(&a->studio.down[s], os_design(s));
    }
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
    studio_clear(&a->studio);
    // The LoFi hold keeps its sample across a reset, unless that sample is what went non-finite:
    // played again, it would silence the first blocks after the fault.
    for (float &h : a->lofi_hold)
        if (!std::isfinite(h)) h = 0.0f;
}

void amp_process(Amp *a, int type, int cab, bool studio, const AmpControls &k, float *L, float *R, int n)
{
    if (type == AMP_OFF) return;
    // Each path's own state starts from silence when the path is switched on.
    if (studio && !a->studio_on) studio_clear(&a->studio);
    if (!studio && a->studio_on) {
        memset(a->post_lp, 0, sizeof(a->post_lp));
        memset(a->post_hp, 0, sizeof(a->post_hp));
    }
    const AmpGlide target = glide_targets(k);
    if (studio && !a->studio_on) a->glide = target;  // a path switched on starts on its controls
    a->studio_on = studio;
    const DriveSteps voicing = voicing_steps(voicing_of(type), a->sample_rate, studio);
    if (!studio || same(a->glide, target)) {
        a->glide = target;
        run_block(a, type, cab, studio, voicing, k, 0.0f, L, R, n);
        return;
    }
    const float step = smooth_step(CONTROL_GLIDE_S, a->sample_rate / static_cast<float>(GLIDE_PIECE));
    for (int at = 0; at < n; at += GLIDE_PIECE) {
        const int m = n - at < GLIDE_PIECE ? n - at : GLIDE_PIECE;
        AmpGlide &g = a->glide;
        const float level_from = g.level == g.level ? g.level : target.level;
        g = {glide_step(g.drive, target.drive, step), glide_step(g.bass, target.bass, step),
             glide_step(g.mid, target.mid, step), glide_step(g.treble, target.treble, step),
             glide_step(g.level, target.level, step)};
        const AmpControls piece{g.drive, g.bass, g.mid, g.treble, level_from};
        run_block(a, type, cab, true, voicing, piece, (g.level - level_from) / static_cast<float>(m), L + at, R + at, m);
    }
}

void amp_settle(Amp *a, const AmpControls &k) { a->glide = glide_targets(k); }

float amp_latency(const Amp *a, int type, bool studio)
{
    if (!studio || type == AMP_OFF || type == AMP_LOFI) return 0.0f;
    // Stage s runs at 2^(s+1) times the rate: its up and down filters delay by 2 D - 1 samples there.
    float delay = 0.0f;
    for (int s = 0; s < AMP_OS_STAGES; s++)
        delay += (2.0f * hb_delay(os_design(s)) - 1.0f) / static_cast<float>(2 << s);
    // Each first-order anti-aliased shaper delays by half a sample of the oversampled rate.
    const bool two_shapers = type == AMP_CRUNCH || type == AMP_LEAD;
    delay += (two_shapers ? 2.0f : 1.0f) * 0.5f / AMP_OS_FACTOR;
    if (two_shapers) {
        // A one-pole low-pass p / (1 - p) samples behind at DC comes half a sample short of the
        // continuous filter's delay: a quarter sample short where it runs four times oversampled.
        const float fc = voicing_of(type).lp1_fc, sr = a->sample_rate;
        const float p1 = op_coef(fc, sr), p_os = op_coef(fc, sr * AMP_OS_FACTOR);
        delay += p_os / (1.0f - p_os) / AMP_OS_FACTOR - p1 / (1.0f - p1);
    }
    return delay;
}

namespace {

void biquad_rest(const Biquad &b, RestProbe *p)
{
    rest_values(p, b.z1, 2);
    rest_values(p, b.z2, 2);
}

}  // namespace

void amp_rest(const Amp *a, RestProbe *p)
{
    for (const Biquad *b : {&a->mid_boost, &a->bass, &a->mid, &a->treble}) biquad_rest(*b, p);
    for (const Biquad &b : a->cabinet) biquad_rest(b, p);
    for (const float *pair : {a->input_hp, a->post_lp, a->post_hp, a->dc_block, a->lofi_hold}) rest_values(p, pair, 2);
    const AmpStudio &s = a->studio;
    for (int stage = 0; stage < AMP_OS_STAGES; stage++)
        for (const Halfband *h : {&s.up[stage], &s.down[stage]}) {
            rest_values(p, &h->x1[0][0], HB_MAX_SECTIONS * 4);
            rest_values(p, &h->y1[0][0], HB_MAX_SECTIONS * 4);
        }
    for (const float *pair : {s.shaper1_prev, s.shaper2_prev, s.post_lp, s.post_hp}) rest_values(p, pair, 2);
    rest_value(p, a->studio_on);
    const float glide[] = {a->glide.drive, a->glide.bass, a->glide.mid, a->glide.treble, a->glide.level};
    rest_values(p, glide, 5);
}

void amp_idle(Amp *a, int type, const AmpControls &k, int n)
{
    if (type != AMP_LOFI || n <= 0) return;
    // The count runs 0..hold and back to 0; a count past a lowered hold goes to 0 first.
    const float drive = clampf(k.drive, 0.0f, 1.0f);
    const int64_t hold = sel_trunc(15.0f * (drive * drive));
    int64_t count = a->lofi_count;
    if (count >= hold) {
        count = 0;
        n--;
    }
    a->lofi_count = static_cast<int>((count + n) % (hold + 1));
}
