// The cabinet's impulse-response file through lilv, as a host drives it: patch:Set loads a WAV file
// through the worker (the output then equals the engine handed the same samples with eng_set_ir),
// patch:Get and the notify port report the path, a bad file keeps the old response and logs why, and
// the plugin's state brings the response back in a fresh instance.
#include <fstream>
#include <functional>

#include <vemo.h>

#include "lv2_ir_host.h"

using namespace vemo_lv2;

namespace {

constexpr int RATE = 48000;
constexpr int BLOCK = 1500; // more than one of the plugin's chunks
constexpr int IR_RATE = 44100; // the files' rate: the engine resamples them

ParamBlock cabinet_params()
{
    ParamBlock p = default_block();
    p[P_DLY_TYPE] = DLY_OFF;
    p[P_AMP_TYPE] = AMP_CRUNCH;
    p[P_AMP_GAIN] = 0.4f;
    p[P_AMP_CAB] = CAB_IR;
    return p;
}

// The engine driven directly, in the chunks the plugin hands it.
struct Reference {
    Eng *g = eng_create(RATE, VEMO_MAX_BLOCK);
    std::vector<float> out_l, out_r;
    // With a response, it is there before the first block (a restored instance's start).
    explicit Reference(const ParamBlock &p, const std::vector<float> *ir = nullptr)
    {
        eng_set_params_ex(g, p.data(), P_COUNT);
        if (ir) set_ir(*ir);
        eng_apply_now(g);
    }
    ~Reference() { eng_destroy(g); }
    Reference(const Reference &) = delete;
    Reference &operator=(const Reference &) = delete;
    void set_ir(const std::vector<float> &ir)
    {
        ASSERT_EQ(eng_set_ir(g, ir.data(), static_cast<int>(ir.size() / 2), 2, IR_RATE), VEMO_OK);
    }
    void run(const float *l, const float *r, int n)
    {
        std::vector<float> frames(2 * static_cast<size_t>(n));
        for (int i = 0; i < n; i++) frames[2 * i] = l[i], frames[2 * i + 1] = r[i];
        for (int done = 0; done < n; done += VEMO_MAX_BLOCK)
            eng_process(g, &frames[2 * done], &frames[2 * done], std::min(VEMO_MAX_BLOCK, n - done));
        out_l.resize(n);
        out_r.resize(n);
        for (int i = 0; i < n; i++) out_l[i] = frames[2 * i], out_r[i] = frames[2 * i + 1];
    }
};

float max_difference(const IrPlugin &plugin, const Reference &ref, int n)
{
    float worst = 0.0f;
    for (int i = 0; i < n; i++)
        worst = std::max({worst, std::fabs(plugin.out_l[i] - ref.out_l[i]), std::fabs(plugin.out_r[i] - ref.out_r[i])});
    return worst;
}

// A guitar-like input: noise bursts that fade, new ones each block.
struct Input {
    std::vector<float> l = std::vector<float>(BLOCK), r = std::vector<float>(BLOCK);
    uint32_t seed = 11;
    void next()
    {
        for (int i = 0; i < BLOCK; i++) {
            seed = seed * 1664525u + 1013904223u;
            l[i] = 0.4f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f) * (1.0f - static_cast<float>(i) / BLOCK);
            r[i] = 0.5f * l[i];
        }
    }
};

// The plugin and the references run on the same block; the largest difference from `ref`.
float step(IrPlugin &plugin, Input &in, Reference &ref, Reference *other = nullptr)
{
    in.next();
    plugin.run(in.l.data(), in.r.data(), BLOCK);
    ref.run(in.l.data(), in.r.data(), BLOCK);
    if (other) other->run(in.l.data(), in.r.data(), BLOCK);
    return max_difference(plugin, ref, BLOCK);
}

// A patch:Set of `path` and its way through the worker: the run that schedules it, the worker, and
// the answer handed back before the next run.
void load(IrPlugin &plugin, Input &in, Reference &ref, const std::string &path, bool as_path = true)
{
    plugin.host.send_set(path, as_path);
    EXPECT_EQ(step(plugin, in, ref), 0.0f);
    EXPECT_EQ(plugin.host.request_count.load(), 1);
    plugin.host.work(plugin.inst);
    plugin.host.deliver(plugin.inst);
}

// One instance on the cabinet's settings with the engine it is compared with, on one input.
struct Rig {
    IrHost host;
    IrPlugin plugin;
    Reference ref{cabinet_params()};
    Input in;
    Rig(Lv2World &w, bool with_worker = true) : plugin(w, host, cabinet_params(), RATE, with_worker) {}
};

class IrParameter : public ::testing::Test {
protected:
    Lv2World w;
    TempDir dir;
    std::vector<float> ir = test_response(IR_RATE, 0.2, 1);
    std::string file = (dir.path / "cab.wav").string();
    void SetUp() override
    {
        ASSERT_NE(w.plugin, nullptr) << "plugin not found under " VEMO_LV2_DIR;
        write_wav(file, ir, 2, IR_RATE);
    }
};

TEST_F(IrParameter, SetLoadsTheFileAndTheNotifyPortShowsIt)
{
    Rig rig(w);
    auto &[host, plugin, ref, in] = rig;
    ASSERT_NE(plugin.inst, nullptr);
    Reference cabinet_less(cabinet_params());

    host.send_get(); // nothing loaded yet: the empty path
    EXPECT_EQ(step(plugin, in, ref), 0.0f);
    EXPECT_EQ(host.notified(), std::vector<std::string>{""});

    load(plugin, in, ref, file);
    EXPECT_TRUE(host.notified().empty()); // the worker has not answered yet
    ref.set_ir(ir);
    float worst = 0.0f, heard = 0.0f;
    for (int k = 0; k < 20; k++) {
        if (k == 5) host.send_get();
        worst = std::max(worst, step(plugin, in, ref, &cabinet_less));
        heard = std::max(heard, max_difference(plugin, cabinet_less, BLOCK));
        const std::vector<std::string> expected = k == 0 || k == 5 ? std::vector<std::string>{file}
                                                                   : std::vector<std::string>{};
        EXPECT_EQ(host.notified(), expected) << "run " << k;
    }
    EXPECT_LE(worst, 1e-6f);  // the engine handed the same samples
    EXPECT_GT(heard, 0.05f);  // and the response is what changed it
    EXPECT_TRUE(host.errors().empty());
}

// Each bad file is refused with its reason in the host's log (log:Error); the response loaded
// before keeps playing and the notify port answers with its path.
TEST_F(IrParameter, BadFilesKeepTheOldResponseAndLogWhy)
{
    const auto mono = [](int frames, float value) { return std::vector<float>(static_cast<size_t>(frames), value); };
    struct Case {
        const char *name;
        std::function<void(const fs::path &)> make;
        const char *reason;
        bool as_path = true;
    };
    const std::string long_name(IR_PATH_BYTES, 'x'); // with its folder, beyond what the plugin keeps
    const Case cases[] = {
        {"missing.wav", [](const fs::path &) {}, "no such file"},
        {"folder.wav", [](const fs::path &f) { fs::create_directory(f); }, "is a folder"},
        {"text.wav", [](const fs::path &f) { std::ofstream(f) << "not audio at all\n"; }, "cannot read it as audio"},
        {"three.wav", [&](const fs::path &f) { write_wav(f, mono(300, 0.1f), 3, IR_RATE); }, "3 channels"},
        {"long.wav", [&](const fs::path &f) { write_wav(f, mono(IR_RATE * 3 / 2, 0.1f), 1, IR_RATE); }, "1 s at most"},
        {"silent.wav", [&](const fs::path &f) { write_wav(f, mono(500, 0.0f), 1, IR_RATE); }, "silent"},
        {"nan.wav",
         [&](const fs::path &f) {
             auto x = mono(500, 0.1f);
             x[7] = NAN;
             write_wav(f, x, 1, IR_RATE);
         },
         "not a finite number"},
        {"slow.wav", [&](const fs::path &f) { write_wav(f, mono(500, 0.1f), 1, 4000); }, "sample rate"},
        {"", [](const fs::path &) {}, "empty"},
        {long_name.c_str(), [](const fs::path &) {}, "at most 4095"},
        {"string.wav", [&](const fs::path &f) { write_wav(f, mono(500, 0.1f), 1, IR_RATE); }, "atom:Path", false},
    };

    Rig rig(w);
    auto &[host, plugin, ref, in] = rig;
    ASSERT_NE(plugin.inst, nullptr);
    load(plugin, in, ref, file);
    ref.set_ir(ir);
    EXPECT_LE(step(plugin, in, ref), 1e-6f);
    size_t errors = 0;
    for (const Case &c : cases) {
        const std::string path = *c.name ? (dir.path / c.name).string() : "";
        SCOPED_TRACE(path);
        c.make(path);
        load(plugin, in, ref, path, c.as_path);
        const auto logged = host.errors();
        ASSERT_EQ(logged.size(), ++errors);
        EXPECT_NE(logged.back().find(c.reason), std::string::npos) << logged.back();
        if (c.as_path && *c.name && c.name != long_name.c_str()) {
            EXPECT_NE(logged.back().find(path), std::string::npos) << logged.back();
        }
        for (int k = 0; k < 3; k++) {
            EXPECT_LE(step(plugin, in, ref), 1e-6f) << "run " << k;
            EXPECT_EQ(host.notified(), k == 0 ? std::vector<std::string>{file} : std::vector<std::string>{});
        }
    }
}

// A host without the worker: a patch:Set cannot load on the audio thread, so the notify port answers
// at once with the path playing (none) and the output stays the cabinet-less one.
TEST_F(IrParameter, WithoutAWorkerASetIsAnsweredWithThePathPlaying)
{
    Rig rig(w, false);
    auto &[host, plugin, cabinet_less, in] = rig;
    ASSERT_NE(plugin.inst, nullptr);
    host.send_set(file);
    EXPECT_EQ(step(plugin, in, cabinet_less), 0.0f);
    EXPECT_EQ(host.notified(), std::vector<std::string>{""});
    for (int k = 0; k < 5; k++) EXPECT_EQ(step(plugin, in, cabinet_less), 0.0f);
}

// Save through lilv (the path mapped by the host), written to disk and read back as a session is,
// then restored into a fresh instance: with the worker in restore's features, and without (the
// plugin loads in restore itself). A restore without the path keeps the response playing.
TEST_F(IrParameter, StateBringsTheResponseBackInAFreshInstance)
{
    const fs::path state_dir = dir.path / "state.lv2";
    {
        Rig rig(w);
        auto &[host, plugin, ref, in] = rig;
        ASSERT_NE(plugin.inst, nullptr);
        load(plugin, in, ref, file);
        // As session hosts call it: copies, links and the plugin's files all in the state's folder.
        const char *folder = state_dir.c_str();
        LilvState *state = lilv_state_new_from_instance(w.plugin, plugin.inst, &host.urids.map, nullptr, folder, folder,
                                                        folder, nullptr, nullptr, 0, nullptr);
        ASSERT_NE(state, nullptr);
        ASSERT_EQ(lilv_state_save(w.world, &host.urids.map, &host.unmap, state, nullptr, state_dir.c_str(), "state.ttl"), 0);
        lilv_state_free(state);
    }

    for (bool worker_in_restore : {true, false}) {
        SCOPED_TRACE(worker_in_restore ? "worker in restore's features" : "no worker in restore's features");
        IrHost host;
        IrPlugin plugin(w, host, cabinet_params(), RATE);
        ASSERT_NE(plugin.inst, nullptr);
        LilvState *state = lilv_state_new_from_file(w.world, &host.urids.map, nullptr, (state_dir / "state.ttl").c_str());
        ASSERT_NE(state, nullptr);
        const LV2_Feature *features[] = {worker_in_restore ? &host.schedule_feature : nullptr, nullptr};
        lilv_state_restore(state, plugin.inst, nullptr, nullptr, 0, features);
        lilv_state_free(state);
        EXPECT_EQ(host.request_count.load(), worker_in_restore ? 1 : 0);
        host.work(plugin.inst);
        host.deliver(plugin.inst);

        Reference ref(cabinet_params(), &ir);
        Input in;
        EXPECT_LE(step(plugin, in, ref), 1e-6f);
        const auto shown = host.notified();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_TRUE(fs::equivalent(shown[0], file)) << shown[0];

        const auto *iface =
            static_cast<const LV2_State_Interface *>(lilv_instance_get_extension_data(plugin.inst, LV2_STATE__interface));
        ASSERT_NE(iface, nullptr);
        const LV2_State_Retrieve_Function nothing = [](LV2_State_Handle, uint32_t, size_t *, uint32_t *,
                                                       uint32_t *) -> const void * { return nullptr; };
        EXPECT_EQ(iface->restore(lilv_instance_get_handle(plugin.inst), nothing, nullptr, 0, features), LV2_STATE_SUCCESS);
        host.send_get();
        for (int k = 0; k < 5; k++) {
            EXPECT_LE(step(plugin, in, ref), 1e-6f) << "run " << k;
            if (k == 0) {
                EXPECT_EQ(host.notified(), shown);
            }
        }
        EXPECT_TRUE(host.errors().empty());
    }
}

} // namespace
