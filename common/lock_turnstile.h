// The turnstile of a lock file: a write lock on the file's first byte, an open-file-description
// lock that on Linux is independent of the flock that is the lock itself. A writer that waits for
// the lock holds it, and new readers wait while another open file description holds it, so that a
// crowd of readers cannot keep a writer out. The core's lock call keeps this protocol
// (core_file_lock.cpp); the library's wait for a call's later locks follows it
// (src/locks/pair_lock.cpp).
#pragma once

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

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

// The pauses of a lock wait that polls: they start short, since a turn usually ends within one
// record operation (about 0.1 ms; a writer that holds the turnstile waits only for the readers
// already in), and double up to 20 ms, so that a long hold costs little. pause_us is the pause
// to make now; it is set to the next one. An interruption only shortens a pause.
inline constexpr int64_t kFirstPauseUs = 50;
inline void poll_pause(int64_t &pause_us, int64_t left_ms) {
    const int64_t us = std::min(pause_us, left_ms * 1000);
    const struct timespec ts = {static_cast<time_t>(us / 1000000),
                                static_cast<long>(us % 1000000) * 1000};
    nanosleep(&ts, nullptr);
    pause_us = std::min<int64_t>(pause_us * 2, 20000);
}

}  // namespace drav
