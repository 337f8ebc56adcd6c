// The delay against a plain model of its algorithm: one sample at a time, every step written out
// as a scalar, sinf and cosf from the library. The delay itself runs in chunks and passes, with
// left and right in SSE lanes and its own sines; whatever the setting, the block size or the rate,
// its output must be the model's, bit for bit (the sine kernel reproduces this C library's sinf
// and cosf exactly over the oscillator range).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dsp/curves.h"
#include "dsp/biquad.h"
#include "dsp/lfo.h"
#include "dsp/line.h"
#include "dsp/onepole.h"
#include "dsp/pitch.h"
#include "effects/delay.h"
#include "testkit/delay_controls.h"
#include "testkit/params.h"

namespace {

// Masking with this wraps a line index, including an unsigned subtraction that has gone below
// zero; it relies on DLY_SIZE being a power of two.
constexpr uint32_t MASK = DLY_SIZE - 1;
// The right line's time as a fraction of the left's in the dual type, picked by colour in eight
// steps: colour 0.8 gives 6.392, cut to index 6, so 0.3333.
const float DUAL_RATIO[8] = {1.0f, 0.875f, 0.75f, 0.6667f, 0.5f, 0.375f, 0.3333f, 0.25f};

// The delay's state, kept apart from the unit's.
struct Model {
    std::vector<float> dl, dr;
    // `dw` is the next slot to write in both lines. `difw` is shared by all six diffuser lines and
    // moves only on frames that are diffused.
    uint32_t dw = 0, difw = 0;
    // Current delay times in samples, left and right. A negative value means none is set yet, and
    // the next block jumps to its target instead of gliding there.
    float dcur[2] = {-1.0f, -1.0f};
    // Oscillator phases in cycles, kept in [0, 1).
    double mph = 0.0, flut = 0.0, wow = 0.0;
    float mdepth = 0.0f, dry_s = 1.0f, wet_s = 0.6f;
    float tone_z[2] = {0.0f, 0.0f};
    // Position in the reverse window, in samples from 0 up to T; it advances only while the type
    // is reverse.
    float rc = 0.0f;
    // Owned buffers, allocated in the constructor and freed in the destructor.
    Line dif[2][3] = {};
    std::unique_ptr<Pitch[]> dps{new Pitch[2]()};
    int prev = 0;
    Biquad lp{}, hp{};

    // The start state of a new delay d.
    explicit Model(const Delay &d) : dl(DLY_SIZE, 0.0f), dr(DLY_SIZE, 0.0f)
    {
        // Positions, phases, smoothed gains and filters are taken from the unit, replacing the
        // initialisers above, so `d` must be allocated but not yet have processed anything.
        dw = d.write_pos;
        difw = d.diffuser_pos;
        mph = d.mod_phase;
        flut = d.flutter_phase;
        wow = d.wow_phase;
        mdepth = d.mod_depth;
        dry_s = d.dry_gain;
        wet_s = d.wet_gain;
        lp = d.hicut;
        hp = d.locut;
        // The lengths come from the unit's own diffuser lines, so they follow the sample rate it
        // was allocated for.
        for (int ch = 0; ch < 2; ch++)
            for (int k = 0; k < 3; k++) line_alloc(&dif[ch][k], static_cast<uint32_t>(d.diffuser[ch][k].len));
    }
    ~Model()
    {
        for (auto &row : dif)
            for (Line &l : row) line_free(&l);
    }
    // A copy would hold the same diffuser buffers and free them a second time.
    Model(const Model &) = delete;
    Model &operator=(const Model &) = delete;

    // Forgets the stored sound but leaves the write positions, oscillator phases, modulation depth
    // and smoothed gains running, so a change of type does not restart them.
    void clear()
    {
        std::fill(dl.begin(), dl.end(), 0.0f);
        std::fill(dr.begin(), dr.end(), 0.0f);
        for (auto &row : dif)
            for (Line &l : row) line_clear(&l);
        bq_reset(&lp);
        bq_reset(&hp);
        tone_z[0] = tone_z[1] = 0.0f;
        memset(static_cast<void *>(dps.get()), 0, 2 * sizeof(Pitch));
        dcur[0] = dcur[1] = -1.0f;
        rc = 0.0f;
    }

    // Processes n frames in place: L and R hold the input on entry and the output on return.
    // Settings in `p` are read once per block and mostly become targets that are approached sample
    // by sample; FRZ gives a freeze amount from 0 to 1 for each frame.
    void block(const float *p, float sr, const float *FRZ, float *L, float *R, int n, int wet_only, int type, int mode)
    {
        // Must come before the delay times are set, because clear() makes them negative and the
        // check further down then takes the new type's targets at once.
        if (prev != type) {
            clear();
            prev = type;
        }
        const float hc = p[P_DLY_HICUT], lc = p[P_DLY_LOCUT];
        // At 19000 and above the high cut is bypassed, at 21 and below the low cut. The per-sample
        // code tests the same limits.
        lp.on = hc < 19000.0f;
        hp.on = lc > 21.0f;
        if (lp.on) bq_design(&lp, BQ_LP, hc, 0.7071f, 0.0f, sr);
        if (hp.on) bq_design(&hp, BQ_HP, lc, 0.7071f, 0.0f, sr);
        const float color = knob(p[P_DLY_COLOR], 0.0f, 1.0f);
        const float t = knob(p[P_DLY_TIME] * sr, 8.0f, dly_time_max(type, sr));
        float tgt[2] = {t, t};
        // The clamp keeps colour 1 (7.99) at index 7, and fmaxf holds the shortened right time to
        // the same 8-sample minimum as the left.
        if (type == DLY_DUAL) tgt[1] = fmaxf(8.0f, t * DUAL_RATIO[static_cast<int>(clampf(color * 7.99f, 0.0f, 7.0f))]);
        // The reverse grains read up to almost 2 * T samples back, so the window has a limit of
        // its own: 3 s at 48 kHz is 144000 samples and becomes 129872.
        const float T = fminf(t, 129872.0f);
        if (type == DLY_REVERSE) tgt[0] = tgt[1] = T;
        if (dcur[0] < 0.0f) {
            dcur[0] = tgt[0];
            dcur[1] = tgt[1];
        }
        // One-pole smoothing with a 70 ms time constant: at 48 kHz a time change is about 63% done
        // after 3360 samples.
        const float glide = 1.0f - expf(-1.0f / (0.07f * sr));
        // Dual ignores the requested mode, so each line keeps its own input and feedback. This has
        // to precede the loop, which reads `mode` for modulation and routing.
        if (type == DLY_DUAL) mode = MODE_STEREO;
        const float mix = knob(p[P_DLY_MIX], 0.0f, 1.0f);
        // Both gains are full at a mix of 0.5, and each side fades only in its own half: mix 0.6
        // gives dry 0.8 and wet 1. With wet_only the dry target is zero and the wet one is
        // unchanged.
        const float dry_t = wet_only ? 0.0f : (mix < 0.5f ? 1.0f : 2.0f * (1.0f - mix));
        const float wet_t = mix < 0.5f ? 2.0f * mix : 1.0f;
        const float fb = knob(p[P_DLY_FB], 0.0f, 1.0f);
        const float ramp = 1.0f - expf(-1.0f / (0.012f * sr));
        // Values for the types without colouring of the loop: a high knee, no flutter or wow, and
        // tc = 1, which skips the tone filter.
        float knee = 0.85f, fdep = 0.0f, wowd = 0.0f, tc = 1.0f;
        if (type == DLY_TAPE) {
            knee = 0.6f - 0.3f * color;
            // Flutter stays on at colour 0, with 3.84 samples at 48 kHz, while wow scales with
            // colour from zero to 57.6 samples.
            fdep = (0.00008f + 0.00025f * color) * sr;
            wowd = 0.0012f * color * sr;
            tc = 1.0f - op_coef(7500.0f - 4500.0f * color, sr);
        } else if (type == DLY_ANALOG) {
            knee = 0.5f - 0.25f * color;
            tc = 1.0f - op_coef(3500.0f - 2300.0f * color, sr);
        }
        const float diff = type == DLY_DIGITAL || type == DLY_REVERSE ? 0.72f * color : 0.0f;
        const float shim = type == DLY_SHIMMER ? color : 0.0f;
        const double mstep = static_cast<double>(knob(p[P_DLY_MODRATE], 0.05f, 10.0f)) / static_cast<double>(sr);
        // Full depth is 3 ms, or 144 samples at 48 kHz.
        const float md_t = knob(p[P_DLY_MODDEPTH], 0.0f, 1.0f) * 0.003f * sr;
        const double fstep = 5.7 / static_cast<double>(sr), wstep = 0.63 / static_cast<double>(sr);
        const float width = knob(p[P_DLY_WIDTH], 0.0f, 1.0f);

        for (int i = 0; i < n; i++) {
            // Slot w is written only at the end of the frame; the reads before that see the lines
            // as the previous frame left them.
            const uint32_t w = dw;
            // All three oscillators advance on every frame, whatever the type, so their phases
            // still agree with the unit's when a later block starts to use them.
            mph += mstep;
            if (mph >= 1.0) mph -= 1.0;
            flut += fstep;
            if (flut >= 1.0) flut -= 1.0;
            mdepth += (md_t - mdepth) * ramp;
            dry_s += (dry_t - dry_s) * ramp;
            for (int ch = 0; ch < 2; ch++) dcur[ch] += (tgt[ch] - dcur[ch]) * glide;
            wow += wstep;
            if (wow >= 1.0) wow -= 1.0;
            const float frz = FRZ[i], keep = 1.0f - frz;

            float y[2];
            if (type == DLY_REVERSE) {
                rc += 1.0f;
                if (rc >= T) rc -= T;
                // The second grain runs half a window away from the first, wrapped into the same
                // range.
                float rc2 = rc + 0.5f * T;
                if (rc2 >= T) rc2 -= T;
                const float s1 = sinf(3.14159265f * rc / T);
                // The weight is zero when rc wraps, hiding that grain's jump. The other grain is
                // half a window away, where sin² equals 1 - g1, so the two weights add up to one.
                const float g1 = s1 * s1;
                // The offset grows by two while w grows by one, so the read point steps back one
                // sample per frame: w = 100 and rc = 10 read slot 79, then 101 and 11 read slot
                // 78.
                const uint32_t a = (w - 1u - static_cast<uint32_t>(static_cast<int>(2.0f * rc))) & MASK;
                const uint32_t b = (w - 1u - static_cast<uint32_t>(static_cast<int>(2.0f * rc2))) & MASK;
                y[0] = dl[a] * g1 + dl[b] * (1.0f - g1);
                y[1] = dr[a] * g1 + dr[b] * (1.0f - g1);
            } else {
                float ml = 0.0f, mr = 0.0f;
                // The smoothed depth only creeps towards zero, so below 0.01 samples the
                // modulation counts as off.
                if (mdepth > 0.01f) {
                    ml = mdepth * 0.5f * (1.0f + sinf(lfo_angle(mph)));
                    // The cosine puts the right channel a quarter cycle from the left; in mono
                    // both share one offset. Either lies between 0 and mdepth, so modulation only
                    // lengthens the delay.
                    mr = mode == MODE_MONO ? ml : mdepth * 0.5f * (1.0f + cosf(lfo_angle(mph)));
                }
                if (fdep > 0.0f) {
                    // One offset for both channels, from 0 to twice the sum of the two depths.
                    const float fl = fdep * (1.0f + sinf(lfo_angle(flut))) + wowd * (1.0f + sinf(lfo_angle(wow)));
                    ml += fl;
                    mr += fl;
                }
                y[0] = rd_herm(dl.data(), MASK, w, dcur[0] + ml);
                y[1] = rd_herm(dr.data(), MASK, w, dcur[1] + mr);
            }
            for (int ch = 0; ch < 2; ch++) {
                // These filters sit inside the feedback loop, so each repeat is filtered again.
                // Freeze fades to the unfiltered sample, so a held loop is not dulled further, yet
                // the filters keep running and their state stays current.
                if (tc < 1.0f) {
                    tone_z[ch] += (y[ch] - tone_z[ch]) * tc;
                    y[ch] = tone_z[ch] + frz * (y[ch] - tone_z[ch]);
                }
                if (hc < 19000.0f) {
                    const float yf = bq_run(&lp, ch, y[ch]);
                    y[ch] = yf + frz * (y[ch] - yf);
                }
                if (lc > 21.0f) {
                    const float yf = bq_run(&hp, ch, y[ch]);
                    y[ch] = yf + frz * (y[ch] - yf);
                }
            }
            if (diff > 0.01f) {
                // Both channels use the same position, so it may advance only after all three
                // stages of both have run.
                for (int k = 0; k < 3; k++) {
                    y[0] = ap(&dif[0][k], difw, y[0], diff);
                    y[1] = ap(&dif[1][k], difw, y[1], diff);
                }
                difw++;
            }
            if (shim > 0.01f) {
                const float sh = shim * keep;
                // The shifters are fed even when fully frozen; only their share in the result
                // fades with `keep`.
                const float pl = ps_run(&dps[0], y[0], 2.0f, 2048.0f), pr = ps_run(&dps[1], y[1], 2.0f, 2048.0f);
                y[0] += (pl - y[0]) * sh;
                y[1] += (pr - y[1]) * sh;
            }
            const float xl = L[i], xr = R[i];
            // Freeze shuts out new input while raising feedback to one: with fb 0.4, a freeze of
            // 0.5 gives f = 0.7 and a freeze of 1 gives 1.
            const float il = xl * keep, ir = xr * keep;
            const float f = fb + (1.0f - fb) * frz;
            float wl, wr;
            // The summed input enters the left line only, and each line is fed from the other's
            // output, so repeats alternate sides.
            if (mode == MODE_PINGPONG) {
                wl = (il + ir) * 0.5f + f * y[1];
                wr = f * y[0];
            } else if (mode == MODE_MONO) {
                const float m = (y[0] + y[1]) * 0.5f;
                // The outputs are replaced too, so the wet signal is mono as well as the feedback.
                y[0] = y[1] = m;
                wl = wr = (il + ir) * 0.5f + f * m;
            } else {
                wl = il + f * y[0];
                wr = ir + f * y[1];
            }
            // The clip is part of what is stored, so repeats pass through it again on every round.
            dl[w] = softclip(wl, knee);
            dr[w] = softclip(wr, knee);
            dw = (w + 1u) & MASK;
            // Width scales only the side: at 0.7, outputs of 1 and 0 become 0.85 and 0.15.
            const float mid = (y[0] + y[1]) * 0.5f, side = (y[0] - y[1]) * 0.5f * width;
            wet_s += (wet_t - wet_s) * ramp;
            // The dry part uses the input saved before this overwrite, without `keep`, so freezing
            // does not mute it.
            L[i] = (mid + side) * wet_s + xl * dry_s;
            R[i] = (mid - side) * wet_s + xr * dry_s;
        }
    }
};

// A noisy, decaying test signal with silent stretches, and a freeze pattern that ramps in, holds
// and ramps out again.
struct Drive {
    std::vector<float> l, r, frz;
    Drive(int frames, unsigned seed)
        : l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames)), frz(static_cast<size_t>(frames))
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        float env = 0.0f;
        for (int i = 0; i < frames; i++) {
            const size_t at = static_cast<size_t>(i);
            // The level restarts at 0.9 every 9000 frames and decays to about 0.06; every third
            // stretch is silent.
            if (i % 9000 == 0) env = (i / 9000) % 3 == 2 ? 0.0f : 0.9f;
            env *= 0.9997f;
            l[at] = env * u(rng);
            // The right shares most of the left's noise but not all, so both mid and side carry
            // signal.
            r[at] = 0.8f * l[at] + 0.2f * env * u(rng);
            // In each 40000 frames, freeze rises over 1500 from frame 30000, holds until 36000 and
            // is gone at 37500.
            const int k = i % 40000;
            frz[at] = k < 30000   ? 0.0f
                      : k < 31500 ? static_cast<float>(k - 30000) / 1500.0f
                      : k < 36000 ? 1.0f
                      : k < 37500 ? static_cast<float>(37500 - k) / 1500.0f
                                  : 0.0f;
        }
    }
};

// Settings that vary between cases. Time is in seconds, rate and the two cuts in Hz, and the
// initialisers below depend on this field order.
struct Setting {
    int type, mode;
    float time, color, depth, rate, fb, hicut, locut;
    int wet_only = 0;
};

using Change = std::pair<int, Setting>;  // from this frame on

// Runs the delay and the model side by side over `frames` in blocks of `block`; returns the
// first frame at which they differ (-1 for none) and the largest difference in *worst.
int first_difference(int sr, int block, int frames, const std::vector<Change> &plan, unsigned seed, float *worst)
{
    const std::unique_ptr<Delay> d(new Delay{});  // the shifters make it too large for the stack
    EXPECT_TRUE(dly_alloc(d.get(), sr));
    // Built after dly_alloc, which sets the diffuser lengths and start state it copies, and before
    // the first dly_process changes them.
    Model m(*d);
    Params p = default_params();
    const Drive in(frames, seed);
    // Both sides work in place, so each gets its own copy of the input.
    std::vector<float> el(in.l), er(in.r), ml(in.l), mr(in.r);
    // The plan must be non-empty and sorted by frame. A change takes effect at the first block
    // starting at or after its frame: with blocks of 1024, one at 20000 begins at 20480.
    size_t next = 0;
    Setting s = plan[0].second;
    int at_diff = -1;
    *worst = 0.0f;
    for (int at = 0; at < frames; at += block) {
        const int n = std::min(block, frames - at);
        while (next < plan.size() && plan[next].first <= at) s = plan[next++].second;
        p[P_DLY_TIME] = s.time;
        p[P_DLY_COLOR] = s.color;
        p[P_DLY_MODDEPTH] = s.depth;
        p[P_DLY_MODRATE] = s.rate;
        p[P_DLY_FB] = s.fb;
        p[P_DLY_HICUT] = s.hicut;
        p[P_DLY_LOCUT] = s.locut;
        p[P_DLY_MIX] = 0.6f;
        p[P_DLY_WIDTH] = 0.7f;
        dly_process(d.get(), s.type, s.mode, s.wet_only, false, dly_controls_of(p.data()), in.frz.data() + at,
                    el.data() + at, er.data() + at, n);
        m.block(p.data(), static_cast<float>(sr), in.frz.data() + at, ml.data() + at, mr.data() + at, n, s.wet_only,
                s.type, s.mode);
        for (int i = at; i < at + n; i++) {
            const size_t k = static_cast<size_t>(i);
            const float d = std::max(std::fabs(el[k] - ml[k]), std::fabs(er[k] - mr[k]));
            if (d > *worst) *worst = d;
            // Written as a negated equality so that a NaN counts as a difference, which the
            // comparison for *worst would miss. The run continues after the first mismatch, so
            // *worst covers all frames.
            if (at_diff < 0 && !(el[k] == ml[k] && er[k] == mr[k])) at_diff = i;
        }
    }
    dly_free(d.get());
    return at_diff;
}

// Every type and mode with colour, modulation, feedback and filters varied, including the
// shortest time (8 samples: the delay's chunks shrink to 5 frames) and a time glide half way.
TEST(DelayModel, EveryTypeAndModeMatchesThePlainModel)
{
    const float colors[] = {0.0f, 0.6f, 1.0f};
    for (int type = DLY_DIGITAL; type <= DLY_SHIMMER; type++)
        for (int mode = MODE_STEREO; mode <= MODE_MONO; mode++)
            for (int v = 0; v < 3; v++) {
                const float fv = static_cast<float>(v);
                // Variant 0 has no colour or modulation and the low cut off; variant 1 has the
                // high cut off; variant 2 has full colour and feedback, both filters and a time of
                // 0, raised to 8 samples.
                const Setting a{type, mode, v == 2 ? 0.0f : 0.013f + 0.1f * fv, colors[v], 0.4f * fv, 0.3f + 4.0f * fv,
                                0.5f + 0.25f * fv, v == 1 ? 20000.0f : 6000.0f, v == 0 ? 10.0f : 120.0f};
                // The second half glides to 4 ms, or 192 samples, in variants 0 and 1, and from 8
                // up to 960 samples in variant 2.
                Setting b = a;
                b.time = v == 2 ? 0.02f : 0.004f;
                b.depth = 1.0f - 0.4f * fv;
                const std::vector<Change> plan = {{0, a}, {24000, b}};
                float worst = 0.0f;
                const int at = first_difference(48000, 256, 48000, plan, 7u + static_cast<unsigned>(type), &worst);
                EXPECT_EQ(at, -1) << "type " << type << " mode " << mode << " variant " << v << ", worst " << worst;
            }
}

// Block sizes from 1 to the largest, other rates (the tape time limit above 98.5 kHz), the
// longest times, parallel routing, and changes of type and mode between blocks.
TEST(DelayModel, BlockSizesRatesAndChangesMatchThePlainModel)
{
    struct Case {
        int sr, block;
        std::vector<Change> plan;
    };
    const Setting tape{DLY_TAPE, MODE_PINGPONG, 0.375f, 0.8f, 0.5f, 2.0f, 0.9f, 8000.0f, 80.0f};
    Setting rev = tape;
    rev.type = DLY_REVERSE;
    rev.mode = MODE_STEREO;
    rev.time = 0.05f;
    Setting rev_long = rev;
    rev_long.time = 3.0f;  // T limited to 129872
    Setting shim = tape;
    shim.type = DLY_SHIMMER;
    shim.mode = MODE_MONO;
    shim.wet_only = 1;
    Setting dual = tape;
    dual.type = DLY_DUAL;
    dual.time = 6.0f;
    Setting tape_long = tape;
    tape_long.time = 6.0f;
    tape_long.color = 1.0f;
    tape_long.depth = 1.0f;
    Setting digital = tape;
    digital.type = DLY_DIGITAL;
    digital.mode = MODE_STEREO;
    digital.time = 0.0f;
    // The defaults of the reverse and tape types: no colour, no modulation (its oscillators advance
    // unread), both filters; a modulation gliding out to a depth below 0.01 samples, and back in.
    const Setting rev_default{DLY_REVERSE, MODE_STEREO, 0.375f, 0.0f, 0.0f, 0.5f, 0.4f, 8000.0f, 80.0f};
    Setting tape_default = rev_default;
    tape_default.type = DLY_TAPE;
    tape_default.mode = MODE_PINGPONG;
    Setting tape_faint = tape_default;
    // At 48 kHz this aims for 0.00144 samples, under the 0.01 limit, while the 0.6 below aims for
    // 86.4; moving between them crosses the limit in both directions.
    tape_faint.depth = 1.0e-5f;
    tape_faint.rate = 10.0f;
    Setting tape_modulated = tape_faint;
    tape_modulated.depth = 0.6f;
    // Reverse windows of no whole number of samples: the grains' positions round as they climb.
    Setting rev_odd = rev_default;
    // At 44.1 kHz the window is about 544.4 samples, so the counter wraps to a fractional
    // position.
    rev_odd.time = 0.0123457f;
    Setting rev_odd_long = rev_default;
    rev_odd_long.time = 0.7777f;
    const Case cases[] = {
        {44100, 7, {{0, rev_odd}, {20000, rev_odd_long}, {50000, rev_odd}}},
        {48000, 1024, {{0, rev_odd_long}, {30000, rev_odd}}},
        {48000, 256, {{0, rev_default}, {30000, tape_default}, {55000, rev_default}}},
        {48000, 1024, {{0, tape_modulated}, {20000, tape_faint}, {50000, tape_modulated}, {65000, rev_default}}},
        {44100, 1, {{0, rev_default}, {9000, tape_default}}},
        {48000, 7, {{0, tape_default}, {40000, rev_default}}},
        {48000, 1, {{0, tape}, {3000, digital}}},
        {48000, 64, {{0, rev}, {20000, rev_long}, {40000, rev}}},
        {48000, 1000, {{0, shim}, {30000, tape}}},
        {48000, 1024, {{0, dual}, {25000, digital}, {50000, tape}}},
        {44100, 333, {{0, tape}, {20000, rev}}},
        {48000, 7, {{0, rev}, {30000, tape}, {60000, rev_long}}},
        {96000, 256, {{0, tape_long}}},
        {192000, 512, {{0, tape_long}, {60000, rev_long}}},
    };
    unsigned seed = 1;
    for (const Case &c : cases) {
        float worst = 0.0f;
        // 80000 frames reach past the latest change at 65000 and take in two full freezes. They
        // also end on a short block for most sizes, such as 128 frames with blocks of 1024.
        const int at = first_difference(c.sr, c.block, 80000, c.plan, seed++, &worst);
        EXPECT_EQ(at, -1) << c.sr << " Hz, blocks of " << c.block << ", worst " << worst;
    }
}

}  // namespace
