// Edit distance over short words; the lists are a dozen words at most.
#include "did_you_mean.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace dravtool {

namespace {

size_t edit_distance(const std::string &a, const std::string &b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

std::optional<std::string> nearest_word(const std::string &word,
                                        const std::vector<std::string> &candidates) {
    // Words longer than any candidate by far are no slip; this also bounds the work.
    if (word.empty() || word.size() > 64) return std::nullopt;
    const std::string *best = nullptr;
    size_t best_distance = SIZE_MAX;
    for (const auto &candidate : candidates) {
        const size_t d = edit_distance(word, candidate);
        if (d < best_distance) {
            best = &candidate;
            best_distance = d;
        }
    }
    // Two slips, or a third of a long word, still name the word meant.
    if (best && best_distance <= std::max<size_t>(2, best->size() / 3) &&
        best_distance < best->size())
        return *best;
    return std::nullopt;
}

std::string word_list(const std::vector<std::string> &words, bool quote) {
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) text += i + 1 == words.size() ? " and " : ", ";
        text += quote ? "\"" + words[i] + "\"" : words[i];
    }
    return text;
}

}  // namespace dravtool
