// Section files: reading one section, and replacing the whole file atomically and durably to
// change one. The text format lives in core_section_format.cpp; this file does the I/O.
//
// A write never edits a file in place. It writes the new text to a fresh temporary file in the
// same directory, gives that the mode and owner of the file it replaces, syncs it, renames it
// over the old name and syncs the directory. rename is atomic within a file system, so a
// reader or a crash sees the old text or the new one, never a mix; until the rename the old
// file is untouched, so a full disk or an I/O error costs nothing but the failed call.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core_private.h"
#include "core_section_format.h"
#include "fd.h"

namespace {

using dravcore::Sections;

// Restores errno when it goes out of scope, so that clean-up after a failed call leaves the
// failed call's reason for the caller.
class ErrnoKeeper {
public:
    ErrnoKeeper() : saved_(errno) {}
    ~ErrnoKeeper() { errno = saved_; }
    ErrnoKeeper(const ErrnoKeeper &) = delete;
    ErrnoKeeper &operator=(const ErrnoKeeper &) = delete;

private:
    int saved_;
};

using drav::Fd;

// What an operation ends with; the public functions map it to their results.
enum class Status { ok, not_found, corrupt, io, no_memory, bad_argument };

int fail(Status status) {
    switch (status) {
        case Status::not_found:
            CORE_ERR(CORE_ERR_NOT_FOUND);
            break;
        case Status::corrupt:
            CORE_ERR(CORE_ERR_CORRUPT);
            break;
        case Status::no_memory:
            CORE_ERR(CORE_ERR_NO_MEMORY);
            break;
        case Status::bad_argument:
            CORE_ERR(CORE_ERR_BAD_ARGUMENT);
            break;
        case Status::io:
        case Status::ok:
            CORE_ERR(CORE_ERR_IO);
            break;
    }
    return -1;
}

// Splits a path into the directory that holds the file and the file's name. A path whose last
// component is empty, "." or ".." cannot name a regular file. The strings are filled with
// assign() of a count or a range: assigning a short literal draws a false -Wrestrict from
// libstdc++'s inlined copy with GCC 12 at -O2 and above (GCC bug 105329).
bool split_path(const std::string &path, std::string &dir, std::string &name) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        dir.assign(1, '.');
        name = path;
    } else {
        dir.assign(path, 0, slash == 0 ? 1 : slash);
        name.assign(path, slash + 1);
    }
    return !name.empty() && name != "." && name != "..";
}

// Reads the whole of an open regular file, at most kMaxSectionFileSize + 1 bytes (enough to
// tell that it is too large). size, the file's size when it was opened, sizes the first read one
// byte larger, so that a file still of that size is read in one call: a read of a regular file
// that returns less than it asked for has met the end. A file that grew meanwhile fills that
// byte, and one that shrank (or a read cut short) gives less than size: either is read on until
// a read returns nothing.
Status read_all(int fd, off_t size, std::string &text) {
    const std::size_t limit = dravcore::kMaxSectionFileSize + 1;
    const std::size_t expected = size > 0 ? std::min(static_cast<std::size_t>(size), limit) : 0;
    text.resize(std::min(expected + 1, limit));
    std::size_t have = 0;
    while (have < limit) {
        if (have == text.size()) text.resize(std::min(limit, have + 65536));
        const std::size_t asked = text.size() - have;
        const ssize_t got = read(fd, text.data() + have, asked);
        if (got < 0) {
            if (errno == EINTR) continue;
            return Status::io;
        }
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
        if (static_cast<std::size_t>(got) < asked && have == expected) break;
    }
    text.resize(have);
    return Status::ok;
}

// Opens, checks and parses the file at dir_fd/name (dir_fd may be AT_FDCWD with the whole
// path as name). The file itself is never followed as a symlink, and only a regular file is
// read: opening with O_NONBLOCK keeps a FIFO planted at the path from blocking the open.
// st receives the file's status when it was opened.
Status load(int dir_fd, const char *name, Sections &sections, struct stat &st) {
    Fd fd(openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return errno == ENOENT ? Status::not_found : Status::io;
    if (fstat(fd.get(), &st) != 0) return Status::io;
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return Status::io;
    }
    std::string text;
    if (Status status = read_all(fd.get(), st.st_size, text); status != Status::ok) return status;
    return dravcore::parse_sections(text, sections) ? Status::ok : Status::corrupt;
}

Status write_all(int fd, const std::string &text) {
    const char *data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t done = write(fd, data, left);
        if (done < 0) {
            if (errno == EINTR) continue;
            return Status::io;
        }
        if (done == 0) {  // should not happen for a regular file; do not spin on it
            errno = EIO;
            return Status::io;
        }
        data += done;
        left -= static_cast<std::size_t>(done);
    }
    return Status::ok;
}

std::string random_suffix() {
    unsigned char bytes[8];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // Unpredictability is not needed (O_EXCL makes any name safe); uniqueness is enough.
        static thread_local unsigned counter = 0;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long long mix = (static_cast<unsigned long long>(now.tv_nsec) << 20) ^
                                 static_cast<unsigned long long>(getpid()) ^
                                 (static_cast<unsigned long long>(++counter) << 40);
        for (unsigned char &b : bytes) {
            b = static_cast<unsigned char>(mix);
            mix >>= 8;
        }
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string suffix;
    for (unsigned char b : bytes) {
        suffix += hex[b >> 4];
        suffix += hex[b & 0xf];
    }
    return suffix;
}

// A temporary file of dir/name is named temp_prefix(name) followed by 16 hex digits. The prefix
// holds the whole name when that fits within NAME_MAX, else the name's first 200 bytes and a
// hash of the whole, so that the temporaries of one file are never taken for another's.
constexpr std::size_t kSuffixLength = 16;
constexpr std::string_view kTempMarker = ".tmp-";

std::string temp_prefix(const std::string &name) {
    // Built by appending: "." + std::string draws the same false -Wrestrict as in split_path.
    std::string prefix(1, '.');
    if (1 + name.size() + kTempMarker.size() + kSuffixLength <= NAME_MAX) {
        prefix.append(name);
    } else {
        uint64_t hash = 14695981039346656037ULL;  // FNV-1a
        for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
        static constexpr char hex[] = "0123456789abcdef";
        prefix.append(name, 0, 200).append(1, '~');
        for (int shift = 60; shift >= 0; shift -= 4) prefix.append(1, hex[(hash >> shift) & 0xf]);
    }
    prefix.append(kTempMarker);
    return prefix;
}

// Removes the temporary files of dir_fd/name that no writer holds any more: left behind by a
// writer killed before its rename, they would keep the directory from ever being removed.
// A writer holds an flock on its temporary file from its creation (see replace_file) to
// after the rename, so a candidate is unlinked only while this call holds that flock itself
// and the name still leads to the locked file.
void sweep_dead_temporaries(int dir_fd, const std::string &name) {
    // Listed through dir_fd itself: nothing else reads it, and the calls at it ignore its offset.
    const std::string prefix = temp_prefix(name);
    std::vector<std::string> candidates;
    alignas(struct dirent64) char buffer[32768];
    ssize_t got;
    while ((got = getdents64(dir_fd, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < got;) {
            const auto *entry = reinterpret_cast<const struct dirent64 *>(buffer + at);
            at += entry->d_reclen;
            std::string_view entry_name(entry->d_name);
            if (entry_name.size() == prefix.size() + kSuffixLength &&
                entry_name.starts_with(prefix) &&
                entry_name.find_first_not_of("0123456789abcdef", prefix.size()) ==
                    std::string_view::npos)
                candidates.emplace_back(entry_name);
        }
    }
    for (const std::string &candidate : candidates) {
        Fd fd(openat(dir_fd, candidate.c_str(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (fd.get() < 0 || flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // alive
        struct stat locked;
        struct stat there;
        if (fstat(fd.get(), &locked) == 0 && S_ISREG(locked.st_mode) &&
            fstatat(dir_fd, candidate.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            there.st_dev == locked.st_dev && there.st_ino == locked.st_ino)
            unlinkat(dir_fd, candidate.c_str(), 0);
    }
}

// Creates a fresh temporary file for dir_fd/name, holding its flock, and gives its status in st:
// the flock tells sweeps that the file is alive. One that a sweep unlinked between its creation
// and the flock (it was not yet locked) is given up for another.
Status create_temporary(int dir_fd, const std::string &name, std::string &temp_name, Fd &fd,
                        struct stat &st) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_name = temp_prefix(name) + random_suffix();
        fd.reset(openat(dir_fd, temp_name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0) {
            if (errno != EEXIST) return Status::io;
            continue;
        }
        int locked;
        do {
            locked = flock(fd.get(), LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0 || fstat(fd.get(), &st) != 0) {
            ErrnoKeeper keep;
            unlinkat(dir_fd, temp_name.c_str(), 0);
            return Status::io;
        }
        if (st.st_nlink > 0) return Status::ok;
    }
    fd.reset(-1);
    errno = EEXIST;
    return Status::io;
}

// Replaces dir_fd/name with text. old is the status of the file being replaced, or nothing
// when there is none (the new file then gets mode 0644 and the caller's owner).
Status replace_file(int dir_fd, const std::string &name, const std::string &text,
                    const std::optional<struct stat> &old) {
    // A hidden name beside the file (temp_prefix), locked while it lives.
    std::string temp_name;
    Fd fd;
    struct stat mine;
    if (create_temporary(dir_fd, name, temp_name, fd, mine) != Status::ok) return Status::io;

    auto discard = [&](Status status) {
        ErrnoKeeper keep;
        unlinkat(dir_fd, temp_name.c_str(), 0);
        return status;
    };

    if (write_all(fd.get(), text) != Status::ok) return discard(Status::io);
    // Owner first: changing the owner clears set-id bits, which fchmod then puts back.
    mode_t mode = old ? (old->st_mode & 07777) : 0644;
    if (old && (mine.st_uid != old->st_uid || mine.st_gid != old->st_gid) &&
        fchown(fd.get(), old->st_uid, old->st_gid) != 0)
        return discard(Status::io);
    if (fchmod(fd.get(), mode) != 0) return discard(Status::io);
    if (fsync(fd.get()) != 0) return discard(Status::io);
    // The descriptor, and with it the flock, stays open until the rename has taken the
    // temporary name away: a sweep must not take the file for a dead writer's.
    if (renameat(dir_fd, temp_name.c_str(), dir_fd, name.c_str()) != 0) return discard(Status::io);
    // The new name is in place; until the directory is synced a crash may still bring back
    // the old one, so the write is not reported as done.
    if (fsync(dir_fd) != 0) return Status::io;
    return Status::ok;
}

// Reads the file for a change, lets edit change the sections, and writes the result back.
// edit returns false when the file must be left as it is (the call then returns Status::ok
// with *changed false).
template <typename Edit>
Status update(const char *path, Edit edit, bool &changed) {
    changed = false;
    std::string dir;
    std::string name;
    if (!split_path(path, dir, name)) return Status::bad_argument;
    // The temporary file, the rename and the directory sync all go through this descriptor, so
    // they act on one directory even if the path's directories are moved meanwhile.
    Fd dir_fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() < 0) return Status::io;

    Sections sections;
    struct stat st;
    std::optional<struct stat> old;
    Status status = load(dir_fd.get(), name.c_str(), sections, st);
    if (status == Status::ok) {
        old = st;
    } else if (status != Status::not_found) {
        return status;  // a file we cannot read is never replaced
    }
    if (!edit(sections)) return Status::ok;
    std::string text = dravcore::serialise_sections(sections);
    if (text.size() > dravcore::kMaxSectionFileSize) return Status::bad_argument;
    sweep_dead_temporaries(dir_fd.get(), name);
    status = replace_file(dir_fd.get(), name, text, old);
    changed = status == Status::ok;
    return status;
}

dravcore::Section *find_section(Sections &sections, const char *name) {
    for (auto &section : sections)
        if (section.name == name) return &section;
    return nullptr;
}

void copy_pairs(const SZHASH &hash, dravcore::Section &section) {
    section.pairs.assign(hash.pairs.begin(), hash.pairs.end());
}

}  // namespace

extern "C" int DLIBCFileGetSection(const char *path, const char *section, SZHASH **hash) noexcept {
    if (path == nullptr || section == nullptr || hash == nullptr) return fail(Status::bad_argument);
    try {
        Sections sections;
        struct stat st;
        Status status = load(AT_FDCWD, path, sections, st);
        if (status != Status::ok) return fail(status);
        dravcore::Section *found = find_section(sections, section);
        if (found == nullptr) return 0;
        // Fill a copy and swap it in, so that a failure leaves the caller's hash as it was.
        SZHASH *filled = *hash == nullptr ? new SZHASH : new SZHASH(**hash);
        for (auto &[key, value] : found->pairs) {
            if (DLIBCSzHashSetValue(&filled, key.c_str(), value.c_str()) != 0) {
                delete filled;
                return fail(Status::no_memory);
            }
        }
        if (*hash == nullptr) {
            *hash = filled;
        } else {
            std::swap(**hash, *filled);
            delete filled;
        }
        return 1;
    } catch (const std::bad_alloc &) {
        return fail(Status::no_memory);
    } catch (...) {
        return fail(Status::io);
    }
}

extern "C" int DLIBCFileSetSection(const char *path, const char *section, const char *reserved,
                                   const SZHASH *hash, int flags) noexcept {
    if (path == nullptr || section == nullptr || reserved != nullptr || hash == nullptr ||
        flags != 0)
        return fail(Status::bad_argument);
    try {
        bool changed = false;
        Status status = update(
            path,
            [&](Sections &sections) {
                dravcore::Section *found = find_section(sections, section);
                if (found == nullptr) {
                    sections.push_back(dravcore::Section{section, {}});
                    found = &sections.back();
                }
                copy_pairs(*hash, *found);
                return true;
            },
            changed);
        return status == Status::ok ? 1 : fail(status);
    } catch (const std::bad_alloc &) {
        return fail(Status::no_memory);
    } catch (...) {
        return fail(Status::io);
    }
}

extern "C" int DLIBCFileAddSection(const char *path, const char *section, const SZHASH *hash,
                                   int flags) noexcept {
    if (path == nullptr || section == nullptr || hash == nullptr || flags != 0)
        return fail(Status::bad_argument);
    try {
        bool changed = false;
        Status status = update(
            path,
            [&](Sections &sections) {
                if (find_section(sections, section) != nullptr) return false;
                sections.push_back(dravcore::Section{section, {}});
                copy_pairs(*hash, sections.back());
                return true;
            },
            changed);
        if (status != Status::ok) return fail(status);
        return changed ? 1 : 0;
    } catch (const std::bad_alloc &) {
        return fail(Status::no_memory);
    } catch (...) {
        return fail(Status::io);
    }
}
