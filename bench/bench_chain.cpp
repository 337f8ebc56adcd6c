// Cost of the chain at 48 kHz: real-time factor (seconds of audio per CPU second) and percent of one
// core, for the bare frame, the frame with the tuner or the gate, every stage type on its own, and a
// worst-case chain.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <time.h>

#include "riff.h"
#include "vemo.h"

namespace {

constexpr int kRate = 48000;

using Params = std::array<float, P_COUNT>;

// The engine's defaults with every stage off, and each stage's amounts set so that it sounds
// once it is switched on.
Params frame_only()
{
    Params p{};
    vemo_param_defaults(p.data(), P_COUNT);
    p[P_DLY_TYPE] = DLY_OFF;
    p[P_AMP_GAIN] = 0.6f;
    p[P_MOD_DEPTH] = 0.5f; p[P_MOD_MIX] = 0.5f; p[P_MOD_COLOR] = 0.3f;
    p[P_DLY_MODDEPTH] = 0.3f;
    p[P_REV_DECAY] = 0.6f; p[P_REV_DAMP] = 0.3f; p[P_REV_MOD] = 0.5f; p[P_REV_MIX] = 0.3f; p[P_REV_COLOR] = 0.5f;
    return p;
}

struct Case {
    std::string name;
    Params p;
    bool ir = false;  // loads a 200 ms stereo impulse response for amp_cab = ir
};

// A 200 ms stereo cabinet-like response at the engine's rate: decaying noise, each side its own.
std::vector<float> stereo_response(int frames = kRate / 5)
{
    std::vector<float> r(2 * static_cast<size_t>(frames));
    unsigned noise = 1;
    for (size_t i = 0; i < r.size(); i++) {
        noise = noise * 1664525u + 1013904223u;
        const float white = static_cast<float>(noise >> 8) / 8388608.0f - 1.0f;
        r[i] = white * std::exp(-6.0f * static_cast<float>(i / 2) / static_cast<float>(frames));
    }
    return r;
}

std::vector<Case> cases()
{
    std::vector<Case> out;
    out.push_back({"frame", frame_only()});
    {
        // The tuner's cost is the difference to the bare frame (its mute leaves the chain running).
        Params p = frame_only();
        p[P_TUNER] = 1;
        out.push_back({"frame+tuner", p});
        p = frame_only();
        p[P_GATE] = 1;
        out.push_back({"frame+gate", p});
    }
    const char *cmp[] = {"", "studio", "opto", "limit", "swell"};
    for (int t = 1; t <= 4; t++) {
        Params p = frame_only();
        p[P_CMP_TYPE] = static_cast<float>(t);
        out.push_back({std::string("cmp_") + cmp[t], p});
    }
    const char *amp[] = {"", "clean", "crunch", "lead", "fuzz", "lofi"};
    for (int t = 1; t <= 5; t++)
        for (int cab : {0, 1}) {
            Params p = frame_only();
            p[P_AMP_TYPE] = static_cast<float>(t);
            p[P_AMP_CAB] = static_cast<float>(cab);
            out.push_back({std::string("amp_") + amp[t] + (cab ? "_cab1" : ""), p});
        }
    const char *mod[] = {"", "chorus", "ensemble", "flanger", "phaser", "tremolo", "pan", "vibrato", "glitch"};
    for (int t = 1; t <= 8; t++) {
        Params p = frame_only();
        p[P_MOD_TYPE] = static_cast<float>(t);
        out.push_back({std::string("mod_") + mod[t], p});
    }
    const char *dly[] = {"", "digital", "tape", "analog", "dual", "reverse", "shimmer"};
    for (int t = 1; t <= 6; t++) {
        Params p = frame_only();
        p[P_DLY_TYPE] = static_cast<float>(t);
        out.push_back({std::string("dly_") + dly[t], p});
    }
    {
        Params p = frame_only();
        p[P_DLY_TYPE] = DLY_TAPE;
        p[P_DLY_MODE] = MODE_PINGPONG;
        out.push_back({"dly_tape_pingpong", p});
    }
    const char *rev[] = {"", "room", "plate", "hall", "cloud", "shimmer", "bloom"};
    for (int t = 1; t <= 6; t++) {
        Params p = frame_only();
        p[P_REV_TYPE] = static_cast<float>(t);
        out.push_back({std::string("rev_") + rev[t], p});
    }
    {
        Params p = frame_only();
        p[P_AMP_TYPE] = AMP_CLEAN;
        p[P_AMP_CAB] = CAB_IR;
        out.push_back({"amp_clean_ir", p, true});
    }
    {
        Params p = frame_only();
        p[P_CMP_TYPE] = CMP_STUDIO;
        p[P_AMP_TYPE] = AMP_LEAD;
        p[P_AMP_CAB] = 1;
        p[P_MOD_TYPE] = MOD_ENSEMBLE;
        p[P_DLY_TYPE] = DLY_SHIMMER;
        p[P_REV_TYPE] = REV_BLOOM;
        p[P_ROUTING] = ROUTING_PARALLEL;
        out.push_back({"worst_chain", p});
    }
    // Studio quality ("+studio") beside the exact figure of the cases it changes most.
    for (const char *name : {"cmp_studio", "amp_crunch_cab1", "amp_lead_cab1", "amp_fuzz_cab1", "worst_chain"})
        for (const Case &c : std::vector<Case>(out))
            if (c.name == name) {
                Params p = c.p;
                p[P_QUALITY] = QUALITY_STUDIO;
                out.push_back({c.name + "+studio", p});
            }
    return out;
}

const std::vector<float> &riff()
{
    static const std::vector<float> r = pluck_riff(kRate, 8.0f);
    return r;
}

void run_case(benchmark::State &state, const Params &p, bool ir)
{
    const int block = static_cast<int>(state.range(0));
    Eng *g = eng_create(kRate, block);
    eng_set_params_ex(g, p.data(), P_COUNT);
    if (ir) {
        const std::vector<float> response = stereo_response();
        if (eng_set_ir(g, response.data(), static_cast<int>(response.size() / 2), 2, kRate) != VEMO_OK)
            state.SkipWithError("the response was refused");
    }
    const std::vector<float> &in = riff();
    const int frames = static_cast<int>(in.size() / 2);
    std::vector<float> out(2 * static_cast<size_t>(block));
    // Warm up past every fade-in so the stages run at full cost.
    int at = 0;
    for (int i = 0; i < kRate / block; i++) {
        eng_process(g, in.data() + 2 * at, out.data(), block);
        at = (at + block) % (frames - block);
    }
    for (auto _ : state) {
        eng_process(g, in.data() + 2 * at, out.data(), block);
        benchmark::DoNotOptimize(out.data());
        at = (at + block) % (frames - block);
    }
    state.counters["frames"] = block;
    eng_destroy(g);
}

// A delay with feedback and a reverb, fed one burst and then a minute of silence with their types
// still selected: the decaying tails must not fall into slow subnormal arithmetic.
void tails_case(benchmark::State &state, bool silent)
{
    const int block = static_cast<int>(state.range(0));
    Params p = frame_only();
    p[P_DLY_TYPE] = DLY_DIGITAL;
    p[P_DLY_FB] = 0.6f;
    p[P_REV_TYPE] = REV_HALL;
    Eng *g = eng_create(kRate, block);
    eng_set_params_ex(g, p.data(), P_COUNT);
    const std::vector<float> &in = riff();
    const int frames = static_cast<int>(in.size() / 2);
    std::vector<float> silence(2 * static_cast<size_t>(block), 0.0f), out(2 * static_cast<size_t>(block));
    int at = 0;
    for (int i = 0; i < kRate / block; i++) {  // one second of playing
        eng_process(g, in.data() + 2 * at, out.data(), block);
        at = (at + block) % (frames - block);
    }
    if (silent)
        for (int i = 0; i < 60 * kRate / block; i++) eng_process(g, silence.data(), out.data(), block);
    for (auto _ : state) {
        eng_process(g, silent ? silence.data() : in.data() + 2 * at, out.data(), block);
        benchmark::DoNotOptimize(out.data());
        if (!silent) at = (at + block) % (frames - block);
    }
    state.counters["frames"] = block;
    eng_destroy(g);
}

// Studio quality's idle skipping: a chain of every stage that can idle (studio compressor, lead amp
// with a cabinet, phaser, tape ping-pong delay, plate reverb, in parallel), fed a second of playing
// and then silence until it idles; its cost is to be set against the frame's.
void idle_case(benchmark::State &state)
{
    const int block = static_cast<int>(state.range(0));
    Params p = frame_only();
    p[P_QUALITY] = QUALITY_STUDIO;
    p[P_CMP_TYPE] = CMP_STUDIO;
    p[P_AMP_TYPE] = AMP_LEAD;
    p[P_AMP_CAB] = 1;
    p[P_MOD_TYPE] = MOD_PHASER;
    p[P_DLY_TYPE] = DLY_TAPE;
    p[P_DLY_MODE] = 2;
    p[P_REV_TYPE] = REV_PLATE;
    p[P_ROUTING] = ROUTING_PARALLEL;
    Eng *g = eng_create(kRate, block);
    eng_set_params_ex(g, p.data(), P_COUNT);
    const std::vector<float> &in = riff();
    std::vector<float> silence(2 * static_cast<size_t>(block), 0.0f), out(2 * static_cast<size_t>(block));
    for (int at = 0; at + block <= kRate; at += block) eng_process(g, in.data() + 2 * at, out.data(), block);
    float status[VEMO_STATUS_COUNT] = {};
    for (int i = 0; i < 60 * kRate / block && status[VEMO_STATUS_IDLE] == 0.0f; i++) {
        eng_process(g, silence.data(), out.data(), block);
        eng_status(g, status, VEMO_STATUS_COUNT);
    }
    if (status[VEMO_STATUS_IDLE] == 0.0f) state.SkipWithError("the chain never idled");
    for (auto _ : state) {
        eng_process(g, silence.data(), out.data(), block);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["frames"] = block;
    eng_destroy(g);
}

const bool registered = [] {
    benchmark::RegisterBenchmark("idle+studio", idle_case)->Arg(64)->Arg(256)->Arg(1024);
    benchmark::RegisterBenchmark("tails_signal", [](benchmark::State &s) { tails_case(s, false); })->Arg(256);
    benchmark::RegisterBenchmark("tails_60s_silence", [](benchmark::State &s) { tails_case(s, true); })->Arg(256);
    for (const Case &c : cases())
        benchmark::RegisterBenchmark(c.name.c_str(), [p = c.p, ir = c.ir](benchmark::State &s) { run_case(s, p, ir); })
            ->Arg(64)
            ->Arg(256)
            ->Arg(1024);
    return true;
}();

// Prints one row per case and block size (the median when repeated) and writes the same rows as JSON.
class TableReporter : public benchmark::BenchmarkReporter {
public:
    explicit TableReporter(std::string json_path) : json_path_(std::move(json_path)) {}

    bool ReportContext(const Context &) override
    {
        printf("%-22s %6s %12s %9s %12s\n", "case", "block", "x realtime", "% core", "us/block");
        return true;
    }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            const bool repeated = r.repetitions > 1;
            if (r.error_occurred || (repeated && r.aggregate_name != "median")) continue;
            const auto frames = r.counters.find("frames");
            if (frames == r.counters.end()) continue;
            Row row;
            row.name = r.run_name.function_name;
            row.block = static_cast<int>(frames->second.value);
            row.cpu_s = r.GetAdjustedCPUTime() * 1e-9;  // per block; the suite reports in ns
            row.xrt = row.block / static_cast<double>(kRate) / row.cpu_s;
            printf("%-22s %6d %12.1f %9.3f %12.2f\n", row.name.c_str(), row.block, row.xrt, 100.0 / row.xrt,
                   row.cpu_s * 1e6);
            rows_.push_back(row);
        }
    }

    void Finalize() override
    {
        if (json_path_.empty()) return;
        FILE *f = fopen(json_path_.c_str(), "w");
        if (!f) {
            fprintf(stderr, "cannot write %s\n", json_path_.c_str());
            return;
        }
        fprintf(f, "{\"rate\": %d, \"rows\": [\n", kRate);
        for (size_t i = 0; i < rows_.size(); i++) {
            const Row &r = rows_[i];
            fprintf(f, "  {\"case\": \"%s\", \"block\": %d, \"realtime_factor\": %.2f, \"core_percent\": %.4f, "
                       "\"us_per_block\": %.3f}%s\n",
                    r.name.c_str(), r.block, r.xrt, 100.0 / r.xrt, r.cpu_s * 1e6, i + 1 < rows_.size() ? "," : "");
        }
        fprintf(f, "]}\n");
        fclose(f);
        printf("wrote %s\n", json_path_.c_str());
    }

private:
    struct Row {
        std::string name;
        int block;
        double cpu_s, xrt;
    };
    std::string json_path_;
    std::vector<Row> rows_;
};

// The longest response's worst block: a 1 s stereo response with the clean amp and nothing else,
// each block's thread CPU time (so that the machine's other work does not count), the median and
// the largest against the time a block lasts.
void report_worst_blocks()
{
    printf("\n%-22s %6s %7s %13s %12s %12s\n", "1 s stereo response", "rate", "block", "block lasts us",
           "median us", "worst us");
    for (int rate : {48000, 192000})
        for (int block : {64, 256}) {
            Params p = frame_only();
            p[P_AMP_TYPE] = AMP_CLEAN;
            p[P_AMP_CAB] = CAB_IR;
            Eng *g = eng_create(rate, block);
            eng_set_params_ex(g, p.data(), P_COUNT);
            const std::vector<float> response = stereo_response(rate);
            if (eng_set_ir(g, response.data(), rate, 2, rate) != VEMO_OK) {
                printf("the response was refused\n");
                eng_destroy(g);
                return;
            }
            const std::vector<float> &in = riff();
            const int frames = static_cast<int>(in.size() / 2);
            std::vector<float> out(2 * static_cast<size_t>(block));
            std::vector<double> us;
            int at = 0;
            for (int i = 0; i < 3 * rate / block; i++) {
                timespec t0, t1;
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
                eng_process(g, in.data() + 2 * at, out.data(), block);
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
                if (i >= rate / block) us.push_back((t1.tv_sec - t0.tv_sec) * 1e6 + (t1.tv_nsec - t0.tv_nsec) * 1e-3);
                at = (at + block) % (frames - block);
            }
            eng_destroy(g);
            std::sort(us.begin(), us.end());
            printf("%-22s %6d %7d %13.1f %12.1f %12.1f\n", "", rate, block, 1e6 * block / rate, us[us.size() / 2],
                   us.back());
        }
}

}  // namespace

// Extra flag: --json=PATH writes the table as JSON. Every other flag is Google Benchmark's.
int main(int argc, char **argv)
{
    std::string json;
    std::vector<char *> args;
    for (int i = 0; i < argc; i++) {
        const std::string a = argv[i];
        if (a.rfind("--json=", 0) == 0)
            json = a.substr(7);
        else
            args.push_back(argv[i]);
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    TableReporter table(json);
    benchmark::RunSpecifiedBenchmarks(&table);
    benchmark::Shutdown();
    report_worst_blocks();
    return 0;
}
