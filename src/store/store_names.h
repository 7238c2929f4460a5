// The names that the store gives what is on its way out or in: a pair's removal names and a
// record's replacement (invariants 8 and 9 of store_layout.h).
#pragma once

#include <array>
#include <string>

namespace dravretention {

// The two removal names of a pair's name, in the order a remove tries them.
std::array<std::string, 2> removal_names(const char *name);
// A removal name of chance, for a remove that finds both of its own taken.
std::string random_removal_name();
// The name beside a record under which a write makes the record afresh: "." record
// kReplacementSuffix.
std::string replacement_name(const char *record);

}  // namespace dravretention
