// The LV2 comparison bench's block host, run briefly on the built bundle (named by a relative folder
// in LV2_PATH, which lilv alone would fail on): it times every entry of its list, skips an entry
// whose plugin is not installed or whose control is unknown (saying why), refuses a list line it
// cannot read, and sets each category's first entry against the fastest of the others.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <unistd.h>

#include "testkit/emulator.h"

namespace {

struct BenchRun {
    int status;
    std::string output;
};

BenchRun bench(const std::string &list_text, const std::string &json = "")
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vemo-lv2-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string list = (dir / "list.txt").string();
    std::ofstream(list) << list_text;
    // Under AddressSanitizer the leak check stays off for the bench alone: the OpenMP runtime (libgomp,
    // which libsoxr loads with the plugin) allocates 8 bytes in its initialiser and keeps them when
    // lilv unloads the plugin; a dlopen and dlclose of libgomp.so.1 alone shows the same report.
    const std::string command = "ASAN_OPTIONS=detect_leaks=0 LV2_PATH='" + std::filesystem::relative(VEMO_LV2_DIR).string() + "' '" + VEMO_LV2_BENCH_BIN + "' '" + list +
                                "' --seconds 0.05 --min-cpu 0.01 --rounds 2" + (json.empty() ? "" : " --json '" + json + "'") + " 2>&1";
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
    for (const char *line : {"lonely\n", "off urn:vemo:lv2:vemo dly_type\n", "[chorus\n", "[two words]\n", "[]\n"}) {
        const BenchRun r = bench(line);
        EXPECT_NE(r.status, 0) << line;
        EXPECT_NE(r.output.find("list.txt:1:"), std::string::npos) << r.output;
    }
}

// Three categories: peers of different cost, a category whose peers are not installed (one named by a
// URI with a '#', which is no comment there), and one whose first entry is not installed.
TEST(Lv2Bench, SetsEachCategoryFirstEntryAgainstItsFastestPeer)
{
    if (under_emulator()) GTEST_SKIP() << "the bench is started by a shell, which does not run it under the emulator";
    const std::string json_path =
        (std::filesystem::temp_directory_path() / ("vemo-lv2-bench-" + std::to_string(getpid()) + ".json")).string();
    const BenchRun r = bench("[frame]\n"
                             "off     urn:vemo:lv2:vemo  dly_type=off\n"
                             "chorus  urn:vemo:lv2:vemo  dly_type=off mod_type=chorus mod_depth=0.5 mod_mix=0.5\n"
                             "plate   urn:vemo:lv2:vemo  dly_type=off rev_type=plate rev_decay=0.5 rev_mix=0.3\n"
                             "[lonely]  # no peer installed\n"
                             "alone   urn:vemo:lv2:vemo  dly_type=off\n"
                             "ghost   urn:vemo:lv2:vemo#not-installed\n"
                             "[headless]\n"
                             "absent  urn:example:not-installed\n"
                             "peer    urn:vemo:lv2:vemo  dly_type=off\n",
                             json_path);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("skipped (line 7): no plugin urn:vemo:lv2:vemo#not-installed"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\n[frame]\noff "), std::string::npos) << r.output;

    nlohmann::json doc;
    std::ifstream(json_path) >> doc;
    std::filesystem::remove(json_path);
    std::map<std::string, nlohmann::json> rows;
    for (const auto &row : doc["rows"]) rows[row["entry"]] = row;
    ASSERT_EQ(rows.size(), 5u) << doc.dump(1);
    EXPECT_EQ(rows["plate"]["category"], "frame");
    // The change column: the frame alone passes the riff through, an audible chorus or reverb does not.
    EXPECT_LT(rows["off"]["change_db"].get<double>(), -60.0) << doc.dump(1);
    EXPECT_GT(rows["chorus"]["change_db"].get<double>(), -30.0) << doc.dump(1);
    EXPECT_GT(rows["plate"]["change_db"].get<double>(), -30.0) << doc.dump(1);

    const auto &cats = doc["categories"];
    ASSERT_EQ(cats.size(), 3u) << doc.dump(1);
    const double chorus = rows["chorus"]["realtime_factor"], plate = rows["plate"]["realtime_factor"],
                 off = rows["off"]["realtime_factor"];
    EXPECT_EQ(cats[0]["category"], "frame");
    EXPECT_EQ(cats[0]["entry"], "off");
    EXPECT_EQ(cats[0]["fastest_peer"], chorus > plate ? "chorus" : "plate");
    EXPECT_NEAR(cats[0]["speed_over_fastest_peer"].get<double>(), off / std::max(chorus, plate), 0.01 * off / std::max(chorus, plate));
    EXPECT_EQ(cats[1]["entry"], "alone");
    EXPECT_TRUE(cats[1]["fastest_peer"].is_null());
    EXPECT_TRUE(cats[1]["speed_over_fastest_peer"].is_null());
    EXPECT_EQ(cats[2]["entry"], "absent");
    EXPECT_TRUE(cats[2]["realtime_factor"].is_null());
    EXPECT_EQ(cats[2]["fastest_peer"], "peer");
    EXPECT_TRUE(cats[2]["speed_over_fastest_peer"].is_null());

    // The printed summary says the same.
    const size_t summary = r.output.find("\ncategory ");
    ASSERT_NE(summary, std::string::npos) << r.output;
    const std::string tail = r.output.substr(summary);
    EXPECT_NE(tail.find(chorus > plate ? "chorus" : "plate"), std::string::npos) << tail;
    EXPECT_NE(tail.find("(no peer ran)"), std::string::npos) << tail;
    EXPECT_NE(tail.find("skipped"), std::string::npos) << tail;
}

}  // namespace
