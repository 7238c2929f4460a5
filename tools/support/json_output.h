// The one JSON style of the tool's own output: a "format" member first (1 today; raised only
// when a member changes meaning or goes away), lower-case keys with underscores, plain text
// without escaped slashes, one document per line. The library's documents that `policy get`
// and `timezone get` print keep the library's serialisation.
#pragma once

#include <json-c/json.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "json_owner.h"

namespace dravtool {

inline constexpr int kOutputFormat = 1;

using drav::JsonOwner;

// A new output document holding "format" and nothing else yet.
JsonOwner new_output_document();

// A JSON string of the whole of s, NUL bytes included.
json_object *json_text(const std::string &s);

// s as a JSON string ("a\nb" with the quotes and the escape), so that a message shows any
// text on one line and without control characters.
std::string json_quoted(const std::string &s);

// Writes the document in the tool's style, and a newline. Throws ToolError when json-c cannot
// make the text.
void write_json_line(std::ostream &out, json_object *document);

// The same for a document whose member key holds an empty array that stands for count
// elements, each made by item(i) only when it is written (nullptr: left out), so that a long
// array is never held whole.
void write_json_line(std::ostream &out, json_object *document, const char *key, size_t count,
                     const std::function<json_object *(size_t)> &item);

}  // namespace dravtool
