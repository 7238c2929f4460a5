// The main of every test program: each process enters a sandbox of its own before any case runs,
// every case starts as in a fresh process, and every case is watched for descriptors it leaves
// open.
#include <gtest/gtest.h>

#include "descriptor_watch.h"
#include "fresh_case.h"
#include "sandbox.h"

int main(int argc, char **argv) {
    drav::test::enter_sandbox();
    testing::InitGoogleTest(&argc, argv);
    drav::test::start_each_case_fresh();
    drav::test::watch_descriptors();
    return RUN_ALL_TESTS();
}
