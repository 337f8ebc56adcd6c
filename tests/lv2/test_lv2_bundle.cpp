// The bundle as lilv reads it: ports, symbols, names, groups, ranges, defaults, enumerations and
// presets against the command line's parameter table and built-in presets; the plugin's version and
// project data; the Turtle files against the LV2 schemas; the README's port list against the generator.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <sys/wait.h>

#include <lv2/atom/atom.h>

#include "lv2_kit.h"
#include "params.h"
#include "presets.h"

using namespace vemo_lv2;

namespace {

// Each test gets its own Lv2World, so resources one test loads into lilv do not show up in the
// next. The helpers turn lilv's node collections into vectors of strings, and the tests compare
// whole vectors: one comparison then checks the value and that nothing else is stated beside it.
class Bundle : public ::testing::Test {
protected:
    Lv2World w;
    // A fatal failure in SetUp keeps gtest from running the test body, which is why the tests and
    // helpers use w.plugin without checking it again.
    void SetUp() override { ASSERT_NE(w.plugin, nullptr) << "plugin not found under " VEMO_LV2_DIR; }

    bool is_a(const LilvPort *p, const char *cls) { return lilv_port_is_a(w.plugin, p, w.core(cls)); }
    bool has(const LilvPort *p, const char *property) { return lilv_port_has_property(w.plugin, p, w.core(property)); }

    // Every value of `predicate` on the port, as text (URIs in full).
    std::vector<std::string> values(const LilvPort *p, const std::string &predicate)
    {
        // The strings belong to the nodes, so they are copied into `out` before the collection is
        // freed. A port without the predicate gives an empty vector, which the unit checks rely on
        // for ports that must have no unit.
        std::vector<std::string> out;
        LilvNodes *nodes = lilv_port_get_value(w.plugin, p, w.node(predicate));
        LILV_FOREACH (nodes, i, nodes) out.push_back(lilv_node_as_string(lilv_nodes_get(nodes, i)));
        lilv_nodes_free(nodes);
        return out;
    }
    std::vector<std::string> values_of(const std::string &subject, const std::string &predicate)
    {
        std::vector<std::string> out;
        // The null object is a wildcard: lilv returns the object of each loaded statement with
        // this subject and predicate. The subject need not be the plugin, so this also reads
        // groups and parameters that the port or plugin merely points to.
        LilvNodes *nodes = lilv_world_find_nodes(w.world, w.node(subject), w.node(predicate), nullptr);
        LILV_FOREACH (nodes, i, nodes) out.push_back(lilv_node_as_string(lilv_nodes_get(nodes, i)));
        lilv_nodes_free(nodes);
        return out;
    }
    std::vector<std::string> plugin_values(const std::string &predicate)
    {
        std::vector<std::string> out;
        LilvNodes *nodes = lilv_plugin_get_value(w.plugin, w.node(predicate));
        LILV_FOREACH (nodes, i, nodes) out.push_back(lilv_node_as_string(lilv_nodes_get(nodes, i)));
        lilv_nodes_free(nodes);
        return out;
    }
};

// PG, UNITS, RDFS and DOAP end in '#', so uri() gets a full URI by plain concatenation. RDF_TYPE
// is already a complete predicate and is passed as it stands.
constexpr const char *PG = "http://lv2plug.in/ns/ext/port-groups#";
constexpr const char *UNITS = "http://lv2plug.in/ns/extensions/units#";
constexpr const char *RDFS = "http://www.w3.org/2000/01/rdf-schema#";
constexpr const char *RDF_TYPE = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";
constexpr const char *DOAP = "http://usefulinc.com/ns/doap#";

std::string uri(const char *ns, const char *name) { return std::string(ns) + name; }

// The symbol's node stays owned by lilv and must not be freed here, unlike the node from
// lilv_port_get_name, which the caller has to free. The index must be below the plugin's port
// count.
std::string port_symbol(const LilvPlugin *plugin, uint32_t index)
{
    return lilv_node_as_string(lilv_port_get_symbol(plugin, lilv_plugin_get_port_by_index(plugin, index)));
}

TEST_F(Bundle, PluginLoadsWithEveryPortInTableOrder)
{
    LilvNode *name = lilv_plugin_get_name(w.plugin);
    EXPECT_STREQ(lilv_node_as_string(name), "vemo");
    lilv_node_free(name);
    EXPECT_TRUE(lilv_plugin_verify(w.plugin));
    // Two steps tie the bundle to the code: the Turtle's port count must equal PORT_COUNT, and
    // PORT_COUNT must equal the sum of its parts: four audio ports, one port per parameter, the
    // latency port, both meter tables and the atom ports. A new kind of port has to be added to
    // that sum.
    ASSERT_EQ(lilv_plugin_get_num_ports(w.plugin), static_cast<uint32_t>(PORT_COUNT));
    ASSERT_EQ(PORT_COUNT,
              4 + static_cast<int>(param_table().size()) + 1 + METER_COUNT + LATER_METER_COUNT + ATOM_PORT_COUNT);

    // Symbol and index are checked together because presets and saved states refer to a port by
    // symbol, while a host connects its buffer by index. If the two disagreed, a buffer would
    // reach the wrong port.
    const struct { const char *symbol; int index; bool input; } audio[] = {
        {"in_l", PORT_IN_L, true}, {"in_r", PORT_IN_R, true}, {"out_l", PORT_OUT_L, false}, {"out_r", PORT_OUT_R, false}};
    for (const auto &a : audio) {
        const LilvPort *p = w.port(a.symbol);
        ASSERT_NE(p, nullptr) << a.symbol;
        EXPECT_EQ(lilv_port_get_index(w.plugin, p), static_cast<uint32_t>(a.index));
        EXPECT_TRUE(is_a(p, "AudioPort"));
        EXPECT_TRUE(is_a(p, a.input ? "InputPort" : "OutputPort"));
    }
}

TEST_F(Bundle, ControlPortsMatchTheParameterTable)
{
    for (const Param &par : param_table()) {
        SCOPED_TRACE(par.name);
        const LilvPort *p = w.port(par.name);
        ASSERT_NE(p, nullptr);
        // The index comes from param_port() and not from PORT_PARAM0 plus the parameter's number,
        // since the parameters are not one unbroken run: the later meters and the atom ports lie
        // between the earlier ones and any added after them.
        EXPECT_EQ(lilv_port_get_index(w.plugin, p), static_cast<uint32_t>(param_port(par.index)));
        EXPECT_TRUE(is_a(p, "ControlPort"));
        EXPECT_TRUE(is_a(p, "InputPort"));

        // lilv hands over new nodes that the caller frees. Starting from null lets the assertion
        // below catch a port that lacks a default, minimum or maximum before any of them is read.
        LilvNode *def = nullptr, *lo = nullptr, *hi = nullptr;
        lilv_port_get_range(w.plugin, p, &def, &lo, &hi);
        ASSERT_TRUE(def && lo && hi);
        // These are exact comparisons, so the numbers written in the Turtle need enough digits to
        // read back as the very same float as the table's.
        EXPECT_EQ(lilv_node_as_float(def), par.def);
        EXPECT_EQ(lilv_node_as_float(lo), par.lo);
        EXPECT_EQ(lilv_node_as_float(hi), par.hi);
        lilv_node_free(def);
        lilv_node_free(lo);
        lilv_node_free(hi);

        // Comparing against the condition checks both directions: a switch must be toggled and a
        // selector must be both an enumeration and an integer, while a port of another kind fails
        // if it carries any of these properties.
        EXPECT_EQ(has(p, "toggled"), par.read_as == ReadAs::Switch);
        EXPECT_EQ(has(p, "enumeration"), par.read_as == ReadAs::Selector);
        EXPECT_EQ(has(p, "integer"), par.read_as == ReadAs::Selector);

        // Scale points: one per named value, each at its value.
        std::map<int, std::string> points;
        // A map keyed by the value makes the order in which lilv lists the points irrelevant. For
        // a parameter without named values the loop adds nothing and the expected size is 0.
        LilvScalePoints *sp = lilv_port_get_scale_points(w.plugin, p);
        LILV_FOREACH (scale_points, i, sp) {
            const LilvScalePoint *pt = lilv_scale_points_get(sp, i);
            points[static_cast<int>(lilv_node_as_float(lilv_scale_point_get_value(pt)))] =
                lilv_node_as_string(lilv_scale_point_get_label(pt));
        }
        lilv_scale_points_free(sp);
        // The size is checked first because operator[] below inserts an empty label for a missing
        // key. The position in par.values is the port value, so the third name must be the label
        // at 2; with the right count but a wrong value, the empty label fails the comparison.
        ASSERT_EQ(points.size(), par.values.size());
        for (size_t v = 0; v < par.values.size(); v++) EXPECT_EQ(points[static_cast<int>(v)], par.values[v]);

        // Seconds, hertz, decibels, a linear factor as a coefficient; a plain 0..1 amount has none.
        const std::map<std::string, std::vector<std::string>> unit_of = {
            {"s", {uri(UNITS, "s")}}, {"Hz", {uri(UNITS, "hz")}}, {"dB", {uri(UNITS, "db")}},
            {"x", {uri(UNITS, "coef")}}, {"", {}}};
        // A unit missing from the map fails here with its name, where at() would only throw.
        // Giving a parameter a new unit means adding it to unit_of.
        ASSERT_TRUE(unit_of.count(par.unit)) << par.unit;
        EXPECT_EQ(values(p, uri(UNITS, "unit")), unit_of.at(par.unit));
    }
}

// What a host shows: readable names, unique, never the bare symbol, and the ones people look for.
TEST_F(Bundle, PortsHaveReadableNames)
{
    std::set<std::string> names;
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports(w.plugin); i++) {
        const LilvPort *p = lilv_plugin_get_port_by_index(w.plugin, i);
        LilvNode *name = lilv_port_get_name(w.plugin, p);
        ASSERT_NE(name, nullptr) << i;
        // Both texts are copies, so the name's node can be freed before the checks that may print
        // it.
        const std::string text = lilv_node_as_string(name), symbol = port_symbol(w.plugin, i);
        lilv_node_free(name);
        SCOPED_TRACE(symbol);
        EXPECT_NE(text, symbol);
        // The cast is needed because std::isupper is undefined for negative char values, as in
        // UTF-8 bytes. An empty name fails too, since text[0] is then the terminating null.
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(text[0]))) << text;
        EXPECT_EQ(text.find('_'), std::string::npos) << text;
        // The longest name pinned below, "Compressor gain reduction", has exactly 25 characters
        // (10 + 1 + 4 + 1 + 9) and just passes.
        EXPECT_LE(text.size(), 25u) << text; // fits a host's strip
        EXPECT_TRUE(names.insert(text).second) << "twice: " << text;
    }
    // The rules above accept any short, unique, capitalised text, so these entries pin the exact
    // wording of a sample of ports.
    const struct { const char *symbol, *name; } known[] = {
        {"on", "Chain on"}, {"ingain", "Input gain"}, {"outgain", "Output gain"},
        {"cmp_thr", "Compressor threshold"}, {"amp_bass", "Amp bass"}, {"mod_rate", "Modulation rate"},
        {"dly_hicut", "Delay high cut"}, {"rev_mix", "Reverb mix"}, {"in_l", "Input L"},
        {"cmp_gr", "Compressor gain reduction"}};
    for (const auto &k : known) {
        const LilvPort *p = w.port(k.symbol);
        ASSERT_NE(p, nullptr) << k.symbol;
        LilvNode *name = lilv_port_get_name(w.plugin, p);
        EXPECT_STREQ(lilv_node_as_string(name), k.name);
        lilv_node_free(name);
    }
}

// Every control port sits in the group of its stage (the symbol's prefix names it), each group a
// pg:Group with a symbol and a label; the audio ports form the stereo main input and output.
TEST_F(Bundle, PortsAreGroupedByStage)
{
    const std::map<std::string, std::string> stage_of_prefix = {
        {"cmp", "compressor"}, {"amp", "amp"}, {"mod", "modulation"}, {"dly", "delay"}, {"rev", "reverb"},
        {"gate", "input"}, {"tuner", "input"}};  // the gate and the tuner listen to the input
    // Ports of the input group whose prefix names no stage. A port found neither here nor in the
    // prefix map is expected in the output group, so a new port on the input side has to be listed
    // here.
    const std::set<std::string> frame_inputs = {"on", "ingain", "route", "trails", "freeze", "in_peak_l",
                                                "in_peak_r", "freeze_level"};
    std::map<std::string, int> ports_in;
    for (uint32_t i = PORT_PARAM0; i < static_cast<uint32_t>(PORT_COUNT); i++) {
        if (i == PORT_CONTROL || i == PORT_NOTIFY) continue; // messages, not a stage's control
        const std::string symbol = port_symbol(w.plugin, i);
        SCOPED_TRACE(symbol);
        const auto groups = values(lilv_plugin_get_port_by_index(w.plugin, i), uri(PG, "group"));
        ASSERT_EQ(groups.size(), 1u);
        const auto group_symbol = values_of(groups[0], uri(LV2_CORE, "symbol"));
        ASSERT_EQ(group_symbol.size(), 1u);
        // "cmp_thr" is cut to "cmp" and maps to the compressor. "on" has no underscore, so find
        // returns npos and the whole symbol is looked up; it is not a prefix and falls through to
        // frame_inputs. "in_peak_l" is cut to "in", also unknown, and is then found there by its
        // full symbol.
        const auto prefix = stage_of_prefix.find(symbol.substr(0, symbol.find('_')));
        const std::string expected = prefix != stage_of_prefix.end() ? prefix->second
                                     : frame_inputs.count(symbol)    ? "input"
                                                                     : "output";
        EXPECT_EQ(group_symbol[0], expected);
        // Comparing the whole vector means a stage group has the type Group and no other, unlike
        // the main groups below, which carry several types.
        EXPECT_EQ(values_of(groups[0], RDF_TYPE), std::vector<std::string>{uri(PG, "Group")});
        EXPECT_EQ(values_of(groups[0], uri(RDFS, "label")).size(), 1u);
        ports_in[expected]++;
    }
    // The loop only judges ports that exist; this count notices a stage that has lost all of its
    // ports.
    EXPECT_EQ(ports_in.size(), 7u); // input, compressor, amp, modulation, delay, reverb, output

    // std::pair deduces `which` as a const char pointer, which lets two names of different length
    // share one list. It is also why the comparison further down wraps the literal in std::string:
    // comparing two pointers would not compare the text.
    for (const auto &[which, ports] : {std::pair{"mainInput", std::pair{PORT_IN_L, PORT_IN_R}},
                                       std::pair{"mainOutput", std::pair{PORT_OUT_L, PORT_OUT_R}}}) {
        SCOPED_TRACE(which);
        const auto main = plugin_values(uri(PG, which));
        ASSERT_EQ(main.size(), 1u);
        // A main group has more than one type and lilv promises no order, so the types go into a
        // set and are looked up one by one.
        std::set<std::string> types;
        for (const auto &t : values_of(main[0], RDF_TYPE)) types.insert(t);
        EXPECT_TRUE(types.count(uri(PG, "StereoGroup")));
        EXPECT_TRUE(types.count(uri(PG, which == std::string("mainInput") ? "InputGroup" : "OutputGroup")));
        const struct { int index; const char *channel; } channels[] = {{ports.first, "left"}, {ports.second, "right"}};
        for (const auto &c : channels) {
            const LilvPort *p = lilv_plugin_get_port_by_index(w.plugin, static_cast<uint32_t>(c.index));
            // Equality with `main` requires the port to name the same group the plugin declares as
            // its main input or output, and to belong to no second one.
            EXPECT_EQ(values(p, uri(PG, "group")), main);
            EXPECT_EQ(values(p, uri(LV2_CORE, "designation")), std::vector<std::string>{uri(PG, c.channel)});
        }
    }
}

// The version hosts compare is the project's (project(vemo VERSION major.minor.micro)).
TEST_F(Bundle, VersionLicenseAndDescription)
{
    std::ifstream in(VEMO_SOURCE_DIR "/CMakeLists.txt");
    std::stringstream text;
    text << in.rdbuf();
    // The match object keeps iterators into the searched string, so the text needs a named
    // variable that outlives `m`. If the file cannot be opened the text is empty and the search
    // below fails the test.
    const std::string cmake = text.str();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(cmake, m, std::regex(R"(project\(vemo VERSION (\d+)\.(\d+)\.(\d+))")));
    // For a project version of 1.4.2 the bundle must say minor 4 and micro 2. The major number is
    // matched but not compared, as LV2 has properties only for minor and micro.
    EXPECT_EQ(plugin_values(uri(LV2_CORE, "minorVersion")), std::vector<std::string>{m[2].str()});
    EXPECT_EQ(plugin_values(uri(LV2_CORE, "microVersion")), std::vector<std::string>{m[3].str()});

    // The nodes are read directly here because values returned as text no longer tell a URI from a
    // string literal. The size is asserted before the first node is taken.
    LilvNodes *license = lilv_plugin_get_value(w.plugin, w.node(uri(DOAP, "license")));
    ASSERT_EQ(lilv_nodes_size(license), 1u);
    EXPECT_TRUE(lilv_node_is_uri(lilv_nodes_get_first(license)));
    lilv_nodes_free(license);
    const auto description = plugin_values(uri(DOAP, "description"));
    ASSERT_EQ(description.size(), 1u);
    EXPECT_GT(description[0].size(), 40u);
    EXPECT_EQ(plugin_values(uri(RDFS, "comment")).size(), 1u);
}

TEST_F(Bundle, LatencyAndMeterOutputs)
{
    EXPECT_TRUE(lilv_plugin_has_latency(w.plugin));
    // lilv finds this port by what the Turtle declares about it, not by its symbol; the lookup by
    // symbol below is a separate check.
    EXPECT_EQ(lilv_plugin_get_latency_port_index(w.plugin), static_cast<uint32_t>(PORT_LATENCY));
    const LilvPort *lat = w.port("latency");
    ASSERT_NE(lat, nullptr);
    EXPECT_TRUE(is_a(lat, "ControlPort") && is_a(lat, "OutputPort"));

    for (int m = 0; m < METER_COUNT; m++) {
        SCOPED_TRACE(METERS[m].symbol);
        const LilvPort *p = w.port(METERS[m].symbol);
        ASSERT_NE(p, nullptr);
        // A meter's position in METERS is its offset from PORT_METER0, so reordering the table
        // moves ports. In this table a non-empty unit must appear as decibels.
        EXPECT_EQ(lilv_port_get_index(w.plugin, p), static_cast<uint32_t>(PORT_METER0 + m));
        EXPECT_TRUE(is_a(p, "ControlPort") && is_a(p, "OutputPort"));
        const auto unit = values(p, uri(UNITS, "unit"));
        EXPECT_EQ(unit, METERS[m].unit[0] ? std::vector<std::string>{uri(UNITS, "db")} : std::vector<std::string>{});
    }
    for (int m = 0; m < LATER_METER_COUNT; m++) {
        const Meter &meter = LATER_METERS[m];
        SCOPED_TRACE(meter.symbol);
        const LilvPort *p = w.port(meter.symbol);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(lilv_port_get_index(w.plugin, p), static_cast<uint32_t>(PORT_LATER_METER0 + m));
        EXPECT_TRUE(is_a(p, "ControlPort") && is_a(p, "OutputPort"));
        const std::string unit = meter.unit;
        // This table allows one more case than METERS: an empty unit means none, "dB" means
        // decibels, and anything else is expected as hertz.
        EXPECT_EQ(values(p, uri(UNITS, "unit")), unit.empty() ? std::vector<std::string>{}
                                                 : std::vector<std::string>{uri(UNITS, unit == "dB" ? "db" : "hz")});
    }
    // The gate's and the tuner's meters sit between the tuner's controls and any later parameter's.
    EXPECT_EQ(PORT_LATER_METER0, param_port(P_TUNER_REF) + 1);
    EXPECT_EQ(PORT_LATER_METER0 + LATER_METER_COUNT, PORT_CONTROL);
    // Parameters from PARAMS_BEFORE_LATER_METERS on fill the end of the port list, directly after
    // the notify port. With 80 ports and 3 such parameters, notify would be 76 and the parameters
    // 77 to 79, as 76 + 1 = 80 - 3. Adding a parameter at the end therefore leaves the earlier
    // indices as they are.
    EXPECT_EQ(PORT_NOTIFY + 1, PORT_COUNT - (P_COUNT - PARAMS_BEFORE_LATER_METERS));
    EXPECT_EQ(values(lat, uri(UNITS, "unit")), std::vector<std::string>{uri(UNITS, "frame")});
    for (const char *symbol : {"in_peak_l", "in_peak_r", "out_peak_l", "out_peak_r", "cmp_gr", "freeze_level"})
        EXPECT_NE(w.port(symbol), nullptr) << symbol;
}

// What a host needs to offer the impulse-response file: a writable and readable path parameter with
// its label, the atom ports that carry patch messages (optional to connect, with room for a long
// path), and the worker and state interfaces.
TEST_F(Bundle, ImpulseResponseIsAPathParameterOnAtomPorts)
{
    constexpr const char *ATOM = "http://lv2plug.in/ns/ext/atom#";
    constexpr const char *PATCH = "http://lv2plug.in/ns/ext/patch#";
    // The one-element vector also requires that the impulse response is the only parameter offered
    // for writing or reading.
    for (const char *which : {"writable", "readable"})
        EXPECT_EQ(plugin_values(uri(PATCH, which)), std::vector<std::string>{VEMO_LV2_IR_URI}) << which;
    EXPECT_EQ(values_of(VEMO_LV2_IR_URI, RDF_TYPE), std::vector<std::string>{uri(LV2_CORE, "Parameter")});
    EXPECT_EQ(values_of(VEMO_LV2_IR_URI, uri(RDFS, "range")), std::vector<std::string>{uri(ATOM, "Path")});
    EXPECT_EQ(values_of(VEMO_LV2_IR_URI, uri(RDFS, "label")), std::vector<std::string>{"Cabinet impulse response"});

    const struct { const char *symbol; int index; bool input; } ports[] = {
        {"control", PORT_CONTROL, true}, {"notify", PORT_NOTIFY, false}};
    for (const auto &port : ports) {
        SCOPED_TRACE(port.symbol);
        const LilvPort *p = w.port(port.symbol);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(lilv_port_get_index(w.plugin, p), static_cast<uint32_t>(port.index));
        EXPECT_TRUE(lilv_port_is_a(w.plugin, p, w.node(uri(ATOM, "AtomPort"))));
        EXPECT_TRUE(is_a(p, port.input ? "InputPort" : "OutputPort"));
        EXPECT_TRUE(has(p, "connectionOptional"));
        EXPECT_EQ(values(p, uri(ATOM, "bufferType")), std::vector<std::string>{uri(ATOM, "Sequence")});
        EXPECT_TRUE(lilv_port_supports_event(w.plugin, p, w.node(uri(PATCH, "Message"))));
        // The Turtle must state the same number of bytes as ATOM_BUFFER_BYTES; the number is
        // compared as text because values() returns strings.
        EXPECT_EQ(values(p, "http://lv2plug.in/ns/ext/resize-port#minimumSize"),
                  std::vector<std::string>{std::to_string(ATOM_BUFFER_BYTES)});
    }
    const auto extensions = plugin_values(uri(LV2_CORE, "extensionData"));
    // Compared as sets because the order of the statements carries no meaning; an interface
    // declared beyond these two fails as well.
    EXPECT_EQ(std::set<std::string>(extensions.begin(), extensions.end()),
              (std::set<std::string>{"http://lv2plug.in/ns/ext/state#interface",
                                     "http://lv2plug.in/ns/ext/worker#interface"}));
    // Optional, so that a host without them still runs the plugin (lv2apply, the other tests).
    LilvNodes *required = lilv_plugin_get_required_features(w.plugin);
    EXPECT_EQ(lilv_nodes_size(required), 0u);
    lilv_nodes_free(required);
}

// Port values of a preset as lilv hands them to a host restoring it.
std::map<std::string, float> preset_values(Lv2World &w, const LilvNode *preset)
{
    // One map serves both for building the state and for recognising types in the callback, since
    // a URID means something only within the map that issued it.
    UridMap urids;
    lilv_world_load_resource(w.world, preset);
    LilvState *state = lilv_state_new_from_world(w.world, &urids.map, preset);
    // EXPECT is used because a fatal ASSERT returns without a value and would not compile in a
    // function that returns one; the line after it does the early return.
    EXPECT_NE(state, nullptr);
    if (!state) return {};
    // lilv takes a plain C function pointer, so the lambda may capture nothing. What it needs, the
    // URID map and the result, travels through the void pointer in this struct.
    struct Ctx {
        UridMap &urids;
        std::map<std::string, float> values;
    } ctx{urids, {}};
    lilv_state_emit_port_values(
        state,
        [](const char *symbol, void *data, const void *value, uint32_t, uint32_t type) {
            auto &c = *static_cast<Ctx *>(data);
            // A number may arrive as a float, a double or an integer. Any other type leaves NAN,
            // which equals nothing and so makes the caller's comparison fail instead of passing as
            // some default.
            float v = NAN;
            if (type == c.urids.id(LV2_ATOM__Float)) v = *static_cast<const float *>(value);
            if (type == c.urids.id(LV2_ATOM__Double)) v = static_cast<float>(*static_cast<const double *>(value));
            if (type == c.urids.id(LV2_ATOM__Int)) v = static_cast<float>(*static_cast<const int32_t *>(value));
            c.values[symbol] = v;
        },
        &ctx);
    lilv_state_free(state);
    return ctx.values;
}

TEST_F(Bundle, BuiltInPresetsAreListedWithEveryValue)
{
    LilvNodes *presets = lilv_plugin_get_related(w.plugin, w.node("http://lv2plug.in/ns/ext/presets#Preset"));
    // The pointers stored here belong to `presets`, so that collection may be freed only after the
    // last lookup at the end of the test.
    std::map<std::string, const LilvNode *> by_label;
    LILV_FOREACH (nodes, i, presets) {
        const LilvNode *preset = lilv_nodes_get(presets, i);
        // The label is looked up only after the preset's resource is loaded, because the list of
        // related presets need not contain it.
        lilv_world_load_resource(w.world, preset);
        LilvNodes *labels = lilv_world_find_nodes(w.world, preset, w.node("http://www.w3.org/2000/01/rdf-schema#label"), nullptr);
        ASSERT_EQ(lilv_nodes_size(labels), 1u);
        by_label[lilv_node_as_string(lilv_nodes_get_first(labels))] = preset;
        lilv_nodes_free(labels);
    }
    // Two presets with the same label would share one entry and make this count too small.
    ASSERT_EQ(by_label.size(), builtin_presets().size());
    for (const Preset &p : builtin_presets()) {
        SCOPED_TRACE(p.name);
        ASSERT_TRUE(by_label.count(p.name));
        const auto values = preset_values(w, by_label[p.name]);
        // With the count equal to the table's size, and each parameter looked up by name below, a
        // preset can neither leave out a parameter nor set an additional port. A missing name
        // makes at() throw, which gtest reports as a failure.
        ASSERT_EQ(values.size(), param_table().size());
        for (const Param &par : param_table()) EXPECT_EQ(values.at(par.name), p.params[par.index]) << par.name;
    }
    lilv_nodes_free(presets);
}

// The command's standard output (and its exit status, -1 if it did not exit).
std::string run_output(const std::string &command, int *status = nullptr)
{
    std::string out;
    FILE *f = popen(command.c_str(), "r");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    // pclose returns a wait status, not the exit code: on Linux an exit with 1 arrives as 256 and
    // WEXITSTATUS turns it back into 1. A command ended by a signal has no exit code and yields
    // -1.
    const int rc = pclose(f);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// sord_validate (Debian sordi) checks every property and class the bundle uses against the
// vocabularies Debian's lv2-dev installs: LV2 core, units, port groups, presets, the atom, patch,
// resize-port, state, worker, log and URID extensions (and the UI and options ones the atom
// vocabulary imports) and the RDF, RDFS, OWL, XSD and DOAP schemas they rest on.
TEST(BundleSchema, SordValidateFindsNoError)
{
    namespace fs = std::filesystem;
    int status = -1;
    // Asking the shell for the tool first gives a message that names the package to install,
    // rather than an unexplained validator failure later.
    run_output("command -v sord_validate", &status);
    ASSERT_EQ(status, 0) << "sord_validate missing: install Debian's sordi (scripts/deps.sh)";

    std::string command = "sord_validate";
    for (const char *file : {"manifest.ttl", "vemo.ttl", "presets.ttl"})
        command += std::string(" ") + VEMO_LV2_DIR "/vemo.lv2/" + file;
    for (const char *bundle : {"core", "units", "port-groups", "presets", "schemas", "atom", "patch", "resize-port",
                               "state", "worker", "log", "urid", "ui", "options"}) {
        const fs::path dir = fs::path(VEMO_LV2_SCHEMA_DIR) / (std::string(bundle) + ".lv2");
        // A missing vocabulary stops the test here, since without its definitions the validator
        // could not judge the terms the bundle takes from it.
        ASSERT_TRUE(fs::is_directory(dir)) << dir << " missing: install Debian's lv2-dev (scripts/deps.sh)";
        for (const auto &entry : fs::directory_iterator(dir))
            if (entry.path().extension() == ".ttl") command += " " + entry.path().string();
    }
    // Standard error is merged in so that messages on either stream are searched below and shown
    // when a check fails.
    const std::string out = run_output(command + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // rfind with position 0 can match only at the start of the line, so this is a starts-with
        // test; the word "error" inside the summary line does not trigger it. Warnings fail the
        // test in the same way.
        EXPECT_NE(line.rfind("error", 0), 0u) << line;
        EXPECT_NE(line.rfind("warning", 0), 0u) << line;
    }
    // The summary must really be there, so a run that ended early without printing any error line
    // does not pass.
    EXPECT_NE(out.find("Found 0 errors"), std::string::npos) << out;
}

TEST(Readme, PortListIsTheGeneratorsOutput)
{
    std::ifstream in(VEMO_SOURCE_DIR "/README.md");
    std::stringstream text;
    text << in.rdbuf();
    const std::string readme = text.str();
    // The begin marker includes its newline and the end marker does not, so the text between them
    // is exactly what the generator prints, its last newline included.
    const std::string begin = "<!-- lv2-ports:begin -->\n", end = "<!-- lv2-ports:end -->";
    const auto b = readme.find(begin), e = readme.find(end);
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(e, std::string::npos);
    const std::string generated = run_output(emulator_prefix() + VEMO_LV2_TTL_BIN " --markdown");
    // The exit status is not taken here, so this check catches a generator that could not run.
    // Without it, empty output would match an empty section in the README.
    ASSERT_FALSE(generated.empty());
    // The begin marker is 25 characters long: found at 100, with the end marker at 400, the
    // compared text starts at 125 and is 400 - 100 - 25 = 275 characters long.
    EXPECT_EQ(readme.substr(b + begin.size(), e - b - begin.size()), generated)
        << "update README.md with the output of `vemo_lv2_ttl --markdown` (build/lv2/vemo_lv2_ttl)";
}

} // namespace
