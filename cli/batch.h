// vemo render with --out-dir: many files through the same setting, one child process per file.
#pragma once

#include <string>
#include <vector>

#include "render.h"

struct BatchOptions {
    std::vector<std::string> inputs;
    std::string out_dir;
    int jobs = 0;            // files rendered at once; 0 for one per core
    RenderOptions render;    // everything but in and out
};

// Renders every input; a file that fails is reported and skipped. 0 when all were written, 1 when some
// failed, 130 when interrupted.
int cmd_render_batch(const BatchOptions &o);
