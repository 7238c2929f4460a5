"""The cffi description of the binding's native module, dravretention._native.

Out-of-line API mode: the C compiler builds the module against dravretention.h itself, so a
declaration here that drifts from the header (a width, a field, a signature) fails the build
instead of corrupting memory at run time. cffi releases the GIL around every call into C.

Used by setup.py (cffi_modules) and by the CMake build (python3 ffi_build.py OUT.c), which
compiles the emitted source against the library in the build tree.
"""

import os
import shutil
import subprocess
import sys

import cffi

CDEF = """
#define RETENTION_TZ_BUF_SIZE ...
#define RETENTION_TYPE_PERIODIC ...
#define RETENTION_TYPE_RECENT ...
#define CORE_ERR_BAD_ARGUMENT ...
#define CORE_ERR_NO_MEMORY ...
#define CORE_ERR_NOT_FOUND ...
#define CORE_ERR_IO ...
#define CORE_ERR_CORRUPT ...
#define CORE_ERR_BUSY ...
#define CORE_LOCK_SHARED ...
#define CORE_LOCK_EXCLUSIVE ...
#define RETENTION_REASON_HOURLY ...
#define RETENTION_REASON_DAILY ...
#define RETENTION_REASON_WEEKLY ...
#define RETENTION_REASON_MONTHLY ...
#define RETENTION_REASON_YEARLY ...
#define RETENTION_REASON_RECENT ...
#define RETENTION_REASON_LOCKED ...
#define RETENTION_REASON_NEWEST_HOUR ...
#define RETENTION_REASON_ALL ...
#define RETENTION_REASON_WITHIN ...
#define RETENTION_PROBLEM_TYPE_BITS ...
#define RETENTION_PROBLEM_UNUSED_COUNT ...
#define RETENTION_PROBLEM_KEEPS_NOTHING ...
#define RETENTION_PROBLEM_EXTRA_DROP ...
#define RETENTION_PROBLEM_PRUNES_ALL ...
#define RETENTION_PROBLEM_PRUNES_NEWEST ...
#define RETENTION_PROBLEM_DUPLICATE_ID ...

typedef struct SZLIST { int32_t count; ...; } SZLIST;

typedef struct RETENTION_POLICY {
    int32_t policyType;
    uint32_t hourlyRetainNum;
    uint32_t dailyRetainNum;
    uint32_t weeklyRetainNum;
    uint32_t monthlyRetainNum;
    uint32_t yearlyRetainNum;
    uint32_t recentlyRetainNum;
} RETENTION_POLICY;

typedef struct RETENTION_TARGET {
    char id[256];
    uint64_t time;
    int32_t user_lock;
    int32_t app_lock;
    uint64_t caller_data;
} RETENTION_TARGET;

typedef struct RETENTION_POLICY_CHECK {
    uint32_t problems;
    uint32_t unusedCounts;
} RETENTION_POLICY_CHECK;

typedef struct RETENTION_PLAN_CHECK {
    uint32_t problems;
    uint32_t unlocked;
    uint32_t unlockedPruned;
    uint32_t keptByRules;
    uint32_t newest;
} RETENTION_PLAN_CHECK;

void DLIBCStrPut(char *str);
SZLIST *DLIBCSzListAlloc(int initialCapacity);
void DLIBCSzListFree(SZLIST *list);
const char *DLIBCSzListGet(const SZLIST *list, int index);
void DLIBCErrSetEx(int code, const char *file, int line);
int DLIBCErrGet(void);

int DRAVRETENTIONPolicyLock(const char *prefix, const char *name, int mode, int *handle);
int DRAVRETENTIONTimezoneLock(const char *prefix, const char *name, int mode, int *handle);
int DRAVRETENTIONUnlock(int handle);

int DRAVRETENTIONGetPolicyInfo(const char *prefix, const char *name, RETENTION_POLICY *policy);
int DRAVRETENTIONSetPolicyInfo(const char *prefix, const char *name,
                               const RETENTION_POLICY *policy);
int DRAVRETENTIONGetPolicyTimezone(const char *prefix, const char *name, char *buffer);
int DRAVRETENTIONSetPolicyTimezone(const char *prefix, const char *name, const char *timezone);
int DRAVRETENTIONRenamePolicy(const char *prefix, const char *oldName, const char *newName);
int DRAVRETENTIONRemovePolicy(const char *prefix, const char *name);

int DRAVRETENTIONCheckTimezone(const char *posixTz);
int DRAVRETENTIONPlanTargets(const RETENTION_POLICY *policy, const char *posixTz,
                             int32_t extraDropNum, const RETENTION_TARGET *targets,
                             uint32_t count, uint32_t *reasons);
int DRAVRETENTIONPlanTargetsWithin(const RETENTION_POLICY *policy, const char *posixTz,
                                   int32_t extraDropNum, uint64_t keepWithin,
                                   const RETENTION_TARGET *targets, uint32_t count,
                                   uint32_t *reasons);
const char *DRAVRETENTIONErrorName(int code);

int DRAVRETENTIONCheckPolicy(const RETENTION_POLICY *policy, uint32_t givenCounts,
                             RETENTION_POLICY_CHECK *check);
int DRAVRETENTIONDescribePolicyProblem(const RETENTION_POLICY *policy, uint32_t givenCounts,
                                       uint32_t problem, char **text);
int DRAVRETENTIONCheckPlan(const RETENTION_POLICY *policy, int32_t extraDropNum,
                           const RETENTION_TARGET *targets, uint32_t count,
                           const uint32_t *reasons, const uint32_t *verdict,
                           RETENTION_PLAN_CHECK *check, char **text);
int DRAVRETENTIONCheckTargetIds(const RETENTION_TARGET *targets, uint32_t count,
                                uint32_t *problems, uint32_t *first, uint32_t *second);
int DRAVRETENTIONDescribeTimezone(const char *posixTz, char **text);
const char *DRAVRETENTIONGetProblemName(uint32_t problem);

int DRAVRETENTIONPolicyToJsonStr(const char *prefix, const char *name,
                                 const RETENTION_POLICY *policy, char **json);
int DRAVRETENTIONPolicyTimezoneToJsonStr(const char *prefix, const char *name,
                                         const char *posixTz, char **json);
int DRAVRETENTIONJsonStrToPolicy(const char *json, char **prefix, char **name,
                                 RETENTION_POLICY *policy);
int DRAVRETENTIONJsonStrToPolicyTimezone(const char *json, char **prefix, char **name,
                                         char *posixTz);
int DRAVRETENTIONJsonGetPolicyInfo(const char *request, char **json);
int DRAVRETENTIONJsonGetPolicyTimezone(const char *request, char **json);
int DRAVRETENTIONJsonSetPolicyInfo(const char *json);
int DRAVRETENTIONJsonSetPolicyTimezone(const char *json);
"""

SOURCE = r"""
#include "dravretention.h"
"""


def make_builder(include_dirs=(), library_dirs=(), extra_link_args=()):
    builder = cffi.FFI()
    builder.cdef(CDEF)
    builder.set_source("dravretention._native", SOURCE, libraries=["dravretention", "dravcore"],
                       include_dirs=list(include_dirs), library_dirs=list(library_dirs),
                       extra_link_args=list(extra_link_args))
    return builder


def _pkg_config(flag):
    if not shutil.which("pkg-config"):
        return []
    found = subprocess.run(["pkg-config", flag, "dravretention"], capture_output=True, text=True)
    return found.stdout.split() if found.returncode == 0 else []


def _setup_builder():
    # The header of this tree first (it may be newer than an installed one); the library from
    # pkg-config when it is installed there, else from the linker's paths and LDFLAGS.
    here = os.path.dirname(os.path.abspath(__file__))
    include = [os.path.join(here, os.pardir, "include")]
    library_dirs = [flag[2:] for flag in _pkg_config("--libs-only-L")]
    return make_builder(include_dirs=include, library_dirs=library_dirs)


if __name__ != "__main__":
    ffibuilder = _setup_builder()  # setup.py's cffi_modules names it

if __name__ == "__main__":
    # python3 ffi_build.py OUT.c: the module's C source, for a build system to compile.
    if len(sys.argv) != 2:
        sys.exit("usage: ffi_build.py OUT.c")
    make_builder().emit_c_code(sys.argv[1])
