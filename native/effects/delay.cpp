// Stereo delay on two long lines: interpolated, modulated reads (reverse: backward grains),
// per-type tone, filters, diffusion and octave shimmer, and a soft-clipped feedback write.
#include "effects/delay.h"

#include <cmath>
#include <cstring>

#include "core/curves.h"
#include "core/engine.h"
#include "dsp/lfo.h"
#include "dsp/onepole.h"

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

// Filter stage inside the loop: y moves to the filtered value, except under freeze.
inline float keep_frz(float filtered, float y, float frz) { return filtered + frz * (y - filtered); }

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
    const bool hicut = g->lp.on, locut = g->hp.on;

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

    const float mix = knob(par(g, P_DLY_MIX), 0.0f, 1.0f);
    const float dry_t = wet_only ? 0.0f : (mix < 0.5f ? 1.0f : 2.0f * (1.0f - mix));
    const float wet_t = mix < 0.5f ? 2.0f * mix : 1.0f;
    const float fb = knob(par(g, P_DLY_FB), 0.0f, 1.0f);
    const float ramp = 1.0f - expf(-1.0f / (0.012f * sr));  // 12 ms mix and depth glide

    float knee = 0.85f, fdep = 0.0f, wowd = 0.0f, tc = 1.0f;
    if (type == DLY_TAPE) {
        knee = 0.6f - 0.3f * color;
        fdep = (0.00008f + 0.00025f * color) * sr;
        wowd = 0.0012f * color * sr;
        tc = 1.0f - op_coef(7500.0f - 4500.0f * color, sr);
    } else if (type == DLY_ANALOG) {
        knee = 0.5f - 0.25f * color;
        tc = 1.0f - op_coef(3500.0f - 2300.0f * color, sr);
    }
    const bool tone = tc < 1.0f;
    const float diff = type == DLY_DIGITAL || reverse ? 0.72f * color : 0.0f;
    const bool diffuse = diff > 0.01f;
    const float shim = type == DLY_SHIMMER ? color : 0.0f;
    const bool shimmer = shim > 0.01f;

    const double mstep = static_cast<double>(knob(par(g, P_DLY_MODRATE), 0.05f, 10.0f)) / static_cast<double>(sr);
    const float md_t = knob(par(g, P_DLY_MODDEPTH), 0.0f, 1.0f) * 0.003f * sr;  // samples
    const double fstep = 5.7 / static_cast<double>(sr);   // flutter, Hz
    const double wstep = 0.63 / static_cast<double>(sr);  // wow, Hz
    const float width = knob(par(g, P_DLY_WIDTH), 0.0f, 1.0f);

    float *dl = g->dl, *dr = g->dr;
    const float *FRZ = g->FRZ;
    uint32_t dw = g->dw, difw = g->difw;
    double mph = g->mph, flut = g->flut, wow = g->wow;
    float mdepth = g->mdepth, dry_s = g->dry_s, wet_s = g->wet_s;
    float tz0 = g->tone_z[0], tz1 = g->tone_z[1];
    float rc = g->rc;

    for (int i = 0; i < n; i++) {
        const uint32_t w = dw;
        mph += mstep;
        if (mph >= 1.0) mph -= 1.0;
        flut += fstep;
        if (flut >= 1.0) flut -= 1.0;
        mdepth += (md_t - mdepth) * ramp;
        dry_s += (dry_t - dry_s) * ramp;
        dcur0 += (tgt0 - dcur0) * glide;
        dcur1 += (tgt1 - dcur1) * glide;
        wow += wstep;
        if (wow >= 1.0) wow -= 1.0;
        const float frz = FRZ[i];
        const float keep = 1.0f - frz;

        float yl, yr;
        if (reverse) {
            // Two grains half a window apart read backwards through 2 T samples behind the write.
            rc += 1.0f;
            if (rc >= T) rc -= T;
            float rc2 = rc + 0.5f * T;
            if (rc2 >= T) rc2 -= T;
            const float s1 = sinf(PI_F * rc / T);
            const float g1 = s1 * s1;
            const uint32_t a = (w - 1u - static_cast<uint32_t>(static_cast<int>(2.0f * rc))) & DLY_MASK;
            const uint32_t b = (w - 1u - static_cast<uint32_t>(static_cast<int>(2.0f * rc2))) & DLY_MASK;
            yl = dl[a] * g1 + dl[b] * (1.0f - g1);
            yr = dr[a] * g1 + dr[b] * (1.0f - g1);
        } else {
            float ml = 0.0f, mr = 0.0f;  // modulation only lengthens the delay
            if (mdepth > 0.01f) {
                const float ang = lfo_angle(mph);
                ml = mdepth * 0.5f * (1.0f + sinf(ang));
                mr = mode == MODE_MONO ? ml : mdepth * 0.5f * (1.0f + cosf(ang));
            }
            if (fdep > 0.0f) {
                const float fl = fdep * (1.0f + sinf(lfo_angle(flut))) + wowd * (1.0f + sinf(lfo_angle(wow)));
                ml += fl;
                mr += fl;
            }
            yl = rd_herm(dl, DLY_MASK, w, dcur0 + ml);
            yr = rd_herm(dr, DLY_MASK, w, dcur1 + mr);
        }

        if (tone) {
            tz0 += (yl - tz0) * tc;
            tz1 += (yr - tz1) * tc;
            yl = keep_frz(tz0, yl, frz);
            yr = keep_frz(tz1, yr, frz);
        }
        if (hicut) {
            yl = keep_frz(bq_run(&g->lp, 0, yl), yl, frz);
            yr = keep_frz(bq_run(&g->lp, 1, yr), yr, frz);
        }
        if (locut) {
            yl = keep_frz(bq_run(&g->hp, 0, yl), yl, frz);
            yr = keep_frz(bq_run(&g->hp, 1, yr), yr, frz);
        }
        if (diffuse) {
            for (int k = 0; k < 3; k++) {
                yl = ap(&g->dif[0][k], difw, yl, diff);
                yr = ap(&g->dif[1][k], difw, yr, diff);
            }
            difw++;
        }
        if (shimmer) {
            // The shifted repeats are fed back, so each repeat climbs another octave.
            const float sh = shim * keep;
            const float pl = ps_run(&g->dps[0], yl, 2.0f, PS_WIN);
            const float pr = ps_run(&g->dps[1], yr, 2.0f, PS_WIN);
            yl += (pl - yl) * sh;
            yr += (pr - yr) * sh;
        }

        // Full freeze holds the loop at gain 1 and mutes the input.
        const float xl = L[i], xr = R[i];
        const float il = xl * keep, ir = xr * keep;
        const float f = fb + (1.0f - fb) * frz;
        float wl, wr;
        if (mode == MODE_PINGPONG) {
            wl = (il + ir) * 0.5f + f * yr;
            wr = f * yl;
        } else if (mode == MODE_MONO) {
            const float m = (yl + yr) * 0.5f;
            yl = yr = m;
            wl = wr = (il + ir) * 0.5f + f * m;
        } else {
            wl = il + f * yl;
            wr = ir + f * yr;
        }
        dl[w] = softclip(wl, knee);
        dr[w] = softclip(wr, knee);
        dw = (w + 1u) & DLY_MASK;

        const float mid = (yl + yr) * 0.5f;
        const float side = (yl - yr) * 0.5f * width;
        wet_s += (wet_t - wet_s) * ramp;
        L[i] = (mid + side) * wet_s + xl * dry_s;
        R[i] = (mid - side) * wet_s + xr * dry_s;
    }

    g->dw = dw;
    g->difw = difw;
    g->mph = mph;
    g->flut = flut;
    g->wow = wow;
    g->mdepth = mdepth;
    g->dry_s = dry_s;
    g->wet_s = wet_s;
    g->tone_z[0] = tz0;
    g->tone_z[1] = tz1;
    g->rc = rc;
    st(g->dcur[0], dcur0);
    st(g->dcur[1], dcur1);
}
