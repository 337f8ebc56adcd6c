// The reverb stage against a plain per-sample model of the same algorithm: one sample at a
// time, every line read through the masked primitives, the oscillator through sinf/cosf. The
// stage may reorder independent work (stage by stage over a run of samples, taps after the tank,
// a faster sine), but its output must stay within 1e-4 of the model everywhere: every type,
// rates from 8 to 192 kHz, blocks of 1 to 1024 frames, freeze ramps, glides, low cut, shimmer,
// a tank driven into its soft clip, and type changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/curves.h"
#include "core/engine.h"
#include "core/xfade.h"
#include "dsp/lfo.h"
#include "dsp/noise.h"
#include "dsp/onepole.h"
#include "effects/reverb.h"
#include "testkit/params.h"

namespace {

float model_half(Line *t, uint32_t wi, float a, float mod_d, float decay, float damp, float hpc, float &lp, float &hp)
{
    a = ap_mod(&t[0], wi, a, -0.7f, mod_d);
    const float d = line_rd(&t[1], wi, static_cast<uint32_t>(t[1].len));
    line_wr(&t[1], wi, a);
    lp += (d - lp) * (1.0f - damp);
    hp += (lp - hp) * hpc;
    const float b = ap(&t[2], wi, (lp - hp) * decay, 0.5f);
    const float out = line_rd(&t[3], wi, static_cast<uint32_t>(t[3].len));
    line_wr(&t[3], wi, b);
    return out;
}

// The reverb block, one sample at a time.
void model_block(Eng *g, float *L, float *R, int n, int wet_only, int type)
{
    Reverb *r = &g->rv;
    const float sr = static_cast<float>(g->sr);
    if (g->rev_prev == 0 || r->type != type) {
        rv_size(r, type, g->sr);
        rv_clear(r);
        r->precur = -1.0f;
        r->tcomp = 0.0f;
    }
    g->rev_prev = type;

    const float k = rv_scale(g->sr);
    const float decay0 = 0.2f + 0.795f * knob(par(g, P_REV_DECAY), 0.0f, 1.0f);
    const float damp0 = 0.05f + 0.8f * knob(par(g, P_REV_DAMP), 0.0f, 1.0f);
    const float lc = par(g, P_REV_LOCUT);
    const float hpc0 = lc > 21.0f ? 1.0f - op_coef(lc, sr) : 0.0f;
    const float pre_t = knob(par(g, P_REV_PRE), 0.0f, RV_PRE_MAX_S) * sr + 1.0f;
    if (r->precur < 0.0f) r->precur = pre_t;
    const float exc0 = knob(par(g, P_REV_MOD), 0.0f, 1.0f) * rv_exc_factor(type) * k * r->size;
    const double lstep = (type == REV_CLOUD ? 0.6 : 0.9) / static_cast<double>(g->sr);
    const float color = knob(par(g, P_REV_COLOR), 0.0f, 1.0f);
    const float diff = type == REV_SHIMMER || type == REV_BLOOM ? 0.8f : color;
    const float g12 = 0.45f + 0.35f * diff;
    const float g34 = 0.35f + 0.33f * diff;
    const float shim = type == REV_SHIMMER ? color : 0.0f;
    const float bloom_g = type == REV_BLOOM ? 0.45f + 0.4f * color : 0.0f;
    const float shp = op_coef(300.0f, sr);
    const float slp = op_coef(9000.0f, sr);
    const float mix = knob(par(g, P_REV_MIX), 0.0f, 1.0f);
    const float dry_t = wet_only ? 0.0f : dry_of(mix);
    const float wet_t = mix < 0.5f ? 2.0f * mix : 1.0f;
    const float ramp = expf(-1.0f / (0.012f * sr));
    const float dsq = decay0 * decay0;
    const float d8 = dsq * dsq * dsq * dsq;
    const float tcomp_t = clampf(powf((1.0f - d8) / 0.956f, 0.4f), 0.06f, 1.0f) / (1.0f + 0.8f * shim);
    if (r->tcomp <= 0.0f) r->tcomp = tcomp_t;
    const float outg = REV_OUT[type];

    Line *tank = r->tank;
    const uint32_t w = r->w;
    for (int i = 0; i < n; i++) {
        const uint32_t wi = w + static_cast<uint32_t>(i);
        const float frz = g->frame.freeze_amount[i];
        const float keep = 1.0f - frz;
        const float decay = decay0 + (1.0f - decay0) * frz;
        const float damp = damp0 * keep;
        const float hpc = hpc0 * keep;
        const float exc = exc0 * keep;

        r->precur += (pre_t - r->precur) * 0.0005f;
        r->lph += lstep;
        if (r->lph >= 1.0) r->lph -= 1.0;
        const float ang = lfo_angle(r->lph);
        const float sine = sinf(ang);
        const float cosine = cosf(ang);

        float x = (L[i] + R[i]) * 0.5f * keep;
        line_wr(&r->pre, wi, x);
        const int32_t pi0 = static_cast<int32_t>(r->precur);
        const float pf = r->precur - static_cast<float>(pi0);
        const float pa = line_rd(&r->pre, wi, static_cast<uint32_t>(pi0));
        const float pb = line_rd(&r->pre, wi, static_cast<uint32_t>(pi0) + 1u);
        r->bw += (pa + (pb - pa) * pf - r->bw) * 0.6f;

        x = ap(&r->in[0], wi, r->bw, g12);
        x = ap(&r->in[1], wi, x, g12);
        x = ap(&r->in[2], wi, x, g34);
        x = ap(&r->in[3], wi, x, g34);
        if (bloom_g > 0.0f)
            for (Line &b : r->bloom) x = ap(&b, wi, x, bloom_g);

        r->tcomp += (tcomp_t - r->tcomp) * 0.0005f;
        float tin = r->tcomp * x;
        if (shim > 0.01f) {
            const float y = ps_run(&r->ps, (r->lastL + r->lastR) * 0.5f, 2.0f, 2400.0f);
            r->shim_hp += (y - r->shim_hp) * (1.0f - shp);
            r->shim_lp += ((y - r->shim_hp) - r->shim_lp) * (1.0f - slp);
            tin += keep * (shim * r->shim_lp * 0.55f);
        }

        const float leftOut = model_half(&tank[0], wi, tin + decay * r->lastR,
                                         static_cast<float>(tank[0].len) + exc * (1.0f + sine), decay, damp, hpc,
                                         r->lp[0], r->hp[0]);
        const float rightOut = model_half(&tank[4], wi, tin + decay * leftOut,
                                          static_cast<float>(tank[4].len) + exc * (1.0f + cosine), decay, damp, hpc,
                                          r->lp[1], r->hp[1]);
        const float m = fmaxf(fabsf(leftOut), fabsf(rightOut));
        if (m > ld(r->tank_pk)) st(r->tank_pk, m);
        if (m > 0.9f) st(r->tank_clip, ld(r->tank_clip) + 1);
        r->lastL = softclip(leftOut, 0.9f);
        r->lastR = softclip(rightOut, 0.9f);

        float yl = 0.0f, yr = 0.0f;
        for (int j = 0; j < 7; j++)
            yl += TAP_SIGN[j] * line_rd(&tank[TAP_L[j][0]], wi, static_cast<uint32_t>(r->taps[j] - 1));
        for (int j = 0; j < 7; j++)
            yr += TAP_SIGN[j] * line_rd(&tank[TAP_R[j][0]], wi, static_cast<uint32_t>(r->taps[7 + j] - 1));

        g->rdry_s += (dry_t - g->rdry_s) * (1.0f - ramp);
        g->rwet_s += (wet_t - g->rwet_s) * (1.0f - ramp);
        L[i] = L[i] * g->rdry_s + yl * outg * g->rwet_s;
        R[i] = R[i] * g->rdry_s + yr * outg * g->rwet_s;
    }
    r->w = w + static_cast<uint32_t>(n);
}

// One scenario: a rate, a block size, a parameter set, an input and a freeze pattern.
struct Scenario {
    const char *name;
    int sr, block, type, wet_only;
    float decay, damp, locut, mod, color, pre, mix;
    float amp;      // input noise amplitude (loud drives the tank into its soft clip)
    int freeze;     // 0 none, 1 ramps up and down, 2 held fully frozen in the middle third
    int retype;     // a type to switch to halfway (0 none)
    float pre_to;   // pre-delay set halfway (< 0 keeps it)
};

struct Run {
    Eng *g;
    explicit Run(int sr) : g(eng_create(sr, 1024)) {}
    ~Run() { eng_destroy(g); }
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;
};

void set_params(Eng *g, const Scenario &s, int type, float pre)
{
    Params p = default_params();
    p[P_REV_TYPE] = static_cast<float>(type);
    p[P_REV_DECAY] = s.decay;
    p[P_REV_DAMP] = s.damp;
    p[P_REV_LOCUT] = s.locut;
    p[P_REV_MOD] = s.mod;
    p[P_REV_COLOR] = s.color;
    p[P_REV_PRE] = pre;
    p[P_REV_MIX] = s.mix;
    eng_set_params(g, p.data());
}

float freeze_at(const Scenario &s, int i, int total)
{
    if (s.freeze == 1) {
        const float ph = static_cast<float>(i % 9000) / 9000.0f;  // up over 4500 samples, down over 4500
        return ph < 0.5f ? 2.0f * ph : 2.0f * (1.0f - ph);
    }
    if (s.freeze == 2) return i >= total / 3 && i < 2 * total / 3 ? 1.0f : 0.0f;
    return 0.0f;
}

// Largest difference between the stage and the model over the scenario; also compares the status.
float worst_difference(const Scenario &s, int total)
{
    Run a(s.sr), b(s.sr);
    std::vector<float> inL(static_cast<size_t>(total)), inR(inL.size());
    uint32_t seed = 11u;
    for (int i = 0; i < total; i++) {
        // Bursts with silent gaps, so both the attack and the tail are compared.
        const float gate = (i / 6000) % 3 == 2 ? 0.0f : s.amp;
        inL[static_cast<size_t>(i)] = gate * (2.0f * rnd01(&seed) - 1.0f);
        inR[static_cast<size_t>(i)] = gate * (2.0f * rnd01(&seed) - 1.0f);
    }
    set_params(a.g, s, s.type, s.pre);
    set_params(b.g, s, s.type, s.pre);
    float worst = 0.0f;
    std::vector<float> L(static_cast<size_t>(s.block)), R(L.size()), ML(L.size()), MR(L.size());
    for (int at = 0; at < total; at += s.block) {
        const int n = std::min(s.block, total - at);
        int type = s.type;
        if (at >= total / 2) {
            if (s.retype) type = s.retype;
            if (at - s.block < total / 2) {
                set_params(a.g, s, type, s.pre_to >= 0.0f ? s.pre_to : s.pre);
                set_params(b.g, s, type, s.pre_to >= 0.0f ? s.pre_to : s.pre);
            }
        }
        for (int i = 0; i < n; i++) {
            a.g->frame.freeze_amount[i] = b.g->frame.freeze_amount[i] = freeze_at(s, at + i, total);
            L[static_cast<size_t>(i)] = ML[static_cast<size_t>(i)] = inL[static_cast<size_t>(at + i)];
            R[static_cast<size_t>(i)] = MR[static_cast<size_t>(i)] = inR[static_cast<size_t>(at + i)];
        }
        reverb_block(a.g, L.data(), R.data(), n, s.wet_only, type);
        model_block(b.g, ML.data(), MR.data(), n, s.wet_only, type);
        for (int i = 0; i < n; i++) {
            worst = std::max(worst, std::fabs(L[static_cast<size_t>(i)] - ML[static_cast<size_t>(i)]));
            worst = std::max(worst, std::fabs(R[static_cast<size_t>(i)] - MR[static_cast<size_t>(i)]));
            if (!(std::isfinite(L[static_cast<size_t>(i)]) && std::isfinite(R[static_cast<size_t>(i)])))
                return INFINITY;
        }
    }
    EXPECT_EQ(ld(a.g->rv.tank_clip), ld(b.g->rv.tank_clip)) << s.name;
    if (s.amp > 1.0f) {
        EXPECT_GT(ld(a.g->rv.tank_clip), 0) << s.name << ": the soft clip was never reached";
    }
    EXPECT_NEAR(ld(a.g->rv.tank_pk), ld(b.g->rv.tank_pk), 1e-4f) << s.name;
    EXPECT_EQ(a.g->rv.w, b.g->rv.w) << s.name;
    EXPECT_EQ(a.g->rv.ps.w, b.g->rv.ps.w) << s.name;
    EXPECT_NEAR(a.g->rv.lph, b.g->rv.lph, 1e-12) << s.name;
    EXPECT_NEAR(a.g->rv.precur, b.g->rv.precur, 1e-3f) << s.name;
    EXPECT_NEAR(a.g->rdry_s, b.g->rdry_s, 1e-6f) << s.name;
    EXPECT_NEAR(a.g->rwet_s, b.g->rwet_s, 1e-6f) << s.name;
    return worst;
}

}  // namespace

TEST(ReverbModel, StageMatchesThePerSampleModel)
{
    // name, sr, block, type, wet_only, decay, damp, locut, mod, color, pre, mix, amp, freeze, retype, pre_to
    const Scenario cases[] = {
        {"room", 48000, 256, REV_ROOM, 0, 0.6f, 0.3f, 20, 0.5f, 0.5f, 0.02f, 0.3f, 0.5f, 0, 0, -1},
        {"plate", 48000, 256, REV_PLATE, 0, 0.6f, 0.3f, 20, 0.5f, 0.5f, 0.0f, 0.3f, 0.5f, 0, 0, -1},
        {"hall", 48000, 64, REV_HALL, 1, 0.8f, 0.1f, 150, 1.0f, 0.9f, 0.05f, 1.0f, 0.5f, 0, 0, -1},
        {"cloud", 48000, 1024, REV_CLOUD, 0, 0.9f, 0.5f, 20, 1.0f, 0.2f, 0.1f, 0.6f, 0.5f, 0, 0, -1},
        {"shimmer", 48000, 256, REV_SHIMMER, 0, 0.7f, 0.3f, 20, 0.5f, 0.8f, 0.0f, 0.5f, 0.5f, 0, 0, -1},
        {"shimmer quiet colour", 44100, 128, REV_SHIMMER, 1, 0.7f, 0.3f, 20, 0.5f, 0.005f, 0.0f, 0.5f, 0.5f, 0, 0, -1},
        {"bloom", 48000, 256, REV_BLOOM, 0, 0.6f, 0.3f, 20, 0.5f, 0.5f, 0.0f, 0.3f, 0.5f, 0, 0, -1},
        {"odd blocks", 44100, 37, REV_PLATE, 0, 0.6f, 0.3f, 90, 0.7f, 0.3f, 0.01f, 0.4f, 0.5f, 0, 0, -1},
        {"single frames", 48000, 1, REV_BLOOM, 0, 0.6f, 0.3f, 20, 0.5f, 0.5f, 0.0f, 0.3f, 0.5f, 1, 0, -1},
        {"freeze ramps", 48000, 256, REV_HALL, 0, 0.5f, 0.6f, 300, 1.0f, 0.5f, 0.0f, 0.5f, 0.5f, 1, 0, -1},
        {"held freeze", 96000, 512, REV_SHIMMER, 0, 0.5f, 0.6f, 300, 1.0f, 1.0f, 0.0f, 0.5f, 0.5f, 2, 0, -1},
        {"clipping tank", 48000, 256, REV_CLOUD, 1, 1.0f, 0.0f, 20, 1.0f, 1.0f, 0.0f, 1.0f, 50.0f, 2, 0, -1},
        {"clipping shimmer", 48000, 200, REV_SHIMMER, 0, 1.0f, 0.0f, 20, 1.0f, 1.0f, 0.0f, 1.0f, 50.0f, 0, 0, -1},
        {"pre-delay glide", 48000, 256, REV_PLATE, 0, 0.6f, 0.3f, 20, 0.5f, 0.5f, 0.0f, 0.5f, 0.5f, 0, 0, 0.3f},
        {"type change", 48000, 256, REV_HALL, 0, 0.6f, 0.3f, 20, 0.5f, 0.5f, 0.0f, 0.5f, 0.5f, 0, REV_ROOM, -1},
        {"8 kHz room", 8000, 1024, REV_ROOM, 0, 0.9f, 0.2f, 60, 1.0f, 0.7f, 0.0f, 0.5f, 0.5f, 1, 0, -1},
        {"8 kHz bloom", 8000, 333, REV_BLOOM, 1, 0.9f, 0.2f, 60, 1.0f, 0.7f, 0.3f, 0.5f, 0.5f, 0, REV_SHIMMER, -1},
        {"11 kHz cloud", 11025, 1024, REV_CLOUD, 0, 0.9f, 0.2f, 20, 1.0f, 0.7f, 0.0f, 0.5f, 0.5f, 0, 0, -1},
        {"192 kHz hall", 192000, 1024, REV_HALL, 0, 0.7f, 0.2f, 40, 1.0f, 0.7f, 0.3f, 0.5f, 0.5f, 0, 0, 0.0f},
        // The longest pre-delay just below the rate where the pre-delay ring grows: its reads
        // come within 65 samples of its writes.
        {"54.39 kHz long pre-delay", 54390, 1024, REV_PLATE, 0, 0.6f, 0.3f, 20, 0.5f, 0.5f, 0.3f, 0.5f, 0.5f, 1, 0, -1},
    };
    for (const Scenario &s : cases) {
        const int total = std::max(48000, s.sr / 2);
        const float worst = worst_difference(s, total);
        EXPECT_LE(worst, 1e-4f) << s.name;
        if (worst > 0.0f) printf("%-22s worst difference %.3g\n", s.name, static_cast<double>(worst));
    }
}
