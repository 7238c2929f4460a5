/*
 * dravretention.h - snapshot-retention policies: store them per (prefix, name) pair, decide
 * which snapshot targets a policy does not retain, and read and write policies as JSON.
 *
 * Conventions that hold for every function below, unless its comment says otherwise:
 *  1. Results: 0 on success, -1 on failure. The two store reads and the two JSON reads also
 *     return 1, "not configured", when the pair has no stored record. Lock calls return
 *     non-zero when the lock is held and 0 when it is not; path calls a new core string or NULL.
 *  2. Errors are recorded on the calling thread (DLIBCErrGet), never thrown. A failed argument
 *     check (a NULL, a string out-parameter that is not NULL on entry, a prefix, name or file
 *     that breaks rule 6) records CORE_ERR_BAD_ARGUMENT before anything else happens; other
 *     failures leave the code of the call that failed.
 *  3. A string out-parameter is the address of the caller's pointer, which must be NULL on
 *     entry. Strings handed out are core strings: release them with DLIBCStrPut.
 *  4. Records, buffers and lists belong to the caller. The target array that a listing function
 *     delivers passes to the retention run, which frees it.
 *  5. Locks: each pair has a policy lock and a timezone lock (files under /tmp/dravretention).
 *     Reads hold them shared, writes exclusive, for the whole call; a call that needs both
 *     takes the policy lock first. A lock wait is bounded (CORE_LOCK_WAIT_MS).
 *  6. Prefix, name and file are each used as one path component: one that contains "/" or is
 *     "." or ".." is refused as a bad argument. An empty one is allowed and names the directory
 *     it stands in.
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

#define RETENTION_TZ_BUF_SIZE 80 /* every timezone buffer, NUL included */
#define RETENTION_TYPE_PERIODIC 0x1 /* hourly, daily, weekly, monthly and yearly rules */
#define RETENTION_TYPE_RECENT 0x4   /* the most recent recentlyRetainNum targets */

typedef struct RETENTION_POLICY {
    int32_t policyType; /* 0: no retention; no bit of 0xf set: retain all */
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

/* Delivers the targets of name: *targets a malloc'ed block of *count records (never NULL, also
 * for 0 records), *extraDropNum how many retained, unlocked targets to give up in addition.
 * Returns 0 on success. */
typedef int (*RETENTION_LIST_TARGETS_FN)(const char *name, RETENTION_TARGET **targets,
                                         uint32_t *count, int32_t *extraDropNum);
/* Called once for each target not retained, oldest first; the record is valid during the call. */
typedef void (*RETENTION_NOT_RETAINED_FN)(const char *name, const RETENTION_TARGET *target);

/* ---- Store layout and paths (any root) ---- */
/* root/prefix/name as a new core string, or NULL. */
DRAVRETENTION_API char *DRAVRETENTIONConfigDirGet(const char *root, const char *prefix,
                                                  const char *name) DRAVRETENTION_NOEXCEPT;
/* root/prefix/name/file as a new core string, or NULL. */
DRAVRETENTION_API char *DRAVRETENTIONConfigFileGet(const char *root, const char *prefix,
                                                   const char *name,
                                                   const char *file) DRAVRETENTION_NOEXCEPT;
/* Makes root, root/prefix and root/prefix/name directories (0755, owner 0:0). Symlinks below
 * the root are never followed. */
DRAVRETENTION_API int DRAVRETENTIONEnsureConfigDirectories(const char *root, const char *prefix,
                                                           const char *name) DRAVRETENTION_NOEXCEPT;
/* Makes sure the section file at path holds section, then sets mode 0644 and owner 0:0. */
DRAVRETENTION_API int DRAVRETENTIONEnsureSection(const char *path, const char *section,
                                                 SZHASH *hash) DRAVRETENTION_NOEXCEPT;

/* ---- Locks: mode 0 shared, 1 exclusive; *handle set when the result is non-zero ---- */
/* The lock root must be a directory (no symlink) of user 0 that neither group nor others may
 * write; otherwise the lock calls return 0. */
DRAVRETENTION_API int DRAVRETENTIONPolicyLock(const char *prefix, const char *name, int mode,
                                              int *handle) DRAVRETENTION_NOEXCEPT;
DRAVRETENTION_API int DRAVRETENTIONTimezoneLock(const char *prefix, const char *name, int mode,
                                                int *handle) DRAVRETENTION_NOEXCEPT;
DRAVRETENTION_API int DRAVRETENTIONUnlock(int handle) DRAVRETENTION_NOEXCEPT;

/* ---- Policy and timezone records ---- */
DRAVRETENTION_API int DRAVRETENTIONGetPolicyInfo(const char *prefix, const char *name,
                                                 RETENTION_POLICY *policy) DRAVRETENTION_NOEXCEPT;
DRAVRETENTION_API int DRAVRETENTIONSetPolicyInfo(const char *prefix, const char *name,
                                                 const RETENTION_POLICY *policy)
    DRAVRETENTION_NOEXCEPT;
/* buffer: RETENTION_TZ_BUF_SIZE bytes; holds at least "" after any result but a bad argument. */
DRAVRETENTION_API int DRAVRETENTIONGetPolicyTimezone(const char *prefix, const char *name,
                                                     char *buffer) DRAVRETENTION_NOEXCEPT;
DRAVRETENTION_API int DRAVRETENTIONSetPolicyTimezone(const char *prefix, const char *name,
                                                     const char *timezone) DRAVRETENTION_NOEXCEPT;

/* ---- Rename and remove (all four, or both, locks of the names, exclusive) ---- */
DRAVRETENTION_API int DRAVRETENTIONRenamePolicy(const char *prefix, const char *oldName,
                                                const char *newName) DRAVRETENTION_NOEXCEPT;
DRAVRETENTION_API int DRAVRETENTIONRemovePolicy(const char *prefix,
                                                const char *name) DRAVRETENTION_NOEXCEPT;

/* ---- Retention ----
 * Sorts the listed targets by time, oldest first; targets with equal times keep the order in
 * which the listing function delivered them, so the same listing always gives the same verdict.
 * Reports every target that the policy does not retain, oldest first. */
DRAVRETENTION_API int DRAVRETENTIONRunPolicy(const char *prefix, const char *name,
                                             RETENTION_LIST_TARGETS_FN listTargets,
                                             RETENTION_NOT_RETAINED_FN notRetained,
                                             SZLIST **ids) DRAVRETENTION_NOEXCEPT;
/* idLists: NULL, or one entry per name (an id list address, or NULL). Stops at the first
 * failing run. */
DRAVRETENTION_API int DRAVRETENTIONRunPoliciesByIds(const char *prefix, const SZLIST *names,
                                                    RETENTION_LIST_TARGETS_FN listTargets,
                                                    RETENTION_NOT_RETAINED_FN notRetained,
                                                    SZLIST ***idLists) DRAVRETENTION_NOEXCEPT;

/* ---- JSON documents and JSON get and set ----
 * A document is a JSON object that names its pair with "prefix" and "name"; a policy document
 * adds "policyType", "hourly", "daily", "weekly", "monthly", "yearly" and "recently", a timezone
 * document "posixTz". Readers ignore member order and extra members, and fail (-1, nothing
 * recorded) on a text that does not parse or a missing member; a text member whose value is
 * JSON null counts as missing. "policyType" reads as a clamped signed 32-bit value, a count as
 * the low 32 bits of a 64-bit one (NaN reads as 0, an infinity as the clamp), "posixTz" is cut
 * to 79 characters. A reader fills the record in member order up to a missing member, and
 * *prefix and *name may hold strings after a failure: release them. The get and set calls
 * take the pair from the JSON text and pass the store's result on. */
DRAVRETENTION_API int DRAVRETENTIONPolicyToJsonStr(const char *prefix, const char *name,
                                                   const RETENTION_POLICY *policy,
                                                   char **json) DRAVRETENTION_NOEXCEPT;
DRAVRETENTION_API int DRAVRETENTIONPolicyTimezoneToJsonStr(const char *prefix, const char *name,
                                                           const char *posixTz,
                                                           char **json) DRAVRETENTION_NOEXCEPT;
DRAVRETENTION_API int DRAVRETENTIONJsonStrToPolicy(const char *json, char **prefix, char **name,
                                                   RETENTION_POLICY *policy) DRAVRETENTION_NOEXCEPT;
DRAVRETENTION_API int DRAVRETENTIONJsonStrToPolicyTimezone(const char *json, char **prefix,
                                                           char **name,
                                                           char *posixTz) DRAVRETENTION_NOEXCEPT;
DRAVRETENTION_API int DRAVRETENTIONJsonGetPolicyInfo(const char *request,
                                                     char **json) DRAVRETENTION_NOEXCEPT;
DRAVRETENTION_API int DRAVRETENTIONJsonGetPolicyTimezone(const char *request,
                                                         char **json) DRAVRETENTION_NOEXCEPT;
DRAVRETENTION_API int DRAVRETENTIONJsonSetPolicyInfo(const char *json) DRAVRETENTION_NOEXCEPT;
DRAVRETENTION_API int DRAVRETENTIONJsonSetPolicyTimezone(const char *json) DRAVRETENTION_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DRAVRETENTION_H */
