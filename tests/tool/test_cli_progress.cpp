// Progress of long work: on standard error when it is a terminal, once the work has run for
// about a second, never with --quiet or when standard error is a file, and cleared at the end.
// The tool runs with its standard error on a pseudo-terminal and its input fed slowly.
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "cli_runner.h"
#include "dravretention.h"
#include "support.h"

namespace {

using drav::test::read_file;
using drav::test::run_tool;

struct TerminalRun {
    int status = -1;
    std::string out;       // standard output, a file
    std::string terminal;  // what standard error wrote to the terminal
};

// Runs the tool with standard error on a terminal; standard input gets first, then after a
// pause the rest, through a pipe.
TerminalRun run_at_terminal(const std::vector<std::string> &args, const std::string &first = "",
                            std::chrono::milliseconds pause = {}, const std::string &rest = "") {
    TerminalRun r;
    const char *other = std::getenv("DRAV_CLI");  // another build of the tool, as run_tool
    const std::string tool = other && *other ? other : DRAV_CLI_PATH;
    char dir_template[] = "/tmp/progress-XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    int master = -1, slave = -1, in[2];
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || pipe(in) != 0) {
        ADD_FAILURE() << "no terminal for the test";
        return r;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0) _exit(126);
        alarm(120);
        dup2(in[0], 0);
        dup2(out, 1);
        dup2(slave, 2);
        close(master);
        close(in[1]);
        std::vector<char *> argv{const_cast<char *>(tool.c_str())};
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(slave);
    close(in[0]);
    std::thread feed([&] {  // closes the pipe at the end: the tool reads to its end
        if (write(in[1], first.data(), first.size()) == static_cast<ssize_t>(first.size())) {
            std::this_thread::sleep_for(pause);
            if (write(in[1], rest.data(), rest.size()) < 0) ADD_FAILURE() << "cannot feed";
        }
        close(in[1]);
    });
    char buffer[4096];
    for (;;) {  // until the last writer of the terminal has gone (EIO)
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        r.terminal.append(buffer, static_cast<size_t>(n));
    }
    feed.join();
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_file(dir + "/out");
    std::remove((dir + "/out").c_str());
    rmdir(dir.c_str());
    return r;
}

std::string targets(int from, int to) {
    std::string text;
    for (int i = from; i < to; ++i)
        text += "snap-" + std::to_string(i) + " " + std::to_string(1700000000 + i * 600) + "\n";
    return text;
}

// Targets that arrive over 1.5 s: the reading shows, is cleared at the end, and leaves the
// output as it is without a terminal; --quiet shows nothing.
TEST(CliProgress, ReadingSlowInputShowsAtATerminalOnly) {
    const std::vector<std::string> args = {"plan", "--periodic", "--daily",
                                           "7",    "--timezone", "UTC0"};
    const std::string first = targets(0, 2000), rest = targets(2000, 4000);
    const TerminalRun shown = run_at_terminal(args, first, std::chrono::milliseconds(1500), rest);
    ASSERT_EQ(shown.status, 0) << shown.terminal;
    EXPECT_NE(shown.terminal.find("\rdravretention: reading standard input: "), std::string::npos)
        << shown.terminal;
    EXPECT_NE(shown.terminal.find(" MB\033[K"), std::string::npos) << shown.terminal;
    EXPECT_TRUE(shown.terminal.ends_with("\r\033[K")) << shown.terminal;

    const auto plain = run_tool(args, first + rest);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err, "");  // standard error is a file: no progress
    EXPECT_EQ(shown.out, plain.out);

    std::vector<std::string> quiet = args;
    quiet.push_back("--quiet");
    const TerminalRun silent = run_at_terminal(quiet, first, std::chrono::milliseconds(1500), rest);
    ASSERT_EQ(silent.status, 0) << silent.terminal;
    EXPECT_EQ(silent.terminal, "");
    EXPECT_EQ(silent.out, plain.out);
}

// The policy document comes through a FIFO in 0.7 s, then the targets from standard input in
// another 0.8 s: neither stage runs for a second, the command does, and the stage under way
// when it passes the second shows. A run waiting for the pair's lock shows what it waits for.
TEST(CliProgress, ShowsOnceTheCommandPassesASecond) {
    char dir_template[] = "/tmp/progress-fifo-XXXXXX";
    const std::string dir = mkdtemp(dir_template), fifo = dir + "/policy.json";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        const int fd = open(fifo.c_str(), O_WRONLY);  // until the tool opens it
        if (fd < 0) return;
        const std::string head = "{\"policyType\": 1, \"hourly\": 0, \"daily\": 7, ",
                          tail = "\"weekly\": 0, \"monthly\": 0, \"yearly\": 0, \"recently\": 0}";
        if (write(fd, head.data(), head.size()) > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            if (write(fd, tail.data(), tail.size()) < 0) ADD_FAILURE() << "cannot feed the FIFO";
        }
        close(fd);
    });
    const TerminalRun r = run_at_terminal({"plan", fifo, "--timezone", "UTC0"}, targets(0, 2000),
                                          std::chrono::milliseconds(1500), targets(2000, 4000));
    writer.join();
    std::remove(fifo.c_str());
    rmdir(dir.c_str());
    ASSERT_EQ(r.status, 0) << r.terminal;
    EXPECT_NE(r.terminal.find("\rdravretention: reading standard input: "), std::string::npos)
        << r.terminal;
    EXPECT_EQ(r.terminal.find("reading " + fifo), std::string::npos) << r.terminal;
    EXPECT_TRUE(r.terminal.ends_with("\r\033[K")) << r.terminal;
    EXPECT_NE(r.out.find("4000 targets: "), std::string::npos) << r.out;

    // The same wait for a lock held for 1.5 s: the run's stage has no count, so its time shows.
    ASSERT_EQ(run_tool({"policy", "set"}, R"({"prefix": "tank", "name": "home",
        "policyType": 1, "hourly": 0, "daily": 7, "weekly": 0, "monthly": 0, "yearly": 0,
        "recently": 0})")
                  .status,
              0);
    int handle = -1;
    ASSERT_NE(DRAVRETENTIONPolicyLock("tank", "home", CORE_LOCK_EXCLUSIVE, &handle), 0);
    std::thread release([handle] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        DRAVRETENTIONUnlock(handle);
    });
    const TerminalRun run = run_at_terminal({"run", "tank", "home"}, targets(0, 100));
    release.join();
    ASSERT_EQ(run.status, 0) << run.terminal;
    EXPECT_NE(run.terminal.find("\rdravretention: running the retention of \"tank\"/\"home\" ("),
              std::string::npos)
        << run.terminal;
    EXPECT_TRUE(run.terminal.ends_with("\r\033[K")) << run.terminal;
}

// A simulation of six million snapshots runs for seconds: it counts them; one of an hour, done
// at once, shows nothing.
TEST(CliProgress, SimulationCountsItsSnapshots) {
    const std::vector<std::string> schedule = {
        "--periodic",           "--hourly",   "24",   "--daily", "7", "--every", "1m", "--start",
        "2000-01-01T00:00:00Z", "--timezone", "UTC0", "--for"};
    std::vector<std::string> args = {"simulate"};
    args.insert(args.end(), schedule.begin(), schedule.end());
    args.push_back("6000000m");
    const TerminalRun r = run_at_terminal(args);
    ASSERT_EQ(r.status, 0) << r.terminal;
    EXPECT_NE(r.terminal.find("\rdravretention: simulating: "), std::string::npos) << r.terminal;
    EXPECT_NE(r.terminal.find(" of 6000000 snapshots ("), std::string::npos) << r.terminal;
    EXPECT_TRUE(r.terminal.ends_with("\r\033[K")) << r.terminal;
    EXPECT_NE(r.out.find("simulate: 6000000 snapshots"), std::string::npos) << r.out;

    args.back() = "1h";
    const TerminalRun quick = run_at_terminal(args);
    ASSERT_EQ(quick.status, 0) << quick.terminal;
    EXPECT_EQ(quick.terminal, "");
}

}  // namespace
