// vemo params and vemo presets: what the engine takes and what is built in.
#pragma once

#include <string>

enum class ParamsFormat { Text, Json, Markdown };

int cmd_params(ParamsFormat f);
int cmd_presets_list();
int cmd_presets_show(const std::string &name_or_file);

// The parameter table as markdown, as the README carries it.
std::string params_markdown();
