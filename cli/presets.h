// Presets: JSON files of named parameter values, merged over the defaults; the built-in set.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_error.h"
#include "params.h"
#include "tap.h"

struct Preset {
    std::string name;
    std::string description;
    ParamBlock params;
    std::string ir;  // impulse-response file ("ir"), absolute; a file's relative path is from its folder
    TapDivision tap_division = TapDivision::Quarter; // the note a tapped tempo sets dly_time to
};

// Parses preset text {"name", "description", "params": {key: value}, "ir", "tap_division"}; every key optional, the
// defaults fill the rest. `origin` names the source in messages; `fallback_name` is used when the
// text has no name. Throws CliError naming origin, key and reason; out-of-range values only warn.
Preset parse_preset(std::string_view text, const std::string &origin, const std::string &fallback_name,
                    Warnings &warnings);

Preset load_preset_file(const std::string &path, Warnings &warnings);

// JSON text of a file a person writes; throws CliError "origin: invalid JSON: ..." or "origin: key 'k'
// given twice" (JSON would keep the last of two equal keys without a word).
nlohmann::json parse_json_file_text(std::string_view text, const std::string &origin);

// The presets built into the binary, in file-name order.
std::span<const Preset> builtin_presets();
const Preset *find_builtin(std::string_view name);

// A built-in name, or else a file path.
Preset resolve_preset(const std::string &name_or_file, Warnings &warnings);

// The defaults, then the preset (when not empty), then the settings in order.
Preset compose_preset(const std::string &preset, const std::vector<std::string> &settings, Warnings &warnings);

// The parameter a setting names; throws CliError "<where>no parameter NAME; did you mean ...?".
const Param &setting_param(std::string_view name, const std::string &where);

// A setting's value from text: a number, on/off or true/false for a switch, a selector name.
float value_from_text(const Param &p, const std::string &text, const std::string &where, Warnings &warnings);

// A value from JSON: a number, true/false for a switch, a selector name. Throws CliError.
float value_from_json(const Param &p, const nlohmann::json &j, const std::string &where, Warnings &warnings);

// Applies one NAME=VALUE setting (selector names, numbers, on/off for switches). Throws CliError.
void apply_setting(ParamBlock &block, std::string_view assignment, Warnings &warnings);

// The complete preset as JSON (every parameter, selectors by name): itself a valid preset file.
nlohmann::ordered_json preset_to_json(const Preset &p);

// The parameter table as `vemo params --json` prints it: index, name, default, range, unit, read_as,
// meaning, values (selectors only).
nlohmann::ordered_json params_json();

// A parameter value for JSON: whole numbers as integers, others as the shortest decimal.
nlohmann::ordered_json json_number(float v);
