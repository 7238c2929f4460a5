// The interposed calls of syscall_recorder.h. The program links this file with -rdynamic.
#include "syscall_recorder.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#define DRAV_EXPORTED __attribute__((visibility("default")))

namespace {

std::mutex calls_mutex;
bool recording = false;
std::vector<drav::test::SysCall> *calls = nullptr;

template <typename Fn>
Fn next(const char *name) {
    Fn fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
    if (fn == nullptr) std::abort();
    return fn;
}

std::string path_of_fd(int fd) {
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    return length < 0 ? "?" : std::string(target, static_cast<size_t>(length));
}

std::string path_at(int dir_fd, const char *path) {
    if (path[0] == '/' || dir_fd == AT_FDCWD) return path;
    return path_of_fd(dir_fd) + "/" + path;
}

bool is_recording() {
    std::lock_guard<std::mutex> guard(calls_mutex);
    return recording;
}

void note(int result, const char *op, const std::string &path, const std::string &to = "") {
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
    body();
    std::lock_guard<std::mutex> guard(calls_mutex);
    recording = false;
    calls = nullptr;
    return made;
}

}  // namespace drav::test

// A descriptor's path is read before the call: after a rename or unlink it names something else.
extern "C" DRAV_EXPORTED int fsync(int fd) {
    static auto real = next<int (*)(int)>("fsync");
    const std::string path = is_recording() ? path_of_fd(fd) : "";
    const int result = real(fd);
    note(result, "sync", path);
    return result;
}

extern "C" DRAV_EXPORTED int fdatasync(int fd) {
    static auto real = next<int (*)(int)>("fdatasync");
    const std::string path = is_recording() ? path_of_fd(fd) : "";
    const int result = real(fd);
    note(result, "sync", path);
    return result;
}

extern "C" DRAV_EXPORTED int rename(const char *from, const char *to) {
    static auto real = next<int (*)(const char *, const char *)>("rename");
    const int result = real(from, to);
    if (is_recording()) note(result, "rename", from, to);
    return result;
}

extern "C" DRAV_EXPORTED int renameat(int from_dir, const char *from, int to_dir, const char *to) {
    static auto real = next<int (*)(int, const char *, int, const char *)>("renameat");
    const bool on = is_recording();
    const std::string a = on ? path_at(from_dir, from) : "", b = on ? path_at(to_dir, to) : "";
    const int result = real(from_dir, from, to_dir, to);
    note(result, "rename", a, b);
    return result;
}

extern "C" DRAV_EXPORTED int renameat2(int from_dir, const char *from, int to_dir, const char *to,
                                       unsigned flags) {
    static auto real = next<int (*)(int, const char *, int, const char *, unsigned)>("renameat2");
    const bool on = is_recording();
    const std::string a = on ? path_at(from_dir, from) : "", b = on ? path_at(to_dir, to) : "";
    const int result = real(from_dir, from, to_dir, to, flags);
    note(result, "rename", a, b);
    return result;
}

extern "C" DRAV_EXPORTED int mkdir(const char *path, mode_t mode) {
    static auto real = next<int (*)(const char *, mode_t)>("mkdir");
    const int result = real(path, mode);
    if (is_recording()) note(result, "mkdir", path);
    return result;
}

extern "C" DRAV_EXPORTED int mkdirat(int dir_fd, const char *path, mode_t mode) {
    static auto real = next<int (*)(int, const char *, mode_t)>("mkdirat");
    const std::string full = is_recording() ? path_at(dir_fd, path) : "";
    const int result = real(dir_fd, path, mode);
    note(result, "mkdir", full);
    return result;
}

extern "C" DRAV_EXPORTED int unlink(const char *path) {
    static auto real = next<int (*)(const char *)>("unlink");
    const int result = real(path);
    if (is_recording()) note(result, "unlink", path);
    return result;
}

extern "C" DRAV_EXPORTED int unlinkat(int dir_fd, const char *path, int flags) {
    static auto real = next<int (*)(int, const char *, int)>("unlinkat");
    const std::string full = is_recording() ? path_at(dir_fd, path) : "";
    const int result = real(dir_fd, path, flags);
    note(result, (flags & AT_REMOVEDIR) ? "rmdir" : "unlink", full);
    return result;
}

extern "C" DRAV_EXPORTED int rmdir(const char *path) {
    static auto real = next<int (*)(const char *)>("rmdir");
    const int result = real(path);
    if (is_recording()) note(result, "rmdir", path);
    return result;
}
