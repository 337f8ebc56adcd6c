// Tap tempo for hosts of the engine: taps in, a tempo and the delay time of a note division out.
#pragma once

#include <optional>
#include <string_view>

// The note the delay repeats at, as a preset's "tap_division" names it; a preset without one: quarter.
enum class TapDivision { Quarter, DottedEighth, Eighth };

// "quarter", "dotted_eighth", "eighth"; nullopt for anything else.
inline std::optional<TapDivision> tap_division_from_name(std::string_view name)
{
    if (name == "quarter") return TapDivision::Quarter;
    if (name == "dotted_eighth") return TapDivision::DottedEighth;
    if (name == "eighth") return TapDivision::Eighth;
    return std::nullopt;
}

inline const char *tap_division_name(TapDivision d)
{
    return d == TapDivision::DottedEighth ? "dotted_eighth" : d == TapDivision::Eighth ? "eighth" : "quarter";
}

// Beats per note: 1, 0.75, 0.5.
inline double tap_division_beats(TapDivision d)
{
    return d == TapDivision::DottedEighth ? 0.75 : d == TapDivision::Eighth ? 0.5 : 1.0;
}

// The last taps. The tempo is the mean interval of the last TAP_KEEP taps; a pause of more than
// TAP_RESET_S starts a new count (the tap after it is the first of the count).
struct TapTempo {
    static constexpr int TAP_KEEP = 4;             // three intervals: steady, yet set in four taps
    static constexpr double TAP_RESET_S = 3.0;     // 20 BPM, far below any played tempo
    double times_s[TAP_KEEP] = {};
    int count = 0;                                  // taps of this count, at most TAP_KEEP
    double bpm = 0.0;                               // 0 until a count has two taps
};

// What a tap did to the delay time.
struct TapResult {
    bool tempo = false;        // the count has two taps or more: bpm and dly_time are set
    double bpm = 0.0;
    float delay_s = 0.0f;      // the note's length, within dly_time's range
    bool limited = false;      // the note was outside dly_time's range and was set to its nearest end
};

// One tap at `time_s` (a steady clock, seconds). From the second tap of a count on, sets
// params[P_DLY_TIME] (a block of at least P_DLY_TIME + 1 values) to the division's length at the
// tapped tempo, limited to dly_time's range, and returns what it set.
TapResult tap_tempo(TapTempo &t, double time_s, TapDivision division, float *params);
