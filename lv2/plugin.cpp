// The LV2 plugin: one engine in host mode behind the plugin interface.
// run() allocates nothing, takes no lock beyond the engine's own and logs nothing: every buffer is
// made in instantiate().
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/worker/worker.h>

#include "ir_param.h"
#include "params.h"
#include "ports.h"

using namespace vemo_lv2;

namespace {

struct Plugin {
    Eng *eng = nullptr;
    const float *audio_in[2] = {};
    float *audio_out[2] = {};
    const float *controls[P_COUNT] = {};
    float *latency = nullptr;
    float *meters[METER_COUNT] = {};
    float *later_meters[LATER_METER_COUNT] = {};
    float sent[P_COUNT] = {};          // the block last handed to the engine
    bool params_sent = false;          // false until the first run hands over the controls
    bool processed = false;            // audio has run since the engine was created or cleared
    bool starting = false;             // activated: the next run starts on the controls at once
    IrParam ir;                        // the cabinet's impulse-response file
};

LV2_Handle instantiate(const LV2_Descriptor *, double rate, const char *, const LV2_Feature *const *features)
{
    // The engine takes whole rates; a fractional host rate is rounded to the nearest.
    if (!(rate >= VEMO_MIN_RATE && rate <= VEMO_MAX_RATE)) return nullptr;
    Eng *eng = eng_create(static_cast<int>(std::lround(rate)), VEMO_MAX_BLOCK);
    if (!eng) return nullptr;
    Plugin *p = new (std::nothrow) Plugin;
    if (!p) {
        eng_destroy(eng);
        return nullptr;
    }
    p->eng = eng;
    ir_init(&p->ir, eng, features);
    // A control the host leaves unconnected keeps the engine's start value.
    const ParamBlock defaults = default_block();
    std::memcpy(p->sent, defaults.data(), sizeof p->sent);
    return p;
}

void connect_port(LV2_Handle h, uint32_t port, void *data)
{
    Plugin *p = static_cast<Plugin *>(h);
    const int i = static_cast<int>(port);
    if (i == PORT_IN_L || i == PORT_IN_R)
        p->audio_in[i - PORT_IN_L] = static_cast<const float *>(data);
    else if (i == PORT_OUT_L || i == PORT_OUT_R)
        p->audio_out[i - PORT_OUT_L] = static_cast<float *>(data);
    else if (i >= PORT_PARAM0 && i < PORT_PARAM0 + VEMO_PARAM_COUNT)
        p->controls[i - PORT_PARAM0] = static_cast<const float *>(data);
    else if (i >= PORT_PARAM_LATER0 && i < PORT_LATER_METER0)
        p->controls[VEMO_PARAM_COUNT + i - PORT_PARAM_LATER0] = static_cast<const float *>(data);
    else if (i >= PORT_PARAM_AFTER_METERS0 && i < PORT_COUNT)
        p->controls[PARAMS_BEFORE_LATER_METERS + i - PORT_PARAM_AFTER_METERS0] = static_cast<const float *>(data);
    else if (i == PORT_LATENCY)
        p->latency = static_cast<float *>(data);
    else if (i >= PORT_METER0 && i < PORT_METER0 + METER_COUNT)
        p->meters[i - PORT_METER0] = static_cast<float *>(data);
    else if (i >= PORT_LATER_METER0 && i < PORT_CONTROL)
        p->later_meters[i - PORT_LATER_METER0] = static_cast<float *>(data);
    else if (i == PORT_CONTROL)
        p->ir.control = static_cast<const LV2_Atom_Sequence *>(data);
    else if (i == PORT_NOTIFY)
        p->ir.notify = static_cast<LV2_Atom_Sequence *>(data);
}

// A host re-activates a plugin to start afresh: tails left from before are silenced. A fresh engine
// has none, so the first activation changes nothing. The controls cannot be read here (a host may
// connect them after activate() and fills them only for run()), so the first run applies them.
void activate(LV2_Handle h)
{
    Plugin *p = static_cast<Plugin *>(h);
    if (p->processed) eng_clear(p->eng);
    p->processed = false;
    p->starting = true;
}

void deactivate(LV2_Handle) {}

// Hands the controls to the engine when any differs from the block last sent (bit for bit, so a
// NaN held on a port is not sent again every cycle). Unconnected ports keep their last value.
void send_changed_params(Plugin *p)
{
    float block[P_COUNT];
    bool changed = !p->params_sent;
    for (int i = 0; i < P_COUNT; i++) {
        block[i] = p->controls[i] ? *p->controls[i] : p->sent[i];
        if (std::memcmp(&block[i], &p->sent[i], sizeof(float)) != 0) changed = true;
    }
    if (!changed) return;
    std::memcpy(p->sent, block, sizeof block);
    eng_set_params_ex(p->eng, block, P_COUNT);
    p->params_sent = true;
}

// The meters (the gate's and the tuner's as the status has them), and the latency in whole frames
// (the amp's oversampling in studio quality).
void write_outputs(Plugin *p)
{
    float status[VEMO_STATUS_COUNT];
    eng_status(p->eng, status, VEMO_STATUS_COUNT);
    if (p->latency) *p->latency = std::round(status[VEMO_STATUS_LATENCY]);
    for (int m = 0; m < METER_COUNT; m++) {
        if (!p->meters[m]) continue;
        const Meter &meter = METERS[m];
        const float v = status[meter.status_index];
        *p->meters[m] = !meter.peak_dbfs ? v : v > 1e-6f ? 20.0f * std::log10(v) : METER_FLOOR_DB;
    }
    for (int m = 0; m < LATER_METER_COUNT; m++)
        if (p->later_meters[m]) *p->later_meters[m] = status[LATER_METERS[m].status_index];
}

void run(LV2_Handle h, uint32_t n)
{
    Plugin *p = static_cast<Plugin *>(h);
    ir_run(&p->ir);
    send_changed_params(p);
    if (p->starting) {
        // The host's settings from the first sample on, not a glide from the engine's defaults.
        eng_apply_now(p->eng);
        p->starting = false;
    }

    const float *in_l = p->audio_in[0], *in_r = p->audio_in[1];
    float *out_l = p->audio_out[0], *out_r = p->audio_out[1];
    if (in_l && in_r && out_l && out_r) {
        // Inputs and outputs may share buffers: the engine reads each chunk in full before it writes.
        for (uint32_t done = 0; done < n;) {
            const uint32_t left = n - done;
            const int chunk = left < VEMO_MAX_BLOCK ? static_cast<int>(left) : VEMO_MAX_BLOCK;
            eng_process_planar(p->eng, in_l + done, in_r + done, out_l + done, out_r + done, chunk);
            done += static_cast<uint32_t>(chunk);
        }
        p->processed = true;
    }
    write_outputs(p);
}

void cleanup(LV2_Handle h)
{
    Plugin *p = static_cast<Plugin *>(h);
    eng_destroy(p->eng);
    delete p;
}

LV2_Worker_Status work(LV2_Handle h, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                       uint32_t size, const void *data)
{
    return ir_work(&static_cast<Plugin *>(h)->ir, respond, handle, size, data);
}

LV2_Worker_Status work_response(LV2_Handle h, uint32_t size, const void *data)
{
    return ir_work_response(&static_cast<Plugin *>(h)->ir, size, data);
}

LV2_State_Status save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                      const LV2_Feature *const *features)
{
    return ir_save(&static_cast<Plugin *>(h)->ir, store, handle, features);
}

LV2_State_Status restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t,
                         const LV2_Feature *const *features)
{
    return ir_restore(&static_cast<Plugin *>(h)->ir, retrieve, handle, features);
}

const LV2_Worker_Interface WORKER = {work, work_response, nullptr};
const LV2_State_Interface STATE = {save, restore};

const void *extension_data(const char *uri)
{
    if (!std::strcmp(uri, LV2_WORKER__interface)) return &WORKER;
    if (!std::strcmp(uri, LV2_STATE__interface)) return &STATE;
    return nullptr;
}

const LV2_Descriptor DESCRIPTOR = {
    VEMO_LV2_URI, instantiate, connect_port, activate, run, deactivate, cleanup, extension_data,
};

} // namespace

extern "C" __attribute__((visibility("default"))) const LV2_Descriptor *lv2_descriptor(uint32_t index)
{
    return index == 0 ? &DESCRIPTOR : nullptr;
}
