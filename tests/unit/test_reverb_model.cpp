// The reverb unit against a plain per-sample model of the same algorithm: one sample at a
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
#include "dsp/lfo.h"
#include "dsp/noise.h"
#include "dsp/onepole.h"
#include "dsp/relaxed.h"
#include "effects/reverb.h"

namespace {

// One half of the tank, run over four consecutive lines: modulated allpass, delay, damping and low
// cut, second allpass, delay. lp and hp are references because the filter states must survive to
// the next sample.
float model_half(Line *t, uint32_t wi, float a, float mod_d, float decay, float damp, float hpc, float &lp, float &hp)
{
    a = ap_mod(&t[0], wi, a, -0.7f, mod_d);
    const float d = line_rd(&t[1], wi, static_cast<uint32_t>(t[1].len));
    line_wr(&t[1], wi, a);
    // One-pole lowpass: damp 0 lets d through unchanged, while damp 0.29 moves lp 71 % of the way
    // to d each sample.
    lp += (d - lp) * (1.0f - damp);
    // hp follows the lows of lp and is subtracted below, which leaves the highs. An hpc of 0 stops
    // hp from moving.
    hp += (lp - hp) * hpc;
    const float b = ap(&t[2], wi, (lp - hp) * decay, 0.5f);
    const float out = line_rd(&t[3], wi, static_cast<uint32_t>(t[3].len));
    line_wr(&t[3], wi, b);
    return out;
}

// The reverb's process, one sample at a time.
void model_block(Reverb *r, int type, int wet_only, const RevControls &ctl, const float *freeze, float *L, float *R,
                 int n)
{
    const float sr = static_cast<float>(r->sample_rate);
    // A new type resizes and clears the lines. The -1 and 0 are markers: they make the pre-delay
    // and the input gain start on their new targets further down instead of gliding from the old
    // type's values. The mix gains are not reset here.
    if (r->type != type) {
        rv_size(r, type);
        rv_clear(r);
        r->pre_delay_pos = -1.0f;
        r->input_comp = 0.0f;
    }
    r->type = type;

    const float k = rv_scale(r->sample_rate);
    // Spans 0.2 to 0.995, so the loop loses energy unless freeze raises the decay to 1. A control
    // of 0.6 gives 0.677.
    const float decay0 = 0.2f + 0.795f * knob(ctl.decay, 0.0f, 1.0f);
    const float damp0 = 0.05f + 0.8f * knob(ctl.damping, 0.0f, 1.0f);
    const float lc = ctl.low_cut_hz;
    // At 21 Hz or below the low cut is off, which is how the scenarios that pass 20 run without
    // it.
    const float hpc0 = lc > 21.0f ? 1.0f - op_coef(lc, sr) : 0.0f;
    // In samples, with one added: 0 s reads one sample back and 0.02 s at 48 kHz reads 961 back.
    const float pre_t = knob(ctl.pre_delay_s, 0.0f, RV_PRE_MAX_S) * sr + 1.0f;
    if (r->pre_delay_pos < 0.0f) r->pre_delay_pos = pre_t;
    const float exc0 = knob(ctl.modulation, 0.0f, 1.0f) * rv_exc_factor(type) * k * r->size;
    const double lstep = (type == REV_CLOUD ? 0.6 : 0.9) / static_cast<double>(r->sample_rate);
    const float color = knob(ctl.colour, 0.0f, 1.0f);
    // Shimmer and bloom use the colour control for their own effect, so their diffusion is fixed
    // at 0.8, which gives g12 0.73 and g34 0.614.
    const float diff = type == REV_SHIMMER || type == REV_BLOOM ? 0.8f : color;
    const float g12 = 0.45f + 0.35f * diff;
    const float g34 = 0.35f + 0.33f * diff;
    const float shim = type == REV_SHIMMER ? color : 0.0f;
    const float bloom_g = type == REV_BLOOM ? 0.45f + 0.4f * color : 0.0f;
    const float shp = op_coef(300.0f, sr);
    const float slp = op_coef(9000.0f, sr);
    const float mix = knob(ctl.mix, 0.0f, 1.0f);
    const float dry_t = wet_only ? 0.0f : dry_of(mix);
    // Wet rises to full at mix 0.5 and stays there, while dry_of lowers the dry part only above
    // that. Mix 0.3 gives dry 1 and wet 0.6.
    const float wet_t = mix < 0.5f ? 2.0f * mix : 1.0f;
    const float ramp = expf(-1.0f / (0.012f * sr));
    const float dsq = decay0 * decay0;
    const float d8 = dsq * dsq * dsq * dsq;
    // Longer decays get less input, so that the build-up in the loop does not raise the level as
    // much. A decay control of 0.6 gives almost 1, a control of 1 about 0.28, before shimmer
    // divides it by up to 1.8. It is based on decay0, so freezing leaves it alone.
    const float tcomp_t = clampf(powf((1.0f - d8) / 0.956f, 0.4f), 0.06f, 1.0f) / (1.0f + 0.8f * shim);
    // The target is above 0 in every case, so this jump happens only from a zero state, such as
    // after a type change.
    if (r->input_comp <= 0.0f) r->input_comp = tcomp_t;
    const float outg = REV_OUT[type];

    Line *tank = r->tank;
    const uint32_t w = r->write_pos;
    for (int i = 0; i < n; i++) {
        const uint32_t wi = w + static_cast<uint32_t>(i);
        const float frz = freeze[i];
        // At full freeze keep is 0: input, damping, low-cut tracking, modulation and shimmer feed
        // all stop while decay reaches 1, so the tank recirculates what it holds. Values between
        // blend the two states, for example decay 0.677 at freeze 0.5 becomes 0.8385.
        const float keep = 1.0f - frz;
        const float decay = decay0 + (1.0f - decay0) * frz;
        const float damp = damp0 * keep;
        const float hpc = hpc0 * keep;
        const float exc = exc0 * keep;

        // Closes 0.05 % of the gap per sample, a time constant of about 2000 samples at any rate.
        // A pre-delay change is therefore a glide, not a jump.
        r->pre_delay_pos += (pre_t - r->pre_delay_pos) * 0.0005f;
        r->lfo_phase += lstep;
        if (r->lfo_phase >= 1.0) r->lfo_phase -= 1.0;
        const float ang = lfo_angle(r->lfo_phase);
        const float sine = sinf(ang);
        const float cosine = cosf(ang);

        float x = (L[i] + R[i]) * 0.5f * keep;
        line_wr(&r->pre_delay, wi, x);
        // Splits the position into whole and fractional samples. At 1.25 the result is pa plus a
        // quarter of the way to pb, the sample one older.
        const int32_t pi0 = static_cast<int32_t>(r->pre_delay_pos);
        const float pf = r->pre_delay_pos - static_cast<float>(pi0);
        const float pa = line_rd(&r->pre_delay, wi, static_cast<uint32_t>(pi0));
        const float pb = line_rd(&r->pre_delay, wi, static_cast<uint32_t>(pi0) + 1u);
        r->bandwidth_lp += (pa + (pb - pa) * pf - r->bandwidth_lp) * 0.6f;

        x = ap(&r->input_diffusers[0], wi, r->bandwidth_lp, g12);
        x = ap(&r->input_diffusers[1], wi, x, g12);
        x = ap(&r->input_diffusers[2], wi, x, g34);
        x = ap(&r->input_diffusers[3], wi, x, g34);
        if (bloom_g > 0.0f)
            for (Line &b : r->bloom_diffusers) x = ap(&b, wi, x, bloom_g);

        r->input_comp += (tcomp_t - r->input_comp) * 0.0005f;
        float tin = r->input_comp * x;
        // The shifter runs only above this threshold. The quiet colour scenario, with 0.005, is a
        // shimmer type that skips it.
        if (shim > 0.01f) {
            // The clipped outputs still hold the previous sample here, since they are updated
            // after the tank. Moving this below the tank would remove one sample of feedback
            // delay.
            const float y = ps_run(&r->shifter, (r->clipped_out_l + r->clipped_out_r) * 0.5f, 2.0f, 2400.0f);
            // Takes away the part below about 300 Hz, then the next line smooths off the part
            // above about 9 kHz, before the octave feeds the tank.
            r->shimmer_hp += (y - r->shimmer_hp) * (1.0f - shp);
            r->shimmer_lp += ((y - r->shimmer_hp) - r->shimmer_lp) * (1.0f - slp);
            tin += keep * (shim * r->shimmer_lp * 0.55f);
        }

        // The halves form a loop: the left one is fed the right output of the previous sample,
        // already soft clipped. The factor 1 + sine lies between 0 and 2, so modulation lengthens
        // the delay by up to twice exc and does not shorten it below len.
        const float leftOut = model_half(&tank[0], wi, tin + decay * r->clipped_out_r,
                                         static_cast<float>(tank[0].len) + exc * (1.0f + sine), decay, damp, hpc,
                                         r->damping_lp[0], r->low_cut_track[0]);
        // Must follow the left half, because it takes leftOut of this same sample, before
        // clipping. The cosine puts its modulation a quarter cycle away from the left one.
        const float rightOut = model_half(&tank[4], wi, tin + decay * leftOut,
                                          static_cast<float>(tank[4].len) + exc * (1.0f + cosine), decay, damp, hpc,
                                          r->damping_lp[1], r->low_cut_track[1]);
        // Peak and clip count are taken before the soft clip, at the same 0.9 knee. A frame where
        // both sides exceed it counts once.
        const float m = fmaxf(fabsf(leftOut), fabsf(rightOut));
        if (m > ld(r->tank_peak)) st(r->tank_peak, m);
        if (m > 0.9f) st(r->tank_clips, ld(r->tank_clips) + 1);
        r->clipped_out_l = softclip(leftOut, 0.9f);
        r->clipped_out_r = softclip(rightOut, 0.9f);

        float yl = 0.0f, yr = 0.0f;
        // The taps come after both halves have written this sample. Entries 0 to 6 of tap_delays
        // serve the left output and 7 to 13 the right, with the same signs for both.
        for (int j = 0; j < 7; j++)
            yl += TAP_SIGN[j] * line_rd(&tank[TAP_L[j][0]], wi, static_cast<uint32_t>(r->tap_delays[j] - 1));
        for (int j = 0; j < 7; j++)
            yr += TAP_SIGN[j] * line_rd(&tank[TAP_R[j][0]], wi, static_cast<uint32_t>(r->tap_delays[7 + j] - 1));

        r->mix_dry += (dry_t - r->mix_dry) * (1.0f - ramp);
        r->mix_wet += (wet_t - r->mix_wet) * (1.0f - ramp);
        // L and R still hold the dry input up to here, so each is read and overwritten in one
        // step.
        L[i] = L[i] * r->mix_dry + yl * outg * r->mix_wet;
        R[i] = R[i] * r->mix_dry + yr * outg * r->mix_wet;
    }
    r->write_pos = w + static_cast<uint32_t>(n);
}

// One scenario: a rate, a block size, a parameter set, an input and a freeze pattern.
struct Scenario {
    // The cases table fills the members by position, so a new or moved member means changing each
    // row.
    const char *name;
    int sr, block, type, wet_only;
    float decay, damp, locut, mod, color, pre, mix;
    float amp;      // input noise amplitude (loud drives the tank into its soft clip)
    int freeze;     // 0 none, 1 ramps up and down, 2 held fully frozen in the middle third
    int retype;     // a type to switch to halfway (0 none)
    float pre_to;   // pre-delay set halfway (< 0 keeps it)
};

// A reverb as the engine creates it.
struct Unit {
    Reverb r{};
    explicit Unit(int sr) { EXPECT_TRUE(rv_alloc(&r, sr)); }
    ~Unit() { rv_free(&r); }
    // A copy would end in two rv_free calls for a single rv_alloc.
    Unit(const Unit &) = delete;
    Unit &operator=(const Unit &) = delete;
};

// The pre-delay is a separate argument so that the second half of a run can use pre_to with all
// other controls unchanged.
RevControls controls(const Scenario &s, float pre) { return {s.decay, pre, s.damp, s.locut, s.mod, s.color, s.mix}; }

float freeze_at(const Scenario &s, int i, int total)
{
    if (s.freeze == 1) {
        const float ph = static_cast<float>(i % 9000) / 9000.0f;  // up over 4500 samples, down over 4500
        return ph < 0.5f ? 2.0f * ph : 2.0f * (1.0f - ph);
    }
    // Switches without a ramp: with 48000 samples, frames 16000 to 31999 are fully frozen.
    if (s.freeze == 2) return i >= total / 3 && i < 2 * total / 3 ? 1.0f : 0.0f;
    return 0.0f;
}

// Largest difference between the stage and the model over the scenario; also compares the status.
float worst_difference(const Scenario &s, int total)
{
    Unit a(s.sr), b(s.sr);
    std::vector<float> inL(static_cast<size_t>(total)), inR(inL.size());
    // The fixed seed gives the same noise in every run, so a failure can be repeated.
    uint32_t seed = 11u;
    for (int i = 0; i < total; i++) {
        // Bursts with silent gaps, so both the attack and the tail are compared.
        const float gate = (i / 6000) % 3 == 2 ? 0.0f : s.amp;
        inL[static_cast<size_t>(i)] = gate * (2.0f * rnd01(&seed) - 1.0f);
        inR[static_cast<size_t>(i)] = gate * (2.0f * rnd01(&seed) - 1.0f);
    }
    RevControls k = controls(s, s.pre);
    float worst = 0.0f;
    std::vector<float> L(static_cast<size_t>(s.block)), R(L.size()), ML(L.size()), MR(L.size()), freeze(L.size());
    for (int at = 0; at < total; at += s.block) {
        // The last block may be short: blocks of 37 over 48000 samples end with one of 11.
        const int n = std::min(s.block, total - at);
        int type = s.type;
        if (at >= total / 2) {
            if (s.retype) type = s.retype;
            // True only for the first block that starts at or after the middle, 24013 for blocks
            // of 37. A pre_to of 0 is a real target; only negative values keep the old one.
            if (at - s.block < total / 2) k = controls(s, s.pre_to >= 0.0f ? s.pre_to : s.pre);
        }
        for (int i = 0; i < n; i++) {
            freeze[static_cast<size_t>(i)] = freeze_at(s, at + i, total);
            // Both sides process in place, so each needs its own copy of the same input.
            L[static_cast<size_t>(i)] = ML[static_cast<size_t>(i)] = inL[static_cast<size_t>(at + i)];
            R[static_cast<size_t>(i)] = MR[static_cast<size_t>(i)] = inR[static_cast<size_t>(at + i)];
        }
        rv_process(&a.r, type, s.wet_only, false, k, freeze.data(), L.data(), R.data(), n);
        model_block(&b.r, type, s.wet_only, k, freeze.data(), ML.data(), MR.data(), n);
        for (int i = 0; i < n; i++) {
            worst = std::max(worst, std::fabs(L[static_cast<size_t>(i)] - ML[static_cast<size_t>(i)]));
            worst = std::max(worst, std::fabs(R[static_cast<size_t>(i)] - MR[static_cast<size_t>(i)]));
            // std::max keeps worst when compared with a NaN, so a NaN from the stage would go
            // unnoticed without this test. INFINITY then fails the caller's limit.
            if (!(std::isfinite(L[static_cast<size_t>(i)]) && std::isfinite(R[static_cast<size_t>(i)])))
                return INFINITY;
        }
    }
    EXPECT_EQ(ld(a.r.tank_clips), ld(b.r.tank_clips)) << s.name;
    // Loud scenarios exist to exercise the soft clip; without this check they could match the
    // model without ever reaching it.
    if (s.amp > 1.0f) {
        EXPECT_GT(ld(a.r.tank_clips), 0) << s.name << ": the soft clip was never reached";
    }
    EXPECT_NEAR(ld(a.r.tank_peak), ld(b.r.tank_peak), 1e-4f) << s.name;
    EXPECT_EQ(a.r.write_pos, b.r.write_pos) << s.name;
    EXPECT_EQ(a.r.shifter.w, b.r.shifter.w) << s.name;
    EXPECT_NEAR(a.r.lfo_phase, b.r.lfo_phase, 1e-12) << s.name;
    EXPECT_NEAR(a.r.pre_delay_pos, b.r.pre_delay_pos, 1e-3f) << s.name;
    EXPECT_NEAR(a.r.mix_dry, b.r.mix_dry, 1e-6f) << s.name;
    EXPECT_NEAR(a.r.mix_wet, b.r.mix_wet, 1e-6f) << s.name;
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
        // At least 48000 samples, or half a second at higher rates: 96000 at 192 kHz, and six
        // seconds at 8 kHz.
        const int total = std::max(48000, s.sr / 2);
        const float worst = worst_difference(s, total);
        // A non-fatal check, so one failing scenario does not hide the results of the rest.
        EXPECT_LE(worst, 1e-4f) << s.name;
        if (worst > 0.0f) printf("%-22s worst difference %.3g\n", s.name, static_cast<double>(worst));
    }
}
