// The output names of a batch render, shared by the command line and the Python module.
#pragma once

#include <string>
#include <vector>

// The output of each input: its file name in out_dir. Throws CliError when out_dir is no folder or two
// inputs share a name.
std::vector<std::string> batch_outputs(const std::vector<std::string> &inputs, const std::string &out_dir);
