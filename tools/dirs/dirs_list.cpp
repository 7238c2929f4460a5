// `dravretention dirs list DIR --pattern PATTERN`: the backups of a dated directory as targets,
// for plan, check and scripts.
#include "dirs/dirs_list.h"

#include <iostream>

#include "dirs/dirs_input.h"
#include "support/json_output.h"
#include "support/tool_support.h"

namespace dravtool {

namespace {

// Seconds since the epoch in UTC, as ISO 8601: what every reader of targets takes.
std::string utc_text(uint64_t time) {
    const auto t = static_cast<time_t>(time);
    std::tm tm{};
    char text[64];
    if (gmtime_r(&t, &tm) == nullptr || strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0)
        return std::to_string(time);
    return text;
}

}  // namespace

int list_dated_directories(const DirsRequest &r) {
    const NamePattern pattern = checked_pattern("dirs list", r);
    const DatedDirectory directory("dirs list", r.directory, DatedDirectory::Lock::none, 0);
    const DirectoryListing listing = list_in_zone(directory, pattern, r.zone);
    int status = kExitOk;
    for (const SkippedEntry &s : listing.skipped)
        std::cerr << "dravretention: dirs list: skipped " << shown_name(s.name) << ": " << s.reason
                  << '\n';
    if (r.json) {
        JsonOwner root(json_object_new_array());
        for (const DatedEntry &e : listing.dated) {
            json_object *target = json_object_new_object();
            json_object_object_add(target, "id", json_text(e.name));
            json_object_object_add(target, "time", json_object_new_uint64(e.time));
            json_object_array_add(root.get(), target);
        }
        write_json_line(std::cout, root.get());
        return status;
    }
    for (const DatedEntry &e : listing.dated) {
        // A targets line is split at white space: such a name is left out, and named.
        if (e.name.find_first_of(" \t\v\f\r\n") != std::string::npos) {
            std::cerr << "dravretention: dirs list: left out " << shown_name(e.name)
                      << ": its name holds white space, which a targets line cannot carry (use "
                         "--format json)\n";
            status = kExitFailure;
            continue;
        }
        std::cout << e.name << ' ' << utc_text(e.time) << '\n';
    }
    return status;
}

}  // namespace dravtool
