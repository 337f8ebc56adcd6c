// After creation, nothing the host calls to process audio allocates or frees heap memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "testkit/heap_count.h"
#include "testkit/params.h"
#include "vemo.h"

namespace {

// Drives an engine through its public calls while a heap counter is armed, and expects the count
// to stay at zero. Each test does its allocating work first: it creates the engine, sizes its
// buffers and loads an impulse response. Only then does it set heap_watching, and it clears the
// flag before checking heap_calls and destroying the engine. The first test mixes calls and
// settings in a repeatable pseudo-random order, while the second holds one setup and streams fixed
// blocks.
TEST(RealTime, ProcessingNeverTouchesTheHeap)
{
if (kSanitized) GTEST_SKIP() << "the sanitizers replace the allocator";
    // Without a working counter the final check for zero would pass whatever the engine did.
    ASSERT_TRUE(heap_count_is_live());

    Eng *g = eng_create(48000, 256);
    ASSERT_NE(g, nullptr);
    std::vector<float> in(2 * 1024), out(2 * 1024);
    float status[VEMO_STATUS_COUNT];
    Params p = default_params();
    uint32_t seed = 7;
    auto next = [&seed](uint32_t mod) {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the lowest eight are
        // dropped before the modulo.
        return (seed >> 8) % mod;
    };
    // The cast to int comes before the subtraction because an unsigned i % 97 - 48 would wrap
    // below 48. Samples ramp from -0.3 to 0.3.
    for (size_t i = 0; i < in.size(); i++) in[i] = 0.3f * static_cast<float>(static_cast<int>(i % 97) - 48) / 48.0f;

    // An impulse-response cabinet waiting to be swapped in by the audio path (amp_cab 5 plays it).
    std::vector<float> response(2 * 12000);
    for (size_t i = 0; i < response.size(); i++) response[i] = 1.0f / static_cast<float>(1 + i);
    ASSERT_EQ(eng_set_ir(g, response.data(), 12000, 2, 44100), VEMO_OK);

    heap_watching = true;
    for (int step = 0; step < 3000; step++) {
        if (step % 20 == 0) {
            p[P_CMP_TYPE] = static_cast<float>(next(5));
            p[P_AMP_TYPE] = static_cast<float>(next(6));
            p[P_AMP_CAB] = static_cast<float>(next(6));
            p[P_MOD_TYPE] = static_cast<float>(next(9));
            p[P_MOD_DEPTH] = 0.7f;
            p[P_MOD_MIX] = 0.5f;
            p[P_DLY_TYPE] = static_cast<float>(next(7));
            p[P_DLY_MODE] = static_cast<float>(next(3));
            p[P_REV_TYPE] = static_cast<float>(next(7));
            p[P_REV_MIX] = 0.4f;
            p[P_ROUTING] = static_cast<float>(next(2));
            p[P_FREEZE] = next(4) == 0 ? 1.0f : 0.0f;
            p[P_ON] = next(5) == 0 ? 0.0f : 1.0f;
            p[P_TRAILS] = static_cast<float>(next(2));
            // The gate and the tuner on and off in their own rhythms.
            p[P_GATE] = (step / 20) % 3 == 1 ? 1.0f : 0.0f;
            p[P_TUNER] = (step / 20) % 2 == 1 ? 1.0f : 0.0f;
            eng_set_params_ex(g, p.data(), P_COUNT);
        }
        const int n = static_cast<int>(next(1100));
        // Values 3 to 7 all reach the default, so about five steps in eight process a block in
        // place of the split push and pull.
        switch (next(8)) {
        case 0:
            eng_push_input(g, in.data(), n);
            eng_pull(g, out.data(), n);
            break;
        case 1:
            eng_set_target(g, static_cast<int>(next(2000)));
            break;
        case 2:
            if (next(10) == 0) eng_clear(g);
            break;
        default:
            eng_process(g, in.data(), out.data(), n);
        }
        eng_status(g, status, VEMO_STATUS_COUNT);
    }
    // Cleared before the expectation and eng_destroy, whose own heap use must not count.
    heap_watching = false;
    EXPECT_EQ(heap_calls.load(), 0);
    eng_destroy(g);
}

// The impulse-response cabinet at its longest, at the highest rate: partitions of every size, their
// FFTs included, run without the heap.
TEST(RealTime, LongestResponseNeverTouchesTheHeap)
{
    if (kSanitized) GTEST_SKIP() << "the sanitizers replace the allocator";
    ASSERT_TRUE(heap_count_is_live());
    Eng *g = eng_create(VEMO_MAX_RATE, 64);
    ASSERT_NE(g, nullptr);
    Params p = dry_params();
    p[P_AMP_TYPE] = AMP_CLEAN;
    p[P_AMP_CAB] = CAB_IR;
    eng_set_params_ex(g, p.data(), P_COUNT);
    std::vector<float> response(2 * static_cast<size_t>(VEMO_MAX_RATE));
    for (size_t i = 0; i < response.size(); i++) response[i] = 1.0f / static_cast<float>(1 + i);
    ASSERT_EQ(eng_set_ir(g, response.data(), VEMO_MAX_RATE, 2, VEMO_MAX_RATE), VEMO_OK);
    eng_apply_now(g);
    std::vector<float> in(2 * 64, 0.25f), out(2 * 64);
    heap_watching = true;
    // 3 * 16384 / 64 gives 768 blocks, or 49152 frames.
    for (int block = 0; block < 3 * 16384 / 64; block++) eng_process(g, in.data(), out.data(), 64);
    heap_watching = false;
    EXPECT_EQ(heap_calls.load(), 0);
    eng_destroy(g);
}

}  // namespace
