// The command line as a new user meets it: --version, one exit code per kind of mistake, and the
// closest names offered for a mistyped command, option, preset, parameter or selector value.
#include "cli_kit.h"

using namespace clikit;

namespace {

// SetUp writes the files that the tables below refer to, and run starts the command on them. The
// two preset files hold one misspelling each, a parameter name and a selector value, so that a
// message can be traced to a single cause.
class UsageTest : public ::testing::Test {
protected:
    Scratch dir;

    void SetUp() override
    {
        write_audio(dir / "in.wav", music(48000, 2, 0.1));
        spit(dir / "asoundrc", ""); // no devices at all
        spit(dir / "typo-param.json", R"({"name": "x", "params": {"dly_tme": 0.3}})");
        spit(dir / "typo-value.json", R"({"name": "x", "params": {"amp_type": "leed"}})");
    }

    // {d}/ stands for the scratch folder.
    Result run(std::vector<std::string> args)
    {
        // rfind with position 0 tests for a prefix, and substr(4) drops it: {d}/in.wav becomes
        // in.wav inside the scratch folder. Other arguments pass unchanged. The vector is a copy,
        // so the test tables keep the short form for their failure messages.
        for (auto &a : args)
            if (a.rfind("{d}/", 0) == 0) a = (dir / a.substr(4)).string();
        // Pointing ALSA at the scratch configuration keeps the result of the live commands
        // independent of the sound hardware of the machine.
        return wait_vemo(dir, spawn_vemo(dir, args, {"ALSA_CONFIG_PATH=" + (dir / "asoundrc").string()}), 60.0);
    }
};

TEST_F(UsageTest, VersionNamesTheProjectAndTheInterface)
{
    const std::string cmake = slurp(fs::path(VEMO_SOURCE_DIR) / "CMakeLists.txt");
    const std::string key = "project(vemo VERSION ";
    const auto at = cmake.find(key);
    ASSERT_NE(at, std::string::npos);
    // Takes the text from the end of the key to the next space: project(vemo VERSION 1.2.3
    // LANGUAGES CXX) would give 1.2.3. The version in CMakeLists.txt must therefore be followed by
    // a space, not by the closing bracket.
    const std::string version = cmake.substr(at + key.size(), cmake.find(' ', at + key.size()) - at - key.size());
    const Result r = run({"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "vemo " + version + " (interface 1)\n");
}

// 0 success, 1 a mistake in a file, preset, value or device, 2 the command line itself; --help says so.
TEST_F(UsageTest, OneExitCodePerKindOfMistake)
{
    // The rows mark the border between the two kinds of failure. A --block that is no number (x)
    // is a command line error with status 2, while a number outside its range (0) is a wrong value
    // with status 1. The same holds for --tail nan, which gets status 1 and not 2.
    const struct {
        std::vector<std::string> args;
        int status;
        const char *expected; // in stdout for 0, in stderr otherwise
    } cases[] = {
        {{"--help"}, 0, "Exit codes: 0 success; 1 a mistake to fix"},
        {{"live", "--help"}, 0, "--verbose"},
        {{"render", "{d}/in.wav", "{d}/out.wav", "--tail", "0"}, 0, "out.wav"},
        {{}, 2, "subcommand is required"},
        {{"mix"}, 2, "unknown command 'mix'; the commands are render, demo"},
        {{"render", "--frob", "{d}/in.wav", "{d}/o.wav"}, 2, "render: unknown option --frob"},
        {{"--frob"}, 2, "unknown option --frob"},
        {{"render", "{d}/in.wav"}, 2, "OUT is required"},
        {{"render", "{d}/in.wav", "{d}/o.wav", "--block", "x"}, 2, "--block"},
        {{"render", "{d}/in.wav", "{d}/o.wav", "--set"}, 2, "--set"},
        {{"params", "--json", "--markdown"}, 2, "--json excludes --markdown"},
        {{"presets", "show"}, 2, "NAME is required"},
        {{"render", "{d}/in.wav", "{d}/o.wav", "--block", "0"}, 1, "--block: value 0 is outside 1..1024"},
        {{"render", "{d}/in.wav", "{d}/o.wav", "--tail", "nan"}, 1, "--tail"},
        {{"render", "{d}/in.wav", "{d}/o.wav", "--bits", "8"}, 1, "--bits"},
        {{"live", "--rate", "4000"}, 1, "--rate"},
        {{"render", "{d}/missing.wav", "{d}/o.wav"}, 1, "missing.wav"},
        {{"render", "{d}/in.wav", "{d}/o.wav", "--preset", "nosuch"}, 1, "unknown preset 'nosuch'"},
        {{"render", "{d}/in.wav", "{d}/o.wav", "--set", "dly_fb=lots"}, 1, "dly_fb"},
        {{"presets", "show", "{d}/typo-param.json"}, 1, "typo-param.json"},
        {{"live", "--play", "nosuch", "--capture", "none"}, 1, "no playback device opened"},
    };
    for (const auto &c : cases) {
        const Result r = run(c.args);
        // Rebuilds the command as typed in the table, since the table rows carry no label that
        // would identify a failure.
        std::string shown;
        for (const auto &a : c.args) shown += " " + a;
        EXPECT_EQ(r.status, c.status) << shown << "\n" << r.err;
        // Help and summaries are looked for on standard output, complaints on standard error, so a
        // message sent to the wrong stream fails. EXPECT lets the remaining rows run after a
        // failure.
        EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.expected), std::string::npos)
            << shown << ": expected \"" << c.expected << "\" in:\n" << r.out << r.err;
    }
}

TEST_F(UsageTest, MistypedNamesGetTheClosestOnes)
{
    // Each row gives the complete message with its newline. A name close to nothing, such as
    // zzzzzz, gets no suggestion but a pointer to the parameter listing.
    const struct {
        std::vector<std::string> args;
        int status;
        const char *line; // the whole message
    } cases[] = {
        {{"rendr"}, 2, "vemo: unknown command 'rendr'; did you mean render?\n"},
        {{"presets", "shw", "clean"}, 2, "vemo: unknown command 'presets shw'; did you mean presets show?\n"},
        {{"live", "--bufer", "128"}, 2, "vemo: live: unknown option --bufer; did you mean --buffer?\n"},
        {{"render", "{d}/in.wav", "{d}/o.wav", "--preest", "clean"},
         2, "vemo: render: unknown option --preest; did you mean --preset?\n"},
        {{"render", "{d}/in.wav", "{d}/o.wav", "--set", "dly_tme=1"},
         1, "vemo: --set dly_tme=1: no parameter dly_tme; did you mean dly_time?\n"},
        {{"render", "{d}/in.wav", "{d}/o.wav", "--set", "zzzzzz=1"},
         1, "vemo: --set zzzzzz=1: no parameter zzzzzz (`vemo params` lists them)\n"},
        {{"render", "{d}/in.wav", "{d}/o.wav", "--set", "amp_type=leed"},
         1, "vemo: --set amp_type=leed: unknown value 'leed' (one of: off, clean, crunch, lead, fuzz, lofi); "
            "did you mean lead?\n"},
        {{"render", "{d}/in.wav", "{d}/o.wav", "--preset", "cleen"},
         1, "vemo: unknown preset 'cleen': no built-in or user preset of that name and no such file; did you mean clean?\n"},
        {{"live", "--preset", "tape-slapbak"},
         1, "vemo: unknown preset 'tape-slapbak': no built-in or user preset of that name and no such file; "
            "did you mean tape-slapback?\n"},
    };
    for (const auto &c : cases) {
        const Result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.line;
        // The comparison is for equality, so an extra usage text or a second line also fails.
        EXPECT_EQ(r.err, c.line);
    }
    // In preset files, after the file and the key.
    Result r = run({"presets", "show", "{d}/typo-param.json"});
    // The message is searched for and not compared whole, because the scratch folder's path may
    // stand before the file name and differs between runs.
    EXPECT_NE(r.err.find("typo-param.json: key 'dly_tme': unknown parameter; did you mean dly_time?"),
              std::string::npos) << r.err;
    r = run({"presets", "show", "{d}/typo-value.json"});
    EXPECT_NE(r.err.find("typo-value.json: key 'amp_type': unknown value 'leed'"), std::string::npos) << r.err;
    // Checked apart from the line above, which leaves open what the message says between the wrong
    // value and the suggestion.
    EXPECT_NE(r.err.find("did you mean lead?"), std::string::npos) << r.err;
}

} // namespace
