// Golden renders: a matrix of scripted runs through the public API (every stage type and mode, both
// routings, 8 to 192 kHz, blocks of 1, 7, 256 and 1024 frames, freeze, trails, type switches,
// parameter glides, non-finite controls, eng_clear, eng_apply_now, the input ring). Every output
// block and the status vector after it are hashed; the hashes are committed in golden.txt. A change
// to the engine's code that is meant to keep its output must keep every line of that table.
//
// After a deliberate change of the engine's output, print the new table with
//   VEMO_PRINT_HASHES=1 build/tests/test_golden --gtest_filter=Golden.*
// and replace golden.txt with it (saying in the commit why the samples changed).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "testkit/hash_table.h"
#include "testkit/params.h"

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

// What a run does before block k (of `blocks`): change parameters, clear, apply at once.
// Returns true when the parameter block was changed and must be handed over.
using Script = std::function<bool(Eng *g, Params &p, int k, int blocks)>;

struct GoldenRun {
    std::string name;
    int rate, block;
    double seconds;
    Params p;
    Script script;
    bool ring = false;  // through eng_push_input / eng_pull instead of eng_process
};

// Plucked notes on two voices every 0.3 s, some noise, and one burst at 0 dBFS.
std::vector<float> input(int rate, int frames)
{
    std::vector<float> x(2 * static_cast<size_t>(frames));
    uint32_t noise = 777;
    for (int i = 0; i < frames; i++) {
        const double t = static_cast<double>(i) / rate;
        const double env = std::exp(-9.0 * std::fmod(t, 0.3));
        noise = noise * 1664525u + 1013904223u;
        const double n = (static_cast<double>(noise >> 8) / 8388608.0 - 1.0) * 0.02;
        const double burst = (t > 0.21 && t < 0.23) ? 0.9 : 0.0;
        x[2 * static_cast<size_t>(i)] = static_cast<float>(0.5 * env * std::sin(2 * M_PI * 110.0 * t) + n + burst * n * 40);
        x[2 * static_cast<size_t>(i) + 1] =
            static_cast<float>(0.4 * env * std::sin(2 * M_PI * 329.6 * t + 0.5) - n);
    }
    return x;
}

constexpr int GOLDEN_STATUS_ENTRIES = 42;

uint64_t render(const GoldenRun &r)
{
    const int frames = static_cast<int>(r.seconds * r.rate);
    const int blocks = (frames + r.block - 1) / r.block;
    const std::vector<float> x = input(r.rate, frames);
    std::vector<float> out(2 * static_cast<size_t>(r.block));
    float status[VEMO_STATUS_COUNT];
    Fnv1a h;
    Eng *g = eng_create(r.rate, r.block);
    if (g == nullptr) return 0;
    Params p = r.p;
    eng_set_params(g, p.data());
    if (r.ring) eng_set_target(g, 2 * r.block);
    int pushed = 0;
    for (int k = 0; k < blocks; k++) {
        if (r.script && r.script(g, p, k, blocks)) eng_set_params(g, p.data());
        const int at = k * r.block;
        const int n = std::min(r.block, frames - at);
        if (r.ring) {
            // The producer runs ahead in uneven chunks; the consumer pulls whole blocks.
            const int want = std::min(frames, at + 2 * r.block + (k % 3) * 37);
            if (want > pushed) {
                eng_push_input(g, x.data() + 2 * pushed, want - pushed);
                pushed = want;
            }
            const int got = eng_pull(g, out.data(), n);
            const float got_f = static_cast<float>(got);
            h.add(&got_f, 1);
        } else {
            eng_process(g, x.data() + 2 * at, out.data(), n);
        }
        h.add(out.data(), 2 * static_cast<size_t>(n));
        // The status entries the table was made with; later entries are covered by their own tests.
        const int count = eng_status(g, status, GOLDEN_STATUS_ENTRIES);
        h.add(status, static_cast<size_t>(count));
    }
    eng_destroy(g);
    return h.h;
}

// Sets index to value at the start of block `at` (counted in fractions of the run).
Script at_half(std::vector<std::pair<int, float>> changes)
{
    return [changes](Eng *, Params &p, int k, int blocks) {
        if (k != blocks / 2) return false;
        for (const auto &[index, value] : changes) p[static_cast<size_t>(index)] = value;
        return true;
    };
}

// "dly_tape" for (P_DLY_TYPE, DLY_TAPE): the table's names say what runs.
std::string named(const char *prefix, int index, int value)
{
    return std::string(prefix) + vemo_param(index)->values[value];
}

std::vector<GoldenRun> matrix()
{
    std::vector<GoldenRun> m;
    const Params dry = dry_params();

    // Each stage type alone, with one change half-way.
    for (int t = CMP_STUDIO; t <= CMP_SWELL; t++) {
        Params p = dry;
        p[P_CMP_TYPE] = static_cast<float>(t);
        p[P_CMP_THR] = -28;
        p[P_CMP_RATIO] = 6;
        p[P_CMP_MAKEUP] = 5;
        p[P_CMP_MIX] = 0.8f;
        p[P_CMP_SWELL] = 0.1f;
        m.push_back({named("cmp_", P_CMP_TYPE, t), 48000, 256, 0.6, p, at_half({{P_CMP_THR, -12}, {P_CMP_ATK, 0.03f}})});
    }
    for (int t = AMP_CLEAN; t <= AMP_LOFI; t++) {
        for (int cab = 0; cab <= 4; cab += 2) {
            Params p = dry;
            p[P_AMP_TYPE] = static_cast<float>(t);
            p[P_AMP_GAIN] = 0.7f;
            p[P_AMP_CAB] = static_cast<float>((cab + t) % 5);
            p[P_AMP_BASS] = 0.3f;
            p[P_AMP_MID] = 0.65f;
            p[P_AMP_TREBLE] = 0.8f;
            p[P_AMP_LEVEL] = 0.7f;
            m.push_back({named("amp_", P_AMP_TYPE, t) + "_cab" + std::to_string((cab + t) % 5), 44100, 256, 0.4, p,
                         at_half({{P_AMP_GAIN, 0.2f}, {P_AMP_CAB, static_cast<float>((cab + t + 1) % 5)}})});
        }
    }
    for (int t = MOD_CHORUS; t <= MOD_GLITCH; t++) {
        for (float color : {0.0f, 0.7f}) {
            Params p = dry;
            p[P_MOD_TYPE] = static_cast<float>(t);
            p[P_MOD_RATE] = t == MOD_GLITCH ? 9.0f : 1.7f;
            p[P_MOD_DEPTH] = 0.8f;
            p[P_MOD_COLOR] = color;
            p[P_MOD_MIX] = 0.6f;
            m.push_back({named("mod_", P_MOD_TYPE, t) + (color > 0 ? "_color" : ""), 48000, 256, 0.8, p,
                         at_half({{P_MOD_RATE, 4.0f}, {P_MOD_DEPTH, 0.3f}})});
        }
    }
    for (int t = DLY_DIGITAL; t <= DLY_SHIMMER; t++) {
        for (int mode = MODE_STEREO; mode <= MODE_MONO; mode++) {
            Params p = dry;
            p[P_DLY_TYPE] = static_cast<float>(t);
            p[P_DLY_TIME] = 0.09f;
            p[P_DLY_FB] = 0.65f;
            p[P_DLY_MIX] = 0.5f;
            p[P_DLY_MODE] = static_cast<float>(mode);
            p[P_DLY_WIDTH] = 0.7f;
            p[P_DLY_HICUT] = mode == MODE_MONO ? 20000.0f : 5000.0f;
            p[P_DLY_LOCUT] = mode == MODE_STEREO ? 150.0f : 20.0f;
            p[P_DLY_MODDEPTH] = 0.4f;
            p[P_DLY_MODRATE] = 0.8f;
            p[P_DLY_COLOR] = 0.5f;
            m.push_back({named("dly_", P_DLY_TYPE, t) + named("_", P_DLY_MODE, mode), 48000, 256, 0.7, p,
                         at_half({{P_DLY_TIME, 0.13f}, {P_DLY_FB, 0.9f}})});
        }
    }
    for (int t = REV_ROOM; t <= REV_BLOOM; t++) {
        Params p = dry;
        p[P_REV_TYPE] = static_cast<float>(t);
        p[P_REV_DECAY] = 0.75f;
        p[P_REV_PRE] = 0.015f;
        p[P_REV_DAMP] = 0.4f;
        p[P_REV_LOCUT] = 120.0f;
        p[P_REV_MOD] = 0.6f;
        p[P_REV_COLOR] = 0.5f;
        p[P_REV_MIX] = 0.45f;
        m.push_back({named("rev_", P_REV_TYPE, t), 48000, 256, 0.8, p, at_half({{P_REV_DECAY, 0.95f}, {P_REV_PRE, 0.05f}})});
    }

    // The whole chain at every rate and block size, both routings, every input route.
    Params full = every_stage_params();
    struct Shape {
        int rate, block;
        double seconds;
        int routing, route;
    };
    const Shape shapes[] = {
        {8000, 1, 0.3, ROUTING_SERIAL, ROUTE_STEREO},    {8000, 7, 0.5, ROUTING_PARALLEL, ROUTE_L},
        {22050, 7, 0.4, ROUTING_SERIAL, ROUTE_R},        {44100, 256, 0.6, ROUTING_PARALLEL, ROUTE_SUM},
        {48000, 1, 0.1, ROUTING_PARALLEL, ROUTE_STEREO}, {48000, 1024, 0.6, ROUTING_SERIAL, ROUTE_STEREO},
        {96000, 256, 0.4, ROUTING_PARALLEL, ROUTE_STEREO}, {192000, 1024, 0.4, ROUTING_SERIAL, ROUTE_SUM},
        {192000, 7, 0.05, ROUTING_PARALLEL, ROUTE_L},
    };
    for (const Shape &s : shapes) {
        Params p = full;
        p[P_ROUTING] = static_cast<float>(s.routing);
        p[P_ROUTE] = static_cast<float>(s.route);
        p[P_BALANCE] = 0.35f;
        p[P_SPREAD] = 0.6f;
        p[P_WIDTH_OUT] = 1.4f;
        p[P_INGAIN] = 1.3f;
        p[P_OUTGAIN] = 0.8f;
        char name[64];
        std::snprintf(name, sizeof name, "chain_%d_b%d_%s_route%d", s.rate, s.block,
                      s.routing == ROUTING_PARALLEL ? "parallel" : "serial", s.route);
        m.push_back({name, s.rate, s.block, s.seconds, p, at_half({{P_WIDTH_OUT, 0.3f}, {P_BALANCE, 0.8f}})});
    }

    // Freeze in and out, with the switch toggled mid-freeze.
    m.push_back({"freeze", 48000, 128, 1.0, full, [](Eng *, Params &p, int k, int blocks) {
                     const int q = blocks / 5;
                     if (k == q) p[P_FREEZE] = 1;
                     else if (k == 2 * q) p[P_ON] = 0;
                     else if (k == 3 * q) p[P_ON] = 1;
                     else if (k == 4 * q) p[P_FREEZE] = 0;
                     else return false;
                     return true;
                 }});

    // The chain switched off and on, with trails and without.
    for (float trails : {0.0f, 1.0f}) {
        Params p = full;
        p[P_TRAILS] = trails;
        p[P_DLY_FB] = 0.7f;
        m.push_back({trails > 0 ? "bypass_trails" : "bypass_no_trails", 48000, 200, 1.0, p,
                     [](Eng *, Params &q, int k, int blocks) {
                         if (k == blocks / 4) q[P_ON] = 0;
                         else if (k == blocks / 2) q[P_ON] = 1;
                         else if (k == 3 * blocks / 4) {
                             q[P_DLY_TYPE] = DLY_OFF;
                             q[P_REV_TYPE] = REV_OFF;
                         } else return false;
                         return true;
                     }});
    }

    // Every stage's type stepped through its values during one run, and the routing switched.
    m.push_back({"type_switches", 44100, 256, 2.0, full, [](Eng *, Params &p, int k, int) {
                     if (k % 12 != 11) return false;
                     const int step = k / 12;
                     p[P_CMP_TYPE] = static_cast<float>(step % 5);
                     p[P_AMP_TYPE] = static_cast<float>((step + 1) % 6);
                     p[P_MOD_TYPE] = static_cast<float>((step + 2) % 9);
                     p[P_DLY_TYPE] = static_cast<float>((step + 3) % 7);
                     p[P_DLY_MODE] = static_cast<float>(step % 3);
                     p[P_REV_TYPE] = static_cast<float>((step + 4) % 7);
                     p[P_ROUTING] = static_cast<float>(step % 2);
                     return true;
                 }});

    // Glides: a handful of controls move every block (a host automating them).
    m.push_back({"glides", 48000, 64, 0.8, full, [](Eng *, Params &p, int k, int blocks) {
                     const float u = static_cast<float>(k) / static_cast<float>(blocks);
                     p[P_INGAIN] = 0.5f + u;
                     p[P_OUTGAIN] = 1.2f - u;
                     p[P_CMP_THR] = -40.0f + 30.0f * u;
                     p[P_AMP_TREBLE] = u;
                     p[P_AMP_GAIN] = 1.0f - u;
                     p[P_MOD_RATE] = 0.2f + 5.0f * u;
                     p[P_DLY_TIME] = 0.02f + 0.3f * u;
                     p[P_DLY_HICUT] = 1000.0f + 12000.0f * u;
                     p[P_REV_DECAY] = u;
                     p[P_REV_MIX] = 0.5f * u;
                     p[P_WIDTH_OUT] = 2.0f * u;
                     p[P_SPREAD] = u;
                     return true;
                 }});

    // Non-finite controls: every control at NaN for a few blocks, then +-inf, then back.
    m.push_back({"nonfinite_controls", 48000, 256, 0.8, full, [full](Eng *, Params &p, int k, int blocks) {
                     const int q = blocks / 4;
                     if (k == q) {
                         for (float &v : p) v = NaN;
                     } else if (k == q + 3) {
                         for (size_t i = 0; i < p.size(); i++) p[i] = i % 2 ? Inf : -Inf;
                     } else if (k == q + 6) {
                         p = full;
                     } else if (k == 2 * q) {
                         p[P_DLY_TIME] = NaN;
                         p[P_REV_DECAY] = Inf;
                         p[P_AMP_LEVEL] = NaN;
                     } else if (k == 2 * q + 4) {
                         p = full;
                     } else {
                         return false;
                     }
                     return true;
                 }});

    // eng_clear while everything rings, and eng_apply_now after a change.
    m.push_back({"clear_and_apply_now", 48000, 256, 0.8, full, [](Eng *g, Params &p, int k, int blocks) {
                     if (k == blocks / 3) eng_clear(g);
                     if (k == blocks / 2) {
                         p[P_AMP_TYPE] = AMP_LEAD;
                         p[P_MOD_TYPE] = MOD_PHASER;
                         p[P_CMP_MAKEUP] = 12;
                         eng_set_params(g, p.data());
                         eng_apply_now(g);
                     }
                     return false;
                 }});

    // The input ring: pushed ahead in uneven chunks, pulled a block at a time.
    for (int rate : {44100, 96000}) {
        GoldenRun r{"ring_" + std::to_string(rate), rate, 256, 0.6, full, at_half({{P_DLY_TYPE, DLY_DIGITAL}})};
        r.ring = true;
        m.push_back(r);
    }
    return m;
}

TEST(Golden, EveryRunMatchesTheTable)
{
    const bool print = std::getenv("VEMO_PRINT_HASHES") != nullptr;
    const auto want = read_hash_table(VEMO_GOLDEN_TABLE);
    if (!print) {
        ASSERT_FALSE(want.empty()) << "no table at " << VEMO_GOLDEN_TABLE;
    }
    const std::vector<GoldenRun> runs = matrix();
    for (const GoldenRun &r : runs) {
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(render(r)));
        if (print) {
            std::printf("%s %s\n", r.name.c_str(), hash);
            continue;
        }
        const auto it = want.find(r.name);
        ASSERT_NE(it, want.end()) << r.name << " is not in the table";
        EXPECT_EQ(hash, it->second) << r.name << " (" << r.rate << " Hz, blocks of " << r.block << ")";
    }
    if (!print) {
        EXPECT_EQ(want.size(), runs.size()) << "the table has runs the matrix no longer makes";
    }
}

}  // namespace
