// The interposed allocator of failing_alloc.h. Single-threaded use: the tests arm it around one
// call on the main thread.
#include "failing_alloc.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define DRAV_HAVE_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define DRAV_HAVE_LSAN 1
#endif
#endif
#ifdef DRAV_HAVE_LSAN
#include <sanitizer/lsan_interface.h>
#endif

// The sanitizer runtime may call malloc before it has set up its shadow memory, so nothing on
// the allocation path is instrumented.
#define DRAV_UNINSTRUMENTED __attribute__((no_sanitize("address", "undefined")))
// The program builds with hidden visibility; the replacements must be seen by every library.
#define DRAV_EXPORTED __attribute__((visibility("default")))

namespace {

using MallocFn = void *(*)(size_t);
using CallocFn = void *(*)(size_t, size_t);
using ReallocFn = void *(*)(void *, size_t);
using FreeFn = void (*)(void *);

MallocFn next_malloc = nullptr;
CallocFn next_calloc = nullptr;
ReallocFn next_realloc = nullptr;
FreeFn next_free = nullptr;

// dlsym may itself allocate (calloc) before the real functions are known; such early blocks
// come from this arena and are never freed.
alignas(std::max_align_t) unsigned char arena[8192];
size_t arena_used = 0;
bool resolving = false;

DRAV_UNINSTRUMENTED bool from_arena(const void *p) {
    auto *b = static_cast<const unsigned char *>(p);
    return b >= arena && b < arena + sizeof arena;
}

DRAV_UNINSTRUMENTED void *arena_alloc(size_t size) {
    size = (size + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    if (arena_used + size > sizeof arena) return nullptr;
    void *p = arena + arena_used;
    arena_used += size;
    return p;  // static storage: already zero
}

DRAV_UNINSTRUMENTED void resolve() {
    if (next_free || resolving) return;
    resolving = true;
    next_malloc = reinterpret_cast<MallocFn>(dlsym(RTLD_NEXT, "malloc"));
    next_calloc = reinterpret_cast<CallocFn>(dlsym(RTLD_NEXT, "calloc"));
    next_realloc = reinterpret_cast<ReallocFn>(dlsym(RTLD_NEXT, "realloc"));
    next_free = reinterpret_cast<FreeFn>(dlsym(RTLD_NEXT, "free"));
    resolving = false;
    if (!next_malloc || !next_calloc || !next_realloc || !next_free) std::abort();
}

bool armed = false;
bool has_fired = false;
uint64_t target = 0;
uint64_t counted = 0;
const void *fired_caller = nullptr;
drav::test::alloc::FailureRecord *record = nullptr;
int json_parser_depth = 0;

// Counts one allocation asked for by caller; true when this one is to fail.
DRAV_UNINSTRUMENTED bool should_fail(const void *caller) {
    if (!armed) return false;
    ++counted;
    if (counted != target) return false;
    has_fired = true;
    fired_caller = caller;
    if (record) {
        record->fired = true;
        record->caller = caller;
        record->in_json_parser = json_parser_depth > 0;
    }
    errno = ENOMEM;
    return true;
}

DRAV_UNINSTRUMENTED void *plain_malloc(size_t size, const void *caller) {
    if (!next_malloc) {
        if (resolving) return arena_alloc(size);
        resolve();
    }
    if (should_fail(caller)) return nullptr;
    return next_malloc(size);
}

}  // namespace

namespace drav::test::alloc {

void arm(uint64_t n) {
    resolve();
    counted = 0;
    target = n;
    has_fired = false;
    fired_caller = nullptr;
    armed = true;
}

uint64_t disarm() {
    armed = false;
    return counted;
}

bool fired() {
    return has_fired;
}

const void *failed_caller() {
    return fired_caller;
}

void record_failures_in(FailureRecord *where) {
    record = where;
}

const char *object_of(const void *address) {
    Dl_info info;
    if (!address || dladdr(address, &info) == 0 || !info.dli_fname) return "";
    const char *slash = std::strrchr(info.dli_fname, '/');
    return slash ? slash + 1 : info.dli_fname;
}

Pause::Pause() : was_armed_(armed) {
    armed = false;
}
Pause::~Pause() {
    armed = was_armed_;
}

bool leak_check() {
#ifdef DRAV_HAVE_LSAN
    return __lsan_do_recoverable_leak_check() != 0;
#else
    return false;
#endif
}

bool leak_check_available() {
#ifdef DRAV_HAVE_LSAN
    return true;
#else
    return false;
#endif
}

}  // namespace drav::test::alloc

extern "C" {

DRAV_EXPORTED DRAV_UNINSTRUMENTED void *malloc(size_t size) {
    return plain_malloc(size, __builtin_return_address(0));
}

DRAV_EXPORTED DRAV_UNINSTRUMENTED void *calloc(size_t count, size_t size) {
    if (!next_calloc) {
        if (resolving)
            return count && size > SIZE_MAX / count ? nullptr : arena_alloc(count * size);
        resolve();
    }
    if (should_fail(__builtin_return_address(0))) return nullptr;
    return next_calloc(count, size);
}

DRAV_EXPORTED DRAV_UNINSTRUMENTED void *realloc(void *p, size_t size) {
    if (!next_realloc) resolve();
    if (from_arena(p)) {  // never happens in practice; keep it correct anyway
        void *q = malloc(size);
        if (q) __builtin_memcpy(q, p, size);
        return q;
    }
    if (should_fail(__builtin_return_address(0))) return nullptr;
    return next_realloc(p, size);
}

DRAV_EXPORTED DRAV_UNINSTRUMENTED char *strdup(const char *s) {
    size_t n = __builtin_strlen(s) + 1;
    auto *copy = static_cast<char *>(plain_malloc(n, __builtin_return_address(0)));
    if (copy) __builtin_memcpy(copy, s, n);
    return copy;
}

DRAV_EXPORTED DRAV_UNINSTRUMENTED char *strndup(const char *s, size_t limit) {
    size_t n = strnlen(s, limit);
    auto *copy = static_cast<char *>(plain_malloc(n + 1, __builtin_return_address(0)));
    if (!copy) return nullptr;
    __builtin_memcpy(copy, s, n);
    copy[n] = '\0';
    return copy;
}

DRAV_EXPORTED DRAV_UNINSTRUMENTED void free(void *p) {
    if (!p || from_arena(p)) return;
    if (!next_free) resolve();
    next_free(p);
}

}  // extern "C"

// The replaceable allocation functions, so that C++ allocations in the libraries count too
// (the sanitizer runtime would otherwise serve them without passing through malloc).
DRAV_EXPORTED void *operator new(size_t size) {
    void *p = plain_malloc(size ? size : 1, __builtin_return_address(0));
    if (!p) throw std::bad_alloc();
    return p;
}
DRAV_EXPORTED void *operator new[](size_t size) {
    void *p = plain_malloc(size ? size : 1, __builtin_return_address(0));
    if (!p) throw std::bad_alloc();
    return p;
}
DRAV_EXPORTED void *operator new(size_t size, const std::nothrow_t &) noexcept {
    return plain_malloc(size ? size : 1, __builtin_return_address(0));
}
DRAV_EXPORTED void *operator new[](size_t size, const std::nothrow_t &) noexcept {
    return plain_malloc(size ? size : 1, __builtin_return_address(0));
}
DRAV_EXPORTED void operator delete(void *p) noexcept {
    free(p);
}
DRAV_EXPORTED void operator delete[](void *p) noexcept {
    free(p);
}
DRAV_EXPORTED void operator delete(void *p, size_t) noexcept {
    free(p);
}
DRAV_EXPORTED void operator delete[](void *p, size_t) noexcept {
    free(p);
}
DRAV_EXPORTED void operator delete(void *p, const std::nothrow_t &) noexcept {
    free(p);
}
DRAV_EXPORTED void operator delete[](void *p, const std::nothrow_t &) noexcept {
    free(p);
}

// json-c's parser, wrapped to note that allocations happen inside it.
extern "C" DRAV_EXPORTED void *json_tokener_parse(const char *text) {
    using ParseFn = void *(*)(const char *);
    static ParseFn next_parse = reinterpret_cast<ParseFn>(dlsym(RTLD_NEXT, "json_tokener_parse"));
    if (!next_parse) std::abort();
    ++json_parser_depth;
    void *value = next_parse(text);
    --json_parser_depth;
    return value;
}
