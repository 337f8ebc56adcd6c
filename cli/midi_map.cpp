// The MIDI mapping file: parsing with messages naming file, key and reason; writing it back.
#include "midi_map.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "params.h"
#include "presets.h"
#include "suggest.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// 1 << 20 is 1048576 bytes, or 1 MiB. The limit is checked before reading, so a wrong path to some
// huge file is refused without loading it.
constexpr std::uintmax_t MAX_MAP_BYTES = 1 << 20;

// Tap is no row of the parameter table, so it is added by hand to let a misspelt \"tap\" get a
// suggestion too.
std::vector<std::string> target_names()
{
    std::vector<std::string> names{TAP_TARGET};
    for (const Param &p : param_table()) names.push_back(p.name);
    return names;
}

int whole_number(const json &v, int lo, int hi, const std::string &where)
{
    // 20 and 20.0 both pass; 20.5, \"20\" and true are refused.
    if (!v.is_number_integer() && !(v.is_number_float() && std::floor(v.get<double>()) == v.get<double>()))
        throw CliError(where + "expected a whole number " + std::to_string(lo) + ".." + std::to_string(hi) + ", got " +
                       v.dump());
    const double d = v.get<double>();
    // Compared as a double before the cast, because converting a number such as 1e300 to int is
    // undefined.
    if (d < lo || d > hi)
        throw CliError(where + v.dump() + " is outside " + std::to_string(lo) + ".." + std::to_string(hi));
    return static_cast<int>(d);
}

} // namespace

std::string default_midi_map_path()
{
    // An XDG_CONFIG_HOME that is set but empty counts as unset. Without a usable HOME the path
    // becomes relative to the working directory.
    if (const char *x = std::getenv("XDG_CONFIG_HOME"); x && *x) return (fs::path(x) / "vemo" / "midi.json").string();
    const char *home = std::getenv("HOME");
    return (fs::path(home && *home ? home : ".") / ".config" / "vemo" / "midi.json").string();
}

CcMapping full_range_mapping(const std::string &target, int cc, int channel, SwitchMode mode)
{
    CcMapping m;
    m.cc = cc;
    m.channel = channel;
    m.mode = mode;
    // For tap, param stays -1, so code that indexes the table with it has to rule tap out first.
    if (target == TAP_TARGET) {
        m.target = TAP_TARGET;
        m.is_switch = true;
        return m;
    }
    const Param *p = find_param(target);
    if (!p) {
        const std::string hint = did_you_mean(target, target_names());
        throw CliError("no parameter " + target + (hint.empty() ? " (`vemo params` lists them)" : hint));
    }
    // Takes the table's spelling, not the caller's, so a name typed in another case is written to
    // the file in one form.
    m.target = p->name;
    m.param = p->index;
    m.lo = p->lo;
    m.hi = p->hi;
    m.is_switch = p->read_as == ReadAs::Switch;
    return m;
}

MidiMap parse_midi_map(std::string_view text, const std::string &origin, Warnings &warnings)
{
    const json doc = parse_json_file_text(text, origin);
    if (!doc.is_object())
        throw CliError(origin + ": a MIDI mapping is a JSON object of parameter names, got " + doc.type_name());
    MidiMap map;
    for (const auto &[name, entry] : doc.items()) {
        const std::string where = origin + ": key '" + name + "': ";
        CcMapping m;
        try {
            // Controller 0 is a mere placeholder, since an entry without \"cc\" is refused below.
            // Channel 0 (any), the full range and toggle stay unless the entry overrides them.
            m = full_range_mapping(name, 0, 0, SwitchMode::Toggle);
        } catch (const CliError &e) {
            throw CliError(where + e.what());
        }
        if (!entry.is_object())
            throw CliError(where + "expected an object such as {\"cc\": 20}, got " + entry.type_name());
        if (!entry.contains("cc")) throw CliError(where + "no \"cc\": the controller number 0..127");
        // Null for tap.
        const Param *p = m.param >= 0 ? &param_table()[m.param] : nullptr;
        for (const auto &[key, value] : entry.items()) {
            const std::string at = where + "'" + key + "': ";
            if (key == "cc") {
                m.cc = whole_number(value, 0, 127, at);
            } else if (key == "channel") {
                m.channel = whole_number(value, 1, 16, at);
            } else if (key == "min" || key == "max") {
                // This also protects the *p below: tap is a switch, so it throws here before the
                // null pointer is used.
                if (m.is_switch)
                    throw CliError(at + "a switch has no range; \"mode\" says how the footswitch drives it");
                (key == "min" ? m.lo : m.hi) = value_from_json(*p, value, at, warnings);
            } else if (key == "mode") {
                // Tap is a switch as well, but has no parameter to hold on or off; !p refuses a
                // mode for it.
                if (!m.is_switch || !p)
                    throw CliError(at + "only switches (on, freeze, tuner, ...) take a mode");
                // A value that isn't a string becomes \"\" and fails the next test, whose message
                // still shows the original value.
                const std::string mode = value.is_string() ? value.get<std::string>() : "";
                if (mode != "toggle" && mode != "momentary")
                    throw CliError(at + "expected \"toggle\" or \"momentary\", got " + value.dump());
                m.mode = mode == "toggle" ? SwitchMode::Toggle : SwitchMode::Momentary;
            } else {
                throw CliError(at + "unknown key; an entry has \"cc\", \"channel\", \"min\", \"max\" and \"mode\"" +
                               did_you_mean(key, {"cc", "channel", "min", "max", "mode"}));
            }
        }
        // Entries aren't compared with each other, so several parameters may share one controller.
        map.push_back(m);
    }
    return map;
}

MidiMap load_midi_map(const std::string &path, Warnings &warnings)
{
    std::error_code ec;
    if (!fs::exists(path, ec)) return {};
    if (fs::is_directory(path, ec)) throw CliError(path + ": cannot open the MIDI mapping: is a directory");
    // On failure file_size returns the largest possible number, which would look like a huge file;
    // !ec leaves that case to the open below.
    if (fs::file_size(path, ec) > MAX_MAP_BYTES && !ec) throw CliError(path + ": too large for a MIDI mapping");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CliError(path + ": cannot open the MIDI mapping: " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    return parse_midi_map(text.str(), path, warnings);
}

std::string midi_map_text(const MidiMap &map)
{
    // The ordered type keeps the entries in the order of the map; plain json would sort the keys.
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    for (const CcMapping &m : map) {
        nlohmann::ordered_json e;
        e["cc"] = m.cc;
        // Channel 0 is left out because the parser accepts only 1..16 and reads a missing key as
        // any channel.
        if (m.channel) e["channel"] = m.channel;
        if (m.is_switch && m.param >= 0) e["mode"] = m.mode == SwitchMode::Toggle ? "toggle" : "momentary";
        if (!m.is_switch) {
            const Param &p = param_table()[m.param];
            // Both are null for a parameter without value names, or a selector value without one;
            // the number is written then.
            const char *lo = selector_name(p, m.lo), *hi = selector_name(p, m.hi);
            e["min"] = lo ? nlohmann::ordered_json(lo) : json_number(m.lo);
            e["max"] = hi ? nlohmann::ordered_json(hi) : json_number(m.hi);
        }
        doc[m.target] = e;
    }
    return doc.dump(2) + "\n";
}

float cc_value(const CcMapping &m, int value)
{
    // With lo 0.1 and hi 1.0, a value of 0 gives 0.1, 64 about 0.554 and 127 gives 1.0. A lo above
    // hi simply turns the direction round.
    const float v = m.lo + (m.hi - m.lo) * static_cast<float>(value) / 127.0f;
    // Needs a real parameter: tap's index of -1 must not get here.
    const Param &p = param_table()[m.param];
    // A selector over 0..3 at value 64 comes to about 1.51 and is rounded to 2.
    return p.read_as == ReadAs::Selector ? std::round(v) : v;
}
