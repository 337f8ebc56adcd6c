// Amp voicings with tone stack and speaker cabinet.
#pragma once

struct Eng;

void amp_block(Eng *g, float *L, float *R, int n, int type, int cab);
