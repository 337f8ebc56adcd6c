// The plugin's run() never touches the heap: buffer sizes from 0 to beyond four chunks, control
// changes of every kind, meters written. The plugin is loaded by lilv into this process, so the
// test kit's counting allocator sees its calls too.
#include <vector>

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

} // namespace
