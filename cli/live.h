// vemo live: the engine on ALSA devices, with a status line and single-key controls.
#pragma once

#include <string>
#include <vector>

struct LiveOptions {
    std::vector<std::string> play{"default"};    // tried in order
    std::vector<std::string> capture{"default"}; // "none" alone: no capture
    int buffer = 1024;                            // wanted playback buffer, frames
    int rate = 48000;
    int block = 256;
    std::string format = "s16";
    std::string preset;
    std::vector<std::string> sets; // applied over every preset, also after n and p
    bool verbose = false;          // let alsa-lib print its own messages
    std::string ir;                // impulse-response file, over the preset's "ir"
    std::string midi;              // a sequencer port to connect at the start, "CLIENT:PORT"; empty: none;
                                   // "none": no sequencer at all
    std::string midi_map;          // the MIDI mapping file; empty: the default in the config folder
};

int cmd_live(const LiveOptions &o);

// ALSA capture format code of s16, s24, s32 or s24_3.
int capture_format_code(const std::string &name);
