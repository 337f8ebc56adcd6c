// vemo jack: the engine as a JACK client, with the status line, keys and presets of vemo live.
#pragma once

#include <string>
#include <vector>

struct JackCommandOptions {
    std::string name = "vemo";     // client name; JACK appends a number when it is taken
    bool connect = true;           // connect to the physical ports at the start
    std::string preset;
    std::vector<std::string> sets; // applied over every preset, also after n and p
    std::string ir;                // impulse-response file, over the preset's "ir"
    bool verbose = false;          // let the JACK library print its own messages
    std::string midi_map;          // MIDI mapping file; empty: the default one
};

int cmd_jack(const JackCommandOptions &o);
