// The shared part of the commands on a stored pair.
#include "store/stored_pair.h"

#include <json-c/json.h>

#include <iostream>

#include "core_string.h"
#include "input/pair_names.h"
#include "policy_fields.h"
#include "support/json_output.h"

namespace dravtool {

namespace {

// The JSON request {"prefix": ..., "name": ...} of the library's JSON gets.
std::string request_document(const std::string &prefix, const std::string &name) {
    JsonOwner request(json_object_new_object());
    if (!request) throw ToolError(kExitFailure, "out of memory");
    // The request takes over each string added to it, so it alone needs an owner. The lengths are
    // passed, so a NUL byte inside a prefix or name does not cut it short.
    json_object_object_add(
        request.get(), drav::kPrefixMember,
        json_object_new_string_len(prefix.data(), static_cast<int>(prefix.size())));
    json_object_object_add(request.get(), drav::kNameMember,
                           json_object_new_string_len(name.data(), static_cast<int>(name.size())));
    const char *text = json_object_to_json_string(request.get());
    if (!text) throw ToolError(kExitFailure, "out of memory");
    // The text belongs to the request object and goes away with it; the returned std::string
    // copies it before request is destroyed.
    return text;
}

}  // namespace

void add_pair_options(CLI::App *command, std::string &prefix, std::string &name) {
    command->add_option("prefix", prefix, "Prefix of the pair")->type_name("PREFIX")->required();
    command->add_option("name", name, "Name of the pair")->type_name("NAME")->required();
}

ToolError not_configured(const std::string &prefix, const std::string &name, const char *what) {
    return ToolError(kExitNotConfigured,
                     pair_text(prefix, name) + " is not configured (" + what + ")");
}

int print_json_record(const std::string &prefix, const std::string &name, JsonGet get,
                      const std::string &record) {
    const std::string request = request_document(prefix, name);
    char *json = nullptr;
    clear_failure();
    int rc = get(request.c_str(), &json);
    // Takes the document over before rc is looked at, so that the throws below release it too.
    const drav::CoreString owner(json);
    // A result of 1 means nothing is stored, which gets its own exit status: with record
    // "timezone" the message ends in "is not configured (no timezone stored)".
    if (rc == 1) throw not_configured(prefix, name, ("no " + record + " stored").c_str());
    if (rc != 0)
        throw failed("cannot read the " + record + " of " + pair_text(prefix, name), prefix, name);
    std::cout << json << '\n';
    return kExitOk;
}

bool has_records(const std::string &prefix, const std::string &name, const std::string &what) {
    RETENTION_POLICY policy{};
    clear_failure();
    int rc = DRAVRETENTIONGetPolicyInfo(prefix.c_str(), name.c_str(), &policy);
    // Only a refused argument throws. A failure with another error code goes on to the next line,
    // where anything but 1 counts as stored.
    if (rc == -1 && DLIBCErrGet() == CORE_ERR_BAD_ARGUMENT) throw failed(what);
    if (rc != 1) return true;
    char zone[RETENTION_TZ_BUF_SIZE] = {};
    clear_failure();
    // Reached only when no policy is stored. If this gives 1 too, the pair has nothing and the
    // result is false; 0 or a failure gives true.
    rc = DRAVRETENTIONGetPolicyTimezone(prefix.c_str(), name.c_str(), zone);
    return rc != 1;
}

}  // namespace dravtool
