// Stages switched on with nothing to hear: a type chosen while the stage's wet amount is 0.
#pragma once

#include "cli_error.h"
#include "params.h"

// Adds one warning per such stage: "rev_type is hall but rev_mix is 0: the reverb is silent".
void warn_silent_stages(const ParamBlock &p, Warnings &warnings);
