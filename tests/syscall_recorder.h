// Records the system calls by which the libraries make their changes durable: the program
// that links syscall_recorder.cpp defines fsync, fdatasync, rename, renameat, renameat2,
// mkdir, mkdirat, unlink, unlinkat and rmdir itself (exported, so the libraries call these
// first); each forwards to the C library and, while recording, notes a successful call with
// the paths it acted on.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace drav::test {

// One successful call: op is "sync" (fsync or fdatasync), "rename", "mkdir", "unlink" or
// "rmdir" (unlinkat with AT_REMOVEDIR too); path is the file or directory acted on (for a
// descriptor, the path it had at the call), to the new path of a rename.
struct SysCall {
    std::string op;
    std::string path;
    std::string to;
    std::string text() const { return op + " " + path + (to.empty() ? "" : " -> " + to); }
};

// The calls that body made, in order.
std::vector<SysCall> record_syscalls(const std::function<void()> &body);

}  // namespace drav::test
