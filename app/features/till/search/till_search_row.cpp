/*
 * Shows the till's search box with its clear and keyboard buttons, next to or above the camera and
 * custom price buttons. The constructor builds the widgets and hands the box to TillSearch, which
 * drives its text and mode; clicks and presses go back to TillSearch or to the caller's actions.
 * Sizes come from metricsFor, fed by measure with the window, text scale and label widths. A
 * resize runs relayout, which stores the result in metrics_, places the children by hand and then
 * fixes the row's height; refresh reads metrics_ and the box's text.
 */
#include "app/features/till/search/till_search_row.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_responsive.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/common/scan/scan_icons.h"
#include "app/features/till/search/till_search.h"
#include "platform/async/async.h"

namespace korvanta {

namespace {

constexpr MaterialIcon kAddIcon = MaterialIcon(0xE145);
constexpr int kIconSize = 20;
constexpr int kIconGap = 6;
constexpr qreal kLabelSize = 14;
constexpr int kLabelWeight = 600;
// The icon and gap take 26 of the 48, which leaves 22 for padding.
constexpr int kLabelExtra = 48;  // icon, gap and padding around a label

// Used both to measure and to paint the labels, so the width reserved for a button fits the text
// drawn in it.
QFont labelFont() { return PosTextStyle::of(std::nullopt, kLabelSize, kLabelWeight).font(); }

int labelWidth(const QString& label) { return QFontMetrics(labelFont()).horizontalAdvance(label); }

// An icon, a gap of 6 and the label, centred on a white rounded button.
class SearchActionButton : public QToolButton {
public:
    SearchActionButton(MaterialIcon icon, const QString& label, QWidget* parent)
        : QToolButton(parent), glyph_(icon) {
        setText(label);
        setAccessibleName(label);
        setCursor(Qt::PointingHandCursor);
        setMinimumSize(PosTheme::kMinTouch, PosTheme::kMinTouch);
        setFocusPolicy(Qt::NoFocus);  // the box keeps the scanner's focus
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Moved in by half a pixel so that the 1 pixel outline falls on whole pixels and is not
        // cut at the edge.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(r, PosTheme::kControlRadius, PosTheme::kControlRadius);
        QColor fill = PosTheme::color(PosColors::white);
        if (isDown()) fill = PosTheme::color(PosColors::paleRose);
        p.fillPath(shape, fill);
        p.setPen(QPen(PosTheme::color(PosColors::line), 1));
        p.drawPath(shape);

        const QColor ink = PosTheme::color(PosColors::crimson);
        const QFont font = labelFont();
        const int textW = QFontMetrics(font).horizontalAdvance(text());
        const int total = kIconSize + kIconGap + textW;
        // Centres icon, gap and label as one block. A button 148 wide with an 80 wide label has a
        // block of 106 and starts at 21; one too narrow for its block starts at 4, so the icon
        // stays visible and the label's end is what runs out of room.
        const qreal x0 = std::max<qreal>(4, (width() - total) / 2.0);
        paintMaterialIcon(p, QRectF(x0, (height() - kIconSize) / 2.0, kIconSize, kIconSize), glyph_,
                          ink, kIconSize);
        p.setFont(font);
        p.setPen(ink);
        p.drawText(
            QRectF(x0 + kIconSize + kIconGap, 0, width() - x0 - kIconSize - kIconGap, height()),
            Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    MaterialIcon glyph_;
};

// Makes a small icon button for inside the box frame. The tooltip doubles as the accessible name,
// since the button has no text, and it takes no focus, so a click leaves the box focused.
QToolButton* boxButton(MaterialIcon icon, const QString& tooltip, const char* name,
                       QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(tooltip);
    b->setAccessibleName(tooltip);
    b->setIcon(materialIconImage(icon, PosTheme::color(PosColors::slate), 20));
    b->setIconSize({20, 20});
    b->setAutoRaise(true);
    b->setFixedSize(PosTheme::kMinTouch, PosTheme::kMinTouch);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

}  // namespace

// Works from its arguments and constants alone, without a widget. Side by side is tried first; the
// row stacks when the buttons leave the box too little width.
TillSearchRow::Metrics TillSearchRow::metricsFor(int rowWidth, int screenWidth, qreal textScale,
                                                 bool keyboardButton, int scanLabelWidth,
                                                 int priceLabelWidth) {
    Metrics m;
    // The tolerance keeps 15 x 1.4 x 3 + 16 at 79, whatever the last bit says.
    const int natural = int(std::ceil(kBoxFontSize * textScale * 1.4 + 16 - 1e-6));
    // The text needs 15 x 1.4 + 16 = 37 at scale 1, so the floor of 56, or 64 on wide windows,
    // decides. At scale 3 the text needs 79 and wins over both.
    m.boxHeight = std::max(natural, screenWidth >= 1200 ? 64 : 56);
    m.compact = rowWidth < kCompactBelow;
    // A label 40 wide needs 88: a compact row uses 88, a wider one its minimum of 90. A longer
    // label widens the button in both cases.
    m.scanWidth = std::max(m.compact ? 72 : 90, scanLabelWidth + kLabelExtra);
    m.priceWidth = std::max(m.compact ? 104 : 148, priceLabelWidth + kLabelExtra);
    // Can be negative on a very narrow row, which then falls under either limit below and stacks.
    const int rest = rowWidth - m.scanWidth - m.priceWidth - 2 * kGap;
    // The keyboard button sits inside the box, so the box needs 32 more with it: 170 is enough
    // without the button and stacks with it.
    m.stacked = rest < (keyboardButton ? 192 : 160);
    m.boxWidth = m.stacked ? rowWidth : rest;
    // Judged by the final box width, so a stacked box, which has the whole row, may show the icon
    // again.
    m.searchIcon = m.boxWidth >= kIconAt;
    return m;
}

TillSearchRow::TillSearchRow(TillSearch& search, Actions actions, QWidget* parent)
    : QWidget(parent), search_(search), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("till_search_row"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    boxFrame_ = new QWidget(this);
    boxFrame_->setObjectName(QStringLiteral("till_search_frame"));
    boxFrame_->setAttribute(Qt::WA_StyledBackground);
    boxFrame_->setStyleSheet(
        QStringLiteral("#till_search_frame { background: white; border: 1px solid #DCE2EB;"
                       " border-radius: %1px; }")
            .arg(PosTheme::kControlRadius));
    boxFrame_->setCursor(Qt::IBeamCursor);
    auto* inner = new QHBoxLayout(boxFrame_);
    inner->setContentsMargins(12, 0, 4, 0);
    inner->setSpacing(6);

    icon_ =
        materialIconLabel(MaterialIcon::search, PosTheme::color(PosColors::slate), 22, boxFrame_);
    icon_->setObjectName(QStringLiteral("till_search_icon"));
    inner->addWidget(icon_);

    box_ = new QLineEdit(boxFrame_);
    box_->setObjectName(QStringLiteral("till_search_box"));
    box_->setPlaceholderText(QString::fromUtf8(kPlaceholder));
    box_->setFrame(false);
    box_->setFont(PosTextStyle::of(std::nullopt, kBoxFontSize, 600).font());
    box_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    box_->setAccessibleName(QString::fromUtf8(kPlaceholder));
    inner->addWidget(box_, 1);

    clear_ = boxButton(MaterialIcon::close, QString::fromUtf8(kClearTooltip), "till_search_clear",
                       boxFrame_);
    inner->addWidget(clear_);
    // Clearing keeps the mode. Both calls renew the focus, and in typing mode the on-screen
    // keyboard is asked for again.
    connect(clear_, &QToolButton::clicked, this, [this] {
        search_.clearQuery();
        if (search_.typingMode())
            search_.onSearchFieldTap();
        else
            search_.focusForScanner();
    });

    // Without this action the button is never made and keyboard_ stays null, which measure reads
    // as the narrower need for width.
    if (actions_.keyboardSettings) {
        keyboard_ = boxButton(MaterialIcon::keyboard, QString::fromUtf8(kKeyboardTooltip),
                              "till_search_keyboard", boxFrame_);
        inner->addWidget(keyboard_);
        connect(keyboard_, &QToolButton::clicked, this, [this] {
            if (actions_.keyboardSettings) actions_.keyboardSettings();
        });
    }

    scan_ = new SearchActionButton(kQrScannerIcon, QString::fromUtf8(kScanLabel), this);
    scan_->setObjectName(QStringLiteral("till_search_scan"));
    connect(scan_, &QToolButton::clicked, this, [this] {
        // The scan waits for the camera page, so it is detached and the click handler returns at
        // once.
        platform::detach(search_.onScanChipTap(), QStringLiteral("till camera scan"));
    });
    price_ = new SearchActionButton(kAddIcon, QString::fromUtf8(kCustomPriceLabel), this);
    price_->setObjectName(QStringLiteral("till_search_custom_price"));
    connect(price_, &QToolButton::clicked, this, [this] {
        if (actions_.customPrice) actions_.customPrice();
    });

    box_->installEventFilter(this);
    // The frame is watched too, because its margins around the box belong to it and a press there
    // has to work like one on the box.
    boxFrame_->installEventFilter(this);
    connect(box_, &QLineEdit::textChanged, this, &TillSearchRow::refresh);
    connect(&search_, &TillSearch::modeChanged, this, &TillSearchRow::refresh);
    // Attached after the signals are connected, so text handed to the box here already updates the
    // clear button.
    search_.attachField(box_);

    // Measured before refresh, which reads metrics_, and after the keyboard button exists or not,
    // since measure depends on it.
    metrics_ = measure(width());
    refresh();
}

// Window size and text scale are read afresh on each call, so the result follows them without a
// cache.
TillSearchRow::Metrics TillSearchRow::measure(int width) const {
    return metricsFor(width, PosResponsive::windowSize(this).width(),
                      PosResponsive::textScale(this), keyboard_ != nullptr,
                      labelWidth(QString::fromUtf8(kScanLabel)),
                      labelWidth(QString::fromUtf8(kCustomPriceLabel)));
}

int TillSearchRow::heightForWidth(int width) const {
    const Metrics m = measure(width);
    // Stacked, the row is two box heights and one gap: 112 plus the gap at a height of 56.
    return m.stacked ? 2 * m.boxHeight + kGap : m.boxHeight;
}

QSize TillSearchRow::sizeHint() const {
    // Asks for at least the width where the compact form ends, and gives the height that fits that
    // same width.
    const int w = std::max(width(), kCompactBelow);
    return {w, heightForWidth(w)};
}

QSize TillSearchRow::minimumSizeHint() const {
    // Two touch-sized buttons under the box.
    const int w = 2 * PosTheme::kMinTouch + kGap;
    return {w, heightForWidth(w)};
}

void TillSearchRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void TillSearchRow::relayout() {
    // Kept before metrics_ is overwritten, because m below is a reference to it and would show the
    // new state.
    const bool wasStacked = metrics_.stacked;
    metrics_ = measure(width());
    const Metrics& m = metrics_;
    const int h = m.boxHeight;
    if (m.stacked) {
        boxFrame_->setGeometry(0, 0, width(), h);
        // The two buttons share the width 2 : 3 under the box.
        const int shared = std::max(0, width() - kGap);
        // Whole-number division rounds down and the price button takes the remainder: 301 shared
        // gives 120 and 181, so no pixel is left over at the right edge.
        const int scanW = shared * 2 / 5;
        scan_->setGeometry(0, h + kGap, scanW, h);
        price_->setGeometry(scanW + kGap, h + kGap, shared - scanW, h);
    } else {
        boxFrame_->setGeometry(0, 0, m.boxWidth, h);
        scan_->setGeometry(m.boxWidth + kGap, 0, m.scanWidth, h);
        price_->setGeometry(m.boxWidth + kGap + m.scanWidth + kGap, 0, m.priceWidth, h);
    }
    const int wanted = m.stacked ? 2 * h + kGap : h;
    // Fixing the height resizes the row and so leads back into relayout. The second pass finds
    // height and form unchanged and stops here; without this test it would keep asking for
    // layouts.
    if (height() != wanted || wasStacked != m.stacked) {
        setFixedHeight(wanted);
        updateGeometry();
    }
    refresh();
}

// Follows the text and the last measured width, so it runs on text and mode changes and at the end
// of relayout.
void TillSearchRow::refresh() {
    clear_->setVisible(!box_->text().isEmpty());
    icon_->setVisible(metrics_.searchIcon);
}

bool TillSearchRow::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == box_ || watched == boxFrame_) && event->type() == QEvent::MouseButtonPress) {
        // A tap anywhere on the box: focus and typing mode. The box still
        // gets the press to place its caret.
        if (!box_->hasFocus()) box_->setFocus(Qt::MouseFocusReason);
        // Called even when the box already has the focus, as it does in scanner mode, where a tap
        // has to switch to typing.
        search_.onSearchFieldTap();
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace korvanta
