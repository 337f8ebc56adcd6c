// Concurrency stress: device mode plays and captures on the test's own ALSA devices while two host
// threads call every control function in a loop (parameter blocks sane and absurd, clears, status,
// the text getters, capture changes, buffer changes, capture formats). Under ThreadSanitizer this
// must give no report; nothing may deadlock, and eng_destroy must stop the device threads promptly.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testkit/alsa_rig.h"

namespace {

constexpr int kRate = 48000;

// An S16 stereo input file of `seconds` of a sine.
void write_input(const std::string &path, double seconds, double freq)
{
    const int frames = static_cast<int>(seconds * kRate);
    std::vector<int16_t> s(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; i++)
        s[2 * i] = s[2 * i + 1] = static_cast<int16_t>(lrint(8000 * sin(2 * M_PI * freq * i / kRate)));
    write_file(path, s.data(), s.size() * 2);
}

// A parameter block for the stress: mostly every stage on with random sane values, sometimes
// values no host should send.
Params random_block(std::mt19937 &rng)
{
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    Params p = default_params();
    p[P_CMP_TYPE] = static_cast<float>(rng() % 5);
    p[P_AMP_TYPE] = static_cast<float>(rng() % 6);
    p[P_AMP_CAB] = static_cast<float>(rng() % 5);
    p[P_MOD_TYPE] = static_cast<float>(rng() % 9);
    p[P_MOD_DEPTH] = u(rng);
    p[P_MOD_MIX] = u(rng);
    p[P_DLY_TYPE] = static_cast<float>(rng() % 7);
    p[P_DLY_TIME] = u(rng);
    p[P_REV_TYPE] = static_cast<float>(rng() % 7);
    p[P_REV_DECAY] = u(rng);
    p[P_REV_MIX] = u(rng);
    p[P_ROUTING] = static_cast<float>(rng() % 2);
    p[P_FREEZE] = static_cast<float>(rng() % 4 == 0);
    p[P_TRAILS] = static_cast<float>(rng() % 2);
    p[P_ON] = static_cast<float>(rng() % 5 != 0);
    if (rng() % 8 == 0) {
        const float bad[] = {NAN, std::numeric_limits<float>::infinity(), -3e38f, 1e-40f, -1.0f};
        p[rng() % P_COUNT] = bad[rng() % 5];
    }
    return p;
}

// A text getter's result: terminated within its array, never torn into something longer.
void check_text(const char *t, size_t max_len, std::atomic<int> &bad)
{
    if (t == nullptr || strnlen(t, max_len + 1) > max_len) bad.fetch_add(1);
}

}  // namespace

TEST(Stress, HostThreadsCallEveryControlWhileDeviceModeRuns)
{
    TempDir dir;
    use_test_devices(dir);
    no_realtime();  // the host threads must not be starved by device threads that fall behind

    const std::string in_a = dir.at("a.raw"), in_b = dir.at("b.raw");
    write_input(in_a, 8, 440);
    write_input(in_b, 8, 660);
    const std::vector<std::string> captures = {"tcap:IN=" + in_a, "tcap:IN=" + in_b,
                                               "nosuch\ntcap:IN=" + in_b, "nosuch", ""};
    const int buffers[] = {256, 512, 960, 1024, 2048, 4096};
    const int formats[] = {2, 6, 10, 32, 1, -7};
    const int rates[] = {48000, 44100, 96000, 8000, 0, 500000};

    Pipe out(1);
    Sink sink(out.r, 0, kRate * 4.0, 1024);  // a paced playback device at 48 kHz
    auto *g = new DevEngine;
    const std::string play = "nosuch\ntout:" + std::to_string(out.w);
    ASSERT_EQ(eng_start(*g, play.c_str(), captures[0].c_str(), 1024), 1);
    ASSERT_TRUE(wait_for([&] { return g->status(ST_PLAY_OPEN) == 1; }, 5));

    std::atomic<bool> stop{false};
    std::atomic<int> bad_text{0}, bad_status{0};
    std::atomic<long> calls{0};

    // Host thread 1: parameter blocks, clears, status and the text getters.
    std::thread params([&] {
        std::mt19937 rng(1);
        long n = 0;
        while (!stop.load()) {
            const Params p = random_block(rng);
            eng_set_params(*g, p.data());
            if (rng() % 16 == 0) eng_clear(*g);
            float s[VEMO_STATUS_COUNT + 4];
            if (eng_status(*g, s, VEMO_STATUS_COUNT + 4) != VEMO_STATUS_COUNT) bad_status.fetch_add(1);
            check_text(eng_device(*g), 95, bad_text);
            check_text(eng_error(*g), 159, bad_text);
            check_text(eng_cap_device(*g), 95, bad_text);
            check_text(eng_cap_error(*g), 159, bad_text);
            n++;
            if (rng() % 4 == 0) usleep(static_cast<useconds_t>(rng() % 2000));
        }
        calls.fetch_add(n);
    });
    // Host thread 2: capture changes, buffer changes, capture formats, status and the getters.
    std::thread devices([&] {
        std::mt19937 rng(2);
        long n = 0;
        while (!stop.load()) {
            switch (rng() % 4) {
            case 0: eng_set_capture(*g, captures[rng() % captures.size()].c_str()); break;
            case 1: eng_set_buffer(*g, buffers[rng() % 6]); break;
            case 2: eng_cap_format(*g, formats[rng() % 6], rates[rng() % 6]); break;
            case 3: eng_set_capture(*g, nullptr); break;
            }
            float s[VEMO_STATUS_COUNT];
            if (eng_status(*g, s, 10) != 10) bad_status.fetch_add(1);
            check_text(eng_cap_error(*g), 159, bad_text);
            check_text(eng_cap_device(*g), 95, bad_text);
            check_text(eng_error(*g), 159, bad_text);
            check_text(eng_device(*g), 95, bad_text);
            n++;
            usleep(static_cast<useconds_t>(rng() % 20000));  // device changes take their time
        }
        calls.fetch_add(n);
    });

    // A watchdog: a deadlock fails the test instead of hanging it.
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        const double end = now_s() + 60;
        while (!finished.load() && now_s() < end) usleep(10000);
        if (!finished.load()) {
            fprintf(stderr, "deadlock: the stress did not finish within 60 s\n");
            abort();
        }
    });

    const float blocks0 = g->status(ST_BLOCKS);
    usleep(5000000);  // five seconds of it
    stop.store(true);
    params.join();
    devices.join();
    // The device threads kept running through it all.
    const float blocks = g->status(ST_BLOCKS);
    const float opens = g->status(ST_CAP_OPENS);

    const double t0 = now_s();
    delete g;  // eng_destroy: stops and joins the device threads
    const double destroy_s = now_s() - t0;
    finished.store(true);
    watchdog.join();
    sink.stop();

    printf("%ld host calls, %.0f blocks played, %.0f capture opens, destroy in %.3f s\n", calls.load(),
           static_cast<double>(blocks - blocks0), static_cast<double>(opens), destroy_s);
    EXPECT_LT(destroy_s, 1.0);
    EXPECT_GT(calls.load(), 100);
    EXPECT_GT(blocks, blocks0 + 10);
    EXPECT_GE(opens, 1);
    EXPECT_EQ(bad_text.load(), 0);
    EXPECT_EQ(bad_status.load(), 0);
}
