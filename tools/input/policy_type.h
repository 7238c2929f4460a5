// The policy types that the tool takes: 0 (retention off) and the types made of the two rule
// bits, RETENTION_TYPE_PERIODIC (0x1) and RETENTION_TYPE_RECENT (0x4). The library takes any
// number, and reads 0x2 and 0x8 as rule bits that no rule has, so a type of 2 keeps nothing but
// the locked targets and one without a bit of 0xf keeps everything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dravtool {

// What is wrong with a policy type that holds bits other than the two rules', and what the
// library does with it; nothing for the types the tool takes.
std::optional<std::string> policy_type_problem(int32_t policy_type);

}  // namespace dravtool
