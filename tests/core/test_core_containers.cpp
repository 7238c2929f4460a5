// Core strings, hashes, lists and the error record.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "dravcore.h"
#include "support.h"

namespace {

// The last argument is the largest 32-bit unsigned value, which would print as -1 if it were read
// as a signed int. Releasing null must be harmless.
TEST(CoreString, FormatsLikePrintf) {
    char *text = DLIBCStrGet("%s/%d/%lu", "a", -3, 4294967295UL);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "a/-3/4294967295");
    DLIBCStrPut(text);
    DLIBCStrPut(nullptr);
}

TEST(CoreHash, KeepsInsertionOrderAndPlaceOnReplace) {
    SZHASH *hash = DLIBCSzHashAlloc(0);
    ASSERT_NE(hash, nullptr);
    EXPECT_EQ(DLIBCSzHashSetValue(&hash, "b", "1"), 0);
    EXPECT_EQ(DLIBCSzHashSetValue(&hash, "a", "2"), 0);
    EXPECT_EQ(DLIBCSzHashSetValue(&hash, "b", "3"), 0);
    EXPECT_STREQ(DLIBCSzHashGetValue(hash, "b"), "3");
    EXPECT_STREQ(DLIBCSzHashGetValue(hash, "a"), "2");
    EXPECT_EQ(DLIBCSzHashGetValue(hash, "c"), nullptr);
    // A null key is refused with an error code, and the hash stays valid for the caller to free.
    EXPECT_EQ(DLIBCSzHashSetValue(&hash, nullptr, "x"), -1);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_BAD_ARGUMENT);
    DLIBCSzHashFree(hash);
    DLIBCSzHashFree(nullptr);
}

// Setting through a null pointer stores a new hash in it, which the caller then frees. An empty
// value reads back as an empty string, whereas a missing key gives null.
TEST(CoreHash, SetAllocatesAMissingHash) {
    SZHASH *hash = nullptr;
    ASSERT_EQ(DLIBCSzHashSetValue(&hash, "k", ""), 0);
    EXPECT_STREQ(DLIBCSzHashGetValue(hash, "k"), "");
    DLIBCSzHashFree(hash);
}

TEST(CoreList, PushesCopiesAndCounts) {
    SZLIST *list = DLIBCSzListAlloc(0);
    ASSERT_NE(list, nullptr);
    std::string item = "first";
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(DLIBCSzListPush(&list, (item + std::to_string(i)).c_str()), 0);
    EXPECT_EQ(list->count, 100);
    EXPECT_STREQ(DLIBCSzListGet(list, 0), "first0");
    EXPECT_STREQ(DLIBCSzListGet(list, 99), "first99");
    // With 100 items the last index is 99, so 100 is the first one past the end.
    EXPECT_EQ(DLIBCSzListGet(list, 100), nullptr);
    EXPECT_EQ(DLIBCSzListGet(list, -1), nullptr);
    DLIBCSzListFree(list);

    SZLIST *grown = nullptr;
    ASSERT_EQ(DLIBCSzListPush(&grown, "x"), 0);
    EXPECT_EQ(grown->count, 1);
    DLIBCSzListFree(grown);
}

TEST(CoreError, IsPerThreadAndClearedByZero) {
    DLIBCErrSetEx(CORE_ERR_NO_MEMORY, "here.cpp", 1);
    // Starting at -1 tells a thread that read 0 from one that never ran; the join makes reading
    // seen here free of a race.
    int seen = -1;
    std::thread other([&] { seen = DLIBCErrGet(); });
    other.join();
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_NO_MEMORY);
    DLIBCErrSetEx(0, nullptr, 0);
    EXPECT_EQ(DLIBCErrGet(), 0);
}

}  // namespace
