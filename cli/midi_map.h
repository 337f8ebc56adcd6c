// The MIDI mapping file: which Control Change moves which parameter, over what range, and how a
// footswitch drives a switch. JSON keyed by parameter name (or "tap"):
//   {"dly_time": {"cc": 20, "channel": 1, "min": 0.1, "max": 1.0},
//    "freeze": {"cc": 64, "mode": "momentary"}, "tap": {"cc": 80}}
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli_error.h"

// A switch's footswitch: toggle flips it at each press (the value rising to 64 or above);
// momentary follows the value (on at 64 and above), which also suits a latching pedal.
enum class SwitchMode { Toggle, Momentary };

constexpr const char *TAP_TARGET = "tap"; // the mapping's name for tap tempo

struct CcMapping {
    std::string target; // parameter name as the table spells it, or "tap"
    int param = -1;     // P_* index; -1 for tap
    int cc = 0;         // controller number 0..127
    int channel = 0;    // 1..16 as players count them; 0 any channel
    float lo = 0.0f;    // the value at CC value 0 (continuous parameters and selectors)
    float hi = 1.0f;    // the value at CC value 127
    SwitchMode mode = SwitchMode::Toggle;
    bool is_switch = false; // a switch parameter or tap: pressed at 64 and above
};

using MidiMap = std::vector<CcMapping>;

// $XDG_CONFIG_HOME/vemo/midi.json, else $HOME/.config/vemo/midi.json.
std::string default_midi_map_path();

// Parses mapping text; `origin` names it in messages. Throws CliError "origin: key 'x': what".
MidiMap parse_midi_map(std::string_view text, const std::string &origin, Warnings &warnings);

// The file's mapping; a missing file is an empty mapping (learning writes it).
MidiMap load_midi_map(const std::string &path, Warnings &warnings);

// The mapping as file text (parse_midi_map reads it back to the same mapping).
std::string midi_map_text(const MidiMap &map);

// A mapping of `target` (a parameter name in any case, or "tap") to a CC over the full range,
// toggle for switches. Throws CliError "no parameter NAME; did you mean ...?".
CcMapping full_range_mapping(const std::string &target, int cc, int channel, SwitchMode mode);

// The value a CC value 0..127 gives a continuous parameter or a selector (rounded to a whole value).
float cc_value(const CcMapping &m, int value);
