/*
 * Shows a finished payment as a white card over a dimmed background, with a button for moving on
 * to the next customer. The constructor builds the card once from its arguments and puts it in a
 * scroll area. The overlay has no layout of its own, so resizeEvent() does all the sizing and
 * centring. The button just runs onNext; nothing here closes the overlay.
 */
#include "app/features/till/pay/views/pay_success_overlay.h"

#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/common/pay_view_kit.h"
#include "app/features/till/pay/pay_sheet_state.h"

namespace korvanta {

using namespace payview;

namespace {

class CheckBadge : public QWidget {
public:
    explicit CheckBadge(QWidget* parent) : QWidget(parent) { setFixedSize(72, 72); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xDC, 0xFC, 0xE7));
        p.drawEllipse(rect());
        p.setBrush(QColor(0x16, 0xA3, 0x4A));
        // Insetting by 10 on each side leaves a disc of 52 inside the pale one of 72.
        p.drawEllipse(rect().adjusted(10, 10, -10, -10));
        paintMaterialIcon(p, QRectF(rect()), MaterialIcon::check, Qt::white, 36);
    }
};

}  // namespace

PaySuccessOverlay::PaySuccessOverlay(std::optional<QString> receiptNo, double change,
                                     std::function<void()> onNext, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("pay_success_overlay"));
    // Created without a parent because setWidget() below gives it to the scroll area.
    card_ = new QWidget;
    card_->setObjectName(QStringLiteral("pay_success_card"));
    card_->setAttribute(Qt::WA_StyledBackground);
    card_->setStyleSheet(
        QStringLiteral("QWidget#pay_success_card { background: white; border-radius: 20px; }"));
    auto* col = new QVBoxLayout(card_);
    col->setContentsMargins(24, 24, 24, 24);
    col->setSpacing(10);
    col->addWidget(new CheckBadge(card_), 0, Qt::AlignHCenter);
    auto* title =
        text(QStringLiteral("ชำระเงินสำเร็จ"), 24, 800, PosTheme::color(PosColors::ink), card_);
    title->setAlignment(Qt::AlignCenter);
    col->addWidget(title);
    // A missing number and an empty one are treated alike: the line is left out.
    if (receiptNo && !receiptNo->isEmpty()) {
        auto* r = text(QStringLiteral("เลขที่ใบเสร็จ ") + *receiptNo, 15, 500, grey(), card_);
        r->setObjectName(QStringLiteral("pay_success_receipt"));
        r->setAlignment(Qt::AlignCenter);
        col->addWidget(r);
    }
    // Exact payment, or a negative value, shows no change line.
    if (change > 0) {
        auto* c = text(QStringLiteral("เงินทอน ") + paySheetMoney(change), 32, 800, accent(), card_);
        c->setObjectName(QStringLiteral("pay_success_change"));
        c->setAlignment(Qt::AlignCenter);
        col->addWidget(c);
    }
    auto* next = new PosButton(PosButtonKind::filled, QStringLiteral("ลูกค้าถัดไป"), card_);
    next->setObjectName(QStringLiteral("next_customer_button"));
    next->setMinimumTouchSize(QSize(0, 56));
    next->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    next->setOnPressed(std::move(onNext));
    next->setFocusPolicy(Qt::StrongFocus);
    col->addWidget(next);
    next_ = next;

    // Scrolls when the height is short.
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The last selector also matches the card, but a widget's own style sheet takes precedence, so
    // the card stays white.
    scroll_->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Leaves the card's size to resizeEvent(), which sets it explicitly.
    scroll_->setWidgetResizable(false);
    scroll_->setWidget(card_);
    // The overlay is not visible yet; Qt remembers the request and gives the button focus once it
    // is shown.
    next->setFocus();
}

void PaySuccessOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Keeps 16 free on each side: an overlay 320 wide gives at most 288. The inner max stops a
    // very narrow overlay from producing a negative width.
    const int w = std::min(kCardMaxWidth, std::max(0, width() - 32));
    // heightForWidth() is -1 when nothing in the layout depends on width, and the size hint is
    // used instead.
    const int h = card_->layout()->heightForWidth(w) > 0 ? card_->layout()->heightForWidth(w)
                                                         : card_->sizeHint().height();
    card_->resize(w, h);
    // In an overlay 400 high, a card of 420 gets a view of 368 placed at 16 and scrolls inside it.
    const int viewH = std::min(h, std::max(0, height() - 32));
    scroll_->setGeometry((width() - w) / 2, (height() - viewH) / 2, w, viewH);
}

// Paints only the dimming; the card is a descendant widget and is drawn on top.
void PaySuccessOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, kDimAlpha));
}

}  // namespace korvanta
