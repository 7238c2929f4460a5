/*
 * Copies process-wide state once, in the listener's constructor, and writes that copy back as each
 * case starts. What is in force at installation is thus the baseline for the whole run. Nothing is
 * undone when a case ends.
 */
#include "fresh_case.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravcore.h"
#include "sandbox.h"

extern char **environ;

namespace drav::test {
namespace {

class FreshCase : public testing::EmptyTestEventListener {
    std::vector<std::string> environment_;
    mode_t umask_ = 022;
    std::string directory_;
    int log_mask_ = 0;
    sigset_t signal_mask_{};
    struct sigaction actions_[NSIG] {};

public:
    FreshCase() {
        for (char **entry = environ; entry != nullptr && *entry != nullptr; ++entry)
            environment_.emplace_back(*entry);
        // The umask can only be read by setting one, so the next call puts the old value back.
        umask_ = umask(022);
        umask(umask_);
        if (char *cwd = getcwd(nullptr, 0)) {
            directory_ = cwd;
            std::free(cwd);
        }
        // A zero mask changes nothing and returns the current one.
        log_mask_ = setlogmask(0);
        sigprocmask(SIG_SETMASK, nullptr, &signal_mask_);
        for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, nullptr, &actions_[signal]);
    }

    void OnTestStart(const testing::TestInfo &) override {
        renew_roots();
        clearenv();
        for (const std::string &entry : environment_) {
            const size_t equals = entry.find('=');
            // "TZ=UTC0" splits at 2 into TZ and UTC0; an entry without the sign is dropped.
            if (equals != std::string::npos)
                setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
        }
        // Reads TZ, so it must follow the loop.
        tzset();
        umask(umask_);
        if (!directory_.empty()) (void)!chdir(directory_.c_str());
        setlogmask(log_mask_);
        // SIGKILL and SIGSTOP, and the C library's own signals, refuse: nothing to put back.
        for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &actions_[signal], nullptr);
        // Comes after the actions, so that a pending signal unblocked here meets the restored
        // action.
        sigprocmask(SIG_SETMASK, &signal_mask_, nullptr);
        DLIBCErrSetEx(0, nullptr, 0);
        errno = 0;
    }
};

}  // namespace

void start_each_case_fresh() {
    testing::UnitTest::GetInstance()->listeners().Append(new FreshCase);
}

}  // namespace drav::test
