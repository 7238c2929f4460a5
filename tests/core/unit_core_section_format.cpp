// The section-file text format: exact text, round trips of hostile fields, and rejected texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "core_section_format.h"

namespace {

using dravcore::parse_sections;
using dravcore::seal_body;
using dravcore::Section;
using dravcore::Sections;
using dravcore::serialise_sections;

using namespace std::string_literals;

// Pins the exact bytes of the format, so a change of layout fails here even if writer and reader
// still agree with each other.
TEST(SectionFormat, WritesPlainTextAsItselfAndSealsTheBody) {
    EXPECT_EQ(dravcore::crc32("123456789"), 0xcbf43926u);  // the standard check value
    Sections sections{{"timezone", {{"posixTz", "EST5EDT,M3.2.0,M11.1.0"}}},
                      {"policy", {{"policyType", "5"}, {"hourlyRetainNum", "4294967295"}}}};
    std::string body =
        "[timezone]\nposixTz=EST5EDT,M3.2.0,M11.1.0\n"
        "[policy]\npolicyType=5\nhourlyRetainNum=4294967295\n";
    char closing[64];
    // Length and checksum cover the body alone, without the first line. The body here has 91
    // bytes, so the closing line starts with "#end 91".
    std::snprintf(closing, sizeof closing, "#end %zu %08x\n", body.size(),
                  static_cast<unsigned>(dravcore::crc32(body)));
    std::string text = serialise_sections(sections);
    EXPECT_EQ(text, "#drav-sections 1\n" + body + closing);
    // seal_body must add the same first and closing lines as the serialiser, since the refusal
    // cases use it to wrap bad bodies in a correct seal.
    EXPECT_EQ(seal_body(body), text);

    Sections back;
    ASSERT_TRUE(parse_sections(text, back));
    EXPECT_EQ(back, sections);
    // back still holds the two sections from before, so this also shows that parsing replaces the
    // old content. No sections is a valid text, unlike an empty string.
    ASSERT_TRUE(parse_sections(serialise_sections({}), back));
    EXPECT_TRUE(back.empty());
}

TEST(SectionFormat, HostileFieldsRoundTripAndStayInTheirPlace) {
    std::string all_bytes;
    // NUL is left out because the format does not carry it; an escaped one is among the refused
    // texts.
    for (int c = 1; c < 256; ++c) all_bytes += static_cast<char>(c);
    const std::string fields[] = {
        "",
        " ",
        "  lead and trail  ",
        "a\nb",
        "\r\n",
        "k=v",
        "=",
        "[other]",
        "]",
        "[",
        "#end 0 00000000",
        "#drav-sections 1",
        "\\x41",
        "\\",
        "tab\there",
        "\x7f\x80\xff",
        "\xc3\x28 not utf-8",
        "x\n[injected]\ny=z",
        all_bytes,
    };
    for (const std::string &field : fields) {
        SCOPED_TRACE(testing::PrintToString(field));
        // The field serves as section name, key and value at once. No field is "k", "before" or
        // "after", so names and keys stay unique, as the parser demands.
        Sections sections{{"before", {{"a", "1"}}},
                          {field, {{field, field}, {"k", field}, {field + "2", ""}}},
                          {"after", {{"z", "2"}}}};
        std::string text = serialise_sections(sections);
        // Nothing but the line structure itself may produce a line break or a delimiter.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 3 + 5 + 1);
        Sections back;
        ASSERT_TRUE(parse_sections(text, back));
        EXPECT_EQ(back, sections);
        // Follows from refusing needless escapes and upper-case hex: a content has just one
        // accepted spelling, so writing it again gives the same bytes.
        EXPECT_EQ(serialise_sections(back), text);  // one canonical text per content
    }
}

TEST(SectionFormat, RefusesTextsNotInTheFormat) {
    const std::string good = serialise_sections({{"s", {{"k", "v"}, {"l", "w"}}}, {"t", {}}});
    std::string flipped = good;
    // Turns "k=v" into "k=x", which is still well formed and equally long, so only the checksum
    // can refuse it.
    flipped[flipped.find("k=v") + 2] = 'x';
    // The entries before the sealed bodies mostly damage the frame. The later ones go through
    // seal_body, so length and checksum match and the refusal has to come from the line rules.
    const struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"garbage", "hello world\n"},
        {"binary",
         "\x7f"
         "ELF\x02\x01\x01\0\0\0\0\0"s},
        {"first line only", "#drav-sections 1\n"},
        {"other version", "#drav-sections 2\n" + good.substr(good.find('\n') + 1)},
        {"no final newline", good.substr(0, good.size() - 1)},
        {"cut before the closing line", good.substr(0, good.find("#end"))},
        {"bad checksum", flipped},
        {"trailing data", good + "x\n"},
        {"closing line twice", good + good.substr(good.find("#end"))},
        {"crlf", seal_body("[s]\r\nk=v\r\n")},
        {"too large",
         seal_body("[s]\nk=" + std::string(dravcore::kMaxSectionFileSize, 'v') + "\n")},
        // Sealed bodies: the seal is right, the content is not.
        {"duplicate key", seal_body("[s]\nk=1\nk=2\n")},
        {"duplicate section", seal_body("[s]\nk=1\n[t]\n[s]\n")},
        {"pair outside a section", seal_body("k=1\n[s]\n")},
        {"line without '='", seal_body("[s]\nk\n")},
        {"two '='", seal_body("[s]\nk=v=w\n")},
        {"blank line", seal_body("[s]\n\nk=v\n")},
        {"comment line", seal_body("[s]\n#k=v\n")},
        {"unclosed section", seal_body("[s\n")},
        {"text after section", seal_body("[s]x\n")},
        {"raw ']' in a name", seal_body("[a]b]\n")},
        {"short escape", seal_body("[s]\nk=\\x4\n")},
        {"escape at end", seal_body("[s]\nk=\\\n")},
        {"not hex", seal_body("[s]\nk=\\xg0\n")},
        {"upper-case hex", seal_body("[s]\nk=\\x0A\n")},
        {"other escape", seal_body("[s]\nk=\\n\n")},
        {"needless escape", seal_body("[s]\nk=\\x41\n")},
        {"escaped NUL", seal_body("[s]\nk=a\\x00b\n")},
        {"raw control byte", seal_body("[s]\nk=a\tb\n")},
        {"raw high byte", seal_body("[s]\nk=\xe9\n")},
        {"raw leading blank", seal_body("[s]\n k=v\n")},
        {"raw trailing blank", seal_body("[s]\nk=v \n")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Sections out;
        EXPECT_FALSE(parse_sections(c.text, out));
    }
}

TEST(SectionFormat, EveryTruncationIsRefused) {
    // The last value holds a newline, which is written as an escape, so some of the cuts fall
    // inside an escape.
    const std::string good = serialise_sections(
        {{"policy", {{"policyType", "7"}, {"hourlyRetainNum", "24"}}}, {"x", {{"k", "a\nb"}}}});
    Sections out;
    // The whole text must parse first; otherwise the refusals below would prove nothing about the
    // cuts.
    ASSERT_TRUE(parse_sections(good, out));
    // Runs from the empty text to the one that lacks just its final newline.
    for (std::size_t length = 0; length < good.size(); ++length)
        EXPECT_FALSE(parse_sections(std::string_view(good).substr(0, length), out)) << length;
}

}  // namespace
