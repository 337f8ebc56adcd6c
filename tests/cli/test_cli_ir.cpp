// vemo render with an impulse-response cabinet: --ir and a preset's "ir" (beside the preset file)
// shape the amp's output; missing, unreadable and bad response files are refused by name with the
// reason and no output written; a response amp_cab does not play gives a warning.
#include "cli_kit.h"

using namespace clikit;

namespace {

// A clean amp with the response as its cabinet, nothing else.
const char *IR_PRESET = R"({"name": "cab", "params": {"amp_type": "clean", "amp_cab": "ir", "dly_type": "off"}})";
const char *NO_CAB_PRESET = R"({"name": "bare", "params": {"amp_type": "clean", "amp_cab": "none", "dly_type": "off"}})";

// A response that only delays: one tap of 1 at `delay` frames (its spectrum is flat at 0 dB).
Audio delay_response(int rate, int channels, int delay)
{
    Audio a{rate, channels, std::vector<float>(static_cast<size_t>((delay + 100) * channels), 0.0f)};
    for (int c = 0; c < channels; c++) a.samples[static_cast<size_t>(delay * channels + c)] = 1.0f;
    return a;
}

struct IrRender : ::testing::Test {
    Scratch dir;
    fs::path in = dir / "in.wav", out = dir / "out.wav";
    void SetUp() override { write_audio(in, music(48000, 2, 0.5)); }

    Result render(const std::string &preset_json, const std::vector<std::string> &extra)
    {
        spit(dir / "p.json", preset_json);
        std::vector<std::string> args{"render", in, out, "--preset", dir / "p.json", "--bits", "32f", "--tail", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        return vemo(dir, args);
    }
};

// The response given with --ir, and the same named by a preset in another folder (relative to that
// folder), delay the amp's output by its tap, sample for sample within 1e-5.
TEST_F(IrRender, ResponseFromTheOptionAndFromAPresetShapeTheOutput)
{
    write_audio(dir / "delay.wav", delay_response(48000, 1, 480));
    ASSERT_EQ(render(NO_CAB_PRESET, {}).status, 0);
    const Audio bare = read_audio(out);
    const Result r = render(IR_PRESET, {"--ir", dir / "delay.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("not heard"), std::string::npos) << r.err;
    const Audio by_option = read_audio(out);

    fs::create_directories(dir / "presets" / "cabs");
    write_audio(dir / "presets" / "cabs" / "delay.wav", delay_response(48000, 2, 480));
    spit(dir / "presets" / "mine.json",
         R"({"name": "mine", "ir": "cabs/delay.wav", "params": {"amp_type": "clean", "amp_cab": "ir", "dly_type": "off"}})");
    const Result p = vemo(dir, {"render", in, out, "--preset", dir / "presets" / "mine.json", "--bits", "32f", "--tail", "0"});
    ASSERT_EQ(p.status, 0) << p.err;
    const Audio by_preset = read_audio(out);

    ASSERT_EQ(by_option.frames(), bare.frames());
    ASSERT_EQ(by_preset.frames(), bare.frames());
    double worst = 0.0;
    for (size_t n = 0; n < bare.frames(); n++)
        for (int c = 0; c < 2; c++) {
            const float expected = n >= 480 ? bare.at(n - 480, c) : 0.0f;
            worst = std::max({worst, double(std::fabs(by_option.at(n, c) - expected)),
                              double(std::fabs(by_preset.at(n, c) - expected))});
        }
    EXPECT_LT(worst, 1e-5);
    EXPECT_GT(peak(bare), 0.05f);
}

// Each bad response names the file and the reason, exits non-zero and writes no output.
TEST_F(IrRender, BadFilesAreRefusedByNameWithTheReason)
{
    spit(dir / "text.wav", "not audio at all");
    fs::create_directories(dir / "folder.wav");
    write_audio(dir / "three.wav", Audio{48000, 3, std::vector<float>(300, 0.1f)});
    write_audio(dir / "long.wav", Audio{48000, 1, std::vector<float>(72000, 0.1f)});
    write_audio(dir / "silent.wav", Audio{48000, 1, std::vector<float>(480, 0.0f)});
    Audio nan_one = delay_response(48000, 1, 10);
    nan_one.samples[20] = NAN;
    write_audio(dir / "nan.wav", nan_one);
    struct {
        const char *file, *reason;
    } cases[] = {
        {"missing.wav", "no such file"},
        {"folder.wav", "is a folder"},
        {"text.wav", "cannot read it as audio"},
        {"three.wav", "has 3 channels"},
        {"long.wav", "1.50 s long"},
        {"silent.wav", "silent"},
        {"nan.wav", "not a finite number"},
    };
    for (const auto &c : cases) {
        const Result r = render(IR_PRESET, {"--ir", dir / c.file});
        EXPECT_NE(r.status, 0) << c.file;
        EXPECT_NE(r.err.find(std::string(c.file) + ": impulse response: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out)) << c.file;
    }
}

// A response the chain will not play: loaded, rendered, and a warning that says what to set; live
// refuses a missing file; a preset's "ir" must be a path.
TEST_F(IrRender, ResponseNotPlayedWarns)
{
    write_audio(dir / "delay.wav", delay_response(44100, 1, 100));
    const Result r = render(NO_CAB_PRESET, {"--ir", dir / "delay.wav"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("not heard: amp_cab is not ir"), std::string::npos) << r.err;
    const Result off = render(R"({"name": "x", "params": {"amp_cab": "ir"}})", {"--ir", dir / "delay.wav"});
    EXPECT_EQ(off.status, 0) << off.err;
    EXPECT_NE(off.err.find("not heard: the amp is off"), std::string::npos) << off.err;
    // live checks the file before it opens any device.
    const Result live = vemo(dir, {"live", "--capture", "none", "--ir", dir / "missing.wav"});
    EXPECT_EQ(live.status, 1);
    EXPECT_NE(live.err.find("missing.wav: impulse response: no such file"), std::string::npos) << live.err;
    const Result bad_key = render(R"({"name": "x", "ir": 3})", {});
    EXPECT_NE(bad_key.status, 0);
    EXPECT_NE(bad_key.err.find("key 'ir': expected a file path"), std::string::npos) << bad_key.err;
}

}  // namespace
