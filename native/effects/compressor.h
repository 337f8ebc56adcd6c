// Stereo-linked compressor: studio, opto, limiter and swell.
#pragma once

struct Eng;

// type 0 (CMP_OFF) only resets the type marker and decays the gain-reduction display.
void comp_block(Eng *g, float *L, float *R, int n, int type);

// Places the compressor's mix smoother at the control's value.
void comp_settle(Eng *g);
