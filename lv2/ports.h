// The plugin's port layout, shared by the plugin and the generator of its Turtle description.
#pragma once

#include <vemo.h>

#define VEMO_LV2_URI "urn:vemo:lv2:vemo"
#define VEMO_LV2_PRESET_URI VEMO_LV2_URI ":preset:"
// The cabinet's impulse-response file: an lv2:Parameter set and read with patch messages.
#define VEMO_LV2_IR_URI VEMO_LV2_URI ":ir"

namespace vemo_lv2 {

// Audio first, then one control input per parameter of the first block in P_* order, then the
// outputs, then the controls of the parameters added later up to the tuner's, then the gate's and the
// tuner's meters, then the two atom ports (patch messages in, answers out), then the controls of any
// parameter from index 60 on, in P_* order. Ports are only ever appended: no port's index moves from
// one version to the next.
constexpr int PORT_IN_L = 0;
constexpr int PORT_IN_R = 1;
constexpr int PORT_OUT_L = 2;
constexpr int PORT_OUT_R = 3;
constexpr int PORT_PARAM0 = 4;
constexpr int PORT_LATENCY = PORT_PARAM0 + VEMO_PARAM_COUNT;
constexpr int PORT_METER0 = PORT_LATENCY + 1;

constexpr float METER_FLOOR_DB = -120.0f; // what a peak of exactly 0 reads as

// The stages hosts show the control ports under (port groups), in signal order.
enum Stage { STAGE_INPUT, STAGE_COMPRESSOR, STAGE_AMP, STAGE_MODULATION, STAGE_DELAY, STAGE_REVERB, STAGE_OUTPUT };

struct Meter {
    const char *symbol;
    const char *name;
    int status_index; // entry of eng_status
    bool peak_dbfs;   // a linear peak shown in dBFS; otherwise the entry as it stands
    float lo, hi;     // display range
    const char *unit; // "dB" or "" (a 0..1 amount)
    Stage stage;
};

inline constexpr Meter METERS[] = {
    {"in_peak_l", "Input peak L", VEMO_STATUS_IN_PEAK_L, true, METER_FLOOR_DB, 6.0f, "dB", STAGE_INPUT},
    {"in_peak_r", "Input peak R", VEMO_STATUS_IN_PEAK_R, true, METER_FLOOR_DB, 6.0f, "dB", STAGE_INPUT},
    {"out_peak_l", "Output peak L", VEMO_STATUS_OUT_PEAK_L, true, METER_FLOOR_DB, 0.0f, "dB", STAGE_OUTPUT},
    {"out_peak_r", "Output peak R", VEMO_STATUS_OUT_PEAK_R, true, METER_FLOOR_DB, 0.0f, "dB", STAGE_OUTPUT},
    {"cmp_gr", "Compressor gain reduction", VEMO_STATUS_CMP_GR, false, -60.0f, 0.0f, "dB", STAGE_COMPRESSOR},
    {"freeze_level", "Freeze amount", VEMO_STATUS_FREEZE, false, 0.0f, 1.0f, "", STAGE_INPUT},
};
constexpr int METER_COUNT = static_cast<int>(sizeof METERS / sizeof METERS[0]);
constexpr int PORT_PARAM_LATER0 = PORT_METER0 + METER_COUNT;

// The meters of the gate and the tuner follow the controls of the parameters up to the tuner's
// (indices 49 to 59); the atom ports follow these meters, and the controls of parameters from 60 on
// follow the atom ports.
constexpr int PARAMS_BEFORE_LATER_METERS = P_TUNER_REF + 1;
static_assert(PARAMS_BEFORE_LATER_METERS == 60, "fixed: ports are only ever appended");
constexpr int PORT_LATER_METER0 = PORT_PARAM_LATER0 + PARAMS_BEFORE_LATER_METERS - VEMO_PARAM_COUNT;

inline constexpr Meter LATER_METERS[] = {
    {"gate_open", "Gate open", VEMO_STATUS_GATE_OPEN, false, 0.0f, 1.0f, "", STAGE_INPUT},
    {"gate_gain", "Gate gain", VEMO_STATUS_GATE_GR, false, -100.0f, 0.0f, "dB", STAGE_INPUT},
    {"tuner_freq", "Tuner frequency", VEMO_STATUS_TUNER_FREQ, false, 0.0f, 1500.0f, "Hz", STAGE_INPUT},
    {"tuner_note", "Tuner note", VEMO_STATUS_TUNER_NOTE, false, -1.0f, 127.0f, "", STAGE_INPUT},
    {"tuner_cents", "Tuner cents", VEMO_STATUS_TUNER_CENTS, false, -50.0f, 50.0f, "", STAGE_INPUT},
    {"tuner_confidence", "Tuner confidence", VEMO_STATUS_TUNER_CONFIDENCE, false, 0.0f, 1.0f, "", STAGE_INPUT},
};
constexpr int LATER_METER_COUNT = static_cast<int>(sizeof LATER_METERS / sizeof LATER_METERS[0]);

// Patch messages for the impulse-response file in (patch:Set, patch:Get), its path out (patch:Set).
constexpr int PORT_CONTROL = PORT_LATER_METER0 + LATER_METER_COUNT;
constexpr int PORT_NOTIFY = PORT_CONTROL + 1;
constexpr int ATOM_PORT_COUNT = 2;
static_assert(PORT_CONTROL == 77 && PORT_NOTIFY == 78, "fixed: ports are only ever appended");
// The longest path the plugin takes and reports, with its terminating zero (Linux's PATH_MAX).
constexpr int IR_PATH_BYTES = 4096;
// The atom buffers the plugin asks of the host: a patch:Set holding the longest path, with room.
constexpr int ATOM_BUFFER_BYTES = 8192;

constexpr int PORT_PARAM_AFTER_METERS0 = PORT_NOTIFY + 1;
static_assert(PORT_PARAM_AFTER_METERS0 == 79, "fixed: ports are only ever appended");
constexpr int PORT_COUNT = PORT_PARAM_AFTER_METERS0 + (static_cast<int>(P_COUNT) - PARAMS_BEFORE_LATER_METERS);

// The control port of parameter `index`.
constexpr int param_port(int index)
{
    return index < VEMO_PARAM_COUNT             ? PORT_PARAM0 + index
           : index < PARAMS_BEFORE_LATER_METERS ? PORT_PARAM_LATER0 + index - VEMO_PARAM_COUNT
                                                : PORT_PARAM_AFTER_METERS0 + index - PARAMS_BEFORE_LATER_METERS;
}

} // namespace vemo_lv2
