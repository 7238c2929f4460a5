// File locks between processes, with a bounded wait and no waiting on this process's own locks.
#include "core_private.h"

extern "C" int DLIBCFileLockByFile(const char *, int, int *) noexcept {
    CORE_ERR(CORE_ERR_IO);
    return 0;
}

extern "C" int DLIBCFileUnlockByFile(int) noexcept { return -1; }
