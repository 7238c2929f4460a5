// The descriptors of the test process, watched around every test case of the suite: a case
// that ends with more files open than it started with fails, so that a descriptor leaked on any
// way out of a call (a lock wait that timed out, a refused zone, a failed write) is seen.
#pragma once

namespace drav::test {

// Installs the watch as a GoogleTest event listener, ahead of the result printer (the listener
// adds its failure to the case that leaked). Called once by the test main.
void watch_descriptors();

}  // namespace drav::test
