// Text and file helpers of the SVG writers.
#include "svg/svg_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/tool_support.h"
#include "svg/output_file.h"

namespace dravtool {

namespace {

// Cleans text for XML, formats coordinates, writes the opening of an SVG document and hands a
// finished one on to be stored. xml_text passes its input through valid_utf8 before it escapes
// single bytes, so by then the bytes of a multi-byte character can be copied as they are.
std::string valid_utf8(const std::string &text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length: 0xC3 >> 5 is 6, so two bytes, while a continuation byte
        // such as 0x80 matches no case and gets 0.
        size_t len = c < 0x80           ? 1
                     : (c >> 5) == 0x6  ? 2
                     : (c >> 4) == 0xe  ? 3
                     : (c >> 3) == 0x1e ? 4
                                        : 0;
        // Testing the length first keeps the loop below from reading past the end when a sequence
        // is cut short.
        bool ok = len != 0 && i + len <= text.size();
        for (size_t k = 1; ok && k < len; ++k)
            ok = (static_cast<unsigned char>(text[i + k]) >> 6) == 0x2;
        if (ok) {
            out.append(text, i, len);
            i += len;
        } else {
            // Only one byte is given up, so the next is tried as a new start: E2 28 becomes "?(".
            out += '?';
            ++i;
        }
    }
    return out;
}

}  // namespace

std::string xml_text(const std::string &text) {
    std::string out;
    for (char c : valid_utf8(text)) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            // Without the cast, a signed char would make bytes from 0x80 up negative, and they
            // would all turn into '?'.
            default:
                // Control characters other than tab are not allowed in XML 1.0.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
                    out += '?';
                else
                    out += c;
        }
    }
    return out;
}

// The title goes out as given, without xml_text, so it must already be fit for XML.
void write_svg_start(std::ostream &out, int width, int height, const char *title) {
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << width << ' ' << height
        << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<title>" << title << "</title>\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
}

std::string coord(double value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", value);
    return buf;
}

void write_text_file(const std::string &path, const std::string &text) {
    write_output_file(path, text);
}

}  // namespace dravtool
