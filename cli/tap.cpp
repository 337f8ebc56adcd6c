// Tap tempo: the mean of the last intervals, a pause starting a new count.
#include "tap.h"

#include <algorithm>

#include "params.h"

TapResult tap_tempo(TapTempo &t, double time_s, TapDivision division, float *params)
{
    // The empty count is tested first, so times_s is not read at index -1. A time at or before the
    // last tap also restarts the count, which keeps beat_s above zero.
    const bool fresh = t.count == 0 || time_s - t.times_s[t.count - 1] > TapTempo::TAP_RESET_S ||
                       time_s <= t.times_s[t.count - 1];
    if (fresh) t.count = 0;
    if (t.count == TapTempo::TAP_KEEP) {
        std::copy(t.times_s + 1, t.times_s + TapTempo::TAP_KEEP, t.times_s);
        t.count--;
    }
    t.times_s[t.count++] = time_s;
    TapResult r;
    // A first tap leaves params and the previous t.bpm as they were.
    if (t.count < 2) return r;
    // The intervals add up to last minus first: taps at 0, 0.5, 1 and 1.5 s give 1.5 / 3 = 0.5 s,
    // 120 BPM.
    const double beat_s = (t.times_s[t.count - 1] - t.times_s[0]) / (t.count - 1);
    t.bpm = 60.0 / beat_s;
    const Param &time = param_table()[P_DLY_TIME];
    const double note_s = beat_s * tap_division_beats(division);
    const double limited_s = std::clamp(note_s, static_cast<double>(time.lo), static_cast<double>(time.hi));
    r.tempo = true;
    r.bpm = t.bpm;
    r.delay_s = static_cast<float>(limited_s);
    r.limited = limited_s != note_s;
    params[P_DLY_TIME] = r.delay_s;
    return r;
}
