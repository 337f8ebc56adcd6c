// The parameter table. Defaults are the engine's own start values; ranges are the
// ranges the engine clamps to, and for unlimited entries the range that makes musical sense.
#include "params.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <strings.h>

namespace {

// Selector names: the family constants in lower case without their prefix, in value order.
constexpr const char *ROUTE_NAMES[] = {"stereo", "l", "r", "sum"};
constexpr const char *ROUTING_NAMES[] = {"serial", "parallel"};
constexpr const char *MODE_NAMES[] = {"stereo", "pingpong", "mono"};
constexpr const char *CMP_NAMES[] = {"off", "studio", "opto", "limit", "swell"};
constexpr const char *AMP_NAMES[] = {"off", "clean", "crunch", "lead", "fuzz", "lofi"};
// Cabinets have no constants in the engine; these names describe the four filter sets.
constexpr const char *CAB_NAMES[] = {"none", "open", "combo", "stack", "small"};
constexpr const char *MOD_NAMES[] = {"off",     "chorus", "ensemble", "flanger", "phaser",
                                     "tremolo", "pan",    "vibrato",  "glitch"};
constexpr const char *DLY_NAMES[] = {"off", "digital", "tape", "analog", "dual", "reverse", "shimmer"};
constexpr const char *REV_NAMES[] = {"off", "room", "plate", "hall", "cloud", "shimmer", "bloom"};

constexpr std::span<const char *const> NONE{};

using enum ReadAs;

constexpr Param TABLE[] = {
    {"on", P_ON, 1, 0, 1, "", Switch, "effect chain on; off bypasses to the dry input (12 ms fade)", NONE},
    {"ingain", P_INGAIN, 1, 0, 4, "x", Factor, "input gain, linear", NONE},
    {"outgain", P_OUTGAIN, 1, 0, 4, "x", Factor, "output gain, linear", NONE},
    {"route", P_ROUTE, 0, 0, 3, "", Selector, "input routing: stereo, left or right input to both sides, or their sum", ROUTE_NAMES},
    {"trails", P_TRAILS, 1, 0, 1, "", Switch, "delay and reverb ring on after the chain is switched off", NONE},
    {"freeze", P_FREEZE, 0, 0, 1, "", Switch, "hold the delay and reverb: input muted, repeats sustained (30 ms fade)", NONE},
    {"routing", P_ROUTING, 0, 0, 1, "", Selector, "delay and reverb in series or in parallel", ROUTING_NAMES},
    {"balance", P_BALANCE, 0.5f, 0, 1, "", Clamped, "parallel routing: delay against reverb, 0.5 both at full level", NONE},
    {"spread", P_SPREAD, 0, 0, 1, "", Clamped, "parallel routing: delay pushed left, reverb right", NONE},
    {"width_out", P_WIDTH_OUT, 1, 0, 2, "", Clamped, "stereo width of the effect signal, 0 mono, 1 unchanged, 2 wide", NONE},
    {"cmp_type", P_CMP_TYPE, 0, 0, 4, "", Selector, "compressor type", CMP_NAMES},
    {"cmp_thr", P_CMP_THR, -20, -60, 0, "dB", Free, "compressor threshold", NONE},
    {"cmp_ratio", P_CMP_RATIO, 4, 1, 30, "", Clamped, "compressor ratio (the limiter has its own)", NONE},
    {"cmp_atk", P_CMP_ATK, 0.01f, 0.0001f, 0.5f, "s", Clamped, "compressor attack time", NONE},
    {"cmp_rel", P_CMP_REL, 0.2f, 0.01f, 4, "s", Clamped, "compressor release time", NONE},
    {"cmp_makeup", P_CMP_MAKEUP, 0, 0, 30, "dB", Clamped, "compressor make-up gain", NONE},
    {"cmp_mix", P_CMP_MIX, 1, 0, 1, "", Clamped, "compressed against uncompressed signal", NONE},
    {"cmp_swell", P_CMP_SWELL, 0.5f, 0.02f, 6, "s", Clamped, "fade-in time of the swell compressor", NONE},
    {"amp_type", P_AMP_TYPE, 0, 0, 5, "", Selector, "amp voicing", AMP_NAMES},
    {"amp_gain", P_AMP_GAIN, 0, 0, 1, "", Clamped, "amp drive", NONE},
    {"amp_bass", P_AMP_BASS, 0.5f, 0, 1, "", Clamped, "tone stack bass, 0.5 flat, +-12 dB", NONE},
    {"amp_mid", P_AMP_MID, 0.5f, 0, 1, "", Clamped, "tone stack mid, 0.5 flat, +-12 dB", NONE},
    {"amp_treble", P_AMP_TREBLE, 0.5f, 0, 1, "", Clamped, "tone stack treble, 0.5 flat, +-12 dB", NONE},
    {"amp_cab", P_AMP_CAB, 0, 0, 4, "", Selector, "speaker cabinet: none, open back, combo, stack, small box (400 Hz-3 kHz)", CAB_NAMES},
    {"amp_level", P_AMP_LEVEL, 1, 0, 4, "x", Factor, "amp output level, linear", NONE},
    {"mod_type", P_MOD_TYPE, 0, 0, 8, "", Selector, "modulation type", MOD_NAMES},
    {"mod_rate", P_MOD_RATE, 1, 0.02f, 20, "Hz", Clamped, "modulation rate; glitch: slices per second (0.5 to 40)", NONE},
    {"mod_depth", P_MOD_DEPTH, 0, 0, 1, "", Clamped, "modulation depth; glitch: chance of an event per slice", NONE},
    {"mod_color", P_MOD_COLOR, 0, 0, 1, "", Clamped, "modulation colour, per type; glitch: which events may happen", NONE},
    {"mod_mix", P_MOD_MIX, 0, 0, 1, "", Clamped, "modulation wet amount", NONE},
    {"dly_type", P_DLY_TYPE, 1, 0, 6, "", Selector, "delay type", DLY_NAMES},
    {"dly_time", P_DLY_TIME, 0.375f, 0, 5, "s", Clamped, "delay time (8 samples at least, 261544 samples at most)", NONE},
    {"dly_fb", P_DLY_FB, 0.4f, 0, 1, "", Clamped, "delay feedback", NONE},
    {"dly_mix", P_DLY_MIX, 0.3f, 0, 1, "", Clamped, "delay wet amount", NONE},
    {"dly_mode", P_DLY_MODE, 0, 0, 2, "", Selector, "delay stereo mode (the dual delay is always stereo)", MODE_NAMES},
    {"dly_width", P_DLY_WIDTH, 1, 0, 1, "", Clamped, "stereo width of the repeats", NONE},
    {"dly_hicut", P_DLY_HICUT, 8000, 100, 20000, "Hz", Free, "high cut of the repeats, off at 19000 and above", NONE},
    {"dly_locut", P_DLY_LOCUT, 80, 20, 2000, "Hz", Free, "low cut of the repeats, off at 21 and below", NONE},
    {"dly_moddepth", P_DLY_MODDEPTH, 0, 0, 1, "", Clamped, "modulation depth of the delay time", NONE},
    {"dly_modrate", P_DLY_MODRATE, 0.5f, 0.05f, 10, "Hz", Clamped, "modulation rate of the delay time", NONE},
    {"dly_color", P_DLY_COLOR, 0, 0, 1, "", Clamped, "delay colour: diffusion, tape wear, darkness, dual ratio or shimmer amount", NONE},
    {"rev_type", P_REV_TYPE, 0, 0, 6, "", Selector, "reverb type", REV_NAMES},
    {"rev_decay", P_REV_DECAY, 0, 0, 1, "", Clamped, "reverb decay", NONE},
    {"rev_pre", P_REV_PRE, 0, 0, 0.3f, "s", Clamped, "reverb pre-delay", NONE},
    {"rev_damp", P_REV_DAMP, 0, 0, 1, "", Clamped, "reverb damping of the high end", NONE},
    {"rev_locut", P_REV_LOCUT, 20, 20, 2000, "Hz", Free, "low cut of the reverb, off at 21 and below", NONE},
    {"rev_mod", P_REV_MOD, 0, 0, 1, "", Clamped, "reverb modulation", NONE},
    {"rev_color", P_REV_COLOR, 0, 0, 1, "", Clamped, "reverb colour", NONE},
    {"rev_mix", P_REV_MIX, 0, 0, 1, "", Clamped, "reverb wet amount", NONE},
};
static_assert(std::size(TABLE) == P_COUNT, "one row per parameter");

constexpr bool indices_in_order()
{
    for (int i = 0; i < P_COUNT; i++)
        if (TABLE[i].index != i) return false;
    return true;
}
static_assert(indices_in_order(), "rows in index order");

} // namespace

std::span<const Param> param_table() { return TABLE; }

const Param *find_param(std::string_view name)
{
    for (const Param &p : TABLE)
        if (name.size() == std::strlen(p.name) && strncasecmp(name.data(), p.name, name.size()) == 0)
            return &p;
    return nullptr;
}

ParamBlock default_block()
{
    ParamBlock b{};
    for (const Param &p : TABLE) b[p.index] = p.def;
    return b;
}

const char *read_as_name(ReadAs r)
{
    switch (r) {
    case Switch: return "switch";
    case Selector: return "selector";
    case Factor: return "factor";
    case Clamped: return "clamped";
    case Free: return "not limited";
    }
    return "";
}

std::optional<int> selector_value(const Param &p, std::string_view word)
{
    for (size_t v = 0; v < p.values.size(); v++)
        if (word.size() == std::strlen(p.values[v]) && strncasecmp(word.data(), p.values[v], word.size()) == 0)
            return static_cast<int>(v);
    return std::nullopt;
}

std::string selector_names(const Param &p)
{
    std::string s;
    for (const char *v : p.values) {
        if (!s.empty()) s += ", ";
        s += v;
    }
    return s;
}

const char *selector_name(const Param &p, float value)
{
    if (!(value >= 0.0f) || value != std::floor(value) || value >= static_cast<float>(p.values.size()))
        return nullptr;
    return p.values[static_cast<size_t>(value)];
}

std::string value_text(float v)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

double shortest(float v)
{
    const std::string text = value_text(v);
    double d = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), d);
    return d;
}
