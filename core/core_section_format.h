// The text of a section file, parsed and serialised in memory (no I/O).
//
// A file is a fixed first line, a body of section lines and pair lines, and a closing line that
// seals the body with its byte length and CRC-32:
//
//   #drav-sections 1
//   [timezone]
//   posixTz=EST5EDT,M3.2.0,M11.1.0
//   #end 42 d5c4ae8f
//
// Section names, keys and values are written byte for byte, except that every byte outside a
// conservative printable set is written as \xHH (lower-case hex): control bytes, bytes from
// 0x7f up, the delimiters '\\', '=', '[', ']', '#', and a blank at the start or end of a field.
// So a field can never end its line, open a section or split a pair, and nothing a caller
// stores is trimmed or reinterpreted. The parser accepts exactly what the serialiser writes
// (one canonical text per content), so parse followed by serialise gives back the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravcore {

// Files above this size are refused on read and never written: no section file of this
// library comes near it, and it bounds what a hostile file can make the reader allocate.
inline constexpr std::size_t kMaxSectionFileSize = 16U << 20;

struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> pairs;  // in file order
    bool operator==(const Section &) const = default;
};
using Sections = std::vector<Section>;

// CRC-32 (the common reflected polynomial 0xEDB88320), as used in the closing line.
std::uint32_t crc32(std::string_view data);

// Fills out with the sections of text and returns true; returns false (out unspecified) when
// text is not a section file: wrong first line, missing or wrong closing line (truncation),
// stray bytes, bad escapes, an escaped NUL, a pair outside a section, a duplicate section
// name or a duplicate key within a section, or a size above kMaxSectionFileSize.
// Throws only std::bad_alloc.
bool parse_sections(std::string_view text, Sections &out);

// The text of a file holding sections in their order. Names, keys and values must hold no
// NUL byte (core strings cannot). Throws only std::bad_alloc.
std::string serialise_sections(const Sections &sections);

// Pieces of serialise_sections, for writers that stream pairs from another container: append
// an escaped field, and wrap a finished body in the first and the closing line.
void append_escaped(std::string &out, std::string_view field);
std::string seal_body(std::string_view body);

}  // namespace dravcore
