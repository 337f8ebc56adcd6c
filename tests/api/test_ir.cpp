// The impulse-response cabinet through the public API: what a response does to the amp's output,
// refusals that leave the playing response alone, a swap while playing, amp_cab = ir with nothing
// loaded.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "testkit/audio.h"
#include "testkit/clicks.h"
#include "testkit/params.h"
#include "vemo.h"

namespace {

constexpr int SR = 48000;

// A non-negative decaying response: its spectrum peaks at DC, so the engine's normalisation divides
// it by its sum, which the test can do too.
std::vector<float> positive_response(int taps, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<float> h(static_cast<size_t>(taps));
    for (int i = 0; i < taps; i++) h[static_cast<size_t>(i)] = u(rng) * std::exp(-4.0f * i / static_cast<float>(taps));
    return h;
}

Stereo noise_input(int frames, float amplitude)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-amplitude, amplitude);
    Stereo x(frames);
    for (int i = 0; i < frames; i++) x.set(i, u(rng), u(rng));
    return x;
}

// A clean amp with the cabinet `cab`, nothing else in the chain, settled.
Eng *amp_engine(int cab, int block = 256)
{
    Eng *g = eng_create(SR, block);
    Params p = dry_params();
    p[P_AMP_TYPE] = AMP_CLEAN;
    p[P_AMP_GAIN] = 0.2f;
    p[P_AMP_CAB] = static_cast<float>(cab);
    eng_set_params_ex(g, p.data(), P_COUNT);
    eng_apply_now(g);
    return g;
}

// The amp's output with no cabinet, convolved in double with the normalised response, is the
// output with the response as its cabinet (stereo response: each side its own).
TEST(IrCabinet, ConvolvesTheAmpsOutput)
{
    const std::vector<float> left = positive_response(3000, 1), right = positive_response(2000, 2);
    std::vector<float> interleaved(2 * 3000, 0.0f);
    double sums[2] = {0.0, 0.0};
    for (int i = 0; i < 3000; i++) {
        interleaved[2 * static_cast<size_t>(i)] = left[static_cast<size_t>(i)];
        sums[0] += left[static_cast<size_t>(i)];
        if (i < 2000) {
            interleaved[2 * static_cast<size_t>(i) + 1] = right[static_cast<size_t>(i)];
            sums[1] += right[static_cast<size_t>(i)];
        }
    }
    const double gain = 1.0 / std::max(sums[0], sums[1]);
    const Stereo in = noise_input(12000, 0.05f);
    Eng *none = amp_engine(CAB_NONE);
    const Stereo dry = process(none, in, 256);
    eng_destroy(none);
    Eng *g = eng_create(SR, 256);
    ASSERT_EQ(eng_set_ir(g, interleaved.data(), 3000, 2, SR), VEMO_OK);
    eng_destroy(g);
    g = amp_engine(CAB_IR);
    ASSERT_EQ(eng_set_ir(g, interleaved.data(), 3000, 2, SR), VEMO_OK);
    eng_apply_now(g);
    const Stereo wet = process(g, in, 256);
    eng_destroy(g);
    double worst = 0.0;
    for (int n = 0; n < in.frames(); n += 7) {
        double l = 0.0, r = 0.0;
        for (int k = 0; k <= n && k < 3000; k++) {
            l += double(left[static_cast<size_t>(k)]) * dry.l(n - k);
            if (k < 2000) r += double(right[static_cast<size_t>(k)]) * dry.r(n - k);
        }
        worst = std::max({worst, std::fabs(wet.l(n) - l * gain), std::fabs(wet.r(n) - r * gain)});
    }
    EXPECT_LT(worst, 1e-5);
}

// amp_cab = ir with no response loaded is the amp with no cabinet, sample for sample.
TEST(IrCabinet, NothingLoadedIsNoCabinet)
{
    const Stereo in = noise_input(8000, 0.3f);
    Eng *a = amp_engine(CAB_NONE), *b = amp_engine(CAB_IR);
    EXPECT_EQ(process(a, in, 100).s, process(b, in, 100).s);
    eng_destroy(a);
    eng_destroy(b);
}

// A response that stopped running (another cabinet chosen) starts again from silence: what it heard
// before never comes back out of its partitions (a noise burst's repeat, 20000 frames on, is gone).
TEST(IrCabinet, ResponseComingBackStartsFromSilence)
{
    std::vector<float> echo(20100, 0.0f);
    echo[20000] = 1.0f;  // a single repeat 20000 frames later
    Eng *g = amp_engine(CAB_IR);
    ASSERT_EQ(eng_set_ir(g, echo.data(), 20100, 1, SR), VEMO_OK);
    eng_apply_now(g);
    process(g, noise_input(12000, 0.5f), 256);
    Params p = dry_params();
    p[P_AMP_TYPE] = AMP_CLEAN;
    p[P_AMP_GAIN] = 0.2f;
    for (int cab : {CAB_OPEN, CAB_IR}) {
        p[P_AMP_CAB] = static_cast<float>(cab);
        eng_set_params_ex(g, p.data(), P_COUNT);
        eng_apply_now(g);
        process(g, Stereo(512), 256);
    }
    // The burst's repeat would land 6976..18976 frames in (the amp alone still rings a little).
    const Stereo after = process(g, Stereo(24000), 256);
    float echo_peak = 0.0f;
    for (int i = 6976; i < 18976; i++) echo_peak = std::max({echo_peak, std::fabs(after.l(i)), std::fabs(after.r(i))});
    EXPECT_LT(echo_peak, 0.01f);
    eng_destroy(g);
}

// Each bad response is refused with its code and a message of its own, and the response already
// playing plays on: the output is that of a twin engine that was never handed the bad ones.
TEST(IrCabinet, BadResponsesAreRefusedAndTheOldOnePlaysOn)
{
    const std::vector<float> good = positive_response(4800, 3);
    std::vector<float> nan_one = good, zeros(480, 0.0f), long_one(48001, 0.1f);
    nan_one[10] = INFINITY;
    struct {
        const float *samples;
        int frames, channels, rate, result;
    } cases[] = {
        {nullptr, 480, 1, SR, VEMO_IR_EMPTY},
        {good.data(), 0, 1, SR, VEMO_IR_EMPTY},
        {good.data(), 480, 0, SR, VEMO_IR_CHANNELS},
        {good.data(), 480, 1, 0, VEMO_IR_RATE},
        {good.data(), 480, 1, 10000000, VEMO_IR_RATE},
        {long_one.data(), 48001, 1, SR, VEMO_IR_TOO_LONG},
        {nan_one.data(), 4800, 1, SR, VEMO_IR_NOT_FINITE},
        {zeros.data(), 480, 1, SR, VEMO_IR_SILENT},
    };
    Eng *played = amp_engine(CAB_IR), *twin = amp_engine(CAB_IR);
    for (Eng *g : {played, twin}) {
        ASSERT_EQ(eng_set_ir(g, good.data(), 4800, 1, SR), VEMO_OK);
        eng_apply_now(g);
    }
    const Stereo in = noise_input(256 * 8, 0.3f);
    std::set<std::string> messages;
    for (const auto &c : cases) {
        EXPECT_EQ(eng_set_ir(played, c.samples, c.frames, c.channels, c.rate), c.result) << vemo_result_text(c.result);
        messages.insert(vemo_result_text(c.result));
        EXPECT_EQ(process(played, in, 256).s, process(twin, in, 256).s) << vemo_result_text(c.result);
    }
    EXPECT_EQ(messages.size(), 6u);
    EXPECT_STREQ(vemo_result_text(-99), "unknown result code");
    eng_destroy(played);
    eng_destroy(twin);
}

// A new response while a sine plays comes in through the amp's crossfade (out to the amp's own output
// with no cabinet, then in with the new response): no sample-to-sample step beyond +3 dB of the
// largest steady step of the signals faded between (the old response's, the new one's, the amp's
// with no cabinet); a response at another rate is taken too.
TEST(IrCabinet, SwapWhilePlayingIsClickFree)
{
    for (int rate : {SR, 44100}) {
        std::vector<float> a = positive_response(9600, 4), b(2 * 9000);
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        for (size_t i = 0; i < b.size(); i++) b[i] = u(rng) * std::exp(-8.0f * static_cast<float>(i / 2) / 9000.0f);
        Eng *g = amp_engine(CAB_IR, 64);
        ASSERT_EQ(eng_set_ir(g, a.data(), 9600, 1, SR), VEMO_OK);
        eng_apply_now(g);
        const int frames = SR, swap_at = SR / 2 + 17 * 64;
        Stereo in(frames);
        for (int i = 0; i < frames; i++) {
            const float v = 0.3f * std::sin(2.0f * static_cast<float>(M_PI) * 220.0f * static_cast<float>(i) / SR);
            in.set(i, v, v);
        }
        Stereo out(frames);
        for (int at = 0; at < frames; at += 64) {
            if (at == swap_at) {
                ASSERT_EQ(eng_set_ir(g, b.data(), 9000, 2, rate), VEMO_OK);
            }
            eng_process(g, in.s.data() + 2 * at, out.s.data() + 2 * at, 64);
        }
        eng_destroy(g);
        Eng *none = amp_engine(CAB_NONE, 64);
        const Stereo bare = process(none, in, 64);
        eng_destroy(none);
        // The swapped signal, then the amp with no cabinet, side by side: steady windows of each.
        std::vector<float> left(2 * static_cast<size_t>(frames));
        for (int i = 0; i < frames; i++) {
            left[static_cast<size_t>(i)] = out.l(i);
            left[static_cast<size_t>(frames + i)] = bare.l(i);
        }
        const size_t swap = static_cast<size_t>(swap_at), n = static_cast<size_t>(frames);
        const double excess = std::min({step_excess_db(left, swap, swap + SR / 20, swap - SR / 5, swap),
                                        step_excess_db(left, swap, swap + SR / 20, n - SR / 5, n),
                                        step_excess_db(left, swap, swap + SR / 20, 2 * n - SR / 5, 2 * n)});
        EXPECT_LE(excess, 3.0) << "response at " << rate;
    }
}

}  // namespace
