// Engine creation under memory pressure: either a working engine or NULL, never a half-built one.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "vemo.h"
#include "testkit/emulator.h"
#include "testkit/sanitized.h"

namespace {

long mapped_bytes()
{
    long pages = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (f) {
        if (fscanf(f, "%ld", &pages) != 1) pages = 0;
        fclose(f);
    }
    return pages * sysconf(_SC_PAGESIZE);
}

// In a child limited to `headroom` more bytes of address space: 0 when creation behaved.
int create_with_headroom(long headroom)
{
    pid_t pid = fork();
    if (pid == 0) {
        rlimit lim{};
        lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(mapped_bytes() + headroom);
        setrlimit(RLIMIT_AS, &lim);
        Eng *g = eng_create(48000, 256);
        if (g) {
            std::vector<float> buf(512, 0.25f);
            eng_process(g, buf.data(), buf.data(), 256);
            eng_destroy(g);
        }
        _exit(g ? 10 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(Create, FailedAllocationsReturnNullAndLeakNothingHalfBuilt)
{
    if (kSanitized) GTEST_SKIP() << "address-space limits conflict with sanitizer shadow memory";
    if (under_emulator()) GTEST_SKIP() << "the emulator does not apply address-space limits to the program it runs";
    int nulls = 0, engines = 0;
    for (long headroom = 0; headroom <= (8L << 20); headroom += (128L << 10)) {
        const int rc = create_with_headroom(headroom);
        ASSERT_TRUE(rc == 0 || rc == 10) << "headroom " << headroom << ": child crashed or failed";
        (rc == 0 ? nulls : engines)++;
    }
    EXPECT_GT(nulls, 3);   // several failure points were hit
    EXPECT_GT(engines, 0);  // and with enough memory the engine works
}

}  // namespace
