// The tool's JSON output style, kept in one place.
#include "support/json_output.h"

#include "support/tool_support.h"

namespace dravtool {

// Builds output documents that start with a format number and writes them as single lines of
// compact JSON with slashes unescaped. A caller fills the object from new_output_document and
// passes it to write_json_line. The longer overload takes a document whose named array is still
// empty and streams the elements into it, so that they need not all be in memory together. A
// failed allocation or serialization is thrown as a ToolError.
JsonOwner new_output_document() {
    JsonOwner document(json_object_new_object());
    if (!document) throw ToolError(kExitFailure, "out of memory");
    json_object_object_add(document.get(), "format", json_object_new_int(kOutputFormat));
    return document;
}

json_object *json_text(const std::string &s) {
    return json_object_new_string_len(s.data(), static_cast<int>(s.size()));
}

std::string json_quoted(const std::string &s) {
    JsonOwner value(json_text(s));
    const char *text =
        value ? json_object_to_json_string_ext(
                    value.get(), JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE)
              : nullptr;
    if (!text) throw ToolError(kExitFailure, "out of memory");
    return text;
}

void write_json_line(std::ostream &out, json_object *document) {
    const char *text = json_object_to_json_string_ext(
        document, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
    if (!text) throw ToolError(kExitFailure, "out of memory");
    out << text << '\n';
}

// The document must already hold key with an empty array, and key must need no JSON escaping,
// since it is searched for as written. The first match in the text is used.
void write_json_line(std::ostream &out, json_object *document, const char *key, size_t count,
                     const std::function<json_object *(size_t)> &item) {
    const int flags = JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE;
    const char *text = json_object_to_json_string_ext(document, flags);
    if (!text) throw ToolError(kExitFailure, "out of memory");
    // A quote that ends a key is never escaped, so this text cannot stand inside a string.
    const std::string whole = text;
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "..." + std::string.
    std::string placeholder = "\"";
    placeholder.append(key).append("\":[]");
    const size_t at = whole.find(placeholder);
    if (at == std::string::npos) throw ToolError(kExitFailure, "no array member " + placeholder);
    // Index of the closing bracket. For key "ids" the placeholder "ids":[] has 8 characters, so
    // open is at + 7, and the text is split between the two brackets.
    const size_t open = at + placeholder.size() - 1;
    out.write(whole.data(), static_cast<std::streamsize>(open));
    bool first = true;
    for (size_t i = 0; i < count; ++i) {
        // Released at the end of each turn, so one element is held at a time.
        JsonOwner element(item(i));
        // A null item is left out, and first stays unchanged, so no stray comma appears.
        if (!element) continue;
        const char *part = json_object_to_json_string_ext(element.get(), flags);
        if (!part) throw ToolError(kExitFailure, "out of memory");
        out << (first ? "" : ",") << part;
        first = false;
    }
    // The rest of the document, from the closing bracket on.
    out << (whole.c_str() + open) << '\n';
}

}  // namespace dravtool
