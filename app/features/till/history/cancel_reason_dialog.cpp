/*
 * Asks why a bill is being cancelled and hands back the trimmed reason, or an empty result when
 * the user declines. The chips and the text field feed one value: a chip writes its preset into
 * the field, and the field's text alone is the answer. Typing by hand unmarks the chip, so a
 * marked chip means that the field still holds that preset unchanged. The confirm button follows
 * the field and is enabled just while the trimmed text is not empty. Both buttons end in finish(),
 * which closes the hosting route or, without one of its own, the dialog itself.
 */
#include "app/features/till/history/cancel_reason_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_wrap_layout.h"
#include "platform/router/route.h"

namespace korvanta {

namespace {

constexpr int kContentWidth = 420;
constexpr int kFieldLines = 3;
constexpr int kMaxContentHeight = 440;
const QColor kDangerRed(0xB9, 0x1C, 0x1C);

QLabel* label(const QString& text, qreal size, int weight, const QColor& color) {
    auto* l = new QLabel(text);
    l->setWordWrap(true);
    PosTheme::thai(color, size, weight).applyTo(l);
    return l;
}

}  // namespace

// The order matters: a preset's position here is the number in its chip's object name and the
// index that choosePreset() and selectedPreset() work with.
QStringList CancelReasonDialog::presetReasons() {
    return {QStringLiteral("ลูกค้าเปลี่ยนใจ"), QStringLiteral("คีย์ผิด / สินค้าผิด"),
            QStringLiteral("ชำระเงินไม่สำเร็จ"), QStringLiteral("ทดสอบระบบ")};
}

CancelReasonDialog::CancelReasonDialog(bool warnServices, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("cancel-reason-dialog"));
    setModal(true);
    setWindowTitle(QStringLiteral("ยกเลิกบิล"));
    setStyleSheet(QStringLiteral("QDialog#cancel-reason-dialog { background: #FFFFFF; }"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 16);
    outer->setSpacing(12);
    outer->addWidget(label(windowTitle(), 20, 800, PosTheme::color(PosColors::ink)));

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setFixedWidth(kContentWidth);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(
        label(QStringLiteral("กรุณาระบุเหตุผลในการยกเลิก"), 15, 400, PosTheme::color(PosColors::ink)));
    if (warnServices) {
        QLabel* warning = label(QStringLiteral("ยกเลิกเฉพาะบิลใน POS ไม่ได้ย้อนรายการโอน เติมเงิน "
                                               "หรือจ่ายบิลจริง กรุณาตรวจรายการกับผู้ให้บริการก่อน"),
                                14, 600, kDangerRed);
        warning->setObjectName(QStringLiteral("cancel-reason-warning"));
        column->addWidget(warning);
    }

    auto* chipRow = new QWidget(content);
    auto* chips = new PosWrapLayout(chipRow, 8, 8);
    const QStringList presets = presetReasons();
    for (int i = 0; i < presets.size(); ++i) {
        auto* chip = new PosChip(presets.at(i), std::nullopt, chipRow);
        chip->setObjectName(QStringLiteral("cancel-reason-chip-%1").arg(i));
        connect(chip, &QAbstractButton::clicked, this, [this, i] { choosePreset(i); });
        chips->addWidget(chip);
        chips_.append(chip);
    }
    column->addWidget(chipRow);

    column->addWidget(label(QStringLiteral("เหตุผล"), 13, 600, PosTheme::color(PosColors::slate)));
    field_ = new QPlainTextEdit(content);
    field_->setObjectName(QStringLiteral("cancel-reason-field"));
    // Tab moves on to the buttons instead of putting a tab character into the reason.
    field_->setTabChangesFocus(true);
    field_->setInputMethodHints(Qt::ImhMultiLine);
    const int lineHeight = field_->fontMetrics().lineSpacing();
    // With a line spacing of 20 px this gives 3 * 20 + 16 = 76 px.
    field_->setFixedHeight(lineHeight * kFieldLines + 16);
    connect(field_, &QPlainTextEdit::textChanged, this, [this] { typed(); });
    column->addWidget(field_);
    column->addStretch(1);
    scroll->setWidget(content);
    // The scroll bar's width is added to the content's, so the bar does not cover the right edge
    // of the 420 px column when it appears.
    scroll->setFixedWidth(kContentWidth + scroll->verticalScrollBar()->sizeHint().width());
    // As tall as the content, up to a screenful; beyond that it scrolls.
    const int contentHeight = content->hasHeightForWidth() ? content->heightForWidth(kContentWidth)
                                                           : content->sizeHint().height();
    // Content 380 px high gets 380; content 600 px high gets 440, and the rest is reached by
    // scrolling.
    scroll->setMinimumHeight(std::min(contentHeight, kMaxContentHeight));
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    outer->addWidget(scroll, 1);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* back = new PosButton(PosButtonKind::text, QStringLiteral("ไม่ยกเลิก"), this);
    back->setObjectName(QStringLiteral("cancel-reason-no"));
    back->setOnPressed([this] { finish(false); });
    confirm_ = new PosButton(PosButtonKind::filled, QStringLiteral("ยืนยันยกเลิก"), this);
    confirm_->setObjectName(QStringLiteral("cancel-reason-yes"));
    confirm_->setBackgroundColor(kDangerRed);
    confirm_->setOnPressed([this] { finish(true); });
    // The field starts empty, so there is nothing to confirm until a chip or typing puts text into
    // it.
    confirm_->setEnabled(false);
    row->addWidget(back);
    row->addWidget(confirm_);
    outer->addLayout(row);
}

QString CancelReasonDialog::reason() const { return field_->toPlainText().trimmed(); }

// Puts the preset into the field and marks its chip alone. An index outside the list changes
// nothing.
void CancelReasonDialog::choosePreset(int index) {
    const QStringList presets = presetReasons();
    if (index < 0 || index >= presets.size()) return;
    // setPlainText() emits textChanged before it returns, so typed() runs inside the call. The
    // flag tells it that the change is not the user's, and it leaves the old mark for the loop
    // below to move.
    filling_ = true;
    field_->setPlainText(presets.at(index));
    filling_ = false;
    selected_ = index;
    for (int i = 0; i < chips_.size(); ++i) chips_.at(i)->setSelected(i == index);
    confirm_->setEnabled(!reason().isEmpty());
}

void CancelReasonDialog::typed() {
    if (!filling_ && selected_ >= 0) {
        chips_.at(selected_)->setSelected(false);
        selected_ = -1;
    }
    confirm_->setEnabled(!reason().isEmpty());
}

void CancelReasonDialog::finish(bool confirm) {
    const QString text = reason();
    // Confirming without a reason keeps the dialog open, even if this is reached some other way
    // than through the disabled button. Declining needs no text.
    if (confirm && text.isEmpty()) return;
    // Stays empty on declining, which is how the caller tells "no" from a reason.
    platform::RouteResult result;
    if (confirm) result = text;
    if (platform::Route* route = platform::Route::of(this);
        route && route->kind() == platform::RouteKind::dialog && route->widget() == this) {
        // Reached just when the route is this dialog's own. Closing a route that belongs to
        // something else, such as a page around the dialog, would close that instead. In that case
        // done() below ends the dialog with a plain accept or reject code.
        route->close(result);
        return;
    }
    done(confirm ? QDialog::Accepted : QDialog::Rejected);
}

}  // namespace korvanta
