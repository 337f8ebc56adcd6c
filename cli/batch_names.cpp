// The output names of a batch: each input's file name in the output folder.
#include "batch_names.h"

#include <filesystem>
#include <map>

#include "cli_error.h"

namespace fs = std::filesystem;

// Output i belongs to input i; cmd_render_batch indexes both lists with the same number.
std::vector<std::string> batch_outputs(const std::vector<std::string> &inputs, const std::string &out_dir)
{
    std::error_code ec;
    if (!fs::is_directory(out_dir, ec))
        throw CliError(out_dir + ": " + (fs::exists(out_dir, ec) ? "not a folder" : "no such folder") +
                       "; the output folder must exist");
    std::vector<std::string> outputs;
    std::map<std::string, std::string> first_input; // output name -> the input that claimed it
    for (const std::string &in : inputs) {
        const std::string name = fs::path(in).filename().string();
        // A path ending in a slash has an empty last component.
        if (name.empty()) throw CliError(in + ": not a file name");
        // emplace leaves an existing entry alone, so it->second is still the earlier input:
        // "a/x.wav" and "b/x.wav" clash and both are named. Names are compared as exact text.
        if (const auto [it, fresh] = first_input.emplace(name, in); !fresh)
            throw CliError(in + " and " + it->second + " would both be written to " +
                           (fs::path(out_dir) / name).string() + "; render them into different folders");
        outputs.push_back((fs::path(out_dir) / name).string());
    }
    return outputs;
}
