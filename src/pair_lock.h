// A pair's lock taken without a wait (retention_lock.cpp), for the rename, which must not wait
// for a lock while it holds others.
#pragma once

namespace dravretention {

// The pair's lock file ("policy" or "timezone") taken exclusively like DRAVRETENTIONPolicyLock
// does, but a holder is not waited for: 0 with CORE_ERR_BUSY at once. Any holder counts, the
// calling thread included (the core layer offers no lock call without a wait, so the question
// goes to the file itself).
int try_exclusive_lock(const char *prefix, const char *name, const char *file,
                       int *handle) noexcept;

}  // namespace dravretention
