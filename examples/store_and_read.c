/*
 * store_and_read: the library in a nutshell. Stores a retention policy and a timezone for the
 * pair ("example", "daily"), reads the policy back as JSON, then runs the retention over ten
 * daily snapshots held in memory and prints the ones that the policy does not retain.
 *
 * Build against an installed library:
 *   cc -std=c11 store_and_read.c $(pkg-config --cflags --libs dravretention)
 * It writes below /usr/drav/etc/dravretention and /tmp/dravretention, so it runs as root.
 */
#include <stdio.h>
#include <stdlib.h>

#include "dravretention.h"

#define SNAPSHOTS 10
#define DAY 86400u
#define MARCH_1_2024_0200_UTC 1709258400u

/* The listing function: hands the run a malloc'ed array, which the run frees. A real caller
 * lists its snapshots here; these are taken daily at 02:00 UTC from 1 to 10 March 2024, and a
 * user has locked the one of 5 March. */
static int list_targets(const char *name, RETENTION_TARGET **targets, uint32_t *count,
                        int32_t *extraDropNum) {
    (void)name;
    RETENTION_TARGET *array = calloc(SNAPSHOTS, sizeof *array);
    if (array == NULL) return -1;
    for (int i = 0; i < SNAPSHOTS; i++) {
        snprintf(array[i].id, sizeof array[i].id, "snap-2024-03-%02d", i + 1);
        array[i].time = MARCH_1_2024_0200_UTC + (uint64_t)i * DAY;
        array[i].user_lock = i + 1 == 5;
    }
    *targets = array;
    *count = SNAPSHOTS;
    *extraDropNum = 0;
    return 0;
}

/* Called once for each target that the policy does not retain, oldest first. */
static void not_retained(const char *name, const RETENTION_TARGET *target) {
    printf("%s: not retained: %s\n", name, target->id);
}

static int fail(const char *what) {
    fprintf(stderr, "store_and_read: %s failed (error 0x%04x)\n", what, (unsigned)DLIBCErrGet());
    return 1;
}

int main(void) {
    /* The periodic rules: the first snapshot of each of the 3 newest days and of the 2 newest
     * weeks (weeks start on Sunday), in the pair's local time. Locked snapshots and those of
     * the newest hour are always retained. */
    RETENTION_POLICY policy = {
        .policyType = RETENTION_TYPE_PERIODIC, .dailyRetainNum = 3, .weeklyRetainNum = 2};
    if (DRAVRETENTIONSetPolicyInfo("example", "daily", &policy) != 0)
        return fail("storing the policy");
    if (DRAVRETENTIONSetPolicyTimezone("example", "daily", "UTC0") != 0)
        return fail("storing the timezone");

    /* Strings that the library hands out are core strings: release them with DLIBCStrPut. */
    const char *request = "{\"prefix\": \"example\", \"name\": \"daily\"}";
    char *json = NULL;
    if (DRAVRETENTIONJsonGetPolicyInfo(request, &json) != 0) return fail("reading the policy");
    printf("stored policy: %s\n", json);
    DLIBCStrPut(json);

    /* The run reports through the function and also appends each id to the caller's list. */
    SZLIST *ids = DLIBCSzListAlloc(0);
    if (ids == NULL) return fail("allocating the id list");
    if (DRAVRETENTIONRunPolicy("example", "daily", list_targets, not_retained, &ids) != 0) {
        int status = fail("the retention run");
        DLIBCSzListFree(ids);
        return status;
    }
    printf("%d of %d snapshots not retained, the first: %s\n", (int)ids->count, SNAPSHOTS,
           ids->count > 0 ? DLIBCSzListGet(ids, 0) : "none");
    DLIBCSzListFree(ids);
    return 0;
}
