// Core strings: printf-style formatting into malloc'ed text, released with DLIBCStrPut.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core_private.h"

// Formats twice, first to measure and then to write into a block of exactly that size; a failure
// records an error and returns null.
extern "C" char *DLIBCStrGet(const char *format, ...) noexcept {
    if (format == nullptr) {
        CORE_ERR(CORE_ERR_BAD_ARGUMENT);
        return nullptr;
    }
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    char *text = nullptr;
    if (length < 0) {
        CORE_ERR(CORE_ERR_BAD_ARGUMENT);
    } else if ((text = static_cast<char *>(std::malloc(static_cast<size_t>(length) + 1))) ==
               nullptr) {
        CORE_ERR(CORE_ERR_NO_MEMORY);
    } else {
        std::vsnprintf(text, static_cast<size_t>(length) + 1, format, again);
    }
    va_end(again);
    return text;
}

extern "C" void DLIBCStrPut(char *str) noexcept {
    // A null str does nothing here, since free ignores it.
    std::free(str);
}
