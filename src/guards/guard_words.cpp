// The words of the guards. The texts are the ones the tool has always printed, so that a front
// end's message reads the same whichever front end gave it.
#include "guards/guard_words.h"

#include <cstdio>

#include "policy_fields.h"

namespace dravretention {

std::string word_list(const std::vector<std::string> &words, const char *conjunction) {
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
        // The last word takes the conjunction in place of a comma; of two words the second is
        // already the last, so they get no comma.
        if (i > 0) text += i + 1 == words.size() ? std::string(" ") + conjunction + " " : ", ";
        text += words[i];
    }
    return text;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters; as unsigned they are copied unchanged, which keeps UTF-8 text whole.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            // Six characters and the terminating null, seven bytes in all, since byte is at most
            // 0x7f here.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string type_bits_sentence(int32_t policy_type) {
    const auto type = static_cast<uint32_t>(policy_type);
    const uint32_t stray = type & ~kRuleBits;
    std::vector<std::string> bits;
    // The shift past bit 31 leaves 0 and ends the loop, so the sign bit of a negative type is
    // listed too.
    for (uint32_t bit = 1; bit != 0; bit <<= 1) {
        if ((stray & bit) == 0) continue;
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", bit);
        bits.emplace_back(hex);
    }
    std::string effect;
    // Type 6 takes this branch (0x2 beside the rule 0x4), type 2 the next, type 16 the last.
    if ((type & kRuleBits) != 0)
        effect = bits.size() == 1 ? "the library ignores it" : "the library ignores them";
    else if ((type & RETENTION_TYPE_RULE_BITS) != 0)
        effect = "with no rule on, the library keeps only the locked targets and prunes all others";
    else
        effect = "with no bit of 0xf set, the library keeps every target";
    return "policy type " + std::to_string(policy_type) + " holds " + word_list(bits) + ", " +
           (bits.size() == 1 ? "which is no rule: " : "which are no rules: ") + effect +
           "; the rule bits are 0x1 (periodic) and 0x4 (recent), and 0 turns retention off";
}

std::string rules_and_counts(const RETENTION_POLICY &policy) {
    std::vector<std::string> counts;
    // A count of 0 is listed as well, since it can be the reason that a rule keeps nothing.
    for (const drav::CountField &f : drav::kCountFields)
        if ((policy.policyType & f.rule_bit) != 0)
            counts.push_back(std::string(f.json_member) + " " + std::to_string(policy.*f.member));
    return "policy type " + std::to_string(policy.policyType) + ": " + word_list(counts);
}

// The text goes through "%s" so that a percent sign in it is not read as a format.
Status hand_out(const std::string &text, char **out) noexcept {
    *out = DLIBCStrGet("%s", text.c_str());
    return *out != nullptr ? Status::ok() : Status::error(CORE_ERR_NO_MEMORY);
}

}  // namespace dravretention
