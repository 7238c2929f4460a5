// Helpers for the store record tests: hand-written sections, pair paths, a directory that
// planted symlinks point to, and a child process that holds a lock while the test goes on.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "dravcore.h"
#include "dravretention.h"
#include "support.h"

namespace drav::test {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

inline std::string store_dir(const std::string &prefix, const std::string &name) {
    return std::string(kStoreRoot) + "/" + prefix + "/" + name;
}

inline std::string store_file(const std::string &prefix, const std::string &name,
                              const std::string &file) {
    return store_dir(prefix, name) + "/" + file;
}

// Creates the pair's store directories by hand (mkdir -p).
inline void make_store_dirs(const std::string &prefix, const std::string &name) {
    for (const std::string &dir :
         {std::string(kStoreRoot), std::string(kStoreRoot) + "/" + prefix, store_dir(prefix, name)})
        mkdir(dir.c_str(), 0755);
}

// Writes section of the pair's file file with exactly these pairs, through the core layer.
inline void write_section(const std::string &prefix, const std::string &name,
                          const std::string &file, const std::string &section,
                          const KeyValues &pairs) {
    make_store_dirs(prefix, name);
    SZHASH *hash = DLIBCSzHashAlloc(0);
    ASSERT_NE(hash, nullptr);
    for (const auto &[key, value] : pairs)
        ASSERT_EQ(DLIBCSzHashSetValue(&hash, key.c_str(), value.c_str()), 0);
    const std::string path = store_file(prefix, name, file);
    EXPECT_EQ(DLIBCFileSetSection(path.c_str(), section.c_str(), nullptr, hash, 0), 1) << path;
    DLIBCSzHashFree(hash);
}

// Neither root has been created: the call touched no file.
inline void expect_no_root_touched() {
    EXPECT_FALSE(exists(kStoreRoot)) << "store root created";
    EXPECT_FALSE(exists(kLockRoot)) << "lock root created";
}

// The names in a directory, without "." and ".."; none when it cannot be opened.
inline std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// A directory outside the roots that planted symlinks point to, open to all and owned by
// someone else: a call that followed a link would make something in it or re-own it.
class OutsideTarget : public testing::Test {
protected:
    static constexpr const char *kOutside = "/tmp/outside";
    void SetUp() override {
        ASSERT_EQ(mkdir(kOutside, 0777), 0);
        ASSERT_EQ(chmod(kOutside, 0777), 0);
        ASSERT_EQ(chown(kOutside, 12345, 12345), 0);
    }
    // Still empty, with its owner and mode.
    void expect_untouched() {
        EXPECT_TRUE(entries(kOutside).empty());
        auto st = stat_of(kOutside);
        ASSERT_TRUE(st);
        EXPECT_EQ(st->st_uid, 12345u);
        EXPECT_EQ(st->st_mode & 07777, 0777u);
    }
};

// The fields of a record as a tuple, for EXPECT_EQ with readable output.
inline auto fields(const RETENTION_POLICY &p) {
    return std::make_tuple(p.policyType, p.hourlyRetainNum, p.dailyRetainNum, p.weeklyRetainNum,
                           p.monthlyRetainNum, p.yearlyRetainNum, p.recentlyRetainNum);
}

// A record filled with a marker, to tell written fields from untouched ones.
inline RETENTION_POLICY marker_policy() {
    return {.policyType = 0x5A5A5A5A,
            .hourlyRetainNum = 0xA5A5A5A5u,
            .dailyRetainNum = 0xA5A5A5A5u,
            .weeklyRetainNum = 0xA5A5A5A5u,
            .monthlyRetainNum = 0xA5A5A5A5u,
            .yearlyRetainNum = 0xA5A5A5A5u,
            .recentlyRetainNum = 0xA5A5A5A5u};
}

// A forked child that takes locks (take returns false when it could not) and holds them until
// the object is destroyed. The constructor returns once the child holds them, or has failed.
class LockHoldingChild {
public:
    explicit LockHoldingChild(const std::function<bool()> &take) {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            close(ready[0]);
            close(release[1]);
            const char state = take() ? 'y' : 'n';
            if (write(ready[1], &state, 1) != 1) _exit(2);
            char byte;
            while (read(release[0], &byte, 1) < 0) {
            }
            _exit(0);  // the locks go with the process
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char state = 'n';
        if (read(ready[0], &state, 1) != 1) state = 'n';
        close(ready[0]);
        held_ = state == 'y';
    }
    LockHoldingChild(const LockHoldingChild &) = delete;
    LockHoldingChild &operator=(const LockHoldingChild &) = delete;
    ~LockHoldingChild() {
        close(release_);
        int status;
        while (waitpid(pid_, &status, 0) < 0) {
        }
    }
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

// A process forked before the test takes any lock, that takes every lock of the names it is
// asked about, exclusively, and reports whether all were granted. A lock that an operation
// forgot to release makes it answer false (after the wait bound). Forking it first keeps it
// free of any lock state of the process under test.
class LockProbe {
public:
    LockProbe() {
        int ask[2], answer[2];
        if (pipe(ask) != 0 || pipe(answer) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            close(ask[1]);
            close(answer[0]);
            serve(ask[0], answer[1]);
            _exit(0);
        }
        close(ask[0]);
        close(answer[1]);
        ask_ = ask[1];
        answer_ = answer[0];
    }
    LockProbe(const LockProbe &) = delete;
    LockProbe &operator=(const LockProbe &) = delete;
    ~LockProbe() {
        close(ask_);
        close(answer_);
        int status;
        while (waitpid(pid_, &status, 0) < 0) {
        }
    }
    bool can_lock_all(const std::string &prefix, const std::vector<std::string> &names) {
        std::string request = prefix;
        for (const std::string &name : names) request += "\n" + name;
        request += '\0';
        if (write(ask_, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
            return false;
        char reply = 'n';
        return read(answer_, &reply, 1) == 1 && reply == 'y';
    }

private:
    static void serve(int ask, int answer) {
        std::string request;
        char c;
        while (read(ask, &c, 1) == 1) {
            if (c != '\0') {
                request.push_back(c);
                continue;
            }
            std::vector<std::string> parts;
            size_t at = 0;
            for (size_t nl; (nl = request.find('\n', at)) != std::string::npos; at = nl + 1)
                parts.push_back(request.substr(at, nl - at));
            parts.push_back(request.substr(at));
            request.clear();
            bool all = true;
            for (size_t i = 1; i < parts.size() && all; ++i) {
                int policy = -1, timezone = -1;
                all = DRAVRETENTIONPolicyLock(parts[0].c_str(), parts[i].c_str(),
                                              CORE_LOCK_EXCLUSIVE, &policy) != 0 &&
                      DRAVRETENTIONTimezoneLock(parts[0].c_str(), parts[i].c_str(),
                                                CORE_LOCK_EXCLUSIVE, &timezone) != 0;
                if (policy != -1) DRAVRETENTIONUnlock(policy);
                if (timezone != -1) DRAVRETENTIONUnlock(timezone);
            }
            const char reply = all ? 'y' : 'n';
            if (write(answer, &reply, 1) != 1) return;
        }
    }

    pid_t pid_ = -1;
    int ask_ = -1;
    int answer_ = -1;
};

}  // namespace drav::test

// gtest finds a printer for the C record in the record's own (global) namespace.
inline void PrintTo(const RETENTION_POLICY &p, std::ostream *os) {
    *os << "{" << p.policyType << ", " << p.hourlyRetainNum << ", " << p.dailyRetainNum << ", "
        << p.weeklyRetainNum << ", " << p.monthlyRetainNum << ", " << p.yearlyRetainNum << ", "
        << p.recentlyRetainNum << "}";
}
