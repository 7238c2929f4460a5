// The readers of a policy record's stored text: strtol/strtoul rules with 32-bit results.
#include <gtest/gtest.h>

#include <cstdint>

#include "stored_numbers.h"

namespace {

using dravretention::read_stored_int32;
using dravretention::read_stored_uint32;

struct UnsignedCase {
    const char *text;
    uint32_t expected;
};

TEST(StoredNumbers, CountsReadInBaseZeroWith32BitResults) {
    const UnsignedCase cases[] = {
        // Plain decimal, the forms the writer produces.
        {"0", 0},
        {"1", 1},
        {"4294967295", 4294967295u},
        // Prefixes: hexadecimal and octal.
        {"0x10", 16},
        {"0X1f", 31},
        {"0xFFFFFFFF", 4294967295u},
        {"010", 8},
        {"0777", 511},
        {"08", 0},  // 8 is no octal digit: reading stops after the "0"
        {"0x", 0},  // no hex digit after "0x": the "0" alone is read
        {"0xg1", 0},
        {"0x 1", 0},
        // Blanks, signs and trailing text.
        {" 7", 7},
        {"\t\n\v\f\r 12", 12},
        {"+5", 5},
        {"12abc", 12},
        {"12 34", 12},
        {"0x1fz", 31},
        {"", 0},
        {"abc", 0},
        {"   ", 0},
        {"-", 0},
        {"+-1", 0},
        {"- 1", 0},
        // A minus negates modulo 2^32.
        {"-1", 4294967295u},
        {"-0", 0},
        {"-4294967295", 1},
        {"-0x10", 4294967280u},
        // Magnitudes beyond 32 bits read as the maximum, with or without a minus.
        {"4294967296", 4294967295u},
        {"99999999999", 4294967295u},
        {"18446744073709551616", 4294967295u},
        {"0x100000000", 4294967295u},
        {"040000000000", 4294967295u},
        {"-4294967296", 4294967295u},
        {"-99999999999", 4294967295u},
        {"-18446744073709551615", 4294967295u},
    };
    for (const UnsignedCase &c : cases)
        EXPECT_EQ(read_stored_uint32(c.text), c.expected) << "text \"" << c.text << "\"";
    EXPECT_EQ(read_stored_uint32(nullptr), 0u);
}

struct SignedCase {
    const char *text;
    int32_t expected;
};

TEST(StoredNumbers, PolicyTypeReadsInBaseTenClampedTo32Bits) {
    const SignedCase cases[] = {
        {"0", 0},
        {"5", 5},
        {"-1", -1},
        {"+3", 3},
        {" 7", 7},
        {"\t-7x", -7},
        {"010", 10},  // no octal in base 10
        {"0x10", 0},  // nor hexadecimal
        {"12abc", 12},
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", INT32_MAX},
        {"-2147483649", INT32_MIN},
        {"4294967295", INT32_MAX},
        {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN},
        {"18446744073709551617", INT32_MAX},
        {"-18446744073709551617", INT32_MIN},
    };
    for (const SignedCase &c : cases)
        EXPECT_EQ(read_stored_int32(c.text), c.expected) << "text \"" << c.text << "\"";
    EXPECT_EQ(read_stored_int32(nullptr), 0);
}

// Every value the writer's "%d" and "%lu" produce reads back unchanged.
TEST(StoredNumbers, WrittenFormsReadBack) {
    const int32_t types[] = {INT32_MIN, -1, 0, 1, 5, INT32_MAX};
    for (int32_t type : types) {
        char text[32];
        snprintf(text, sizeof text, "%d", static_cast<int>(type));
        EXPECT_EQ(read_stored_int32(text), type);
    }
    const uint32_t counts[] = {0, 1, 7, 65535, 2147483648u, 4294967295u};
    for (uint32_t count : counts) {
        char text[32];
        snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(count));
        EXPECT_EQ(read_stored_uint32(text), count);
    }
}

}  // namespace
