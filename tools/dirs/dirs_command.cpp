// The options of `dravretention dirs list` and `dirs prune`.
#include "dirs/dirs_command.h"

#include <memory>

#include "civil_time.h"
#include "cli/choice_options.h"
#include "cli/number_options.h"
#include "cli/rule_options.h"
#include "dirs/dirs_list.h"
#include "dirs/dirs_prune.h"
#include "plan/prune_guard.h"
#include "store/stored_pair.h"
#include "support/progress.h"
#include "support/tool_support.h"

namespace dravtool {

namespace {

// Builds the `dirs` command and its two subcommands with CLI11. Each subcommand has its own
// DirsOptions, which the parser fills through references and which its entry in the command table
// shares. Once parsing is done, the entry turns the format word into the json flag, calls the list
// or prune function and returns its exit status. Rules that span options, such as a zone against a
// pattern, are left to those functions.
constexpr const char *kPatternHelp =
    "A pattern is literal text and conversions: %Y year, %m month, %d day, %j day of the year, "
    "%H hour, %M minute, %S second (each of fixed width, zero-padded), %s seconds since the "
    "epoch, %z or %:z an offset from UTC (+0200, +02:00), %F for %Y-%m-%d, %T for %H:%M:%S, %% "
    "a literal %. Names without %s or %z are local times in --zone. Only directories whose "
    "names match are backups; every other name is skipped and never touched.";

// Serves both subcommands: list passes the request on as its base DirsRequest, so the fields that
// only prune reads keep their defaults there.
struct DirsOptions {
    DirsPruneRequest request;
    std::string format = "text";
};

void add_shared_options(CLI::App *command, const std::shared_ptr<DirsOptions> &o) {
    command->add_option("directory", o->request.directory, "The directory of the backups")
        ->type_name("DIR")
        ->required();
    command->add_option("--pattern", o->request.pattern, "The pattern of the backups' names")
        ->type_name("PATTERN")
        ->required();
    // Not required here, since the pattern decides: checked_pattern demands a zone for %Y-%m-%d
    // and refuses one for %s.
    command
        ->add_option("--zone", o->request.zone,
                     "The zone the names are in: a POSIX TZ rule string or a zone name")
        ->type_name("TZ");
    command->add_option("--format", o->format, "text (default) or json")
        ->transform(one_of({"text", "json"}));
    command->footer(kPatternHelp);
}

void add_list(CLI::App *dirs, CommandTable &table) {
    auto o = std::make_shared<DirsOptions>();
    auto *list = dirs->add_subcommand(
        "list",
        "List the backups in DIR, one directory per backup named by its time, as targets "
        "(NAME TIME) for plan and check; the names skipped go to standard error.");
    add_shared_options(list, o);
    // The lambda's copy of o keeps the options alive after this function returns, as CLI11 holds
    // only references to their fields. The json flag is set here because format has its final
    // value only after parsing.
    table.push_back({list, [o] {
                         o->request.json = o->format == "json";
                         return list_dated_directories(o->request);
                     }});
}

void add_prune(CLI::App *dirs, CommandTable &table) {
    auto o = std::make_shared<DirsOptions>();
    auto *prune = dirs->add_subcommand(
        "prune",
        "Delete the backups in DIR that the stored policy and timezone of PREFIX NAME do not "
        "retain, under a lock on DIR; print each name deleted and each skipped.");
    // Added before the shared options, because CLI11 fills positionals in the order they were
    // added: PREFIX NAME DIR.
    add_pair_options(prune, o->request.prefix, o->request.name);
    add_shared_options(prune, o);
    add_quiet_option(prune);
    // A dry run also takes the directory's lock shared instead of exclusive, and leaves the
    // leftovers of killed deletions in place.
    prune->add_flag("-n,--dry-run", o->request.dry_run,
                    "Print what would be deleted, and delete nothing");
    prune->add_flag("--check-only", o->request.check_only,
                    "Check the command line (the pair's names, the pattern, the zone, the "
                    "durations) and exit: 0 when a run could start with it; opens no directory "
                    "and reads no store");
    prune->add_flag(kAllowPruneAll, o->request.allow_prune_all,
                    "Delete also when the run keeps no unlocked backup beyond the newest hour's, "
                    "or prunes the newest");
    prune->add_flag("--debug", o->request.debug,
                    "Let the library's debug lines through to syslog (two a backup; masked "
                    "otherwise)");
    add_keep_within_option(prune, o->request.keep_within);
    // With 0, a lock held by another run fails this one at the first try. The list command has no
    // such option, since it takes no lock.
    prune
        ->add_option("--wait", o->request.wait_seconds,
                     "Seconds to wait for another run on DIR to end (default 600)")
        ->type_name("SECONDS")
        ->transform(decimal_up_to(drav::kDay));
    table.push_back({prune, [o] {
                         o->request.json = o->format == "json";
                         return prune_dated_directories(o->request);
                     }});
}

}  // namespace

void add_dirs_commands(CLI::App &app, CommandTable &table) {
    auto *dirs = app.add_subcommand(
        "dirs", "Backups kept as one directory per run, named by its time: list and prune them.");
    // Makes `dirs` without list or prune a usage error.
    dirs->require_subcommand(1);
    add_list(dirs, table);
    add_prune(dirs, table);
}

}  // namespace dravtool
