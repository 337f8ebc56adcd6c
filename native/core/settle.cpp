// Jumping to a parameter block without the glides and crossfades of a change between blocks.
#include "core/engine.h"

void settle(Eng *g) { (void)g; }
