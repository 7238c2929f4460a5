// Word options, checked as the numbers are (number_options.h): the validator both checks and
// rewrites, so the command sees only the listed spelling.
#include "cli/choice_options.h"

#include <strings.h>

#include "support/did_you_mean.h"

namespace dravtool {

CLI::Validator one_of(const std::vector<std::string> &words) {
    std::string shown = "{";
    for (const std::string &w : words) shown += (shown.size() > 1 ? "," : "") + w;
    shown += "}";
    return CLI::Validator(
        [words](std::string &value) -> std::string {
            for (const std::string &w : words)
                if (strcasecmp(w.c_str(), value.c_str()) == 0) {
                    value = w;
                    return {};
                }
            std::string choices;
            for (size_t i = 0; i < words.size(); ++i)
                choices += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
            std::string message = "expected " + choices + ", got \"" + value + "\"";
            if (auto near = nearest_word(value, words)) message += ": did you mean " + *near + "?";
            return message;
        },
        shown);
}

}  // namespace dravtool
