// Stereo-linked compressor: one gain from both channels, applied to both, with a
// wet/dry mix for parallel compression and a gain-reduction meter for the status.
#include "effects/compressor.h"

#include <cmath>

#include "core/curves.h"
#include "core/engine.h"
#include "dsp/onepole.h"

namespace {

// Block settings shared by the compressor types and the swell.
struct CompSettings {
    float thr;      // dB
    float rel_t;    // s
    float makeup;   // linear
    float mix_t;    // wet share
    float mix_ramp; // 20 ms smoother step of the wet share
};

// Larger magnitude of the two channels; a NaN on one side yields the other.
inline float linked_level(float xl, float xr) { return fmaxf(fabsf(xl), fabsf(xr)); }

constexpr float GR_FLOOR_DB = -200.0f;  // gain 1e-10

// Target gain change in dB for a level `over` dB above the threshold (slope <= 0).
inline float gain_computer(float over, float knee, float slope)
{
    if (over <= -knee / 2.0f) return 0.0f;
    if (over < knee / 2.0f) {
        const float u = over + knee / 2.0f;
        return slope * (u * u) / (2.0f * knee);
    }
    return slope * over;
}

void compress(Eng *g, float *L, float *R, int n, int type, const CompSettings &s)
{
    const float sr = static_cast<float>(g->sr);
    float atk_t = clampf(par(g, P_CMP_ATK), 0.0001f, 0.5f);
    if (type == CMP_LIMIT) atk_t = fminf(atk_t, 0.002f);
    const float knee = type == CMP_OPTO ? 12.0f : (type == CMP_LIMIT ? 1.0f : 6.0f);
    // The limiter is 100:1 whatever the ratio control says.
    const float slope = type == CMP_LIMIT ? -0.99f : 1.0f / clampf(par(g, P_CMP_RATIO), 1.0f, 30.0f) - 1.0f;
    const float atk = expf(-1.0f / (atk_t * sr));
    const float rel = expf(-1.0f / (s.rel_t * sr));
    const float rms_c = op_coef(1.0f / 0.012f, sr);  // 12 ms mean-square window of the opto
    const bool opto = type == CMP_OPTO;

    float gr = g->cmp_gr, rms = g->cmp_rms, mix = g->cmp_mix_s;
    float most = 0.0f;
    for (int i = 0; i < n; i++) {
        const float xl = L[i], xr = R[i];
        const float lv = linked_level(xl, xr);
        float det = lv;
        if (opto) {
            rms = rms + (lv * lv - rms) * (1.0f - rms_c);
            det = sqrtf(rms) * 1.41f;  // a sine's peak from its mean square
        }
        const float db = 20.0f * log10f(det + 1e-9f);
        float t = gain_computer(db - s.thr, knee, slope);
        // No audible reduction goes deeper; an absurd threshold must not hold the gain down for minutes.
        if (t < GR_FLOOR_DB) t = GR_FLOOR_DB;
        float step;
        if (gr > t) {
            step = 1.0f - atk;
        } else {
            step = 1.0f - rel;
            // Each dB of reduction slows the opto's release by another quarter.
            if (opto) step = step / (1.0f - 0.25f * gr);
        }
        mix = mix + (s.mix_t - mix) * s.mix_ramp;
        gr = gr + (t - gr) * step;
        most = fminf(most, gr);
        const float gn = powf(10.0f, 0.05f * gr) * s.makeup;
        L[i] = xl + (xl * gn - xl) * mix;
        R[i] = xr + (xr * gn - xr) * mix;
    }
    g->cmp_gr = gr;
    g->cmp_rms = rms;
    g->cmp_mix_s = mix;
    // The deepest reduction of the block, otherwise relaxing toward 0 dB.
    st(g->cmp_gr_show, fminf(ld(g->cmp_gr_show) * 0.85f, most));
}

// Mutes between notes and fades each new note in with a square law.
void swell(Eng *g, float *L, float *R, int n, const CompSettings &s)
{
    const float sr = static_cast<float>(g->sr);
    const float swell_t = clampf(par(g, P_CMP_SWELL), 0.02f, 6.0f);
    const float up = 1.0f / (swell_t * sr);
    const float thr_lin = powf(10.0f, s.thr / 20.0f);
    const float low_lin = 0.5f * thr_lin;  // re-arm 6 dB under the trigger
    const int reset = sel_trunc(s.rel_t * sr);  // quiet samples before re-arming; a NaN time reads 0
    const float down = expf(-1.0f / (0.03f * sr));
    const float rise_pole = op_coef(1.0f / 0.001f, sr);
    const float fall_pole = op_coef(12.5f, sr);

    int armed = g->cmp_armed, below = g->cmp_below;
    float env = g->cmp_env, pos = g->cmp_gr, sg = g->cmp_swell_g, mix = g->cmp_mix_s;
    for (int i = 0; i < n; i++) {
        const float xl = L[i], xr = R[i];
        const float lv = linked_level(xl, xr);
        const float p = lv > env ? rise_pole : fall_pole;
        env = env + (lv - env) * (1.0f - p);
        if (env < low_lin) {
            if (below < reset)
                below = below + 1;
            else
                armed = 1;
        } else {
            below = 0;
        }
        if (armed) {
            if (env > thr_lin) {
                armed = 0;
                pos = fminf(1.0f, up);
                sg = pos * pos;
            } else {
                sg = sg * down;
            }
        } else if (pos < 1.0f) {
            pos = fminf(1.0f, pos + up);
            sg = pos * pos;
        }
        mix = mix + (s.mix_t - mix) * s.mix_ramp;
        const float gn = s.makeup * sg;
        L[i] = xl + (xl * gn - xl) * mix;
        R[i] = xr + (xr * gn - xr) * mix;
    }
    g->cmp_armed = armed;
    g->cmp_below = below;
    g->cmp_env = env;
    g->cmp_gr = pos;
    g->cmp_mix_s = mix;
    g->cmp_swell_g = sg;
    st(g->cmp_gr_show, sg > 0.0001f ? 20.0f * log10f(sg) : -60.0f);
}

}  // namespace

void comp_block(Eng *g, float *L, float *R, int n, int type)
{
    if (type == CMP_OFF) {
        g->cmp_prev = 0;
        st(g->cmp_gr_show, ld(g->cmp_gr_show) * 0.8f);
        return;
    }
    if (g->cmp_prev != type) {
        g->cmp_env = 0.0f;
        g->cmp_gr = 0.0f;
        g->cmp_rms = 0.0f;
        g->cmp_swell_g = 1.0f;
        g->cmp_armed = 0;
        g->cmp_below = 0;
        g->cmp_prev = type;
    }

    const float sr = static_cast<float>(g->sr);
    CompSettings s;
    s.thr = par(g, P_CMP_THR);
    s.rel_t = clampf(par(g, P_CMP_REL), 0.01f, 4.0f);
    s.makeup = powf(10.0f, clampf(par(g, P_CMP_MAKEUP), 0.0f, 30.0f) / 20.0f);
    s.mix_t = knob(par(g, P_CMP_MIX), 0.0f, 1.0f);  // a NaN would lodge in the mix smoother
    s.mix_ramp = 1.0f - expf(-1.0f / (0.02f * sr));

    if (type == CMP_SWELL)
        swell(g, L, R, n, s);
    else
        compress(g, L, R, n, type, s);
}
