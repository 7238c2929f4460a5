// The per-thread error record: the last code recorded on this thread, with its origin.
#include "core_private.h"

namespace {
thread_local int last_code = 0;
thread_local const char *last_file = nullptr;
thread_local int last_line = 0;
}  // namespace

extern "C" void DLIBCErrSetEx(int code, const char *file, int line) noexcept {
    last_code = code;
    last_file = file;
    last_line = line;
}

extern "C" int DLIBCErrGet(void) noexcept { return last_code; }
