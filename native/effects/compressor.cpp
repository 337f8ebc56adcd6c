#include "effects/compressor.h"

#include "core/engine.h"

// Pass-through until the compressor is built.
void comp_block(Eng *, float *, float *, int, int) {}
