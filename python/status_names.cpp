/*
 * Holds the table that gives each entry of the engine's status vector its Python name.
 * PyEngine::status reads the vector once, then walks this table and picks each value by the row's
 * index, so the order of rows affects the order of the dict's keys but not which value a name
 * gets.
 */
#include "status_names.h"

#include <vemo.h>

namespace {

// Takes the name in both cases because the preprocessor cannot change case: (in_peak_l, IN_PEAK_L)
// becomes {"in_peak_l", VEMO_STATUS_IN_PEAK_L}.
#define VEMO_STATUS_ENTRY(name, upper) {#name, VEMO_STATUS_##upper}
// The assert below compares the number of rows alone, so the two spellings in a row must be kept
// in step by hand.
const StatusName NAMES[] = {
    VEMO_STATUS_ENTRY(in_peak_l, IN_PEAK_L), VEMO_STATUS_ENTRY(in_peak_r, IN_PEAK_R),
    VEMO_STATUS_ENTRY(out_peak_l, OUT_PEAK_L), VEMO_STATUS_ENTRY(out_peak_r, OUT_PEAK_R),
    VEMO_STATUS_ENTRY(play_load, PLAY_LOAD), VEMO_STATUS_ENTRY(underruns, UNDERRUNS),
    VEMO_STATUS_ENTRY(cap_xruns, CAP_XRUNS), VEMO_STATUS_ENTRY(ring_underflows, RING_UNDERFLOWS),
    VEMO_STATUS_ENTRY(ring_fill, RING_FILL), VEMO_STATUS_ENTRY(ring_ppm, RING_PPM),
    VEMO_STATUS_ENTRY(cap_open, CAP_OPEN), VEMO_STATUS_ENTRY(play_open, PLAY_OPEN),
    VEMO_STATUS_ENTRY(play_realtime, PLAY_REALTIME), VEMO_STATUS_ENTRY(cap_period, CAP_PERIOD),
    VEMO_STATUS_ENTRY(play_buffer, PLAY_BUFFER), VEMO_STATUS_ENTRY(dly_time, DLY_TIME),
    VEMO_STATUS_ENTRY(blocks, BLOCKS), VEMO_STATUS_ENTRY(cap_rate, CAP_RATE),
    VEMO_STATUS_ENTRY(ring_target, RING_TARGET), VEMO_STATUS_ENTRY(ring_priming, RING_PRIMING),
    VEMO_STATUS_ENTRY(cap_channels, CAP_CHANNELS), VEMO_STATUS_ENTRY(ring_overflows, RING_OVERFLOWS),
    VEMO_STATUS_ENTRY(play_period, PLAY_PERIOD), VEMO_STATUS_ENTRY(cap_realtime, CAP_REALTIME),
    VEMO_STATUS_ENTRY(cap_frames, CAP_FRAMES), VEMO_STATUS_ENTRY(cap_reads, CAP_READS),
    VEMO_STATUS_ENTRY(cap_raw_peak, CAP_RAW_PEAK), VEMO_STATUS_ENTRY(cap_buffer, CAP_BUFFER),
    VEMO_STATUS_ENTRY(cap_opens, CAP_OPENS), VEMO_STATUS_ENTRY(ring_written, RING_WRITTEN),
    VEMO_STATUS_ENTRY(nan_resets, NAN_RESETS), VEMO_STATUS_ENTRY(cmp_gr, CMP_GR),
    VEMO_STATUS_ENTRY(glitch_event, GLITCH_EVENT), VEMO_STATUS_ENTRY(glitch_events, GLITCH_EVENTS),
    VEMO_STATUS_ENTRY(freeze, FREEZE), VEMO_STATUS_ENTRY(tank_peak, TANK_PEAK),
    VEMO_STATUS_ENTRY(tank_clips, TANK_CLIPS), VEMO_STATUS_ENTRY(dly_tail, DLY_TAIL),
    VEMO_STATUS_ENTRY(rev_tail, REV_TAIL), VEMO_STATUS_ENTRY(cap_format, CAP_FORMAT),
    VEMO_STATUS_ENTRY(cap_max_0, CAP_MAX_0), VEMO_STATUS_ENTRY(cap_max_1, CAP_MAX_1),
    VEMO_STATUS_ENTRY(latency, LATENCY), VEMO_STATUS_ENTRY(gate_open, GATE_OPEN),
    VEMO_STATUS_ENTRY(gate_gr, GATE_GR), VEMO_STATUS_ENTRY(tuner_freq, TUNER_FREQ),
    VEMO_STATUS_ENTRY(tuner_note, TUNER_NOTE), VEMO_STATUS_ENTRY(tuner_cents, TUNER_CENTS),
    VEMO_STATUS_ENTRY(tuner_confidence, TUNER_CONFIDENCE), VEMO_STATUS_ENTRY(idle, IDLE),
};
#undef VEMO_STATUS_ENTRY

// A new status entry needs its name here.
static_assert(sizeof NAMES / sizeof NAMES[0] == VEMO_STATUS_COUNT);

} // namespace

// The span points into the static table and stays valid for the life of the program; callers need
// not copy it.
std::span<const StatusName> status_names() { return NAMES; }
