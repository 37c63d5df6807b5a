/*
 * Covers text kept on the device and the preference keys it is filed under. The first test uses
 * two engines over one store, the second fixture being built from the first, and switches on store
 * faults to pin the error texts. The second test needs no engine and checks how keys follow the
 * shop id.
 */
#include "app/core/shop_scope/durable_text.h"

#include <gtest/gtest.h>

#include "app/core/shop_scope/device_settings_scope.h"
#include "app/domain/build_settings.h"
#include "support/engine_fixture.h"

using namespace korvanta;
using korvanta::testing::EngineFixture;

namespace {
// Returns the text of a StateError thrown by f, or an empty string if nothing is thrown; other
// exceptions escape and fail the test.
QString message(const std::function<void()>& f) {
    try {
        f();
    } catch (const platform::StateError& e) {
        return e.message();
    }
    return {};
}
}  // namespace

TEST(DurableText, PeekSeesTheOtherEngineAndFailuresSayWhy) {
    EngineFixture main;
    EngineFixture display(main);
    const QString key = QStringLiteral("korvanta_customer_display_v1");
    EXPECT_FALSE(main.run(readDurableText(*main.ctx, key)).has_value());
    display.run(writeDurableText(*display.ctx, key, QStringLiteral("{\"a\":1}")));
    EXPECT_FALSE(main.run(readDurableText(*main.ctx, key)).has_value());
    // The plain read above still misses what display has written, so code that must notice another
    // engine's write needs the peek.
    EXPECT_EQ(main.run(peekDurableText(*main.ctx, key)), QStringLiteral("{\"a\":1}"));

    main.prefs->faults().refuseWrites(key);
    EXPECT_EQ(message([&] { main.run(writeDurableText(*main.ctx, key, QStringLiteral("x"))); }),
              QStringLiteral("บันทึกข้อมูลในเครื่องไม่สำเร็จ"));
    main.prefs->faults().refuseRemoves(key);
    EXPECT_EQ(message([&] { main.run(removeDurableText(*main.ctx, key)); }),
              QStringLiteral("ลบข้อมูลในเครื่องไม่สำเร็จ"));
    main.prefs->faults().clear();
    main.run(removeDurableText(*main.ctx, key));
    EXPECT_FALSE(main.run(peekDurableText(*main.ctx, key)).has_value());
}

TEST(DeviceSettingsScope, KeysFollowTheCurrentShop) {
    DeviceSettingsScope scope;
    EXPECT_EQ(scope.key(), QStringLiteral("korvanta_device_printer_settings_v1"));
    const QString demo = QLatin1String(settings::kDemoStoreId) + QStringLiteral("20261214");
    scope.setCurrentStoreId(demo);
    EXPECT_TRUE(scope.isDemo());
    EXPECT_EQ(scope.key(), QStringLiteral("korvanta_device_printer_settings_v1_demo_") + demo);
    // An id passed in overrides the current shop, so the demo suffix disappears here.
    EXPECT_EQ(scope.key(QStringLiteral("0812345678")),
              QStringLiteral("korvanta_device_printer_settings_v1"));
    // Outer blanks are trimmed and the inner one is percent-encoded: " 08 12 " ends up as 08%2012.
    EXPECT_EQ(DeviceSettingsScope::paymentKey(QStringLiteral("b"), QStringLiteral(" 08 12 ")),
              QStringLiteral("b_shop_08%2012"));
    EXPECT_FALSE(DeviceSettingsScope::paymentKey(QStringLiteral("b"), demo).has_value());
    EXPECT_FALSE(
        DeviceSettingsScope::paymentKey(QStringLiteral("b"), QStringLiteral("  ")).has_value());
    EXPECT_EQ(DeviceSettingsScope::shelfSizeKey(demo),
              QStringLiteral("korvanta_device_shelf_size_v1_") + demo);
}
