// Parsing and serialising the text of section files; see core_section_format.h for the format.
#include "core_section_format.h"

#include <array>
#include <unordered_set>

namespace dravcore {
namespace {

constexpr std::string_view kFirstLine = "#drav-sections 1\n";
constexpr std::string_view kClosingPrefix = "#end ";

constexpr std::array<std::uint32_t, 256> make_crc_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = make_crc_table();

constexpr char kHex[] = "0123456789abcdef";

// Bytes written as themselves anywhere in a field. A blank is also written as itself, except
// at either end of a field, where an editor or a careless reader might drop it.
constexpr bool is_plain(unsigned char c) {
    return c > 0x20 && c < 0x7f && c != '\\' && c != '=' && c != '[' && c != ']' && c != '#';
}

constexpr bool is_raw_at(std::string_view field, std::size_t i) {
    auto c = static_cast<unsigned char>(field[i]);
    if (c == ' ') return i != 0 && i + 1 != field.size();
    return is_plain(c);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // upper case is not canonical
}

// Decodes an escaped field; false unless text is exactly what append_escaped writes.
bool decode_field(std::string_view text, std::string &out) {
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c != '\\') {
            if (!is_plain(c) && c != ' ') return false;
            out.push_back(static_cast<char>(c));
            continue;
        }
        if (text.size() - i < 4 || text[i + 1] != 'x') return false;
        int high = hex_value(text[i + 2]);
        int low = hex_value(text[i + 3]);
        if (high < 0 || low < 0) return false;
        char decoded = static_cast<char>(high * 16 + low);
        if (decoded == '\0') return false;  // a core string ends at its first NUL
        out.push_back(decoded);
        i += 3;
    }
    // Canonical form: a byte is escaped exactly when append_escaped would escape it. Checked on
    // the decoded field because whether a blank is raw depends on its place in the field.
    std::size_t pos = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        bool raw = text[pos] != '\\';
        if (raw != is_raw_at(out, i)) return false;
        pos += raw ? 1 : 4;
    }
    return true;
}

std::string closing_line(std::string_view body) {
    std::string line(kClosingPrefix);
    line += std::to_string(body.size());
    line += ' ';
    std::uint32_t crc = crc32(body);
    for (int shift = 28; shift >= 0; shift -= 4) line += kHex[(crc >> shift) & 0xf];
    line += '\n';
    return line;
}

}  // namespace

std::uint32_t crc32(std::string_view data) {
    std::uint32_t c = 0xFFFFFFFFU;
    for (char ch : data) c = kCrcTable[(c ^ static_cast<unsigned char>(ch)) & 0xff] ^ (c >> 8);
    return c ^ 0xFFFFFFFFU;
}

void append_escaped(std::string &out, std::string_view field) {
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (is_raw_at(field, i)) {
            out.push_back(field[i]);
        } else {
            auto c = static_cast<unsigned char>(field[i]);
            out.push_back('\\');
            out.push_back('x');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xf]);
        }
    }
}

std::string seal_body(std::string_view body) {
    std::string text;
    std::string closing = closing_line(body);
    text.reserve(kFirstLine.size() + body.size() + closing.size());
    text += kFirstLine;
    text += body;
    text += closing;
    return text;
}

std::string serialise_sections(const Sections &sections) {
    std::string body;
    for (const Section &section : sections) {
        body += '[';
        append_escaped(body, section.name);
        body += "]\n";
        for (const auto &[key, value] : section.pairs) {
            append_escaped(body, key);
            body += '=';
            append_escaped(body, value);
            body += '\n';
        }
    }
    return seal_body(body);
}

bool parse_sections(std::string_view text, Sections &out) {
    out.clear();
    if (text.size() > kMaxSectionFileSize) return false;
    if (!text.starts_with(kFirstLine) || !text.ends_with('\n')) return false;

    // The closing line is the last line; no body line can start with '#' (it is always escaped),
    // so a file cut at a line boundary has a body line, or the first line, in its place.
    std::string_view rest = text.substr(kFirstLine.size());
    if (rest.size() < kClosingPrefix.size()) return false;
    std::size_t last_start = rest.rfind('\n', rest.size() - 2);
    last_start = last_start == std::string_view::npos ? 0 : last_start + 1;
    std::string_view body = rest.substr(0, last_start);
    std::string_view closing = rest.substr(last_start);
    if (closing != closing_line(body)) return false;

    std::unordered_set<std::string> names;
    std::unordered_set<std::string> keys;  // of the current section
    std::string key;
    std::string value;
    while (!body.empty()) {
        std::size_t end = body.find('\n');  // body ends with '\n' when not empty
        std::string_view line = body.substr(0, end);
        body.remove_prefix(end + 1);

        if (line.starts_with('[')) {
            if (line.size() < 2 || line.back() != ']') return false;
            Section section;
            if (!decode_field(line.substr(1, line.size() - 2), section.name)) return false;
            if (!names.insert(section.name).second) return false;
            out.push_back(std::move(section));
            keys.clear();
            continue;
        }
        if (out.empty()) return false;  // a pair outside any section
        std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) return false;
        if (!decode_field(line.substr(0, equals), key)) return false;
        if (!decode_field(line.substr(equals + 1), value)) return false;  // a second '=' fails
        if (!keys.insert(key).second) return false;
        out.back().pairs.emplace_back(std::move(key), std::move(value));
    }
    return true;
}

}  // namespace dravcore
