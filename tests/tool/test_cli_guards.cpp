// The tool's guards against pruning by mistake, each input with its exit status and its exact
// message: plans and runs that keep nothing, policy types and counts that would mean something
// else than they say, the keep options, and the command line said back in the tool's words.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "dravretention.h"
#include "support.h"

namespace {

using drav::test::kHint;
using drav::test::run_tool;
using drav::test::ToolResult;
using drav::test::write_file;

constexpr const char *kTargets = "/tmp/targets.txt";
// Policy documents for the tool go here. The path also stands inside expected messages such as
// "/tmp/doc.json: the member ...", and a file left by one case stays until another case writes its
// own.
constexpr const char *kDoc = "/tmp/doc.json";
// Shared tail of the messages about a type bit that names no rule. It starts with the semicolon
// that joins it to the sentence before and ends without a newline, so it fits both a bare message,
// which adds "\n", and guard(), which goes on with its own clause.
constexpr const char *kRuleBits =
    "; the rule bits are 0x1 (periodic) and 0x4 (recent), and 0 turns retention off";

// Three targets within an hour, none locked.
constexpr const char *kThree = "a 100\nb 200\nc 300\n";

// Builds a complete policy document for tank/home in which each count is 0, so the type alone
// decides the outcome. The type goes in as a bare JSON number: document(2) holds "policyType":2.
// Text in more lands just before the closing brace and therefore has to start with a comma.
std::string document(int32_t type, const std::string &more = "") {
    return R"({"prefix":"tank","name":"home","policyType":)" + std::to_string(type) +
           R"(,"hourly":0,"daily":0,"weekly":0,"monthly":0,"yearly":0,"recently":0)" + more + "}";
}

// One run of the tool and what it has to produce. The tables fill it by position, so a new member
// belongs at the end with a default value. A case that stops after err gets an empty out and
// out_part false, which demands that nothing at all is written to standard output.
struct Case {
    // Shown with each failure through SCOPED_TRACE; it has no part in the comparison.
    const char *what;
    // The command comes first, without a program name before it: {"plan", "--recent", kTargets}.
    std::vector<std::string> args;
    // An empty string still replaces the file, so "no targets" really means an empty list and not
    // the list of the case before.
    std::string targets;   // written to kTargets
    // A case that reads kDoc has to bring its own text, since an empty string leaves the previous
    // case's document in place.
    std::string document;  // written to kDoc when not empty
    // In these tables 4 goes with the guards against pruning everything, 2 with mistakes on the
    // command line, and 1 with a file whose contents or path is refused.
    int status;
    // Compared whole, so a case with status 0 and an empty err also checks that the tool gives no
    // warning.
    std::string err;
    std::string out = "";  // the whole of standard output, or with out_part a part of it
    // Needs a non-empty out to mean anything, because a search for an empty string succeeds in any
    // text.
    bool out_part = false;
};

// Runs the cases one after another on the same two files and the same stored policies, so what an
// earlier case stores is there for a later one. The checks are EXPECT and not ASSERT: one wrong
// message doesn't hide the results of the cases after it.
void check(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        // All cases fail at the same few source lines, so without this trace a failure would not
        // tell which case it belongs to.
        SCOPED_TRACE(c.what);
        write_file(kTargets, c.targets);
        if (!c.document.empty()) write_file(kDoc, c.document);
        ToolResult r = run_tool(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        // The partial match serves output whose full text is long or beside the point, such as a
        // plan's table; on a miss the whole output is shown, since the searched part alone would
        // not explain it.
        if (c.out_part)
            EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        else
            EXPECT_EQ(r.out, c.out);
    }
}

// Puts together the message of a stopped plan or run. The phrase in what carries its own numbers,
// "every unlocked target (3 of 3 targets)", and why is a clause without a full stop or newline,
// since the advice about --allow-prune-all follows it. policy set ends its message in other words
// and does not use this helper.
std::string guard(const std::string &command, const std::string &what, const std::string &why) {
    return "dravretention: " + command + ": the policy prunes " + what + ": " + why +
           "; nothing is printed: check the policy, or give --allow-prune-all\n";
}

// 1440 targets half an hour apart: the newest hour keeps the two newest.
std::string half_hourly() {
    // The text grows by one "id time" line per target, in rising time order, so s1439 is the
    // newest.
    std::string text;
    // 1700000000 lies 800 seconds past a full hour in UTC. Even numbers therefore fall 800 seconds
    // into an hour and odd ones 2600 seconds, which puts s1438 and s1439 together in the last
    // hour. The whole list spans 1439 * 1800 seconds, a little under 30 days, so a daily rule has
    // many days to choose from.
    for (int i = 0; i < 1440; ++i)
        text += "s" + std::to_string(i) + " " + std::to_string(1700000000 + i * 1800) + "\n";
    return text;
}

// The counts follow from half_hourly(): 1440 targets less the two in the newest hour leave 1438. A
// change to the number or the spacing of its targets changes this text too.
constexpr const char *kNewestHourOnly =
    "every unlocked target but the newest hour's (1438 of 1440 targets)";
// Has no parentheses of its own, because the plan, run and policy set messages each wrap it in a
// longer sentence. The weekly to yearly counts are named as well, even when the case gave only a
// daily count.
constexpr const char *kPeriodicZeros =
    "policy type 1: hourly 0, daily 0, weekly 0, monthly 0 and yearly 0";

// The stopped cases and the allowed ones sit on both sides of the same border. Since a stopped
// case leaves out at its default, it also proves that no part of a plan is printed before the
// guard speaks.
TEST(CliGuards, PlansThatKeepNothingAreStopped) {
    // The reason given when a document with type 2 gets past the strict reading through --lenient
    // and reaches the guard. kRuleBits is a plain pointer, so it's wrapped in std::string to make
    // the + a string join.
    const std::string type2 =
        "policy type 2 holds 0x2, which is no rule: with no rule on, the "
        "library keeps only the locked targets and prunes all others" +
        std::string(kRuleBits);
    // With kThree, --keep-last 3 --extra-drop 2 leaves c and passes with a and b to prune, while
    // an extra drop of 3 from three kept targets is stopped. A list of only locked targets passes,
    // as there is nothing unlocked to lose. With half_hourly(), the newest hour saves two targets
    // under the period rules, yet the plan is stopped when nothing beyond that hour is kept:
    // --keep-daily 1 --extra-drop 1 takes away the one target the daily rule adds. Output with -0
    // holds NUL bytes, so the expected strings carry an explicit length.
    check({
        {"recent rule with a count of 0",
         {"plan", "--recent", kTargets},
         kThree,
         "",
         4,
         guard("plan", "every unlocked target (3 of 3 targets)",
               "the rules keep no unlocked target (policy type 4: recently 0)")},
        {"--keep-last 0, the locked one kept",
         {"plan", "--keep-last", "0", kTargets},
         "a 100\nb 200\nc 300 1\n",
         "",
         4,
         guard("plan", "every unlocked target (2 of 3 targets)",
               "the rules keep no unlocked target (policy type 4: recently 0)")},
        {"an extra drop as large as what the rules keep",
         {"plan", "--periodic", "--extra-drop", "100000", kTargets},
         kThree,
         "",
         4,
         guard("plan", "every unlocked target (3 of 3 targets)",
               "the extra drop of 100000 is as large as what the rules keep unlocked (3 "
               "targets)")},
        {"an extra drop of exactly what the rules keep",
         {"plan", "--keep-daily", "1", "--extra-drop", "3", kTargets},
         kThree,
         "",
         4,
         guard("plan", "every unlocked target (3 of 3 targets)",
               "the extra drop of 3 is as large as what the rules keep unlocked (3 targets)")},
        {"period rules that keep only a locked newest",
         {"plan", "--periodic", kTargets},
         "a 100\nb 9000 0 1\n",
         "",
         4,
         guard("plan", "every unlocked target (1 of 2 targets)",
               "the rules keep no unlocked target (policy type 1: hourly 0, daily 0, weekly 0, "
               "monthly 0 and yearly 0)")},
        {"a document with a type of no rule, read leniently",
         {"plan", "--lenient", kDoc, kTargets},
         kThree,
         document(2),
         4,
         guard("plan", "every unlocked target (3 of 3 targets)", type2)},
        {"allowed",
         {"plan", "--recent", "--allow-prune-all", "--only", "prune", "-0", kTargets},
         kThree,
         "",
         0,
         "",
         std::string("a\0b\0c\0", 6)},
        {"one less than all",
         {"plan", "--keep-last", "3", "--extra-drop", "2", "--only", "prune", "-0", kTargets},
         kThree,
         "",
         0,
         "",
         std::string("a\0b\0", 4)},
        {"only locked targets",
         {"plan", "--recent", kTargets},
         "a 100 1\n",
         "",
         0,
         "",
         "keep",
         true},
        {"no targets", {"plan", "--recent", kTargets}, "", "", 0, "", "0 targets", true},
        {"a daily count of 0: only the newest hour is kept",
         {"plan", "--keep-daily", "0", kTargets},
         half_hourly(),
         "",
         4,
         guard("plan", kNewestHourOnly,
               "the rules keep no unlocked target beyond the newest hour (" +
                   std::string(kPeriodicZeros) + ")")},
        {"the period rules with every count 0",
         {"plan", "--periodic", kTargets},
         half_hourly(),
         "",
         4,
         guard("plan", kNewestHourOnly,
               "the rules keep no unlocked target beyond the newest hour (" +
                   std::string(kPeriodicZeros) + ")")},
        {"an extra drop of what the daily rule keeps",
         {"plan", "--keep-daily", "1", "--extra-drop", "1", kTargets},
         half_hourly(),
         "",
         4,
         guard("plan", kNewestHourOnly,
               "the extra drop of 1 is as large as what the rules keep unlocked beyond the newest "
               "hour (1 target)")},
        {"allowed",
         {"plan", "--periodic", "--allow-prune-all", kTargets},
         half_hourly(),
         "",
         0,
         "",
         "1440 targets: 2 kept, 1438 pruned",
         true},
    });
}

// A run takes its rules from a stored policy and not from options, so the policies are stored
// through the library first, one per case kind under the prefix "tank". The guard's reasons are
// the same as a plan's, with "run" as the command.
TEST(CliGuards, RunsThatReportEverythingAreStopped) {
    // The empty braces set each count to 0, so turning on the recent rule alone gives a policy
    // that keeps no unlocked target.
    RETENTION_POLICY recent{};
    recent.policyType = RETENTION_TYPE_RECENT;
    // ASSERT, because a run on a policy that was not stored would fail below for a reason that has
    // nothing to do with the guard.
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("tank", "recent", &recent), 0);
    // Stored directly through the library, which is expected to accept it with 0; the tool's own
    // strict reading of a document refuses type 2, so policy set could not prepare this case
    // without --lenient.
    RETENTION_POLICY type2{};
    type2.policyType = 2;  // a rule bit that names no rule: only locked targets are kept
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("tank", "two", &type2), 0);
    // Serves two cases: the extra drop, which reaches the guard, and the targets given twice,
    // which ends with status 2 as a command-line mistake.
    RETENTION_POLICY daily{};
    daily.policyType = RETENTION_TYPE_PERIODIC;
    daily.dailyRetainNum = 1;
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("tank", "daily", &daily), 0);
    // A sound policy for contrast: of a at 100 and b at 200 it keeps the newer b, so the run
    // prints a and exits with 0.
    RETENTION_POLICY last{};
    last.policyType = RETENTION_TYPE_RECENT;
    last.recentlyRetainNum = 1;
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("tank", "last", &last), 0);
    // All counts stay 0, but the periodic rule is on, so the two targets of the newest hour
    // survive and the message has to be the one about the newest hour.
    RETENTION_POLICY periodic{};
    periodic.policyType = RETENTION_TYPE_PERIODIC;
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("tank", "periodic", &periodic), 0);
    // Standard output of a run is the ids to prune, one per line: with --allow-prune-all the three
    // targets of kThree come out as "a\nb\nc\n". That is why a stopped run must leave it empty: a
    // script reading the list would otherwise delete what the guard means to protect.
    check({
        {"the period rules with every count 0",
         {"run", "tank", "periodic", kTargets},
         half_hourly(),
         "",
         4,
         guard("run", kNewestHourOnly,
               "the rules keep no unlocked target beyond the newest hour (" +
                   std::string(kPeriodicZeros) + ")")},
        {"recent rule with a count of 0",
         {"run", "tank", "recent", kTargets},
         kThree,
         "",
         4,
         guard("run", "every unlocked target (3 of 3 targets)",
               "the rules keep no unlocked target (policy type 4: recently 0)")},
        {"stored type of no rule",
         {"run", "tank", "two", kTargets},
         kThree,
         "",
         4,
         guard("run", "every unlocked target (3 of 3 targets)",
               "policy type 2 holds 0x2, which is no rule: with no rule on, the library keeps "
               "only the locked targets and prunes all others" +
                   std::string(kRuleBits))},
        {"extra drop",
         {"run", "tank", "daily", "--extra-drop", "100000", kTargets},
         kThree,
         "",
         4,
         guard("run", "every unlocked target (3 of 3 targets)",
               "the extra drop of 100000 is as large as what the rules keep unlocked (3 "
               "targets)")},
        {"allowed",
         {"run", "tank", "recent", "--allow-prune-all", kTargets},
         kThree,
         "",
         0,
         "",
         "a\nb\nc\n"},
        {"targets as a file argument",
         {"run", "tank", "last", kTargets},
         "a 100\nb 200\n",
         "",
         0,
         "",
         "a\n"},
        {"targets given twice",
         {"run", "tank", "daily", kTargets, "--targets", kTargets},
         kThree,
         "",
         2,
         "dravretention: run: give the targets once: as the file argument \"/tmp/targets.txt\" "
         "or with --targets\n"},
    });
}

// Covers three things: type bits that name no rule, counts whose rule is off, and counts given
// alone, which turn their rule on. The last group gives no type option at all, and the type
// printed in the plan shows which rules came on.
TEST(CliGuards, PolicyTypesAndCountsMeanWhatTheySay) {
    // A simulation needs a schedule, so these options are added to the commands under test;
    // without them the tool would stop at "--every is required" before it came to the policy.
    const std::vector<std::string> every = {"--every", "1h", "--for", "1d"};
    // Takes the arguments by value, so it can build on its own copy. simulate({kDoc}) becomes
    // simulate /tmp/doc.json --every 1h --for 1d.
    auto simulate = [&every](std::vector<std::string> args) {
        args.insert(args.begin(), "simulate");
        args.insert(args.end(), every.begin(), every.end());
        return args;
    };
    // The consequence named in a message depends on the other bits. Type 9 comes from --periodic
    // (0x1) joined with 0x8: a rule is on, so the stray bit is ignored. Types 2 and 10 (0x2 and
    // 0x8) have a low bit but no rule, so unlocked targets are pruned. Type 48 is 0x10 and 0x20,
    // has no bit of 0xf, and keeps every target. Options are refused with status 2 and the
    // command's name, documents with status 1 and the file's name. Counts of both kinds give type
    // 5, which is 1 and 4 together.
    check({
        {"type 2 with a count",
         {"plan", "--policy-type", "2", "--daily", "3", kTargets},
         kThree,
         "",
         2,
         "dravretention: plan: policy type 2 holds 0x2, which is no rule: with no rule on, the "
         "library keeps only the locked targets and prunes all others" +
             std::string(kRuleBits) + "\n"},
        {"a bit beside the rules",
         {"plan", "--periodic", "--policy-type", "8", kTargets},
         kThree,
         "",
         2,
         "dravretention: plan: policy type 9 holds 0x8, which is no rule: the library ignores "
         "it" +
             std::string(kRuleBits) + "\n"},
        {"no bit of 0xf",
         {"simulate", "--policy-type", "48", "--every", "1h", "--for", "1d"},
         "",
         "",
         2,
         "dravretention: simulate: policy type 48 holds 0x10 and 0x20, which are no rules: with "
         "no bit of 0xf set, the library keeps every target" +
             std::string(kRuleBits) + "\n"},
        {"a document's type",
         {"plan", kDoc, kTargets},
         kThree,
         document(10),
         1,
         "dravretention: /tmp/doc.json: \"policyType\": policy type 10 holds 0x2 and 0x8, which "
         "are no rules: with no rule on, the library keeps only the locked targets and prunes "
         "all others" +
             std::string(kRuleBits) + "\n"},
        {"a document to store",
         {"policy", "set", kDoc},
         "",
         document(3),
         1,
         "dravretention: /tmp/doc.json: \"policyType\": policy type 3 holds 0x2, which is no "
         "rule: the library ignores it" +
             std::string(kRuleBits) + "\n"},
        {"a document to simulate", simulate({kDoc}), "", document(2), 1,
         "dravretention: /tmp/doc.json: \"policyType\": policy type 2 holds 0x2, which is no "
         "rule: with no rule on, the library keeps only the locked targets and prunes all "
         "others" +
             std::string(kRuleBits) + "\n"},
        {"a count without its rule",
         {"plan", "--recent", "--daily", "7", kTargets},
         kThree,
         "",
         2,
         "dravretention: plan: --daily 7 has no effect: policy type 4 has no periodic rule; add "
         "--periodic, or leave out --daily\n"},
        {"a keep count without its rule",
         {"plan", "--policy-type", "1", "--keep-last", "2", kTargets},
         kThree,
         "",
         2,
         "dravretention: plan: --keep-last 2 has no effect: policy type 1 has no recent rule; "
         "add --recent, or leave out --keep-last\n"},
        {"retention off with a count", simulate({"--policy-type", "0", "--keep-weekly", "4"}), "",
         "", 2,
         "dravretention: simulate: --keep-weekly 4 has no effect: policy type 0 has no periodic "
         "rule; add --periodic, or leave out --keep-weekly\n"},
        {"a daily count alone",
         {"plan", "--daily", "7", kTargets},
         kThree,
         "",
         0,
         "",
         "3 targets: 3 kept, 0 pruned (policy type 1, hourly 0, daily 7,",
         true},
        {"a recent count alone",
         {"plan", "--recently", "2", kTargets},
         kThree,
         "",
         0,
         "",
         "3 targets: 2 kept, 1 pruned (policy type 4, hourly 0, daily 0, weekly 0, monthly 0, "
         "yearly 0, recently 2;",
         true},
        {"both kinds of count alone",
         {"plan", "--keep-last", "2", "--keep-monthly", "1", kTargets},
         kThree,
         "",
         0,
         "",
         "(policy type 5, hourly 0, daily 0, weekly 0, monthly 1, yearly 0, recently 2;",
         true},
        {"counts alone in a simulation", simulate({"--keep-hourly", "3"}), "", "", 0, "",
         "policy type 1, hourly 3,", true},
        {"retention off",
         {"plan", "--policy-type", "0", kTargets},
         kThree,
         "",
         0,
         "",
         "policy type 0: retention is off",
         true},
    });
}

// policy set stores only what a run would act on as it says: a document's counts whose rule is
// off are refused as the rule options are, and a policy that keeps nothing is stopped as a plan
// that keeps nothing is, unless --allow-prune-all.
TEST(CliGuards, PoliciesThatKeepNothingAreNotStored) {
    // The result is ignored because the policy need not exist. Removing it matters for the lookup
    // after the table, which expects to find nothing under this name.
    DRAVRETENTIONRemovePolicy("tank", "guarded");  // a case run before this one
    // document() names its policy "home"; this swaps in a name of its own so that tank/home stays
    // untouched. The search finds the right place because "home" occurs nowhere earlier in the
    // text, the prefix being "tank".
    auto guarded = [](int32_t type) {
        std::string doc = document(type);
        return doc.replace(doc.find("home"), 4, "guarded");
    };
    // guard() can't be used for policy set: its text ends in "nothing is printed", while here the
    // point is that nothing is stored.
    const std::string stopped =
        "; nothing is stored: check the policy, or give --allow-prune-all\n";
    // Status 4 marks a policy that is well formed but keeps nothing, status 1 a document that
    // contradicts itself. The document with daily 7 also has recently 3 under type 4, so it would
    // keep targets and the idle daily count is its sole problem. The last document names two idle
    // counts, yearly and recently, to check how they are joined in one sentence; it has no prefix
    // or name, and a plan reads it up to the counts all the same.
    check({
        {"the period rules with every count 0",
         {"policy", "set", kDoc},
         "",
         guarded(1),
         4,
         "dravretention: policy set: the rules keep nothing (" + std::string(kPeriodicZeros) +
             "), so a run keeps only the newest hour's targets and the locked ones and prunes "
             "all others" +
             stopped},
        {"the recent rule with a count of 0",
         {"policy", "set", kDoc},
         "",
         guarded(4),
         4,
         "dravretention: policy set: the rules keep nothing (policy type 4: recently 0), so a run "
         "keeps only the locked targets and prunes all others" +
             stopped},
        {"a type of no rule, read leniently",
         {"policy", "set", "--lenient", kDoc},
         "",
         guarded(2),
         4,
         "dravretention: policy set: no rule is on (policy type 2), so a run keeps only the "
         "locked targets and prunes all others" +
             stopped},
        {"a count whose rule is off",
         {"policy", "set", kDoc},
         "",
         R"({"prefix":"tank","name":"guarded","policyType":4,"hourly":0,"daily":7,"weekly":0,)"
         R"("monthly":0,"yearly":0,"recently":3})",
         1,
         "dravretention: /tmp/doc.json: daily 7 has no effect: policy type 4 has no periodic "
         "rule; turn the periodic rule on, or set daily to 0\n"},
        {"the same for a plan",
         {"plan", kDoc, kTargets},
         kThree,
         R"({"policyType":0,"hourly":0,"daily":0,"weekly":0,"monthly":0,"yearly":2,)"
         R"("recently":3})",
         1,
         "dravretention: /tmp/doc.json: yearly 2 and recently 3 have no effect: policy type 0 has "
         "no periodic rule and no recent rule; turn the periodic and recent rules on, or set "
         "yearly and recently to 0\n"},
    });
    // Starts out zeroed and is filled by the second lookup below, once the policy has been stored.
    RETENTION_POLICY stored{};
    // A result of 1 is expected when no such policy is stored. It comes after the table because it
    // speaks for all the refused policy set cases at once.
    EXPECT_EQ(DRAVRETENTIONGetPolicyInfo("tank", "guarded", &stored), 1);
    // The same document that was stopped as the first case, so the option alone makes the
    // difference.
    write_file(kDoc, guarded(1));
    const ToolResult allowed = run_tool({"policy", "set", "--allow-prune-all", kDoc});
    EXPECT_EQ(allowed.status, 0) << allowed.err;
    // ASSERT, since the type check that follows would otherwise read the zeroed struct and report
    // a misleading value.
    ASSERT_EQ(DRAVRETENTIONGetPolicyInfo("tank", "guarded", &stored), 0);
    EXPECT_EQ(stored.policyType, RETENTION_TYPE_PERIODIC);
    // Retention off keeps everything: no guard stands in its way.
    write_file(kDoc, guarded(0));
    EXPECT_EQ(run_tool({"policy", "set", kDoc}).status, 0);
}

// Each keep option plans as the spelling it replaces, which stays as an alias.
TEST(CliGuards, KeepOptionsAreTheCountsUnderTheirDocumentedNames) {
    // Built by hand and not with half_hourly(), because this comparison needs a list that reaches
    // across months for the larger periods to matter.
    std::string targets;
    // Steps of 37000 seconds are a little over ten hours, so no two targets share an hour and the
    // time of day keeps shifting. The 400 targets cover 399 * 37000 seconds, about 171 days from
    // November 2023 into May 2024, which crosses several month ends and one year end.
    for (int i = 0; i < 400; ++i)
        targets += "s" + std::to_string(i) + " " + std::to_string(1700000000 + i * 37000) + "\n";
    write_file(kTargets, targets);
    // Pairs of documented name and alias, in the order in which the plan's summary prints the
    // counts. The loop below derives each count from the position, so reordering this list changes
    // the expected summary.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"--keep-hourly", "--hourly"}, {"--keep-daily", "--daily"},
        {"--keep-weekly", "--weekly"}, {"--keep-monthly", "--monthly"},
        {"--keep-yearly", "--yearly"}, {"--keep-last", "--recently"}};
    // UTC0 pins the borders of days, weeks, months and years, so the plan does not hang on the
    // time zone of the machine.
    std::vector<std::string> keep = {"plan", "--timezone", "UTC0", kTargets};
    std::vector<std::string> old = keep;
    // Each option gets a count of its own, from 2 for hourly to 7 for the last one. An option
    // wired to the wrong count would then show up in the summary, which equal numbers would hide.
    for (size_t i = 0; i < names.size(); ++i) {
        keep.insert(keep.end(), {names[i].first, std::to_string(i + 2)});
        old.insert(old.end(), {names[i].second, std::to_string(i + 2)});
    }
    const ToolResult by_keep = run_tool(keep);
    ASSERT_EQ(by_keep.status, 0) << by_keep.err;
    // Type 5 is the periodic bit 1 and the recent bit 4, both turned on by the counts alone.
    EXPECT_NE(by_keep.out.find("(policy type 5, hourly 2, daily 3, weekly 4, monthly 5, yearly 6, "
                               "recently 7;"),
              std::string::npos)
        << by_keep.out;
    // The whole output is compared, so the aliases must give the same decision for each of the 400
    // targets and not merely the same summary.
    EXPECT_EQ(run_tool(old).out, by_keep.out);

    // Help lists each under its documented name, the alias after it, and the new exit status.
    for (const char *command : {"plan", "simulate"}) {
        // Both commands take the same keep options, so both help texts are held to the same list.
        const std::string help = run_tool({command, "--help"}).out;
        // The searched text looks like "  --keep-daily,--daily N ", with the documented name
        // first, the alias right behind the comma, and the value's placeholder after them.
        for (const auto &[name, alias] : names)
            EXPECT_NE(help.find("  " + name + "," + alias + " N "), std::string::npos)
                << command << "\n"
                << help;
        // Compares positions in the text: the keep options have to be listed ahead of the switches
        // that turn on whole rules.
        EXPECT_LT(help.find("--keep-hourly"), help.find("--periodic")) << help;
    }
    // The sentence is searched as one unbroken piece, so a line break put into the help text in
    // the middle of it makes this check fail.
    EXPECT_NE(run_tool({"--help"})
                  .out.find("4 the plan or run would prune every unlocked target or the "
                            "newest (beyond the newest hour's and the locked ones, the rules "
                            "keep none), or policy set was given a policy that keeps nothing "
                            "(see --allow-prune-all)"),
              std::string::npos);
}

// What the parser refuses is said in the tool's words: the command, the option as typed, the
// nearest option, and none of the parser's own phrasing.
TEST(CliGuards, CommandLineMistakesGetTheToolsWords) {
    // Mistakes in the command line's form end with kHint on a line after the message. Refusals of
    // a policy's meaning, such as a count without its rule, exit with 2 as well but do not carry
    // that hint.
    auto usage = [](const std::string &message) {
        return "dravretention: " + message + "\n" + kHint;
    };
    // Apart from the last case these stop at the command line, so files such as "a" need not
    // exist. A suggestion appears only for a near word: --dialy gets --daily, --frobnicate gets
    // none. A bad number is reported under the name that was typed, --daily or --keep-daily, while
    // a repeat through the alias is reported as --keep-daily. "-3" is taken as the value of
    // --daily and not as another option. The upper limit 4294967295 is the largest unsigned 32-bit
    // number. The last case shows that listed words are matched without regard to case.
    check({
        {"misspelt option",
         {"plan", "--dialy", "7"},
         "",
         "",
         2,
         usage("plan: unknown option --dialy: did you mean --daily?")},
        {"misspelt keep option",
         {"simulate", "--keep-dialy=7", "--every", "1h", "--for", "1d"},
         "",
         "",
         2,
         usage("simulate: unknown option --keep-dialy: did you mean --keep-daily?")},
        {"unknown option",
         {"run", "tank", "home", "--frobnicate"},
         "",
         "",
         2,
         usage("run: unknown option --frobnicate")},
        {"too many files",
         {"plan", "a", "b", "c"},
         "",
         "",
         2,
         usage("plan: too many arguments: plan takes at most [POLICY|-] [TARGETS|-]")},
        {"one argument too many",
         {"policy", "get", "tank", "home", "more"},
         "",
         "",
         2,
         usage("policy get: unexpected argument \"more\"")},
        {"a word out of its list",
         {"plan", "--only", "kept"},
         "",
         "",
         2,
         usage("--only: expected keep or prune, got \"kept\": did you mean keep?")},
        {"a format out of its list",
         {"run", "tank", "home", "--format", "xml"},
         "",
         "",
         2,
         usage("--format: expected text or json, got \"xml\"")},
        {"an option given twice",
         {"plan", "--daily", "3", "--keep-daily", "4"},
         "",
         "",
         2,
         usage("plan: --keep-daily is given more than once; give it once")},
        {"a number under the old name",
         {"plan", "--daily", "-3"},
         "",
         "",
         2,
         usage("--daily: expected a whole number from 0 to 4294967295, got \"-3\"")},
        {"a number under the new name",
         {"plan", "--keep-daily", "x"},
         "",
         "",
         2,
         usage("--keep-daily: expected a whole number from 0 to 4294967295, got \"x\"")},
        {"a value missing",
         {"plan", "--keep-last"},
         "",
         "",
         2,
         usage("plan: --keep-last needs a value (N)")},
        {"a pair missing", {"run"}, "", "", 2, usage("run: PREFIX is required")},
        {"a zone missing",
         {"timezone", "set", "tank", "home"},
         "",
         "",
         2,
         usage("timezone set: TZ is required")},
        {"a schedule missing",
         {"simulate", "--periodic"},
         "",
         "",
         2,
         usage("simulate: --every is required")},
        {"an unknown option where a command is needed",
         {"--frob"},
         "",
         "",
         2,
         usage(
             "unknown option --frob where a command is required; the commands are plan, "
             "simulate, policy, timezone, rename, remove, run, check, list, dirs and completion")},
        {"the same below a command",
         {"policy", "--frob"},
         "",
         "",
         2,
         usage("policy: unknown option --frob where a command is required; the commands are get "
               "and set")},
        {"a shell out of the list",
         {"completion", "tcsh"},
         "",
         "",
         2,
         usage("SHELL: expected bash, zsh or fish, got \"tcsh\": did you mean bash?")},
        {"two that exclude each other",
         {"completion", "bash", "--list", "zone"},
         "",
         "",
         2,
         usage("completion: give SHELL or --list, not both")},
        {"words in capitals",
         {"plan", "--periodic", "--only", "Keep", "--format", "JSON", kTargets},
         kThree,
         "",
         0,
         "",
         "{\"format\":1,",
         true},
    });
}

// Targets are read so that a script can trust what it is told to delete: one target per id,
// locks that mean what they say, UTF-8 ids, JSON as strict as a policy document, times in
// whole seconds.
TEST(CliGuards, TargetsAScriptCanTrust) {
    // --recently and --recent: the spellings of today's main too, so that each case fails
    // there for its own reason.
    const std::vector<std::string> keep = {"plan",   "--recent", "--recently", "9",
                                           "--only", "keep",     "-0",         kTargets};
    auto bad = [](const std::string &where, const std::string &message) {
        return "dravretention: /tmp/targets.txt, " + where + ": " + message + "\n";
    };
    // The complete list of members, offered when no known name is near the unknown one: "tme" gets
    // a suggestion, "colour" gets this list.
    const std::string members = "\"id\", \"time\", \"user_lock\" and \"app_lock\"";
    // keep holds up to nine recent targets, so in the good inputs each id comes back. Byte
    // positions start at 1 and name the start of a bad sequence: "ab\xe2\x82" is reported at byte
    // 3. After a byte-order mark the literal is split, since "\xbfa" would be read as one longer
    // hex escape. The length 11 for the UTF-8 ids is 5 + 1 + 4 + 1 bytes. In "JSON locks" one
    // recent target, c, is kept beside the locked a and b, and d is left out. A fraction passes
    // when its digits are all zeros.
    check({
        {"an id twice", keep, "a 100\nb 200\n\na 300\n", "", 1,
         bad("line 4", "the id \"a\" is listed twice, first at line 1; each id names one target")},
        {"an id twice in JSON", keep,
         R"([{"id":"a","time":100},{"id":"b","time":200},{"id":"b","time":300}])", "", 1,
         bad("element 3",
             "the id \"b\" is listed twice, first at element 2; each id names one target")},
        {"a lock of 2", keep, "a 100 2\n", "", 1,
         bad("line 1", "USER_LOCK \"2\" is neither 0 nor 1 (1 means locked)")},
        {"a lock of -1", keep, "a 100 0 -1\n", "", 1,
         bad("line 1", "APP_LOCK \"-1\" is neither 0 nor 1 (1 means locked)")},
        {"a lock of 7", keep, "a 100\nb 200 7\n", "", 1,
         bad("line 2", "USER_LOCK \"7\" is neither 0 nor 1 (1 means locked)")},
        {"a lock of 01", keep, "a 100 01\n", "", 1,
         bad("line 1", "USER_LOCK \"01\" is neither 0 nor 1 (1 means locked)")},
        {"a JSON lock of 2", keep, R"([{"id":"a","time":100,"user_lock":2}])", "", 1,
         bad("element 1",
             "\"user_lock\" must be 0, 1, false or true (1 and true mean locked), got 2")},
        {"JSON locks",
         {"plan", "--recent", "--recently", "1", "--only", "keep", "-0", kTargets},
         R"([{"id":"d","time":0,"user_lock":false,"app_lock":0},)"
         R"({"id":"a","time":1,"user_lock":true},{"id":"b","time":2,"app_lock":1},)"
         R"({"id":"c","time":3}])",
         "",
         0,
         "",
         std::string("a\0b\0c\0", 6)},
        {"an id that is not UTF-8", keep, "a 100\nb\xff 200\n", "", 1,
         bad("line 2",
             "the id holds the byte 0xff at byte 2, which is not UTF-8; ids must be UTF-8 text")},
        {"an overlong form", keep, "x\xc0\xaf 100\n", "", 1,
         bad("line 1",
             "the id holds the byte 0xc0 at byte 2, which is not UTF-8; ids must be UTF-8 text")},
        {"a surrogate", keep, "\xed\xa0\x80 100\n", "", 1,
         bad("line 1",
             "the id holds the byte 0xed at byte 1, which is not UTF-8; ids must be UTF-8 text")},
        {"a cut sequence in JSON", keep, "[{\"id\":\"ab\xe2\x82\",\"time\":1}]", "", 1,
         bad("element 1",
             "the id holds the byte 0xe2 at byte 3, which is not UTF-8; ids must be UTF-8 text")},
        {"UTF-8 ids", keep, "caf\xc3\xa9 100\n\xf0\x9f\x93\xb7 200\n", "", 0, "",
         std::string("caf\xc3\xa9\0\xf0\x9f\x93\xb7\0", 11)},
        {"a byte-order mark", keep,
         "\xef\xbb\xbf"
         "a 100\nb 200\n",
         "", 0, "", std::string("a\0b\0", 4)},
        {"a byte-order mark before JSON", keep, "\xef\xbb\xbf[{\"id\":\"a\",\"time\":100}]", "", 0,
         "", std::string("a\0", 2)},
        {"a trailing comma in JSON", keep, "[{\"id\":\"a\",\"time\":100},\n]", "", 1,
         "dravretention: /tmp/targets.txt, line 2: not valid JSON: unexpected character\n"},
        {"a trailing comma in an object", keep, R"([{"id":"a","time":100,}])", "", 1,
         "dravretention: /tmp/targets.txt, line 1: not valid JSON: unexpected character\n"},
        {"a mistyped member", keep, R"([{"id":"a","tme":100}])", "", 1,
         bad("element 1", "unknown member \"tme\": did you mean \"time\"?")},
        {"an unknown member", keep, R"([{"id":"a","time":100,"colour":"red"}])", "", 1,
         bad("element 1", "unknown member \"colour\"; a target has " + members)},
        {"a member twice", keep, R"([{"id":"a","time":1},{"id":"b","time":2,"time":3}])", "", 1,
         bad("element 2", "the member \"time\" is given twice; a target names each member once")},
        {"a fraction of a second", keep, "a 2021-03-14T01:00:00.5Z\n", "", 1,
         bad("line 1",
             "time \"2021-03-14T01:00:00.5Z\": a fraction of a second is not taken, since "
             "targets are placed by whole seconds: give the time to the second")},
        {"a fraction in JSON", keep, R"([{"id":"a","time":"2021-03-14T01:00:00,001+01:00"}])", "",
         1,
         bad("element 1",
             "time \"2021-03-14T01:00:00,001+01:00\": a fraction of a second is not taken, "
             "since targets are placed by whole seconds: give the time to the second")},
        {"a fraction of zeros", keep, "a 2021-03-14T01:00:00.000Z\n", "", 0, "",
         std::string("a\0", 2)},
        {"seconds of one digit", keep, "a 2021-03-14T01:00:5Z\n", "", 1,
         bad("line 1", "time \"2021-03-14T01:00:5Z\": seconds must have two digits")},
        {"a decimal point alone", keep, "a 2021-03-14T01:00:00.Z\n", "", 1,
         bad("line 1",
             "time \"2021-03-14T01:00:00.Z\": a decimal point must be followed by digits")},
        {"an offset's minutes of one digit", keep, "a 2021-03-14T01:00:00+01:5\n", "", 1,
         bad("line 1",
             "time \"2021-03-14T01:00:00+01:5\": the zone offset must be +HH, +HH:MM or +HHMM")},
        {"an offset of 24 hours", keep, "a 2021-03-14T01:00:00+24:00\n", "", 1,
         bad("line 1", "time \"2021-03-14T01:00:00+24:00\": zone offset out of range")},
        {"text after the zone", keep, "a 2021-03-14T01:00:00Zx\n", "", 1,
         bad("line 1", "time \"2021-03-14T01:00:00Zx\": unexpected text after the zone")},
        {"a date alone", keep, "a 2021-03-14\n", "", 1,
         bad("line 1",
             "time \"2021-03-14\": not a date-time of the form YYYY-MM-DDTHH:MM:SS with a zone")},
        {"milliseconds", keep, "a 1700000000000\n", "", 1,
         bad("line 1",
             "time \"1700000000000\": this looks like milliseconds since 1970 "
             "(2023-11-14T22:13:20Z); give seconds, such as 1700000000")},
        {"microseconds in JSON", keep, R"([{"id":"a","time":1700000000123456}])", "", 1,
         bad("element 1",
             "time 1700000000123456: this looks like microseconds since 1970 "
             "(2023-11-14T22:13:20Z); give seconds, such as 1700000000")},
        {"a far time that is no other unit",
         {"plan", "--recent", "--recently", "1", kTargets},
         "a 99999999999\n",
         "",
         0,
         "",
         "keep",
         true},
    });
}

// json-c keeps the last of two members of one name; the strict reading refuses the document,
// naming the member, and stores nothing; --lenient reads it as the library does.
TEST(CliGuards, APolicyDocumentWithAMemberTwiceIsRefused) {
    // The two daily values differ on purpose: 7 comes first and 3 last, so the stored number tells
    // which of them a lenient reading used.
    const std::string twice =
        R"({"prefix":"tank","name":"home","policyType":1,"hourly":0,"daily":7,"weekly":0,)"
        R"("monthly":0,"yearly":0,"recently":0,"daily":3})";
    // Names the document but no command, so the same text fits plan, simulate, policy set and
    // --compare.
    const std::string message =
        "dravretention: /tmp/doc.json: the member \"daily\" is given "
        "twice; a policy document names each member once\n";
    // Each way into the tool that reads a policy document is tried with the same text. The last
    // case is the counterpart: a byte-order mark before a proper document does no harm, and the
    // three targets are kept as the newest hour although the counts are 0.
    check({
        {"plan", {"plan", kDoc, kTargets}, kThree, twice, 1, message},
        {"store", {"policy", "set", kDoc}, "", twice, 1, message},
        {"simulate", {"simulate", kDoc, "--every", "1h", "--for", "1d"}, "", twice, 1, message},
        {"compared",
         {"plan", "--periodic", "--compare", kDoc, kTargets},
         kThree,
         twice,
         1,
         message},
        {"a byte-order mark",
         {"plan", kDoc, kTargets},
         kThree,
         "\xef\xbb\xbf" + document(1),
         0,
         "",
         "3 targets: 3 kept",
         true},
    });
    RETENTION_POLICY stored{};
    // Has to come before the lenient run, which stores a policy under this same name.
    EXPECT_EQ(DRAVRETENTIONGetPolicyInfo("tank", "home", &stored), 1);
    // Written again because the last case of the table left a different document in the file.
    write_file(kDoc, twice);
    ASSERT_EQ(run_tool({"policy", "set", "--lenient", kDoc}).status, 0);
    ASSERT_EQ(DRAVRETENTIONGetPolicyInfo("tank", "home", &stored), 0);
    // The second daily member, 3, has replaced the first, 7.
    EXPECT_EQ(stored.dailyRetainNum, 3u);
}

// plan, simulate and timezone set refuse a zone in the same words, with the nearest zone
// names (letter case ignored) and what a daylight-saving name lacks; the length is one rule.
TEST(CliGuards, ZonesAreRefusedInOneVoiceWithTheNearestNames) {
    // The advice for a zone that has no near name to suggest. It ends without a newline, which the
    // comparison below adds.
    const std::string examples =
        "give a POSIX TZ rule string such as CET-1CEST,M3.5.0,M10.5.0/3, or the name of a zone "
        "file under /usr/share/zoneinfo such as Europe/Berlin";
    // Each message is the part after the command's name. A leading colon stays in the quoted zone
    // but is dropped from the name looked up, so ":america/new_york" still leads to
    // America/New_York. "CET-1CEST" has a daylight-saving name and no change rules, and gets words
    // of its own; with one rule of the two it gets the general advice. Eighty letters are one more
    // than the limit of 79, and then the length is reported in place of the zone.
    const std::vector<std::pair<std::string, std::string>> zones = {
        {"Europe/paris",
         "a retention run cannot use the zone \"Europe/paris\": there is no zone Europe/paris "
         "under /usr/share/zoneinfo: did you mean Europe/Paris?"},
        {"Europe/Pari",
         "a retention run cannot use the zone \"Europe/Pari\": there is no zone Europe/Pari "
         "under /usr/share/zoneinfo: did you mean Europe/Paris?"},
        {":america/new_york",
         "a retention run cannot use the zone \":america/new_york\": there is no zone "
         "america/new_york under /usr/share/zoneinfo: did you mean America/New_York?"},
        {"CET-1CEST",
         "a retention run cannot use the zone \"CET-1CEST\": the daylight-saving name CEST "
         "needs both change rules, when it starts and when it ends, such as "
         "CET-1CEST,M3.5.0,M10.5.0/3"},
        {"Mars/Olympus",
         "a retention run cannot use the zone \"Mars/Olympus\": there is no zone Mars/Olympus "
         "under /usr/share/zoneinfo; " +
             examples},
        {"CET-1CEST,M3.5.0",
         "a retention run cannot use the zone \"CET-1CEST,M3.5.0\": " + examples},
        {std::string(80, 'A'),
         "a retention run cannot use a zone of 80 bytes: a zone has at most 79"},
    };
    // A valid list, so the zone is the one thing a plan can object to.
    write_file(kTargets, kThree);
    for (const auto &[zone, message] : zones) {
        SCOPED_TRACE(zone);
        // The zone is an option's value for plan and simulate but a plain argument for timezone
        // set; apart from the zone each command is complete.
        const std::vector<std::vector<std::string>> commands = {
            {"plan", "--periodic", "--timezone", zone, kTargets},
            {"simulate", "--periodic", "--every", "1h", "--for", "1d", "--timezone", zone},
            {"timezone", "set", "tank", "home", zone}};
        for (const auto &args : commands) {
            // run_tool is called directly and not through check(), because the expected text has
            // to be built for each pair of zone and command.
            const ToolResult r = run_tool(args);
            EXPECT_EQ(r.status, 2);
            // timezone is a group of commands, so its messages name the subcommand as well; the
            // other two are known by their first word.
            const std::string command = args[0] == "timezone" ? "timezone set" : args[0];
            EXPECT_EQ(r.err, "dravretention: " + command + ": " + message + "\n");
            EXPECT_EQ(r.out, "");
        }
    }
    // Sized by the library's own constant, as the lookup is handed no length.
    char stored[RETENTION_TZ_BUF_SIZE] = {};
    // After a refused timezone set for each zone in the list, none may have been stored; 1 is the
    // expected answer for a policy without one.
    EXPECT_EQ(DRAVRETENTIONGetPolicyTimezone("tank", "home", stored), 1);
}

// A TZDIR that cannot be trusted refuses every zone, rule strings too (a file of the rule's
// name would come first), and the words say what is wrong with TZDIR.
TEST(CliGuards, ZonesRefusedForTheirTzdirSaySo) {
    write_file(kTargets, kThree);
    // The result is ignored, so a directory that is already there will do. Mode 0755 gives others
    // no right to write in it; its place below /tmp, which is normally open to all users, is still
    // enough for a refusal.
    mkdir("/tmp/zd", 0755);
    // Three faults in turn: a place others could change, a place that does not exist, and a
    // relative path. The words follow the quoted zone in the message.
    const std::vector<std::pair<std::string, std::string>> dirs = {
        {"/tmp/zd",
         "TZDIR names a zone data directory that a user other than root can change (it, or a "
         "directory above it, is not root's or is open to others' writes)"},
        {"/usr/drav/etc/missing", "TZDIR names a zone data directory that does not exist"},
        {"zoneinfo",
         "TZDIR is not an absolute path, so what it names would depend on the working "
         "directory"}};
    for (const auto &[dir, words] : dirs) {
        SCOPED_TRACE(dir);
        // run_tool takes no environment, so the variable is set in the test's own process. The
        // final 1 lets each directory replace the one before it.
        setenv("TZDIR", dir.c_str(), 1);
        // UTC0 is a complete rule string that needs no zone file, so a refusal can come from TZDIR
        // alone.
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"plan", "--periodic", "--timezone", "UTC0", kTargets},
              std::vector<std::string>{"timezone", "set", "tank", "home", "UTC0"}}) {
            const ToolResult r = run_tool(args);
            EXPECT_EQ(r.status, 2);
            const std::string command = args[0] == "timezone" ? "timezone set" : args[0];
            // The zone is still what the message says can't be used, with the trouble about TZDIR
            // given as the reason.
            EXPECT_EQ(r.err, "dravretention: " + command +
                                 ": a retention run cannot use the zone \"UTC0\": " + words + "\n");
        }
    }
    // The setting would otherwise stay for later tests in this process. The checks above are
    // EXPECTs, which do not leave the function, so a failure does not skip this line.
    unsetenv("TZDIR");
}

// --svg writes a temporary beside FILE and renames it into place: a symlink there is replaced,
// not followed; a FIFO, a device or a directory is refused before anything is read.
TEST(CliGuards, PicturesAreWrittenWholeAndInTheirOwnPlace) {
    write_file(kTargets, kThree);
    // ASSERT, because the directory must be new: its exact contents are compared at the end, and
    // leftovers would spoil that.
    ASSERT_EQ(mkdir("/tmp/pictures", 0755), 0);
    // Opening a FIFO for writing normally waits until someone reads from it, so a tool that opened
    // the path before looking at its type could hang here.
    ASSERT_EQ(mkfifo("/tmp/pictures/fifo", 0644), 0);
    // The link below points at this file. Its text is checked afterwards, so a picture written
    // through the link would be noticed.
    write_file("/tmp/secret", "root only\n");
    ASSERT_EQ(chmod("/tmp/secret", 0600), 0);
    ASSERT_EQ(symlink("/tmp/secret", "/tmp/pictures/link.svg"), 0);
    // Text that is plainly not SVG, so a file that was never replaced can be told from a new
    // picture.
    write_file("/tmp/pictures/old.svg", "old picture");
    // Ends in --svg without its value, which with() supplies case by case.
    const std::vector<std::string> plan = {"plan", "--periodic", "--only", "prune",
                                           "-0",   kTargets,     "--svg"};
    // Works on a copy of the arguments, so the two shared lists stay unfinished and can be used
    // again.
    auto with = [](std::vector<std::string> args, const std::string &last) {
        args.push_back(last);
        return args;
    };
    const std::vector<std::string> simulate = {"simulate", "--periodic", "--every", "1h",
                                               "--for",    "1d",         "--svg"};
    // The message names the option and the path but no command, and so serves plan and simulate
    // alike.
    auto refused = [](const std::string &path, const std::string &what) {
        return "dravretention: --svg " + path + ": this is " + what +
               ", not a file; give the path of a file, which is replaced\n";
    };
    // The plan without a targets file would read standard input, and its case shows the FIFO being
    // refused first. In the symlink case the expected output is really empty: kThree lies within
    // the newest hour, so --only prune has nothing to list. A missing directory fails with the
    // system's own words for the error, not with the refusal used for a FIFO, a device or a
    // directory.
    check({
        {"a FIFO", with(simulate, "/tmp/pictures/fifo"), "", "", 1,
         refused("/tmp/pictures/fifo", "a FIFO")},
        {"a FIFO for a plan on standard input",
         {"plan", "--periodic", "--svg", "/tmp/pictures/fifo"},
         "",
         "",
         1,
         refused("/tmp/pictures/fifo", "a FIFO")},
        {"a device", with(plan, "/dev/null"), kThree, "", 1,
         refused("/dev/null", "a character device")},
        {"a directory", with(plan, "/tmp/pictures"), kThree, "", 1,
         refused("/tmp/pictures", "a directory")},
        {"a symlink", with(plan, "/tmp/pictures/link.svg"), kThree, "", 0, "", ""},
        {"a file", with(simulate, "/tmp/pictures/old.svg"), "", "", 0, "", "simulate:", true},
        {"a missing directory", with(plan, "/tmp/none/x.svg"), kThree, "", 1,
         "dravretention: cannot write /tmp/none/x.svg: No such file or directory\n"},
    });
    // The link's old target is unchanged, so the picture did not go through the link.
    EXPECT_EQ(drav::test::read_file("/tmp/secret"), "root only\n");
    struct stat st {};
    // lstat looks at the entry itself. stat would follow a link to the regular file behind it, and
    // the next check would pass even if the link were still there.
    ASSERT_EQ(lstat("/tmp/pictures/link.svg", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // rfind with position 0 can match at the very start alone, so this asks whether the file
    // begins with an XML declaration.
    EXPECT_EQ(drav::test::read_file("/tmp/pictures/link.svg").rfind("<?xml", 0), 0u);
    EXPECT_EQ(drav::test::read_file("/tmp/pictures/old.svg").rfind("<?xml", 0), 0u);
    // Nothing else is left in the directory: no temporary.
    std::vector<std::string> entries;
    // If the directory can't be opened, the list stays empty and the comparison at the end fails,
    // so no separate check is needed.
    if (DIR *dir = opendir("/tmp/pictures")) {
        // The filter drops "." and "..", but a hidden name longer than two characters is kept, so
        // a temporary that starts with a dot would still be found.
        while (dirent *e = readdir(dir))
            if (e->d_name[0] != '.' || std::string(e->d_name).size() > 2)
                entries.push_back(e->d_name);
        closedir(dir);
    }
    // readdir promises no order, and the comparison below is by position.
    std::sort(entries.begin(), entries.end());
    // The FIFO must still be there, the link and the old picture keep their names, and any further
    // entry makes the lists differ.
    EXPECT_EQ(entries, (std::vector<std::string>{"fifo", "link.svg", "old.svg"}));
}

}  // namespace
