/*
 * Gives tests file helpers, forked children and a comparison of retention policies. A child's body
 * runs after fork, and its int result travels back through the wait status, where death by a
 * signal becomes 128 plus its number. run_in_child forks and waits in one step, while start_child
 * leaves the wait to wait_child, so several children can overlap. rerun_case_with builds on
 * run_in_child and replaces the child with a fresh copy of the test program.
 */
#include "support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace drav::test {

std::optional<struct stat> stat_of(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

bool exists(const std::string &path) {
    return stat_of(path).has_value();
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string &path, const std::string &contents, mode_t mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    if (write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size()))
        throw std::runtime_error("cannot write " + path);
    // open applies the umask and leaves an existing file's mode alone; with umask 077, 0644 would
    // create 0600.
    fchmod(fd, mode);
    close(fd);
}

int run_in_child(const std::function<int()> &body) {
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // _exit skips the atexit handlers and stdio buffers inherited from the parent.
    if (pid == 0) _exit(body());
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

int rerun_case_with(const std::string &test_case, const std::string &name,
                    const std::string &value) {
    return run_in_child([&] {
        setenv(name.c_str(), value.c_str(), 1);
        const std::string filter = "--gtest_filter=" + test_case;
        execl("/proc/self/exe", "rerun", filter.c_str(), static_cast<char *>(nullptr));
        // Reached only when execl fails.
        return 127;
    });
}

// ---- Children that run side by side (lock tests) ----
pid_t start_child(const std::function<int()> &body) {
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) _exit(body());
    return pid;
}

int wait_child(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

void clear_error() {
    DLIBCErrSetEx(0, nullptr, 0);
}

bool operator==(const RETENTION_POLICY &a, const RETENTION_POLICY &b) {
    return a.policyType == b.policyType && a.hourlyRetainNum == b.hourlyRetainNum &&
           a.dailyRetainNum == b.dailyRetainNum && a.weeklyRetainNum == b.weeklyRetainNum &&
           a.monthlyRetainNum == b.monthlyRetainNum && a.yearlyRetainNum == b.yearlyRetainNum &&
           a.recentlyRetainNum == b.recentlyRetainNum;
}

}  // namespace drav::test
