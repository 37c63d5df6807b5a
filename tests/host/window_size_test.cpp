#include "host/window_size.h"

#include <gtest/gtest.h>

namespace korvanta {
namespace {

TEST(FirstWindowSize, FitsTheAvailableArea) {
    struct Case {
        QRect available;
        QSize first;
    };
    const Case cases[] = {
        {QRect(0, 0, 1920, 1040), QSize(1280, 800)},    // fits: stays
        {QRect(0, 0, 1280, 800), QSize(1280, 800)},     // exactly
        {QRect(0, 0, 1366, 768), QSize(1280, 768)},     // the small laptop
        {QRect(0, 27, 1366, 741), QSize(1280, 741)},    // with a top panel
        {QRect(0, 0, 1024, 600), QSize(1024, 600)},     // both cut
        {QRect(1920, 0, 1366, 768), QSize(1280, 768)},  // a second screen
        {QRect(), QSize(1280, 800)},                    // unknown
    };
    for (const Case& c : cases)
        EXPECT_EQ(firstWindowSize(kFirstWindowSize, c.available), c.first)
            << c.available.width() << "x" << c.available.height();
}

}  // namespace
}  // namespace korvanta
