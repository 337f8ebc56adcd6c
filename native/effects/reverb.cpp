#include "effects/reverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/curves.h"
#include "core/engine.h"
#include "dsp/fastmath.h"
#include "dsp/lfo.h"
#include "dsp/onepole.h"
#include "dsp/simd.h"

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

// The modulated delays of the two halves: len + exc0 keep (1 + sine), and with the cosine.
void lfo_delays(const float *ang, const float *keep, int c, float exc0, float mlen0, float mlen4, float *md0,
                float *md4)
{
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
        lim = std::min(lim, static_cast<int>(l.mask) + 2 - r->taps[j]);
    }
    return std::max(lim, 1);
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

namespace {

// Dry and wet gains of the mix control: the dry signal full up to 0.5, the wet full from 0.5.
void mix_targets(const Eng *g, int wet_only, float &dry_t, float &wet_t)
{
    const float mix = knob(par(g, P_REV_MIX), 0.0f, 1.0f);
    dry_t = wet_only ? 0.0f : dry_of(mix);
    wet_t = mix < 0.5f ? 2.0f * mix : 1.0f;
}

}  // namespace

void rv_settle(Eng *g, int wet_only)
{
    mix_targets(g, wet_only, g->rdry_s, g->rwet_s);
    g->rv.precur = -1.0f;
    g->rv.tcomp = 0.0f;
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
    float dry_t, wet_t;
    mix_targets(g, wet_only, dry_t, wet_t);
    const float ramp = expf(-1.0f / (0.012f * sr));  // 12 ms glide of the mix gains
    const float dsq = decay0 * decay0;
    const float d8 = dsq * dsq * dsq * dsq;
    // Longer decays feed the tank less, so that the tail's level stays comparable.
    const float tcomp_t = clampf(powf((1.0f - d8) / 0.956f, 0.4f), 0.06f, 1.0f) / (1.0f + 0.8f * shim);
    if (r->tcomp <= 0.0f) r->tcomp = tcomp_t;
    const float outg = REV_OUT[type];
    constexpr float bwc = 0.6f;  // input bandwidth

    const bool shimmer = shim > 0.01f;
    const int run_max = run_limit(r);

    Line *tank = r->tank;
    Line *const diffusers[4] = {&r->in[0], &r->in[1], &r->in[2], &r->in[3]};
    const float gains[4] = {g12, g12, g34, g34};
    Line *const diffusers_bloom[8] = {&r->in[0], &r->in[1], &r->in[2], &r->in[3],
                                      &r->bloom[0], &r->bloom[1], &r->bloom[2], &r->bloom[3]};
    const float gains_bloom[8] = {g12, g12, g34, g34, bloom_g, bloom_g, bloom_g, bloom_g};
    float *pre_buf = r->pre.buf;
    const uint32_t pre_mask = r->pre.mask;
    const float mlen0 = static_cast<float>(tank[0].len), mlen4 = static_cast<float>(tank[4].len);
    uint32_t w = r->w;
    float bw = r->bw, lp0 = r->lp[0], lp1 = r->lp[1], hp0 = r->hp[0], hp1 = r->hp[1];
    float lastL = r->lastL, lastR = r->lastR, precur = r->precur;
    float shim_hp = r->shim_hp, shim_lp = r->shim_lp, tcomp = r->tcomp;
    float rdry = g->rdry_s, rwet = g->rwet_s;
    float tank_pk = ld(r->tank_pk);
    int32_t tank_clip = ld(r->tank_clip);
    double lph = r->lph;

    // Per run, by sample: keep, dec, omd (1 - damping) and hpk (low-cut coefficient) from the
    // freeze amount; x the input section (then the left half's input), tc the compensation gain,
    // sh the shimmer feed; ang the oscillator angle, md0/md4 the modulated delays; lo/ro the tank
    // outputs and cl/cr the same clipped, shifted by one (cl[0], cr[0] are the previous sample's);
    // d1l/d1r the first delays' outputs, xl/xr the damped signals; ar the right half's input;
    // yl/yr the taps; gd/gw the mix gains; pa/pb the pre-delay reads.
    float keep[RV_RUN], dec[RV_RUN], omd[RV_RUN], hpk[RV_RUN], x[RV_RUN], tc[RV_RUN], sh[RV_RUN], ang[RV_RUN];
    float md0[RV_RUN], md4[RV_RUN], lo[RV_RUN], ro[RV_RUN], cl[RV_RUN + 1], cr[RV_RUN + 1], d1l[RV_RUN], d1r[RV_RUN];
    float xl[RV_RUN], xr[RV_RUN], ar[RV_RUN], yl[RV_RUN], yr[RV_RUN], gd[RV_RUN], gw[RV_RUN], pa[RV_RUN], pb[RV_RUN];

    // The filters of the tank and the oscillator: recurrences in every state.
    auto tank_filters = [&](int i) {
        lph += lstep;
        if (lph >= 1.0) lph -= 1.0;
        ang[i] = lfo_angle(lph);
        lp0 += (d1l[i] - lp0) * omd[i];
        hp0 += (lp0 - hp0) * hpk[i];
        xl[i] = (lp0 - hp0) * dec[i];
        lp1 += (d1r[i] - lp1) * omd[i];
        hp1 += (lp1 - hp1) * hpk[i];
        xr[i] = (lp1 - hp1) * dec[i];
    };

    for (int at = 0; at < n; at += run_max) {
        const int c = std::min(run_max, n - at);
        const float *FRZ = g->frame.freeze_amount + at;
        float *Lr = L + at, *Rr = R + at;
        run_get(&tank[3], w - static_cast<uint32_t>(tank[3].len), lo, c);
        run_get(&tank[7], w - static_cast<uint32_t>(tank[7].len), ro, c);
        run_get(&tank[1], w - static_cast<uint32_t>(tank[1].len), d1l, c);
        run_get(&tank[5], w - static_cast<uint32_t>(tank[5].len), d1r, c);

        // Under full freeze the tank neither decays, damps, filters nor modulates.
        lanes(c, [&](int i, auto z) {
            using T = decltype(z);
            const T frz = load<T>(FRZ + i);
            const T k = 1.0f - frz;
            store(keep + i, k);
            store(dec + i, decay0 + (1.0f - decay0) * frz);
            store(omd + i, 1.0f - damp0 * k);
            store(hpk + i, hpc0 * k);
        });

        // Once the glides have settled (each update gives back the value it started from, so it
        // does for every later sample too), the pre-delay is a fixed read done on whole runs, and
        // only the filters remain per sample.
        const int32_t pi0 = static_cast<int32_t>(precur);
        const bool settled = precur + (pre_t - precur) * 0.0005f == precur &&
                             tcomp + (tcomp_t - tcomp) * 0.0005f == tcomp &&
                             rdry + (dry_t - rdry) * (1.0f - ramp) == rdry &&
                             rwet + (wet_t - rwet) * (1.0f - ramp) == rwet &&
                             static_cast<int64_t>(pre_mask) - pi0 >= c;  // the reads never meet this run's writes
        if (settled) {
            const float pf = precur - static_cast<float>(pi0);
            lanes(c, [&](int i, auto z) {
                using T = decltype(z);
                store(x + i, (load<T>(Lr + i) + load<T>(Rr + i)) * 0.5f * load<T>(keep + i));
            });
            run_put(&r->pre, w, x, c);
            run_get(&r->pre, w - static_cast<uint32_t>(pi0), pa, c);
            run_get(&r->pre, w - static_cast<uint32_t>(pi0) - 1u, pb, c);
            lanes(c, [&](int i, auto z) {
                using T = decltype(z);
                const T a = load<T>(pa + i);
                store(pa + i, a + (load<T>(pb + i) - a) * pf);
                store(tc + i, T{} + tcomp);
                store(gd + i, T{} + rdry);
                store(gw + i, T{} + rwet);
            });
            for (int i = 0; i < c; i++) {
                bw += (pa[i] - bw) * bwc;
                x[i] = bw;
                tank_filters(i);
            }
        } else {
            for (int i = 0; i < c; i++) {
                const uint32_t wi = w + static_cast<uint32_t>(i);
                precur += (pre_t - precur) * 0.0005f;
                pre_buf[wi & pre_mask] = (Lr[i] + Rr[i]) * 0.5f * keep[i];
                const int32_t p0 = static_cast<int32_t>(precur);
                const float pf = precur - static_cast<float>(p0);
                const uint32_t pp = wi - static_cast<uint32_t>(p0);
                const float a = pre_buf[pp & pre_mask];
                const float b = pre_buf[(pp - 1u) & pre_mask];
                bw += (a + (b - a) * pf - bw) * bwc;
                x[i] = bw;
                tcomp += (tcomp_t - tcomp) * 0.0005f;
                tc[i] = tcomp;
                rdry += (dry_t - rdry) * (1.0f - ramp);
                rwet += (wet_t - rwet) * (1.0f - ramp);
                gd[i] = rdry;
                gw[i] = rwet;
                tank_filters(i);
            }
        }

        lfo_delays(ang, keep, c, exc0, mlen0, mlen4, md0, md4);
        cl[0] = lastL;
        cr[0] = lastR;
        tank_clip += clip_outputs(lo, ro, c, cl + 1, cr + 1, tank_pk);
        lastL = cl[c];
        lastR = cr[c];

        if (shimmer)
            for (int i = 0; i < c; i++) {
                const float y = ps_run(&r->ps, (cl[i] + cr[i]) * 0.5f, 2.0f, 2400.0f);  // one octave up
                shim_hp += (y - shim_hp) * (1.0f - shp);
                shim_lp += ((y - shim_hp) - shim_lp) * (1.0f - slp);
                sh[i] = keep[i] * (shim * shim_lp * 0.55f);
            }

        if (bloom_g > 0.0f)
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

        ap_mod_run(&tank[0], w, x, md0, c, -0.7f);
        ap_mod_run(&tank[4], w, ar, md4, c, -0.7f);
        run_put(&tank[1], w, x, c);
        run_put(&tank[5], w, ar, c);
        ap_run(&tank[2], w, xl, c, 0.5f);
        ap_run(&tank[6], w, xr, c, 0.5f);
        run_put(&tank[3], w, xl, c);
        run_put(&tank[7], w, xr, c);

        // Each tap lies taps[k] - 1 samples behind the value written in its sample.
        uint32_t pos_l[7], pos_r[7];
        for (int j = 0; j < 7; j++) {
            pos_l[j] = w + 1u - static_cast<uint32_t>(r->taps[j]);
            pos_r[j] = w + 1u - static_cast<uint32_t>(r->taps[7 + j]);
        }
        taps_run(tank, TAP_L, pos_l, yl, c);
        taps_run(tank, TAP_R, pos_r, yr, c);

        lanes(c, [&](int i, auto z) {
            using T = decltype(z);
            store(Lr + i, load<T>(Lr + i) * load<T>(gd + i) + load<T>(yl + i) * outg * load<T>(gw + i));
            store(Rr + i, load<T>(Rr + i) * load<T>(gd + i) + load<T>(yr + i) * outg * load<T>(gw + i));
        });
        w += static_cast<uint32_t>(c);
    }

    r->w = w;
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
