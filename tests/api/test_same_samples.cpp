// The same samples on every architecture and build: a matrix of configurations (every stage type,
// both routings, several rates and block sizes, freeze, switches and type changes) rendered
// through the public API, each output's bits hashed and compared with the table in
// same_samples.txt, which the x86-64 and the aarch64 builds must both match.
//
// After a deliberate change of the engine's output, print the new table with
//   VEMO_PRINT_HASHES=1 build/tests/test_same_samples --gtest_filter=SameSamples.*
// and replace same_samples.txt with it (saying in the commit why the samples changed).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testkit/hash_table.h"
#include "testkit/params.h"

namespace {

struct Config {
    std::string name;
    int rate, block;
    Params p;
    // Changes at half time: index, value.
    std::vector<std::pair<int, float>> later;
};

// A plucked two-voice note every 0.4 s, with a little noise: every stage has something to do.
std::vector<float> input(int rate, int frames)
{
    std::vector<float> x(2 * static_cast<size_t>(frames));
    uint32_t noise = 22222;
    for (int i = 0; i < frames; i++) {
        const double t = static_cast<double>(i) / rate;
        const double tn = std::fmod(t, 0.4);
        const double env = std::exp(-7.0 * tn);
        noise = noise * 1664525u + 1013904223u;
        const double n = (static_cast<double>(noise >> 8) / 8388608.0 - 1.0) * 0.01;
        x[2 * static_cast<size_t>(i)] = static_cast<float>(0.6 * env * std::sin(2 * M_PI * 147.0 * t) + n);
        x[2 * static_cast<size_t>(i) + 1] = static_cast<float>(0.5 * env * std::sin(2 * M_PI * 220.5 * t + 1.0) - n);
    }
    return x;
}

uint64_t hash_of(const std::vector<float> &x)
{
    Fnv1a h;
    h.add(x.data(), x.size());
    return h.h;
}

std::vector<float> render(const Config &c)
{
    const int frames = c.rate;  // one second
    std::vector<float> x = input(c.rate, frames);
    Eng *g = eng_create(c.rate, c.block);
    Params p = c.p;
    eng_set_params_ex(g, p.data(), P_COUNT);
    for (int at = 0; at < frames; at += c.block) {
        if (at >= frames / 2 && !c.later.empty() && at - c.block < frames / 2) {
            for (const auto &[index, value] : c.later) p[static_cast<size_t>(index)] = value;
            eng_set_params_ex(g, p.data(), P_COUNT);
        }
        const int n = std::min(c.block, frames - at);
        eng_process(g, x.data() + 2 * at, x.data() + 2 * at, n);
    }
    eng_destroy(g);
    return x;
}

std::vector<Config> matrix()
{
    std::vector<Config> m;
    const Params base = dry_params();
    const char *cmp[] = {"", "studio", "opto", "limit", "swell"};
    for (int t = CMP_STUDIO; t <= CMP_SWELL; t++) {
        Params p = base;
        p[P_CMP_TYPE] = static_cast<float>(t);
        p[P_CMP_THR] = -30;
        p[P_CMP_MAKEUP] = 6;
        m.push_back({std::string("cmp_") + cmp[t], 48000, 256, p, {}});
    }
    const char *amp[] = {"", "clean", "crunch", "lead", "fuzz", "lofi"};
    for (int t = AMP_CLEAN; t <= AMP_LOFI; t++) {
        Params p = base;
        p[P_AMP_TYPE] = static_cast<float>(t);
        p[P_AMP_GAIN] = 0.6f;
        p[P_AMP_CAB] = static_cast<float>(t % 5);
        p[P_AMP_TREBLE] = 0.7f;
        m.push_back({std::string("amp_") + amp[t], 44100, 128, p, {{P_AMP_BASS, 0.8f}}});
    }
    const char *mod[] = {"", "chorus", "ensemble", "flanger", "phaser", "tremolo", "pan", "vibrato", "glitch"};
    for (int t = MOD_CHORUS; t <= MOD_GLITCH; t++) {
        Params p = base;
        p[P_MOD_TYPE] = static_cast<float>(t);
        p[P_MOD_RATE] = t == MOD_GLITCH ? 8.0f : 2.0f;
        p[P_MOD_DEPTH] = 0.7f;
        p[P_MOD_COLOR] = 0.6f;
        p[P_MOD_MIX] = 0.5f;
        m.push_back({std::string("mod_") + mod[t], 48000, 64, p, {{P_MOD_RATE, 3.0f}}});
    }
    const char *dly[] = {"", "digital", "tape", "analog", "dual", "reverse", "shimmer"};
    for (int t = DLY_DIGITAL; t <= DLY_SHIMMER; t++) {
        Params p = base;
        p[P_DLY_TYPE] = static_cast<float>(t);
        p[P_DLY_TIME] = 0.13f;
        p[P_DLY_FB] = 0.6f;
        p[P_DLY_MIX] = 0.5f;
        p[P_DLY_MODE] = static_cast<float>(t % 3);
        p[P_DLY_COLOR] = 0.6f;
        p[P_DLY_MODDEPTH] = 0.3f;
        m.push_back({std::string("dly_") + dly[t], 96000, 1000, p, {{P_DLY_TIME, 0.2f}}});
    }
    const char *rev[] = {"", "room", "plate", "hall", "cloud", "shimmer", "bloom"};
    for (int t = REV_ROOM; t <= REV_BLOOM; t++) {
        Params p = base;
        p[P_REV_TYPE] = static_cast<float>(t);
        p[P_REV_DECAY] = 0.7f;
        p[P_REV_PRE] = 0.02f;
        p[P_REV_DAMP] = 0.3f;
        p[P_REV_MOD] = 0.5f;
        p[P_REV_COLOR] = 0.6f;
        p[P_REV_MIX] = 0.4f;
        m.push_back({std::string("rev_") + rev[t], 48000, 256, p, {{P_REV_DECAY, 0.9f}}});
    }
    // Studio quality: the oversampled amp of each driven voicing, the compressor's make-up gliding
    // after a change, a whole chain.
    for (int t : {AMP_CRUNCH, AMP_LEAD, AMP_FUZZ}) {
        Params p = base;
        p[P_AMP_TYPE] = static_cast<float>(t);
        p[P_AMP_GAIN] = 0.8f;
        p[P_AMP_CAB] = static_cast<float>(t % 5);
        p[P_QUALITY] = QUALITY_STUDIO;
        m.push_back({std::string("studio_amp_") + amp[t], 48000, 256, p, {{P_AMP_TREBLE, 0.2f}}});
    }
    {
        Params p = base;
        p[P_CMP_TYPE] = CMP_STUDIO;
        p[P_CMP_THR] = -30;
        p[P_CMP_MAKEUP] = 6;
        p[P_QUALITY] = QUALITY_STUDIO;
        m.push_back({"studio_cmp", 48000, 128, p, {{P_CMP_MAKEUP, 12}}});
        // A parallel mix that glides to the wet side halfway.
        p[P_CMP_MIX] = 0.4f;
        m.push_back({"studio_cmp_mix", 48000, 96, p, {{P_CMP_MIX, 1.0f}}});
    }
    {
        Params p = every_stage_params();
        p[P_ROUTING] = ROUTING_SERIAL;
        p[P_QUALITY] = QUALITY_STUDIO;
        m.push_back({"studio_chain", 44100, 512, p, {{P_AMP_GAIN, 0.9f}, {P_DLY_FB, 0.3f}}});
    }
    // Whole chains: both routings, freeze, the chain switched off with trails, type changes.
    Params full = every_stage_params();
    m.push_back({"chain_parallel_44k", 44100, 256, full, {{P_FREEZE, 1}}});
    full[P_ROUTING] = ROUTING_SERIAL;
    m.push_back({"chain_serial_48k", 48000, 512, full, {{P_ON, 0}}});
    m.push_back({"chain_serial_96k", 96000, 1024, full, {{P_MOD_TYPE, MOD_PHASER}, {P_DLY_TYPE, DLY_REVERSE}}});
    m.push_back({"chain_switches_22k", 22050, 100, full,
                 {{P_AMP_TYPE, AMP_LEAD}, {P_REV_TYPE, REV_CLOUD}, {P_ROUTING, ROUTING_PARALLEL}, {P_TRAILS, 0}}});
    return m;
}

TEST(SameSamples, EveryConfigurationMatchesTheTable)
{
    const bool print = std::getenv("VEMO_PRINT_HASHES") != nullptr;
    const auto want = read_hash_table(VEMO_SAME_SAMPLES_TABLE);
    if (!print) {
        ASSERT_FALSE(want.empty()) << "no table at " << VEMO_SAME_SAMPLES_TABLE;
    }
    for (const Config &c : matrix()) {
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(hash_of(render(c))));
        if (print) {
            std::printf("%s %s\n", c.name.c_str(), hash);
            continue;
        }
        const auto it = want.find(c.name);
        ASSERT_NE(it, want.end()) << c.name << " is not in the table";
        EXPECT_EQ(hash, it->second) << c.name << " (" << c.rate << " Hz, blocks of " << c.block << ")";
    }
}

}  // namespace
