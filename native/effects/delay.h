// Stereo delay: digital, tape, analog, dual, reverse and shimmer, in three stereo modes.
#pragma once

struct Eng;

// Allocates the delay's diffuser lines for the engine rate. False when out of memory.
bool dly_alloc(Eng *g);
void dly_free(Eng *g);

void delay_block(Eng *g, float *L, float *R, int n, int wet_only, int type, int mode);
