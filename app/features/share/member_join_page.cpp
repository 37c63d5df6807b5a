/*
 * Builds and drives the page on which a customer joins a shop's membership and saves a card
 * picture. The constructor creates the form and the joined view once, then starts the branding
 * read; from there the page's coroutines change state_ and call refresh(), which copies it to the
 * widgets. A successful submit fills in the member and phone code, which swaps the two views, and
 * goes straight on to building the card. The coroutines are static functions over a QPointer
 * because the page can be deleted during a wait, so they test that pointer before touching the
 * page again.
 */
#include "app/features/share/member_join_page.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QProgressBar>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/cloud_bootstrap.h"
#include "app/core/routing/route_table.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/platform_io.h"
#include "app/core/ui/pos_busy_button.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_spinner.h"
#include "app/core/ui/pos_theme.h"
#include "app/domain/store_id.h"
#include "app/features/share/public_page_parts.h"
#include "app/services/members/member_join_cloud.h"
#include "app/services/members/member_point_card_access.h"
#include "platform/async/async.h"
#include "platform/cloud/pg/pg_public_door.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

constexpr QRgb kGround = 0xFFF1F2F4;
constexpr QRgb kDarkRed = 0xFFB71C1C;
constexpr QRgb kGreen = 0xFF2E7D32;
constexpr auto kDownloadGlyph = static_cast<MaterialIcon>(0xE2C4);  // file_download
const char* const kFallbackShopName = "ร้านค้า";

QLineEdit* outlinedField(const QString& label, const char* name) {
    auto* field = new QLineEdit;
    field->setObjectName(QLatin1String(name));
    field->setPlaceholderText(label);
    field->setAccessibleName(label);
    field->setMinimumHeight(PosTheme::kControlHeight);
    return field;
}

// The logo fitted into a square with rounded corners; null when the bytes are
// not a picture.
QPixmap roundedLogo(const QByteArray& bytes, int side) {
    // Bytes that cannot be decoded end here, and the null pixmap tells refresh() to draw the
    // storefront icon instead.
    QImage image;
    if (!image.loadFromData(bytes) || image.isNull()) return {};
    // Fits without stretching: with side 80, a 200x100 logo becomes 80x40 and is drawn at (0, 20),
    // which leaves 20 clear pixels above and below.
    const QImage fitted = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap out(side, side);
    // A new QPixmap holds undefined pixels, so without this fill the bands beside a logo that is
    // not square could show garbage.
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side, side), 12, 12);
    p.setClipPath(clip);
    p.drawImage(QPoint((side - fitted.width()) / 2, (side - fitted.height()) / 2), fitted);
    return out;
}

// A picture as wide as its place allows (never wider than drawn), so the card
// fits a phone's width.
class FittedPicture : public QWidget {
public:
    FittedPicture() {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Tells layouts that the height follows from the width, so they ask heightForWidth() and
        // the row shrinks with a narrow page.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // updateGeometry() makes the layout ask for the sizes again, since the new picture may have
    // another shape; update() repaints even when the size stays the same.
    void setSource(const QPixmap& source) {
        source_ = source;
        updateGeometry();
        update();
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        if (source_.isNull()) return 0;
        // Multiplies before dividing, as the integer ratio alone would round to zero for most
        // narrow widths. A 600x400 picture gets height 200 at width 300, and stays at 400 for
        // width 900 because the width is capped at 600. The null test above also keeps the divisor
        // from being zero.
        return source_.height() * std::min(width, source_.width()) / source_.width();
    }
    QSize sizeHint() const override { return source_.size(); }
    // The full picture is only the preferred size; a zero minimum lets the column become narrower
    // than the picture instead of forcing the page to scroll sideways.
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void paintEvent(QPaintEvent*) override {
        if (source_.isNull()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The fit is bounded by the height from heightForWidth(): in a 900x400 area a 600x400
        // picture keeps its size and starts at x 150.
        const QSize shown = source_.size().scaled(rect().size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2),
                           shown);
        p.drawPixmap(target, source_);
    }

private:
    QPixmap source_;
};

// Rethrows the error to sort it by type. A StateError brings its own text for the customer;
// anything else gives the caller's fallback, so technical wording stays in the log. The pointer
// must not be null, which is why submitFor calls this only after a catch.
QString errorMessageOf(std::exception_ptr error, const QString& fallback) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::StateError& e) {
        return e.message();
    } catch (...) {
    }
    return fallback;
}

// The link's shop name as one plain short line: anyone can write the link,
// so no control, bidi or other format character reorders or hides the
// heading, and no length pushes the form off the screen.
QString linkShopName(const QString& query) {
    const QString plain = platform::plainDisplayText(query);
    QString out;
    out.reserve(plain.size());
    // The filter goes by UTF-16 unit. The halves of a surrogate pair have the surrogate category
    // and not the format one, so pairs such as emoji stay whole.
    for (const QChar c : plain)
        if (c.category() != QChar::Other_Format) out += c;
    // Trimmed only after the filter, because a removed format character may have been hiding a
    // blank at either end.
    out = out.trimmed();
    if (out.size() > MemberJoinPage::kMaxLinkShopNameLength) {
        qsizetype cut = MemberJoinPage::kMaxLinkShopNameLength;
        // When unit 99, the last one kept, is the first half of a pair, the cut moves back to 99
        // units so that no broken character remains. The second trim removes a blank that the cut
        // may have left at the end.
        if (out.at(cut - 1).isHighSurrogate()) --cut;
        out = out.left(cut).trimmed();
    }
    return out;
}

}  // namespace

MemberJoinPage::MemberJoinPage(platform::EngineContext& ctx, std::optional<QString> storeId,
                               std::optional<QString> shopQuery, MemberJoinPageOptions options,
                               QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      options_(std::move(options)),
      storeId_(StoreId::normalized(storeId.value_or(QString()))) {
    setObjectName(QStringLiteral("MemberJoinPage"));
    // Without a query value shopName stays unset. A value that is filtered down to nothing is
    // stored as empty text, and shownShopName() treats both alike.
    if (shopQuery) state_.shopName = linkShopName(*shopQuery);

    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("member_join_column"));
    column->setMaximumWidth(kMaxWidth);
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(20, 24, 20, 24);
    col->setSpacing(10);

    logo_ = new QLabel;
    logo_->setObjectName(QStringLiteral("member_join_logo"));
    logo_->setAccessibleName(QStringLiteral("โลโก้ร้าน"));
    logo_->setFixedSize(kLogoSide, kLogoSide);
    logo_->setAlignment(Qt::AlignCenter);
    col->addWidget(logo_, 0, Qt::AlignHCenter);

    col->addWidget(publicPlainLabel(QStringLiteral("KORVANTA"), "member_join_brand",
                                    PosTheme::thai(PosTheme::color(PosColors::crimson), 12, 800)));
    shopName_ = publicPlainLabel(QString(), "member_join_shop_name",
                                 PosTheme::thai(PosTheme::color(PosColors::ink), 24, 800));
    col->addWidget(shopName_);
    col->addWidget(publicPlainLabel(QStringLiteral("สมัครสมาชิกร้าน"), "member_join_subtitle",
                                    PosTheme::thai(PosTheme::color(PosColors::slate), 16)));

    loadingBar_ = new QProgressBar;
    loadingBar_->setObjectName(QStringLiteral("member_join_loading"));
    // An equal minimum and maximum of zero turns the bar into Qt's moving busy indicator, as the
    // read has no known length.
    loadingBar_->setRange(0, 0);
    loadingBar_->setTextVisible(false);
    loadingBar_->setFixedHeight(3);
    col->addWidget(loadingBar_);

    // Before joining.
    form_ = new QWidget;
    auto* form = new QVBoxLayout(form_);
    form->setContentsMargins(0, 8, 0, 0);
    form->setSpacing(12);
    name_ = outlinedField(QStringLiteral("ชื่อ-นามสกุล"), "member_join_name");
    name_->setMaxLength(kMaxNameLength);
    phone_ = outlinedField(QStringLiteral("เบอร์โทรศัพท์"), "member_join_phone");
    phone_->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    // Limits which characters can be typed, not the number itself: an empty field passes too.
    // submitFor sends the trimmed text as it stands, with its hyphens and inner blanks.
    phone_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral("[0-9+\\-\\s]*"))),
        phone_));
    // Return in the name field moves on to the phone field and does not submit.
    connect(name_, &QLineEdit::returnPressed, phone_, [this] { phone_->setFocus(); });
    form->addWidget(name_);
    form->addWidget(phone_);
    error_ = publicPlainLabel(QString(), "member_join_error",
                              PosTheme::thai(PosTheme::color(kDarkRed), 14, 700), Qt::AlignLeft);
    form->addWidget(error_);
    submit_ = new PosBusyButton(QStringLiteral("สมัครสมาชิก"), QStringLiteral("member_join_submit"),
                                kSubmitHeight, 20);
    // A press handler cannot wait for a coroutine, so the task is detached. A second press while
    // the request runs ends at the first test in submitFor.
    submit_->button()->setOnPressed(
        [this] { platform::detach(submit(), QStringLiteral("member join submit")); });
    form->addWidget(submit_);
    form->addWidget(publicPlainLabel(QStringLiteral("ข้อมูลใช้สะสมแต้มและยืนยันตัวตนที่ร้านนี้เท่านั้น"),
                                     "member_join_note",
                                     PosTheme::thai(PosTheme::color(PosColors::slate), 12)));
    col->addWidget(form_);

    // After joining.
    joined_ = new QWidget;
    auto* joined = new QVBoxLayout(joined_);
    joined->setContentsMargins(0, 8, 0, 0);
    joined->setSpacing(10);
    QLabel* check = materialIconLabel(MaterialIcon::checkCircle, PosTheme::color(kGreen), 64);
    check->setObjectName(QStringLiteral("member_join_check"));
    joined->addWidget(check, 0, Qt::AlignHCenter);
    joinedTitle_ = publicPlainLabel(QString(), "member_join_joined_title",
                                    PosTheme::thai(PosTheme::color(PosColors::ink), 20, 800));
    joined->addWidget(joinedTitle_);
    joined->addWidget(publicPlainLabel(QStringLiteral("ใช้เบอร์โทรหรือบาร์โค้ดนี้สะสมแต้มที่ร้าน"),
                                       "member_join_use_hint",
                                       PosTheme::thai(PosTheme::color(PosColors::slate), 14)));
    phoneCode_ = publicPlainLabel(QString(), "member_join_phone_code",
                                  PosTheme::thai(PosTheme::color(PosColors::ink), 18, 700));
    joined->addWidget(phoneCode_);
    // card_ is declared as a plain QWidget because FittedPicture is local to this source.
    // refresh() casts it back without a check, so nothing but a FittedPicture may be stored here.
    card_ = new FittedPicture;
    card_->setObjectName(QStringLiteral("member_join_card"));
    card_->setAccessibleName(QStringLiteral("บัตรสมาชิกพร้อมบาร์โค้ดเบอร์โทร"));
    joined->addWidget(card_);
    save_ = new PosButton(PosButtonKind::filled, QStringLiteral("บันทึกรูปบัตรสมาชิก"));
    save_->setObjectName(QStringLiteral("member_join_save"));
    save_->setMaterialIcon(kDownloadGlyph);
    save_->setMinimumHeight(PosTheme::kControlHeight);
    save_->setOnPressed(
        [this] { platform::detach(saveImage(), QStringLiteral("member card save")); });
    joined->addWidget(save_);
    saveNote_ = publicPlainLabel(QStringLiteral("รูปจะอยู่ในโฟลเดอร์ดาวน์โหลด "
                                                "หากต้องการเก็บในแอปรูปภาพ ให้เปิดไฟล์แล้วเลือกบันทึกรูป"),
                                 "member_join_save_note",
                                 PosTheme::thai(PosTheme::color(PosColors::slate), 12));
    joined->addWidget(saveNote_);
    cardSpinner_ = new PosSpinner(PosTheme::color(PosColors::crimson), 28);
    cardSpinner_->setObjectName(QStringLiteral("member_join_card_spinner"));
    joined->addWidget(cardSpinner_, 0, Qt::AlignHCenter);
    cardError_ = publicPlainLabel(QString(), "member_join_card_error",
                                  PosTheme::thai(PosTheme::color(kDarkRed), 14, 700));
    joined->addWidget(cardError_);
    retry_ = new PosButton(PosButtonKind::text, QStringLiteral("สร้างรูปบัตรอีกครั้ง"));
    retry_->setObjectName(QStringLiteral("member_join_card_retry"));
    // Builds the picture again from the member already held in state_; the customer does not join
    // a second time.
    retry_->setOnPressed(
        [this] { platform::detach(prepareImage(), QStringLiteral("member card build")); });
    joined->addWidget(retry_, 0, Qt::AlignHCenter);
    col->addWidget(joined_);
    col->addStretch(1);

    QScrollArea* scroll = publicCentredScroll(column);
    scroll->setObjectName(QStringLiteral("member_join_scroll"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    // These two calls must stay last. refresh() uses the widget pointers set above, and a QCoro
    // task runs at once up to its first wait: with an empty store id loadShopFor calls refresh()
    // before this constructor returns.
    refresh();
    platform::detach(loadShop(), QStringLiteral("member join branding"));
}

void MemberJoinPage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(kGround));
}

// The name also goes onto the card picture, so a card built before the branding has answered
// carries the link's name or the fallback.
QString MemberJoinPage::shownShopName() const {
    if (state_.shopName && !state_.shopName->isEmpty()) return *state_.shopName;
    return QString::fromUtf8(kFallbackShopName);
}

// Writes the whole of state_ to the widgets and changes nothing in it, so it may be called at any
// time after construction and as often as needed. The logo and card bytes are decoded anew on each
// call.
void MemberJoinPage::refresh() {
    // Three cases: no logo hides the label, bytes that are not a picture show the storefront icon,
    // and a readable picture is shown with rounded corners.
    if (state_.logo) {
        const QPixmap logo = roundedLogo(*state_.logo, kLogoSide);
        if (logo.isNull()) {
            logo_->setPixmap(
                materialIconImage(MaterialIcon::storefront, PosTheme::color(PosColors::slate), 56)
                    .pixmap(56, 56));
        } else {
            logo_->setPixmap(logo);
        }
    }
    logo_->setVisible(state_.logo.has_value());
    shopName_->setText(shownShopName());
    loadingBar_->setVisible(state_.loading);

    // The phone code alone decides which view is seen, so it must be set together with the member
    // and the name that the joined view uses.
    const bool joined = state_.phoneCode.has_value();
    form_->setVisible(!joined);
    joined_->setVisible(joined);
    error_->setText(state_.error.value_or(QString()));
    error_->setVisible(state_.error.has_value());
    submit_->setBusy(state_.submitting);
    submit_->button()->setEnabled(!state_.submitting);

    joinedTitle_->setText(QStringLiteral("สมัครสำเร็จ · ") + state_.memberName.value_or(QString()));
    phoneCode_->setText(state_.phoneCode.value_or(QString()));
    const bool hasCard = state_.cardImage.has_value();
    if (hasCard) {
        QPixmap card;
        card.loadFromData(*state_.cardImage, "PNG");
        static_cast<FittedPicture*>(card_)->setSource(card);
    }
    card_->setVisible(hasCard);
    save_->setVisible(hasCard);
    saveNote_->setVisible(hasCard);
    // Neither picture nor error means that the build is still running. After a failed save both
    // are present: the card and its save button stay, with the error and the retry button below
    // them.
    cardSpinner_->setVisible(!hasCard && !state_.cardError);
    cardError_->setText(state_.cardError.value_or(QString()));
    cardError_->setVisible(state_.cardError.has_value());
    retry_->setVisible(state_.cardError.has_value());
}

namespace {

// A shop server's public branding read: the shop's name and logo only.
QCoro::Task<std::optional<MemberJoinBranding>> brandingThroughDoor(
    std::shared_ptr<platform::PgPublicDoor> door, QString storeId) {
    // The door and the id are taken by value, so the coroutine's frame keeps both alive through
    // the wait even if the client or the page goes away.
    const QString id = StoreId::normalized(storeId);
    if (id.isEmpty()) co_return std::nullopt;
    const std::optional<platform::Json> b = co_await door->branding(id);
    if (!b) co_return std::nullopt;
    // A missing name reads as empty text. An empty or overlong name refuses the whole answer, logo
    // included, instead of being cut, and the page then keeps the name from the link.
    const QString name = platform::json::textOr(*b, "shopName", QString()).trimmed();
    if (name.isEmpty() || name.size() > MemberJoinBranding::kMaxShopNameLength)
        co_return std::nullopt;
    co_return MemberJoinBranding{name, MemberJoinBranding::logoBytes(platform::json::textOr(
                                           *b, "memberLogoBase64", QString()))};
}

}  // namespace

QCoro::Task<void> MemberJoinPage::loadShop() { return loadShopFor(QPointer(this)); }

QCoro::Task<void> MemberJoinPage::loadShopFor(QPointer<MemberJoinPage> self) {
    // An empty id settles the page before any request: the loading bar goes and the error appears.
    if (self->storeId_.isEmpty()) {
        self->state_.loading = false;
        self->state_.error = QStringLiteral("ลิงก์สมัครสมาชิกไม่ถูกต้อง");
        self->refresh();
        co_return;
    }
    platform::EngineContext* ctx = &self->ctx_;
    std::optional<MemberJoinBranding> branding;
    try {
        // A client with a public door is read through that door. Any other client, or none at all,
        // takes the general branding load with the options given to the page.
        CloudClient* client = cloudClient(*ctx);
        if (client && client->publicDoor)
            branding = co_await brandingThroughDoor(client->publicDoor, self->storeId_);
        else
            branding =
                co_await MemberJoinBranding::load(*ctx, self->storeId_, self->options_.branding);
    } catch (...) {
        // Silent for the customer: the query's name stays.
        platform::debugLog(QStringLiteral("member join branding failed: ") +
                           platform::errorTypeName(std::current_exception()));
    }
    if (!self) co_return;
    // Reached after success, an empty answer and an exception alike, so the loading bar cannot
    // stay on for a page that still exists.
    self->state_.loading = false;
    // A bootstrap name is dropped together with its logo, and what the page showed before remains.
    // Otherwise both are replaced, so an answer without a logo also clears the old one.
    if (branding && !isBootstrapShopName(branding->shopName)) {
        self->state_.shopName = branding->shopName.trimmed();
        self->state_.logo = branding->logo;
    }
    self->refresh();
}

QCoro::Task<void> MemberJoinPage::submit() { return submitFor(QPointer(this)); }

QCoro::Task<void> MemberJoinPage::submitFor(QPointer<MemberJoinPage> self) {
    // The first test stops a second request while one runs, the other a second join after success.
    // There is no wait between this line and setting the flag, so two presses cannot both pass.
    if (self->state_.submitting || self->state_.member) co_return;
    // Both texts are read before the wait, so later typing cannot change what is sent or the name
    // used as fallback below.
    const QString name = self->name_->text().trimmed();
    const QString phone = self->phone_->text().trimmed();
    self->state_.error.reset();
    self->state_.submitting = true;
    self->refresh();
    platform::EngineContext* ctx = &self->ctx_;
    std::optional<Member> member;
    std::exception_ptr failure;
    try {
        // Thrown inside the try so that an empty name ends like a failed request: busy is cleared,
        // the form comes back and this text is shown.
        if (name.isEmpty()) throw platform::StateError(QStringLiteral("กรุณาใส่ชื่อ"));
        member = co_await MemberJoinCloud::submitJoin(*ctx, {self->storeId_, phone, name});
    } catch (...) {
        failure = std::current_exception();
        platform::debugLog(QStringLiteral("member join submit failed: ") +
                           platform::errorTypeName(failure));
    }
    // Only the display is dropped when the page has gone; the request itself may already have
    // reached the shop.
    if (!self) co_return;
    // Cleared before the outcome is examined, so the button works again after a failure.
    self->state_.submitting = false;
    if (failure) {
        self->state_.error = errorMessageOf(failure, QStringLiteral("สมัครไม่สำเร็จ ลองใหม่ภายหลัง"));
        self->refresh();
        co_return;
    }
    // These three are set before the one refresh(), so the joined view never appears half filled.
    // The code comes from the phone in the returned member, not from the typed text.
    self->state_.member = member;
    self->state_.phoneCode = MemberBarcode::phoneCode(member->phone);
    self->state_.memberName = member->name.value_or(name);
    self->refresh();
    // Whoever waits for submit() therefore also waits for the card. A failed build is caught
    // inside and shown as a card error, so it does not undo the join.
    co_await prepareImageFor(self);
}

QCoro::Task<void> MemberJoinPage::prepareImage() { return prepareImageFor(QPointer(this)); }

QCoro::Task<void> MemberJoinPage::prepareImageFor(QPointer<MemberJoinPage> self) {
    if (!self || !self->state_.member) co_return;
    // Clearing the old error before the refresh() brings back the spinner during a retry.
    self->state_.cardError.reset();
    self->refresh();
    platform::EngineContext* ctx = &self->ctx_;
    MemberLinkSource link = self->options_.cardLink;
    if (!link) {
        // Not a coroutine lambda: its capture would not outlive the first wait.
        link = [ctx](Member m) { return MemberPointCardAccess::prepare(*ctx, std::move(m)); };
    }
    // Stays empty when the build throws, which the end of this function turns into the error with
    // the retry button.
    std::optional<QByteArray> png;
    try {
        png = co_await MemberCardImage::build(*self->state_.member, std::move(link),
                                              self->shownShopName());
    } catch (...) {
        platform::debugLog(QStringLiteral("member card build failed: ") +
                           platform::errorTypeName(std::current_exception()));
    }
    if (!self) co_return;
    if (png)
        self->state_.cardImage = std::move(png);
    else
        self->state_.cardError = QStringLiteral("สร้างรูปบัตรไม่สำเร็จ กรุณาลองสร้างรูปอีกครั้ง");
    self->refresh();
}

QCoro::Task<void> MemberJoinPage::saveImage() { return saveImageFor(QPointer(this)); }

QCoro::Task<void> MemberJoinPage::saveImageFor(QPointer<MemberJoinPage> self) {
    if (!self->state_.cardImage || !self->state_.member) co_return;
    // The phone code goes into the name: a code of 0800000000 gives
    // korvanta-member-0800000000.png.
    const QString fileName = QStringLiteral("korvanta-member-") +
                             self->state_.phoneCode.value_or(QString()) + QStringLiteral(".png");
    // Kept as a flag because a catch block cannot wait and the page must be tested first; success
    // needs no message, so only a failure changes the page.
    bool failed = false;
    try {
        // A closed dialog answers false: no failure, nothing to show.
        co_await shareFile(self.data(), *self->state_.cardImage, fileName);
    } catch (...) {
        failed = true;
        platform::debugLog(QStringLiteral("member card save failed: ") +
                           platform::errorTypeName(std::current_exception()));
    }
    if (!self || !failed) co_return;
    self->state_.cardError = QStringLiteral("บันทึกรูปไม่ได้ ลองเปิดลิงก์นี้ใน Safari หรือ Chrome");
    self->refresh();
}

void registerMemberJoinPage(platform::EngineContext& ctx, MemberJoinPageOptions options) {
    // The route callback outlives this call, so it holds its own copy of the options, and each
    // opened page gets another. The page is returned without a parent, so the caller has to take
    // it over.
    registerRoutePage(
        ctx, QStringLiteral("/m/:storeId"),
        [options](platform::EngineContext& engine, const platform::RouterState& state) -> QWidget* {
            std::optional<QString> shop;
            if (state.queryParameters.contains(QStringLiteral("shop")))
                shop = state.queryParameter(QStringLiteral("shop"));
            return new MemberJoinPage(engine, state.pathParameter(QStringLiteral("storeId")), shop,
                                      options);
        });
}

}  // namespace korvanta
