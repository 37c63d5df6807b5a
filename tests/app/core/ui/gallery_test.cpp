// Renders the kit offscreen, checks the theme's colours where the kit paints
// them, and keeps the pictures in the temporary folder for a look at the Thai
// text.
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/ui/brand_logo.h"
#include "app/core/ui/demo_feature_notice.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_gradient_surface.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_period_selector.h"
#include "app/core/ui/pos_record_tile.h"
#include "app/core/ui/pos_save_button.h"
#include "app/core/ui/shop_logo.h"
#include "ui_test_support.h"

namespace korvanta {
namespace {

class GalleryTest : public testing::UiTest {};

// Builds one page with samples of the kit and grabs it twice, first with a plain notice and then
// with a frosted one. Sample points are worked out from the widgets' own positions, so moving a
// sample on the page does not break the colour checks.
TEST_F(GalleryTest, RendersTheKit) {
    auto* content = new QWidget;
    auto* host = new PosNoticeHost(content);
    host->setAccessibleNavigation(false);
    auto* outer = new QVBoxLayout(window.get());
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(host);

    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    PosChromeAppBarOptions bar;
    auto* action = new QToolButton;
    action->setText(QStringLiteral("+"));
    bar.actions = {action, new PosAppBarSaveButton([] {})};
    col->addWidget(new PosChromeAppBar(QStringLiteral("ตั้งค่าร้านค้า และใบเสร็จ"), bar));

    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(20, 16, 20, 16);
    v->setSpacing(12);

    auto* headerRow = new QWidget;
    auto* h = new QHBoxLayout(headerRow);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(new ShopHomeLogo([] {}, 48, 14, 24));
    auto* hello = new QLabel(QStringLiteral("สวัสดีครับ ร้านกาแฟสุขใจ — ยอดขายวันนี้ ฿12,450.00"));
    // The greeting has to stay white, since the pixel count further down looks for light pixels
    // inside this label.
    PosTheme::thai(PosTheme::color(PosColors::white), 18, 700).applyTo(hello);
    h->addWidget(hello, 1);
    v->addWidget(new PosGradientSurface(headerRow, QMargins(16, 12, 16, 12), 18));

    auto* buttons = new QWidget;
    auto* b = new QHBoxLayout(buttons);
    b->setContentsMargins(0, 0, 0, 0);
    auto* pay = new PosButton(PosButtonKind::filled, QStringLiteral("ชำระเงิน"));
    pay->setMaterialIcon(MaterialIcon::check);
    b->addWidget(pay);
    auto* off = new PosButton(PosButtonKind::filled, QStringLiteral("ปิดใช้งาน"));
    off->setEnabled(false);
    b->addWidget(off);
    b->addWidget(new PosButton(PosButtonKind::outlined, QStringLiteral("พิมพ์ใบเสร็จ")));
    b->addWidget(new PosButton(PosButtonKind::text, QStringLiteral("ยกเลิก")));
    b->addWidget(new PosButton(PosButtonKind::elevated, QStringLiteral("สมาชิก")));
    b->addWidget(new BrandLogo(96, QStringLiteral("assets/brand/none.png")));
    b->addWidget(new BrandLogo(64, QStringLiteral("assets/brand/none.png")));
    b->addStretch();
    v->addWidget(buttons);

    auto* edit = new QLineEdit;
    edit->setPlaceholderText(QStringLiteral("ค้นหาสินค้า ชื่อ หรือบาร์โค้ด"));
    v->addWidget(edit);

    PosPeriodSelectorOptions period;
    period.period = ReportPeriod::month(QDate(2026, 3, 1));
    v->addWidget(new PosPeriodSelector(period));
    PosPeriodSelectorOptions compact = period;
    // Starting from a copy keeps the two selectors alike apart from the fields set here. 2 to 9
    // March also covers a range that is not a whole month.
    compact.compact = true;
    compact.keyPrefix = QStringLiteral("dashboard");
    compact.period = ReportPeriod(QDate(2026, 3, 2), QDate(2026, 3, 9));
    v->addWidget(new PosPeriodSelector(compact));

    PosRecordTileOptions tile;
    tile.framed = true;
    tile.titleText = QStringLiteral("น้ำดื่มตราช้าง 600 มล. (แพ็ค 12 ขวด)");
    tile.subtitleText = QStringLiteral("คงเหลือ 24 · ราคา ฿65.00");
    v->addWidget(new PosRecordTile(tile));
    v->addWidget(new DemoFeatureNotice(QStringLiteral("พร้อมเพย์")));
    // The stretch takes the spare height, so the samples stay at the top instead of being pulled
    // apart.
    v->addStretch();
    col->addWidget(body, 1);

    showWindow(1100, 960);
    PosSnackBar n;
    n.text = QStringLiteral("บันทึกสินค้าเรียบร้อยแล้ว");
    n.action = PosNoticeAction{QStringLiteral("เลิกทำ"), [] {}};
    host->showSnackBar(n);
    // The notice must be laid out and shown before the grab, or the first picture would lack it.
    QApplication::processEvents();

    const QImage first = testing::grabImage(window.get());
    // Maps a point in a widget to the window and reads the image there. This holds only for a
    // picture of the whole window in which one image pixel equals one window unit.
    const auto pixelAt = [&](const QImage& image, QWidget* w, QPoint local) {
        return QColor(image.pixel(w->mapTo(window.get(), local)));
    };
    // A disabled button is flat grey; the filled one carries the crimson.
    EXPECT_EQ(pixelAt(first, off, QPoint(4, off->height() / 2)).rgb(),
              QColor(PosColors::disabledFill).rgb());
    // Four pixels in from the left at half height lies on the fill, away from the corners and the
    // centred label. The bounds below accept a range of reds but no grey: equal channels cannot be
    // above 150 and below 90 at once.
    const QColor payFill = pixelAt(first, pay, QPoint(4, pay->height() / 2));
    EXPECT_GT(payFill.red(), 150);
    EXPECT_LT(payFill.green(), 90);
    EXPECT_LT(payFill.blue(), 110);
    // The white greeting is drawn on the gradient: some of its pixels are
    // white, and the surface behind it is red.
    int whitePixels = 0;
    const QRect greeting(hello->mapTo(window.get(), QPoint(0, 0)), hello->size());
    // QRect::bottom() and right() name the last row and column inside the rectangle, so the loops
    // need <=. A label at top 10 with height 20 ends at row 29.
    for (int y = greeting.top(); y <= greeting.bottom(); ++y)
        for (int x = greeting.left(); x <= greeting.right(); ++x)
            if (QColor(first.pixel(x, y)).lightness() > 240) ++whitePixels;
    EXPECT_GT(whitePixels, 50);
    // Two pixels left of the label is outside its text, so this reads the surface itself.
    EXPECT_GT(QColor(first.pixel(greeting.left() - 2, greeting.center().y())).red(), 150);

    auto* surface = window->findChild<QWidget*>(QStringLiteral("pos-notice-surface"));
    // The pointer is used right below, so a missing surface must end the test here.
    ASSERT_NE(surface, nullptr);
    EXPECT_TRUE(surface->isVisible());
    const QRect notice(surface->mapTo(window.get(), QPoint(0, 0)), surface->size());
    // The whole notice has to lie within the picture, because copy() below would fill any part
    // outside the image with blank pixels and the comparison would mean less.
    EXPECT_TRUE(QRect(QPoint(0, 0), first.size()).contains(notice));

    host->showSnackBar(frostedSnackBar(QStringLiteral("กำลังซิงก์ยอดขาย 3/10 รายการ")));
    QApplication::processEvents();
    // Only the first notice's rectangle is compared, so a change elsewhere on the page cannot make
    // the check pass.
    const QImage second = testing::grabImage(window.get());
    // The frosted notice replaces the plain one in the same place.
    EXPECT_NE(first.copy(notice), second.copy(notice));

    // The variable overrides the temporary folder. The folder must exist already, as saving an
    // image does not create it and the assertions below would fail.
    const QString dir = qEnvironmentVariable("KORVANTA_GALLERY_DIR", QDir::tempPath());
    const QString a = QDir(dir).filePath(QStringLiteral("korvanta-ui-gallery.png"));
    const QString c = QDir(dir).filePath(QStringLiteral("korvanta-ui-gallery-frosted.png"));
    ASSERT_TRUE(first.save(a));
    ASSERT_TRUE(second.save(c));
    std::printf("gallery: %s %s\n", qPrintable(a), qPrintable(c));
}

}  // namespace
}  // namespace korvanta
