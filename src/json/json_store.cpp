// Getting and setting a pair's records through their JSON documents (json_documents.h). The
// pair is held in two CoreStrings, so the strings that a conversion made are released on every
// way out, also after a failure that left only one.
#include "base/retention_guards.h"
#include "base/status.h"
#include "json/json_documents.h"
#include "store/pair_store.h"

namespace dravretention {

namespace {

// The pair that a request or record document names, once read.
struct NamedPair {
    CoreString prefix;
    CoreString name;
};

// Reads the pair of a request document into pair.
Status read_request(const char *request, NamedPair &pair) {
    char *prefix = nullptr;
    char *name = nullptr;
    const Status parsed = parse_request(request, &prefix, &name);
    pair.prefix.reset(prefix);
    pair.name.reset(name);
    return parsed;
}

}  // namespace

Status get_policy_json(const char *request, char **json) noexcept {
    if (request == nullptr || json == nullptr || *json != nullptr)
        return Status::error(CORE_ERR_BAD_ARGUMENT);
    NamedPair pair;
    RETENTION_TRY(read_request(request, pair));
    RETENTION_POLICY policy{};
    RETENTION_TRY(read_policy(pair.prefix.get(), pair.name.get(), &policy));
    return policy_to_json(pair.prefix.get(), pair.name.get(), &policy, json);
}

Status get_timezone_json(const char *request, char **json) noexcept {
    if (request == nullptr || json == nullptr || *json != nullptr)
        return Status::error(CORE_ERR_BAD_ARGUMENT);
    NamedPair pair;
    RETENTION_TRY(read_request(request, pair));
    char buffer[RETENTION_TZ_BUF_SIZE] = {};
    RETENTION_TRY(read_timezone(pair.prefix.get(), pair.name.get(), buffer));
    return timezone_to_json(pair.prefix.get(), pair.name.get(), buffer, json);
}

Status set_policy_json(const char *json) noexcept {
    if (json == nullptr) return Status::error(CORE_ERR_BAD_ARGUMENT);
    char *prefix = nullptr;
    char *name = nullptr;
    RETENTION_POLICY policy{};
    const Status converted = json_to_policy(json, &prefix, &name, &policy);
    const NamedPair pair{CoreString(prefix), CoreString(name)};
    if (!converted.is_ok()) return converted;
    return write_policy(pair.prefix.get(), pair.name.get(), &policy);
}

Status set_timezone_json(const char *json) noexcept {
    if (json == nullptr) return Status::error(CORE_ERR_BAD_ARGUMENT);
    char *prefix = nullptr;
    char *name = nullptr;
    char buffer[RETENTION_TZ_BUF_SIZE] = {};
    const Status converted = json_to_timezone(json, &prefix, &name, buffer);
    const NamedPair pair{CoreString(prefix), CoreString(name)};
    if (!converted.is_ok()) return converted;
    return write_timezone(pair.prefix.get(), pair.name.get(), buffer);
}

}  // namespace dravretention
