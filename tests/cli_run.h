// Running the built tool as a child process, which inherits the test's sandbox: its exit status
// and what it wrote to standard output and error.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support.h"

namespace drav::test {

struct ToolResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the tool with args and the given standard input; a fresh scratch directory per call
// holds the three streams.
inline ToolResult run_tool(const std::vector<std::string> &args, const std::string &input = "") {
#ifndef DRAV_CLI_PATH
    (void)args;
    (void)input;
    ADD_FAILURE() << "the tool was not built";
    return {};
#else
    char dir_template[] = "/tmp/cli-XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    write_file(dir + "/in", input);
    pid_t pid = fork();
    if (pid == 0) {
        int in = open((dir + "/in").c_str(), O_RDONLY);
        int out = open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(DRAV_CLI_PATH));
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ToolResult r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_file(dir + "/out");
    r.err = read_file(dir + "/err");
    return r;
#endif
}

}  // namespace drav::test
