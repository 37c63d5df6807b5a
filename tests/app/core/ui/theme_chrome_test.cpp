/*
 * Checks fonts, buttons, logos, app bars and gradient surfaces by what they paint, measure and
 * report. A widget test puts its widgets into the fixture's window, calls showWindow so that
 * layout and painting take place, and then reads pixels, geometry or state. Widgets are made with
 * plain new because a layout, navigator or parent takes them over, and resetting the window in
 * TearDown frees them. Pixel positions are worked out from the sizes a test sets itself, so
 * changing a size means moving its sample points too.
 */
#include <QFile>
#include <QFontInfo>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/ui/brand_logo.h"
#include "app/core/ui/fonts.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_gradient_surface.h"
#include "app/core/ui/pos_save_button.h"
#include "app/core/ui/pos_theme.h"
#include "platform/router/navigator.h"
#include "ui_test_support.h"

namespace korvanta {
namespace {

using testing::grabImage;
using testing::near;
using testing::UiTest;

class ThemeTest : public UiTest {};

// The families list is only the request. QFontInfo reports the font that was really matched, so
// the last check catches a silent fallback that the first three would let through.
TEST_F(ThemeTest, FontChainResolvesToBundledThai) {
    const QFont f = PosTheme::thai(PosTheme::color(PosColors::ink), 16, 700).font();
    EXPECT_EQ(f.families(), (QStringList{"NotoSansThai", "NotoSans", "Arial", "sans-serif"}));
    EXPECT_EQ(f.pixelSize(), 16);
    EXPECT_EQ(f.weight(), QFont::Bold);
    EXPECT_EQ(QFontInfo(f).family(), QStringLiteral("Noto Sans Thai"));
}

// The program must not depend on the font packages being installed.
TEST_F(ThemeTest, FontsTravelInsideTheProgram) {
    // The ":/" prefix reads from Qt's resource system, so a font file lying on disk can't satisfy
    // this check.
    for (const char* name :
         {"NotoSansThai-Regular.ttf", "NotoSansThai-Bold.ttf", "NotoSans-Regular.ttf",
          "NotoSans-Bold.ttf", "MaterialIcons-Regular.ttf"})
        EXPECT_TRUE(QFile::exists(QStringLiteral(":/assets/fonts/") + QString::fromLatin1(name)))
            << name;
    EXPECT_EQ(materialIconsFamily(), QStringLiteral("Material Icons"));
}

// The paint depends on the colour's value, not on whether one was set: teal is painted flat, while
// actionRed, set through the same call, still gets the gradient. Being disabled overrides both and
// gives a flat fill.
TEST_F(ThemeTest, FilledButtonPaintsPrimaryGradientDisabledFillOrOwnColourFlat) {
    auto* layout = new QVBoxLayout(window.get());
    auto* gradient = new PosButton(PosButtonKind::filled, QString());
    auto* disabled = new PosButton(PosButtonKind::filled, QString());
    disabled->setEnabled(false);
    auto* teal = new PosButton(PosButtonKind::filled, QString());
    teal->setBackgroundColor(QColor(0x00, 0x80, 0x80));
    auto* red = new PosButton(PosButtonKind::filled, QString());
    red->setBackgroundColor(PosTheme::color(PosColors::actionRed));
    // The fixed size makes the sample points below valid: 200 by 48 puts the centre at (100, 24).
    for (auto* b : {gradient, disabled, teal, red}) {
        b->setFixedSize(200, 48);
        layout->addWidget(b);
    }
    showWindow(240, 260);

    // The gradient runs corner to corner: the centre lies near the 0.45 stop.
    const QImage g = grabImage(gradient);
    // The two end samples mirror each other, each 8 pixels in from its corner: 199 - 8 = 191 and
    // 47 - 8 = 39. Red must fall from one to the other, which proves the direction of the gradient
    // as well as its presence.
    const QColor nearStart = g.pixelColor(8, 8);
    const QColor centre = g.pixelColor(100, 24);
    const QColor nearEnd = g.pixelColor(191, 39);
    EXPECT_TRUE(near(centre, QColor(0xC5, 0x14, 0x36), 8)) << centre.name().toStdString();
    EXPECT_GT(nearStart.red(), centre.red());
    EXPECT_LT(nearEnd.red(), centre.red());
    EXPECT_TRUE(gradient->paintsGradient());

    EXPECT_TRUE(near(grabImage(disabled).pixelColor(100, 24), QColor(0xE6, 0xEB, 0xF1), 1));
    EXPECT_EQ(disabled->resolvedForeground(), PosTheme::color(PosColors::disabledText));
    EXPECT_FALSE(disabled->paintsGradient());

    // Another colour stays flat: the same in both corners.
    const QImage t = grabImage(teal);
    EXPECT_TRUE(near(t.pixelColor(20, 10), QColor(0x00, 0x80, 0x80), 1));
    EXPECT_TRUE(near(t.pixelColor(180, 38), QColor(0x00, 0x80, 0x80), 1));
    EXPECT_FALSE(teal->paintsGradient());
    EXPECT_TRUE(red->paintsGradient());
}

// A path that can't be loaded must give drawn letters instead of an empty box. The size decides
// how many lines fit: two at 96, one at 64.
TEST_F(ThemeTest, BrandLogoFallbackAndDecodeSizes) {
    auto* big = new BrandLogo(96, QStringLiteral("assets/brand/missing.png"), window.get());
    auto* small = new BrandLogo(64, QStringLiteral("assets/brand/missing.png"), window.get());
    small->move(120, 0);
    showWindow(240, 120);
    EXPECT_TRUE(big->showsFallback());
    EXPECT_EQ(big->fallbackLines(), (QStringList{"KV", "POS"}));
    EXPECT_DOUBLE_EQ(big->fallbackFontSize(), 22.0);
    EXPECT_EQ(small->fallbackLines(), QStringList{"KV"});
    // 17.92 is 64 * 0.28. The same ratio would give 26.88 for the logo of 96, which stays at 22
    // instead.
    EXPECT_NEAR(small->fallbackFontSize(), 17.92, 1e-9);
    // A flat crimson corner area and white letters in the middle.
    const QImage img = grabImage(window.get());
    EXPECT_TRUE(near(img.pixelColor(30, 10), PosTheme::color(PosColors::crimson), 1));
    // The first pixel inside the corner must show the page behind the logo, not crimson.
    EXPECT_TRUE(near(img.pixelColor(1, 1), PosTheme::color(PosColors::page), 2))
        << "corner not rounded";

    // The size is multiplied by the scale and then kept within 64 to 384: 100 * 3 = 300 passes
    // unchanged, 200 * 3 = 600 is cut to 384 and 20 * 1 = 20 is raised to 64.
    EXPECT_EQ(BrandLogo::decodeSize(100, 3), 300);
    EXPECT_EQ(BrandLogo::decodeSize(200, 3), 384);
    EXPECT_EQ(BrandLogo::decodeSize(20, 1), 64);
}

TEST_F(ThemeTest, AppBarLayoutTitleAndActions) {
    auto* layout = new QVBoxLayout(window.get());
    auto* plain = new PosChromeAppBar(QStringLiteral("รายงานยอดขาย"));
    auto* action = new QToolButton;
    action->setObjectName(QStringLiteral("bar_action"));
    PosChromeAppBarOptions opts;
    opts.actions = {action};
    // Eight repeats make the title too long for two lines at this window width, which the ellipsis
    // checks further down rely on.
    const QString longTitle = QString(QStringLiteral("สรุปรายการขายประจำวันของร้านค้า ")).repeated(8);
    auto* withActions = new PosChromeAppBar(longTitle, opts);
    layout->addWidget(plain);
    layout->addWidget(withActions);
    layout->addStretch();
    showWindow(480, 300);

    EXPECT_EQ(plain->height(), 64);
    EXPECT_EQ(plain->actionCount(), 0);
    // No trailing gap: the title runs to the right padding.
    EXPECT_EQ(plain->titleLabel()->geometry().right(), plain->width() - 1 - 8);
    EXPECT_EQ(plain->titleLabel()->x(), 8 + 44 + 10);
    EXPECT_EQ(withActions->actionCount(), 1);
    // mapTo brings the action's origin into the bar's coordinates, whatever widget it sits in.
    // right() is the last pixel inside the label, so a gap of exactly 10 ends at the action's x -
    // 11 and passes.
    EXPECT_LT(withActions->titleLabel()->geometry().right(),
              action->mapTo(withActions, QPoint()).x() - 10);
    // Long titles: two lines, the second ends in an ellipsis.
    const int w = withActions->titleLabel()->width();
    EXPECT_EQ(withActions->titleLabel()->linesFor(w).size(), 2);
    EXPECT_TRUE(withActions->titleLabel()->isElided(w));
    // The bottom line.
    const QImage img = grabImage(plain);
    // Row 63 is the last row of the 64 pixel high bar, so the line lies inside the bar's height
    // and not below it.
    EXPECT_TRUE(near(img.pixelColor(240, 63), PosTheme::color(PosColors::line), 1));
    EXPECT_TRUE(near(img.pixelColor(240, 30), PosTheme::color(PosColors::white), 1));
    EXPECT_EQ(plain->backButton()->button()->toolTip(), QStringLiteral("กลับ"));
}

TEST_F(ThemeTest, BackButtonPopsTheNearestNavigatorOnlyWhenItCan) {
    auto* nav = new platform::Navigator(window.get());
    nav->setGeometry(0, 0, 400, 300);
    auto* first = new PosBackButton();
    nav->pushPage(first);
    showWindow(400, 300);
    first->button()->click();  // nothing to pop
    EXPECT_EQ(nav->routes().size(), 1);
    auto* page = new QWidget;
    // This button is a child of the page, while the first one was the page itself, so the
    // navigator has to be found through the parents. Its size is read before the click, and
    // nothing touches it or the page afterwards, since the pop may destroy both.
    auto* back = new PosBackButton({}, std::nullopt, true, page);
    nav->pushPage(page);
    EXPECT_EQ(back->size(), QSize(52, 56));
    back->button()->click();
    EXPECT_EQ(nav->routes().size(), 1);
}

TEST_F(ThemeTest, SaveButtonWhileBusyIsDisabledAndAnnouncesSaving) {
    int saves = 0;
    auto* save = new PosAppBarSaveButton([&] { ++saves; }, std::nullopt, false, window.get());
    showWindow(300, 100);
    save->button()->click();
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(save->button()->text(), QStringLiteral("บันทึก"));
    save->setBusy(true);
    EXPECT_FALSE(save->button()->isEnabled());
    // click() does nothing on a disabled button, so the count stays at 1 and a second save can't
    // start while the first is running.
    save->button()->click();
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(save->busyLabel()->accessibleName(), QStringLiteral("กำลังบันทึก"));
    EXPECT_TRUE(save->busyLabel()->isVisible());
    // Without a callback the button is disabled from the start, even though it isn't busy.
    auto* none = new PosAppBarSaveButton({}, std::nullopt, false, window.get());
    EXPECT_FALSE(none->button()->isEnabled());
}

TEST_F(ThemeTest, GradientSurfacePaintsHeaderGradientWithWaves) {
    auto* surface = new PosGradientSurface(nullptr, {}, 0, PosGradient::header, window.get());
    surface->resize(400, 100);
    showWindow(400, 100);
    const QImage img = grabImage(surface);
    // Lower left, outside the waves: the plain gradient.
    const QLinearGradient g = PosTheme::gradient(PosGradient::header, QRectF(0, 0, 400, 100));
    EXPECT_EQ(g.stops().size(), 3);
    EXPECT_EQ(g.stops()[1].first, 0.42);
    EXPECT_EQ(g.stops()[2].second, QColor(0x98, 0x0C, 0x29));
    // Inside the wave the white veil lifts the colour.
    QImage plain(400, 100, QImage::Format_RGB32);
    {
        // The inner scope ends the painter before the image is read. A new QImage holds undefined
        // pixels, so the fill has to cover the whole rectangle.
        QPainter p(&plain);
        p.fillRect(plain.rect(), g);
    }
    // Green shows the veil best: it is low in the crimson, 0x0C at the last stop, so mixing in
    // white lifts it much further than red.
    const QColor waved = img.pixelColor(390, 10);
    const QColor bare = plain.pixelColor(390, 10);
    EXPECT_GT(waved.green(), bare.green());
    EXPECT_TRUE(near(img.pixelColor(20, 90), plain.pixelColor(20, 90), 2));
}

// The counterpart of the missing file test: both shipped assets must load, or the fallback letters
// would appear unnoticed.
TEST_F(ThemeTest, ShippedBrandImagesRenderInsteadOfTheFallback) {
    auto* logo = new BrandLogo(128, BrandLogo::kLogoAsset, window.get());
    auto* mark = new BrandLogo(96, BrandLogo::kMarkAsset, window.get());
    mark->move(140, 0);
    showWindow(260, 140);
    EXPECT_FALSE(logo->showsFallback());
    EXPECT_FALSE(mark->showsFallback());
    const QImage img = grabImage(window.get());
    // The mark's white letter sits left of centre on the red ground.
    const QColor letter = img.pixelColor(140 + 30, 48);
    EXPECT_GT(letter.lightness(), 230) << letter.name().toStdString();
    // The mark starts at x = 140, so this point is 48 across and 8 down inside it, above the
    // letter.
    const QColor ground = img.pixelColor(140 + 48, 8);
    EXPECT_GT(ground.red(), 150);
    EXPECT_LT(ground.green(), 80);
}

}  // namespace
}  // namespace korvanta
