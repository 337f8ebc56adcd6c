// Stereo delay: digital, tape, analog, dual, reverse and shimmer, in three stereo modes.
#pragma once

struct Eng;

// Allocates the delay's diffuser lines for the engine rate. False when out of memory.
bool dly_alloc(Eng *g);
void dly_free(Eng *g);

// Largest modulation (depth control, and for tape flutter and wow at full colour) that
// `type` adds to its read delay at rate sr, in samples.
float dly_excursion(int type, float sr);

// Longest delay time of `type` at rate sr, in samples: 261544, less where the time plus the
// largest excursion would read past the line (tape above about 98.5 kHz).
float dly_time_max(int type, float sr);

// Processes n samples of L, R in place with type 1..6 (DLY_*) and mode 0..2 (MODE_*, the
// dual delay is always stereo). wet_only: the output carries no dry signal. Any other type
// only marks the delay as not running (dly_prev 0). A type change clears the delay's memory.
void delay_block(Eng *g, float *L, float *R, int n, int wet_only, int type, int mode);

// Places the mix gains and the modulation depth at the controls' values and lets the next block
// take its delay times at once, without the glide.
void dly_settle(Eng *g, int wet_only);
