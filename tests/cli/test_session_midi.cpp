// The session's MIDI handling, fed from memory since no sequencer runs in a test: Program Change
// over the bank, Control Change through a mapping file (ranges, selectors, switches), tap tempo by
// control and by function, learning that writes a mapping which loads back, and malformed messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bank.h"
#include "midi_map.h"
#include "session.h"
#include "tap.h"

namespace fs = std::filesystem;

namespace {

void spit(const fs::path &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }

std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

MidiMessage msg(std::initializer_list<int> bytes, double time_s = 0.0)
{
    MidiMessage m{{0, 0, 0}, static_cast<int>(bytes.size()), time_s};
    int i = 0;
    for (int b : bytes)
        if (i < 3) m.bytes[i++] = static_cast<unsigned char>(b);
    return m;
}

MidiMessage cc(int channel, int number, int value, double time_s = 0.0)
{
    return msg({0xB0 | (channel - 1), number, value}, time_s);
}

// A session on a real engine, with its own preset folder and mapping file.
class SessionMidi : public ::testing::Test {
protected:
    fs::path dir;
    Eng *g = nullptr;
    SessionOptions options;

    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "vemo-session-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        fs::create_directories(dir / "presets");
        setenv("VEMO_PRESET_DIR", (dir / "presets").c_str(), 1);
        options.midi_map = (dir / "midi.json").string();
        g = eng_create(48000, 256);
        ASSERT_NE(g, nullptr);
    }
    void TearDown() override
    {
        eng_destroy(g);
        unsetenv("VEMO_PRESET_DIR");
        fs::remove_all(dir);
    }
    void keys(Session &s, const std::string &typed)
    {
        for (char c : typed) s.key(c);
    }
};

TEST_F(SessionMidi, ControlChangesMoveMappedParametersOverTheirRanges)
{
    spit(dir / "midi.json", R"({"dly_mix": {"cc": 20, "channel": 2, "min": 0.2, "max": 0.6},
                               "dly_type": {"cc": 21, "min": "digital", "max": "shimmer"},
                               "rev_mix": {"cc": 22, "min": 1, "max": 0}})");
    Session s(options, g);
    const struct {
        MidiMessage m;
        int param;
        float expected;
    } cases[] = {
        {cc(2, 20, 0), P_DLY_MIX, 0.2f},
        {cc(2, 20, 127), P_DLY_MIX, 0.6f},
        {cc(2, 20, 64), P_DLY_MIX, 0.2f + 0.4f * 64.0f / 127.0f},
        {cc(1, 20, 0), P_DLY_MIX, 0.2f + 0.4f * 64.0f / 127.0f}, // another channel: not this control
        {cc(5, 21, 0), P_DLY_TYPE, 1.0f},                        // no channel given: any channel
        {cc(5, 21, 127), P_DLY_TYPE, 6.0f},
        {cc(5, 21, 70), P_DLY_TYPE, 4.0f},                       // selectors land on whole values
        {cc(1, 22, 127), P_REV_MIX, 0.0f},                       // a reversed range
    };
    for (const auto &c : cases) {
        s.midi(c.m);
        EXPECT_FLOAT_EQ(s.sent()[c.param], c.expected) << "CC " << int(c.m.bytes[1]) << " value " << int(c.m.bytes[2]);
    }
}

TEST_F(SessionMidi, FootswitchesToggleOrFollowAndTapSetsTheDelay)
{
    spit(dir / "midi.json", R"({"on": {"cc": 80}, "freeze": {"cc": 64, "mode": "momentary"},
                               "gate": {"cc": 82, "mode": "toggle"}, "tap": {"cc": 83}})");
    Session s(options, g);
    ASSERT_EQ(s.midi_map().size(), 4u);
    const struct {
        MidiMessage m;
        int param;
        float expected;
    } steps[] = {
        {cc(1, 80, 127), P_ON, 0.0f},     // a press flips the chain off
        {cc(1, 80, 0), P_ON, 0.0f},       // the release does nothing
        {cc(1, 80, 100), P_ON, 1.0f},     // the next press flips it back
        {cc(1, 80, 127), P_ON, 1.0f},     // still down: no new press
        {cc(1, 64, 127), P_FREEZE, 1.0f}, // momentary: held
        {cc(1, 64, 63), P_FREEZE, 0.0f},  // released below 64
        {cc(1, 82, 127), P_GATE, 1.0f},   // a switch of the chain beyond the session's own
        {cc(1, 82, 0), P_GATE, 1.0f},
        {cc(1, 82, 127), P_GATE, 0.0f},
    };
    for (const auto &st : steps) {
        s.midi(st.m);
        EXPECT_EQ(s.sent()[st.param], st.expected) << "CC " << int(st.m.bytes[1]) << " value " << int(st.m.bytes[2]);
    }
    // Presses of the tap control 0.4 s apart (150 BPM): a quarter of 0.4 s from the second press on.
    const float before = s.sent()[P_DLY_TIME];
    s.midi(cc(1, 83, 127, 100.0));
    s.midi(cc(1, 83, 0, 100.1));
    EXPECT_EQ(s.sent()[P_DLY_TIME], before) << "one tap sets nothing";
    s.midi(cc(1, 83, 127, 100.4));
    s.midi(cc(1, 83, 0, 100.5));
    s.midi(cc(1, 83, 127, 100.8));
    EXPECT_NEAR(s.sent()[P_DLY_TIME], 0.4f, 1e-5f);
}

TEST(TapTempo, MeanOfTheLastTapsAPauseStartsANewCount)
{
    const struct {
        std::vector<double> taps;
        TapDivision division;
        double bpm;     // 0: no tempo yet
        double delay_s;
    } cases[] = {
        {{0.0}, TapDivision::Quarter, 0.0, 0.0},
        {{0.0, 0.5}, TapDivision::Quarter, 120.0, 0.5},
        {{0.0, 0.5}, TapDivision::DottedEighth, 120.0, 0.375},
        {{0.0, 0.5}, TapDivision::Eighth, 120.0, 0.25},
        // The last four taps count: the early slow interval is forgotten; 0.48, 0.5, 0.52 average 0.5.
        {{0.0, 1.0, 1.48, 1.98, 2.5}, TapDivision::Quarter, 120.0, 0.5},
        // A pause of more than 3 s: the tap after it begins a new count.
        {{0.0, 0.5, 4.0}, TapDivision::Quarter, 0.0, 0.0},
        {{0.0, 0.5, 4.0, 4.6}, TapDivision::Quarter, 100.0, 0.6},
        // The slowest count: 3 s, 20 BPM, still inside dly_time's range.
        {{0.0, 3.0}, TapDivision::Quarter, 20.0, 3.0},
    };
    for (const auto &c : cases) {
        TapTempo t;
        ParamBlock p = default_block();
        TapResult r;
        for (double time : c.taps) r = tap_tempo(t, time, c.division, p.data());
        const std::string label = "taps " + std::to_string(c.taps.size()) + ", last " + std::to_string(c.taps.back());
        EXPECT_EQ(r.tempo, c.bpm > 0.0) << label;
        if (!r.tempo) continue; // dly_time keeps what the previous count set
        EXPECT_NEAR(r.bpm, c.bpm, 1e-6) << label;
        EXPECT_NEAR(p[P_DLY_TIME], c.delay_s, 1e-6) << label;
        EXPECT_FALSE(r.limited) << label;
    }
}

TEST_F(SessionMidi, ProgramChangeSelectsFromTheBankUserPresetsFirst)
{
    spit(dir / "presets" / "01-first.json", R"({"name": "first", "params": {"dly_fb": 0.11}})");
    spit(dir / "presets" / "02-second.json", R"({"name": "second", "tap_division": "eighth"})");
    spit(dir / "presets" / "03-broken.json", R"({"name": "broken", "params": {"dly_fb": "lots"}})");
    testing::internal::CaptureStderr();
    Session s(options, g);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("03-broken.json: key 'dly_fb': expected a number"), std::string::npos) << err;
    ASSERT_EQ(s.bank().size(), 2 + builtin_presets().size()) << "the broken file skipped, the others loaded";

    s.midi(msg({0xC3, 0}));
    EXPECT_EQ(s.preset().name, "first");
    EXPECT_FLOAT_EQ(s.sent()[P_DLY_FB], 0.11f);
    s.midi(msg({0xC0, 2}));
    EXPECT_EQ(s.preset().name, builtin_presets()[0].name);
    s.midi(msg({0xC0, 1}));
    EXPECT_EQ(s.preset().name, "second");
    s.tap(10.0);
    s.tap(10.5);
    EXPECT_NEAR(s.sent()[P_DLY_TIME], 0.25f, 1e-6f) << "the preset's eighth";
    testing::internal::CaptureStdout();
    s.midi(msg({0xC0, 127}));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.preset().name, "second") << "beyond the bank: no change";
    EXPECT_NE(out.find("program 127: the bank has"), std::string::npos) << out;
}

TEST_F(SessionMidi, LearningWritesAMappingThatLoadsBack)
{
    {
        Session s(options, g);
        testing::internal::CaptureStdout();
        s.key('l');
        EXPECT_NE(s.status_line(nullptr, 200, "", {}).find("move a control"), std::string::npos);
        s.midi(cc(3, 22, 5));
        keys(s, "dly_f\t");
        EXPECT_NE(s.status_line(nullptr, 200, "", {}).find("learn CC 22 ch 3 for"), std::string::npos);
        EXPECT_NE(s.status_line(nullptr, 200, "", {}).find(": dly_fb_"), std::string::npos) << "Tab completes";
        keys(s, "x\r");                     // no such parameter: the prompt stays
        keys(s, "\x7f\r");                  // Backspace, then Enter
        s.key('l');
        s.midi(cc(1, 64, 127));
        keys(s, "freeze momentary\r");
        s.key('l');
        s.midi(cc(1, 90, 0));
        keys(s, "tuner\x1b");               // Escape: nothing learned
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("learn: no parameter dly_fbx"), std::string::npos) << out;
        EXPECT_NE(out.find("learned: CC 22 on channel 3 moves dly_fb"), std::string::npos) << out;
        EXPECT_NE(out.find("learn cancelled"), std::string::npos) << out;
        s.midi(cc(3, 22, 127));
        EXPECT_FLOAT_EQ(s.sent()[P_DLY_FB], param_table()[P_DLY_FB].hi) << "the control works at once";
    }
    Session again(options, g);
    const MidiMap &map = again.midi_map();
    ASSERT_EQ(map.size(), 2u) << slurp(dir / "midi.json");
    EXPECT_EQ(map[0].target, "dly_fb");
    EXPECT_EQ(map[0].cc, 22);
    EXPECT_EQ(map[0].channel, 3);
    EXPECT_EQ(map[1].target, "freeze");
    EXPECT_EQ(map[1].mode, SwitchMode::Momentary);
    again.midi(cc(1, 64, 127));
    EXPECT_EQ(again.sent()[P_FREEZE], 1.0f);
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left.size(), 2u) << "the presets folder and midi.json, no temporary file";
}

TEST_F(SessionMidi, MalformedMessagesAreNamedAndChangeNothing)
{
    spit(dir / "midi.json", R"({"dly_mix": {"cc": 20}})");
    Session s(options, g);
    const ParamBlock before = s.sent();
    const struct {
        MidiMessage m;
        const char *said; // nullptr: ignored without a word
    } cases[] = {
        {msg({0x14, 0x40}), "[14 40]: data byte 14 without a status byte"},
        {msg({0xB0, 0x14}), "[b0 14]: a control change takes 2 data bytes, got 1"},
        {msg({0xC0}), "[c0]: a program change takes 1 data byte, got 0"},
        {msg({0xB0, 0x94, 0x10}), "[b0 94 10]: data byte 94 above 7f"},
        {msg({}), "[]: a message of 0 bytes"},
        {msg({0xF8}), nullptr},             // clock
        {msg({0x90, 60, 100}), nullptr},    // notes control nothing here
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStdout();
        s.midi(c.m);
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.said) EXPECT_NE(out.find(std::string("MIDI: malformed message ") + c.said), std::string::npos) << out;
        else EXPECT_EQ(out, "");
    }
    EXPECT_EQ(s.sent(), before);
    // A stream of the same fault shows once a second.
    testing::internal::CaptureStdout();
    for (int i = 0; i < 100; i++) s.midi(msg({0xB0, 0x14}, 50.0 + i * 0.001));
    s.midi(msg({0xB0, 0x14}, 51.5));
    const std::string out = testing::internal::GetCapturedStdout();
    size_t lines = 0;
    for (size_t at = out.find("malformed"); at != std::string::npos; at = out.find("malformed", at + 1)) lines++;
    EXPECT_EQ(lines, 2u) << out;
}

// The last guard against replacing a preset: a file that appears between the name check and the
// write is kept, and no temporary file is left, nor after a write that fails.
TEST_F(SessionMidi, AtomicWritesRefuseToReplaceAndLeaveNothing)
{
    const fs::path taken = dir / "presets" / "01-lead.json";
    spit(taken, "theirs");
    try {
        write_file_atomic(taken.string(), "mine", false);
        ADD_FAILURE() << "an existing file replaced";
    } catch (const CliError &e) {
        EXPECT_NE(std::string(e.what()).find("01-lead.json: a file of that name exists; not replaced"),
                  std::string::npos) << e.what();
    }
    EXPECT_EQ(slurp(taken), "theirs");
    write_file_atomic(taken.string(), "replaced", true);
    EXPECT_EQ(slurp(taken), "replaced");
    EXPECT_THROW(write_file_atomic((dir / "no-folder" / "x.json").string(), "x", false), CliError);
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(dir / "presets")) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"01-lead.json"});
}

// The console takes messages from a source beside the keys and hands each to the session.
TEST_F(SessionMidi, TheConsoleReadsASourceIntoTheSession)
{
    spit(dir / "midi.json", R"({"dly_mix": {"cc": 7}})");
    struct Memory : MidiSource {
        std::vector<MidiMessage> waiting;
        bool next(MidiMessage &m) override
        {
            if (waiting.empty()) return false;
            m = waiting.front();
            waiting.erase(waiting.begin());
            return true;
        }
    } source;
    for (int i = 0; i < 600; i++) source.waiting.push_back(cc(1, 7, i % 128));
    source.waiting.push_back(cc(1, 7, 0));
    struct Host : ConsoleHost {
        const Memory &source;
        int ticks = 0;
        explicit Host(const Memory &m) : source(m) {}
        void report_events(const float *) override { ticks++; }
        std::string rest_fields(const float *) const override { return ""; }
        std::vector<std::string> more_fields(const float *) const override { return {}; }
        bool ended() const override { return source.waiting.empty(); }
    } host(source);
    Session s(options, g);
    float status[VEMO_STATUS_COUNT];
    testing::internal::CaptureStdout();
    run_console(s, g, host, status, {&source});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.sent()[P_DLY_MIX], 0.0f) << "every message read, the last one last";
    EXPECT_GE(host.ticks, 2) << "a flood is read in pieces, the status drawn between them";
}

} // namespace
