// The command line's view of the parameter block: names, defaults, ranges, units and selector names.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <vemo.h>

using ParamBlock = std::array<float, P_COUNT>;

// How the engine reads an entry.
enum class ReadAs { Switch, Selector, Factor, Clamped, Free };

struct Param {
    const char *name;    // P_ name in lower case without the prefix: "dly_time"
    int index;           // P_* index
    float def;           // the value a new engine starts with
    float lo, hi;        // documented range; values outside are accepted with a warning
    const char *unit;    // "s", "Hz", "dB", "x" (linear factor) or "" (plain 0..1 amount)
    ReadAs read_as;
    const char *meaning; // one line
    std::span<const char *const> values; // selector names by value; empty when unnamed
};

// Every parameter, in index order (param_table()[i].index == i).
std::span<const Param> param_table();

const Param *find_param(std::string_view name);

// The block a new engine starts with.
ParamBlock default_block();

const char *read_as_name(ReadAs r);

// The selector value named `word` (case-insensitive), if the parameter has such a name.
std::optional<int> selector_value(const Param &p, std::string_view word);

// "off, digital, tape, ..." for messages.
std::string selector_names(const Param &p);

// A float as the shortest decimal that reads back as the same float ("0.01", "1", "-20").
std::string value_text(float v);
double shortest(float v);

// The name of a selector value, or nullptr when it has none.
const char *selector_name(const Param &p, float value);
