// Runs the built command-line tool as a child process, inside the test's sandbox, and collects
// its exit status and output. DRAV_CLI in the environment names another build of the tool to
// run instead, to try a test against an older tool.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support.h"

namespace drav::test {

// The line the tool ends each usage error with.
inline constexpr const char *kHint =
    "Run 'dravretention --help' (or COMMAND --help) for more information.\n";

struct ToolResult {
    int status = -1;
    std::string out;
    std::string err;
};

// How the tool's standard input is given: a file holding the text, or a terminal on which
// the text is typed and ended with Ctrl-D.
enum class Stdin { file, terminal };

inline ToolResult run_tool(const std::vector<std::string> &args, const std::string &input = "",
                           Stdin kind = Stdin::file) {
#ifndef DRAV_CLI_PATH
    (void)args;
    (void)input;
    (void)kind;
    ADD_FAILURE() << "the tool was not built";
    return {};
#else
    const char *other = std::getenv("DRAV_CLI");
    const std::string tool = other && *other ? other : DRAV_CLI_PATH;
    char dir_template[] = "/tmp/cli-XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    write_file(dir + "/in", input);
    int master = -1, slave = -1;
    if (kind == Stdin::terminal && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "no terminal for the test";
        return {};
    }
    pid_t pid = fork();
    if (pid == 0) {
        int in = kind == Stdin::terminal ? slave : open((dir + "/in").c_str(), O_RDONLY);
        int out = open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        alarm(60);  // kept across exec: a tool that blocks ends with 128 + SIGALRM
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (master >= 0) close(master);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(tool.c_str()));
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // A coverage build's tool adds its counts to root's files under the build tree; run as
        // another user it cannot, and would say so on its stderr: its counts are dropped instead.
        if (geteuid() != 0) setenv("LLVM_PROFILE_FILE", "/dev/null", 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (kind == Stdin::terminal) {
        close(slave);
        // Typed a line at a time; Ctrl-D on an empty line ends the input.
        const std::string typed = input + "\x04";
        if (write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
            ADD_FAILURE() << "cannot type on the terminal";
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (master >= 0) close(master);
    ToolResult r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_file(dir + "/out");
    r.err = read_file(dir + "/err");
    return r;
#endif
}

}  // namespace drav::test
