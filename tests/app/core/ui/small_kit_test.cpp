/*
 * Covers a handful of small helpers: opening external addresses, a digits-only input formatter,
 * the demo feature notice and tinted icons. Asynchronous calls run to their end in an engine
 * fixture, and a fake launcher stands in for the browser by recording what it is given. The
 * formatter is tried both directly and attached to a real line edit.
 */
#include <QLabel>
#include <QLineEdit>

#include "app/core/ui/asset_icon.h"
#include "app/core/ui/committed_digits_formatter.h"
#include "app/core/ui/demo_feature_notice.h"
#include "app/core/ui/platform_io.h"
#include "platform/errors/errors.h"
#include "ui_test_support.h"

namespace korvanta {
namespace {

using testing::EngineFixture;

// Runs the task to its end and returns the message of the expected error type. With no error it
// returns a marker text that matches no real message, while an error of any other type passes
// through and fails the test.
template <typename E, typename T>
QString failureOf(EngineFixture& f, QCoro::Task<T> task) {
    try {
        f.run(std::move(task));
    } catch (const E& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

TEST(OpenUrl, AcceptsFourSchemesTrimmedAndRefusesTheRest) {
    EngineFixture f;
    QList<QUrl> opened;
    // Returning true tells openUrl that the address was opened; the false case is tried at the
    // end.
    UrlLauncher launcher = [&](const QUrl& u) {
        opened << u;
        return true;
    };
    f.run(openUrl(QStringLiteral(" https://x.test "), launcher));
    f.run(openUrl(QStringLiteral("tel:+6621234567"), launcher));
    f.run(openUrl(QStringLiteral("mailto:support@korvanta.app"), launcher));
    ASSERT_EQ(opened.size(), 3);
    EXPECT_EQ(opened[0].toString(), QStringLiteral("https://x.test"));
    EXPECT_EQ(opened[1].scheme(), QStringLiteral("tel"));

    for (const char* bad :
         {"ftp://x", "javascript:alert(1)", "", "   ", "file:///etc/passwd", "not a url"})
        EXPECT_EQ(
            failureOf<platform::ArgumentError>(f, openUrl(QString::fromLatin1(bad), launcher)),
            QStringLiteral("Unsupported external URL"))
            << bad;
    // Still three, so a refused address never reaches the launcher.
    EXPECT_EQ(opened.size(), 3);
    // The http address passes the scheme check and fails only because the launcher says no, which
    // gives a different error type.
    EXPECT_EQ(failureOf<platform::StateError>(
                  f, openUrl(QStringLiteral("http://x.test"), [](const QUrl&) { return false; })),
              QStringLiteral("Unable to open external browser"));
}

TEST(CommittedDigitsFormatter, LeavesCompositionAloneAndKeepsCommittedDigits) {
    const CommittedDigitsFormatter taxId(13);
    // The 2 and 1 mark the third character as still being composed; -1 and 0 below mean no
    // composition. Changing the text in mid-composition would disturb the input method, so it
    // stays as it is.
    const TextEditValue composing{QStringLiteral("12ก"), 2, 1};
    EXPECT_EQ(taxId.formatEditUpdate({}, composing).text, QStringLiteral("12ก"));
    // The input has 14 digits, so after the separators are gone the last 9 is dropped to keep 13.
    EXPECT_EQ(taxId.formatEditUpdate({}, {QStringLiteral("1-2345-67890-12-3 9"), -1, 0}).text,
              QStringLiteral("1234567890123"));
    // Thai digits do not count as digits here; only 0 to 9 are kept.
    EXPECT_EQ(taxId.formatEditUpdate({}, {QStringLiteral("๑๒3"), -1, 0}).text, QStringLiteral("3"));

    QLineEdit edit;
    taxId.attachTo(&edit);
    // Inserted as a paste would be: the edit ends up with the first 13 of the 14 digits, and the
    // final 7 is cut.
    edit.insert(QStringLiteral("0-1055 5012 3456 7"));
    EXPECT_EQ(edit.text(), QStringLiteral("0105550123456"));
}

class SmallKitTest : public testing::UiTest {};

TEST_F(SmallKitTest, DemoNoticeTextsAndTintedIcons) {
    auto* notice = new DemoFeatureNotice(QStringLiteral("พร้อมเพย์"), window.get());
    auto* title = notice->findChild<QLabel*>(QStringLiteral("demo_feature_notice_title"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), QStringLiteral("พร้อมเพย์ · ดูได้ในร้านจริง"));

    QImage shape(8, 8, QImage::Format_ARGB32);
    shape.fill(Qt::transparent);
    // One opaque pixel in a transparent image: tinting must replace its colour and leave the empty
    // area empty.
    shape.setPixelColor(2, 2, QColor(10, 200, 10));
    const QImage tinted = AssetIcon::tinted(shape, QColor(0xC5, 0x14, 0x36));
    EXPECT_EQ(tinted.pixelColor(2, 2), QColor(0xC5, 0x14, 0x36));
    EXPECT_EQ(tinted.pixelColor(5, 5).alpha(), 0);

    // The last argument keeps the icon's own colours, so the red passed in is ignored. The icons
    // are made without a parent, so the test owns them.
    std::unique_ptr<AssetIcon> kept(PosIcons::of(PosIcons::qr, Qt::red, 24, true));
    EXPECT_FALSE(kept->tint().has_value());
    std::unique_ptr<AssetIcon> red(PosIcons::of(PosIcons::search, Qt::red, 24));
    EXPECT_EQ(red->tint(), QColor(Qt::red));
}

}  // namespace
}  // namespace korvanta
