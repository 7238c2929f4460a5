// Enters a private mount namespace in which /tmp and /usr/drav/etc are fresh, empty tmpfs
// mounts, so that the library's fixed store root and lock root are the sandbox's own. /usr is a
// private overlay there, so nothing the machine does to its own /usr/drav/etc reaches inside.
#pragma once

namespace drav::test {

// Exits the process with a message when the sandbox cannot be made: a test that ran outside
// it would write to the machine's real roots.
void enter_sandbox();

}  // namespace drav::test
