// Progress lines: one line, rewritten in place ("\r", then the text, then erase to its end).
#include "support/progress.h"

#include <unistd.h>

#include <cstdio>

namespace dravtool {

namespace {

// Shared by the whole process and read once by each Progress as it is constructed, so the options
// must be parsed before the work creates one; setting it later doesn't silence an object that
// already exists.
bool g_quiet = false;

constexpr auto kQuietFor = std::chrono::seconds(1);  // work shorter than this shows nothing
constexpr auto kEvery = std::chrono::milliseconds(200);

}  // namespace

void add_quiet_option(CLI::App *command) {
    command->add_flag_callback(
        "-q,--quiet", [] { g_quiet = true; },
        "Show no progress on standard error (it is shown at a terminal for work that runs "
        "longer than a second)");
}

// An every of 0 becomes 1 because update() takes calls_ % every_, which would otherwise divide by
// zero.
Progress::Progress(std::string what, uint64_t total, const char *unit, uint32_t every)
    : enabled_(!g_quiet && isatty(STDERR_FILENO) == 1),
      every_(every == 0 ? 1 : every),
      what_(std::move(what)),
      total_(total),
      unit_(unit),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

// Erases only if look() has drawn something, so short, quiet or redirected work leaves no escape
// sequence behind.
Progress::~Progress() {
    if (shown_) std::fputs("\r\033[K", stderr);
}

void Progress::look(uint64_t done) {
    const auto now = std::chrono::steady_clock::now();
    // last_ moves only when a line is drawn, so the 200 ms run from the last drawing and not from
    // the last look.
    if (now - start_ < kQuietFor || now - last_ < kEvery) return;
    last_ = now;
    shown_ = true;
    const bool bytes = std::string(unit_) == "bytes";
    char line[160];
    if (bytes && total_ != 0)
        std::snprintf(line, sizeof line, "%.1f of %.1f MB", done / 1e6, total_ / 1e6);
    else if (bytes)
        std::snprintf(line, sizeof line, "%.1f MB", done / 1e6);
    else if (total_ != 0)
        std::snprintf(line, sizeof line, "%llu of %llu %s", static_cast<unsigned long long>(done),
                      static_cast<unsigned long long>(total_), unit_);
    else
        std::snprintf(line, sizeof line, "%llu %s", static_cast<unsigned long long>(done), unit_);
    // Rounded down, so 2 of 3 gives 66; -1 stands for an unknown total, which also keeps the
    // division away from zero.
    const int percent = total_ != 0 ? static_cast<int>(done * 100 / total_) : -1;
    if (percent >= 0)
        std::fprintf(stderr, "\rdravretention: %s: %s (%d%%)\033[K", what_.c_str(), line, percent);
    else
        std::fprintf(stderr, "\rdravretention: %s: %s\033[K", what_.c_str(), line);
    std::fflush(stderr);
}

}  // namespace dravtool
