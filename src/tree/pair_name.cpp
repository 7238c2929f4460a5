// The component rule, checked pairs and hidden names (pair_name.h).
#include "tree/pair_name.h"

#include <sys/random.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>

namespace dravretention {

// Null fails the first test, which must stay first because strchr and strcmp read through the
// pointer. Only the exact names "." and ".." are refused, so "..." passes.
bool is_path_component(const char *component) noexcept {
    return component && std::strchr(component, '/') == nullptr &&
           std::strcmp(component, ".") != 0 && std::strcmp(component, "..") != 0;
}

namespace {

constexpr std::size_t kHiddenSuffix = 16;

// A text that ends at from also passes, so the caller must check the length first.
bool is_hex_suffix(std::string_view text, std::size_t from) {
    return text.find_first_not_of("0123456789abcdef", from) == std::string_view::npos;
}

}  // namespace

// Requires a non-null component, since the view measures it at once. A match is exactly 9 + 16 =
// 25 characters long.
bool is_removal_name(const char *component) noexcept {
    const std::string_view name(component);
    return name.size() == kRemovalMarker.size() + kHiddenSuffix &&
           name.starts_with(kRemovalMarker) && is_hex_suffix(name, kRemovalMarker.size());
}

bool is_pair_component(const char *component) noexcept {
    // The order matters: the component rule rejects null before the other two tests read the
    // string.
    return is_path_component(component) && *component != '\0' && !is_removal_name(component);
}

std::optional<PairName> PairName::checked(const char *prefix, const char *name) noexcept {
    if (!is_pair_component(prefix) || !is_pair_component(name)) return std::nullopt;
    return PairName(prefix, name);
}

std::string hidden_name(std::string_view marker) {
    unsigned char bytes[kHiddenSuffix / 2];
    // With GRND_NONBLOCK the call fails instead of waiting for the kernel's random pool; a failure
    // or a short count leads to the fallback.
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // Uniqueness is all that counts (a name already taken only fails the step that wanted
        // it): the time and the thread will do.
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        uint64_t mix = (static_cast<uint64_t>(now.tv_nsec) << 24) ^
                       static_cast<uint64_t>(now.tv_sec) ^ (static_cast<uint64_t>(gettid()) << 44);
        for (unsigned char &b : bytes) {
            b = static_cast<unsigned char>(mix);
            mix >>= 8;
        }
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string name(marker);
    // The high half of each byte comes first, so 0xa7 gives "a7" and 8 bytes give 16 digits.
    for (unsigned char b : bytes) name.append(1, hex[b >> 4]).append(1, hex[b & 0xf]);
    return name;
}

}  // namespace dravretention
