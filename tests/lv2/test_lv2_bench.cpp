// The LV2 comparison bench's block host, run briefly on the built bundle (named by a relative folder
// in LV2_PATH, which lilv alone would fail on): it times every entry of its list, skips an entry
// whose plugin is not installed or whose control is unknown (saying why), and refuses a list line
// it cannot read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "testkit/emulator.h"

namespace {

struct BenchRun {
    int status;
    std::string output;
};

BenchRun bench(const std::string &list_text)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vemo-lv2-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string list = (dir / "list.txt").string();
    std::ofstream(list) << list_text;
    // Under AddressSanitizer the leak check stays off for the bench alone: the OpenMP runtime (libgomp,
    // which libsoxr loads with the plugin) allocates 8 bytes in its initialiser and keeps them when
    // lilv unloads the plugin; a dlopen and dlclose of libgomp.so.1 alone shows the same report.
    const std::string command = "ASAN_OPTIONS=detect_leaks=0 LV2_PATH='" + std::filesystem::relative(VEMO_LV2_DIR).string() + "' '" + VEMO_LV2_BENCH_BIN + "' '" + list +
                                "' --seconds 0.05 --rounds 2 2>&1";
    BenchRun r{-1, ""};
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) r.output += buf;
        r.status = pclose(p);
    }
    std::filesystem::remove_all(dir);
    return r;
}

TEST(Lv2Bench, TimesEachEntryAndSkipsWhatCannotRun)
{
    if (under_emulator()) GTEST_SKIP() << "the bench is started by a shell, which does not run it under the emulator";
    const BenchRun r = bench("# a comment line\n"
                        "off      urn:vemo:lv2:vemo  dly_type=off\n"
                        "chorus   urn:vemo:lv2:vemo  dly_type=off mod_type=chorus   # labels or numbers\n"
                        "missing  urn:example:not-installed\n"
                        "typo     urn:vemo:lv2:vemo  mod_type=chorsu\n"
                        "unknown  urn:vemo:lv2:vemo  no_such_port=1\n");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("missing                  skipped (line 4): no plugin urn:example:not-installed"),
              std::string::npos) << r.output;
    EXPECT_NE(r.output.find("typo                     skipped (line 5): port 'mod_type': 'chorsu' is neither"),
              std::string::npos) << r.output;
    EXPECT_NE(r.output.find("unknown                  skipped (line 6): no port 'no_such_port'"), std::string::npos)
        << r.output;
    for (const char *row : {"\noff ", "\nchorus "}) {
        const size_t at = r.output.find(row);
        ASSERT_NE(at, std::string::npos) << row << r.output;
        EXPECT_GT(std::atof(r.output.c_str() + at + 25), 1.0) << "a real-time factor: " << r.output.substr(at, 60);
    }
}

TEST(Lv2Bench, RefusesALineWithoutAPluginOrWithABadControl)
{
    if (under_emulator()) GTEST_SKIP() << "the bench is started by a shell, which does not run it under the emulator";
    for (const char *line : {"lonely\n", "off urn:vemo:lv2:vemo dly_type\n"}) {
        const BenchRun r = bench(line);
        EXPECT_NE(r.status, 0) << line;
        EXPECT_NE(r.output.find("list.txt:1:"), std::string::npos) << r.output;
    }
}

}  // namespace
