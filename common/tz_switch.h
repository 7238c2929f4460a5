// Sets TZ to a zone while engaged and gives the caller's value back (or removes TZ again) when
// restored or destroyed: the library's period rules and the tool's local times run in a pair's
// zone without leaving it behind. tzset() follows the change of engage, because localtime_r does
// not re-read TZ on its own, and that of restore, so that the C library's zone is the caller's
// again whatever read TZ meanwhile.
#pragma once

#include <cstdlib>
#include <ctime>
#include <new>
#include <string>

#include "dravcore.h"

namespace drav {

class TzSwitch {
public:
    TzSwitch() = default;
    // Engaged at once, for callers that have no error path of their own (the tool): an engage
    // that fails throws std::bad_alloc, with TZ unchanged.
    explicit TzSwitch(const std::string &zone) {
        if (!engage(zone.c_str())) throw std::bad_alloc();
    }
    TzSwitch(const TzSwitch &) = delete;
    TzSwitch &operator=(const TzSwitch &) = delete;
    ~TzSwitch() { restore(); }

    // An empty or null zone leaves TZ as it is, and the environment is not even read. False,
    // with TZ unchanged, when memory runs out: a caller's value that cannot be kept could not
    // be put back, so the zone is not set at all.
    [[nodiscard]] bool engage(const char *zone) noexcept {
        if (!set(zone)) return false;
        if (changed_) tzset();
        return true;
    }

    // The same for code that converts in the zone without the C library, or calls tzset()
    // itself: TZ alone changes, and the C library keeps the zone it has read (no tzset(), which
    // would read the zone, and the caller's again at restore, from their files each time).
    [[nodiscard]] bool engage_environment_only(const char *zone) noexcept { return set(zone); }

    void restore() noexcept {
        if (!changed_) return;
        if (saved_ != nullptr)
            setenv("TZ", saved_, 1);
        else
            unsetenv("TZ");
        DLIBCStrPut(saved_);
        saved_ = nullptr;
        changed_ = false;
        tzset();
    }

private:
    bool set(const char *zone) noexcept {
        if (zone == nullptr || zone[0] == '\0') return true;
        const char *current = std::getenv("TZ");
        if (current != nullptr) {
            saved_ = DLIBCStrGet("%s", current);
            if (saved_ == nullptr) return false;
        }
        if (setenv("TZ", zone, 1) != 0) {
            DLIBCStrPut(saved_);
            saved_ = nullptr;
            return false;
        }
        changed_ = true;
        return true;
    }

    char *saved_ = nullptr;  // the caller's TZ, when it had one (a core string)
    bool changed_ = false;
};

}  // namespace drav
