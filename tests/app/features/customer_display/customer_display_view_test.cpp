// The number texts of the display and what a rendering takes from the
// snapshot and the engine's settings.

#include "app/features/customer_display/customer_display_view.h"

#include <gtest/gtest.h>

namespace korvanta::testing {
namespace {

// Both texts keep at most two decimals and drop closing zeros; 0.125 rounds up to 0.13. They
// differ on large whole numbers: 1234567 is grouped as money, "1,234,567", but stays "1234567" as
// a quantity, although the fractional quantity 2345.5 does get its comma.
TEST(CustomerDisplayViewTest, MoneyAndQuantityTexts) {
    const struct {
        double value;
        const char *money, *qty;
    } cases[] = {
        {2345.5, "2,345.5", "2,345.5"},
        {100, "100", "100"},
        {2.5, "2.5", "2.5"},
        {3, "3", "3"},
        {0.125, "0.13", "0.13"},
        {-1.25, "-1.25", "-1.25"},
        {1234567, "1,234,567", "1234567"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(customerDisplayMoneyText(c.value), QString::fromLatin1(c.money)) << c.value;
        EXPECT_EQ(customerDisplayQuantityText(c.value), QString::fromLatin1(c.qty)) << c.value;
    }
    // The separator is the dot with a space on each side, so "A·B" counts as one part and comes
    // back whole.
    EXPECT_EQ(firstCaptionPart(QStringLiteral("A · B · C")), QStringLiteral("A"));
    EXPECT_EQ(firstCaptionPart(QStringLiteral("A·B")), QStringLiteral("A·B"));
}

TEST(CustomerDisplayViewTest, LogoFromTheSnapshotElseTheSettings) {
    ShopSettings settings;
    settings.setLogo(QByteArray("settings-logo"));
    const QString own = QString::fromLatin1(QByteArray("own-logo").toBase64());
    // Only an absent snapshot logo falls back to the settings. A logo that is present but empty,
    // or that is not valid base64, gives no logo at all. Surrounding spaces and the newline are
    // ignored.
    const struct {
        std::optional<QString> text;
        std::optional<QByteArray> bytes;
    } cases[] = {
        {std::nullopt, QByteArray("settings-logo")},
        {QString(), std::nullopt},
        {QStringLiteral("  ") + own + QStringLiteral("\n"), QByteArray("own-logo")},
        {QStringLiteral("***"), std::nullopt},
        {QStringLiteral("ก") + own, std::nullopt},
    };
    // One cache serves all the cases, so an answer kept for one snapshot must not leak into the
    // next.
    DisplayLogoCache cache;
    for (const auto& c : cases) {
        CustomerDisplaySnapshot s;
        s.shopLogoB64 = c.text;
        EXPECT_EQ(CustomerDisplayView::of(s, settings).logoBytes, c.bytes);
        // Twice through the cache: the same answer.
        EXPECT_EQ(CustomerDisplayView::of(s, settings, &cache).logoBytes, c.bytes);
        EXPECT_EQ(CustomerDisplayView::of(s, settings, &cache).logoBytes, c.bytes);
    }
}

}  // namespace
}  // namespace korvanta::testing
