// The interposed calls of syscall_recorder.h. The program links this file with -rdynamic.
#include "syscall_recorder.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <mutex>

#define DRAV_EXPORTED __attribute__((visibility("default")))

namespace {

// Guards recording, calls, noting_changes, changes_dev and changes. It is held for the flag checks
// and appends, not across a real call, because std::mutex is not recursive and the interposed
// calls lock it themselves.
std::mutex calls_mutex;
bool recording = false;
std::vector<drav::test::SysCall> *calls = nullptr;

// Finds the definition of name that follows this program's own in the search order. Calling the
// function by its plain name here would enter the interposed version again. Callers keep the
// result in a static, so each looks it up once.
template <typename Fn>
Fn next(const char *name) {
    Fn fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
    if (fn == nullptr) std::abort();
    return fn;
}

std::string path_of_fd(int fd) {
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink writes no terminating NUL, so the string is built from the returned length.
    const ssize_t length = readlink(link, target, sizeof target - 1);
    return length < 0 ? "?" : std::string(target, static_cast<size_t>(length));
}

// A path relative to the working directory stays relative in the record; only one relative to a
// real descriptor is joined, so "b" under a descriptor of /a becomes /a/b.
std::string path_at(int dir_fd, const char *path) {
    if (path[0] == '/' || dir_fd == AT_FDCWD) return path;
    return path_of_fd(dir_fd) + "/" + path;
}

// Calls left before the crash point; 0 while none is set.
std::atomic<long> crash_countdown{0};

// Called first by every interposed call that changes or syncs something.
void crash_point() {
    // With a countdown of 3, two calls pass (3 to 2, 2 to 1) and the third reaches 0 and exits
    // before its real call. At 0 the first test fails, so an unset countdown is never decremented.
    // _exit runs no handlers and flushes no stdio buffers.
    if (crash_countdown.load(std::memory_order_relaxed) > 0 && --crash_countdown == 0)
        _exit(drav::test::kCrashExit);
}

// A function-local static is built on first use, so an open made during static initialization
// still finds a constructed object.
std::function<void(const std::string &)> &open_hook() {
    static std::function<void(const std::string &)> hook;
    return hook;
}

// Runs the hook once at a time: what it does may open files itself.
void opened(int fd, int dir_fd, const char *path) {
    // Per thread: an open made by the hook goes through without calling the hook again, while
    // other threads still reach it.
    static thread_local bool inside = false;
    if (fd < 0 || inside || !open_hook()) return;
    inside = true;
    // The hook's own calls may change errno, which the caller of open must see as the real call
    // left it.
    const int saved = errno;
    open_hook()(path_at(dir_fd, path));
    errno = saved;
    inside = false;
}

std::function<void(const std::string &)> &sync_hook() {
    static std::function<void(const std::string &)> hook;
    return hook;
}

void about_to_sync(int fd) {
    if (!sync_hook()) return;
    const int saved = errno;
    sync_hook()(path_of_fd(fd));
    errno = saved;
}

// A cheap test that spares callers building paths nobody wants. The lock is released on return, so
// note checks the flag again before it appends.
bool is_recording() {
    std::lock_guard<std::mutex> guard(calls_mutex);
    return recording;
}

// Takes 0 as success, so callers whose real call returns a pointer or a count translate it first.
// The order of the list is the order in which calls reach this lock after they succeeded.
void note(int result, const char *op, const std::string &path, const std::string &to = "") {
    if (result != 0) return;
    std::lock_guard<std::mutex> guard(calls_mutex);
    if (recording) calls->push_back({op, path, to});
}

// The changes of record_changes, kept apart from the calls above.
using drav::test::FsChange;
using drav::test::Inode;
// Independent of recording: both kinds of record can be on at once, each with its own list.
bool noting_changes = false;
dev_t changes_dev = 0;
std::vector<FsChange> *changes = nullptr;

bool is_noting() {
    std::lock_guard<std::mutex> guard(calls_mutex);
    return noting_changes;
}

void add_change(FsChange change) {
    // Changes to contents are matched by the file's device, changes to names by the directory's,
    // because each kind fills in only the inode it has: a write has no dir, a rename no object.
    const bool on_object = change.kind == FsChange::write || change.kind == FsChange::truncate ||
                           change.kind == FsChange::sync;
    std::lock_guard<std::mutex> guard(calls_mutex);
    if (noting_changes && (on_object ? change.object : change.dir).dev == changes_dev)
        changes->push_back(std::move(change));
}

Inode inode_of(const struct stat &st) {
    return {st.st_dev, st.st_ino};
}

// When fstat fails, regular is left untouched, so the caller must initialize it.
Inode inode_of_fd(int fd, bool *regular = nullptr) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return {};
    if (regular) *regular = S_ISREG(st.st_mode);
    return inode_of(st);
}

Inode inode_at(int dir_fd, const char *path) {
    struct stat st {};
    // Without following a final symbolic link, the inode is that of the entry itself, not of its
    // target.
    return fstatat(dir_fd, path, &st, AT_SYMLINK_NOFOLLOW) == 0 ? inode_of(st) : Inode{};
}

// The directory that holds dir_fd/path (the directories on the way followed, as the call
// follows them) and the entry's name in it.
struct Entry {
    Inode dir;
    std::string name;
};
// Splits at the last slash: "a/b" gives the inode of a and the name b, "/x" gives the root and x,
// and a bare "x" gives dir_fd itself, or the working directory for AT_FDCWD. An absolute parent
// makes fstatat ignore dir_fd.
Entry entry_of(int dir_fd, const char *path) {
    const std::string whole(path);
    const std::size_t slash = whole.rfind('/');
    struct stat st {};
    if (slash == std::string::npos) {
        const int found = dir_fd == AT_FDCWD ? stat(".", &st) : fstat(dir_fd, &st);
        return {found == 0 ? inode_of(st) : Inode{}, whole};
    }
    const std::string parent = slash == 0 ? "/" : whole.substr(0, slash);
    const int found = fstatat(dir_fd, parent.c_str(), &st, 0);
    return {found == 0 ? inode_of(st) : Inode{}, whole.substr(slash + 1)};
}

// Runs after the call, since the new object has no inode before it.
void note_made(int result, FsChange::Kind kind, int dir_fd, const char *path) {
    if (result != 0 || !is_noting()) return;
    Entry entry = entry_of(dir_fd, path);
    add_change({.kind = kind,
                .object = inode_at(dir_fd, path),
                .dir = entry.dir,
                .name = std::move(entry.name)});
}

// Names the file by inode alone, so the change still refers to the same file when its name has
// moved or gone.
void note_on_fd(int result, FsChange::Kind kind, int fd, off_t offset = 0, std::string data = {}) {
    if (result != 0 || !is_noting()) return;
    add_change(
        {.kind = kind, .object = inode_of_fd(fd), .offset = offset, .data = std::move(data)});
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
    // Runs without the lock, which the calls inside it need. Calls from other threads are recorded
    // too while the flag is set.
    body();
    std::lock_guard<std::mutex> guard(calls_mutex);
    recording = false;
    // Cleared under the lock together with the flag, so no later call appends to the local vector
    // once it is returned.
    calls = nullptr;
    return made;
}

// Does not nest: an inner run would point changes at its own list and then switch noting off for
// the outer one. root must exist, as its device decides which changes are kept.
std::vector<FsChange> record_changes(const std::string &root, const std::function<void()> &body) {
    std::vector<FsChange> made;
    struct stat st {};
    if (stat(root.c_str(), &st) != 0) std::abort();
    {
        std::lock_guard<std::mutex> guard(calls_mutex);
        changes = &made;
        changes_dev = st.st_dev;
        noting_changes = true;
    }
    body();
    std::lock_guard<std::mutex> guard(calls_mutex);
    noting_changes = false;
    changes = nullptr;
    return made;
}

// A value of 0 or less sets no crash point. The countdown belongs to the process, so a forked
// child sets its own without affecting the parent.
void crash_before_call(long k) {
    crash_countdown = k;
}

// The hook object has no lock, so set or reset it while no other thread is opening files.
void after_each_open(std::function<void(const std::string &path)> hook) {
    open_hook() = std::move(hook);
}

void before_each_sync(std::function<void(const std::string &path)> hook) {
    sync_hook() = std::move(hook);
}

}  // namespace drav::test

// A descriptor's path is read before the call: after a rename or unlink it names something else.
extern "C" DRAV_EXPORTED int fsync(int fd) {
    // Comes before the hook, so a process that stops at this sync does not run the hook for it.
    crash_point();
    about_to_sync(fd);
    static auto real = next<int (*)(int)>("fsync");
    const std::string path = is_recording() ? path_of_fd(fd) : "";
    const int result = real(fd);
    note(result, "sync", path);
    note_on_fd(result, FsChange::sync, fd);
    return result;
}

extern "C" DRAV_EXPORTED int fdatasync(int fd) {
    crash_point();
    about_to_sync(fd);
    static auto real = next<int (*)(int)>("fdatasync");
    const std::string path = is_recording() ? path_of_fd(fd) : "";
    const int result = real(fd);
    note(result, "sync", path);
    note_on_fd(result, FsChange::sync, fd);
    return result;
}

// Renames and removals name their entries before the call, while they are there.
struct MovedEntries {
    bool on = false;
    Entry from, to;
};
// A null to marks a removal, whose destination stays empty.
MovedEntries entries_before(int from_dir, const char *from, int to_dir = AT_FDCWD,
                            const char *to = nullptr) {
    if (!is_noting()) return {};
    return {true, entry_of(from_dir, from), to ? entry_of(to_dir, to) : Entry{}};
}

// Leaves object empty: a move or removal is described by directory and name, so a replay has to
// find the inode through the entry.
void note_moved(int result, FsChange::Kind kind, MovedEntries entries, unsigned flags = 0) {
    if (result != 0 || !entries.on) return;
    add_change({.kind = kind,
                .dir = entries.from.dir,
                .name = std::move(entries.from.name),
                .to_dir = entries.to.dir,
                .to_name = std::move(entries.to.name),
                .flags = flags});
}

extern "C" DRAV_EXPORTED int rename(const char *from, const char *to) {
    crash_point();
    static auto real = next<int (*)(const char *, const char *)>("rename");
    MovedEntries moved = entries_before(AT_FDCWD, from, AT_FDCWD, to);
    const int result = real(from, to);
    // The two paths are kept as the caller gave them, without joining a directory.
    if (is_recording()) note(result, "rename", from, to);
    note_moved(result, FsChange::rename, std::move(moved));
    return result;
}

extern "C" DRAV_EXPORTED int renameat(int from_dir, const char *from, int to_dir, const char *to) {
    crash_point();
    static auto real = next<int (*)(int, const char *, int, const char *)>("renameat");
    const bool on = is_recording();
    // Resolved before the move, since the directory descriptors may themselves be renamed by it.
    const std::string a = on ? path_at(from_dir, from) : "", b = on ? path_at(to_dir, to) : "";
    MovedEntries moved = entries_before(from_dir, from, to_dir, to);
    const int result = real(from_dir, from, to_dir, to);
    note(result, "rename", a, b);
    note_moved(result, FsChange::rename, std::move(moved));
    return result;
}

extern "C" DRAV_EXPORTED int renameat2(int from_dir, const char *from, int to_dir, const char *to,
                                       unsigned flags) {
    crash_point();
    static auto real = next<int (*)(int, const char *, int, const char *, unsigned)>("renameat2");
    const bool on = is_recording();
    const std::string a = on ? path_at(from_dir, from) : "", b = on ? path_at(to_dir, to) : "";
    MovedEntries moved = entries_before(from_dir, from, to_dir, to);
    const int result = real(from_dir, from, to_dir, to, flags);
    note(result, "rename", a, b);
    // The flags are kept because the same two names mean different results for a plain rename and
    // for an exchange.
    note_moved(result, FsChange::rename, std::move(moved), flags);
    return result;
}

extern "C" DRAV_EXPORTED int mkdir(const char *path, mode_t mode) {
    crash_point();
    static auto real = next<int (*)(const char *, mode_t)>("mkdir");
    const int result = real(path, mode);
    if (is_recording()) note(result, "mkdir", path);
    // Independent of the recording test above, since noting may be on alone.
    note_made(result, FsChange::make_dir, AT_FDCWD, path);
    return result;
}

extern "C" DRAV_EXPORTED int mkdirat(int dir_fd, const char *path, mode_t mode) {
    crash_point();
    static auto real = next<int (*)(int, const char *, mode_t)>("mkdirat");
    const std::string full = is_recording() ? path_at(dir_fd, path) : "";
    const int result = real(dir_fd, path, mode);
    note(result, "mkdir", full);
    note_made(result, FsChange::make_dir, dir_fd, path);
    return result;
}

extern "C" DRAV_EXPORTED int unlink(const char *path) {
    crash_point();
    static auto real = next<int (*)(const char *)>("unlink");
    MovedEntries gone = entries_before(AT_FDCWD, path);
    const int result = real(path);
    if (is_recording()) note(result, "unlink", path);
    note_moved(result, FsChange::unlink, std::move(gone));
    return result;
}

extern "C" DRAV_EXPORTED int unlinkat(int dir_fd, const char *path, int flags) {
    crash_point();
    static auto real = next<int (*)(int, const char *, int)>("unlinkat");
    const std::string full = is_recording() ? path_at(dir_fd, path) : "";
    MovedEntries gone = entries_before(dir_fd, path);
    const int result = real(dir_fd, path, flags);
    // The recorded call tells a removed directory from a removed file, but the change is unlink
    // for both.
    note(result, (flags & AT_REMOVEDIR) ? "rmdir" : "unlink", full);
    note_moved(result, FsChange::unlink, std::move(gone));
    return result;
}

extern "C" DRAV_EXPORTED int rmdir(const char *path) {
    crash_point();
    static auto real = next<int (*)(const char *)>("rmdir");
    MovedEntries gone = entries_before(AT_FDCWD, path);
    const int result = real(path);
    if (is_recording()) note(result, "rmdir", path);
    note_moved(result, FsChange::unlink, std::move(gone));
    return result;
}

// A directory's entries are read through a stream that one of these opens.
extern "C" DRAV_EXPORTED DIR *fdopendir(int fd) {
    static auto real = next<DIR *(*)(int)>("fdopendir");
    const std::string path = is_recording() ? path_of_fd(fd) : "";
    DIR *dir = real(fd);
    // Turns the returned pointer into the 0 or -1 that note expects. Opening the stream counts as
    // the listing, whether or not entries are read afterwards.
    note(dir ? 0 : -1, "list", path);
    return dir;
}

extern "C" DRAV_EXPORTED DIR *opendir(const char *path) {
    static auto real = next<DIR *(*)(const char *)>("opendir");
    DIR *dir = real(path);
    if (is_recording()) note(dir ? 0 : -1, "list", path);
    return dir;
}

// Or read from a directory's descriptor itself, each batch of entries noted.
extern "C" DRAV_EXPORTED ssize_t getdents64(int fd, void *buffer, size_t length) {
    static auto real = next<ssize_t (*)(int, void *, size_t)>("getdents64");
    const ssize_t got = real(fd, buffer, length);
    // The final call, which returns 0 at the end of the directory, is not noted, so a listing read
    // in two batches gives two records.
    if (got > 0 && is_recording()) note(0, "list", path_of_fd(fd));
    return got;
}

// The calls below are counted for crash points and noted as changes, not recorded as calls.

// A descriptor opened without O_CREAT or O_TRUNC changes nothing. (The store makes no file
// with O_TMPFILE, which record_changes leaves out.)
template <typename Real>
int open_counted(Real real, int dir_fd, const char *path, int flags, va_list args) {
    mode_t mode = 0;
    // The mode argument exists only with these flags, and reading it otherwise is undefined.
    // O_TMPFILE shares a bit with O_DIRECTORY, so the whole mask is compared; a plain nonzero test
    // would match ordinary directory opens.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        mode = static_cast<mode_t>(va_arg(args, int));
        crash_point();
    }
    const bool noting = is_noting() && (flags & (O_CREAT | O_TRUNC)) != 0;
    struct stat st {};
    // Must be asked before the open, because afterwards the file is there either way.
    const bool existed = noting && fstatat(dir_fd, path, &st, AT_SYMLINK_NOFOLLOW) == 0;
    const int fd = real(dir_fd, path, flags, mode);
    // O_CREAT with O_TRUNC on a missing name notes only a create; on an existing file opened for
    // writing, it notes a truncate to 0. O_CREAT alone on an existing file notes nothing.
    if (fd >= 0 && noting && (flags & O_CREAT) != 0 && !existed)
        note_made(0, FsChange::create, dir_fd, path);
    else if (fd >= 0 && noting && existed && (flags & O_TRUNC) != 0 &&
             (flags & O_ACCMODE) != O_RDONLY)
        note_on_fd(0, FsChange::truncate, fd, 0);
    // Runs after the change is noted, so changes made by the hook follow the open in the list.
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
    // Drops the directory argument so that open fits the openat signature open_counted expects.
    // real is static and needs no capture.
    const int fd = open_counted([](int, const char *p, int f, mode_t m) { return real(p, f, m); },
                                AT_FDCWD, path, flags, args);
    va_end(args);
    return fd;
}

// What a write put into a regular file, at the offset where it went.
void note_written(ssize_t done, int fd, const void *data, off_t at) {
    if (done <= 0 || !is_noting()) return;
    bool regular = false;
    inode_of_fd(fd, &regular);
    if (!regular) return;
    // A negative at means the write used the file position, which has already advanced: 10 bytes
    // that end at position 110 began at 100. This also holds for O_APPEND, where the start is not
    // known before the call.
    if (at < 0) at = lseek(fd, 0, SEEK_CUR) - done;
    note_on_fd(0, FsChange::write, fd, at,
               std::string(static_cast<const char *>(data), static_cast<size_t>(done)));
}

extern "C" DRAV_EXPORTED ssize_t write(int fd, const void *data, size_t size) {
    static auto real = next<ssize_t (*)(int, const void *, size_t)>("write");
    crash_point();
    const ssize_t done = real(fd, data, size);
    note_written(done, fd, data, -1);
    return done;
}

extern "C" DRAV_EXPORTED ssize_t pwrite(int fd, const void *data, size_t size, off_t at) {
    static auto real = next<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
    crash_point();
    const ssize_t done = real(fd, data, size, at);
    // pwrite does not move the file position, so its own offset is passed on.
    note_written(done, fd, data, at);
    return done;
}

extern "C" DRAV_EXPORTED int ftruncate(int fd, off_t length) {
    static auto real = next<int (*)(int, off_t)>("ftruncate");
    crash_point();
    const int result = real(fd, length);
    // The new length travels in the offset field, with data left empty.
    note_on_fd(result, FsChange::truncate, fd, length);
    return result;
}

// Counted as a crash point but not noted, like the three calls below, so a test can stop between a
// file's creation and its change of mode or owner.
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
