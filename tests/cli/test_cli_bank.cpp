// The user preset bank, tap tempo and MIDI of vemo live through the real binary: `vemo presets` with
// a user folder and a broken file in it, s saving a preset on a terminal that --preset then finds
// (atomically, never over another), b tapping a tempo, mapping files refused with their fault, and
// what happens without a sequencer.
#include "cli_kit.h"
#include "seq_sender.h"

#include <nlohmann/json.hpp>
#include <pty.h>
#include <sys/stat.h>

using namespace clikit;

namespace {

class BankTest : public ::testing::Test {
protected:
    Scratch dir;
    void SetUp() override
    {
        fs::create_directories(dir / "presets");
        // The sequencer as the system's configuration has it, beside the test's own device.
        spit(dir / "asoundrc", "pcm.tnull { type null }\nseq.default { type hw }\n");
    }
    std::vector<std::string> env() const
    {
        return {"ALSA_CONFIG_PATH=" + (dir / "asoundrc").string(), "VEMO_PRESET_DIR=" + (dir / "presets").string(),
                "XDG_CONFIG_HOME=" + (dir / "config").string()};
    }
    Result run(const std::vector<std::string> &args)
    {
        return wait_vemo(dir, spawn_vemo(dir, args, env()), 60.0);
    }
    // vemo live on the null device for a moment, then Ctrl-C.
    Result live_briefly(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"live", "--play", "tnull", "--capture", "none"});
        const pid_t pid = spawn_vemo(dir, args, env());
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        kill(pid, SIGINT);
        return wait_vemo(dir, pid, 20.0);
    }
};

TEST_F(BankTest, PresetsListsUserPresetsFirstAndSkipsABrokenOne)
{
    spit(dir / "presets" / "02-lead.json",
         R"({"name": "my lead", "description": "mine", "params": {"amp_type": "lead"}})");
    spit(dir / "presets" / "01-broken.json", R"({"name": "broken", "params": {"dly_fb": "lots"}})");
    spit(dir / "presets" / "03-soft.json", R"({"name": "soft", "tap_division": "dotted_eighth"})");
    spit(dir / "presets" / "notes.txt", "not a preset");
    const Result r = run({"presets"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("01-broken.json: key 'dly_fb': expected a number, got a string; skipped"), std::string::npos)
        << r.err;
    std::istringstream lines(r.out);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    ASSERT_GE(rows.size(), 3u) << r.out;
    EXPECT_TRUE(rows[0].starts_with("my lead ")) << rows[0];
    EXPECT_NE(rows[0].find("  0  [user 02-lead.json] mine"), std::string::npos) << rows[0];
    EXPECT_NE(rows[1].find("  1  [user 03-soft.json]"), std::string::npos) << rows[1];
    EXPECT_NE(rows[2].find("  2  "), std::string::npos) << "the built-in ones after: " << rows[2];
    EXPECT_EQ(rows[2].find("[user"), std::string::npos) << rows[2];

    // --preset finds a user preset by its name or by its file name without the number.
    write_audio(dir / "in.wav", click(48000, 1, 0.05, 0.01, 0.5f));
    for (const char *name : {"soft", "lead"}) {
        const Result rr = run({"render", dir / "in.wav", dir / "out.wav", "--preset", name, "--tail", "0"});
        EXPECT_EQ(rr.status, 0) << name << ": " << rr.err;
    }
    const Result shown = run({"presets", "show", "soft"});
    EXPECT_NE(shown.out.find("\"tap_division\": \"dotted_eighth\""), std::string::npos) << shown.out;
}

// Tapping b at 120 BPM on a preset of dotted eighths, then s saving the settings under a new name;
// the same name again is refused and Escape cancels; the saved preset loads by name.
TEST_F(BankTest, TapThenSaveOnATerminal)
{
    if (under_emulator()) GTEST_SKIP() << "taps timed to a few ms: too tight for vemo under an emulator";
    spit(dir / "presets" / "01-mine.json", R"({"name": "mine", "tap_division": "dotted_eighth"})");
    int master = -1, slave = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 200; // room for the tap fields
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    const std::string tty = ttyname(slave);
    TerminalReader term(master);
    const pid_t pid = spawn_with({tty, tty, tty, env(), true},
                                 {"live", "--play", "tnull", "--capture", "none", "--preset", "mine"});
    ASSERT_TRUE(term.wait_for("ON mine |", 10)) << term.text();
    // The taps' own times: on a loaded machine the sleeps between them run long.
    std::chrono::steady_clock::time_point first_tap, last_tap;
    for (int i = 0; i < 4; i++) {
        if (i) std::this_thread::sleep_for(std::chrono::milliseconds(500));
        (i == 0 ? first_tap : last_tap) = std::chrono::steady_clock::now();
        ASSERT_EQ(write(master, "b", 1), 1);
    }
    const double interval_s = std::chrono::duration<double>(last_tap - first_tap).count() / 3.0;
    ASSERT_TRUE(term.wait_for(" ms dotted_eighth", 5)) << term.text();
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the last tap drawn
    const std::string text = term.text();
    // The last drawing shows the tempo of all four taps: "tap 120 BPM | delay 375 ms dotted_eighth".
    const size_t end = text.rfind(" ms dotted_eighth");
    const size_t start = text.rfind("tap ", end);
    ASSERT_NE(start, std::string::npos) << text;
    int bpm = 0, delay_ms = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + start, "tap %d BPM | delay %d ms", &bpm, &delay_ms), 2) << text.substr(start);
    // About 0.5 s apart, the mean interval as written within 8 % (vemo reads each key when it is
    // scheduled); a dotted eighth is three quarters of it, far from a quarter or an eighth.
    EXPECT_NEAR(bpm, 60.0 / interval_s, 0.08 * 60.0 / interval_s) << "taps " << interval_s << " s apart";
    EXPECT_NEAR(delay_ms, 750.0 * interval_s, 0.08 * 750.0 * interval_s) << "taps " << interval_s << " s apart";
    EXPECT_NEAR(interval_s, 0.5, 0.1);

    ASSERT_EQ(write(master, "s", 1), 1);
    ASSERT_TRUE(term.wait_for("save as (Enter saves, Escape cancels): _", 5)) << term.text();
    ASSERT_EQ(write(master, "Tapped\r", 7), 7);
    ASSERT_TRUE(term.wait_for("02-Tapped.json (program 1)", 5)) << term.text();
    EXPECT_TRUE(term.wait_for("ON Tapped |", 5)) << term.text();
    ASSERT_EQ(write(master, "sTapped\r", 8), 8);
    EXPECT_TRUE(term.wait_for("save: 'Tapped' is taken by", 5)) << term.text();
    ASSERT_EQ(write(master, "\x1b", 1), 1);
    EXPECT_TRUE(term.wait_for("save cancelled", 5)) << term.text();
    ASSERT_EQ(write(master, "q", 1), 1);
    EXPECT_EQ(wait_exit(pid, 20.0), 0);
    close(slave);
    close(master);

    std::vector<std::string> files;
    for (const auto &e : fs::directory_iterator(dir / "presets")) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"01-mine.json", "02-Tapped.json"})) << "no temporary file left";
    struct stat st{};
    ASSERT_EQ(stat((dir / "presets" / "02-Tapped.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0044, 0044u) << "readable as any new file, not private like a temporary one";

    const Result shown = run({"presets", "show", "Tapped"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    const auto saved = nlohmann::json::parse(shown.out);
    EXPECT_NEAR(saved["params"]["dly_time"].get<double>(), delay_ms / 1000.0, 0.0006);
    EXPECT_EQ(saved["tap_division"], "dotted_eighth");
    write_audio(dir / "in.wav", click(48000, 1, 0.05, 0.01, 0.5f));
    const Result rendered = run({"render", dir / "in.wav", dir / "out.wav", "--preset", "Tapped", "--tail", "0"});
    EXPECT_EQ(rendered.status, 0) << rendered.err;
}

TEST_F(BankTest, MappingFileFaultsEndVemoBeforeTheAudio)
{
    const struct {
        const char *text;
        std::vector<const char *> said;
    } cases[] = {
        {"{\"dly_mix\": ", {"invalid JSON"}},
        {"[1]", {"a MIDI mapping is a JSON object"}},
        {R"({"dly_mix": {"cc": 1}, "dly_mix": {"cc": 2}})", {"key 'dly_mix' given twice"}},
        {R"({"dly_tme": {"cc": 1}})", {"key 'dly_tme': no parameter dly_tme; did you mean dly_time?"}},
        {R"({"dly_mix": 20})", {"key 'dly_mix': expected an object such as {\"cc\": 20}, got number"}},
        {R"({"dly_mix": {"channel": 2}})", {"key 'dly_mix': no \"cc\""}},
        {R"({"dly_mix": {"cc": 130}})", {"key 'dly_mix': 'cc': 130 is outside 0..127"}},
        {R"({"dly_mix": {"cc": 1.5}})", {"'cc': expected a whole number 0..127, got 1.5"}},
        {R"({"dly_mix": {"cc": 1, "channel": 0}})", {"'channel': 0 is outside 1..16"}},
        {R"({"dly_mix": {"cc": 1, "chanel": 2}})", {"'chanel': unknown key", "did you mean channel?"}},
        {R"({"dly_type": {"cc": 1, "max": "tap"}})", {"'max': unknown value 'tap'", "did you mean tape?"}},
        {R"({"dly_mix": {"cc": 1, "mode": "toggle"}})", {"'mode': only switches"}},
        {R"({"freeze": {"cc": 1, "min": 0}})", {"'min': a switch has no range"}},
        {R"({"freeze": {"cc": 1, "mode": "latch"}})", {"'mode': expected \"toggle\" or \"momentary\", got \"latch\""}},
    };
    for (const auto &c : cases) {
        spit(dir / "map.json", c.text);
        const Result r = run({"live", "--play", "tnull", "--capture", "none", "--midi-map", dir / "map.json"});
        EXPECT_EQ(r.status, 1) << c.text;
        EXPECT_NE(r.err.find((dir / "map.json").string() + ": "), std::string::npos) << r.err;
        for (const char *piece : c.said) EXPECT_NE(r.err.find(piece), std::string::npos) << c.text << "\n" << r.err;
        EXPECT_EQ(r.out.find("playback:"), std::string::npos) << "no device opened: " << r.out;
    }
}

// Without a sequencer vemo plays on after one line saying so; a connection asked for that cannot be
// made ends it.
TEST_F(BankTest, MidiWithoutASequencer)
{
    const Result asked = run({"live", "--play", "tnull", "--capture", "none", "--midi", "nosuchclient:0"});
    EXPECT_EQ(asked.status, 1);
    EXPECT_NE(asked.err.find("vemo: MIDI: "), std::string::npos) << asked.err;
    if (fs::exists("/dev/snd/seq")) GTEST_SKIP() << "this machine has a sequencer (/dev/snd/seq): no warning to see";
    const Result r = live_briefly({});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("MIDI: no ALSA sequencer"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("; playing on without MIDI\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("MIDI:"), r.out.rfind("MIDI:")) << "one line: " << r.out;
    EXPECT_NE(r.out.find("stopped after"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("ALSA lib"), std::string::npos) << "alsa-lib's own lines stay quiet: " << r.err;
    const Result without = live_briefly({"--midi", "none"});
    EXPECT_EQ(without.status, 0) << without.err;
    EXPECT_EQ(without.out.find("MIDI:"), std::string::npos) << "--midi none: no MIDI line: " << without.out;
}

// A controller of the test's own on the sequencer, connected with --midi: Program Change picks a
// preset of the bank, a momentary footswitch holds freeze, a tap footswitch sets the tempo.
TEST_F(BankTest, AControllerOnTheSequencerDrivesLive)
{
    if (!fs::exists("/dev/snd/seq")) GTEST_SKIP() << "no /dev/snd/seq here (the snd-seq kernel module is not loaded)";
    SeqSender pedal("vemo-test-pedal-" + std::to_string(getpid()));
    ASSERT_TRUE(pedal.ok()) << pedal.error();
    spit(dir / "presets" / "01-bare.json", R"({"name": "bare", "params": {"amp_type": "off"}})");
    spit(dir / "presets" / "02-drive.json", R"({"name": "drive", "params": {"amp_type": "fuzz"}})");
    fs::create_directories(dir / "config" / "vemo");
    spit(dir / "config" / "vemo" / "midi.json",
         R"({"freeze": {"cc": 64, "mode": "momentary"}, "tap": {"cc": 80}})");
    const pid_t pid = spawn_vemo(dir,
                                 {"live", "--play", "tnull", "--capture", "none", "--preset", "bare", "--midi",
                                  "vemo-test-pedal-" + std::to_string(getpid()) + ":0"},
                                 env());
    const auto pause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    pause(1500);
    EXPECT_TRUE(pedal.send({0xC0, 1}));
    pause(1200);
    EXPECT_TRUE(pedal.send({0xB0, 64, 127}));
    pause(1200);
    for (int press = 0; press < 4; press++) { // 120 BPM
        EXPECT_TRUE(pedal.send({0xB0, 80, 127}));
        EXPECT_TRUE(pedal.send({0xB0, 80, 0}));
        pause(500);
    }
    pause(1200);
    kill(pid, SIGINT);
    const Result r = wait_vemo(dir, pid, 20.0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("MIDI map: " + (dir / "config" / "vemo" / "midi.json").string() + " (2 controls)"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ON bare |"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ON drive |"), std::string::npos) << "program 1: " << r.out;
    EXPECT_NE(r.out.find("ON FROZEN drive |"), std::string::npos) << "CC 64 held: " << r.out;
    int bpm = 0;
    const size_t tap_at = r.out.rfind("| tap ");
    ASSERT_NE(tap_at, std::string::npos) << r.out;
    EXPECT_EQ(std::sscanf(r.out.c_str() + tap_at, "| tap %d BPM", &bpm), 1) << r.out;
    EXPECT_NEAR(bpm, 120, 10) << r.out;
}

} // namespace
