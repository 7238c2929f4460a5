// The stable names of the problem bits, as DRAVRETENTIONErrorName names the error codes: the
// bit's name and what it means, for messages and logs that a script may match.
#include "guards/problem_names.h"

#include "dravretention.h"

namespace dravretention {

const char *problem_name(uint32_t problem) noexcept {
    switch (problem) {
        case 0:
            return "no problem";
        case RETENTION_PROBLEM_TYPE_BITS:
            return "RETENTION_PROBLEM_TYPE_BITS: the policy type holds bits that are no rule";
        case RETENTION_PROBLEM_UNUSED_COUNT:
            return "RETENTION_PROBLEM_UNUSED_COUNT: a count has no effect, its rule is off";
        case RETENTION_PROBLEM_KEEPS_NOTHING:
            return "RETENTION_PROBLEM_KEEPS_NOTHING: the rules keep nothing";
        case RETENTION_PROBLEM_EXTRA_DROP:
            return "RETENTION_PROBLEM_EXTRA_DROP: the extra drop gives up what the rules keep";
        case RETENTION_PROBLEM_PRUNES_ALL:
            return "RETENTION_PROBLEM_PRUNES_ALL: every unlocked target is pruned";
        case RETENTION_PROBLEM_PRUNES_NEWEST:
            return "RETENTION_PROBLEM_PRUNES_NEWEST: the newest target is pruned";
        case RETENTION_PROBLEM_DUPLICATE_ID:
            return "RETENTION_PROBLEM_DUPLICATE_ID: two targets have one id";
        default:
            return "unknown problem";
    }
}

}  // namespace dravretention
