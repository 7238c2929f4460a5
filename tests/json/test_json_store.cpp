// Reading and writing a pair's records through JSON text: round trips through the store, the
// store's results passed on, and documents that must store nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dravretention.h"
#include "retention_helpers.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using drav::test::clear_error;
using drav::test::kFullPolicy;
using drav::test::kLockRoot;
using drav::test::kOnesPolicy;
using drav::test::kStoreRoot;
using drav::test::operator==;

// Copies before releasing, since the library's string is gone after DLIBCStrPut. Null maps to
// nullopt, so a test can tell "no document" from an empty one.
std::optional<std::string> take(char *str) {
    if (str == nullptr) return std::nullopt;
    std::string text = str;
    DLIBCStrPut(str);
    return text;
}

// The result of one JSON getter call. An rc of 0 means a record was found, 1 that the pair has
// none, and -1 a failure; json is nullopt for the last two.
struct GetResult {
    int rc;
    std::optional<std::string> json;
};

// The out-pointer starts as null because the getter refuses a call where *json is already set. The
// request needs to name just the pair, so tests also pass complete documents here.
GetResult get_policy(const std::string &request) {
    char *json = nullptr;
    const int rc = DRAVRETENTIONJsonGetPolicyInfo(request.c_str(), &json);
    return {rc, take(json)};
}

GetResult get_tz(const std::string &request) {
    char *json = nullptr;
    const int rc = DRAVRETENTIONJsonGetPolicyTimezone(request.c_str(), &json);
    return {rc, take(json)};
}

// Serves as input for the setter and as the expected output of the getter. Comparing the two as
// text works because both sides write the same member order and spacing.
std::string policy_doc(const RETENTION_POLICY &policy, const char *prefix = "p",
                       const char *name = "n") {
    char *json = nullptr;
    EXPECT_EQ(DRAVRETENTIONPolicyToJsonStr(prefix, name, &policy, &json), 0);
    return take(json).value_or("");
}

std::string tz_doc(const std::string &posixTz, const char *prefix = "p", const char *name = "n") {
    char *json = nullptr;
    EXPECT_EQ(DRAVRETENTIONPolicyTimezoneToJsonStr(prefix, name, posixTz.c_str(), &json), 0);
    return take(json).value_or("");
}

// The smallest valid request. Its pair matches the default arguments of policy_doc and tz_doc and
// the directory write_section uses, so changing one means changing the others.
const char kRequest[] = R"({"prefix": "p", "name": "n"})";

// Every path below a directory of the sandbox, so a test can show that nothing was written.
std::vector<std::string> entries_under(const std::string &root) {
    std::vector<std::string> found;
    std::error_code ec;
    // A missing root counts as empty. Without this check the directory iterator would throw, and
    // tests that expect no files at all would fail on the missing directory.
    if (!fs::exists(root, ec)) return found;
    // Lists directories as well as files, so an empty result also rules out a directory made for a
    // refused pair.
    for (const auto &entry : fs::recursive_directory_iterator(root)) found.push_back(entry.path());
    return found;
}

// Writes a section file of pair p/n directly through the core layer, to give the store texts
// that its own writers never produce.
void write_section(const char *file,
                   const std::vector<std::pair<const char *, const char *>> &pairs) {
    // The store keeps a pair's records in a directory named by prefix and name. A failed ASSERT
    // below leaves just this function; the calling test carries on.
    const std::string dir = std::string(kStoreRoot) + "/p/n";
    fs::create_directories(dir);
    const std::string path = dir + "/" + file;
    SZHASH *hash = DLIBCSzHashAlloc(0);
    ASSERT_NE(hash, nullptr);
    // The section is added while the table is still empty and takes the file's own name. The
    // values follow in the SetSection call, which must report 1.
    ASSERT_GE(DLIBCFileAddSection(path.c_str(), file, hash, 0), 0);
    for (const auto &[key, value] : pairs) ASSERT_EQ(DLIBCSzHashSetValue(&hash, key, value), 0);
    ASSERT_EQ(DLIBCFileSetSection(path.c_str(), file, nullptr, hash, 0), 1);
    DLIBCSzHashFree(hash);
}

TEST(JsonStore, PairsWithoutARecordAreNotConfigured) {
    EXPECT_EQ(get_policy(kRequest).rc, 1);
    EXPECT_EQ(get_policy(kRequest).json, std::nullopt);
    EXPECT_EQ(get_tz(kRequest).rc, 1);
    EXPECT_EQ(get_tz(kRequest).json, std::nullopt);

    // Writing the policy alone must not make the timezone count as configured: the two records of
    // a pair exist independently, so get_tz still returns 1.
    ASSERT_EQ(DRAVRETENTIONJsonSetPolicyInfo(policy_doc(kOnesPolicy).c_str()), 0);
    EXPECT_EQ(get_policy(kRequest).rc, 0);
    EXPECT_EQ(get_tz(kRequest).rc, 1);
    EXPECT_EQ(get_tz(kRequest).json, std::nullopt);
}

TEST(JsonStore, SetThenGetGivesTheDocumentBack) {
    const RETENTION_POLICY policies[] = {
        kFullPolicy,
        RETENTION_POLICY{.policyType = -1,
                         .hourlyRetainNum = 4294967295u,
                         .weeklyRetainNum = 4294967295u,
                         .yearlyRetainNum = 4294967295u},
        RETENTION_POLICY{.policyType = 0},
    };
    // Each pass writes over the record of the same pair. The last policy has zeros in every field,
    // so a value left from the earlier ones would show up.
    for (const RETENTION_POLICY &policy : policies) {
        const std::string doc = policy_doc(policy);
        ASSERT_EQ(DRAVRETENTIONJsonSetPolicyInfo(doc.c_str()), 0);
        EXPECT_EQ(get_policy(kRequest).json, doc);
        // Reads the record back through the plain struct interface as well, so an error that the
        // JSON setter and getter share cannot cancel itself out.
        RETENTION_POLICY stored{};
        ASSERT_EQ(DRAVRETENTIONGetPolicyInfo("p", "n", &stored), 0);
        EXPECT_TRUE(stored == policy);
    }

    const std::string tz79(79, 'a');
    const std::string tz100(100, 'b');
    // The text written and the text expected back. They differ only for the zone of 100
    // characters, of which 79 are kept.
    const std::pair<std::string, std::string> timezones[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", "CET-1CEST,M3.5.0,M10.5.0/3"},
        {"", ""},
        {tz79, tz79},
        // Cut when the document is read, so it is stored and read back whole.
        {tz100, tz100.substr(0, 79)},
    };
    for (const auto &[written, read] : timezones) {
        ASSERT_EQ(DRAVRETENTIONJsonSetPolicyTimezone(tz_doc(written).c_str()), 0);
        EXPECT_EQ(get_tz(kRequest).json, tz_doc(read));
        char buffer[RETENTION_TZ_BUF_SIZE];
        EXPECT_EQ(DRAVRETENTIONGetPolicyTimezone("p", "n", buffer), 0);
        EXPECT_EQ(buffer, read);
    }
}

// Follows the converters' rules through to the stored record: -1 becomes 4294967295, 4294967296
// wraps to 0, true becomes 1, NaN becomes 0 and Infinity the top count. daily and monthly are left
// out of the expected record because both end up zero.
TEST(JsonStore, ValuesAreStoredAsConverted) {
    ASSERT_EQ(DRAVRETENTIONJsonSetPolicyInfo(
                  R"({"prefix": "p", "name": "n", "policyType": "12", "hourly": -1,
                      "daily": 4294967296, "weekly": true, "monthly": NaN, "yearly": Infinity,
                      "recently": "7"})"),
              0);
    RETENTION_POLICY stored{};
    ASSERT_EQ(DRAVRETENTIONGetPolicyInfo("p", "n", &stored), 0);
    EXPECT_TRUE(stored == (RETENTION_POLICY{.policyType = 12,
                                            .hourlyRetainNum = 4294967295u,
                                            .weeklyRetainNum = 1,
                                            .yearlyRetainNum = 4294967295u,
                                            .recentlyRetainNum = 7}));
}

TEST(JsonStore, AnyDocumentNamingThePairIsARequest) {
    const std::string policy = policy_doc(kFullPolicy);
    const std::string tz = tz_doc("UTC0");
    ASSERT_EQ(DRAVRETENTIONJsonSetPolicyInfo(policy.c_str()), 0);
    ASSERT_EQ(DRAVRETENTIONJsonSetPolicyTimezone(tz.c_str()), 0);
    // A getter takes just "prefix" and "name" from its request. The "posixTz": 5 in the last one
    // has no effect, and a policy document can be used to ask for the timezone.
    for (const std::string &request :
         {policy, tz, std::string(R"({"x": [1], "name": "n", "prefix": "p", "posixTz": 5})")}) {
        EXPECT_EQ(get_policy(request).json, policy);
        EXPECT_EQ(get_tz(request).json, tz);
    }
}

TEST(JsonStore, BadRequestsReadNothing) {
    ASSERT_EQ(DRAVRETENTIONJsonSetPolicyInfo(policy_doc(kOnesPolicy).c_str()), 0);
    ASSERT_EQ(DRAVRETENTIONJsonSetPolicyTimezone(tz_doc("UTC0").c_str()), 0);
    // Both records exist by now, so a request wrongly accepted would succeed and be noticed. The
    // lock tree is removed after the two sets, so whatever is in it at the end was put there by
    // the requests.
    fs::remove_all(kLockRoot);
    // The pair must be at the top level of an object: the same two members inside an array or
    // under "pair" are not searched for.
    for (const char *request :
         {R"({"prefix": "p"})", R"({"name": "n"})", R"({"prefix": "p", "name": null})",
          R"({"prefix": null, "name": "n"})", "{}", "[]", R"([{"prefix": "p", "name": "n"}])",
          R"({"pair": {"prefix": "p", "name": "n"}})", "", "not json", R"({"prefix": "p")"}) {
        SCOPED_TRACE(request);
        for (const GetResult &got : {get_policy(request), get_tz(request)}) {
            EXPECT_EQ(got.rc, -1);
            EXPECT_EQ(got.json, std::nullopt);
        }
    }
    // No store call was made: a read would have taken the pair's lock.
    EXPECT_TRUE(entries_under(kLockRoot).empty());
}

TEST(JsonStore, RefusesBadArguments) {
    char held[] = "held";
    for (auto get : {DRAVRETENTIONJsonGetPolicyInfo, DRAVRETENTIONJsonGetPolicyTimezone}) {
        for (char *initial : {static_cast<char *>(nullptr), held}) {
            clear_error();
            char *json = initial;
            // One value selects the fault: with initial null the request is null, and with held
            // the request is valid but *json is already set. So each pass has exactly one bad
            // argument.
            EXPECT_EQ(get(initial ? kRequest : nullptr, &json), -1);
            EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
            EXPECT_EQ(json, initial);
        }
        clear_error();
        EXPECT_EQ(get(kRequest, nullptr), -1);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    }
    for (auto set : {DRAVRETENTIONJsonSetPolicyInfo, DRAVRETENTIONJsonSetPolicyTimezone}) {
        clear_error();
        EXPECT_EQ(set(nullptr), -1);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    }
    EXPECT_TRUE(entries_under("/usr/drav/etc").empty());
}

TEST(JsonStore, DocumentsThatFailStoreNothing) {
    // Every text has to fail in both setters. A policy document lacks "posixTz" and so fails as a
    // timezone too, and the one ending at "yearly" lacks the last count.
    const std::string hostile[] = {
        // A member of the record missing.
        R"({"prefix": "p", "name": "n", "policyType": 5, "hourly": 24, "daily": 7, "weekly": 4,
            "monthly": 12, "yearly": 2})",
        R"({"prefix": "p", "name": "n", "policyType": null})",
        R"({"prefix": "p", "name": "n", "posixTz": null})",
        R"({"prefix": "p", "name": "n"})",
        // Not a document, or one that names no pair.
        "",
        "not json",
        "[]",
        "{}",
        R"({"name": "n", "policyType": 1, "posixTz": "UTC"})",
        std::string(50000, '['),
        R"({"prefix": "p", "name": "n", "posixTz": "open)",
    };
    for (const std::string &text : hostile) {
        SCOPED_TRACE(text.substr(0, 200));
        EXPECT_EQ(DRAVRETENTIONJsonSetPolicyInfo(text.c_str()), -1);
        EXPECT_EQ(DRAVRETENTIONJsonSetPolicyTimezone(text.c_str()), -1);
    }
    EXPECT_TRUE(entries_under("/usr/drav/etc").empty());
    // Returns 1, not -1 or 0: the failed sets, including the one that was missing just its last
    // count, left no partial record behind.
    EXPECT_EQ(get_policy(kRequest).rc, 1);

    // The same document with "recently" stores all seven values.
    ASSERT_EQ(DRAVRETENTIONJsonSetPolicyInfo(
                  R"({"prefix": "p", "name": "n", "policyType": 5, "hourly": 24, "daily": 7,
                      "weekly": 4, "monthly": 12, "yearly": 2, "recently": 10})"),
              0);
    RETENTION_POLICY stored{};
    ASSERT_EQ(DRAVRETENTIONGetPolicyInfo("p", "n", &stored), 0);
    EXPECT_TRUE(stored == kFullPolicy);
}

// A NUL inside "prefix", "name" or "posixTz" must not shorten the text to another pair or zone:
// ("tank", "home\u0000-scratch") once overwrote ("tank", "home").
TEST(JsonStore, TextMembersHoldingANulReachNoRecord) {
    const RETENTION_POLICY kept = kFullPolicy;
    // The records are placed through the plain interface, so they do not depend on the JSON
    // setters under test. Their values differ from those in the documents below, which makes an
    // overwrite visible.
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("tank", "home", &kept), 0);
    ASSERT_EQ(DRAVRETENTIONSetPolicyTimezone("tank", "home", "UTC0"), 0);
    const std::string counts =
        R"("policyType": 1, "hourly": 0, "daily": 0, "weekly": 0, "monthly": 0, "yearly": 0,
           "recently": 0)";
    const std::string pairs[] = {
        R"("prefix": "tank", "name": "home\u0000-scratch")",
        R"("prefix": "tank\u0000", "name": "home")",
    };
    for (const std::string &pair : pairs) {
        SCOPED_TRACE(pair);
        // Complete apart from the NUL in the pair, so nothing else can cause the -1. The same
        // texts then serve as requests, where the getters must refuse the pair as well.
        const std::string policy = "{" + pair + ", " + counts + "}";
        const std::string zone = "{" + pair + R"(, "posixTz": "EST5"})";
        clear_error();
        EXPECT_EQ(DRAVRETENTIONJsonSetPolicyInfo(policy.c_str()), -1);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
        clear_error();
        EXPECT_EQ(DRAVRETENTIONJsonSetPolicyTimezone(zone.c_str()), -1);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
        clear_error();
        GetResult got = get_policy(policy);
        EXPECT_EQ(got.rc, -1);
        EXPECT_EQ(got.json, std::nullopt);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
        clear_error();
        got = get_tz(zone);
        EXPECT_EQ(got.rc, -1);
        EXPECT_EQ(got.json, std::nullopt);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    }
    clear_error();
    // Here the pair is valid and exists, so the NUL in the zone is the sole reason to refuse. Cut
    // at the NUL, the zone would read "EST5" and replace the stored "UTC0".
    EXPECT_EQ(DRAVRETENTIONJsonSetPolicyTimezone(
                  R"({"prefix": "tank", "name": "home", "posixTz": "EST5\u0000EDT"})"),
              -1);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);

    RETENTION_POLICY stored{};
    ASSERT_EQ(DRAVRETENTIONGetPolicyInfo("tank", "home", &stored), 0);
    EXPECT_TRUE(stored == kept);
    // Still "UTC0" after two refused pairs that carried "EST5" and one refused zone.
    char zone[RETENTION_TZ_BUF_SIZE] = {};
    ASSERT_EQ(DRAVRETENTIONGetPolicyTimezone("tank", "home", zone), 0);
    EXPECT_STREQ(zone, "UTC0");
    EXPECT_EQ(entries_under(std::string(kStoreRoot) + "/tank").size(), 3u);  // home, its 2 files
}

// A pair that the store refuses under its path-component rule reaches no file, through either
// set or get, and the store's bad-argument record stays.
TEST(JsonStore, PairsThatAreNotPathComponentsReachNoFile) {
    const std::pair<const char *, const char *> pairs[] = {
        {"..", "n"}, {".", "n"}, {"a/b", "n"}, {"p", ".."}, {"p", "x/y"}, {"/", "n"},
    };
    for (const auto &[prefix, name] : pairs) {
        SCOPED_TRACE(std::string(prefix) + " " + name);
        // The converter writes these names without complaint, so the refusal tested here comes
        // from the store, after the document has been read successfully.
        const std::string policy = policy_doc(kOnesPolicy, prefix, name);
        const std::string tz = tz_doc("UTC0", prefix, name);
        clear_error();
        EXPECT_EQ(DRAVRETENTIONJsonSetPolicyInfo(policy.c_str()), -1);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
        clear_error();
        EXPECT_EQ(DRAVRETENTIONJsonSetPolicyTimezone(tz.c_str()), -1);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
        clear_error();
        EXPECT_EQ(get_policy(policy).rc, -1);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
        EXPECT_EQ(get_tz(tz).rc, -1);
    }
    // Holds for directories too: a pair such as "a/b" or ".." must be refused before a path is
    // built from it and created.
    EXPECT_TRUE(entries_under("/usr/drav/etc").empty());
    EXPECT_TRUE(entries_under("/tmp/dravretention").empty());
}

// Names too long for the file system fail in the store, and no file is made for them.
TEST(JsonStore, OverlongNamesFailInTheStore) {
    const std::string prefix(1 << 20, 'p');
    EXPECT_EQ(DRAVRETENTIONJsonSetPolicyInfo(policy_doc(kOnesPolicy, prefix.c_str()).c_str()), -1);
    EXPECT_EQ(DRAVRETENTIONJsonSetPolicyTimezone(tz_doc("UTC0", prefix.c_str()).c_str()), -1);
    // A timezone document is enough as a request for the policy, since just the pair in it is
    // read.
    EXPECT_EQ(get_policy(tz_doc("", prefix.c_str())).rc, -1);
    EXPECT_EQ(get_tz(tz_doc("", prefix.c_str())).rc, -1);
    // Looks at regular files only, so a directory created before the store failed would not count
    // against it.
    for (const std::string &path : entries_under("/usr/drav/etc"))
        EXPECT_FALSE(fs::is_regular_file(path)) << path;
}

// The store's reading of sections its writers never produce is passed on unchanged.
TEST(JsonStore, StoreResultsArePassedOn) {
    // One character more than the buffer can hold with its terminator. The plain setter accepts
    // it, while the JSON setter would have cut it to 79, so the record has to be written this way
    // to reach the failing read.
    const std::string tz80(80, 'c');
    ASSERT_EQ(DRAVRETENTIONSetPolicyTimezone("p", "n", tz80.c_str()), 0);
    EXPECT_EQ(get_tz(kRequest).rc, -1);
    EXPECT_EQ(get_tz(kRequest).json, std::nullopt);

    // Replaces the overlong zone with a section that has no zone key. The store reads that as an
    // empty zone, not as a missing record, and the getter writes a document with an empty
    // "posixTz".
    write_section("timezone", {{"other", "x"}});
    EXPECT_EQ(get_tz(kRequest).json, tz_doc(""));

    // The keys a section needs depend on its type. Type 1 may lack recentlyRetainNum, which then
    // reads as 0; type 5 includes the recent flag and fails without it; and type 1 fails when the
    // periodic counts after hourly are missing.
    struct Case {
        std::vector<std::pair<const char *, const char *>> section;
        int rc;
        std::optional<RETENTION_POLICY> policy;
    } cases[] = {
        {{{"policyType", "1"},
          {"hourlyRetainNum", "1"},
          {"dailyRetainNum", "2"},
          {"weeklyRetainNum", "3"},
          {"monthlyRetainNum", "4"},
          {"yearlyRetainNum", "5"}},
         0,
         RETENTION_POLICY{.policyType = RETENTION_TYPE_PERIODIC,
                          .hourlyRetainNum = 1,
                          .dailyRetainNum = 2,
                          .weeklyRetainNum = 3,
                          .monthlyRetainNum = 4,
                          .yearlyRetainNum = 5}},
        {{{"policyType", "5"},
          {"hourlyRetainNum", "1"},
          {"dailyRetainNum", "2"},
          {"weeklyRetainNum", "3"},
          {"monthlyRetainNum", "4"},
          {"yearlyRetainNum", "5"}},
         -1,
         std::nullopt},
        {{{"policyType", "1"}, {"hourlyRetainNum", "1"}}, -1, std::nullopt},
    };
    for (const Case &c : cases) {
        // Each call has to replace the whole section. If keys of the previous case stayed, the
        // last one would find its missing counts there and succeed.
        write_section("policy", c.section);
        GetResult got = get_policy(kRequest);
        EXPECT_EQ(got.rc, c.rc);
        // The expected document is built from the record by the same writer the getter's text is
        // compared with elsewhere; a case without a record expects that no text was handed out.
        EXPECT_EQ(got.json, c.policy ? std::optional(policy_doc(*c.policy)) : std::nullopt);
    }
}

}  // namespace
