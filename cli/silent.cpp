// Stages switched on with nothing to hear. The wet amounts of the modulation and the reverb start
// at 0, so choosing only a type changes nothing: say so instead of leaving the user to wonder.
#include "silent.h"

#include <cmath>

void warn_silent_stages(const ParamBlock &p, Warnings &warnings)
{
    static const struct {
        int type, amount;
        const char *what;
    } stages[] = {
        {P_CMP_TYPE, P_CMP_MIX, "the compressor has no effect"},
        {P_MOD_TYPE, P_MOD_MIX, "the modulation is silent"},
        {P_DLY_TYPE, P_DLY_MIX, "the delay is silent"},
        {P_REV_TYPE, P_REV_MIX, "the reverb is silent"},
    };
    for (const auto &s : stages) {
        const Param &type = param_table()[static_cast<size_t>(s.type)];
        const Param &amount = param_table()[static_cast<size_t>(s.amount)];
        // The engine reads a type by truncation and runs it only inside its family.
        const float t = std::trunc(p[s.type]);
        const bool on = t >= 1.0f && t <= type.hi;
        if (!on || !(p[s.amount] <= 0.0f)) continue;
        const char *name = selector_name(type, t);
        warnings.push_back(std::string(type.name) + " is " + (name ? name : value_text(t)) + " but " + amount.name +
                           " is 0: " + s.what);
    }
    // Tremolo, auto-pan, vibrato and glitch do nothing at depth 0 (for the glitch: no event ever).
    const float mod_value = std::trunc(p[P_MOD_TYPE]);
    const int mod = mod_value >= 0.0f && mod_value <= static_cast<float>(MOD_GLITCH) ? static_cast<int>(mod_value) : MOD_OFF;
    const bool depth_only = mod == MOD_TREMOLO || mod == MOD_PAN || mod == MOD_VIBRATO || mod == MOD_GLITCH;
    if (depth_only && p[P_MOD_MIX] > 0.0f && p[P_MOD_DEPTH] <= 0.0f)
        warnings.push_back(std::string("mod_type is ") + selector_name(param_table()[P_MOD_TYPE], mod_value) +
                           " but mod_depth is 0: the modulation does nothing");
}
