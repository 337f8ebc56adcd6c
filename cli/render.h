// vemo render: a file through the chain into another file.
#pragma once

#include <string>
#include <vector>

#include "presets.h"
#include "runner.h"

struct RenderOptions {
    std::string in, out;
    std::string preset;             // built-in name or file; empty for the defaults
    std::vector<std::string> sets;  // NAME=VALUE, applied after the preset
    int block = 256;
    double tail = 30.0;             // seconds at most after the input
    std::string bits = "24";
    bool bits_given = false;
    std::string ir;                 // impulse-response file, over the preset's "ir"
};

struct RenderResult {
    RunResult run;
    int rate = 0;
    std::string format;       // "WAV 24-bit"
    double wall_seconds = 0.0;
};

// The response a render loads: --ir over the preset's "ir"; empty for none.
std::string render_ir(const RenderOptions &o, const Preset &preset);

// Renders o.in into o.out on the composed `preset`, written atomically. Throws CliError; nothing is
// written then.
RenderResult render_file(const RenderOptions &o, const Preset &preset, bool show_progress);

// The line render prints: duration, input and tail, format, preset, peak, real-time factor.
std::string render_summary(const RenderOptions &o, const Preset &preset, const RenderResult &r);

int cmd_render(const RenderOptions &o);
