// Getting and setting a pair's records through their JSON documents (json_documents.h). The
// pair is held in two CoreStrings, so the strings that a conversion made are released on every
// way out, also after a failure that left only one; its names are checked once read.
#include "json/json_store.h"

#include <optional>

#include "base/retention_guards.h"
#include "base/status.h"
#include "json/json_documents.h"
#include "store/records.h"
#include "tree/pair_name.h"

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

// Runs operation on the pair that the document named, once its names are checked.
template <typename Operation>
Status on_pair(const NamedPair &named, Operation operation) {
    const std::optional<PairName> pair = PairName::checked(named.prefix.get(), named.name.get());
    return pair ? operation(*pair) : Status::error(CORE_ERR_BAD_ARGUMENT);
}

}  // namespace

Status get_policy_json(const char *request, char **json) noexcept {
    if (request == nullptr || json == nullptr || *json != nullptr)
        return Status::error(CORE_ERR_BAD_ARGUMENT);
    NamedPair pair;
    RETENTION_TRY(read_request(request, pair));
    RETENTION_POLICY policy{};
    RETENTION_TRY(
        on_pair(pair, [&](const PairName &checked) { return read_policy(checked, &policy); }));
    return policy_to_json(pair.prefix.get(), pair.name.get(), &policy, json);
}

Status get_timezone_json(const char *request, char **json) noexcept {
    if (request == nullptr || json == nullptr || *json != nullptr)
        return Status::error(CORE_ERR_BAD_ARGUMENT);
    NamedPair pair;
    RETENTION_TRY(read_request(request, pair));
    char buffer[RETENTION_TZ_BUF_SIZE] = {};
    RETENTION_TRY(
        on_pair(pair, [&](const PairName &checked) { return read_timezone(checked, buffer); }));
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
    return on_pair(pair, [&](const PairName &checked) { return write_policy(checked, &policy); });
}

Status set_timezone_json(const char *json) noexcept {
    if (json == nullptr) return Status::error(CORE_ERR_BAD_ARGUMENT);
    char *prefix = nullptr;
    char *name = nullptr;
    char buffer[RETENTION_TZ_BUF_SIZE] = {};
    const Status converted = json_to_timezone(json, &prefix, &name, buffer);
    const NamedPair pair{CoreString(prefix), CoreString(name)};
    if (!converted.is_ok()) return converted;
    return on_pair(pair, [&](const PairName &checked) { return write_timezone(checked, buffer); });
}

}  // namespace dravretention
