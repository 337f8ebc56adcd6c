// The capture thread through the real libasound: input files in each of the four
// formats, mono and stereo, decoded exactly into the ring; the rate and the nominal
// step; an input that ends; read failures; open failures with their texts.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <string>

#include "api/engine.h"
#include "io/alsa.h"
#include "io/device.h"
#include "testkit/alsa_rig.h"

namespace {

class Capture : public ::testing::Test {
protected:
    void SetUp() override
    {
        use_test_devices(dir);
        no_realtime();  // input files never block: keep the threads off real time
    }
    TempDir dir;
};

struct Format {
    int code, bps, bits;
};
const Format formats[] = {
    {PCM_FORMAT_S16_LE, 2, 16}, {PCM_FORMAT_S24_LE, 4, 24}, {PCM_FORMAT_S32_LE, 4, 32}, {PCM_FORMAT_S24_3LE, 3, 24}};

// Frame i of the test input in a format of `bits`: the two extremes first, then a
// pseudo-random sequence over the whole range; the right channel runs its own.
int64_t test_value(int bits, int i, int channel)
{
    const int64_t lo = -(int64_t(1) << (bits - 1)), hi = (int64_t(1) << (bits - 1)) - 1;
    if (i == 0) return channel == 0 ? lo : hi;
    if (i == 1) return channel == 0 ? hi : lo;
    uint64_t x = uint64_t(i) * 2862933555777941757ull + uint64_t(channel) * 3037000493ull;
    x ^= x >> 29;
    return lo + static_cast<int64_t>(x % uint64_t(hi - lo + 1));
}

float ring_sample(Eng *g, int64_t frame, int channel)
{
    return ld(g->ring.frames[2 * (frame & (RING_FRAMES - 1)) + channel]);
}

float process_cpu_s()
{
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<float>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<float>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6f;
}

}  // namespace

TEST_F(Capture, DecodesEveryFormatMonoAndStereoExactlyIntoTheRing)
{
    constexpr int F = 1024;
    for (const Format &f : formats) {
        for (int chn : {2, 1}) {
            SCOPED_TRACE("format " + std::to_string(f.code) + ", " + std::to_string(chn) + " ch");
            std::vector<uint8_t> bytes(size_t(F) * chn * f.bps);
            for (int i = 0; i < F; i++)
                for (int c = 0; c < chn; c++) {
                    uint8_t *b = &bytes[size_t(i * chn + c) * f.bps];
                    put_le(b, static_cast<uint32_t>(test_value(f.bits, i, c)), f.bps);
                    if (f.code == PCM_FORMAT_S24_LE) b[3] = 0x5A;  // the unused byte is ignored
                }
            const std::string in = dir.at("in_" + std::to_string(f.code) + "_" + std::to_string(chn) + ".raw");
            write_file(in, bytes.data(), bytes.size());
            // The mono device refuses two channels, so the capture thread falls back to one.
            const std::string dev = (chn == 2 ? "tcap:IN=" : "tcapmono:IN=") + in;

            DevEngine g;
            eng_cap_format(g, f.code, 48000);
            ASSERT_EQ(eng_start(g, "", dev.c_str(), 1024), 1);
            ASSERT_TRUE(wait_for([&] { return ld(g.g->ring.written) >= uint64_t(F); }, 10));
            EXPECT_EQ(g.status(ST_CAP_OPEN), 1);
            EXPECT_EQ(g.status(ST_CAP_FMT), f.code);
            EXPECT_EQ(g.status(ST_CAP_CHANNELS), chn);
            EXPECT_EQ(g.status(ST_CAP_RATE), 48000);
            EXPECT_EQ(g.status(ST_CAP_PERIOD), 72);  // 6 ms at 48 kHz on these devices
            EXPECT_EQ(g.status(ST_CAP_BUFFER), 288);
            EXPECT_EQ(g.status(ST_CAP_OPENS), 1);
            EXPECT_STREQ(eng_cap_device(g), dev.c_str());
            EXPECT_STREQ(eng_cap_error(g), "");
            dev_stop(&g.g->dev);

            float mx[2] = {0, 0};
            for (int i = 0; i < F; i++) {
                const float l = static_cast<float>(std::ldexp(double(test_value(f.bits, i, 0)), 1 - f.bits));
                const float r = chn == 2 ? static_cast<float>(std::ldexp(double(test_value(f.bits, i, 1)), 1 - f.bits)) : l;
                ASSERT_EQ(ring_sample(g, i, 0), l) << "frame " << i;
                ASSERT_EQ(ring_sample(g, i, 1), r) << "frame " << i;
                mx[0] = std::max(mx[0], std::fabs(l));
                mx[1] = std::max(mx[1], std::fabs(r));
            }
            EXPECT_EQ(ring_sample(g, 0, 0), -1.0f);  // the most negative sample
            EXPECT_EQ(mx[0], 1.0f);
            EXPECT_EQ(g.status(ST_CAP_MAX_L), mx[0]);
            EXPECT_EQ(g.status(ST_CAP_MAX_R), mx[1]);
            EXPECT_EQ(ld(g.g->ring.base), 1.0);
        }
    }
}

TEST_F(Capture, ARateOtherThanTheEngineRateSetsTheNominalStep)
{
    std::vector<uint8_t> bytes(4 * 44100);
    const std::string in = dir.at("in.raw");
    write_file(in, bytes.data(), bytes.size());
    DevEngine g;
    eng_cap_format(g, PCM_FORMAT_S16_LE, 44100);
    const std::string dev = "tcap:IN=" + in;
    ASSERT_EQ(eng_start(g, "", dev.c_str(), 1024), 1);
    ASSERT_TRUE(wait_for([&] { return g.status(ST_CAP_OPEN) == 1; }, 5));
    // The open is counted under the engine's lock, which is released only once the target is set.
    pthread_mutex_lock(&g.g->lock);
    pthread_mutex_unlock(&g.g->lock);
    EXPECT_EQ(g.status(ST_CAP_RATE), 44100);
    EXPECT_EQ(g.status(ST_CAP_PERIOD), 66);
    EXPECT_EQ(g.status(ST_CAP_BUFFER), 265);
    EXPECT_EQ(g.status(ST_TARGET), 66 + 192 + 256);  // period + margin + block
    dev_stop(&g.g->dev);
    EXPECT_EQ(ld(g.g->ring.base), 44100.0 / 48000.0);
    EXPECT_EQ(ld(g.g->ring.ratio), 44100.0 / 48000.0);
    EXPECT_EQ(g.g->ring.integ, 0.0);
}

TEST_F(Capture, AnInputThatEndsReadsAsSilenceInRealTimeNotAsItsLastPeriod)
{
    // An input file at its end keeps returning full periods at once without data.
    constexpr int F = 2400;
    std::vector<uint8_t> bytes(size_t(F) * 4);
    for (int i = 0; i < 2 * F; i++) put_le(&bytes[size_t(2 * i)], static_cast<uint32_t>(16384 - i % 7), 2);
    const std::string in = dir.at("in.raw");
    write_file(in, bytes.data(), bytes.size());
    DevEngine g;
    const std::string dev = "tcap:IN=" + in;
    ASSERT_EQ(eng_start(g, "", dev.c_str(), 1024), 1);
    ASSERT_TRUE(wait_for([&] { return ld(g.g->ring.written) >= uint64_t(F + 1200); }, 5));
    for (int i = 0; i < F + 1200; i++) {
        const float want = i < F ? float(16384 - (2 * i) % 7) / 32768.0f : 0.0f;
        ASSERT_EQ(ring_sample(g, i, 0), want) << "frame " << i;
    }

    // Held to the capture rate (plus 2 %), and the thread mostly sleeps.
    const double t0 = now_s();
    const float frames0 = g.status(ST_CAP_FRAMES), cpu0 = process_cpu_s();
    usleep(500000);
    const double secs = now_s() - t0;
    const double rate = (g.status(ST_CAP_FRAMES) - frames0) / secs;
    EXPECT_LT(rate, 48000 * 1.02 * 1.03);
    EXPECT_GT(rate, 48000 * 0.8);
    EXPECT_LT(process_cpu_s() - cpu0, 0.4 * secs);
    EXPECT_EQ(g.status(ST_CAP_XRUNS), 0);
}

TEST_F(Capture, AReadFailureIsReportedThenTheDeviceReopensAfterAPause)
{
    // The file plugin writes what it captures to its output: /dev/full fails the read.
    std::vector<uint8_t> bytes(4 * 48000);
    const std::string in = dir.at("in.raw");
    write_file(in, bytes.data(), bytes.size());
    DevEngine g;
    const std::string dev = "tcapfull:IN=" + in;
    ASSERT_EQ(eng_start(g, "", dev.c_str(), 1024), 1);
    ASSERT_TRUE(wait_for([&] { return std::string(eng_cap_error(g)) == "read failed: Input/output error"; }, 5))
        << eng_cap_error(g);
    const double failed = now_s();
    // The text is set just before the close: a slow machine sees the device open in between.
    EXPECT_TRUE(wait_for([&] { return g.status(ST_CAP_OPEN) == 0; }, 5));
    EXPECT_GE(g.status(ST_CAP_XRUNS), 1);
    EXPECT_EQ(g.status(ST_CAP_OPENS), 1);
    ASSERT_TRUE(wait_for([&] { return g.status(ST_CAP_OPENS) >= 2; }, 5));
    EXPECT_GT(now_s() - failed, 0.4);  // the 0.5 s pause
    EXPECT_STREQ(eng_cap_device(g), dev.c_str());
}

TEST_F(Capture, OpenFailuresAndRefusedFormatsLeaveExactTexts)
{
    const std::string filler(505, 'x');
    const struct {
        std::string list;
        int fmt, rate;
        std::string text;
    } rows[] = {
        {"tplayonly", 2, 48000, "tplayonly: Invalid argument"},
        {"nosuch", 2, 48000, "nosuch: No such file or directory"},
        {"tcap:IN=" + dir.at("missing.raw"), 2, 48000,
         "tcap:IN=" + dir.at("missing.raw") + ": No such file or directory"},
        // Every combination refused: (10, 2 ch), (10, 1 ch), (2, 2 ch), (2, 1 ch) last.
        {"tmulaw", 10, 48000, "tmulaw fmt 2 1ch 48000 Hz: Invalid argument"},
        {"tmulaw", 32, 44100, "tmulaw fmt 2 1ch 44100 Hz: Invalid argument"},
        {"tmulaw\n\nnosuch\n", 2, 48000, "nosuch: No such file or directory"},
        // Cut at 511 characters: "tplayonly" starts at 506, so "tplay" is tried.
        {filler + "\ntplayonly", 2, 48000, "tplay: No such file or directory"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.list.substr(0, 40));
        DevEngine g;
        eng_cap_format(g, row.fmt, row.rate);
        ASSERT_EQ(eng_start(g, "", row.list.c_str(), 1024), 1);
        EXPECT_TRUE(wait_for([&] { return row.text == eng_cap_error(g); }, 5)) << eng_cap_error(g);
        EXPECT_EQ(g.status(ST_CAP_OPEN), 0);
        EXPECT_STREQ(eng_cap_device(g), "");
    }
}

TEST_F(Capture, NoListIdlesAndAChangeToNoListClosesTheDevice)
{
    std::vector<uint8_t> bytes(4 * 48000);
    const std::string in = dir.at("in.raw");
    write_file(in, bytes.data(), bytes.size());
    DevEngine g;
    ASSERT_EQ(eng_start(g, "", nullptr, 1024), 1);
    usleep(250000);
    EXPECT_EQ(g.status(ST_CAP_OPENS), 0);
    EXPECT_EQ(ld(g.g->ring.written), 0u);
    EXPECT_STREQ(eng_cap_device(g), "");
    EXPECT_STREQ(eng_cap_error(g), "");

    // Nothing plays, so a change applies at once, without a fade.
    const std::string dev = "tcap:IN=" + in;
    eng_set_capture(g, dev.c_str());
    ASSERT_TRUE(wait_for([&] { return g.status(ST_CAP_OPEN) == 1; }, 5));
    eng_set_capture(g, nullptr);
    ASSERT_TRUE(wait_for([&] { return g.status(ST_CAP_OPEN) == 0; }, 5));
    const uint64_t w = ld(g.g->ring.written);
    usleep(100000);
    EXPECT_EQ(ld(g.g->ring.written), w);  // idle
    EXPECT_EQ(g.status(ST_CAP_OPENS), 1);
    EXPECT_STREQ(eng_cap_device(g), dev.c_str());  // the name stays after the close
    pthread_mutex_lock(&g.g->lock);
    EXPECT_EQ(g.g->chain.frame.capture_fade, 1.0f);
    EXPECT_EQ(g.g->dev.capture_fade_target, 1.0f);
    pthread_mutex_unlock(&g.g->lock);
}
