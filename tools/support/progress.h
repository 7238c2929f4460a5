// Progress of long work on standard error: shown only when standard error is a terminal, once
// the command as a whole has run for a second (a command of many short stages shows the one
// under way then), never with --quiet, and cleared when the stage ends, so that output that is
// read (standard output, messages) is never mixed with it.
#pragma once

#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace dravtool {

// Adds -q/--quiet, which turns the progress off, to a command that may run long.
void add_quiet_option(CLI::App *command);

// A stage of the work, for as long as the object lives. Stages may nest: the innermost one
// shows. A thread of its own draws the line a few times a second, so that a stage that counts
// nothing, such as a call into the library, shows as well as one that counts.
class Progress {
public:
    // Whether the stage writes standard output: at a terminal that output shows itself, and a
    // progress line between its lines would garble them.
    enum class Output { none, standard_output };

    // what: "simulating"; total: the units of the whole work, 0 when unknown; unit: their name
    // ("snapshots"), "bytes" for sizes shown in MB, or nullptr for a stage that counts nothing
    // (the seconds it has run show instead).
    explicit Progress(std::string what, uint64_t total = 0, const char *unit = nullptr,
                      Output output = Output::none);
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;
    ~Progress();

    // done units of total; cheap enough to call for every unit.
    void update(uint64_t done) { done_.store(done, std::memory_order_relaxed); }

    // The line that shows the stage, without the "\r" before it and the erase after it.
    std::string line() const;
    // Whether the line may be drawn while this stage is under way (Output).
    bool drawn() const { return drawn_; }

private:
    bool enabled_;
    bool drawn_;
    std::string what_;
    uint64_t total_;
    const char *unit_;
    std::atomic<uint64_t> done_{0};
    std::chrono::steady_clock::time_point start_;
    Progress *outer_ = nullptr;  // the stage this one is inside, shown again when this one ends
};

}  // namespace dravtool
