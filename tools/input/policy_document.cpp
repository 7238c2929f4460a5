// The strict policy document reader, and the library's reading beside it for --lenient.
// Every refusal names the member and the value, so that a wrong document is fixed at once
// rather than stored with a meaning its author did not write.
#include "input/policy_document.h"

#include <json-c/json.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core_string.h"
#include "input/json_members.h"
#include "input/pair_names.h"
#include "input/policy_type.h"
#include "policy_fields.h"
#include "support/did_you_mean.h"
#include "support/json_output.h"
#include "support/tool_support.h"

namespace dravtool {

namespace {

// The number members of a policy document: the largest value each takes, the field it fills.
struct NumberMember {
    const char *key;
    int64_t max;
    int32_t RETENTION_POLICY::*signed_field;
    uint32_t RETENTION_POLICY::*count_field;
};
constexpr auto kNumbers = [] {
    std::array<NumberMember, 1 + drav::kCountFieldCount> numbers{};
    numbers[0] = {drav::kPolicyTypeKey, INT32_MAX, &RETENTION_POLICY::policyType, nullptr};
    for (size_t i = 0; i < drav::kCountFieldCount; ++i)
        numbers[i + 1] = {drav::kCountFields[i].json_member, UINT32_MAX, nullptr,
                          drav::kCountFields[i].member};
    return numbers;
}();
constexpr std::array<const char *, 2> kTexts = {drav::kPrefixMember, drav::kNameMember};

const std::vector<std::string> &member_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list(kTexts.begin(), kTexts.end());
        for (const auto &n : kNumbers) list.emplace_back(n.key);
        return list;
    }();
    return names;
}

std::string member_list() {
    return word_list(member_names(), true);
}

// A value as its JSON text, shortened for a message.
std::string shown(json_object *value) {
    if (!value) return "null";
    const char *text = json_object_to_json_string_ext(
        value, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
    std::string s = text ? text : "?";
    if (s.size() > 40) s = s.substr(0, 37) + "...";
    return s;
}

std::string line_of(const std::string &text, size_t offset) {
    unsigned long line = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i) line += text[i] == '\n';
    return ", line " + std::to_string(line);
}

// A JSON integer in [0, max], or why it is not one.
std::optional<int64_t> whole_number(json_object *value, int64_t max, std::string *why) {
    const std::string expected =
        "expected a whole number from 0 to " + std::to_string(max) + ", got ";
    if (json_object_get_type(value) != json_type_int) {
        *why = expected + shown(value);
        return std::nullopt;
    }
    // json-c clamps integers beyond 64 bits to the ends of the range.
    const int64_t v = json_object_get_int64(value);
    const uint64_t u = json_object_get_uint64(value);
    if (v == INT64_MIN || u == UINT64_MAX) {
        *why = expected + "a number beyond 64 bits";
        return std::nullopt;
    }
    if (v < 0 || v > max) {
        *why = expected + shown(value);
        return std::nullopt;
    }
    return v;
}

// A refusal of the document read from source.
ToolError refused(const std::string &source, const std::string &what) {
    return ToolError(kExitFailure, source + ": " + what);
}

// The text as one JSON object, parsed strictly: nothing after it, and no other JSON value.
JsonOwner parse_object(const std::string &text, const std::string &source) {
    drav::TokenerOwner tok(json_tokener_new());
    if (!tok) throw ToolError(kExitFailure, "out of memory");
    json_tokener_set_flags(tok.get(), JSON_TOKENER_STRICT);
    if (text.size() > static_cast<size_t>(INT32_MAX))
        throw refused(source, "too large for a policy document");
    JsonOwner root(json_tokener_parse_ex(tok.get(), text.c_str(), static_cast<int>(text.size())));
    const json_tokener_error error = json_tokener_get_error(tok.get());
    const size_t end = json_tokener_get_parse_end(tok.get());
    if (error != json_tokener_success || !root) {
        const char *why = error == json_tokener_continue || error == json_tokener_success
                              ? "unexpected end of input"
                              : json_tokener_error_desc(error);
        throw ToolError(kExitFailure, source + line_of(text, end) + ": not valid JSON: " + why);
    }
    if (text.find_first_not_of(" \t\r\n", end) != std::string::npos)
        throw ToolError(kExitFailure, source +
                                          line_of(text, text.find_first_not_of(" \t\r\n", end)) +
                                          ": unexpected text after the policy document");
    if (json_object_get_type(root.get()) != json_type_object)
        throw refused(source, "not a policy document: a policy document is a JSON object with " +
                                  member_list() + ", found " + shown(root.get()));
    return root;
}

// "prefix" and "name": each a string that is one directory name in the store; either may be
// left out when the document names no pair.
void read_pair(json_object *root, const std::string &source, PairNeeded pair, PolicyDocument &doc) {
    for (const char *key : kTexts) {
        json_object *value = nullptr;
        if (!json_object_object_get_ex(root, key, &value)) {
            if (pair == PairNeeded::no) continue;
            throw refused(source, "\"" + std::string(key) +
                                      "\" is missing: a policy document to store "
                                      "names its pair with \"prefix\" and \"name\"");
        }
        if (json_object_get_type(value) != json_type_string)
            throw refused(source,
                          "\"" + std::string(key) + "\": expected a string, got " + shown(value));
        std::string s(json_object_get_string(value),
                      static_cast<size_t>(json_object_get_string_len(value)));
        if (auto problem = component_problem(key, s))
            throw refused(source, "\"" + std::string(key) + "\": " + *problem);
        (std::strcmp(key, drav::kPrefixMember) == 0 ? doc.prefix : doc.name) = std::move(s);
    }
}

PolicyDocument read_strict(const std::string &text, const std::string &source, PairNeeded pair) {
    JsonOwner root = parse_object(text, source);
    if (auto duplicate = duplicate_member(text))
        throw refused(source, duplicate_message(*duplicate, "a policy document"));
    // Unknown members first: a misspelt count is also a missing one, and the spelling is
    // what the author has to fix.
    if (auto unknown = unknown_member(root.get(), member_names(), "a policy document"))
        throw refused(source, *unknown);

    PolicyDocument doc;
    read_pair(root.get(), source, pair, doc);
    for (const NumberMember &n : kNumbers) {
        json_object *value = nullptr;
        if (!json_object_object_get_ex(root.get(), n.key, &value))
            throw refused(source, "\"" + std::string(n.key) +
                                      "\" is missing; a policy document has " + member_list());
        std::string why;
        auto number = whole_number(value, n.max, &why);
        if (!number) throw refused(source, "\"" + std::string(n.key) + "\": " + why);
        if (n.signed_field)
            doc.policy.*n.signed_field = static_cast<int32_t>(*number);
        else
            doc.policy.*n.count_field = static_cast<uint32_t>(*number);
    }
    const RETENTION_POLICY_CHECK check = check_policy(doc.policy);
    if (check.problems & RETENTION_PROBLEM_TYPE_BITS)
        throw refused(source, "\"policyType\": " +
                                  policy_problem_text(doc.policy, RETENTION_PROBLEM_TYPE_BITS));
    if (check.problems & RETENTION_PROBLEM_UNUSED_COUNT)
        throw refused(source, policy_problem_text(doc.policy, RETENTION_PROBLEM_UNUSED_COUNT));
    return doc;
}

// A plan's document may leave out its pair: the converter requires one, so an object without
// it is handed over with empty ones added. The values are json-c's parse of the text either
// way, so they read as the library reads them.
std::string with_pair(const std::string &text) {
    JsonOwner root(json_tokener_parse(text.c_str()));
    if (!root || json_object_get_type(root.get()) != json_type_object) return text;
    bool added = false;
    for (const char *key : kTexts) {
        if (json_object_object_get_ex(root.get(), key, nullptr)) continue;
        json_object *empty = json_object_new_string("");
        if (!empty || json_object_object_add(root.get(), key, empty) != 0) {
            json_object_put(empty);
            return text;
        }
        added = true;
    }
    return added ? json_object_to_json_string_ext(root.get(), JSON_C_TO_STRING_PLAIN) : text;
}

// The library's converter, and a reason in words where it records none.
PolicyDocument read_lenient(const std::string &given, const std::string &source, PairNeeded pair) {
    const std::string text = pair == PairNeeded::no ? with_pair(given) : given;
    PolicyDocument doc;
    char *prefix = nullptr;
    char *name = nullptr;
    clear_failure();
    int rc = DRAVRETENTIONJsonStrToPolicy(text.c_str(), &prefix, &name, &doc.policy);
    const drav::CoreString prefix_text(prefix);
    const drav::CoreString name_text(name);
    if (prefix) doc.prefix = prefix;
    if (name) doc.name = name;
    if (rc == 0) return doc;
    JsonOwner root(json_tokener_parse(text.c_str()));
    if (!root) throw ToolError(kExitFailure, source + ": not valid JSON");
    for (const std::string &key : member_names()) {
        if (!json_object_object_get_ex(root.get(), key.c_str(), nullptr))
            throw ToolError(kExitFailure,
                            source + ": not a policy document: \"" + key + "\" is missing");
    }
    throw ToolError(kExitFailure, source + ": not a policy document: " + failure_reason());
}

}  // namespace

PolicyDocument read_policy_document(const std::string &text, const std::string &source,
                                    DocumentReading reading, PairNeeded pair) {
    return reading == DocumentReading::strict ? read_strict(text, source, pair)
                                              : read_lenient(text, source, pair);
}

}  // namespace dravtool
