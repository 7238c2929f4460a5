// The per-thread error record: the last code recorded on this thread. The interface gives no
// way to read back the file and line that a recorder passes, so they are not kept.
#include "core_private.h"

namespace {
thread_local int last_code = 0;
}  // namespace

extern "C" void DLIBCErrSetEx(int code, const char * /*file*/, int /*line*/) noexcept {
    last_code = code;
}

extern "C" int DLIBCErrGet(void) noexcept {
    return last_code;
}
