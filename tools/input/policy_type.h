// The problems of a policy as the library's guards find and word them (dravretention-guards(3)):
// a policy type with bits of no rule, a count whose rule is off, rules that keep nothing. The
// tool takes 0 (retention off) and the types made of the two rule bits, RETENTION_TYPE_PERIODIC
// (0x1) and RETENTION_TYPE_RECENT (0x4); the library takes any number, and reads 0x2 and 0x8 as
// rule bits that no rule has, so a type of 2 keeps nothing but the locked targets and one
// without a bit of 0xf keeps everything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dravretention.h"

namespace dravtool {

// The library's check of policy (givenCounts as DRAVRETENTIONCheckPolicy takes it).
RETENTION_POLICY_CHECK check_policy(const RETENTION_POLICY &policy, uint32_t given_counts = 0);

// The library's sentence for one problem bit that check_policy found.
std::string policy_problem_text(const RETENTION_POLICY &policy, uint32_t problem,
                                uint32_t given_counts = 0);

// What is wrong with a policy type that holds bits other than the two rules', and what the
// library does with it; nothing for the types the tool takes.
std::optional<std::string> policy_type_problem(int32_t policy_type);

}  // namespace dravtool
