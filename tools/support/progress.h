// Progress of long work on standard error: shown only when standard error is a terminal, only
// once the work has run for about a second, never with --quiet, and cleared when the work ends,
// so that output that is read (standard output, messages) is never mixed with it.
#pragma once

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace dravtool {

// Adds -q/--quiet, which turns the progress off, to a command that may run long.
void add_quiet_option(CLI::App *command);

class Progress {
public:
    // what: "simulating"; total: the units of the whole work, 0 when unknown; unit: their name
    // ("snapshots"), or "bytes" for sizes shown in MB.
    // every: how many calls of update pass between looks at the clock.
    Progress(std::string what, uint64_t total, const char *unit, uint32_t every = 256);
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;
    ~Progress();

    // done units of total; cheap enough to call for every unit.
    void update(uint64_t done) {
        if (enabled_ && ++calls_ % every_ == 0) look(done);
    }

private:
    void look(uint64_t done);

    bool enabled_;
    bool shown_ = false;
    uint32_t calls_ = 0, every_;
    std::string what_;
    uint64_t total_;
    const char *unit_;
    std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace dravtool
