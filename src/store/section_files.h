// The C interface's section call for any path, outside the pair store.
#pragma once

#include "base/status.h"
#include "dravcore.h"

namespace dravretention {

// Makes sure the file at path holds the section, then sets mode 0644 and owner 0:0.
Status ensure_section(const char *path, const char *section, SZHASH *hash) noexcept;

}  // namespace dravretention
