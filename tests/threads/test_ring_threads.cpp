// The input ring between real threads: one pushes, one pulls, one reads the status
// and moves the target, with no lock between producer and consumer. Run under
// ThreadSanitizer, any unsynchronised access to a shared word is a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "testkit/params.h"
#include "vemo.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int SR = 48000;
constexpr double SPEED = 2.0;  // audio time runs this much faster than the wall clock

struct Feed {
    int pull_frames;  // frames per eng_pull
    int period;       // frames per eng_push_input
    double drift;     // the producer's clock runs this fraction fast; < 0: slow
    bool flood;       // the producer does not wait for its clock at all
};

struct Outcome {
    long reads = 0, silent = 0, pushed = 0;
    float peak = 0.0f;
    bool finite = true;
    float status[VEMO_STATUS_COUNT] = {};
};

// Waits until `frames` of audio at `rate` frames per second have passed since `start`.
void wait_for(Clock::time_point start, long frames, double rate)
{
    std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(frames / rate)));
}

// Pulls `seconds` of audio on one clock while a second thread pushes a sine on another
// and a third polls the status and moves the target.
Outcome run_threads(const Feed &c, double seconds)
{
    Eng *g = eng_create(SR, 256);
    Params p = dry_params();
    eng_set_params(g, p.data());
    const int target = c.pull_frames + 512;
    eng_set_target(g, target);

    std::atomic<bool> done{false};
    std::atomic<long> pushed{0};
    const long total = static_cast<long>(seconds * SR);
    const Clock::time_point start = Clock::now();

    std::thread producer([&] {
        std::vector<float> x(2 * static_cast<size_t>(c.period));
        const double rate = SR * SPEED * (1.0 + c.drift);
        long f = 0;
        while (!done.load(std::memory_order_relaxed)) {
            for (int i = 0; i < c.period; i++) {
                const float v = 0.5f * sinf(static_cast<float>(2.0 * M_PI * 220.0 * ((f + i) % SR) / SR));
                x[2 * i] = v;
                x[2 * i + 1] = -v;
            }
            if (!c.flood) wait_for(start, f + c.period, rate);  // a period is read when it is complete
            eng_push_input(g, x.data(), c.period);
            f += c.period;
        }
        pushed.store(f);
    });
    std::thread watcher([&] {
        float s[VEMO_STATUS_COUNT];
        for (int t = 1; !done.load(std::memory_order_relaxed); t++) {
            eng_status(g, s, VEMO_STATUS_COUNT);
            // A host may move the target at any time; the next pull takes it.
            if (t % 64 == 0) eng_set_target(g, target + (t / 64 % 2) * 64);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    Outcome out;
    std::vector<float> buf(2 * static_cast<size_t>(c.pull_frames));
    for (long at = 0; at < total; at += c.pull_frames) {
        wait_for(start, at, SR * SPEED);
        const int got = eng_pull(g, buf.data(), c.pull_frames);
        (got ? out.reads : out.silent)++;
        for (float v : buf) {
            out.finite = out.finite && std::isfinite(v);
            out.peak = std::fmax(out.peak, std::fabs(v));
        }
    }
    done.store(true);
    producer.join();
    watcher.join();
    out.pushed = pushed.load();
    eng_status(g, out.status, VEMO_STATUS_COUNT);
    eng_destroy(g);
    printf("pull %4d period %4d drift %+.3f%s: %ld reads, %ld silent, under %g, over %g, fill %g\n",
           c.pull_frames, c.period, c.drift, c.flood ? " flood" : "", out.reads, out.silent,
           out.status[7], out.status[21], out.status[8]);
    return out;
}

TEST(RingThreads, ProducerAndConsumerOnTheirOwnClocksAtEveryBlockSize)
{
    const Feed cases[] = {{64, 48, +0.003, false}, {256, 333, -0.003, false}, {1024, 1000, 0.0, false}};
    for (const Feed &c : cases) {
        SCOPED_TRACE(testing::Message() << "pull " << c.pull_frames << " period " << c.period);
        const Outcome o = run_threads(c, 3.0);
        EXPECT_TRUE(o.finite);
        EXPECT_LE(o.peak, 1.0f);
        EXPECT_GT(o.peak, 0.3f);  // the sine came through the ring and the chain
        EXPECT_GT(o.reads, o.silent);
        EXPECT_EQ(o.status[29], static_cast<float>(o.pushed));  // every pushed frame published
    }
}

TEST(RingThreads, ProducerOverrunningTheConsumerIsCountedNotARace)
{
    // The producer runs free, overwriting slots the consumer may be reading.
    const Outcome o = run_threads({256, 1024, 0.0, true}, 1.0);
    EXPECT_TRUE(o.finite);
    EXPECT_LE(o.peak, 1.0f);
    EXPECT_GT(o.status[21], 0.0f);  // overflows
    EXPECT_EQ(o.status[29], static_cast<float>(o.pushed));
}

}  // namespace
