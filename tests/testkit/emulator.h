// The emulator that runs a cross build's programs on the build machine (VEMO_TEST_EMULATOR, set on the
// tests by CMake from CMAKE_CROSSCOMPILING_EMULATOR): tests put it before the build's programs they start.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

// Its words ("qemu-aarch64", "-L", sysroot); none on a native build.
inline std::vector<std::string> test_emulator()
{
    const char *text = std::getenv("VEMO_TEST_EMULATOR");
    std::istringstream in(text ? text : "");
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

inline bool under_emulator() { return !test_emulator().empty(); }

// The same as the start of a shell command: "" on a native build.
inline std::string emulator_prefix()
{
    std::string prefix;
    for (const std::string &w : test_emulator()) prefix += w + " ";
    return prefix;
}
