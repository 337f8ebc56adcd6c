// Modulation stage: chorus, ensemble, flanger, phaser, tremolo, auto-pan, vibrato, glitch.
#pragma once

struct Eng;

// Processes n samples in place with the MOD_* type `type`. Every type, off (MOD_OFF)
// included, keeps the modulation lines fed; off also resets the type and glitch-event
// markers and leaves the audio untouched. A type other than the previous call's clears
// the phaser, chorus-voice and glitch-slice state. Any value outside MOD_* runs as auto-pan.
void mod_block(Eng *g, float *L, float *R, int n, int type);

// Places the depth and mix smoothers (the glitch's mix included) at the controls' values.
void mod_settle(Eng *g);

