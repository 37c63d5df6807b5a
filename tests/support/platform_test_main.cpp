// Main of the platform's test programs, which link no application code.
#include "support/test_main.h"

int main(int argc, char** argv) {
    return korvanta::testing::runTestMain(argc, argv, [] {});
}
