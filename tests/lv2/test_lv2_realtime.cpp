// The plugin's run() never touches the heap: buffer sizes from 0 to beyond four chunks, control
// changes of every kind, meters written, impulse-response files loading beside it. The plugin is
// loaded by lilv into this process, so the test kit's counting allocator sees its calls too.
#include <thread>
#include <vector>

#include "lv2_ir_host.h"
#include "lv2_kit.h"
#include "params.h"
#include "testkit/heap_count.h"

using namespace vemo_lv2;

namespace {

TEST(Lv2RealTime, RunNeverTouchesTheHeap)
{
if (kSanitized) GTEST_SKIP() << "the sanitizers replace the allocator";
    ASSERT_TRUE(heap_count_is_live());

    Lv2World w;
    ASSERT_NE(w.plugin, nullptr);
    LilvInstance *inst = lilv_plugin_instantiate(w.plugin, 48000, nullptr);
    ASSERT_NE(inst, nullptr);
    constexpr int MAX_FRAMES = 4500;
    std::vector<float> in_l(MAX_FRAMES), in_r(MAX_FRAMES), out_l(MAX_FRAMES), out_r(MAX_FRAMES);
    for (int i = 0; i < MAX_FRAMES; i++) in_l[i] = in_r[i] = 0.3f * static_cast<float>(i % 97 - 48) / 48.0f;
    ParamBlock controls = default_block();
    float latency = 0.0f, meters[METER_COUNT] = {};
    lilv_instance_connect_port(inst, PORT_IN_L, in_l.data());
    lilv_instance_connect_port(inst, PORT_IN_R, in_r.data());
    lilv_instance_connect_port(inst, PORT_OUT_L, out_l.data());
    lilv_instance_connect_port(inst, PORT_OUT_R, out_r.data());
    for (int i = 0; i < P_COUNT; i++) lilv_instance_connect_port(inst, param_port(i), &controls[i]);
    lilv_instance_connect_port(inst, PORT_LATENCY, &latency);
    for (int m = 0; m < METER_COUNT; m++) lilv_instance_connect_port(inst, PORT_METER0 + m, &meters[m]);
    float later_meters[LATER_METER_COUNT] = {};
    for (int m = 0; m < LATER_METER_COUNT; m++) lilv_instance_connect_port(inst, PORT_LATER_METER0 + m, &later_meters[m]);
    lilv_instance_activate(inst);

    uint32_t seed = 3;
    auto next = [&seed](uint32_t mod) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % mod;
    };
    heap_watching = true;
    for (int step = 0; step < 1500; step++) {
        if (step % 10 == 0) {
            controls[P_CMP_TYPE] = static_cast<float>(next(5));
            controls[P_AMP_TYPE] = static_cast<float>(next(6));
            controls[P_MOD_TYPE] = static_cast<float>(next(9));
            controls[P_MOD_MIX] = 0.5f;
            controls[P_DLY_TYPE] = static_cast<float>(next(7));
            controls[P_REV_TYPE] = static_cast<float>(next(7));
            controls[P_REV_MIX] = 0.4f;
            controls[P_FREEZE] = next(4) == 0 ? 1.0f : 0.0f;
            controls[P_ON] = next(5) == 0 ? 0.0f : 1.0f;
            controls[P_GATE] = (step / 10) % 3 == 1 ? 1.0f : 0.0f;
            controls[P_TUNER] = (step / 10) % 2 == 1 ? 1.0f : 0.0f;
        }
        lilv_instance_run(inst, next(MAX_FRAMES + 1));
    }
    heap_watching = false;
    EXPECT_EQ(heap_calls.load(), 0);
    lilv_instance_deactivate(inst);
    lilv_instance_free(inst);
}

// Two responses loaded one after the other while run() goes on: the run that schedules each, the
// runs while the worker reads the file and prepares it on its own thread, the answer handed to the
// plugin, the crossfade to it, a patch:Get, and a re-activation after the second replaced the
// first, with the first restored before the next run. Only the audio thread's heap calls are counted. Under the sanitizers, which replace the
// allocator, nothing is counted but the threads still run (ThreadSanitizer watches them).
TEST(Lv2RealTime, RunStaysOffTheHeapWhileResponsesLoad)
{
    if (!kSanitized) {
        ASSERT_TRUE(heap_count_is_live());
    }

    TempDir dir;
    const std::string files[] = {(dir.path / "a.wav").string(), (dir.path / "b.wav").string()};
    write_wav(files[0], test_response(44100, 1.0, 1), 2, 44100); // the longest a response may be
    write_wav(files[1], test_response(96000, 0.3, 2), 2, 96000);
    Lv2World w;
    ASSERT_NE(w.plugin, nullptr);
    IrHost host;
    ParamBlock params = default_block();
    params[P_AMP_TYPE] = AMP_CRUNCH;
    params[P_AMP_CAB] = CAB_IR;
    IrPlugin plugin(w, host, params, 48000);
    ASSERT_NE(plugin.inst, nullptr);
    constexpr int FRAMES = 256;
    std::vector<float> in(FRAMES);
    for (int i = 0; i < FRAMES; i++) in[i] = 0.3f * static_cast<float>(i % 97 - 48) / 48.0f;

    enum { IDLE, WORK, QUIT };
    std::atomic<int> job{IDLE};
    std::thread worker([&] {
        heap_thread_ignored = true;
        for (int j; (j = job.load(std::memory_order_acquire)) != QUIT;) {
            if (j != WORK) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            host.work(plugin.inst);
            job.store(IDLE, std::memory_order_release);
        }
    });

    long runs_in_flight = 0;
    heap_watching = true;
    for (const std::string &file : files) {
        host.send_set(file);
        plugin.run(in.data(), in.data(), FRAMES);
        job.store(WORK, std::memory_order_release);
        do {
            plugin.run(in.data(), in.data(), FRAMES);
            runs_in_flight++;
        } while (job.load(std::memory_order_acquire) != IDLE);
        host.deliver(plugin.inst);
        for (int k = 0; k < 40; k++) {
            if (k == 10) host.send_get();
            plugin.run(in.data(), in.data(), FRAMES);
        }
    }
    // Re-activated, then the first response restored (no worker: restore loads it) before the first run.
    heap_watching = false;
    lilv_instance_deactivate(plugin.inst);
    lilv_instance_activate(plugin.inst);
    struct Saved {
        const std::string &path;
        LV2_URID type;
    } saved{files[0], host.atom_path};
    const auto *state =
        static_cast<const LV2_State_Interface *>(lilv_instance_get_extension_data(plugin.inst, LV2_STATE__interface));
    ASSERT_NE(state, nullptr);
    const LV2_State_Retrieve_Function retrieve = [](LV2_State_Handle h, uint32_t, size_t *size, uint32_t *type,
                                                    uint32_t *flags) -> const void * {
        const auto *s = static_cast<const Saved *>(h);
        *size = s->path.size() + 1;
        *type = s->type;
        *flags = LV2_STATE_IS_POD;
        return s->path.c_str();
    };
    const LV2_Feature *no_features[] = {nullptr};
    EXPECT_EQ(state->restore(lilv_instance_get_handle(plugin.inst), retrieve, &saved, 0, no_features), LV2_STATE_SUCCESS);
    heap_watching = true;
    for (int k = 0; k < 10; k++) plugin.run(in.data(), in.data(), FRAMES);
    heap_watching = false;
    job.store(QUIT, std::memory_order_release);
    worker.join();

    if (!kSanitized) {
        EXPECT_EQ(heap_calls.load(), 0);
    }
    EXPECT_GE(runs_in_flight, 2);
    EXPECT_TRUE(host.errors().empty());
    EXPECT_EQ(host.notified(), std::vector<std::string>{}); // the restored path went out in the first run
}

} // namespace
