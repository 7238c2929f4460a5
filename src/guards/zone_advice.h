// Why a run cannot use a zone, and what to give instead.
#pragma once

#include "base/status.h"

namespace dravretention {

Status describe_timezone(const char *zone, char **text) noexcept;

}  // namespace dravretention
