// A small plugin host on lilv: the built plugin run at odd buffer sizes, against the engine driven
// directly through the C API, with its meters, rate refusal, control changes, the start on the
// host's settings and re-activation.
#include <cmath>
#include <random>

#include <vemo.h>

#include "lv2_kit.h"
#include "params.h"
#include "presets.h"

using namespace vemo_lv2;

namespace {

constexpr int RATE = 48000;

// One plugin instance with every port connected to buffers of this host.
struct Host {
    LilvInstance *inst = nullptr;
    float controls[P_COUNT];
    float latency = -1.0f;
    float meters[METER_COUNT] = {};
    float later_meters[LATER_METER_COUNT] = {};
    std::vector<float> in_l, in_r, out_l, out_r;

    // LV2 lets a host connect ports before or after activate(); connect_late does it after.
    Host(Lv2World &w, double rate, const ParamBlock &params, bool connect_late = false)
    {
        inst = lilv_plugin_instantiate(w.plugin, rate, nullptr);
        if (!inst) return;
        if (connect_late) lilv_instance_activate(inst);
        std::copy(params.begin(), params.end(), controls);
        for (int i = 0; i < P_COUNT; i++) lilv_instance_connect_port(inst, param_port(i), &controls[i]);
        lilv_instance_connect_port(inst, PORT_LATENCY, &latency);
        for (int m = 0; m < METER_COUNT; m++) lilv_instance_connect_port(inst, PORT_METER0 + m, &meters[m]);
        for (int m = 0; m < LATER_METER_COUNT; m++)
            lilv_instance_connect_port(inst, PORT_LATER_METER0 + m, &later_meters[m]);
        if (!connect_late) lilv_instance_activate(inst);
    }
    ~Host()
    {
        if (!inst) return;
        lilv_instance_deactivate(inst);
        lilv_instance_free(inst);
    }
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    // Runs n frames of the given input (separate input and output buffers unless in_place).
    void run(const float *left, const float *right, int n, bool in_place = false)
    {
        in_l.assign(left, left + n);
        in_r.assign(right, right + n);
        out_l.assign(n, 0.0f);
        out_r.assign(n, 0.0f);
        float *ol = in_place ? in_l.data() : out_l.data(), *orr = in_place ? in_r.data() : out_r.data();
        lilv_instance_connect_port(inst, PORT_IN_L, in_l.data());
        lilv_instance_connect_port(inst, PORT_IN_R, in_r.data());
        lilv_instance_connect_port(inst, PORT_OUT_L, ol);
        lilv_instance_connect_port(inst, PORT_OUT_R, orr);
        lilv_instance_run(inst, static_cast<uint32_t>(n));
        if (in_place) {
            out_l = in_l;
            out_r = in_r;
        }
    }
    float meter(const char *symbol) const
    {
        for (int m = 0; m < METER_COUNT; m++)
            if (std::string(METERS[m].symbol) == symbol) return meters[m];
        for (int m = 0; m < LATER_METER_COUNT; m++)
            if (std::string(LATER_METERS[m].symbol) == symbol) return later_meters[m];
        return NAN;
    }
};

std::vector<float> noise(int n, float amplitude, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-amplitude, amplitude);
    std::vector<float> x(n);
    for (float &v : x) v = u(rng);
    return x;
}

ParamBlock preset_block(const char *name)
{
    const Preset *p = find_builtin(name);
    EXPECT_NE(p, nullptr) << name;
    return p ? p->params : default_block();
}

class PluginHost : public ::testing::Test {
protected:
    Lv2World w;
    void SetUp() override { ASSERT_NE(w.plugin, nullptr) << "plugin not found under " VEMO_LV2_DIR; }
};

TEST_F(PluginHost, OddBuffersGiveFiniteBoundedOutput)
{
    // The hottest settings: the fuzz preset, every gain at its top, full-scale noise.
    ParamBlock params = preset_block("fuzz-wall");
    params[P_INGAIN] = params[P_OUTGAIN] = params[P_AMP_LEVEL] = 4.0f;
    Host h(w, RATE, params);
    ASSERT_NE(h.inst, nullptr);
    const int sizes[] = {1, 100, 1024, 3000};
    unsigned seed = 1;
    float peak = 0.0f;
    for (int round = 0; round < 8; round++)
        for (int n : sizes) {
            const auto l = noise(n, 1.0f, seed++), r = noise(n, 1.0f, seed++);
            h.run(l.data(), r.data(), n);
            for (int i = 0; i < n; i++) {
                ASSERT_TRUE(std::isfinite(h.out_l[i]) && std::isfinite(h.out_r[i])) << "block " << n << " frame " << i;
                ASSERT_LE(std::fabs(h.out_l[i]), 1.0f);
                ASSERT_LE(std::fabs(h.out_r[i]), 1.0f);
                peak = std::max({peak, std::fabs(h.out_l[i]), std::fabs(h.out_r[i])});
            }
            for (float m : h.meters) ASSERT_TRUE(std::isfinite(m));
            EXPECT_EQ(h.latency, 5.0f);  // the preset's fuzz in studio quality: its oversampling's delay
        }
    EXPECT_GT(peak, 0.1f); // the chain really ran
}

// The plugin is the engine started on the host's settings: from the first block on, any buffer size
// gives the samples of an engine that had eng_apply_now, then eng_process called on the same frames
// in chunks of at most VEMO_MAX_BLOCK, in place or not.
TEST_F(PluginHost, SamplesEqualTheEngineStartedOnTheSameSettings)
{
    for (const char *preset : {"ambient-shimmer", "glitch", "parallel-spread"})
        for (bool in_place : {false, true}) {
            SCOPED_TRACE(std::string(preset) + (in_place ? " in place" : ""));
            const ParamBlock params = preset_block(preset);
            Host h(w, RATE, params);
            ASSERT_NE(h.inst, nullptr);
            Eng *g = eng_create(RATE, VEMO_MAX_BLOCK);
            ASSERT_NE(g, nullptr);
            eng_set_params_ex(g, params.data(), P_COUNT);
            eng_apply_now(g);
            unsigned seed = 7;
            for (int n : {3000, 1, 100, 1024, 2049, 17}) {
                const auto l = noise(n, 0.5f, seed++), r = noise(n, 0.5f, seed++);
                h.run(l.data(), r.data(), n, in_place);
                std::vector<float> frames(2 * static_cast<size_t>(n));
                for (int i = 0; i < n; i++) frames[2 * i] = l[i], frames[2 * i + 1] = r[i];
                for (int done = 0; done < n; done += VEMO_MAX_BLOCK)
                    eng_process(g, &frames[2 * done], &frames[2 * done], std::min(VEMO_MAX_BLOCK, n - done));
                for (int i = 0; i < n; i++) {
                    ASSERT_EQ(h.out_l[i], frames[2 * i]) << "block " << n << " frame " << i;
                    ASSERT_EQ(h.out_r[i], frames[2 * i + 1]) << "block " << n << " frame " << i;
                }
            }
            eng_destroy(g);
        }
}

TEST_F(PluginHost, RatesTheEngineRefusesGiveNoInstance)
{
    const struct { double rate; bool ok; } cases[] = {
        {7999, false}, {4000, false}, {192001, false}, {0, false}, {-48000, false},
        {8000, true}, {44100, true}, {96000, true}, {192000, true}};
    for (const auto &c : cases) {
        LilvInstance *inst = lilv_plugin_instantiate(w.plugin, c.rate, nullptr);
        EXPECT_EQ(inst != nullptr, c.ok) << c.rate;
        if (inst) lilv_instance_free(inst);
    }
}

TEST_F(PluginHost, MetersReadTheEngineStatus)
{
    ParamBlock params = default_block();
    params[P_DLY_TYPE] = DLY_OFF;
    params[P_CMP_TYPE] = CMP_LIMIT;
    Host h(w, RATE, params);
    ASSERT_NE(h.inst, nullptr);
    std::vector<float> sine(RATE / 10), silence(RATE / 10, 0.0f);
    for (size_t i = 0; i < sine.size(); i++) sine[i] = 0.5f * std::sin(2.0f * 3.14159265f * 441.0f * i / RATE);
    for (int k = 0; k < 5; k++) h.run(sine.data(), sine.data(), static_cast<int>(sine.size()));
    EXPECT_NEAR(h.meter("in_peak_l"), -6.02f, 0.05f);
    EXPECT_NEAR(h.meter("in_peak_r"), -6.02f, 0.05f);
    EXPECT_LT(h.meter("out_peak_l"), 0.0f);
    EXPECT_GT(h.meter("out_peak_l"), -20.0f);
    EXPECT_LE(h.meter("cmp_gr"), 0.0f);
    EXPECT_EQ(h.meter("freeze_level"), 0.0f);
    EXPECT_EQ(h.latency, 0.0f);

    h.controls[P_FREEZE] = 1.0f; // a smoothed fade of about 30 ms
    for (int k = 0; k < 3; k++) h.run(silence.data(), silence.data(), static_cast<int>(silence.size()));
    EXPECT_GT(h.meter("freeze_level"), 0.999f);
    h.controls[P_FREEZE] = 0.0f;
    for (int k = 0; k < 50; k++) h.run(silence.data(), silence.data(), static_cast<int>(silence.size()));
    EXPECT_LT(h.meter("freeze_level"), 1e-6f);
    EXPECT_LT(h.meter("in_peak_l"), -100.0f); // decayed to the floor on silence
    EXPECT_GE(h.meter("in_peak_l"), METER_FLOOR_DB);
}

// The gate's and the tuner's outputs: the gate closed on silence to its range, the tuner on a sine.
TEST_F(PluginHost, GateAndTunerOutputsReadTheEngineStatus)
{
    ParamBlock params = default_block();
    params[P_DLY_TYPE] = DLY_OFF;
    params[P_GATE] = 1.0f;
    params[P_GATE_RANGE] = -60.0f;
    params[P_TUNER] = 1.0f;
    Host h(w, RATE, params);
    ASSERT_NE(h.inst, nullptr);
    std::vector<float> sine(RATE / 10), silence(RATE / 10, 0.0f);
    for (size_t i = 0; i < sine.size(); i++) sine[i] = 0.5f * std::sin(2.0f * 3.14159265f * 196.0f * i / RATE);
    for (int k = 0; k < 3; k++) h.run(sine.data(), sine.data(), static_cast<int>(sine.size()));
    EXPECT_EQ(h.meter("gate_open"), 1.0f);
    EXPECT_EQ(h.meter("gate_gain"), 0.0f);
    EXPECT_NEAR(h.meter("tuner_freq"), 196.0f, 0.05f);
    EXPECT_EQ(h.meter("tuner_note"), 55.0f);  // G3
    EXPECT_NEAR(h.meter("tuner_cents"), 0.0f, 0.5f);
    EXPECT_GT(h.meter("tuner_confidence"), 0.9f);
    for (int k = 0; k < 5; k++) h.run(silence.data(), silence.data(), static_cast<int>(silence.size()));
    EXPECT_EQ(h.meter("gate_open"), 0.0f);
    EXPECT_NEAR(h.meter("gate_gain"), -60.0f, 0.01f);
    EXPECT_EQ(h.meter("tuner_note"), -1.0f);
    EXPECT_EQ(h.meter("tuner_freq"), 0.0f);
}

TEST_F(PluginHost, ControlChangesReachTheEngine)
{
    ParamBlock params = default_block();
    params[P_DLY_TYPE] = DLY_OFF;
    Host h(w, RATE, params);
    ASSERT_NE(h.inst, nullptr);
    const auto x = noise(4800, 0.5f, 3);
    h.run(x.data(), x.data(), 4800);
    EXPECT_GT(std::fabs(h.out_l[4799]) + std::fabs(h.out_l[4798]), 0.0f);
    h.controls[P_OUTGAIN] = 0.0f;
    for (int k = 0; k < 4; k++) h.run(x.data(), x.data(), 4800);
    for (int i = 0; i < 4800; i++) ASSERT_EQ(h.out_l[i], 0.0f) << i;
}

// The controls at the first run after activate() hold from the first sample: output gain 0 is
// silence at once, not a ramp down from the engine's defaults or from the settings before.
TEST_F(PluginHost, ActivationStartsOnTheControlsAtOnce)
{
    enum How { CONNECTED_BEFORE, CONNECTED_AFTER, REACTIVATED };
    for (How how : {CONNECTED_BEFORE, CONNECTED_AFTER, REACTIVATED}) {
        SCOPED_TRACE(how == CONNECTED_BEFORE ? "connected before activation"
                     : how == CONNECTED_AFTER ? "connected after activation"
                                              : "re-activated");
        ParamBlock params = default_block();
        params[P_OUTGAIN] = how == REACTIVATED ? 1.0f : 0.0f;
        Host h(w, RATE, params, how == CONNECTED_AFTER);
        ASSERT_NE(h.inst, nullptr);
        const auto x = noise(256, 0.5f, 9);
        if (how == REACTIVATED) {
            h.run(x.data(), x.data(), 256);
            lilv_instance_deactivate(h.inst);
            h.controls[P_OUTGAIN] = 0.0f;
            lilv_instance_activate(h.inst);
        }
        h.run(x.data(), x.data(), 256);
        for (int i = 0; i < 256; i++) {
            ASSERT_EQ(h.out_l[i], 0.0f) << "frame " << i;
            ASSERT_EQ(h.out_r[i], 0.0f) << "frame " << i;
        }
    }
}

TEST_F(PluginHost, ReactivationSilencesTails)
{
    ParamBlock params = default_block();
    params[P_DLY_TYPE] = DLY_DIGITAL;
    params[P_DLY_FB] = 0.8f;
    params[P_REV_TYPE] = REV_HALL;
    params[P_REV_DECAY] = 0.9f;
    params[P_REV_MIX] = 0.5f;
    Host h(w, RATE, params);
    ASSERT_NE(h.inst, nullptr);
    const auto x = noise(RATE / 2, 0.5f, 5);
    std::vector<float> silence(RATE / 2, 0.0f);
    h.run(x.data(), x.data(), RATE / 2);
    h.run(silence.data(), silence.data(), RATE / 2);
    float tail = 0.0f;
    for (float v : h.out_l) tail = std::max(tail, std::fabs(v));
    EXPECT_GT(tail, 0.01f); // still ringing

    lilv_instance_deactivate(h.inst);
    lilv_instance_activate(h.inst);
    h.run(silence.data(), silence.data(), RATE / 2);
    float after = 0.0f;
    for (float v : h.out_l) after = std::max(after, std::fabs(v));
    EXPECT_LT(after, 1e-6f);
}

// The latency port follows the amp's quality: 0 in exact, the studio amp's oversampling delay in
// whole frames once its crossfade has switched, and back to 0.
TEST_F(PluginHost, LatencyPortFollowsTheAmpsQuality)
{
    ParamBlock params = default_block();
    params[P_DLY_TYPE] = DLY_OFF;
    params[P_AMP_TYPE] = AMP_LEAD;
    Host h(w, RATE, params);
    ASSERT_NE(h.inst, nullptr);
    std::vector<float> x(RATE / 10, 0.1f);
    const struct {
        float quality, latency;
    } steps[] = {{QUALITY_EXACT, 0.0f}, {QUALITY_STUDIO, 5.0f}, {QUALITY_EXACT, 0.0f}};
    for (const auto &s : steps) {
        h.controls[P_QUALITY] = s.quality;
        for (int k = 0; k < 3; k++) h.run(x.data(), x.data(), static_cast<int>(x.size()));
        EXPECT_EQ(h.latency, s.latency) << "quality " << s.quality;
    }
}

} // namespace
