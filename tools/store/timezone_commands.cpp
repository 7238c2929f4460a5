// `dravretention timezone get|set`: the stored timezone of a pair.
#include "store/timezone_commands.h"

#include <iostream>
#include <memory>
#include <string>

#include "cli/choice_options.h"
#include "input/pair_names.h"
#include "input/zone_words.h"
#include "store/stored_pair.h"
#include "support/tool_support.h"

namespace dravtool {

namespace {

int timezone_get(const std::string &prefix, const std::string &name, bool json) {
    check_pair_arguments("timezone get", prefix, name);
    if (json)
        return print_json_record(prefix, name, DRAVRETENTIONJsonGetPolicyTimezone, "timezone");
    // The call is given no length, so the buffer has to be RETENTION_TZ_BUF_SIZE bytes.
    char zone[RETENTION_TZ_BUF_SIZE] = {};
    clear_failure();
    int rc = DRAVRETENTIONGetPolicyTimezone(prefix.c_str(), name.c_str(), zone);
    if (rc == 1) throw not_configured(prefix, name, "no timezone stored");
    if (rc != 0)
        throw failed("cannot read the timezone of " + pair_text(prefix, name), prefix, name);
    std::cout << zone << '\n';
    return kExitOk;
}

// Checks the pair and the zone before anything is written, stores the zone, and only then looks
// for a policy, so the note below never speaks of a zone that failed to be stored.
int timezone_set(const std::string &prefix, const std::string &name, const std::string &zone) {
    check_pair_arguments("timezone set", prefix, name);
    // Also the length: the library would store a longer value, but no read could give it back
    // whole.
    require_usable_zone(zone, "timezone set");
    clear_failure();
    if (DRAVRETENTIONSetPolicyTimezone(prefix.c_str(), name.c_str(), zone.c_str()) != 0)
        throw failed("cannot store the timezone of " + pair_text(prefix, name), prefix, name);
    // A zone alone makes a pair whose runs keep everything: say so, since a policy was meant.
    RETENTION_POLICY policy{};
    clear_failure();
    // Only 1, no policy stored, brings the note. It goes to standard error and the exit status
    // stays kExitOk, because the zone itself was stored; a policy that fails to read is passed
    // over here without a message.
    if (DRAVRETENTIONGetPolicyInfo(prefix.c_str(), name.c_str(), &policy) == 1)
        std::cerr << "dravretention: timezone set: note: " << pair_text(prefix, name)
                  << " has no policy stored: the timezone is stored, and a run of the pair keeps "
                     "every target until a policy is (dravretention policy set "
                  << prefix << " " << name << " --keep-daily 7 ...)\n";
    return kExitOk;
}

}  // namespace

void add_timezone_commands(CLI::App &app, CommandTable &table) {
    struct Options {
        std::string prefix, name, zone, format = "text";
    };
    // CLI11 keeps references to these strings and fills them while parsing, after this function
    // has returned. The copies of the pointer in the table's entries keep them alive, so the table
    // must outlive the parse. Both subcommands can share one set because a single run takes just
    // one of them.
    auto o = std::make_shared<Options>();
    auto *timezone = app.add_subcommand("timezone", "Read or store the timezone of a pair.");
    // Exactly one of get and set has to follow; a bare "timezone" is a parse error.
    timezone->require_subcommand(1);
    auto *get = timezone->add_subcommand("get", "Print the POSIX TZ string of PREFIX NAME.");
    add_pair_options(get, o->prefix, o->name);
    get->add_option("--format", o->format, "text (default) or json (timezone document)")
        ->transform(one_of({"text", "json"}));
    // The format is compared when the entry runs, not here, where it still holds its default
    // "text".
    table.push_back({get, [o] { return timezone_get(o->prefix, o->name, o->format == "json"); }});
    auto *set = timezone->add_subcommand("set", "Store the POSIX TZ string of PREFIX NAME.");
    add_pair_options(set, o->prefix, o->name);
    set->add_option("tz", o->zone, "POSIX TZ string, such as CET-1CEST,M3.5.0,M10.5.0/3")
        ->type_name("TZ")
        ->required();
    table.push_back({set, [o] { return timezone_set(o->prefix, o->name, o->zone); }});
}

}  // namespace dravtool
