// A host for the plugin's impulse-response file: the URID map, a worker, a log and the two atom ports
// as a plugin host provides them, one instance with every port connected, and WAV files for it.
// Nothing here touches the heap on the audio side (schedule, run, work_response), so the real-time
// test can count the plugin's calls around it.
#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/log/log.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/worker/worker.h>
#include <sndfile.h>
#include <unistd.h>

#include "lv2_kit.h"
#include "params.h"

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir()
    {
        char tmpl[] = "/tmp/vemo_lv2_ir_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
};

// Writes `frames` frames of `channels` interleaved channels as a 32-bit float WAV file (read back
// bit for bit).
inline void write_wav(const fs::path &file, const std::vector<float> &samples, int channels, int rate)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *f = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << file << ": " << sf_strerror(nullptr);
    const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
    ASSERT_EQ(sf_writef_float(f, samples.data(), frames), frames);
    sf_close(f);
}

// A stereo cabinet-like response: each side a different decaying noise, `seconds` long.
inline std::vector<float> test_response(int rate, double seconds, unsigned seed)
{
    const int frames = static_cast<int>(rate * seconds);
    std::vector<float> ir(2 * static_cast<size_t>(frames));
    uint32_t state = seed;
    for (int i = 0; i < frames; i++)
        for (int c = 0; c < 2; c++) {
            state = state * 1664525u + 1013904223u;
            const float noise = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
            ir[2 * i + c] = noise * std::exp(-static_cast<float>(i) / (c ? 0.004f : 0.009f) / rate);
        }
    return ir;
}

// The host side of the worker, the log and the atom ports of one instance.
struct IrHost {
    static constexpr int SLOTS = 8;
    struct Message {
        uint32_t size = 0;
        std::array<char, vemo_lv2::ATOM_BUFFER_BYTES> data{};
    };

    UridMap urids;
    LV2_URID_Unmap unmap{this, [](LV2_URID_Unmap_Handle h, LV2_URID id) -> const char * {
                             for (const auto &[uri, urid] : static_cast<IrHost *>(h)->urids.ids)
                                 if (urid == id) return uri.c_str();
                             return nullptr;
                         }};
    LV2_URID atom_path = urids.id(LV2_ATOM__Path), atom_string = urids.id(LV2_ATOM__String),
             atom_urid = urids.id(LV2_ATOM__URID), atom_sequence = urids.id(LV2_ATOM__Sequence),
             atom_chunk = urids.id(LV2_ATOM__Chunk), patch_set = urids.id(LV2_PATCH__Set),
             patch_get = urids.id(LV2_PATCH__Get), patch_property = urids.id(LV2_PATCH__property),
             patch_value = urids.id(LV2_PATCH__value), ir = urids.id(VEMO_LV2_IR_URI),
             log_error = urids.id(LV2_LOG__Error);

    // Requests from run() or restore(), taken by work(); answers from work(), handed to run().
    std::array<Message, SLOTS> requests, responses;
    std::atomic<int> request_count{0}, response_count{0};
    LV2_Worker_Schedule schedule{this, [](LV2_Worker_Schedule_Handle h, uint32_t size, const void *data) {
                                     return static_cast<IrHost *>(h)->push(static_cast<IrHost *>(h)->requests,
                                                                           static_cast<IrHost *>(h)->request_count,
                                                                           size, data);
                                 }};

    std::mutex log_lock;
    std::vector<std::pair<LV2_URID, std::string>> logged;
    static int log_printf(LV2_Log_Handle h, LV2_URID type, const char *fmt, ...)
    {
        va_list args;
        va_start(args, fmt);
        const int n = static_cast<IrHost *>(h)->log_vprintf(type, fmt, args);
        va_end(args);
        return n;
    }
    LV2_Log_Log log{this, log_printf, [](LV2_Log_Handle h, LV2_URID type, const char *fmt, va_list args) {
                        return static_cast<IrHost *>(h)->log_vprintf(type, fmt, args);
                    }};

    LV2_Feature map_feature{LV2_URID__map, &urids.map};
    LV2_Feature schedule_feature{LV2_WORKER__schedule, &schedule};
    LV2_Feature log_feature{LV2_LOG__log, &log};
    const LV2_Feature *all_features[4] = {&map_feature, &schedule_feature, &log_feature, nullptr};
    const LV2_Feature *no_worker_features[3] = {&map_feature, &log_feature, nullptr};

    alignas(8) std::array<uint8_t, vemo_lv2::ATOM_BUFFER_BYTES> control{}, notify{};
    LV2_Atom_Forge forge{};
    LV2_Atom_Forge_Frame control_frame{};

    IrHost()
    {
        lv2_atom_forge_init(&forge, &urids.map);
        clear_control();
    }
    IrHost(const IrHost &) = delete;
    IrHost &operator=(const IrHost &) = delete;

    LV2_Worker_Status push(std::array<Message, SLOTS> &queue, std::atomic<int> &count, uint32_t size, const void *data)
    {
        const int n = count.load(std::memory_order_relaxed);
        if (n == SLOTS || size > queue[n].data.size()) return LV2_WORKER_ERR_NO_SPACE;
        queue[n].size = size;
        std::memcpy(queue[n].data.data(), data, size);
        count.store(n + 1, std::memory_order_release);
        return LV2_WORKER_SUCCESS;
    }

    int log_vprintf(LV2_URID type, const char *fmt, va_list args)
    {
        char text[8192];
        const int n = std::vsnprintf(text, sizeof text, fmt, args);
        std::lock_guard<std::mutex> lock(log_lock);
        logged.emplace_back(type, text);
        return n;
    }
    std::vector<std::string> errors()
    {
        std::lock_guard<std::mutex> lock(log_lock);
        std::vector<std::string> out;
        for (const auto &[type, text] : logged)
            if (type == log_error) out.push_back(text);
        return out;
    }

    // The control port: an empty sequence, then messages appended to it until the next clear.
    void clear_control()
    {
        lv2_atom_forge_set_buffer(&forge, control.data(), control.size());
        lv2_atom_forge_sequence_head(&forge, &control_frame, 0);
    }
    void send_set(const std::string &path, bool as_path = true)
    {
        lv2_atom_forge_frame_time(&forge, 0);
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_object(&forge, &object, 0, patch_set);
        lv2_atom_forge_key(&forge, patch_property);
        lv2_atom_forge_urid(&forge, ir);
        lv2_atom_forge_key(&forge, patch_value);
        if (as_path)
            lv2_atom_forge_path(&forge, path.c_str(), static_cast<uint32_t>(path.size()));
        else
            lv2_atom_forge_string(&forge, path.c_str(), static_cast<uint32_t>(path.size()));
        lv2_atom_forge_pop(&forge, &object);
    }
    void send_get()
    {
        lv2_atom_forge_frame_time(&forge, 0);
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_object(&forge, &object, 0, patch_get);
        lv2_atom_forge_key(&forge, patch_property);
        lv2_atom_forge_urid(&forge, ir);
        lv2_atom_forge_pop(&forge, &object);
    }
    // Before each run: the notify port's capacity in its size, as hosts hand an output sequence.
    void prepare_notify()
    {
        auto *seq = reinterpret_cast<LV2_Atom_Sequence *>(notify.data());
        seq->atom.type = atom_chunk;
        seq->atom.size = static_cast<uint32_t>(notify.size() - sizeof(LV2_Atom));
    }
    // The paths of the patch:Set messages the last run wrote to the notify port.
    std::vector<std::string> notified() const
    {
        std::vector<std::string> paths;
        const auto *seq = reinterpret_cast<const LV2_Atom_Sequence *>(notify.data());
        if (seq->atom.type != atom_sequence) return paths;
        LV2_ATOM_SEQUENCE_FOREACH (seq, event) {
            const auto *object = reinterpret_cast<const LV2_Atom_Object *>(&event->body);
            if (object->body.otype != patch_set) continue;
            const LV2_Atom *property = nullptr, *value = nullptr;
            lv2_atom_object_get(object, patch_property, &property, patch_value, &value, 0);
            if (property && property->type == atom_urid &&
                reinterpret_cast<const LV2_Atom_URID *>(property)->body == ir && value && value->type == atom_path)
                paths.emplace_back(static_cast<const char *>(LV2_ATOM_BODY_CONST(value)));
        }
        return paths;
    }

    // The worker's side: every request waiting, on the calling thread.
    void work(LilvInstance *inst)
    {
        const auto *iface =
            static_cast<const LV2_Worker_Interface *>(lilv_instance_get_extension_data(inst, LV2_WORKER__interface));
        ASSERT_NE(iface, nullptr);
        const int n = request_count.load(std::memory_order_acquire);
        for (int i = 0; i < n; i++)
            iface->work(lilv_instance_get_handle(inst),
                        [](LV2_Worker_Respond_Handle h, uint32_t size, const void *data) {
                            auto *host = static_cast<IrHost *>(h);
                            return host->push(host->responses, host->response_count, size, data);
                        },
                        this, requests[i].size, requests[i].data.data());
        request_count.store(0, std::memory_order_release);
    }
    // The audio side: every answer waiting handed to the plugin, as a host does around run().
    void deliver(LilvInstance *inst)
    {
        const auto *iface =
            static_cast<const LV2_Worker_Interface *>(lilv_instance_get_extension_data(inst, LV2_WORKER__interface));
        const int n = response_count.load(std::memory_order_acquire);
        for (int i = 0; i < n; i++)
            iface->work_response(lilv_instance_get_handle(inst), responses[i].size, responses[i].data.data());
        response_count.store(0, std::memory_order_release);
    }
};

// One instance with every port connected: controls, meters, audio in and out, and the host's atom
// ports. Audio buffers are sized once, so run() allocates nothing on the host's side.
struct IrPlugin {
    static constexpr int MAX_FRAMES = 4800;
    IrHost &host;
    LilvInstance *inst = nullptr;
    ParamBlock controls;
    float latency = 0.0f;
    float meters[vemo_lv2::METER_COUNT] = {};
    float later_meters[vemo_lv2::LATER_METER_COUNT] = {};
    std::vector<float> in_l, in_r, out_l, out_r;

    IrPlugin(Lv2World &w, IrHost &h, const ParamBlock &params, double rate, bool with_worker = true)
        : host(h), controls(params), in_l(MAX_FRAMES), in_r(MAX_FRAMES), out_l(MAX_FRAMES), out_r(MAX_FRAMES)
    {
        using namespace vemo_lv2;
        inst = lilv_plugin_instantiate(w.plugin, rate, with_worker ? h.all_features : h.no_worker_features);
        if (!inst) return;
        for (int i = 0; i < P_COUNT; i++) lilv_instance_connect_port(inst, param_port(i), &controls[i]);
        lilv_instance_connect_port(inst, PORT_LATENCY, &latency);
        for (int m = 0; m < METER_COUNT; m++) lilv_instance_connect_port(inst, PORT_METER0 + m, &meters[m]);
        for (int m = 0; m < LATER_METER_COUNT; m++)
            lilv_instance_connect_port(inst, PORT_LATER_METER0 + m, &later_meters[m]);
        lilv_instance_connect_port(inst, PORT_IN_L, in_l.data());
        lilv_instance_connect_port(inst, PORT_IN_R, in_r.data());
        lilv_instance_connect_port(inst, PORT_OUT_L, out_l.data());
        lilv_instance_connect_port(inst, PORT_OUT_R, out_r.data());
        lilv_instance_connect_port(inst, PORT_CONTROL, h.control.data());
        lilv_instance_connect_port(inst, PORT_NOTIFY, h.notify.data());
        lilv_instance_activate(inst);
    }
    ~IrPlugin()
    {
        if (!inst) return;
        lilv_instance_deactivate(inst);
        lilv_instance_free(inst);
    }
    IrPlugin(const IrPlugin &) = delete;
    IrPlugin &operator=(const IrPlugin &) = delete;

    // One cycle: the messages sent since the last one go in, the notify port is read after it.
    void run(const float *left, const float *right, int n)
    {
        std::memcpy(in_l.data(), left, sizeof(float) * static_cast<size_t>(n));
        std::memcpy(in_r.data(), right, sizeof(float) * static_cast<size_t>(n));
        host.prepare_notify();
        lilv_instance_run(inst, static_cast<uint32_t>(n));
        host.clear_control();
    }
};
