#include "effects/modulation.h"

#include "core/engine.h"

// Pass-through until the modulation is built.
void mod_block(Eng *, float *, float *, int, int) {}
