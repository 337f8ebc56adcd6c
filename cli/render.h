// vemo render: a file through the chain into another file.
#pragma once

#include <string>
#include <vector>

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

int cmd_render(const RenderOptions &o);
