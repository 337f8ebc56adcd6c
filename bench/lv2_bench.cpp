// LV2 plugins side by side in one in-process block host: each entry of a list file (a plugin with
// some controls set) runs the same stereo riff in fixed blocks, the entries interleaved round by
// round, and the table gives each one's median thread CPU time as a real-time factor.
//
// List file: one entry a line, "label  plugin-URI  [symbol=value ...]"; '#' at a line's start or
// after a space starts a comment (a URI may hold one). A value is a number or, for a port with scale
// points, a point's label. A line "[name]" starts a category: its first entry is the one compared,
// the others its peers, and a summary after the table gives the first entry's speed over the fastest
// peer's. A plugin with one audio input and output runs as two instances (left and right), so every
// row is the cost of a stereo signal; one with a single input and two outputs or more (a mono-in
// reverb) runs once, fed the left channel. A "change dB" column shows each effect is on.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <time.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "riff.h"

namespace {

struct Settings {
    std::string list;
    int rate = 48000;
    int block = 256;
    int rounds = 3;
    double seconds = 30.0;  // of audio per entry and round, after a second of warm-up
    double min_cpu = 0.2;   // CPU seconds a round of an entry takes at least: the fastest plugins need more audio
    std::string json;
};

struct Entry {
    std::string label, uri, category;
    std::vector<std::pair<std::string, std::string>> controls;
    int line = 0;
};

// URIs numbered from 1 in the order first asked for; unmap for the log's and the options' sake.
struct Urids {
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris{""};
    LV2_URID id(const char *uri)
    {
        auto [it, added] = ids.emplace(uri, static_cast<LV2_URID>(uris.size()));
        if (added) uris.emplace_back(uri);
        return it->second;
    }
};

LV2_URID map_uri(LV2_URID_Map_Handle h, const char *uri) { return static_cast<Urids *>(h)->id(uri); }
const char *unmap_uri(LV2_URID_Unmap_Handle h, LV2_URID id)
{
    const auto &uris = static_cast<Urids *>(h)->uris;
    return id < uris.size() ? uris[id].c_str() : nullptr;
}

int log_vprintf(LV2_Log_Handle, LV2_URID, const char *fmt, va_list args)
{
    std::fprintf(stderr, "  plugin: ");
    return std::vfprintf(stderr, fmt, args);
}
int log_printf(LV2_Log_Handle h, LV2_URID type, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int n = log_vprintf(h, type, fmt, args);
    va_end(args);
    return n;
}

// The worker's work runs at once on the scheduling thread: loads are rare and outside the timing.
struct Worker {
    const LV2_Worker_Interface *iface = nullptr;
    LV2_Handle handle = nullptr;
};
LV2_Worker_Status respond(LV2_Worker_Respond_Handle h, uint32_t size, const void *data)
{
    auto *w = static_cast<Worker *>(h);
    return w->iface && w->iface->work_response ? w->iface->work_response(w->handle, size, data) : LV2_WORKER_ERR_UNKNOWN;
}
LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle h, uint32_t size, const void *data)
{
    auto *w = static_cast<Worker *>(h);
    return w->iface ? w->iface->work(w->handle, respond, w, size, data) : LV2_WORKER_ERR_UNKNOWN;
}

// The host's side of one plugin: the features it offers, the instances, their port buffers.
class Host {
public:
    Host(LilvWorld *world, const Settings &s) : world_(world), s_(s)
    {
        map_ = {&urids_, map_uri};
        unmap_ = {&urids_, unmap_uri};
        log_ = {nullptr, log_printf, log_vprintf};
        const LV2_URID int_type = urids_.id(LV2_ATOM__Int), float_type = urids_.id(LV2_ATOM__Float);
        min_block_ = max_block_ = nominal_block_ = s.block;
        sample_rate_ = static_cast<float>(s.rate);
        options_ = {
            {LV2_OPTIONS_INSTANCE, 0, urids_.id(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), int_type, &min_block_},
            {LV2_OPTIONS_INSTANCE, 0, urids_.id(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), int_type, &max_block_},
            {LV2_OPTIONS_INSTANCE, 0, urids_.id(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t), int_type,
             &nominal_block_},
            {LV2_OPTIONS_INSTANCE, 0, urids_.id(LV2_PARAMETERS__sampleRate), sizeof(float), float_type, &sample_rate_},
            {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
        };
        schedule_ = {&worker_, schedule};
        const bool pow2 = (s.block & (s.block - 1)) == 0;
        feature_list_ = {{LV2_URID__map, &map_},
                         {LV2_URID__unmap, &unmap_},
                         {LV2_LOG__log, &log_},
                         {LV2_OPTIONS__options, options_.data()},
                         {LV2_BUF_SIZE__boundedBlockLength, nullptr},
                         {LV2_BUF_SIZE__fixedBlockLength, nullptr},
                         {LV2_WORKER__schedule, &schedule_},
                         {LV2_CORE__isLive, nullptr}};  // blocks come at the pace of audio, as on a stage
        if (pow2) feature_list_.push_back({LV2_BUF_SIZE__powerOf2BlockLength, nullptr});
        for (auto &f : feature_list_) features_.push_back(&f);
        features_.push_back(nullptr);
    }
    ~Host()
    {
        for (LilvInstance *i : instances_) {
            lilv_instance_deactivate(i);
            lilv_instance_free(i);
        }
    }
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    // Instantiates the entry's plugin (twice for a mono one) and connects every port; "" or a reason.
    std::string open(const Entry &e)
    {
        LilvNode *uri = lilv_new_uri(world_, e.uri.c_str());
        plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
        lilv_node_free(uri);
        if (!plugin_) return "no plugin " + e.uri + " on LV2_PATH";
        std::string missing = missing_feature();
        if (!missing.empty()) return "it requires a feature this host does not offer: " + missing;
        const uint32_t ports = lilv_plugin_get_num_ports(plugin_);
        std::vector<int> audio_in, audio_out;
        LilvNode *audio = lilv_new_uri(world_, LV2_CORE__AudioPort), *control = lilv_new_uri(world_, LV2_CORE__ControlPort),
                 *input = lilv_new_uri(world_, LV2_CORE__InputPort), *atom = lilv_new_uri(world_, LV2_ATOM__AtomPort),
                 *cv = lilv_new_uri(world_, LV2_CORE__CVPort);
        controls_.assign(ports, 0.0f);
        std::vector<float> mins(ports), maxs(ports), defs(ports);
        lilv_plugin_get_port_ranges_float(plugin_, mins.data(), maxs.data(), defs.data());
        kinds_.assign(ports, Kind::Control);
        for (uint32_t p = 0; p < ports; p++) {
            const LilvPort *port = lilv_plugin_get_port_by_index(plugin_, p);
            const bool in = lilv_port_is_a(plugin_, port, input);
            if (lilv_port_is_a(plugin_, port, audio)) {
                kinds_[p] = Kind::Audio;
                (in ? audio_in : audio_out).push_back(static_cast<int>(p));
            } else if (lilv_port_is_a(plugin_, port, control)) {
                kinds_[p] = Kind::Control;
                // No default: the minimum, as a host's slider would start (0 without either).
                controls_[p] = !std::isnan(defs[p]) ? defs[p] : !std::isnan(mins[p]) ? mins[p] : 0.0f;
            } else if (lilv_port_is_a(plugin_, port, atom)) {
                kinds_[p] = in ? Kind::AtomIn : Kind::AtomOut;
            } else if (lilv_port_is_a(plugin_, port, cv)) {
                kinds_[p] = Kind::Cv;
            } else {
                kinds_[p] = Kind::Other;
            }
        }
        lilv_node_free(audio);
        lilv_node_free(control);
        lilv_node_free(input);
        lilv_node_free(atom);
        lilv_node_free(cv);
        for (const auto &[symbol, value] : e.controls) {
            std::string why = set_control(symbol, value);
            if (!why.empty()) return why;
        }
        const bool stereo = audio_in.size() >= 2 && audio_out.size() >= 2;
        const bool mono = audio_in.size() == 1 && audio_out.size() == 1;
        const bool mono_in = audio_in.size() == 1 && audio_out.size() >= 2;
        if (!stereo && !mono && !mono_in)
            return "it has " + std::to_string(audio_in.size()) + " audio inputs and " + std::to_string(audio_out.size()) +
                   " outputs; the bench runs stereo, mono or mono-in stereo-out plugins";
        const int copies = mono ? 2 : 1;
        const size_t block = static_cast<size_t>(s_.block);
        for (int c = 0; c < copies; c++) {
            LilvInstance *inst = lilv_plugin_instantiate(plugin_, s_.rate, features_.data());
            if (!inst) return "the plugin did not instantiate";
            instances_.push_back(inst);
            const void *worker = lilv_instance_get_extension_data(inst, LV2_WORKER__interface);
            worker_ = {static_cast<const LV2_Worker_Interface *>(worker), lilv_instance_get_handle(inst)};
            for (uint32_t p = 0; p < ports; p++) {
                switch (kinds_[p]) {
                case Kind::Control: lilv_instance_connect_port(inst, p, &controls_[p]); break;
                case Kind::AtomIn: lilv_instance_connect_port(inst, p, empty_sequence()); break;
                case Kind::AtomOut: lilv_instance_connect_port(inst, p, output_sequence()); break;
                case Kind::Cv: lilv_instance_connect_port(inst, p, buffer(block)); break;
                case Kind::Audio: break;
                case Kind::Other: lilv_instance_connect_port(inst, p, nullptr); break;
                }
            }
            // Stereo: in L, in R to the first two audio inputs (in R to a side-chain input after
            // them), out L, out R from the first two outputs; mono: copy c takes side c.
            for (size_t k = 0; k < audio_in.size(); k++) {
                const int side = mono ? c : static_cast<int>(std::min<size_t>(k, 1));
                lilv_instance_connect_port(inst, static_cast<uint32_t>(audio_in[k]), in_[side].data());
            }
            for (size_t k = 0; k < audio_out.size(); k++) {
                const int side = mono ? c : static_cast<int>(std::min<size_t>(k, 1));
                lilv_instance_connect_port(inst, static_cast<uint32_t>(audio_out[k]),
                                           k < 2 || mono ? out_[side].data() : buffer(block));
            }
            lilv_instance_activate(inst);
        }
        return "";
    }

    // One block of the riff from frame `at` through every instance: the input is copied in first,
    // as a host's own buffers would be filled.
    void run(const std::vector<float> &riff, size_t at)
    {
        for (size_t i = 0; i < static_cast<size_t>(s_.block); i++) {
            in_[0][i] = riff[2 * (at + i)];
            in_[1][i] = riff[2 * (at + i) + 1];
        }
        for (LilvInstance *inst : instances_) {
            reset_sequences();
            lilv_instance_run(inst, static_cast<uint32_t>(s_.block));
        }
    }

    // The change the plugin makes, out - in against in, summed over the blocks given here (the
    // warm-up's): it shows the effect is on (a bypass or a pass-through reads far below 0 dB, or -inf).
    void add_change()
    {
        for (int side = 0; side < 2; side++)
            for (size_t i = 0; i < static_cast<size_t>(s_.block); i++) {
                const double in = in_[side][i], diff = out_[side][i] - in;
                in_energy_ += in * in;
                change_energy_ += diff * diff;
            }
    }
    double change_db() const { return 10.0 * std::log10(change_energy_ / in_energy_); }

    void size_buffers()
    {
        for (auto &b : in_) b.assign(static_cast<size_t>(s_.block), 0.0f);
        for (auto &b : out_) b.assign(static_cast<size_t>(s_.block), 0.0f);
    }

private:
    enum class Kind { Audio, Control, AtomIn, AtomOut, Cv, Other };

    std::string missing_feature()
    {
        LilvNodes *required = lilv_plugin_get_required_features(plugin_);
        std::string missing;
        LILV_FOREACH (nodes, i, required) {
            const char *uri = lilv_node_as_uri(lilv_nodes_get(required, i));
            bool offered = false;
            for (const auto &f : feature_list_) offered = offered || std::strcmp(f.URI, uri) == 0;
            if (!offered) missing += (missing.empty() ? "" : ", ") + std::string(uri);
        }
        lilv_nodes_free(required);
        return missing;
    }

    // A control by symbol: a number, or the label of one of the port's scale points.
    std::string set_control(const std::string &symbol, const std::string &value)
    {
        LilvNode *sym = lilv_new_string(world_, symbol.c_str());
        const LilvPort *port = lilv_plugin_get_port_by_symbol(plugin_, sym);
        lilv_node_free(sym);
        if (!port) return "no port '" + symbol + "'";
        const uint32_t index = lilv_port_get_index(plugin_, port);
        if (kinds_[index] != Kind::Control) return "port '" + symbol + "' is not a control";
        char *end = nullptr;
        const float number = std::strtof(value.c_str(), &end);
        if (end && *end == '\0' && end != value.c_str()) {
            controls_[index] = number;
            return "";
        }
        LilvScalePoints *points = lilv_port_get_scale_points(plugin_, port);
        bool found = false;
        LILV_FOREACH (scale_points, i, points) {
            const LilvScalePoint *point = lilv_scale_points_get(points, i);
            if (value == lilv_node_as_string(lilv_scale_point_get_label(point))) {
                controls_[index] = lilv_node_as_float(lilv_scale_point_get_value(point));
                found = true;
            }
        }
        lilv_scale_points_free(points);
        return found ? "" : "port '" + symbol + "': '" + value + "' is neither a number nor one of its labels";
    }

    float *buffer(size_t n)
    {
        extra_.emplace_back(n, 0.0f);
        return extra_.back().data();
    }
    void *empty_sequence()
    {
        auto *seq = reinterpret_cast<LV2_Atom_Sequence *>(atom_buffer());
        sequences_in_.push_back(seq);
        return seq;
    }
    void *output_sequence()
    {
        auto *seq = reinterpret_cast<LV2_Atom_Sequence *>(atom_buffer());
        sequences_out_.push_back(seq);
        return seq;
    }
    uint64_t *atom_buffer()
    {
        atoms_.emplace_back(ATOM_CAPACITY / sizeof(uint64_t), 0);
        return atoms_.back().data();
    }
    // Inputs carry no events; outputs get their whole capacity again, as the atom rules ask.
    void reset_sequences()
    {
        const LV2_URID sequence = sequence_urid_, chunk = chunk_urid_;
        for (LV2_Atom_Sequence *s : sequences_in_) {
            s->atom.size = sizeof(LV2_Atom_Sequence_Body);
            s->atom.type = sequence;
            s->body.unit = 0;
            s->body.pad = 0;
        }
        for (LV2_Atom_Sequence *s : sequences_out_) {
            s->atom.size = ATOM_CAPACITY - sizeof(LV2_Atom);
            s->atom.type = chunk;
        }
    }

    static constexpr uint32_t ATOM_CAPACITY = 8192;

    LilvWorld *world_;
    const Settings &s_;
    const LilvPlugin *plugin_ = nullptr;
    Urids urids_;
    LV2_URID_Map map_{};
    LV2_URID_Unmap unmap_{};
    LV2_Log_Log log_{};
    int32_t min_block_ = 0, max_block_ = 0, nominal_block_ = 0;
    float sample_rate_ = 0.0f;
    LV2_URID sequence_urid_ = urids_.id(LV2_ATOM__Sequence), chunk_urid_ = urids_.id(LV2_ATOM__Chunk);
    std::vector<LV2_Options_Option> options_;
    Worker worker_;
    LV2_Worker_Schedule schedule_{};
    std::vector<LV2_Feature> feature_list_;
    std::vector<const LV2_Feature *> features_;
    std::vector<LilvInstance *> instances_;
    std::vector<Kind> kinds_;
    std::vector<float> controls_;
    std::vector<float> in_[2], out_[2];
    double in_energy_ = 0.0, change_energy_ = 0.0;
    std::vector<std::vector<float>> extra_;
    std::vector<std::vector<uint64_t>> atoms_;
    std::vector<LV2_Atom_Sequence *> sequences_in_, sequences_out_;
};

double thread_cpu_s()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

std::vector<Entry> read_list(const std::string &path)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "lv2 bench: cannot read the list file %s\n", path.c_str());
        std::exit(2);
    }
    std::vector<Entry> entries;
    std::string text, category;
    for (int line = 1; std::getline(in, text); line++) {
        // A comment starts with '#' at the start of a line or after a space: URIs may hold one.
        for (size_t hash = text.find('#'); hash != std::string::npos; hash = text.find('#', hash + 1))
            if (hash == 0 || std::isspace(static_cast<unsigned char>(text[hash - 1]))) {
                text.resize(hash);
                break;
            }
        std::istringstream words(text);
        Entry e;
        e.line = line;
        if (!(words >> e.label)) continue;
        if (e.label[0] == '[') {
            std::string rest;
            if (e.label.size() < 3 || e.label.back() != ']' || (words >> rest)) {
                std::fprintf(stderr, "lv2 bench: %s:%d: a category line is one word in brackets, e.g. [chorus]\n",
                             path.c_str(), line);
                std::exit(2);
            }
            category = e.label.substr(1, e.label.size() - 2);
            continue;
        }
        e.category = category;
        if (!(words >> e.uri)) {
            std::fprintf(stderr, "lv2 bench: %s:%d: '%s' has no plugin URI\n", path.c_str(), line, e.label.c_str());
            std::exit(2);
        }
        for (std::string w; words >> w;) {
            const size_t eq = w.find('=');
            if (eq == std::string::npos || eq == 0) {
                std::fprintf(stderr, "lv2 bench: %s:%d: '%s' is not symbol=value\n", path.c_str(), line, w.c_str());
                std::exit(2);
            }
            e.controls.emplace_back(w.substr(0, eq), w.substr(eq + 1));
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

// lilv fails on a relative folder in LV2_PATH: each one is made absolute first.
void absolute_lv2_path()
{
    const char *path = std::getenv("LV2_PATH");
    if (!path) return;
    std::string out, folder;
    std::istringstream folders(path);
    while (std::getline(folders, folder, ':'))
        if (!folder.empty()) out += (out.empty() ? "" : ":") + std::filesystem::absolute(folder).string();
    setenv("LV2_PATH", out.c_str(), 1);
}

// A number in a printf format, or "" where there is none (NaN) for the table, null for JSON.
std::string text_number(double v, const char *format)
{
    if (std::isnan(v)) return "";
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}
std::string json_number(double v, const char *format) { return std::isfinite(v) ? text_number(v, format) : "null"; }

int usage()
{
    std::fprintf(stderr, "usage: vemo_lv2_bench LIST [--rate HZ] [--block N] [--rounds N] [--seconds S] [--min-cpu S] [--json PATH]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    Settings s;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--rate" && has_value) s.rate = std::atoi(argv[++i]);
        else if (a == "--block" && has_value) s.block = std::atoi(argv[++i]);
        else if (a == "--rounds" && has_value) s.rounds = std::atoi(argv[++i]);
        else if (a == "--seconds" && has_value) s.seconds = std::atof(argv[++i]);
        else if (a == "--min-cpu" && has_value) s.min_cpu = std::atof(argv[++i]);
        else if (a == "--json" && has_value) s.json = argv[++i];
        else if (!a.empty() && a[0] != '-' && s.list.empty()) s.list = a;
        else return usage();
    }
    if (s.list.empty() || s.rate < 8000 || s.block < 1 || s.block > 8192 || s.rounds < 1 || !(s.seconds > 0.0) || !(s.min_cpu >= 0.0))
        return usage();
    const std::vector<Entry> entries = read_list(s.list);

    absolute_lv2_path();
    LilvWorld *world = lilv_world_new();
    lilv_world_load_all(world);
    std::vector<std::unique_ptr<Host>> hosts;
    std::vector<const Entry *> running;
    for (const Entry &e : entries) {
        auto host = std::make_unique<Host>(world, s);
        host->size_buffers();
        const std::string why = host->open(e);
        if (!why.empty()) {
            std::printf("%-24s skipped (line %d): %s\n", e.label.c_str(), e.line, why.c_str());
            continue;
        }
        hosts.push_back(std::move(host));
        running.push_back(&e);
    }

    const std::vector<float> riff = pluck_riff(s.rate, 8.0f);
    const size_t frames = riff.size() / 2, block = static_cast<size_t>(s.block);
    const int blocks = static_cast<int>(s.seconds * s.rate / s.block);
    std::vector<size_t> at(hosts.size(), 0);
    for (size_t h = 0; h < hosts.size(); h++)  // a second of warm-up: fades and first touches
        for (int b = 0; b < s.rate / s.block; b++, at[h] = (at[h] + block) % (frames - block)) {
            hosts[h]->run(riff, at[h]);
            hosts[h]->add_change();
        }
    // Each round of an entry runs its audio over again until it has taken min_cpu.
    std::vector<std::vector<double>> factors(hosts.size());
    for (int round = 0; round < s.rounds; round++)
        for (size_t h = 0; h < hosts.size(); h++) {
            const double t0 = thread_cpu_s();
            long done = 0;
            double used = 0.0;
            do {
                for (int b = 0; b < blocks; b++, at[h] = (at[h] + block) % (frames - block)) hosts[h]->run(riff, at[h]);
                done += blocks;
                used = thread_cpu_s() - t0;
            } while (used < s.min_cpu);
            factors[h].push_back(static_cast<double>(done) * s.block / s.rate / used);
        }

    const double audio_s = static_cast<double>(blocks) * s.block / s.rate;
    std::map<const Entry *, double> xrt;
    for (size_t h = 0; h < hosts.size(); h++) {
        std::sort(factors[h].begin(), factors[h].end());
        xrt[running[h]] = factors[h][factors[h].size() / 2];
    }
    const auto factor = [&xrt](const Entry *e) { return e && xrt.count(e) ? xrt[e] : NAN; };  // NaN: did not run

    std::printf("%-24s %12s %9s %10s   (%d Hz, stereo, %d-frame blocks, median of %d interleaved rounds of %.1f s\n"
                "%60s of audio and at least %.2f s of CPU time;\n"
                "%60s change: out - in against in over the warm-up)\n",
                "entry", "x realtime", "% core", "change dB", s.rate, s.block, s.rounds, audio_s, "", s.min_cpu, "");
    FILE *json = s.json.empty() ? nullptr : std::fopen(s.json.c_str(), "w");
    if (json) std::fprintf(json, "{\"rate\": %d, \"block\": %d, \"rows\": [\n", s.rate, s.block);
    for (size_t h = 0; h < hosts.size(); h++) {
        const Entry &e = *running[h];
        if (!e.category.empty() && (h == 0 || running[h - 1]->category != e.category))
            std::printf("[%s]\n", e.category.c_str());
        const double change_db = hosts[h]->change_db();
        std::printf("%-24s %12.1f %9.3f %10.1f\n", e.label.c_str(), xrt[&e], 100.0 / xrt[&e], change_db);
        if (json)
            std::fprintf(json, "  {\"entry\": \"%s\", \"uri\": \"%s\", \"category\": \"%s\", \"realtime_factor\": %.2f, \"change_db\": %s}%s\n",
                         e.label.c_str(), e.uri.c_str(), e.category.c_str(), xrt[&e], json_number(change_db, "%.1f").c_str(),
                         h + 1 < hosts.size() ? "," : "");
    }
    if (json) std::fprintf(json, "], \"categories\": [\n");

    // Per category: its first entry against the fastest of the others that ran.
    bool any = false;
    for (size_t i = 0; i < entries.size(); i++) {
        const Entry &first = entries[i];
        if (first.category.empty() || (i > 0 && entries[i - 1].category == first.category)) continue;
        const Entry *fastest = nullptr;
        for (size_t k = i + 1; k < entries.size() && entries[k].category == first.category; k++)
            if (xrt.count(&entries[k]) && (!fastest || xrt[&entries[k]] > xrt[fastest])) fastest = &entries[k];
        const double own = factor(&first), peer = factor(fastest), speed = own / peer;
        if (!any)
            std::printf("\n%-16s %-24s %12s   %-24s %12s %9s\n", "category", "entry", "x realtime", "fastest peer",
                        "x realtime", "speed");
        std::printf("%-16s %-24s %12s   %-24s %12s %9s\n", first.category.c_str(), first.label.c_str(),
                    std::isnan(own) ? "skipped" : text_number(own, "%.1f").c_str(), fastest ? fastest->label.c_str() : "(no peer ran)",
                    text_number(peer, "%.1f").c_str(), std::isnan(speed) ? "-" : text_number(speed, "%.2fx").c_str());
        if (json)
            std::fprintf(json,
                         "%s  {\"category\": \"%s\", \"entry\": \"%s\", \"realtime_factor\": %s, \"fastest_peer\": %s, "
                         "\"peer_realtime_factor\": %s, \"speed_over_fastest_peer\": %s}",
                         any ? ",\n" : "", first.category.c_str(), first.label.c_str(), json_number(own, "%.2f").c_str(),
                         fastest ? ("\"" + fastest->label + "\"").c_str() : "null", json_number(peer, "%.2f").c_str(),
                         json_number(speed, "%.3f").c_str());
        any = true;
    }
    if (any) std::printf("(speed: the first entry's real-time factor over the fastest peer's; above 1 it is faster)\n");
    if (json) {
        std::fprintf(json, "%s]}\n", any ? "\n" : "");
        std::fclose(json);
    }
    hosts.clear();
    lilv_world_free(world);
    return 0;
}
