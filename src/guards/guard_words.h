// What the guards' sentences share: lists of words, quoted values, the words for a policy's type
// and the counts of its rules, and the hand-over of a sentence as a core string.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "dravretention.h"

namespace dravretention {

// The rule bits that the library acts on; the other bits of RETENTION_TYPE_RULE_BITS name no
// rule, and a type with none of those keeps everything.
inline constexpr uint32_t kRuleBits = RETENTION_TYPE_PERIODIC | RETENTION_TYPE_RECENT;

// "a", "a and b", "a, b and c"; conjunction in place of "and".
std::string word_list(const std::vector<std::string> &words, const char *conjunction = "and");

// text as a JSON string: in double quotes, with '"', '\\' and control characters escaped.
std::string quoted(std::string_view text);

// "policy type 2 holds 0x2, which is no rule: ..." for a type with bits of no rule.
std::string type_bits_sentence(int32_t policy_type);

// "policy type 4: recently 0": the type and the counts of the rules it turns on.
std::string rules_and_counts(const RETENTION_POLICY &policy);

// *out (null on entry, as every string out-parameter): text as a new core string.
Status hand_out(const std::string &text, char **out) noexcept;

}  // namespace dravretention
