#include "effects/reverb.h"

#include <cmath>
#include <cstring>

#include "core/curves.h"
#include "core/engine.h"
#include "dsp/lfo.h"
#include "dsp/onepole.h"

namespace {



void rv_lines(Reverb *r, void (*fn)(Line *))
{
    fn(&r->pre);
    for (Line &l : r->in) fn(&l);
    for (Line &l : r->bloom) fn(&l);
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

// One half of the figure-eight on lines t[0..3]: modulated allpass, delay, damping,
// low cut, allpass, delay. Returns the half's output, unclipped.
inline float tank_half(Line *t, uint32_t wi, float a, float mod_d, float decay, float damp, float hpc, float &lp,
                       float &hp)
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

}  // namespace

bool rv_alloc(Reverb *r, int sr)
{
    const float k = rv_scale(sr);
    const float fsr = static_cast<float>(sr);
    // The ring holds the longest pre-delay and its interpolation neighbour at any rate;
    // up to about 54.4 kHz that is the 16384 samples of the reference design.
    const uint32_t pre_reach = static_cast<uint32_t>(RV_PRE_MAX_S * fsr + 1.0f) + 2u;
    bool ok = line_alloc(&r->pre, pre_reach > 16320u ? pre_reach : 16320u);
    for (int i = 0; i < 4; i++)
        ok = line_alloc(&r->in[i], static_cast<uint32_t>(static_cast<int32_t>(static_cast<float>(DAT_IN[i]) * k) + 4)) &&
             ok;
    for (int i = 0; i < 4; i++)
        ok = line_alloc(&r->bloom[i], static_cast<uint32_t>(static_cast<int32_t>(BLOOM_MS[i] * 0.001f * fsr) + 4)) && ok;
    for (int i = 0; i < 8; i++) {
        uint32_t maxlen = static_cast<uint32_t>(tank_len(i, k, RV_TANK_ALLOC) + 80);
        // The modulated allpasses also hold their excursion (one more sample of margin).
        if (i == 0 || i == 4) {
            const uint32_t reach = tank_mod_reach(i, k) + 1u;
            if (reach > maxlen) maxlen = reach;
        }
        ok = line_alloc(&r->tank[i], maxlen) && ok;
    }
    r->type = -1;
    return ok;
}

void rv_free(Reverb *r) { rv_lines(r, line_free); }

void rv_clear(Reverb *r)
{
    rv_lines(r, line_clear);
    r->bw = 0.0f;
    r->lp[0] = r->lp[1] = 0.0f;
    r->hp[0] = r->hp[1] = 0.0f;
    r->lastL = r->lastR = 0.0f;
    r->shim_hp = r->shim_lp = 0.0f;
    memset(r->ps.buf, 0, sizeof(r->ps.buf));
}

void rv_size(Reverb *r, int type, int sr)
{
    const float k = rv_scale(sr);
    const float size = REV_SIZES[type];
    r->size = size;
    for (int i = 0; i < 4; i++) r->in[i].len = static_cast<int32_t>(static_cast<float>(DAT_IN[i]) * k);
    for (int i = 0; i < 8; i++) r->tank[i].len = tank_len(i, k, size);
    for (int j = 0; j < 7; j++) {
        r->taps[j] = static_cast<int32_t>(static_cast<float>(TAP_L[j][1]) * k * size);
        r->taps[7 + j] = static_cast<int32_t>(static_cast<float>(TAP_R[j][1]) * k * size);
    }
    r->type = type;
}

void reverb_block(Eng *g, float *L, float *R, int n, int wet_only, int type)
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
    const float hpc0 = lc > 21.0f ? 1.0f - op_coef(lc, sr) : 0.0f;  // 21 Hz and below: no low cut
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
    const float ramp = expf(-1.0f / (0.012f * sr));  // 12 ms glide of the mix gains
    const float dsq = decay0 * decay0;
    const float d8 = dsq * dsq * dsq * dsq;
    // Longer decays feed the tank less, so that the tail's level stays comparable.
    const float tcomp_t = clampf(powf((1.0f - d8) / 0.956f, 0.4f), 0.06f, 1.0f) / (1.0f + 0.8f * shim);
    if (r->tcomp <= 0.0f) r->tcomp = tcomp_t;
    const float outg = REV_OUT[type];
    constexpr float bwc = 0.6f;  // input bandwidth

    const Line *tap_l[14];
    uint32_t tap_d[14];  // delay behind the current position: taps[k] - 1 behind this sample's write
    for (int j = 0; j < 7; j++) {
        tap_l[j] = &r->tank[TAP_L[j][0]];
        tap_l[7 + j] = &r->tank[TAP_R[j][0]];
    }
    for (int j = 0; j < 14; j++) tap_d[j] = static_cast<uint32_t>(r->taps[j] - 1);

    Line *pre = &r->pre;
    Line *tank = r->tank;
    const uint32_t w = r->w;
    const float mlen0 = static_cast<float>(tank[0].len), mlen4 = static_cast<float>(tank[4].len);
    float bw = r->bw, lp0 = r->lp[0], lp1 = r->lp[1], hp0 = r->hp[0], hp1 = r->hp[1];
    float lastL = r->lastL, lastR = r->lastR, precur = r->precur;
    float shim_hp = r->shim_hp, shim_lp = r->shim_lp, tcomp = r->tcomp;
    float rdry = g->rdry_s, rwet = g->rwet_s;
    float tank_pk = ld(r->tank_pk);
    int32_t tank_clip = ld(r->tank_clip);
    double lph = r->lph;

    for (int i = 0; i < n; i++) {
        const uint32_t wi = w + static_cast<uint32_t>(i);
        // Under full freeze the tank neither decays, damps, filters nor modulates.
        const float frz = g->FRZ[i];
        const float keep = 1.0f - frz;
        const float decay = decay0 + (1.0f - decay0) * frz;
        const float damp = damp0 * keep;
        const float hpc = hpc0 * keep;
        const float exc = exc0 * keep;

        precur += (pre_t - precur) * 0.0005f;
        lph += lstep;
        if (lph >= 1.0) lph -= 1.0;
        const float ang = lfo_angle(lph);
        const float sine = sinf(ang);
        const float cosine = cosf(ang);

        float x = (L[i] + R[i]) * 0.5f * keep;
        line_wr(pre, wi, x);
        const int32_t pi0 = static_cast<int32_t>(precur);
        const float pf = precur - static_cast<float>(pi0);
        const float pa = line_rd(pre, wi, static_cast<uint32_t>(pi0));
        const float pb = line_rd(pre, wi, static_cast<uint32_t>(pi0) + 1u);
        bw += (pa + (pb - pa) * pf - bw) * bwc;

        x = ap(&r->in[0], wi, bw, g12);
        x = ap(&r->in[1], wi, x, g12);
        x = ap(&r->in[2], wi, x, g34);
        x = ap(&r->in[3], wi, x, g34);
        if (bloom_g > 0.0f)
            for (Line &b : r->bloom) x = ap(&b, wi, x, bloom_g);

        tcomp += (tcomp_t - tcomp) * 0.0005f;
        float tin = tcomp * x;
        if (shim > 0.01f) {
            const float y = ps_run(&r->ps, (lastL + lastR) * 0.5f, 2.0f, 2400.0f);  // one octave up
            shim_hp += (y - shim_hp) * (1.0f - shp);
            shim_lp += ((y - shim_hp) - shim_lp) * (1.0f - slp);
            tin += keep * (shim * shim_lp * 0.55f);
        }

        const float leftOut = tank_half(&tank[0], wi, tin + decay * lastR, mlen0 + exc * (1.0f + sine), decay,
                                        damp, hpc, lp0, hp0);
        // The right half takes this sample's left output, before clipping.
        const float rightOut = tank_half(&tank[4], wi, tin + decay * leftOut, mlen4 + exc * (1.0f + cosine), decay,
                                         damp, hpc, lp1, hp1);

        const float m = fmaxf(fabsf(leftOut), fabsf(rightOut));
        if (m > tank_pk) tank_pk = m;
        if (m > 0.9f) tank_clip++;
        // The cross-feed is bounded by the soft clip; the lines keep the unclipped values.
        lastL = softclip(leftOut, 0.9f);
        lastR = softclip(rightOut, 0.9f);

        float yl = 0.0f, yr = 0.0f;
        for (int j = 0; j < 7; j++) yl += TAP_SIGN[j] * line_rd(tap_l[j], wi, tap_d[j]);
        for (int j = 0; j < 7; j++) yr += TAP_SIGN[j] * line_rd(tap_l[7 + j], wi, tap_d[7 + j]);

        rdry += (dry_t - rdry) * (1.0f - ramp);
        rwet += (wet_t - rwet) * (1.0f - ramp);
        L[i] = L[i] * rdry + yl * outg * rwet;
        R[i] = R[i] * rdry + yr * outg * rwet;
    }

    r->w = w + static_cast<uint32_t>(n);
    r->bw = bw;
    r->lp[0] = lp0;
    r->lp[1] = lp1;
    r->hp[0] = hp0;
    r->hp[1] = hp1;
    r->lastL = lastL;
    r->lastR = lastR;
    r->precur = precur;
    r->shim_hp = shim_hp;
    r->shim_lp = shim_lp;
    r->tcomp = tcomp;
    r->lph = lph;
    st(r->tank_pk, tank_pk);
    st(r->tank_clip, tank_clip);
    g->rdry_s = rdry;
    g->rwet_s = rwet;
}
