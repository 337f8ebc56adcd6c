// Modulation stage: chorus, ensemble, flanger, phaser, tremolo, auto-pan, vibrato, glitch.
#pragma once

struct Eng;

// type 0 (MOD_OFF) keeps feeding the modulation lines and resets the type markers.
void mod_block(Eng *g, float *L, float *R, int n, int type);
