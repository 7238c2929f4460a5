// The names that this machine holds: the pairs in the store and the zone names that a retention
// run can use, as `list` and the completion scripts offer them.
#pragma once

#include <string>
#include <vector>

namespace dravtool {

// The stored prefixes, the names stored under prefix, or the pairs as "PREFIX/NAME", sorted. A
// pair is stored when its directory holds a policy or a timezone record; names that a shell
// line cannot carry (control characters) are left out. Empty when the store cannot be read.
// A record counts when it is a regular file; with any_type (list, which says why a record
// cannot be read) one of another file type counts too.
std::vector<std::string> stored_prefixes(bool any_type = false);
std::vector<std::string> stored_names(const std::string &prefix, bool any_type = false);
std::vector<std::string> stored_pairs(bool any_type = false);

// The zone names under the zone data directory (TZDIR, else /usr/share/zoneinfo) that the
// library's zone check accepts, sorted. Left out: the copies under posix/ and right/, the
// default rules posixrules and localtime, the machine's own zone whatever it is.
std::vector<std::string> zone_names();

}  // namespace dravtool
