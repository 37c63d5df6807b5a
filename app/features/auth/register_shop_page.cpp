/*
 * Shows the form that opens a shop on this device and runs the registration behind it. The page's
 * submit copies the fields into a Submit and detaches Submit::run, which registers the account,
 * records it in the device registry on the side, sets up the staff roster and owner, and then goes
 * to the login page. run holds the page through a QPointer and tests it after the account and
 * staff steps, because the owner can leave meanwhile. Failures travel as exceptions to one
 * handler, which unlocks the form and fills the error line.
 */
#include "app/features/auth/register_shop_page.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantHash>
#include <QVariantMap>

#include "app/core/routing/route_table.h"
#include "app/core/ui/committed_digits_formatter.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/domain/build_settings.h"
#include "app/services/auth/shop_auth_store.h"
#include "app/services/platform/platform_store.h"
#include "app/services/routing/app_router_cell.h"
#include "app/services/staff/staff_cells.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {
namespace {

// The one place this page leads to: after a registration, from the app bar's back action and from
// the link under the form.
const QString kLoginPath = QStringLiteral("/login");

// Glyphs of the icon font used only here.

QIcon fieldIcon(MaterialIcon icon) {
    return materialIconImage(icon, PosTheme::color(PosColors::slate), 22);
}

// Filled by position in the constructor, so the order of the members matters. helper and hint come
// last with defaults and can be left out: the shop name gives three values, the phone all five.
struct FieldSpec {
    QString objectName;
    QString label;
    MaterialIcon icon;
    QString helper{};
    QString hint{};
};

// Adds caption, input and optional helper to the column and returns the input, which parent owns.
// The labels' object names derive from the field's: "register_phone" gives "register_phone_label"
// and "register_phone_helper". The column's own spacing is 0, so the gaps are added here.
QLineEdit* addField(QVBoxLayout* column, QWidget* parent, const FieldSpec& field) {
    auto* caption = new QLabel(field.label, parent);
    caption->setObjectName(field.objectName + QStringLiteral("_label"));
    PosTheme::thai(PosTheme::color(PosColors::slate), 13, 600).applyTo(caption);
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(field.objectName);
    edit->setAccessibleName(field.label);
    edit->setMinimumHeight(PosTheme::kControlHeight);
    edit->addAction(fieldIcon(field.icon), QLineEdit::LeadingPosition);
    if (!field.hint.isEmpty()) edit->setPlaceholderText(field.hint);
    caption->setBuddy(edit);
    column->addWidget(caption);
    column->addSpacing(6);
    column->addWidget(edit);
    if (!field.helper.isEmpty()) {
        auto* helper = new QLabel(field.helper, parent);
        helper->setObjectName(field.objectName + QStringLiteral("_helper"));
        helper->setWordWrap(true);
        PosTheme::thai(PosTheme::color(PosColors::slate), 12, 400).applyTo(helper);
        column->addSpacing(4);
        column->addWidget(helper);
    }
    column->addSpacing(14);
    return edit;
}

// A StateError's message is shown to the owner word for word, so text thrown that way within run
// must be fit for the screen. Other exceptions get the general message.
QString failureText(const std::exception& e) {
    if (auto* state = dynamic_cast<const platform::StateError*>(&e)) return state->message();
    return QStringLiteral("สมัครไม่สำเร็จ");
}

// Recording the shop in the device's registry is best effort: the account
// is what signs in.
QCoro::Task<void> registerIn(PlatformStore& registry, QString storeId, QString phone,
                             QString shopName, QString ownerName, QString email) {
    // Waits for hydrate before registering, the same order run keeps with ShopAuthStore.
    co_await registry.hydrate();
    // registerShop takes the email first and the store id last, the reverse of this function's
    // ends. All five are QString, so the compiler would not notice a swap.
    co_await registry.registerShop(std::move(email), std::move(shopName), std::move(ownerName),
                                   std::move(phone), std::move(storeId));
}

// Takes the strings by value because the task is detached and can outlast the run that started it.
// The registry is held by reference and must outlive the task.
QCoro::Task<void> recordInRegistry(PlatformStore& registry, QString storeId, QString phone,
                                   QString shopName, QString ownerName, QString email) {
    co_await platform::awaitLogged(
        registerIn(registry, std::move(storeId), std::move(phone), std::move(shopName),
                   std::move(ownerName), std::move(email)),
        QStringLiteral("shop registry record"));
}

}  // namespace

// The form as typed when the owner submitted it.
struct RegisterShopPage::Submit {
    // submit fills these by position, and a swapped pair would still compile, so keep this order
    // and the one there alike.
    QString shopName, ownerName, phone, email, password, confirm, pin;

    // ctx must outlive the coroutine, whereas page may become null at a co_await. The form is this
    // run's own copy.
    static QCoro::Task<void> run(platform::EngineContext* ctx, QPointer<RegisterShopPage> page,
                                 Submit form) {
        try {
            // Both input checks come before the stores are touched, so a form that fails them
            // creates nothing.
            if (form.password != form.confirm)
                throw platform::StateError(QStringLiteral("รหัสผ่านไม่ตรงกัน"));
            // Without the anchors "1234567" would match by its first six digits. "123" fails,
            // "1234" and "123456" pass, and Thai digits do not count.
            static const QRegularExpression pinRe(
                QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{4,6}")));
            if (!pinRe.match(form.pin).hasMatch())
                throw platform::StateError(QStringLiteral("กำหนด PIN เจ้าของร้านเป็นตัวเลข 4–6 หลัก"));

            ShopAuthStore& accounts = ctx->providers().read(shopAuthStoreProvider);
            co_await accounts.hydrate();
            // The phone goes in as typed, possibly with spaces or hyphens. The steps after
            // registration read the returned account for the store id and phone instead of the
            // form.
            ShopAuthStore::Registration registration;
            registration.phone = form.phone;
            registration.password = form.password;
            registration.shopName = form.shopName;
            registration.ownerName = form.ownerName;
            registration.email = form.email;
            registration.ownerPin = form.pin;
            const ShopAuthAccountPtr account =
                co_await accounts.registerShop(std::move(registration));
            // A null account is treated like a thrown failure and ends in the handler below.
            if (!account) throw platform::StateError(QStringLiteral("สมัครไม่สำเร็จ"));
            const QString storeId = account->storeId;

            // Detached, so neither the staff steps nor the move to the login page wait for the
            // registry. It starts ahead of the first page test, so the shop is recorded even if
            // the owner has left.
            platform::detach(recordInRegistry(ctx->providers().read(platformStoreProvider), storeId,
                                              account->phone, account->shopName, account->ownerName,
                                              account->email),
                             QStringLiteral("shop registry record"));

            // From here on the work serves the open page, so a page that is gone ends the run
            // quietly.
            if (!page) co_return;
            StaffStore& staff = ctx->providers().read(staffStoreProvider);
            // The import comes first, so ensureOwner works on the roster after it. Both use the
            // account's store id, and the owner gets the PIN checked above.
            co_await staff.importRosterFromAuth(storeId);
            if (!page) co_return;
            co_await ctx->providers()
                .read(staffStoreProvider)
                .ensureOwner(account->ownerName, form.pin, storeId);

            if (!page) co_return;
            // The notice is optional: with no messenger around the page it is skipped and the
            // navigation still happens.
            if (PosNoticeMessenger* notice = PosNotice::maybeOf(page))
                notice->showSnackBar({QStringLiteral("เปิดร้านบนเครื่องนี้สำเร็จ · รหัสร้าน = ") + storeId});
            // busy_ is not cleared on success, so the button stays off while the route changes and
            // a second registration cannot start.
            ctx->providers().read(appRouterProvider).go(kLoginPath);
        } catch (const std::exception& e) {
            // Reached from the checks, the account store and the staff steps alike. The fields
            // keep their text, so the owner can correct and submit again.
            if (!page) co_return;
            page->setBusy(false);
            page->setError(failureText(e));
        }
    }
};

// Keeps a reference to ctx, which must outlive the page; the button handlers and run read their
// services through it.
RegisterShopPage::RegisterShopPage(platform::EngineContext& ctx, const QString& email,
                                   QWidget* parent)
    : QWidget(parent), ctx_(ctx) {
    setObjectName(QStringLiteral("RegisterShopPage"));

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("register_scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* outer = new QHBoxLayout(content);
    outer->setContentsMargins(20, 20, 20, 28);
    auto* form = new QWidget(content);
    form->setObjectName(QStringLiteral("register_form"));
    // The stretch of 100 against 1 on each side gives the form nearly the whole width until this
    // cap, after which the sides share the rest and centre it. At 1000 pixels, 960 remain inside
    // the margins: 560 for the form and 200 on each side.
    form->setMaximumWidth(560);
    outer->addStretch(1);
    outer->addWidget(form, 100);
    outer->addStretch(1);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* intro = new QLabel(QStringLiteral("ใช้เบอร์โทรเป็นรหัสร้าน\n"
                                            "ร้านนี้ใช้บนเครื่องนี้ ข้อมูลยังไม่เชื่อมคลาวด์หรือเครื่องอื่น\n"
                                            "เข้าสู่ระบบด้วยรหัสร้านและรหัสผ่านได้ตามปกติ"),
                             form);
    intro->setObjectName(QStringLiteral("register_intro"));
    intro->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::ink), 15, 500, 1.5).applyTo(intro);
    column->addWidget(intro);
    column->addSpacing(20);

    shopName_ = addField(
        column, form,
        {QStringLiteral("register_shop_name"), QStringLiteral("ชื่อร้าน *"), MaterialIcon::store});
    ownerName_ = addField(
        column, form,
        {QStringLiteral("register_owner_name"), QStringLiteral("ชื่อเจ้าของ"), MaterialIcon::person});
    phone_ = addField(column, form,
                      {QStringLiteral("register_phone"), QStringLiteral("เบอร์โทร / รหัสร้าน *"),
                       MaterialIcon::phone, QStringLiteral("ระบบจะใช้เบอร์นี้เป็นรหัสร้านตลอด"),
                       QStringLiteral("เช่น ") + QLatin1String(settings::kDemoStoreId)});
    // Filters characters only: digits, plus, spaces and hyphens can be typed, a letter cannot.
    // Length and form are not judged here, and an empty field is acceptable to it.
    phone_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9+\\s-]*")), phone_));
    phone_->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    email_ = addField(
        column, form,
        {QStringLiteral("register_email"), QStringLiteral("อีเมล (ถ้ามี)"), MaterialIcon::mail});
    email_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    password_ = addField(column, form,
                         {QStringLiteral("register_password"), QStringLiteral("รหัสผ่าน *"),
                          MaterialIcon::lock, QStringLiteral("อย่างน้อย 4 ตัว")});
    // The eye sits in the password field but switches the confirmation as well, through
    // togglePasswordsHidden.
    eye_ = password_->addAction(fieldIcon(MaterialIcon::visibility), QLineEdit::TrailingPosition);
    eye_->setObjectName(QStringLiteral("register_password_eye"));
    connect(eye_, &QAction::triggered, this, &RegisterShopPage::togglePasswordsHidden);
    confirm_ = addField(
        column, form,
        {QStringLiteral("register_confirm"), QStringLiteral("ยืนยันรหัสผ่าน *"), MaterialIcon::lock});
    pin_ = addField(column, form,
                    {QStringLiteral("register_owner_pin"), QStringLiteral("PIN เจ้าของร้าน *"),
                     MaterialIcon::pin, QStringLiteral("ตัวเลข 4–6 หลัก สำหรับเข้าหน้าขาย")});
    // The limit of 6 matches the upper bound of the PIN rule in run; the lower bound of 4 is
    // tested only there.
    CommittedDigitsFormatter(6).attachTo(pin_);
    // The PIN is not part of togglePasswordsHidden, so it stays masked when the passwords are
    // shown.
    pin_->setEchoMode(QLineEdit::Password);
    pin_->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhSensitiveData | Qt::ImhHiddenText |
                              Qt::ImhNoPredictiveText);
    // Masked at the start, which has to agree with the eye's first icon. The hints ask the
    // on-screen keyboard not to predict or capitalise, which would alter or reveal a password.
    for (QLineEdit* secret : {password_, confirm_}) {
        secret->setEchoMode(QLineEdit::Password);
        secret->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                    Qt::ImhNoAutoUppercase);
    }
    email_->setText(email);

    // "Next" moves on; the done key of the confirmation and the PIN submits.
    const QList<QLineEdit*> chain{shopName_, ownerName_, phone_, email_, password_, confirm_};
    // Six fields give five links. confirm_ is the last and gets no successor, because its Return
    // key submits. The next field is the connection's context, so the link ends with it.
    for (int i = 0; i + 1 < chain.size(); ++i)
        connect(chain[i], &QLineEdit::returnPressed, chain[i + 1],
                [next = chain[i + 1]] { next->setFocus(); });
    for (QLineEdit* done : {confirm_, pin_})
        connect(done, &QLineEdit::returnPressed, this, [this] {
            if (!busy_) submit();
        });

    errorLine_ = new QLabel(form);
    errorLine_->setObjectName(QStringLiteral("register_error"));
    errorLine_->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::roseError), 14, 700).applyTo(errorLine_);
    // Hidden until setError gets a text, so an empty line takes no room in the column.
    errorLine_->hide();
    column->addWidget(errorLine_);
    column->addSpacing(12);

    submitButton_ = new PosButton(PosButtonKind::filled, QStringLiteral("เปิดร้านบนเครื่องนี้"), form);
    submitButton_->setObjectName(QStringLiteral("register_submit"));
    submitButton_->setMinimumHeight(PosTheme::kControlHeight);
    submitButton_->setOnPressed([this] { submit(); });
    column->addWidget(submitButton_);
    column->addSpacing(8);

    loginLink_ = new PosButton(PosButtonKind::text, QStringLiteral("มีร้านแล้ว — เข้าสู่ระบบ"), form);
    loginLink_->setObjectName(QStringLiteral("register_login_link"));
    loginLink_->setOnPressed([this] { ctx_.providers().read(appRouterProvider).go(kLoginPath); });
    column->addWidget(loginLink_, 0, Qt::AlignHCenter);
    column->addStretch(1);

    scroll->setWidget(content);
    // setWidget turns the content's background filling back on, which paints
    // the toolkit's grey over the page colour.
    content->setAutoFillBackground(false);

    PosChromeAppBarOptions bar;
    bar.onBack = [this] { ctx_.providers().read(appRouterProvider).go(kLoginPath); };
    auto* appBar = new PosChromeAppBar(QStringLiteral("สมัครเปิดร้าน"), bar);
    auto* workspace = new PosWorkspace(appBar, scroll, {}, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspace);
}

RegisterShopPage::~RegisterShopPage() = default;

// The Return key can get here while the button is disabled, hence the test of busy_. The fields
// stay editable during a run, so the text is copied now and later typing does not reach the
// registration.
void RegisterShopPage::submit() {
    if (busy_) return;
    setBusy(true);
    setError(QString());
    Submit form{shopName_->text(), ownerName_->text(), phone_->text(), email_->text(),
                password_->text(), confirm_->text(),   pin_->text()};
    platform::detach(Submit::run(&ctx_, QPointer<RegisterShopPage>(this), std::move(form)),
                     QStringLiteral("shop registration"));
}

// Locks only the submit button. The login link and the back action still work during a run, which
// is one way the page can vanish under it.
void RegisterShopPage::setBusy(bool busy) {
    busy_ = busy;
    submitButton_->setText(busy ? QStringLiteral("กำลังสมัคร…") : QStringLiteral("เปิดร้านบนเครื่องนี้"));
    submitButton_->setEnabled(!busy);
}

// An empty text clears the message and hides the line, as submit does before each run.
void RegisterShopPage::setError(const QString& text) {
    error_ = text;
    errorLine_->setText(text);
    errorLine_->setVisible(!text.isEmpty());
}

// Both password fields switch together, so they are never masked differently. The icon shows what
// the next press does: visibility while hidden, visibilityOff while shown.
void RegisterShopPage::togglePasswordsHidden() {
    passwordsHidden_ = !passwordsHidden_;
    const auto mode = passwordsHidden_ ? QLineEdit::Password : QLineEdit::Normal;
    password_->setEchoMode(mode);
    confirm_->setEchoMode(mode);
    eye_->setIcon(
        fieldIcon(passwordsHidden_ ? MaterialIcon::visibility : MaterialIcon::visibilityOff));
}

// The pointer form of any_cast gives null for another type instead of throwing, and it matches
// exact types only, so each accepted container is asked for in turn. A missing or null email, an
// empty extra or an unknown type yields an empty string, which leaves the field blank.
QString RegisterShopPage::emailFromExtra(const std::any& extra) {
    if (const auto* map = std::any_cast<QVariantMap>(&extra)) {
        // For a missing key value() returns an invalid QVariant, which counts as null, so no
        // separate lookup is needed.
        const QVariant v = map->value(QStringLiteral("email"));
        return v.isNull() ? QString() : v.toString();
    }
    if (const auto* hash = std::any_cast<QVariantHash>(&extra)) {
        const QVariant v = hash->value(QStringLiteral("email"));
        return v.isNull() ? QString() : v.toString();
    }
    if (const auto* json = std::any_cast<platform::Json>(&extra)) {
        // An array or a bare value has no keys to look up, so it counts as having no email.
        if (!json->is_object()) return {};
        const auto it = json->find("email");
        if (it == json->end() || it->is_null()) return {};
        return platform::jsonTextForm(*it);
    }
    return {};
}

// The builder uses the engine it is handed and captures nothing. The page is created without a
// parent, so whoever calls the builder has to take it over.
void registerRegisterShopPage(platform::EngineContext& ctx) {
    registerRoutePage(
        ctx, QStringLiteral("/register-shop"),
        [](platform::EngineContext& engine, const platform::RouterState& state) -> QWidget* {
            return new RegisterShopPage(engine, RegisterShopPage::emailFromExtra(state.extra));
        });
}

}  // namespace korvanta
