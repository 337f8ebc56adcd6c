// Glitch: the input cut into slices, each played dry or replaced by an event made from
// the audio captured just before it (repeat, reverse, octave up, tape stop, dropout).
#pragma once

struct Eng;

// Event kinds of a slice, as the status reports them.
enum { GL_NONE = 0, GL_REPEAT = 1, GL_REVERSE = 2, GL_OCTAVE = 3, GL_STOP = 4, GL_DROP = 5 };

// Processes n samples in place. Run by mod_block for MOD_GLITCH, after the type-change
// reset; reads rate (slices per second), depth (chance per slice), colour and mix.
void glitch_block(Eng *g, float *L, float *R, int n);
