/*
 * Builds a card that shows a link as a QR code, with the same link as selectable text below it and
 * a close button. The constructor does all the work: it lays everything out once inside a
 * frameless scroll area, so a short window scrolls the card instead of squeezing it. The button
 * only runs the callback it was given; the card never hides or deletes itself.
 */
#include "app/features/common/member_join_qr_card.h"

#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_theme.h"
#include "app/services/payments/prompt_pay_qr.h"

namespace korvanta {

// The parameter is moved into link_ here, so the body must read link_ for both the code and the
// text.
MemberJoinQrCard::MemberJoinQrCard(QString link, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), link_(std::move(link)) {
    setObjectName(QStringLiteral("member_join_qr_card"));
    setMaximumWidth(kMaxWidth);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);

    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    col->setSpacing(12);

    auto* title = new QLabel(QStringLiteral("สมัครสมาชิกร้าน"));
    title->setObjectName(QStringLiteral("member_join_qr_title"));
    PosTheme::thai(PosTheme::color(PosColors::ink), 22, 800).applyTo(title);
    title->setAlignment(Qt::AlignCenter);
    col->addWidget(title);

    auto* hint = new QLabel(QStringLiteral("สแกนด้วยมือถือเพื่อสมัครและบันทึกรูปบัตรสมาชิก"));
    PosTheme::thai(PosTheme::color(PosColors::slate), 14).applyTo(hint);
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    col->addWidget(hint);

    // Drawn large and shown smaller without smoothing, so the modules stay
    // sharp for a phone camera.
    QPixmap qr;
    // If the bytes do not load, qr stays null and the label keeps its fixed 280 by 280 space with
    // nothing in it.
    qr.loadFromData(PromptPayQr::toPng(link_, kQrPngSize), "PNG");
    auto* code = new QLabel;
    code->setObjectName(QStringLiteral("member_join_qr_image"));
    code->setFixedSize(kQrShown, kQrShown);
    code->setPixmap(qr.scaled(kQrShown, kQrShown, Qt::KeepAspectRatio, Qt::FastTransformation));
    col->addWidget(code, 0, Qt::AlignHCenter);

    auto* text = new QLabel(link_);
    text->setObjectName(QStringLiteral("member_join_qr_link"));
    // Keeps Qt from guessing at rich text, so the link shows character for character.
    text->setTextFormat(Qt::PlainText);
    PosTheme::thai(PosTheme::color(PosColors::ink), 13).applyTo(text);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    col->addWidget(text);

    auto* close = new PosButton(PosButtonKind::filled, QStringLiteral("ปิด QR สมัครสมาชิก"));
    close->setObjectName(QStringLiteral("member_join_qr_close"));
    close->setOnPressed(std::move(onClose));
    col->addWidget(close);
    // Qt wants the layout in place before this call, which also hands content to the scroll area
    // to own.
    scroll->setWidget(content);
}

}  // namespace korvanta
