/*
 * Builds the form for joining a shop server and runs the join as one detached coroutine. submit()
 * copies the four field texts and starts run(), which turns them into a target, has a missing
 * fingerprint confirmed through confirm_, and then calls ShopServer::join(). run() is static and
 * holds the page by a QPointer, so after a wait it looks whether the page still exists before
 * touching it. busy_ links the two: run() raises it before its first wait, and submit() refuses a
 * second run meanwhile.
 */
#include "app/features/auth/join_shop_server_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/routing/route_table.h"
#include "app/core/shop_server_session.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_question_dialog.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/services/routing/app_router_cell.h"
#include "platform/async/async.h"
#include "platform/cloud/cloud_error.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/router/router.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;

namespace {

constexpr int kColumnWidth = 460;
const QString kLoginPath = QStringLiteral("/login");

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 13, 600).applyTo(label);
    return label;
}

QLineEdit* field(const QString& name, const QString& label, const QString& hint,
                 QVBoxLayout* column, QWidget* parent) {
    QLabel* title = caption(label, parent);
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setAccessibleName(label);
    edit->setPlaceholderText(hint);
    edit->setMinimumHeight(PosTheme::kControlHeight);
    title->setBuddy(edit);
    column->addWidget(title);
    column->addWidget(edit);
    column->addSpacing(8);
    return edit;
}

// The default for confirm_. Nothing but the value true counts as a match, so an answer that
// carries no true ends like a press on the refusing button: no join. The text is captured by
// value, so the builder does not depend on the caller's string.
QCoro::Task<bool> askFingerprint(QWidget* page, QString grouped) {
    const platform::RouteResult answer = co_await showFormDialog(page, [grouped] {
        return posQuestionDialog(
            QStringLiteral("join-fingerprint"), QStringLiteral("ตรวจลายนิ้วมือใบรับรองของเซิร์ฟเวอร์"),
            QStringLiteral("เทียบกับลายนิ้วมือที่เซิร์ฟเวอร์ร้านพิมพ์ไว้ตอนติดตั้ง ต้องตรงกันทุกตัว\n\n") + grouped,
            QStringLiteral("ไม่ตรง"), QStringLiteral("ตรงกัน เชื่อมต่อ"));
    });
    co_return platform::resultAs<bool>(answer) == true;
}

}  // namespace

JoinShopServerPage::JoinShopServerPage(EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx), confirm_(askFingerprint) {
    setObjectName(QStringLiteral("join_shop_server_page"));
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* outer = new QHBoxLayout(content);
    outer->setContentsMargins(16, 20, 16, 20);
    auto* form = new QWidget(content);
    form->setMaximumWidth(kColumnWidth);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    outer->addWidget(form, 1, Qt::AlignTop | Qt::AlignHCenter);

    auto* intro = new QLabel(QStringLiteral("ใช้รหัสจับคู่จากเครื่องเจ้าของร้าน (หน้า เซิร์ฟเวอร์ร้าน > สร้างรหัส) "
                                            "หรือรหัสที่เซิร์ฟเวอร์พิมพ์ไว้ตอนติดตั้ง"),
                             form);
    intro->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::ink), 15, 500).applyTo(intro);
    column->addWidget(intro);
    column->addSpacing(10);
    pairing_ = field(QStringLiteral("join_pairing_text"), QStringLiteral("QR จับคู่"),
                     QStringLiteral("สแกน QR จับคู่ หรือวางข้อความจาก QR"), column, form);
    column->addWidget(caption(QStringLiteral("หรือกรอกเอง"), form));
    address_ = field(QStringLiteral("join_address"), QStringLiteral("ที่อยู่เซิร์ฟเวอร์ร้าน"),
                     QStringLiteral("เช่น 192.168.1.10"), column, form);
    code_ = field(QStringLiteral("join_code"), QStringLiteral("รหัสจับคู่"), QStringLiteral("8 หลัก"),
                  column, form);
    // The digits hint steers on-screen keyboards and does not filter typed keys. The limit of 12
    // leaves four places beyond the 8 digits of the placeholder, so "1234-5678" fits with 9;
    // ShopServer::readJoin() decides what it accepts.
    code_->setInputMethodHints(Qt::ImhDigitsOnly);
    code_->setMaxLength(12);
    name_ = field(QStringLiteral("join_till_name"), QStringLiteral("ชื่อเครื่องนี้"),
                  QStringLiteral("เช่น หน้าร้าน 2"), column, form);
    name_->setText(QStringLiteral("เครื่องขาย"));
    name_->setMaxLength(60);

    error_ = new QLabel(form);
    error_->setObjectName(QStringLiteral("join_error"));
    error_->setWordWrap(true);
    // The text can come from an exception's message, so markup in it is shown as plain characters.
    error_->setTextFormat(Qt::PlainText);
    PosTheme::thai(PosTheme::color(PosColors::roseError), 14, 700).applyTo(error_);
    error_->hide();
    column->addWidget(error_);
    progress_ = new QLabel(form);
    progress_->setObjectName(QStringLiteral("join_progress"));
    PosTheme::thai(PosTheme::color(PosColors::slate), 14, 600).applyTo(progress_);
    progress_->hide();
    column->addWidget(progress_);
    submit_ = new PosButton(PosButtonKind::filled, QStringLiteral("เชื่อมต่อ"), form);
    submit_->setObjectName(QStringLiteral("join_submit"));
    submit_->setMinimumTouchSize({0, PosTheme::kControlHeight});
    submit_->setOnPressed([this] { submit(); });
    column->addWidget(submit_);
    column->addStretch(1);
    scroll->setWidget(content);
    content->setAutoFillBackground(false);

    PosChromeAppBarOptions bar;
    bar.onBack = [this] { ctx_->providers().read(appRouterProvider).go(kLoginPath); };
    auto* appBar = new PosChromeAppBar(QStringLiteral("เชื่อมต่อเซิร์ฟเวอร์ร้าน"), bar);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PosWorkspace(appBar, scroll, {}, this));
}

// isVisible() also needs the parents to be shown, so this is empty while the page itself is
// hidden, even after setError() has set a text.
QString JoinShopServerPage::errorText() const {
    return error_->isVisible() ? error_->text() : QString();
}

// The bad till name is recognised by its message, and that test has to stay ahead of the
// InvalidArgument one: a name error carrying that code would otherwise be shown as a bad address.
// Cloud codes not named here fall through to the unreachable line.
QString JoinShopServerPage::failureText(const std::exception& e) {
    if (const auto* arg = dynamic_cast<const platform::ArgumentError*>(&e)) return arg->message();
    if (const auto* cloud = dynamic_cast<const platform::CloudError*>(&e)) {
        if (cloud->is(platform::CloudErrorCode::PermissionDenied) ||
            cloud->message() == platform::PgCloudServer::badTillNameMessage())
            return cloud->message();
        if (cloud->is(platform::CloudErrorCode::InvalidArgument))
            return ShopServer::badAddressMessage();
    }
    if (dynamic_cast<const platform::StateError*>(&e))
        return QStringLiteral("เครื่องนี้ใช้คลาวด์อื่นอยู่ จึงเชื่อมต่อเซิร์ฟเวอร์ร้านไม่ได้");
    return ShopServer::unreachableMessage();
}

// Read-only fields, unlike disabled ones, keep their text selectable during a run. setBusy(false)
// clears and hides the progress line through the empty default argument.
void JoinShopServerPage::setBusy(bool busy, const QString& progress) {
    busy_ = busy;
    submit_->setEnabled(!busy);
    for (QLineEdit* e : {pairing_, address_, code_, name_}) e->setReadOnly(busy);
    progress_->setText(progress);
    progress_->setVisible(busy && !progress.isEmpty());
}

void JoinShopServerPage::setError(const QString& text) {
    error_->setText(text);
    error_->setVisible(!text.isEmpty());
}

void JoinShopServerPage::submit() {
    // submit() is public, so the disabled button alone would not stop a second run.
    if (busy_) return;
    setError(QString());
    // The texts are passed by value, so the run works on what was entered at this moment, and the
    // QPointer turns null if the page is deleted while the task waits.
    platform::detach(run(QPointer<JoinShopServerPage>(this), ctx_, pairing_->text(),
                         address_->text(), code_->text(), name_->text()),
                     QStringLiteral("shop server join"));
}

QCoro::Task<void> JoinShopServerPage::run(QPointer<JoinShopServerPage> self, EngineContext* ctx,
                                          QString pairing, QString address, QString code,
                                          QString name) {
    // A QCoro task starts running at once, so up to the first co_await this is still inside
    // submit() and self needs no check. A pairing text wins over the typed pair: "   " trims to
    // empty, so address and code are used; with other text both are ignored.
    ShopServerJoinTarget target;
    try {
        target = pairing.trimmed().isEmpty() ? ShopServer::readJoin(address, code)
                                             : ShopServer::readJoin(pairing, QString());
    } catch (const std::exception& e) {
        self->setError(failureText(e));
        co_return;
    }
    try {
        if (target.fingerprint.isEmpty()) {
            self->setBusy(true, QStringLiteral("กำลังอ่านใบรับรองของเซิร์ฟเวอร์…"));
            const QByteArray pem = co_await ShopServer::fetchCertificate(target.uri);
            if (!self) co_return;
            const QByteArray sha = ShopServer::certificateSha256(pem);
            // An empty hash leaves nothing to compare or pin. The catch below turns this error
            // into the unreachable line; "no certificate" itself is not displayed.
            if (sha.isEmpty())
                throw platform::CloudError(platform::CloudErrorCode::Unavailable,
                                           QStringLiteral("no certificate"));
            self->setBusy(true, QStringLiteral("รอตรวจลายนิ้วมือ…"));
            const bool same = co_await self->confirm_(self, ShopServer::fingerprintText(sha));
            if (!self) co_return;
            if (!same) {
                self->setBusy(false);
                self->setError(QStringLiteral("ลายนิ้วมือไม่ตรงกัน ไม่ได้เชื่อมต่อ กรุณาตรวจที่อยู่เซิร์ฟเวอร์"));
                co_return;
            }
            target.fingerprint = sha;
        }
        self->setBusy(true, QStringLiteral("กำลังเชื่อมต่อเซิร์ฟเวอร์ร้าน…"));
        const QString shop = co_await ShopServer::join(*ctx, target, name);
        // Leaving the page does not cancel join(): the task waits for its end and then skips the
        // notice and the move to login.
        if (!self) co_return;
        self->setBusy(false);
        // Without a messenger the join still counts and just the notice is left out.
        if (PosNoticeMessenger* notices = PosNotice::maybeOf(self)) {
            PosSnackBar bar;
            bar.text = QStringLiteral("เชื่อมต่อเซิร์ฟเวอร์ร้านแล้ว ร้าน ") + shop;
            notices->showSnackBar(bar);
        }
        ctx->providers().read(appRouterProvider).go(kLoginPath);
    } catch (const std::exception& e) {
        // Logged before the page check, so a failure is recorded even when the page has gone.
        platform::debugLog(
            QStringLiteral("shop server join failed (%1)").arg(platform::errorTypeName(e)));
        if (!self) co_return;
        self->setBusy(false);
        self->setError(failureText(e));
    }
}

void registerJoinShopServerPage(EngineContext& ctx) {
    registerRoutePage(ctx, QLatin1String(JoinShopServerPage::kRoute),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new JoinShopServerPage(engine);
                      });
}

}  // namespace korvanta
