// A test-only allocator that can make one chosen allocation fail.
//
// failing_alloc.cpp defines malloc, calloc, realloc, free and the replaceable operator new and
// delete in the test program itself. The program's definitions come first in symbol lookup, so
// every library loaded into it (the retention library, the core layer, json-c, libstdc++ and
// glibc's own internal calls) allocates through them. Each forwards to the allocator that
// would otherwise have served it (dlsym RTLD_NEXT: glibc's, or the sanitizer runtime's in the
// asan build, which therefore keeps tracking every block for LeakSanitizer).
//
// While armed with n, the allocator counts allocations and makes the n-th fail (NULL with
// errno ENOMEM; operator new throws std::bad_alloc); every other allocation succeeds.
// strdup and strndup are interposed as well, so that the failed allocation's caller is the
// code that asked for it rather than libc; and json_tokener_parse, to tell a failure inside
// json-c's parser (whose own handling of it is json-c's affair) from one anywhere else.
#pragma once

#include <cstdint>

namespace drav::test::alloc {

// The n-th allocation from now fails (n >= 1). Counting starts afresh.
void arm(uint64_t n);
// Stops counting and failing. Returns the number of allocations counted since arm.
uint64_t disarm();
// True when the armed failure has happened.
bool fired();
// The code address that asked for the failed allocation (the caller of malloc, calloc,
// realloc, strdup, strndup or operator new); null before it has happened.
const void *failed_caller();
// Where the allocator also notes a failure as it happens (say, memory shared with a parent
// that must learn where a child crashed); null for nowhere.
struct FailureRecord {
    bool fired;
    const void *caller;
    bool in_json_parser;  // the failure happened inside json-c's json_tokener_parse
};
void record_failures_in(FailureRecord *where);
// The shared object that holds an address, by file name ("libjson-c.so.5"), or "".
const char *object_of(const void *address);

// Neither counts nor fails allocations while it lives: for the test's own work inside an
// armed call (a listing function's target array, say).
class Pause {
public:
    Pause();
    ~Pause();
    Pause(const Pause &) = delete;
    Pause &operator=(const Pause &) = delete;

private:
    bool was_armed_;
};

// Runs LeakSanitizer now (asan build) and returns true when it found a leak; the report goes
// to stderr. Always false where LeakSanitizer is not linked in.
bool leak_check();
// True when leak_check really checks.
bool leak_check_available();

}  // namespace drav::test::alloc
