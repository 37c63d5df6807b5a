// Main of the application's test programs: the bundled fonts are loaded too.
#include "support/test_main.h"

#include "app/core/ui/fonts.h"

int main(int argc, char** argv) {
    return korvanta::testing::runTestMain(argc, argv, [] { korvanta::registerBundledFonts(); });
}
