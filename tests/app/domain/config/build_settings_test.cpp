#include <gtest/gtest.h>

#include "app/core/build_settings.h"

TEST(BuildSettings, VersionLine) {
    EXPECT_EQ(korvanta::settings::versionLine(), QStringLiteral("KORVANTA v1.1.3 (811)"));
}
