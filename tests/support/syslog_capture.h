// Included by one source of a test program: the program provides syslog itself, in place of
// libc's for the library too (exported: the build hides symbols by default), and each line goes
// to drav::test::capture_syslog, which that program defines.
#pragma once

#include <cstdarg>

namespace drav::test {
void capture_syslog(int priority, const char *format, va_list args);
}  // namespace drav::test

extern "C" __attribute__((visibility("default"))) void syslog(int priority, const char *format,
                                                              ...) {
    va_list args;
    va_start(args, format);
    drav::test::capture_syslog(priority, format, args);
    va_end(args);
}
extern "C" __attribute__((visibility("default"))) void __syslog_chk(int priority, int,
                                                                    const char *format, ...) {
    va_list args;
    va_start(args, format);
    drav::test::capture_syslog(priority, format, args);
    va_end(args);
}
