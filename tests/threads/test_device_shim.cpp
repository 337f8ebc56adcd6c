// Device mode against a stand-in libasound.so.2 (tests/tools/asound_shim.cpp) that
// forwards to the real library: recoverable underruns and overruns, a device that
// accepts nothing, the number of opens and parameter tries, the capture change
// observed from inside the ALSA calls, and a library that lacks a symbol. Each case
// runs in a child process whose library path finds the stand-in first.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <mutex>
#include <string>

#include "dsp/curves.h"
#include "api/engine.h"
#include "io/alsa.h"
#include "io/device.h"
#include "testkit/alsa_rig.h"

namespace {

int child(const std::string &name, const char *variant = "shim", std::vector<std::string> env = {})
{
    env.push_back("LD_LIBRARY_PATH=" + exe_dir() + "/" + variant);
    env.push_back("VEMO_REAL_ASOUND=" + real_asound_path());
    return run_child("DeviceShimChild.DISABLED_" + name, env);
}

// The stand-in's counters and hook, from the library the engine loaded.
struct Shim {
    long (*count)(const char *) = nullptr;
    void (*set_hook)(void (*)(const char *, int)) = nullptr;
    Shim()
    {
        void *lib = dlopen("libasound.so.2", RTLD_NOW);
        if (!lib) return;
        count = reinterpret_cast<long (*)(const char *)>(dlsym(lib, "shim_count"));
        set_hook = reinterpret_cast<void (*)(void (*)(const char *, int))>(dlsym(lib, "shim_set_hook"));
    }
};

class DeviceShimChild : public ::testing::Test {
protected:
    void SetUp() override
    {
        use_test_devices(dir);
        ASSERT_TRUE(shim.count) << "the stand-in library is not on the library path";
    }
    TempDir dir;
    Shim shim;
};

// Pushes 8192 frames of 0.25 left, -0.5 right: the first two blocks played are exact.
void push_dc(Eng *g)
{
    std::vector<float> dc(2 * 8192);
    for (size_t i = 0; i < dc.size(); i += 2) dc[i] = 0.25f, dc[i + 1] = -0.5f;
    eng_push_input(g, dc.data(), 8192);
}

void expect_dc_then_dither(const std::vector<int16_t> &s)
{
    for (size_t i = 0; i < s.size() / 2; i++) {
        const int16_t l = i < 512 ? 8192 : ((i % 2 == 0) ? 1 : -1);
        const int16_t r = i < 512 ? -16384 : l;
        ASSERT_EQ(s[2 * i], l) << "frame " << i;
        ASSERT_EQ(s[2 * i + 1], r) << "frame " << i;
    }
}

}  // namespace

// --- Parents: one child process each ---

TEST(DeviceShim, UnderrunsAndOverrunsAreRecoveredAndCounted)
{
    EXPECT_EQ(child("Xruns", "shim", {"SHIM_WRITE_FAIL_EVERY=3", "SHIM_READ_FAIL_EVERY=4"}), 0);
}
TEST(DeviceShim, AWriteThatTakesNothingDoesNotSpin)
{
    EXPECT_EQ(child("WriteTakesNothing", "shim", {"SHIM_WRITE_ZERO_AFTER=4"}), 0);
}
TEST(DeviceShim, ABufferChangeReopensOnce) { EXPECT_EQ(child("BufferChange"), 0); }
TEST(DeviceShim, ListsAndCombinationsAreTriedOnceEachPerPass) { EXPECT_EQ(child("Tries"), 0); }
TEST(DeviceShim, CaptureChangeFadesOutBeforeTheCloseAndInAfterTheNewInput)
{
    EXPECT_EQ(child("CaptureChange"), 0);
}
TEST(DeviceShim, ALibraryWithoutOneSymbolRefusesEveryStart)
{
    EXPECT_EQ(child("FailedLoad", "shim_nostart"), 0);
}

// --- Children ---

TEST_F(DeviceShimChild, DISABLED_Xruns)
{
    no_realtime();
    {
        // Every third write returns -EPIPE: repaired by recover, counted, and the same
        // frames written again, so the output stays exact and the device stays open.
        DevEngine g;
        push_dc(g);
        Pipe out;
        Sink sink(out.r, 4 * 8192);
        const std::string dev = "tout:" + std::to_string(out.w);
        ASSERT_EQ(eng_start(g, dev.c_str(), nullptr, 1024), 1);
        ASSERT_TRUE(sink.wait_kept(10));
        dev_stop(&g.g->dev);
        sink.stop();
        const long writes = shim.count("writei");
        EXPECT_EQ(g.status(ST_UNDERRUNS), writes / 3);
        EXPECT_GE(g.status(ST_UNDERRUNS), 8);
        EXPECT_EQ(shim.count("recover"), writes / 3);
        EXPECT_EQ(shim.count("open_play"), 1);  // never reopened
        EXPECT_STREQ(eng_error(g), "");
        expect_dc_then_dither(sink.samples());
    }
    {
        // Every fourth read returns -EPIPE: recovered, restarted, counted; no frame lost.
        constexpr int F = 2048;
        std::vector<uint8_t> bytes(size_t(F) * 4);
        for (int i = 0; i < 2 * F; i++) put_le(&bytes[size_t(2 * i)], static_cast<uint32_t>(i * 7 - 5000), 2);
        const std::string in = dir.at("in.raw");
        write_file(in, bytes.data(), bytes.size());
        DevEngine g;
        const std::string dev = "tcap:IN=" + in;
        const long reads0 = shim.count("readi"), recovers0 = shim.count("recover");
        ASSERT_EQ(eng_start(g, "", dev.c_str(), 1024), 1);
        ASSERT_TRUE(wait_for([&] { return ld(g.g->ring.written) >= uint64_t(F); }, 10));
        dev_stop(&g.g->dev);
        const long reads = shim.count("readi") - reads0;
        EXPECT_EQ(g.status(ST_CAP_XRUNS), reads / 4);
        EXPECT_GE(g.status(ST_CAP_XRUNS), 5);
        EXPECT_EQ(shim.count("recover") - recovers0, reads / 4);
        EXPECT_EQ(shim.count("start"), 1 + reads / 4);  // after the open and after each repair
        EXPECT_EQ(g.status(ST_CAP_OPENS), 1);
        EXPECT_STREQ(eng_cap_error(g), "");
        for (int i = 0; i < 2 * F; i++)
            ASSERT_EQ(ld(g.g->ring.frames[i]), float(int16_t(i * 7 - 5000)) / 32768.0f) << "sample " << i;
    }
}

TEST_F(DeviceShimChild, DISABLED_WriteTakesNothing)
{
    no_realtime();
    DevEngine g;
    Pipe out;
    Sink sink(out.r, 0);
    const std::string dev = "tout:" + std::to_string(out.w);
    ASSERT_EQ(eng_start(g, dev.c_str(), nullptr, 1024), 1);
    ASSERT_TRUE(wait_for([&] { return shim.count("writei") > 20; }, 5));
    // The thread waits the block's duration between tries: about 190 tries a second,
    // next to no CPU, and no block is skipped or counted as a failure.
    rusage r0, r1;
    getrusage(RUSAGE_SELF, &r0);
    const long w0 = shim.count("writei");
    const float blocks = g.status(ST_BLOCKS);
    const double t0 = now_s();
    usleep(500000);
    getrusage(RUSAGE_SELF, &r1);
    const double secs = now_s() - t0;
    const double cpu = (r1.ru_utime.tv_sec - r0.ru_utime.tv_sec) + (r1.ru_stime.tv_sec - r0.ru_stime.tv_sec) +
                       1e-6 * ((r1.ru_utime.tv_usec - r0.ru_utime.tv_usec) + (r1.ru_stime.tv_usec - r0.ru_stime.tv_usec));
    EXPECT_LT(cpu, 0.2 * secs);
    EXPECT_LT((shim.count("writei") - w0) / secs, 48000.0 / 256 * 1.5);
    EXPECT_EQ(g.status(ST_BLOCKS), blocks);
    EXPECT_EQ(g.status(ST_UNDERRUNS), 0);
    EXPECT_EQ(g.status(ST_PLAY_OPEN), 1);
    const double s0 = now_s();
    dev_stop(&g.g->dev);
    EXPECT_LT(now_s() - s0, 0.2);
}

namespace {
std::atomic<Eng *> hook_engine{nullptr};
std::atomic<int> hook_opens{0};
std::atomic<int> target_at_reopen{-1};
}  // namespace

TEST_F(DeviceShimChild, DISABLED_BufferChange)
{
    no_realtime();
    DevEngine g;
    Pipe out;
    Sink sink(out.r, 0);
    // At each playback open, the target the ring primes to (taken under the lock).
    hook_engine.store(g.g);
    shim.set_hook([](const char *call, int) {
        if (strcmp(call, "open_play") != 0) return;
        Eng *e = hook_engine.load();
        pthread_mutex_lock(&e->lock);
        if (hook_opens.fetch_add(1) == 1) target_at_reopen.store(ld(e->ring.target));
        pthread_mutex_unlock(&e->lock);
    });
    const std::string dev = "tout:" + std::to_string(out.w);
    ASSERT_EQ(eng_start(g, dev.c_str(), nullptr, 960), 1);
    ASSERT_TRUE(wait_for([&] { return g.status(ST_PLAY_OPEN) == 1; }, 5));
    EXPECT_EQ(g.status(ST_PLAY_BUFFER), 960);
    EXPECT_EQ(g.status(ST_TARGET), 256 + 192 + 256);

    eng_set_buffer(g, 960);  // what the device was opened with: nothing to do
    float blocks = g.status(ST_BLOCKS);
    ASSERT_TRUE(wait_for([&] { return g.status(ST_BLOCKS) > blocks + 50; }, 5));
    EXPECT_EQ(shim.count("open_play"), 1);

    eng_set_buffer(g, 2048);
    ASSERT_TRUE(wait_for([&] { return g.status(ST_PLAY_BUFFER) == 2048; }, 5));
    blocks = g.status(ST_BLOCKS);
    ASSERT_TRUE(wait_for([&] { return g.status(ST_BLOCKS) > blocks + 50; }, 5));
    EXPECT_EQ(shim.count("open_play"), 2);  // one close and one reopen
    EXPECT_EQ(shim.count("close"), 1);
    EXPECT_EQ(g.status(ST_PLAY_PERIOD), 511);
    EXPECT_EQ(g.status(ST_TARGET), 256 + 512 + 256);
    EXPECT_EQ(target_at_reopen.load(), 256 + 512 + 256);  // recomputed before the reopen
    dev_stop(&g.g->dev);
    shim.set_hook(nullptr);
}

TEST_F(DeviceShimChild, DISABLED_Tries)
{
    no_realtime();
    {
        // Two names around empty entries: each tried once per pass, nothing else.
        DevEngine g;
        ASSERT_EQ(eng_start(g, "\nnosuch1\n\nnosuch2\n", nullptr, 1024), 1);
        ASSERT_TRUE(wait_for([&] { return std::string(eng_error(g)) == "nosuch2: No such file or directory"; }, 5));
        EXPECT_EQ(shim.count("open_play"), 2);
        // One retry pause (0.5 s) later: the second pass, however late a loaded machine runs it.
        ASSERT_TRUE(wait_for([&] { return shim.count("open_play") >= 4; }, 5));
        EXPECT_EQ(shim.count("open_play"), 4);
        EXPECT_EQ(shim.count("setp"), 0);
    }
    const struct {
        const char *list;
        int fmt;
        long opens, setps;  // per pass
        const char *text;
    } rows[] = {
        {"tmulaw", 10, 4, 4, "tmulaw fmt 2 1ch 48000 Hz: Invalid argument"},  // (10,2) (10,1) (2,2) (2,1)
        {"tmulaw", 2, 2, 2, "tmulaw fmt 2 1ch 48000 Hz: Invalid argument"},   // (2,2) (2,1)
        {"nosuch\ntmulaw", 6, 5, 4, "tmulaw fmt 2 1ch 48000 Hz: Invalid argument"},
        {"tplayonly", 32, 1, 0, "tplayonly: Invalid argument"},  // not opened: no other combination
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.list);
        const long opens0 = shim.count("open_cap"), setps0 = shim.count("setp");
        DevEngine g;
        eng_cap_format(g, row.fmt, 48000);
        ASSERT_EQ(eng_start(g, "", row.list, 1024), 1);
        ASSERT_TRUE(wait_for([&] { return std::string(eng_cap_error(g)) == row.text; }, 5)) << eng_cap_error(g);
        EXPECT_EQ(shim.count("open_cap") - opens0, row.opens);
        EXPECT_EQ(shim.count("setp") - setps0, row.setps);
    }
    {
        // A device that refuses stereo opens mono at the second try.
        std::vector<uint8_t> bytes(2 * 48000);
        const std::string in = dir.at("mono.raw");
        write_file(in, bytes.data(), bytes.size());
        const std::string dev = "tcapmono:IN=" + in;
        const long opens0 = shim.count("open_cap"), setps0 = shim.count("setp");
        DevEngine g;
        ASSERT_EQ(eng_start(g, "", dev.c_str(), 1024), 1);
        ASSERT_TRUE(wait_for([&] { return g.status(ST_CAP_OPEN) == 1; }, 5));
        EXPECT_EQ(shim.count("open_cap") - opens0, 2);
        EXPECT_EQ(shim.count("setp") - setps0, 2);
        EXPECT_EQ(g.status(ST_CAP_CHANNELS), 1);
    }
}

namespace {

// What the capture change looked like from inside each capture call.
struct Seen {
    std::string call;
    float fade, fade_target;  // the frame's capture fade and its target
    int capture_opens;
};
std::mutex seen_mu;
std::vector<Seen> seen;
std::atomic<bool> recording{false};
std::atomic<int> lock_unavailable{0};

void observe(const char *call, int stream)
{
    Eng *g = hook_engine.load();
    if (!g) return;
    // The engine lock is never held across an ALSA call: if this thread held it, the
    // timed wait would expire (the lock is not recursive).
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 2;
    if (pthread_mutex_timedlock(&g->lock, &until) != 0) {
        lock_unavailable++;
        return;
    }
    const Seen s{call, g->chain.frame.capture_fade, g->dev.capture_fade_target, ld(g->dev.capture_opens)};
    pthread_mutex_unlock(&g->lock);
    if (stream == 1 && recording.load()) {
        std::lock_guard<std::mutex> l(seen_mu);
        seen.push_back(s);
    }
}

// Samples of a fade of `level` by the capture fade from `from` toward `to` at the
// chain's step, as 16-bit output (every stage off: the output is the input).
std::vector<int> fade_curve(float level, float from, float to, float step, int n)
{
    std::vector<int> v;
    float cf = from;
    for (int i = 0; i < n; i++) {
        cf = to > cf ? std::fmin(cf + step, to) : std::fmax(cf - step, to);
        v.push_back(static_cast<int>(lrintf(level * scurve(cf) * 32767.0f)));
    }
    return v;
}

}  // namespace

TEST_F(DeviceShimChild, DISABLED_CaptureChange)
{
    constexpr double fs = 48000;
    // Small blocks pull often, so the ring primes as soon as the new device has
    // delivered enough, while unread frames of the old device are still in it.
    constexpr int block = 64;
    DevEngine g(block);
    hook_engine.store(g.g);
    shim.set_hook(observe);

    // Two paced capture devices, 0.5 and -0.25 constant, each delivering from the moment
    // it is opened, and a paced playback device.
    const std::string fifo_a = dir.at("a.fifo"), fifo_b = dir.at("b.fifo");
    ASSERT_EQ(mkfifo(fifo_a.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(fifo_b.c_str(), 0600), 0);
    const auto dc = [](int16_t v) {
        return [v](int64_t, uint8_t *b) {
            put_le(b, static_cast<uint16_t>(v), 2);
            put_le(b + 2, static_cast<uint16_t>(v), 2);
        };
    };
    Source a(fifo_a, 4, fs, 288, dc(16384)), b(fifo_b, 4, fs, 288, dc(-8192));
    Pipe out(1);
    Sink sink(out.r, size_t(6 * fs * 4), fs * 4, 1024);
    const std::string play = "tout:" + std::to_string(out.w);
    const std::string cap_a = "tcap:IN=" + fifo_a, cap_b = "tcap:IN=" + fifo_b;
    ASSERT_EQ(eng_start(g, play.c_str(), cap_a.c_str(), 2048), 1);
    ASSERT_TRUE(wait_for([&] { return g.status(ST_CAP_OPEN) == 1 && g.status(ST_PRIMING) == 0; }, 5));
    usleep(500000);
    // Under an emulator the start may drop out while the threads first run their code: A is checked
    // from where the output stands at the change.
    const int change_frame = int(sink.total() / 4);

    recording.store(true);
    eng_set_capture(g, cap_b.c_str());
    const auto faded_in = [&] {
        pthread_mutex_lock(&g.g->lock);
        const bool done = g.g->chain.frame.capture_fade >= 1.0f && ld(g.g->dev.capture_opens) == 2;
        pthread_mutex_unlock(&g.g->lock);
        return done;
    };
    ASSERT_TRUE(wait_for(faded_in, 5));
    usleep(300000);
    recording.store(false);
    dev_stop(&g.g->dev);
    shim.set_hook(nullptr);
    sink.stop();
    a.stop();
    b.stop();
    EXPECT_EQ(lock_unavailable.load(), 0);
    EXPECT_STREQ(eng_cap_device(g), cap_b.c_str());

    // Inside the calls: the old device closes only once the input is silent, and the
    // new one delivers its first period before the fade back in begins.
    {
        std::lock_guard<std::mutex> l(seen_mu);
        int closes = 0, first_read_new = -1;
        for (size_t i = 0; i < seen.size(); i++) {
            if (seen[i].call == "close") {
                closes++;
                EXPECT_EQ(seen[i].fade, 0.0f);
                EXPECT_EQ(seen[i].fade_target, 0.0f);
                EXPECT_EQ(seen[i].capture_opens, 1);
            }
            if (seen[i].call == "readi" && seen[i].capture_opens == 2 && first_read_new < 0) first_read_new = int(i);
        }
        EXPECT_EQ(closes, 1);
        ASSERT_GE(first_read_new, 0);
        EXPECT_EQ(seen[first_read_new].fade_target, 0.0f);
        EXPECT_EQ(seen[first_read_new].fade, 0.0f);
    }

    // In the output: A at 16384 (0.5), a 15 ms (720-sample) fade to silence starting at
    // a block, silence (the +-1 dither), then a 20 ms (960-sample) fade in of B from a
    // block, and B at -8192 (-0.25) to the end. Left equals right throughout.
    const std::vector<int16_t> s = sink.samples();
    const int frames = int(s.size() / 2);
    for (int i = 0; i < frames; i++) ASSERT_EQ(s[2 * i], s[2 * i + 1]) << "frame " << i;
    int i = under_emulator() ? change_frame : 0;
    while (i < frames && s[2 * i] != 16384) i++;
    while (i < frames && s[2 * i] == 16384) i++;
    const int out_at = i;
    ASSERT_LT(out_at, frames);
    EXPECT_EQ(out_at % block, 0);
    const std::vector<int> down = fade_curve(0.5f, 1.0f, 0.0f, 1.0f / (0.015f * 48000.0f), 720);
    for (int j = 0; j < 720; j++) ASSERT_NEAR(s[2 * (out_at + j)], down[j], 1) << "fade out, sample " << j;
    EXPECT_EQ(down[719], 0);
    // Silence: the rest of that block is 0, then dither blocks until the fade in.
    i = out_at + 720;
    while (i < frames && std::abs(s[2 * i]) <= 1) i++;
    const int in_at = i - i % block;  // the fade in starts at a block, with samples that round to 0
    ASSERT_LT(in_at + 960, frames);
    EXPECT_GT(in_at, out_at + 720);
    const std::vector<int> up = fade_curve(-0.25f, 0.0f, 1.0f, 1.0f / (0.02f * 48000.0f), 960);
    for (int j = 0; j < 960; j++) ASSERT_NEAR(s[2 * (in_at + j)], up[j], 1) << "fade in, sample " << j;
    for (i = in_at + 960; i < frames; i++) ASSERT_EQ(s[2 * i], -8192) << "frame " << i;
    RecordProperty("silence_ms", std::to_string((in_at - out_at - 720) / 48.0));
}

TEST_F(DeviceShimChild, DISABLED_FailedLoad)
{
    DevEngine g1, g2;
    EXPECT_EQ(eng_start(g1, "tout:1", nullptr, 1024), 0);
    EXPECT_EQ(eng_start(g1, "tout:1", nullptr, 1024), 0);  // not retried
    EXPECT_EQ(eng_start(g2, "tout:1", nullptr, 1024), 0);  // for any engine
    EXPECT_EQ(ld(g1.g->dev.running), 0);
    EXPECT_FALSE(g1.g->dev.play_thread_live);
}
