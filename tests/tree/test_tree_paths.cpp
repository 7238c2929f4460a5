// Store layout: pair paths and the component rule, the directory step with its owners and
// modes, section files, and symlinks below a root.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravretention.h"
#include "store_support.h"
#include "support.h"

namespace {

using namespace drav::test;

// Tests that use this path count on it being absent when they start: some make it with a plain
// mkdir that must succeed, and one expects that it never appears.
constexpr const char *kRoot = "/tmp/r";

// Takes over the string: it is copied and then released, so the caller must not use the pointer
// again. Null becomes the text "(null)", which lets a refused call be compared with a table entry
// like any other result.
std::string take(char *core_string) {
    std::string text = core_string ? core_string : "(null)";
    DLIBCStrPut(core_string);
    return text;
}

// The ASSERT leaves only this helper, so a missing directory is recorded as a failure and the
// calling test carries on.
void expect_dir(const std::string &path, mode_t mode) {
    SCOPED_TRACE(path);
    auto st = stat_of(path);
    ASSERT_TRUE(st);
    // stat_of describes a symlink itself, not its target, so a link to a directory fails here.
    EXPECT_TRUE(S_ISDIR(st->st_mode));
    // The mask keeps the setuid, setgid and sticky bits, so an unexpected one of these fails the
    // comparison too.
    EXPECT_EQ(st->st_mode & 07777, mode);
    EXPECT_EQ(st->st_uid, 0u);
    EXPECT_EQ(st->st_gid, 0u);
}

TEST(RetentionPaths, ComposeThePartsUnchangedAndApplyTheComponentRule) {
    struct Case {
        const char *root, *prefix, *name, *file;
        // Composed without the file, so a row with a bad file still has a directory: file ".."
        // gives "/r/p/n" here and a refusal for path.
        const char *dir;   // "(null)" when refused
        const char *path;  // "(null)" when refused
    };
    // The rows refuse a null part, and a component that is ".", ".." or holds a slash. Empty
    // components, "..." and blanks pass unchanged. The root is not held to the component rule:
    // "/r/" keeps its slash and gives "/r//p/n", and "" gives "/p/n".
    const Case cases[] = {
        {"/r", "p", "n", "policy", "/r/p/n", "/r/p/n/policy"},
        {"/r/", "p", "n", "timezone", "/r//p/n", "/r//p/n/timezone"},
        {"/r", "p", "", "policy", "/r/p/", "/r/p//policy"},
        {"/r", "", "n", "", "/r//n", "/r//n/"},
        {"", "p", "n", "f", "/p/n", "/p/n/f"},
        {"/r", "...", " n ", ".f", "/r/.../ n ", "/r/.../ n /.f"},
        {"/r", "a/b", "n", "f", "(null)", "(null)"},
        {"/r", "p", ".", "f", "(null)", "(null)"},
        {"/r", "p", "..", "f", "(null)", "(null)"},
        {"/r", "..", "n", "f", "(null)", "(null)"},
        {"/r", "p", "n/", "f", "(null)", "(null)"},
        {"/r", "p", "n", "..", "/r/p/n", "(null)"},
        {"/r", "p", "n", "x/y", "/r/p/n", "(null)"},
        {nullptr, "p", "n", "f", "(null)", "(null)"},
        {"/r", nullptr, "n", "f", "(null)", "(null)"},
        {"/r", "p", nullptr, "f", "(null)", "(null)"},
        {"/r", "p", "n", nullptr, "/r/p/n", "(null)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.root ? c.root : "null") << " | " << (c.prefix ? c.prefix : "null")
                     << " | " << (c.name ? c.name : "null") << " | " << (c.file ? c.file : "null"));
        clear_error();
        EXPECT_EQ(take(DRAVRETENTIONConfigDirGet(c.root, c.prefix, c.name)), c.dir);
        // Success must leave the error at 0, not merely return a string. The std::string makes
        // this a comparison of text rather than of pointers.
        EXPECT_EQ(DLIBCErrGet(), std::string(c.dir) == "(null)" ? CORE_ERR_BAD_ARGUMENT : 0);
        // In a row where both calls are refused, the first call's error would otherwise pass for
        // the second's.
        clear_error();
        EXPECT_EQ(take(DRAVRETENTIONConfigFileGet(c.root, c.prefix, c.name, c.file)), c.path);
        EXPECT_EQ(DLIBCErrGet(), std::string(c.path) == "(null)" ? CORE_ERR_BAD_ARGUMENT : 0);
    }
}

TEST(RetentionDirectories, CreatesTheThreeDirectoriesUnderTheStoreRoot) {
    // The mask belongs to the process and outlives a test; this one leaves 077 behind. Tests that
    // check the mode of something newly created therefore set their own first.
    umask(022);
    ASSERT_EQ(DRAVRETENTIONEnsureConfigDirectories(kStoreRoot, "p", "n"), 0);
    expect_dir(kStoreRoot, 0755);
    expect_dir(std::string(kStoreRoot) + "/p", 0755);
    expect_dir(std::string(kStoreRoot) + "/p/n", 0755);
    // Creation honours the mask, and no mode change follows.
    umask(077);
    // Only "m" is new here. It comes out as 0700 under mask 077, while the existing "p" must stay
    // at 0755.
    ASSERT_EQ(DRAVRETENTIONEnsureConfigDirectories(kStoreRoot, "p", "m"), 0);
    expect_dir(std::string(kStoreRoot) + "/p/m", 0700);
    expect_dir(std::string(kStoreRoot) + "/p", 0755);
}

TEST(RetentionDirectories, ExistingDirectoriesKeepTheirModeAndAreReowned) {
    for (auto [path, mode] : {std::pair<const char *, mode_t>{"/tmp/r", 0700},
                              {"/tmp/r/p", 0750},
                              {"/tmp/r/p/n", 0711}}) {
        ASSERT_EQ(mkdir(path, 0), 0);
        // chmod ignores the mask, whereas a mode given to mkdir is cut by it: under 077, 0711
        // would become 0700. Three different modes also show up a mode copied from one level to
        // another.
        ASSERT_EQ(chmod(path, mode), 0);
        ASSERT_EQ(chown(path, 12345, 12346), 0);
    }
    ASSERT_EQ(DRAVRETENTIONEnsureConfigDirectories(kRoot, "p", "n"), 0);
    expect_dir("/tmp/r", 0700);
    expect_dir("/tmp/r/p", 0750);
    expect_dir("/tmp/r/p/n", 0711);
}

TEST(RetentionDirectories, EmptyComponentsNameTheDirectoryTheyStandIn) {
    umask(022);
    ASSERT_EQ(mkdir(kRoot, 0755), 0);
    // A foreign owner makes the owner check in expect_dir meaningful, since a directory made by
    // root would pass it without being re-owned.
    ASSERT_EQ(chown(kRoot, 12345, 12345), 0);
    // With both components empty, the composed paths all lead back to the root, so it is re-owned
    // and gains no entry.
    ASSERT_EQ(DRAVRETENTIONEnsureConfigDirectories(kRoot, "", ""), 0);
    expect_dir(kRoot, 0755);
    EXPECT_TRUE(entries(kRoot).empty());

    ASSERT_EQ(DRAVRETENTIONEnsureConfigDirectories(kRoot, "p", ""), 0);
    ASSERT_EQ(chown("/tmp/r/p", 12345, 12345), 0);
    // The second call meets an existing "p" with a foreign owner, so it has to re-own it rather
    // than create it.
    ASSERT_EQ(DRAVRETENTIONEnsureConfigDirectories(kRoot, "p", ""), 0);
    expect_dir("/tmp/r/p", 0755);
    EXPECT_TRUE(entries("/tmp/r/p").empty());

    // "/tmp/r//n" is the same place as "/tmp/r/n", so the name directory lands directly in the
    // root.
    ASSERT_EQ(DRAVRETENTIONEnsureConfigDirectories(kRoot, "", "n"), 0);
    expect_dir("/tmp/r/n", 0755);
}

TEST(RetentionDirectories, FailuresStopTheSequenceAndKeepWhatWasMade) {
    umask(022);
    // The root's parent is never created.
    EXPECT_EQ(DRAVRETENTIONEnsureConfigDirectories("/tmp/missing/r", "p", "n"), -1);
    EXPECT_FALSE(exists("/tmp/missing"));

    // A prefix that cannot be created: the root made just before stays, nothing else appears.
    const std::string long_prefix(300, 'x');
    // 300 characters satisfy the component rule but exceed the 255 bytes that Linux file systems
    // commonly allow for a name, so the failure comes only when the directory is made, after the
    // root.
    EXPECT_EQ(DRAVRETENTIONEnsureConfigDirectories(kRoot, long_prefix.c_str(), "n"), -1);
    expect_dir(kRoot, 0755);
    EXPECT_TRUE(entries(kRoot).empty());

    // A regular file at the root counts as present and is re-owned; the prefix then fails.
    write_file("/tmp/file-root", "x", 0600);
    ASSERT_EQ(chown("/tmp/file-root", 12345, 12345), 0);
    // Nothing can be created below a regular file, so the prefix step fails. The uid of 0 checked
    // next shows that the root step had already run.
    EXPECT_EQ(DRAVRETENTIONEnsureConfigDirectories("/tmp/file-root", "p", "n"), -1);
    EXPECT_EQ(stat_of("/tmp/file-root")->st_uid, 0u);
    EXPECT_EQ(read_file("/tmp/file-root"), "x");
}

TEST(RetentionDirectories, BadArgumentsAreRefusedBeforeAnythingIsCreated) {
    struct Case {
        const char *root, *prefix, *name;
    };
    for (const Case &c : {Case{nullptr, "p", "n"}, Case{kRoot, nullptr, "n"},
                          Case{kRoot, "p", nullptr}, Case{kRoot, "a/b", "n"}, Case{kRoot, "p", "."},
                          Case{kRoot, "p", ".."}, Case{kRoot, ".", "n"}}) {
        clear_error();
        EXPECT_EQ(DRAVRETENTIONEnsureConfigDirectories(c.root, c.prefix, c.name), -1);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    }
    // Some cases have a valid root and prefix and only a bad name. The root's absence shows that
    // all components are checked before the first directory is made.
    EXPECT_FALSE(exists(kRoot));
}

// A directory outside the root that a planted symlink points to, owned by someone else; the
// directory calls re-own what they make, so its group is checked too.
class OutsideDirectory : public OutsideTarget {
protected:
    void expect_untouched() {
        // The base class's checks still run; the qualified name is needed because this method
        // hides the inherited one, and an unqualified call would recurse.
        OutsideTarget::expect_untouched();
        auto st = stat_of(kOutside);
        ASSERT_TRUE(st);
        EXPECT_EQ(st->st_gid, 12345u);
    }
};

TEST_F(OutsideDirectory, SymlinksAtPrefixOrNameAreNotFollowed) {
    struct Case {
        const char *root, *make, *link_at;
    };
    // Case stores bare pointers, so these strings must outlive the table that points into them.
    const std::string store_prefix = std::string(kStoreRoot) + "/p";
    const std::string store_name = store_prefix + "/n";
    // make: the prefix made before the symlink is planted ("" for none).
    for (const Case &c : {Case{"/tmp/r1", "", "/tmp/r1/p"}, Case{"/tmp/r2", "p", "/tmp/r2/p/n"},
                          Case{kStoreRoot, "", store_prefix.c_str()}}) {
        SCOPED_TRACE(c.link_at);
        // The empty name stops the layout short of the link's place: make "" creates only the
        // root, leaving "p" free, and make "p" leaves "n" free.
        ASSERT_EQ(DRAVRETENTIONEnsureConfigDirectories(c.root, c.make, ""), 0);
        ASSERT_EQ(symlink(kOutside, c.link_at), 0);
        EXPECT_EQ(DRAVRETENTIONEnsureConfigDirectories(c.root, "p", "n"), -1);
        expect_untouched();
        // This reads the owner of the link itself, which the test created as root; the target's
        // owner is covered by expect_untouched.
        EXPECT_EQ(stat_of(c.link_at)->st_uid, 0u);  // left as it was
    }
    // The last case left a link at the store's prefix. It has to go before a real "p" can be made
    // there to hold a link at the name.
    ASSERT_EQ(unlink(store_prefix.c_str()), 0);
    ASSERT_EQ(DRAVRETENTIONEnsureConfigDirectories(kStoreRoot, "p", ""), 0);
    ASSERT_EQ(symlink(kOutside, store_name.c_str()), 0);
    EXPECT_EQ(DRAVRETENTIONEnsureConfigDirectories(kStoreRoot, "p", "n"), -1);
    expect_untouched();
}

TEST_F(OutsideDirectory, TheRootItselfMayBeASymlink) {
    umask(022);
    ASSERT_EQ(symlink(kOutside, kRoot), 0);
    ASSERT_EQ(DRAVRETENTIONEnsureConfigDirectories(kRoot, "p", "n"), 0);
    expect_dir("/tmp/outside/p/n", 0755);
    // The target is re-owned through the link, unlike for links at the prefix or name, so
    // expect_untouched does not apply in this test.
    EXPECT_EQ(stat_of(kOutside)->st_uid, 0u);
}

TEST_F(OutsideDirectory, SectionFileSymlinkIsNotFollowed) {
    write_file("/tmp/outside/policy", "keep", 0666);
    // Both the owner and mode 0666 differ from the root and 0644 that the section call applies, so
    // following the link would show in either.
    ASSERT_EQ(chown("/tmp/outside/policy", 12345, 12345), 0);
    ASSERT_EQ(DRAVRETENTIONEnsureConfigDirectories(kRoot, "p", "n"), 0);
    ASSERT_EQ(symlink("/tmp/outside/policy", "/tmp/r/p/n/policy"), 0);
    SZHASH *hash = DLIBCSzHashAlloc(0);
    DRAVRETENTIONEnsureSection("/tmp/r/p/n/policy", "policy", hash);  // any result
    DLIBCSzHashFree(hash);
    auto st = stat_of("/tmp/outside/policy");
    ASSERT_TRUE(st);
    EXPECT_EQ(st->st_uid, 12345u);
    EXPECT_EQ(st->st_mode & 07777, 0666u);
    EXPECT_EQ(read_file("/tmp/outside/policy"), "keep");
}

TEST(RetentionSection, CreatesOrFixesTheFileWithMode0644AndOwnerRoot) {
    // A file created under this mask alone would end up as 0600 at most. Finding 0644 below shows
    // that the mode is set regardless of the mask, unlike for directories.
    umask(077);
    ASSERT_EQ(DRAVRETENTIONEnsureConfigDirectories(kRoot, "p", "n"), 0);
    const char *path = "/tmp/r/p/n/policy";
    SZHASH *hash = DLIBCSzHashAlloc(0);
    ASSERT_NE(hash, nullptr);
    // The hash is empty, yet the section must still exist in the file: the lookup at the end of
    // the test finds it.
    ASSERT_EQ(DRAVRETENTIONEnsureSection(path, "policy", hash), 0);
    auto st = stat_of(path);
    ASSERT_TRUE(st);
    EXPECT_TRUE(S_ISREG(st->st_mode));
    EXPECT_EQ(st->st_mode & 07777, 0644u);

    // An existing file that holds the section, with another mode and owner.
    ASSERT_EQ(chmod(path, 0600), 0);
    ASSERT_EQ(chown(path, 12345, 12345), 0);
    ASSERT_EQ(DRAVRETENTIONEnsureSection(path, "policy", hash), 0);
    st = stat_of(path);
    EXPECT_EQ(st->st_mode & 07777, 0644u);
    EXPECT_EQ(st->st_uid, 0u);
    EXPECT_EQ(st->st_gid, 0u);
    SZHASH *read = nullptr;
    EXPECT_EQ(DLIBCFileGetSection(path, "policy", &read), 1);
    DLIBCSzHashFree(read);
    DLIBCSzHashFree(hash);
}

TEST(RetentionSection, NullArgumentsAreRefusedAndCreateNoFile) {
    SZHASH *hash = DLIBCSzHashAlloc(0);
    // The parent directory exists, so the file's absence at the end comes from the refusal and not
    // from a missing directory.
    ASSERT_EQ(mkdir(kRoot, 0755), 0);
    const char *path = "/tmp/r/policy";
    struct Case {
        const char *path, *section;
        SZHASH *hash;
    };
    for (const Case &c : {Case{path, "policy", nullptr}, Case{nullptr, "policy", hash},
                          Case{path, nullptr, hash}}) {
        clear_error();
        EXPECT_EQ(DRAVRETENTIONEnsureSection(c.path, c.section, c.hash), -1);
        EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    }
    EXPECT_FALSE(exists(path));
    DLIBCSzHashFree(hash);
}

}  // namespace
