/*
 * Finds the candidate names nearest to a mistyped word and words them as a question to follow a
 * message. did_you_mean asks closest_names, which compares by edit_distance and falls back on
 * shared beginnings when that finds nothing.
 */
#include "suggest.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr size_t MAX_SHOWN = 3;

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool starts_with_nocase(std::string_view s, std::string_view prefix)
{
    if (prefix.size() > s.size()) return false;
    for (size_t i = 0; i < prefix.size(); i++)
        if (lower(s[i]) != lower(prefix[i])) return false;
    return true;
}

} // namespace

int edit_distance(std::string_view a, std::string_view b)
{
    const size_t n = a.size(), m = b.size();
    // d[i][j] is the fewest edits that turn the first i characters of a into the first j of b,
    // ignoring case.
    std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
    for (size_t i = 0; i <= n; i++) d[i][0] = static_cast<int>(i);
    for (size_t j = 0; j <= m; j++) d[0][j] = static_cast<int>(j);
    for (size_t i = 1; i <= n; i++)
        for (size_t j = 1; j <= m; j++) {
            const int cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Two swapped neighbours count as one edit: "mxi" against "mix" gives 1, not 2.
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[n][m];
}

std::vector<std::string> closest_names(std::string_view word, const std::vector<std::string> &candidates)
{
    // Two edits turn most short words into some other word: they get one.
    const int limit = word.size() <= 3 ? 1 : 2;
    int best = limit + 1;
    std::vector<std::string> out;
    for (const auto &c : candidates) {
        const int d = edit_distance(word, c);
        if (d > best) continue;
        // A nearer name drops the farther ones found so far, while equally near names gather:
        // distances 2, 1, 1 leave the last two.
        if (d < best) out.clear();
        best = d;
        out.push_back(c);
    }
    if (out.empty() && word.size() >= 3)
        for (const auto &c : candidates)
            if (starts_with_nocase(c, word)) out.push_back(c);
    if (out.size() > MAX_SHOWN) out.clear(); // too many to be a suggestion
    return out;
}

std::string did_you_mean(std::string_view word, const std::vector<std::string> &candidates,
                         const std::string &shown_as)
{
    const auto names = closest_names(word, candidates);
    if (names.empty()) return "";
    std::string s = "; did you mean ";
    for (size_t i = 0; i < names.size(); i++) {
        // Three names read "a, b or c", two read "a or b".
        if (i > 0) s += i + 1 == names.size() ? " or " : ", ";
        s += shown_as + names[i];
    }
    return s + "?";
}
