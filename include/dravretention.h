/*
 * dravretention.h - snapshot-retention policies: store them per (prefix, name) pair, decide
 * which snapshot targets a policy does not retain, and read and write policies as JSON.
 * The reference is the section-3 manual: see dravretention(3) for these conventions in full and
 * the family pages, and "man FUNCTION" for each function.
 *
 * Conventions (numbered as in dravretention(3)); a function's comment says where it departs:
 *  1. 0 success, -1 failure, 1 "not configured" (reads of a pair without a record); lock calls
 *     non-zero when held; path calls a new core string or NULL.
 *  2. Errors are recorded on the calling thread (DLIBCErrGet), never thrown; a bad argument
 *     records CORE_ERR_BAD_ARGUMENT first. A directory that cannot be made or is refused leaves
 *     the reason in errno alone (DLIBCErrGet() 0): clear errno first. Nothing retried or undone.
 *  3. A string out-parameter must be NULL on entry; strings handed out are core strings
 *     (DLIBCStrPut).
 *  4. Records, buffers and lists are the caller's; a listed target array passes to the run.
 *  5. Each pair has a policy and a timezone lock (/tmp/dravretention): shared for reads,
 *     exclusive for writes, policy first. Every wait and every call ends within
 *     CORE_LOCK_WAIT_MS and a small margin (else CORE_ERR_BUSY, EWOULDBLOCK); readers and writers
 *     take turns, and no waiter holds others off for long (dravretention(3)).
 *     A lock root that another user owns or may write is moved aside (to
 *     /tmp/dravretention.refused-*, logged at LOG_WARNING) and replaced by root's calls.
 *  6. Prefix, name and file are one path component each ("/", ".", ".." refused); an empty
 *     prefix or name, or ".removed-" and 16 hex digits, names no pair. No symlink in either
 *     tree is followed; records and lock files are reached only through the descriptor of the
 *     directory that one walk per tree opened, by /proc/self/fd (without /proc: CORE_ERR_IO,
 *     ENOSYS). A read changes nothing in the store, nor in the lock tree where the pair's lock
 *     directories and files stand as they should; else its locks make them, or give them group
 *     0 and mode 0600, as any lock does. A failed first write leaves no directory.
 *  7. Runs as root: files 0644, directories 0755, owner 0:0. No threads, and no state between
 *     calls but the environment as read (8) and the zones each thread read, which a call
 *     uses again only while their files are unchanged.
 *  8. The path, lock, record, rename, remove and JSON calls, the zone check and the plan may run
 *     on many threads at once (locks exclude threads as processes); the runs switch the
 *     process-wide TZ and run alone. TZ and TZDIR are read by each zone check, plan and run
 *     while the process has one thread; once it has started another, the values last read (or,
 *     if none were, those at its first such call) are kept for good: set them before starting
 *     threads; other threads may then change the environment. The plan's caller's zone
 *     (posixTz NULL or "") is that TZ (else /etc/localtime); a run's is the TZ in force.
 *  9. A store or lock directory owned by another user or writable by group or others is refused
 *     (EPERM), by reads and writes alike. Only calls of user 0 make anything under the roots:
 *     another user's call fails with EPERM where it would make something.
 */
#ifndef DRAVRETENTION_H
#define DRAVRETENTION_H

#include <stdint.h>

#include "dravcore.h"

#if defined(__GNUC__)
#define DRAVRETENTION_API __attribute__((visibility("default")))
#else
#define DRAVRETENTION_API
#endif

#ifdef __cplusplus
extern "C" {
#define DRAVRETENTION_NOEXCEPT noexcept
#else
#define DRAVRETENTION_NOEXCEPT
#endif

#define RETENTION_TZ_BUF_SIZE 80     /* every timezone buffer, NUL included */
#define RETENTION_TYPE_PERIODIC 0x1  /* hourly, daily, weekly, monthly and yearly rules */
#define RETENTION_TYPE_RECENT 0x4    /* the most recent recentlyRetainNum targets */
#define RETENTION_TYPE_RULE_BITS 0xf /* a policyType with none of these set retains all */
/* The latest time the periodic rules place (2038-01-19T03:14:07Z, the signed 32-bit range). */
#define RETENTION_PERIODIC_TIME_MAX 2147483647

typedef struct RETENTION_POLICY {
    int32_t policyType; /* 0: no retention; no RETENTION_TYPE_RULE_BITS set: retain all */
    uint32_t hourlyRetainNum;
    uint32_t dailyRetainNum;
    uint32_t weeklyRetainNum;
    uint32_t monthlyRetainNum;
    uint32_t yearlyRetainNum;
    uint32_t recentlyRetainNum;
} RETENTION_POLICY; /* 28 bytes */

typedef struct RETENTION_TARGET {
    char id[256];         /* NUL-terminated within the field; read at most 256 bytes */
    uint64_t time;        /* seconds since 1970-01-01 00:00:00 UTC */
    int32_t user_lock;    /* 1: locked by a user; any other value: not */
    int32_t app_lock;     /* 1: locked by an application; any other value: not */
    uint64_t caller_data; /* the caller's 8 bytes; the run never reads it */
} RETENTION_TARGET;       /* 280 bytes, offsets 0, 256, 264, 268, 272 */

/* Delivers the targets of name in a malloc'ed block (never NULL), returning 0 or non-zero on
 * failure; the run frees the block, also after a failure. See dravretention-run(3). */
typedef int (*RETENTION_LIST_TARGETS_FN)(const char *name, RETENTION_TARGET **targets,
                                         uint32_t *count, int32_t *extraDropNum);
/* Called once for each target not retained, oldest first; the record is valid during the call. */
typedef void (*RETENTION_NOT_RETAINED_FN)(const char *name, const RETENTION_TARGET *target);

/* ---- Store layout and paths, for any root: dravretention-paths(3) ---- */
/* root/prefix/name, composed unchanged; touches no file, takes no lock. */
DRAVRETENTION_API char *DRAVRETENTIONConfigDirGet(const char *root, const char *prefix,
                                                  const char *name) DRAVRETENTION_NOEXCEPT;
/* root/prefix/name/file, composed unchanged; touches no file, takes no lock. */
DRAVRETENTION_API char *DRAVRETENTIONConfigFileGet(const char *root, const char *prefix,
                                                   const char *name,
                                                   const char *file) DRAVRETENTION_NOEXCEPT;
/* Makes root, root/prefix and root/prefix/name, re-owns each to 0:0 and keeps its mode; stops
 * at the first failure and keeps what it made; never makes the root's parent. No lock. A caller
 * other than user 0, who could not re-own them, makes nothing (EPERM). */
DRAVRETENTION_API int DRAVRETENTIONEnsureConfigDirectories(const char *root, const char *prefix,
                                                           const char *name) DRAVRETENTION_NOEXCEPT;
/* Makes sure the section file at path holds section (hash: allocated, normally empty, never
 * NULL). No lock. */
DRAVRETENTION_API int DRAVRETENTIONEnsureSection(const char *path, const char *section,
                                                 SZHASH *hash) DRAVRETENTION_NOEXCEPT;

/* ---- Locks, mode CORE_LOCK_SHARED or CORE_LOCK_EXCLUSIVE: dravretention-locks(3) ----
 * Non-zero: held, *handle set; 0: not held, *handle untouched (set it to -1 first). */
/* The pair's policy lock. */
DRAVRETENTION_API int DRAVRETENTIONPolicyLock(const char *prefix, const char *name, int mode,
                                              int *handle) DRAVRETENTION_NOEXCEPT;
/* The pair's timezone lock. */
DRAVRETENTION_API int DRAVRETENTIONTimezoneLock(const char *prefix, const char *name, int mode,
                                                int *handle) DRAVRETENTION_NOEXCEPT;
/* Releases a lock of either kind; returns DLIBCFileUnlockByFile's result. */
DRAVRETENTION_API int DRAVRETENTIONUnlock(int handle) DRAVRETENTION_NOEXCEPT;

/* ---- Policy and timezone records: dravretention-records(3) ----
 * A write replaces its file whole in one atomic step; a damaged record fails (CORE_ERR_CORRUPT). */
/* May leave *policy partly written on -1. */
DRAVRETENTION_API int DRAVRETENTIONGetPolicyInfo(const char *prefix, const char *name,
                                                 RETENTION_POLICY *policy) DRAVRETENTION_NOEXCEPT;
/* No value is refused; every value reads back unchanged. */
DRAVRETENTION_API int DRAVRETENTIONSetPolicyInfo(
    const char *prefix, const char *name, const RETENTION_POLICY *policy) DRAVRETENTION_NOEXCEPT;
/* buffer: RETENTION_TZ_BUF_SIZE bytes, holding at least "" after any result but a bad argument;
 * -1 with the first 79 characters of a longer stored string. */
DRAVRETENTION_API int DRAVRETENTIONGetPolicyTimezone(const char *prefix, const char *name,
                                                     char *buffer) DRAVRETENTION_NOEXCEPT;
/* Stored byte for byte, unchecked; 80 or more characters cannot be read back whole. */
DRAVRETENTION_API int DRAVRETENTIONSetPolicyTimezone(const char *prefix, const char *name,
                                                     const char *timezone) DRAVRETENTION_NOEXCEPT;

/* ---- Rename and remove, all four or both locks exclusive: dravretention-rename(3) ---- */
/* Fails when oldName's directory is missing or newName's exists and is not empty; errno holds
 * the reason of the system call that failed. */
DRAVRETENTION_API int DRAVRETENTIONRenamePolicy(const char *prefix, const char *oldName,
                                                const char *newName) DRAVRETENTION_NOEXCEPT;
/* -1 unless all went: ENOENT for a pair with only a timezone (cleared away), ENOTEMPTY for a
 * directory that holds other files (it stays). */
DRAVRETENTION_API int DRAVRETENTIONRemovePolicy(const char *prefix,
                                                const char *name) DRAVRETENTION_NOEXCEPT;

/* ---- Retention runs and the plan: dravretention-run(3) ---- */
/* 0 also when the pair has no policy or policyType 0. ids may be NULL, else *ids a list that is
 * only appended to. Sets the process-wide TZ while its rules run (convention 8). */
DRAVRETENTION_API int DRAVRETENTIONRunPolicy(const char *prefix, const char *name,
                                             RETENTION_LIST_TARGETS_FN listTargets,
                                             RETENTION_NOT_RETAINED_FN notRetained,
                                             SZLIST **ids) DRAVRETENTION_NOEXCEPT;
/* DRAVRETENTIONRunPolicy with the within rule of DRAVRETENTIONPlanTargetsWithin: the stored
 * policy has no field for it, so the caller gives keepWithin (seconds; 0: no such rule). */
DRAVRETENTION_API int DRAVRETENTIONRunPolicyWithin(const char *prefix, const char *name,
                                                   uint64_t keepWithin,
                                                   RETENTION_LIST_TARGETS_FN listTargets,
                                                   RETENTION_NOT_RETAINED_FN notRetained,
                                                   SZLIST **ids) DRAVRETENTION_NOEXCEPT;
/* DRAVRETENTIONRunPolicy for each name in order, idLists NULL or one entry (or NULL) per name;
 * stops at the first failing run. */
DRAVRETENTION_API int DRAVRETENTIONRunPoliciesByIds(const char *prefix, const SZLIST *names,
                                                    RETENTION_LIST_TARGETS_FN listTargets,
                                                    RETENTION_NOT_RETAINED_FN notRetained,
                                                    SZLIST ***idLists) DRAVRETENTION_NOEXCEPT;

/* ---- Zone check: dravretention-zone(3) ---- */
/* 0 when a retention run can use posixTz as a pair's timezone, else -1 with
 * CORE_ERR_BAD_ARGUMENT. No lock. */
DRAVRETENTION_API int DRAVRETENTIONCheckTimezone(const char *posixTz) DRAVRETENTION_NOEXCEPT;

/* ---- The plan, a policy and targets held in memory: dravretention-run(3) ---- */
/* The reason bits of DRAVRETENTIONPlanTargets: why a target is retained; a word of 0 means
 * that it is not. A retained target may have several. */
#define RETENTION_REASON_HOURLY 0x0001u      /* starts one of the newest hourlyRetainNum hours */
#define RETENTION_REASON_DAILY 0x0002u       /* ... of the newest dailyRetainNum days */
#define RETENTION_REASON_WEEKLY 0x0004u      /* ... of the newest weeklyRetainNum weeks */
#define RETENTION_REASON_MONTHLY 0x0008u     /* ... of the newest monthlyRetainNum months */
#define RETENTION_REASON_YEARLY 0x0010u      /* ... of the newest yearlyRetainNum years */
#define RETENTION_REASON_RECENT 0x0020u      /* one of the newest recentlyRetainNum */
#define RETENTION_REASON_LOCKED 0x0040u      /* user_lock or app_lock is 1 */
#define RETENTION_REASON_NEWEST_HOUR 0x0080u /* less than an hour older than the newest */
#define RETENTION_REASON_ALL 0x0100u         /* the policy keeps everything */
#define RETENTION_REASON_WITHIN 0x0200u      /* less than keepWithin older than the newest */
/* reasons[i] receives the bits of targets[i], as a run would decide; no store, no lock, no log,
 * no privilege. posixTz NULL or "": the caller's local time. -1 leaves reasons untouched. */
DRAVRETENTION_API int DRAVRETENTIONPlanTargets(const RETENTION_POLICY *policy, const char *posixTz,
                                               int32_t extraDropNum,
                                               const RETENTION_TARGET *targets, uint32_t count,
                                               uint32_t *reasons) DRAVRETENTION_NOEXCEPT;
/* DRAVRETENTIONPlanTargets with the within rule: every target less than keepWithin seconds older
 * than the newest is retained (RETENTION_REASON_WITHIN) whatever the other rules say, and the
 * extra drop passes it over as it passes over a locked one. keepWithin 0: no such rule. */
DRAVRETENTION_API int DRAVRETENTIONPlanTargetsWithin(
    const RETENTION_POLICY *policy, const char *posixTz, int32_t extraDropNum, uint64_t keepWithin,
    const RETENTION_TARGET *targets, uint32_t count, uint32_t *reasons) DRAVRETENTION_NOEXCEPT;
/* A static text that names an error code ("unknown error code" for others); never NULL. See
 * dravretention-zone(3). */
DRAVRETENTION_API const char *DRAVRETENTIONErrorName(int code) DRAVRETENTION_NOEXCEPT;

/* ---- Guards: what a policy, a plan, a target list or a zone does that its author may not
 * mean, in words that every front end shares: dravretention-guards(3) ----
 * No store, no lock, no log, no privilege; text NULL, or the address of a NULL pointer that
 * receives a core string only when there is something to say. */
#define RETENTION_PROBLEM_TYPE_BITS 0x0001u     /* policyType holds a bit other than 0x1, 0x4 */
#define RETENTION_PROBLEM_UNUSED_COUNT 0x0002u  /* a count whose rule policyType leaves off */
#define RETENTION_PROBLEM_KEEPS_NOTHING 0x0004u /* rules on, but no rule, or their counts all 0 */
#define RETENTION_PROBLEM_EXTRA_DROP 0x0008u    /* the extra drop gives up what the rules keep */
#define RETENTION_PROBLEM_PRUNES_ALL 0x0010u    /* every unlocked target but the newest hour's */
#define RETENTION_PROBLEM_PRUNES_NEWEST 0x0020u /* the newest target is not retained */
#define RETENTION_PROBLEM_DUPLICATE_ID 0x0040u  /* two targets have one id */

typedef struct RETENTION_POLICY_CHECK {
    uint32_t problems;     /* RETENTION_PROBLEM_TYPE_BITS, _UNUSED_COUNT, _KEEPS_NOTHING */
    uint32_t unusedCounts; /* RETENTION_REASON_HOURLY ... _RECENT: counts of rules that are off */
} RETENTION_POLICY_CHECK;  /* 8 bytes */

typedef struct RETENTION_PLAN_CHECK {
    uint32_t problems;       /* _PRUNES_ALL and/or _PRUNES_NEWEST, with the cause: _TYPE_BITS,
                                _EXTRA_DROP or _KEEPS_NOTHING; 0: the plan keeps what it should */
    uint32_t unlocked;       /* the unlocked targets */
    uint32_t unlockedPruned; /* of them, those not retained */
    uint32_t keptByRules;    /* of them, those retained before the extra drop */
    uint32_t newest;         /* the index of the newest target, the last in the run's order */
} RETENTION_PLAN_CHECK;      /* 20 bytes */

/* The problems of a policy that a front end is about to store or apply. givenCounts: the
 * RETENTION_REASON_* bits of counts set explicitly, also to 0 (a count above 0 is given). */
DRAVRETENTION_API int DRAVRETENTIONCheckPolicy(const RETENTION_POLICY *policy, uint32_t givenCounts,
                                               RETENTION_POLICY_CHECK *check)
    DRAVRETENTION_NOEXCEPT;
/* *text: the sentence that states one problem bit of the policy, with its values; -1 with
 * CORE_ERR_BAD_ARGUMENT for a bit that the policy does not have. */
DRAVRETENTION_API int DRAVRETENTIONDescribePolicyProblem(const RETENTION_POLICY *policy,
                                                         uint32_t givenCounts, uint32_t problem,
                                                         char **text) DRAVRETENTION_NOEXCEPT;
/* Whether a plan or run prunes every unlocked target, every one but the newest hour's, or the
 * newest, and why. reasons: DRAVRETENTIONPlanTargets' words of targets without the extra drop;
 * verdict: with it (NULL: reasons). A target whose verdict word is 0 is not retained. */
DRAVRETENTION_API int DRAVRETENTIONCheckPlan(const RETENTION_POLICY *policy, int32_t extraDropNum,
                                             const RETENTION_TARGET *targets, uint32_t count,
                                             const uint32_t *reasons, const uint32_t *verdict,
                                             RETENTION_PLAN_CHECK *check,
                                             char **text) DRAVRETENTION_NOEXCEPT;
/* RETENTION_PROBLEM_DUPLICATE_ID in *problems when two targets have one id: *first and *second
 * the indexes of the earliest repeat (first < second); else 0, and both UINT32_MAX. */
DRAVRETENTION_API int DRAVRETENTIONCheckTargetIds(const RETENTION_TARGET *targets, uint32_t count,
                                                  uint32_t *problems, uint32_t *first,
                                                  uint32_t *second) DRAVRETENTION_NOEXCEPT;
/* *text: why a retention run cannot use posixTz and what to give instead (the nearest zone
 * names under the zone data directory); left NULL when it can (DRAVRETENTIONCheckTimezone). */
DRAVRETENTION_API int DRAVRETENTIONDescribeTimezone(const char *posixTz,
                                                    char **text) DRAVRETENTION_NOEXCEPT;
/* A static text that names one problem bit ("unknown problem" for others); never NULL. */
DRAVRETENTION_API const char *DRAVRETENTIONGetProblemName(uint32_t problem) DRAVRETENTION_NOEXCEPT;

/* ---- JSON documents and JSON get and set: dravretention-json(3) ----
 * Readers fail with nothing recorded on a text that does not parse or a missing member. */
/* *json: a new policy document. The four converters take no lock and touch no file. */
DRAVRETENTION_API int DRAVRETENTIONPolicyToJsonStr(const char *prefix, const char *name,
                                                   const RETENTION_POLICY *policy,
                                                   char **json) DRAVRETENTION_NOEXCEPT;
/* *json: a new timezone document. */
DRAVRETENTION_API int DRAVRETENTIONPolicyTimezoneToJsonStr(const char *prefix, const char *name,
                                                           const char *posixTz,
                                                           char **json) DRAVRETENTION_NOEXCEPT;
/* *prefix and *name may hold strings after a failure: release them. */
DRAVRETENTION_API int DRAVRETENTIONJsonStrToPolicy(const char *json, char **prefix, char **name,
                                                   RETENTION_POLICY *policy) DRAVRETENTION_NOEXCEPT;
/* posixTz: RETENTION_TZ_BUF_SIZE bytes; *prefix and *name as above. */
DRAVRETENTION_API int DRAVRETENTIONJsonStrToPolicyTimezone(const char *json, char **prefix,
                                                           char **name,
                                                           char *posixTz) DRAVRETENTION_NOEXCEPT;
/* request: any object with "prefix" and "name"; *json left NULL on 1 and -1. */
DRAVRETENTION_API int DRAVRETENTIONJsonGetPolicyInfo(const char *request,
                                                     char **json) DRAVRETENTION_NOEXCEPT;
/* The same for the timezone document. */
DRAVRETENTION_API int DRAVRETENTIONJsonGetPolicyTimezone(const char *request,
                                                         char **json) DRAVRETENTION_NOEXCEPT;
/* Never 1; stores nothing when a member is missing. */
DRAVRETENTION_API int DRAVRETENTIONJsonSetPolicyInfo(const char *json) DRAVRETENTION_NOEXCEPT;
/* Never 1; "posixTz" cut to 79 characters. */
DRAVRETENTION_API int DRAVRETENTIONJsonSetPolicyTimezone(const char *json) DRAVRETENTION_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DRAVRETENTION_H */
