// The names that this machine holds: the pairs in the store and the zone names that a retention
// run can use, as `list` and the completion scripts offer them.
#pragma once

#include <string>
#include <vector>

namespace dravtool {

// The stored prefixes, the names stored under prefix, or the pairs as "PREFIX/NAME", sorted. A
// pair is stored when its directory holds a policy or a timezone record; names that a shell
// line cannot carry (control characters) are left out. Empty when the store cannot be read.
std::vector<std::string> stored_prefixes();
std::vector<std::string> stored_names(const std::string &prefix);
std::vector<std::string> stored_pairs();

// The zone names under the zone data directory (TZDIR, else /usr/share/zoneinfo) that the
// library's zone check accepts, sorted. Left out: the copies under posix/ and right/, the
// default rules posixrules and localtime, the machine's own zone whatever it is.
std::vector<std::string> zone_names();

}  // namespace dravtool
