// `dravretention simulate` in the command table; its options and the command itself are in
// simulate_command.cpp.
#include <memory>

#include "cli/command_table.h"
#include "simulate/simulate_command.h"
#include "support/progress.h"

namespace dravtool {

void add_simulate_command(CLI::App &app, CommandTable &table) {
    auto o = std::make_shared<SimulateOptions>();
    CLI::App *simulate = add_simulate_command(app, *o);
    add_quiet_option(simulate);
    table.push_back({simulate, [o] { return run_simulate(*o); }});
}

}  // namespace dravtool
