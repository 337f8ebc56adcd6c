// The status vector: one relaxed read of each meter, counter and device field,
// taken without the lock, so entries of one snapshot may come from different blocks.
#include "api/engine.h"

// A tail that still rings while its effect is switched off.
static float spill_ringing(const Spill &s, int key)
{
    return ld(s.xf.cur) != 0 && key == 0 ? 1.0f : 0.0f;
}

extern "C" VEMO_API int eng_status(Eng *g, float *o, int max)
{
    if (max <= 0) return 0;
    const Chain *c = &g->chain;
    const StageKeys keys = stage_keys(c);
    const auto f = [](auto v) { return static_cast<float>(v); };
    const float s[] = {
        ld(c->frame.in_peak[0]),
        ld(c->frame.in_peak[1]),
        ld(c->frame.out_peak[0]),
        ld(c->frame.out_peak[1]),
        ld(g->dev.play_load),
        f(ld(g->dev.play_underruns)),
        f(ld(g->dev.capture_xruns)),
        f(ld(g->ring.underflows)),
        f(ld(g->ring.fill_avg)),
        f((ld(g->ring.ratio) / ld(g->ring.base) - 1.0) * 1000000.0),  // correction in ppm
        f(ld(g->dev.capturing)),
        f(ld(g->dev.playing)),
        f(ld(g->dev.play_realtime)),
        f(ld(g->dev.capture_period)),
        f(ld(g->dev.play_buffer)),
        ld(c->dly.time_now[0]) / f(g->sr),  // delay time in seconds
        f(ld(g->blocks)),
        f(ld(g->dev.capture_rate)),
        f(ld(g->ring.target)),
        f(ld(g->ring.priming)),
        f(ld(g->dev.capture_channels)),
        f(ld(g->ring.overflows)),
        f(ld(g->dev.play_period)),
        f(ld(g->dev.capture_realtime)),
        f(ld(g->dev.capture_frames)),
        f(ld(g->dev.capture_reads)),
        ld(g->dev.capture_peak),
        f(ld(g->dev.capture_buffer)),
        f(ld(g->dev.capture_opens)),
        f(ld(g->ring.written)),
        f(ld(c->nan_resets)),
        ld(c->comp.meter_db),
        f(ld(c->mod.glitch.event)),
        f(ld(c->mod.glitch.event_count)),
        ld(c->frame.freeze),
        ld(c->reverb.tank_peak),
        f(ld(c->reverb.tank_clips)),
        spill_ringing(c->stages.delay_tail, keys.dly),
        spill_ringing(c->stages.reverb_tail, keys.rev),
        f(ld(g->dev.capture_format)),
        ld(g->dev.capture_max[0]),
        ld(g->dev.capture_max[1]),
        chain_latency(c, ld(c->stages.amp_fade.cur)),
        ld(c->gate.open_meter),
        ld(c->gate.gain_db),
        ld(c->tuner.freq_hz),
        ld(c->tuner.note),
        ld(c->tuner.cents),
        ld(c->tuner.confidence),
        f(ld(c->idle.idle)),
    };
    static_assert(sizeof(s) / sizeof(s[0]) == STATUS_COUNT);
    static_assert(VEMO_STATUS_IDLE + 1 == STATUS_COUNT, "a name for every entry");
    const int n = max < STATUS_COUNT ? max : STATUS_COUNT;
    for (int i = 0; i < n; i++) o[i] = s[i];
    return n;
}
