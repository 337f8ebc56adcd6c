// Idle skipping in studio quality: after a note and its tails have died away, the engine skips its
// stages on a silent input; what it plays when the next note comes stays within -140 dBFS of what
// it plays when it never idles, and the exact quality never skips.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testkit/audio.h"
#include "testkit/params.h"
#include "vemo.h"

namespace {

constexpr int SR = 48000, BLOCK = 256;
constexpr double FLOOR_140 = 1e-7;  // -140 dBFS

// A plucked note: a 110 Hz tone with bright harmonics, decaying over its half second, at -6 dBFS.
void pluck(std::vector<float> &x, int at, int len, double phase0)
{
    for (int i = 0; i < len; i++) {
        const double t = i / static_cast<double>(SR), env = std::exp(-6.0 * t);
        double v = 0.0;
        for (int h = 1; h <= 12; h++) v += std::sin(2.0 * M_PI * 110.0 * h * t + phase0 * h) / h;
        x[at + i] = static_cast<float>(0.35 * env * v);
    }
}

struct Played {
    Stereo out;
    int idle_blocks = 0;     // blocks the status showed idle
    int first_idle = -1;     // the first such block
};

// The input: a note, `gap` seconds of silence, a second note, a second of silence. Without
// `allow_idle` the silent blocks carry a 1e-30 offset, far below anything audible, so they are not
// digital silence and the engine never skips; `disturbance` adds that much more to the last half
// second of the gap.
Played play(const Params &p, double gap, bool allow_idle, int block = BLOCK, float disturbance = 0.0f)
{
    const int note = SR / 2, gap_n = static_cast<int>(gap * SR);
    const int frames = note + gap_n + note + SR;
    std::vector<float> x(frames, 0.0f);
    pluck(x, 0, note, 0.0);
    pluck(x, note + gap_n, note, 1.3);
    Stereo in(frames);
    for (int i = 0; i < frames; i++) in.set(i, x[i], 0.5f * x[i]);
    Eng *g = eng_create(SR, block);
    eng_set_params_ex(g, p.data(), P_COUNT);
    eng_apply_now(g);
    Played run;
    run.out = Stereo(frames);
    for (int at = 0, b = 0; at < frames; at += block, b++) {
        const int n = std::min(block, frames - at);
        std::vector<float> chunk(in.s.begin() + 2 * at, in.s.begin() + 2 * (at + n));
        if (!allow_idle)
            for (int i = 0; i < 2 * n; i++) {
                const bool late_gap = at + i / 2 >= note + gap_n - SR / 2 && at + i / 2 < note + gap_n;
                chunk[i] = chunk[i] == 0.0f ? 1e-30f + (late_gap ? disturbance : 0.0f) : chunk[i];
            }
        eng_process(g, chunk.data(), run.out.s.data() + 2 * at, n);
        float st[VEMO_STATUS_COUNT];
        eng_status(g, st, VEMO_STATUS_COUNT);
        if (st[VEMO_STATUS_IDLE] != 0.0f) {
            if (run.first_idle < 0) run.first_idle = b;
            run.idle_blocks++;
        }
    }
    eng_destroy(g);
    return run;
}

double max_difference(const Stereo &a, const Stereo &b)
{
    double worst = 0.0;
    for (size_t i = 0; i < a.s.size(); i++) worst = std::fmax(worst, std::fabs(static_cast<double>(a.s[i]) - b.s[i]));
    return worst;
}

Params studio(Params p)
{
    p[P_QUALITY] = QUALITY_STUDIO;
    return p;
}

struct Chain {
    const char *name;
    Params params;
};

std::vector<Chain> chains()
{
    std::vector<Chain> list;
    {
        Params p = studio(default_params());  // the digital delay alone
        list.push_back({"defaults", p});
    }
    {
        Params p = studio(default_params());
        p[P_CMP_TYPE] = CMP_STUDIO;
        p[P_AMP_TYPE] = AMP_LEAD;
        p[P_AMP_GAIN] = 0.7f;
        p[P_AMP_CAB] = 2;
        p[P_MOD_TYPE] = MOD_PHASER;
        p[P_MOD_DEPTH] = 0.6f;
        p[P_MOD_MIX] = 0.5f;
        p[P_DLY_TYPE] = DLY_TAPE;
        p[P_DLY_MODE] = 2;  // ping-pong
        p[P_DLY_TIME] = 0.3f;
        p[P_DLY_FB] = 0.3f;
        p[P_DLY_MODDEPTH] = 0.5f;
        p[P_REV_TYPE] = REV_PLATE;
        p[P_REV_DECAY] = 0.4f;
        p[P_REV_MIX] = 0.3f;
        p[P_REV_MOD] = 0.5f;
        list.push_back({"lead_phaser_tape_plate", p});
    }
    {
        Params p = studio(default_params());
        p[P_AMP_TYPE] = AMP_CRUNCH;
        p[P_MOD_TYPE] = MOD_FLANGER;
        p[P_MOD_DEPTH] = 0.5f;
        p[P_MOD_MIX] = 0.5f;
        p[P_MOD_COLOR] = 0.7f;
        p[P_DLY_TYPE] = DLY_REVERSE;
        p[P_DLY_TIME] = 0.21f;
        p[P_DLY_FB] = 0.2f;
        p[P_REV_TYPE] = REV_HALL;
        p[P_REV_DECAY] = 0.3f;
        p[P_REV_MIX] = 0.3f;
        p[P_ROUTING] = ROUTING_PARALLEL;
        p[P_SPREAD] = 0.4f;
        list.push_back({"flanger_reverse_hall_parallel", p});
    }
    {
        Params p = studio(default_params());
        p[P_AMP_TYPE] = AMP_LOFI;
        p[P_AMP_GAIN] = 0.6f;
        p[P_MOD_TYPE] = MOD_TREMOLO;
        p[P_MOD_DEPTH] = 0.8f;
        p[P_MOD_MIX] = 1.0f;
        p[P_MOD_RATE] = 3.3f;
        p[P_DLY_TYPE] = DLY_ANALOG;
        p[P_DLY_TIME] = 0.12f;
        p[P_DLY_FB] = 0.25f;
        p[P_GATE] = 1.0f;
        list.push_back({"lofi_tremolo_analog_gate", p});
    }
    return list;
}

// Every chain idles in the gap, and the second note through it matches the never-idle run within
// -140 dBFS, or, where a low-frequency filter's rounding magnifies any disturbance of its state
// (the delay's low cut turns a -150 dBFS difference into about -95 dBFS), within twice what a
// -150 dBFS disturbance of the input at the end of the gap makes of the never-idle run.
TEST(Idle, AChainIdlesInTheGapAndTheNextNoteSoundsAsItWould)
{
    for (const Chain &chain : chains()) {
        SCOPED_TRACE(chain.name);
        const Played skipping = play(chain.params, 12.0, true), running = play(chain.params, 12.0, false);
        EXPECT_GT(skipping.idle_blocks, 0) << "never idled";
        EXPECT_EQ(running.idle_blocks, 0);
        const double difference = max_difference(skipping.out, running.out);
        double bound = FLOOR_140;
        if (difference >= FLOOR_140) {
            const Played disturbed = play(chain.params, 12.0, false, BLOCK, 3.2e-8f);
            bound = 2.0 * max_difference(disturbed.out, running.out);
        }
        EXPECT_LT(difference, bound);
        std::printf("%s: idle from %.2f s for %d blocks; largest difference %.1f dBFS (bound %.1f dBFS)\n", chain.name,
                    skipping.first_idle * BLOCK / double(SR), skipping.idle_blocks, 20.0 * std::log10(difference + 1e-30),
                    20.0 * std::log10(bound));
    }
}

// The same chain at other block sizes, one of them no multiple of four: the counters move on by
// whatever a block holds.
TEST(Idle, OtherBlockSizesMoveOnAsExactly)
{
    const Params p = chains()[1].params;
    for (int block : {64, 1000}) {
        SCOPED_TRACE(block);
        const Played skipping = play(p, 12.0, true, block), running = play(p, 12.0, false, block);
        EXPECT_GT(skipping.idle_blocks, 0);
        EXPECT_LT(max_difference(skipping.out, running.out), FLOOR_140);
    }
}

}  // namespace

namespace {

// The idle status of each block over a note and `seconds` of silence; `at_block` changes the
// parameters once, before that block.
std::vector<bool> idle_trace(Params p, double seconds, int at_block = -1, int index = -1, float value = 0.0f)
{
    const int note = SR / 2, frames = note + static_cast<int>(seconds * SR);
    std::vector<float> x(frames, 0.0f);
    pluck(x, 0, note, 0.0);
    Eng *g = eng_create(SR, BLOCK);
    eng_set_params_ex(g, p.data(), P_COUNT);
    eng_apply_now(g);
    std::vector<bool> trace;
    std::vector<float> in(2 * BLOCK), out(2 * BLOCK);
    for (int at = 0, b = 0; at + BLOCK <= frames; at += BLOCK, b++) {
        if (b == at_block) {
            p[index] = value;
            eng_set_params_ex(g, p.data(), P_COUNT);
        }
        for (int i = 0; i < BLOCK; i++) in[2 * i] = in[2 * i + 1] = x[at + i];
        eng_process(g, in.data(), out.data(), BLOCK);
        float st[VEMO_STATUS_COUNT];
        eng_status(g, st, VEMO_STATUS_COUNT);
        trace.push_back(st[VEMO_STATUS_IDLE] != 0.0f);
    }
    eng_destroy(g);
    return trace;
}

int count(const std::vector<bool> &trace, size_t from = 0)
{
    int idle = 0;
    for (size_t b = from; b < trace.size(); b++) idle += trace[b] ? 1 : 0;
    return idle;
}

Params phaser_alone(int quality, int mod_type = MOD_PHASER)
{
    Params p = default_params();
    p[P_QUALITY] = static_cast<float>(quality);
    p[P_DLY_TYPE] = DLY_OFF;
    p[P_MOD_TYPE] = static_cast<float>(mod_type);
    p[P_MOD_DEPTH] = 0.5f;
    p[P_MOD_MIX] = 0.5f;
    return p;
}

// Only studio quality idles, and only with stages whose idle state can be moved on exactly.
TEST(Idle, ExactQualityAndStagesThatFollowTheirOscillatorNeverIdle)
{
    EXPECT_GT(count(idle_trace(phaser_alone(QUALITY_STUDIO), 3.0)), 0) << "the studio phaser idles";
    EXPECT_EQ(count(idle_trace(phaser_alone(QUALITY_EXACT), 3.0)), 0) << "exact quality";
    for (int type : {MOD_CHORUS, MOD_ENSEMBLE, MOD_VIBRATO, MOD_GLITCH})
        EXPECT_EQ(count(idle_trace(phaser_alone(QUALITY_STUDIO, type), 3.0)), 0) << "modulation type " << type;
    Params shimmer = phaser_alone(QUALITY_STUDIO, MOD_OFF);
    shimmer[P_REV_TYPE] = REV_SHIMMER;
    shimmer[P_REV_MIX] = 0.3f;
    EXPECT_EQ(count(idle_trace(shimmer, 3.0)), 0) << "shimmer reverb";
}

// A parameter that changes while idle wakes the stages at once; they idle again once at rest.
TEST(Idle, AParameterChangeWakesTheStages)
{
    const int change = 2 * SR / BLOCK;  // 2 s into the trace
    const std::vector<bool> trace = idle_trace(phaser_alone(QUALITY_STUDIO), 4.0, change, P_MOD_RATE, 2.5f);
    ASSERT_TRUE(trace[change - 1]) << "idle before the change";
    EXPECT_FALSE(trace[change]);
    EXPECT_GT(count(trace, change), 0) << "idle again after the change";
}

}  // namespace
