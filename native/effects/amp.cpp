#include "effects/amp.h"

#include "core/engine.h"

// Pass-through until the amp is built.
void amp_block(Eng *, float *, float *, int, int, int) {}
