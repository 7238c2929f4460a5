// Getting and setting a pair's records through their JSON documents (json_documents.h).
// Strings handed to the caller are new core strings.
#pragma once

#include "base/status.h"

namespace dravretention {

// The record of the pair that a request document names, as its document; not_configured when
// the pair has no such record.
Status get_policy_json(const char *request, char **json) noexcept;
Status get_timezone_json(const char *request, char **json) noexcept;
// Stores the record that a document holds, for the pair it names.
Status set_policy_json(const char *json) noexcept;
Status set_timezone_json(const char *json) noexcept;

}  // namespace dravretention
