// The names of a pair: the rule for a name component, the pair's checked names, and the hidden
// names that the trees give what is on its way out (invariant 2 of tree_layout.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dravretention {

// The component rule: a prefix, name or file is one path component, never ".", ".." or one
// holding "/". The empty component is allowed.
bool is_path_component(const char *component) noexcept;
// What names a pair: a component by that rule that is not empty and is no removal name. An
// empty prefix or name would address the directory above the pair (and its lock files alias
// another pair's), so every operation on a pair refuses it.
bool is_pair_component(const char *component) noexcept;
// Whether component is kRemovalMarker and 16 lower-case hex digits: the name that a pair's
// directory takes while it is being removed (invariant 9 of store/store_layout.h).
inline constexpr std::string_view kRemovalMarker = ".removed-";
bool is_removal_name(const char *component) noexcept;
// A fresh name: marker and 16 random lower-case hex digits.
std::string hidden_name(std::string_view marker);

// A pair whose prefix and name are pair components: checked once where the names come in (the
// C interface, a JSON document, a batch run's list), and passed inward as this value. It
// refers to the caller's strings, which outlive the call.
class PairName {
public:
    // The pair, or nothing when prefix or name is null or no pair component.
    static std::optional<PairName> checked(const char *prefix, const char *name) noexcept;
    const char *prefix() const noexcept { return prefix_; }
    const char *name() const noexcept { return name_; }

private:
    PairName(const char *prefix, const char *name) noexcept : prefix_(prefix), name_(name) {}
    const char *prefix_;
    const char *name_;
};

}  // namespace dravretention
