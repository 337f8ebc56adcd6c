// The parameter table: names, defaults, ranges, units and selector names of every parameter.
// Defaults are the values a new engine starts with; ranges are the ranges the engine clamps to,
// and for unlimited entries the range that makes musical sense.
#include "core/param_table.h"

#include <cstring>
#include <iterator>
#include <strings.h>

namespace {

// Fills the last two fields of a row at once, the name count and the name list, so the two can't
// disagree. It needs a real array: std::size would not compile on a plain pointer. Rows without
// selector names write "0, nullptr" in the same place.
#define VALUES(names) static_cast<int>(std::size(names)), names

// Selector names: the family constants in lower case without their prefix, in value order.
constexpr const char *ROUTE_NAMES[] = {"stereo", "l", "r", "sum"};
// Position is value here: index 0 is the default, and routing_key in stages.cpp treats every value
// other than ROUTING_PARALLEL as serial.
constexpr const char *ROUTING_NAMES[] = {"serial", "parallel"};
// The delay's key carries the mode as its remainder by 8 (type * 8 + mode), so this list can grow
// to eight entries at most before a mode runs into the type.
constexpr const char *MODE_NAMES[] = {"stereo", "pingpong", "mono"};
// "off" has to stay first, because the stage code uses 0 both for a stage that does not run and
// for a type outside its range. A type added at the end also needs the upper limit in stage_keys
// moved, or it reads as off.
constexpr const char *CMP_NAMES[] = {"off", "studio", "opto", "limit", "swell"};
// The amp key is type * 8 + cabinet and has to stay below AMP_KEY_STUDIO, which is 64. The highest
// pair now is 5 * 8 + 5 = 45; a type numbered 8 would give 64 and be read as the studio flag.
constexpr const char *AMP_NAMES[] = {"off", "clean", "crunch", "lead", "fuzz", "lofi"};
// The cabinet is the amp key's remainder by 8, so values 0 to 7 fit. Unlike a type, a cabinet
// outside the range is clamped to the nearest end by stage_keys, not switched off.
constexpr const char *CAB_NAMES[] = {"none", "open", "combo", "stack", "small", "ir"};
constexpr const char *MOD_NAMES[] = {"off",     "chorus", "ensemble", "flanger", "phaser",
                                     "tremolo", "pan",    "vibrato",  "glitch"};
// "shimmer" is 6 here but 5 in the reverb list, so a selector name has a meaning only together
// with its parameter.
constexpr const char *DLY_NAMES[] = {"off", "digital", "tape", "analog", "dual", "reverse", "shimmer"};
constexpr const char *REV_NAMES[] = {"off", "room", "plate", "hall", "cloud", "shimmer", "bloom"};
constexpr const char *QUALITY_NAMES[] = {"exact", "studio"};

// Each row reads: name, index, default, lowest, highest, unit, kind, description, selector count,
// selector names. For a selector the highest value is the name count minus one, as with the six
// cabinets and their range 0 to 5; nothing checks this at compile time, so a new name needs the
// maximum raised by hand. The array has no written size, so its length follows the rows and can be
// checked below. Among the effect types only dly_type starts above 0, so a default block runs a
// delay and no other effect stage.
constexpr VemoParam TABLE[] = {
    {"on", P_ON, 1, 0, 1, "", VEMO_KIND_SWITCH,
     "effect chain on; off bypasses to the dry input (12 ms fade)", 0, nullptr},
    {"ingain", P_INGAIN, 1, 0, 4, "x", VEMO_KIND_FACTOR,
     "input gain, linear", 0, nullptr},
    {"outgain", P_OUTGAIN, 1, 0, 4, "x", VEMO_KIND_FACTOR,
     "output gain, linear", 0, nullptr},
    {"route", P_ROUTE, 0, 0, 3, "", VEMO_KIND_SELECTOR,
     "input routing: stereo, left or right input to both sides, or their sum", VALUES(ROUTE_NAMES)},
    {"trails", P_TRAILS, 1, 0, 1, "", VEMO_KIND_SWITCH,
     "delay and reverb ring on after the chain is switched off", 0, nullptr},
    {"freeze", P_FREEZE, 0, 0, 1, "", VEMO_KIND_SWITCH,
     "hold the delay and reverb: input muted, repeats sustained (30 ms fade)", 0, nullptr},
    {"routing", P_ROUTING, 0, 0, 1, "", VEMO_KIND_SELECTOR,
     "delay and reverb in series or in parallel", VALUES(ROUTING_NAMES)},
    {"balance", P_BALANCE, 0.5f, 0, 1, "", VEMO_KIND_CLAMPED,
     "parallel routing: delay against reverb, 0.5 both at full level", 0, nullptr},
    {"spread", P_SPREAD, 0, 0, 1, "", VEMO_KIND_CLAMPED,
     "parallel routing: delay pushed left, reverb right", 0, nullptr},
    {"width_out", P_WIDTH_OUT, 1, 0, 2, "", VEMO_KIND_CLAMPED,
     "stereo width of the effect signal, 0 mono, 1 unchanged, 2 wide", 0, nullptr},
    {"cmp_type", P_CMP_TYPE, 0, 0, 4, "", VEMO_KIND_SELECTOR,
     "compressor type", VALUES(CMP_NAMES)},
    {"cmp_thr", P_CMP_THR, -20, -60, 0, "dB", VEMO_KIND_FREE,
     "compressor threshold", 0, nullptr},
    {"cmp_ratio", P_CMP_RATIO, 4, 1, 30, "", VEMO_KIND_CLAMPED,
     "compressor ratio (the limiter has its own)", 0, nullptr},
    {"cmp_atk", P_CMP_ATK, 0.01f, 0.0001f, 0.5f, "s", VEMO_KIND_CLAMPED,
     "compressor attack time", 0, nullptr},
    {"cmp_rel", P_CMP_REL, 0.2f, 0.01f, 4, "s", VEMO_KIND_CLAMPED,
     "compressor release time", 0, nullptr},
    {"cmp_makeup", P_CMP_MAKEUP, 0, 0, 30, "dB", VEMO_KIND_CLAMPED,
     "compressor make-up gain", 0, nullptr},
    {"cmp_mix", P_CMP_MIX, 1, 0, 1, "", VEMO_KIND_CLAMPED,
     "compressed against uncompressed signal", 0, nullptr},
    {"cmp_swell", P_CMP_SWELL, 0.5f, 0.02f, 6, "s", VEMO_KIND_CLAMPED,
     "fade-in time of the swell compressor", 0, nullptr},
    {"amp_type", P_AMP_TYPE, 0, 0, 5, "", VEMO_KIND_SELECTOR,
     "amp voicing", VALUES(AMP_NAMES)},
    {"amp_gain", P_AMP_GAIN, 0, 0, 1, "", VEMO_KIND_CLAMPED,
     "amp drive", 0, nullptr},
    {"amp_bass", P_AMP_BASS, 0.5f, 0, 1, "", VEMO_KIND_CLAMPED,
     "tone stack bass, 0.5 flat, +-12 dB", 0, nullptr},
    {"amp_mid", P_AMP_MID, 0.5f, 0, 1, "", VEMO_KIND_CLAMPED,
     "tone stack mid, 0.5 flat, +-12 dB", 0, nullptr},
    {"amp_treble", P_AMP_TREBLE, 0.5f, 0, 1, "", VEMO_KIND_CLAMPED,
     "tone stack treble, 0.5 flat, +-12 dB", 0, nullptr},
    {"amp_cab", P_AMP_CAB, 0, 0, 5, "", VEMO_KIND_SELECTOR,
     "speaker cabinet: none, open back, combo, stack, small box (400 Hz-3 kHz), or ir: the loaded impulse response (none loaded: no cabinet)", VALUES(CAB_NAMES)},
    {"amp_level", P_AMP_LEVEL, 1, 0, 4, "x", VEMO_KIND_FACTOR,
     "amp output level, linear", 0, nullptr},
    {"mod_type", P_MOD_TYPE, 0, 0, 8, "", VEMO_KIND_SELECTOR,
     "modulation type; silent until mod_mix is above 0 (default 0)", VALUES(MOD_NAMES)},
    {"mod_rate", P_MOD_RATE, 1, 0.02f, 20, "Hz", VEMO_KIND_CLAMPED,
     "modulation rate; glitch: slices per second (0.5 to 40)", 0, nullptr},
    {"mod_depth", P_MOD_DEPTH, 0, 0, 1, "", VEMO_KIND_CLAMPED,
     "modulation depth; glitch: chance of an event per slice", 0, nullptr},
    {"mod_color", P_MOD_COLOR, 0, 0, 1, "", VEMO_KIND_CLAMPED,
     "modulation colour, per type; glitch: which events may happen", 0, nullptr},
    {"mod_mix", P_MOD_MIX, 0, 0, 1, "", VEMO_KIND_CLAMPED,
     "modulation wet amount; 0 (the default) silences the modulation", 0, nullptr},
    {"dly_type", P_DLY_TYPE, 1, 0, 6, "", VEMO_KIND_SELECTOR,
     "delay type", VALUES(DLY_NAMES)},
    {"dly_time", P_DLY_TIME, 0.375f, 0, 5, "s", VEMO_KIND_CLAMPED,
     "delay time (8 samples at least, 261544 samples at most)", 0, nullptr},
    {"dly_fb", P_DLY_FB, 0.4f, 0, 1, "", VEMO_KIND_CLAMPED,
     "delay feedback", 0, nullptr},
    {"dly_mix", P_DLY_MIX, 0.3f, 0, 1, "", VEMO_KIND_CLAMPED,
     "delay wet amount", 0, nullptr},
    {"dly_mode", P_DLY_MODE, 0, 0, 2, "", VEMO_KIND_SELECTOR,
     "delay stereo mode (the dual delay is always stereo)", VALUES(MODE_NAMES)},
    {"dly_width", P_DLY_WIDTH, 1, 0, 1, "", VEMO_KIND_CLAMPED,
     "stereo width of the repeats", 0, nullptr},
    {"dly_hicut", P_DLY_HICUT, 8000, 100, 20000, "Hz", VEMO_KIND_FREE,
     "high cut of the repeats, off at 19000 and above", 0, nullptr},
    {"dly_locut", P_DLY_LOCUT, 80, 20, 2000, "Hz", VEMO_KIND_FREE,
     "low cut of the repeats, off at 21 and below", 0, nullptr},
    {"dly_moddepth", P_DLY_MODDEPTH, 0, 0, 1, "", VEMO_KIND_CLAMPED,
     "modulation depth of the delay time", 0, nullptr},
    {"dly_modrate", P_DLY_MODRATE, 0.5f, 0.05f, 10, "Hz", VEMO_KIND_CLAMPED,
     "modulation rate of the delay time", 0, nullptr},
    {"dly_color", P_DLY_COLOR, 0, 0, 1, "", VEMO_KIND_CLAMPED,
     "delay colour: diffusion, tape wear, darkness, dual ratio or shimmer amount", 0, nullptr},
    {"rev_type", P_REV_TYPE, 0, 0, 6, "", VEMO_KIND_SELECTOR,
     "reverb type; silent until rev_mix is above 0 (default 0)", VALUES(REV_NAMES)},
    {"rev_decay", P_REV_DECAY, 0, 0, 1, "", VEMO_KIND_CLAMPED,
     "reverb decay", 0, nullptr},
    {"rev_pre", P_REV_PRE, 0, 0, 0.3f, "s", VEMO_KIND_CLAMPED,
     "reverb pre-delay", 0, nullptr},
    {"rev_damp", P_REV_DAMP, 0, 0, 1, "", VEMO_KIND_CLAMPED,
     "reverb damping of the high end", 0, nullptr},
    {"rev_locut", P_REV_LOCUT, 20, 20, 2000, "Hz", VEMO_KIND_FREE,
     "low cut of the reverb, off at 21 and below", 0, nullptr},
    {"rev_mod", P_REV_MOD, 0, 0, 1, "", VEMO_KIND_CLAMPED,
     "reverb modulation", 0, nullptr},
    {"rev_color", P_REV_COLOR, 0, 0, 1, "", VEMO_KIND_CLAMPED,
     "reverb colour", 0, nullptr},
    {"rev_mix", P_REV_MIX, 0, 0, 1, "", VEMO_KIND_CLAMPED,
     "reverb wet amount; 0 (the default) silences the reverb", 0, nullptr},
    {"quality", P_QUALITY, 0, 0, 1, "", VEMO_KIND_SELECTOR,
     "exact (the reference) or studio: an amp without aliasing, controls that glide instead of jumping", VALUES(QUALITY_NAMES)},
    {"gate", P_GATE, 0, 0, 1, "", VEMO_KIND_SWITCH,
     "noise gate, first after the input gain, keyed from the input, both channels alike", 0, nullptr},
    {"gate_thr", P_GATE_THR, -50, -90, 0, "dB", VEMO_KIND_CLAMPED,
     "input peak level at which the gate opens", 0, nullptr},
    {"gate_hyst", P_GATE_HYST, 6, 0, 20, "dB", VEMO_KIND_CLAMPED,
     "the gate closes this far below its threshold", 0, nullptr},
    {"gate_hold", P_GATE_HOLD, 0.05f, 0, 2, "s", VEMO_KIND_CLAMPED,
     "time under the closing level before the gate closes", 0, nullptr},
    {"gate_atk", P_GATE_ATK, 0.0005f, 0.0001f, 0.05f, "s", VEMO_KIND_CLAMPED,
     "gate opening time, closed to open", 0, nullptr},
    {"gate_rel", P_GATE_REL, 0.15f, 0.005f, 4, "s", VEMO_KIND_CLAMPED,
     "gate closing time, open to the range", 0, nullptr},
    {"gate_range", P_GATE_RANGE, -80, -100, 0, "dB", VEMO_KIND_CLAMPED,
     "gain of the closed gate", 0, nullptr},
    {"tuner", P_TUNER, 0, 0, 1, "", VEMO_KIND_SWITCH,
     "tuner: pitch of the input in the status; mutes the output unless tuner_mute is off", 0, nullptr},
    {"tuner_mute", P_TUNER_MUTE, 1, 0, 1, "", VEMO_KIND_SWITCH,
     "silence the output while the tuner is on (10 ms fade)", 0, nullptr},
    {"tuner_ref", P_TUNER_REF, 440, 400, 480, "Hz", VEMO_KIND_CLAMPED,
     "tuner reference: the pitch of A4", 0, nullptr},
};
#undef VALUES

// Catches a parameter added to the enumeration without a row, or the reverse. Had the array been
// declared with P_COUNT entries, a missing row would have become a zeroed entry at the end and
// gone unnoticed.
static_assert(std::size(TABLE) == P_COUNT, "one row per parameter");

// Evaluated while compiling, so it costs nothing at run time. Swapping the rows of ingain and
// outgain, for example, makes position 1 carry P_OUTGAIN and the function return false.
constexpr bool indices_in_order()
{
    for (int i = 0; i < P_COUNT; i++)
        if (TABLE[i].index != i) return false;
    return true;
}
// The lookups below use a parameter's index directly as a row number; this check is what makes
// that valid. It follows the size check because the loop reads P_COUNT rows.
static_assert(indices_in_order(), "rows in index order");

}  // namespace

// The caller provides room for P_COUNT floats; neither the pointer nor the size is checked. With
// one row per index, each slot is written exactly once, whatever the block held before.
void param_defaults(float *p)
{
    for (const VemoParam &e : TABLE) p[e.index] = e.def;
}

// Valid indices for vemo_param run from 0 to this count minus one.
extern "C" VEMO_API int vemo_param_count(void) { return P_COUNT; }

// Returns a pointer into the constant table itself, so the caller neither frees it nor writes
// through it, and it stays valid as long as the library is loaded. An index of -1, such as a
// failed vemo_param_find returns, gives nullptr, and so does P_COUNT.
extern "C" VEMO_API const VemoParam *vemo_param(int index)
{
    return index >= 0 && index < P_COUNT ? &TABLE[index] : nullptr;
}

// Walks the rows and compares whole names without regard to case: "DLY_TIME" finds dly_time, while
// "dly" alone finds nothing. A miss or a null name gives -1 and not 0, because 0 is the valid
// index of the first row.
extern "C" VEMO_API int vemo_param_find(const char *name)
{
    if (!name) return -1;
    for (const VemoParam &e : TABLE)
        if (strcasecmp(name, e.name) == 0) return e.index;
    return -1;
}

// The bounded counterpart of param_defaults for callers with a block of their own size. With n = 3
// it writes the defaults of on, ingain and outgain and returns 3; with n above P_COUNT the surplus
// floats stay untouched and the return value is P_COUNT. A null pointer or an n of 0 or less
// writes nothing and returns 0.
extern "C" VEMO_API int vemo_param_defaults(float *p, int n)
{
    if (!p || n <= 0) return 0;
    const int m = n < P_COUNT ? n : P_COUNT;
    for (int i = 0; i < m; i++) p[i] = TABLE[i].def;
    return m;
}
