// The impulse-response cabinet's file: read with libsndfile and handed to the engine.
#pragma once

#include <string>

#include <vemo.h>

#include "cli_error.h"
#include "params.h"

// Reads a mono or stereo audio file and hands it to the engine (eng_set_ir), then settles the engine
// so that the first block already plays it. Throws CliError naming the file and what is wrong:
// missing, unreadable, not audio, more than two channels, or refused by the engine (its reason).
void load_ir_file(Eng *g, const std::string &path);

// A response that will not be heard: amp_cab is not ir, or the amp is off. Loading it is still
// right (a later amp_cab=ir plays it), so this only warns.
void warn_ir_unheard(const ParamBlock &params, const std::string &path, Warnings &warnings);
