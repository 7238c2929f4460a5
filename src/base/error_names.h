// The texts of the error codes that the library and the core layer record: the code's name and
// what it means, for messages and logs that a script may match.
#pragma once

namespace dravretention {

// A static text for code: "no error recorded" for 0, "unknown error code" for a code of no one.
const char *error_name(int code) noexcept;

}  // namespace dravretention
