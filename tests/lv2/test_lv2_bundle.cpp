// The bundle as lilv reads it: ports, symbols, ranges, defaults, enumerations and presets against the
// command line's parameter table and built-in presets; the README's port list against the generator.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <lv2/atom/atom.h>

#include "lv2_kit.h"
#include "params.h"
#include "presets.h"

using namespace vemo_lv2;

namespace {

class Bundle : public ::testing::Test {
protected:
    Lv2World w;
    void SetUp() override { ASSERT_NE(w.plugin, nullptr) << "plugin not found under " VEMO_LV2_DIR; }

    bool is_a(const LilvPort *p, const char *cls) { return lilv_port_is_a(w.plugin, p, w.core(cls)); }
    bool has(const LilvPort *p, const char *property) { return lilv_port_has_property(w.plugin, p, w.core(property)); }
};

TEST_F(Bundle, PluginLoadsWithEveryPortInTableOrder)
{
    LilvNode *name = lilv_plugin_get_name(w.plugin);
    EXPECT_STREQ(lilv_node_as_string(name), "vemo");
    lilv_node_free(name);
    EXPECT_TRUE(lilv_plugin_verify(w.plugin));
    ASSERT_EQ(lilv_plugin_get_num_ports(w.plugin), static_cast<uint32_t>(PORT_COUNT));
    ASSERT_EQ(PORT_COUNT, 4 + static_cast<int>(param_table().size()) + 1 + METER_COUNT);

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
        EXPECT_EQ(lilv_port_get_index(w.plugin, p), static_cast<uint32_t>(PORT_PARAM0 + par.index));
        EXPECT_TRUE(is_a(p, "ControlPort"));
        EXPECT_TRUE(is_a(p, "InputPort"));

        LilvNode *def = nullptr, *lo = nullptr, *hi = nullptr;
        lilv_port_get_range(w.plugin, p, &def, &lo, &hi);
        ASSERT_TRUE(def && lo && hi);
        EXPECT_EQ(lilv_node_as_float(def), par.def);
        EXPECT_EQ(lilv_node_as_float(lo), par.lo);
        EXPECT_EQ(lilv_node_as_float(hi), par.hi);
        lilv_node_free(def);
        lilv_node_free(lo);
        lilv_node_free(hi);

        EXPECT_EQ(has(p, "toggled"), par.read_as == ReadAs::Switch);
        EXPECT_EQ(has(p, "enumeration"), par.read_as == ReadAs::Selector);
        EXPECT_EQ(has(p, "integer"), par.read_as == ReadAs::Selector);

        // Scale points: one per named value, each at its value.
        std::map<int, std::string> points;
        LilvScalePoints *sp = lilv_port_get_scale_points(w.plugin, p);
        LILV_FOREACH (scale_points, i, sp) {
            const LilvScalePoint *pt = lilv_scale_points_get(sp, i);
            points[static_cast<int>(lilv_node_as_float(lilv_scale_point_get_value(pt)))] =
                lilv_node_as_string(lilv_scale_point_get_label(pt));
        }
        lilv_scale_points_free(sp);
        ASSERT_EQ(points.size(), par.values.size());
        for (size_t v = 0; v < par.values.size(); v++) EXPECT_EQ(points[static_cast<int>(v)], par.values[v]);

        const char *unit_uri = nullptr;
        const std::string unit = par.unit;
        if (unit == "s") unit_uri = "http://lv2plug.in/ns/extensions/units#s";
        if (unit == "Hz") unit_uri = "http://lv2plug.in/ns/extensions/units#hz";
        if (unit == "dB") unit_uri = "http://lv2plug.in/ns/extensions/units#db";
        if (unit == "x") unit_uri = "http://lv2plug.in/ns/extensions/units#coef";
        LilvNodes *units = lilv_port_get_value(w.plugin, p, w.node("http://lv2plug.in/ns/extensions/units#unit"));
        if (unit_uri) {
            ASSERT_EQ(lilv_nodes_size(units), 1u);
            EXPECT_STREQ(lilv_node_as_uri(lilv_nodes_get_first(units)), unit_uri);
        } else {
            EXPECT_EQ(lilv_nodes_size(units), 0u);
        }
        lilv_nodes_free(units);
    }
}

TEST_F(Bundle, LatencyAndMeterOutputs)
{
    EXPECT_TRUE(lilv_plugin_has_latency(w.plugin));
    EXPECT_EQ(lilv_plugin_get_latency_port_index(w.plugin), static_cast<uint32_t>(PORT_LATENCY));
    const LilvPort *lat = w.port("latency");
    ASSERT_NE(lat, nullptr);
    EXPECT_TRUE(is_a(lat, "ControlPort") && is_a(lat, "OutputPort"));

    for (int m = 0; m < METER_COUNT; m++) {
        SCOPED_TRACE(METERS[m].symbol);
        const LilvPort *p = w.port(METERS[m].symbol);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(lilv_port_get_index(w.plugin, p), static_cast<uint32_t>(PORT_METER0 + m));
        EXPECT_TRUE(is_a(p, "ControlPort") && is_a(p, "OutputPort"));
    }
    for (const char *symbol : {"in_peak_l", "in_peak_r", "out_peak_l", "out_peak_r", "cmp_gr", "freeze_level"})
        EXPECT_NE(w.port(symbol), nullptr) << symbol;
}

// Port values of a preset as lilv hands them to a host restoring it.
std::map<std::string, float> preset_values(Lv2World &w, const LilvNode *preset)
{
    UridMap urids;
    lilv_world_load_resource(w.world, preset);
    LilvState *state = lilv_state_new_from_world(w.world, &urids.map, preset);
    EXPECT_NE(state, nullptr);
    if (!state) return {};
    struct Ctx {
        UridMap &urids;
        std::map<std::string, float> values;
    } ctx{urids, {}};
    lilv_state_emit_port_values(
        state,
        [](const char *symbol, void *data, const void *value, uint32_t, uint32_t type) {
            auto &c = *static_cast<Ctx *>(data);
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
    std::map<std::string, const LilvNode *> by_label;
    LILV_FOREACH (nodes, i, presets) {
        const LilvNode *preset = lilv_nodes_get(presets, i);
        lilv_world_load_resource(w.world, preset);
        LilvNodes *labels = lilv_world_find_nodes(w.world, preset, w.node("http://www.w3.org/2000/01/rdf-schema#label"), nullptr);
        ASSERT_EQ(lilv_nodes_size(labels), 1u);
        by_label[lilv_node_as_string(lilv_nodes_get_first(labels))] = preset;
        lilv_nodes_free(labels);
    }
    ASSERT_EQ(by_label.size(), builtin_presets().size());
    for (const Preset &p : builtin_presets()) {
        SCOPED_TRACE(p.name);
        ASSERT_TRUE(by_label.count(p.name));
        const auto values = preset_values(w, by_label[p.name]);
        ASSERT_EQ(values.size(), param_table().size());
        for (const Param &par : param_table()) EXPECT_EQ(values.at(par.name), p.params[par.index]) << par.name;
    }
    lilv_nodes_free(presets);
}

std::string run_output(const std::string &command)
{
    std::string out;
    FILE *f = popen(command.c_str(), "r");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
    return out;
}

TEST(Readme, PortListIsTheGeneratorsOutput)
{
    std::ifstream in(VEMO_SOURCE_DIR "/README.md");
    std::stringstream text;
    text << in.rdbuf();
    const std::string readme = text.str();
    const std::string begin = "<!-- lv2-ports:begin -->\n", end = "<!-- lv2-ports:end -->";
    const auto b = readme.find(begin), e = readme.find(end);
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(e, std::string::npos);
    const std::string generated = run_output(VEMO_LV2_TTL_BIN " --markdown");
    ASSERT_FALSE(generated.empty());
    EXPECT_EQ(readme.substr(b + begin.size(), e - b - begin.size()), generated)
        << "update README.md with the output of `vemo_lv2_ttl --markdown` (build/lv2/vemo_lv2_ttl)";
}

} // namespace
