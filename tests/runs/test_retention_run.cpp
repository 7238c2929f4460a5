// The retention run and the batch run as callers use them: stored policies and zones, the
// caller's listing and not-retained functions, id lists, TZ around the run, and the log lines,
// which this program captures by providing syslog itself. Freeing of the target arrays is
// checked by the leak checker of the sanitizer build.
#include <gtest/gtest.h>
#include <syslog.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "dravretention.h"
#include "retention_helpers.h"
#include "store_support.h"
#include "support.h"
#include "syslog_capture.h"

namespace {

// One captured syslog call. The raw format is kept beside the finished text because texts() checks
// both: which format was passed, and what it expanded to.
struct LogLine {
    int priority;
    std::string format;
    std::string text;
};
// The vector is built on the first call, so a line captured before this file's own globals are
// constructed still finds a living container.
std::vector<LogLine> &log_lines() {
    static std::vector<LogLine> lines;
    return lines;
}

}  // namespace

// Appends one entry for each call, even when formatting fails, so the number of captured lines
// stays equal to the number of calls. The tests rely on that count for the order of lines and
// callbacks.
void drav::test::capture_syslog(int priority, const char *format, va_list args) {
    char *text = nullptr;
    // After a failed vasprintf the pointer's content is undefined. Setting it to null makes the
    // placeholder below apply and keeps the free harmless.
    if (vasprintf(&text, format, args) < 0) text = nullptr;
    log_lines().push_back({priority, format, text != nullptr ? text : "(unformattable)"});
    std::free(text);
}

namespace {

using drav::test::clear_error;
using Ids = std::vector<std::string>;

using drav::test::current_tz;
using drav::test::kEastern;
using drav::test::kUtc;
using drav::test::set_caller_tz;
using drav::test::target;

constexpr const char *kPrefix = "vol";

// What the listing function delivers for a name.
struct Listing {
    std::vector<RETENTION_TARGET> targets;
    int32_t extraDrop = 0;
    int result = 0;
    // Leaves the caller's array pointer as it was while the count is still delivered, so a case
    // can claim targets without handing over an array.
    bool null_array = false;
};
// The listing function looks its answer up here by name, so a case must fill in the entry before
// it starts the run. A name without an entry gets an empty, successful listing.
std::map<std::string, Listing> listings;

// What one call of the listing function saw on entry. An empty tz means that TZ was unset, which
// differs from TZ set to an empty string.
struct Listed {
    std::string name;
    std::optional<std::string> tz;
    bool cleared;  // the run cleared the three out-values before the call
};
std::vector<Listed> listed;

// Stands in for a caller's listing function. The array it allocates passes to the run, which has
// to free it on every path, also when the result returned here says that the listing failed.
int list_targets(const char *name, RETENTION_TARGET **targets, uint32_t *count,
                 int32_t *extraDrop) {
    // Recorded before anything is written through the pointers, since the assignments below would
    // hide whether the run had cleared them.
    listed.push_back({name, current_tz(), *targets == nullptr && *count == 0 && *extraDrop == 0});
    const Listing &listing = listings[name];
    *count = static_cast<uint32_t>(listing.targets.size());
    *extraDrop = listing.extraDrop;
    if (!listing.null_array) {
        // malloc(0) may return null, which would look like the null_array case. Asking for at
        // least one byte keeps an empty listing distinct from a missing array.
        size_t bytes = sizeof(RETENTION_TARGET) * listing.targets.size();
        *targets = static_cast<RETENTION_TARGET *>(std::malloc(bytes > 0 ? bytes : 1));
        // An empty vector may have a null data pointer, and memcpy must not be given one even for
        // zero bytes.
        if (bytes > 0) std::memcpy(*targets, listing.targets.data(), bytes);
    }
    return listing.result;
}

// A snapshot of one not-retained call. The number of log lines at that moment is what lets a test
// prove how calls and log lines interleave.
struct Reported {
    std::string name;
    std::string id;
    std::optional<std::string> tz;
    size_t lines_before;
    uint64_t caller_data;
};
std::vector<Reported> reported;

void not_retained(const char *name, const RETENTION_TARGET *t) {
    // The id may fill its whole field without a terminator, so its length is bounded by the field
    // size. The strings are copied because the run frees the array afterwards.
    reported.push_back({name, std::string(t->id, strnlen(t->id, sizeof t->id)), current_tz(),
                        log_lines().size(), t->caller_data});
}

Ids reported_ids() {
    Ids ids;
    for (const Reported &r : reported) ids.push_back(r.id);
    return ids;
}

// Copies the strings out, so the result stays valid after the list is freed.
Ids list_items(const SZLIST *list) {
    Ids items;
    for (int32_t i = 0; i < list->count; ++i) items.emplace_back(DLIBCSzListGet(list, i));
    return items;
}

// The log lines without their "file:line " start, which is checked here once for all, as are
// the priority and the format that each line was written with.
std::vector<std::string> texts() {
    // The single capture group is the message without its source position. Line numbers are
    // matched as any digits, so edits that shift the library's code do not break the tests.
    static const std::regex start(R"(^retention_run_policy\.cpp:[0-9]+ (.*)$)");
    // The complete set of formats the run may use. A new or reworded log line in the library must
    // be added here, or each test that reads the log through texts() fails.
    static const std::vector<std::string> formats = {
        "%s:%d Start retention of prefix = %s, name = %s", "%s:%d Sorted snapshot targets:",
        "%s:%d time:%llu user_lock:%d app_lock:%d id:%s",  "%s:%d Not retained snapshot targets:",
        "%s:%d End retention of prefix = %s, name = %s",
    };
    // Reading does not empty the capture: the result covers everything logged since the last
    // clear, so call forget() between steps that are compared separately.
    std::vector<std::string> out;
    for (const LogLine &line : log_lines()) {
        std::smatch match;
        EXPECT_EQ(line.priority, LOG_DEBUG) << line.text;
        // A wrong priority or format fails the test but the line is still collected, so the later
        // comparison shows the whole log.
        EXPECT_NE(std::find(formats.begin(), formats.end(), line.format), formats.end())
            << "unexpected format: " << line.format;
        if (std::regex_match(line.text, match, start))
            out.push_back(match[1]);
        else
            ADD_FAILURE() << "log line without its source position: " << line.text;
    }
    return out;
}

std::string start_line(const std::string &name, const std::string &prefix = kPrefix) {
    return "Start retention of prefix = " + prefix + ", name = " + name;
}
std::string end_line(const std::string &name, const std::string &prefix = kPrefix) {
    return "End retention of prefix = " + prefix + ", name = " + name;
}
const std::string kSorted = "Sorted snapshot targets:";
const std::string kNotRetained = "Not retained snapshot targets:";

// Stores under kPrefix. A null zone makes no timezone call at all, whereas "" stores an empty
// zone. The assertions return from this helper only, so after a failed store the test itself
// carries on.
void store(const char *name, const RETENTION_POLICY &policy, const char *zone = nullptr) {
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo(kPrefix, name, &policy), 0);
    if (zone != nullptr) {
        ASSERT_EQ(DRAVRETENTIONSetPolicyTimezone(kPrefix, name, zone), 0);
    }
}

// Gives each test a UTC caller and empty records. The recording vectors are globals because the
// library takes plain function pointers, which cannot carry a test object.
class Run : public testing::Test {
protected:
    void SetUp() override {
        set_caller_tz(kUtc);
        log_lines().clear();
        listings.clear();
        listed.clear();
        reported.clear();
        clear_error();
    }
    // Forgets what earlier steps of a case logged and reported.
    void forget() {
        // The listings and the caller's TZ are kept, unlike in SetUp, so a later step can run
        // again on the same data.
        log_lines().clear();
        listed.clear();
        reported.clear();
        clear_error();
    }
};

// 01:00 to 07:00 UTC on 5 May 2021: one day in UTC, two in US Eastern (daylight) time.
std::vector<RETENTION_TARGET> across_eastern_midnight() {
    // In Eastern time, four hours behind UTC here, these are 21:00 and 23:00 on 4 May, then 01:00
    // and 03:00 on 5 May. The daily rule keeps the oldest of each day and the newest target stays
    // as well: Eastern keeps 01Z, 05Z and 07Z and prunes 03Z, while UTC keeps 01Z and 07Z and
    // prunes 03Z and 05Z. The pruned ids therefore tell which zone was used.
    return {target("01Z", 1620176400), target("03Z", 1620183600), target("05Z", 1620190800),
            target("07Z", 1620198000)};
}

// ---- the run ----

TEST_F(Run, ArgumentChecksWriteOnlyTheEndLine) {
    // The last case passes the address of this null pointer: an id list was asked for, but there
    // is no list to push to. That is an error, while a null address means that no list is wanted.
    SZLIST *missing = nullptr;
    struct Case {
        const char *prefix;
        const char *name;
        RETENTION_LIST_TARGETS_FN list;
        SZLIST **ids;
        std::string end;
    };
    const Case cases[] = {
        {nullptr, "n", list_targets, nullptr, end_line("n", "(null)")},
        {kPrefix, nullptr, list_targets, nullptr, end_line("(null)")},
        {kPrefix, "n", nullptr, nullptr, end_line("n")},
        {kPrefix, "n", list_targets, &missing, end_line("n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.end);
        forget();
        EXPECT_EQ(DRAVRETENTIONRunPolicy(c.prefix, c.name, c.list, not_retained, c.ids), -1);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
        // The end line is written even when the arguments are refused, with "(null)" in place of a
        // missing string, and no start line comes before it.
        EXPECT_EQ(texts(), std::vector<std::string>{c.end});
        EXPECT_TRUE(listed.empty());
    }
}

TEST_F(Run, NoPolicyOrTypeZeroListsNothing) {
    // Every count is set and a zone is stored, so the zero type alone must be what switches the
    // run off.
    store("zero",
          RETENTION_POLICY{.policyType = 0,
                           .hourlyRetainNum = 5,
                           .dailyRetainNum = 5,
                           .weeklyRetainNum = 5,
                           .monthlyRetainNum = 5,
                           .yearlyRetainNum = 5,
                           .recentlyRetainNum = 5},
          kEastern);
    for (const char *name : {"absent", "zero"}) {
        SCOPED_TRACE(name);
        forget();
        // The listing is filled although it should not be asked for, so a run that went on would
        // have something to report.
        listings[name].targets = {target("a", 1)};
        EXPECT_EQ(DRAVRETENTIONRunPolicy(kPrefix, name, list_targets, not_retained, nullptr), 0);
        EXPECT_EQ(texts(), (std::vector<std::string>{start_line(name), end_line(name)}));
        EXPECT_TRUE(listed.empty());
        EXPECT_TRUE(reported.empty());
    }
}

TEST_F(Run, LogsSortsAndReportsOldestFirst) {
    store("n", RETENTION_POLICY{.policyType = RETENTION_TYPE_RECENT, .recentlyRetainNum = 3});
    // The three newest are e, d and c, so a and b go. The app lock on d does not free its place
    // among the three: if it did, b would be kept. The value 2 in a's user lock does not protect
    // it.
    listings["n"].targets = {target("e", 50), target("a", 10, 2), target("c", 30), target("b", 20),
                             target("d", 40, 0, 1)};
    SZLIST *ids = DLIBCSzListAlloc(0);
    // An entry that is already there shows that the run appends to the list instead of replacing
    // it. Pushing takes the list's address, so the pointer should be read again after the run.
    ASSERT_EQ(DLIBCSzListPush(&ids, "held before"), 0);

    EXPECT_EQ(DRAVRETENTIONRunPolicy(kPrefix, "n", list_targets, not_retained, &ids), 0);

    const std::vector<std::string> expected = {
        start_line("n"),
        kSorted,
        "time:10 user_lock:0 app_lock:0 id:a",
        "time:20 user_lock:0 app_lock:0 id:b",
        "time:30 user_lock:0 app_lock:0 id:c",
        "time:40 user_lock:0 app_lock:1 id:d",
        "time:50 user_lock:0 app_lock:0 id:e",
        kNotRetained,
        "time:10 user_lock:0 app_lock:0 id:a",
        "time:20 user_lock:0 app_lock:0 id:b",
        end_line("n"),
    };
    EXPECT_EQ(texts(), expected);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "n");
    EXPECT_TRUE(listed[0].cleared);
    // Each call follows the target's own line; the record is the caller's, caller data intact.
    ASSERT_EQ(reported_ids(), (Ids{"a", "b"}));
    // Start line, sorted heading, five targets, not-retained heading and a's own line make 9. The
    // line for b is the tenth, so logging and reporting alternate target by target.
    EXPECT_EQ(reported[0].lines_before, 9u);
    EXPECT_EQ(reported[1].lines_before, 10u);
    EXPECT_EQ(reported[0].name, "n");
    EXPECT_EQ(reported[0].caller_data, 0x1122334455667788ULL);
    EXPECT_EQ(list_items(ids), (Ids{"held before", "a", "b"}));
    DLIBCSzListFree(ids);
}

TEST_F(Run, ListingOutcomes) {
    // The stored zone differs from the caller's, so the TZ check at the end of each case would
    // notice a zone left in force.
    store("n", RETENTION_POLICY{.policyType = 0x10}, kEastern);  // no rule bit: retains all
    struct Case {
        const char *name;
        Listing listing;
        int result;
        int error;
        std::vector<std::string> between;  // lines between Start and End
    };
    // Any non-zero listing result, positive or negative, becomes -1. An error of 0 in this table
    // means that the code is not checked. The first case also hands over an array with its
    // failure, which the run must free. An extra drop of 5 with no targets is no error.
    const Case cases[] = {
        {"listing fails", {{target("a", 1)}, 0, 3, false}, -1, 0, {}},
        {"listing fails without array", {{target("a", 1)}, 0, -1, true}, -1, 0, {}},
        {"null array, no targets", {{}, 0, 0, true}, -1, CORE_ERR_BAD_ARGUMENT, {kSorted}},
        {"null array, targets", {{target("a", 1)}, 0, 0, true}, -1, CORE_ERR_BAD_ARGUMENT, {}},
        {"no targets", {{}, 5, 0, false}, 0, 0, {kSorted, kNotRetained}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        forget();
        listings["n"] = c.listing;
        EXPECT_EQ(DRAVRETENTIONRunPolicy(kPrefix, "n", list_targets, not_retained, nullptr),
                  c.result);
        if (c.error != 0) {
            EXPECT_EQ(DLIBCErrGet(), c.error);
        }
        std::vector<std::string> expected = {start_line("n")};
        expected.insert(expected.end(), c.between.begin(), c.between.end());
        expected.push_back(end_line("n"));
        EXPECT_EQ(texts(), expected);
        EXPECT_TRUE(reported.empty());
        EXPECT_EQ(current_tz(), kUtc);
    }
}

TEST_F(Run, RetainAllLockedOnlyAndDrop) {
    // 0x10 sets no rule bit: all retained; 2 is a rule bit that names no rule: locked only.
    store("all", RETENTION_POLICY{.policyType = 0x10});
    store("locked", RETENTION_POLICY{.policyType = 2,
                                     .hourlyRetainNum = 9,
                                     .dailyRetainNum = 9,
                                     .weeklyRetainNum = 9,
                                     .monthlyRetainNum = 9,
                                     .yearlyRetainNum = 9,
                                     .recentlyRetainNum = 9});
    // Targets 1 and 4 are locked, by user and by application. A user lock of 2 does not count, so
    // target 3 is as free to go as 2 and 5.
    const std::vector<RETENTION_TARGET> targets = {target("1", 100, 1), target("2", 200),
                                                   target("3", 300, 2), target("4", 400, 0, 1),
                                                   target("5", 500)};
    struct Case {
        const char *name;
        int32_t extraDrop;
        Ids pruned;
    };
    // The extra drop takes the oldest unlocked targets: 2 takes "2" and "3", passing over the
    // locked "1". With 99 it stops once the unlocked ones are used up, and even the newest, "5",
    // goes while the locked ones stay.
    const Case cases[] = {
        {"all", 0, {}},
        {"all", 2, {"2", "3"}},
        {"all", 99, {"2", "3", "5"}},
        {"locked", 0, {"2", "3", "5"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.extraDrop));
        forget();
        listings[c.name] = {targets, c.extraDrop};
        EXPECT_EQ(DRAVRETENTIONRunPolicy(kPrefix, c.name, list_targets, not_retained, nullptr), 0);
        EXPECT_EQ(reported_ids(), c.pruned);
    }
    // The log was cleared at the start of each case, so these lines belong to the last one. After
    // the start line and the heading, index 4 is the third target.
    std::vector<std::string> lines = texts();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[4], "time:300 user_lock:0 app_lock:0 id:3");  // user_lock 2 shows as 0
}

TEST_F(Run, ThePairZoneHoldsOnlyWhileTheRulesRun) {
    store("eastern", RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC, .dailyRetainNum = 5},
          kEastern);
    store("utc", RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC, .dailyRetainNum = 5},
          kUtc);
    store("none", RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC, .dailyRetainNum = 5});
    struct Case {
        const char *caller;  // null: TZ unset
        const char *name;
        Ids pruned;
    };
    // A stored zone wins over the caller's in both directions, and without one the caller's
    // decides. The two "none" rows differ in nothing but the caller, which shows that the fallback
    // is not a fixed zone.
    const Case cases[] = {
        {kUtc, "eastern", {"03Z"}},        {nullptr, "eastern", {"03Z"}},
        {kEastern, "utc", {"03Z", "05Z"}}, {kUtc, "none", {"03Z", "05Z"}},
        {kEastern, "none", {"03Z"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.caller ? c.caller : "(unset)") + " / " + c.name);
        forget();
        set_caller_tz(c.caller);
        std::optional<std::string> caller =
            c.caller ? std::optional<std::string>(c.caller) : std::nullopt;
        listings[c.name].targets = across_eastern_midnight();
        EXPECT_EQ(DRAVRETENTIONRunPolicy(kPrefix, c.name, list_targets, not_retained, nullptr), 0);
        EXPECT_EQ(reported_ids(), c.pruned);
        ASSERT_EQ(listed.size(), 1u);
        // The listing and the not-retained calls are caller code, so both must see the caller's
        // TZ, including its absence, although the rules in between use the stored zone.
        EXPECT_EQ(listed[0].tz, caller);
        for (const Reported &r : reported) EXPECT_EQ(r.tz, caller);
        EXPECT_EQ(current_tz(), caller);
        if (c.caller != nullptr) {
            // localtime_r does not re-read TZ by itself: the caller's zone is in force again.
            time_t noon_utc = 1620216000;
            struct tm tm {};
            localtime_r(&noon_utc, &tm);
            // The instant is noon UTC on 5 May, which is 8 in the Eastern zone at four hours
            // behind.
            EXPECT_EQ(tm.tm_hour, std::strcmp(c.caller, kUtc) == 0 ? 12 : 8);
        }
    }
}

TEST_F(Run, TimesBeyond2147483647FailOnlyThePeriodRules) {
    store("periodic", RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC}, kEastern);
    store("recent", RETENTION_POLICY{.policyType = RETENTION_TYPE_RECENT, .recentlyRetainNum = 1},
          kEastern);
    // The second time is one past the largest signed 32-bit value. The period rules refuse it,
    // while the recent rule, which needs no calendar date, just compares it.
    const std::vector<RETENTION_TARGET> targets = {target("old", 2147400000),
                                                   target("late", 2147483648ULL)};

    listings["periodic"].targets = targets;
    EXPECT_EQ(DRAVRETENTIONRunPolicy(kPrefix, "periodic", list_targets, not_retained, nullptr), -1);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    EXPECT_TRUE(reported.empty());
    std::vector<std::string> lines = texts();
    // The failure must come before the not-retained part begins. Otherwise a caller could already
    // have deleted targets on the strength of an incomplete decision.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kNotRetained), 0);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), end_line("periodic"));
    EXPECT_EQ(current_tz(), kUtc);

    forget();
    // Exactly 2147483647 is still accepted. All counts in this policy are zero, yet the newest
    // target is kept and just the older one is pruned.
    listings["periodic"].targets = {target("old", 2147400000), target("edge", 2147483647)};
    EXPECT_EQ(DRAVRETENTIONRunPolicy(kPrefix, "periodic", list_targets, not_retained, nullptr), 0);
    EXPECT_EQ(reported_ids(), Ids{"old"});

    forget();
    listings["recent"].targets = targets;
    EXPECT_EQ(DRAVRETENTIONRunPolicy(kPrefix, "recent", list_targets, not_retained, nullptr), 0);
    EXPECT_EQ(reported_ids(), Ids{"old"});
}

TEST_F(Run, AnIdFillingItsFieldIsReadNoFurther) {
    // 2: a rule bit that names no rule.
    store("n", RETENTION_POLICY{.policyType = 2});
    RETENTION_TARGET full = target("", 0x0101010101010101ULL);  // non-zero bytes behind the id
    // Fills the field to its last byte, leaving no terminator, so a reader that trusts one would
    // run into the bytes that follow.
    std::memset(full.id, 'x', sizeof full.id);
    listings["n"].targets = {full};
    SZLIST *ids = DLIBCSzListAlloc(0);

    EXPECT_EQ(DRAVRETENTIONRunPolicy(kPrefix, "n", list_targets, not_retained, &ids), 0);

    const std::string id(256, 'x');
    std::vector<std::string> lines = texts();
    // Start, sorted heading, the target, not-retained heading, the target again, end. The time
    // shown is the decimal form of eight bytes of 0x01.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2], "time:72340172838076673 user_lock:0 app_lock:0 id:" + id);
    EXPECT_EQ(lines[4], lines[2]);
    EXPECT_EQ(list_items(ids), Ids{id});
    EXPECT_EQ(reported_ids(), Ids{id});
    DLIBCSzListFree(ids);
}

// A zone that cannot be read, or that the C library would read otherwise than written, ends the
// run before the listing: nothing reported, TZ untouched. The caller's zone stands in only when
// no zone (or the empty one) is stored.
void expect_run_ends_before_listing(const char *name, int error) {
    // Call forget() first and have UTC as the caller's zone, since the checks below expect an
    // empty record and exactly two log lines. The listing is filled so that a run that went on
    // would show. An error of 0 leaves the error code unchecked.
    listings[name].targets = across_eastern_midnight();
    EXPECT_EQ(DRAVRETENTIONRunPolicy(kPrefix, name, list_targets, not_retained, nullptr), -1);
    if (error != 0) {
        EXPECT_EQ(DLIBCErrGet(), error);
    }
    EXPECT_TRUE(listed.empty());
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(texts(), (std::vector<std::string>{start_line(name), end_line(name)}));
    EXPECT_EQ(current_tz(), std::optional<std::string>(kUtc));
}

TEST_F(Run, AZoneThatCannotBeReadEndsTheRun) {
    const RETENTION_POLICY daily =
        RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC, .dailyRetainNum = 5};
    // An overlong zone can be stored; it is the run that refuses it, rather than using a shortened
    // name.
    store("long", daily, (std::string(kEastern) + std::string(70, 'x')).c_str());
    store("locked", daily, kEastern);
    forget();
    SCOPED_TRACE("80 characters or more");
    expect_run_ends_before_listing("long", 0);

    forget();
    // A trace lasts until the end of its scope, so a failure in this second step prints the first
    // description too.
    SCOPED_TRACE("timezone lock held by another process");
    drav::test::LockHoldingChild holder([] {
        // A result of 0 means that the child got the lock. The handle is not released here,
        // because the child has to keep the lock while the parent runs the policy.
        int handle = -1;
        return DRAVRETENTIONTimezoneLock(kPrefix, "locked", CORE_LOCK_EXCLUSIVE, &handle) != 0;
    });
    // Without this check a child that failed to lock would make the run succeed, and the failure
    // would seem to lie in the run.
    ASSERT_TRUE(holder.held());
    expect_run_ends_before_listing("locked", CORE_ERR_BUSY);
}

TEST_F(Run, OnlyZonesTheCheckAcceptsAreUsed) {
    const RETENTION_POLICY daily =
        RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC, .dailyRetainNum = 5};
    for (const char *zone : {"America/New_York", ":America/New_York", ""}) {
        SCOPED_TRACE(zone);
        forget();
        store("named", daily, zone);
        listings["named"].targets = across_eastern_midnight();
        EXPECT_EQ(DRAVRETENTIONRunPolicy(kPrefix, "named", list_targets, not_retained, nullptr), 0);
        // Both spellings of the name give the Eastern result. The empty zone falls back to the
        // caller's UTC, where 05Z is no longer the first of its day.
        const Ids pruned = zone[0] != '\0' ? Ids{"03Z"} : Ids{"03Z", "05Z"};
        EXPECT_EQ(reported_ids(), pruned);
    }
    for (const char *zone :
         {"Europe/Pariss", "Mars/Olympus", "CET-1CEST", "EST5EDT,M3.2.0", "/etc/passwd", "UTC0 "}) {
        SCOPED_TRACE(zone);
        // Storing must succeed even for these strings, since the check happens when the run reads
        // the zone. Storing first and forgetting afterwards keeps whatever the store leaves behind
        // out of the checked records.
        store("refused", daily, zone);
        forget();
        expect_run_ends_before_listing("refused", CORE_ERR_BAD_ARGUMENT);
    }
    // policyType 0 runs no rule: the zone is not needed.
    store("off", RETENTION_POLICY{.policyType = 0, .dailyRetainNum = 5}, "Mars/Olympus");
    forget();
    EXPECT_EQ(DRAVRETENTIONRunPolicy(kPrefix, "off", list_targets, not_retained, nullptr), 0);
    EXPECT_TRUE(listed.empty());
}

// A zone that walks out of the zone data directory to a FIFO: the run must neither open it nor
// wait for a writer. Run in a child with an alarm, so that a run that blocks fails the case.
TEST_F(Run, AZonePathToAFifoIsRefusedWithoutWaiting) {
    // Needs a /tmp without this entry, as mkfifo fails when the name is already taken.
    ASSERT_EQ(mkfifo("/tmp/tzfifo", 0666), 0);
    store("fifo", RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC, .dailyRetainNum = 5},
          "../../../../tmp/tzfifo");
    // The child's copies of the records are not visible here, so it checks them itself and tells
    // the outcome by its exit status: 1 for a run that did not fail, 2 for the wrong error, 3 for
    // a listing or report that took place.
    const int status = drav::test::run_in_child([] {
        alarm(20);
        listings["fifo"].targets = across_eastern_midnight();
        clear_error();
        const int result =
            DRAVRETENTIONRunPolicy(kPrefix, "fifo", list_targets, not_retained, nullptr);
        if (result != -1) return 1;
        if (DLIBCErrGet() != CORE_ERR_BAD_ARGUMENT) return 2;
        return listed.empty() && reported.empty() ? 0 : 3;
    });
    EXPECT_EQ(status, 0) << "128 + 14: the run blocked on the FIFO";
}

// ---- the batch ----

TEST_F(Run, BatchArgumentChecks) {
    SZLIST *names = DLIBCSzListAlloc(0);
    ASSERT_EQ(DLIBCSzListPush(&names, "n"), 0);
    EXPECT_EQ(DRAVRETENTIONRunPoliciesByIds(nullptr, names, list_targets, nullptr, nullptr), -1);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    // Cleared between the calls, so that each error code read is set by its own call and not left
    // over from the one before.
    clear_error();
    EXPECT_EQ(DRAVRETENTIONRunPoliciesByIds(kPrefix, nullptr, list_targets, nullptr, nullptr), -1);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    clear_error();
    EXPECT_EQ(DRAVRETENTIONRunPoliciesByIds(kPrefix, names, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    // A refused batch logs nothing at all, whereas a refused single run still writes its end line.
    EXPECT_TRUE(log_lines().empty());

    SZLIST *empty = DLIBCSzListAlloc(0);
    // An empty name list is valid input: the batch succeeds without doing or logging anything.
    EXPECT_EQ(DRAVRETENTIONRunPoliciesByIds(kPrefix, empty, list_targets, not_retained, nullptr),
              0);
    EXPECT_TRUE(log_lines().empty());
    DLIBCSzListFree(empty);
    DLIBCSzListFree(names);
}

TEST_F(Run, BatchRunsEachNameAndStopsAtTheFirstFailure) {
    // "a" has no policy; "b" keeps its newest; "c" keeps nothing but its locked target.
    store("b", RETENTION_POLICY{.policyType = RETENTION_TYPE_RECENT, .recentlyRetainNum = 1});
    store("c", RETENTION_POLICY{.policyType = 2});
    store("d", RETENTION_POLICY{.policyType = RETENTION_TYPE_RECENT, .recentlyRetainNum = 1});
    listings["a"].targets = {target("a1", 1)};
    listings["b"].targets = {target("b2", 2), target("b1", 1)};
    listings["c"].targets = {target("c1", 1, 1), target("c2", 2)};
    listings["d"].targets = {target("d1", 1), target("d2", 2)};
    // The caller owns the returned list and must free it.
    auto names_of = [](const Ids &items) {
        SZLIST *list = DLIBCSzListAlloc(0);
        for (const std::string &item : items) EXPECT_EQ(DLIBCSzListPush(&list, item.c_str()), 0);
        return list;
    };
    auto listed_names = [] {
        Ids names;
        for (const Listed &l : listed) names.push_back(l.name);
        return names;
    };

    // Every name is run; each run gets its own id list, one of them none.
    SZLIST *names = names_of({"a", "b", "c"});
    SZLIST *ids_a = DLIBCSzListAlloc(0), *ids_c = DLIBCSzListAlloc(0);
    // Runs parallel to the names, entry for entry: "a" and "c" get a list, and the null entry for
    // "b" means that its ids are not collected. It must have as many entries as there are names.
    SZLIST **id_lists[] = {&ids_a, nullptr, &ids_c};
    EXPECT_EQ(DRAVRETENTIONRunPoliciesByIds(kPrefix, names, list_targets, not_retained, id_lists),
              0);
    // "a" has no policy and so is not listed, but its run still counts as a success and logs its
    // start, which gives the three start lines below.
    EXPECT_EQ(listed_names(), (Ids{"b", "c"}));
    ASSERT_EQ(reported_ids(), (Ids{"b1", "c2"}));
    EXPECT_EQ(reported[0].name, "b");
    EXPECT_EQ(list_items(ids_a), Ids{});
    EXPECT_EQ(list_items(ids_c), Ids{"c2"});
    std::vector<std::string> lines = texts();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &l) { return l.rfind("Start", 0) == 0; }),
              3);

    // Neither function nor id lists: the runs only decide and log.
    forget();
    EXPECT_EQ(DRAVRETENTIONRunPoliciesByIds(kPrefix, names, list_targets, nullptr, nullptr), 0);
    EXPECT_EQ(listed_names(), (Ids{"b", "c"}));
    EXPECT_TRUE(reported.empty());
    EXPECT_FALSE(log_lines().empty());
    DLIBCSzListFree(names);

    // A failing listing stops the batch after the names before it have been reported.
    forget();
    // Changed in place, because forget() keeps the listings. It is set back to 0 afterwards so
    // that the next step fails for its own reason.
    listings["c"].result = 1;
    names = names_of({"b", "c", "d"});
    EXPECT_EQ(DRAVRETENTIONRunPoliciesByIds(kPrefix, names, list_targets, not_retained, nullptr),
              -1);
    // "c" was asked for its listing and failed, so "d" is not reached, while the report for "b"
    // stands: the batch undoes nothing.
    EXPECT_EQ(listed_names(), (Ids{"b", "c"}));
    EXPECT_EQ(reported_ids(), Ids{"b1"});
    listings["c"].result = 0;

    // So does an id list address whose list is missing.
    forget();
    SZLIST *missing = nullptr;
    SZLIST *ids_b = DLIBCSzListAlloc(0);
    // Still the names b, c and d. The null list belongs to "c", and its argument check fails
    // before the listing, so just "b" is listed and its id stays in its list. The log ends with
    // the end line of "c".
    SZLIST **with_missing[] = {&ids_b, &missing, &ids_c};
    EXPECT_EQ(
        DRAVRETENTIONRunPoliciesByIds(kPrefix, names, list_targets, not_retained, with_missing),
        -1);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    EXPECT_EQ(listed_names(), Ids{"b"});
    EXPECT_EQ(list_items(ids_b), Ids{"b1"});
    lines = texts();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), end_line("c"));

    // The lists stay the caller's after both successful and failed batches, so the test frees them
    // itself. The missing one is null and needs no freeing.
    DLIBCSzListFree(names);
    DLIBCSzListFree(ids_a);
    DLIBCSzListFree(ids_b);
    DLIBCSzListFree(ids_c);
}

}  // namespace
