// The policy type check and its words.
#include "input/policy_type.h"

#include <cstdio>
#include <vector>

#include "dravretention.h"
#include "support/did_you_mean.h"

namespace dravtool {

namespace {

// The rule bits that the library acts on; RETENTION_TYPE_RULE_BITS holds the others it counts.
constexpr int32_t kRuleBits = RETENTION_TYPE_PERIODIC | RETENTION_TYPE_RECENT;

std::string hex(uint32_t bit) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", bit);
    return text;
}

}  // namespace

std::optional<std::string> policy_type_problem(int32_t type) {
    // Working on unsigned bits lets a negative type be judged like any other: -1 has all 32 bits
    // set, so 30 stray ones remain once 0x1 and 0x4 are masked out.
    const uint32_t stray = static_cast<uint32_t>(type) & ~static_cast<uint32_t>(kRuleBits);
    if (stray == 0) return std::nullopt;
    std::vector<std::string> bits;
    // The loop ends when the shift pushes the bit past position 31 and leaves 0.
    for (uint32_t bit = 1; bit != 0; bit <<= 1)
        if (stray & bit) bits.push_back(hex(bit));
    // The effect depends on the whole type, not on the stray bits alone: 3 still has rule 0x1 on,
    // 2 reaches the second case and 16 the last.
    std::string effect;
    if ((type & kRuleBits) != 0)
        effect = bits.size() == 1 ? "the library ignores it" : "the library ignores them";
    else if ((type & RETENTION_TYPE_RULE_BITS) != 0)
        effect = "with no rule on, the library keeps only the locked targets and prunes all others";
    else
        effect = "with no bit of 0xf set, the library keeps every target";
    return "policy type " + std::to_string(type) + " holds " + word_list(bits, false) + ", " +
           (bits.size() == 1 ? "which is no rule: " : "which are no rules: ") + effect +
           "; the rule bits are 0x1 (periodic) and 0x4 (recent), and 0 turns retention off";
}

}  // namespace dravtool
