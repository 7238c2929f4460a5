// The JSON documents of the two records (json_documents.h). Parsing and building go through
// json-c; every object that a call parses or builds is owned by a JsonOwner, so each way out
// releases it. Strings handed to the caller are core strings made with "%s".
#include "json/json_documents.h"

#include <json-c/json.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/status.h"
#include "json_owner.h"
#include "policy_fields.h"

namespace dravretention {

namespace {

using drav::JsonOwner;
using drav::kNameMember;
using drav::kPolicyTypeKey;
using drav::kPosixTzKey;
using drav::kPrefixMember;

// Looks a member up at the top level of a parsed value. A value that is not an object has no
// members. The member's value may be null (a JSON null).
bool find_member(json_object *object, const char *key, json_object **value) {
    *value = nullptr;
    return json_object_object_get_ex(object, key, value) == 1;
}

// A text member as json-c's string form of its value: the contents of a string, the JSON text
// of any other value. A failure when it is missing or a JSON null (read like a missing member, so a
// null never turns silently into an empty prefix, name or timezone; nothing recorded), or when
// a string holds a NUL: as a C string it would stop early and name another pair or zone
// (CORE_ERR_BAD_ARGUMENT recorded).
Status read_text(json_object *object, const char *key, const char **text) {
    json_object *value = nullptr;
    *text = nullptr;
    if (!find_member(object, key, &value)) return Status::failed();
    const char *string = json_object_get_string(value);
    if (string == nullptr) return Status::failed();
    if (json_object_get_type(value) == json_type_string &&
        static_cast<size_t>(json_object_get_string_len(value)) != std::strlen(string))
        return Status::error(CORE_ERR_BAD_ARGUMENT);
    *text = string;
    return Status::ok();
}

// A member as a signed 32-bit integer, as json_object_get_int converts it. A non-finite double
// never reaches the getter (its conversion of a NaN is undefined): NaN reads as 0 and an
// infinity as the getter's own clamp, as it treats 1e400.
int32_t read_int32(json_object *value) {
    if (json_object_get_type(value) == json_type_double) {
        const double number = json_object_get_double(value);
        if (std::isnan(number)) return 0;
        if (std::isinf(number)) return number > 0 ? INT32_MAX : INT32_MIN;
    }
    return json_object_get_int(value);
}

// A count: the low 32 bits of json_object_get_int64, so -1 reads as 4294967295 and 4294967296
// as 0. Non-finite doubles as for read_int32, with the 64-bit getter's clamp.
uint32_t read_count(json_object *value) {
    int64_t number = 0;
    const bool is_double = json_object_get_type(value) == json_type_double;
    const double d = is_double ? json_object_get_double(value) : 0.0;
    if (is_double && std::isnan(d))
        number = 0;
    else if (is_double && std::isinf(d))
        number = d > 0 ? INT64_MAX : INT64_MIN;
    else
        number = json_object_get_int64(value);
    return static_cast<uint32_t>(static_cast<uint64_t>(number));
}

// Adds a new value under key; the object takes it over. A value that could not be made, or
// that the object could not take, fails the document.
bool add_member(json_object *object, const char *key, json_object *value) {
    if (value == nullptr) return false;
    if (json_object_object_add(object, key, value) != 0) {
        json_object_put(value);
        return false;
    }
    return true;
}

// A new core string in *out holding text; a failure when it cannot be made.
Status copy_out(const char *text, char **out) {
    *out = DLIBCStrGet("%s", text);
    return *out != nullptr ? Status::ok() : Status::failed();
}

// Serialises a finished document into a new core string in *json.
Status hand_out(json_object *document, char **json) {
    const char *text = json_object_to_json_string(document);
    if (text == nullptr) return Status::failed();
    return copy_out(text, json);
}

// Reads "prefix" and then "name" into new core strings. When "name" fails, *prefix keeps its
// string for the caller to release.
Status read_pair(json_object *object, char **prefix, char **name) {
    if (object == nullptr || prefix == nullptr || name == nullptr || *prefix != nullptr ||
        *name != nullptr)
        return Status::error(CORE_ERR_BAD_ARGUMENT);
    const char *text = nullptr;
    RETENTION_TRY(read_text(object, kPrefixMember, &text));
    RETENTION_TRY(copy_out(text, prefix));
    RETENTION_TRY(read_text(object, kNameMember, &text));
    return copy_out(text, name);
}

// A new document holding the pair's "prefix" and "name", the members every document starts
// with; null when an object cannot be made.
JsonOwner new_pair_document(const char *prefix, const char *name) {
    JsonOwner document(json_object_new_object());
    if (!document || !add_member(document.get(), kPrefixMember, json_object_new_string(prefix)) ||
        !add_member(document.get(), kNameMember, json_object_new_string(name)))
        return nullptr;
    return document;
}

}  // namespace

Status policy_to_json(const char *prefix, const char *name, const RETENTION_POLICY *policy,
                      char **json) noexcept {
    if (prefix == nullptr || name == nullptr || policy == nullptr || json == nullptr ||
        *json != nullptr)
        return Status::error(CORE_ERR_BAD_ARGUMENT);
    JsonOwner document = new_pair_document(prefix, name);
    if (!document) return Status::failed();
    json_object *object = document.get();
    if (!add_member(object, kPolicyTypeKey, json_object_new_int(policy->policyType)))
        return Status::failed();
    for (const drav::CountField &count : drav::kCountFields) {
        // Widened without sign, so 4294967295 is written as such and never as -1.
        const auto value = static_cast<int64_t>(policy->*count.member);
        if (!add_member(object, count.json_member, json_object_new_int64(value)))
            return Status::failed();
    }
    return hand_out(object, json);
}

Status timezone_to_json(const char *prefix, const char *name, const char *posixTz,
                        char **json) noexcept {
    if (prefix == nullptr || name == nullptr || posixTz == nullptr || json == nullptr ||
        *json != nullptr)
        return Status::error(CORE_ERR_BAD_ARGUMENT);
    JsonOwner document = new_pair_document(prefix, name);
    if (!document) return Status::failed();
    json_object *object = document.get();
    if (!add_member(object, kPosixTzKey, json_object_new_string(posixTz))) return Status::failed();
    return hand_out(object, json);
}

// Fills the caller's record member by member, in the record's order, and stops at the first
// missing member: the fields before it stay written.
Status json_to_policy(const char *json, char **prefix, char **name,
                      RETENTION_POLICY *policy) noexcept {
    if (json == nullptr || prefix == nullptr || name == nullptr || *prefix != nullptr ||
        *name != nullptr || policy == nullptr)
        return Status::error(CORE_ERR_BAD_ARGUMENT);
    JsonOwner document(json_tokener_parse(json));
    if (!document) return Status::failed();
    json_object *object = document.get();
    RETENTION_TRY(read_pair(object, prefix, name));
    json_object *value = nullptr;
    if (!find_member(object, kPolicyTypeKey, &value)) return Status::failed();
    policy->policyType = read_int32(value);
    for (const drav::CountField &count : drav::kCountFields) {
        if (!find_member(object, count.json_member, &value)) return Status::failed();
        policy->*count.member = read_count(value);
    }
    return Status::ok();
}

Status json_to_timezone(const char *json, char **prefix, char **name, char *posixTz) noexcept {
    if (json == nullptr || prefix == nullptr || name == nullptr || *prefix != nullptr ||
        *name != nullptr || posixTz == nullptr)
        return Status::error(CORE_ERR_BAD_ARGUMENT);
    JsonOwner document(json_tokener_parse(json));
    if (!document) return Status::failed();
    json_object *object = document.get();
    RETENTION_TRY(read_pair(object, prefix, name));
    const char *text = nullptr;
    RETENTION_TRY(read_text(object, kPosixTzKey, &text));
    // The buffer's size bounds the copy: a longer timezone is cut to its first 79 characters.
    std::snprintf(posixTz, RETENTION_TZ_BUF_SIZE, "%s", text);
    return Status::ok();
}

// Reads the pair that a request document names; every other member is ignored.
Status parse_request(const char *text, char **prefix, char **name) noexcept {
    JsonOwner request(json_tokener_parse(text));
    if (!request) return Status::failed();
    return read_pair(request.get(), prefix, name);
}

}  // namespace dravretention
