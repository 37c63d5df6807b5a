/*
 * Pins the whole version line, so a version change must update it.
 */
#include "app/domain/build_settings.h"

#include <gtest/gtest.h>

TEST(BuildSettings, VersionLine) {
    EXPECT_EQ(korvanta::settings::versionLine(), QStringLiteral("KORVANTA v1.1.3 (811)"));
}
