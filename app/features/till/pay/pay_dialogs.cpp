/*
 * Builds the dialogs of the pay sheet as parentless, modal QDialogs and returns them without
 * showing them, so the caller decides how they are hosted. The shared helpers give them one frame
 * and one text style. Where a dialog has an answer, its buttons pass it to closeWith, which closes
 * the hosting route with it. The card waiting dialog is the exception: nothing in it closes it.
 * The discount editor is the only one with live state, a unit shared by its handlers, and it
 * leaves the arithmetic to DiscountEditor.
 */
#include "app/features/till/pay/pay_dialogs.h"

#include <QButtonGroup>
#include <QDialog>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/till/pay/pay_sheet_state.h"
#include "platform/router/route.h"

namespace korvanta {

namespace {

// The route found for the dialog is closed only if it is a dialog route and this very dialog is
// its widget. Otherwise a page that merely contains the dialog could be closed with the dialog's
// answer. Without such a route the dialog ends as rejected and the answer is dropped.
void closeWith(QDialog* dialog, platform::RouteResult answer) {
    if (platform::Route* route = platform::Route::of(dialog);
        route && route->kind() == platform::RouteKind::dialog && route->widget() == dialog) {
        route->close(std::move(answer));
        return;
    }
    dialog->done(QDialog::Rejected);
}

// The dialog has no parent, so whoever receives it has to host or delete it. maxWidth must not be
// under the minimum of 320; the callers here pass 420 or 460.
QDialog* frame(const QString& name, const QString& title, int maxWidth) {
    auto* dialog = new QDialog;
    dialog->setObjectName(name);
    dialog->setModal(true);
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(320);
    dialog->setMaximumWidth(maxWidth);
    // The selector names this dialog by its object name, so the background and rounding do not
    // spread to dialogs or widgets inside it. The name therefore has to be usable as a style sheet
    // id.
    dialog->setStyleSheet(QStringLiteral("QDialog#%1 { background: #FFFFFF; border-radius: %2px; }")
                              .arg(name)
                              .arg(PosTheme::kDialogRadius));
    return dialog;
}

// Sizes are in pixels, not points, so the text does not follow the screen's font resolution.
// Wrapping is on for each label, which lets long messages grow downwards within the dialog's
// maximum width.
QLabel* label(const QString& text, int size, int weight, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    QFont f = l->font();
    f.setPixelSize(size);
    f.setWeight(QFont::Weight(weight));
    l->setFont(f);
    l->setStyleSheet(QStringLiteral("color: #172139;"));
    return l;
}

PosButton* button(PosButtonKind kind, const QString& text, const QString& name, QWidget* parent,
                  std::function<void()> onPressed) {
    auto* b = new PosButton(kind, text, parent);
    b->setObjectName(name);
    b->setOnPressed(std::move(onPressed));
    return b;
}

}  // namespace

// Has no answer of its own: the caller closes it when the wait is over. The cancel button only
// runs onCancel and does not close the dialog itself.
QDialog* payCardWaitingDialog(const QString& channelName, std::function<void()> onCancel) {
    QDialog* d =
        frame(QStringLiteral("pay_card_waiting_dialog"), QStringLiteral("รอ ") + channelName, 420);
    auto* layout = new QVBoxLayout(d);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(14);
    layout->addWidget(label(QStringLiteral("รอ ") + channelName, 20, 800, d));
    auto* progress = new QProgressBar(d);
    // An equal minimum and maximum of 0 turns the bar into a busy indicator, as the length of the
    // wait is not known.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(6);
    layout->addWidget(progress);
    layout->addWidget(label(QStringLiteral("กรุณารูด / เสียบ / แตะบัตรที่เครื่อง…"), 15, 400, d));
    // An empty onCancel leaves out the whole button row. The test comes before the move into the
    // button, which would leave onCancel unusable for it.
    if (onCancel) {
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(button(PosButtonKind::text, QStringLiteral("ขอยกเลิกยอด / เปลี่ยนยอด"),
                              QStringLiteral("pay_card_cancel"), d, std::move(onCancel)));
        layout->addLayout(row);
    }
    return d;
}

QDialog* payEdcSettingsDialog(const QString& message) {
    QDialog* d = frame(QStringLiteral("pay_edc_settings_dialog"), QStringLiteral("ตั้งค่า EDC"), 460);
    auto* layout = new QVBoxLayout(d);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(12);
    layout->addWidget(label(QStringLiteral("ตั้งค่า EDC"), 20, 800, d));
    auto* scroll = new QScrollArea(d);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the label take the width of the viewport, so the message wraps and scrolls only
    // downwards. Without it the label would keep its own size.
    scroll->setWidgetResizable(true);
    scroll->setMinimumHeight(120);
    // Clears the background of the area and of the label inside its viewport, so the white of the
    // dialog shows through.
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    scroll->setWidget(label(message + QStringLiteral("\n\nเปิดหน้าตั้งค่า EDC ของร้านจากหน้าขายได้เลย"), 15,
                            400, scroll));
    layout->addWidget(scroll);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(button(PosButtonKind::text, QStringLiteral("ปิด"),
                          QStringLiteral("pay_edc_close"), d, [d] { closeWith(d, false); }));
    row->addWidget(button(PosButtonKind::filled, QStringLiteral("ตั้งค่าเลย"),
                          QStringLiteral("pay_edc_open"), d, [d] { closeWith(d, true); }));
    layout->addLayout(row);
    return d;
}

// Opens in baht, so startText is taken as an amount of baht. Saving answers a double worked out
// from the unit and text at that moment; cancelling answers an empty result, which the caller can
// tell from a discount of 0.
QDialog* payDiscountDialog(double base, const QString& startText) {
    using Mode = DiscountEditor::Mode;
    QDialog* d = frame(QStringLiteral("pay_discount_dialog"), QStringLiteral("เพิ่มส่วนลด"), 460);
    auto* layout = new QVBoxLayout(d);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(12);
    layout->addWidget(label(QStringLiteral("เพิ่มส่วนลด"), 20, 800, d));
    auto* modes = new QHBoxLayout;
    auto* baht = new QRadioButton(QStringLiteral("บาท"), d);
    auto* percent = new QRadioButton(QStringLiteral("%"), d);
    baht->setObjectName(QStringLiteral("pay_discount_baht"));
    percent->setObjectName(QStringLiteral("pay_discount_percent"));
    // Checked before the toggled handlers are connected, so this first choice converts nothing.
    baht->setChecked(true);
    modes->addWidget(baht);
    modes->addWidget(percent);
    modes->addStretch(1);
    layout->addLayout(modes);
    auto* caption = label(QStringLiteral("จำนวนเงินส่วนลด (บาท)"), 13, 600, d);
    layout->addWidget(caption);
    auto* field = new QLineEdit(startText, d);
    field->setObjectName(QStringLiteral("pay_discount_field"));
    // Holds typed and pasted text to digits and points. Text set from code, such as startText or a
    // converted value, does not pass through the validator.
    field->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral("[0-9.]*"))), field));
    layout->addWidget(field);
    auto* approx = label(QString(), 13, 400, d);
    approx->setObjectName(QStringLiteral("pay_discount_approx"));
    layout->addWidget(approx);
    // The handlers below capture by value and would each get a copy of a plain variable. The
    // shared pointer gives them one common unit and keeps it alive as long as their connections,
    // long after this function has returned.
    auto mode = std::make_shared<Mode>(Mode::baht);
    // Brings the caption and the approximate line in step with the unit and the text. An empty
    // line is hidden so that it takes no room in the layout.
    const auto redraw = [=] {
        caption->setText(*mode == Mode::baht ? QStringLiteral("จำนวนเงินส่วนลด (บาท)")
                                             : QStringLiteral("ส่วนลด (%)"));
        const QString line = DiscountEditor::approxLine(*mode, base, field->text());
        approx->setText(line);
        approx->setVisible(!line.isEmpty());
    };
    // The text is converted while the old unit is still in place, since convert needs both.
    // setText already triggers a redraw under the old unit, so a second one follows the change; it
    // is also the only one when the converted text is the same as before.
    const auto switchTo = [=](Mode next) {
        if (*mode == next) return;
        field->setText(DiscountEditor::convert(*mode, next, base, field->text()));
        *mode = next;
        redraw();
    };
    // Choosing one radio button makes both send toggled, one off and one on. Only the one going on
    // acts, so a change of unit converts the text once.
    QObject::connect(baht, &QRadioButton::toggled, d, [=](bool on) {
        if (on) switchTo(Mode::baht);
    });
    QObject::connect(percent, &QRadioButton::toggled, d, [=](bool on) {
        if (on) switchTo(Mode::percent);
    });
    QObject::connect(field, &QLineEdit::textChanged, d, [=] { redraw(); });
    redraw();
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(button(PosButtonKind::text, QStringLiteral("ยกเลิก"),
                          QStringLiteral("pay_discount_cancel"), d,
                          [d] { closeWith(d, platform::RouteResult()); }));
    row->addWidget(
        button(PosButtonKind::filled, QStringLiteral("บันทึก"), QStringLiteral("pay_discount_save"),
               d, [=] { closeWith(d, DiscountEditor::computed(*mode, base, field->text())); }));
    layout->addLayout(row);
    field->setFocus();
    return d;
}

// The code is answered just as it stands in the field, with no trimming or check, so the caller
// has to validate it. An empty field answers an empty string, whereas cancelling answers an empty
// result.
QDialog* payCouponDialog(const QString& startText) {
    QDialog* d = frame(QStringLiteral("pay_coupon_dialog"), QStringLiteral("ใช้คูปองส่วนลด"), 460);
    auto* layout = new QVBoxLayout(d);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(12);
    layout->addWidget(label(QStringLiteral("ใช้คูปองส่วนลด"), 20, 800, d));
    layout->addWidget(
        label(QStringLiteral("ยิงบาร์โค้ดคูปองที่หน้าขาย/หน้านี้ หรือใส่รหัสตัวเลข 12 หลัก"), 14, 400, d));
    layout->addWidget(label(QStringLiteral("รหัสคูปอง"), 13, 600, d));
    auto* field = new QLineEdit(startText, d);
    field->setObjectName(QStringLiteral("pay_coupon_field"));
    field->setPlaceholderText(QStringLiteral("98XXXXXXXXXX"));
    layout->addWidget(field);
    // A scanner types the code and Enter: it is applied at once.
    QObject::connect(field, &QLineEdit::returnPressed, d, [=] { closeWith(d, field->text()); });
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(button(PosButtonKind::text, QStringLiteral("ยกเลิก"),
                          QStringLiteral("pay_coupon_cancel"), d,
                          [d] { closeWith(d, platform::RouteResult()); }));
    row->addWidget(button(PosButtonKind::filled, QStringLiteral("ใช้คูปอง"),
                          QStringLiteral("pay_coupon_apply"), d,
                          [=] { closeWith(d, field->text()); }));
    layout->addLayout(row);
    field->setFocus();
    return d;
}

// popup is read only while the dialog is built and no handler keeps it, so it may go away once
// this returns. Both buttons close with the same empty result: closing says nothing about whether
// the payment arrived.
QDialog* payQrPopupDialog(const PayQrPopup& popup) {
    QDialog* d = frame(QStringLiteral("pay_qr_popup"), popup.title(), 420);
    auto* layout = new QVBoxLayout(d);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(10);
    auto* head = new QHBoxLayout;
    head->addWidget(label(popup.title(), 18, 800, d), 1);
    auto* close = button(PosButtonKind::text, QStringLiteral("✕"), QStringLiteral("pay_qr_close"),
                         d, [d] { closeWith(d, platform::RouteResult()); });
    close->setToolTip(QStringLiteral("ปิด"));
    head->addWidget(close);
    layout->addLayout(head);
    layout->addWidget(label(popup.subtitle(), 13, 400, d));
    auto* box = new QLabel(d);
    box->setObjectName(QStringLiteral("pay_qr_image"));
    // The fixed size keeps the layout the same when the image data cannot be decoded; the box then
    // stays blank. An image that is not square is fitted inside, so 300 by 400 becomes 210 by 280
    // and is centred.
    box->setFixedSize(280, 280);
    box->setAlignment(Qt::AlignCenter);
    box->setStyleSheet(QStringLiteral("background: #FFFFFF;"));
    QImage image;
    if (image.loadFromData(popup.image))
        // A QR must stay crisp: no smoothing.
        box->setPixmap(QPixmap::fromImage(
            image.scaled(280, 280, Qt::KeepAspectRatio, Qt::FastTransformation)));
    layout->addWidget(box, 0, Qt::AlignHCenter);
    auto* amount = label(paySheetMoney(popup.amount), 28, 800, d);
    amount->setAlignment(Qt::AlignHCenter);
    layout->addWidget(amount);
    auto* payee = label(popup.payeeLine(), 14, 400, d);
    payee->setAlignment(Qt::AlignHCenter);
    layout->addWidget(payee);
    layout->addWidget(button(PosButtonKind::filled, QStringLiteral("ลูกค้าสแกนแล้ว · ปิด"),
                             QStringLiteral("pay_qr_done"), d,
                             [d] { closeWith(d, platform::RouteResult()); }));
    return d;
}

}  // namespace korvanta
