#include "render.h"

#include <chrono>
#include <cstdio>

#include "audio_file.h"
#include "ir_file.h"
#include "presets.h"
#include "runner.h"
#include "silent.h"

int cmd_render(const RenderOptions &o)
{
    // Everything that can be refused is checked before the output file is created.
    Warnings warnings;
    const Preset preset = compose_preset(o.preset, o.sets, warnings);
    const std::string ir = o.ir.empty() ? preset.ir : o.ir;
    warn_silent_stages(preset.params, warnings);
    if (!ir.empty()) warn_ir_unheard(preset.params, ir, warnings);
    print_warnings(warnings);
    const Bits bits = parse_bits(o.bits);
    AudioReader in(o.in);
    if (in.frames() == 0) throw CliError(o.in + ": contains no audio");
    EngPtr g = make_engine(in.rate(), o.block, preset.params);
    if (!ir.empty()) load_ir_file(g.get(), ir);
    AtomicAudioWriter out(o.out, o.in, in.rate(), bits, o.bits_given);

    const auto start = std::chrono::steady_clock::now();
    const RunResult r = run_engine(
        g.get(), in.rate(), o.block, [&](float *f, int n) { return in.read_stereo(f, n); },
        [&](const float *f, int n) { out.write_stereo(f, n); }, o.tail, tail_hold_seconds(preset.params, in.rate()),
        in.frames());
    out.commit();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const double sr = in.rate();
    const double seconds = static_cast<double>(r.output_frames) / sr;
    std::printf("%s: %.2f s (%.2f s input + %.2f s tail), %d Hz stereo, %s, preset %s, peak %.1f dBFS, %.0fx real time\n",
                o.out.c_str(), seconds, static_cast<double>(r.input_frames) / sr,
                static_cast<double>(r.output_frames - r.input_frames) / sr, in.rate(), out.format_text().c_str(),
                preset.name.c_str(), to_dbfs(r.peak), wall > 0.0 ? seconds / wall : 0.0);
    return 0;
}
