// vemo render end to end: lengths and tails, channels and rates, the delay's repeats, replacing
// an existing output, and Ctrl-C in the middle of a render.
#include "cli_kit.h"
#include "../testkit/residue.h"

#include <chrono>
#include <pty.h>
#include <sys/stat.h>
#include <thread>

using namespace clikit;

namespace {

// This is 10^(-90/20), the amplitude for -90 dB relative to a full scale of 1.0.
constexpr float QUIET = 3.16227766e-5f; // -90 dBFS, where a tail counts as rung out

// Everything off: the output is the input.
const char *DRY_PRESET = R"({"name": "dry", "params": {"dly_type": "off", "rev_type": "off"}})";

// One plain digital delay: 0.25 s, feedback 0.5, dry and wet both at full level, no filters.
const char *ECHO_PRESET = R"({"name": "echo", "params": {
    "dly_type": "digital", "dly_time": 0.25, "dly_fb": 0.5, "dly_mix": 0.5, "dly_hicut": 20000,
    "dly_locut": 20, "dly_color": 0, "dly_moddepth": 0, "rev_type": "off"}})";

// Each test gets its own scratch folder. dir must stay declared before in and out, because members
// are initialized in declaration order and both paths are built from it.
struct RenderTest : ::testing::Test {
    Scratch dir;
    fs::path in = dir / "in.wav", out = dir / "out.wav";

    // Writes the input and the preset, runs the command and returns the decoded result. Each call
    // overwrites the same three files, so a test that compares renders keeps the returned Audio
    // objects and not the paths. The output is 32-bit float, which lets tests compare samples
    // without the rounding of an integer format.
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

    // At 44100 Hz the click sits at frame 22050 and the period is 11025 frames, so the repeats
    // belong at 33075 and 44100. The second is already the first frame past the 1 s input and
    // exists only because a tail is rendered.
    const size_t at = static_cast<size_t>(0.5 * rate), period = static_cast<size_t>(0.25 * rate);
    for (int ch = 0; ch < 2; ch++) {
        EXPECT_NEAR(o.at(at, ch), 0.5f, 0.01f) << "the dry click";
        EXPECT_NEAR(o.at(at + period, ch), 0.5f, 0.025f) << "first repeat, 0.25 s later at full wet level";
        EXPECT_NEAR(o.at(at + 2 * period, ch), 0.25f, 0.0125f) << "second repeat, feedback 0.5";
        float between = 0.0f;
        // Eight frames next to the click and next to its repeat are left out, so that a slight
        // spread of either does not count as sound between them.
        for (size_t i = at + 8; i < at + period - 8; i++) between = std::max(between, std::fabs(o.at(i, ch)));
        EXPECT_LT(between, 0.005f) << "nothing between the click and its repeat";
    }
    // The tail runs until the delay time plus 0.3 s under -90 dBFS: repeats go on well past the
    // 1 s input.
    const size_t sound_end = end_of_sound(o, QUIET);
    // Repeat k has the level 0.5^k. Repeat 14 is 6.1e-5, still over QUIET, and repeat 15 is
    // 3.05e-5, just under it. By level alone the sound therefore lasts until 0.5 + 14 * 0.25 = 4
    // s, well beyond the 2 s asked for here.
    EXPECT_GT(sound_end, static_cast<size_t>(2.0 * rate));
    // 0.55 s is the delay time of 0.25 s plus 0.3 s, or 24255 frames. The wait has to be longer
    // than one period, or the gap between two repeats would be taken for the end.
    EXPECT_EQ(o.frames(), sound_end + static_cast<size_t>(0.55 * rate));
}

TEST_F(RenderTest, RepeatsFartherApartThanHalfASecondAreAllInTheFile)
{
    const int rate = 16000;
    // The click is the very first frame of a 0.05 s input, so repeat k lies at k periods from the
    // start of the file, and the longest possible output is 0.05 + 12 = 12.05 s.
    const Audio input = click(rate, 1, 0.05, 0.0, 0.5f);
    for (double time : {0.6, 1.0, 2.0, 5.0}) {
        SCOPED_TRACE(time);
        const std::string t = std::to_string(time);
        const Audio o = render(input, ECHO_PRESET, {"--set", "dly_time=" + t, "--tail", "12"});
        // Rounding keeps a product that lands just under a whole number from losing a frame, which
        // truncation would do.
        const size_t period = static_cast<size_t>(std::lround(time * rate));
        // Repeats at full wet level, halved by the feedback each time.
        for (size_t k = 1; k * period + 8 < static_cast<size_t>(12.05 * rate); k++) {
            // The repeat is the largest sample within about 8 frames of its expected place. Since
            // k starts at 1 and a period is thousands of frames, the subtraction cannot wrap below
            // zero. Frames beyond the end of the file count as silence.
            float repeat = 0.0f;
            for (size_t i = k * period - 8; i < k * period + 8 && i < o.frames(); i++)
                repeat = std::max(repeat, std::fabs(o.at(i, 0)));
            // Repeat 1 is expected at 0.5, repeat 2 at 0.25 and repeat 3 at 0.125.
            EXPECT_NEAR(repeat, 0.5f * std::pow(0.5f, static_cast<float>(k - 1)), 0.02f) << "repeat " << k;
        }
        const size_t sound_end = end_of_sound(o, QUIET);
        // Whichever limit comes first sets the length. At 0.6 s the last repeat over QUIET is
        // number 14 at 8.4 s, and 0.9 s more gives 9.3 s, under the cap. At 1 s a repeat still
        // sounds at 12 s, and 1.3 s more would pass 12.05 s, so the file is cut at 800 + 192000
        // frames.
        if (sound_end + static_cast<size_t>((time + 0.3) * rate) < static_cast<size_t>(12.05 * rate))
            EXPECT_EQ(o.frames(), sound_end + static_cast<size_t>(std::lround((time + 0.3) * rate)));
        else
            EXPECT_EQ(o.frames(), input.frames() + static_cast<size_t>(12 * rate)) << "cut at --tail";
    }
}

TEST_F(RenderTest, AReverbTailEndsSoonAfterItFallsUnderTheQuietLevel)
{
    const int rate = 48000;
    const char *plate = R"({"name": "plate", "params": {"dly_type": "off", "rev_type": "plate",
                            "rev_decay": 0.5, "rev_mix": 0.4}})";
    const Audio o = render(click(rate, 2, 0.2, 0.05, 0.5f), plate);
    const size_t sound_end = end_of_sound(o, QUIET);
    // The input is only 0.2 s long, so sound after 1 s can come from nothing but the reverb.
    EXPECT_GT(sound_end, static_cast<size_t>(1.0 * rate)) << "the reverb rang";
    // With the delay off there is no repeat to wait for, and the quiet stretch at the end is half
    // a second, 24000 frames.
    EXPECT_EQ(o.frames(), sound_end + static_cast<size_t>(0.5 * rate));
}

TEST_F(RenderTest, StartsOnThePresetFromTheFirstSampleAtEveryBlockSize)
{
    const int rate = 48000;
    const Audio input = music(rate, 2, 1.0);
    // A silent output gain is silent from the first sample, not after a glide from the engine's 1.
    EXPECT_EQ(peak(render(input, ECHO_PRESET, {"--set", "outgain=0", "--tail", "0"})), 0.0f);

    // A chain whose sound does not depend on the block size: the same samples from the first on.
    const char *chain = R"({"name": "chain", "params": {"cmp_type": "studio", "cmp_mix": 0.7,
        "amp_type": "crunch", "amp_gain": 0.4, "amp_cab": 2, "ingain": 0.8, "outgain": 0.6,
        "dly_type": "tape", "dly_time": 0.2, "dly_mix": 0.4, "rev_type": "plate", "rev_decay": 0.5,
        "rev_mix": 0.3, "width_out": 1.5}})";
    // One-frame blocks serve as the reference. A parameter that glides, or is applied only at a
    // block boundary, would make the larger blocks differ from it.
    const Audio ref = render(input, chain, {"--block", "1", "--tail", "1"});
    for (const char *block : {"256", "1024"}) {
        const Audio o = render(input, chain, {"--block", block, "--tail", "1"});
        // Equal lengths have to be settled first, since the loop below indexes both renders by the
        // reference's length.
        ASSERT_EQ(o.frames(), ref.frames()) << block;
        // The samples of the two channels are interleaved, hence twice the frame count. The
        // comparison is exact, and ASSERT stops at the first difference instead of printing
        // thousands.
        for (size_t i = 0; i < 2 * ref.frames(); i++)
            ASSERT_EQ(o.samples[i], ref.samples[i]) << "block " << block << ", sample " << i;
    }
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
    // The click comes at 0.1 s of 2 s, which leaves 1.9 s of silence inside the input itself. That
    // is longer than the half second of quiet a render waits for, so nothing has to be added.
    const Audio quiet_end = click(rate, 2, 2.0, 0.1, 0.5f);
    // With feedback at 1 the repeats do not decay, the quiet rule is not met, and the cap given by
    // --tail has to end the file.
    const char *endless = R"({"name": "endless", "params": {"dly_type": "digital", "dly_fb": 1, "dly_mix": 0.5,
                              "dly_hicut": 20000, "dly_locut": 20, "rev_type": "off"}})";
    // The expected lengths follow from a 48000-frame input: a half second of tail gives 72000
    // frames, and a cap of 1.5 s, three half seconds, gives 120000.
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

TEST_F(RenderTest, WarnsOnceForAStageSwitchedOnWithNothingToHear)
{
    write_audio(in, click(48000, 1, 0.1, 0.0, 0.5f));
    // The rows start from the defaults, as no preset is given. That is why rev_type=hall alone
    // meets a rev_mix of 0, and why the dly_mix=0 row is told of a digital delay it did not ask
    // for.
    const struct {
        std::vector<std::string> sets;
        std::string warning;  // empty: no warning at all
    } cases[] = {
        {{"rev_type=hall"}, "rev_type is hall but rev_mix is 0: the reverb is silent"},
        {{"rev_type=hall", "rev_mix=0.3"}, ""},
        {{"mod_type=chorus"}, "mod_type is chorus but mod_mix is 0: the modulation is silent"},
        {{"mod_type=tremolo", "mod_mix=0.5"}, "mod_type is tremolo but mod_depth is 0: the modulation does nothing"},
        {{"mod_type=chorus", "mod_mix=0.5"}, ""},
        {{"dly_mix=0"}, "dly_type is digital but dly_mix is 0: the delay is silent"},
        {{"cmp_type=opto", "cmp_mix=0"}, "cmp_type is opto but cmp_mix is 0: the compressor has no effect"},
        {{"rev_type=off"}, ""},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{"render", in, out, "--tail", "0"};
        // Each setting gets an option of its own, so the second row runs with --set rev_type=hall
        // --set rev_mix=0.3.
        for (const auto &set : c.sets) args.insert(args.end(), {"--set", set});
        const Result r = vemo(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        // Standard error is compared as a whole, so a warning printed twice, or a second one
        // beside it, fails as well.
        if (c.warning.empty())
            EXPECT_EQ(r.err, "") << c.sets[0];
        else
            EXPECT_EQ(r.err, "vemo: warning: " + c.warning + "\n") << c.sets[0];
    }
}

TEST_F(RenderTest, MonoInputFeedsBothChannelsAtItsOwnRate)
{
    const Audio input = music(22050, 1, 0.5);
    const Audio o = render(input, DRY_PRESET);
    ASSERT_EQ(o.rate, 22050);
    ASSERT_EQ(o.channels, 2);
    ASSERT_GE(o.frames(), input.frames());
    // The input has one channel, so its sample index is also its frame index. Frames after the
    // input are tail and are not compared.
    for (size_t i = 0; i < input.frames(); i++) {
        ASSERT_NEAR(o.at(i, 0), input.samples[i], 1e-6f) << "frame " << i;
        ASSERT_NEAR(o.at(i, 1), input.samples[i], 1e-6f) << "frame " << i;
    }
}

TEST_F(RenderTest, OutputTypeFromExtensionAndBits)
{
    // The input holds FLAC data under a .wav name, so the command has to recognise it by its
    // content. Nor may the input's type leak into the output, whose format is checked for each
    // name below.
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
        // libsndfile wants the format field set to zero before it opens a file for reading, which
        // the empty braces ensure.
        SF_INFO info{};
        SNDFILE *f = sf_open((dir / c.name).c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << c.name;
        sf_close(f);
        // The format value combines container and sample encoding, so one comparison covers both
        // the extension's choice and that of --bits.
        EXPECT_EQ(info.format, c.format) << c.name;
        EXPECT_EQ(info.channels, 2) << c.name;
        EXPECT_EQ(info.samplerate, 48000) << c.name;
    }
}

TEST_F(RenderTest, ReplacesAnExistingOutputKeepingItsPermissions)
{
    spit(out, "an older render");
    // Mode 0640 differs from the 0644 that a new file gets under the common umask, so an output
    // simply created afresh would not pass.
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
    // A relative link target is resolved from the folder of the link, not from the working
    // directory, so this points at the real.wav beside it.
    fs::create_symlink("real.wav", dir / "link.wav");
    write_audio(in, music(48000, 2, 0.2));
    const Result r = vemo(dir, {"render", in, dir / "link.wav", "--preset", "clean"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Replacing the link itself would leave a regular file here and the text "old" in real.wav;
    // the two checks together exclude that.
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
        // The inner block ends the reader's lifetime before the master descriptor is closed below.
        TerminalReader term(master);
        // The child opens the terminal by name. The test keeps its own slave descriptor open
        // meanwhile, because on Linux reads from the master fail once no slave descriptor is left.
        const std::string tty = ttyname(slave);
        const pid_t pid = spawn_with({"/dev/null", dir / "stdout.txt", tty, {}, false},
                                     {"render", in, out, "--preset", "ambient-shimmer", "--block", "1"});
        // The result is only stored here, so that the child is interrupted and waited for before a
        // missing bar is reported.
        const bool bar = term.wait_for("%", 60);
        kill(pid, SIGINT);
        // 130 is 128 plus 2, the number of SIGINT, as shells report a process ended by Ctrl-C.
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
    // Polls for the temporary file every 10 ms, at most 1000 times, so for roughly 10 s. Once
    // seen, the flag stays set, whatever the remaining names are.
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
    // The old content must be intact, so rendered audio may not reach the final name before the
    // render is complete.
    EXPECT_EQ(slurp(out), "keep me");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav", "out.wav"})) << "no temporary file left";
}

} // namespace

// The quality selector from the command line and from a preset: the same samples either way, and
// a 5 kHz tone through the lead amp at full gain folds back far less in studio. Every harmonic of
// 5 kHz lies at or above it, so what the output carries between 100 Hz and 4.5 kHz is aliasing.
TEST_F(RenderTest, StudioQualityFromTheCommandLineOrAPreset)
{
    const int rate = 48000;
    Audio tone{rate, 1, {}};
    // One second of tone at half scale. Distortion adds multiples of 5 kHz, and those above 24 kHz
    // fold back: the ninth, 45 kHz, lands at 48 - 45 = 3 kHz, inside the measured band.
    for (int i = 0; i < rate; i++) tone.samples.push_back(0.5f * static_cast<float>(std::sin(2.0 * M_PI * 5000.0 * i / rate)));
    const char *lead = R"({"name": "lead", "params": {"amp_type": "lead", "amp_gain": 1, "dly_type": "off"}})";
    const char *lead_studio =
        R"({"name": "lead", "params": {"amp_type": "lead", "amp_gain": 1, "dly_type": "off", "quality": "studio"}})";
    // Without a tail the render keeps the tone's 48000 frames, so the measurement below covers
    // sound and not a fading end.
    const Audio exact = render(tone, lead, {"--tail", "0"});
    const Audio studio = render(tone, lead, {"--tail", "0", "--set", "quality=studio"});
    const Audio from_preset = render(tone, lead_studio, {"--tail", "0"});
    EXPECT_EQ(studio.samples, from_preset.samples);

    // Energy between 100 Hz and 4.5 kHz against all of it, in the left channel's last half second.
    const auto in_band_db = [](const Audio &a) {
        std::vector<float> left(a.frames());
        for (size_t i = 0; i < a.frames(); i++) left[i] = a.at(i, 0);
        // Skips the first half second, where the onset would add energy of its own. The render
        // must have at least 24000 frames, or this unsigned subtraction wraps.
        const size_t from = left.size() - 24000;
        const double above_100 = band_energy(left, from, left.size(), 48000, 100.0);
        const double above_4500 = band_energy(left, from, left.size(), 48000, 4500.0);
        // The energy above 100 Hz less that above 4500 Hz leaves the band between them, taken
        // relative to the whole. A share of one ten-thousandth reads as -40 dB, one millionth as
        // -60 dB.
        return 10.0 * std::log10((above_100 - above_4500) / band_energy(left, from, left.size(), 48000, 0.0));
    };
    const double exact_db = in_band_db(exact), studio_db = in_band_db(studio);
    // The first bound makes sure that the plain render does alias; without it, a low studio figure
    // would prove little. Together the bounds demand a gap of more than 20 dB.
    EXPECT_GT(exact_db, -40.0);
    EXPECT_LT(studio_db, -60.0);
    std::printf("5 kHz through the lead at full gain, aliasing under 4.5 kHz: exact %.1f dB, studio %.1f dB\n", exact_db,
                studio_db);

    const Result bad = vemo(dir, {"render", in, out, "--set", "quality=best"});
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.err.find("studio"), std::string::npos) << "names the values it takes: " << bad.err;
}
