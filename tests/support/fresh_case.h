// Every case of a test program starts as it would in a process of its own, so that a program
// passes run whole, repeated and shuffled, not only case by case under ctest.
#pragma once

namespace drav::test {

// Installs a GoogleTest event listener that, before each case, renews the sandbox's roots (an
// empty /tmp and /usr/drav/etc, whatever an earlier case made, changed or mounted there) and
// puts back what the program started with: the environment (TZ, TZDIR) and local time, the
// umask, the working directory, the syslog mask, the signal mask and actions, and an empty error
// record. Called once by the test main, inside the sandbox, before any case runs.
void start_each_case_fresh();

}  // namespace drav::test
