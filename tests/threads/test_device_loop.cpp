// Device mode end to end in real time: a paced capture device feeds the ring, the
// playback thread runs the chain and writes to a paced playback device, for a few
// seconds. The test's pacing threads stand in for the two sound cards' clocks.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>

#include "api/engine.h"
#include "io/device.h"
#include "testkit/alsa_rig.h"

namespace {

// One run of the loop, its checks reported as failures of the current test.
void run_loop_once()
{
    TempDir dir;
    use_test_devices(dir);
    const bool rt = realtime_allowed();
    constexpr double fs = 48000, f0 = 997, amp = 0.5;
    constexpr double seconds = 3.0;

    // The capture device delivers from the moment it opens (a named fifo), 288 frames
    // per chunk (a whole number of 72-frame periods); the playback device is the
    // smallest socket, so the writer runs at most two blocks ahead of it.
    const std::string fifo = dir.at("in.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Pipe out(1);
    Source source(fifo, 4, fs, 288, [&](int64_t i, uint8_t *b) {
        const double ph = 2 * M_PI * f0 * static_cast<double>(i) / fs;
        put_le(b, static_cast<uint16_t>(static_cast<int16_t>(lrint(amp * sin(ph) * 32767))), 2);
        put_le(b + 2, static_cast<uint16_t>(static_cast<int16_t>(lrint(amp * cos(ph) * 32767))), 2);
    });
    Sink sink(out.r, static_cast<size_t>(seconds * fs * 4), fs * 4, 1024);

    DevEngine g;
    const std::string play = "tout:" + std::to_string(out.w), cap = "tcap:IN=" + fifo;
    ASSERT_EQ(eng_start(g, play.c_str(), cap.c_str(), 2048), 1);
    // Under an emulator the threads' first pass through their code is slow: the start may underflow
    // once, and the output is checked from half a second on.
    float start_underflows = 0;
    int start_frame = 0;
    if (under_emulator()) {
        usleep(500000);
        start_underflows = g.status(ST_RS_UNDER);
        start_frame = static_cast<int>(sink.total() / 4);
    }
    ASSERT_TRUE(sink.wait_kept(seconds + 5));
    EXPECT_EQ(g.status(ST_RT_PLAY), rt ? 1 : 0);
    EXPECT_EQ(g.status(ST_RT_CAP), rt ? 1 : 0);
    EXPECT_EQ(g.status(ST_PLAY_OPEN), 1);
    EXPECT_EQ(g.status(ST_CAP_OPEN), 1);
    EXPECT_EQ(g.status(ST_TARGET), 72 + 512 + 256);  // period + margin + block
    EXPECT_EQ(g.status(ST_PRIMING), 0);
    EXPECT_EQ(g.status(ST_RS_UNDER), start_underflows);  // no counted underflow once primed
    EXPECT_EQ(ld(g.g->ring.overflows), 0);
    EXPECT_LT(std::fabs(g.status(ST_PPM)), 12000.0f);
    EXPECT_GT(g.status(ST_CAP_MAX_L), 0.49f);
    const double t0 = now_s();
    dev_stop(&g.g->dev);
    EXPECT_LT(now_s() - t0, 0.5);
    sink.stop();
    source.stop();

    // The output is the input, delayed and resampled: after the priming silence, a
    // sine of the input's frequency and level without a gap or a step. A sinusoid of
    // angular step w obeys y[n+1] + y[n-1] = 2 cos(w) y[n]; a gap, a repeated or lost
    // stretch, or a click breaks that relation by far more than rounding does.
    const std::vector<int16_t> s = sink.samples();
    const int frames = static_cast<int>(s.size() / 2);
    int first = 0;
    while (first < frames && std::abs(s[2 * first]) <= 1) first++;
    ASSERT_LT(first, frames / 2) << "no input reached the output";
    const int from = std::max(first + 4800, start_frame), to = frames - 1;  // past the fade of the first frames
    const double k = 2 * cos(2 * M_PI * f0 / fs);
    for (int ch = 0; ch < 2; ch++) {
        double worst = 0, sum2 = 0;
        int crossings = 0, first_cross = -1, last_cross = -1;
        for (int n = from; n < to; n++) {
            const double y0 = s[2 * (n - 1) + ch], y1 = s[2 * n + ch], y2 = s[2 * (n + 1) + ch];
            worst = std::max(worst, std::fabs(y2 + y0 - k * y1));
            sum2 += y1 * y1;
            if (y1 < 0 && y2 >= 0) {
                crossings++;
                if (first_cross < 0) first_cross = n;
                last_cross = n;
            }
        }
        EXPECT_LT(worst, 40.0) << "channel " << ch;  // LSB; the signal swings 16384
        const double rms = sqrt(sum2 / (to - from)) / 32767;
        EXPECT_NEAR(20 * log10(rms * sqrt(2.0) / amp), 0.0, 0.1) << "channel " << ch;
        const double freq = (crossings - 1) * fs / (last_cross - first_cross);
        // Resampled: the steered step moves the pitch by its deviation from 1, which the
        // controller keeps within 1.2 %; here, while it settles, about 0.1 %.
        EXPECT_NEAR(freq / f0, 1.0, 0.005) << "channel " << ch;
    }
}

}  // namespace

// A shared machine can stall the test's pacing threads or the engine's for tens of milliseconds,
// which no device loop survives: a run that fails is tried again, and the test fails when three
// runs in a row do, with the last run's failures.
TEST(DeviceLoop, CaptureRingChainPlaybackRunsInRealTimeWithoutUnderflow)
{
    constexpr int ATTEMPTS = 3;
    for (int attempt = 1; attempt <= ATTEMPTS; attempt++) {
        testing::TestPartResultArray failures;
        {
            testing::ScopedFakeTestPartResultReporter catcher(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            run_loop_once();
        }
        if (failures.size() == 0) return;
        if (attempt < ATTEMPTS) {
            std::printf("run %d: %d checks failed, the first: %s; running again\n", attempt, failures.size(),
                        failures.GetTestPartResult(0).message());
            continue;
        }
        for (int i = 0; i < failures.size(); i++) {
            const testing::TestPartResult &f = failures.GetTestPartResult(i);
            ADD_FAILURE_AT(f.file_name() ? f.file_name() : __FILE__, f.line_number()) << f.message();
        }
    }
}
