// The main of every test program: each process enters a sandbox of its own before any case runs.
#include <gtest/gtest.h>

#include "sandbox.h"

int main(int argc, char **argv) {
    drav::test::enter_sandbox();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
