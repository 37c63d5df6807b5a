/*
 * Draws a mock receipt that mixes the shop's own details with fixed sample goods. The constructor
 * builds the lasting frame once (header, paper, shadow, caption) and then fills the paper through
 * rebuild(), which setInput() runs again after swapping the input. rebuild() throws away the old
 * lines and lays out new ones from top to bottom, with text sizes passing through fs() and the
 * paper's width through paperWidth(). No line is patched in place, so a changed input shows only
 * after setInput().
 */
#include "app/features/admin/printers/slip_preview_card.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/money_format.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/ui_time.h"
#include "app/services/print/escpos_ticket.h"

namespace korvanta {

namespace {

struct SampleItem {
    const char* name;
    double price;
    int quantity;
};
// The amounts are 15.00 x 2 = 30.00, 10.50 x 1 = 10.50 and 8.00 x 3 = 24.00, or 64.50 in all. The
// order here sets the row numbers, so an added item moves the totals rows' numbers up by one.
constexpr SampleItem kItems[] = {
    {"โค้กกระป๋อง 325 มล.", 15.00, 2},
    {"น้ำดื่ม 600 มล.", 10.50, 1},
    {"มาม่าต้มยำกุ้ง", 8.00, 3},
};
constexpr double kSampleVat = 4.13;  // a fixed figure, not computed from the items
// Must not fall below the items' total, or the change row goes negative: 100 - 64.50 gives 35.50.
constexpr double kCash = 100;

}  // namespace

QString SlipPreviewCard::scaleLabel(SlipFontScale s) {
    switch (s) {
        case SlipFontScale::small:
            return QStringLiteral("เล็ก");
        case SlipFontScale::normal:
            return QStringLiteral("ปกติ");
        case SlipFontScale::large:
            return QStringLiteral("ใหญ่");
        case SlipFontScale::xlarge:
            return QStringLiteral("ใหญ่มาก");
    }
    return {};
}

namespace {

QLabel* slipText(const QString& text, double pt, int weight, Qt::Alignment align,
                 const QString& name, QColor color = Qt::black) {
    auto* l = new QLabel(text);
    l->setObjectName(name);
    PosTextStyle style = PosTheme::thai(color, pt, weight, 1.25);
    style.applyTo(l);
    // The font is read back after the style is applied, and just its family and point size are
    // replaced, so the style's other font settings stay.
    QFont f = l->font();
    f.setFamily(QStringLiteral("NotoSansThai"));
    f.setPointSizeF(pt);
    l->setFont(f);
    l->setAlignment(align | Qt::AlignTop);
    l->setWordWrap(true);
    return l;
}

}  // namespace

SlipTearPainter::SlipTearPainter(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("slip_tear"));
    setFixedHeight(10);
}

// Leaves its pen set on the painter. Each stroke runs from the bottom edge at x to the top at x +
// 4. For a width of 208, x goes 0, 8, ... 200, which makes 26 strokes; a zero width draws none.
void SlipTearPainter::paint(QPainter& painter, QSize size) {
    painter.setPen(QPen(QColor(0, 0, 0, qRound(255 * 0.26)), 1));
    for (int x = 0; x < size.width(); x += 8)
        painter.drawLine(QPointF(x, size.height()), QPointF(x + 4, 0));
}

void SlipTearPainter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p, size());
}

SlipPreviewCard::SlipPreviewCard(SlipPreviewInput input, QWidget* parent)
    : QWidget(parent), input_(std::move(input)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* head = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("ตัวอย่างสลิป"));
    PosTheme::thai(PosTheme::color(PosColors::ink), 15, 800).applyTo(title);
    header_ = new QLabel;
    header_->setObjectName(QStringLiteral("slip_preview_label"));
    PosTheme::thai(QColor(Qt::gray), 12).applyTo(header_);
    head->addWidget(title);
    head->addStretch(1);
    head->addWidget(header_);
    outer->addLayout(head);
    outer->addSpacing(8);

    paper_ = new QWidget;
    paper_->setObjectName(QStringLiteral("slip_preview_paper"));
    paper_->setAttribute(Qt::WA_StyledBackground);
    // The id selector must match the object name set above. It also keeps the border and
    // background off the labels inside, which an unqualified rule would reach.
    paper_->setStyleSheet(
        QStringLiteral("#slip_preview_paper { background: white; border: 1px solid rgba(0,0,0,40); "
                       "border-radius: 4px; }"));
    auto* shadow = new QGraphicsDropShadowEffect(paper_);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 3);
    shadow->setColor(QColor(0, 0, 0, 30));
    paper_->setGraphicsEffect(shadow);
    paperLayout_ = new QVBoxLayout(paper_);
    paperLayout_->setContentsMargins(12, 14, 12, 16);
    paperLayout_->setSpacing(0);
    auto* centre = new QHBoxLayout;
    centre->addStretch(1);
    centre->addWidget(paper_);
    centre->addStretch(1);
    outer->addLayout(centre);
    outer->addSpacing(8);

    auto* caption = new QLabel(
        QStringLiteral("ตัวอย่างจำลอง · ไม่ได้พิมพ์ออกเครื่อง · เปลี่ยนชื่อ/ที่อยู่/ท้ายใบเสร็จแล้วดูผลทันที"));
    PosTheme::thai(QColor(Qt::gray), 12).applyTo(caption);
    caption->setAlignment(Qt::AlignCenter);
    caption->setWordWrap(true);
    outer->addWidget(caption);
    // Comes last because rebuild() uses header_, paper_ and paperLayout_ without null checks.
    rebuild();
}

void SlipPreviewCard::setInput(SlipPreviewInput input) {
    input_ = std::move(input);
    rebuild();
}

// The printed slip's scale, so the preview matches the paper.
double SlipPreviewCard::scaleOf(SlipFontScale scale) { return EscPosTicket::scaleOf(scale); }

// The clamp follows the scaling, so small texts can stop shrinking and large ones stop growing: 11
// at a scale of 0.8 gives 8.8 and becomes 10, while 17 at 2 gives 34 and becomes 26.
double SlipPreviewCard::fs(double x, SlipFontScale scale) {
    return std::clamp(x * scaleOf(scale), 10.0, 26.0);
}

// Widths in pixels. The paper's side margins of 12 each leave 276 or 208 for the text.
int SlipPreviewCard::paperWidth(SlipPaperSize size) {
    return size == SlipPaperSize::mm80 ? 300 : 232;
}

void SlipPreviewCard::rebuild() {
    const SlipFontScale sc = input_.fontScale;
    auto f = [sc](double x) { return fs(x, sc); };
    header_->setText((input_.paperSize == SlipPaperSize::mm80 ? QStringLiteral("80 มม.")
                                                              : QStringLiteral("58 มม.")) +
                     QStringLiteral(" · ตัวอักษร") + scaleLabel(sc));
    paper_->setFixedWidth(paperWidth(input_.paperSize));

    // Row layouts own no widgets: the lines are all the paper's children.
    while (QLayoutItem* item = paperLayout_->takeAt(0)) delete item;
    // The row layouts went with the items above, but their labels live on as children of paper_
    // until here. The search is for widgets, so the paper's layout and shadow effect survive.
    // Deleting at once leaves no old label sharing an object name with a new one.
    qDeleteAll(paper_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    QVBoxLayout* col = paperLayout_;
    const Qt::Alignment centred = Qt::AlignHCenter;
    auto small = [&](const QString& text, const char* name) {
        col->addWidget(slipText(text, f(11), 400, centred, QString::fromLatin1(name)));
    };
    auto rule = [&] {
        col->addSpacing(10);
        auto* l = new QLabel(QString(28, QLatin1Char('-')));
        l->setObjectName(QStringLiteral("slip_rule"));
        QFont font = PosTheme::thai(std::nullopt, f(10)).font();
        font.setFamily(QStringLiteral("NotoSansThai"));
        font.setPointSizeF(f(10));
        font.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
        l->setFont(font);
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, QColor(0, 0, 0, qRound(255 * 0.45)));
        l->setPalette(pal);
        l->setAlignment(Qt::AlignCenter);
        l->setWordWrap(false);
        l->setMinimumWidth(0);
        // An ignored width hint keeps the 28 dashes from asking for more room than the fixed paper
        // has; with wrapping off, they stay on one line.
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        col->addWidget(l);
        col->addSpacing(10);
    };
    int row = 0;
    // The left text has the stretch and takes the spare width. Both labels carry the same row
    // number, which rises once they are made: the items take 0 to 2, then total 3, VAT 4, net 5,
    // cash 6 and change 7.
    auto pair = [&](const QString& left, const QString& right, double pt, int lw, int rw) {
        auto* h = new QHBoxLayout;
        h->setContentsMargins(0, 0, 0, 2);
        h->setSpacing(8);
        h->addWidget(
            slipText(left, pt, lw, Qt::AlignLeft, QStringLiteral("slip_row_left_%1").arg(row)), 1);
        h->addWidget(
            slipText(right, pt, rw, Qt::AlignRight, QStringLiteral("slip_row_right_%1").arg(row)),
            0);
        ++row;
        // This makes paper_ the parent of both labels, since h had no widget of its own until now.
        // The next rebuild() relies on that to find and delete them.
        col->addLayout(h);
    };

    if (input_.printLogoOnSlip && !input_.logoBytes.isEmpty()) {
        QPixmap logo;
        // Unreadable bytes show nothing rather than a broken frame.
        if (logo.loadFromData(input_.logoBytes)) {
            auto* l = new QLabel;
            l->setObjectName(QStringLiteral("slip_logo"));
            l->setFixedHeight(48);
            l->setPixmap(logo.scaledToHeight(48, Qt::SmoothTransformation));
            l->setAlignment(Qt::AlignCenter);
            col->addWidget(l);
            col->addSpacing(8);
        }
    }
    const QString name = input_.shopName.trimmed();
    // The name is trimmed first, so one made of spaces also gets the fallback.
    col->addWidget(slipText(name.isEmpty() ? QStringLiteral("KORVANTA") : name, f(17), 800, centred,
                            QStringLiteral("slip_shop_name")));
    col->addSpacing(2);
    col->addWidget(slipText(QStringLiteral("ใบเสร็จรับเงิน/ใบกำกับภาษีอย่างย่อ"), f(11), 700, centred,
                            QStringLiteral("slip_title")));
    if (const QString a = input_.address.trimmed(); !a.isEmpty()) {
        col->addSpacing(4);
        small(a, "slip_address");
    }
    if (const QString p = input_.phone.trimmed(); !p.isEmpty())
        small(QStringLiteral("โทร ") + p, "slip_phone");
    // Unlike the address and phone, the tax id needs its flag as well as some text.
    if (const QString t = input_.taxId.trimmed(); input_.printTaxOnSlip && !t.isEmpty())
        small(QStringLiteral("เลขผู้เสียภาษี ") + t, "slip_tax_id");
    rule();
    auto line = [&](const QString& text, const char* name) {
        col->addWidget(slipText(text, f(11), 400, Qt::AlignLeft, QString::fromLatin1(name)));
    };
    line(QStringLiteral("เลขที่ 260920010001"), "slip_number");
    // The clock is read once per rebuild, so the time shown stands still until the next
    // setInput().
    line(QStringLiteral("วันที่ ") +
             uiClock(this).now().toQDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm")),
         "slip_date");
    line(QStringLiteral("พนักงาน ") + input_.staffName, "slip_staff");
    rule();
    double total = 0;
    for (const SampleItem& item : kItems) {
        const double amount = item.price * item.quantity;
        total += amount;
        pair(QString::fromUtf8(item.name) + QLatin1Char(' ') + QString::number(item.quantity) +
                 QStringLiteral(" x ") + formatSlipMoney(item.price),
             formatSlipMoney(amount), f(13), 600, 700);
    }
    rule();
    pair(QStringLiteral("รวม"), formatSlipMoney(total), f(13), 500, 700);
    pair(QStringLiteral("VAT 7%"), formatSlipMoney(kSampleVat), f(13), 500, 700);
    // Net repeats the total, 64.50: the VAT figure is shown but not added.
    pair(QStringLiteral("สุทธิ"), formatSlipMoney(total), f(15), 800, 900);
    pair(QStringLiteral("เงินสด"), formatSlipMoney(kCash), f(13), 500, 700);
    pair(QStringLiteral("เงินทอน"), formatSlipMoney(kCash - total), f(13), 500, 700);
    rule();
    const QString footer = input_.receiptFooter.trimmed();
    small(footer.isEmpty() ? QStringLiteral("ขอบคุณที่อุดหนุน") : footer, "slip_footer");
    col->addSpacing(10);
    col->addWidget(new SlipTearPainter);
}

}  // namespace korvanta
