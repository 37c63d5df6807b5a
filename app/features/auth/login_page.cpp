/*
 * Builds the login screen and turns its controls into calls of the flows in login_flows.h. A click
 * or Enter starts a coroutine that is detached, so no handler here waits for a result. The setters
 * and the eye toggle store a value and then call refresh(), which copies the busy, error, Google
 * offer and password visibility state into the widgets. The remembered-owner box and the welcome
 * panel have updaters of their own, driven by the account store, the store id text and the page
 * width. build() has to run before any of these, since they use the widgets it creates.
 */
#include "app/features/auth/login_page.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/core/app_info.h"
#include "app/core/routing/route_table.h"
#include "app/core/ui/brand_logo.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_theme.h"
#include "app/domain/build_settings.h"
#include "app/features/auth/login_flows.h"
#include "app/features/auth/privacy/account_privacy_page.h"
#include "app/services/auth/shop_auth_store.h"
#include "app/services/routing/app_router_cell.h"
#include "platform/async/async.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// Glyphs of the icon font beyond the kit's named ones.

// "v1.1.3" out of the program's version line.
QString versionLabelText() {
    // The word boundary keeps a "v" inside a word from matching: "rev2" gives nothing, while
    // "build v1.1.3+5" gives "v1.1.3" because the match stops at the plus sign. A line without a
    // match is shown whole by the return below.
    static const QRegularExpression re(QStringLiteral("\\bv\\d[\\w.]*"));
    const QRegularExpressionMatch m = re.match(appVersionLine());
    return m.hasMatch() ? m.captured(0) : appVersionLine();
}

// Word wrap makes a long text grow downwards instead of widening its column, which matters for the
// error line, whose length is not known in advance.
QLabel* textLabel(const QString& text, QWidget* parent, QRgb color, qreal size, int weight,
                  Qt::Alignment align = Qt::AlignLeft) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(align);
    PosTheme::thai(PosTheme::color(color), size, weight).applyTo(label);
    return label;
}

// Adds a caption with its field below it and returns only the field. The caption also becomes the
// field's accessible name, and its label gets the field's object name plus a suffix:
// "login_password" and "login_password_label".
QLineEdit* addField(QVBoxLayout* layout, QWidget* parent, const QString& caption,
                    const QString& name, MaterialIcon icon) {
    auto* label = textLabel(caption, parent, PosColors::slate, 13, 600);
    label->setObjectName(name + QStringLiteral("_label"));
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setAccessibleName(caption);
    edit->setMinimumHeight(PosTheme::kControlHeight);
    edit->addAction(materialIconImage(icon, PosTheme::color(PosColors::slate), 20),
                    QLineEdit::LeadingPosition);
    label->setBuddy(edit);
    layout->addWidget(label);
    layout->addWidget(edit);
    return edit;
}

PosButton* button(PosButtonKind kind, const QString& text, const QString& name, QWidget* parent,
                  std::optional<MaterialIcon> icon = std::nullopt) {
    auto* b = new PosButton(kind, text, parent);
    b->setObjectName(name);
    if (icon) b->setMaterialIcon(icon, 20);
    // Text buttons keep their own size; the other kinds get at least the touch width and the
    // height of the input fields.
    if (kind != PosButtonKind::text)
        b->setMinimumTouchSize(QSize(PosTheme::kMinTouch, PosTheme::kControlHeight));
    return b;
}

QPixmap brandSquare(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, size, size), PosTheme::kCardRadius, PosTheme::kCardRadius);
    p.fillPath(path, PosTheme::gradient(PosGradient::primary, QRectF(0, 0, size, size)));
    // The glyph takes five ninths of the square, so 72 gives 40. In integer arithmetic the
    // multiplication has to come first, as 5 / 9 alone would be 0.
    paintMaterialIcon(p, QRectF(0, 0, size, size), MaterialIcon::storefront, Qt::white,
                      size * 5 / 9);
    return pm;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    // The mask drops the alpha byte and the padding keeps leading zeros, so 0xFF00AB12 becomes
    // "#00ab12". Without the padding the style sheet would get "#ab12", which is not that colour.
    line->setStyleSheet(QStringLiteral("background: #%1;")
                            .arg(PosColors::line & 0xFFFFFF, 6, 16, QLatin1Char('0')));
    return line;
}

}  // namespace

LoginPage::LoginPage(platform::EngineContext& ctx, QWidget* parent) : QWidget(parent), ctx_(&ctx) {
    setObjectName(QStringLiteral("login_page"));
    // The long press timer runs on the engine's timers, so it has to be bound before eventFilter()
    // can start it.
    longPress_.bind(ctx.timers());
    build();
    ShopAuthStore& accounts = ctx.get<ShopAuthStore>();
    // Connected before the load below starts, so a change reported while the accounts are loading
    // already updates the remembered-owner box.
    connect(&accounts, &platform::ChangeNotifier::changed, this,
            [this] { refreshRememberedOwner(); });
    // The load is not awaited: the page appears at once, and the box is worked out now from the
    // accounts at hand and again on each change signal.
    platform::detach(accounts.hydrate(), QStringLiteral("shop accounts load"));
    refresh();
    refreshRememberedOwner();
    updateLayout();
}

LoginPage::~LoginPage() = default;

void LoginPage::build() {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, PosTheme::color(PosColors::white));
    setPalette(pal);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    welcome_ = buildWelcome();
    // The panel and the scroll area have the same stretch and share the width in halves. When
    // updateLayout() hides the panel, the layout gives the scroll area the whole width.
    row->addWidget(welcome_, 1);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("login_scroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    auto* host = new QWidget;
    host->setObjectName(QStringLiteral("login_form_half"));
    host->setAutoFillBackground(true);
    QPalette hostPal = host->palette();
    hostPal.setColor(QPalette::Window, PosTheme::color(PosColors::page));
    host->setPalette(hostPal);
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(20, 16, 20, 16);
    column->addStretch(1);
    auto* centre = new QHBoxLayout;
    centre->addStretch(1);
    card_ = buildCard();
    // The factor of 100 against 1 on each side lets the card take nearly all the width on a narrow
    // page. Once it reaches kCardMaxWidth, the two side stretches absorb the rest and keep it
    // centred.
    centre->addWidget(card_, 100);
    centre->addStretch(1);
    column->addLayout(centre);
    column->addStretch(1);
    // The scroll area takes ownership of host, which was created without a parent. The card was
    // too, and came under host when its row was added to the column.
    scroll_->setWidget(host);
    row->addWidget(scroll_, 1);
}

QWidget* LoginPage::buildWelcome() {
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("login_welcome"));
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, PosTheme::color(PosColors::white));
    panel->setPalette(pal);
    auto* outer = new QVBoxLayout(panel);
    outer->setContentsMargins(64, 48, 48, 48);
    outer->addStretch(1);

    auto* square = new QLabel(panel);
    square->setObjectName(QStringLiteral("login_welcome_mark"));
    square->setPixmap(brandSquare(72));
    square->setFixedSize(72, 72);
    outer->addWidget(square);
    outer->addSpacing(20);
    outer->addWidget(textLabel(QLatin1String(settings::kAppName), panel, PosColors::ink, 44, 800));
    outer->addSpacing(4);
    outer->addWidget(
        textLabel(QStringLiteral("ขายง่าย จัดการร้านได้ในที่เดียว"), panel, PosColors::slate, 20, 500));
    outer->addSpacing(24);
    for (const QString& line : {QStringLiteral("ขายและสแกนสินค้า"), QStringLiteral("ดูแลสต็อกและสมาชิก"),
                                QStringLiteral("ติดตามยอดขายและรายงาน")}) {
        auto* item = new QHBoxLayout;
        item->setSpacing(12);
        auto* icon = new QLabel(panel);
        icon->setPixmap(
            materialIconImage(MaterialIcon::checkCircle, PosTheme::color(PosColors::crimson), 24)
                .pixmap(24, 24));
        icon->setFixedSize(24, 24);
        item->addWidget(icon);
        item->addWidget(textLabel(line, panel, PosColors::ink, 17, 500), 1);
        outer->addLayout(item);
        outer->addSpacing(10);
    }
    outer->addStretch(1);
    return panel;
}

QWidget* LoginPage::buildCard() {
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("login_card"));
    card->setMaximumWidth(kCardMaxWidth);
    // The selector names the card itself, so the white background and the round corners are not
    // inherited by the labels and buttons inside it.
    card->setStyleSheet(
        QStringLiteral("QFrame#login_card { background: white; border-radius: %1px; }")
            .arg(PosTheme::kCardRadius));
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(28, 24, 28, 18);
    v->setSpacing(8);

    auto* logo = new BrandLogo(96, BrandLogo::kMarkAsset, card);
    logo->setObjectName(QStringLiteral("login_brand"));
    v->addWidget(logo, 0, Qt::AlignHCenter);
    v->addWidget(
        textLabel(QStringLiteral("ยินดีต้อนรับ"), card, PosColors::ink, 26, 800, Qt::AlignHCenter));
    v->addWidget(textLabel(QStringLiteral("ระบบขายหน้าร้าน สำหรับร้านค้าไทย"), card, PosColors::slate,
                           15, 400, Qt::AlignHCenter));
    v->addSpacing(8);

    storeId_ = addField(v, card, QStringLiteral("เบอร์โทร / รหัสร้าน"),
                        QStringLiteral("login_store_id"), MaterialIcon::phone);
    storeId_->setPlaceholderText(QLatin1String(settings::kDemoStoreId));
    storeId_->setInputMethodHints(Qt::ImhDialableCharactersOnly | Qt::ImhNoPredictiveText);
    // Allows digits, plus, white space and hyphens. The empty text matches as well, so
    // returnPressed, which Qt emits only for acceptable input, still moves on to the password when
    // nothing has been typed.
    storeId_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9+\\s-]*")), storeId_));
    connect(storeId_, &QLineEdit::textChanged, this, [this] { storeIdEdited(); });
    connect(storeId_, &QLineEdit::returnPressed, this, [this] { password_->setFocus(); });

    // The button and its hint share one container, so refreshRememberedOwner() can show or hide
    // both with a single call.
    rememberedBox_ = new QWidget(card);
    auto* rv = new QVBoxLayout(rememberedBox_);
    rv->setContentsMargins(0, 2, 0, 2);
    rv->setSpacing(4);
    remembered_ =
        button(PosButtonKind::outlined, QStringLiteral("เข้าร้านด้วย PIN"),
               QStringLiteral("login_remembered_owner"), rememberedBox_, MaterialIcon::dialpad);
    connect(remembered_, &QAbstractButton::clicked, this, [this] { startRememberedOwner(); });
    rv->addWidget(remembered_);
    rv->addWidget(textLabel(QStringLiteral("ใช้บัญชีเจ้าของร้านที่เชื่อมอยู่บนเครื่องนี้"), rememberedBox_,
                            PosColors::slate, 13, 400, Qt::AlignHCenter));
    v->addWidget(rememberedBox_);

    password_ = addField(v, card, QStringLiteral("รหัสผ่านร้าน"), QStringLiteral("login_password"),
                         MaterialIcon::lock);
    password_->setEchoMode(QLineEdit::Password);
    password_->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhHiddenText |
                                   Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    // The action starts without an icon; refresh() sets its icon and tooltip together with the
    // echo mode, so the three cannot disagree.
    eye_ = password_->addAction(QIcon(), QLineEdit::TrailingPosition);
    eye_->setObjectName(QStringLiteral("login_password_eye"));
    connect(eye_, &QAction::triggered, this, [this] { togglePasswordHidden(); });
    connect(password_, &QLineEdit::returnPressed, this, [this] {
        if (!busy_) submitPassword();
    });

    recover_ = button(PosButtonKind::text, QStringLiteral("ลืมรหัสผ่านร้าน"),
                      QStringLiteral("login_recover"), card);
    connect(recover_, &QAbstractButton::clicked, this, [this] { startRecovery(); });
    v->addWidget(recover_, 0, Qt::AlignRight);

    // The error line and the Google button under it start out hidden through the refresh() call in
    // the constructor.
    error_label_ = textLabel(QString(), card, PosColors::roseError, 14, 700);
    error_label_->setObjectName(QStringLiteral("login_error"));
    v->addWidget(error_label_);
    googlePin_ = button(PosButtonKind::outlined, QStringLiteral("เข้าด้วย Google + PIN"),
                        QStringLiteral("login_google_pin"), card, MaterialIcon::accountCircle);
    // Starts the same flow as the plain Google button further down; this one is the offer shown
    // next to an error.
    connect(googlePin_, &QAbstractButton::clicked, this, [this] { startSocial(true); });
    v->addWidget(googlePin_);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    submit_ = button(PosButtonKind::filled, QStringLiteral("เข้าขาย"),
                     QStringLiteral("login_submit"), card);
    submit_->setFixedHeight(PosTheme::kControlHeight);
    connect(submit_, &QAbstractButton::clicked, this, [this] { submitPassword(); });
    register_ = button(PosButtonKind::outlined, QStringLiteral("สมัครเปิดร้าน"),
                       QStringLiteral("login_register"), card, MaterialIcon::storefront);
    register_->setFixedHeight(PosTheme::kControlHeight);
    connect(register_, &QAbstractButton::clicked, this, [this] { openRegister(); });
    actions->addWidget(submit_, 3);
    actions->addWidget(register_, 2);
    v->addSpacing(4);
    v->addLayout(actions);

    auto* joinServer = button(PosButtonKind::text, QStringLiteral("เชื่อมต่อเซิร์ฟเวอร์ร้าน"),
                              QStringLiteral("login_join_server"), card, MaterialIcon::devices);
    connect(joinServer, &QAbstractButton::clicked, this,
            [this] { go(QStringLiteral("/join-shop-server")); });
    v->addWidget(joinServer);

    demo_ = button(PosButtonKind::elevated, QStringLiteral("ทดลองร้านเดโม่"),
                   QStringLiteral("login_demo"), card, MaterialIcon::playArrow);
    connect(demo_, &QAbstractButton::clicked, this, [this] { startDemo(); });
    v->addWidget(demo_);

    auto* separator = new QHBoxLayout;
    separator->setSpacing(10);
    separator->addWidget(divider(card), 1);
    separator->addWidget(textLabel(QStringLiteral("หรือเข้าด้วย"), card, PosColors::slate, 13, 500));
    separator->addWidget(divider(card), 1);
    v->addSpacing(4);
    v->addLayout(separator);

    auto* social = new QHBoxLayout;
    social->setSpacing(10);
    google_ = button(PosButtonKind::outlined, QStringLiteral("Google"),
                     QStringLiteral("login_google"), card);
    connect(google_, &QAbstractButton::clicked, this, [this] { startSocial(true); });
    apple_ = button(PosButtonKind::outlined, QStringLiteral("Apple"), QStringLiteral("login_apple"),
                    card);
    connect(apple_, &QAbstractButton::clicked, this, [this] { startSocial(false); });
    social->addWidget(google_, 1);
    social->addWidget(apple_, 1);
    v->addLayout(social);

    privacy_ = button(PosButtonKind::text, QStringLiteral("ความเป็นส่วนตัว / ขอลบบัญชี"),
                      QStringLiteral("login_privacy"), card, MaterialIcon::security);
    connect(privacy_, &QAbstractButton::clicked, this, [this] { openPrivacy(); });
    v->addWidget(privacy_, 0, Qt::AlignHCenter);

    version_ = textLabel(versionLabelText(), card, PosColors::slate, 12, 400, Qt::AlignHCenter);
    version_->setObjectName(QStringLiteral("login_version"));
    // A label has no clicked signal, so the page watches its mouse events and tells taps from a
    // long press in eventFilter().
    version_->installEventFilter(this);
    v->addWidget(version_);
    return card;
}

QString LoginPage::storeIdText() const { return storeId_->text(); }
QString LoginPage::passwordText() const { return password_->text(); }
// The limit is inclusive: a page exactly kWideLayoutWidth wide already shows the welcome panel.
bool LoginPage::wideLayout() const { return width() >= kWideLayoutWidth; }

void LoginPage::setBusy(bool busy) {
    busy_ = busy;
    refresh();
}

void LoginPage::setError(std::optional<QString> text) {
    error_ = std::move(text);
    refresh();
}

// The offer becomes visible only while an error is set too, because refresh() requires both. A
// caller may set the two in either order within one event, since the scroll is queued and checks
// the visibility when it runs.
void LoginPage::setGoogleOffer(bool on, bool scrollIntoView) {
    googleOffer_ = on;
    refresh();
    if (on && scrollIntoView)
        QMetaObject::invokeMethod(
            this,
            [self = QPointer<LoginPage>(this)] {
                if (self) self->scrollToGoogleOffer();
            },
            Qt::QueuedConnection);
}

// Clears the focus only when it lies on a widget inside this page, so a field in another window
// keeps it.
void LoginPage::dropFocus() {
    QWidget* focused = QApplication::focusWidget();
    if (focused && isAncestorOf(focused)) focused->clearFocus();
}

// Listeners of navigating hear the target before the router moves, while this page still exists.
void LoginPage::go(const QString& location) {
    Q_EMIT navigating(location);
    ctx_->providers().read(appRouterProvider).go(location);
}

// Derives the widgets from the stored state and keeps nothing itself, so it can be called any
// number of times. A control that has to be locked during a sign-in belongs in the list below;
// privacy and the version label stay usable throughout.
void LoginPage::refresh() {
    const bool idle = !busy_;
    for (QWidget* w :
         std::initializer_list<QWidget*>{storeId_, remembered_, password_, recover_, googlePin_,
                                         submit_, register_, demo_, google_, apple_})
        w->setEnabled(idle);
    privacy_->setEnabled(true);
    version_->setEnabled(true);
    submit_->setText(busy_ ? QStringLiteral("กำลังเข้า…") : QStringLiteral("เข้าขาย"));
    error_label_->setText(error_.value_or(QString()));
    error_label_->setVisible(error_.has_value());
    googlePin_->setVisible(error_.has_value() && googleOffer_);
    // The icon shows what a click will do, not the present state: an open eye while the password
    // is hidden.
    eye_->setIcon(
        materialIconImage(passwordHidden_ ? MaterialIcon::visibility : MaterialIcon::visibilityOff,
                          PosTheme::color(PosColors::slate), 20));
    eye_->setToolTip(passwordHidden_ ? QStringLiteral("แสดงรหัสผ่าน") : QStringLiteral("ซ่อนรหัสผ่าน"));
    password_->setEchoMode(passwordHidden_ ? QLineEdit::Password : QLineEdit::Normal);
}

// The answer depends on the typed store id, the accounts and the signed-in cloud owner. It is
// worked out again after each edit of the id and each change signal of the store. cloudOwnerUid
// must be set, as calling an empty std::function throws.
void LoginPage::refreshRememberedOwner() {
    const QString uid = ctx_->get<LoginServices>().cloudOwnerUid();
    const ShopAuthAccountPtr owner =
        rememberedGoogleOwner(ctx_->get<ShopAuthStore>(), storeIdText(), uid);
    rememberedBox_->setVisible(owner != nullptr);
}

// An error and a Google offer belong to the id they were shown for, so the first edit clears both.
// Later edits find nothing to clear and skip refresh(), but the remembered owner is looked up on
// every edit.
void LoginPage::storeIdEdited() {
    if (error_ || googleOffer_) {
        error_.reset();
        googleOffer_ = false;
        refresh();
    }
    refreshRememberedOwner();
}

void LoginPage::togglePasswordHidden() {
    passwordHidden_ = !passwordHidden_;
    refresh();
}

// The flow takes the page as a QPointer, which becomes null when the page is destroyed, so the
// detached coroutine can outlive the page and still find out. The other start methods rely on the
// same conversion.
void LoginPage::submitPassword() {
    platform::detach(loginWithPassword(this), QStringLiteral("password login"));
}

void LoginPage::startDemo() { platform::detach(loginDemo(this), QStringLiteral("demo login")); }

void LoginPage::startSocial(bool google) {
    platform::detach(socialLogin(this, google), QStringLiteral("social login"));
}

// Looks the owner up again instead of keeping the one that made the box visible, since the
// accounts or the signed-in uid may have changed before the click. Without a match nothing
// happens; otherwise the linked uid makes socialLogin() resume that owner.
void LoginPage::startRememberedOwner() {
    const QString uid = ctx_->get<LoginServices>().cloudOwnerUid();
    const ShopAuthAccountPtr owner =
        rememberedGoogleOwner(ctx_->get<ShopAuthStore>(), storeIdText(), uid);
    if (!owner) return;
    platform::detach(socialLogin(this, true, owner->googleRecoveryUid),
                     QStringLiteral("owner resume"));
}

void LoginPage::startRecovery() {
    platform::detach(recoverShopPassword(this), QStringLiteral("password recovery"));
}

// Calls push() on the router directly and not through go(), so navigating is not emitted for this
// route.
void LoginPage::openRegister() {
    if (busy_) return;
    (void)ctx_->providers().read(appRouterProvider).push(QLatin1String(kRegisterRoute));
}

// Works during a sign-in as well, as it does not look at busy_. A std::exception thrown while
// opening is logged and leaves the login page as it was.
void LoginPage::openPrivacy() {
    try {
        (void)pushAccountPrivacyPage(this);
    } catch (const std::exception& e) {
        platform::debugLog(
            QStringLiteral("privacy page open failed: %1").arg(platform::errorText(e)));
    }
}

// Counts taps whose distance from the previous tap is at most the window; the total time does not
// matter. With a window of 1000 ms, taps at 0, 900 and 1900 count 1, 2, 3, while one at 2901
// starts again at 1. Reaching kVersionTaps clears the count and opens the back office.
void LoginPage::tapVersion() {
    const qint64 now = ctx_->clock().elapsedMs();
    if (!lastTapMs_ || now - *lastTapMs_ > kVersionTapWindowMs) tapCount_ = 0;
    ++tapCount_;
    lastTapMs_ = now;
    if (tapCount_ >= kVersionTaps) {
        tapCount_ = 0;
        go(QLatin1String(kBackOfficeRoute));
    }
}

void LoginPage::longPressVersion() {
    // Taps made before the long press must not count towards a later series.
    tapCount_ = 0;
    go(QLatin1String(kBackOfficeRoute));
}

// A left press starts the timer and the release decides: a tap if the timer has not fired, nothing
// more if it has. Returning true keeps both events from the label. Qt delivers the second press of
// a quick pair as a double click, which starts no timer, but its release still counts as a tap.
bool LoginPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == version_) {
        if (event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            longPressFired_ = false;
            longPress_.start(kLongPressMs, [self = QPointer<LoginPage>(this)] {
                if (!self) return;
                // Set before the navigation, which may destroy the page, and needed by the release
                // that follows, which would otherwise count as a tap.
                self->longPressFired_ = true;
                self->longPressVersion();
            });
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            longPress_.cancel();
            if (!longPressFired_) tapVersion();
            // Cleared here as well as on a press, because a double click does not pass through the
            // press branch and would find the old value.
            longPressFired_ = false;
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void LoginPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateLayout();
}

void LoginPage::updateLayout() { welcome_->setVisible(wideLayout()); }

void LoginPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateLayout();
    // The redirect check runs once in the page's life, however often the page is hidden and shown.
    // The flag is set before the call is queued, so a second show in between does not queue
    // another.
    if (redirectChecked_) return;
    redirectChecked_ = true;
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<LoginPage>(this)] {
            if (self)
                platform::detach(finishGoogleRedirectIfNeeded(self),
                                 QStringLiteral("google redirect"));
        },
        Qt::QueuedConnection);
}

// Moves the button's centre to 60 percent of the viewport height. A button at y 900 with height 48
// in a viewport of 600 gives 900 + 24 - 360 = 564; if the bar ends at 500, the clamp makes it 500.
void LoginPage::scrollToGoogleOffer() {
    if (!googlePin_->isVisible()) return;
    QScrollBar* bar = scroll_->verticalScrollBar();
    // Measured within the scrolled content, so the result does not depend on how far the page is
    // scrolled already.
    const QPoint at = googlePin_->mapTo(scroll_->widget(), QPoint(0, 0));
    const int viewport = scroll_->viewport()->height();
    const int target = std::clamp(at.y() + googlePin_->height() / 2 - int(viewport * 0.6),
                                  bar->minimum(), bar->maximum());
    auto* animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(200);
    animation->setStartValue(bar->value());
    animation->setEndValue(target);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    // The animation deletes itself when it ends; if the page goes first, it is deleted as the
    // page's child.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Each visit to the route that calls this factory gets a new page with empty fields. The page is
// created without a parent, and its engine must provide LoginServices and ShopAuthStore, which the
// constructor uses at once.
void registerLoginPages(platform::EngineContext& ctx) {
    registerRoutePage(
        ctx, QStringLiteral("/login"),
        [](platform::EngineContext& engine, const platform::RouterState&) -> QWidget* {
            return new LoginPage(engine);
        });
}

}  // namespace korvanta
