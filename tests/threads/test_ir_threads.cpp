// Impulse responses handed in while another thread runs audio blocks: responses prepared on the
// loading thread, swapped under the lock, freed off the audio thread. Under ThreadSanitizer this
// must give no report; every output sample stays finite.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "testkit/params.h"
#include "vemo.h"

namespace {

TEST(IrThreads, LoadWhileAnotherThreadPlays)
{
    constexpr int kRate = 48000, kBlock = 128;
    Eng *g = eng_create(kRate, kBlock);
    Params p = dry_params();
    p[P_AMP_TYPE] = AMP_CRUNCH;
    p[P_AMP_CAB] = CAB_IR;
    eng_set_params_ex(g, p.data(), P_COUNT);

    std::atomic<bool> run{true};
    std::atomic<int> blocks{0}, bad{0};
    std::thread audio([&] {
        std::vector<float> in(2 * kBlock), out(2 * kBlock);
        for (int i = 0; run.load(); i++) {
            for (int k = 0; k < 2 * kBlock; k++) in[static_cast<size_t>(k)] = 0.3f * std::sin(0.01f * static_cast<float>(i * kBlock + k / 2));
            eng_process(g, in.data(), out.data(), kBlock);
            for (float v : out) bad += std::isfinite(v) ? 0 : 1;
            blocks++;
        }
    });

    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const int rates[] = {44100, 48000, 96000};
    for (int load = 0; load < 24; load++) {
        const int channels = 1 + load % 2, rate = rates[load % 3], frames = rate / 10 + load * 101;
        std::vector<float> r(static_cast<size_t>(frames * channels));
        for (float &v : r) v = u(rng);
        ASSERT_EQ(eng_set_ir(g, r.data(), frames, channels, rate), VEMO_OK);
        EXPECT_EQ(eng_set_ir(g, r.data(), 0, channels, rate), VEMO_IR_EMPTY);
        // Now and then the cabinet changes and a host settles at once.
        if (load % 5 == 4) {
            p[P_AMP_CAB] = p[P_AMP_CAB] == static_cast<float>(CAB_IR) ? CAB_OPEN : CAB_IR;
            eng_set_params_ex(g, p.data(), P_COUNT);
        }
        if (load % 7 == 6) eng_apply_now(g);
        const int until = blocks.load() + 3;
        while (blocks.load() < until) std::this_thread::yield();
    }
    run = false;
    audio.join();
    EXPECT_EQ(bad.load(), 0);
    eng_destroy(g);
}

}  // namespace
