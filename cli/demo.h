// vemo demo: a synthesised riff, dry and through a few built-in presets, into one file.
#pragma once

#include <string>

int cmd_demo(const std::string &out);
