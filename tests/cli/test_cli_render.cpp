// vemo render end to end: lengths and tails, channels and rates, the delay's repeats, replacing
// an existing output, and Ctrl-C in the middle of a render.
#include "cli_kit.h"

#include <chrono>
#include <pty.h>
#include <sys/stat.h>
#include <thread>

using namespace clikit;

namespace {

constexpr float QUIET = 3.16227766e-5f; // -90 dBFS, where a tail counts as rung out

// Everything off: the output is the input.
const char *DRY_PRESET = R"({"name": "dry", "params": {"dly_type": "off", "rev_type": "off"}})";

// One plain digital delay: 0.25 s, feedback 0.5, dry and wet both at full level, no filters.
const char *ECHO_PRESET = R"({"name": "echo", "params": {
    "dly_type": "digital", "dly_time": 0.25, "dly_fb": 0.5, "dly_mix": 0.5, "dly_hicut": 20000,
    "dly_locut": 20, "dly_color": 0, "dly_moddepth": 0, "rev_type": "off"}})";

struct RenderTest : ::testing::Test {
    Scratch dir;
    fs::path in = dir / "in.wav", out = dir / "out.wav";

    Audio render(const Audio &input, const std::string &preset_json, std::vector<std::string> extra = {})
    {
        write_audio(in, input);
        spit(dir / "p.json", preset_json);
        std::vector<std::string> args{"render", in, out, "--preset", dir / "p.json", "--bits", "32f"};
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = vemo(dir, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("out.wav"), std::string::npos) << "one-line summary naming the output: " << r.out;
        return read_audio(out);
    }
};

TEST_F(RenderTest, DelayRepeatsWhereTheyBelongAndTheTailRingsOut)
{
    const int rate = 44100;
    const Audio input = click(rate, 2, 1.0, 0.5, 0.5f);
    const Audio o = render(input, ECHO_PRESET);
    ASSERT_EQ(o.rate, rate);
    ASSERT_EQ(o.channels, 2);

    const size_t at = static_cast<size_t>(0.5 * rate), period = static_cast<size_t>(0.25 * rate);
    for (int ch = 0; ch < 2; ch++) {
        EXPECT_NEAR(o.at(at, ch), 0.5f, 0.01f) << "the dry click";
        EXPECT_NEAR(o.at(at + period, ch), 0.5f, 0.025f) << "first repeat, 0.25 s later at full wet level";
        EXPECT_NEAR(o.at(at + 2 * period, ch), 0.25f, 0.0125f) << "second repeat, feedback 0.5";
        float between = 0.0f;
        for (size_t i = at + 8; i < at + period - 8; i++) between = std::max(between, std::fabs(o.at(i, ch)));
        EXPECT_LT(between, 0.005f) << "nothing between the click and its repeat";
    }
    // The tail runs until half a second under -90 dBFS: repeats go on well past the 1 s input.
    const size_t sound_end = end_of_sound(o, QUIET);
    EXPECT_GT(sound_end, static_cast<size_t>(2.0 * rate));
    EXPECT_EQ(o.frames(), sound_end + static_cast<size_t>(0.5 * rate));
}

TEST_F(RenderTest, TailLengthFollowsTheQuietRuleAndTheCap)
{
    const int rate = 48000;
    const size_t half_second = rate / 2;
    struct Case {
        const char *what;
        Audio input;
        const char *preset;
        std::vector<std::string> extra;
        size_t expected_frames;
    };
    const Audio loud_end = music(rate, 2, 1.0);
    const Audio quiet_end = click(rate, 2, 2.0, 0.1, 0.5f);
    const char *endless = R"({"name": "endless", "params": {"dly_type": "digital", "dly_fb": 1, "dly_mix": 0.5,
                              "dly_hicut": 20000, "dly_locut": 20, "rev_type": "off"}})";
    const Case cases[] = {
        {"input ends loud: half a second of tail", loud_end, DRY_PRESET, {}, loud_end.frames() + half_second},
        {"input already ends in silence: no tail", quiet_end, DRY_PRESET, {}, quiet_end.frames()},
        {"--tail 0: no tail even with repeats", loud_end, ECHO_PRESET, {"--tail", "0"}, loud_end.frames()},
        {"endless feedback: cut at --tail", loud_end, endless, {"--tail", "1.5"}, loud_end.frames() + 3 * half_second},
    };
    for (const Case &c : cases) {
        const Audio o = render(c.input, c.preset, c.extra);
        EXPECT_EQ(o.frames(), c.expected_frames) << c.what;
    }
}

TEST_F(RenderTest, MonoInputFeedsBothChannelsAtItsOwnRate)
{
    const Audio input = music(22050, 1, 0.5);
    const Audio o = render(input, DRY_PRESET);
    ASSERT_EQ(o.rate, 22050);
    ASSERT_EQ(o.channels, 2);
    ASSERT_GE(o.frames(), input.frames());
    for (size_t i = 0; i < input.frames(); i++) {
        ASSERT_NEAR(o.at(i, 0), input.samples[i], 1e-6f) << "frame " << i;
        ASSERT_NEAR(o.at(i, 1), input.samples[i], 1e-6f) << "frame " << i;
    }
}

TEST_F(RenderTest, OutputTypeFromExtensionAndBits)
{
    write_audio(in, music(48000, 2, 0.3), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const struct {
        const char *name;
        std::vector<std::string> extra;
        int format;
    } cases[] = {
        {"o.wav", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"o16.wav", {"--bits", "16"}, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"o.flac", {"--bits", "24"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"o.aiff", {"--bits", "32f"}, SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
        {"o.ogg", {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{"render", in, dir / c.name, "--preset", "clean"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Result r = vemo(dir, args);
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        SF_INFO info{};
        SNDFILE *f = sf_open((dir / c.name).c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << c.name;
        sf_close(f);
        EXPECT_EQ(info.format, c.format) << c.name;
        EXPECT_EQ(info.channels, 2) << c.name;
        EXPECT_EQ(info.samplerate, 48000) << c.name;
    }
}

TEST_F(RenderTest, ReplacesAnExistingOutputKeepingItsPermissions)
{
    spit(out, "an older render");
    chmod(out.c_str(), 0640);
    const Audio o = render(music(48000, 2, 0.2), DRY_PRESET);
    EXPECT_EQ(o.channels, 2);
    struct stat st{};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav", "out.wav", "p.json"})) << "no temporary file left";
}

TEST_F(RenderTest, WritingThroughASymbolicLinkReplacesItsTarget)
{
    spit(dir / "real.wav", "old");
    fs::create_symlink("real.wav", dir / "link.wav");
    write_audio(in, music(48000, 2, 0.2));
    const Result r = vemo(dir, {"render", in, dir / "link.wav", "--preset", "clean"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "link.wav"));
    EXPECT_EQ(read_audio(dir / "real.wav").channels, 2);
}

TEST_F(RenderTest, ProgressBarOnlyOnATerminal)
{
    // A minute in one-frame blocks lasts well past the moment after which the bar appears, on any
    // machine; the job is interrupted once the bar is seen.
    write_audio(in, music(48000, 1, 60.0), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    {
        TerminalReader term(master);
        const std::string tty = ttyname(slave);
        const pid_t pid = spawn_with({"/dev/null", dir / "stdout.txt", tty, {}, false},
                                     {"render", in, out, "--preset", "ambient-shimmer", "--block", "1"});
        const bool bar = term.wait_for("%", 60);
        kill(pid, SIGINT);
        EXPECT_EQ(wait_exit(pid), 130);
        EXPECT_TRUE(bar) << term.text();
        EXPECT_NE(term.text().find("rendering ["), std::string::npos) << term.text();
    }
    close(slave);
    close(master);

    write_audio(in, music(48000, 1, 6.0), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const Result r = vemo(dir, {"render", in, out, "--preset", "ambient-shimmer", "--block", "4", "--tail", "0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "") << "no bar when standard error is a file";
    EXPECT_NE(r.out.find("real time"), std::string::npos) << "the summary on standard output";
}

TEST_F(RenderTest, CtrlCStopsWithoutTouchingTheOutput)
{
    // Two minutes in one-frame blocks: seconds of work on any machine, so the signal lands in the middle.
    Audio longer = music(48000, 1, 120.0);
    write_audio(in, longer, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    spit(out, "keep me");
    const pid_t pid = spawn_vemo(dir, {"render", in, out, "--preset", "ambient-shimmer", "--block", "1"});
    // Interrupt once the temporary output exists, that is in the middle of writing.
    bool writing = false;
    for (int i = 0; i < 1000 && !writing; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (const auto &name : dir.entries()) writing = writing || name.find(".vemo-") != std::string::npos;
    }
    EXPECT_TRUE(writing) << "no temporary file appeared";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(pid, SIGINT);
    const Result r = wait_vemo(dir, pid);
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(out), "keep me");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav", "out.wav"})) << "no temporary file left";
}

} // namespace
