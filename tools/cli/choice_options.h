// Options that take one of a few words (--format text|json, --only keep|prune): read without
// regard to letter case, and refused in the tool's words with the nearest word.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace dravtool {

// Hands CLI11 the word as listed ("JSON" becomes "json"); any other value fails with
// "--only: expected keep or prune, got "kept": did you mean "keep"?". Help shows the words as
// TEXT:{keep,prune}.
CLI::Validator one_of(const std::vector<std::string> &words);

}  // namespace dravtool
