// The plan: a policy applied to a list of targets by the library's public plan, with the
// reasons of every target, and nothing read from or written to the store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dravretention.h"

namespace dravtool {

struct PlanRequest {
    RETENTION_POLICY policy{};
    std::string timezone;     // POSIX TZ; empty: the process's own local time
    std::string zone_source;  // where a given zone comes from, for the output; may be empty
    int32_t extra_drop = 0;
    uint64_t keep_within = 0;               // the within rule's seconds; 0: none
    std::vector<RETENTION_TARGET> targets;  // caller_data: their listing order (parse_targets)
};

struct Plan {
    RETENTION_POLICY policy{};
    std::string timezone;
    std::string zone_source;
    int32_t extra_drop = 0;
    uint64_t keep_within = 0;
    bool retention_off = false;             // policyType 0: a retention run stops before it decides
    std::vector<RETENTION_TARGET> targets;  // oldest first
    std::vector<uint32_t> verdict;          // RETENTION_REASON_* bits per target; 0: pruned
    std::vector<uint32_t> reasons;          // the same before the extra drop

    bool kept(size_t i) const { return verdict[i] != 0; }
    size_t kept_count() const;
};

// A reason bit and the word that names it in the output.
struct ReasonName {
    uint32_t bit;
    const char *name;
};
// Every reason that keeps a target, in the order the output lists them.
const std::vector<ReasonName> &reason_names();

// Reason bits as words, in the order of reason_names(); "off" when retention is off.
std::vector<std::string> reason_words(uint32_t reasons, bool retention_off);
// The reasons of target i as words.
std::vector<std::string> reason_words(const Plan &plan, size_t i);
bool dropped(const Plan &plan, size_t i);

// The within rule in words for a summary, "; keep within 2d", or "" when there is none.
std::string keep_within_text(const Plan &plan);

// Sorts the targets and decides with the library's plan. Throws ToolError when it fails.
Plan make_plan(PlanRequest request);

}  // namespace dravtool
