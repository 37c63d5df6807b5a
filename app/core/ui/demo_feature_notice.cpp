/*
 * Shows a demo shop user that a feature is unavailable, either as a card or as a whole page around
 * that card. DemoRestrictedPage builds an app bar and a scroll area, puts a DemoFeatureNotice in
 * the scroll area and hands both to a PosWorkspace. The content is laid out once in the
 * constructors from the feature title, so another title needs a new widget. The card draws its own
 * background and border in paintEvent, and its labels and icon lie on top as child widgets.
 */
#include "app/core/ui/demo_feature_notice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"

namespace korvanta {
namespace {

// Draws the glyph on every paint instead of keeping a pixmap. The widget is as large as the
// glyph's pixel size, so a size of 40 gives a 40 by 40 box with the glyph centred in it.
class IconView : public QWidget {
public:
    IconView(MaterialIcon icon, QColor color, int size, QWidget* parent)
        : QWidget(parent), icon_(icon), color_(color), size_(size) {
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintMaterialIcon(p, QRectF(rect()), icon_, color_, size_);
    }

private:
    MaterialIcon icon_;
    QColor color_;
    int size_;
};

QLabel* centred(const QString& text, const PosTextStyle& style, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignHCenter);
    // Plain text keeps a title holding characters such as < or & literal; QLabel's default would
    // guess whether it is rich text.
    l->setTextFormat(Qt::PlainText);
    style.applyTo(l);
    return l;
}

}  // namespace

QString DemoFeatureNotice::titleLine(const QString& featureTitle) {
    return featureTitle + QStringLiteral(" · ดูได้ในร้านจริง");
}

DemoFeatureNotice::DemoFeatureNotice(const QString& featureTitle, QWidget* parent)
    : QWidget(parent), featureTitle_(featureTitle) {
    setObjectName(QStringLiteral("demo_feature_notice"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    // The gaps come from the addSpacing calls, 16 under the icon and 12 between the texts; layout
    // spacing would be added on top of them.
    column->setSpacing(0);
    column->addWidget(new IconView(MaterialIcon::science, QColor(0xC8, 0x20, 0x25), 40, this), 0,
                      Qt::AlignHCenter);
    column->addSpacing(16);
    auto* title = centred(titleLine(featureTitle),
                          PosTheme::thai(PosTheme::color(PosColors::ink), 16, 500), this);
    title->setObjectName(QStringLiteral("demo_feature_notice_title"));
    column->addWidget(title);
    column->addSpacing(12);
    column->addWidget(
        centred(QStringLiteral("ร้านเดโม่ทดลองขายและดูรายงานได้ แต่ไม่เชื่อมบริการภายนอก ไม่รับเงินจริง "
                               "และไม่ส่งข้อมูลให้ผู้อื่น"),
                PosTheme::thai(PosTheme::color(PosColors::ink), 14), this));
    column->addSpacing(12);
    column->addWidget(centred(QStringLiteral("ทดลองชำระด้วยเงินสด สินค้า สต็อก สมาชิก และรายงานได้ตามปกติ"),
                              PosTheme::thai(PosTheme::color(PosColors::ink), 14), this));
}

void DemoFeatureNotice::paintEvent(QPaintEvent*) {
    // The theme's card: white, radius 18, 1-pixel line border.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The pen is centred on the path, so half a pixel of inset keeps the whole line inside the
    // widget. At a width of 100 the path runs from 0.5 to 99.5 and the stroke covers 0 to 100.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), PosTheme::kCardRadius,
                         PosTheme::kCardRadius);
    p.fillPath(shape, PosTheme::color(PosColors::white));
    p.strokePath(shape, QPen(PosTheme::color(PosColors::line), 1));
}

DemoRestrictedPage::DemoRestrictedPage(const QString& featureTitle, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("demo_restricted_page"));
    // App bar: the back button in the fixed 52-wide slot, then the title.
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("demo_restricted_app_bar"));
    bar->setFixedHeight(56);
    // A plain child QWidget does not fill its background by itself, so the white Window colour set
    // below shows only with this on.
    bar->setAutoFillBackground(true);
    QPalette pal = bar->palette();
    pal.setColor(QPalette::Window, PosTheme::color(PosColors::white));
    bar->setPalette(pal);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 16, 0);
    row->addWidget(new PosBackButton({}, std::nullopt, true, bar));
    auto* title = new PosElidedLabel(featureTitle, 1, bar);
    title->setFont(PosTheme::thai(std::nullopt, 20, 700).font(title->font()));
    row->addWidget(title, 1);

    auto* scroll = new QScrollArea;
    // Lets inner follow the viewport's width, which is what makes the notice's texts wrap instead
    // of scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget;
    // The page behind paints it (a translucent child grabs black).
    inner->setAutoFillBackground(false);
    auto* v = new QVBoxLayout(inner);
    v->setContentsMargins(16, 16, 16, 16);
    v->addWidget(new DemoFeatureNotice(featureTitle, inner));
    // Takes the spare height, so the card stays at the top and is not stretched down the page.
    v->addStretch(1);
    // The scroll area takes ownership of inner. Its layout has to be set before this call, or the
    // content would not show.
    scroll->setWidget(inner);
    scroll->viewport()->setAutoFillBackground(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PosWorkspace(bar, scroll, {}, this));
}

}  // namespace korvanta
