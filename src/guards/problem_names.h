// The static name of one problem bit (RETENTION_PROBLEM_*).
#pragma once

#include <cstdint>

namespace dravretention {

const char *problem_name(uint32_t problem) noexcept;

}  // namespace dravretention
