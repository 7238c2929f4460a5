// The component rule, said once for the command line and the policy documents.
#include "input/pair_names.h"

#include "support/json_output.h"
#include "support/tool_support.h"

namespace dravtool {

std::optional<std::string> component_problem(const std::string &what, const std::string &value) {
    const std::string rule = "a " + what +
                             " is one directory name in the store, so it cannot be empty, "
                             "hold \"/\" or be \".\" or \"..\"";
    // Each message begins with a verb because the caller supplies the subject:
    // check_pair_arguments turns this one into "the prefix is empty; ...".
    if (value.empty()) return "is empty; " + rule;
    if (value.find('/') != std::string::npos) return json_quoted(value) + " holds \"/\"; " + rule;
    if (value == "." || value == "..") return json_quoted(value) + " is not allowed; " + rule;
    // A std::string can carry a NUL in the middle, where code that takes the value as a C string
    // would stop reading.
    if (value.find('\0') != std::string::npos) return "holds a NUL character";
    return std::nullopt;
}

void check_pair_arguments(const std::string &command, const std::string &prefix,
                          const std::string &name) {
    // The pairs hold pointers, so neither string is copied here; the prefix goes first, so when
    // both are wrong only its problem is reported.
    for (const auto &[what, value] : {std::pair{"prefix", &prefix}, std::pair{"name", &name}}) {
        if (auto problem = component_problem(what, *value))
            throw ToolError(kExitUsage, command + ": the " + what + " " + *problem);
    }
}

std::string pair_text(const std::string &prefix, const std::string &name) {
    return "\"" + prefix + "\"/\"" + name + "\"";
}

}  // namespace dravtool
