// Device control without devices: the capture format and rate requests, capture list
// changes while nothing plays, and the text getters' snapshots under a writing thread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "api/engine.h"
#include "io/alsa.h"
#include "io/device.h"
#include "testkit/alsa_rig.h"

namespace {

struct Request {
    int format_pending, rate_pending, format_wanted, rate_wanted;
};

Request request(Eng *g)
{
    pthread_mutex_lock(&g->lock);
    const Devices &d = g->dev;
    const Request r{ld(d.capture_format_pending), ld(d.capture_rate_pending), ld(d.capture_format_wanted),
                    ld(d.capture_rate_wanted)};
    pthread_mutex_unlock(&g->lock);
    return r;
}

std::string cap_devs(Eng *g)
{
    pthread_mutex_lock(&g->lock);
    std::string s(g->dev.capture_list);
    pthread_mutex_unlock(&g->lock);
    return s;
}

}  // namespace

TEST(DeviceControl, CaptureFormatRequestsAreCheckedAndWaitForAChangeOnceRunning)
{
    const struct {
        int fmt, rate, want_fmt, want_rate;
    } rows[] = {
        {6, 48000, 6, 48000},   {10, 44100, 10, 44100}, {32, 8000, 32, 8000}, {2, 192000, 2, 192000},
        {1, 48000, 2, 48000},   // not a capture format
        {2, 200000, 2, 48000},  // above the rate range: the engine rate
        {6, 7999, 6, 48000},    {-5, -1, 2, 48000},
    };
    for (const auto &row : rows) {
        DevEngine g;
        EXPECT_EQ(request(g).format_wanted, 2);  // defaults: S16 at the engine rate
        EXPECT_EQ(request(g).rate_wanted, 48000);
        eng_cap_format(g, row.fmt, row.rate);
        const Request r = request(g);
        EXPECT_EQ(r.format_pending, row.want_fmt) << row.fmt;
        EXPECT_EQ(r.format_wanted, row.want_fmt) << row.fmt;  // before the start: the first open uses it
        EXPECT_EQ(r.rate_pending, row.want_rate) << row.rate;
        EXPECT_EQ(r.rate_wanted, row.want_rate) << row.rate;
    }

    TempDir dir;
    use_test_devices(dir);
    DevEngine g;
    eng_cap_format(g, 6, 48000);
    ASSERT_EQ(eng_start(g, "", "", 1024), 1);
    eng_cap_format(g, 10, 44100);  // running: only pending
    EXPECT_EQ(request(g).format_pending, 10);
    EXPECT_EQ(request(g).format_wanted, 6);
    EXPECT_EQ(request(g).rate_wanted, 48000);
    eng_set_capture(g, "");  // carries the request over (nothing plays: at once)
    EXPECT_EQ(request(g).format_wanted, 10);
    EXPECT_EQ(request(g).rate_wanted, 44100);
}

TEST(DeviceControl, CaptureListsAreCutAt511AndApplyAtOnceWhileNothingPlays)
{
    DevEngine g;
    const std::string long_list = std::string(300, 'a') + "\n" + std::string(300, 'b');
    eng_set_capture(g, long_list.c_str());
    EXPECT_EQ(cap_devs(g), long_list.substr(0, 511));
    EXPECT_EQ(ld(g.g->dev.capture_reopen), 1);
    EXPECT_EQ(ld(g.g->dev.change_requested), 0);
    pthread_mutex_lock(&g.g->lock);
    EXPECT_EQ(g.g->chain.frame.capture_fade, 1.0f);
    EXPECT_EQ(g.g->dev.capture_fade_target, 1.0f);
    EXPECT_EQ(g.g->dev.capture_list_pending[511], '\0');
    pthread_mutex_unlock(&g.g->lock);
    eng_set_capture(g, nullptr);
    EXPECT_EQ(cap_devs(g), "");
}

TEST(DeviceControl, TextGettersNeverReturnAHalfRewrittenText)
{
    DevEngine g;
    EXPECT_STREQ(eng_error(g), "");
    EXPECT_STREQ(eng_device(g), "");
    const std::string a(159, 'a'), b(100, 'b'), too_long(300, 'c');
    text_set(g.g->dev.play_error, too_long.c_str());
    EXPECT_EQ(std::string(eng_error(g)), std::string(159, 'c'));  // cut, terminated
    text_set(g.g->dev.capture_name, too_long.c_str());
    EXPECT_EQ(std::string(eng_cap_device(g)), std::string(95, 'c'));

    // One thread rewrites the texts as a device thread would, far more often than any
    // device fails (it yields between rewrites so that readers can finish a copy);
    // the host reads them.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); i++) {
            text_printf(g.g->dev.play_error, "%s", (i & 1) ? a.c_str() : b.c_str());
            text_set(g.g->dev.play_name, (i & 1) ? b.c_str() : a.c_str());
            std::this_thread::yield();
        }
    });
    int torn = 0, reads = 0;
    const double end = now_s() + 0.3;
    while (now_s() < end) {
        for (const char *t : {eng_error(g), eng_device(g)}) {
            // Whole texts only: one letter throughout, at one of the lengths written.
            const std::string s(t);
            const bool whole = s.empty() || (s.find_first_not_of(s[0]) == std::string::npos &&
                                             (s.size() == 159 || s.size() == 100 || s.size() == 95));
            torn += !whole;
            reads++;
        }
    }
    stop.store(true);
    writer.join();
    EXPECT_EQ(torn, 0) << "of " << reads;
    EXPECT_GT(reads, 100);
}
