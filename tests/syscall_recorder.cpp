// The interposed calls of syscall_recorder.h. The program links this file with -rdynamic.
#include "syscall_recorder.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <mutex>

#define DRAV_EXPORTED __attribute__((visibility("default")))

namespace {

// Guards recording and calls. The two change together: calls points at the vector local to
// record_syscalls exactly while recording is true.
std::mutex calls_mutex;
bool recording = false;
std::vector<drav::test::SysCall> *calls = nullptr;

template <typename Fn>
Fn next(const char *name) {
    // RTLD_NEXT skips this program's own definition and finds the one that would have been called
    // without it, the C library's. A plain lookup by name would find the wrapper again and recurse
    // without end.
    Fn fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
    if (fn == nullptr) std::abort();
    return fn;
}

std::string path_of_fd(int fd) {
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t length = readlink(link, target, sizeof target - 1);
    return length < 0 ? "?" : std::string(target, static_cast<size_t>(length));
}

std::string path_at(int dir_fd, const char *path) {
    // An absolute path makes the kernel ignore dir_fd, and with AT_FDCWD a relative one is noted
    // as given, without the working directory.
    if (path[0] == '/' || dir_fd == AT_FDCWD) return path;
    return path_of_fd(dir_fd) + "/" + path;
}

// Calls left before the crash point; 0 while none is set.
std::atomic<long> crash_countdown{0};

// Called first by every interposed call that changes or syncs something.
void crash_point() {
    // With k of 2 the first call lowers the count to 1 and goes on; the second reaches 0 and ends
    // the process before its real call. The test for a positive value keeps an unset count at 0
    // instead of letting it run negative.
    if (crash_countdown.load(std::memory_order_relaxed) > 0 && --crash_countdown == 0)
        _exit(drav::test::kCrashExit);
}

std::function<void(const std::string &)> &open_hook() {
    // Built on first use, since an open may happen before this file's globals are constructed.
    static std::function<void(const std::string &)> hook;
    return hook;
}

// Runs the hook once at a time: what it does may open files itself.
void opened(int fd, int dir_fd, const char *path) {
    // Per thread, so opens made by the hook itself do not call it again, while another thread's
    // opens still do.
    static thread_local bool inside = false;
    if (fd < 0 || inside || !open_hook()) return;
    inside = true;
    const int saved = errno;
    open_hook()(path_at(dir_fd, path));
    // The caller of open must find errno as the real call left it, whatever the hook did.
    errno = saved;
    inside = false;
}

// Lets a wrapper skip the path lookup while nothing is recorded. The lock is released on return,
// because note takes the same non-recursive mutex later.
bool is_recording() {
    std::lock_guard<std::mutex> guard(calls_mutex);
    return recording;
}

void note(int result, const char *op, const std::string &path, const std::string &to = "") {
    // Every recorded call returns 0 on success, so anything else is a failure and is dropped.
    // recording is read again under the lock, as it may have ended since the wrapper asked.
    if (result != 0) return;
    std::lock_guard<std::mutex> guard(calls_mutex);
    if (recording) calls->push_back({op, path, to});
}

}  // namespace

namespace drav::test {

std::vector<SysCall> record_syscalls(const std::function<void()> &body) {
    std::vector<SysCall> made;
    {
        std::lock_guard<std::mutex> guard(calls_mutex);
        calls = &made;
        recording = true;
    }
    // Runs without the lock: the wrappers that body reaches take it themselves.
    body();
    std::lock_guard<std::mutex> guard(calls_mutex);
    recording = false;
    calls = nullptr;
    return made;
}

void crash_before_call(long k) {
    crash_countdown = k;
}

void after_each_open(std::function<void(const std::string &path)> hook) {
    open_hook() = std::move(hook);
}

}  // namespace drav::test

// A descriptor's path is read before the call: after a rename or unlink it names something else.
extern "C" DRAV_EXPORTED int fsync(int fd) {
    crash_point();
    static auto real = next<int (*)(int)>("fsync");
    const std::string path = is_recording() ? path_of_fd(fd) : "";
    const int result = real(fd);
    note(result, "sync", path);
    return result;
}

extern "C" DRAV_EXPORTED int fdatasync(int fd) {
    crash_point();
    static auto real = next<int (*)(int)>("fdatasync");
    const std::string path = is_recording() ? path_of_fd(fd) : "";
    const int result = real(fd);
    note(result, "sync", path);
    return result;
}

extern "C" DRAV_EXPORTED int rename(const char *from, const char *to) {
    crash_point();
    static auto real = next<int (*)(const char *, const char *)>("rename");
    const int result = real(from, to);
    if (is_recording()) note(result, "rename", from, to);
    return result;
}

extern "C" DRAV_EXPORTED int renameat(int from_dir, const char *from, int to_dir, const char *to) {
    crash_point();
    static auto real = next<int (*)(int, const char *, int, const char *)>("renameat");
    // Asked once, so that both paths are resolved or neither is.
    const bool on = is_recording();
    const std::string a = on ? path_at(from_dir, from) : "", b = on ? path_at(to_dir, to) : "";
    const int result = real(from_dir, from, to_dir, to);
    note(result, "rename", a, b);
    return result;
}

extern "C" DRAV_EXPORTED int renameat2(int from_dir, const char *from, int to_dir, const char *to,
                                       unsigned flags) {
    crash_point();
    static auto real = next<int (*)(int, const char *, int, const char *, unsigned)>("renameat2");
    const bool on = is_recording();
    const std::string a = on ? path_at(from_dir, from) : "", b = on ? path_at(to_dir, to) : "";
    // The flags are passed on but not noted: an exchange appears in the record as a plain rename.
    const int result = real(from_dir, from, to_dir, to, flags);
    note(result, "rename", a, b);
    return result;
}

extern "C" DRAV_EXPORTED int mkdir(const char *path, mode_t mode) {
    crash_point();
    static auto real = next<int (*)(const char *, mode_t)>("mkdir");
    const int result = real(path, mode);
    if (is_recording()) note(result, "mkdir", path);
    return result;
}

extern "C" DRAV_EXPORTED int mkdirat(int dir_fd, const char *path, mode_t mode) {
    crash_point();
    static auto real = next<int (*)(int, const char *, mode_t)>("mkdirat");
    const std::string full = is_recording() ? path_at(dir_fd, path) : "";
    const int result = real(dir_fd, path, mode);
    note(result, "mkdir", full);
    return result;
}

extern "C" DRAV_EXPORTED int unlink(const char *path) {
    crash_point();
    static auto real = next<int (*)(const char *)>("unlink");
    const int result = real(path);
    if (is_recording()) note(result, "unlink", path);
    return result;
}

extern "C" DRAV_EXPORTED int unlinkat(int dir_fd, const char *path, int flags) {
    crash_point();
    static auto real = next<int (*)(int, const char *, int)>("unlinkat");
    const std::string full = is_recording() ? path_at(dir_fd, path) : "";
    const int result = real(dir_fd, path, flags);
    // unlinkat serves both removals; the flag decides which word is noted, so that it reads the
    // same as a plain rmdir or unlink.
    note(result, (flags & AT_REMOVEDIR) ? "rmdir" : "unlink", full);
    return result;
}

extern "C" DRAV_EXPORTED int rmdir(const char *path) {
    crash_point();
    static auto real = next<int (*)(const char *)>("rmdir");
    const int result = real(path);
    if (is_recording()) note(result, "rmdir", path);
    return result;
}

// The calls below are only counted for crash points, not recorded.

// A descriptor opened without O_CREAT changes nothing.
template <typename Real>
int open_counted(Real real, int dir_fd, const char *path, int flags, va_list args) {
    mode_t mode = 0;
    // O_TMPFILE includes the bit of O_DIRECTORY, so the whole mask is compared; a test for nonzero
    // would take a plain directory open for a creating one. The mode argument is read only here,
    // because a caller without these flags need not pass one.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        mode = static_cast<mode_t>(va_arg(args, int));
        crash_point();
    }
    const int fd = real(dir_fd, path, flags, mode);
    // Runs for reading opens too, and only after the descriptor exists.
    opened(fd, dir_fd, path);
    return fd;
}

extern "C" DRAV_EXPORTED int openat(int dir_fd, const char *path, int flags, ...) {
    static auto real = next<int (*)(int, const char *, int, ...)>("openat");
    va_list args;
    va_start(args, flags);
    const int fd = open_counted(real, dir_fd, path, flags, args);
    va_end(args);
    return fd;
}

extern "C" DRAV_EXPORTED int open(const char *path, int flags, ...) {
    static auto real = next<int (*)(const char *, int, ...)>("open");
    va_list args;
    va_start(args, flags);
    // Gives open the shape of openat. real is static, so the lambda needs no capture, and AT_FDCWD
    // leaves the path as the caller wrote it.
    const int fd = open_counted([](int, const char *p, int f, mode_t m) { return real(p, f, m); },
                                AT_FDCWD, path, flags, args);
    va_end(args);
    return fd;
}

extern "C" DRAV_EXPORTED ssize_t write(int fd, const void *data, size_t size) {
    static auto real = next<ssize_t (*)(int, const void *, size_t)>("write");
    // Counts whatever the descriptor is, so output to a pipe or terminal also uses up calls before
    // the crash point.
    crash_point();
    return real(fd, data, size);
}

extern "C" DRAV_EXPORTED ssize_t pwrite(int fd, const void *data, size_t size, off_t at) {
    static auto real = next<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
    crash_point();
    return real(fd, data, size, at);
}

extern "C" DRAV_EXPORTED int ftruncate(int fd, off_t length) {
    static auto real = next<int (*)(int, off_t)>("ftruncate");
    crash_point();
    return real(fd, length);
}

extern "C" DRAV_EXPORTED int fchmod(int fd, mode_t mode) {
    static auto real = next<int (*)(int, mode_t)>("fchmod");
    crash_point();
    return real(fd, mode);
}

extern "C" DRAV_EXPORTED int fchmodat(int dir_fd, const char *path, mode_t mode, int flags) {
    static auto real = next<int (*)(int, const char *, mode_t, int)>("fchmodat");
    crash_point();
    return real(dir_fd, path, mode, flags);
}

extern "C" DRAV_EXPORTED int fchown(int fd, uid_t owner, gid_t group) {
    static auto real = next<int (*)(int, uid_t, gid_t)>("fchown");
    crash_point();
    return real(fd, owner, group);
}

extern "C" DRAV_EXPORTED int fchownat(int dir_fd, const char *path, uid_t owner, gid_t group,
                                      int flags) {
    static auto real = next<int (*)(int, const char *, uid_t, gid_t, int)>("fchownat");
    crash_point();
    return real(dir_fd, path, owner, group, flags);
}
