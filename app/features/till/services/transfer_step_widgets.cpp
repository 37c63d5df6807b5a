/*
 * Maps the transfer wizard's steps to numbers, neighbours and Thai titles, and draws the widgets
 * that frame a step. The functions rest on XferStep's numeric order: a step's value is its index
 * into the title table, and moving back or on is a change of one. StepHeader keeps the current
 * step and shows its title; CardBox paints a rounded card and either scrolls its body or lays it
 * out directly.
 */
#include "app/features/till/services/transfer_step_widgets.h"

#include <QApplication>
#include <QEvent>
#include <QInputMethod>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/ui/pos_theme.h"
#include "platform/json/json.h"

namespace korvanta {

namespace {
// The enumerators count up from 0 without gaps, so the value serves as a table index and as a
// basis for neighbours.
int indexOf(XferStep step) { return static_cast<int>(step); }

// Read by position: the titles must stay in the order of XferStep, and a new step needs its title
// at the same place.
const char* const kTitles[kXferStepCount] = {
    "ความเป็นส่วนตัว", "อ่านบัตร",  "เบอร์ติดต่อ", "เลือกธนาคาร",     "เลขบัญชี",
    "ชื่อบัญชี",       "จำนวนเงิน", "ตรวจสอบ",   "ยืนยันอีกครั้ง",
};
}  // namespace

QString xferStepName(XferStep step) {
    return QString::fromLatin1(platform::json::enumName(step, kXferStepNames));
}

QString xferStepDebugText(XferStep step) { return QStringLiteral("_XferStep.") + xferStepName(step); }

int xferStepNumber(XferStep step) { return indexOf(step) + 1; }

std::optional<XferStep> previousXferStep(XferStep step) {
    // The first step has value 0, so subtracting would give -1, which is no step. Otherwise phone
    // (2) gives insertCard (1).
    if (step == XferStep::privacy) return std::nullopt;
    return static_cast<XferStep>(indexOf(step) - 1);
}

std::optional<XferStep> nextXferStep(XferStep step) {
    if (step == XferStep::confirmAgain) return std::nullopt;
    return static_cast<XferStep>(indexOf(step) + 1);
}

QString xferStepTitle(XferStep step) {
    // For phone this gives "3/9 " followed by the third title.
    return QStringLiteral("%1/%2 ").arg(xferStepNumber(step)).arg(kXferStepCount) +
           QString::fromUtf8(kTitles[indexOf(step)]);
}

// ---- header ------------------------------------------------------------------

StepHeader::StepHeader(XferStep step, QWidget* parent) : QWidget(parent), step_(step) {
    setObjectName(QStringLiteral("xfer_step_header"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("xfer_step_title"));
    label_->setAlignment(Qt::AlignCenter);
    PosTheme::thai(PosTheme::color(PosColors::ink), 18, 800).applyTo(label_);
    layout->addWidget(label_);
    setStep(step);
}

void StepHeader::setStep(XferStep step) {
    step_ = step;
    label_->setText(xferStepTitle(step));
}

QString StepHeader::text() const { return label_->text(); }

// ---- card --------------------------------------------------------------------

CardBox::CardBox(QWidget* content, bool scrollable, QWidget* parent)
    : QWidget(parent), content_(content) {
    setObjectName(QStringLiteral("xfer_card_box"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    if (scrollable) {
        scroll_ = new QScrollArea(this);
        scroll_->setObjectName(QStringLiteral("xfer_card_scroll"));
        scroll_->setWidgetResizable(true);
        scroll_->setFrameShape(QFrame::NoFrame);
        scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll_->setWidget(content);
        // Mouse events over the body reach the viewport, not the scroll area, so the filter has to
        // sit there.
        scroll_->viewport()->installEventFilter(this);
        layout->addWidget(scroll_);
    } else {
        content->setParent(this);
        layout->addWidget(content);
    }
}

void CardBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(PosTheme::color(PosColors::line), 1));
    p.setBrush(PosTheme::color(PosColors::white));
    // The half-pixel inset centres the 1-pixel outline inside the widget, so no edge of it is cut
    // off.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), PosTheme::kCardRadius,
                      PosTheme::kCardRadius);
}

bool CardBox::eventFilter(QObject* watched, QEvent* event) {
    // A drag through the body puts the soft keyboard away.
    if (scroll_ && watched == scroll_->viewport() && event->type() == QEvent::MouseMove)
        if (QInputMethod* im = QGuiApplication::inputMethod(); im && im->isVisible()) im->hide();
    // The drag is passed on after the keyboard is hidden, so it can still scroll.
    return QWidget::eventFilter(watched, event);
}

}  // namespace korvanta
