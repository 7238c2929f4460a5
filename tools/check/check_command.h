// `dravretention check`: its options, and the command's answer in the monitoring plugins'
// language also when it cannot look (an unreadable listing, a bad option): UNKNOWN, exit 3.
#pragma once

#include <string>

namespace dravtool {

// The exit status of a check that could not look.
inline constexpr int kCheckUnknown = 3;

// Prints the UNKNOWN line of a `check` command line that the parser refused (message: the
// usage error, without "dravretention: ") and returns its exit status, 3.
int check_usage_error(const std::string &message);

}  // namespace dravtool
