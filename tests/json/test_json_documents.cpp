// The JSON converters: the documents they write, how they read values of every JSON type, the
// partial writes up to a missing member, and texts that must fail cleanly.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "dravretention.h"
#include "retention_helpers.h"
#include "support.h"

namespace {

using drav::test::clear_error;
using drav::test::kFullPolicy;
using drav::test::kOnesPolicy;
using drav::test::operator==;

// What a reader leaves in a record or buffer it did not reach.
const RETENTION_POLICY kUntouched = RETENTION_POLICY{.policyType = -7,
                                                     .hourlyRetainNum = 101,
                                                     .dailyRetainNum = 102,
                                                     .weeklyRetainNum = 103,
                                                     .monthlyRetainNum = 104,
                                                     .yearlyRetainNum = 105,
                                                     .recentlyRetainNum = 106};
// Seeds the zone buffer in read_tz. A case that expects this text back asserts that the converter
// returned before it copied a zone, which an empty buffer could not tell apart from an empty zone.
const char kUntouchedTz[] = "untouched";

// Takes over a string the library handed out: copies it, then releases it, so tests compare by
// value and need no cleanup. Null becomes nullopt, which keeps "no string handed out" distinct
// from an empty string. The caller's pointer must not be used afterwards.
std::optional<std::string> take(char *str) {
    if (str == nullptr) return std::nullopt;
    std::string text = str;
    DLIBCStrPut(str);
    return text;
}

// The outcome of one policy read. On failure the strings and the record still matter, because a
// reader may have handed out or written part of its results before it stopped.
struct PolicyRead {
    int rc;
    std::optional<std::string> prefix, name;
    RETENTION_POLICY policy;
};

// Both out-pointers start as null because the converter refuses a call whose *prefix or *name is
// already set. The record starts as kUntouched, so a field that was not written keeps its own
// recognisable number, such as 103 for weekly.
PolicyRead read_policy(const std::string &text) {
    char *prefix = nullptr;
    char *name = nullptr;
    RETENTION_POLICY policy = kUntouched;
    const int rc = DRAVRETENTIONJsonStrToPolicy(text.c_str(), &prefix, &name, &policy);
    return {rc, take(prefix), take(name), policy};
}

// The outcome of one timezone read. posixTz holds the buffer's text up to its first NUL, or
// "untouched" if the converter wrote nothing.
struct TzRead {
    int rc;
    std::optional<std::string> prefix, name;
    std::string posixTz;
};

TzRead read_tz(const std::string &text) {
    char *prefix = nullptr;
    char *name = nullptr;
    // The 16 extra bytes are a guard zone behind the size the converter may use; the loop below
    // checks that they still hold 'X'.
    char buffer[RETENTION_TZ_BUF_SIZE + 16];
    // The fill must come before the strcpy, or it would wipe out the seed text and its terminator.
    // That terminator also lets the buffer become a std::string when the converter leaves it
    // alone.
    std::memset(buffer, 'X', sizeof buffer);
    std::strcpy(buffer, kUntouchedTz);
    const int rc = DRAVRETENTIONJsonStrToPolicyTimezone(text.c_str(), &prefix, &name, buffer);
    // Nothing past the 80 bytes the converter was given is ever written.
    for (size_t i = RETENTION_TZ_BUF_SIZE; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 'X');
    return {rc, take(prefix), take(name), buffer};
}

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. If the converter
// hands out nothing, the result is an empty text, so the calling test fails on its comparison and
// does not dereference null.
std::string policy_text(const RETENTION_POLICY &policy, const char *prefix = "p",
                        const char *name = "n") {
    char *json = nullptr;
    EXPECT_EQ(DRAVRETENTIONPolicyToJsonStr(prefix, name, &policy, &json), 0);
    return take(json).value_or("");
}

// Accepts zones longer than the reader's buffer: the writer puts them into the document whole, and
// the cut to 79 characters happens when the document is read.
std::string tz_text(const char *posixTz, const char *prefix = "p", const char *name = "n") {
    char *json = nullptr;
    EXPECT_EQ(DRAVRETENTIONPolicyTimezoneToJsonStr(prefix, name, posixTz, &json), 0);
    return take(json).value_or("");
}

// A policy document with one member's value given as raw JSON text.
std::string policy_with(const std::string &key, const std::string &value) {
    // In the record's order, so the default values are policyType 1, hourly 2, daily 3, weekly 4,
    // monthly 5, yearly 6 and recently 7. Callers rely on these numbers when they check the
    // neighbours of the replaced member.
    const char *keys[] = {"policyType", "hourly", "daily",   "weekly",
                          "monthly",    "yearly", "recently"};
    std::string text = R"({"prefix": "p", "name": "n")";
    int i = 1;
    for (const char *k : keys) {
        // The value goes in without quotes, so a JSON string has to bring its own, as in
        // R"("12")", while true, null or [7] can be passed as they are.
        text += std::string(", \"") + k + "\": " + (key == k ? value : std::to_string(i));
        // Advances for the replaced member too, so the others keep their numbers: with "weekly"
        // replaced, "monthly" is still 5.
        ++i;
    }
    return text + "}";
}

// Compares whole texts, so the spacing, the member order and the escaping are fixed along with the
// values. Fields left out of an initialiser are zero, which is why the second case expects
// "daily": 0.
TEST(JsonWrite, PolicyDocumentHasItsMembersInOrder) {
    struct Case {
        RETENTION_POLICY policy;
        const char *prefix;
        const char *expected;
    } cases[] = {
        {kFullPolicy, "p",
         R"({ "prefix": "p", "name": "n", "policyType": 5, "hourly": 24, "daily": 7, )"
         R"("weekly": 4, "monthly": 12, "yearly": 2, "recently": 10 })"},
        // Counts are unsigned: the top value is never written as -1.
        {RETENTION_POLICY{.policyType = -1,
                          .hourlyRetainNum = 4294967295u,
                          .weeklyRetainNum = 1,
                          .monthlyRetainNum = 2147483648u,
                          .yearlyRetainNum = 3,
                          .recentlyRetainNum = 4294967294u},
         "p",
         R"({ "prefix": "p", "name": "n", "policyType": -1, "hourly": 4294967295, "daily": 0, )"
         R"("weekly": 1, "monthly": 2147483648, "yearly": 3, "recently": 4294967294 })"},
        {RETENTION_POLICY{.policyType = INT32_MIN}, "q\"uote",
         R"({ "prefix": "q\"uote", "name": "n", "policyType": -2147483648, "hourly": 0, )"
         R"("daily": 0, "weekly": 0, "monthly": 0, "yearly": 0, "recently": 0 })"},
    };
    for (const Case &c : cases) EXPECT_EQ(policy_text(c.policy, c.prefix), c.expected);
}

TEST(JsonWrite, TimezoneDocumentHasItsMembersInOrder) {
    // The slash in the zone comes out escaped as \/, which is valid JSON and reads back as a plain
    // slash. The second check shows that empty strings are accepted here; it is null that the
    // writers refuse.
    EXPECT_EQ(tz_text("CET-1CEST,M3.5.0,M10.5.0/3"),
              R"({ "prefix": "p", "name": "n", "posixTz": "CET-1CEST,M3.5.0,M10.5.0\/3" })");
    EXPECT_EQ(tz_text("", "", ""), R"({ "prefix": "", "name": "", "posixTz": "" })");
}

TEST(JsonWrite, RefusesBadArgumentsAndKeepsTheCallersString) {
    const RETENTION_POLICY policy = kOnesPolicy;
    // An array on the stack, not a library string: a converter that released or replaced *json on
    // refusal would be caught by the pointer and content checks below.
    char held[] = "held";
    struct Case {
        const char *prefix, *name;
        // The case that sets this to null sets tz to null as well, so each of the two writers
        // meets its own missing input.
        const RETENTION_POLICY *policy;
        const char *tz;
        bool null_out;  // json itself null
        char *initial;  // *json on entry
    } cases[] = {
        {nullptr, "n", &policy, "UTC", false, nullptr},
        {"p", nullptr, &policy, "UTC", false, nullptr},
        {"p", "n", nullptr, nullptr, false, nullptr},
        {"p", "n", &policy, "UTC", true, nullptr},
        {"p", "n", &policy, "UTC", false, held},
    };
    for (const Case &c : cases) {
        for (bool timezone : {false, true}) {
            // Resets the error before each call, so a code left by the previous pass cannot
            // satisfy the check below.
            clear_error();
            char *json = c.initial;
            char **out = c.null_out ? nullptr : &json;
            const int rc = timezone
                               ? DRAVRETENTIONPolicyTimezoneToJsonStr(c.prefix, c.name, c.tz, out)
                               : DRAVRETENTIONPolicyToJsonStr(c.prefix, c.name, c.policy, out);
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
            // Compares pointers, not text: a refused call must leave *json exactly as it was on
            // entry, whether null or held.
            EXPECT_EQ(json, c.initial);
        }
    }
    EXPECT_STREQ(held, "held");
}

TEST(JsonRead, PolicyValuesOfEveryJsonType) {
    // The same value text read as "policyType" (signed 32-bit, clamped) and as a count (low 32
    // bits of the 64-bit reading).
    struct Case {
        const char *value;
        // Out-of-range values stop at the nearest 32-bit limit, so 3000000000 gives INT32_MAX.
        // Fractions are cut toward zero: 2.9 gives 2 and -1.5 gives -1.
        int32_t type;
        // Wraps where the type clamps: -3000000000 + 4294967296 = 1294967296, and 4294967296 gives
        // 0. Values beyond 64 bits are clamped first, so a huge positive number leaves the low
        // bits of INT64_MAX, 4294967295, and a huge negative one those of INT64_MIN, 0.
        uint32_t count;
    } cases[] = {
        {"5", 5, 5},
        {"-1", -1, 4294967295u},
        {"4294967295", INT32_MAX, 4294967295u},
        {"4294967296", INT32_MAX, 0},
        {"3000000000", INT32_MAX, 3000000000u},
        {"-3000000000", INT32_MIN, 1294967296u},
        {"99999999999999999999999", INT32_MAX, 4294967295u},
        {"-99999999999999999999999", INT32_MIN, 0},
        {"18446744073709551615", INT32_MAX, 4294967295u},
        {R"("12")", 12, 12},
        {R"("-1")", -1, 4294967295u},
        {R"("abc")", 0, 0},
        {"true", 1, 1},
        {"false", 0, 0},
        {"null", 0, 0},
        {"[7]", 0, 0},
        {R"({"a": 7})", 0, 0},
        {"2.9", 2, 2},
        {"-1.5", -1, 4294967295u},
        {"4294967297.0", INT32_MAX, 1},
        {"1e300", INT32_MAX, 4294967295u},
        {"-1e300", INT32_MIN, 0},
        {"1e400", INT32_MAX, 4294967295u},
        {"-1e400", INT32_MIN, 0},
        {"9.3e18", INT32_MAX, 4294967295u},
        {"-9.3e18", INT32_MIN, 0},
        // Non-finite numbers read as NaN -> 0 and infinities as the getters' clamps.
        {"NaN", 0, 0},
        {"Infinity", INT32_MAX, 4294967295u},
        {"-Infinity", INT32_MIN, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        PolicyRead type = read_policy(policy_with("policyType", c.value));
        EXPECT_EQ(type.rc, 0);
        EXPECT_EQ(type.policy.policyType, c.type);
        // The next member still has its default 2, so an odd "policyType" value neither stops the
        // reader nor spills into the following field.
        EXPECT_EQ(type.policy.hourlyRetainNum, 2u);

        // "weekly" sits in the middle of the record, so one field before it and one after it can
        // be checked for their defaults 1 and 5.
        PolicyRead count = read_policy(policy_with("weekly", c.value));
        EXPECT_EQ(count.rc, 0);
        EXPECT_EQ(count.policy.weeklyRetainNum, c.count);
        EXPECT_EQ(count.policy.policyType, 1);
        EXPECT_EQ(count.policy.monthlyRetainNum, 5u);
    }
}

TEST(JsonRead, PolicyDocuments) {
    const RETENTION_POLICY full = kFullPolicy;
    // The expected record when reading stops at "weekly": three fields from the document, while
    // weekly to recently keep 103 to 106. The two type flags together make the 5 in the document.
    RETENTION_POLICY up_to_daily = kUntouched;
    up_to_daily.policyType = RETENTION_TYPE_PERIODIC | RETENTION_TYPE_RECENT;
    up_to_daily.hourlyRetainNum = 24;
    up_to_daily.dailyRetainNum = 7;
    // Shows that a prefix comes back whole at 100000 characters, unlike a zone, which is cut to
    // its fixed buffer.
    const std::string long_prefix(100000, 'x');
    struct Case {
        std::string text;
        int rc;
        // The reader goes for "prefix", then "name", then the counts, and stops at the first one
        // missing, wherever it stands in the text. So a document without "prefix" yields no name
        // either, even when "name" is present.
        std::optional<std::string> prefix, name;
        RETENTION_POLICY policy;
    } cases[] = {
        {policy_text(full), 0, "p", "n", full},
        {R"({"recently": 10, "yearly": 2, "extra": [1, {"prefix": "no"}], "monthly": 12,
            "weekly": 4, "daily": 7, "hourly": 24, "policyType": 5, "name": "n", "prefix": "p"})",
         0, "p", "n", full},
        // Without "weekly": the members before it in the record's order are written.
        {R"({"prefix": "p", "name": "n", "policyType": 5, "hourly": 24, "daily": 7,
            "monthly": 12, "yearly": 2, "recently": 10})",
         -1, "p", "n", up_to_daily},
        {R"({"prefix": "p", "name": "n", "hourly": 24, "daily": 7, "weekly": 4, "monthly": 12,
            "yearly": 2, "recently": 10})",
         -1, "p", "n", kUntouched},
        {R"({"prefix": "p", "policyType": 5})", -1, "p", std::nullopt, kUntouched},
        {R"({"name": "n", "policyType": 5})", -1, std::nullopt, std::nullopt, kUntouched},
        // A JSON null has no text: read like a missing member.
        {R"({"prefix": null, "name": "n"})", -1, std::nullopt, std::nullopt, kUntouched},
        {R"({"prefix": "p", "name": null})", -1, "p", std::nullopt, kUntouched},
        // Text members take json-c's string form of any other value.
        {R"({"prefix": 5, "name": "n", "policyType": 1, "hourly": 2, "daily": 3, "weekly": 4,
            "monthly": 5, "yearly": 6, "recently": 7})",
         0, "5", "n",
         RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC,
                          .hourlyRetainNum = 2,
                          .dailyRetainNum = 3,
                          .weeklyRetainNum = 4,
                          .monthlyRetainNum = 5,
                          .yearlyRetainNum = 6,
                          .recentlyRetainNum = 7}},
        {R"({"prefix": true, "name": {"a": [1, 2]}, "policyType": 0, "hourly": 0, "daily": 0,
            "weekly": 0, "monthly": 0, "yearly": 0, "recently": 0})",
         0, "true", R"({ "a": [ 1, 2 ] })", RETENTION_POLICY{.policyType = 0}},
        // The last of duplicate keys counts.
        {R"({"prefix": "a", "prefix": "b", "name": "n", "policyType": 1, "hourly": 1,
            "hourly": 9, "daily": 0, "weekly": 0, "monthly": 0, "yearly": 0, "recently": 0})",
         0, "b", "n",
         RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC, .hourlyRetainNum = 9}},
        {policy_text(full, long_prefix.c_str()), 0, long_prefix, "n", full},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        PolicyRead got = read_policy(c.text);
        EXPECT_EQ(got.rc, c.rc);
        // Checked for failing cases too: a return of -1 can still come with strings the caller
        // owns and must release, which read_policy does through take.
        EXPECT_EQ(got.prefix, c.prefix);
        EXPECT_EQ(got.name, c.name);
        EXPECT_TRUE(got.policy == c.policy);
    }
}

// The buffer has room for 79 characters and a terminator. A zone of 79 is kept whole, one of 80
// loses its last character, and one of 1048576 is cut to the same 79. Cutting is not an error, so
// rc stays 0.
TEST(JsonRead, TimezoneDocuments) {
    const std::string hundred(100, 'z');
    const std::string long_text(1 << 20, 'y');
    struct Case {
        std::string text;
        int rc;
        std::optional<std::string> prefix, name;
        std::string posixTz;
    } cases[] = {
        {tz_text("UTC0"), 0, "p", "n", "UTC0"},
        {tz_text(""), 0, "p", "n", ""},
        {tz_text(hundred.c_str()), 0, "p", "n", hundred.substr(0, 79)},
        {tz_text(hundred.substr(0, 79).c_str()), 0, "p", "n", hundred.substr(0, 79)},
        {tz_text(hundred.substr(0, 80).c_str()), 0, "p", "n", hundred.substr(0, 79)},
        {tz_text(long_text.c_str()), 0, "p", "n", long_text.substr(0, 79)},
        {R"({"prefix": "p", "name": "n", "posixTz": 5})", 0, "p", "n", "5"},
        {R"({"prefix": "p", "name": "n"})", -1, "p", "n", kUntouchedTz},
        {R"({"prefix": "p", "name": "n", "posixTz": null})", -1, "p", "n", kUntouchedTz},
        {R"({"prefix": "p", "posixTz": "UTC"})", -1, "p", std::nullopt, kUntouchedTz},
    };
    for (const Case &c : cases) {
        // Shortened because one of the documents is over a million characters long and would flood
        // a failure message.
        SCOPED_TRACE(c.text.substr(0, 200));
        TzRead got = read_tz(c.text);
        EXPECT_EQ(got.rc, c.rc);
        EXPECT_EQ(got.prefix, c.prefix);
        EXPECT_EQ(got.name, c.name);
        EXPECT_EQ(got.posixTz, c.posixTz);
    }
}

// A text member whose JSON string holds a NUL would name another pair or zone as a C string:
// refused with CORE_ERR_BAD_ARGUMENT, the out-parameters as for a missing member.
TEST(JsonRead, TextMembersHoldingANulAreRefused) {
    // Holds the seven policy members and "posixTz", so one text is complete for both readers and a
    // refusal can come only from the pair.
    const std::string counts =
        R"("policyType": 1, "hourly": 1, "daily": 1, "weekly": 1, "monthly": 1, "yearly": 1,
           "recently": 1, "posixTz": "UTC0")";
    struct Case {
        std::string members;
        std::optional<std::string> prefix;  // what the reader hands out before it stops
    } cases[] = {
        {R"("prefix": "tank\u0000x", "name": "home")", std::nullopt},
        {R"("prefix": "\u0000", "name": "home")", std::nullopt},
        {R"("prefix": "tank", "name": "home\u0000-scratch")", "tank"},
        {R"("prefix": "tank", "name": "home\u0000")", "tank"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.members);
        const std::string text = "{" + c.members + ", " + counts + "}";
        clear_error();
        PolicyRead policy = read_policy(text);
        EXPECT_EQ(policy.rc, -1);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
        EXPECT_EQ(policy.prefix, c.prefix);
        EXPECT_EQ(policy.name, std::nullopt);
        EXPECT_TRUE(policy.policy == kUntouched);
        // Needed between the two reads: the policy reader has just set the same error code, and
        // without the reset the timezone check could pass on that old value.
        clear_error();
        TzRead tz = read_tz(text);
        EXPECT_EQ(tz.rc, -1);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
        EXPECT_EQ(tz.prefix, c.prefix);
        EXPECT_EQ(tz.posixTz, kUntouchedTz);
    }
    for (const char *zone : {"EST5\\u0000EDT", "\\u0000", "UTC0\\u0000"}) {
        SCOPED_TRACE(zone);
        clear_error();
        TzRead tz =
            read_tz(std::string(R"({"prefix": "p", "name": "n", "posixTz": ")") + zone + "\"}");
        EXPECT_EQ(tz.rc, -1);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
        // The pair is valid and read first, so it is already handed out when the zone is refused.
        // The caller has to release both strings despite the -1.
        EXPECT_EQ(tz.prefix, "p");
        EXPECT_EQ(tz.name, "n");
        EXPECT_EQ(tz.posixTz, kUntouchedTz);
    }
}

// Texts that are not a document fail at parsing or at "prefix": nothing is handed out and the
// record or buffer is untouched.
TEST(JsonRead, HostileTextsFailCleanly) {
    const std::string full = policy_text(kFullPolicy);
    std::vector<std::string> texts = {
        "",
        "not json",
        "{",
        "}",
        "null",
        "5",
        R"("prefix")",
        "[]",
        "{}",
        "[" + full + "]",
        R"({"doc": )" + full + "}",
        R"({"prefix": [)" + std::string(10000, '[') + "]}",
        std::string(100000, '{'),
        R"({"prefix": "unterminated)",
        R"({"prefix": "p", "name": "n", "policyType": 0x10})",
        R"({"prefix": "bad escape \x"})",
    };
    // Every proper beginning of a valid document is incomplete.
    for (size_t n = 0; n < full.size(); ++n) texts.push_back(full.substr(0, n));

    for (const std::string &text : texts) {
        SCOPED_TRACE(text.substr(0, 200));
        PolicyRead policy = read_policy(text);
        EXPECT_EQ(policy.rc, -1);
        // Holds even for the text with 0x10, where a valid "prefix" and "name" stand before the
        // bad number: the whole text has to parse before a member is handed out.
        EXPECT_FALSE(policy.prefix.has_value());
        EXPECT_FALSE(policy.name.has_value());
        EXPECT_TRUE(policy.policy == kUntouched);

        TzRead tz = read_tz(text);
        EXPECT_EQ(tz.rc, -1);
        EXPECT_FALSE(tz.prefix.has_value());
        EXPECT_FALSE(tz.name.has_value());
        EXPECT_EQ(tz.posixTz, kUntouchedTz);
    }
}

TEST(JsonRead, RefusesBadArgumentsAndKeepsTheCallersStrings) {
    const std::string doc = policy_text(kFullPolicy);
    char held[] = "held";
    struct Case {
        const char *json;
        // Each flag passes null in place of one out-parameter; null_record stands for the policy
        // record or the zone buffer, depending on which reader is called.
        bool null_prefix, null_name, null_record;
        char *prefix, *name;  // on entry
    } cases[] = {
        {nullptr, false, false, false, nullptr, nullptr},
        {doc.c_str(), true, false, false, nullptr, nullptr},
        {doc.c_str(), false, true, false, nullptr, nullptr},
        {doc.c_str(), false, false, true, nullptr, nullptr},
        {doc.c_str(), false, false, false, held, nullptr},
        {doc.c_str(), false, false, false, nullptr, held},
    };
    for (const Case &c : cases) {
        for (bool timezone : {false, true}) {
            clear_error();
            char *prefix = c.prefix;
            char *name = c.name;
            // Both the record and the buffer are set up on every pass. The one that the chosen
            // reader does not receive stays as it is, so the checks below need no branch.
            RETENTION_POLICY policy = kUntouched;
            char buffer[RETENTION_TZ_BUF_SIZE] = "untouched";
            char **prefix_out = c.null_prefix ? nullptr : &prefix;
            char **name_out = c.null_name ? nullptr : &name;
            const int rc = timezone
                               ? DRAVRETENTIONJsonStrToPolicyTimezone(
                                     c.json, prefix_out, name_out, c.null_record ? nullptr : buffer)
                               : DRAVRETENTIONJsonStrToPolicy(c.json, prefix_out, name_out,
                                                              c.null_record ? nullptr : &policy);
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
            // With held on entry this shows that the caller's string was not replaced; with null
            // it shows that nothing was handed out by a refused call.
            EXPECT_EQ(prefix, c.prefix);
            EXPECT_EQ(name, c.name);
            EXPECT_TRUE(policy == kUntouched);
            EXPECT_STREQ(buffer, "untouched");
        }
    }
}

TEST(JsonRoundTrip, RecordsComeBackUnchanged) {
    // Covers the edges of both field types. Counts such as 2147483648 and 4294967295 would come
    // back changed if they passed through a signed 32-bit value or were clamped like the type.
    const RETENTION_POLICY policies[] = {
        RETENTION_POLICY{.policyType = 0},
        kFullPolicy,
        RETENTION_POLICY{.policyType = -1,
                         .hourlyRetainNum = 4294967295u,
                         .dailyRetainNum = 4294967295u,
                         .weeklyRetainNum = 4294967295u,
                         .monthlyRetainNum = 4294967295u,
                         .yearlyRetainNum = 4294967295u,
                         .recentlyRetainNum = 4294967295u},
        RETENTION_POLICY{.policyType = INT32_MIN,
                         .hourlyRetainNum = 2147483648u,
                         .dailyRetainNum = 1,
                         .weeklyRetainNum = 2,
                         .monthlyRetainNum = 3,
                         .yearlyRetainNum = 4,
                         .recentlyRetainNum = 5},
        RETENTION_POLICY{.policyType = INT32_MAX, .recentlyRetainNum = 1},
    };
    for (const RETENTION_POLICY &policy : policies) {
        // The prefix has a non-ASCII letter and a space, the name a quote, a backslash, a slash
        // and a tab, so the writer's escaping must be undone exactly by the reader.
        PolicyRead got = read_policy(policy_text(policy, "pré fix", "na\"me\\/\t"));
        EXPECT_EQ(got.rc, 0);
        EXPECT_EQ(got.prefix, "pré fix");
        EXPECT_EQ(got.name, "na\"me\\/\t");
        EXPECT_TRUE(got.policy == policy);
    }
    // The longest zone that survives a round trip; one more character would be cut on reading and
    // the comparison would fail.
    const std::string tz79(79, 'a');
    for (const char *tz : {"", "UTC0", "<+0330>-3:30", "CET-1CEST,M3.5.0,M10.5.0/3",
                           "\x01\x1f quote\" back\\ slash/ ünï", tz79.c_str()}) {
        // An empty prefix and the name ".." pass here because the converters do not judge whether
        // a pair can be stored. The store applies that rule itself.
        TzRead got = read_tz(tz_text(tz, "", ".."));
        EXPECT_EQ(got.rc, 0);
        EXPECT_EQ(got.prefix, "");
        EXPECT_EQ(got.name, "..");
        EXPECT_EQ(got.posixTz, tz);
    }
}

}  // namespace
