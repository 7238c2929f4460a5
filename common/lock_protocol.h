// How the pair locks are taken, waited for and released, for both sides that take them: the
// core's lock call (core/core_file_lock.cpp) and the library's own waits for the later locks of a
// call and for a rename's new name (src/locks/pair_lock.cpp). Each side keeps its own table of
// holds and answers a thread's own hold itself; this file keeps what happens on the lock file.
//
// The lock is the flock of the lock file, shared or exclusive; the kernel lets it go when its
// holder dies. Everything else here only orders the waiters, and nothing that a waiter leaves
// behind can keep anyone out for long:
//
// 1. Writers are not starved by a crowd of readers. A shared flock never stops being held while
//    readers overlap, so a writer that cannot have the lock at once claims it: a write lock (an
//    open-file-description lock, on Linux independent of the flock) on one of the kSlots claim
//    bytes, and in that slot of the file's contents (Slot) when it queued, since when its
//    precedence runs and until when its claim is fresh. A reader that comes while a claim is in
//    force waits behind it, so the readers already in drain and the writer gets in. Claimants
//    take the lock in the order they queued.
// 2. A claim is in force only while it is fresh and within its precedence window. The claimant
//    makes it fresh again each time it looks; one that stopped (SIGSTOP, a debugger) no longer
//    does, and after kFreshNs nobody waits for it, neither readers nor the writers queued after
//    it. The window lasts kPrecedenceNs and then rests as long before the claimant opens the next:
//    beside a shared hold that lasts (which no precedence can shorten) readers get in half the
//    time, and the writer still finds them drained soon after that hold ends. No reader waits
//    behind claims for longer than kPrecedenceNs in one call.
// 3. Readers are not starved by a stream of writers. A reader that waits says so (a read lock on
//    kWaitingByte). A writer that lets the lock go while readers wait opens a readers' turn: it
//    marks a new epoch in the file, the time the turn begins (a claimant as it clears its slot,
//    in Slot::token; any other writer in the epoch word). A reader that has seen a new epoch since
//    it began to wait has waited through a write: it no longer waits behind claims and moves its
//    mark to kEntitledByte. The turn lasts kTurnNs, while readers want in, and as long as such
//    readers are marked: meanwhile every reader goes in and claimants leave the lock to the
//    readers (for at most kPrecedenceNs of one call). So reads and writes take turns: each write
//    lets in the readers that waited for it, and the readers of a crowd read a few times in each
//    turn rather than once for each write.
// 4. A rename holds its old name's locks while it takes its new name's, and a rename the other
//    way round does the opposite; so it never waits for a writer on its new name (that may be the
//    other rename, waiting for what this one holds): it gives everything back and tries again
//    (yield_to_writers). Readers of the new name it waits for behind its claim, for a slice.
// 5. Each thread takes its locks on descriptions of its own, so that threads wait for each other
//    as processes do. A forked child closes its copies of every descriptor of a hold or a wait
//    without releasing anything: the locks, claims and marks on them stay the parent's.
// 6. Waiters sleep on inotify events of the lock file (a holder's last close, a change of the
//    contents, the file unlinked or replaced) with a timeout, so that a change wakes them at once;
//    where inotify cannot be had they poll, with pauses that double from kFirstPauseNs.
//
// The bounds: a claim holds readers back for kPrecedenceNs, 1% of CORE_LOCK_WAIT_MS, at a time,
// and a stopped claimant for kFreshNs once; far longer than the readers already in need to finish
// (well under a millisecond each), far shorter than the bound of the calls kept waiting.
//
// Claims, marks and the contents are hints: a waiter that reads a torn or stale slot only waits a
// little more or less than it should; which process holds the lock, the flock alone decides.
// Times are CLOCK_MONOTONIC nanoseconds, which the processes of one boot share.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>
#include <limits>
#include <vector>

#include "keep_errno.h"

namespace drav::lock {

inline constexpr int64_t kMsNs = 1000000;
inline constexpr int kSlots = 16;
inline constexpr off_t kEntitledByte = kSlots;
inline constexpr off_t kWaitingByte = kSlots + 1;
inline constexpr off_t kMarkBytes = kSlots + 2;
inline constexpr int64_t kPrecedenceNs = 100 * kMsNs;
inline constexpr int64_t kTurnNs = 1 * kMsNs;
inline constexpr int64_t kFreshNs = 200 * kMsNs;
// The longest sleep of a waiter between two looks: the lock file seen again where a change raised
// no event (a holder whose description a forked child shares closes nothing).
inline constexpr int64_t kLongestSleepNs = 50 * kMsNs;
inline constexpr int64_t kFirstPauseNs = 50000;
inline constexpr int64_t kLongestPauseNs = 20 * kMsNs;

// A claim in the file's contents, written by its claimant only. token changes when a claimant
// lets the lock go to waiting readers, and nowhere else.
struct Slot {
    uint64_t queued_at;
    uint64_t since;
    uint64_t fresh_until;
    uint64_t token;
};
struct State {
    uint64_t epoch;  // written by a writer without a claim as it lets the lock go
    Slot slots[kSlots];
};
inline constexpr off_t slot_offset(int slot) {
    return static_cast<off_t>(sizeof(uint64_t) + sizeof(Slot) * static_cast<size_t>(slot));
}

// The calling thread's id (which thread of this process holds what), asked of the kernel once
// per thread. It changes only in a forked child: each side's fork handler forgets it there, in
// the child's one thread, the forking one.
inline thread_local pid_t cached_thread_id = 0;
inline pid_t thread_id() {
    if (cached_thread_id == 0) cached_thread_id = gettid();
    return cached_thread_id;
}
inline void forget_thread_id() {
    cached_thread_id = 0;
}

inline int64_t now_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A value for the epoch or a token that differs from every earlier one: the time the readers'
// turn that it opens begins.
inline uint64_t new_token() {
    return static_cast<uint64_t>(now_ns()) | 1;
}

inline struct flock byte_range(short type, off_t start, off_t len) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = len;
    return range;
}

// True when another open file description holds any lock in the range.
inline bool marked(int fd, off_t start, off_t len) {
    struct flock range = byte_range(F_WRLCK, start, len);
    return fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
}

// Sets (F_RDLCK, F_WRLCK) or clears (F_UNLCK) fd's lock on one byte, without waiting. Cleared
// explicitly, never by a close: a child forked meanwhile shares the description.
inline bool set_mark(int fd, off_t byte, short type) {
    struct flock range = byte_range(type, byte, 1);
    return fcntl(fd, F_OFD_SETLK, &range) == 0;
}

inline void read_state(int fd, State &state) {
    ssize_t got = pread(fd, &state, sizeof state, 0);
    if (got < 0) got = 0;
    std::memset(reinterpret_cast<char *>(&state) + got, 0, sizeof state - static_cast<size_t>(got));
}

// True when a writer has let the lock go to waiting readers between the two looks.
inline bool new_epoch(const State &before, const State &now) {
    if (before.epoch != now.epoch) return true;
    for (int i = 0; i < kSlots; ++i)
        if (before.slots[i].token != now.slots[i].token) return true;
    return false;
}

// True while the readers' turn of the last write that readers waited for lasts.
inline bool turn_open(const State &state, int64_t now) {
    uint64_t latest = state.epoch;
    for (const Slot &slot : state.slots) latest = std::max(latest, slot.token);
    const int64_t since = now - static_cast<int64_t>(latest);
    return latest != 0 && since >= -kMsNs && since < kTurnNs;
}

// A claim that its claimant refreshed lately. A time further ahead than a claimant ever writes is
// not one of ours and counts for nothing.
inline bool fresh(const Slot &slot, int64_t now) {
    const auto until = static_cast<int64_t>(slot.fresh_until);
    return until > now && until <= now + kFreshNs + kMsNs;
}

// A fresh claim within its precedence window; readers wait behind it. The time it ends, else 0.
inline int64_t in_force_until(const Slot &slot, int64_t now) {
    if (!fresh(slot, now)) return 0;
    const auto since = static_cast<int64_t>(slot.since);
    if (since > now + kMsNs || now >= since + kPrecedenceNs) return 0;
    return std::min(static_cast<int64_t>(slot.fresh_until), since + kPrecedenceNs);
}

// The descriptors of the waits of one side (the core, the library), under the side's mutex, which
// its fork handler holds across a fork: a forked child closes its copies of them all, since a
// copy would keep the locks that the parent takes on them alive for as long as the child lives,
// and a watch shared with the parent would take the parent's events. Watches (inotify instances)
// are kept for the next wait once it is done: closing one waits for the kernel's grace period,
// about 15 ms, far longer than a turn of the lock.
class Descriptors {
public:
    explicit constexpr Descriptors(pthread_mutex_t *mutex) : mutex_(mutex) {}
    Descriptors(const Descriptors &) = delete;
    Descriptors &operator=(const Descriptors &) = delete;

    void lock() { pthread_mutex_lock(mutex_); }
    void unlock() { pthread_mutex_unlock(mutex_); }

    // A descriptor made by make() under the mutex and listed; -1 with errno on failure.
    template <typename Make>
    int open(Make make) {
        lock();
        int fd = make();
        if (fd >= 0 && !waiting_.add(fd)) {
            ::close(fd);
            fd = -1;
            errno = ENOMEM;
        }
        unlock();
        return fd;
    }

    void close(int fd) {
        if (fd < 0) return;
        const KeepErrno kept;
        lock();
        forget_locked(fd);
        ::close(fd);
        unlock();
    }

    // Takes fd off the list, the mutex held: it has become a hold in the side's own table.
    void forget_locked(int fd) { waiting_.remove(fd); }

    // A watch with nothing on it, or -1 where none can be had (then the waiter polls).
    int take_watch() {
        lock();
        int fd = idle_.pop();
        if (fd < 0 && watches_.size() < kMostWatches && watches_.reserve(watches_.size() + 1) &&
            idle_.reserve(watches_.size() + 1)) {
            fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (fd >= 0) watches_.add(fd);  // reserved: cannot fail
        }
        unlock();
        // Events of its last wait may still be queued.
        if (fd >= 0) drain_events(fd);
        return fd;
    }
    void give_watch(int fd) {
        if (fd < 0) return;
        lock();
        idle_.add(fd);  // room reserved when the watch was made
        unlock();
    }

    // In a forked child, the mutex held by the fork handler.
    void close_all_in_child() {
        waiting_.close_all();
        watches_.close_all();
        idle_.clear();
    }

    // Reads every event queued on a watch; the union of their masks.
    static uint32_t drain_events(int fd) {
        uint32_t events = 0;
        alignas(struct inotify_event) char buffer[4096];
        ssize_t got;
        while ((got = read(fd, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
                events |= event->mask;
                at += static_cast<ssize_t>(sizeof *event + event->len);
            }
        }
        return events;
    }

private:
    // Watches of one side of one process, at most: beyond them waiters poll. Few, since they
    // count against the user's inotify instances (fs.inotify.max_user_instances, 128 by default)
    // for as long as the process lives; a thread that waits alone needs one.
    static constexpr size_t kMostWatches = 2;

    // A list of descriptors, allocated on first use and never freed: static destructors run
    // while other threads may still take locks.
    class List {
    public:
        size_t size() const { return fds_ ? fds_->size() : 0; }
        bool reserve(size_t count) {
            try {
                if (!fds_) fds_ = new std::vector<int>;
                fds_->reserve(count);
                return true;
            } catch (...) {
                return false;
            }
        }
        bool add(int fd) {
            if (!reserve(size() + 1)) return false;
            fds_->push_back(fd);
            return true;
        }
        void remove(int fd) {
            if (fds_) fds_->erase(std::remove(fds_->begin(), fds_->end(), fd), fds_->end());
        }
        int pop() {
            if (!fds_ || fds_->empty()) return -1;
            const int fd = fds_->back();
            fds_->pop_back();
            return fd;
        }
        void close_all() {
            if (!fds_) return;
            for (int fd : *fds_) ::close(fd);
            fds_->clear();
        }
        void clear() {
            if (fds_) fds_->clear();
        }

    private:
        std::vector<int> *fds_ = nullptr;
    };

    pthread_mutex_t *mutex_;
    List waiting_;  // lock files being waited for
    List watches_;  // every watch made
    List idle_;     // watches free for a wait
};

// True when path still names the file open as opened: a lock on a file that is no longer at the
// path locks nothing that the next process to open the path will see.
inline bool still_at_path(const char *path, const struct stat &opened) {
    struct stat now;
    return lstat(path, &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino;
}

struct Request {
    const char *path;           // where the lock file was opened
    const struct stat *opened;  // the file opened there
    bool exclusive;             // else shared
    int64_t deadline_ns;        // CLOCK_MONOTONIC
    // For a rename's new name: give up at once when a writer holds the lock (it may be a rename
    // that waits for a lock the caller holds) and after slice_ns of waiting for readers.
    bool yield_to_writers = false;
    int64_t slice_ns = 0;
};

enum class Outcome {
    granted,       // the flock is held, on the file at the path
    busy,          // the deadline or the slice came first
    writer_holds,  // yield_to_writers, and a writer holds the lock
    moved,         // the file at the path is another one now: open it again
    failed,        // a system call failed: errno
};

// One request on an open lock file. The claim of a writer that gets the lock stays with the hold
// (claim_slot) and goes with release().
class Acquire {
public:
    Acquire(int fd, const Request &request, Descriptors &descriptors)
        : fd_(fd), request_(request), descriptors_(descriptors) {}
    Acquire(const Acquire &) = delete;
    Acquire &operator=(const Acquire &) = delete;
    ~Acquire() { leave(false); }

    Outcome run() {
        // Nobody queues, or a reader comes in the readers' turn: one look at the marks (and the
        // state) and one flock.
        bool first_try = !marked(fd_, 0, request_.exclusive ? kMarkBytes : kSlots);
        if (!first_try && !request_.exclusive) {
            State state;
            read_state(fd_, state);
            first_try = turn_open(state, now_ns());
        }
        if (first_try) {
            const Outcome first = try_flock(request_.exclusive);
            if (first != Outcome::busy) return finish(first);
        }
        start_ = now_ns();
        watch_ = descriptors_.take_watch();
        // Watched before the first look, so that no change after it goes unseen; each step then
        // narrows the watch to what it waits for, or widens it before it tries the flock.
        watch(IN_MODIFY | IN_CLOSE_WRITE);
        for (;;) {
            const int64_t now = now_ns();
            int64_t wake = 0;
            const Outcome step =
                request_.exclusive ? writer_step(now, wake) : reader_step(now, wake);
            if (step != Outcome::busy) return finish(step);
            if (now >= request_.deadline_ns) return Outcome::busy;
            if (request_.slice_ns > 0 && now - start_ >= request_.slice_ns) return Outcome::busy;
            if (request_.slice_ns > 0) wake = std::min(wake, start_ + request_.slice_ns);
            if (sleep_until(std::min(wake, request_.deadline_ns)) &&
                !still_at_path(request_.path, *request_.opened))
                return Outcome::moved;
        }
    }

    int claim_slot() const { return kept_slot_; }

private:
    Outcome try_flock(bool exclusive) {
        if (flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return Outcome::granted;
        return errno == EWOULDBLOCK || errno == EINTR ? Outcome::busy : Outcome::failed;
    }

    Outcome finish(Outcome outcome) {
        if (outcome != Outcome::granted) return outcome;
        if (!still_at_path(request_.path, *request_.opened)) {
            flock(fd_, LOCK_UN);
            return Outcome::moved;
        }
        leave(true);
        return Outcome::granted;
    }

    // A reader waits behind claims in force, until a write lets it in or its time behind them
    // is up; otherwise it waits only for the flock.
    Outcome reader_step(int64_t now, int64_t &wake) {
        State state;
        if (mark_ < 0) {
            if (set_mark(fd_, kWaitingByte, F_RDLCK)) mark_ = kWaitingByte;
            read_state(fd_, seen_);
            state = seen_;
        } else {
            read_state(fd_, state);
        }
        if (!entitled_ && new_epoch(seen_, state)) {
            entitled_ = true;
            if (set_mark(fd_, kEntitledByte, F_RDLCK)) {
                if (mark_ >= 0) set_mark(fd_, mark_, F_UNLCK);
                mark_ = kEntitledByte;
            }
        }
        if (!entitled_ && now - start_ < kPrecedenceNs && !turn_open(state, now)) {
            int64_t until = 0;
            for (const Slot &slot : state.slots) {
                const int64_t ends = in_force_until(slot, now);
                if (ends != 0) until = until == 0 ? ends : std::min(until, ends);
            }
            if (until != 0 && marked(fd_, 0, kSlots)) {
                watch(IN_MODIFY);
                wake = std::min(until, start_ + kPrecedenceNs);
                return Outcome::busy;
            }
        }
        // Watched before the try, so that a holder's close right after it wakes this reader.
        watch(IN_MODIFY | IN_CLOSE_WRITE);
        wake = now + kLongestSleepNs;
        return try_flock(false);
    }

    // A writer claims the lock, then waits for the claimants queued before it and for the readers
    // that a write let in, and takes the lock when nobody holds it.
    Outcome writer_step(int64_t now, int64_t &wake) {
        if (slot_ < 0)
            take_slot(now);
        else
            refresh(now);
        wake = slot_ >= 0 ? std::min(since_ + 2 * kPrecedenceNs, fresh_until_ - kFreshNs / 2)
                          : now + kLongestSleepNs;
        if (request_.yield_to_writers && writer_holds()) return Outcome::writer_holds;
        State state;
        read_state(fd_, state);
        if (slot_ >= 0) {
            const int ahead = claimant_ahead(state, now);
            if (ahead >= 0) {
                watch(IN_MODIFY);
                wake = std::min(wake, static_cast<int64_t>(state.slots[ahead].fresh_until));
                return Outcome::busy;
            }
        }
        // The readers' turn: kTurnNs at least while readers want in, and as long as readers that
        // a write let in are marked.
        const bool turn = turn_open(state, now) && marked(fd_, kEntitledByte, 2);
        if (turn || marked(fd_, kEntitledByte, 1)) {
            if (deferred_from_ == 0) deferred_from_ = now;
            if (now - deferred_from_ < kPrecedenceNs) {
                watch(IN_MODIFY | IN_CLOSE_WRITE);
                wake = std::min(wake, deferred_from_ + kPrecedenceNs);
                if (turn) wake = std::min(wake, now + kTurnNs);
                return Outcome::busy;
            }
        }
        watch(IN_MODIFY | IN_CLOSE_WRITE);
        const Outcome outcome = try_flock(true);
        if (outcome == Outcome::busy && request_.yield_to_writers && writer_holds())
            return Outcome::writer_holds;
        return outcome;
    }

    // True when another writer holds the lock: a shared flock on fd cannot be had.
    bool writer_holds() {
        if (flock(fd_, LOCK_SH | LOCK_NB) == 0) {
            flock(fd_, LOCK_UN);
            return false;
        }
        return errno == EWOULDBLOCK;
    }

    void take_slot(int64_t now) {
        for (int slot = 0; slot < kSlots; ++slot) {
            if (!set_mark(fd_, slot, F_WRLCK)) continue;
            slot_ = slot;
            if (queued_at_ == 0) queued_at_ = now;
            since_ = now;
            fresh_until_ = now + kFreshNs;
            const uint64_t claim[3] = {static_cast<uint64_t>(queued_at_),
                                       static_cast<uint64_t>(since_),
                                       static_cast<uint64_t>(fresh_until_)};
            // The token stays: a new claim is no new epoch.
            (void)!pwrite(fd_, claim, sizeof claim, slot_offset(slot));
            return;
        }
        if (queued_at_ == 0) queued_at_ = now;
    }

    void refresh(int64_t now) {
        if (now >= since_ + 2 * kPrecedenceNs) {
            since_ = now;
            fresh_until_ = now + kFreshNs;
            const uint64_t times[2] = {static_cast<uint64_t>(since_),
                                       static_cast<uint64_t>(fresh_until_)};
            (void)!pwrite(fd_, times, sizeof times, slot_offset(slot_) + 8);
        } else if (fresh_until_ - now < kFreshNs / 2) {
            fresh_until_ = now + kFreshNs;
            const auto until = static_cast<uint64_t>(fresh_until_);
            (void)!pwrite(fd_, &until, sizeof until, slot_offset(slot_) + 16);
        }
    }

    // The fresh claim queued first before this one whose claimant still holds its slot, or -1.
    int claimant_ahead(const State &state, int64_t now) {
        bool passed[kSlots] = {};
        for (;;) {
            int ahead = -1;
            for (int i = 0; i < kSlots; ++i) {
                if (i == slot_ || passed[i] || !fresh(state.slots[i], now)) continue;
                if (!queued_before(state.slots[i], i, static_cast<uint64_t>(queued_at_), slot_))
                    continue;
                if (ahead < 0 ||
                    queued_before(state.slots[i], i, state.slots[ahead].queued_at, ahead))
                    ahead = i;
            }
            if (ahead < 0 || marked(fd_, ahead, 1)) return ahead;
            passed[ahead] = true;  // its claimant is gone
        }
    }
    static bool queued_before(const Slot &slot, int index, uint64_t queued_at, int other_index) {
        return slot.queued_at < queued_at || (slot.queued_at == queued_at && index < other_index);
    }

    // Watches the lock file for these events besides its removal or replacement.
    void watch(uint32_t events) {
        if (watch_ < 0 || events == watched_) return;
        const int wd =
            inotify_add_watch(watch_, request_.path, events | IN_ATTRIB | IN_DONT_FOLLOW);
        if (wd < 0) return;
        // Another file at the path now: the next look sees it, and this watch goes with the wait.
        if (watched_ != 0 && wd != wd_) inotify_rm_watch(watch_, wd_);
        wd_ = wd;
        watched_ = events;
    }

    // Sleeps until wake_ns or an event; true when the file at the path should be looked at.
    bool sleep_until(int64_t wake_ns) {
        const int64_t ns = std::clamp<int64_t>(wake_ns - now_ns(), 0, kLongestSleepNs);
        if (watched_ == 0) {  // no watch could be had
            const int64_t pause = std::min(ns, pause_ns_);
            const struct timespec ts = {static_cast<time_t>(pause / 1000000000),
                                        static_cast<long>(pause % 1000000000)};
            nanosleep(&ts, nullptr);
            pause_ns_ = std::min(pause_ns_ * 2, kLongestPauseNs);
            return true;
        }
        const struct timespec ts = {static_cast<time_t>(ns / 1000000000),
                                    static_cast<long>(ns % 1000000000)};
        struct pollfd ready = {watch_, POLLIN, 0};
        if (ppoll(&ready, 1, &ts, nullptr) <= 0) return true;
        return (Descriptors::drain_events(watch_) & ~uint32_t{IN_MODIFY | IN_CLOSE_WRITE}) != 0;
    }

    // Gives up what the wait took; a granted writer keeps its claim for release().
    void leave(bool granted) {
        const KeepErrno kept;
        if (mark_ >= 0) set_mark(fd_, mark_, F_UNLCK);
        mark_ = -1;
        if (slot_ >= 0) {
            if (granted) {
                kept_slot_ = slot_;
            } else {
                const uint64_t cleared[3] = {};  // the token stays: no write was made
                (void)!pwrite(fd_, cleared, sizeof cleared, slot_offset(slot_));
                set_mark(fd_, slot_, F_UNLCK);
            }
        }
        slot_ = -1;
        if (watched_ != 0) inotify_rm_watch(watch_, wd_);
        watched_ = 0;
        descriptors_.give_watch(watch_);
        watch_ = -1;
    }

    const int fd_;
    const Request &request_;
    Descriptors &descriptors_;
    int64_t start_ = 0;
    int watch_ = -1;
    int wd_ = -1;
    uint32_t watched_ = 0;
    int64_t pause_ns_ = kFirstPauseNs;
    // A reader's: its mark, the state when it began to wait, whether a write let it in since.
    off_t mark_ = -1;
    State seen_{};
    bool entitled_ = false;
    // A writer's: its claim, and since when it leaves the lock to readers that a write let in.
    int slot_ = -1;
    int kept_slot_ = -1;
    int64_t queued_at_ = 0, since_ = 0, fresh_until_ = 0;
    int64_t deferred_from_ = 0;
};

// Lets a hold go: the flock first, then a writer marks a new epoch when readers wait for it
// (clearing its claim, when it had one, does that), so that the readers it wakes find the lock
// free. Explicitly, not by a close: a child forked meanwhile shares the description.
inline void release(int fd, bool exclusive, int claim_slot) {
    const KeepErrno kept;
    const bool readers_wait = exclusive && marked(fd, kEntitledByte, 2);
    flock(fd, LOCK_UN);
    if (claim_slot >= 0) {
        // The token changes only for readers that wait: writers alone take no turns.
        const Slot cleared = {0, 0, 0, new_token()};
        (void)!pwrite(fd, &cleared, readers_wait ? sizeof cleared : 3 * sizeof(uint64_t),
                      slot_offset(claim_slot));
        set_mark(fd, claim_slot, F_UNLCK);
    } else if (readers_wait) {
        const uint64_t epoch = new_token();
        (void)!pwrite(fd, &epoch, sizeof epoch, 0);
    }
}

// True when a writer other than fd's own open file description has claimed the lock and its
// claim is in force.
inline bool claimed(int fd) {
    if (!marked(fd, 0, kSlots)) return false;
    State state;
    read_state(fd, state);
    const int64_t now = now_ns();
    return std::any_of(std::begin(state.slots), std::end(state.slots),
                       [now](const Slot &slot) { return in_force_until(slot, now) != 0; });
}

}  // namespace drav::lock
