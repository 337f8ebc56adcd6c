// The chain: the parameter block it runs on, the frame around the switched stages, and the units
// the stages run. Everything that shapes the sound lives here; the engine around it adds the lock,
// the input ring and the devices.
#pragma once

#include <atomic>

#include "core/frame.h"
#include "core/idle.h"
#include "core/stages.h"
#include "dsp/relaxed.h"
#include "effects/amp.h"
#include "effects/compressor.h"
#include "effects/delay.h"
#include "effects/gate.h"
#include "effects/ir_conv.h"
#include "effects/modulation.h"
#include "effects/reverb.h"
#include "effects/tuner.h"
#include "vemo.h"

constexpr int MAX_BLOCK = VEMO_MAX_BLOCK;

// The impulse responses of the amp's CAB_IR cabinet, handed over under the engine lock: the one the
// stage runs, one waiting for the stage's crossfade, and one let go, for an API call to free.
struct IrSlots {
    IrConv *running, *pending, *retired;
    std::atomic<int> generation;  // of the newest response handed in; part of the amp's key
    bool ran;                     // the running response was convolved in the last block
};

struct Chain {
    int sr;
    std::atomic<float> p[P_COUNT];  // the parameter block as the host set it last; read through par()
    Frame frame;
    StageSwitch stages;
    Compressor comp;
    Amp amp;
    Modulation mod;  // the glitch and the noise generator the two share included
    Delay dly;
    Reverb reverb;
    Gate gate;    // first after the input gain
    Tuner tuner;  // reads the input; its readings go to the status
    IrSlots ir;
    std::atomic<int> nan_resets;  // blocks the guard took out of the chain
    IdleWatch idle;               // studio quality: the stages skipped while silent and at rest
};

// One parameter as stored, read once per block.
inline float par(const Chain *c, int i) { return ld(c->p[i]); }

// Sizes the lines at rate sr and sets every unit and the parameter block to its start values.
// False when memory ran out; chain_free then releases what was allocated.
bool chain_alloc(Chain *c, int sr);
void chain_free(Chain *c);

// Silences everything that rings on after its input stops.
void chain_clear(Chain *c);

// Returns the whole chain to silence after a block that was not audio.
void chain_reset(Chain *c);

// Places every ramp, smoother and crossfade at the target the parameter block asks for, with no
// tail cleared.
void chain_settle(Chain *c);

// Processes n <= MAX_BLOCK frames in place; the input fades toward capture_fade_target (1 when no
// capture change is under way).
void chain_block(Chain *c, float capture_fade_target, float *L, float *R, int n);
