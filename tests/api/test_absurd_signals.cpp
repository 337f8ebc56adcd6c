// A block of absurd but finite values (a host's bug: an input gain of 1e20 for one block) is
// taken out of the chain like a non-finite one, so it never rings on in the tails; audio at the
// largest documented gains never trips the guard.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testkit/audio.h"
#include "testkit/params.h"

namespace {

constexpr int RATE = 48000;
constexpr int BLOCK = 256;

float status(Eng *g, int entry)
{
    float st[VEMO_STATUS_COUNT];
    eng_status(g, st, VEMO_STATUS_COUNT);
    return st[entry];
}

constexpr int NAN_RESETS = 30;

// One block of a 220 Hz sine at 0.3 (or silence), from frame `at` on.
Stereo sine_block(int at, bool silent)
{
    Stereo x(BLOCK);
    for (int i = 0; i < BLOCK; i++) {
        const float v = silent ? 0.0f : static_cast<float>(0.3 * std::sin(2 * M_PI * 220.0 * (at + i) / RATE));
        x.set(i, v, v);
    }
    return x;
}

float block_peak(const Stereo &x) { return peak(x); }

// The default chain with a long tail: a shimmer or a plate reverb, or a feedback delay; the amp
// or the compressor on where their own controls are the absurd ones.
Params chain(const std::string &name, int absurd_index)
{
    Params p = default_params();
    if (name == "shimmer") {
        p[P_REV_TYPE] = REV_SHIMMER;
        p[P_REV_DECAY] = 0.7f;
        p[P_REV_MIX] = 0.4f;
    } else if (name == "plate") {
        p[P_REV_TYPE] = REV_PLATE;
        p[P_REV_DECAY] = 0.7f;
        p[P_REV_MIX] = 0.4f;
    } else {  // with its filters off
        p[P_DLY_FB] = 0.8f;
        p[P_DLY_MIX] = 0.5f;
        p[P_DLY_HICUT] = 20000;
        p[P_DLY_LOCUT] = 20;
    }
    if (absurd_index == P_AMP_LEVEL) {
        p[P_AMP_TYPE] = AMP_CLEAN;
        p[P_AMP_GAIN] = 0.2f;
    }
    if (absurd_index == P_CMP_MAKEUP) p[P_CMP_TYPE] = CMP_STUDIO;
    return p;
}

TEST(AbsurdSignals, OneAbsurdBlockIsGoneWithinASecondOfTheFirstSaneOne)
{
    struct Absurd {
        int index;
        float value;
    } absurd[] = {{P_INGAIN, 1e6f},    {P_INGAIN, 1e20f},      {P_INGAIN, 1e38f},
                  {P_AMP_LEVEL, 1e30f}, {P_CMP_MAKEUP, 1e30f}, {P_OUTGAIN, 1e30f}};
    for (const char *name : {"shimmer", "plate", "delay"}) {
        for (const Absurd &a : absurd) {
            SCOPED_TRACE(std::string(name) + ", parameter " + std::to_string(a.index) + " at " + std::to_string(a.value));
            const Params sane = chain(name, a.index);
            Params bad = sane, top = sane;
            bad[a.index] = a.value;
            // The reference gets the control at the top of its documented range instead: what
            // rings after that block is physics, not a fault.
            top[a.index] = vemo_param(a.index)->max;
            Eng *ref = eng_create(RATE, BLOCK);
            Eng *g = eng_create(RATE, BLOCK);

            constexpr int SINE_BLOCKS = RATE / BLOCK;  // one second of the sine
            const int quiet_from = SINE_BLOCKS + 1 + RATE / BLOCK;  // a second after the first sane block
            const int until = quiet_from + RATE / BLOCK;
            float sane_level = 0.0f, after = 0.0f, ref_after = 0.0f;
            for (int b = 0; b < until; b++) {
                const bool absurd_block = b == SINE_BLOCKS;
                const Stereo in = sine_block(b * BLOCK, b > SINE_BLOCKS);
                eng_set_params(g, absurd_block ? bad.data() : sane.data());
                const Stereo out = process(g, in, BLOCK);
                eng_set_params(ref, absurd_block ? top.data() : sane.data());
                const Stereo ref_out = process(ref, in, BLOCK);
                for (float v : out.s) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f) << "block " << b;
                if (b < SINE_BLOCKS) sane_level = std::fmax(sane_level, block_peak(out));
                if (b >= quiet_from) {
                    after = std::fmax(after, block_peak(out));
                    ref_after = std::fmax(ref_after, block_peak(ref_out));
                }
            }
            // -60 dB against the sane signal, or the top-of-range tail + 1 dB.
            const float allowed = std::fmax(sane_level * 1e-3f, ref_after * 1.12f);
            EXPECT_LE(after, allowed) << "sane level " << sane_level << ", the reference's tail " << ref_after;
            eng_destroy(ref);
            eng_destroy(g);
        }
    }
}

TEST(AbsurdSignals, TheLargestDocumentedGainsNeverTripTheGuard)
{
    // Full-scale input through every gain at the top of its range, feedback 1, then freeze.
    struct Case {
        int amp, mod, dly, rev;
    } cases[] = {
        {AMP_OFF, MOD_FLANGER, DLY_DIGITAL, REV_SHIMMER}, {AMP_CLEAN, MOD_PHASER, DLY_TAPE, REV_CLOUD},
        {AMP_FUZZ, MOD_CHORUS, DLY_SHIMMER, REV_HALL},    {AMP_LOFI, MOD_ENSEMBLE, DLY_DUAL, REV_BLOOM},
        {AMP_OFF, MOD_VIBRATO, DLY_REVERSE, REV_PLATE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("amp " + std::to_string(c.amp) + ", mod " + std::to_string(c.mod) + ", delay " +
                     std::to_string(c.dly) + ", reverb " + std::to_string(c.rev));
        Params p = default_params();
        p[P_INGAIN] = 4;
        p[P_OUTGAIN] = 4;
        p[P_CMP_TYPE] = CMP_STUDIO;
        p[P_CMP_THR] = 0;
        p[P_CMP_RATIO] = 1;
        p[P_CMP_MAKEUP] = 30;
        p[P_AMP_TYPE] = static_cast<float>(c.amp);
        p[P_AMP_GAIN] = 1;
        p[P_AMP_BASS] = p[P_AMP_MID] = p[P_AMP_TREBLE] = 1;
        p[P_AMP_LEVEL] = 4;
        p[P_MOD_TYPE] = static_cast<float>(c.mod);
        p[P_MOD_DEPTH] = p[P_MOD_COLOR] = p[P_MOD_MIX] = 1;
        p[P_DLY_TYPE] = static_cast<float>(c.dly);
        p[P_DLY_FB] = p[P_DLY_MIX] = p[P_DLY_COLOR] = 1;
        p[P_DLY_TIME] = 0.1f;
        p[P_DLY_HICUT] = 20000;
        p[P_DLY_LOCUT] = 20;
        p[P_REV_TYPE] = static_cast<float>(c.rev);
        p[P_REV_DECAY] = p[P_REV_COLOR] = p[P_REV_MIX] = 1;
        Eng *g = eng_create(RATE, BLOCK);
        eng_set_params(g, p.data());
        Stereo in(BLOCK);
        uint32_t noise = 1;
        for (int b = 0; b < 6 * RATE / BLOCK; b++) {
            if (b == 4 * RATE / BLOCK) {
                p[P_FREEZE] = 1;
                eng_set_params(g, p.data());
            }
            for (int i = 0; i < BLOCK; i++) {
                // A full-scale square at 110 Hz with noise on top, clipped to full scale.
                noise = noise * 1664525u + 1013904223u;
                const float sq = ((b * BLOCK + i) / 218) % 2 ? 1.0f : -1.0f;
                const float v = std::fmax(-1.0f, std::fmin(1.0f, sq + (static_cast<float>(noise >> 8) / 8388608.0f - 1.0f)));
                in.set(i, v, -v);
            }
            process(g, in, BLOCK);
        }
        EXPECT_EQ(status(g, NAN_RESETS), 0.0f);
        eng_destroy(g);
    }
}

}  // namespace
