// Duplicate members through nlohmann's SAX interface, which reports every key as it is read,
// and unknown members with a suggestion.
#include "input/json_members.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "support/did_you_mean.h"
#include "support/json_output.h"

namespace dravtool {

namespace {

// Keeps the keys seen in each open object; stops at the first key seen twice.
class DuplicateFinder : public nlohmann::json_sax<nlohmann::json> {
public:
    // Set by key() alone, just before it stops the parse.
    std::optional<DuplicateMember> found;

    bool null() override { return value(); }
    bool boolean(bool /*value*/) override { return value(); }
    bool number_integer(number_integer_t /*value*/) override { return value(); }
    bool number_unsigned(number_unsigned_t /*value*/) override { return value(); }
    bool number_float(number_float_t /*value*/, const string_t & /*text*/) override {
        return value();
    }
    bool string(string_t & /*value*/) override { return value(); }
    bool binary(binary_t & /*value*/) override { return value(); }
    bool start_object(std::size_t /*members*/) override {
        value();
        open_.push_back({true, {}});
        return true;
    }
    bool key(string_t &key) override {
        if (open_.back().keys.insert(key).second) return true;
        found = DuplicateMember{key, root_array_ ? element_ : 0};
        return false;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t /*elements*/) override {
        value();
        if (open_.empty()) root_array_ = true;
        open_.push_back({false, {}});
        return true;
    }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t /*position*/, const std::string & /*token*/,
                     const nlohmann::detail::exception & /*error*/) override {
        return false;
    }

private:
    struct Open {
        bool object;
        std::set<std::string> keys;
    };
    std::vector<Open> open_;
    bool root_array_ = false;
    size_t element_ = 0;  // of the root array, counted as each starts

    bool value() {
        // A depth of 1 means directly inside the root array; anything deeper belongs to an element
        // already counted.
        if (root_array_ && open_.size() == 1) ++element_;
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }
};

}  // namespace

std::optional<DuplicateMember> duplicate_member(const std::string &text) {
    DuplicateFinder finder;
    try {
        // The last argument lets the parse end after the first value without checking what
        // follows. The result is not needed, as found tells the outcome.
        nlohmann::json::sax_parse(text, &finder, nlohmann::json::input_format_t::json, false);
    } catch (const std::exception &) {
        return std::nullopt;  // not JSON to nlohmann either: json-c's messages say why
    }
    return finder.found;
}

std::string duplicate_message(const DuplicateMember &duplicate, const std::string &what) {
    return "the member " + json_quoted(duplicate.key) + " is given twice; " + what +
           " names each member once";
}

std::optional<std::string> unknown_member(json_object *object,
                                          const std::vector<std::string> &names,
                                          const std::string &what) {
    json_object_object_foreach(object, key, value) {
        (void)value;
        const std::string k = key;
        // This comparison heeds case but nearest_word does not: "Time" is unknown where "time" is
        // listed, yet has distance 0 from it and gets it suggested.
        if (std::find(names.begin(), names.end(), k) != names.end()) continue;
        const std::string shown = "unknown member " + json_quoted(k);
        if (auto near = nearest_word(k, names)) return shown + ": did you mean \"" + *near + "\"?";
        return shown + "; " + what + " has " + word_list(names, true);
    }
    return std::nullopt;
}

}  // namespace dravtool
