// Every mistake at the command line: a message that names the file, key or option and the reason,
// a non-zero exit, and no file touched or left behind.
#include "cli_kit.h"

using namespace clikit;

namespace {

// Runs the vemo command line on deliberately wrong arguments and checks how it refuses them.
// Before each test the fixture fills a scratch folder with good and broken audio files, links and
// presets, then records names and contents of the regular files. Rows of a table go through one
// check function, which turns file names into scratch paths, runs vemo and compares exit status,
// stderr, stdout and the folder with that record. The record is taken once per test, so the rows
// of a table rely on each refused run leaving the folder as it was. The last test covers the
// opposite case, values out of range that are accepted with a warning.
struct ErrorCase {
    const char *what;
    std::vector<std::string> args; // {IN} and {OUT} stand for the prepared files
    std::vector<std::string> expected; // every piece must appear in stderr
};

// GoogleTest builds a new fixture object for each TEST_F, so every test starts with its own
// scratch folder and its own record, and no test sees another's files.
class ErrorTest : public ::testing::Test {
protected:
    Scratch dir;

    void SetUp() override
    {
        write_audio(dir / "in.wav", music(48000, 2, 0.2));
        // Made as mono and then relabelled as three channels, because the samples' values do not
        // matter here, just the channel count in the file's header.
        Audio three = music(48000, 1, 0.1);
        three.channels = 3;
        // Integer division drops a partial last frame, so the sample count is a multiple of the
        // three channels: 4801 samples would become 4800, which is 1600 frames.
        three.samples.resize(three.samples.size() / 3 * 3);
        write_audio(dir / "three.wav", three);
        write_audio(dir / "slow.wav", music(4000, 1, 0.1));
        write_audio(dir / "empty.wav", Audio{48000, 2, {}});
        spit(dir / "notes.txt", "not audio at all\n");
        // {OUT} exists before the run, so a command that truncates or replaces its output before
        // it has checked its arguments shows up as changed content.
        spit(dir / "out.wav", "an earlier render");
        fs::create_directory(dir / "folder.wav");
        // A hard link is a second name for the same file, so comparing path strings cannot reveal
        // that writing to it would overwrite the input.
        fs::create_hard_link(dir / "in.wav", dir / "hardlink.wav");
        // The link's target is relative and resolves from the folder that holds the link, so it
        // leads to the in.wav written above.
        fs::create_symlink("in.wav", dir / "symlink.wav");
        // The comma after 0.3 is what makes this invalid, since JSON allows no trailing comma.
        spit(dir / "bad-json.json", R"({"name": "x", "params": {"dly_fb": 0.3,}})");
        spit(dir / "bad-key.json", R"({"name": "x", "params": {"dly_feedback": 0.3}})");
        spit(dir / "bad-top.json", R"({"name": "x", "parameters": {}})");
        spit(dir / "bad-name.json", R"({"name": "x", "params": {"rev_type": "cathedral"}})");
        spit(dir / "bad-type.json", R"({"name": "x", "params": {"dly_time": "long"}})");
        spit(dir / "bad-bool.json", R"({"name": "x", "params": {"dly_mix": true}})");
        spit(dir / "bad-array.json", R"({"name": "x", "params": {"amp_type": [1]}})");
        // 1e400 is well-formed JSON but lies beyond even a double, whose largest value is about
        // 1.8e308.
        spit(dir / "bad-number.json", R"({"name": "x", "params": {"dly_fb": 1e400}})");
        spit(dir / "bad-root.json", R"([{"name": "x"}])");
        spit(dir / "twice-top.json", R"({"name": "x", "params": {}, "name": "y"})");
        spit(dir / "twice-param.json", R"({"name": "x", "params": {"dly_fb": 0.3, "dly_mix": 0.2, "dly_fb": 0.9}})");
        // The keys differ as JSON strings, so this is caught only by a comparison that ignores
        // case, unlike the exact repeats in the two files above.
        spit(dir / "twice-case.json", R"({"name": "x", "params": {"dly_fb": 0.3, "DLY_FB": 0.9}})");
        // Must stay the last step: a file written to the folder after this would count as a change
        // in check.
        before_ = snapshot();
    }

    // Maps file name to full content for the top level of the folder. is_regular_file follows
    // links, so symbolic links are excluded explicitly; folders are left out as well, and a hard
    // link is listed as a file of its own.
    std::map<std::string, std::string> snapshot() const
    {
        std::map<std::string, std::string> files;
        for (const auto &e : fs::directory_iterator(dir.dir()))
            if (e.is_regular_file() && !e.is_symlink()) files[e.path().filename()] = slurp(e.path());
        return files;
    }

    // Uses EXPECT rather than ASSERT throughout, so one failing row still lets the remaining rows
    // run; c.what in the messages tells which row it was.
    void check(const ErrorCase &c)
    {
        std::vector<std::string> args;
        // An argument containing .json, .wav or .txt becomes a path in the scratch folder, so
        // "in.wav" gives the same path as {IN} and "nowhere/out.wav" points into a folder that was
        // not created. Everything else, such as "nosuch", "-1" or "out.mp3", is passed on
        // unchanged.
        for (const auto &a : c.args) {
            if (a == "{IN}") args.push_back(dir / "in.wav");
            else if (a == "{OUT}") args.push_back(dir / "out.wav");
            else if (a.find(".json") != std::string::npos || a.find(".wav") != std::string::npos ||
                     a.find(".txt") != std::string::npos) args.push_back(dir / a);
            else args.push_back(a);
        }
        const Result r = vemo(dir, args);
        EXPECT_NE(r.status, 0) << c.what;
        for (const auto &piece : c.expected)
            EXPECT_NE(r.err.find(piece), std::string::npos) << c.what << ": expected \"" << piece << "\" in: " << r.err;
        EXPECT_EQ(r.out, "") << c.what;
        // Comparing the whole maps catches added, removed and altered files at once. The record is
        // not renewed between rows, so a file changed by one row makes the later rows fail too;
        // look at the first failure.
        EXPECT_EQ(snapshot(), before_) << c.what << ": a file was changed, created or removed";
    }

private:
    std::map<std::string, std::string> before_;
};

TEST_F(ErrorTest, RenderInputAndOutputMistakes)
{
    const ErrorCase cases[] = {
        {"output is the input", {"render", "{IN}", "in.wav"}, {"in.wav", "is the input file"}},
        {"output is a hard link to the input", {"render", "{IN}", "hardlink.wav"}, {"hardlink.wav", "is the input"}},
        {"output is a symbolic link to the input", {"render", "{IN}", "symlink.wav"}, {"symlink.wav", "is the input"}},
        {"missing input", {"render", "missing.wav", "{OUT}"}, {"missing.wav", "No such file"}},
        {"input is not audio", {"render", "notes.txt", "{OUT}"}, {"notes.txt", "cannot read as audio"}},
        {"three channels", {"render", "three.wav", "{OUT}"}, {"three.wav", "3 channels", "mono or stereo"}},
        {"rate the engine cannot run", {"render", "slow.wav", "{OUT}"}, {"slow.wav", "4000 Hz"}},
        {"input without audio", {"render", "empty.wav", "{OUT}"}, {"empty.wav", "no audio"}},
        {"input is a folder", {"render", "folder.wav", "{OUT}"}, {"folder.wav", "folder"}},
        {"output is a folder", {"render", "{IN}", "folder.wav"}, {"folder.wav", "is a folder"}},
        {"output type unknown", {"render", "{IN}", "out.mp3"}, {"out.mp3", "'.mp3'"}},
        {"output folder missing", {"render", "{IN}", "nowhere/out.wav"}, {"out.wav", "does not exist"}},
        {"FLAC cannot hold float", {"render", "{IN}", "out.flac", "--bits", "32f"}, {"out.flac", "FLAC", "32-bit float"}},
        {"--bits for OGG", {"render", "{IN}", "out.ogg", "--bits", "16"}, {"out.ogg", "--bits"}},
        {"bad --bits", {"render", "{IN}", "{OUT}", "--bits", "8"}, {"--bits"}},
        {"--block 0", {"render", "{IN}", "{OUT}", "--block", "0"}, {"--block"}},
        {"--block above 1024", {"render", "{IN}", "{OUT}", "--block", "2048"}, {"--block"}},
        {"negative --tail", {"render", "{IN}", "{OUT}", "--tail", "-1"}, {"--tail"}},
        {"--tail not a number", {"render", "{IN}", "{OUT}", "--tail", "nan"}, {"--tail"}},
        {"missing OUT", {"render", "{IN}"}, {"OUT"}},
        {"unknown command", {"mix", "{IN}"}, {"mix"}},
    };
    for (const auto &c : cases) check(c);
}

TEST_F(ErrorTest, PresetAndSettingMistakes)
{
    // Preset rows expect the file's name along with the offending key or value. For dly_tipe both
    // suggestions are expected, as dly_type and dly_time each differ from it by one letter.
    const ErrorCase cases[] = {
        {"unknown built-in", {"render", "{IN}", "{OUT}", "--preset", "nosuch"}, {"nosuch", "vemo presets"}},
        {"missing preset file", {"render", "{IN}", "{OUT}", "--preset", "gone.json"}, {"gone.json", "no such file"}},
        {"invalid JSON", {"render", "{IN}", "{OUT}", "--preset", "bad-json.json"}, {"bad-json.json", "invalid JSON", "line 1"}},
        {"unknown parameter", {"render", "{IN}", "{OUT}", "--preset", "bad-key.json"}, {"bad-key.json", "'dly_feedback'", "unknown parameter"}},
        {"unknown top-level key", {"render", "{IN}", "{OUT}", "--preset", "bad-top.json"}, {"bad-top.json", "'parameters'", "unknown key"}},
        {"bad selector name", {"render", "{IN}", "{OUT}", "--preset", "bad-name.json"}, {"bad-name.json", "'rev_type'", "'cathedral'", "plate"}},
        {"string for a number", {"render", "{IN}", "{OUT}", "--preset", "bad-type.json"}, {"bad-type.json", "'dly_time'", "expected a number, got a string"}},
        {"boolean for a level", {"render", "{IN}", "{OUT}", "--preset", "bad-bool.json"}, {"bad-bool.json", "'dly_mix'", "boolean"}},
        {"array for a selector", {"render", "{IN}", "{OUT}", "--preset", "bad-array.json"}, {"bad-array.json", "'amp_type'", "array"}},
        {"number out of float range", {"render", "{IN}", "{OUT}", "--preset", "bad-number.json"}, {"bad-number.json", "1e400"}},
        {"not an object", {"render", "{IN}", "{OUT}", "--preset", "bad-root.json"}, {"bad-root.json", "object"}},
        {"top-level key twice", {"render", "{IN}", "{OUT}", "--preset", "twice-top.json"}, {"twice-top.json", "key 'name' given twice"}},
        {"parameter twice", {"render", "{IN}", "{OUT}", "--preset", "twice-param.json"},
         {"twice-param.json", "key 'dly_fb' given twice in 'params'"}},
        {"parameter twice in two spellings", {"presets", "show", "twice-case.json"}, {"twice-case.json", "'DLY_FB'", "'dly_fb'", "the same parameter"}},
        {"--set unknown name", {"render", "{IN}", "{OUT}", "--set", "dly_tipe=tape"}, {"no parameter dly_tipe", "did you mean dly_type or dly_time?"}},
        {"--set without =", {"render", "{IN}", "{OUT}", "--set", "dly_type"}, {"dly_type", "NAME=VALUE"}},
        {"--set without a value", {"render", "{IN}", "{OUT}", "--set", "dly_fb="}, {"dly_fb", "missing value"}},
        {"--set bad selector name", {"render", "{IN}", "{OUT}", "--set", "dly_type=tap"}, {"'tap'", "tape"}},
        {"--set word for a number", {"render", "{IN}", "{OUT}", "--set", "dly_fb=lots"}, {"dly_fb", "expected a number"}},
        {"--set not finite", {"render", "{IN}", "{OUT}", "--set", "dly_fb=inf"}, {"dly_fb", "finite"}},
        {"--set bad switch word", {"render", "{IN}", "{OUT}", "--set", "freeze=maybe"}, {"freeze", "on/off"}},
        {"presets show unknown", {"presets", "show", "nosuch"}, {"nosuch"}},
        {"presets show broken file", {"presets", "show", "bad-key.json"}, {"bad-key.json", "'dly_feedback'"}},
        {"demo output is a folder", {"demo", "folder.wav"}, {"folder.wav", "is a folder"}},
    };
    for (const auto &c : cases) check(c);
}

TEST_F(ErrorTest, OutOfRangeValuesAreAcceptedWithAWarningNamingThem)
{
    // Written after the record was taken, which does no harm because this test calls vemo directly
    // and never check; a successful render has to create a file anyway.
    spit(dir / "loud.json", R"({"name": "loud", "params": {"dly_fb": 1.5, "rev_type": 9}})");
    const Result r = vemo(dir, {"render", dir / "in.wav", dir / "o.wav", "--preset", dir / "loud.json",
                                "--set", "amp_cab=7", "--tail", "0.5"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The preset's parameters are expected in quotes, as keys of the file, while the --set value
    // is expected as it was typed, amp_cab=7.
    for (const char *piece : {"warning", "'dly_fb'", "1.5", "'rev_type'", "switches the stage off", "amp_cab=7"})
        EXPECT_NE(r.err.find(piece), std::string::npos) << piece << " in: " << r.err;
    // Reading the output back shows that the warnings did not stop the render: the stereo input
    // still gave a stereo file.
    EXPECT_EQ(read_audio(dir / "o.wav").channels, 2);
}

} // namespace
