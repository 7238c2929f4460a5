// What `dirs list` and `dirs prune` both read: backups kept as one directory per run, named by
// its time; the name pattern and the zone of the names, checked together, and a directory's
// listing in that zone.
#pragma once

#include <string>

#include "dirs/dated_directory.h"
#include "dirs/name_pattern.h"

namespace dravtool {

struct DirsRequest {
    std::string directory;
    std::string pattern;
    std::string zone;  // the zone of local names; empty for %s and %z patterns
    unsigned wait_seconds = 600;
    bool json = false;
};

// The pattern of the request, with its zone checked against it: a zone for local names, none
// for names that carry their own time (%s, %z). Throws ToolError (usage) naming command.
NamePattern checked_pattern(const std::string &command, const DirsRequest &request);

// The listing of directory by pattern, local names read in zone.
DirectoryListing list_in_zone(const DatedDirectory &directory, const NamePattern &pattern,
                              const std::string &zone);

// A name as the text output shows it: as it is, or quoted as JSON when it holds a control
// character that could split a line.
std::string shown_name(const std::string &name);

}  // namespace dravtool
