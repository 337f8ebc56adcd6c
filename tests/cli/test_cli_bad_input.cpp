// More of what a person can get wrong: files that are empty, folders or binary where text is
// expected, option values the engine cannot take, and a disk that fills up while the output is
// written. Each gets a message naming what is wrong and a non-zero exit, and no file in the folder
// is changed, created or removed.
#include <sys/resource.h>

#include "cli_kit.h"

using namespace clikit;

namespace {

class BadInput : public ::testing::Test {
protected:
    Scratch dir;

    void SetUp() override
    {
        write_audio(dir / "in.wav", music(48000, 2, 0.5));
        spit(dir / "out.wav", "an earlier render");
        spit(dir / "zero.wav", "");
        spit(dir / "empty.json", "");
        spit(dir / "binary.json", std::string("\xff\xfe\x00\x01", 4));
        fs::create_directory(dir / "folder.json");
    }

    // Every regular file of the folder with its contents.
    std::map<std::string, std::string> files() const
    {
        std::map<std::string, std::string> all;
        for (const auto &e : fs::directory_iterator(dir.dir()))
            if (e.is_regular_file()) all[e.path().filename()] = slurp(e.path());
        return all;
    }

    // Runs vemo with `args` ({d} stands for the scratch folder); it must fail with every piece of
    // `expected` in its message and leave the folder as it was.
    void refused(std::vector<std::string> args, const std::vector<std::string> &expected)
    {
        std::string shown;
        for (auto &a : args) {
            if (a.rfind("{d}/", 0) == 0) a = (dir / a.substr(4)).string();
            shown += " " + a;
        }
        const auto before = files();
        const Result r = vemo(dir, args);
        EXPECT_NE(r.status, 0) << shown;
        for (const auto &piece : expected)
            EXPECT_NE(r.err.find(piece), std::string::npos) << shown << ": expected \"" << piece << "\" in: " << r.err;
        EXPECT_EQ(files(), before) << shown << ": a file was changed, created or removed";
    }
};

TEST_F(BadInput, FilesOfTheWrongKind)
{
    refused({"render", "{d}/zero.wav", "{d}/out.wav"}, {"zero.wav", "cannot read as audio"});
    refused({"render", "{d}/in.wav/x.wav", "{d}/out.wav"}, {"in.wav/x.wav", "Not a directory"});
    refused({"render", "{d}/in.wav", "{d}/in.wav/x.wav"}, {"x.wav"});
    refused({"render", "", "{d}/out.wav"}, {"cannot open"});
    refused({"render", "{d}/in.wav", ""}, {"output type"});
    refused({"render", "{d}/in.wav", "{d}/out.wav", "--preset", "{d}/empty.json"}, {"empty.json", "invalid JSON"});
    refused({"render", "{d}/in.wav", "{d}/out.wav", "--preset", "{d}/binary.json"}, {"binary.json", "invalid JSON"});
    refused({"render", "{d}/in.wav", "{d}/out.wav", "--preset", "{d}/folder.json"}, {"folder.json", "directory"});
    refused({"presets", "show", "{d}/empty.json"}, {"empty.json", "invalid JSON"});
}

TEST_F(BadInput, OptionsTheEngineCannotTake)
{
    refused({"render", "{d}/in.wav", "{d}/out.wav", "--block", "-5"}, {"--block"});
    refused({"render", "{d}/in.wav", "{d}/out.wav", "--tail", "1e308"}, {"--tail"});
    refused({"render", "{d}/in.wav", "{d}/out.wav", "--set"}, {"--set"});
    refused({"render", "{d}/in.wav", "{d}/out.wav", "--preset", ""}, {"--preset", "empty"});
    refused({"params", "--json", "--markdown"}, {"--json", "--markdown"});
    refused({"presets", "show"}, {"NAME"});
    refused({"live", "--buffer", "0"}, {"--buffer"});
    refused({"live", "--block", "0"}, {"--block"});
    refused({"live", "--block", "2048"}, {"--block"});
    refused({"live", "--rate", "200000"}, {"--rate"});
    refused({"live", "--play", ""}, {"--play", "empty device name"});
    refused({"live", "--capture", ""}, {"--capture", "empty device name"});
    refused({"live", "--capture", std::string(600, 'c')}, {"--capture", "511"});
    refused({"live", "--preset", "{d}/folder.json"}, {"folder.json"});
}

// A disk that fills up while the output is written (a file size limit stands in for it): the
// message says so, the earlier file of that name is intact and nothing is left behind.
TEST_F(BadInput, AFullDiskKeepsTheEarlierOutput)
{
    write_audio(dir / "long.wav", music(48000, 2, 4.0));
    signal(SIGXFSZ, SIG_IGN);  // writes beyond the limit fail with EFBIG instead of killing
    for (const char *name : {"out.wav", "new.wav"}) {
        const auto before = files();
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        small.rlim_cur = 256 * 1024;  // less than the render, more than any file of the folder
        setrlimit(RLIMIT_FSIZE, &small);
        const pid_t pid = spawn_vemo(dir, {"render", dir / "long.wav", dir / name, "--tail", "0"});
        setrlimit(RLIMIT_FSIZE, &saved);
        const Result r = wait_vemo(dir, pid);
        EXPECT_NE(r.status, 0) << name;
        EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("write failed"), std::string::npos) << r.err;
        EXPECT_EQ(files(), before) << name << ": a file was changed, created or removed";
    }
}

}  // namespace
