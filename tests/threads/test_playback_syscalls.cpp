// The playback thread's steady loop makes no system call but the device write and the
// thread-CPU clock of its load meter. The loop is traced with strace in a child process.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "testkit/alsa_rig.h"
#include "testkit/sanitized.h"

namespace {

// Runs in the traced child only: device mode playing 400 blocks into a pipe as fast as it is read.
TEST(PlaybackSyscalls, TracedChild)
{
    if (!getenv("VEMO_TRACED_CHILD")) GTEST_SKIP() << "runs inside the traced child";
    TempDir dir;
    use_test_devices(dir);
    no_realtime();
    DevEngine g;
    Pipe out;
    Sink sink(out.r, 0);
    const std::string dev = "tout:" + std::to_string(out.w);
    ASSERT_EQ(eng_start(g, dev.c_str(), nullptr, 1024), 1);
    ASSERT_TRUE(wait_for([&] { return status_of(g, 16) >= 400; }, 20));  // blocks played
}

// Syscall names of one strace output file, in order.
std::vector<std::string> syscalls_of(const std::string &path)
{
    std::vector<std::string> names;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t paren = line.find('(');
        if (paren == std::string::npos || line.rfind("+++", 0) == 0 || line.rfind("---", 0) == 0) continue;
        names.push_back(line.substr(0, paren));
    }
    return names;
}

TEST(PlaybackSyscalls, SteadyLoopOnlyWritesAndReadsItsClock)
{
    if (kSanitized) GTEST_SKIP() << "the sanitizer runtimes make calls of their own";
    if (under_emulator()) GTEST_SKIP() << "strace would see the emulator's system calls, not the engine's";
    if (system("strace -f -qq -o /dev/null true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed or may not trace here";
    TempDir trace;
    const std::string cmd = "VEMO_TRACED_CHILD=1 strace -f -ff -qq -o " + trace.at("t") + " " + exe_dir() +
                            "/test_playback_syscalls --gtest_filter=PlaybackSyscalls.TracedChild >/dev/null 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0);

    // The playback thread is the one that writes the most.
    std::string writer;
    size_t most = 0;
    DIR *d = opendir(trace.path.c_str());
    ASSERT_NE(d, nullptr);
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] != 't') continue;
        const std::vector<std::string> calls = syscalls_of(trace.at(e->d_name));
        size_t writes = 0;
        for (const std::string &c : calls) writes += c == "write";
        if (writes > most) most = writes, writer = trace.at(e->d_name);
    }
    closedir(d);
    ASSERT_GT(most, 100u);

    // Past the device set-up, and before the stop, every call is a write or the clock.
    const std::vector<std::string> calls = syscalls_of(writer);
    size_t first = 0, last = calls.size(), seen = 0;
    for (size_t i = 0; i < calls.size(); i++)
        if (calls[i] == "write" && ++seen == 20) first = i;
    for (size_t i = calls.size(); i-- > 0;)
        if (calls[i] == "write") {
            last = i;
            break;
        }
    std::map<std::string, int> other;
    for (size_t i = first; i < last; i++)
        if (calls[i] != "write" && calls[i] != "clock_gettime") other[calls[i]]++;
    std::ostringstream list;
    for (const auto &[name, count] : other) list << name << " x" << count << " ";
    EXPECT_TRUE(other.empty()) << "the steady loop also called: " << list.str();
}

}  // namespace
