// The JSON documents of a pair's two records. Strings handed to the caller are new core strings.
#pragma once

#include "base/status.h"
#include "dravretention.h"

namespace dravretention {

// A record's document: "prefix", "name", then the record's members.
Status policy_to_json(const char *prefix, const char *name, const RETENTION_POLICY *policy,
                      char **json) noexcept;
Status timezone_to_json(const char *prefix, const char *name, const char *posixTz,
                        char **json) noexcept;

// Reads a record's document into new core strings *prefix and *name (both null before) and
// the caller's record. A failure may leave *prefix, *name and some of the record's fields
// written.
Status json_to_policy(const char *json, char **prefix, char **name,
                      RETENTION_POLICY *policy) noexcept;
Status json_to_timezone(const char *json, char **prefix, char **name, char *posixTz) noexcept;

// Reads the pair that a request document names into new core strings *prefix and *name (both
// null before); every other member is ignored. A failure may leave *prefix written.
Status parse_request(const char *text, char **prefix, char **name) noexcept;

}  // namespace dravretention
