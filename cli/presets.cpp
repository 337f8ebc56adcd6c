// Preset parsing and validation, the built-in presets and NAME=VALUE settings.
#include "presets.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "bank.h"
#include "builtin_presets.h"
#include "suggest.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr std::uintmax_t MAX_PRESET_BYTES = 1 << 20; // a preset is a few hundred bytes

std::string range_text(const Param &p) { return value_text(p.lo) + ".." + value_text(p.hi); }

// The names offered as candidates to did_you_mean when a preset key or a setting names no
// parameter.
std::vector<std::string> param_names()
{
    std::vector<std::string> names;
    for (const Param &p : param_table()) names.push_back(p.name);
    return names;
}

// "unknown value 'x' (one of: a, b, c); did you mean b?"
std::string unknown_value(const Param &p, const std::string &word)
{
    return "unknown value '" + word + "' (one of: " + selector_names(p) + ")" +
           did_you_mean(word, {p.values.begin(), p.values.end()});
}

// JSON keeps the last of two equal keys; a preset refuses them, at any depth. The key event
// comes before its value, so an object's name is the key last seen when it starts.
struct DuplicateKeyCheck {
    // Held by reference, so the checker must not outlive the caller's string; parse_json_file_text
    // keeps both within one call.
    const std::string &origin;
    struct Level {
        std::string name;
        std::set<std::string> keys;
    };
    // One level per object still open, innermost last. Arrays push nothing, so a key inside an
    // object within an array is checked against that object alone.
    std::vector<Level> open;
    std::string last_key;

    bool operator()(int, json::parse_event_t event, json &parsed)
    {
        switch (event) {
        // In {"params": {"a": 1, "a": 2}} the outer object is pushed with an empty name and the
        // inner one as "params"; the second "a" then fails to insert at depth 2, and the message
        // ends with " in 'params'".
        case json::parse_event_t::object_start: open.push_back({last_key, {}}); break;
        case json::parse_event_t::object_end: open.pop_back(); break;
        case json::parse_event_t::key:
            last_key = parsed.get<std::string>();
            if (!open.back().keys.insert(last_key).second)
                throw CliError(origin + ": key '" + last_key + "' given twice" +
                               (open.size() > 1 ? " in '" + open.back().name + "'" : std::string()) +
                               "; each key may appear once");
            break;
        default: break;
        }
        // True keeps the value just parsed; false would make the parser drop it from the document.
        return true;
    }
};

// A value outside the documented range is used as given; say what the engine makes of it.
void check_range(const Param &p, float v, const std::string &where, Warnings &warnings)
{
    // Both ends belong to the range. A NaN would fail this test and be reported as outside, but
    // checked_number has already refused it.
    if (v >= p.lo && v <= p.hi) return;
    std::string what;
    switch (p.read_as) {
    case ReadAs::Clamped: what = "the engine limits it to the range"; break;
    case ReadAs::Selector:
        what = (p.index == P_AMP_CAB || p.index == P_DLY_MODE) ? "the engine limits it to the range"
               : (p.index == P_ROUTE || p.index == P_ROUTING) ? "the engine reads it as " + std::string(p.values[0])
                                                               : "the engine switches the stage off";
        break;
    // The threshold lies between the two legal values, so a switch given 2 reads as on and one
    // given -1 as off.
    case ReadAs::Switch: what = v > 0.5f ? "reads as on" : "reads as off"; break;
    default: what = "used as given"; break;
    }
    warnings.push_back(where + "value " + value_text(v) + " is outside " + range_text(p) + "; " + what);
}

float checked_number(const Param &p, double d, const std::string &where, Warnings &warnings)
{
    // Narrowed before the test, because the engine takes floats: 1e39 is finite as a double but
    // becomes infinite as a float, and must be refused here.
    const float v = static_cast<float>(d);
    if (!std::isfinite(v)) throw CliError(where + "value is not a finite number");
    check_range(p, v, where, warnings);
    return v;
}

} // namespace

float value_from_json(const Param &p, const json &j, const std::string &where, Warnings &warnings)
{
    // Integers and decimals both count as numbers here, while JSON booleans do not and reach the
    // next branch. A selector may therefore be given by number as well as by name.
    if (j.is_number()) return checked_number(p, j.get<double>(), where, warnings);
    if (j.is_boolean()) {
        if (p.read_as != ReadAs::Switch)
            throw CliError(where + "expected a number, got a boolean (only switches take true/false)");
        return j.get<bool>() ? 1.0f : 0.0f;
    }
    if (j.is_string()) {
        // An empty list of values marks a parameter without names, so no text can stand for its
        // value.
        if (p.values.empty()) throw CliError(where + "expected a number, got a string");
        const auto name = j.get<std::string>();
        if (auto v = selector_value(p, name)) return static_cast<float>(*v);
        throw CliError(where + unknown_value(p, name));
    }
    const char *expected = p.values.empty() ? "a number" : "a number or a name";
    throw CliError(where + "expected " + expected + ", got " + j.type_name());
}

namespace {

std::string strip_json_prefix(std::string what)
{
    // nlohmann prefixes "[json.exception.parse_error.101] "; the user needs only the rest.
    if (!what.empty() && what[0] == '[') {
        // The search is for the first "] ", and the +2 removes the bracket and the space with the
        // prefix. Text without that pair is returned whole.
        const auto end = what.find("] ");
        if (end != std::string::npos) what.erase(0, end + 2);
    }
    return what;
}

// Parses the embedded texts in table order. Range warnings are collected and dropped, but a
// CliError passes through to whoever first asked for the built-in presets.
std::vector<Preset> parse_builtins()
{
    std::vector<Preset> out;
    for (const auto &e : EMBEDDED_PRESETS) {
        Warnings ignored;
        const std::string file = e.file;
        out.push_back(parse_preset(e.text, "built-in " + file, fs::path(file).stem().string(), ignored));
        // A relative response path is resolved against the preset file's folder by
        // load_preset_file, and an embedded preset has no such folder.
        if (!out.back().ir.empty()) throw CliError("built-in " + file + ": built-in presets carry no impulse response");
    }
    return out;
}

bool looks_like_path(const std::string &s)
{
    // Any slash makes it a path, so "./lead" names a file while "lead" is looked up by name first.
    // The size test demands something before the extension: "a.json" is a path, a bare ".json" is
    // not.
    return s.find('/') != std::string::npos || (s.size() > 5 && s.ends_with(".json"));
}

} // namespace

json parse_json_file_text(std::string_view text, const std::string &origin)
{
    try {
        // The parser stores its callback by value; std::ref makes it call this one object, whose
        // stack of open levels must persist from event to event.
        DuplicateKeyCheck check{origin, {}, {}};
        return json::parse(text.begin(), text.end(), std::ref(check));
    } catch (const json::exception &e) {
        throw CliError(origin + ": invalid JSON: " + strip_json_prefix(e.what()));
    }
}

Preset parse_preset(std::string_view text, const std::string &origin, const std::string &fallback_name,
                    Warnings &warnings)
{
    const json doc = parse_json_file_text(text, origin);
    if (!doc.is_object()) throw CliError(origin + ": a preset is a JSON object, got " + doc.type_name());

    // Starts from a full block of defaults, so a parameter the text leaves out keeps its default.
    // The tap division is not listed and takes its member default, a quarter.
    Preset p{fallback_name, "", default_block(), ""};
    // This json type keeps object keys sorted, so with several bad keys the one reported is the
    // first alphabetically, not the first in the file.
    for (const auto &[key, value] : doc.items()) {
        const std::string where = origin + ": key '" + key + "': ";
        if (key == "name" || key == "description") {
            if (!value.is_string()) throw CliError(where + "expected a string, got " + value.type_name());
            (key == "name" ? p.name : p.description) = value.get<std::string>();
        } else if (key == "params") {
            // Only the type is checked here; the values are read after the loop, once every
            // top-level key has been accepted.
            if (!value.is_object()) throw CliError(where + "expected an object, got " + value.type_name());
        } else if (key == "ir") {
            if (!value.is_string()) throw CliError(where + "expected a file path, got " + value.type_name());
            p.ir = value.get<std::string>();
            if (p.ir.empty()) throw CliError(where + "empty file path");
        } else if (key == "tap_division") {
            // A value that is not a string becomes nullopt, so it ends in the same message as an
            // unknown name.
            const auto division =
                value.is_string() ? tap_division_from_name(value.get<std::string>()) : std::nullopt;
            if (!division)
                throw CliError(where + "expected \"quarter\", \"dotted_eighth\" or \"eighth\", got " + value.dump());
            p.tap_division = *division;
        } else {
            throw CliError(where + "unknown key; a preset has \"name\", \"description\", \"params\", \"ir\" and "
                           "\"tap_division\"" +
                           did_you_mean(key, {"name", "description", "params", "ir", "tap_division"}));
        }
    }
    if (p.name.empty()) throw CliError(origin + ": key 'name': empty name");
    if (doc.contains("params")) {
        // DuplicateKeyCheck compares exact spellings, so "DLY_FB" beside "dly_fb" gets past it.
        // Keying by parameter index catches the pair, and since emplace leaves an existing entry
        // alone, the message can quote the earlier key.
        std::map<int, std::string> given; // parameter index -> the key that named it
        for (const auto &[key, value] : doc["params"].items()) {
            const std::string where = origin + ": key '" + key + "': ";
            const Param *par = find_param(key);
            if (!par) {
                const std::string hint = did_you_mean(key, param_names());
                throw CliError(where + "unknown parameter" + (hint.empty() ? " (`vemo params` lists them)" : hint));
            }
            // Names are matched without regard to case: DLY_FB and dly_fb are one parameter.
            if (const auto [it, fresh] = given.emplace(par->index, key); !fresh)
                throw CliError(where + "the same parameter as key '" + it->second + "'");
            p.params[par->index] = value_from_json(*par, value, where, warnings);
        }
    }
    return p;
}

Preset load_preset_file(const std::string &path, Warnings &warnings)
{
    // The error_code overloads keep filesystem failures from throwing their own exception type, so
    // that a bad path ends in a CliError like other refusals.
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) throw CliError(path + ": cannot open preset: no such file");
    if (fs::is_directory(status)) throw CliError(path + ": cannot open preset: is a directory");
    const auto size = fs::file_size(path, ec);
    // Exactly 1048576 bytes still passes. When the size cannot be determined, the limit is skipped
    // and the file is read anyway.
    if (!ec && size > MAX_PRESET_BYTES) throw CliError(path + ": too large for a preset (over 1 MiB)");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CliError(path + ": cannot open preset: " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    // Only a read failure counts here. An empty file gets through as empty text and is then
    // refused by the JSON parser.
    if (in.bad()) throw CliError(path + ": cannot read preset: " + std::strerror(errno));
    // The fallback name is the file name without folder or extension: "sets/lead.json" without a
    // "name" key is called "lead".
    Preset p = parse_preset(text.str(), path, fs::path(path).stem().string(), warnings);
    // The response lies beside the preset, wherever vemo runs from.
    if (!p.ir.empty()) p.ir = fs::absolute(fs::path(path).parent_path() / p.ir).lexically_normal().string();
    return p;
}

std::span<const Preset> builtin_presets()
{
    // Parsed on the first call and kept until the program exits, so the span and the pointers from
    // find_builtin stay valid. If parsing throws, the next call tries again.
    static const std::vector<Preset> presets = parse_builtins();
    return presets;
}

const Preset *find_builtin(std::string_view name)
{
    for (const Preset &p : builtin_presets())
        if (p.name == name) return &p;
    return nullptr;
}

Preset resolve_preset(const std::string &name_or_file, Warnings &warnings)
{
    // A plain word is tried as a built-in, then as a user preset, then as a file, so a built-in
    // hides the other two. Something that looks like a path skips the names and goes straight to
    // the file.
    if (!looks_like_path(name_or_file)) {
        if (const Preset *p = find_builtin(name_or_file)) return *p;
        const std::vector<BankEntry> users = load_user_presets(user_preset_dir(), warnings);
        // The result is copied out, which matters because the list of user presets ends with this
        // block.
        if (const BankEntry *e = find_user_preset(users, name_or_file)) return e->preset;
        std::error_code ec;
        // A file without the .json extension is still accepted if it exists; a failed check counts
        // as absent.
        if (!fs::exists(name_or_file, ec)) {
            std::vector<std::string> names;
            for (const Preset &p : builtin_presets()) names.push_back(p.name);
            for (const BankEntry &e : users) names.push_back(e.preset.name);
            const std::string hint = did_you_mean(name_or_file, names);
            throw CliError("unknown preset '" + name_or_file +
                           "': no built-in or user preset of that name and no such file" +
                           (hint.empty() ? " (`vemo presets` lists them)" : hint));
        }
    }
    return load_preset_file(name_or_file, warnings);
}

const Param &setting_param(std::string_view name, const std::string &where)
{
    if (const Param *p = find_param(name)) return *p;
    const std::string key(name);
    const std::string hint = did_you_mean(key, param_names());
    throw CliError(where + "no parameter " + key + (hint.empty() ? " (`vemo params` lists them)" : hint));
}

float value_from_text(const Param &p, const std::string &text, const std::string &where, Warnings &warnings)
{
    if (text.empty()) throw CliError(where + "missing value");
    double d = 0.0;
    // from_chars ignores the locale and skips no leading spaces or plus sign. The text counts as a
    // number only if it is consumed to the end, so "1.5x" goes on to the word checks. It also
    // accepts "inf" and "nan", which checked_number refuses.
    const auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return checked_number(p, d, where, warnings);
    // Text such as "1e999" is well-formed but does not fit a double; without this test it would be
    // reported as an unknown word.
    if (r.ec == std::errc::result_out_of_range) throw CliError(where + "value is not a finite number");
    if (p.read_as == ReadAs::Switch) {
        if (text == "on" || text == "true") return 1.0f;
        if (text == "off" || text == "false") return 0.0f;
        throw CliError(where + "expected a number, on/off or true/false");
    }
    if (p.values.empty()) throw CliError(where + "expected a number, got '" + text + "'");
    if (auto v = selector_value(p, text)) return static_cast<float>(*v);
    throw CliError(where + unknown_value(p, text));
}

void apply_setting(ParamBlock &block, std::string_view assignment, Warnings &warnings)
{
    const auto eq = assignment.find('=');
    const std::string arg(assignment);
    // The first equals sign splits, so "a=b=c" has the name "a" and the value "b=c". An empty name
    // is refused here; an empty value, as in "a=", is left to value_from_text.
    if (eq == std::string_view::npos || eq == 0)
        throw CliError("--set " + arg + ": expected NAME=VALUE");
    const std::string where = "--set " + arg + ": ";
    const Param &p = setting_param(assignment.substr(0, eq), where);
    block[p.index] = value_from_text(p, std::string(assignment.substr(eq + 1)), where, warnings);
}

Preset compose_preset(const std::string &preset, const std::vector<std::string> &settings, Warnings &warnings)
{
    Preset p = preset.empty() ? Preset{"default", "the engine's defaults", default_block(), ""}
                              : resolve_preset(preset, warnings);
    // Settings go over the preset one by one, so the last of two for the same parameter wins,
    // unlike in a preset file, where that is an error.
    for (const auto &s : settings) apply_setting(p.params, s, warnings);
    return p;
}

nlohmann::ordered_json preset_to_json(const Preset &p)
{
    nlohmann::ordered_json j;
    j["name"] = p.name;
    if (!p.description.empty()) j["description"] = p.description;
    nlohmann::ordered_json params = nlohmann::ordered_json::object();
    for (const Param &par : param_table()) {
        const float v = p.params[par.index];
        // Without a name for the value, such as for an ordinary number, the number itself is
        // written; value_from_json reads both forms.
        if (const char *name = selector_name(par, v))
            params[par.name] = name;
        else
            params[par.name] = json_number(v);
    }
    j["params"] = params;
    if (!p.ir.empty()) j["ir"] = p.ir;
    // Left out when it is a quarter, which parse_preset restores for a missing key.
    if (p.tap_division != TapDivision::Quarter) j["tap_division"] = tap_division_name(p.tap_division);
    return j;
}

nlohmann::ordered_json json_number(float v)
{
    const double d = shortest(v);
    // 3.0 is written as 3 and 0.5 stays a decimal. The 1e15 limit keeps the cast well inside
    // int64_t; larger values stay floating point.
    if (d == std::floor(d) && std::fabs(d) < 1e15) return static_cast<int64_t>(d);
    return d;
}

nlohmann::ordered_json params_json()
{
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const Param &p : param_table()) {
        nlohmann::ordered_json j;
        j["index"] = p.index;
        j["name"] = p.name;
        j["default"] = json_number(p.def);
        j["min"] = json_number(p.lo);
        j["max"] = json_number(p.hi);
        j["unit"] = p.unit;
        j["read_as"] = read_as_name(p.read_as);
        j["meaning"] = p.meaning;
        // The key is absent, not an empty array, for parameters without named values.
        if (!p.values.empty()) {
            j["values"] = nlohmann::ordered_json::array();
            for (const char *v : p.values) j["values"].push_back(v);
        }
        all.push_back(j);
    }
    return all;
}
