// `dravretention dirs list` and `dirs prune` end to end: what a prune deletes is what plan
// prunes of the listing, a dry run deletes nothing, names that are no backups are skipped and
// never touched, leftovers of a killed run are finished, the guards and refusals of `run`
// apply with their exit statuses, and a held lock keeps a run out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "support.h"

namespace {

using drav::test::exists;
using drav::test::run_tool;
using drav::test::ToolResult;
using drav::test::write_file;

constexpr const char *kDir = "/tmp/backups";
// The pattern carries no zone of its own, so its names are local times and the commands need
// --zone to place them.
constexpr const char *kPattern = "%Y-%m-%dT%H:%M";

// Twenty daily backups at 02:00 UTC from 1 June 2024, each with a file, and what is no backup:
// a symlink to a directory outside under a backup's name, a file, a name of another pattern,
// a date that does not exist.
void make_backups() {
    mkdir(kDir, 0755);
    mkdir("/tmp/outside", 0755);
    write_file("/tmp/outside/file", "outside");
    // Twenty names without a gap, and backups_left() probes the same twenty. Each directory holds
    // a file, so a deletion has to empty it first.
    for (int day = 1; day <= 20; ++day) {
        char name[64];
        std::snprintf(name, sizeof name, "%s/2024-06-%02dT02:00", kDir, day);
        mkdir(name, 0755);
        write_file(std::string(name) + "/data", name);
    }
    // Its name would pass as that of a backup of 21 June; /tmp/outside/file is read back after a
    // prune to show that the link was not followed.
    symlink("/tmp/outside", (std::string(kDir) + "/2024-06-21T02:00").c_str());
    write_file(std::string(kDir) + "/2024-06-22T02:00", "a file");
    mkdir((std::string(kDir) + "/2024-06-23T02:00.partial").c_str(), 0755);
    // June has 30 days, so the digits fit the pattern while the date does not exist.
    mkdir((std::string(kDir) + "/2024-06-31T02:00").c_str(), 0755);
}

// counts is a JSON fragment with hourly, daily, weekly and monthly, spliced in after policyType;
// the yearly and recently counts are fixed at 0. An ASSERT_ that fails in here leaves this helper,
// not the test that called it.
void store_policy(const std::string &counts) {
    const ToolResult set = run_tool({"policy", "set", "--allow-prune-all", "-"},
                                    R"({"prefix":"tank","name":"host","policyType":1,)" + counts +
                                        R"(,"yearly":0,"recently":0})");
    ASSERT_EQ(set.status, 0) << set.err;
    // plan --stored reads this zone, while dirs prune gets the same one through --zone; they must
    // agree for the two to be compared.
    ASSERT_EQ(run_tool({"timezone", "set", "tank", "host", "UTC0"}).status, 0);
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Looks for the twenty names of make_backups() alone, so skipped entries, leftovers and the backup
// of 2040 do not enter the count.
std::vector<std::string> backups_left() {
    std::vector<std::string> left;
    for (int day = 1; day <= 20; ++day) {
        char name[32];
        std::snprintf(name, sizeof name, "2024-06-%02dT02:00", day);
        if (exists(std::string(kDir) + "/" + name)) left.push_back(name);
    }
    return left;
}

std::vector<std::string> prune_args(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"dirs",      "prune",  "tank",   "host", kDir,
                                     "--pattern", kPattern, "--zone", "UTC0"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// What the four entries that are no backups add to a prune's output, in the order of their names.
// The tests compare it as one block, so a new entry of that kind in make_backups() needs its line
// here.
constexpr const char *kSkipped =
    "skipped 2024-06-21T02:00: a symlink, never followed\n"
    "skipped 2024-06-22T02:00: not a directory\n"
    "skipped 2024-06-23T02:00.partial: does not match the pattern \"%Y-%m-%dT%H:%M\"\n"
    "skipped 2024-06-31T02:00: matches the pattern \"%Y-%m-%dT%H:%M\" but names no date: day "
    "31 is not in 2024-06\n";

TEST(CliDirs, PruneDeletesWhatThePlanPrunesAndTouchesNothingElse) {
    make_backups();
    store_policy(R"("hourly":0,"daily":5,"weekly":2,"monthly":0)");
    const ToolResult list =
        run_tool({"dirs", "list", kDir, "--pattern", kPattern, "--zone", "UTC0"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(lines_of(list.out).size(), 20u);
    EXPECT_EQ(lines_of(list.out)[0], "2024-06-01T02:00 2024-06-01T02:00:00Z");
    // list reports skips on standard error, where prune prints them on standard output: list's
    // output is itself a listing, passed to plan as its input below.
    EXPECT_NE(list.err.find("dravretention: dirs list: skipped 2024-06-21T02:00: a symlink, "
                            "never followed\n"),
              std::string::npos)
        << list.err;
    const ToolResult plan = run_tool(
        {"plan", "--stored", "tank/host", "--only", "prune", "--format", "text"}, list.out);
    ASSERT_EQ(plan.status, 0) << plan.err;
    // The expected output is built from plan's answer, which holds the two commands to the same
    // choice and the same order.
    std::string would, deleted;
    size_t pruned = 0;
    for (const std::string &line : lines_of(plan.out)) {
        if (line.rfind("prune  ", 0) != 0) continue;  // the summary
        ++pruned;
        // The id is the last column of a prune line, after the last pair of spaces.
        const std::string id = line.substr(line.rfind("  ") + 2);
        would += "would delete " + id + "\n";
        deleted += "deleted " + id + "\n";
    }
    // 13 of 20 leaves 7: 9 June and 15 to 20 June.
    ASSERT_EQ(pruned, 13u) << plan.out;  // kept: 5 daily, 2 weekly (one of them daily), the newest

    const ToolResult dry = run_tool(prune_args({"--dry-run"}));
    EXPECT_EQ(dry.status, 0) << dry.err;
    // Compared whole, so the dry run may neither miss a deletion nor add one; the real run after
    // it must print the same names in the same order.
    EXPECT_EQ(dry.out, kSkipped + would);
    EXPECT_EQ(backups_left().size(), 20u) << "a dry run deleted";

    const ToolResult prune = run_tool(prune_args());
    EXPECT_EQ(prune.status, 0) << prune.err;
    EXPECT_EQ(prune.out, kSkipped + deleted);
    EXPECT_EQ(prune.err, "");
    EXPECT_EQ(backups_left().size(), 7u);
    EXPECT_EQ(drav::test::read_file("/tmp/outside/file"), "outside");
    for (const char *name :
         {"2024-06-21T02:00", "2024-06-22T02:00", "2024-06-23T02:00.partial", "2024-06-31T02:00"})
        EXPECT_TRUE(exists(std::string(kDir) + "/" + name)) << name;

    // A second run finds nothing to delete: the 7 survivors are kept again by the same policy, so
    // repeating a prune changes nothing.
    const ToolResult again = run_tool(prune_args({"--format", "json"}));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find(R"("dry_run":false,"kept":["2024-06-09T02:00","2024-06-15T02:00",)"),
              std::string::npos)
        << again.out;
    EXPECT_NE(again.out.find(R"("deleted":[],"skipped":[{"name":"2024-06-21T02:00","reason":)"),
              std::string::npos)
        << again.out;
    EXPECT_EQ(backups_left().size(), 7u);
}

TEST(CliDirs, ALeftoverOfAKilledRunIsFinishedFirst) {
    make_backups();
    // 30 daily is more than the 20 there are, so no backup is pruned and the leftover is the one
    // thing deleted.
    store_policy(R"("hourly":0,"daily":30,"weekly":0,"monthly":0)");
    const std::string leftover = std::string(kDir) + "/.dravretention-deleting.2024-05-31T02:00";
    mkdir(leftover.c_str(), 0755);
    mkdir((leftover + "/half").c_str(), 0755);
    write_file(leftover + "/half/file", "");
    const ToolResult dry = run_tool(prune_args({"--dry-run"}));
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.out,
              "would finish .dravretention-deleting.2024-05-31T02:00\n" + std::string(kSkipped));
    EXPECT_TRUE(exists(leftover + "/half/file"));
    const ToolResult prune = run_tool(prune_args());
    EXPECT_EQ(prune.status, 0) << prune.err;
    EXPECT_EQ(prune.out,
              "finished .dravretention-deleting.2024-05-31T02:00\n" + std::string(kSkipped));
    EXPECT_FALSE(exists(leftover));
    EXPECT_EQ(backups_left().size(), 20u);
}

// Only a hidden name that a deletion of this pattern's backups could have left is finished: a
// directory of the directory's file system whose name after the prefix is a backup's name (or
// the inode form of a name too long for it, naming its own inode). Anything else is skipped,
// and never touched.
TEST(CliDirs, AHiddenNameNoDeletionLeftIsSkippedUntouched) {
    make_backups();
    store_policy(R"("hourly":0,"daily":30,"weekly":0,"monthly":0)");
    const std::string hidden = std::string(kDir) + "/.dravretention-deleting.";
    mkdir((hidden + "important-notes").c_str(), 0755);
    mkdir((hidden + "important-notes/x").c_str(), 0755);
    write_file(hidden + "important-notes/x/f", "notes");
    symlink("/tmp/outside", (hidden + "latest").c_str());
    // Here the rest of the name is a backup's, so the name alone would pass; being a symlink is
    // what rules it out. The next entry has such a name too and fails for being a file.
    symlink("/tmp/outside", (hidden + "2024-05-30T02:00").c_str());
    write_file(hidden + "2024-05-29T02:00", "a file");
    mkdir((hidden + "inode-1").c_str(), 0755);
    // The hidden name must hold the directory's own inode number, which is known once the
    // directory exists. So it is created elsewhere, measured and then renamed, as a rename within
    // one file system keeps the inode.
    mkdir("/tmp/long", 0755);
    struct stat st {};
    ASSERT_EQ(stat("/tmp/long", &st), 0);
    const std::string by_inode = "inode-" + std::to_string(st.st_ino);
    ASSERT_EQ(rename("/tmp/long", (hidden + by_inode).c_str()), 0);
    // Sorted by name: digits come before letters, and the leading dot places these ahead of the
    // ordinary names in kSkipped.
    const std::string skipped =
        "skipped .dravretention-deleting.2024-05-29T02:00: left by no deletion: not a "
        "directory\n"
        "skipped .dravretention-deleting.2024-05-30T02:00: left by no deletion: a symlink, never "
        "followed\n"
        "skipped .dravretention-deleting.important-notes: left by no deletion: "
        "\"important-notes\" does not match the pattern \"%Y-%m-%dT%H:%M\"\n"
        "skipped .dravretention-deleting.inode-1: left by no deletion: inode-1 is not its inode "
        "number\n"
        "skipped .dravretention-deleting.latest: left by no deletion: a symlink, never "
        "followed\n" +
        std::string(kSkipped);
    const ToolResult prune = run_tool(prune_args());
    EXPECT_EQ(prune.status, 0) << prune.err;
    EXPECT_EQ(prune.out, "finished .dravretention-deleting." + by_inode + "\n" + skipped);
    EXPECT_EQ(drav::test::read_file(hidden + "important-notes/x/f"), "notes");
    for (const char *name : {"latest", "2024-05-30T02:00", "2024-05-29T02:00", "inode-1"})
        EXPECT_TRUE(exists(hidden + name)) << name;
    EXPECT_FALSE(exists(hidden + by_inode));
    EXPECT_EQ(drav::test::read_file("/tmp/outside/file"), "outside");
    EXPECT_EQ(backups_left().size(), 20u);
}

TEST(CliDirs, RefusalsDeleteNothingAndSayWhy) {
    make_backups();
    const std::string not_configured =
        "dravretention: \"tank\"/\"host\" is not configured (no "
        "policy stored)\n";
    // Runs before store_policy(), so the pair has no policy: exit 3, distinct from the 4 of the
    // guard below.
    const ToolResult none = run_tool(prune_args());
    EXPECT_EQ(none.status, 3);
    EXPECT_EQ(none.err, not_configured);
    // A policy whose rules keep nothing but the newest hour's.
    store_policy(R"("hourly":0,"daily":0,"weekly":0,"monthly":0)");
    // With all counts at zero just the newest backup would stay and 19 of 20 would go, so the
    // guard refuses with exit 4 before the first deletion.
    const ToolResult all = run_tool(prune_args());
    EXPECT_EQ(all.status, 4);
    EXPECT_EQ(all.out, "");
    EXPECT_NE(all.err.find("dravretention: dirs prune: the policy prunes "), std::string::npos)
        << all.err;
    EXPECT_NE(all.err.find("; nothing was deleted in /tmp/backups: check the policy, or give "
                           "--allow-prune-all\n"),
              std::string::npos)
        << all.err;
    EXPECT_EQ(backups_left().size(), 20u);
    const ToolResult allowed = run_tool(prune_args({"--allow-prune-all", "--dry-run"}));
    EXPECT_EQ(allowed.status, 0) << allowed.err;
    // 4 skipped names and 19 deletions: the newest of the 20 stays even when the guard is lifted.
    EXPECT_EQ(lines_of(allowed.out).size(), 4u + 19u);

    // Exit 2 marks a command line that is wrong by itself, exit 1 a path that turns out to be
    // missing or no directory. An empty err leaves the message unchecked.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"dirs", "prune", "tank", "host", kDir, "--pattern", kPattern},
         2,
         "dravretention: dirs prune: the names of \"%Y-%m-%dT%H:%M\" are local times: give the "
         "zone they are in with --zone ZONE (such as Europe/Berlin or UTC0)\n"},
        {{"dirs", "prune", "tank", "host", kDir, "--pattern", "%s", "--zone", "UTC0"},
         2,
         "dravretention: dirs prune: the names of \"%s\" carry their own time (%s or %z): "
         "--zone has no use\n"},
        {{"dirs", "list", kDir, "--pattern", "%Y-%m-%dT%H:%"},
         2,
         "dravretention: dirs list: --pattern \"%Y-%m-%dT%H:%\": the pattern ends in a lone %: "
         "write %% for a literal %\n"},
        {{"dirs", "prune", "tank", "host", "/tmp/backpus", "--pattern", kPattern, "--zone", "UTC0"},
         1,
         "dravretention: dirs prune: /tmp/backpus: no such directory\n"},
        {{"dirs", "list", "/tmp/nonexist", "--pattern", kPattern, "--zone", "UTC0"},
         1,
         "dravretention: dirs list: /tmp/nonexist: no such directory\n"},
        {{"dirs", "list", "/tmp/outside/file", "--pattern", kPattern, "--zone", "UTC0"},
         1,
         "dravretention: dirs list: /tmp/outside/file: not a directory\n"},
        {{"dirs", "prune", "tank", "ho/st", kDir, "--pattern", kPattern, "--zone", "UTC0"}, 2, ""},
    };
    for (const auto &c : cases) {
        const ToolResult r = run_tool(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[4] << " " << r.err;
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_EQ(r.out, "");
    }
    const ToolResult zone = run_tool(
        {"dirs", "prune", "tank", "host", kDir, "--pattern", kPattern, "--zone", "Europe/paris"});
    EXPECT_EQ(zone.status, 2);
    EXPECT_NE(zone.err.find("did you mean Europe/Paris?"), std::string::npos) << zone.err;
    EXPECT_EQ(backups_left().size(), 20u);
}

// --check-only: each command that a pass over pairs runs checks its whole command line as it
// would before a run (the pair's names, the durations, the pattern and its zone), and then
// stops: no directory is opened, no target read, no store touched.
TEST(CliDirs, CheckOnlyChecksTheCommandLineAndTouchesNothing) {
    // /tmp/none is not created here, and still a correct command line that names it exits 0. check
    // keeps its own convention and answers a refusal with 3. said is not consulted where the
    // status is 0, since such a run must print nothing.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string said;  // a part of the message: standard error, or the UNKNOWN line
    } cases[] = {
        {{"dirs", "prune", "--check-only", "tank", "host", "/tmp/none", "--pattern", kPattern,
          "--zone", "UTC0", "--keep-within", "3d"},
         0,
         ""},
        {{"dirs", "prune", "--check-only", "tank", "host", "/tmp/none", "--pattern", "%Q"},
         2,
         "dravretention: dirs prune: --pattern \"%Q\": "},
        {{"dirs", "prune", "--check-only", "tank", "host", "/tmp/none", "--pattern", kPattern,
          "--zone", "Europe/paris"},
         2,
         "did you mean Europe/Paris?"},
        {{"dirs", "prune", "--check-only", "tank", "host", "/tmp/none", "--pattern", "%s", "--zone",
          "UTC0"},
         2,
         "--zone has no use"},
        {{"dirs", "prune", "--check-only", "tank", "host", "/tmp/none", "--pattern", kPattern,
          "--zone", "UTC0", "--keep-within", "2x"},
         2,
         "dravretention: --keep-within: expected a span such as 15m"},
        {{"dirs", "prune", "--check-only", "tank", "..", "/tmp/none", "--pattern", kPattern,
          "--zone", "UTC0"},
         2,
         "\"..\""},
        {{"run", "--check-only", "tank", "host", "--keep-within", "36h"}, 0, ""},
        {{"run", "--check-only", "tank", "host", "--keep-within", "3mo"}, 2, "--keep-within: "},
        {{"run", "--check-only", "tank", "a/b"}, 2, "\"a/b\""},
        {{"check", "--check-only", "--crit", "2d"}, 0, ""},
        {{"check", "--check-only", "--warn", "1x"}, 3, "RETENTION UNKNOWN - --warn: "},
        {{"check", "--check-only", "--warn", "3d", "--crit", "2d"}, 3, "is more than --crit"},
    };
    for (const auto &c : cases) {
        std::string trace;
        for (const auto &a : c.args) trace += " " + a;
        SCOPED_TRACE(trace);
        // This input is no target line, so a command that read it as a listing would fail; the
        // cases that exit 0 show that it is left alone.
        const ToolResult r = run_tool(c.args, "not a target line\n");
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.out + r.err, "");
        } else {
            // Both streams are searched, because check prints its UNKNOWN on standard output and
            // the others complain on standard error.
            EXPECT_NE((r.err + r.out).find(c.said), std::string::npos) << r.err << r.out;
        }
    }
    EXPECT_FALSE(exists("/usr/drav/etc/dravretention/tank"));
    EXPECT_FALSE(exists("/tmp/dravretention/tank"));
}

// Every backup less than the duration older than the newest stays, whatever the policy: counted
// from the newest backup, not from now, so a host that stopped making backups keeps its last.
TEST(CliDirs, KeepWithinKeepsTheLastDaysBeforeTheNewest) {
    make_backups();
    store_policy(R"("hourly":0,"daily":3,"weekly":0,"monthly":0)");
    // 6d12h before the newest, 20 June 02:00, is 13 June 14:00. The backups from 14 to 20 June lie
    // after it and stay, 7 in all, where the policy's 3 daily would keep fewer; that of 13 June, 7
    // days older than the newest, goes.
    const ToolResult prune = run_tool(prune_args({"--keep-within", "6d12h", "--format", "json"}));
    EXPECT_EQ(prune.status, 0) << prune.err;
    EXPECT_NE(prune.out.find(R"("kept":["2024-06-14T02:00","2024-06-15T02:00",)"),
              std::string::npos)
        << prune.out;
    EXPECT_EQ(backups_left().size(), 7u);
    const ToolResult bad = run_tool(prune_args({"--keep-within", "2x"}));
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--keep-within: expected a span such as 15m, "), std::string::npos)
        << bad.err;
}

TEST(CliDirs, AHeldLockKeepsARunOut) {
    make_backups();
    store_policy(R"("hourly":0,"daily":5,"weekly":0,"monthly":0)");
    const int fd = open(kDir, O_RDONLY | O_DIRECTORY);
    // flock() locks belong to the open file description, so the tool's own opening of the
    // directory conflicts with this one. A shared lock keeps out the prune, which needs the lock
    // exclusively, and admits the dry run, which shares it.
    ASSERT_EQ(flock(fd, LOCK_SH), 0);
    const ToolResult prune = run_tool(prune_args({"--wait", "0"}));
    EXPECT_EQ(prune.status, 1);
    EXPECT_EQ(prune.err,
              "dravretention: dirs prune: /tmp/backups: another run holds the directory's lock "
              "(0 s waited); nothing was deleted\n");
    EXPECT_EQ(run_tool(prune_args({"--dry-run", "--wait", "0"})).status, 0) << "shared";
    // Closing the descriptor releases the lock, so the next run can succeed with no waiting time.
    close(fd);
    EXPECT_EQ(backups_left().size(), 20u);
    EXPECT_EQ(run_tool(prune_args({"--wait", "0"})).status, 0);
    EXPECT_EQ(backups_left().size(), 6u);
}

// A backup whose name the period rules cannot place is kept and named, and the rest pruned;
// a name with white space is left out of a text listing, which cannot carry it.
TEST(CliDirs, NamesTheToolCannotUseAreKeptAndNamed) {
    make_backups();
    store_policy(R"("hourly":0,"daily":5,"weekly":0,"monthly":0)");
    // The name fits the pattern and the date is real, yet its time, 2208988800, exceeds
    // 2147483647, the largest signed 32-bit time.
    mkdir((std::string(kDir) + "/2040-01-01T00:00").c_str(), 0755);
    const ToolResult prune = run_tool(prune_args());
    EXPECT_EQ(prune.status, 1);
    EXPECT_NE(prune.out.find("skipped 2040-01-01T00:00: its time, 2208988800, is after "
                             "2038-01-19T03:14:07Z, the last time the period rules can place: "
                             "it is kept\n"),
              std::string::npos)
        << prune.out;
    EXPECT_TRUE(exists(std::string(kDir) + "/2040-01-01T00:00"));
    // The same 6 as in the lock test with this policy: the backup of 2040 takes no place among the
    // kept that another would have had.
    EXPECT_EQ(backups_left().size(), 6u);

    mkdir("/tmp/spaced", 0755);
    mkdir("/tmp/spaced/day 20240601", 0755);
    mkdir("/tmp/spaced/day 20240602", 0755);
    const std::vector<std::string> list = {"dirs",       "list",   "/tmp/spaced", "--pattern",
                                           "day %Y%m%d", "--zone", "UTC0"};
    // A text line is the id, a space and the time, so a space inside the id would blur where it
    // ends. Both backups are left out, which makes the output empty and the status 1.
    const ToolResult text = run_tool(list);
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out, "");
    EXPECT_NE(text.err.find("left out day 20240601: its name holds white space"), std::string::npos)
        << text.err;
    std::vector<std::string> json = list;
    json.insert(json.end(), {"--format", "json"});
    const ToolResult array = run_tool(json);
    EXPECT_EQ(array.status, 0);
    // JSON quotes the id, so the same names go through and the status is 0. The pattern has no
    // hour, so the times are midnight in UTC0, 86400 seconds apart.
    EXPECT_EQ(array.out, R"([{"id":"day 20240601","time":1717200000},)"
                         R"({"id":"day 20240602","time":1717286400}])"
                         "\n");
}

}  // namespace
