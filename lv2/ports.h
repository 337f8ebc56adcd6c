// The plugin's port layout, shared by the plugin and the generator of its Turtle description.
#pragma once

#include <vemo.h>

#define VEMO_LV2_URI "urn:vemo:lv2:vemo"
#define VEMO_LV2_PRESET_URI VEMO_LV2_URI ":preset:"

namespace vemo_lv2 {

// Audio first, then one control input per parameter of the first block in P_* order, then the
// outputs, then the controls of the parameters added later, in P_* order. Ports are only ever
// appended: no port's index moves from one version to the next.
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
constexpr int PORT_COUNT = PORT_PARAM_LATER0 + (static_cast<int>(P_COUNT) - VEMO_PARAM_COUNT);

// The control port of parameter `index`.
constexpr int param_port(int index)
{
    return index < VEMO_PARAM_COUNT ? PORT_PARAM0 + index : PORT_PARAM_LATER0 + index - VEMO_PARAM_COUNT;
}

} // namespace vemo_lv2
