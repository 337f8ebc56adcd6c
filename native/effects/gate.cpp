// Noise gate: a peak follower of the stereo key (instant rise, 20 ms fall) against an opening level
// and a closing level (the threshold less the hysteresis). Open, the gain rises linearly to unity in
// the attack time; below the closing level for the hold time, it falls at a constant rate in dB and
// reaches the range in the release time.
#include "effects/gate.h"

#include <cmath>

#include "dsp/curves.h"
#include "dsp/relaxed.h"

namespace {

// The follower's fall: slow enough that its ripple on a 41 Hz note (a low E, rectified peaks
// 12 ms apart) stays under 6 dB, fast enough that the gate closes soon after a note ends.
constexpr float KEY_FALL_S = 0.02f;
// A gate switched off while closed opens in this time instead of the attack time: a sustained
// quiet signal returns without a step.
constexpr float SWITCH_OFF_S = 0.01f;

inline float db_to_gain(float db) { return expf(db * 0.115129255f); }  // ln(10) / 20

inline float maxf(float a, float b) { return a > b ? a : b; }

}  // namespace

void gate_init(Gate *g, int sr)
{
    g->sample_rate = static_cast<float>(sr);
    g->running = 0;
    gate_reset(g);
    st(g->open_meter, 0.0f);
    st(g->gain_db, 0.0f);
}

void gate_reset(Gate *g)
{
    g->env = 0.0f;
    g->gain = 1.0f;
    g->open = 1;
    g->hold_left = 0;
}

void gate_settle(Gate *g, const GateControls &k)
{
    // With no input yet the gate waits open; a silent input closes it after hold and release.
    g->running = sw_on(k.on) ? 1 : 0;
    gate_reset(g);
    st(g->open_meter, g->running ? 1.0f : 0.0f);
    st(g->gain_db, 0.0f);
}

void gate_process(Gate *g, const GateControls &k, const float *key_l, const float *key_r, float *L, float *R,
                  int n)
{
    const bool on = sw_on(k.on);
    if (!on && !g->running) return;
    if (on && !g->running) {
        gate_reset(g);
        g->running = 1;
    }
    const float sr = g->sample_rate;
    const float thr_db = knob(k.thr_db, -90.0f, 0.0f);
    const float hyst_db = knob(k.hyst_db, 0.0f, 20.0f);
    const float range_db = knob(k.range_db, -100.0f, 0.0f);
    const float open_level = db_to_gain(thr_db);
    const float close_level = db_to_gain(thr_db - hyst_db);
    const float floor_gain = db_to_gain(range_db);
    const int hold_samples = static_cast<int>(knob(k.hold_s, 0.0f, 2.0f) * sr + 0.5f);
    const float attack_samples = knob(k.attack_s, 0.0001f, 0.05f) * sr;
    const float release_samples = knob(k.release_s, 0.005f, 4.0f) * sr;
    const float key_fall = expf(-1.0f / (KEY_FALL_S * sr));
    float rise = (1.0f - floor_gain) / attack_samples;
    // Falling at a constant rate in dB: from unity to the floor in the release time.
    const float fall = db_to_gain(range_db / release_samples);
    if (!on) rise = fminf(rise, 1.0f / (SWITCH_OFF_S * sr));

    float env = g->env, gain = g->gain;
    int open = g->open, hold_left = g->hold_left;
    for (int i = 0; i < n; i++) {
        env = maxf(maxf(fabsf(key_l[i]), fabsf(key_r[i])), env * key_fall);
        if (env >= open_level) {
            open = 1;
            hold_left = hold_samples;
        } else if (env >= close_level) {
            if (open) hold_left = hold_samples;
        } else if (open) {
            if (hold_left > 0)
                hold_left--;
            else
                open = 0;
        }
        if (!on) open = 1;
        const float target = open ? 1.0f : floor_gain;
        if (gain < target)
            gain = fminf(target, gain + rise);
        else if (gain > target)
            gain = maxf(target, gain * fall);
        L[i] *= gain;
        R[i] *= gain;
    }
    g->env = env;
    g->gain = gain;
    g->open = open;
    g->hold_left = hold_left;
    st(g->open_meter, on && open ? 1.0f : 0.0f);
    st(g->gain_db, gain < 1.0f ? 20.0f * log10f(gain) : 0.0f);
    // Switched off and fully open again: the gate stands still from the next block on.
    if (!on && gain >= 1.0f) {
        g->running = 0;
        gate_reset(g);
    }
}

void gate_rest(const Gate *g, RestProbe *p)
{
    rest_value(p, g->running);
    rest_value(p, g->env);
    rest_value(p, g->gain);
    rest_value(p, g->open);
    rest_value(p, g->hold_left);
}
