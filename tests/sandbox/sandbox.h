// Enters a private mount namespace in which /tmp and /usr/drav/etc are fresh, empty tmpfs
// mounts, so that the library's fixed store root and lock root are the sandbox's own. /usr is a
// private overlay there, so nothing the machine does to its own /usr/drav/etc reaches inside.
// The build's source and build trees stay where they are when they lie below /tmp: a copy of
// their mounts is laid back at the same paths on the fresh /tmp, beside a fresh lock root. /run
// is a fresh tmpfs too, with the machine's entries laid back in it, so that the file that the
// library makes there is the sandbox's.
#pragma once

namespace drav::test {

// Exits the process with a message when the sandbox cannot be made: a test that ran outside
// it would write to the machine's real roots.
void enter_sandbox();

// Inside a sandbox that enter_sandbox made: /tmp and /usr/drav/etc fresh and empty again, as a
// new sandbox would give them. Whatever was mounted on or below them (and on /usr or /usr/drav)
// goes, and files still open there stay with the old mounts. Exits like enter_sandbox when it
// cannot.
void renew_roots();

}  // namespace drav::test
