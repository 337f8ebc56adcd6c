// Amp voicings (four drive paths and a sample-rate and bit-depth reducer), a
// three-band tone stack and a four-section speaker cabinet. Filter states carry
// over type and cabinet changes: the stage crossfade hides the switch.
#include "effects/amp.h"

#include <cmath>

#include "core/curves.h"
#include "core/engine.h"
#include "dsp/onepole.h"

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
    bool pre;
};

void run_channel(Eng *g, int c, float *x, int n, int type, const DriveSteps &d, bool has_cab, float level)
{
    float hp = g->amp_hp[c], lp1 = g->amp_lp1[c], hp2 = g->amp_hp2[c], dc = g->amp_dc[c];
    for (int i = 0; i < n; i++) {
        float v = x[i];
        if (type != AMP_LOFI) {
            float y = v;
            hp = hp + (y - hp) * d.hpc;
            y = y - hp;
            if (d.pre) y = bq_run(&g->amp_pre, c, y);
            y = y * d.gain;
            if (type == AMP_FUZZ) {
                v = 0.85f * clampf(y, -1.0f, 1.0f) + 0.15f * tanhf(0.5f * y);
            } else {
                v = tanhf(y + d.bias) - d.tb;
                if (type == AMP_CRUNCH) {
                    lp1 = lp1 + (v - lp1) * d.lp1c;
                    v = tanhf(1.8f * lp1);
                } else if (type == AMP_LEAD) {
                    hp2 = hp2 + (v - hp2) * d.hp2c;
                    v = v - hp2;
                    lp1 = lp1 + (v - lp1) * d.lp1c;
                    v = tanhf(3.0f * lp1 + 0.1f) - 0.0997f;  // 0.0997 ~ tanh(0.1): no offset at rest
                }
            }
            dc = dc + (v - dc) * d.dcc;
            v = (v - dc) * d.comp;
        }
        v = bq_run(&g->amp_bass, c, v);
        v = bq_run(&g->amp_mid, c, v);
        v = bq_run(&g->amp_treb, c, v);
        if (has_cab)
            for (int k = 0; k < CAB_COUNT; k++) v = bq_run(&g->cab[k], c, v);
        x[i] = v * level;
    }
    g->amp_hp[c] = hp;
    g->amp_lp1[c] = lp1;
    g->amp_hp2[c] = hp2;
    g->amp_dc[c] = dc;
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
    d.pre = vo.pre_db > 0.0f;
    if (type == AMP_LOFI) lofi(g, L, R, n, a);

    // Level compensation: the fuzz clips hard at +-1, the others saturate like tanh.
    d.comp = type == AMP_FUZZ ? 0.3f / fminf(0.3f * d.gain, 1.0f) : 0.3f / tanhf(0.3f * d.gain);
    d.comp = d.comp * vo.comp_trim;
    d.hpc = 1.0f - op_coef(vo.hp_fc, sr);
    d.lp1c = 1.0f - op_coef(vo.lp1_fc, sr);
    d.hp2c = 1.0f - op_coef(200.0f, sr);
    d.dcc = 1.0f - op_coef(8.0f, sr);
    d.tb = tanhf(d.bias);

    const float level = par(g, P_AMP_LEVEL);
    run_channel(g, 0, L, n, type, d, has_cab, level);
    run_channel(g, 1, R, n, type, d, has_cab, level);
}
