// Each store operation cut short by a power loss at each of its changes in turn. The changes
// that the operation makes to the store's file system are recorded as it runs (record_changes)
// and replayed in a model of what a power loss keeps of them (power_cut_model.h); every tree
// that a loss after a change may leave is then written back to the store and read: each must
// read as the state before the operation or the one after it (after it alone once the call
// has returned), each record whole, each pair whole or gone, and every kind of later call must
// work on it and leave nothing behind.
//
// The persistence rules of the model: what a power loss keeps.
//  1. What the store held when the operation began is on disk.
//  2. A file's bytes reach the disk only at an fsync (or fdatasync) of the file. A file whose
//     bytes changed since its last sync (a new file: since it was made) may come back with the
//     bytes of that sync, with any prefix of its bytes now (those tried: none, half, all but
//     the last, all), or with its size now and zeros for bytes (the size reached the disk, the
//     data did not).
//  3. A change to a directory's entries (a file or directory made in it, an entry renamed in it,
//     an entry unlinked or a directory removed) reaches the disk only at an fsync of that
//     directory, which makes all its earlier changes durable. Of the changes not yet synced, any
//     subset may persist that keeps each name's history: a change persists only with every
//     earlier one that touches a name it touches (a temporary's rename never without the
//     temporary's creation), while changes on unrelated names may persist in any order.
//  4. Each directory counts alone: the sync of a file does not persist the file's name, nor the
//     sync of a directory its own entry in its parent or anything in its subdirectories.
//     Whatever the root no longer reaches after the loss (a directory whose entry did not
//     persist, or was removed) is gone with everything it holds.
//  5. A rename is atomic: its entry is at the old name or the new, never at both or neither.
//  6. Modes and owners are not modelled: the rebuilt trees have the store's own (0755, 0644,
//     root). The lock root lies in /tmp, which a boot empties: it is gone after every loss.
// ext4 (data=ordered) and btrfs in their default modes commit metadata in order and never
// show another file's old blocks, so what they keep after a loss is a prefix of all changes,
// with data at most as unsynced as rule 2 allows: every state they can leave is one of these.
// Renames between two directories and exchanges are not covered (the store makes neither);
// the model refuses them rather than guess.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crash_scenarios.h"
#include "hardening.h"
#include "power_cut_model.h"
#include "syscall_recorder.h"

namespace {

using namespace drav::test;
using namespace drav::test::crash;
using namespace drav::test::hardening;

// The file system that holds the store root: the model covers it whole.
constexpr const char *kStoreMount = "/usr/drav/etc";
constexpr std::size_t kStateLimit = 4096;

// Where a state first came from: the number of changes made before the loss, and whether the
// loss may also come after the call returned.
struct Origin {
    std::size_t changes = 0;
    bool returned = false;
};

// Every state that a loss during the operation or after it may leave, with its origin; the
// operation's changes go to changes. settle runs as soon as the recording ends.
std::map<Tree, Origin> cut_states(const Scenario &scenario, const std::function<void()> &settle,
                                  std::vector<FsChange> &changes) {
    std::map<Tree, Origin> states;
    PowerCutModel model(kStoreMount);
    int result = -1;
    changes = record_changes(kStoreMount, [&] { result = scenario.operate(); });
    if (settle) settle();
    EXPECT_EQ(result, 0) << scenario.what << " failed";
    for (std::size_t made = 0; made <= changes.size(); ++made) {
        std::string why;
        if (made > 0 && !model.apply(changes[made - 1], why)) {
            ADD_FAILURE() << scenario.what << ": " << why;
            return states;
        }
        std::set<Tree> trees;
        if (!model.cut_states(kStateLimit, trees)) {
            ADD_FAILURE() << scenario.what << ": more than " << kStateLimit << " states";
            return states;
        }
        for (const Tree &tree : trees) {
            Origin &origin = states.try_emplace(tree, Origin{made, false}).first->second;
            origin.returned = origin.returned || made == changes.size();
        }
    }
    return states;
}

std::string listing(const std::vector<FsChange> &changes, std::size_t made) {
    std::string out;
    for (std::size_t i = 0; i < changes.size(); ++i)
        out += (i < made ? "\n    made: " : "\n    not yet: ") + text(changes[i]);
    return out;
}

// Cuts the operation at each of its changes; returns how many states it may leave. settle, when
// given, ends what the operation left running (past its recording) before any state is read.
std::size_t run_scenario(const Scenario &scenario, const std::function<void()> &settle = {}) {
    wipe_roots();
    scenario.setup();
    if (::testing::Test::HasFatalFailure()) return 0;
    EXPECT_EQ(read_world(), scenario.before) << scenario.what << ": setup";
    std::vector<FsChange> changes;
    const std::map<Tree, Origin> states = cut_states(scenario, settle, changes);
    for (const auto &[tree, origin] : states) {
        write_tree(kStoreMount, tree);
        remove_tree(kLockRoot);
        const World world = read_world();
        const std::string where =
            std::string(scenario.what) + ", a power loss " +
            (origin.returned ? "after the call returned"
                             : "after change " + std::to_string(origin.changes));
        if (origin.returned)
            EXPECT_EQ(world, scenario.after)
                << where << ":" << text(world) << "\nleft:" << text(tree)
                << "\nchanges:" << listing(changes, origin.changes);
        else
            EXPECT_TRUE(world == scenario.before || world == scenario.after)
                << where << ":" << text(world)
                << "\nneither the state before:" << text(scenario.before)
                << "\nnor the one after:" << text(scenario.after) << "\nleft:" << text(tree)
                << "\nchanges:" << listing(changes, origin.changes);
        expect_later_calls_work(where);
        if (::testing::Test::HasFailure()) break;  // one state's report is enough
    }
    return states.size();
}

TEST(PowerCuts, EveryLossDuringOrAfterEveryStoreOperationLeavesTheStateBeforeOrAfter) {
    std::string counts;
    for (const Scenario &scenario : store_scenarios()) {
        const std::size_t states = run_scenario(scenario);
        counts += std::string(counts.empty() ? "" : " ") + "\"" + scenario.what +
                  "\"=" + std::to_string(states);
        if (HasFailure()) return;
    }
    figures("power_cut_states", counts);
}

// A write beside another call's first write that has made a directory on the write's way and
// has not yet synced it into its parent (it is stopped just before that sync, in a thread of its
// own): the write finds the directory there, and once it has returned, every loss keeps its
// record, whatever became of the other call's directory.
TEST(PowerCuts, AWriteThroughADirectoryThatAnotherFirstWriteJustMadeKeepsItsRecord) {
    static thread_local bool stopped_writer = false;
    const std::string prefix = std::string(kStoreRoot) + "/" + kPrefix;
    const World fresh = {{"n", kAbsent}, {"m", kAbsent}};
    const World other_policy = {{"n", kAbsent}, {"m", policy_only(kNew)}};
    struct Case {
        const char *what;
        std::string unsynced;  // the parent whose sync the first write is stopped before
        std::function<int()> write;
        World after;
    };
    const Case cases[] = {
        {"a write beside a first write that made the store root", kStoreMount,
         [] { return DRAVRETENTIONSetPolicyInfo(kPrefix, "m", &kNew); }, other_policy},
        {"a write beside a first write that made the prefix directory", kStoreRoot,
         [] { return DRAVRETENTIONSetPolicyInfo(kPrefix, "m", &kNew); }, other_policy},
        {"a write of the other record beside a first write that made the pair's directory",
         prefix,
         [] { return DRAVRETENTIONSetPolicyTimezone(kPrefix, "n", kNewZone.c_str()); },
         {{"n", {1, {}, 0, kNewZone}}, {"m", kAbsent}}},
    };
    for (const Case &c : cases) {
        std::promise<void> stopped, resume;
        std::shared_future<void> resumed = resume.get_future().share();
        before_each_sync([&, resumed](const std::string &path) {
            if (!stopped_writer || path != c.unsynced) return;
            stopped_writer = false;
            stopped.set_value();
            resumed.wait();
        });
        std::thread first;
        auto operate = [&] {
            std::future<void> at_sync = stopped.get_future();
            first = std::thread([] {
                stopped_writer = true;
                DRAVRETENTIONSetPolicyInfo(kPrefix, "n", &kOld);
            });
            if (at_sync.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
                ADD_FAILURE() << c.what << ": the first write never synced " << c.unsynced;
            return c.write();
        };
        const Scenario scenario{c.what, [] {}, operate, fresh, c.after};
        run_scenario(scenario, [&] {
            resume.set_value();
            first.join();
            before_each_sync({});
        });
        if (HasFailure()) return;
    }
}

}  // namespace
