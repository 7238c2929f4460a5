// Stores a policy (through JSON), runs a retention over a few targets and prints the verdict;
// built against an installed dravretention by tests/scripts/install_consume.sh.
#include <dravretention.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

struct Snapshot {
    const char *id;
    std::uint64_t time;
    bool locked;
};

// Hourly snapshots from 2024-06-01 00:00 UTC; the recent rule keeps the three newest, and the
// locked one is kept whatever the rules say.
constexpr Snapshot kSnapshots[] = {
    {"h00", 1717200000, false}, {"h01", 1717203600, true},  {"h02", 1717207200, false},
    {"h03", 1717210800, false}, {"h04", 1717214400, false}, {"h05", 1717218000, false},
};
constexpr std::uint32_t kCount = sizeof kSnapshots / sizeof kSnapshots[0];

int list_targets(const char *, RETENTION_TARGET **targets, std::uint32_t *count,
                 std::int32_t *extraDropNum) noexcept {
    // The run frees the array with free(), so it comes from malloc.
    auto *array = static_cast<RETENTION_TARGET *>(std::calloc(kCount, sizeof(RETENTION_TARGET)));
    if (array == nullptr) return -1;
    // Delivered newest first: the run sorts by time itself.
    for (std::uint32_t i = 0; i < kCount; ++i) {
        const Snapshot &s = kSnapshots[kCount - 1 - i];
        std::snprintf(array[i].id, sizeof array[i].id, "%s", s.id);
        array[i].time = s.time;
        array[i].app_lock = s.locked ? 1 : 0;
    }
    *targets = array;
    *count = kCount;
    *extraDropNum = 0;
    return 0;
}

void not_retained(const char *name, const RETENTION_TARGET *target) noexcept {
    std::printf("%s: prune %s\n", name, target->id);
}

}  // namespace

int main() {
    const char *policy = R"({"prefix": "consumer", "name": "hourly", "policyType": 4,
        "hourly": 0, "daily": 0, "weekly": 0, "monthly": 0, "yearly": 0, "recently": 3})";
    if (DRAVRETENTIONJsonSetPolicyInfo(policy) != 0) {
        std::fprintf(stderr, "consumer: storing the policy failed (0x%04x)\n", DLIBCErrGet());
        return 1;
    }
    SZLIST *ids = DLIBCSzListAlloc(0);
    if (ids == nullptr) return 1;
    int rc = DRAVRETENTIONRunPolicy("consumer", "hourly", list_targets, not_retained, &ids);
    if (rc != 0) {
        std::fprintf(stderr, "consumer: the retention run failed (0x%04x)\n", DLIBCErrGet());
        DLIBCSzListFree(ids);
        return 1;
    }
    std::printf("pruned %d of %u:", ids->count, kCount);
    for (int i = 0; i < ids->count; ++i) std::printf(" %s", DLIBCSzListGet(ids, i));
    std::printf("\n");
    DLIBCSzListFree(ids);
    return 0;
}
