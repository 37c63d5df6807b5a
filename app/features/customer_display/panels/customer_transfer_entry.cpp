/*
 * Puts one transfer question to the customer: the request's field picks a bank list, a name
 * keyboard or a number pad, and the confirmed text goes back over the display bridge with that
 * same field and request id. CustomerTransferEntry holds the answer in value_; its handlers edit
 * it and refresh() redraws the widgets from it. AccountNameEntry keeps its own copy and reports
 * edits through a callback. submit() checks the value, sets sending_ as the lock and starts the
 * send() coroutine, which unlocks again only when the bridge did not confirm the reply.
 */
#include "app/features/customer_display/panels/customer_transfer_entry.h"

#include <QCoro/QCoroTask>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_button.h"
#include "app/features/common/transfer_name_keyboard.h"
#include "app/services/bridge/local_customer_display_bridge.h"
#include "platform/async/async.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {
namespace {

// Cap in characters for the number pad. It equals the upper bound of the account number check in
// submit(); amounts stop earlier, at 12 characters, through their own pattern.
constexpr int kMaxPadValue = 20;
// Counted with QString::size(), so in UTF-16 units: a Thai vowel or tone mark counts as one of its
// own. Both AccountNameEntry::change() and submit() hold names to it.
constexpr int kMaxName = 120;

// A missing key, a value that is not a string and a request that is not an object all read as
// empty text, so callers need only an isEmpty() test and malformed input doesn't throw here.
QString textAt(const platform::Json& request, const char* key) {
    if (!request.is_object()) return {};
    const auto it = request.find(key);
    if (it == request.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get<std::string>());
}

// Keeps the request's order and duplicates, and skips entries that are not strings instead of
// rejecting the whole list.
QStringList banksOf(const platform::Json& request) {
    QStringList out;
    if (!request.is_object()) return out;
    const auto it = request.find("banks");
    if (it == request.end() || !it->is_array()) return out;
    for (const platform::Json& item : *it)
        if (item.is_string()) out.append(QString::fromStdString(item.get<std::string>()));
    return out;
}

// A label whose bold text shrinks until it fits its width.
class FitLabel : public QLabel {
public:
    FitLabel(int maxPx, QWidget* parent) : QLabel(parent), maxPx_(maxPx) {
        setAlignment(Qt::AlignCenter);
        // Tied to the largest font, not the current one, so the minimum height stays put while the
        // text shrinks: 44 px gives 68.
        setMinimumHeight(maxPx + 24);
        setStyleSheet(QStringLiteral(
            "background: white; border: 1px solid #d0d0d0; border-radius: 12px; padding: 6px;"));
    }
    // Hides QWidget::show(), which takes no arguments. Callers holding the label as a plain QLabel
    // must cast to FitLabel to reach this one.
    void show(const QString& text, bool placeholder) {
        setText(text);
        QPalette p = palette();
        // A placeholder grey still readable on white (above 4.5 : 1).
        p.setColor(QPalette::WindowText, placeholder ? QColor(0x61, 0x61, 0x61) : Qt::black);
        setPalette(p);
        fit();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        fit();
    }

private:
    // Must run after either the text or the width changes, hence the calls from show() and
    // resizeEvent(). Each run starts again from maxPx_, so the font also grows back when the text
    // gets shorter.
    void fit() {
        QFont f = font();
        f.setBold(true);
        // The 24 px leave space for padding and border, and the floor of 40 keeps the width usable
        // before layout: a 200 px label offers 176, a 50 px one still 40.
        const int room = qMax(40, width() - 24);
        int px = maxPx_;
        // Steps down by 2 and stops at the first size that fits. With maxPx_ 44 it tries 44, 42
        // and so on to 14; if none fits, px ends at 12 untested and a very long text can still
        // overflow.
        for (; px > 12; px -= 2) {
            f.setPixelSize(px);
            if (QFontMetrics(f).horizontalAdvance(text()) <= room) break;
        }
        f.setPixelSize(px);
        setFont(f);
    }
    int maxPx_;
};

// The till sends these layouts under nameKeyboard too; the display reads
// the shared table, never the request.
const QStringList& layoutRows(const QString& layout) {
    for (const auto& [name, rows] : transferNameKeyboard())
        if (name == layout) return rows;
    // An unknown layout name falls back to the table's first entry, so the table must hold at
    // least one.
    return transferNameKeyboard().first().second;
}

}  // namespace

// ---- bank logo --------------------------------------------------------------

std::optional<QString> bankLogoAsset(const QString& bankName) {
    // Matches the full name exactly, so any difference in spelling or spacing gives nullopt. The
    // value is a file stem, to which BankLogo adds the resource root and ".svg".
    static const QHash<QString, QString> codes = {
        {QStringLiteral("ธนาคารกรุงไทย"), QStringLiteral("KTB")},
        {QStringLiteral("ธนาคารกสิกรไทย"), QStringLiteral("KBANK")},
        {QStringLiteral("ธนาคารไทยพาณิชย์"), QStringLiteral("SCB")},
        {QStringLiteral("ธนาคารกรุงเทพ"), QStringLiteral("BBL")},
        {QStringLiteral("ธนาคารกรุงศรีอยุธยา"), QStringLiteral("BAY")},
        {QStringLiteral("ธนาคารทหารไทยธนชาต"), QStringLiteral("TTB")},
        {QStringLiteral("ธนาคารออมสิน"), QStringLiteral("GSB")},
        {QStringLiteral("ธนาคารเพื่อการเกษตรและสหกรณ์การเกษตร"), QStringLiteral("BAAC")},
        {QStringLiteral("ธนาคารซีไอเอ็มบีไทย"), QStringLiteral("CIMB")},
        {QStringLiteral("ธนาคารยูโอบี"), QStringLiteral("UOB")},
        {QStringLiteral("ธนาคารแลนด์ แอนด์ เฮ้าส์"), QStringLiteral("LHB")},
        {QStringLiteral("พร้อมเพย์"), QStringLiteral("PromptPay")},
    };
    const auto it = codes.find(bankName);
    if (it == codes.end()) return std::nullopt;
    return *it;
}

BankLogo::BankLogo(const std::optional<QString>& bankName, QWidget* parent,
                   const QString& resourceRoot)
    : QWidget(parent) {
    // The size is fixed before any early return, so a missing logo takes the same room as a real
    // one and rows stay aligned. Each return leaves image_ null, which paintEvent() takes as the
    // sign to draw the placeholder.
    setFixedSize(32, 32);
    if (!bankName) return;
    const std::optional<QString> code = bankLogoAsset(*bankName);
    if (!code) return;
    QSvgRenderer svg(resourceRoot + *code + QStringLiteral(".svg"));
    if (!svg.isValid()) return;
    const qreal dpr = devicePixelRatioF();
    // Fits the drawing inside the square without distortion, then multiplies by the pixel ratio
    // for sharpness: a 64 x 32 drawing becomes 32 x 16 logical, or 64 x 32 real pixels at ratio 2.
    QSizeF fit = svg.defaultSize().scaled(size(), Qt::KeepAspectRatio);
    image_ = QImage((fit * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so areas the drawing leaves untouched would show
    // garbage without this fill.
    image_.fill(Qt::transparent);
    QPainter p(&image_);
    svg.render(&p);
    p.end();
    // Marks the image as high density, so that paintEvent() gets the logical size back from
    // deviceIndependentSize() and centres it correctly.
    image_.setDevicePixelRatio(dpr);
}

void BankLogo::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!image_.isNull()) {
        const QSizeF s = image_.deviceIndependentSize();
        p.drawImage(QPointF((width() - s.width()) / 2, (height() - s.height()) / 2), image_);
        return;
    }
    // Placeholder for no bank, an unlisted bank or an unreadable drawing: a grey tile with a shop
    // icon.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xee, 0xee, 0xee));
    p.drawRoundedRect(rect(), 6, 6);
    paintMaterialIcon(p, rect(), MaterialIcon::store, QColor(0x9e, 0x9e, 0x9e), 22);
}

// ---- account name entry -----------------------------------------------------

AccountNameEntry::AccountNameEntry(const QString& cardName, const QString& value,
                                   std::function<void(const QString&)> onChange, bool enabled,
                                   QWidget* parent)
    : QWidget(parent),
      cardName_(cardName),
      value_(value),
      onChange_(std::move(onChange)),
      enabled_(enabled),
      useCard_(!cardName.isEmpty() && cardName == value) {
    // The entry opens in card mode only when the card name is non-empty and equals the starting
    // value; otherwise the keyboard shows at once. onChange_ is not called here, so the owner must
    // already hold the same value.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* choices = new QHBoxLayout;
    cardChoice_ = new PosButton(PosButtonKind::outlined, QStringLiteral("ใช้ชื่อตามบัตร"), this);
    cardChoice_->setObjectName(QStringLiteral("name-use-card"));
    cardChoice_->setOnPressed([this] { useCardName(); });
    otherChoice_ = new PosButton(PosButtonKind::outlined, QStringLiteral("ชื่อบัญชีอื่น"), this);
    otherChoice_->setObjectName(QStringLiteral("name-other"));
    otherChoice_->setOnPressed([this] { useOtherName(); });
    choices->addWidget(cardChoice_);
    choices->addWidget(otherChoice_);
    column->addLayout(choices);
    nameBox_ = new FitLabel(32, this);
    nameBox_->setObjectName(QStringLiteral("name-box"));
    column->addWidget(nameBox_);
    cardHint_ = new QLabel(QStringLiteral("ตรวจสอบว่าชื่อตรงกับบัญชีปลายทางก่อนยืนยัน"), this);
    cardHint_->setAlignment(Qt::AlignCenter);
    cardHint_->setWordWrap(true);
    cardHint_->setStyleSheet(QStringLiteral("font-size: 16px; color: #FFFFFF;"));
    // The hint and the keyboard both get stretch 1, but refresh() shows just one of them, and that
    // one takes the remaining height.
    column->addWidget(cardHint_, 1);
    keyboard_ = new QWidget(this);
    new QVBoxLayout(keyboard_);
    keyboard_->layout()->setContentsMargins(0, 0, 0, 0);
    keyboard_->layout()->setSpacing(4);
    column->addWidget(keyboard_, 1);
    rebuildKeyboard();
    refresh();
}

bool AccountNameEntry::showsKeyboard() const { return !useCard_; }

// Redraws without calling onChange_, so the owner can call this from its own refresh() without a
// loop.
void AccountNameEntry::setEntryEnabled(bool enabled) {
    enabled_ = enabled;
    refresh();
}

// The one place where an edit reaches value_. Input past the length cap is dropped whole, leaving
// the old name in place, and the owner hears of a change only after it was stored and drawn.
void AccountNameEntry::change(const QString& name) {
    if (!enabled_ || name.size() > kMaxName) return;
    value_ = name;
    refresh();
    if (onChange_) onChange_(value_);
}

void AccountNameEntry::useCardName() {
    if (!enabled_ || cardName_.isEmpty()) return;
    // Set ahead of change(), whose refresh() already reads the flag to choose between hint and
    // keyboard.
    useCard_ = true;
    change(cardName_);
    refresh();
}

void AccountNameEntry::useOtherName() {
    if (!enabled_) return;
    useCard_ = false;
    // Clears the card name so that the customer types from an empty box; the owner's copy becomes
    // empty too.
    change(QString());
    refresh();
}

// Text keys leave early through change(), which redraws by itself. Only keys that switch layout
// reach the rebuild at the end.
void AccountNameEntry::press(const QString& key) {
    if (key == QStringLiteral("⇧")) {
        // Shift toggles within a language, TH with TH2 and EN with EN2. From the digits it goes to
        // TH, whichever language was in use before.
        static const QHash<QString, QString> shift = {
            {QStringLiteral("TH"), QStringLiteral("TH2")},
            {QStringLiteral("TH2"), QStringLiteral("TH")},
            {QStringLiteral("EN"), QStringLiteral("EN2")},
            {QStringLiteral("EN2"), QStringLiteral("EN")},
            {QStringLiteral("123"), QStringLiteral("TH")}};
        layout_ = shift.value(layout_, QStringLiteral("TH"));
    } else if (key == QStringLiteral("123")) {
        layout_ = layout_ == QStringLiteral("123") ? QStringLiteral("TH") : QStringLiteral("123");
    } else if (key == QStringLiteral("ไทย") || key == QStringLiteral("EN")) {
        // The current layout decides, not the key pressed: EN and EN2 lead to TH, while TH, TH2
        // and 123 lead to EN. rebuildKeyboard() labels the key by the same test, so the two must
        // change together.
        layout_ =
            layout_.startsWith(QStringLiteral("EN")) ? QStringLiteral("TH") : QStringLiteral("EN");
    } else if (key == QStringLiteral("เว้นวรรค")) {
        change(value_ + u' ');
        return;
    } else if (key == QStringLiteral("ลบ")) {
        if (value_.isEmpty()) return;
        QString next = value_;
        // A character outside the basic plane takes two units, and removing one would leave half a
        // character. Thai marks are separate units, so deleting from "กี" takes the vowel first
        // and leaves "ก".
        const bool pair = next.size() >= 2 && next.back().isLowSurrogate() &&
                          next.at(next.size() - 2).isHighSurrogate();
        next.chop(pair ? 2 : 1);
        change(next);
        return;
    } else if (key == QStringLiteral("ล้าง")) {
        change(QString());
        return;
    } else {
        change(value_ + key);
        return;
    }
    rebuildKeyboard();
    refresh();
}

// Replaces all keys with those of layout_. The container widget and its outer column stay, so its
// place in the panel and its visibility are kept.
void AccountNameEntry::rebuildKeyboard() {
    auto* column = static_cast<QVBoxLayout*>(keyboard_->layout());
    while (QLayoutItem* item = column->takeAt(0)) {
        if (QLayout* row = item->layout()) {
            while (QLayoutItem* key = row->takeAt(0)) {
                // Deleting a layout doesn't delete the widgets it arranged, as those belong to
                // keyboard_. Without this the old keys would stay on screen under the new ones.
                delete key->widget();
                delete key;
            }
        }
        delete item;
    }
    auto addKey = [this](QHBoxLayout* row, const QString& key, const QString& shown) {
        auto* b = new PosButton(PosButtonKind::outlined, shown, keyboard_);
        b->setObjectName(QStringLiteral("name-key-") + key);
        b->setMinimumTouchSize({36, 48});
        b->setContentPadding({2, 2, 2, 2});
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        b->setLabelFont(20, QFont::Normal);
        // Captures key by value, since the parameter refers to a loop variable that is gone by the
        // time of the press.
        b->setOnPressed([this, key] { press(key); });
        b->setEnabled(enabled_);
        row->addWidget(b);
    };
    for (const QString& line : layoutRows(layout_)) {
        auto* row = new QHBoxLayout;
        for (QChar c : line) {
            const QString key(c);
            // A vowel or tone mark alone sits on a dotted circle.
            const bool mark = c.category() == QChar::Mark_NonSpacing;
            // The circle is for display only; press() still receives the bare mark, so it never
            // enters the name.
            addKey(row, key, mark ? QStringLiteral("◌") + key : key);
        }
        column->addLayout(row);
    }
    auto* last = new QHBoxLayout;
    const QString language =
        layout_.startsWith(QStringLiteral("EN")) ? QStringLiteral("ไทย") : QStringLiteral("EN");
    for (const QString& key :
         {language, QStringLiteral("⇧"), QStringLiteral("123"), QStringLiteral("เว้นวรรค"),
          QStringLiteral("ลบ"), QStringLiteral("ล้าง")})
        addKey(last, key, key);
    column->addLayout(last);
}

// Derives the whole look from value_, useCard_ and enabled_, so callers set those first. The card
// choice also stays disabled when there is no card name to use.
void AccountNameEntry::refresh() {
    cardChoice_->setEnabled(enabled_ && !cardName_.isEmpty());
    otherChoice_->setEnabled(enabled_);
    for (auto [b, on] : {std::pair{cardChoice_, useCard_}, std::pair{otherChoice_, !useCard_}}) {
        b->setBackgroundColor(on ? std::optional<QColor>(QColor(0xb7, 0x1c, 0x1c)) : std::nullopt);
        b->setForegroundColor(on ? std::optional<QColor>(Qt::white) : std::nullopt);
        b->setProperty("selected", on);
    }
    static_cast<FitLabel*>(nameBox_)->show(
        value_.isEmpty() ? QStringLiteral("กรอกชื่อบัญชีปลายทาง") : value_, value_.isEmpty());
    cardHint_->setVisible(useCard_);
    keyboard_->setVisible(!useCard_);
    for (PosButton* b : keyboard_->findChildren<PosButton*>()) b->setEnabled(enabled_);
}

// ---- transfer entry ---------------------------------------------------------

CustomerTransferEntry::CustomerTransferEntry(platform::EngineContext& ctx,
                                             const platform::Json& request, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      requestId_(textAt(request, "requestId")),
      field_(textAt(request, "field")),
      bank_(textAt(request, "bank")),
      cardName_(textAt(request, "cardName")),
      banks_(banksOf(request)) {
    // Any other field, a missing one included, becomes the account number pad. field_ itself keeps
    // the request's text and goes back unchanged in the reply.
    if (field_ == QLatin1String("bank"))
        kind_ = Kind::bank;
    else if (field_ == QLatin1String("accountName"))
        kind_ = Kind::accountName;
    else if (field_ == QLatin1String("amount"))
        kind_ = Kind::amount;
    else
        kind_ = Kind::accountNo;
    value_ = textAt(request, "value");
    // Offers the card name as the default answer. With the card name "A" and no value, value_
    // becomes "A" and AccountNameEntry opens in card mode; with the value "B" it opens on the
    // keyboard.
    if (value_.isEmpty() && kind_ == Kind::accountName) value_ = cardName_;

    auto* column = new QVBoxLayout(this);
    QString heading;
    switch (kind_) {
        case Kind::bank:
            heading = QStringLiteral("เลือกธนาคารปลายทาง");
            break;
        case Kind::accountName:
            heading = QStringLiteral("ชื่อบัญชีปลายทาง");
            break;
        case Kind::amount:
            heading = QStringLiteral("กรอกจำนวนเงินโอน (บาท)");
            break;
        case Kind::accountNo:
            heading = QStringLiteral("กรอกเลขบัญชีปลายทาง");
            break;
    }
    heading_ = new QLabel(heading, this);
    heading_->setAlignment(Qt::AlignCenter);
    // On the display's red panel: white texts, a white button.
    heading_->setStyleSheet(QStringLiteral("font-size: 24px; font-weight: bold; color: #FFFFFF;"));
    column->addWidget(heading_);
    auto* sub = new QLabel(QStringLiteral("ลูกค้ากรอกเอง หรือให้ร้านกรอกให้ได้"), this);
    sub->setAlignment(Qt::AlignCenter);
    sub->setObjectName(QStringLiteral("transfer-subtitle"));
    sub->setStyleSheet(QStringLiteral("font-size: 16px; color: #FFFFFF;"));
    column->addWidget(sub);
    body_ = new QVBoxLayout;
    column->addLayout(body_, 1);
    noticeLabel_ = new QLabel(this);
    noticeLabel_->setObjectName(QStringLiteral("transfer-notice"));
    noticeLabel_->setAlignment(Qt::AlignCenter);
    noticeLabel_->setStyleSheet(
        QStringLiteral("color: #FFFFFF; font-size: 16px; font-weight: bold;"));
    column->addWidget(noticeLabel_);
    confirm_ = new PosButton(PosButtonKind::filled, QStringLiteral("ยืนยันส่งให้ร้าน"), this);
    confirm_->setObjectName(QStringLiteral("transfer-confirm"));
    confirm_->setBackgroundColor(QColor(Qt::white));
    confirm_->setForegroundColor(QColor(0xC5, 0x14, 0x36));
    confirm_->setMinimumTouchSize({0, 56});
    confirm_->setOnPressed([this] { submit(); });
    column->addWidget(confirm_);
    // Has to come before refresh(), which fills in the widgets created here and has nothing to
    // draw without them.
    buildBody();
    refresh();
}

CustomerTransferEntry::~CustomerTransferEntry() = default;

QString CustomerTransferEntry::headingText() const { return heading_->text(); }

// Creates the widgets for this kind alone, and refresh() tests the pointers of the others. A new
// kind therefore needs a branch here, one in refresh() and a check in submit().
void CustomerTransferEntry::buildBody() {
    if (kind_ == Kind::bank) {
        selector_ = new PosButton(PosButtonKind::elevated, QString(), this);
        selector_->setObjectName(QStringLiteral("transfer-bank-selector"));
        selector_->setMinimumTouchSize({0, 60});
        selector_->setOnPressed([this] { toggleList(); });
        body_->addWidget(selector_);
        bankList_ = new QWidget(this);
        new QVBoxLayout(bankList_);
        body_->addWidget(bankList_, 1);
        body_->addStretch();
        return;
    }
    if (kind_ == Kind::accountName) {
        nameEntry_ = new AccountNameEntry(
            cardName_, value_,
            [this](const QString& name) {
                // Keeps the owner's copy in step, as submit() reads value_ and not the entry. The
                // notice goes because it described the earlier text.
                value_ = name;
                setNotice(std::nullopt);
            },
            !sending_, this);
        body_->addWidget(nameEntry_, 1);
        return;
    }
    auto* bank = new QLabel(bank_, this);
    bank->setAlignment(Qt::AlignCenter);
    bank->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold; color: #FFFFFF;"));
    body_->addWidget(bank);
    valueBox_ = new FitLabel(44, this);
    valueBox_->setObjectName(QStringLiteral("transfer-value"));
    body_->addWidget(valueBox_);
    auto* padBox = new QWidget(this);
    padBox->setMaximumWidth(420);
    padBox->setMinimumWidth(360);
    auto* grid = new QGridLayout(padBox);
    grid->setSpacing(8);
    QStringList labels;
    for (int i = 1; i <= 9; ++i) labels << QString::number(i);
    if (kind_ == Kind::amount)
        labels << QStringLiteral("ลบ") << QStringLiteral(".") << QStringLiteral("0")
               << QStringLiteral("ล้าง");
    else
        labels << QStringLiteral("ลบ") << QStringLiteral("0") << QStringLiteral("ล้าง");
    for (int i = 0; i < labels.size(); ++i) {
        const QString label = labels[i];
        auto* key = new PosButton(PosButtonKind::outlined, label, padBox);
        key->setObjectName(QStringLiteral("transfer-key-") + label);
        key->setMinimumTouchSize({64, 48});
        key->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        key->setLabelFont(22, QFont::Bold);
        key->setOnPressed([this, label] { pressKey(label); });
        // Nine digits in rows of three, then the last row across the same width.
        const int unit = kind_ == Kind::amount ? 12 : 3;
        if (i < 9) {
            grid->addWidget(key, i / 3, i % 3 * (unit / 3), 1, unit / 3);
        } else {
            const int span = unit / int(labels.size() - 9);
            grid->addWidget(key, 3, (i - 9) * span, 1, span);
        }
        keys_.append(key);
    }
    body_->addWidget(padBox, 1, Qt::AlignHCenter);
}

// Handles both number pads. Any press clears the notice first, even one whose character is then
// refused.
void CustomerTransferEntry::pressKey(const QString& key) {
    if (sending_) return;
    setNotice(std::nullopt);
    if (key == QStringLiteral("ล้าง")) {
        value_.clear();
    } else if (key == QStringLiteral("ลบ")) {
        if (!value_.isEmpty()) value_.chop(1);
    } else {
        // Limits typing only: delete and clear are handled above, so a full field can still be
        // shortened.
        if (value_.size() >= kMaxPadValue) return;
        const QString next =
            key == QStringLiteral(".") && value_.isEmpty() ? QStringLiteral("0.") : value_ + key;
        // Up to nine digits, then optionally a point and two decimals. "12.3" plus "4" passes,
        // "12.34" plus "5" is refused and value_ stays. Unfinished forms such as "5." must match
        // too, or the point could never be typed.
        static const QRegularExpression amountShape(
            QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{0,9}(\\.[0-9]{0,2})?")));
        if (kind_ == Kind::amount && !amountShape.match(next).hasMatch()) return;
        value_ = next;
    }
    refresh();
}

// Flips only the flag; refresh() creates the cards on opening and removes them on closing.
void CustomerTransferEntry::toggleList() {
    if (sending_) return;
    listOpen_ = !listOpen_;
    refresh();
}

// Choosing closes the list but sends nothing; the customer can still open it again until submit()
// runs.
void CustomerTransferEntry::chooseBank(const QString& bank) {
    if (sending_) return;
    value_ = bank;
    listOpen_ = false;
    refresh();
}

// Sets text and visibility together, with nullopt hiding the label. notice_ is kept because
// refresh() applies the visibility again.
void CustomerTransferEntry::setNotice(std::optional<QString> notice) {
    notice_ = std::move(notice);
    noticeLabel_->setText(notice_.value_or(QString()));
    noticeLabel_->setVisible(notice_.has_value());
}

// Each check shows its own notice and returns with the panel unlocked, so the customer can correct
// the value and press again. The amount needs this check although the pad filters keys, since the
// pad also lets through an empty value and "0.00".
void CustomerTransferEntry::submit() {
    if (kind_ == Kind::amount && !transferAmountSatang(value_)) {
        setNotice(QStringLiteral("กรอกยอดมากกว่า 0 ทศนิยมไม่เกิน 2 ตำแหน่ง"));
        return;
    }
    // The minimum ignores surrounding spaces, so " A " counts as one character and is refused,
    // while the maximum counts them. The text is sent untrimmed.
    if (kind_ == Kind::accountName && (value_.trimmed().size() < 2 || value_.size() > kMaxName)) {
        setNotice(QStringLiteral("กรอกชื่อบัญชี 2–120 ตัวอักษร"));
        return;
    }
    if (sending_) return;
    // Digits only, over the whole value: "12345" is too short and "123456" passes. This also
    // covers a starting value from the request, which the pad never filtered.
    static const QRegularExpression accountShape(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{6,20}")));
    if (kind_ == Kind::accountNo && !accountShape.match(value_).hasMatch()) {
        setNotice(QStringLiteral("กรอกเลขบัญชี 6–20 หลัก"));
        return;
    }
    // Sent empty, the bridge would drop it and the till would wait for ever.
    if (kind_ == Kind::bank && value_.trimmed().isEmpty()) {
        setNotice(QStringLiteral("เลือกธนาคารปลายทาง"));
        return;
    }
    // Locked before the coroutine starts, so a second press can't send the answer twice. refresh()
    // then greys out the controls.
    sending_ = true;
    setNotice(std::nullopt);
    refresh();
    platform::detach(send(this, field_, requestId_, value_), QStringLiteral("transferEntry"));
}

// A static coroutine that takes its texts by value: its frame keeps them alive across the wait,
// even if the panel is deleted meanwhile. Only the QPointer leads back to the panel.
QCoro::Task<void> CustomerTransferEntry::send(QPointer<CustomerTransferEntry> self, QString field,
                                              QString requestId, QString value) {
    // Reads self without a test because submit() passes a live panel and nothing has been awaited
    // yet.
    LocalCustomerDisplayBridge& bridge = self->ctx_.providers().read(customerDisplayBridgeProvider);
    const std::optional<bool> written = co_await platform::awaitLogged(
        bridge.submitTransferReply(std::move(field), std::move(requestId), std::move(value)),
        QStringLiteral("transferEntry.send"));
    // The panel may have been deleted during the wait, and everything below touches it.
    if (!self) co_return;
    if (written.value_or(false)) {
        // sending_ stays true here, so the panel remains locked after a confirmed send and the
        // answer can't be changed or sent again.
        self->setNotice(QStringLiteral("ส่งข้อมูลแล้ว — รอจอร้าน"));
        co_return;
    }
    // Separates the two failures: false means the bridge declined the reply and is logged here,
    // while an empty result skips this line. Both unlock the panel for another try.
    if (written) platform::debugLog(QStringLiteral("transferEntry: the bridge refused the reply"));
    self->sending_ = false;
    self->setNotice(QStringLiteral("ส่งไม่สำเร็จ ลองอีกครั้ง"));
    self->refresh();
}

// Safe to repeat at will in terms of state: it reads the fields and changes only widgets. Call it
// after any change to value_, listOpen_ or sending_.
void CustomerTransferEntry::refresh() {
    confirm_->setEnabled(!sending_);
    if (nameEntry_) nameEntry_->setEntryEnabled(!sending_);
    for (PosButton* key : keys_) key->setEnabled(!sending_);
    if (valueBox_) {
        const bool empty = value_.isEmpty();
        if (kind_ == Kind::amount)
            static_cast<FitLabel*>(valueBox_)->show(
                QStringLiteral("฿ ") + (empty ? QStringLiteral("0") : value_), empty);
        else
            static_cast<FitLabel*>(valueBox_)->show(empty ? QStringLiteral("เลขบัญชี") : value_,
                                                    empty);
    }
    if (selector_) {
        selector_->setEnabled(!sending_);
        // The selector's face: logo, name, arrow.
        delete selector_->layout();
        // Direct children only: each takes its own children with it, and a recursive list would
        // delete those twice.
        qDeleteAll(selector_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
        auto* row = new QHBoxLayout(selector_);
        row->setContentsMargins(12, 6, 12, 6);
        row->addWidget(
            new BankLogo(value_.isEmpty() ? std::nullopt : std::optional(value_), selector_));
        auto* name =
            new QLabel(value_.isEmpty() ? QStringLiteral("เลือกธนาคาร") : value_, selector_);
        name->setObjectName(QStringLiteral("transfer-bank-name"));
        name->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: bold;"));
        row->addWidget(name, 1);
        row->addWidget(
            new QLabel(listOpen_ ? QStringLiteral("▲") : QStringLiteral("▼"), selector_));
        // Child widgets lie on top of the button and would take the touch themselves; this lets it
        // through to the button underneath.
        for (QWidget* w : selector_->findChildren<QWidget*>())
            w->setAttribute(Qt::WA_TransparentForMouseEvents);

        auto* list = static_cast<QVBoxLayout*>(bankList_->layout());
        // Old cards go on every refresh, whether the list is open or closed. The trailing stretch
        // has no widget, and deleting that null pointer does nothing.
        while (QLayoutItem* item = list->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        bankList_->setVisible(listOpen_);
        if (listOpen_) {
            for (const QString& bank : banks_) {
                auto* card = new PosButton(PosButtonKind::outlined, QString(), bankList_);
                card->setObjectName(QStringLiteral("transfer-bank-") + bank);
                card->setMinimumTouchSize({0, 48});
                card->setOnPressed([this, bank] { chooseBank(bank); });
                card->setEnabled(!sending_);
                auto* face = new QHBoxLayout(card);
                face->setContentsMargins(12, 4, 12, 4);
                face->addWidget(new BankLogo(bank, card));
                face->addWidget(new QLabel(bank, card), 1);
                // Marks the current choice by exact name, so a preset bank that is spelled
                // differently from the list shows no tick.
                if (bank == value_)
                    face->addWidget(
                        materialIconLabel(MaterialIcon::check, QColor(0x2e, 0x7d, 0x32), 20, card));
                for (QWidget* w : card->findChildren<QWidget*>())
                    w->setAttribute(Qt::WA_TransparentForMouseEvents);
                list->addWidget(card);
            }
            list->addStretch();
        }
    }
    // Needed on the first run, when setNotice() has not been called yet and the empty label would
    // otherwise take up a line.
    noticeLabel_->setVisible(notice_.has_value());
}

}  // namespace korvanta
