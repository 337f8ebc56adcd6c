// Glitch: the input cut into slices, each played dry or replaced by an event made from
// the audio captured just before it (repeat, reverse, octave up, tape stop, dropout).
#pragma once

#include <atomic>
#include <cstdint>

constexpr uint32_t GLITCH_SIZE = 131072;  // capture rings, per channel
static_assert((GLITCH_SIZE & (GLITCH_SIZE - 1)) == 0);

// Event kinds of a slice, as the status reports them.
enum { GL_NONE = 0, GL_REPEAT = 1, GL_REVERSE = 2, GL_OCTAVE = 3, GL_STOP = 4, GL_DROP = 5 };

struct ModControls;

struct Glitch {
    float sample_rate;
    float *ring_l, *ring_r;  // GLITCH_SIZE each: the input, captured while the glitch runs
    uint32_t captured;       // samples captured so far; wraps at 2^32, a multiple of the ring
    int slice_len;           // samples of the current slice
    int slice_left;          // samples of it still to come; 0 starts a new slice
    int loop_len;            // the repeat's loop: the slice, a half or a quarter of it
    uint32_t event_start;    // capture count at the event's first sample
    float stop_pos;          // the stop event's read head, samples past its base
    std::atomic<int> event;        // GL_* kind of the current slice (status)
    std::atomic<int> event_count;  // events since creation (status)
};

// Allocates the rings (silent) and starts with no slice; false when out of memory.
bool glitch_alloc(Glitch *gl, int sr);
void glitch_free(Glitch *gl);

// After a non-finite block: the rings silenced.
void glitch_reset(Glitch *gl);

// Entering the glitch: a new slice starts on the next sample.
void glitch_restart(Glitch *gl);

// While the glitch does not run: no event to report.
void glitch_idle(Glitch *gl);

// Processes n samples in place with the modulation controls: rate (slices per second),
// depth (chance of an event per slice), colour (the kinds allowed) and mix, toward which
// `mix` (the stage's mix smoother) glides. `noise` is the generator the stage shares.
void glitch_process(Glitch *gl, uint32_t *noise, const ModControls &k, float *mix, float *L, float *R, int n);
