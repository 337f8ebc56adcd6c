/*
 * Runs the render command from options to printed summary. The command composes the preset, prints
 * its warnings, then has the file rendered: reader, engine and writer are set up in turn, and
 * run_engine pulls frames from one and pushes them to the other through two callbacks. Errors are
 * thrown as exceptions, so the summary appears only after a finished render.
 */
#include "render.h"

#include <chrono>
#include <cstdio>

#include "audio_file.h"
#include "ir_file.h"
#include "silent.h"

std::string render_ir(const RenderOptions &o, const Preset &preset) { return o.ir.empty() ? preset.ir : o.ir; }

RenderResult render_file(const RenderOptions &o, const Preset &preset, bool show_progress)
{
    // Everything that can be refused is checked before the output file is created.
    const std::string ir = render_ir(o, preset);
    const Bits bits = parse_bits(o.bits);
    AudioReader in(o.in);
    if (in.frames() == 0) throw CliError(o.in + ": contains no audio");
    EngPtr g = make_engine(in.rate(), o.block, preset.params);
    if (!ir.empty()) load_ir_file(g.get(), ir);
    AtomicAudioWriter out(o.out, o.in, in.rate(), bits, o.bits_given);

    RenderResult r;
    r.rate = in.rate();
    r.format = out.format_text();
    const auto start = std::chrono::steady_clock::now();
    r.run = run_engine(
        g.get(), in.rate(), o.block, [&](float *f, int n) { return in.read_stereo(f, n); },
        [&](const float *f, int n) { out.write_stereo(f, n); }, o.tail, tail_hold_seconds(preset.params, in.rate()),
        in.frames(), show_progress);
    // Reached only when the whole run succeeded; an exception from run_engine skips it. The
    // measured time includes this step.
    out.commit();
    r.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}

std::string render_summary(const RenderOptions &o, const Preset &preset, const RenderResult &r)
{
    const double sr = r.rate;
    // Output frames include the input: 96000 out and 48000 in at 48000 Hz print as 2.00 s, 1.00 s
    // input + 1.00 s tail.
    const double seconds = static_cast<double>(r.run.output_frames) / sr;
    char timing[160], level[96];
    std::snprintf(timing, sizeof timing, ": %.2f s (%.2f s input + %.2f s tail), %d Hz stereo, ", seconds,
                  static_cast<double>(r.run.input_frames) / sr,
                  static_cast<double>(r.run.output_frames - r.run.input_frames) / sr, r.rate);
    std::snprintf(level, sizeof level, ", peak %.1f dBFS, %.0fx real time", to_dbfs(r.run.peak),
                  r.wall_seconds > 0.0 ? seconds / r.wall_seconds : 0.0);
    return o.out + timing + r.format + ", preset " + preset.name + level;
}

int cmd_render(const RenderOptions &o)
{
    Warnings warnings;
    const Preset preset = compose_preset(o.preset, o.sets, warnings);
    warn_silent_stages(preset.params, warnings);
    if (const std::string ir = render_ir(o, preset); !ir.empty()) warn_ir_unheard(preset.params, ir, warnings);
    print_warnings(warnings);
    const RenderResult r = render_file(o, preset, true);
    std::printf("%s\n", render_summary(o, preset, r).c_str());
    return 0;
}
