// Parameters beyond the first block, and the quality selector: a host that knows only the first 49
// parameters hears exactly what it always heard; one that asks for studio quality gets it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "testkit/audio.h"
#include "testkit/clicks.h"
#include "testkit/params.h"
#include "testkit/tone.h"
#include "vemo.h"

namespace {

constexpr int SR = 48000, BLOCK = 256, HALF = 94 * BLOCK;

// A quiet 1 kHz sine through the studio compressor (idle at a 0 dB threshold) whose make-up jumps
// from 0 to 24 dB halfway; `set` hands the engine each of the two parameter blocks.
template <typename Set>
std::vector<float> makeup_jump(Params p, Set set)
{
    Eng *g = eng_create(SR, BLOCK);
    p[P_CMP_TYPE] = CMP_STUDIO;
    p[P_CMP_THR] = 0.0f;
    set(g, p);
    eng_apply_now(g);
    const std::vector<float> x = sine_wave(1000.0, SR, 2 * HALF, 0.01);
    Stereo in(2 * HALF);
    for (int i = 0; i < 2 * HALF; i++) in.set(i, x[i], x[i]);
    Stereo out(2 * HALF);
    for (int at = 0; at < 2 * HALF; at += BLOCK) {
        if (at == HALF) {
            p[P_CMP_MAKEUP] = 24.0f;
            set(g, p);
        }
        eng_process(g, in.s.data() + 2 * at, out.s.data() + 2 * at, BLOCK);
    }
    eng_destroy(g);
    std::vector<float> left(2 * HALF);
    for (int i = 0; i < 2 * HALF; i++) left[i] = out.l(i);
    return left;
}

double jump_excess_db(const std::vector<float> &y) { return step_excess_db(y, HALF - 8, HALF + 4800, 2 * HALF - 4800, 2 * HALF); }

const auto set_first_block = [](Eng *g, const Params &p) { eng_set_params(g, p.data()); };
const auto set_all = [](Eng *g, const Params &p) { eng_set_params_ex(g, p.data(), P_COUNT); };

TEST(Quality, ExactIsTheDefaultAndTheFirstBlockAloneNeverChangesIt)
{
    const std::vector<float> reference = makeup_jump(dry_params(), set_first_block);
    EXPECT_GT(jump_excess_db(reference), 10.0) << "the exact path applies a jump at once";
    Params exact = dry_params();
    exact[P_QUALITY] = QUALITY_EXACT;
    EXPECT_EQ(makeup_jump(exact, set_all), reference);
    // A block of 49 floats from an older host leaves a quality set before alone.
    Params studio = dry_params();
    studio[P_QUALITY] = QUALITY_STUDIO;
    const std::vector<float> glided = makeup_jump(studio, set_all);
    EXPECT_LE(jump_excess_db(glided), 3.0);
    const auto studio_then_first_block = [](Eng *g, const Params &p) {
        Params q = p;
        q[P_QUALITY] = QUALITY_STUDIO;
        eng_set_params_ex(g, q.data(), P_COUNT);
        eng_set_params(g, p.data());
    };
    EXPECT_EQ(makeup_jump(exact, studio_then_first_block), glided);
}

TEST(Quality, SetParamsExTakesAsManyAsTheHostKnowsAndTheLibraryHas)
{
    Params studio = dry_params();
    studio[P_QUALITY] = QUALITY_STUDIO;
    const std::vector<float> glided = makeup_jump(studio, set_all);
    const std::vector<float> reference = makeup_jump(dry_params(), set_first_block);
    struct {
        const char *what;
        void (*set)(Eng *, const Params &);
        bool studio;
    } cases[] = {
        {"a block from a newer header: what the library does not know is not read",
         [](Eng *g, const Params &p) {
             std::vector<float> longer(p.begin(), p.end());
             longer.resize(P_COUNT + 8, std::numeric_limits<float>::quiet_NaN());
             eng_set_params_ex(g, longer.data(), static_cast<int>(longer.size()));
         },
         true},
        {"count 49: quality keeps its value (exact)",
         [](Eng *g, const Params &p) { eng_set_params_ex(g, p.data(), VEMO_PARAM_COUNT); }, false},
        {"count 0, a negative count and a null block change nothing",
         [](Eng *g, const Params &p) {
             eng_set_params_ex(g, p.data(), P_COUNT);
             Params nan_block;
             nan_block.fill(std::numeric_limits<float>::quiet_NaN());
             eng_set_params_ex(g, nan_block.data(), 0);
             eng_set_params_ex(g, nan_block.data(), -3);
             eng_set_params_ex(g, nullptr, P_COUNT);
         },
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(makeup_jump(studio, c.set), c.studio ? glided : reference);
    }
}

// The studio amp: its oversampling's delay in the status vector while it runs, and a change of
// quality while playing crossfades the amp like a change of type, without a click.
TEST(Quality, StudioAmpReportsItsLatencyAndSwitchesWithoutAClick)
{
    for (int type : {AMP_CLEAN, AMP_CRUNCH, AMP_LEAD, AMP_FUZZ, AMP_LOFI})
        for (int quality : {QUALITY_EXACT, QUALITY_STUDIO}) {
            SCOPED_TRACE(testing::Message() << "amp " << type << " quality " << quality);
            Params p = dry_params();
            p[P_AMP_TYPE] = static_cast<float>(type);
            p[P_AMP_CAB] = 1;
            p[P_QUALITY] = static_cast<float>(quality);
            Eng *g = eng_create(SR, BLOCK);
            eng_set_params_ex(g, p.data(), P_COUNT);
            eng_apply_now(g);
            Stereo x(BLOCK, 0.1f, 0.1f);
            eng_process(g, x.s.data(), x.s.data(), BLOCK);
            float status[VEMO_STATUS_COUNT];
            ASSERT_EQ(eng_status(g, status, VEMO_STATUS_COUNT), VEMO_STATUS_COUNT);
            if (quality == QUALITY_EXACT || type == AMP_LOFI) {
                EXPECT_EQ(status[VEMO_STATUS_LATENCY], 0.0f);
            } else {
                EXPECT_GT(status[VEMO_STATUS_LATENCY], 4.5f);
                EXPECT_LT(status[VEMO_STATUS_LATENCY], 5.5f);
            }
            eng_destroy(g);
        }

    Params p = dry_params();
    p[P_AMP_TYPE] = AMP_LEAD;
    p[P_AMP_GAIN] = 1.0f;
    p[P_AMP_CAB] = 1;
    Eng *g = eng_create(SR, BLOCK);
    eng_set_params_ex(g, p.data(), P_COUNT);
    eng_apply_now(g);
    const std::vector<float> x = sine_wave(220.0, SR, 2 * HALF, 0.3);
    std::vector<float> y(2 * HALF);
    for (int at = 0; at < 2 * HALF; at += BLOCK) {
        if (at == HALF) {
            p[P_QUALITY] = QUALITY_STUDIO;
            eng_set_params_ex(g, p.data(), P_COUNT);
        }
        Stereo b(BLOCK);
        for (int i = 0; i < BLOCK; i++) b.set(i, x[at + i], x[at + i]);
        eng_process(g, b.s.data(), b.s.data(), BLOCK);
        for (int i = 0; i < BLOCK; i++) y[at + i] = b.l(i);
    }
    eng_destroy(g);
    EXPECT_LE(step_excess_db(y, HALF - 8, HALF + 4800, 2 * HALF - 4800, 2 * HALF), 3.0);
}

// A stereo delay switched to ping-pong through the public entry point, the left input a sine and
// the right the same a quarter period later: the exact path clicks when the first repeat written in
// the new mode comes round (one delay time after the switch and its 30 ms key crossfade); studio
// crossfades the modes' writes and outputs. Returns the output, left then right.
std::vector<float> mode_switch(int quality)
{
    constexpr int FRAMES = 4 * HALF;
    Eng *g = eng_create(SR, BLOCK);
    Params p = dry_params();
    p[P_DLY_TYPE] = DLY_DIGITAL;
    p[P_DLY_TIME] = 0.1f;
    p[P_DLY_FB] = 0.3f;
    p[P_DLY_MIX] = 0.5f;
    p[P_DLY_MODDEPTH] = 0.0f;
    p[P_DLY_MODE] = MODE_STEREO;
    p[P_QUALITY] = static_cast<float>(quality);
    eng_set_params_ex(g, p.data(), P_COUNT);
    eng_apply_now(g);
    Stereo in(FRAMES), out(FRAMES);
    for (int i = 0; i < FRAMES; i++)
        in.set(i, 0.25f * std::sin(2.0 * M_PI * 440.0 * i / SR), 0.25f * std::cos(2.0 * M_PI * 440.0 * i / SR));
    for (int at = 0; at < FRAMES; at += BLOCK) {
        if (at == 2 * HALF) {
            p[P_DLY_MODE] = MODE_PINGPONG;
            eng_set_params_ex(g, p.data(), P_COUNT);
        }
        eng_process(g, in.s.data() + 2 * at, out.s.data() + 2 * at, BLOCK);
    }
    eng_destroy(g);
    std::vector<float> y(2 * FRAMES);
    for (int i = 0; i < FRAMES; i++) {
        y[i] = out.l(i);
        y[FRAMES + i] = out.r(i);
    }
    return y;
}

TEST(Quality, DelayModeChangeClicksOnlyInTheExactPath)
{
    constexpr size_t FRAMES = 4 * HALF, AT = 2 * HALF, STEADY = 9600;
    double excess[2];
    for (int q = 0; q < 2; q++) {
        const std::vector<float> y = mode_switch(q == 0 ? QUALITY_EXACT : QUALITY_STUDIO);
        excess[q] = -1e9;
        for (size_t ch = 0; ch < 2; ch++) {
            // One channel at a time, against the louder of its steady signals before and after.
            const std::vector<float> c(y.begin() + ch * FRAMES, y.begin() + (ch + 1) * FRAMES);
            excess[q] = std::max(excess[q], std::min(step_excess_db(c, AT - 8, AT + 12000, AT - STEADY, AT),
                                                      step_excess_db(c, AT - 8, AT + 12000, FRAMES - STEADY, FRAMES)));
        }
    }
    EXPECT_GT(excess[0], 10.0);
    EXPECT_LE(excess[1], 3.0);
    std::printf("delay stereo -> ping-pong through the engine: exact %+.1f dB, studio %+.1f dB\n", excess[0],
                excess[1]);
}

// Every continuous control, one jump through the whole engine with its stage on: a 220 Hz sine,
// the control moved after 1.5 s, the largest step in the 0.6 s after the jump (a delay's repeat
// arrives within it) against the larger of the steady signals' before and at the end, both
// channels.
struct Jump {
    const char *name;
    float from, to;
    bool pitch_glide;   // the control sweeps the repeats' pitch, as a tape delay's time does: measured only
    const char *stage;  // what else is switched on: "dry", "cmp", "amp", a modulation type, "dly", "rev", "par"
};

Params stage_params(const char *stage)
{
    Params p = dry_params();
    const std::string s = stage;
    if (s == "cmp") {
        p[P_CMP_TYPE] = CMP_STUDIO;
        p[P_CMP_THR] = -30.0f;
    } else if (s == "amp") {
        p[P_AMP_TYPE] = AMP_CRUNCH;
        p[P_AMP_GAIN] = 0.3f;
        p[P_AMP_CAB] = 1;
    } else if (s == "chorus" || s == "flanger" || s == "phaser" || s == "tremolo" || s == "vibrato") {
        const VemoParam *types = vemo_param(P_MOD_TYPE);
        for (int v = 0; v < types->value_count; v++)
            if (s == types->values[v]) p[P_MOD_TYPE] = static_cast<float>(v);
        p[P_MOD_DEPTH] = 0.5f;
        p[P_MOD_MIX] = 0.5f;
    } else if (s == "dly" || s == "par") {
        p[P_DLY_TYPE] = DLY_DIGITAL;
        p[P_DLY_TIME] = 0.25f;
        p[P_DLY_MIX] = 0.5f;
    }
    if (s == "rev" || s == "par") {
        p[P_REV_TYPE] = REV_PLATE;
        p[P_REV_DECAY] = 0.5f;
        p[P_REV_MIX] = 0.5f;
    }
    if (s == "par") p[P_ROUTING] = ROUTING_PARALLEL;
    return p;
}

constexpr int JUMP = 282 * BLOCK, JUMP_FRAMES = JUMP + 225 * BLOCK;

// The engine's output (interleaved) with the control moved at JUMP.
Stereo control_jump(const Jump &j, int quality)
{
    constexpr int FRAMES = JUMP_FRAMES;
    const int index = vemo_param_find(j.name);
    Params p = stage_params(j.stage);
    p[P_QUALITY] = static_cast<float>(quality);
    p[index] = j.from;
    Eng *g = eng_create(SR, BLOCK);
    eng_set_params_ex(g, p.data(), P_COUNT);
    eng_apply_now(g);
    Stereo in(FRAMES), out(FRAMES);
    for (int i = 0; i < FRAMES; i++) {
        const float v = 0.25f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * i / SR));
        in.set(i, v, v);
    }
    for (int at = 0; at < FRAMES; at += BLOCK) {
        if (at == JUMP) {
            p[index] = j.to;
            eng_set_params_ex(g, p.data(), P_COUNT);
        }
        eng_process(g, in.s.data() + 2 * at, out.s.data() + 2 * at, BLOCK);
    }
    eng_destroy(g);
    return out;
}

// The largest step after the jump against the steady signal's, the worse channel.
double worse_channel_excess_db(const Stereo &out)
{
    constexpr int FRAMES = JUMP_FRAMES, AFTER = 28800, STEADY = 24000;
    double most = -1e9;
    for (int ch = 0; ch < 2; ch++) {
        std::vector<float> y(FRAMES);
        for (int i = 0; i < FRAMES; i++) y[i] = ch == 0 ? out.l(i) : out.r(i);
        most = std::max(most, std::min(step_excess_db(y, JUMP - 8, JUMP + AFTER, JUMP - STEADY, JUMP),
                                       step_excess_db(y, JUMP - 8, JUMP + AFTER, FRAMES - STEADY, FRAMES)));
    }
    return most;
}

TEST(Quality, NoContinuousControlClicksInStudio)
{
    const Jump jumps[] = {
        {"ingain", 0.5f, 2.0f, false, "dry"},
        {"outgain", 2.0f, 0.5f, false, "dry"},
        {"balance", 0.1f, 0.9f, false, "par"},
        {"spread", 0.0f, 1.0f, false, "par"},
        {"width_out", 0.0f, 2.0f, false, "par"},
        {"cmp_thr", -40.0f, -5.0f, false, "cmp"},
        {"cmp_ratio", 2.0f, 20.0f, false, "cmp"},
        {"cmp_atk", 0.3f, 0.001f, false, "cmp"},
        {"cmp_rel", 2.0f, 0.02f, false, "cmp"},
        {"cmp_makeup", 0.0f, 12.0f, false, "cmp"},
        {"cmp_mix", 1.0f, 0.2f, false, "cmp"},
        {"amp_gain", 0.1f, 0.8f, false, "amp"},
        {"amp_bass", 0.0f, 1.0f, false, "amp"},
        {"amp_mid", 1.0f, 0.0f, false, "amp"},
        {"amp_treble", 0.0f, 1.0f, false, "amp"},
        {"amp_level", 0.5f, 2.0f, false, "amp"},
        {"mod_rate", 0.2f, 8.0f, false, "chorus"},
        {"mod_depth", 0.1f, 1.0f, false, "chorus"},
        {"mod_mix", 0.1f, 1.0f, false, "chorus"},
        {"mod_color", 0.0f, 1.0f, false, "chorus"},
        {"mod_color", 0.0f, 1.0f, false, "flanger"},
        {"mod_color", 0.0f, 1.0f, false, "phaser"},
        {"mod_color", 0.0f, 1.0f, false, "tremolo"},
        {"mod_color", 0.0f, 1.0f, false, "vibrato"},
        {"dly_time", 0.1f, 0.4f, true, "dly"},
        {"dly_fb", 0.2f, 0.8f, false, "dly"},
        {"dly_mix", 0.1f, 0.9f, false, "dly"},
        {"dly_width", 0.0f, 1.0f, false, "dly"},
        {"dly_hicut", 2000.0f, 12000.0f, false, "dly"},
        {"dly_locut", 1000.0f, 60.0f, false, "dly"},
        {"dly_moddepth", 0.0f, 1.0f, false, "dly"},
        {"dly_modrate", 0.1f, 5.0f, false, "dly"},
        {"dly_color", 0.0f, 0.8f, false, "dly"},
        {"rev_decay", 0.2f, 0.9f, false, "rev"},
        {"rev_pre", 0.0f, 0.2f, false, "rev"},
        {"rev_damp", 0.0f, 1.0f, false, "rev"},
        {"rev_locut", 20.0f, 600.0f, false, "rev"},
        {"rev_mod", 0.0f, 1.0f, false, "rev"},
        {"rev_color", 0.0f, 1.0f, false, "rev"},
        {"rev_mix", 0.1f, 0.9f, false, "rev"},
    };
    for (const Jump &j : jumps) {
        const Stereo exact_out = control_jump(j, QUALITY_EXACT), studio_out = control_jump(j, QUALITY_STUDIO);
        const double exact = worse_channel_excess_db(exact_out), studio = worse_channel_excess_db(studio_out);
        // Outside the amp, whose studio path shapes another way, studio is exact until a control moves.
        if (std::string(j.stage) != "amp") {
            EXPECT_TRUE(std::equal(exact_out.s.begin(), exact_out.s.begin() + 2 * JUMP, studio_out.s.begin()))
                << j.name << " " << j.stage;
        }
        if (!j.pitch_glide) {
            EXPECT_LE(studio, 3.0) << j.name << " " << j.stage;
        }
        std::printf("%-13s %-8s %7g -> %-7g exact %+6.1f dB, studio %+6.1f dB\n", j.name, j.stage, j.from, j.to,
                    exact, studio);
    }
}

}  // namespace
