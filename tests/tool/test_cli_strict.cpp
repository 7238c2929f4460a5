// The tool's strict inputs and its messages: each bad input with its exit status and the exact
// message, the lenient reading beside the library's, decimal counts, the zone a plan names and
// the note on a terminal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "dravretention.h"
#include "support.h"

namespace {

using drav::test::kHint;
using drav::test::read_file;
using drav::test::run_tool;
using drav::test::Stdin;
using drav::test::ToolResult;
using drav::test::write_file;

// Many expected messages in the table below spell this path out instead of using the constant, so
// changing it means changing those strings too.
constexpr const char *kDoc = "/tmp/doc.json";
// Spelled out as /tmp/targets.txt in the message for swapped arguments, so the two must stay in
// step.
constexpr const char *kTargets = "/tmp/targets.txt";
// The member list as the messages quote it, in the order they print it. It has no closing newline,
// because one message goes on with ", found [1]" while the others end right after it.
constexpr const char *kMembers =
    "\"prefix\", \"name\", \"policyType\", \"hourly\", \"daily\", \"weekly\", \"monthly\", "
    "\"yearly\" and \"recently\"";

// A policy document with daily set to the given JSON text.
std::string with_daily(const std::string &daily) {
    // The text goes in unquoted, so a JSON string must bring its own quotes: "3" in quotes tests a
    // string, a bare 3 would be a number. The pair is tank/home, which the tests later look up in
    // the store, and policyType 1 with the other counts at 0 leaves daily as the only value that
    // varies.
    return R"({"prefix":"tank","name":"home","policyType":1,"hourly":0,"daily":)" + daily +
           R"(,"weekly":0,"monthly":0,"yearly":0,"recently":0})";
}

// The value is put in as given. That is usually the JSON text itself, quotes included, but for a
// number over 64 bits the caller passes a phrase instead of the digits. The upper bound is 2^32 -
// 1, the largest value of an unsigned 32-bit count.
std::string count_message(const std::string &got) {
    return std::string("dravretention: ") + kDoc +
           ": \"daily\": expected a whole number from 0 to 4294967295, got " + got + "\n";
}

// One row of the table: the arguments, the document to put in place first, and the exact status
// and stderr text to expect. There is no field for stdout, since the loop requires it to be empty
// for every row.
struct BadInput {
    const char *what;
    std::vector<std::string> args;
    std::string document;  // written to kDoc first when not empty
    // In this table 1 goes with a bad document or input file, 2 with a bad command line or pair,
    // and 3 with a well-formed pair that has no stored policy.
    int status;
    std::string err;
};

// Table-driven: each row is one run of the tool, compared on status, stderr and stdout. After the
// loop the store is checked for anything that a refused policy set could have left behind.
TEST(CliStrict, BadInputsGetTheirStatusAndMessage) {
    // A valid target list, so the plan rows with a bad document can fail only because of that
    // document. The row that swaps the two files relies on this content being recognised as
    // targets.
    write_file(kTargets, "a 100\n");
    write_file("/tmp/late.txt", "a 100\n# a comment\nb 2147483648\nc 2147483649\n");
    // Shared arguments for the document rows: this one reads the document for a plan, the next one
    // stores it. Rows about the prefix or the missing pair use the store form, because only there
    // does the document have to name its pair.
    const std::vector<std::string> plan = {"plan", "--policy", kDoc, "--targets", kTargets};
    const std::vector<std::string> store = {"policy", "set", kDoc};
    // A valid document that some rows damage: one appends a second object after it, another cuts
    // the closing brace with substr and adds a member before closing it again. The file rows use
    // it unchanged, so the only error is where it is passed.
    const std::string good = with_daily("7");
    // The explanation shared by the prefix messages. The row for a bad name writes its own text,
    // since that one starts with "a name is" instead.
    const std::string rule =
        "a prefix is one directory name in the store, so it cannot be empty, "
        "hold \"/\" or be \".\" or \"..\"";
    const std::vector<BadInput> cases = {
        // Policy documents: the values that the library would read as something else.
        {"count 2^32", plan, with_daily("4294967296"), 1, count_message("4294967296")},
        {"count beyond 32 bits", plan, with_daily("99999999999"), 1, count_message("99999999999")},
        {"count beyond 64 bits", plan, with_daily("99999999999999999999999"), 1,
         count_message("a number beyond 64 bits")},
        {"negative count", plan, with_daily("-3"), 1, count_message("-3")},
        {"null count", plan, with_daily("null"), 1, count_message("null")},
        {"array count", plan, with_daily("[3]"), 1, count_message("[3]")},
        {"string count", plan, with_daily("\"3\""), 1, count_message("\"3\"")},
        {"fraction", plan, with_daily("3.7"), 1, count_message("3.7")},
        {"boolean", plan, with_daily("true"), 1, count_message("true")},
        {"negative policy type", plan,
         R"({"policyType":-1,"hourly":0,"daily":0,"weekly":0,"monthly":0,"yearly":0,"recently":0})",
         1,
         "dravretention: /tmp/doc.json: \"policyType\": expected a whole number from 0 to "
         "2147483647, got -1\n"},
        {"trailing comma", plan,
         "{\"policyType\":1,\"hourly\":0,\"daily\":0,\"weekly\":0,\n\"monthly\":0,\"yearly\":0,"
         "\"recently\":0,}",
         1, "dravretention: /tmp/doc.json, line 2: not valid JSON: unexpected character\n"},
        {"text after the document", plan, good + "\n{}", 1,
         "dravretention: /tmp/doc.json, line 2: not valid JSON: unexpected character\n"},
        {"misspelt member", plan,
         R"({"policyType":1,"hourly":0,"dialy":7,"weekly":0,"monthly":0,"yearly":0,"recently":0})",
         1, "dravretention: /tmp/doc.json: unknown member \"dialy\": did you mean \"daily\"?\n"},
        {"unknown member with a newline", plan,
         R"({"policyType":1,"a\nb":0,"hourly":0,"daily":7,"weekly":0,"monthly":0,"yearly":0,)"
         R"("recently":0})",
         1,
         std::string("dravretention: /tmp/doc.json: unknown member \"a\\nb\"; a policy document "
                     "has ") +
             kMembers + "\n"},
        {"unknown member", plan, good.substr(0, good.size() - 1) + R"(,"colour":"red"})", 1,
         std::string("dravretention: /tmp/doc.json: unknown member \"colour\"; a policy "
                     "document has ") +
             kMembers + "\n"},
        {"missing count", plan, R"({"policyType":1,"hourly":0,"daily":0})", 1,
         std::string("dravretention: /tmp/doc.json: \"weekly\" is missing; a policy document "
                     "has ") +
             kMembers + "\n"},
        {"not an object", plan, "[1]", 1,
         std::string("dravretention: /tmp/doc.json: not a policy document: a policy document "
                     "is a JSON object with ") +
             kMembers + ", found [1]\n"},
        {"prefix not a string", store,
         R"({"prefix":5,"name":"home","policyType":1,"hourly":0,"daily":0,"weekly":0,)"
         R"("monthly":0,"yearly":0,"recently":0})",
         1, "dravretention: /tmp/doc.json: \"prefix\": expected a string, got 5\n"},
        {"prefix with a slash", store,
         R"({"prefix":"a/b","name":"home","policyType":1,"hourly":0,"daily":0,"weekly":0,)"
         R"("monthly":0,"yearly":0,"recently":0})",
         1, "dravretention: /tmp/doc.json: \"prefix\": \"a/b\" holds \"/\"; " + rule + "\n"},
        {"no pair to store", store,
         R"({"policyType":1,"hourly":0,"daily":0,"weekly":0,"monthly":0,"yearly":0,"recently":0})",
         1,
         "dravretention: /tmp/doc.json: \"prefix\" is missing: a policy document to store names "
         "its pair with \"prefix\" and \"name\"\n"},

        // Numbers on the command line.
        {"negative count option",
         {"plan", "--periodic", "--daily", "-3"},
         "",
         2,
         std::string("dravretention: --daily: expected a whole number from 0 to 4294967295, "
                     "got \"-3\"\n") +
             kHint},
        {"leading plus",
         {"plan", "--periodic", "--monthly", "+5"},
         "",
         2,
         std::string("dravretention: --monthly: expected a whole number from 0 to 4294967295, "
                     "got \"+5\"\n") +
             kHint},
        {"hexadecimal",
         {"plan", "--periodic", "--weekly", "0x10"},
         "",
         2,
         std::string("dravretention: --weekly: expected a whole number from 0 to 4294967295, "
                     "got \"0x10\"\n") +
             kHint},
        {"count too large",
         {"plan", "--periodic", "--hourly", "4294967296"},
         "",
         2,
         std::string("dravretention: --hourly: expected a whole number from 0 to 4294967295, "
                     "got \"4294967296\"\n") +
             kHint},
        {"policy type too large",
         {"plan", "--policy-type", "2147483648"},
         "",
         2,
         std::string("dravretention: --policy-type: expected a whole number from 0 to "
                     "2147483647, in decimal or in hex after 0x (such as 0x5), got "
                     "\"2147483648\"\n") +
             kHint},
        {"negative extra drop",
         {"run", "tank", "home", "--extra-drop", "-1"},
         "",
         2,
         std::string("dravretention: --extra-drop: expected a whole number from 0 to "
                     "2147483647, got \"-1\"\n") +
             kHint},

        // Commands.
        {"no command",
         {},
         "",
         2,
         std::string("dravretention: a command is required; the commands are plan, simulate, "
                     "policy, timezone, rename, remove, run, check, list, dirs and completion\n") +
             kHint},
        {"misspelt command",
         {"plna"},
         "",
         2,
         std::string(
             "dravretention: unknown command \"plna\": did you mean \"plan\"? (the "
             "commands are plan, simulate, policy, timezone, rename, remove, run, check, list, "
             "dirs and completion)\n") +
             kHint},
        {"unknown command",
         {"frobnicate"},
         "",
         2,
         std::string("dravretention: unknown command \"frobnicate\"; the commands are plan, "
                     "simulate, policy, timezone, rename, remove, run, check, list, dirs and "
                     "completion\n") +
             kHint},
        {"no sub-command",
         {"policy"},
         "",
         2,
         std::string("dravretention: policy: a command is required; the commands are get and "
                     "set\n") +
             kHint},
        {"misspelt sub-command",
         {"timezone", "gte", "tank", "home"},
         "",
         2,
         std::string("dravretention: timezone: unknown command \"gte\": did you mean \"get\"? "
                     "(the commands are get and set)\n") +
             kHint},
        {"option before its command",
         {"--policy", "x.json", "plan"},
         "",
         2,
         std::string("dravretention: the option --policy comes after the command it belongs "
                     "to: dravretention plan --policy x.json\n") +
             kHint},

        // Files.
        {"policy and targets swapped",
         {"plan", kTargets, kDoc},
         good,
         1,
         "dravretention: /tmp/targets.txt: this is a list of targets, not a policy document; "
         "the policy document comes first: dravretention plan POLICY TARGETS\n"},
        {"targets given a policy",
         {"plan", "--periodic", kDoc},
         good,
         1,
         "dravretention: /tmp/doc.json: this is a policy document, not a list of targets; the "
         "policy document comes first: dravretention plan POLICY TARGETS\n"},
        {"policy is a directory",
         {"plan", "--policy", "/tmp", kTargets},
         "",
         1,
         "dravretention: /tmp is a directory; give the path of a file\n"},
        {"targets is a directory",
         {"plan", "--periodic", "--targets", "/tmp"},
         "",
         1,
         "dravretention: /tmp is a directory; give the path of a file\n"},
        {"target after 2038",
         {"plan", "--periodic", "--daily", "1", "/tmp/late.txt"},
         "",
         1,
         "dravretention: /tmp/late.txt, line 3: target \"b\" has the time 2147483648, after "
         "2038-01-19T03:14:07Z (2147483647), the last time the period rules can place; remove "
         "it, or plan without the period rules\n"},

        // Pairs.
        {"slash in a prefix",
         {"policy", "get", "a/b", "home"},
         "",
         2,
         "dravretention: policy get: the prefix \"a/b\" holds \"/\"; " + rule + "\n"},
        {"empty prefix",
         {"timezone", "get", "", "home"},
         "",
         2,
         "dravretention: timezone get: the prefix is empty; " + rule + "\n"},
        {"dot-dot as a name",
         {"remove", "tank", ".."},
         "",
         2,
         "dravretention: remove: the name \"..\" is not allowed; a name is one directory name "
         "in the store, so it cannot be empty, hold \"/\" or be \".\" or \"..\"\n"},
        {"stored pair without a slash",
         {"plan", "--stored", "tank", kTargets},
         "",
         2,
         "dravretention: plan: --stored takes the pair as PREFIX/NAME, got \"tank\"\n"},
        {"stored pair not configured",
         {"plan", "--stored", "tank/home", kTargets},
         "",
         3,
         "dravretention: \"tank\"/\"home\" is not configured (no policy stored)\n"},
    };
    // The rows run in order against the same files and the same store. The row expecting status 3
    // for tank/home therefore also depends on no earlier row having stored that pair.
    for (const BadInput &c : cases) {
        // Adds the row's label to any failure, as all rows share the same expectation lines.
        SCOPED_TRACE(c.what);
        // A row without a document leaves the previous row's file in place. That does no harm,
        // because each row that passes kDoc brings its own document.
        if (!c.document.empty()) write_file(kDoc, c.document);
        ToolResult r = run_tool(c.args);
        // EXPECT and not ASSERT, so one wrong row does not hide the results of the rows after it.
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        // A refused input must print nothing on stdout, so a script reading the output never sees
        // part of a plan.
        EXPECT_EQ(r.out, "");
    }
    // Nothing refused was stored.
    RETENTION_POLICY stored{};
    // Asks the library directly, not the tool. A return of 1 here means that no policy is found
    // for the pair, while 0 is success in the other tests.
    EXPECT_EQ(DRAVRETENTIONGetPolicyInfo("tank", "home", &stored), 1);
    // Had the prefix "a/b" been taken as a path, the store would now hold a directory named a.
    EXPECT_FALSE(drav::test::exists(std::string(drav::test::kStoreRoot) + "/a"));
}

// run names the target the period rules cannot place, as plan does, and reports nothing.
TEST(CliStrict, RunNamesTheFirstTargetPast2038) {
    // Stored through the library, so the test starts from a known policy without depending on the
    // tool's own set command.
    RETENTION_POLICY policy{};
    policy.policyType = RETENTION_TYPE_PERIODIC;
    // The time limit belongs to the period rules, so the stored policy has to use one of them for
    // the target to be refused.
    policy.dailyRetainNum = 1;
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("tank", "home", &policy), 0);
    ToolResult r = run_tool({"run", "tank", "home"}, "a 100\nb 4102444800\n");
    EXPECT_EQ(r.status, 1);
    // The remedy differs from the one plan gives: a run takes its rules from the store, so the
    // advice is to store another policy, not to plan without the period rules.
    EXPECT_EQ(r.err,
              "dravretention: standard input, line 2: target \"b\" has the time 4102444800, after "
              "2038-01-19T03:14:07Z (2147483647), the last time the period rules can place; "
              "remove it, or store a policy without the period rules for the pair\n");
    // Target a could be placed, yet it is not reported either: one bad target stops the whole run
    // before any output.
    EXPECT_EQ(r.out, "");
}

// --lenient takes a document exactly as the library's converter does, for plan and for
// policy set; without it the same documents are refused.
TEST(CliStrict, LenientReadsAsTheLibrary) {
    write_file(kTargets, "a 100\n");
    // The same values that the table above expects to be refused, apart from the number beyond 64
    // bits.
    const std::vector<std::string> values = {"4294967296", "99999999999", "-3",  "null",
                                             "[3]",        "\"3\"",       "3.7", "true"};
    for (const std::string &value : values) {
        SCOPED_TRACE(value);
        const std::string doc = with_daily(value);
        write_file(kDoc, doc);
        RETENTION_POLICY expected{};
        char *prefix = nullptr, *name = nullptr;
        // The expected policy comes from the library at run time and is not written down here, so
        // the test compares the two readings and does not fix what, say, 3.7 turns into. A result
        // of 0 is required, as a document the library refused would leave nothing to compare.
        ASSERT_EQ(DRAVRETENTIONJsonStrToPolicy(doc.c_str(), &prefix, &name, &expected), 0);
        // Both strings come back through the out pointers and are released at once, since only the
        // policy is compared.
        DLIBCStrPut(prefix);
        DLIBCStrPut(name);

        // The same file without the option must fail, which shows that --lenient alone makes the
        // difference.
        EXPECT_EQ(run_tool({"plan", "--policy", kDoc, kTargets}).status, 1);
        ToolResult planned = run_tool({"plan", "--lenient", "--policy", kDoc, kTargets});
        ASSERT_EQ(planned.status, 0) << planned.err;
        // The comma on each side makes the match exact: a count of 3 must not be found inside
        // "daily 31,".
        EXPECT_NE(planned.out.find(", daily " + std::to_string(expected.dailyRetainNum) + ","),
                  std::string::npos)
            << planned.out;
        // A plan's document needs no pair, also when read leniently.
        std::string unnamed = doc;
        // Offset 1 is just after the opening brace, and the length is that of the two members with
        // their commas, so the text then starts with policyType. This works only while with_daily
        // puts prefix and name first, in exactly this spelling.
        unnamed.erase(1, std::string(R"("prefix":"tank","name":"home",)").size());
        write_file(kDoc, unnamed);
        planned = run_tool({"plan", "--lenient", "--policy", kDoc, kTargets});
        ASSERT_EQ(planned.status, 0) << unnamed << "\n" << planned.err;
        EXPECT_NE(planned.out.find(", daily " + std::to_string(expected.dailyRetainNum) + ","),
                  std::string::npos)
            << planned.out;
        // Puts the pair back, because policy set needs prefix and name in the document to know
        // where to store it.
        write_file(kDoc, doc);

        // Checked before the lenient set, so the strict refusal is seen on the very document that
        // is stored next.
        EXPECT_EQ(run_tool({"policy", "set", kDoc}).status, 1);
        // Some values read as 0, which keeps nothing: the guard has its own option.
        ToolResult set = run_tool({"policy", "set", "--lenient", "--allow-prune-all", kDoc});
        // ASSERT, because the comparison below would otherwise read the policy left by the
        // previous value: every round stores to the same pair.
        ASSERT_EQ(set.status, 0) << set.err;
        RETENTION_POLICY stored{};
        ASSERT_EQ(DRAVRETENTIONGetPolicyInfo("tank", "home", &stored), 0);
        using drav::test::operator==;
        // Compares the whole policy and not just the daily count, using the operator from the test
        // support code that the line above brings into scope.
        EXPECT_TRUE(stored == expected);
    }
    // The strict reading stores what it read.
    write_file(kDoc, with_daily("31"));
    // Replaces what the last lenient round stored under tank/home, so the 31 read back below can
    // only come from this strict set.
    ASSERT_EQ(run_tool({"policy", "set", kDoc}).status, 0);
    RETENTION_POLICY stored{};
    ASSERT_EQ(DRAVRETENTIONGetPolicyInfo("tank", "home", &stored), 0);
    EXPECT_EQ(stored.dailyRetainNum, 31u);
    EXPECT_EQ(stored.policyType, 1);
}

// Counts are decimal: leading zeros are no octal prefix.
TEST(CliStrict, CountsAreDecimal) {
    // Read as octal, 010 would be 8 and 08 would be no number at all. The last entry is the
    // largest count accepted; the table above shows that one more, 4294967296, is refused.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"010", "daily 10,"},
        {"08", "daily 8,"},
        {"0", "daily 0,"},
        {"4294967295", "daily 4294967295,"}};
    // Each count is given as an option and looked for in the plan's summary, which prints the
    // value as understood and not the text as typed: 010 must come out as 10.
    for (const auto &[given, shown] : cases) {
        ToolResult r = run_tool({"plan", "--periodic", "--daily", given}, "a 100\n");
        ASSERT_EQ(r.status, 0) << given << "\n" << r.err;
        // The comma is part of the search text, so "daily 10," cannot match a larger number such
        // as 100.
        EXPECT_NE(r.out.find(shown), std::string::npos) << r.out;
    }
}

// The policy type is a set of bits, shown in hex: it is taken in hex after 0x as well as in
// decimal (where leading zeros are still no octal prefix).
TEST(CliStrict, PolicyTypeTakesHexAfter0x) {
    // Covers both cases of the x, a leading zero after it, plain decimal, and zero. 0x5 is the
    // bits 1 and 4 together, so it selects two rules at once.
    const std::vector<std::pair<std::string, int32_t>> taken = {
        {"0x5", 5}, {"0X4", 4}, {"0x01", 1}, {"5", 5}, {"0x0", 0}};
    for (const auto &[given, type] : taken) {
        // Gives each type a count for its rule: an odd type has bit 1 and gets --keep-daily, any
        // other nonzero type gets --keep-last, and type 0 has no rule to count for.
        const std::vector<std::string> counts =
            type == 0 ? std::vector<std::string>{}
                      : std::vector<std::string>{type & 1 ? "--keep-daily" : "--keep-last", "1"};
        std::vector<std::string> args = {"policy", "set", "tank", "home", "--policy-type", given};
        args.insert(args.end(), counts.begin(), counts.end());
        // Type 5 has both bits, but the choice above gave it only --keep-daily, so the count for
        // its second rule is added here.
        if (type == 5) args.insert(args.end(), {"--keep-last", "1"});
        const ToolResult r = run_tool(args);
        ASSERT_EQ(r.status, 0) << given << "\n" << r.err;
        RETENTION_POLICY stored{};
        // Read back through the library, so the check is on the number stored and not on how the
        // tool displays it. Each round overwrites the same pair.
        ASSERT_EQ(DRAVRETENTIONGetPolicyInfo("tank", "home", &stored), 0);
        EXPECT_EQ(stored.policyType, type) << given;
    }
    // 010 is ten, whose bits 0x2 and 0x8 are no rule's.
    EXPECT_NE(run_tool({"plan", "--policy-type", "010"}, "a 100\n").err.find("policy type 10 "),
              std::string::npos);
    // In order: no digits, a sign, a value one past the maximum (0x80000000 is 2147483648), a
    // letter that is no hex digit, a missing leading 0, and a space inside the number. All must be
    // refused whole, never read up to the first bad character.
    for (const char *bad : {"0x", "0x-1", "0x80000000", "0xg", "x5", "0x 5"}) {
        const ToolResult r = run_tool({"plan", "--policy-type", bad}, "a 100\n");
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_EQ(r.err,
                  "dravretention: --policy-type: expected a whole number from 0 to "
                  "2147483647, in decimal or in hex after 0x (such as 0x5), got \"" +
                      std::string(bad) + "\"\n" + kHint);
    }
    // The help text must mention the hex form too, so that users can find it without first making
    // a mistake.
    const ToolResult help = run_tool({"plan", "--help"});
    EXPECT_NE(help.out.find("in decimal or after 0x"), std::string::npos) << help.out;
}

// The summary names the zone the rules used, also when it is the process's own.
TEST(CliStrict, PlanNamesTheZoneInEffect) {
    // The option is tested before TZ is changed. The text in parentheses tells where the zone came
    // from, and the cases below differ mainly in that part.
    ToolResult given = run_tool({"plan", "--periodic", "--timezone", "EST5EDT"}, "a 100\n");
    ASSERT_EQ(given.status, 0) << given.err;
    EXPECT_NE(given.out.find("; zone EST5EDT (--timezone);"), std::string::npos) << given.out;
    // From here on each case changes this process's own TZ, and the tool is expected to pick it
    // up. The final 1 makes setenv replace a value that is already there.
    ASSERT_EQ(setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1), 0);
    ToolResult env = run_tool({"plan", "--periodic"}, "a 100\n");
    ASSERT_EQ(env.status, 0) << env.err;
    EXPECT_NE(env.out.find("; zone CET-1CEST,M3.5.0,M10.5.0/3 (this process's TZ);"),
              std::string::npos)
        << env.out;
    // Target a is 100 seconds after the epoch, 00:01:40 UTC, so at one hour ahead it shows as
    // 01:01:40. This proves that the zone was applied and not merely named.
    EXPECT_NE(env.out.find("1970-01-01T01:01:40+01:00"), std::string::npos) << env.out;
    // A name that matches no zone: the plan falls back to UTC, and the summary has to say so and
    // quote the value, or the user would take UTC for the chosen zone.
    ASSERT_EQ(setenv("TZ", "Mars/Olympus", 1), 0);
    ToolResult unreadable = run_tool({"plan", "--periodic"}, "a 100\n");
    EXPECT_NE(unreadable.out.find(
                  "; zone UTC (this process's TZ \"Mars/Olympus\" is no zone glibc can read);"),
              std::string::npos)
        << unreadable.out;
    // A UTC zone file named by its path is no fallback, though a run would refuse it.
    write_file("/tmp/utc-zone", read_file("/usr/share/zoneinfo/Etc/UTC"));
    // The colon form names the zone file by its path. The file really is UTC, so the summary must
    // show the value as given and not the fallback text of the previous case.
    ASSERT_EQ(setenv("TZ", ":/tmp/utc-zone", 1), 0);
    ToolResult by_path = run_tool({"plan", "--periodic"}, "a 100\n");
    EXPECT_NE(by_path.out.find("; zone :/tmp/utc-zone (this process's TZ, which a run would "
                               "refuse as a pair's zone);"),
              std::string::npos)
        << by_path.out;
    ASSERT_EQ(setenv("TZ", "", 1), 0);
    ToolResult empty = run_tool({"plan", "--periodic"}, "a 100\n");
    EXPECT_NE(empty.out.find("; zone UTC (this process's TZ is empty);"), std::string::npos)
        << empty.out;
    // With the variable removed the system's zone applies. This also leaves the process without
    // the test's last TZ value.
    ASSERT_EQ(unsetenv("TZ"), 0);
    ToolResult system = run_tool({"plan", "--periodic"}, "a 100\n");
    // Only the path is looked for, because the zone behind it depends on the machine running the
    // test.
    EXPECT_NE(system.out.find("/etc/localtime"), std::string::npos) << system.out;
}

TEST(CliStrict, TerminalInputIsAnnouncedAndHelpShowsTheFiles) {
    // The third argument makes standard input a terminal for the tool. The same input without it,
    // further down, must produce no note.
    ToolResult typed = run_tool({"plan", "--periodic"}, "a 100\n", Stdin::terminal);
    EXPECT_EQ(typed.status, 0) << typed.err;
    // The note goes to stderr, so stdout still holds only the plan. The whole of stderr is
    // compared, so nothing else may be printed there.
    EXPECT_EQ(typed.err, "dravretention: reading targets from standard input; end with Ctrl-D\n");
    // Shows that the typed line was actually read after the note was printed.
    EXPECT_NE(typed.out.find("1 target: 1 kept"), std::string::npos) << typed.out;
    // Not on a file.
    EXPECT_EQ(run_tool({"plan", "--periodic"}, "a 100\n").err, "");

    ToolResult help = run_tool({"plan", "--help"});
    EXPECT_EQ(help.status, 0);
    // The newline is part of the search, so nothing may follow the two positional arguments on the
    // usage line.
    EXPECT_NE(help.out.find("Usage: dravretention plan [OPTIONS] [POLICY|-] [TARGETS|-]\n"),
              std::string::npos)
        << help.out;
    // Equality with npos demands that the text is absent, the reverse of the search above.
    EXPECT_EQ(help.out.find("(0x)"), std::string::npos);
    EXPECT_EQ(help.out.find("(2x)"), std::string::npos);
}

}  // namespace
