// MIDI from the ALSA sequencer: a port named "vemo" that controllers and programs connect to.
#pragma once

#include <memory>
#include <string>

#include "session.h"

// Opens the sequencer as client "vemo" with one input port "vemo", and connects `source`
// ("CLIENT:PORT", a client's name or number) to it when not empty. libasound is loaded at run time,
// as the engine does for audio. On failure: nullptr, and `error` says why.
std::unique_ptr<MidiSource> open_alsa_seq(const std::string &source, std::string &error);
