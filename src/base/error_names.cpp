// The error codes' texts (error_names.h).
#include "base/error_names.h"

#include "dravcore.h"

namespace dravretention {

// Turns an error code into a string literal through one switch, so the text lives as long as the
// process and the caller must not free it.
const char *error_name(int code) noexcept {
    switch (code) {
        case 0:
            return "no error recorded";
        case CORE_ERR_BAD_ARGUMENT:
            return "CORE_ERR_BAD_ARGUMENT: bad argument";
        case CORE_ERR_NO_MEMORY:
            return "CORE_ERR_NO_MEMORY: out of memory";
        case CORE_ERR_NOT_FOUND:
            return "CORE_ERR_NOT_FOUND: file not found";
        case CORE_ERR_IO:
            return "CORE_ERR_IO: a system call failed";
        case CORE_ERR_CORRUPT:
            return "CORE_ERR_CORRUPT: stored file is not a section file";
        case CORE_ERR_BUSY:
            return "CORE_ERR_BUSY: lock not granted in time";
        // A code without a case above ends here, so callers get a printable text and never NULL.
        default:
            return "unknown error code";
    }
}

}  // namespace dravretention
