// Parameters beyond the first block, and the quality selector: a host that knows only the first 49
// parameters hears exactly what it always heard; one that asks for studio quality gets it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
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

}  // namespace
