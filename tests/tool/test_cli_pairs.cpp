// The administrator's everyday commands on stored pairs, end to end: a policy set from the rule
// options with its zone, a stored policy compared with the rule options, the list of pairs
// with what is missing or damaged, one run over several names, and the edges of remove,
// rename and timezone set; a run's debug lines reach syslog only when asked for.
#include <fcntl.h>
#include <json-c/json.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "dravretention.h"
#include "json_owner.h"
#include "support.h"
#include "tool_json.h"

namespace {

using drav::test::member;
using drav::test::run_tool;
using drav::test::ToolResult;
using drav::test::write_file;

// Three days of targets, one every six hours, in UTC.
std::string six_hourly(const std::string &prefix = "s") {
    std::string text;
    // 1709251200 is 2024-03-01T00:00:00 UTC and 21600 is six hours, so targets 0 to 3 fall on
    // March 1, 4 to 7 on March 2 and 8 to 11 on March 3, the last at 18:00. The names and counts
    // expected by the cases below follow from this layout, so changing the start, the step or the
    // number of targets changes them too.
    for (int i = 0; i < 12; ++i)
        text += prefix + std::to_string(i) + " " + std::to_string(1709251200 + i * 21600) + "\n";
    return text;
}

// Checks with EXPECT and not ASSERT, because ASSERT returns without a value and does not compile
// in a function that returns one. When the read fails the test goes on with what the call left in
// the zeroed struct, and the message names the pair.
RETENTION_POLICY stored_policy(const char *prefix, const char *name) {
    RETENTION_POLICY p{};
    EXPECT_EQ(DRAVRETENTIONGetPolicyInfo(prefix, name, &p), 0) << prefix << "/" << name;
    return p;
}

// Gives the zone, or the return code in parentheses, such as "(1)" for a pair with no zone stored.
// One string comparison then covers both outcomes, and a failure prints the code.
std::string stored_zone(const char *prefix, const char *name) {
    char zone[RETENTION_TZ_BUF_SIZE] = {};
    const int rc = DRAVRETENTIONGetPolicyTimezone(prefix, name, zone);
    return rc == 0 ? zone : "(" + std::to_string(rc) + ")";
}

// Removes what an earlier case of the program left under these names.
void forget(const std::vector<std::pair<const char *, const char *>> &pairs) {
    // The return code is ignored on purpose: a pair that was never stored is as good as one
    // removed here.
    for (const auto &[prefix, name] : pairs) DRAVRETENTIONRemovePolicy(prefix, name);
}

// A usage error that the command finds, after the parser: no hint follows.
std::string refused_usage(const std::string &message) {
    return "dravretention: " + message + "\n";
}

// Works on two pairs: "home" takes the policies that are accepted, "none" is the target of the
// refusals and must still be empty after them. Both are forgotten first, since a leftover "none"
// would make the checks after the table fail.
TEST(CliPairs, PolicySetTakesTheRuleOptionsAndTheZone) {
    forget({{"opts", "home"}, {"opts", "none"}});
    const ToolResult set = run_tool({"policy", "set", "opts", "home", "--keep-daily", "7",
                                     "--keep-last", "3", "--timezone", "Europe/Berlin"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out + set.err, "");
    const RETENTION_POLICY p = stored_policy("opts", "home");
    // No type is named on the command line: --keep-daily switches on the periodic rule and
    // --keep-last the recent one. The tool prints these flags as 1 and 4, so such a policy is
    // listed as type 5.
    EXPECT_EQ(p.policyType, RETENTION_TYPE_PERIODIC | RETENTION_TYPE_RECENT);
    EXPECT_EQ(p.dailyRetainNum, 7u);
    EXPECT_EQ(p.recentlyRetainNum, 3u);
    // A count that is not given is stored as 0.
    EXPECT_EQ(p.hourlyRetainNum, 0u);
    EXPECT_EQ(stored_zone("opts", "home"), "Europe/Berlin");

    // One refused command line: the label for the trace, the arguments, the exit status and the
    // exact text on stderr.
    struct Case {
        const char *what;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // Status 2 marks a command line that cannot be used, status 4 a well-formed policy that would
    // keep nothing. The texts are compared in full, so any change of wording in the tool has to be
    // made here as well.
    const Case refused[] = {
        {"a pair and no policy",
         {"policy", "set", "opts", "none"},
         2,
         refused_usage(
             "policy set: no policy for \"opts\"/\"none\": give the rule options (--keep-last, "
             "--keep-hourly ... --keep-yearly, --periodic, --recent, --policy-type) after "
             "PREFIX NAME, or a policy document alone")},
        {"the rule options without a name",
         {"policy", "set", "opts", "--keep-daily", "7"},
         2,
         refused_usage("policy set: the rule options set the policy of a pair named on the command "
                       "line: dravretention policy set PREFIX NAME --keep-daily 7")},
        {"a count whose rule is off",
         {"policy", "set", "opts", "none", "--recent", "--keep-daily", "7"},
         2,
         refused_usage(
             "policy set: --keep-daily 7 has no effect: policy type 4 has no periodic rule; "
             "add --periodic, or leave out --keep-daily")},
        {"rules that keep nothing",
         {"policy", "set", "opts", "none", "--periodic"},
         4,
         "dravretention: policy set: the rules keep nothing (policy type 1: hourly 0, daily 0, "
         "weekly 0, monthly 0 and yearly 0), so a run keeps only the newest hour's targets and "
         "the locked ones and prunes all others; nothing is stored: check the policy, or give "
         "--allow-prune-all\n"},
        {"a zone a run cannot use",
         {"policy", "set", "opts", "none", "--keep-daily", "7", "--timezone", "Europe/paris"},
         2,
         refused_usage(
             "policy set: a retention run cannot use the zone \"Europe/paris\": there is no "
             "zone Europe/paris under /usr/share/zoneinfo: did you mean Europe/Paris?")},
        {"--lenient with the rule options",
         {"policy", "set", "opts", "none", "--keep-daily", "7", "--lenient"},
         2,
         refused_usage(
             "policy set: --lenient reads a policy document; the rule options are read as "
             "plan reads them")},
        {"a name that is no pair's",
         {"policy", "set", "opts", "..", "--keep-daily", "7"},
         2,
         refused_usage(
             "policy set: the name \"..\" is not allowed; a name is one directory name in the "
             "store, so it cannot be empty, hold \"/\" or be \".\" or \"..\"")},
    };
    for (const Case &c : refused) {
        // Names the row in every failure message of this round; without it the rows could not be
        // told apart.
        SCOPED_TRACE(c.what);
        const ToolResult r = run_tool(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // After all the refusals neither a policy nor a zone may exist for the pair. This matters most
    // for the row with the bad zone, whose policy part is valid: storing that part before checking
    // the zone would show up here. The call returns 1 when nothing is stored.
    RETENTION_POLICY none{};
    EXPECT_EQ(DRAVRETENTIONGetPolicyInfo("opts", "none", &none), 1);
    EXPECT_EQ(stored_zone("opts", "none"), "(1)");

    // Allowed, a policy that keeps nothing; a document with a zone beside it.
    EXPECT_EQ(run_tool({"policy", "set", "opts", "none", "--periodic", "--allow-prune-all"}).status,
              0);
    // The same --periodic without counts got status 4 in the table; --allow-prune-all alone makes
    // the difference.
    EXPECT_EQ(stored_policy("opts", "none").policyType, RETENTION_TYPE_PERIODIC);
    // The document names the pair itself, so the command line below carries no PREFIX NAME. It
    // overwrites the daily and recent policy stored at the start, which is why the checks on that
    // policy have to come earlier.
    write_file("/tmp/doc.json",
               R"({"prefix":"opts","name":"home","policyType":1,"hourly":24,"daily":0,)"
               R"("weekly":0,"monthly":0,"yearly":0,"recently":0})");
    const ToolResult doc = run_tool({"policy", "set", "/tmp/doc.json", "--timezone", "UTC0"});
    ASSERT_EQ(doc.status, 0) << doc.err;
    EXPECT_EQ(stored_policy("opts", "home").hourlyRetainNum, 24u);
    // The zone given beside the document replaces the Europe/Berlin of the first command.
    EXPECT_EQ(stored_zone("opts", "home"), "UTC0");
}

// The stored policy is the "before" side and the rule options are the "after" side; both are
// applied to the same targets in the zone stored with the pair.
TEST(CliPairs, CompareTakesTheRuleOptions) {
    forget({{"cmp", "home"}});
    ASSERT_EQ(run_tool({"policy", "set", "cmp", "home", "--keep-daily", "1", "--timezone", "UTC0"})
                  .status,
              0);
    // Each case that reads this file writes it anew, as another case may have left targets with
    // other names in it.
    write_file("/tmp/targets.txt", six_hourly());
    const ToolResult r = run_tool(
        {"plan", "--stored", "cmp/home", "--compare", "--keep-daily", "3", "/tmp/targets.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Daily 1 keeps s8, the first target of the newest day, and s11 from the newest hour: 2 of 12.
    // Daily 3 adds the first targets of the two days before, s0 and s4, which makes 4 kept and 8
    // pruned. Those two are the whole difference, and nothing moves from keep to prune.
    EXPECT_EQ(r.out,
              "now kept    2024-03-01T00:00:00+00:00  s0  prune -> keep (daily)\n"
              "now kept    2024-03-02T00:00:00+00:00  s4  prune -> keep (daily)\n"
              "before (stored for \"cmp\"/\"home\"): 12 targets: 2 kept, 10 pruned (policy type "
              "1, hourly 0, daily 1, weekly 0, monthly 0, yearly 0, recently 0)\n"
              "after (the rule options): 12 targets: 4 kept, 8 pruned (policy type 1, hourly 0, "
              "daily 3, weekly 0, monthly 0, yearly 0, recently 0)\n"
              "2 of 12 targets change: 2 now kept, 0 now pruned (zone UTC0 (stored for "
              "\"cmp\"/\"home\"); extra drop 0)\n");
    // A comparison needs two sides. Here the stored side is missing, in the next command the side
    // of the rule options, and each message says what to add.
    EXPECT_EQ(
        run_tool({"plan", "--compare", "--keep-daily", "3", "--targets", "/tmp/targets.txt"}).err,
        refused_usage("plan: --compare with the rule options compares them with a policy document "
                      "(--policy FILE) or a stored pair (--stored PREFIX/NAME): give one"));
    EXPECT_EQ(run_tool({"plan", "--stored", "cmp/home", "--compare"}).err,
              refused_usage("plan: --compare without a file compares with the policy of the rule "
                            "options: give them (--keep-last, --keep-hourly ... --keep-yearly, "
                            "--periodic, --recent, --policy-type)"));
}

TEST(CliPairs, ListShowsEachPairWithItsRecords) {
    // A store of its own: the other cases leave pairs behind.
    const int status = drav::test::run_in_child([] {
        // An empty tmpfs over the store directory leaves just the pairs stored below to list, so
        // the whole output can be compared.
        if (unshare(CLONE_NEWNS) != 0 || mount("t", "/usr/drav/etc", "tmpfs", 0, "mode=0755"))
            return 100;
        // The pairs are stored in another order than the one list prints, so the expected text
        // also checks the sorting by prefix and name. They cover a pair with both records, one
        // with a policy alone and one with a zone alone; the fourth gets its policy file
        // overwritten afterwards.
        const std::vector<std::vector<std::string>> setup = {
            {"policy", "set", "tank", "home", "--keep-daily", "7", "--keep-last", "2", "--timezone",
             "Europe/Berlin"},
            {"policy", "set", "tank", "var", "--keep-hourly", "24"},
            {"timezone", "set", "vault", "logs", "UTC0"},
            {"policy", "set", "tank", "bad", "--keep-daily", "1", "--timezone", ""}};
        // ASSERT cannot be used in a lambda that returns int, so a failed setup step ends the
        // child with a number of its own. The parent's check then prints which step it was.
        for (const auto &args : setup)
            if (run_tool(args).status != 0) return 101;
        // A record that is not a section file any more.
        write_file("/usr/drav/etc/dravretention/tank/bad/policy", "garbage\n");
        const std::string text =
            "tank/bad: policy damaged (CORE_ERR_CORRUPT: stored file is not a section file); "
            "zone \"\" (the local time of the program that runs it)\n"
            "tank/home: policy type 5, hourly 0, daily 7, weekly 0, monthly 0, yearly 0, "
            "recently 2; zone Europe/Berlin\n"
            "tank/var: policy type 1, hourly 24, daily 0, weekly 0, monthly 0, yearly 0, "
            "recently 0; no timezone stored\n"
            "vault/logs: no policy stored; zone UTC0\n";
        ToolResult all = run_tool({"list"});
        // A damaged record is part of the listing and not a failure of the command: the status
        // stays 0 and the other pairs are still shown.
        EXPECT_EQ(all.status, 0) << all.err;
        EXPECT_EQ(all.out, text);
        ToolResult vault = run_tool({"list", "vault"});
        EXPECT_EQ(vault.out, "vault/logs: no policy stored; zone UTC0\n");
        // A prefix without pairs gives empty output, while ".." on the next line can never be a
        // prefix and is refused as a usage error.
        EXPECT_EQ(run_tool({"list", "none"}).out, "");
        EXPECT_EQ(run_tool({"list", ".."}).status, 2);

        ToolResult json = run_tool({"list", "--format", "json"});
        EXPECT_EQ(json.status, 0) << json.err;
        // The owner has to outlive the pointers taken from the document below:
        // json_object_array_get_idx hands out borrowed references that are not to be released
        // here.
        drav::JsonOwner doc(json_tokener_parse(json.out.c_str()));
        if (!doc) return 102;
        json_object *pairs = member(doc.get(), "pairs");
        EXPECT_EQ(json_object_array_length(pairs), 4u);
        // The array has the order of the text form: 0 is tank/bad, 1 tank/home, 2 tank/var and 3
        // vault/logs.
        json_object *bad = json_object_array_get_idx(pairs, 0);
        EXPECT_STREQ(json_object_to_json_string(member(bad, "damaged")), "[ \"policy\" ]");
        // No policy object is given for a damaged record, so a reader cannot take it for a policy
        // of zeros. The reason stands under "errors" in the words the text form puts in
        // parentheses.
        EXPECT_EQ(member(bad, "policy"), nullptr);
        EXPECT_STREQ(json_object_get_string(member(member(bad, "errors"), "policy")),
                     "CORE_ERR_CORRUPT: stored file is not a section file");
        json_object *home = json_object_array_get_idx(pairs, 1);
        EXPECT_EQ(json_object_get_int(member(member(home, "policy"), "daily")), 7);
        EXPECT_STREQ(json_object_get_string(member(home, "timezone")), "Europe/Berlin");
        EXPECT_STREQ(json_object_to_json_string(member(home, "missing")), "[ ]");
        json_object *var = json_object_array_get_idx(pairs, 2);
        // A record that was never stored is named under "missing", apart from "damaged", where the
        // broken policy of tank/bad appears.
        EXPECT_STREQ(json_object_to_json_string(member(var, "missing")), "[ \"timezone\" ]");
        EXPECT_EQ(member(var, "timezone"), nullptr);
        // Failed expectations are recorded in the child's copy of the test state, which the parent
        // does not see. The return value carries them over as 103.
        return testing::Test::HasFailure() ? 103 : 0;
    });
    EXPECT_EQ(status, 0);
}

// What keeps list from reading a record is said with what sets it right: a prefix directory
// that others may write, a stored zone too long to read back (as timezone get says it too); and
// list, like every command on the store, needs root.
TEST(CliPairs, ListSaysWhyARecordCannotBeReadAndNeedsRoot) {
    const int status = drav::test::run_in_child([] {
        if (unshare(CLONE_NEWNS) != 0 || mount("t", "/usr/drav/etc", "tmpfs", 0, "mode=0755"))
            return 100;
        if (run_tool({"policy", "set", "open", "p", "--keep-daily", "7"}).status != 0) return 101;
        // 85 bytes is past the 80 at which the message below says a zone can no longer be read
        // back.
        const std::string zone(85, 'x');  // stored as the C call stores any text
        if (DRAVRETENTIONSetPolicyTimezone("long", "zone", zone.c_str()) != 0) return 102;
        const std::string open = "/usr/drav/etc/dravretention/open";
        // The mode is loosened after the pair is stored, since the store refuses a directory that
        // others may write.
        if (chmod(open.c_str(), 0777) != 0) return 103;
        const std::string refused =
            "Operation not permitted; the store directory " + open +
            " is refused: it must be owned by root and writable by root alone; run \"chown "
            "root:root " +
            open + " && chmod go-w " + open + "\"";
        const std::string too_long =
            "too long to read back (80 bytes or more): store a shorter one with \"dravretention "
            "timezone set long zone TZ\"";
        ToolResult text = run_tool({"list"});
        EXPECT_EQ(text.status, 0) << text.err;
        // long/zone comes first although it was stored second. For open/p the fault lies with the
        // directory, so both of its records are reported with the same reason, and list still ends
        // with status 0.
        EXPECT_EQ(text.out, "long/zone: no policy stored; timezone " + too_long +
                                "\nopen/p: policy unreadable (" + refused +
                                "); timezone unreadable (" + refused + ")\n");
        ToolResult json = run_tool({"list", "--format", "json"});
        drav::JsonOwner doc(json_tokener_parse(json.out.c_str()));
        if (!doc) return 104;
        json_object *pairs = member(doc.get(), "pairs");
        EXPECT_STREQ(json_object_get_string(
                         member(member(json_object_array_get_idx(pairs, 0), "errors"), "timezone")),
                     too_long.c_str());
        EXPECT_STREQ(json_object_get_string(
                         member(member(json_object_array_get_idx(pairs, 1), "errors"), "policy")),
                     refused.c_str());
        // A record that is no regular file still makes a pair, said as policy get says it.
        if (mkdir("/usr/drav/etc/dravretention/fifo", 0755) != 0 ||
            mkdir("/usr/drav/etc/dravretention/fifo/p", 0755) != 0 ||
            mkfifo("/usr/drav/etc/dravretention/fifo/p/policy", 0600) != 0)
            return 107;
        // Opening a FIFO for reading normally blocks until a writer comes, so getting an answer
        // here also shows that the tool does not wait on one. The reason is taken from this
        // message instead of being spelled out, which ties the wording of list to that of policy
        // get.
        const std::string fifo = run_tool({"policy", "get", "fifo", "p"}).err;
        const std::string why = "cannot read the policy of \"fifo\"/\"p\": ";
        // The substr below counts from this position, so the phrase must be there. It takes what
        // follows the phrase and drops the last character, the newline.
        if (fifo.find(why) == std::string::npos) return 109;
        ToolResult listed = run_tool({"list", "fifo"});
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_EQ(listed.out, "fifo/p: policy unreadable (" +
                                  fifo.substr(fifo.find(why) + why.size(),
                                              fifo.size() - fifo.find(why) - why.size() - 1) +
                                  "); no timezone stored\n");
        if (unlink("/usr/drav/etc/dravretention/fifo/p/policy") != 0) return 108;
        ToolResult get = run_tool({"timezone", "get", "long", "zone"});
        EXPECT_EQ(get.status, 1);
        EXPECT_EQ(get.err,
                  "dravretention: cannot read the timezone of \"long\"/\"zone\": the "
                  "stored zone is " +
                      too_long + "\n");
        // Another user: refused as a whole, as every store command refuses that user.
        if (chmod(open.c_str(), 0755) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return 105;
        // The directory mode is set right again first, so that the refusal is due to the user
        // alone. The group is changed before the user, because a process that has given up root
        // may no longer change its group. There is no way back to root, so these runs come last.
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"list"}, {"list", "open", "--format", "json"}}) {
            ToolResult user = run_tool(args);
            EXPECT_EQ(user.status, 1);
            EXPECT_EQ(user.out, "");
            EXPECT_EQ(user.err,
                      "dravretention: cannot list the stored pairs: the store and its "
                      "locks need root: run the tool as root\n");
        }
        return testing::Test::HasFailure() ? 106 : 0;
    });
    EXPECT_EQ(status, 0);
}

// Four pairs share one prefix: "a" and "b" can be run, "none" has targets but no policy, and "all"
// has a policy that keeps nothing.
TEST(CliPairs, RunOverSeveralNamesOfAPrefix) {
    forget({{"batch", "a"}, {"batch", "b"}, {"batch", "none"}, {"batch", "all"}});
    ASSERT_EQ(
        run_tool({"policy", "set", "batch", "a", "--keep-last", "10", "--timezone", "UTC0"}).status,
        0);
    ASSERT_EQ(
        run_tool({"policy", "set", "batch", "b", "--keep-daily", "2", "--timezone", "UTC0"}).status,
        0);
    // A recent rule of 0 keeps no unlocked target at all, not even the newest hour's, which a
    // periodic policy of zeros would keep. A run of this pair would therefore prune 12 of 12.
    ASSERT_EQ(
        run_tool({"policy", "set", "batch", "all", "--keep-last", "0", "--allow-prune-all"}).status,
        0);
    // The result is not checked: the directory may be there from an earlier run.
    mkdir("/tmp/runs", 0755);
    write_file("/tmp/runs/a", six_hourly("a"));
    write_file("/tmp/runs/b", six_hourly("b"));
    write_file("/tmp/runs/all", six_hourly("x"));
    // "none" gets its targets too, so that its refusal below can come from the missing policy
    // alone.
    write_file("/tmp/runs/none", six_hourly("n"));
    const ToolResult r = run_tool({"run", "batch", "a", "b", "--targets-dir", "/tmp/runs"});
    ASSERT_EQ(r.status, 0) << r.err;
    // a keeps its last 10; b the first of the two newest days and the newest hour.
    EXPECT_EQ(r.out, "a/a0\na/a1\nb/b0\nb/b1\nb/b2\nb/b3\nb/b5\nb/b6\nb/b7\nb/b9\nb/b10\n");
    // The same as the runs of one name each.
    write_file("/tmp/targets.txt", six_hourly("b"));
    // With a single name and a target file the lines carry no NAME/ in front.
    EXPECT_EQ(run_tool({"run", "batch", "b", "/tmp/targets.txt"}).out,
              "b0\nb1\nb2\nb3\nb5\nb6\nb7\nb9\nb10\n");
    const ToolResult json =
        run_tool({"run", "batch", "a", "b", "--targets-dir", "/tmp/runs", "--format", "json"});
    ASSERT_EQ(json.status, 0) << json.err;
    // Compared as text, so the order of the keys and the absence of spaces are checked as well.
    // Each run has its own object, and the targets stand there without the name in front.
    EXPECT_EQ(json.out,
              "{\"format\":1,\"prefix\":\"batch\",\"runs\":[{\"name\":\"a\",\"not_retained\":"
              "[\"a0\",\"a1\"]},{\"name\":\"b\",\"not_retained\":[\"b0\",\"b1\",\"b2\",\"b3\","
              "\"b5\",\"b6\",\"b7\",\"b9\",\"b10\"]}]}\n");

    struct Case {
        const char *what;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // Several rows put the valid name "a" before the one at fault. Together with the check for
    // empty output this shows that a run over several names is refused whole: nothing of "a" may
    // be printed before the other names have passed.
    const Case refused[] = {
        {"a name not configured",
         {"run", "batch", "a", "none", "--targets-dir", "/tmp/runs"},
         3,
         "dravretention: \"batch\"/\"none\" is not configured (no policy stored)\n"},
        {"a run that prunes everything",
         {"run", "batch", "a", "all", "--targets-dir", "/tmp/runs"},
         4,
         "dravretention: run: \"batch\"/\"all\": the policy prunes every unlocked target (12 of "
         "12 targets): the rules keep no unlocked target (policy type 4: recently 0); nothing is "
         "printed: check the policy, or give --allow-prune-all\n"},
        {"several names without their targets",
         {"run", "batch", "a", "b", "/tmp/targets.txt"},
         2,
         refused_usage(
             "run: several names take their targets from --targets-dir DIR, where DIR/NAME "
             "holds those of NAME")},
        {"a name twice",
         {"run", "batch", "a", "a", "--targets-dir", "/tmp/runs"},
         2,
         refused_usage("run: the name \"a\" is given twice")},
        {"a name twice whose targets are missing: the command line is said first",
         {"run", "batch", "missing", "missing", "--targets-dir", "/tmp/runs"},
         2,
         refused_usage("run: the name \"missing\" is given twice")},
        {"both ways of giving targets",
         {"run", "batch", "a", "--targets-dir", "/tmp/runs", "--targets", "/tmp/targets.txt"},
         2,
         refused_usage("run: --targets-dir gives the targets of each name; it takes no --targets")},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.what);
        const ToolResult bad = run_tool(c.args);
        EXPECT_EQ(bad.status, c.status);
        EXPECT_EQ(bad.err, c.err);
        EXPECT_EQ(bad.out, "");
    }
}

TEST(CliPairs, RemoveRenameAndTimezoneSaySoAtTheirEdges) {
    forget({{"edge", "only"}, {"edge", "home"}});
    // A zone alone: stored, with a note that no policy makes the runs keep everything.
    const ToolResult zone = run_tool({"timezone", "set", "edge", "only", "UTC0"});
    // The note goes to stderr, but the command has done its work, so the status is 0.
    EXPECT_EQ(zone.status, 0);
    EXPECT_EQ(zone.err,
              "dravretention: timezone set: note: \"edge\"/\"only\" has no policy stored: the "
              "timezone is stored, and a run of the pair keeps every target until a policy is "
              "(dravretention policy set edge only --keep-daily 7 ...)\n");
    EXPECT_EQ(stored_zone("edge", "only"), "UTC0");
    // Removed whole, and said to be.
    const ToolResult removed = run_tool({"remove", "edge", "only"});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.out + removed.err, "");
    // The directory of the pair must be gone as well, not just the record in it.
    EXPECT_FALSE(drav::test::exists("/usr/drav/etc/dravretention/edge/only"));
    // Removing a pair that is not there gives 3, the status a run gives for a pair that is not
    // configured.
    EXPECT_EQ(run_tool({"remove", "edge", "only"}).status, 3);
    // With a policy there is nothing to say.
    ASSERT_EQ(run_tool({"policy", "set", "edge", "home", "--keep-daily", "7"}).status, 0);
    const ToolResult quiet = run_tool({"timezone", "set", "edge", "home", "UTC0"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
}

// The LOG_DEBUG lines a run of the tool sends to /dev/log: the tool runs in a mount namespace
// of its own whose /dev holds nothing but a socket that counts them.
int debug_lines_of_run(const std::vector<std::string> &args) {
    // Returns the number of lines, at most 250, or a code from 252 to 255 when a step failed: 255
    // for the namespace, 254 for /dev, 253 for the socket and 252 for the tool itself.
    return drav::test::run_in_child([&args] {
        // Making every mount private keeps the new /dev from spreading back to the namespace the
        // tests run in.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
            return 255;
        if (mount("t", "/dev", "tmpfs", 0, "mode=0755") != 0) return 254;
        // syslog writes datagrams to /dev/log, one for each message. The socket is bound before
        // the fork, so the first line already finds it, and close-on-exec keeps it out of the
        // programs started from here.
        const int log = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "/dev/log");
        if (log < 0 || bind(log, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return 253;
        // The tool runs from a second process so that this one is free to empty the socket
        // meanwhile.
        const pid_t tool = fork();
        if (tool == 0) {
            const ToolResult r = run_tool(args);
            // _exit skips the exit handlers and the buffered output copied from the parent, which
            // would otherwise be run and written twice.
            _exit(r.status == 0 ? 0 : 1);
        }
        // Read as the lines come: a full socket would hold the run up.
        int lines = 0, status = 0;
        for (;;) {
            pollfd ready{log, POLLIN, 0};
            // Datagrams go first: the child is asked about only when 50 ms pass without one, so a
            // backlog is read before the loop can end. With WNOHANG waitpid returns 0 while the
            // child still runs, and the loop goes round again.
            if (poll(&ready, 1, 50) > 0) {
                char line[1024];
                // A longer message is cut to the buffer and the rest of its datagram is dropped,
                // so each message is still counted once; its first four bytes are enough.
                const ssize_t n = recv(log, line, sizeof line - 1, 0);
                // A syslog priority is facility times 8 plus severity: user is 1 and debug is 7,
                // so 1 * 8 + 7 = 15.
                if (n > 0) lines += std::strncmp(line, "<15>", 4) == 0;  // user.debug
                continue;
            }
            if (waitpid(tool, &status, WNOHANG) == tool) break;
        }
        close(log);
        // The cap keeps a large count from being taken for one of the failure codes above it.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::min(lines, 250) : 252;
    });
}

TEST(CliPairs, RunsMaskTheLibrarysDebugLinesUnlessAsked) {
    forget({{"log", "home"}});
    // The policy is stored through the C call; everything but the daily rule stays zero.
    RETENTION_POLICY daily{};
    daily.policyType = RETENTION_TYPE_PERIODIC;
    daily.dailyRetainNum = 1;
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("log", "home", &daily), 0);
    write_file("/tmp/targets.txt", six_hourly());
    // The run does prune targets, so the library has lines to send, and none may arrive without
    // --debug.
    EXPECT_EQ(debug_lines_of_run({"run", "log", "home", "/tmp/targets.txt"}), 0);
    // One a target and one a target not retained, and the run's own.
    EXPECT_GE(debug_lines_of_run({"run", "log", "home", "/tmp/targets.txt", "--debug"}), 12 + 10);
}

}  // namespace
