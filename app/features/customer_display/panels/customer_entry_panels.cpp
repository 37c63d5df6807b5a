/*
 * Lets the customer answer the till from the display: a phone number, a yes or no to a consent
 * text, or a phone top-up in three steps. Taps change a few member strings and flags, and the
 * widgets are then redrawn from those, so the members and not the labels hold the truth. A
 * finished entry goes out through the engine's display bridge as a detached task. Before that a
 * flag is set that makes later taps do nothing; no method here clears it, so each panel sends at
 * most one reply.
 */
#include "app/features/customer_display/panels/customer_entry_panels.h"

#include <QCoro/QCoroTask>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_button.h"
#include "app/services/bridge/local_customer_display_bridge.h"
#include "platform/async/async.h"
#include "platform/state/engine_context.h"

namespace korvanta {
namespace {

const QString kPhonePlaceholder = QStringLiteral("0XX-XXX-XXXX");

// The panels sit on the display's red status panel: texts there are white
// (near 7 : 1 on it), primary buttons white with red text.
const QString kOnRed = QStringLiteral("#FFFFFF");
const QColor kRedText(0xC5, 0x14, 0x36);
const QColor kDarkRed(0x8E, 0x0E, 0x28);

void primaryOnRed(PosButton* b) {
    b->setBackgroundColor(QColor(Qt::white));
    b->setForegroundColor(kRedText);
}

// Counts ASCII 0 to 9 only, the same set digitsOf keeps, so a length check agrees with what is
// sent. QChar's own isDigit would also take Thai digits.
int digitCount(const QString& text) {
    int n = 0;
    for (QChar c : text) n += c >= u'0' && c <= u'9';
    return n;
}

// Drops everything but ASCII digits, order kept: "02-34" becomes "0234".
QString digitsOf(const QString& text) {
    QString out;
    for (QChar c : text)
        if (c >= u'0' && c <= u'9') out.append(c);
    return out;
}

QLabel* whiteField(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumHeight(56);
    // This sheet lasts until the first showField, which replaces it whole. A change to the box's
    // border or padding must be made in both places.
    label->setStyleSheet(QStringLiteral(
        "background: white; border: 1px solid #d0d0d0; border-radius: 12px; padding: 6px;"));
    return label;
}

// Shows the typed text, or the placeholder in a lighter grey so it does not pass for typed text.
// The placeholder goes to the label only, never into the string that is checked and sent.
void showField(QLabel* field, const QString& text, const QString& placeholder, int px) {
    const bool empty = text.isEmpty();
    field->setText(empty ? placeholder : text);
    field->setStyleSheet(
        QStringLiteral("background: white; border: 1px solid #d0d0d0; border-radius: 12px; "
                       "padding: 6px; font-size: %1px; font-weight: bold; color: %2;")
            .arg(px)
            .arg(empty ? QStringLiteral("#616161") : QStringLiteral("#212121")));
}

// A pad of rows of three keys, each named prefix + label.
QWidget* keyPad(QWidget* parent, const QStringList& lastRow, const QString& prefix,
                const QString& highlighted, std::function<void(const QString&)> press,
                QList<PosButton*>* keys) {
    // The width limits keep the pad from stretching over a wide panel; the keys themselves expand
    // to fill it.
    auto* pad = new QWidget(parent);
    pad->setMaximumWidth(360);
    pad->setMinimumWidth(300);
    auto* grid = new QGridLayout(pad);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(8);
    QStringList labels = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                          QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("6"),
                          QStringLiteral("7"), QStringLiteral("8"), QStringLiteral("9")};
    labels += lastRow;
    for (int i = 0; i < labels.size(); ++i) {
        const QString label = labels[i];
        auto* key = new PosButton(
            label == highlighted ? PosButtonKind::filled : PosButtonKind::outlined, label, pad);
        key->setObjectName(prefix + label);
        key->setMinimumTouchSize({64, 48});
        key->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        key->setLabelFont(22, QFont::Bold);
        // The handler holds its own copies of press and label, since both locals are gone by the
        // time a key is tapped. The label is all a panel receives, so its press method must
        // compare with exactly the texts passed in here.
        key->setOnPressed([press, label] { press(label); });
        // The nine digits fill rows 0 to 2 and lastRow fills row 3: its middle key has index 10,
        // so 10 / 3 = 3 and 10 % 3 = 1 put it under the 8.
        grid->addWidget(key, i / 3, i % 3);
        // The list is filled only for a caller that needs to reach the keys later, as the member
        // phone pad does to disable them.
        if (keys) keys->append(key);
    }
    return pad;
}

QString labelStyle(int px, bool bold, const QString& color = kOnRed) {
    // The first arg fills %1 and the two-argument one fills %2 and %3 together. A size of 18 in
    // bold white gives "font-size: 18px; color: #FFFFFF; font-weight: bold;".
    return QStringLiteral("font-size: %1px; color: %2; %3")
        .arg(px)
        .arg(color, bold ? QStringLiteral("font-weight: bold;") : QString());
}

QLabel* centredLabel(const QString& text, int px, bool bold, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setStyleSheet(labelStyle(px, bold));
    return label;
}

}  // namespace

// ---- member phone pad -------------------------------------------------------

MemberPhonePad::MemberPhonePad(platform::EngineContext& ctx, const QString& title, QWidget* parent)
    : QWidget(parent), ctx_(ctx) {
    auto* column = new QVBoxLayout(this);
    // A title of nothing but spaces counts as missing and gets the default prompt.
    const QString trimmed = title.trimmed();
    title_ = centredLabel(trimmed.isEmpty() ? QStringLiteral("พิมพ์เบอร์โทรศัพท์ของคุณ") : trimmed, 26,
                          true, this);
    title_->setObjectName(QStringLiteral("phone-title"));
    column->addWidget(title_);

    auto* fieldRow = new QHBoxLayout;
    fieldRow->addStretch();
    fieldRow->addWidget(materialIconLabel(MaterialIcon::phone, QColor(Qt::white), 28, this));
    field_ = whiteField(this);
    field_->setObjectName(QStringLiteral("phone-field"));
    field_->setMinimumWidth(260);
    fieldRow->addWidget(field_);
    fieldRow->addStretch();
    column->addLayout(fieldRow);

    sentLine_ = centredLabel(QStringLiteral("ส่งเบอร์แล้ว — รอแคชเชียร์ยืนยัน"), 18, false, this);
    sentLine_->setObjectName(QStringLiteral("phone-sent"));
    sentLine_->setStyleSheet(labelStyle(18, true));
    column->addWidget(sentLine_);

    QWidget* pad = keyPad(
        this, {QStringLiteral("ลบ"), QStringLiteral("0"), QStringLiteral("ตกลง")},
        QStringLiteral("phone-key-"), QStringLiteral("ตกลง"),
        [this](const QString& key) { press(key); }, &keys_);
    column->addWidget(pad, 1, Qt::AlignHCenter);
    // Has to come last: refresh uses the title, the field, the sent line and the keys, and it is
    // what hides the sent line at the start.
    refresh();
}

QString MemberPhonePad::titleText() const { return title_->text(); }

// Takes a key by its label. The two command keys are tested before the digit branch, which would
// otherwise append their text to the number.
void MemberPhonePad::press(const QString& key) {
    if (sent_) return;
    if (key == QStringLiteral("ลบ")) {
        if (!digits_.isEmpty()) digits_.chop(1);
    } else if (key == QStringLiteral("ตกลง")) {
        const QString digits = digitsOf(digits_);
        // Under nine digits the confirm key does nothing and the entry stays as typed. With the
        // limit of ten below, a sent number has nine or ten digits.
        if (digits.size() < 9) return;
        // Set before the task starts, so a second tap finds it and returns. The refresh at the end
        // then disables the keys and shows the sent line.
        sent_ = true;
        platform::detach(send(this, digits), QStringLiteral("memberPhonePad"));
    } else if (digits_.size() < 10) {
        digits_ += key;
    }
    refresh();
}

// Static, with its own copy of the digits, so the send can go on after the panel is closed. A
// QCoro task runs at once up to its first suspension, so self is still alive when the bridge is
// looked up; nothing after the co_await may use it without a check.
QCoro::Task<void> MemberPhonePad::send(QPointer<MemberPhonePad> self, QString digits) {
    LocalCustomerDisplayBridge& bridge = self->ctx_.providers().read(customerDisplayBridgeProvider);
    co_await bridge.submitMemberPhone(std::move(digits));
}

void MemberPhonePad::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The font sizes depend on the height, so they are worked out again for each new size.
    refresh();
}

void MemberPhonePad::refresh() {
    // A height of 0, before any layout, counts as large. At 480 the title is 20 px and the number
    // 24 px; from 500 up they are 26 and 32.
    const bool small = height() > 0 && height() < 500;
    title_->setStyleSheet(labelStyle(small ? 20 : 26, true));
    // Caps a wrapped title at two lines plus 8 pixels so that a long one cannot push the keys
    // down. With a line spacing of 30 the cap is 68.
    title_->setMaximumHeight(title_->fontMetrics().lineSpacing() * 2 + 8);
    showField(field_, digits_, kPhonePlaceholder, small ? 24 : 32);
    sentLine_->setVisible(sent_);
    for (PosButton* key : keys_) key->setEnabled(!sent_);
}

// ---- consent panel ----------------------------------------------------------

ConsentPanel::ConsentPanel(platform::EngineContext& ctx, const QString& text, QWidget* parent)
    : QWidget(parent), ctx_(ctx) {
    const QString fallback = QStringLiteral("แจ้งความเป็นส่วนตัว");
    // The first line becomes the title and the rest the body: "A\nB\nC" gives the title "A" and
    // the body "B\nC". split returns at least one entry, so first() is valid for any text.
    const QStringList lines = (text.isEmpty() ? fallback : text).split(u'\n');
    const QString first = lines.first().trimmed();
    auto* column = new QVBoxLayout(this);
    column->addStretch();
    // The text may begin with a blank line; the title then takes the fallback while the body keeps
    // the remaining lines.
    title_ = centredLabel(first.isEmpty() ? fallback : first, 26, true, this);
    title_->setObjectName(QStringLiteral("consent-title"));
    column->addWidget(title_);
    // A text of one line gets no body card at all, which is why bodyText tests the pointer.
    if (lines.size() >= 2) {
        // Made without a parent because setWidget below hands it to the scroll area, which then
        // owns and deletes it.
        body_ = new QLabel(lines.mid(1).join(u'\n').trimmed());
        body_->setObjectName(QStringLiteral("consent-body"));
        body_->setWordWrap(true);
        body_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        body_->setContentsMargins(18, 14, 18, 14);
        // The rule is tied to the object name, so renaming the label also means changing the
        // selector.
        body_->setStyleSheet(
            QStringLiteral("#consent-body { font-size: 17px; color: #172139; "
                           "background: white; }"));
        // A white card as wide as the panel allows, up to 520.
        auto* scroll = new QScrollArea(this);
        scroll->setObjectName(QStringLiteral("consent-body-box"));
        scroll->setWidget(body_);
        // Lets the label follow the viewport's width, so its text wraps there and only vertical
        // scrolling is needed. The horizontal bar is off, so text that did not wrap would be cut.
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        scroll->setMaximumSize(520, 220);
        scroll->setStyleSheet(
            QStringLiteral("#consent-body-box { background: white; border-radius: 12px; }"));
        scroll->viewport()->setStyleSheet(QStringLiteral("background: white;"));
        auto* centre = new QHBoxLayout;
        centre->addStretch(1);
        // The 1 : 100 : 1 stretch gives the card nearly the whole row on a narrow panel. Once it
        // reaches its maximum of 520 the side stretches share the rest and keep it centred.
        centre->addWidget(scroll, 100);
        centre->addStretch(1);
        column->addLayout(centre);
    }
    buttons_ = new QWidget(this);
    auto* row = new QHBoxLayout(buttons_);
    auto* decline = new PosButton(PosButtonKind::outlined, QStringLiteral("ไม่ยอมรับ"), buttons_);
    decline->setObjectName(QStringLiteral("consent-decline"));
    auto* accept = new PosButton(PosButtonKind::filled, QStringLiteral("ยอมรับ"), buttons_);
    accept->setObjectName(QStringLiteral("consent-accept"));
    decline->setBackgroundColor(kDarkRed);
    decline->setForegroundColor(QColor(Qt::white));
    primaryOnRed(accept);
    for (PosButton* b : {decline, accept}) {
        b->setFixedSize(160, 56);
        b->setLabelFont(18, QFont::Bold);
        row->addWidget(b);
    }
    decline->setOnPressed([this] { answer(false); });
    accept->setOnPressed([this] { answer(true); });
    column->addWidget(buttons_, 0, Qt::AlignHCenter);
    result_ = centredLabel(QString(), 20, true, this);
    result_->setObjectName(QStringLiteral("consent-result"));
    // Stays hidden until answer puts the outcome here in place of the buttons.
    result_->hide();
    column->addWidget(result_);
    column->addStretch();
}

QString ConsentPanel::titleText() const { return title_->text(); }

std::optional<QString> ConsentPanel::bodyText() const {
    if (!body_) return std::nullopt;
    return body_->text();
}

// The first answer is final: the flag stops a second tap, and hiding the buttons takes away the
// means to change it. The outcome is shown before the reply goes out and does not wait for it to
// arrive.
void ConsentPanel::answer(bool accepted) {
    if (answered_) return;
    answered_ = true;
    accepted_ = accepted;
    buttons_->hide();
    result_->setText(accepted ? QStringLiteral("ยอมรับแล้ว — รอขั้นตอนถัดไป")
                              : QStringLiteral("ไม่ยอมรับ — ยกเลิกรายการ"));
    result_->show();
    LocalCustomerDisplayBridge& bridge = ctx_.providers().read(customerDisplayBridgeProvider);
    // The task belongs to the bridge and receives only the answer, so it needs nothing from this
    // panel once started.
    platform::detach(bridge.submitConsentReply(accepted), QStringLiteral("consentPanel"));
}

// ---- top-up entry -----------------------------------------------------------

TopupEntryPanel::TopupEntryPanel(platform::EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx) {
    auto* column = new QVBoxLayout(this);
    column->addWidget(centredLabel(QStringLiteral("เติมเงินมือถือ"), 26, true, this));
    auto* markerRow = new QHBoxLayout;
    markerRow->addStretch();
    const QStringList steps = {QStringLiteral("เครือข่าย"), QStringLiteral("เบอร์"),
                               QStringLiteral("ยอดเติม")};
    for (int i = 0; i < steps.size(); ++i) {
        // An arrow goes before each step but the first, giving two arrows for three steps.
        if (i > 0) {
            auto* arrow = new QLabel(QStringLiteral("→"), this);
            arrow->setStyleSheet(labelStyle(16, false));
            markerRow->addWidget(arrow);
        }
        auto* label = new QLabel(steps[i], this);
        label->setObjectName(QStringLiteral("topup-step-%1").arg(i));
        // The position in this list is the step number that refresh compares with step_, so labels
        // are appended in step order.
        marker_.append(label);
        markerRow->addWidget(label);
    }
    markerRow->addStretch();
    column->addLayout(markerRow);
    heading_ = centredLabel(QString(), 20, true, this);
    heading_->setObjectName(QStringLiteral("topup-heading"));
    column->addWidget(heading_);
    // Pages are added in step order, since step_ is used directly as the page index: 0 network, 1
    // phone, 2 amount. Index 3 is the sent page, which refresh picks by the sent flag and not by a
    // step.
    pages_ = new QStackedWidget(this);
    column->addWidget(pages_, 1);

    // Network step.
    auto* networkPage = new QWidget(pages_);
    auto* networkRow = new QHBoxLayout(networkPage);
    networkRow->addStretch();
    for (const QString& name : {QStringLiteral("AIS"), QStringLiteral("DTAC"),
                                QStringLiteral("True"), QStringLiteral("MyCat")}) {
        auto* b = new PosButton(PosButtonKind::outlined, name, networkPage);
        b->setObjectName(QStringLiteral("topup-network-") + name);
        b->setFixedSize(150, 56);
        // The name is copied into the handler because the loop variable ends with each round. The
        // same text is the button's label, the value refresh compares to mark the choice, and the
        // network sent to the till.
        b->setOnPressed([this, name] { chooseNetwork(name); });
        networkButtons_.append(b);
        networkRow->addWidget(b);
    }
    networkRow->addStretch();
    pages_->addWidget(networkPage);

    // Phone step.
    auto* phonePage = new QWidget(pages_);
    auto* phoneColumn = new QVBoxLayout(phonePage);
    phoneField_ = whiteField(phonePage);
    phoneField_->setObjectName(QStringLiteral("topup-phone"));
    phoneColumn->addWidget(phoneField_);
    // No key list is asked for here or on the amount pad: after sending, the whole page is
    // replaced, so there are no keys to disable.
    phoneColumn->addWidget(
        keyPad(
            phonePage, {QStringLiteral("ลบ"), QStringLiteral("0"), QStringLiteral("ถัดไป")},
            QStringLiteral("topup-key-"), QStringLiteral("ถัดไป"),
            [this](const QString& key) { pressPhone(key); }, nullptr),
        1, Qt::AlignHCenter);
    auto* toNetwork =
        new PosButton(PosButtonKind::text, QStringLiteral("« เปลี่ยนเครือข่าย"), phonePage);
    toNetwork->setObjectName(QStringLiteral("topup-back-network"));
    toNetwork->setForegroundColor(QColor(Qt::white));
    // Going back changes only the step. The phone and amount already typed are kept and show again
    // on the way forward.
    toNetwork->setOnPressed([this] { goTo(0); });
    phoneColumn->addWidget(toNetwork, 0, Qt::AlignHCenter);
    pages_->addWidget(phonePage);

    // Amount step.
    auto* amountPage = new QWidget(pages_);
    auto* amountColumn = new QVBoxLayout(amountPage);
    amountField_ = whiteField(amountPage);
    amountField_->setObjectName(QStringLiteral("topup-amount"));
    amountColumn->addWidget(amountField_);
    auto* presets = new QHBoxLayout;
    for (int n : {20, 50, 100, 200, 300, 500, 1000}) {
        auto* b = new PosButton(PosButtonKind::outlined, QString::number(n), amountPage);
        b->setObjectName(QStringLiteral("topup-preset-%1").arg(n));
        b->setOnPressed([this, n] {
            if (sent_) return;
            // A preset replaces what was typed, while pad keys add to it: preset 20 followed by
            // the 0 key makes 200.
            amount_ = QString::number(n);
            refresh();
        });
        presets->addWidget(b);
    }
    amountColumn->addLayout(presets);
    // This pad has no confirm key; its last key adds two zeros, and sending is left to the button
    // below.
    amountColumn->addWidget(
        keyPad(
            amountPage, {QStringLiteral("ลบ"), QStringLiteral("0"), QStringLiteral("00")},
            QStringLiteral("topup-key-"), QString(),
            [this](const QString& key) { pressAmount(key); }, nullptr),
        1, Qt::AlignHCenter);
    sendButton_ = new PosButton(PosButtonKind::filled, QStringLiteral("ส่งให้ร้าน"), amountPage);
    sendButton_->setObjectName(QStringLiteral("topup-send"));
    primaryOnRed(sendButton_);
    sendButton_->setMinimumTouchSize({0, 56});
    sendButton_->setOnPressed([this] { sendTopup(); });
    amountColumn->addWidget(sendButton_);
    auto* toPhone = new PosButton(PosButtonKind::text, QStringLiteral("« แก้เบอร์"), amountPage);
    toPhone->setObjectName(QStringLiteral("topup-back-phone"));
    toPhone->setForegroundColor(QColor(Qt::white));
    toPhone->setOnPressed([this] { goTo(1); });
    amountColumn->addWidget(toPhone, 0, Qt::AlignHCenter);
    pages_->addWidget(amountPage);

    // Sent.
    auto* sentPage = new QWidget(pages_);
    auto* sentColumn = new QVBoxLayout(sentPage);
    sentColumn->addStretch();
    sentColumn->addWidget(
        materialIconLabel(MaterialIcon::checkCircle, QColor(Qt::white), 64, sentPage), 0,
        Qt::AlignHCenter);
    sentColumn->addWidget(centredLabel(QStringLiteral("ส่งให้ร้านแล้ว"), 24, true, sentPage));
    summary_ = centredLabel(QString(), 20, false, sentPage);
    summary_->setObjectName(QStringLiteral("topup-summary"));
    sentColumn->addWidget(summary_);
    sentColumn->addStretch();
    pages_->addWidget(sentPage);
    // Sets the first heading, the placeholders, the page and the disabled send button, so all
    // widgets must exist by now.
    refresh();
}

QString TopupEntryPanel::headingText() const { return heading_->text(); }
QString TopupEntryPanel::summaryText() const { return summary_->text(); }

// Text that does not parse counts as 0, which both the send button and sendTopup refuse. Leading
// zeros have no effect: "050" gives 50.
qint64 TopupEntryPanel::amountValue() const {
    bool ok = false;
    const qint64 v = amount_.toLongLong(&ok);
    return ok ? v : 0;
}

// Choosing moves straight on to the phone step; goTo also does the redraw that marks the button.
void TopupEntryPanel::chooseNetwork(const QString& network) {
    if (sent_) return;
    network_ = network;
    goTo(1);
}

void TopupEntryPanel::goTo(int step) {
    if (sent_) return;
    step_ = step;
    refresh();
}

void TopupEntryPanel::pressPhone(const QString& key) {
    if (sent_) return;
    if (key == QStringLiteral("ลบ")) {
        if (!phone_.isEmpty()) phone_.chop(1);
    } else if (key == QStringLiteral("ถัดไป")) {
        // Under nine digits the next key leaves the step unchanged, and no message is shown. With
        // enough digits the refresh below turns the page.
        if (digitCount(phone_) >= 9) step_ = 2;
    } else if (phone_.size() < 10) {
        phone_ += key;
    }
    refresh();
}

void TopupEntryPanel::pressAmount(const QString& key) {
    if (sent_) return;
    if (key == QStringLiteral("ลบ")) {
        if (!amount_.isEmpty()) amount_.chop(1);
    } else if (digitCount(amount_) < 6) {
        amount_ += key;
    }
    refresh();
}

void TopupEntryPanel::sendTopup() {
    const QString digits = digitsOf(phone_);
    const qint64 amount = amountValue();
    // Tests the same conditions that enable the button, so a call that does not come through an
    // enabled button sends nothing either.
    if (sent_ || digits.size() < 9 || amount <= 0) return;
    // Set before refresh, which reads it to choose the sent page, and before the task starts, so a
    // second call ends at the check above.
    sent_ = true;
    // Built once from the values as they stand at sending. The English locale groups the digits,
    // so 1000 reads 1,000.
    summary_->setText(network_ + QStringLiteral(" · ") + phone_ + u'\n' + QStringLiteral("เติม ") +
                      QLocale(QLocale::English).toString(amount) + QStringLiteral(" บาท"));
    refresh();
    // The bridge gets the bare digits, while the summary shows the phone as typed. The amount is a
    // small whole number, which a double holds exactly.
    platform::detach(send(this, network_, digits, double(amount)), QStringLiteral("topupEntry"));
}

// Takes copies of all values for the same reason as the phone pad's send: self is used only before
// the first suspension, and the panel may be gone by the time the bridge finishes.
QCoro::Task<void> TopupEntryPanel::send(QPointer<TopupEntryPanel> self, QString network,
                                        QString phone, double amount) {
    LocalCustomerDisplayBridge& bridge = self->ctx_.providers().read(customerDisplayBridgeProvider);
    co_await bridge.submitTopupReply(std::move(network), std::move(phone), amount);
}

// Rebuilds all that changes from step_, network_, phone_, amount_ and sent_. A method that changes
// one of these has to call it, or the screen keeps the old state.
void TopupEntryPanel::refresh() {
    for (int i = 0; i < marker_.size(); ++i) {
        const bool current = i == step_;
        // The current step larger, bold and underlined.
        marker_[i]->setStyleSheet(current ? labelStyle(18, true) +
                                                QStringLiteral(" text-decoration: underline;")
                                          : labelStyle(16, false));
    }
    // Each button is set again, not just the chosen one, so that changing from AIS to True also
    // takes the mark off AIS.
    for (PosButton* b : networkButtons_) {
        const bool current = b->text() == network_;
        b->setBackgroundColor(current ? std::optional<QColor>(QColor(0x17, 0x21, 0x39))
                                      : std::nullopt);
        b->setForegroundColor(current ? std::optional<QColor>(Qt::white) : std::nullopt);
        b->setProperty("current", current);
    }
    // Must come before the switch: step_ is still 2 after sending, so the code below would bring
    // back the amount page. The step markers above stay on the last step.
    if (sent_) {
        heading_->clear();
        pages_->setCurrentIndex(3);
        return;
    }
    switch (step_) {
        case 0:
            heading_->setText(QStringLiteral("เลือกเครือข่าย"));
            break;
        case 1:
            heading_->setText(QStringLiteral("เบอร์ที่ต้องการเติม · ") + network_);
            break;
        // Step 2 repeats the network and phone in its heading, so the customer can check them
        // beside the amount.
        default:
            heading_->setText(QStringLiteral("ยอดเติม · ") + network_ + QStringLiteral(" · ") +
                              phone_);
    }
    showField(phoneField_, phone_, kPhonePlaceholder, 32);
    showField(amountField_, amount_, QStringLiteral("0"), 32);
    // Follows each key: the button turns on with the first amount above 0 and off again when the
    // digits are deleted.
    sendButton_->setEnabled(amountValue() > 0 && digitCount(phone_) >= 9);
    pages_->setCurrentIndex(step_);
}

}  // namespace korvanta
