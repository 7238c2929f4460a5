// What the tool's SVG pictures share: text made safe for XML, coordinates, writing the file.
#pragma once

#include <string>

namespace dravtool {

// Text for an XML element or attribute: markup characters escaped, bytes that are not valid
// UTF-8 and control characters (but tab) replaced by '?', so the document stays well-formed.
std::string xml_text(const std::string &text);

// A coordinate with two decimals.
std::string coord(double value);

// Writes the whole document to path, as output_file.h says. Throws ToolError naming the file
// when it cannot.
void write_text_file(const std::string &path, const std::string &text);

}  // namespace dravtool
