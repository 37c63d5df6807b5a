/*
 * Shows how this device is tied to the shop's server and lets the owner make pairing codes, revoke
 * tills and leave the server. A load asks the server who this till is, showIdentity() decides from
 * that and the local state which parts are visible, and the till list is fetched only when the
 * owner's part is shown. Revoking and leaving ask first and then load again, so the page follows
 * the server's answer rather than its own guess. loading_ guards the load and busy_ the user's
 * actions. The coroutines hold the page by QPointer and test it after each wait.
 */
#include "app/features/admin/shop_server/shop_server_page.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include "app/core/cloud_bootstrap.h"
#include "app/core/routing/route_table.h"
#include "app/core/shop_server_session.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_question_dialog.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/features/admin/loyalty/loyalty_form_kit.h"
#include "app/features/admin/shop_server/shop_server_tills_model.h"
#include "app/services/payments/prompt_pay_qr.h"
#include "app/services/staff/staff_cells.h"
#include "platform/async/async.h"
#include "platform/cloud/cloud_error.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_backing.h"
#include "platform/router/router.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;

namespace {

constexpr int kQrPx = 220;

// Plain text, because some labels show names that come from the server or the stored link, and Qt
// would otherwise render markup found in them.
QLabel* line(const QString& name, int size, int weight, QRgb color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    PosTheme::thai(PosTheme::color(color), size, weight).applyTo(label);
    return label;
}

// What this device believes about its user. The server's own view is me->owner, and managing tills
// needs both.
bool localOwner(EngineContext& ctx) { return ctx.providers().read(isShopOwnerProvider); }

// Tells only a refusal for lack of rights apart; any other failure, cloud error or not, is
// reported as the server being out of reach. Callers log the type of the error, which the notice
// leaves out.
QString callFailedText(const std::exception& e) {
    if (const auto* cloud = dynamic_cast<const platform::CloudError*>(&e))
        if (cloud->is(platform::CloudErrorCode::PermissionDenied))
            return ShopServer::notOwnerMessage();
    return ShopServer::unreachableMessage();
}

}  // namespace

// Builds the text of the QR code: korvanta-pair:?host=…&port=…&code=…&fp=…, with the values
// percent-encoded as a query needs. A port of 5432 becomes port=5432, and a 32-byte fingerprint
// becomes 64 hex digits. The keys are a contract with the device that reads the code.
QString ShopServerPage::inviteText(const QString& host, int port, const QString& code,
                                   const QByteArray& fingerprint) {
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("host"), host);
    q.addQueryItem(QStringLiteral("port"), QString::number(port));
    q.addQueryItem(QStringLiteral("code"), code);
    q.addQueryItem(QStringLiteral("fp"), QString::fromLatin1(fingerprint.toHex()));
    return QStringLiteral("korvanta-pair:?") + q.toString(QUrl::FullyEncoded);
}

// Builds every part once; later changes only set texts and visibility. The labels stay empty until
// the first load reports back.
ShopServerPage::ShopServerPage(EngineContext& ctx, QWidget* parent) : QWidget(parent), ctx_(&ctx) {
    setObjectName(QStringLiteral("shop_server_page"));
    PosChromeAppBarOptions barOptions;
    barOptions.backgroundColor = PosTheme::color(PosColors::white);
    auto* bar = new PosChromeAppBar(QStringLiteral("เซิร์ฟเวอร์ร้าน"), barOptions);

    const LoyaltyFormColumn form = loyaltyFormColumn(QStringLiteral("shop_server_form"), nullptr);
    QWidget* host = form.host;
    QVBoxLayout* v = form.layout;
    v->addWidget(loyaltyHeading(QStringLiteral("เครื่องนี้"), host));
    host_ = line(QStringLiteral("shop_server_host"), 15, 500, PosColors::ink, host);
    shop_ = line(QStringLiteral("shop_server_shop"), 15, 500, PosColors::ink, host);
    tillName_ = line(QStringLiteral("shop_server_till_name"), 15, 500, PosColors::ink, host);
    state_ = line(QStringLiteral("shop_server_state"), 14, 700, PosColors::slate, host);
    for (QLabel* l : {host_, shop_, tillName_, state_}) v->addWidget(l);
    leave_ = new PosButton(PosButtonKind::outlined, QStringLiteral("ออกจากเซิร์ฟเวอร์ร้าน"), host);
    leave_->setObjectName(QStringLiteral("shop_server_leave"));
    leave_->setMinimumTouchSize({0, PosTheme::kControlHeight});
    leave_->setOnPressed([this] { leave(); });
    v->addWidget(leave_);

    v->addSpacing(12);
    v->addWidget(loyaltyHeading(QStringLiteral("เครื่องของร้าน"), host));
    // Stands in for ownerBox_: showIdentity() shows exactly one of the two.
    refused_ = line(QStringLiteral("shop_server_refused"), 14, 500, PosColors::slate, host);
    v->addWidget(refused_);
    ownerBox_ = new QWidget(host);
    auto* ov = new QVBoxLayout(ownerBox_);
    ov->setContentsMargins(0, 0, 0, 0);
    ov->setSpacing(8);
    makeCode_ = new PosButton(PosButtonKind::filled, QStringLiteral("สร้างรหัส"), ownerBox_);
    makeCode_->setObjectName(QStringLiteral("shop_server_make_code"));
    makeCode_->setMinimumTouchSize({0, PosTheme::kControlHeight});
    makeCode_->setOnPressed([this] { makeCode(); });
    ov->addWidget(makeCode_);
    codeBox_ = new QWidget(ownerBox_);
    auto* cv = new QVBoxLayout(codeBox_);
    cv->setContentsMargins(0, 4, 0, 4);
    QLabel* hint =
        line(QStringLiteral("shop_server_code_hint"), 13, 500, PosColors::slate, codeBox_);
    hint->setText(QStringLiteral("ให้เครื่องใหม่สแกน QR หรือกรอกที่อยู่เซิร์ฟเวอร์กับรหัสนี้ ใช้ได้ครั้งเดียว"));
    cv->addWidget(hint);
    code_ = line(QStringLiteral("shop_server_code"), 32, 800, PosColors::ink, codeBox_);
    code_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    expiry_ = line(QStringLiteral("shop_server_code_expiry"), 14, 500, PosColors::slate, codeBox_);
    qr_ = line(QStringLiteral("shop_server_code_qr"), 13, 500, PosColors::slate, codeBox_);
    cv->addWidget(code_);
    cv->addWidget(expiry_);
    cv->addWidget(qr_, 0, Qt::AlignLeft);
    // Stays hidden until a code has been made, as the labels inside have nothing to show before.
    codeBox_->hide();
    ov->addWidget(codeBox_);
    model_ = new ShopServerTillsModel(this);
    view_ = new ShopServerTillsView(ownerBox_);
    view_->setModel(model_);
    // Keeps room for four rows, so the list stays usable when the form gets little height.
    view_->setMinimumHeight(PosRowListView::framedRowHeight(ShopServerTillsView::kTileHeight) * 4);
    // Taps on other parts of a row do nothing.
    connect(view_, &PosRowListView::partTapped, this, [this](int row, int part) {
        if (part == ShopServerTillsView::kRevokePart) revoke(row);
    });
    ov->addWidget(view_, 1);
    v->addWidget(ownerBox_, 1);
    v->addStretch(1);

    PosWorkspaceOptions options;
    options.backgroundColor = PosTheme::color(PosColors::white);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PosWorkspace(bar, form.scroll, options));

    // A revocation can arrive while the page is open; loading again then hides the owner's part.
    ctx.providers().listen(shopServerRevokedProvider, this, [this] { reload(); });
    reload();
}

// Does nothing when no messenger is found for the page, so a notice must not be the only trace of
// a failure; the callers log theirs as well.
void ShopServerPage::notice(const QString& text) {
    if (PosNoticeMessenger* notices = PosNotice::maybeOf(this)) {
        PosSnackBar bar;
        bar.text = text;
        notices->showSnackBar(bar);
    }
}

// Sets all visibility on the page from four inputs: the stored link, the revoked flag, the local
// owner flag and me, which is empty when the server gave no identity. Called after the wait in
// runLoad(), so the first three are read fresh here.
void ShopServerPage::showIdentity(const std::optional<platform::PgTillIdentity>& me) {
    const std::optional<ShopServerLink> link = ShopServer::link(platform::dataDirectory());
    const bool revoked = ctx_->providers().read(shopServerRevokedProvider);
    const bool owner = localOwner(*ctx_);
    if (!link) {
        host_->setText(QStringLiteral("เครื่องนี้ไม่ได้เชื่อมต่อเซิร์ฟเวอร์ร้าน ทำงานแบบไม่ใช้คลาวด์"));
        shop_->clear();
        tillName_->clear();
        state_->clear();
    } else {
        host_->setText(QStringLiteral("เซิร์ฟเวอร์: ") + link->host + QLatin1Char(':') +
                       QString::number(link->port));
        shop_->setText(QStringLiteral("ร้าน: ") + (me ? me->shop : QStringLiteral("-")));
        tillName_->setText(QStringLiteral("ชื่อเครื่อง: ") +
                           (link->tillName.isEmpty() ? QStringLiteral("-") : link->tillName));
        // The order matters: a revoked till says so even if me is set, and only then does me
        // decide between connected and not reached.
        state_->setText(revoked ? QStringLiteral("เครื่องนี้ถูกเพิกถอนแล้ว ทำงานแบบไม่ใช้คลาวด์")
                        : me    ? QStringLiteral("เชื่อมต่ออยู่")
                                : QStringLiteral("ยังติดต่อเซิร์ฟเวอร์ร้านไม่ได้"));
        PosTheme::thai(PosTheme::color(revoked ? PosColors::roseError : PosColors::slate), 14, 700)
            .applyTo(state_);
    }
    for (QLabel* l : {shop_, tillName_, state_}) l->setVisible(link.has_value());
    // Needs the local owner only, not the server's answer, so a till that is revoked or can't
    // reach its server can still be taken off it.
    leave_->setVisible(link && owner);
    // All four must hold. An owner on this device whose till the server doesn't count as the
    // owner's sees the refusal text instead.
    const bool manages = owner && me && me->owner && !revoked;
    ownerBox_->setVisible(manages);
    refused_->setVisible(!manages);
    refused_->setText(link && !revoked ? ShopServer::notOwnerMessage()
                                       : QStringLiteral("ต้องเชื่อมต่อเซิร์ฟเวอร์ร้านก่อน"));
}

// One load at a time: a call during a running load is dropped, not queued.
void ShopServerPage::reload() {
    if (loading_) return;
    platform::detach(runLoad(QPointer<ShopServerPage>(this), ctx_),
                     QStringLiteral("shop server page load"));
}

QCoro::Task<void> ShopServerPage::runLoad(QPointer<ShopServerPage> self, EngineContext* ctx) {
    self->loading_ = true;
    const std::optional<platform::PgTillIdentity> me = co_await ShopServer::whoAmI(*ctx);
    if (!self) co_return;
    self->showIdentity(me);
    // showIdentity() shows the box only when me is set, and that is what allows me->login to be
    // read below. Showing the box under other conditions would break this.
    if (self->ownerBox_->isVisible()) {
        platform::PgCloudServer* server = ShopServer::server(*ctx);
        try {
            std::vector<platform::PgTillEntry> tills = co_await server->listTills();
            if (!self) co_return;
            self->model_->setTills(std::move(tills), me->login);
        } catch (const std::exception& e) {
            // The model isn't touched on failure, so the rows of the last successful load remain.
            platform::debugLog(QStringLiteral("shop server tills not listed (%1)")
                                   .arg(platform::errorTypeName(e)));
            if (!self) co_return;
            self->notice(callFailedText(e));
        }
    }
    self->loading_ = false;
}

void ShopServerPage::makeCode() {
    if (busy_) return;
    platform::detach(runMakeCode(QPointer<ShopServerPage>(this), ctx_),
                     QStringLiteral("shop server code"));
}

// Asks the server for a one-time code and fills the code box with the code, its expiry and, when
// the server's certificate is on this device, a QR code. The server and the owner flag are tested
// before busy_ is set, so the early exit leaves nothing to undo.
QCoro::Task<void> ShopServerPage::runMakeCode(QPointer<ShopServerPage> self, EngineContext* ctx) {
    platform::PgCloudServer* server = ShopServer::server(*ctx);
    if (!server || !localOwner(*ctx)) co_return;
    self->busy_ = true;
    self->makeCode_->setEnabled(false);
    try {
        const platform::PgPairingCode made = co_await server->makePairingCode(false);
        if (!self) co_return;
        // The space is for reading only: ABCD2345 is shown as ABCD 2345. The QR text gets
        // made.code without it.
        self->code_->setText(made.code.left(4) + QLatin1Char(' ') + made.code.mid(4));
        // Converted to local time first, since the time is shown without a zone.
        self->expiry_->setText(
            QStringLiteral("ใช้ได้ถึง ") +
            QLocale(QStringLiteral("th"))
                .toString(made.expiresAt.toLocal().toQDateTime(), QStringLiteral("HH:mm")) +
            QStringLiteral(" น."));
        const std::optional<ShopServerLink> link = ShopServer::link(platform::dataDirectory());
        QByteArray fingerprint;
        // A fingerprint is taken only for a pinned link with a readable certificate file;
        // otherwise it stays empty and the test below picks the text instead. At most 65,536 bytes
        // are read, so an unexpectedly large file can't fill the memory.
        if (link && link->pinned) {
            QFile root(QDir(platform::dataDirectory())
                           .filePath(QLatin1String(ShopServer::kCertificateFile)));
            if (root.open(QIODevice::ReadOnly))
                fingerprint = ShopServer::certificateSha256(root.read(64 * 1024));
        }
        // A SHA-256 digest is 32 bytes long, so any other length means there is no usable
        // fingerprint. The QR code is then left out and the new device has to be given the address
        // and code by hand.
        if (link && fingerprint.size() == 32) {
            const QByteArray png = PromptPayQr::toPng(
                inviteText(link->host, link->port, made.code, fingerprint), kQrPx);
            QPixmap pixmap;
            pixmap.loadFromData(png, "PNG");
            // QLabel holds either a pixmap or a text, so setting one here clears what an earlier
            // code left in the label.
            self->qr_->setPixmap(
                pixmap.scaled(kQrPx, kQrPx, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        } else {
            self->qr_->setText(
                QStringLiteral("ไม่มี QR: เครื่องนี้ไม่ได้เก็บใบรับรองของเซิร์ฟเวอร์ไว้ ให้กรอกที่อยู่และรหัสแทน"));
        }
        self->codeBox_->show();
    } catch (const std::exception& e) {
        platform::debugLog(
            QStringLiteral("pairing code not made (%1)").arg(platform::errorTypeName(e)));
        if (!self) co_return;
        self->notice(callFailedText(e));
    }
    // Reached after success and after a failed call alike, so the button can be used again in both
    // cases.
    self->busy_ = false;
    self->makeCode_->setEnabled(true);
}

// The row comes from a tap and is checked against the model before use. The revocable role is
// asked here again because a tap reports only row and part, not whether revoking is allowed for
// that till.
void ShopServerPage::revoke(int row) {
    if (busy_ || row < 0 || row >= int(model_->tills().size())) return;
    // Copied, because a load may replace the model's list while the question is open. The till is
    // then revoked by login and not by row, which could mean another till by that time.
    const platform::PgTillEntry till = model_->tills()[size_t(row)];
    if (!model_->index(row).data(ShopServerTillsModel::RevocableRole).toBool()) return;
    platform::detach(runRevoke(QPointer<ShopServerPage>(this), ctx_, till.login, till.name),
                     QStringLiteral("shop server revoke"));
}

// busy_ covers the question, so a second tap can't open another one. Once it is answered the flag
// is cleared, and the server call follows only on a clear yes.
QCoro::Task<void> ShopServerPage::runRevoke(QPointer<ShopServerPage> self, EngineContext* ctx,
                                            QString login, QString name) {
    self->busy_ = true;
    const platform::RouteResult answer = co_await showFormDialog(self, [name] {
        return posQuestionDialog(QStringLiteral("shop-server-revoke"),
                                 QStringLiteral("เพิกถอน ") + name + QStringLiteral("?"),
                                 QStringLiteral("เครื่องนั้นจะใช้คลาวด์ของร้านไม่ได้ทันที ข้อมูลในเครื่องนั้นยังอยู่"),
                                 QStringLiteral("ยกเลิก"), QStringLiteral("เพิกถอน"));
    });
    if (!self) co_return;
    self->busy_ = false;
    // An empty answer, as from a dialog closed without a choice, differs from true just as false
    // does, so both stop here.
    if (platform::resultAs<bool>(answer) != true) co_return;
    // Fetched only after the question, because the link or the owner may have changed while it was
    // open.
    platform::PgCloudServer* server = ShopServer::server(*ctx);
    if (!server || !localOwner(*ctx)) co_return;
    try {
        co_await server->revokeTill(login);
        if (!self) co_return;
        self->notice(QStringLiteral("เพิกถอน ") + name + QStringLiteral(" แล้ว"));
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("till not revoked (%1)").arg(platform::errorTypeName(e)));
        if (!self) co_return;
        self->notice(callFailedText(e));
    }
    // Runs after a failure too: the list may be out of date then, and a fresh one shows where
    // things stand.
    self->reload();
}

void ShopServerPage::leave() {
    if (busy_ || !localOwner(*ctx_)) return;
    platform::detach(runLeave(QPointer<ShopServerPage>(this), ctx_),
                     QStringLiteral("shop server leave"));
}

// Asks, leaves and loads again. The load then finds the link gone and shows the page of an
// unconnected device, or still finds it when leaving failed.
QCoro::Task<void> ShopServerPage::runLeave(QPointer<ShopServerPage> self, EngineContext* ctx) {
    self->busy_ = true;
    const platform::RouteResult answer = co_await showFormDialog(self, [] {
        return posQuestionDialog(QStringLiteral("shop-server-leave"),
                                 QStringLiteral("ออกจากเซิร์ฟเวอร์ร้าน?"),
                                 QStringLiteral("เครื่องนี้จะทำงานแบบไม่ใช้คลาวด์ ข้อมูลในเครื่องยังอยู่ "
                                                "เชื่อมต่อใหม่ได้ด้วยรหัสจับคู่"),
                                 QStringLiteral("ยกเลิก"), QStringLiteral("ออกจากเซิร์ฟเวอร์"));
    });
    if (!self) co_return;
    self->busy_ = false;
    if (platform::resultAs<bool>(answer) != true) co_return;
    try {
        co_await ShopServer::leave(*ctx);
        if (!self) co_return;
        self->notice(QStringLiteral("ออกจากเซิร์ฟเวอร์ร้านแล้ว เครื่องนี้ทำงานแบบไม่ใช้คลาวด์"));
    } catch (const std::exception& e) {
        platform::debugLog(
            QStringLiteral("shop server not left (%1)").arg(platform::errorTypeName(e)));
        if (!self) co_return;
        self->notice(QStringLiteral("ออกจากเซิร์ฟเวอร์ร้านไม่สำเร็จ กรุณาลองอีกครั้ง"));
    }
    self->reload();
}

// The engine handed to the builder is used, not the ctx of this call, so the lambda captures
// nothing that could go out of scope.
void registerShopServerPage(EngineContext& ctx) {
    registerRoutePage(ctx, QStringLiteral("/admin/settings/shop-server"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new ShopServerPage(engine);
                      });
}

}  // namespace korvanta
