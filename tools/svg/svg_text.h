// What the tool's SVG pictures share: the document's start, text made safe for XML,
// coordinates, writing the file.
#pragma once

#include <ostream>
#include <string>

namespace dravtool {

// Text for an XML element or attribute: markup characters escaped, bytes that are not valid
// UTF-8 and control characters (but tab) replaced by '?', so the document stays well-formed.
std::string xml_text(const std::string &text);

// The start of a picture: the XML declaration, the open svg element of width by height
// pixels, its title and the white background. The picture ends with "</svg>\n".
void write_svg_start(std::ostream &out, int width, int height, const char *title);

// A coordinate with two decimals.
std::string coord(double value);

// Writes the whole document to path, as output_file.h says. Throws ToolError naming the file
// when it cannot.
void write_text_file(const std::string &path, const std::string &text);

}  // namespace dravtool
