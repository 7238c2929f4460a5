// Error recording inside the library: the code with the source file's name and line.
#pragma once

#include "base_name.h"
#include "dravcore.h"

#define RETENTION_ERR(code) DLIBCErrSetEx((code), ::drav::base_name(__FILE__), __LINE__)
