// The turnstile of a lock file: a write lock on the file's first byte, an open-file-description
// lock that on Linux is independent of the flock that is the lock itself. A writer that waits for
// the lock holds it, and new readers wait while another open file description holds it, so that a
// crowd of readers cannot keep a writer out. The core's lock call keeps this protocol
// (core_file_lock.cpp); the library's wait for a call's later locks follows it
// (retention_lock.cpp).
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace drav {

inline struct flock turnstile_range(short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    return range;
}

// True when a writer other than fd's own open file description waits for the file.
inline bool writer_waits(int fd) {
    struct flock range = turnstile_range(F_RDLCK);
    return fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
}

// Takes the turnstile on fd without waiting (held already on fd: true again); false while
// another writer holds it. fd must be open for writing.
inline bool take_turnstile(int fd) {
    struct flock range = turnstile_range(F_WRLCK);
    return fcntl(fd, F_OFD_SETLK, &range) == 0;
}

// Gives it up, explicitly: a child forked meanwhile shares the open file description, and a
// plain close would leave the turnstile held for as long as the child keeps its copy.
inline void leave_turnstile(int fd) {
    struct flock range = turnstile_range(F_UNLCK);
    fcntl(fd, F_OFD_SETLK, &range);
}

}  // namespace drav
