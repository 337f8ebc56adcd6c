// The impulse-response cabinet's hand-over: a response prepared on the caller's thread, swapped in
// under the lock, the ones let go freed here, never on the audio thread.
#include "api/engine.h"
#include "effects/ir_response.h"

// Returns string literals, so the caller must not free them; an unlisted code still gets a text,
// never null.
extern "C" VEMO_API const char *vemo_result_text(int code)
{
    switch (code) {
    case VEMO_OK: return "ok";
    case VEMO_IR_EMPTY: return "the impulse response has no samples";
    case VEMO_IR_CHANNELS: return "the impulse response must have 1 or 2 channels";
    case VEMO_IR_RATE: return "the impulse response's sample rate is outside 8000..384000 Hz";
    case VEMO_IR_TOO_LONG: return "the impulse response is longer than 1 second";
    case VEMO_IR_NOT_FINITE: return "the impulse response holds a sample that is not a finite number";
    case VEMO_IR_SILENT: return "the impulse response is silent (every sample is 0)";
    case VEMO_IR_NO_MEMORY: return "out of memory while preparing the impulse response";
    default: return "unknown result code";
    }
}

extern "C" VEMO_API int eng_set_ir(Eng *g, const float *samples, int frames, int channels, int rate)
{
    IrConv *conv = nullptr;
    // Runs before the lock is taken, so a slow preparation does not hold up audio; on failure the
    // engine's slots and generation stay untouched.
    const int result = ir_prepare(samples, frames, channels, rate, g->sr, &conv);
    if (result != VEMO_OK) return result;
    pthread_mutex_lock(&g->lock);
    IrSlots &ir = g->chain.ir;
    // Collects the response the chain has retired and any earlier one still pending, which the new
    // one replaces.
    IrConv *let_go[2] = {ir.retired, ir.pending};
    ir.retired = nullptr;
    ir.pending = conv;
    // The separate load and store rely on the lock to lose no step; AMP_IR_GENERATIONS - 1 wraps
    // to 0.
    st(ir.generation, (ld(ir.generation) + 1) % AMP_IR_GENERATIONS);
    pthread_mutex_unlock(&g->lock);
    // Freed after unlocking, so the playback thread never waits on the deallocation.
    for (IrConv *old : let_go) ir_conv_free(old);
    return VEMO_OK;
}

