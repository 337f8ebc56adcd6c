// vemo render --out-dir end to end: every output as its single-file render, a bad file skipped with an
// existing output kept, and a stop sent to the parent alone ending every child without a stray file.
#include "cli_kit.h"

using namespace clikit;

namespace {

// Files in `dir` whose name starts with a dot: the renders' temporary files.
std::vector<std::string> hidden_files(const fs::path &dir)
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(".")) names.push_back(e.path().filename());
    return names;
}

} // namespace

TEST(BatchTest, EveryFileAsItsSingleRenderAndABadFileSkipped)
{
    Scratch dir;
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "single");
    fs::create_directories(dir / "out");
    const std::vector<std::string> names{"a.wav", "b.flac", "c.wav"};
    write_audio(dir / "in" / "a.wav", music(48000, 2, 0.4));
    write_audio(dir / "in" / "b.flac", music(44100, 1, 0.3), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    write_audio(dir / "in" / "c.wav", music(32000, 2, 0.2));
    spit(dir / "in" / "bad.wav", "not audio");
    spit(dir / "out" / "bad.wav", "an earlier output");
    const std::vector<std::string> setting{"--preset", "tape-slapback", "--set", "dly_time=0.2"};

    std::vector<std::string> batch{"render"};
    for (const auto &n : names) batch.push_back(dir / "in" / n);
    batch.push_back(dir / "in" / "bad.wav");
    batch.insert(batch.end(), {"--out-dir", dir / "out", "--jobs", "2"});
    batch.insert(batch.end(), setting.begin(), setting.end());
    const Result r = vemo(dir, batch);
    EXPECT_EQ(r.status, 1) << "some failed";
    EXPECT_NE(r.err.find("bad.wav: cannot read as audio"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 of 4 files failed"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("3 of 4 files written"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(dir / "out" / "bad.wav"), "an earlier output");
    EXPECT_TRUE(hidden_files(dir / "out").empty());

    for (const auto &n : names) {
        std::vector<std::string> single{"render", dir / "in" / n, dir / "single" / n};
        single.insert(single.end(), setting.begin(), setting.end());
        ASSERT_EQ(vemo(dir, single).status, 0);
        EXPECT_EQ(slurp(dir / "out" / n), slurp(dir / "single" / n)) << n;
    }
}

TEST(BatchTest, AStopSentToTheParentEndsEveryChild)
{
    Scratch dir;
    fs::create_directories(dir / "out");
    std::vector<std::string> args{"render"};
    for (const char *n : {"a.wav", "b.wav", "c.wav"}) {
        write_audio(dir / n, music(48000, 2, 0.2));
        args.push_back(dir / n);
    }
    // Repeats at full feedback through open filters ring for ever: each render runs until --tail, far
    // beyond the test.
    args.insert(args.end(), {"--out-dir", dir / "out", "--jobs", "2", "--set", "dly_fb=1", "--set", "dly_hicut=20000",
                             "--set", "dly_locut=20", "--set", "dly_color=0", "--tail", "3600"});
    const pid_t pid = spawn_vemo(dir, args);
    // Stopped once two renders are writing their temporary files.
    for (int i = 0; i < 3000 && hidden_files(dir / "out").size() < 2; i++) usleep(10000);
    EXPECT_EQ(hidden_files(dir / "out").size(), 2u);
    kill(pid, SIGTERM);
    const Result r = wait_vemo(dir, pid, 60.0);
    EXPECT_EQ(r.status, 130);
    EXPECT_NE(r.err.find("interrupted; 0 of 3 files written"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(dir / "out")) << "no output and no temporary file";
}
