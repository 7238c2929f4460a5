/*
 * dravcore.h - the core services layer: core strings, string hashes, string lists,
 * section files, file locks and a per-thread error record.
 *
 * Conventions that hold for every function below:
 *  1. Nothing throws and nothing aborts on bad input; failures come back as a result and, where
 *     stated, an error code recorded on the calling thread (DLIBCErrGet).
 *  2. A core string is NUL-terminated, made by DLIBCStrGet and released by DLIBCStrPut.
 *  3. A call that may replace a hash or list takes the address of the caller's pointer.
 *  4. Every "free" or "put" function accepts NULL as a no-op.
 */
#ifndef DRAVCORE_H
#define DRAVCORE_H

#include <stdint.h>

#if defined(__GNUC__)
#define DRAVCORE_API __attribute__((visibility("default")))
#else
#define DRAVCORE_API
#endif

#ifdef __cplusplus
extern "C" {
#define DRAVCORE_NOEXCEPT noexcept
#else
#define DRAVCORE_NOEXCEPT
#endif

/* Error codes recorded by the layer and by its callers. */
#define CORE_ERR_BAD_ARGUMENT 0x0D00 /* a null pointer, a refused value */
#define CORE_ERR_NO_MEMORY 0x0200    /* an allocation failed */
#define CORE_ERR_NOT_FOUND 0x0900    /* a file that was asked for does not exist */
#define CORE_ERR_IO 0x0500           /* a system call failed; errno holds the reason */
#define CORE_ERR_CORRUPT 0x0A00      /* a section file is not in the section format */
#define CORE_ERR_BUSY 0x0B00         /* a lock was not granted within the wait bound */

/* The modes of a file lock (DLIBCFileLockByFile and the library's lock calls). */
#define CORE_LOCK_SHARED 0
#define CORE_LOCK_EXCLUSIVE 1

/* How long DLIBCFileLockByFile waits for a conflicting holder before it returns 0. */
#define CORE_LOCK_WAIT_MS 10000

typedef struct SZHASH SZHASH; /* opaque string-to-string hash, keeps insertion order */
typedef struct SZLIST {
    int32_t count; /* number of items; callers read it directly */
    /* further fields are the layer's own */
} SZLIST;

/* Core strings. DLIBCStrGet formats like printf into a new string; NULL on failure. */
DRAVCORE_API char *DLIBCStrGet(const char *format, ...) DRAVCORE_NOEXCEPT
    __attribute__((format(printf, 1, 2)));
DRAVCORE_API void DLIBCStrPut(char *str) DRAVCORE_NOEXCEPT;

/* String hashes. Keys keep the order of their first insertion; replacing a value keeps the
 * key's place. Values are copied in; DLIBCSzHashGetValue returns the hash's own copy, or NULL.
 * DLIBCSzHashSetValue allocates the hash when *hash is NULL; it returns 0, or -1 on failure. */
DRAVCORE_API SZHASH *DLIBCSzHashAlloc(int initialSize) DRAVCORE_NOEXCEPT;
DRAVCORE_API void DLIBCSzHashFree(SZHASH *hash) DRAVCORE_NOEXCEPT;
DRAVCORE_API const char *DLIBCSzHashGetValue(const SZHASH *hash, const char *key) DRAVCORE_NOEXCEPT;
DRAVCORE_API int DLIBCSzHashSetValue(SZHASH **hash, const char *key,
                                     const char *value) DRAVCORE_NOEXCEPT;
/* String lists. DLIBCSzListPush appends a copy and allocates the list when *list is NULL;
 * it returns 0, or -1 on failure. DLIBCSzListGet returns the list's own item, or NULL. */
DRAVCORE_API SZLIST *DLIBCSzListAlloc(int initialCapacity) DRAVCORE_NOEXCEPT;
DRAVCORE_API void DLIBCSzListFree(SZLIST *list) DRAVCORE_NOEXCEPT;
DRAVCORE_API const char *DLIBCSzListGet(const SZLIST *list, int index) DRAVCORE_NOEXCEPT;
DRAVCORE_API int DLIBCSzListPush(SZLIST **list, const char *item) DRAVCORE_NOEXCEPT;

/* Section files: named sections of key/value pairs in one text file.
 * DLIBCFileGetSection: 1 with the section's pairs added to *hash (allocated when NULL);
 *   0 when the file has no such section; -1 with CORE_ERR_NOT_FOUND when the file does not
 *   exist, CORE_ERR_CORRUPT when it is not a section file, CORE_ERR_IO otherwise.
 * DLIBCFileSetSection: replaces the section's pairs with those of hash (adding the section
 *   when missing, creating the file when missing) and keeps every other section; 1 on success,
 *   -1 on failure. reserved must be NULL and flags 0.
 * DLIBCFileAddSection: makes sure the file exists and holds the section (with the pairs of
 *   hash when it has to be added); 1 when it was added, 0 when it was there, -1 on failure.
 * Every write replaces the file atomically and durably: a reader, or a crash at any instant,
 * sees the old file or the new one whole. The file itself is never followed as a symlink.
 * A symlink or a non-regular file at the path fails with CORE_ERR_IO; an existing file that is
 * not a section file fails with CORE_ERR_CORRUPT and is never replaced; a null argument, a
 * non-null reserved or non-zero flags fail with CORE_ERR_BAD_ARGUMENT. */
DRAVCORE_API int DLIBCFileGetSection(const char *path, const char *section,
                                     SZHASH **hash) DRAVCORE_NOEXCEPT;
DRAVCORE_API int DLIBCFileSetSection(const char *path, const char *section, const char *reserved,
                                     const SZHASH *hash, int flags) DRAVCORE_NOEXCEPT;
DRAVCORE_API int DLIBCFileAddSection(const char *path, const char *section, const SZHASH *hash,
                                     int flags) DRAVCORE_NOEXCEPT;

/* File locks between processes and between threads. mode CORE_LOCK_SHARED or
 * CORE_LOCK_EXCLUSIVE (any other value: 0 with CORE_ERR_BAD_ARGUMENT). The lock file is created
 * when missing and never followed as a symlink; it must be a regular file of the effective user
 * with one link (else 0 with CORE_ERR_IO), and its mode is set to 0600. The lock is an flock of
 * the file; its first bytes' open-file-description locks and its contents belong to the lock too.
 * A conflicting holder, another process or another thread of this one, is waited for at most
 * CORE_LOCK_WAIT_MS; then the call returns 0 with CORE_ERR_BUSY (errno EWOULDBLOCK). Readers and
 * writers take turns, and nobody who only waits holds others off for long: a waiting writer holds
 * new shared requests back while the shared holds already granted end, for 100 ms at a time and
 * only while it keeps looking (a stopped writer holds nobody back 200 ms on); writers go in the
 * order they came; readers that waited for a write go in before the next writer. A lock that the
 * calling thread already holds on the same file is never waited for: a second shared lock on a
 * shared one, or any lock on an exclusive one, is granted at once with a handle of its own; an
 * exclusive lock on a file that the thread holds shared is refused at once (0, CORE_ERR_BUSY).
 * Non-zero: held, *handle set to the descriptor. DLIBCFileUnlockByFile releases and closes, from
 * any thread; the file stays locked until the process's last handle on it is released; an unknown
 * handle gives -1 with CORE_ERR_BAD_ARGUMENT. Locks belong to the process that took them: a forked
 * child holds none of them (its copies of the handles, and of the descriptors of waits in progress,
 * are closed without releasing anything) and waits for them as any other process does. */
DRAVCORE_API int DLIBCFileLockByFile(const char *path, int mode, int *handle) DRAVCORE_NOEXCEPT;
DRAVCORE_API int DLIBCFileUnlockByFile(int handle) DRAVCORE_NOEXCEPT;

/* The error record of the calling thread. Code 0 clears it. */
DRAVCORE_API void DLIBCErrSetEx(int code, const char *file, int line) DRAVCORE_NOEXCEPT;
DRAVCORE_API int DLIBCErrGet(void) DRAVCORE_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* DRAVCORE_H */
