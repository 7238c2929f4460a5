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
 *     failures leave the code of the call that failed, or errno. Nothing is retried, and
 *     nothing done before a failure is undone.
 *     errno alone, with DLIBCErrGet() 0, is the reason where a directory cannot be made or is
 *     refused: the store root's parent /usr/drav/etc is missing (ENOENT; the library makes the
 *     store root but never its parent), a root is read-only (EROFS) or not writable (EACCES),
 *     the lock root is a symlink (ELOOP), not a directory (ENOTDIR), or not owned by user 0 or
 *     writable by others (EPERM), a store directory is refused (EPERM, rule 9); likewise in
 *     rename and remove. Clear errno before the call.
 *  3. A string out-parameter is the address of the caller's pointer, which must be NULL on
 *     entry. Strings handed out are core strings: release them with DLIBCStrPut.
 *  4. Records, buffers and lists belong to the caller. The target array that a listing function
 *     delivers passes to the retention run, which frees it.
 *  5. Locks: each pair has a policy lock and a timezone lock (files under /tmp/dravretention).
 *     Reads hold them shared, writes exclusive, for the whole call; a call that needs both
 *     takes the policy lock first. A lock wait is bounded (CORE_LOCK_WAIT_MS), and so is every
 *     call as a whole: the lock calls, the record calls, rename, remove and each run (each pair
 *     of DRAVRETENTIONRunPoliciesByIds) end within CORE_LOCK_WAIT_MS and a small margin however
 *     many locks they take and attempts they make (then -1 with CORE_ERR_BUSY, errno
 *     EWOULDBLOCK). A waiting writer is not starved: new readers of every process and thread
 *     wait behind it.
 *  6. Prefix, name and file are each used as one path component: one that contains "/" or is
 *     "." or ".." is refused as a bad argument. An empty prefix or name addresses no pair: every
 *     operation on a pair (locks, records, rename, remove, runs, JSON get and set) refuses it
 *     like that, before it touches any file; the path functions compose it unchanged. So is a
 *     name of the form ".removed-" and 16 lower-case hex digits, which a pair's directory takes
 *     while it is removed. No operation on a pair reads, writes, renames or removes through a
 *     symlink at its prefix or name in the store, and none looks a store path up twice: the
 *     records are read and written through the descriptor of the pair's directory that one walk
 *     from the store root opened.
 *  7. The library runs as root: what it creates belongs to user 0, group 0 (directories 0755,
 *     section files 0644). It starts no threads and keeps no state between calls.
 *  8. Threads: the path, lock, record, rename and remove calls, the JSON calls, the zone check
 *     and the plan may run on any number of threads at once. Locks exclude threads as they
 *     exclude processes: a conflicting request of another thread waits (bounded, rule 5); only
 *     the thread that holds a lock is answered at once when it asks for it again. The plan in
 *     a zone of its own reads the zone itself and converts in it without the C library's local
 *     time, so other threads may meanwhile call getenv, setenv or localtime_r; it reads TZDIR
 *     (as the C library would), which no thread may add to or remove from the environment
 *     meanwhile. The plan in the caller's zone (posixTz NULL or "") converts with localtime_r
 *     in the TZ in force, as any caller of localtime_r does. The retention runs may not run
 *     beside each other nor beside anything else that uses TZ or local time: they switch the
 *     process-wide TZ (see DRAVRETENTIONRunPolicy).
 *  9. Store directories: every operation on a pair refuses (-1, errno EPERM, nothing recorded)
 *     a store root, prefix directory or pair directory that is owned by a user other than 0 or
 *     writable by group or others: whoever may write one could put another pair's directory in
 *     place of this one's. A write re-owns its directories to 0:0 first (as
 *     DRAVRETENTIONEnsureConfigDirectories does), so for it only the mode counts. The mode is
 *     never widened or narrowed by the library: run "chmod go-w DIR" (and "chown root:root DIR").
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

/* Delivers the targets of name: *targets a malloc'ed block of *count records (never NULL, also
 * for 0 records), *extraDropNum how many retained, unlocked targets to give up in addition.
 * Returns 0 on success, non-zero on failure. The run frees the block with free(), also after
 * a failure (when *targets is not NULL). */
typedef int (*RETENTION_LIST_TARGETS_FN)(const char *name, RETENTION_TARGET **targets,
                                         uint32_t *count, int32_t *extraDropNum);
/* Called once for each target not retained, oldest first; the record is valid during the call. */
typedef void (*RETENTION_NOT_RETAINED_FN)(const char *name, const RETENTION_TARGET *target);

/* ---- Store layout and paths (any root; no lock) ----
 * Components are joined unchanged: a root "/r/" gives "/r//p/n", an empty name "/r/p/". */
/* root/prefix/name as a new core string, or NULL. Touches no file. */
DRAVRETENTION_API char *DRAVRETENTIONConfigDirGet(const char *root, const char *prefix,
                                                  const char *name) DRAVRETENTION_NOEXCEPT;
/* root/prefix/name/file as a new core string, or NULL. Touches no file. */
DRAVRETENTION_API char *DRAVRETENTIONConfigFileGet(const char *root, const char *prefix,
                                                   const char *name,
                                                   const char *file) DRAVRETENTION_NOEXCEPT;
/* Makes root, root/prefix and root/prefix/name directories (0755 under the umask); each one,
 * new or already there, gets owner 0:0 again and keeps its mode. A directory it makes is
 * synced into its parent (fsync of the parent) before it goes on. Stops at the first failure
 * and keeps what it made; never makes the root's parent. Symlinks below the root are never
 * followed. */
DRAVRETENTION_API int DRAVRETENTIONEnsureConfigDirectories(const char *root, const char *prefix,
                                                           const char *name) DRAVRETENTION_NOEXCEPT;
/* Makes sure the section file at path exists and holds section (added with the pairs of hash
 * when missing), then sets mode 0644 and owner 0:0, also when both were there. hash: an
 * allocated hash, normally empty; NULL is a bad argument. */
DRAVRETENTION_API int DRAVRETENTIONEnsureSection(const char *path, const char *section,
                                                 SZHASH *hash) DRAVRETENTION_NOEXCEPT;

/* ---- Locks: mode CORE_LOCK_SHARED or CORE_LOCK_EXCLUSIVE ----
 * The lock files are /tmp/dravretention/prefix/name/policy and .../timezone. A lock call makes
 * their directories first (0755, owner 0:0) and refuses a lock root that is a symlink, is not
 * owned by user 0 or is writable by group or others. Non-zero: held, *handle set; release it with
 * DRAVRETENTIONUnlock. 0: not held (a bad argument, a directory that cannot be made, or a
 * conflicting holder for longer than CORE_LOCK_WAIT_MS, CORE_ERR_BUSY), *handle untouched:
 * set it to -1 before the call. A lock that the calling thread already holds on the pair is
 * never waited for (see DLIBCFileLockByFile). The policy and timezone locks are independent, and
 * the lock files stay after the release. */
/* The pair's policy lock. */
DRAVRETENTION_API int DRAVRETENTIONPolicyLock(const char *prefix, const char *name, int mode,
                                              int *handle) DRAVRETENTION_NOEXCEPT;
/* The pair's timezone lock. */
DRAVRETENTION_API int DRAVRETENTIONTimezoneLock(const char *prefix, const char *name, int mode,
                                                int *handle) DRAVRETENTION_NOEXCEPT;
/* Releases a lock of either kind; returns DLIBCFileUnlockByFile's result. */
DRAVRETENTION_API int DRAVRETENTIONUnlock(int handle) DRAVRETENTION_NOEXCEPT;

/* ---- Policy and timezone records ----
 * Stored under /usr/drav/etc/dravretention/prefix/name: the section "policy" of the file
 * "policy" and the section "timezone" (key "posixTz") of the file "timezone" (keys in the order
 * of the record's fields; files 0644, owner 0:0). A write makes the pair's directories when
 * missing, and keeps them after a failure; the file, a first one included, is replaced whole
 * with its record in one atomic step, so a failure or a crash at any instant leaves the old
 * record or, for a first write, none. A read of a record that is damaged (not a section file,
 * or a policy section without its keys) fails with CORE_ERR_CORRUPT; the next write mends it.
 * The records are reached as /proc/self/fd/N/file through the pair directory's descriptor N:
 * without /proc every record call fails (CORE_ERR_IO, ENOENT), never reads "not configured". */
/* Reads the pair's policy into *policy (policy lock, shared). Fields are written in record
 * order up to a failure, so a -1 may leave *policy partly written: zero it first if that
 * matters. A record stored without recentlyRetainNum reads it as 0, or fails when policyType
 * has RETENTION_TYPE_RECENT. */
DRAVRETENTION_API int DRAVRETENTIONGetPolicyInfo(const char *prefix, const char *name,
                                                 RETENTION_POLICY *policy) DRAVRETENTION_NOEXCEPT;
/* Stores *policy as the pair's policy (policy lock, exclusive). No value is refused; every
 * value reads back unchanged. */
DRAVRETENTION_API int DRAVRETENTIONSetPolicyInfo(
    const char *prefix, const char *name, const RETENTION_POLICY *policy) DRAVRETENTION_NOEXCEPT;
/* Reads the pair's POSIX TZ string into buffer (timezone lock, shared). buffer:
 * RETENTION_TZ_BUF_SIZE bytes; holds at least "" after any result but a bad argument: the
 * stored string on 0 ("" when the record has none), "" on 1, and its first 79 characters on
 * -1 when the stored string is longer. */
DRAVRETENTION_API int DRAVRETENTIONGetPolicyTimezone(const char *prefix, const char *name,
                                                     char *buffer) DRAVRETENTION_NOEXCEPT;
/* Stores timezone as the pair's timezone, byte for byte (timezone lock, exclusive). The text
 * is not checked; one of 80 or more characters is stored but cannot be read back whole. */
DRAVRETENTION_API int DRAVRETENTIONSetPolicyTimezone(const char *prefix, const char *name,
                                                     const char *timezone) DRAVRETENTION_NOEXCEPT;

/* ---- Rename and remove (all four, or both, locks of the names, exclusive) ----
 * Both act on the pair's store directory; the lock files stay. Each directory whose entries
 * they change is synced before they return 0 (a power cut keeps what was done). On failure
 * errno holds the reason of the system call that failed (for remove, the first one). A crash
 * at any instant leaves each pair whole, under its old name or its new one, or gone. Both
 * clear away what killed removers left in the prefix directory. */
/* Renames the directory of (prefix, oldName) to that of (prefix, newName), records and all,
 * with renameat(2) in the prefix directory; creates nothing. Fails when the old directory is
 * missing or the new one exists and is not empty. Locks: oldName's policy and timezone locks, then
 * newName's; the new name's are only tried, and when one is busy all are given back and the rename
 * starts again after a short random pause, for at most CORE_LOCK_WAIT_MS in all, every attempt's
 * waits included (then CORE_ERR_BUSY), so that two renames in opposite directions never wait for
 * each other. Remove's two lock waits share one CORE_LOCK_WAIT_MS likewise. */
DRAVRETENTION_API int DRAVRETENTIONRenamePolicy(const char *prefix, const char *oldName,
                                                const char *newName) DRAVRETENTION_NOEXCEPT;
/* Removes the pair at once: its directory first takes a hidden removal name (rule 6) in the
 * prefix directory, which is synced; then the policy file, the timezone file (a missing one is
 * no failure) and the directory go, each step tried even after an earlier one failed. -1 unless
 * all went: a pair with only a timezone is cleared away but reported as -1 (ENOENT), and a
 * directory that holds other files stays, back under its name, without the records
 * (ENOTEMPTY). */
DRAVRETENTION_API int DRAVRETENTIONRemovePolicy(const char *prefix,
                                                const char *name) DRAVRETENTION_NOEXCEPT;

/* ---- Retention ----
 * Sorts the listed targets by time, oldest first; targets with equal times keep the order in
 * which the listing function delivered them, so the same listing always gives the same verdict.
 * Reports every target that the policy does not retain, oldest first. */
/* Applies the pair's stored policy and timezone to the targets that listTargets delivers for
 * name. 0 also when the pair has no policy or policyType 0 (listTargets is then not called)
 * and when there are no targets. Retained are: locked targets (user_lock or app_lock 1),
 * always; every target when policyType has none of the bits 0xf; with
 * RETENTION_TYPE_PERIODIC, the targets less than an hour older than the newest, and the oldest
 * target of each of the newest hourlyRetainNum hours, dailyRetainNum days, weeklyRetainNum
 * weeks (from Sunday 00:00), monthlyRetainNum months and yearlyRetainNum years in the pair's
 * local time, passing over periods that begin within that newest hour; with
 * RETENTION_TYPE_RECENT, the newest recentlyRetainNum. Then extraDropNum retained, unlocked
 * targets are given up, oldest first. Each other target goes, oldest first, to notRetained
 * (may be NULL) and its id to *ids (ids may be NULL; if given, *ids must be a list, which is
 * only appended to). A failed run reports nothing, except that a failed append ends the
 * reporting at that target. With the periodic rules a time above 2147483647 fails the run
 * (CORE_ERR_BAD_ARGUMENT). Unless policyType is 0, the run ends with -1 before the listing,
 * reporting nothing, when the timezone read fails (-1) or the stored zone is not empty and
 * DRAVRETENTIONCheckTimezone refuses it (CORE_ERR_BAD_ARGUMENT); with no zone stored, or an
 * empty one, the rules use the caller's zone. Locks: the policy read and the timezone read each
 * take theirs, shared, and release it, their waits sharing one CORE_LOCK_WAIT_MS; the listing, the
 * rules and the reporting hold none. The run
 * sets TZ to the pair's timezone while its rules run and restores it before reporting: meanwhile no
 * other thread may use the environment or local time, and two runs must not overlap. Its rules
 * compute local times as DRAVRETENTIONPlanTargets does, from the zone read by the check. Writes
 * debug lines to syslog (LOG_DEBUG). */
DRAVRETENTION_API int DRAVRETENTIONRunPolicy(const char *prefix, const char *name,
                                             RETENTION_LIST_TARGETS_FN listTargets,
                                             RETENTION_NOT_RETAINED_FN notRetained,
                                             SZLIST **ids) DRAVRETENTION_NOEXCEPT;
/* Runs DRAVRETENTIONRunPolicy for each name of names in order, with the id list address
 * idLists[i] for name i. idLists: NULL, or one entry per name (an id list address, or NULL).
 * Stops at the first failing run (-1); the runs before it have reported. An empty list
 * gives 0. */
DRAVRETENTION_API int DRAVRETENTIONRunPoliciesByIds(const char *prefix, const SZLIST *names,
                                                    RETENTION_LIST_TARGETS_FN listTargets,
                                                    RETENTION_NOT_RETAINED_FN notRetained,
                                                    SZLIST ***idLists) DRAVRETENTION_NOEXCEPT;

/* ---- Zones ---- */
/* 0 when a retention run can use posixTz as a pair's timezone, -1 with CORE_ERR_BAD_ARGUMENT
 * recorded otherwise; for front ends that refuse a zone before they store it. The zone is
 * looked up as the C library looks it up under TZ: a text without a leading ':' names a zone
 * file first, and is read as a rule string only when no file of that name is there. Zone files
 * are looked up in the zone data directory: TZDIR when set (and the process is not set-id),
 * but then only when that directory and every one above it belong to root and only root may
 * write them (else every zone is refused), and /usr/share/zoneinfo otherwise. Usable are: ""
 * (the run keeps the caller's zone); the name of a zone file, with or without a leading ':',
 * reached without ".." and without leaving that directory, a regular file that reads whole as
 * zone data (RFC 8536: header, counts, both data blocks and the footer rule, exactly the file's
 * size); a POSIX TZ rule string, std offset [dst [offset] ,start[/time],end[/time]], names of 3
 * or more letters or <quoted>, a dst only with both rules, whose changes the C library places
 * in their own year (it takes the change dates from each instant's UTC year; "EST5EDT,J365/
 * 23:30,J60" would begin daylight-saving time hours early) and whose daylight-saving and
 * standard times each last at least four weeks. A zone file's footer rule is held to the same.
 * NULL is refused. No lock; a zone file is opened and read (CORE_ERR_NO_MEMORY when it cannot be
 * held). */
DRAVRETENTION_API int DRAVRETENTIONCheckTimezone(const char *posixTz) DRAVRETENTION_NOEXCEPT;

/* ---- Planning: a policy and targets held in memory (no store, no lock, no log) ---- */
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
/* Decides which targets the policy retains, and why, as DRAVRETENTIONRunPolicy would for a pair
 * that stores *policy and posixTz and lists these targets with extraDropNum: reasons[i]
 * (count words) receives the reason bits of targets[i]. The targets stay where they are: they
 * are taken in the run's time order (equal times in array order). posixTz NULL or "" means the
 * caller's local time (localtime_r in the TZ in force); another zone is checked as the run
 * checks a stored one and read, and local times are computed from it alone, exactly as
 * localtime_r gives them under TZ set to it, without touching the environment (rule 8).
 * policyType 0 turns retention off: every word is RETENTION_REASON_ALL, and the zone is not
 * looked at (as in the run). The zone check is DRAVRETENTIONCheckTimezone. targets and reasons
 * may be NULL only when count is 0. -1 leaves reasons untouched: a NULL argument or a zone the
 * check refuses (CORE_ERR_BAD_ARGUMENT), with RETENTION_TYPE_PERIODIC a time above 2147483647
 * (CORE_ERR_BAD_ARGUMENT), an allocation failure (CORE_ERR_NO_MEMORY). Needs no privilege. */
DRAVRETENTION_API int DRAVRETENTIONPlanTargets(const RETENTION_POLICY *policy, const char *posixTz,
                                               int32_t extraDropNum,
                                               const RETENTION_TARGET *targets, uint32_t count,
                                               uint32_t *reasons) DRAVRETENTION_NOEXCEPT;
/* A static text that names an error code and says what it means, such as
 * "CORE_ERR_BAD_ARGUMENT: bad argument"; "unknown error code" for a code that neither the
 * library nor the core layer records. Never NULL. */
DRAVRETENTION_API const char *DRAVRETENTIONErrorName(int code) DRAVRETENTION_NOEXCEPT;

/* ---- JSON documents and JSON get and set ----
 * A document is a JSON object that names its pair with "prefix" and "name"; a policy document
 * adds "policyType", "hourly", "daily", "weekly", "monthly", "yearly" and "recently", a timezone
 * document "posixTz". Readers ignore member order and extra members, and fail (-1, nothing
 * recorded) on a text that does not parse or a missing member; a text member whose value is
 * JSON null counts as missing; one whose string holds a NUL ("home\u0000x") is refused with
 * CORE_ERR_BAD_ARGUMENT, the out-parameters as for a missing member. "policyType" reads as a
 * clamped signed 32-bit value, a count as the low 32 bits of a 64-bit one (NaN reads as 0, an
 * infinity as the clamp), "posixTz" is cut to 79 characters. A reader fills the record in member
 * order up to a missing member, and *prefix and *name may hold strings after a failure: release
 * them. The get and set calls take the pair from the JSON text and pass the store's result on. */
/* *json: a new policy document of the pair and *policy, members in the order above. The four
 * converters take no lock and touch no file. */
DRAVRETENTION_API int DRAVRETENTIONPolicyToJsonStr(const char *prefix, const char *name,
                                                   const RETENTION_POLICY *policy,
                                                   char **json) DRAVRETENTION_NOEXCEPT;
/* *json: a new timezone document of the pair and posixTz. */
DRAVRETENTION_API int DRAVRETENTIONPolicyTimezoneToJsonStr(const char *prefix, const char *name,
                                                           const char *posixTz,
                                                           char **json) DRAVRETENTION_NOEXCEPT;
/* Reads a policy document: *prefix and *name new core strings, *policy filled. */
DRAVRETENTION_API int DRAVRETENTIONJsonStrToPolicy(const char *json, char **prefix, char **name,
                                                   RETENTION_POLICY *policy) DRAVRETENTION_NOEXCEPT;
/* Reads a timezone document; posixTz: RETENTION_TZ_BUF_SIZE bytes. */
DRAVRETENTION_API int DRAVRETENTIONJsonStrToPolicyTimezone(const char *json, char **prefix,
                                                           char **name,
                                                           char *posixTz) DRAVRETENTION_NOEXCEPT;
/* request: any object with "prefix" and "name" (a document of either kind will do). *json: the
 * pair's policy document; left NULL on 1 and -1. Policy lock, shared, during the read. */
DRAVRETENTION_API int DRAVRETENTIONJsonGetPolicyInfo(const char *request,
                                                     char **json) DRAVRETENTION_NOEXCEPT;
/* The same for the timezone document (timezone lock, shared); a stored timezone too long for
 * RETENTION_TZ_BUF_SIZE fails. */
DRAVRETENTION_API int DRAVRETENTIONJsonGetPolicyTimezone(const char *request,
                                                         char **json) DRAVRETENTION_NOEXCEPT;
/* Stores the document's record as the policy of the pair it names (policy lock, exclusive);
 * stores nothing when a member is missing. Never 1. */
DRAVRETENTION_API int DRAVRETENTIONJsonSetPolicyInfo(const char *json) DRAVRETENTION_NOEXCEPT;
/* Stores the document's "posixTz", cut to 79 characters, as the timezone of the pair it names
 * (timezone lock, exclusive). Never 1. */
DRAVRETENTION_API int DRAVRETENTIONJsonSetPolicyTimezone(const char *json) DRAVRETENTION_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DRAVRETENTION_H */
