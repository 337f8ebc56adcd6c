// The command line's view of the library's parameter table.
#include "params.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

// A kind not listed here falls back to Free.
ReadAs read_as_of(int kind)
{
    switch (kind) {
    case VEMO_KIND_SWITCH: return ReadAs::Switch;
    case VEMO_KIND_SELECTOR: return ReadAs::Selector;
    case VEMO_KIND_FACTOR: return ReadAs::Factor;
    case VEMO_KIND_CLAMPED: return ReadAs::Clamped;
    default: return ReadAs::Free;
    }
}

// The library's table in the command line's terms, built once.
std::vector<Param> build_table()
{
    std::vector<Param> rows;
    for (int i = 0; i < P_COUNT; i++) {
        // The row keeps pointers into the library's entry for its texts and value names; no text
        // is copied.
        const VemoParam *e = vemo_param(i);
        rows.push_back({e->name, e->index, e->def, e->min, e->max, e->unit, read_as_of(e->kind), e->meaning,
                        std::span<const char *const>(e->values, static_cast<size_t>(e->value_count))});
    }
    return rows;
}

} // namespace

std::span<const Param> param_table()
{
    // Built at the first call and not changed afterwards, so the pointers find_param returns stay
    // valid.
    static const std::vector<Param> table = build_table();
    return table;
}

const Param *find_param(std::string_view name)
{
    // The lengths are compared first: strncasecmp alone would let \"dly\" match \"dly_time\", and
    // a string_view need not end in a zero byte.
    for (const Param &p : param_table())
        if (name.size() == std::strlen(p.name) && strncasecmp(name.data(), p.name, name.size()) == 0)
            return &p;
    return nullptr;
}

ParamBlock default_block()
{
    ParamBlock b{};
    vemo_param_defaults(b.data(), P_COUNT);
    return b;
}

const char *read_as_name(ReadAs r)
{
    using enum ReadAs;
    switch (r) {
    case Switch: return "switch";
    case Selector: return "selector";
    case Factor: return "factor";
    case Clamped: return "clamped";
    case Free: return "not limited";
    }
    return "";
}

std::optional<int> selector_value(const Param &p, std::string_view word)
{
    // The position in the list is the value: with off, digital, tape, the word \"Tape\" gives 2.
    for (size_t v = 0; v < p.values.size(); v++)
        if (word.size() == std::strlen(p.values[v]) && strncasecmp(word.data(), p.values[v], word.size()) == 0)
            return static_cast<int>(v);
    return std::nullopt;
}

std::string selector_names(const Param &p)
{
    std::string s;
    for (const char *v : p.values) {
        if (!s.empty()) s += ", ";
        s += v;
    }
    return s;
}

const char *selector_name(const Param &p, float value)
{
    // Written as !(value >= 0) so that NaN is turned away too; 1.5 fails the floor test. Only a
    // whole index inside the list reaches the cast.
    if (!(value >= 0.0f) || value != std::floor(value) || value >= static_cast<float>(p.values.size()))
        return nullptr;
    return p.values[static_cast<size_t>(value)];
}

std::string value_text(float v)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

double shortest(float v)
{
    // Going through the text drops the digits a plain widening would show: 0.1f becomes 0.1, not
    // 0.10000000149.
    const std::string text = value_text(v);
    double d = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), d);
    return d;
}
