// Committed tables of output hashes: an FNV-1a hash over float bits, and the table file's reader
// (lines of "name hash"; # starts a comment).
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

struct Fnv1a {
    uint64_t h = 14695981039346656037ull;
    void add(const float *x, size_t count)
    {
        for (size_t i = 0; i < count; i++) {
            uint32_t bits;
            std::memcpy(&bits, &x[i], 4);
            for (int b = 0; b < 4; b++) {
                h ^= (bits >> (8 * b)) & 0xffu;
                h *= 1099511628211ull;
            }
        }
    }
};

inline std::map<std::string, std::string> read_hash_table(const char *path)
{
    std::map<std::string, std::string> t;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string name, hash;
        words >> name >> hash;
        t[name] = hash;
    }
    return t;
}
