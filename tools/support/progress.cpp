// Progress lines: one line, rewritten in place ("\r", then the text, then erase to its end), by
// a thread that wakes a few times a second while a stage is under way. The stages only store
// their counts, so the work pays no clock reads and no writes for them.
#include "support/progress.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace dravtool {

namespace {

// Shared by the whole process and read once by each Progress as it is constructed, so the options
// must be parsed before the work creates one; setting it later doesn't silence an object that
// already exists.
bool g_quiet = false;

// The command's clock starts with the process, before main.
const std::chrono::steady_clock::time_point g_command_start = std::chrono::steady_clock::now();

constexpr auto kQuietFor = std::chrono::seconds(1);  // commands shorter than this show nothing
constexpr auto kEvery = std::chrono::milliseconds(200);

bool past_quiet_time() {
    return std::chrono::steady_clock::now() - g_command_start >= kQuietFor;
}

// The innermost stage under way, and the thread that draws it. Only the line's owner writes
// it: the stages under the mutex, the thread while it holds it.
class Ticker {
public:
    static Ticker &instance() {
        static Ticker ticker;
        return ticker;
    }

    // Makes stage the one shown; returns the one it is inside.
    Progress *enter(Progress *stage) {
        const std::lock_guard<std::mutex> hold(mutex_);
        Progress *outer = current_;
        current_ = stage;
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        if (past_quiet_time()) draw();
        return outer;
    }

    // Ends stage: its line is cleared, and the stage it was inside shows again.
    void leave(Progress *stage, Progress *outer) {
        const std::lock_guard<std::mutex> hold(mutex_);
        if (current_ != stage) return;
        clear();
        current_ = outer;
        if (current_ != nullptr && past_quiet_time()) draw();
    }

    Ticker(const Ticker &) = delete;
    Ticker &operator=(const Ticker &) = delete;

private:
    Ticker() = default;

    // At exit, also one that leaves a stage under way (std::exit): the line goes with it.
    ~Ticker() {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            stop_ = true;
            clear();
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    void run() {
        std::unique_lock<std::mutex> hold(mutex_);
        while (!stop_) {
            wake_.wait_for(hold, kEvery);
            if (!stop_ && current_ != nullptr && past_quiet_time()) draw();
        }
    }

    void draw() {
        if (!current_->drawn()) {
            clear();
            return;
        }
        std::fprintf(stderr, "\r%s\033[K", current_->line().c_str());
        std::fflush(stderr);
        shown_ = true;
    }

    void clear() {
        if (!shown_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    Progress *current_ = nullptr;
    bool shown_ = false;
    bool stop_ = false;
    std::thread thread_;
};

// Whether this stage's line may be drawn: standard error is a terminal, and standard output is
// not one that the stage writes.
bool may_draw(Progress::Output output) {
    return output == Progress::Output::none || isatty(STDOUT_FILENO) != 1;
}

}  // namespace

void add_quiet_option(CLI::App *command) {
    command->add_flag_callback(
        "-q,--quiet", [] { g_quiet = true; },
        "Show no progress on standard error (it is shown at a terminal once the command runs "
        "longer than a second)");
}

Progress::Progress(std::string what, uint64_t total, const char *unit, Output output)
    : enabled_(!g_quiet && isatty(STDERR_FILENO) == 1),
      drawn_(may_draw(output)),
      what_(std::move(what)),
      total_(total),
      unit_(unit),
      start_(std::chrono::steady_clock::now()) {
    if (enabled_) outer_ = Ticker::instance().enter(this);
}

Progress::~Progress() {
    if (enabled_) Ticker::instance().leave(this, outer_);
}

std::string Progress::line() const {
    const uint64_t done = done_.load(std::memory_order_relaxed);
    char text[192];
    if (unit_ == nullptr) {
        const std::chrono::duration<double> ran = std::chrono::steady_clock::now() - start_;
        std::snprintf(text, sizeof text, " (%.1f s)", ran.count());
        return "dravretention: " + what_ + text;
    }
    const bool bytes = std::string(unit_) == "bytes";
    if (bytes && total_ != 0)
        std::snprintf(text, sizeof text, "%.1f of %.1f MB", static_cast<double>(done) / 1e6,
                      static_cast<double>(total_) / 1e6);
    else if (bytes)
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(done) / 1e6);
    else if (total_ != 0)
        std::snprintf(text, sizeof text, "%llu of %llu %s", static_cast<unsigned long long>(done),
                      static_cast<unsigned long long>(total_), unit_);
    else
        std::snprintf(text, sizeof text, "%llu %s", static_cast<unsigned long long>(done), unit_);
    std::string out = "dravretention: " + what_ + ": " + text;
    if (total_ != 0) out += " (" + std::to_string(done * 100 / total_) + "%)";
    return out;
}

}  // namespace dravtool
