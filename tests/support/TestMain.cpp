// Main of the test suites: every test process runs with a home and temporary folder of its own.
#include <gtest/gtest.h>

#include "TestProcessHome.h"

int main(int argc, char** argv) {
    TestProcessHome home(argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
