// Edit distance over short words: the options of a command, or the zone names on a refused zone.
#include "support/did_you_mean.h"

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

std::vector<std::string> nearest_words(const std::string &word,
                                       const std::vector<std::string> &candidates, size_t max) {
    // Words longer than any candidate by far are no slip; this also bounds the work.
    if (word.empty() || word.size() > 64 || max == 0) return {};
    std::vector<std::string> best;
    size_t best_distance = SIZE_MAX;
    for (const auto &candidate : candidates) {
        const size_t d = edit_distance(word, candidate);
        // Two slips, or a third of a long word, still name the word meant.
        if (d > std::max<size_t>(2, candidate.size() / 3) || d >= candidate.size()) continue;
        if (d < best_distance) {
            best.clear();
            best_distance = d;
        }
        if (d == best_distance && best.size() < max) best.push_back(candidate);
    }
    return best;
}

std::optional<std::string> nearest_word(const std::string &word,
                                        const std::vector<std::string> &candidates) {
    std::vector<std::string> near = nearest_words(word, candidates, 1);
    if (near.empty()) return std::nullopt;
    return near.front();
}

std::string word_list(const std::vector<std::string> &words, bool quote, const char *conjunction) {
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) text += i + 1 == words.size() ? std::string(" ") + conjunction + " " : ", ";
        text += quote ? "\"" + words[i] + "\"" : words[i];
    }
    return text;
}

}  // namespace dravtool
