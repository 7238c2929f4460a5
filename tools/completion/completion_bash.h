// The bash completion script, written from the completion table's flattened form.
#pragma once

#include <ostream>

#include "completion/completion_scripts.h"

namespace dravtool {

void write_bash_completion(std::ostream &out, const ShellTables &tables);

}  // namespace dravtool
