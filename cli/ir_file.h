// The impulse-response cabinet's file: read with libsndfile and handed to the engine.
#pragma once

#include <string>
#include <vector>

#include <vemo.h>

#include "cli_error.h"
#include "params.h"

// A response file as read: `frames` frames of `channels` interleaved channels at `rate` Hz.
struct IrSamples {
    std::vector<float> samples;
    int frames = 0;
    int channels = 0;
    int rate = 0;
};

// Reads a mono or stereo audio file of at most one second. Throws CliError naming the file and what
// is wrong: missing, unreadable, not audio, more than two channels, a rate or a length the engine
// refuses. The engine checks the samples themselves (eng_set_ir).
IrSamples read_ir_file(const std::string &path);

// Reads a mono or stereo audio file and hands it to the engine (eng_set_ir), then settles the engine
// so that the first block already plays it. Throws CliError naming the file and what is wrong:
// missing, unreadable, not audio, more than two channels, or refused by the engine (its reason).
void load_ir_file(Eng *g, const std::string &path);

// A response that will not be heard: amp_cab is not ir, or the amp is off. Loading it is still
// right (a later amp_cab=ir plays it), so this only warns.
void warn_ir_unheard(const ParamBlock &params, const std::string &path, Warnings &warnings);
