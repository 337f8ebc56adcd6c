// Writes the bundle's Turtle files (manifest.ttl, vemo.ttl, presets.ttl) from the command line's
// parameter table and built-in presets, so that the plugin and `vemo params` never disagree.
// Usage: vemo_lv2_ttl OUTDIR     the three files into OUTDIR
//        vemo_lv2_ttl --markdown the port list as a Markdown table (the README's copy)
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "params.h"
#include "ports.h"
#include "presets.h"

using namespace vemo_lv2;

namespace {

constexpr const char *PREFIXES = "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                                 "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                 "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                 "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                                 "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                 "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n\n";

constexpr const char *BINARY = "vemo.so";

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

void audio_port(std::ostream &o, int index, bool input, const char *symbol, const char *name)
{
    o << "    [\n        a lv2:AudioPort, " << (input ? "lv2:InputPort" : "lv2:OutputPort") << " ;\n"
      << "        lv2:index " << index << " ;\n        lv2:symbol \"" << symbol << "\" ;\n"
      << "        lv2:name \"" << name << "\"\n    ]";
}

void param_port(std::ostream &o, const Param &p)
{
    o << "    [\n        a lv2:InputPort, lv2:ControlPort ;\n"
      << "        lv2:index " << PORT_PARAM0 + p.index << " ;\n"
      << "        lv2:symbol \"" << p.name << "\" ;\n        lv2:name \"" << p.name << "\" ;\n"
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
      << "        lv2:name \"Latency\" ;\n        rdfs:comment \"the plugin adds no latency\" ;\n"
      << "        lv2:designation lv2:latency ;\n"
      << "        lv2:portProperty lv2:reportsLatency, lv2:integer ;\n"
      << "        lv2:minimum 0 ;\n        lv2:maximum 0 ;\n        units:unit units:frame\n    ]";
}

std::string meter_comment(const Meter &m)
{
    return m.peak_dbfs ? "peak level in dBFS (" + value_text(METER_FLOOR_DB) + " for silence)"
                       : m.unit[0] ? "in dB, 0 when the compressor is idle" : "0 thawed to 1 frozen";
}

void meter_port(std::ostream &o, int m)
{
    const Meter &meter = METERS[m];
    o << "    [\n        a lv2:OutputPort, lv2:ControlPort ;\n"
      << "        lv2:index " << PORT_METER0 + m << " ;\n"
      << "        lv2:symbol \"" << meter.symbol << "\" ;\n        lv2:name \"" << meter.name << "\" ;\n"
      << "        rdfs:comment " << quoted(meter_comment(meter)) << " ;\n"
      << "        lv2:minimum " << value_text(meter.lo) << " ;\n"
      << "        lv2:maximum " << value_text(meter.hi);
    if (const char *unit = lv2_unit(meter.unit)) o << " ;\n        units:unit " << unit;
    o << "\n    ]";
}

std::string plugin_ttl()
{
    std::ostringstream o;
    o << "# Generated from the parameter table at build time; do not edit.\n" << PREFIXES;
    o << "<" VEMO_LV2_URI ">\n    a lv2:Plugin, lv2:SimulatorPlugin ;\n"
      << "    doap:name \"vemo\" ;\n"
      << "    rdfs:comment \"stereo multi-effects for guitar: compressor, amp, modulation, delay, reverb\" ;\n"
      << "    lv2:optionalFeature lv2:hardRTCapable ;\n"
      << "    lv2:port\n";
    audio_port(o, PORT_IN_L, true, "in_l", "In L");
    o << ",\n";
    audio_port(o, PORT_IN_R, true, "in_r", "In R");
    o << ",\n";
    audio_port(o, PORT_OUT_L, false, "out_l", "Out L");
    o << ",\n";
    audio_port(o, PORT_OUT_R, false, "out_r", "Out R");
    for (const Param &p : param_table()) {
        o << ",\n";
        param_port(o, p);
    }
    o << ",\n";
    latency_port(o);
    for (int m = 0; m < METER_COUNT; m++) {
        o << ",\n";
        meter_port(o, m);
    }
    o << " .\n";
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

std::string markdown()
{
    std::ostringstream o;
    o << "| index | symbol | port | default | range | unit |\n|---|---|---|---|---|---|\n";
    o << "| " << PORT_IN_L << ", " << PORT_IN_R << " | `in_l`, `in_r` | audio input | | | |\n";
    o << "| " << PORT_OUT_L << ", " << PORT_OUT_R << " | `out_l`, `out_r` | audio output | | | |\n";
    for (const Param &p : param_table()) {
        const std::string kind = p.read_as == ReadAs::Switch     ? "toggle"
                                 : p.read_as == ReadAs::Selector ? "enumeration: " + selector_names(p)
                                                                 : "control";
        o << "| " << PORT_PARAM0 + p.index << " | `" << p.name << "` | " << kind << " | " << value_text(p.def)
          << " | " << value_text(p.lo) << ".." << value_text(p.hi) << " | " << p.unit << " |\n";
    }
    o << "| " << PORT_LATENCY << " | `latency` | output: latency in frames, always 0 | | | frames |\n";
    for (int m = 0; m < METER_COUNT; m++) {
        const Meter &meter = METERS[m];
        o << "| " << PORT_METER0 + m << " | `" << meter.symbol << "` | output: " << meter_comment(meter)
          << " | | " << value_text(meter.lo) << ".." << value_text(meter.hi) << " | " << meter.unit << " |\n";
    }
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
    const std::string arg = argv[1];
    if (arg == "--markdown") {
        std::fputs(markdown().c_str(), stdout);
        return 0;
    }
    const bool ok = write_file(arg + "/manifest.ttl", manifest_ttl()) && write_file(arg + "/vemo.ttl", plugin_ttl()) &&
                    write_file(arg + "/presets.ttl", presets_ttl());
    return ok ? 0 : 1;
}
