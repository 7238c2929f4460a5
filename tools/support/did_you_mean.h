// The nearest of a few known words to a word that is none of them, for "did you mean" hints.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dravtool {

// The candidate nearest to word by edit distance (letter case ignored), when it is near enough
// to be a slip of the keyboard; nothing otherwise.
std::optional<std::string> nearest_word(const std::string &word,
                                        const std::vector<std::string> &candidates);

// The candidates nearest to word, at most max of them, all at the same distance and near
// enough as above, in the candidates' order; empty when none is.
std::vector<std::string> nearest_words(const std::string &word,
                                       const std::vector<std::string> &candidates, size_t max);

// "a", "a and b", "a, b and c", each quoted when quote is set; conjunction in place of "and".
std::string word_list(const std::vector<std::string> &words, bool quote,
                      const char *conjunction = "and");

}  // namespace dravtool
