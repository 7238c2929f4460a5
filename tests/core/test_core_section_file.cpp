// Section files through the core interface: round trips, section handling, results and error
// codes, refused files, and the atomic replacement (mode, owner, full disk, symlinks, crashes).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../core/core_private.h"  // the SZHASH layout, to list a hash's pairs in order
#include "dravcore.h"
#include "support.h"

namespace {

using drav::test::clear_error;
using drav::test::read_file;
using drav::test::stat_of;
using drav::test::write_file;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// A hash that frees itself.
struct Hash {
    // Stays null until a constructor or a read fills it; its address goes to DLIBCFileGetSection,
    // which is expected to leave it null when the section is absent.
    SZHASH *h = nullptr;
    Hash() = default;
    explicit Hash(const Pairs &pairs) {
        h = DLIBCSzHashAlloc(0);
        // The setter takes the address of h, so h may point elsewhere after a call; keep no copy
        // of it across the loop.
        for (const auto &[k, v] : pairs)
            EXPECT_EQ(DLIBCSzHashSetValue(&h, k.c_str(), v.c_str()), 0);
    }
    ~Hash() { DLIBCSzHashFree(h); }
    // A copy would hold the same pointer, and the two destructors would free one hash twice.
    Hash(const Hash &) = delete;
    Hash &operator=(const Hash &) = delete;
    // Copies the pairs in stored order. A null hash and an empty one both give an empty list, so a
    // test that must tell them apart looks at h itself.
    Pairs pairs() const { return h ? h->pairs : Pairs{}; }
};

// Returns a set, so comparisons do not depend on readdir's order. A directory that cannot be
// opened gives an empty set, just like one with nothing in it.
std::set<std::string> entries(const std::string &dir) {
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

class SectionFile : public testing::Test {
protected:
    // A directory of each case's own, so that the cases also run one after another in one
    // process.
    void SetUp() override {
        dir_ = std::string("/tmp/") + testing::UnitTest::GetInstance()->current_test_info()->name();
        path_ = dir_ + "/file";
        // The directory must not exist yet: a leftover one fails the case here, so the directory
        // listings checked later hold only what the case made.
        ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
        clear_error();
    }

    // Writes pairs as the whole content of the section, to path_ when path is empty. The raw
    // result is passed back, 1 for a write and -1 for a refusal, so callers have to check it.
    int set(const std::string &section, const Pairs &pairs, const std::string &path = "") {
        Hash hash(pairs);
        return DLIBCFileSetSection((path.empty() ? path_ : path).c_str(), section.c_str(), nullptr,
                                   hash.h, 0);
    }
    // The pairs of a section, expecting a read with result want.
    Pairs get(const std::string &section, int want = 1) {
        // A fresh hash for each read, so the returned pairs can only come from the file.
        Hash hash;
        EXPECT_EQ(DLIBCFileGetSection(path_.c_str(), section.c_str(), &hash.h), want) << section;
        return hash.pairs();
    }

    std::string dir_;
    std::string path_;
};

// The hostile section sits between two plain ones, so a byte that broke the line structure would
// also show in its neighbours.
TEST_F(SectionFile, HostileNamesKeysAndValuesRoundTrip) {
    std::string all_bytes;
    // Starts at 1 because names, keys and values pass through the interface as C strings, which a
    // NUL would end.
    for (int c = 1; c < 256; ++c) all_bytes += static_cast<char>(c);
    const std::string hostile[] = {
        "",      " padded ", "a\nb=c",   "[other]\nx=y", "]", "#end 0 00000000",
        "\\x41", "\r\t\x1b", "\xff\xfe", all_bytes,      "=", "\\",
    };
    for (const std::string &text : hostile) {
        SCOPED_TRACE(testing::PrintToString(text));
        // The first round finds no file yet, hence ENOENT is accepted; later rounds drop the file
        // so that each starts with no sections.
        ASSERT_EQ(unlink(path_.c_str()) == 0 || errno == ENOENT, true);
        ASSERT_EQ(set("before", {{"a", "1"}}), 1);
        // Puts the text in the place of a value, of a key and of both. No text in the list is "k",
        // so the three keys stay distinct.
        const Pairs stored{{"k", text}, {text, "v"}, {text + "x", text}};
        ASSERT_EQ(set(text, stored), 1);
        ASSERT_EQ(set("after", {{"z", "2"}}), 1);
        EXPECT_EQ(get(text), stored);
        EXPECT_EQ(get("before"), (Pairs{{"a", "1"}}));
        EXPECT_EQ(get("after"), (Pairs{{"z", "2"}}));
    }
    // Ordinary values stay readable in the file.
    ASSERT_EQ(set("timezone", {{"posixTz", "EST5EDT,M3.2.0,M11.1.0"}}), 1);
    // The newline on both sides shows that the pair fills a line by itself, with nothing escaped.
    EXPECT_NE(read_file(path_).find("\nposixTz=EST5EDT,M3.2.0,M11.1.0\n"), std::string::npos);
}

TEST_F(SectionFile, ReplacingASectionKeepsTheOthersAndTheirOrder) {
    ASSERT_EQ(set("a", {{"x", "1"}}), 1);
    ASSERT_EQ(set("b", {{"old", "1"}, {"kept", "2"}}), 1);
    ASSERT_EQ(set("c", {{"y", "3"}}), 1);
    ASSERT_EQ(set("b", {{"new", "9"}, {"kept", "8"}}), 1);
    ASSERT_EQ(set("d", {}), 1);

    EXPECT_EQ(get("b"), (Pairs{{"new", "9"}, {"kept", "8"}}));  // "old" is gone
    EXPECT_EQ(get("a"), (Pairs{{"x", "1"}}));
    EXPECT_EQ(get("c"), (Pairs{{"y", "3"}}));
    EXPECT_EQ(get("d"), Pairs{});
    std::string text = read_file(path_);
    auto at = [&](const char *line) { return text.find(line); };
    // find gives npos, the largest value, for a missing line, so a comparison alone could pass
    // with its right side absent. The chain up to [d], with the last check that [d] was found,
    // proves that all four lines are there.
    EXPECT_LT(at("[a]\n"), at("[b]\n"));
    EXPECT_LT(at("[b]\n"), at("[c]\n"));
    EXPECT_LT(at("[c]\n"), at("[d]\n"));
    EXPECT_NE(at("[d]\n"), std::string::npos);
}

// Tells the three read results apart: -1 for a failure with an error code, 0 for an absent section
// and 1 for a present one, even if it has no pairs.
TEST_F(SectionFile, ReadResults) {
    Hash hash;
    EXPECT_EQ(DLIBCFileGetSection(path_.c_str(), "s", &hash.h), -1);  // no file
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_NOT_FOUND);
    EXPECT_EQ(DLIBCFileGetSection("/tmp/no/such/dir/file", "s", &hash.h), -1);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_NOT_FOUND);
    EXPECT_EQ(hash.h, nullptr);

    ASSERT_EQ(set("s", {{"k", "new"}, {"l", "2"}}), 1);
    ASSERT_EQ(set("empty", {}), 1);
    EXPECT_EQ(DLIBCFileGetSection(path_.c_str(), "absent", &hash.h), 0);
    EXPECT_EQ(hash.h, nullptr);  // an absent section allocates nothing
    EXPECT_EQ(DLIBCFileGetSection(path_.c_str(), "empty", &hash.h), 1);
    ASSERT_NE(hash.h, nullptr);  // a present section always yields a hash
    EXPECT_EQ(hash.pairs(), Pairs{});

    // Pairs are added to a hash the caller already holds.
    Hash held(Pairs{{"k", "old"}, {"mine", "1"}});
    EXPECT_EQ(DLIBCFileGetSection(path_.c_str(), "s", &held.h), 1);
    // "k" takes the new value but keeps its first place, "mine" is untouched, and "l" comes last
    // because it is new to the hash.
    EXPECT_EQ(held.pairs(), (Pairs{{"k", "new"}, {"mine", "1"}, {"l", "2"}}));
}

TEST_F(SectionFile, RefusedArgumentsTouchNothing) {
    Hash hash(Pairs{{"k", "v"}});
    SZHASH *out = nullptr;
    const char *p = path_.c_str();
    // Each call has one bad argument and is otherwise valid, so a refusal points at that argument.
    // The paths ending in "/" and "/.." name no file to write.
    const int results[] = {
        DLIBCFileGetSection(nullptr, "s", &out),
        DLIBCFileGetSection(p, nullptr, &out),
        DLIBCFileGetSection(p, "s", nullptr),
        DLIBCFileSetSection(nullptr, "s", nullptr, hash.h, 0),
        DLIBCFileSetSection(p, nullptr, nullptr, hash.h, 0),
        DLIBCFileSetSection(p, "s", "", hash.h, 0),
        DLIBCFileSetSection(p, "s", nullptr, nullptr, 0),
        DLIBCFileSetSection(p, "s", nullptr, hash.h, 1),
        DLIBCFileSetSection((dir_ + "/").c_str(), "s", nullptr, hash.h, 0),
        DLIBCFileSetSection((dir_ + "/..").c_str(), "s", nullptr, hash.h, 0),
        DLIBCFileAddSection(nullptr, "s", hash.h, 0),
        DLIBCFileAddSection(p, nullptr, hash.h, 0),
        DLIBCFileAddSection(p, "s", nullptr, 0),
        DLIBCFileAddSection(p, "s", hash.h, 2),
    };
    for (std::size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i], -1) << i;
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(entries(dir_).empty());
}

// A file above the size limit could never be read again, with every section in it.
TEST_F(SectionFile, AChangeThatWouldOutgrowTheSizeLimitIsRefused) {
    ASSERT_EQ(set("s", {{"k", "v"}}), 1);
    const std::string before = read_file(path_);
    // The value alone is 16 MiB, so the lines around it push the file over the limit.
    Hash big(Pairs{{"k", std::string(16 << 20, 'v')}});
    EXPECT_EQ(DLIBCFileSetSection(path_.c_str(), "big", nullptr, big.h, 0), -1);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    // Without this, the code left by the refused set would satisfy the check after the add.
    clear_error();
    EXPECT_EQ(DLIBCFileAddSection(path_.c_str(), "big", big.h, 0), -1);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    EXPECT_EQ(read_file(path_), before);
    EXPECT_EQ(entries(dir_), std::set<std::string>{"file"});
}

// The limit itself is allowed, on write and on read; one byte more is refused.
TEST_F(SectionFile, AFileExactlyAtTheSizeLimitIsWrittenAndRead) {
    constexpr std::size_t kLimit = 16u << 20;
    ASSERT_EQ(set("s", {{"k", "v"}}), 1);
    // The closing line's length field has the same number of digits for all sizes near the limit.
    ASSERT_EQ(set("s", {{"k", std::string(kLimit - 100, 'v')}}), 1);
    const std::size_t near = static_cast<std::size_t>(stat_of(path_)->st_size);
    // Adds the bytes still lacking to the first length. In the format the unit tests spell out,
    // the text around the value takes 47 bytes: 17 for the first line, 4 for "[s]", 3 for "k=" and
    // its newline, 23 for the closing line. So near is 16777163, 53 bytes are lacking, and the
    // value grows from 16777116 to 16777169.
    const std::string exact(kLimit - 100 + (kLimit - near), 'v');
    ASSERT_EQ(set("s", {{"k", exact}}), 1);
    EXPECT_EQ(static_cast<std::size_t>(stat_of(path_)->st_size), kLimit);
    EXPECT_EQ(get("s"), (Pairs{{"k", exact}}));
    const std::string before = read_file(path_);
    clear_error();
    EXPECT_EQ(set("s", {{"k", exact + "v"}}), -1);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    EXPECT_EQ(read_file(path_), before);
}

TEST_F(SectionFile, AddSectionAddsOnceAndNeverRewrites) {
    Hash first(Pairs{{"k", "v"}});
    EXPECT_EQ(DLIBCFileAddSection(path_.c_str(), "s", first.h, 0), 1);  // creates the file
    EXPECT_EQ(get("s"), (Pairs{{"k", "v"}}));
    // A replacement puts a new file under the name, with another inode, so an unchanged number
    // after the next add shows that the file was left alone.
    ino_t inode = stat_of(path_)->st_ino;

    Hash other(Pairs{{"other", "x"}});
    EXPECT_EQ(DLIBCFileAddSection(path_.c_str(), "s", other.h, 0), 0);
    EXPECT_EQ(stat_of(path_)->st_ino, inode);  // the file was not replaced
    EXPECT_EQ(get("s"), (Pairs{{"k", "v"}}));

    // A default Hash holds a null pointer, which is refused as a bad argument; a section without
    // pairs needs an allocated, empty hash.
    Hash empty;
    empty.h = DLIBCSzHashAlloc(0);
    EXPECT_EQ(DLIBCFileAddSection(path_.c_str(), "t", empty.h, 0), 1);
    EXPECT_EQ(get("t"), Pairs{});
    EXPECT_EQ(get("s"), (Pairs{{"k", "v"}}));
}

TEST_F(SectionFile, CorruptFilesAreReportedAndNeverReplaced) {
    ASSERT_EQ(set("s", {{"key", "value"}, {"other", "x"}}), 1);
    const std::string good = read_file(path_);
    std::string flipped = good;
    // Changes one letter of the value and no length, so only the checksum can give it away.
    flipped[flipped.find("value")] = 'V';
    // An existing file of zero bytes counts as corrupt, not as a file without sections. The binary
    // text needs its explicit length of 6, since it begins with a NUL.
    const std::pair<const char *, std::string> cases[] = {
        {"empty", ""},
        {"garbage", "key=value\n"},
        {"binary", std::string("\0\1\2\3\xff\n", 6)},
        {"cut at a line", good.substr(0, good.find("other="))},
        {"cut mid-line", good.substr(0, good.find("alue"))},
        {"bad checksum", flipped},
        {"too large", good + std::string((16 << 20) + 1, 'x')},
    };
    Hash hash(Pairs{{"k", "v"}});
    for (const auto &[what, text] : cases) {
        SCOPED_TRACE(what);
        write_file(path_, text);
        SZHASH *out = nullptr;
        EXPECT_EQ(DLIBCFileGetSection(path_.c_str(), "s", &out), -1);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_CORRUPT);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(DLIBCFileSetSection(path_.c_str(), "s", nullptr, hash.h, 0), -1);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_CORRUPT);
        // The section is new to the file, yet the add must fail as well: writing it would replace
        // contents that could not be read.
        EXPECT_EQ(DLIBCFileAddSection(path_.c_str(), "new", hash.h, 0), -1);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_CORRUPT);
        // Comparing inside EXPECT_TRUE keeps a failure from printing the text, which exceeds 16
        // MiB in the last case.
        EXPECT_TRUE(read_file(path_) == text);
        EXPECT_EQ(entries(dir_), std::set<std::string>{"file"});
    }
}

TEST_F(SectionFile, NeverFollowsASymlinkOrReadsANonRegularFile) {
    const std::string target = dir_ + "/target";
    ASSERT_EQ(set("s", {{"k", "v"}}, target), 1);
    const std::string before = read_file(target);
    ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
    // The link's target does not exist; a write that followed the link would create it, and the
    // directory listing at the end would show it.
    const std::string dangling = dir_ + "/dangling";
    ASSERT_EQ(symlink((dir_ + "/made-through-link").c_str(), dangling.c_str()), 0);
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);  // opening it for reading must not block
    const std::string directory = dir_ + "/directory";
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);

    Hash hash(Pairs{{"k", "changed"}});
    for (const std::string &path : {path_, dangling, fifo, directory}) {
        SCOPED_TRACE(path);
        SZHASH *out = nullptr;
        EXPECT_EQ(DLIBCFileGetSection(path.c_str(), "s", &out), -1);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_IO);
        EXPECT_EQ(DLIBCFileSetSection(path.c_str(), "s", nullptr, hash.h, 0), -1);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_IO);
        EXPECT_EQ(DLIBCFileAddSection(path.c_str(), "t", hash.h, 0), -1);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_IO);
    }
    // A write that replaced the link by a regular file would leave the target intact too, so the
    // link itself is checked.
    EXPECT_TRUE(S_ISLNK(stat_of(path_)->st_mode));
    EXPECT_EQ(read_file(target), before);
    EXPECT_EQ(entries(dir_),
              (std::set<std::string>{"file", "target", "dangling", "fifo", "directory"}));
}

TEST_F(SectionFile, ReplacementKeepsModeAndOwnerAndLeavesNoTemporaryFile) {
    // Under this mask a plain creation with 0644 would end up as 0600, so the expected 0644 shows
    // that the mask has no say.
    mode_t old_mask = umask(077);
    ASSERT_EQ(set("s", {{"k", "1"}}), 1);
    umask(old_mask);
    EXPECT_EQ(stat_of(path_)->st_mode & 07777, 0644u);  // whatever the umask

    // Differs from the 0644 of a new file, so a replacement that fell back to the default mode
    // would be noticed.
    ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
    // Giving a file to another user takes privileges. Without them the rest of the case is
    // skipped, the check of the kept mode included.
    if (chown(path_.c_str(), 1234, 5678) != 0) GTEST_SKIP() << "cannot give the file away";
    ino_t inode = stat_of(path_)->st_ino;
    ASSERT_EQ(set("s", {{"k", "2"}}), 1);
    auto st = stat_of(path_);
    EXPECT_NE(st->st_ino, inode);  // replaced, not rewritten in place
    EXPECT_EQ(st->st_mode & 07777, 0640u);
    EXPECT_EQ(st->st_uid, 1234u);
    EXPECT_EQ(st->st_gid, 5678u);
    EXPECT_EQ(get("s"), (Pairs{{"k", "2"}}));
    EXPECT_EQ(entries(dir_), std::set<std::string>{"file"});
}

TEST_F(SectionFile, AFullDiskLeavesTheOldFileAndNoTemporaryFile) {
    const std::string small = "/tmp/small";
    ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
    // Needs the right to mount; a file system of 64 KiB can be filled at once without touching the
    // real disk.
    ASSERT_EQ(mount("drav-test", small.c_str(), "tmpfs", 0, "size=64k"), 0) << strerror(errno);
    const std::string path = small + "/file";
    ASSERT_EQ(set("s", {{"k", "old"}}, path), 1);
    const std::string before = read_file(path);

    int filler = open((small + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(filler, 0);
    std::string block(4096, 'f');
    // Whole blocks first, then single bytes, so that no remainder smaller than a block stays free.
    for (std::size_t size : {block.size(), std::size_t{1}})
        while (write(filler, block.data(), size) > 0) {
        }
    close(filler);

    // Cleared so that the ENOSPC checked below comes from the failed write and not from the filler
    // loop.
    errno = 0;
    EXPECT_EQ(set("s", {{"k", std::string(16384, 'n')}}, path), -1);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_IO);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(entries(small), (std::set<std::string>{"file", "filler"}));
    // Works only because filler was closed above; an open file would keep the mount busy.
    EXPECT_EQ(umount(small.c_str()), 0);
}

// A writer killed at any instant leaves the old file or the new one, whole.
TEST_F(SectionFile, AWriterKilledAtAnyInstantLeavesAWholeFile) {
    // The versions differ in length, in pairs and in every payload byte, so a mixture of the two
    // equals neither.
    const Pairs versions[] = {
        {{"version", "a"}, {"payload", std::string(3000, 'a')}},
        {{"version", "b"}, {"extra", "1"}, {"payload", std::string(9000, 'b')}},
    };
    ASSERT_EQ(set("kept", {{"k", "v"}}), 1);
    ASSERT_EQ(set("s", versions[0]), 1);
    // The fixed seed repeats the same delays in each run; where the kill lands in the write still
    // varies with scheduling.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delay_us(0, 3000);
    for (int round = 0; round < 100; ++round) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child never leaves this loop by itself, so it cannot return into the test
            // framework; the parent's SIGKILL ends it.
            for (unsigned i = 0;; ++i) {
                Hash hash(versions[i % 2]);
                DLIBCFileSetSection(path_.c_str(), "s", nullptr, hash.h, 0);
            }
        }
        usleep(static_cast<useconds_t>(delay_us(random)));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // Proves that the child was still writing when killed, and had not crashed out of the loop
        // by an exit.
        ASSERT_TRUE(WIFSIGNALED(status));

        Pairs read = get("s");
        EXPECT_TRUE(read == versions[0] || read == versions[1]) << "round " << round;
        EXPECT_EQ(get("kept"), (Pairs{{"k", "v"}}));
    }
    // Whatever temporary files the kills left, the next write clears them, so that the
    // directory can still be removed; other files stay.
    write_file(dir_ + "/.file.tmp-0123456789abcdef", "half a file");
    // Has the prefix of a temporary file but not the ending of sixteen hex digits that the one
    // above has, so the sweep must spare it.
    write_file(dir_ + "/.file.tmp-notastalename", "x");
    ASSERT_EQ(set("s", versions[0]), 1);
    EXPECT_EQ(entries(dir_), (std::set<std::string>{"file", ".file.tmp-notastalename"}));
}

// Writers that do not exclude each other (two threads on one file, two processes on two files
// whose names share their first 200 bytes) never take a live temporary file for a dead one.
TEST_F(SectionFile, ConcurrentWritersNeverSweepEachOthersTemporaries) {
    constexpr int kWrites = 1000;
    // Returns the number of failed writes instead of asserting, so that a thread can store it and
    // a child process can turn it into its exit status.
    auto write_many = [](const std::string &path) {
        int failed = 0;
        for (int i = 0; i < kWrites; ++i) {
            Hash hash({{"i", std::to_string(i)}, {"payload", std::string(500, 'p')}});
            if (DLIBCFileSetSection(path.c_str(), "s", nullptr, hash.h, 0) != 1) ++failed;
        }
        return failed;
    };
    // Each thread writes its own element, and both are read only after the joins, so no lock is
    // needed.
    int thread_failures[2] = {};
    std::thread first([&] { thread_failures[0] = write_many(path_); });
    std::thread second([&] { thread_failures[1] = write_many(path_); });
    // Both threads must be finished before the forks below: a child gets only the forking thread,
    // and a lock held by another one would stay locked in it.
    first.join();
    second.join();
    EXPECT_EQ(thread_failures[0] + thread_failures[1], 0);

    const std::string shared(200, 'x');
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
        const std::string path = dir_ + "/" + shared + std::to_string(i);
        children[i] = fork();
        ASSERT_GE(children[i], 0);
        // _exit keeps the child from running the parent's exit handlers. A status carries only 8
        // bits, so 256 failures would read as 0 without the cap at 255.
        if (children[i] == 0) _exit(std::min(write_many(path), 255));
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "failed writes: " << WEXITSTATUS(status);
    }
    // A leftover temporary file of any of the four writers would appear here as an extra name.
    EXPECT_EQ(entries(dir_), (std::set<std::string>{"file", shared + "0", shared + "1"}));
}

}  // namespace
