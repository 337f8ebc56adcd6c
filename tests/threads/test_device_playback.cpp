// The playback thread through the real libasound and user-space devices: the
// engine's output as exact 16-bit PCM, the silence dither, granted sizes, the device
// list rules, the error texts, a write failure with its reopen, and prompt stops.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "api/engine.h"
#include "io/device.h"
#include "testkit/alsa_rig.h"

namespace {

class Playback : public ::testing::Test {
protected:
    void SetUp() override
    {
        use_test_devices(dir);
        no_realtime();  // these devices never block for long: keep the threads off real time
    }
    TempDir dir;
};

std::string tout(const Pipe &p) { return "tout:" + std::to_string(p.w); }

}  // namespace

TEST_F(Playback, WritesTheChainOutputAsExactPcmThenDithersSilence)
{
    const struct {
        int want, buffer, period;  // granted by the null device for the latency asked
    } rows[] = {{960, 960, 240}, {1024, 1024, 255}};
    for (const auto &row : rows) {
        SCOPED_TRACE("want " + std::to_string(row.want));
        DevEngine g;
        // Input waiting in the ring: 0.25 left, -0.5 right. The chain passes it through,
        // the Hermite read of a constant is exact, so the output is known to the bit.
        std::vector<float> dc(2 * 8192);
        for (size_t i = 0; i < dc.size(); i += 2) dc[i] = 0.25f, dc[i + 1] = -0.5f;
        eng_push_input(g, dc.data(), 8192);

        Pipe out;
        Sink sink(out.r, 4 * 8192);
        const std::string dev = tout(out);
        ASSERT_EQ(eng_start(g, dev.c_str(), nullptr, row.want), 1);
        ASSERT_TRUE(sink.wait_kept(10));
        EXPECT_EQ(g.status(ST_PLAY_OPEN), 1);
        EXPECT_EQ(g.status(ST_PLAY_BUFFER), row.buffer);
        EXPECT_EQ(g.status(ST_PLAY_PERIOD), row.period);
        EXPECT_EQ(g.status(ST_RT_PLAY), 0);
        EXPECT_EQ(g.status(ST_UNDERRUNS), 0);
        EXPECT_GE(g.status(ST_BLOCKS), 32);
        EXPECT_GE(g.status(ST_LOAD), 0.0f);
        EXPECT_LT(g.status(ST_LOAD), 1.0f);
        EXPECT_STREQ(eng_device(g), dev.c_str());
        EXPECT_STREQ(eng_error(g), "");
        dev_stop(&g.g->dev);
        sink.stop();

        // The ring holds the target (256 + 192 + 256 frames) at the first pull: two
        // whole blocks of it are played, then the ring runs dry and the chain's
        // silence goes out as +1, -1, +1, ... in both channels.
        const std::vector<int16_t> s = sink.samples();
        const int frames = static_cast<int>(s.size() / 2);
        ASSERT_EQ(frames, 8192);
        for (int i = 0; i < 512; i++) {
            ASSERT_EQ(s[2 * i], 8192) << "frame " << i;     // 8191.75 rounded
            ASSERT_EQ(s[2 * i + 1], -16384) << "frame " << i;  // -16383.5: the even neighbour
        }
        for (int i = 512; i < frames; i++) {
            const int16_t want = (i % 2 == 0) ? 1 : -1;
            ASSERT_EQ(s[2 * i], want) << "frame " << i;
            ASSERT_EQ(s[2 * i + 1], want) << "frame " << i;
        }
    }
}

TEST_F(Playback, TriesTheListInOrderAndReportsTheLastFailure)
{
    Pipe out;
    Sink sink(out.r, 0);
    const std::string filler(250, 'x');
    const struct {
        std::string list;
        bool opens;
        std::string text;  // the device opened, or the error left
    } rows[] = {
        {"nosuch1\n\n" + tout(out) + "\n", true, tout(out)},  // empty entries are skipped
        {"nosuch1\n\nnosuch2\n", false, "nosuch2: No such file or directory"},
        {"tmulaw", false, "tmulaw set_params: Invalid argument"},
        {"tmulaw\nnosuch2", false, "nosuch2: No such file or directory"},
        // Cut at 255 characters: "tmulaw" starts at 251, so "tmul" is what is tried.
        {filler + "\ntmulaw", false, "tmul: No such file or directory"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.list.substr(0, 40));
        DevEngine g;
        ASSERT_EQ(eng_start(g, row.list.c_str(), nullptr, 1024), 1);
        if (row.opens) {
            ASSERT_TRUE(wait_for([&] { return g.status(ST_PLAY_OPEN) == 1; }, 5));
            EXPECT_STREQ(eng_device(g), row.text.c_str());
            EXPECT_STREQ(eng_error(g), "");
        } else {
            EXPECT_TRUE(wait_for([&] { return row.text == eng_error(g); }, 5)) << eng_error(g);
            EXPECT_EQ(g.status(ST_PLAY_OPEN), 0);
            EXPECT_STREQ(eng_device(g), "");
        }
    }
}

TEST_F(Playback, NullListIsEmptyAndASecondStartIsRefused)
{
    Pipe out;
    Sink sink(out.r, 0);
    DevEngine g;
    ASSERT_EQ(eng_start(g, nullptr, nullptr, 1024), 1);
    // Refused while running: the new list is never tried.
    EXPECT_EQ(eng_start(g, tout(out).c_str(), nullptr, 1024), 0);
    usleep(700000);  // longer than one retry pause of the playback thread
    EXPECT_EQ(g.status(ST_PLAY_OPEN), 0);
    EXPECT_EQ(sink.total(), 0u);
    EXPECT_STREQ(eng_device(g), "");
    EXPECT_STREQ(eng_error(g), "");
    EXPECT_EQ(ld(g.g->dev.running), 1);
}

TEST_F(Playback, AWriteFailureIsReportedAndTheDeviceReopened)
{
    // Playback into a named fifo: writes fail once its reader goes away, and the reopen
    // waits in set_params until a reader returns, which holds the error text still.
    const std::string fifo = dir.at("out.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int rd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    auto sink = std::make_unique<Sink>(rd, 0);
    DevEngine g;
    const std::string dev = "tfifo:PATH=" + fifo;
    ASSERT_EQ(eng_start(g, dev.c_str(), nullptr, 1024), 1);
    ASSERT_TRUE(wait_for([&] { return g.status(ST_PLAY_OPEN) == 1 && sink->total() > 0; }, 5));

    sink.reset();
    close(rd);
    ASSERT_TRUE(wait_for([&] { return std::string(eng_error(g)) == "write failed: Input/output error"; }, 5))
        << eng_error(g);
    // The text is set just before the close: a slow machine sees the device open in between.
    EXPECT_TRUE(wait_for([&] { return g.status(ST_PLAY_OPEN) == 0; }, 5));
    EXPECT_GE(g.status(ST_UNDERRUNS), 1);
    const float blocks = g.status(ST_BLOCKS);

    rd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    sink = std::make_unique<Sink>(rd, 0);
    ASSERT_TRUE(wait_for([&] { return g.status(ST_PLAY_OPEN) == 1 && g.status(ST_BLOCKS) > blocks + 8; }, 5));
    EXPECT_STREQ(eng_error(g), "");
    EXPECT_STREQ(eng_device(g), dev.c_str());
    dev_stop(&g.g->dev);
    sink.reset();
    close(rd);
}

TEST_F(Playback, DestroyStopsThreadsPromptlyInTheirRetryPauses)
{
    for (const char *cap : {"nosuch", ""}) {
        auto *g = new DevEngine;
        ASSERT_EQ(eng_start(*g, "nosuch", cap, 1024), 1);
        ASSERT_TRUE(wait_for([&] { return std::string(eng_error(*g)) != ""; }, 5));
        usleep(50000);  // both threads are in their pauses now (0.5 s, 1 s or 0.1 s)
        const double t0 = now_s();
        delete g;  // eng_destroy
        EXPECT_LT(now_s() - t0, 0.2);
    }
}
