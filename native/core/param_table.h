// The parameter table behind vemo_param(): one entry per parameter, in index order.
#pragma once

#include "vemo.h"

// Writes the default of every parameter into p[0..P_COUNT).
void param_defaults(float *p);
