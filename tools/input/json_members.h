// What the tool's strict JSON readers check about the members of an object beyond json-c's
// strict parse: that none is given twice (json-c keeps only the last, so a document holding
// "daily" twice would be read as its author may not have meant), and that each is one of the
// known ones, a misspelt one named with the nearest.
#pragma once

#include <json-c/json.h>

#include <optional>
#include <string>
#include <vector>

namespace dravtool {

struct DuplicateMember {
    std::string key;
    size_t element = 0;  // the top-level array's element (1-based) holding it; 0 for none
};

// The first member given twice in one object of a JSON text, found by a SAX pass of the
// nlohmann JSON parser; nothing when there is none or the text is no JSON (json-c says why).
std::optional<DuplicateMember> duplicate_member(const std::string &text);

// "FILE: the member "daily" is given twice; ..." without the source: what to say about a
// duplicate member of the object that what names ("a policy document", "a target").
std::string duplicate_message(const DuplicateMember &duplicate, const std::string &what);

// The problem with the first member of object that is not one of names: "unknown member
// "tme": did you mean "time"?", or "unknown member "x"; " + what + " has "id", ...".
std::optional<std::string> unknown_member(json_object *object,
                                          const std::vector<std::string> &names,
                                          const std::string &what);

}  // namespace dravtool
