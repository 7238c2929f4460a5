// Small helpers shared by the test programs: file facts, forked children, policy records.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "dravretention.h"

namespace drav::test {

inline constexpr const char *kStoreRoot = "/usr/drav/etc/dravretention";
inline constexpr const char *kLockRoot = "/tmp/dravretention";

// lstat of a path, or nothing when it does not exist.
std::optional<struct stat> stat_of(const std::string &path);
bool exists(const std::string &path);
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &contents, mode_t mode = 0644);

// Runs body in a forked child and returns its exit status (the child exits with body's result);
// 128 + signal when it was killed.
int run_in_child(const std::function<int()> &body);

// Runs the test program again, in a process of its own with only test_case, and with the
// variable name set to value from its start: for what a process reads once, the library's
// TZ and TZDIR. Its exit status, as run_in_child gives it.
int rerun_case_with(const std::string &test_case, const std::string &name,
                    const std::string &value);

// ---- Children that run side by side (lock tests) ----
// Forks a child that exits with body's result, without waiting for it.
pid_t start_child(const std::function<int()> &body);
// Waits for a child of start_child: its exit status, or 128 + signal.
int wait_child(pid_t pid);

// Clears the thread's error record.
void clear_error();

bool operator==(const RETENTION_POLICY &a, const RETENTION_POLICY &b);

}  // namespace drav::test
