// The file name part of a path, at compile time: what the error records and log lines of the
// libraries name a source file by.
#pragma once

namespace drav {

constexpr const char *base_name(const char *path) {
    const char *base = path;
    for (const char *p = path; *p; ++p)
        if (*p == '/') base = p + 1;
    return base;
}

}  // namespace drav
