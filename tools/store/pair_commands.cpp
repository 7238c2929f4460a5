// `dravretention rename PREFIX OLD NEW` and `dravretention remove PREFIX NAME`: the commands on
// all the records of a pair at once.
#include "store/pair_commands.h"

#include <cerrno>
#include <memory>
#include <string>

#include "input/pair_names.h"
#include "store/stored_pair.h"
#include "support/tool_support.h"

namespace dravtool {

namespace {

// Renames and removes stored pairs through the library, turning a failed call into a ToolError
// that says what could not be done. The two add functions register the options and put a callback
// in the command table; the callback later runs rename_policy or remove_policy with the parsed
// names. Both check the names first, then that the pair has records, and only then call the
// library. After a failure they look at the store again, because the error code alone does not
// tell which case it is.
int rename_policy(const std::string &prefix, const std::string &old_name,
                  const std::string &new_name) {
    check_pair_arguments("rename", prefix, old_name);
    check_pair_arguments("rename", prefix, new_name);
    const std::string what =
        "cannot rename " + pair_text(prefix, old_name) + " to " + pair_text(prefix, new_name);
    if (!has_records(prefix, old_name, what))
        throw not_configured(prefix, old_name, "nothing stored");
    clear_failure();
    if (DRAVRETENTIONRenamePolicy(prefix.c_str(), old_name.c_str(), new_name.c_str()) == 0)
        return kExitOk;
    // Copied at once: the calls below may change errno, and both tests that follow need the value
    // the rename left.
    const int err = errno;
    // Built before has_records reads the store again, so that it describes the failed rename and
    // not that later look.
    const ToolError failure = failed(what, prefix, old_name);
    // "Directory not empty" alone does not say that the new name is another pair.
    if ((err == ENOTEMPTY || err == EEXIST) && has_records(prefix, new_name, what))
        throw ToolError(kExitFailure, what + ": " + pair_text(prefix, new_name) +
                                          " is configured already: remove it first "
                                          "(dravretention remove " +
                                          prefix + " " + new_name + "), or choose another name");
    // Reached only when the new name has no records, since the branch above throws otherwise.
    if (err == ENOTEMPTY || err == EEXIST)
        throw ToolError(kExitFailure, what + ": the directory " + std::string(kStoreRoot) + "/" +
                                          prefix + "/" + new_name +
                                          " holds no records but other files: move them away, "
                                          "or choose another name");
    throw failure;
}

int remove_policy(const std::string &prefix, const std::string &name) {
    check_pair_arguments("remove", prefix, name);
    const std::string what = "cannot remove " + pair_text(prefix, name);
    if (!has_records(prefix, name, what)) throw not_configured(prefix, name, "nothing stored");
    clear_failure();
    if (DRAVRETENTIONRemovePolicy(prefix.c_str(), name.c_str()) == 0) return kExitOk;
    const int err = errno;
    // Made ahead of the second has_records for the same reason as in rename_policy.
    const ToolError failure = failed(what, prefix, name);
    // A pair that held only a timezone is cleared away, but the library reports ENOENT for the
    // policy it did not find: what was asked for is done.
    if (err == ENOENT && !has_records(prefix, name, what)) return kExitOk;
    // ENOENT also ends here if records of the pair are still there after the call.
    throw failure;
}

}  // namespace

void add_rename_command(CLI::App &app, CommandTable &table) {
    struct Options {
        std::string prefix, old_name, new_name;
    };
    // CLI11 fills these strings while parsing, after this function has returned. The callback's
    // copy of the shared pointer keeps them alive until the command runs; a plain local would
    // leave the options with dangling references.
    auto o = std::make_shared<Options>();
    auto *rename = app.add_subcommand("rename", "Give the pair PREFIX OLD the name NEW.");
    rename->add_option("prefix", o->prefix, "Prefix of the pair")->type_name("PREFIX")->required();
    rename->add_option("old", o->old_name, "Current name")->type_name("OLD")->required();
    rename->add_option("new", o->new_name, "New name")->type_name("NEW")->required();
    table.push_back({rename, [o] { return rename_policy(o->prefix, o->old_name, o->new_name); }});
}

void add_remove_command(CLI::App &app, CommandTable &table) {
    struct Options {
        std::string prefix, name;
    };
    auto o = std::make_shared<Options>();
    auto *remove = app.add_subcommand("remove", "Remove the policy and timezone of a pair.");
    // Binds both strings by reference, so they too must live in the shared Options.
    add_pair_options(remove, o->prefix, o->name);
    table.push_back({remove, [o] { return remove_policy(o->prefix, o->name); }});
}

}  // namespace dravtool
