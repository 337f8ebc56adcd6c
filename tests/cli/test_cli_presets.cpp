// Built-in presets, the parameter listing and its round trip through a preset, the README's
// parameter table, and the demo.
#include "cli_kit.h"
#include "vemo.h"

#include <nlohmann/json.hpp>
#include <set>

using namespace clikit;
using json = nlohmann::json;

namespace {

// Cuts each listing line at its first space to get the name; a line without a space is taken
// whole, because substr accepts npos as a length.
std::vector<std::string> builtin_names(const Scratch &dir)
{
    const Result r = vemo(dir, {"presets"});
    // EXPECT rather than ASSERT, since GoogleTest's fatal checks return without a value and this
    // function has one to return. The parsing below therefore also runs after a failed command.
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) names.push_back(line.substr(0, line.find(' ')));
    return names;
}

json params_json(const Scratch &dir)
{
    const Result r = vemo(dir, {"params", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out);
}

// Anything on standard error fails the check, so a preset that loads with a warning does not pass,
// even with exit status 0.
json show(const Scratch &dir, const std::string &name_or_file)
{
    const Result r = vemo(dir, {"presets", "show", name_or_file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << name_or_file;
    return json::parse(r.out);
}

TEST(Presets, BuiltinsAreThePresetFolderAndEachNameIsItsFileName)
{
    Scratch dir;
    std::set<std::string> files;
    for (const auto &e : fs::directory_iterator(fs::path(VEMO_SOURCE_DIR) / "presets")) {
        if (e.path().extension() != ".json") continue;
        const std::string stem = e.path().stem();
        files.insert(stem);
        const json j = json::parse(slurp(e.path()));
        EXPECT_EQ(j.at("name"), stem) << e.path();
        // A missing description takes the empty default and so fails just like an empty one.
        EXPECT_FALSE(j.value("description", "").empty()) << e.path();
    }
    const auto names = builtin_names(dir);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), files);
    EXPECT_GE(names.size(), 12u);
}

TEST(Presets, EveryBuiltinLoadsAndRendersFiniteAudio)
{
    Scratch dir;
    write_audio(dir / "in.wav", music(48000, 2, 1.5));
    for (const auto &name : builtin_names(dir)) {
        // Float output keeps samples beyond 1.0 as they are, which an integer format could not
        // hold, so the full-scale check below can see an overshoot.
        const Result r = vemo(dir, {"render", dir / "in.wav", dir / "out.wav", "--preset", name, "--bits", "32f",
                                    "--tail", "2"});
        // out.wav is reused for each preset, so a failed render must stop here; otherwise the
        // checks could read the file of the preset before it.
        ASSERT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(r.err, "") << name << ": a built-in preset loads without warnings";
        const Audio o = read_audio(dir / "out.wav");
        EXPECT_TRUE(all_finite(o)) << name;
        EXPECT_GT(peak(o), 0.01f) << name << " is silent";
        EXPECT_LE(peak(o), 1.0f) << name << " exceeds full scale";
        EXPECT_GE(o.frames(), static_cast<size_t>(1.5 * 48000)) << name;
    }
}

// A value for every parameter that differs from its default and lies in its range.
json other_value(const json &p)
{
    // The default may be listed as a name or as an index into values. With values off, clean, lofi
    // the result is lofi, unless lofi is the default, which gives off. The list needs two
    // different entries for the result to differ.
    if (p.contains("values")) {
        const auto &values = p["values"];
        const std::string def = p["default"].is_string() ? p["default"].get<std::string>()
                                                         : values[p["default"].get<int>()].get<std::string>();
        return values.back() != def ? values.back() : values.front();
    }
    const double lo = p["min"], hi = p["max"], def = p["default"];
    if (p["read_as"] == "switch") return def > 0.5 ? 0 : 1;
    // A quarter of the way up the range, or three quarters if the default sits exactly there: for
    // 0 to 1 that is 0.25, and 0.75 when the default is 0.25.
    const double v = lo + 0.25 * (hi - lo);
    return v != def ? v : lo + 0.75 * (hi - lo);
}

json value_as_shown(const json &p, const json &v)
{
    // `presets show` names selector values; the listing gives defaults as numbers.
    if (p.contains("values") && v.is_number()) return p["values"][v.get<int>()];
    return v;
}

TEST(Params, JsonListingRoundTripsThroughAPreset)
{
    Scratch dir;
    const json params = params_json(dir);
    ASSERT_EQ(params.size(), static_cast<size_t>(P_COUNT));
    std::set<std::string> names;
    for (size_t i = 0; i < params.size(); i++) {
        const json &p = params[i];
        EXPECT_EQ(p["index"], i);
        names.insert(p["name"]);
        EXPECT_LE(p["min"].get<double>(), p["default"].get<double>()) << p["name"];
        EXPECT_GE(p["max"].get<double>(), p["default"].get<double>()) << p["name"];
        EXPECT_FALSE(p["meaning"].get<std::string>().empty()) << p["name"];
    }
    // The set drops duplicates, so equal sizes mean that no name is listed twice.
    EXPECT_EQ(names.size(), params.size());

    // Defaults: an empty preset shows every parameter at its listed default.
    spit(dir / "empty.json", "{}");
    const json empty = show(dir, dir / "empty.json");
    // Equal counts, together with the lookup of each name below, also rule out keys in the shown
    // preset that the listing lacks.
    ASSERT_EQ(empty["params"].size(), params.size());
    for (const json &p : params)
        EXPECT_EQ(empty["params"][p["name"].get<std::string>()], value_as_shown(p, p["default"])) << p["name"];

    // Every parameter changed: written as a preset file, shown back unchanged, shown output loads again.
    json preset = {{"name", "everything"}, {"params", json::object()}};
    // Since other_value avoids the default, a parameter lost on loading or showing turns up at its
    // default and fails below.
    for (const json &p : params) preset["params"][p["name"].get<std::string>()] = other_value(p);
    spit(dir / "everything.json", preset.dump());
    const json shown = show(dir, dir / "everything.json");
    for (const json &p : params) {
        const std::string name = p["name"];
        const json &want = preset["params"][name];
        const json &got = shown["params"][name];
        // Numbers are compared as floats within 4 units in the last place, because the trip
        // through decimal text and float can alter the last digits of a double. Selector names
        // must match exactly.
        if (want.is_number())
            EXPECT_FLOAT_EQ(got.get<float>(), want.get<float>()) << name;
        else
            EXPECT_EQ(got, want) << name;
    }
    spit(dir / "shown.json", shown.dump());
    EXPECT_EQ(show(dir, dir / "shown.json"), shown) << "the shown preset is itself a preset file";
}

TEST(Params, TextListingNamesEverySelectorValue)
{
    Scratch dir;
    const Result r = vemo(dir, {"params"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const json &p : params_json(dir)) {
        // The spaces on both sides keep a short name from being found inside a longer word.
        EXPECT_NE(r.out.find(" " + p["name"].get<std::string>() + " "), std::string::npos) << p["name"];
        for (const auto &v : p.value("values", json::array()))
            EXPECT_NE(r.out.find(v.get<std::string>()), std::string::npos) << v;
    }
}

TEST(Params, ReadmeTableIsTheBinarysListing)
{
    Scratch dir;
    const std::string readme = slurp(fs::path(VEMO_SOURCE_DIR) / "README.md");
    const std::string begin = "<!-- params:begin -->\n", end = "<!-- params:end -->";
    const auto a = readme.find(begin), b = readme.find(end);
    ASSERT_NE(a, std::string::npos) << "README.md has no parameter table markers";
    ASSERT_NE(b, std::string::npos);
    const Result r = vemo(dir, {"params", "--markdown"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The begin marker includes its newline, so the comparison starts at the table's first
    // character and runs up to the end marker. With a at 100 and b at 500, the 22 characters of
    // the marker put the start at 122 and the length at 378.
    EXPECT_EQ(readme.substr(a + begin.size(), b - a - begin.size()), r.out)
        << "README.md is out of step: replace its table with the output of `vemo params --markdown`";
}

TEST(Demo, WritesAPlayableFileAndSaysWhatItDid)
{
    Scratch dir;
    const Result r = vemo(dir, {"demo", dir / "demo.flac"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("dry"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("demo.flac"), std::string::npos) << r.out;
    const Audio a = read_audio(dir / "demo.flac");
    EXPECT_EQ(a.rate, 48000);
    EXPECT_EQ(a.channels, 2);
    EXPECT_GT(a.frames(), static_cast<size_t>(30 * 48000));
    EXPECT_TRUE(all_finite(a));
    EXPECT_GT(peak(a), 0.1f);
    EXPECT_LT(peak(a), 1.0f);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"demo.flac"});
}

} // namespace
