// Writes the bundle's Turtle files (manifest.ttl, vemo.ttl, presets.ttl) from the command line's
// parameter table and built-in presets, so that the plugin and `vemo params` never disagree.
// Usage: vemo_lv2_ttl OUTDIR     the three files into OUTDIR
//        vemo_lv2_ttl --markdown the port list as a Markdown table (the README's copy)
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "params.h"
#include "ports.h"
#include "presets.h"

using namespace vemo_lv2;

namespace {

constexpr const char *PREFIXES = "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
                                 "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                                 "@prefix log: <http://lv2plug.in/ns/ext/log#> .\n"
                                 "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                 "@prefix patch: <http://lv2plug.in/ns/ext/patch#> .\n"
                                 "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
                                 "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                 "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                                 "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                 "@prefix rsz: <http://lv2plug.in/ns/ext/resize-port#> .\n"
                                 "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                                 "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
                                 "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
                                 "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n\n";

constexpr const char *BINARY = "vemo.so";

// No license is stated for the project yet: the one place to name it once it is chosen.
constexpr const char *LICENSE_URI = "urn:vemo:license:unstated";

constexpr const char *DESCRIPTION =
    "A stereo multi-effects chain for guitar: input routing, compressor, amp with tone stack and speaker "
    "cabinet, modulation, delay and reverb in series or in parallel, with trails and freeze. Every "
    "control is a parameter of the engine; the presets are the command line's built-in presets.";

// LV2 reads an even minor version as a release; both come from project() in the top CMakeLists.txt.
#if !defined(VEMO_VERSION_MINOR) || !defined(VEMO_VERSION_MICRO)
#error "VEMO_VERSION_MINOR and VEMO_VERSION_MICRO are set from project(VERSION) in lv2/CMakeLists.txt"
#endif

struct Group {
    const char *symbol;
    const char *label;
};
// By Stage.
constexpr Group GROUPS[] = {
    {"input", "Input"}, {"compressor", "Compressor"}, {"amp", "Amp"}, {"modulation", "Modulation"},
    {"delay", "Delay"}, {"reverb", "Reverb"}, {"output", "Output"},
};
static_assert(std::size(GROUPS) == STAGE_OUTPUT + 1);

// What hosts show for each parameter's port; the symbol stays the parameter's name.
struct Label {
    const char *symbol;
    const char *name;
    Stage stage;
};
constexpr Label LABELS[] = {
    {"on", "Chain on", STAGE_INPUT},
    {"ingain", "Input gain", STAGE_INPUT},
    {"outgain", "Output gain", STAGE_OUTPUT},
    {"route", "Input channels", STAGE_INPUT},
    {"trails", "Trails", STAGE_INPUT},
    {"freeze", "Freeze", STAGE_INPUT},
    {"routing", "Delay/reverb routing", STAGE_OUTPUT},
    {"balance", "Delay/reverb balance", STAGE_OUTPUT},
    {"spread", "Delay/reverb spread", STAGE_OUTPUT},
    {"width_out", "Effect width", STAGE_OUTPUT},
    {"cmp_type", "Compressor type", STAGE_COMPRESSOR},
    {"cmp_thr", "Compressor threshold", STAGE_COMPRESSOR},
    {"cmp_ratio", "Compressor ratio", STAGE_COMPRESSOR},
    {"cmp_atk", "Compressor attack", STAGE_COMPRESSOR},
    {"cmp_rel", "Compressor release", STAGE_COMPRESSOR},
    {"cmp_makeup", "Compressor make-up", STAGE_COMPRESSOR},
    {"cmp_mix", "Compressor mix", STAGE_COMPRESSOR},
    {"cmp_swell", "Compressor swell time", STAGE_COMPRESSOR},
    {"amp_type", "Amp type", STAGE_AMP},
    {"amp_gain", "Amp gain", STAGE_AMP},
    {"amp_bass", "Amp bass", STAGE_AMP},
    {"amp_mid", "Amp mid", STAGE_AMP},
    {"amp_treble", "Amp treble", STAGE_AMP},
    {"amp_cab", "Amp cabinet", STAGE_AMP},
    {"amp_level", "Amp level", STAGE_AMP},
    {"mod_type", "Modulation type", STAGE_MODULATION},
    {"mod_rate", "Modulation rate", STAGE_MODULATION},
    {"mod_depth", "Modulation depth", STAGE_MODULATION},
    {"mod_color", "Modulation colour", STAGE_MODULATION},
    {"mod_mix", "Modulation mix", STAGE_MODULATION},
    {"dly_type", "Delay type", STAGE_DELAY},
    {"dly_time", "Delay time", STAGE_DELAY},
    {"dly_fb", "Delay feedback", STAGE_DELAY},
    {"dly_mix", "Delay mix", STAGE_DELAY},
    {"dly_mode", "Delay stereo mode", STAGE_DELAY},
    {"dly_width", "Delay width", STAGE_DELAY},
    {"dly_hicut", "Delay high cut", STAGE_DELAY},
    {"dly_locut", "Delay low cut", STAGE_DELAY},
    {"dly_moddepth", "Delay modulation depth", STAGE_DELAY},
    {"dly_modrate", "Delay modulation rate", STAGE_DELAY},
    {"dly_color", "Delay colour", STAGE_DELAY},
    {"rev_type", "Reverb type", STAGE_REVERB},
    {"rev_decay", "Reverb decay", STAGE_REVERB},
    {"rev_pre", "Reverb pre-delay", STAGE_REVERB},
    {"rev_damp", "Reverb damping", STAGE_REVERB},
    {"rev_locut", "Reverb low cut", STAGE_REVERB},
    {"rev_mod", "Reverb modulation", STAGE_REVERB},
    {"rev_color", "Reverb colour", STAGE_REVERB},
    {"rev_mix", "Reverb mix", STAGE_REVERB},
    {"quality", "Quality", STAGE_OUTPUT},
    {"gate", "Gate", STAGE_INPUT},
    {"gate_thr", "Gate threshold", STAGE_INPUT},
    {"gate_hyst", "Gate hysteresis", STAGE_INPUT},
    {"gate_hold", "Gate hold", STAGE_INPUT},
    {"gate_atk", "Gate attack", STAGE_INPUT},
    {"gate_rel", "Gate release", STAGE_INPUT},
    {"gate_range", "Gate range", STAGE_INPUT},
    {"tuner", "Tuner", STAGE_INPUT},
    {"tuner_mute", "Tuner mutes the output", STAGE_INPUT},
    {"tuner_ref", "Tuner reference (A4)", STAGE_INPUT},
};

// The label of every parameter by index; false (with the names missing on stderr) when the table
// lacks one, so that a new parameter cannot reach a host without a readable name.
bool param_labels(std::map<int, Label> &out)
{
    std::map<std::string, Label> by_symbol;
    for (const Label &l : LABELS) by_symbol.emplace(l.symbol, l);
    bool ok = true;
    for (const Param &p : param_table()) {
        const auto it = by_symbol.find(p.name);
        if (it == by_symbol.end()) {
            std::fprintf(stderr, "vemo_lv2_ttl: parameter %s has no port name in LABELS (lv2/ttl_gen.cpp)\n", p.name);
            ok = false;
            continue;
        }
        out.emplace(p.index, it->second);
        by_symbol.erase(it);
    }
    for (const auto &[symbol, label] : by_symbol) {
        std::fprintf(stderr, "vemo_lv2_ttl: LABELS names %s, which is no parameter\n", symbol.c_str());
        ok = false;
    }
    return ok;
}

std::string group_uri(Stage s) { return std::string("<" VEMO_LV2_URI ":group:") + GROUPS[s].symbol + ">"; }
const std::string AUDIO_IN_GROUP = "<" VEMO_LV2_URI ":group:audio_in>";
const std::string AUDIO_OUT_GROUP = "<" VEMO_LV2_URI ":group:audio_out>";
constexpr const char *AUDIO_IN_LABEL = "Stereo input";
constexpr const char *AUDIO_OUT_LABEL = "Stereo output";

std::string quoted(const std::string &s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The table's units as LV2 unit resources; a plain 0..1 amount has none.
const char *lv2_unit(const std::string &unit)
{
    if (unit == "s") return "units:s";
    if (unit == "Hz") return "units:hz";
    if (unit == "dB") return "units:db";
    if (unit == "x") return "units:coef";
    return nullptr;
}

void audio_port(std::ostream &o, int index, bool input, bool left, const char *symbol, const char *name)
{
    o << "    [\n        a lv2:AudioPort, " << (input ? "lv2:InputPort" : "lv2:OutputPort") << " ;\n"
      << "        lv2:index " << index << " ;\n        lv2:symbol \"" << symbol << "\" ;\n"
      << "        lv2:name \"" << name << "\" ;\n"
      << "        pg:group " << (input ? AUDIO_IN_GROUP : AUDIO_OUT_GROUP) << " ;\n"
      << "        lv2:designation " << (left ? "pg:left" : "pg:right") << "\n    ]";
}

void write_param_port(std::ostream &o, const Param &p, const Label &label)
{
    o << "    [\n        a lv2:InputPort, lv2:ControlPort ;\n"
      << "        lv2:index " << param_port(p.index) << " ;\n"
      << "        lv2:symbol \"" << p.name << "\" ;\n        lv2:name " << quoted(label.name) << " ;\n"
      << "        pg:group " << group_uri(label.stage) << " ;\n"
      << "        rdfs:comment " << quoted(p.meaning) << " ;\n"
      << "        lv2:default " << value_text(p.def) << " ;\n"
      << "        lv2:minimum " << value_text(p.lo) << " ;\n"
      << "        lv2:maximum " << value_text(p.hi);
    if (p.read_as == ReadAs::Switch) o << " ;\n        lv2:portProperty lv2:toggled";
    if (p.read_as == ReadAs::Selector) {
        o << " ;\n        lv2:portProperty lv2:integer, lv2:enumeration";
        for (size_t v = 0; v < p.values.size(); v++)
            o << " ;\n        lv2:scalePoint [ rdfs:label \"" << p.values[v] << "\" ; rdf:value " << v << " ]";
    }
    if (const char *unit = lv2_unit(p.unit)) o << " ;\n        units:unit " << unit;
    o << "\n    ]";
}

void latency_port(std::ostream &o)
{
    o << "    [\n        a lv2:OutputPort, lv2:ControlPort ;\n"
      << "        lv2:index " << PORT_LATENCY << " ;\n        lv2:symbol \"latency\" ;\n"
      << "        lv2:name \"Latency\" ;\n        rdfs:comment \"0, or about 5 frames with the amp in studio quality\" ;\n"
      << "        pg:group " << group_uri(STAGE_OUTPUT) << " ;\n"
      << "        lv2:designation lv2:latency ;\n"
      << "        lv2:portProperty lv2:reportsLatency, lv2:integer ;\n"
      << "        lv2:minimum 0 ;\n        lv2:maximum 8 ;\n        units:unit units:frame\n    ]";
}

std::string meter_comment(const Meter &m)
{
    switch (m.status_index) {
    case VEMO_STATUS_GATE_OPEN: return "1 open or holding, 0 closing, closed or off";
    case VEMO_STATUS_GATE_GR: return "the gate's gain in dB, 0 open down to its range";
    case VEMO_STATUS_TUNER_FREQ: return "pitch of the input in Hz, 0 with no note or the tuner off";
    case VEMO_STATUS_TUNER_NOTE: return "nearest MIDI note, 69 for A4, -1 with no note";
    case VEMO_STATUS_TUNER_CENTS: return "cents from the nearest note, 0 with no note";
    case VEMO_STATUS_TUNER_CONFIDENCE: return "periodicity of the input, a note shown from 0.9";
    }
    return m.peak_dbfs ? "peak level in dBFS (" + value_text(METER_FLOOR_DB) + " for silence)"
                       : m.unit[0] ? "in dB, 0 when the compressor is idle" : "0 thawed to 1 frozen";
}

void meter_port(std::ostream &o, const Meter &meter, int index)
{
    o << "    [\n        a lv2:OutputPort, lv2:ControlPort ;\n"
      << "        lv2:index " << index << " ;\n"
      << "        lv2:symbol \"" << meter.symbol << "\" ;\n        lv2:name " << quoted(meter.name) << " ;\n"
      << "        pg:group " << group_uri(meter.stage) << " ;\n"
      << "        rdfs:comment " << quoted(meter_comment(meter)) << " ;\n"
      << "        lv2:minimum " << value_text(meter.lo) << " ;\n"
      << "        lv2:maximum " << value_text(meter.hi);
    if (const char *unit = lv2_unit(meter.unit)) o << " ;\n        units:unit " << unit;
    o << "\n    ]";
}

constexpr const char *IR_LABEL = "Cabinet impulse response";
constexpr const char *IR_COMMENT =
    "a mono or stereo WAV or FLAC file of at most 1 s that amp_cab = ir runs as the amp's cabinet";

struct AtomPort {
    int index;
    bool input;
    const char *symbol, *name, *comment;
};
constexpr AtomPort ATOM_PORTS[] = {
    {PORT_CONTROL, true, "control", "Control", "patch:Set and patch:Get of the cabinet impulse response"},
    {PORT_NOTIFY, false, "notify", "Notify", "patch:Set of the impulse-response file playing (empty with none)"},
};
static_assert(std::size(ATOM_PORTS) == ATOM_PORT_COUNT);

void atom_port(std::ostream &o, const AtomPort &port)
{
    o << "    [\n        a " << (port.input ? "lv2:InputPort" : "lv2:OutputPort") << ", atom:AtomPort ;\n"
      << "        atom:bufferType atom:Sequence ;\n        atom:supports patch:Message ;\n"
      << "        lv2:designation lv2:control ;\n"
      << "        lv2:portProperty lv2:connectionOptional ;\n" // a host without messages (lv2apply) leaves them
      << "        lv2:index " << port.index << " ;\n        lv2:symbol \"" << port.symbol << "\" ;\n"
      << "        lv2:name " << quoted(port.name) << " ;\n        rdfs:comment " << quoted(port.comment) << " ;\n"
      << "        rsz:minimumSize " << ATOM_BUFFER_BYTES << "\n    ]";
}

// The path parameter the atom ports carry.
void ir_parameter(std::ostream &o)
{
    o << "\n<" VEMO_LV2_IR_URI ">\n    a lv2:Parameter ;\n    rdfs:label " << quoted(IR_LABEL) << " ;\n"
      << "    rdfs:comment " << quoted(IR_COMMENT) << " ;\n    rdfs:range atom:Path .\n";
}

// The stereo audio groups and one group per stage, each after a blank line.
void groups(std::ostream &o)
{
    o << "\n" << AUDIO_IN_GROUP << "\n    a pg:InputGroup, pg:StereoGroup ;\n    lv2:symbol \"audio_in\" ;\n"
      << "    rdfs:label " << quoted(AUDIO_IN_LABEL) << " .\n"
      << "\n" << AUDIO_OUT_GROUP << "\n    a pg:OutputGroup, pg:StereoGroup ;\n    lv2:symbol \"audio_out\" ;\n"
      << "    rdfs:label " << quoted(AUDIO_OUT_LABEL) << " ;\n    pg:source " << AUDIO_IN_GROUP << " .\n";
    for (int s = 0; s <= STAGE_OUTPUT; s++)
        o << "\n" << group_uri(static_cast<Stage>(s)) << "\n    a pg:Group ;\n    lv2:symbol \"" << GROUPS[s].symbol
          << "\" ;\n    rdfs:label " << quoted(GROUPS[s].label) << " .\n";
}

std::string plugin_ttl(const std::map<int, Label> &labels)
{
    std::ostringstream o;
    o << "# Generated from the parameter table at build time; do not edit.\n" << PREFIXES;
    o << "<" VEMO_LV2_URI ">\n    a lv2:Plugin, lv2:SimulatorPlugin ;\n"
      << "    doap:name \"vemo\" ;\n"
      << "    rdfs:comment \"stereo multi-effects for guitar: compressor, amp, modulation, delay, reverb\" ;\n"
      << "    doap:description " << quoted(DESCRIPTION) << " ;\n"
      << "    doap:license <" << LICENSE_URI << "> ;\n"
      << "    lv2:minorVersion " << VEMO_VERSION_MINOR << " ;\n"
      << "    lv2:microVersion " << VEMO_VERSION_MICRO << " ;\n"
      << "    lv2:optionalFeature lv2:hardRTCapable, urid:map, work:schedule, log:log ;\n"
      << "    lv2:extensionData state:interface, work:interface ;\n"
      << "    patch:writable <" VEMO_LV2_IR_URI "> ;\n"
      << "    patch:readable <" VEMO_LV2_IR_URI "> ;\n"
      << "    pg:mainInput " << AUDIO_IN_GROUP << " ;\n"
      << "    pg:mainOutput " << AUDIO_OUT_GROUP << " ;\n"
      << "    lv2:port\n";
    audio_port(o, PORT_IN_L, true, true, "in_l", "Input L");
    o << ",\n";
    audio_port(o, PORT_IN_R, true, false, "in_r", "Input R");
    o << ",\n";
    audio_port(o, PORT_OUT_L, false, true, "out_l", "Output L");
    o << ",\n";
    audio_port(o, PORT_OUT_R, false, false, "out_r", "Output R");
    for (const Param &p : param_table()) {
        o << ",\n";
        write_param_port(o, p, labels.at(p.index));
    }
    o << ",\n";
    latency_port(o);
    for (int m = 0; m < METER_COUNT; m++) {
        o << ",\n";
        meter_port(o, METERS[m], PORT_METER0 + m);
    }
    for (int m = 0; m < LATER_METER_COUNT; m++) {
        o << ",\n";
        meter_port(o, LATER_METERS[m], PORT_LATER_METER0 + m);
    }
    for (const AtomPort &port : ATOM_PORTS) {
        o << ",\n";
        atom_port(o, port);
    }
    o << " .\n";
    ir_parameter(o);
    groups(o);
    return o.str();
}

std::string preset_uri(const Preset &p) { return "<" VEMO_LV2_PRESET_URI + p.name + ">"; }

std::string manifest_ttl()
{
    std::ostringstream o;
    o << "# Generated at build time; do not edit.\n" << PREFIXES;
    o << "<" VEMO_LV2_URI ">\n    a lv2:Plugin ;\n    lv2:binary <" << BINARY << "> ;\n"
      << "    rdfs:seeAlso <vemo.ttl> .\n";
    for (const Preset &p : builtin_presets())
        o << "\n" << preset_uri(p) << "\n    a pset:Preset ;\n    lv2:appliesTo <" VEMO_LV2_URI "> ;\n"
          << "    rdfs:label " << quoted(p.name) << " ;\n    rdfs:seeAlso <presets.ttl> .\n";
    return o.str();
}

std::string presets_ttl()
{
    std::ostringstream o;
    o << "# Generated from presets/*.json at build time; do not edit.\n" << PREFIXES;
    for (const Preset &p : builtin_presets()) {
        o << preset_uri(p) << "\n    a pset:Preset ;\n    lv2:appliesTo <" VEMO_LV2_URI "> ;\n"
          << "    rdfs:label " << quoted(p.name) << " ;\n";
        if (!p.description.empty()) o << "    rdfs:comment " << quoted(p.description) << " ;\n";
        o << "    lv2:port";
        for (const Param &par : param_table())
            o << (par.index ? " ,\n" : "\n") << "        [ lv2:symbol \"" << par.name << "\" ; pset:value "
              << value_text(p.params[par.index]) << " ]";
        o << " .\n\n";
    }
    return o.str();
}

std::string markdown(const std::map<int, Label> &labels)
{
    std::ostringstream o;
    o << "| index | symbol | name | group | port | default | range | unit |\n|---|---|---|---|---|---|---|---|\n";
    o << "| " << PORT_IN_L << ", " << PORT_IN_R << " | `in_l`, `in_r` | Input L, Input R | " << AUDIO_IN_LABEL
      << " | audio input | | | |\n";
    o << "| " << PORT_OUT_L << ", " << PORT_OUT_R << " | `out_l`, `out_r` | Output L, Output R | " << AUDIO_OUT_LABEL
      << " | audio output | | | |\n";
    // One row per port, in port order: the later parameters' ports follow the meters and the atom ports.
    const auto param_row = [&](const Param &p) {
        const Label &label = labels.at(p.index);
        const std::string kind = p.read_as == ReadAs::Switch     ? "toggle"
                                 : p.read_as == ReadAs::Selector ? "enumeration: " + selector_names(p)
                                                                 : "control";
        o << "| " << param_port(p.index) << " | `" << p.name << "` | " << label.name << " | "
          << GROUPS[label.stage].label << " | " << kind << " | " << value_text(p.def) << " | " << value_text(p.lo)
          << ".." << value_text(p.hi) << " | " << p.unit << " |\n";
    };
    for (const Param &p : param_table())
        if (p.index < VEMO_PARAM_COUNT) param_row(p);
    o << "| " << PORT_LATENCY << " | `latency` | Latency | " << GROUPS[STAGE_OUTPUT].label
      << " | output: latency in frames, 0 or about 5 with the amp in studio quality | | 0..8 | frames |\n";
    const auto meter_row = [&](const Meter &meter, int index) {
        o << "| " << index << " | `" << meter.symbol << "` | " << meter.name << " | " << GROUPS[meter.stage].label
          << " | output: " << meter_comment(meter) << " | | " << value_text(meter.lo) << ".." << value_text(meter.hi)
          << " | " << meter.unit << " |\n";
    };
    for (int m = 0; m < METER_COUNT; m++) meter_row(METERS[m], PORT_METER0 + m);
    for (const Param &p : param_table())
        if (p.index >= VEMO_PARAM_COUNT && p.index < PARAMS_BEFORE_LATER_METERS) param_row(p);
    for (int m = 0; m < LATER_METER_COUNT; m++) meter_row(LATER_METERS[m], PORT_LATER_METER0 + m);
    for (const AtomPort &port : ATOM_PORTS)
        o << "| " << port.index << " | `" << port.symbol << "` | " << port.name << " | | atom "
          << (port.input ? "input" : "output") << ": " << port.comment << " | | | |\n";
    for (const Param &p : param_table())
        if (p.index >= PARAMS_BEFORE_LATER_METERS) param_row(p);
    return o.str();
}

bool write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "vemo_lv2_ttl: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vemo_lv2_ttl OUTDIR | --markdown\n");
        return 2;
    }
    std::map<int, Label> labels;
    if (!param_labels(labels)) return 1;
    const std::string arg = argv[1];
    if (arg == "--markdown") {
        std::fputs(markdown(labels).c_str(), stdout);
        return 0;
    }
    const bool ok = write_file(arg + "/manifest.ttl", manifest_ttl()) &&
                    write_file(arg + "/vemo.ttl", plugin_ttl(labels)) && write_file(arg + "/presets.ttl", presets_ttl());
    return ok ? 0 : 1;
}
