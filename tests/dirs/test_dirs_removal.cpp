// Deleting dated backups: the removal of a tree by descriptors against what may be planted or
// swapped in it (hard links, symlinks, special files, unreadable directories, a mount, a
// symlink put in a directory's place mid-walk, a depth beyond any descriptor limit), the
// deletion of a listed backup killed before each of its system calls in turn and finished by
// the next run, and the directory's lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dirs/dated_directory.h"
#include "dirs/tree_removal.h"
#include "support.h"
#include "support/tool_support.h"
#include "syscall_recorder.h"
#include "tz_switch.h"

namespace {

using namespace drav::test;
using dravtool::DatedDirectory;
using dravtool::DirectoryIdentity;

std::string fresh_dir() {
    char name[] = "/tmp/dirs-XXXXXX";
    if (mkdtemp(name) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return name;
}

void make_dir(const std::string &path, mode_t mode = 0755) {
    ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path << ": " << std::strerror(errno);
}

// A directory's descriptor and identity, for remove_tree.
struct Parent {
    explicit Parent(const std::string &path) : fd(open(path.c_str(), O_RDONLY | O_DIRECTORY)) {
        EXPECT_GE(fd, 0) << path;
        EXPECT_TRUE(dravtool::directory_identity(fd, &identity));
    }
    ~Parent() { close(fd); }
    int fd;
    DirectoryIdentity identity;
};

// Outside the tree: a directory with a file, and a file with a second name inside the tree.
struct Outside {
    explicit Outside(const std::string &root) : dir(root + "/outside") {
        make_dir(dir);
        write_file(dir + "/keep", "outside");
        write_file(dir + "/linked", "linked");
    }
    void expect_whole() const {
        EXPECT_EQ(read_file(dir + "/keep"), "outside");
        EXPECT_EQ(read_file(dir + "/linked"), "linked");
        EXPECT_EQ(stat_of(dir + "/linked")->st_nlink, 1u) << "a hard link in the tree stays";
    }
    std::string dir;
};

// A tree with an entry of every kind that a backup may hold or someone may plant.
void plant_tree(const std::string &tree, const Outside &outside) {
    make_dir(tree);
    make_dir(tree + "/home");
    make_dir(tree + "/home/user");
    write_file(tree + "/home/user/notes", "n");
    ASSERT_EQ(link((outside.dir + "/linked").c_str(), (tree + "/home/user/hardlink").c_str()), 0);
    ASSERT_EQ(symlink(outside.dir.c_str(), (tree + "/home/to-outside").c_str()), 0);
    ASSERT_EQ(symlink((outside.dir + "/keep").c_str(), (tree + "/home/to-file").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent", (tree + "/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((tree + "/fifo").c_str(), 0600), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/socket", tree.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    close(sock);
    // A device node where this user may make one (not in a user namespace).
    mknod((tree + "/null").c_str(), S_IFCHR | 0600, makedev(1, 3));
    write_file(tree + "/name\nwith newline", "");
    // Unreadable and unwritable, and a file that nobody may write.
    make_dir(tree + "/locked");
    write_file(tree + "/locked/file", "x", 0);
    make_dir(tree + "/locked/inner");
    ASSERT_EQ(chmod((tree + "/locked/inner").c_str(), 0), 0);
    ASSERT_EQ(chmod((tree + "/locked").c_str(), 0), 0);
}

TEST(DirsRemoval, RemovesEveryKindOfEntryAndFollowsNothingOut) {
    const std::string root = fresh_dir();
    const Outside outside(root);
    plant_tree(root + "/tree", outside);
    Parent parent(root);
    std::string why;
    EXPECT_TRUE(dravtool::remove_tree(parent.fd, "tree", parent.identity, &why)) << why;
    EXPECT_FALSE(exists(root + "/tree"));
    outside.expect_whole();
    // What is no directory is unlinked, and a name already gone is no failure.
    write_file(root + "/file", "f");
    EXPECT_TRUE(dravtool::remove_tree(parent.fd, "file", parent.identity, &why)) << why;
    EXPECT_TRUE(dravtool::remove_tree(parent.fd, "file", parent.identity, &why)) << why;
    EXPECT_FALSE(exists(root + "/file"));
}

TEST(DirsRemoval, DepthNeedsNoMoreDescriptorsThanABound) {
    const std::string root = fresh_dir();
    const Outside outside(root);
    std::string path = root + "/tree";
    make_dir(path);
    for (int depth = 0; depth < 300; ++depth) {
        path += "/d";
        make_dir(path);
        if (depth % 50 == 0) {
            ASSERT_EQ(link((outside.dir + "/linked").c_str(), (path + "/l").c_str()), 0);
        }
    }
    write_file(path + "/deepest", "x");
    // In a child whose descriptors are far fewer than the depth.
    const int status = run_in_child([&] {
        const rlimit limit{64, 64};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
        Parent parent(root);
        std::string why;
        if (!dravtool::remove_tree(parent.fd, "tree", parent.identity, &why)) {
            std::fprintf(stderr, "%s\n", why.c_str());
            return 1;
        }
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(exists(root + "/tree"));
    outside.expect_whole();
}

TEST(DirsRemoval, AMountInTheTreeIsLeftWhole) {
    const std::string root = fresh_dir();
    make_dir(root + "/tree");
    make_dir(root + "/tree/a");
    write_file(root + "/tree/a/file", "x");
    make_dir(root + "/tree/mnt");
    ASSERT_EQ(mount("tmpfs", (root + "/tree/mnt").c_str(), "tmpfs", 0, nullptr), 0)
        << std::strerror(errno);
    write_file(root + "/tree/mnt/other", "other file system");
    Parent parent(root);
    std::string why;
    EXPECT_FALSE(dravtool::remove_tree(parent.fd, "tree", parent.identity, &why));
    EXPECT_NE(why.find("tree/mnt: another file system is mounted there"), std::string::npos) << why;
    EXPECT_EQ(read_file(root + "/tree/mnt/other"), "other file system");
    EXPECT_FALSE(exists(root + "/tree/a")) << "what could go went";
    ASSERT_EQ(umount((root + "/tree/mnt").c_str()), 0);
    EXPECT_TRUE(dravtool::remove_tree(parent.fd, "tree", parent.identity, &why)) << why;
}

// A tree that is itself a mount point (a backup directory with a file system of its own):
// nothing of it goes.
TEST(DirsRemoval, ATreeThatIsAMountIsLeftWhole) {
    const std::string root = fresh_dir();
    make_dir(root + "/tree");
    ASSERT_EQ(mount("tmpfs", (root + "/tree").c_str(), "tmpfs", 0, nullptr), 0)
        << std::strerror(errno);
    write_file(root + "/tree/other", "other file system");
    Parent parent(root);
    std::string why;
    EXPECT_FALSE(dravtool::remove_tree(parent.fd, "tree", parent.identity, &why));
    EXPECT_EQ(why, "tree: another file system is mounted there; it is left whole");
    EXPECT_EQ(read_file(root + "/tree/other"), "other file system");
    ASSERT_EQ(umount((root + "/tree").c_str()), 0);
}

// While the walk opens one of two directories, the other is moved out of the tree and a
// symlink to a directory outside is put in its place: the listing had called it a directory.
TEST(DirsRemoval, ASymlinkSwappedInMidWalkIsRemovedNotFollowed) {
    const std::string root = fresh_dir();
    const Outside outside(root);
    const std::string tree = root + "/tree";
    make_dir(tree);
    make_dir(tree + "/a");
    for (const char *name : {"b", "c"}) {
        make_dir(tree + "/a/" + name);
        write_file(tree + "/a/" + name + "/file", name);
    }
    std::string swapped;
    after_each_open([&](const std::string &path) {
        if (!swapped.empty() || (path != tree + "/a/b" && path != tree + "/a/c")) return;
        swapped = path == tree + "/a/b" ? "c" : "b";
        const std::string victim = tree + "/a/" + swapped;
        if (rename(victim.c_str(), (outside.dir + "/moved").c_str()) != 0 ||
            symlink(outside.dir.c_str(), victim.c_str()) != 0)
            ADD_FAILURE() << "swap: " << std::strerror(errno);
    });
    Parent parent(root);
    std::string why;
    const bool removed = dravtool::remove_tree(parent.fd, "tree", parent.identity, &why);
    after_each_open({});
    ASSERT_FALSE(swapped.empty()) << "the walk opened neither directory";
    EXPECT_TRUE(removed) << why;
    EXPECT_FALSE(exists(tree));
    outside.expect_whole();
    EXPECT_EQ(read_file(outside.dir + "/moved/file"), swapped) << "moved out, so not the tree's";
}

// The backups of a directory, listed by a pattern of UTC names.
dravtool::DirectoryListing listing_of(const DatedDirectory &directory) {
    std::string error;
    auto pattern = dravtool::NamePattern::parse("%Y-%m-%d", &error);
    drav::TzSwitch utc("UTC0");
    return directory.list(*pattern);
}

TEST(DirsRemoval, ABackupKilledBeforeEachCallIsNeverListedHalfDeleted) {
    const std::string root = fresh_dir();
    const Outside outside(root);
    bool completed = false;
    for (long k = 1; !completed && k < 500; ++k) {
        const std::string dir = root + "/backups-" + std::to_string(k);
        make_dir(dir);
        plant_tree(dir + "/2024-06-01", outside);
        make_dir(dir + "/2024-06-02");
        const int status = run_in_child([&] {
            DatedDirectory directory("dirs prune", dir, DatedDirectory::Lock::exclusive, 0);
            const auto listing = listing_of(directory);
            if (listing.dated.size() != 2) return 3;
            std::string why;
            crash_before_call(k);
            return directory.remove(listing.dated[0], &why) ? 0 : 1;
        });
        ASSERT_TRUE(status == 0 || status == kCrashExit) << "at call " << k << ": " << status;
        completed = status == 0;
        DatedDirectory directory("dirs prune", dir, DatedDirectory::Lock::exclusive, 0);
        auto listing = listing_of(directory);
        // Either untouched under its name, or under its hidden name only.
        if (exists(dir + "/2024-06-01")) {
            EXPECT_TRUE(listing.leftovers.empty()) << "at call " << k;
            EXPECT_EQ(read_file(dir + "/2024-06-01/home/user/notes"), "n") << "at call " << k;
            ASSERT_EQ(listing.dated.size(), 2u);
            std::string why;
            EXPECT_TRUE(directory.remove(listing.dated[0], &why)) << why;
        } else {
            ASSERT_EQ(listing.dated.size(), 1u) << "at call " << k;
            EXPECT_EQ(listing.dated[0].name, "2024-06-02");
            for (const std::string &leftover : listing.leftovers) {
                EXPECT_EQ(leftover, ".dravretention-deleting.2024-06-01");
                std::string why;
                EXPECT_TRUE(directory.finish(leftover, &why)) << "at call " << k << ": " << why;
            }
        }
        listing = listing_of(directory);
        EXPECT_TRUE(listing.leftovers.empty());
        ASSERT_EQ(listing.dated.size(), 1u) << "at call " << k;
        outside.expect_whole();
    }
    EXPECT_TRUE(completed) << "the deletion never ran to its end";
}

TEST(DirsRemoval, ABackupSwappedAfterItsListingIsLeftAlone) {
    const std::string root = fresh_dir();
    make_dir(root + "/2024-06-01");
    write_file(root + "/2024-06-01/listed", "");
    DatedDirectory directory("dirs prune", root, DatedDirectory::Lock::exclusive, 0);
    const auto listing = listing_of(directory);
    ASSERT_EQ(listing.dated.size(), 1u);
    ASSERT_EQ(rename((root + "/2024-06-01").c_str(), (root + "/elsewhere").c_str()), 0);
    make_dir(root + "/2024-06-01");
    write_file(root + "/2024-06-01/planted", "");
    std::string why;
    EXPECT_FALSE(directory.remove(listing.dated[0], &why));
    EXPECT_NE(why.find("changed after it was listed: it is left alone"), std::string::npos) << why;
    EXPECT_TRUE(exists(root + "/2024-06-01/planted"));
    EXPECT_TRUE(exists(root + "/elsewhere/listed"));
    EXPECT_TRUE(listing_of(directory).leftovers.empty());
}

TEST(DirsRemoval, TheLockKeepsASecondRunOutUntilTheFirstEnds) {
    const std::string dir = fresh_dir();
    auto try_lock = [&](DatedDirectory::Lock lock, unsigned wait) {
        return run_in_child([&] {
            try {
                DatedDirectory second("dirs prune", dir, lock, wait);
                return 0;
            } catch (const dravtool::ToolError &e) {
                const bool said = std::strstr(e.what(), "another run holds the directory's lock");
                return said ? 1 : 2;
            }
        });
    };
    {
        // Another path to the same directory meets the same lock.
        ASSERT_EQ(symlink(dir.c_str(), (dir + "-link").c_str()), 0);
        DatedDirectory first("dirs prune", dir + "-link", DatedDirectory::Lock::exclusive, 0);
        EXPECT_EQ(try_lock(DatedDirectory::Lock::exclusive, 0), 1);
        EXPECT_EQ(try_lock(DatedDirectory::Lock::shared, 1), 1);
        EXPECT_EQ(try_lock(DatedDirectory::Lock::none, 0), 0) << "a listing takes no lock";
    }
    {
        DatedDirectory dry_run("dirs prune", dir, DatedDirectory::Lock::shared, 0);
        EXPECT_EQ(try_lock(DatedDirectory::Lock::shared, 0), 0);
        EXPECT_EQ(try_lock(DatedDirectory::Lock::exclusive, 0), 1);
    }
    EXPECT_EQ(try_lock(DatedDirectory::Lock::exclusive, 0), 0);
    // A wait ends as soon as the holder goes.
    const pid_t holder = start_child([&] {
        DatedDirectory first("dirs prune", dir, DatedDirectory::Lock::exclusive, 0);
        usleep(300 * 1000);
        return 0;
    });
    usleep(100 * 1000);
    EXPECT_EQ(try_lock(DatedDirectory::Lock::exclusive, 30), 0);
    EXPECT_EQ(wait_child(holder), 0);
}

}  // namespace
