// Records the system calls by which the libraries make their changes durable: the program
// that links syscall_recorder.cpp defines fsync, fdatasync, rename, renameat, renameat2,
// mkdir, mkdirat, unlink, unlinkat and rmdir itself (exported, so the libraries call these
// first); each forwards to the C library and, while recording, notes a successful call with
// the paths it acted on. So do fdopendir, opendir and getdents64, by which a directory is listed.
// The same program also defines the other calls that change a file or a directory (open and
// openat with O_CREAT, write, pwrite, ftruncate, fchmod, fchmodat, fchown, fchownat), so that a
// crash point can stop the process before any one of them, and so that record_changes can note
// every change to the files and directories of one file system, by inode.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace drav::test {

// One successful call: op is "sync" (fsync or fdatasync), "rename", "mkdir", "unlink",
// "rmdir" (unlinkat with AT_REMOVEDIR too) or "list" (fdopendir, opendir, or a getdents64 that
// gave entries); path is the file or directory acted on (for a descriptor, the path it had at
// the call), to the new path of a rename.
struct SysCall {
    std::string op;
    std::string path;
    std::string to;
    std::string text() const { return op + " " + path + (to.empty() ? "" : " -> " + to); }
};

// The calls that body made, in order.
std::vector<SysCall> record_syscalls(const std::function<void()> &body);

// A file or directory, as the kernel names it while it lives.
struct Inode {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const Inode &) const = default;
    auto operator<=>(const Inode &) const = default;
};

// One successful change, with the inodes it acted on. Modes and owners are not noted.
struct FsChange {
    enum Kind {
        create,    // a new regular file (open with O_CREAT) object at name in dir
        make_dir,  // a new directory object at name in dir
        write,     // data written into object at offset
        truncate,  // object cut or extended to offset bytes
        sync,      // fsync or fdatasync of object, a file or a directory
        rename,    // name in dir moved to to_name in to_dir
        unlink,    // name removed from dir (unlink, or rmdir of a directory)
    } kind;
    Inode object{};
    Inode dir{};
    std::string name;
    Inode to_dir{};
    std::string to_name;
    off_t offset = 0;
    std::string data;
    unsigned flags = 0;  // renameat2's
};

// The changes that body made to the file system that holds the directory root (those of any
// other file system are left out), in order.
std::vector<FsChange> record_changes(const std::string &root, const std::function<void()> &body);

// The exit status of a process stopped at a crash point.
inline constexpr int kCrashExit = 86;
// From now on, the process ends with _exit(kCrashExit) just before its k-th call (from 1) of
// those that change a file or a directory, or sync one: what a kill at that instant leaves.
// For the child of a fork, which does one operation and exits.
void crash_before_call(long k);

// Calls hook with the path of every open and openat that succeeds (the directory's path
// joined with a relative one), until it is reset with an empty function; the hook runs in the
// calling thread, between the open and its return.
void after_each_open(std::function<void(const std::string &path)> hook);

// Calls hook with the path of every descriptor that fsync or fdatasync is about to sync, until
// it is reset with an empty function; the hook runs in the calling thread, before the sync.
void before_each_sync(std::function<void(const std::string &path)> hook);

}  // namespace drav::test
