// Plans and zone checks on many threads at once, each in a zone of its own (rule strings and
// zone files), while another thread keeps changing TZ and converting local times, or adds
// variables to the environment and removes them: every plan gives the verdicts that it gives
// alone, and reads its zones where TZDIR says. Built also under ThreadSanitizer (label tsan).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dravretention.h"
#include "retention_helpers.h"
#include "support.h"
#include "tzif_writer.h"

namespace {

// The program's zone data directory, TZDIR from the start (the library reads the environment
// once), its files made by each case (each starts with empty roots): its America/New_York is
// another zone than the system's (+09 with an old daylight-saving period), Only/Here is nowhere
// else, and the other zones are the system's.
constexpr const char *kZoneData = "/usr/drav/etc/zones";

void make_zone_data() {
    for (const char *dir : {"", "/America", "/Europe", "/Australia", "/Asia", "/Only"})
        mkdir((std::string(kZoneData) + dir).c_str(), 0755);
    const std::string other = drav::test::tzif_file(drav::test::tzif_example());
    drav::test::write_file(std::string(kZoneData) + "/America/New_York", other);
    drav::test::write_file(std::string(kZoneData) + "/Only/Here", other);
    for (const char *zone :
         {"Europe/Paris", "Australia/Lord_Howe", "America/Sao_Paulo", "Asia/Tehran"})
        drav::test::write_file(std::string(kZoneData) + "/" + zone,
                               drav::test::read_file(std::string("/usr/share/zoneinfo/") + zone));
}

// TZDIR and TZ (the caller's zone is TZDIR's America/New_York) as the program starts: before
// the library reads the environment, and before the test main takes the environment that
// each case starts with.
const bool own_environment = [] {
    setenv("TZDIR", kZoneData, 1);
    setenv("TZ", "America/New_York", 1);
    return true;
}();

const char *const kZones[] = {"America/New_York",
                              "Europe/Paris",
                              "Australia/Lord_Howe",
                              "America/Sao_Paulo",
                              "Asia/Tehran",
                              "EST5EDT,M3.2.0,M11.1.0",
                              "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
                              "CET-1CEST,M3.5.0,M10.5.0/3"};

const RETENTION_POLICY kPolicy = {.policyType = RETENTION_TYPE_PERIODIC | RETENTION_TYPE_RECENT,
                                  .hourlyRetainNum = 48,
                                  .dailyRetainNum = 60,
                                  .weeklyRetainNum = 30,
                                  .monthlyRetainNum = 24,
                                  .yearlyRetainNum = 10,
                                  .recentlyRetainNum = 3};

// Targets every 20 minutes to 3 days over 2000 to 2030, shuffled.
std::vector<RETENTION_TARGET> listing() {
    std::vector<RETENTION_TARGET> targets;
    std::mt19937_64 random(7);
    for (uint64_t t = 946684800; t < 1893456000; t += 1200 + random() % 259200)
        targets.push_back(drav::test::target("t", t, random() % 50 == 0 ? 1 : 0, 0, t));
    std::shuffle(targets.begin(), targets.end(), random);
    return targets;
}

// 40 targets five hours apart from 2021-05-05, whose days differ from zone to zone.
std::vector<RETENTION_TARGET> few_targets() {
    std::vector<RETENTION_TARGET> targets;
    for (uint64_t i = 0; i < 40; ++i)
        targets.push_back(drav::test::target("t", 1620172800 + (i * 7 % 40) * 18000, 0, 0, i));
    return targets;
}

std::vector<uint32_t> plan(const char *zone, const std::vector<RETENTION_TARGET> &targets) {
    std::vector<uint32_t> reasons(targets.size());
    if (DRAVRETENTIONPlanTargets(&kPolicy, zone, 0, targets.data(),
                                 static_cast<uint32_t>(targets.size()), reasons.data()) != 0)
        reasons.clear();
    return reasons;
}

TEST(PlanThreads, EightZonesBesideAThreadThatChangesTz) {
    make_zone_data();
    const std::vector<RETENTION_TARGET> targets = listing();
    std::vector<std::vector<uint32_t>> alone;
    for (const char *zone : kZones) {
        alone.push_back(plan(zone, targets));
        ASSERT_EQ(alone.back().size(), targets.size()) << zone;
    }
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        const char *zones[] = {"UTC0", "JST-9", "America/Denver", "Europe/Helsinki"};
        int hours = 0;
        for (unsigned i = 0; !stop.load(); ++i) {
            setenv("TZ", zones[i % 4], 1);
            tzset();
            const time_t t = static_cast<time_t>(i) * 7919;
            struct tm tm {};
            localtime_r(&t, &tm);
            hours += tm.tm_hour;
        }
        EXPECT_GE(hours, 0);
    });
    std::vector<std::thread> planners;
    std::atomic<int> differing{0};
    const std::vector<uint32_t> callers = plan(nullptr, targets);
    for (size_t z = 0; z < std::size(kZones); ++z)
        planners.emplace_back([&, z] {
            for (int round = 0; round < 5; ++round) {
                if (plan(kZones[z], targets) != alone[z]) ++differing;
                if (plan(nullptr, targets) != callers) ++differing;
            }
        });
    for (std::thread &t : planners) t.join();
    stop = true;
    changer.join();
    setenv("TZ", "America/New_York", 1);
    EXPECT_EQ(differing.load(), 0);
}

// The plan in the caller's zone converts in it itself, as the environment was first read: it
// needs none of the C library's local time, whose lock a thread holds here for as long as it
// waits to open the FIFO it named in TZ.
TEST(PlanThreads, CallersZoneWithoutTheCLibrarysLock) {
    make_zone_data();
    const std::vector<RETENTION_TARGET> targets = few_targets();
    const std::vector<uint32_t> in_zone = plan("America/New_York", targets);
    ASSERT_EQ(plan(nullptr, targets), in_zone);
    unlink("/tmp/held-fifo");
    ASSERT_EQ(mkfifo("/tmp/held-fifo", 0644), 0);
    std::thread holder([] {
        setenv("TZ", ":/tmp/held-fifo", 1);
        tzset();  // opens the FIFO, under the lock, and waits for a writer
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::atomic<bool> done{false};
    std::vector<uint32_t> in_callers_zone;
    std::thread planner([&] {
        in_callers_zone = plan(nullptr, targets);
        done = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(done.load()) << "the plan waited for the C library's lock";
    const int writer = open("/tmp/held-fifo", O_WRONLY);  // lets the holder go on
    close(writer);
    holder.join();
    planner.join();
    EXPECT_EQ(in_callers_zone, in_zone);
    setenv("TZ", "America/New_York", 1);
    tzset();
}

// Planners and checkers run until the environment has been changed for a while; counts what
// came out otherwise than alone.
struct Beside {
    std::atomic<bool> stop{false};
    std::atomic<long> plans{0}, differing{0}, refused{0};
};

template <typename Change>
void plan_beside(const char *zone, const std::vector<uint32_t> &alone, Change change_environment,
                 Beside &beside) {
    const std::vector<RETENTION_TARGET> targets = few_targets();
    ASSERT_EQ(alone.size(), targets.size());
    std::vector<std::thread> threads;
    for (int k = 0; k < 8; ++k)
        threads.emplace_back([&, k] {
            while (!beside.stop.load()) {
                if (plan(zone, targets) != alone) ++beside.differing;
                if (k % 2 == 1 && DRAVRETENTIONCheckTimezone("Only/Here") != 0) ++beside.refused;
                ++beside.plans;
            }
        });
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    for (unsigned round = 0; std::chrono::steady_clock::now() < until; ++round)
        change_environment(round);
    beside.stop = true;
    for (std::thread &t : threads) t.join();
}

// setenv of a new variable grows the environment, which moves it: a plan that read the
// environment meanwhile would read freed memory.
TEST(PlanThreads, VariablesAddedOnAnotherThread) {
    make_zone_data();
    Beside beside;
    plan_beside(
        drav::test::kEastern, plan(drav::test::kEastern, few_targets()),
        [](unsigned round) {
            for (int i = 0; i < 100; ++i) {
                const std::string name =
                    "DRAV_NEW_" + std::to_string(round % 8) + "_" + std::to_string(i);
                setenv(name.c_str(), "1", 1);
            }
            for (int i = 0; i < 100; ++i)
                unsetenv(
                    ("DRAV_NEW_" + std::to_string(round % 8) + "_" + std::to_string(i)).c_str());
        },
        beside);
    EXPECT_GT(beside.plans.load(), 0);
    EXPECT_EQ(beside.differing.load(), 0);
    EXPECT_EQ(beside.refused.load(), 0);
}

// TZDIR is read once, at the first zone call: its later removal, and unrelated variables going
// and coming on another thread (unsetenv moves the variables after the one it removes, so a
// reader meanwhile could miss TZDIR), change no plan and no check: the plans keep deciding in
// TZDIR's America/New_York, not the system's, and Only/Here stays a zone.
TEST(PlanThreads, TzdirIsReadOnce) {
    make_zone_data();
    ASSERT_EQ(DRAVRETENTIONCheckTimezone("Only/Here"), 0);
    const std::vector<uint32_t> in_tzdir = plan("America/New_York", few_targets());
    ASSERT_NE(in_tzdir, plan(drav::test::kEastern, few_targets()));  // not the system's zone
    for (int i = 0; i < 100; ++i) setenv(("DRAV_OLD_" + std::to_string(i)).c_str(), "1", 1);
    unsetenv("TZDIR");
    Beside beside;
    plan_beside(
        "America/New_York", in_tzdir,
        [](unsigned round) {
            const std::string name = "DRAV_OLD_" + std::to_string(round % 100);
            unsetenv(name.c_str());
            setenv(name.c_str(), "1", 1);
        },
        beside);
    setenv("TZDIR", kZoneData, 1);
    for (int i = 0; i < 100; ++i) unsetenv(("DRAV_OLD_" + std::to_string(i)).c_str());
    EXPECT_GT(beside.plans.load(), 0);
    EXPECT_EQ(beside.differing.load(), 0);
    EXPECT_EQ(beside.refused.load(), 0);
}

}  // namespace
