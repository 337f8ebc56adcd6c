// lilv's lv2apply (which runs a plugin one frame at a time) against `vemo render --block 1` on the
// same WAV file with the same parameters: the plugin and the command line give the same samples.
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <sndfile.h>
#include <unistd.h>

#include "lv2_kit.h"
#include "params.h"
#include "presets.h"

namespace fs = std::filesystem;

namespace {

constexpr int RATE = 44100;

struct TempDir {
    fs::path path;
    TempDir()
    {
        char tmpl[] = "/tmp/vemo_lv2_apply_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

void write_wav(const fs::path &file, const std::vector<float> &frames)
{
    SF_INFO info{};
    info.samplerate = RATE;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *f = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    ASSERT_EQ(sf_writef_float(f, frames.data(), static_cast<sf_count_t>(frames.size() / 2)),
              static_cast<sf_count_t>(frames.size() / 2));
    sf_close(f);
}

std::vector<float> read_wav(const fs::path &file)
{
    SF_INFO info{};
    SNDFILE *f = sf_open(file.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << file << ": " << sf_strerror(nullptr);
    if (!f) return {};
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, RATE);
    std::vector<float> frames(static_cast<size_t>(info.frames) * 2);
    sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    return frames;
}

// Half a second of a decaying plucked tone on the left, a noise burst on the right, then silence,
// so that the delay and reverb tails are in the comparison too.
std::vector<float> test_signal()
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-0.3f, 0.3f);
    const int n = RATE;
    std::vector<float> x(2 * static_cast<size_t>(n), 0.0f);
    for (int i = 0; i < n / 2; i++) {
        x[2 * i] = 0.6f * std::exp(-6.0f * i / RATE) * std::sin(2.0f * 3.14159265f * 196.0f * i / RATE);
        x[2 * i + 1] = i < n / 8 ? u(rng) : 0.0f;
    }
    return x;
}

int run(const std::string &command)
{
    const int rc = std::system((command + " > /dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

struct Case {
    const char *label;
    const char *preset; // "" for the defaults
    std::vector<std::pair<const char *, float>> settings;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.label; }

class Lv2Apply : public ::testing::TestWithParam<Case> {};

TEST_P(Lv2Apply, SameSamplesAsTheCommandLineAtBlocksOfOne)
{
    if (run("command -v lv2apply") != 0) GTEST_SKIP() << "lv2apply (Debian lilv-utils) not installed";
    if (under_emulator())
        GTEST_SKIP() << "lv2apply, a program of the build machine, cannot load the plugin of another architecture";
    const Case &c = GetParam();
    TempDir dir;
    const fs::path in = dir.path / "in.wav", plugin_out = dir.path / "lv2.wav", cli_out = dir.path / "cli.wav";
    const std::vector<float> input = test_signal();
    write_wav(in, input);

    // The plugin gets every control (the preset's block with the settings over it), as a host
    // restoring the preset would; the command line gets the preset and the same settings.
    ParamBlock block = default_block();
    if (*c.preset) block = find_builtin(c.preset)->params;
    std::string controls, sets;
    for (const auto &[name, value] : c.settings) {
        block[find_param(name)->index] = value;
        sets += " --set " + std::string(name) + "=" + value_text(value);
    }
    for (const Param &p : param_table()) controls += " -c " + std::string(p.name) + " " + value_text(block[p.index]);

    ASSERT_EQ(run("LV2_PATH=" VEMO_LV2_DIR " lv2apply -i " + in.string() + " -o " + plugin_out.string() + controls +
                  " " VEMO_LV2_URI),
              0);
    const std::string preset = *c.preset ? std::string(" --preset ") + c.preset : "";
    ASSERT_EQ(run(VEMO_BIN " render " + in.string() + " " + cli_out.string() +
                  " --block 1 --tail 0 --bits 32f" + preset + sets),
              0);

    const auto a = read_wav(plugin_out), b = read_wav(cli_out);
    ASSERT_EQ(a.size(), input.size());
    ASSERT_EQ(b.size(), input.size());
    double worst = 0.0, peak = 0.0;
    for (size_t i = 0; i < a.size(); i++) {
        worst = std::max(worst, std::fabs(static_cast<double>(a[i]) - b[i]));
        peak = std::max(peak, std::fabs(static_cast<double>(a[i])));
    }
    EXPECT_LE(worst, 1e-6);
    EXPECT_GT(peak, 0.01); // not two silent files
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Lv2Apply,
    ::testing::Values(Case{"defaults", "", {}},
                      Case{"amp_delay_reverb", "",
                           {{"amp_type", AMP_CRUNCH}, {"amp_gain", 0.6f}, {"amp_cab", 2}, {"dly_type", DLY_TAPE},
                            {"dly_time", 0.12f}, {"rev_type", REV_HALL}, {"rev_decay", 0.5f}, {"rev_mix", 0.3f}}},
                      Case{"lead_delay_preset", "lead-delay", {}},
                      Case{"glitch_preset_compressed", "glitch", {{"cmp_type", CMP_STUDIO}, {"cmp_thr", -30.0f}}},
                      Case{"parallel_spread_preset", "parallel-spread", {{"width_out", 1.5f}}}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.label); });

} // namespace
