/*
 * Shows a visitor a shop's shared tax data once the right password is given, and saves its CSV
 * files. A share comes in by the link's token, through load() and runLoad(), or from a picked JSON
 * file, through runOpenPack(). It then waits in share_ until unlock() and runUnlock() set
 * unlocked_. The page's flags, share_ and message_ decide what is shown, and rebuild() makes a
 * fresh body from them, so code that changes them calls it afterwards. The slow steps are detached
 * coroutines that hold the page by QPointer and test it again after an await before they touch it.
 */
#include "app/features/share/accounting_share_viewer_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/cloud_bootstrap.h"
#include "app/core/routing/route_table.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/platform_io.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_spinner.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/ui_time.h"
#include "app/services/tax/accounting_share_store.h"
#include "platform/async/async.h"
#include "platform/cloud/pg/pg_public_door.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/router/route_match.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::DateTime;
using platform::EngineContext;

namespace {

// The shop server's public door, when the program is connected to one.
std::shared_ptr<platform::PgPublicDoor> publicDoorOf(EngineContext& ctx) {
    CloudClient* client = cloudClient(ctx);
    // A null door, from a missing client or from a client without one, sends the callers to
    // AccountingShareStore instead.
    return client ? client->publicDoor : nullptr;
}

constexpr auto kUploadIcon = MaterialIcon(0xE2C6);
constexpr auto kDownloadIcon = MaterialIcon(0xE2C4);
const QColor kRed(0xB9, 0x1C, 0x1C);
constexpr int kNoticeMs = 4000;
constexpr int kBodyWidth = 460;

// Turns the moment into local time first. Day and month carry no leading zero, so 5 March 2025 at
// 14:07 reads 5/3/2025 14:07.
QString dateTimeText(const DateTime& at) {
    return QLocale(QStringLiteral("th"))
        .toString(at.toLocal().toQDateTime(), QStringLiteral("d/M/yyyy HH:mm"));
}

// Every text of a share may come from a file anyone wrote: never markup.
QLabel* plainLabel(const QString& text, const QString& name, QRgb color, int size, int weight,
                   QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // QLabel's default AutoText guesses the format from the content, so a shop name or note that
    // looks like HTML would be rendered instead of shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    PosTheme::thai(PosTheme::color(color), size, weight).applyTo(label);
    return label;
}

// Gives the visitor a platform::Error's own message. Any other exception gets the general
// invalid-share text, and only its type name goes to the log under the given label.
QString failureText(const std::exception& e, const char* label) {
    if (const auto* err = dynamic_cast<const platform::Error*>(&e)) return err->message();
    platform::debugLog(QLatin1String(label) + QStringLiteral(" failed: ") +
                       platform::errorTypeName(e));
    return AccountingShareStore::invalidShareMessage();
}

// The window's style sheet would paint a glyph in the text colour.
QLabel* iconLabel(MaterialIcon icon, const QColor& color, int size) {
    QLabel* label = materialIconLabel(icon, color, size);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    return label;
}

// A tile of one CSV file: download icon, title, "Export CSV", an arrow.
class ExportTile : public QAbstractButton {
public:
    ExportTile(const QString& title, const QString& name, std::function<void()> tapped,
               QWidget* parent)
        : QAbstractButton(parent) {
        setObjectName(name);
        // paintEvent() never draws this text, the labels do. It still gives the button its name
        // for accessibility tools.
        setText(title);
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(64);
        // Makes Qt repaint the tile when the pointer enters or leaves, which paintEvent() needs
        // because it picks the fill by underMouse().
        setAttribute(Qt::WA_Hover);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 10, 14, 10);
        row->addWidget(iconLabel(kDownloadIcon, PosTheme::color(PosColors::crimson), 24));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(plainLabel(title, QString(), PosColors::ink, 15, 700, this));
        texts->addWidget(
            plainLabel(QStringLiteral("Export CSV"), QString(), PosColors::slate, 12, 400, this));
        row->addLayout(texts, 1);
        row->addWidget(
            iconLabel(MaterialIcon::chevronRight, PosTheme::color(PosColors::slate), 22));
        // Lets clicks on the texts and icons fall through to the button. It has to come after the
        // labels are added, since the layout makes the icon labels children of the tile and
        // findChildren() sees only children.
        for (QLabel* l : findChildren<QLabel*>()) l->setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(this, &QAbstractButton::clicked, this, std::move(tapped));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(PosTheme::color(PosColors::line), 1));
        p.setBrush(QColor(underMouse() ? 0xFFF7F9FC : 0xFFFFFFFF));
        // A pen 1 wide is centred on its path. Moving the path in by half a pixel keeps the border
        // inside the widget: at width 100 it runs from 0.5 to 99.5 and covers whole pixels.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
};

}  // namespace

AccountingShareViewerPage::AccountingShareViewerPage(EngineContext& ctx,
                                                     std::optional<QString> token, QWidget* parent)
    : QWidget(parent), ctx_(&ctx), token_(std::move(token)) {
    setObjectName(QStringLiteral("accounting_share_viewer_page"));
    password_ = new QLineEdit(this);
    password_->setObjectName(QStringLiteral("share_viewer_password"));
    password_->setAccessibleName(QStringLiteral("รหัสผ่านจากร้าน"));
    password_->setPlaceholderText(QStringLiteral("รหัสผ่านจากร้าน"));
    password_->setEchoMode(QLineEdit::Password);
    password_->setMinimumHeight(PosTheme::kControlHeight);
    password_->hide();
    // Return works even while the unlock button has no handler, so unlock() itself has to turn
    // away a call without a share or during a running check.
    connect(password_, &QLineEdit::returnPressed, this, [this] { unlock(); });

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    content_ = new QWidget(scroll);
    content_->setAutoFillBackground(false);
    contentLayout_ = new QVBoxLayout(content_);
    contentLayout_->setContentsMargins(20, 24, 20, 24);
    scroll->setWidget(content_);

    auto* bar = new PosChromeAppBar(QStringLiteral("ข้อมูลภาษีสำหรับสำนักงานบัญชี"));
    bar->backButton()->hide();
    // A public page: no workspace, which the management hub would frame.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, PosTheme::color(PosColors::page));
    setPalette(palette);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(scroll, 1);
    // Comes last because rebuild() uses password_, content_ and contentLayout_. With no share yet
    // it shows the lock body; the fetch waits for the first show.
    rebuild();
}

void AccountingShareViewerPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A page can be shown many times, but only the first show starts a load. The zero timer lets
    // the show event finish before load() replaces the body.
    if (started_) return;
    started_ = true;
    QTimer::singleShot(0, this, [self = QPointer<AccountingShareViewerPage>(this)] {
        if (self) self->load();
    });
}

void AccountingShareViewerPage::notice(const QString& text) {
    // With no messenger found for this page the notice is dropped silently.
    if (PosNoticeMessenger* m = PosNotice::maybeOf(this)) {
        PosSnackBar bar;
        bar.text = text;
        bar.durationMs = kNoticeMs;
        m->showSnackBar(bar);
    }
}

void AccountingShareViewerPage::rebuild() {
    // The field outlives the bodies: what was typed stays.
    password_->setParent(this);
    // Taking the field back to the page first is what saves it: as a child of the old lock body it
    // would be deleted along with that body. It stays hidden unless lockBody() adopts it again.
    password_->hide();
    while (QLayoutItem* item = contentLayout_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            // A rebuild can start from a click on a button inside this very body, so the widget is
            // hidden now and deleted later, when its handler has returned. Deleting the layout
            // item does not delete the widget.
            w->deleteLater();
        }
        delete item;
    }
    QWidget* body = nullptr;
    // Loading wins over everything else. The lock body covers both a missing share and a locked
    // one, so unlockedBody() runs only when share_ holds a value.
    if (loading_) {
        body = new PosSpinner(PosTheme::color(PosColors::crimson), 32, content_);
        body->setObjectName(QStringLiteral("share_viewer_loading"));
    } else if (!unlocked_ || !share_) {
        body = lockBody();
    } else {
        body = unlockedBody();
    }
    // Spare height is split 1 to 2, so the body sits above the middle: with 300 pixels to spare,
    // 100 go above and 200 below.
    contentLayout_->addStretch(1);
    contentLayout_->addWidget(body, 0, Qt::AlignHCenter);
    contentLayout_->addStretch(2);
}

QWidget* AccountingShareViewerPage::lockBody() {
    auto* body = new QWidget(content_);
    body->setObjectName(QStringLiteral("share_viewer_lock"));
    body->setMaximumWidth(kBodyWidth);
    // Together with the maximum this keeps the body between 300 and 460 wide.
    body->setMinimumWidth(qMin(kBodyWidth, 300));
    auto* column = new QVBoxLayout(body);
    column->setSpacing(12);
    column->addWidget(
        materialIconLabel(MaterialIcon::lock, PosTheme::color(PosColors::crimson), 48, body), 0,
        Qt::AlignHCenter);
    QString heading = QStringLiteral("เปิดลิงก์จากร้าน หรือเปิดไฟล์แชร์");
    if (share_)
        heading = share_->shopName.isEmpty() ? QStringLiteral("ร้าน")
                                             : QStringLiteral("ร้าน ") + share_->shopName;
    auto* title =
        plainLabel(heading, QStringLiteral("share_viewer_heading"), PosColors::ink, 20, 800, body);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    if (share_) {
        // The status is worked out from the clock at this rebuild and does not change by itself as
        // time passes.
        auto* status =
            plainLabel(QStringLiteral("สถานะ: ") + share_->statusLabel(ctx_->clock().now()),
                       QStringLiteral("share_viewer_status"), PosColors::slate, 14, 600, body);
        status->setAlignment(Qt::AlignCenter);
        column->addWidget(status);
    }
    column->addWidget(
        plainLabel(QStringLiteral("รหัสผ่านจากร้าน"), QString(), PosColors::slate, 13, 600, body));
    password_->setParent(body);
    password_->show();
    column->addWidget(password_);
    if (message_) {
        auto* message = plainLabel(*message_, QStringLiteral("share_viewer_message"),
                                   PosColors::ink, 14, 600, body);
        message->setStyleSheet(QStringLiteral("color: %1;").arg(kRed.name()));
        column->addWidget(message);
    }
    QPointer<AccountingShareViewerPage> self(this);
    auto* enter = new PosButton(
        PosButtonKind::filled,
        unlocking_ ? QStringLiteral("กำลังตรวจรหัสผ่าน…") : QStringLiteral("เข้าดูข้อมูล"), body);
    enter->setObjectName(QStringLiteral("share_viewer_unlock"));
    enter->setFixedHeight(52);
    enter->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The button gets work only when there is a share to check and no check is running. Each
    // change to either is followed by a rebuild, which sets this anew.
    if (share_ && !unlocking_)
        enter->setOnPressed([self] {
            if (self) self->unlock();
        });
    else
        enter->setOnPressed({});
    column->addWidget(enter);
    auto* open = new PosButton(PosButtonKind::outlined, QStringLiteral("เปิดไฟล์แชร์ (.json)"), body);
    open->setObjectName(QStringLiteral("share_viewer_open_pack"));
    open->setMaterialIcon(kUploadIcon, 20);
    open->setOnPressed([self] {
        if (self) self->openPack();
    });
    column->addWidget(open);
    auto* again = new PosButton(PosButtonKind::text, QStringLiteral("ลองโหลดลิงก์อีกครั้ง"), body);
    again->setObjectName(QStringLiteral("share_viewer_reload"));
    again->setOnPressed([self] {
        if (self) self->load();
    });
    column->addWidget(again, 0, Qt::AlignHCenter);
    return body;
}

QWidget* AccountingShareViewerPage::unlockedBody() {
    // The reference serves only while the body is built. The tiles keep just their ExportKind, and
    // exportFile() reads share_ again at the click.
    const AccountingShare& s = *share_;
    auto* body = new QWidget(content_);
    body->setObjectName(QStringLiteral("share_viewer_unlocked"));
    body->setMaximumWidth(kBodyWidth);
    body->setMinimumWidth(qMin(kBodyWidth, 300));
    auto* column = new QVBoxLayout(body);
    column->setSpacing(10);
    column->addWidget(plainLabel(s.shopName.isEmpty() ? QStringLiteral("ข้อมูลภาษีร้าน") : s.shopName,
                                 QStringLiteral("share_viewer_shop"), PosColors::ink, 20, 800,
                                 body));
    if (!s.taxId.isEmpty())
        column->addWidget(plainLabel(QStringLiteral("เลขผู้เสียภาษี ") + s.taxId,
                                     QStringLiteral("share_viewer_tax_id"), PosColors::slate, 14,
                                     400, body));
    column->addWidget(plainLabel(QStringLiteral("ลิงก์หมดอายุ ") + dateTimeText(s.expiresAt),
                                 QStringLiteral("share_viewer_expires"), PosColors::slate, 14, 400,
                                 body));
    if (!s.note.isEmpty())
        column->addWidget(
            plainLabel(s.note, QStringLiteral("share_viewer_note"), PosColors::ink, 14, 400, body));
    QPointer<AccountingShareViewerPage> self(this);
    const auto tile = [&](const QString& title, const char* name, ExportKind kind) {
        column->addWidget(new ExportTile(
            title, QString::fromLatin1(name),
            [self, kind] {
                if (self) self->exportFile(kind);
            },
            body));
    };
    // A tile needs both its include flag and a filled CSV. With includeSalesTax set, receipts
    // present and lines empty, only the receipts tile of the two sales tiles appears.
    if (s.includeSalesTax && !s.salesReceiptsCsv.isEmpty())
        tile(QStringLiteral("ภาษีขาย · สรุปตามใบเสร็จ"), "share_export_receipts",
             ExportKind::receipts);
    if (s.includeSalesTax && !s.salesLinesCsv.isEmpty())
        tile(QStringLiteral("ภาษีขาย · รายละเอียดรายการ"), "share_export_lines", ExportKind::lines);
    if (s.includePurchaseTax && !s.purchaseTaxCsv.isEmpty())
        tile(QStringLiteral("ภาษีซื้อ"), "share_export_purchase", ExportKind::purchase);
    if (s.salesReceiptsCsv.isEmpty() && s.salesLinesCsv.isEmpty() && s.purchaseTaxCsv.isEmpty())
        column->addWidget(plainLabel(QStringLiteral("ไม่มีไฟล์ในลิงก์นี้"),
                                     QStringLiteral("share_viewer_no_files"), PosColors::slate, 14,
                                     600, body));
    return body;
}

// ---- load --------------------------------------------------------------------

void AccountingShareViewerPage::load() {
    const QString token = token_.value_or(QString()).trimmed();
    // A page without a token, or with a blank one, has nothing to fetch. It clears the message and
    // keeps any share already opened from a file.
    if (token.isEmpty()) {
        loading_ = false;
        message_.reset();
        rebuild();
        return;
    }
    // Set and drawn before the coroutine starts, so the spinner replaces the body that holds the
    // reload button while the fetch runs.
    loading_ = true;
    message_.reset();
    rebuild();
    platform::detach(runLoad(QPointer<AccountingShareViewerPage>(this), token),
                     QStringLiteral("share viewer load"));
}

QCoro::Task<void> AccountingShareViewerPage::runLoad(QPointer<AccountingShareViewerPage> self,
                                                     QString token) {
    // Taken before the first await, because the context is used after it, when the page may
    // already be gone. The context therefore has to outlive the fetch.
    EngineContext* ctx = self->ctx_;
    std::optional<AccountingShare> found;
    bool unreachable = false;
    if (const std::shared_ptr<platform::PgPublicDoor> door = publicDoorOf(*ctx)) {
        // A shop server gives the share without what only its password opens.
        try {
            const std::optional<platform::Json> body = co_await door->share(token);
            // No body means the server answered but has no such share, which leads to the
            // not-found text. An exception means it could not be asked and sets unreachable
            // instead.
            if (body) found = AccountingShare::fromJson(*body, ctx->clock().now());
        } catch (...) {
            unreachable = true;
            platform::debugLog(QStringLiteral("share viewer public read failed: ") +
                               platform::errorTypeName(std::current_exception()));
        }
    } else {
        AccountingShareStore& store = ctx->providers().read(accountingShareStoreProvider);
        found = co_await store.fetchForViewer(token);
    }
    if (!self) co_return;
    self->loading_ = false;
    self->share_ = found;
    // Tested before the not-found case, because found is empty in both and the visitor should hear
    // which one it was.
    if (unreachable)
        self->message_ = QStringLiteral("ติดต่อเซิร์ฟเวอร์ร้านไม่ได้ กรุณาลองใหม่อีกครั้ง");
    else if (!found)
        self->message_ = QStringLiteral(
            "ไม่พบลิงก์นี้ — อาจถูกลบ หรือยังไม่ได้เผยแพร่คลาวด์\n"
            "ถ้าได้ไฟล์ .json จากร้าน ให้กด “เปิดไฟล์แชร์”");
    self->rebuild();
}

// ---- unlock ------------------------------------------------------------------

void AccountingShareViewerPage::unlock() {
    if (!share_ || unlocking_) return;
    const DateTime now = ctx_->clock().now();
    std::optional<QString> refusal;
    // These refusals need no password, so they come before the slow check. The first match wins: a
    // share both revoked and expired is reported as revoked.
    if (share_->revokedAt)
        refusal = QStringLiteral("ร้านลบลิงก์นี้แล้ว");
    else if (share_->isExpired(now))
        refusal = QStringLiteral("ลิงก์หมดอายุแล้ว");
    else if (share_->isBeforeSend(now))
        refusal = QStringLiteral("ยังไม่ถึงวันส่งข้อมูล (") + dateTimeText(share_->sendAt) + u')';
    if (refusal) {
        message_ = refusal;
        rebuild();
        return;
    }
    // Set before the rebuild, so the button loses its handler and shows the checking text, and a
    // second Return stops at the guard above.
    unlocking_ = true;
    rebuild();
    platform::detach(
        runUnlock(QPointer<AccountingShareViewerPage>(this), *share_, password_->text()),
        QStringLiteral("share viewer unlock"));
}

QCoro::Task<void> AccountingShareViewerPage::runUnlock(QPointer<AccountingShareViewerPage> self,
                                                       AccountingShare share, QString password) {
    AccountingShareStore& store = self->ctx_->providers().read(accountingShareStoreProvider);
    std::optional<AccountingShare> opened;
    std::optional<QString> failure;
    try {
        // Checking the password and opening derive one key on a worker.
        const std::shared_ptr<platform::PgPublicDoor> door = publicDoorOf(*self->ctx_);
        // Picks one of three ways. A share that carries its password hash is opened here, even
        // when a door exists. Without a hash, the door is asked for the locked part, and with no
        // door the store fetches it.
        if (!share.passwordHash.isEmpty()) {
            opened = co_await AccountingShareStore::openShareOnWorker(share, password);
        } else if (door) {
            // The server is sent the token and a proof made from the password and the share's
            // salt, not the password itself. An empty proof skips the call.
            const QString proof =
                co_await AccountingShareStore::passwordProofOnWorker(password, share.passwordSalt);
            const platform::PgPublicDoor::Unlocked answer =
                proof.isEmpty() ? platform::PgPublicDoor::Unlocked{}
                                : co_await door->shareUnlocked(share.token, proof);
            if (answer.status == platform::PgPublicDoor::Unlock::limited)
                failure = QStringLiteral("ใส่รหัสผ่านผิดหลายครั้ง กรุณารอสักครู่แล้วลองใหม่");
            else if (answer.share && self)
                opened = co_await AccountingShareStore::openShareOnWorker(
                    AccountingShare::fromJson(*answer.share, self->ctx_->clock().now()), password);
        } else {
            opened = co_await store.fetchUnlockedForViewer(share, password);
        }
        // Nothing opened and no other reason given counts as a wrong password.
        if (!opened && !failure) failure = QStringLiteral("รหัสผ่านไม่ถูกต้อง");
    } catch (const std::exception& e) {
        failure = failureText(e, "share viewer unlock");
    }
    if (!self) co_return;
    self->unlocking_ = false;
    // A failure leaves share_ and unlocked_ alone, so the visitor can try again on the same share.
    if (failure) {
        self->message_ = failure;
    } else {
        self->share_ = opened;
        self->unlocked_ = true;
        self->message_.reset();
    }
    self->rebuild();
}

// ---- share file --------------------------------------------------------------

void AccountingShareViewerPage::openPack() {
    platform::detach(runOpenPack(QPointer<AccountingShareViewerPage>(this)),
                     QStringLiteral("share viewer open pack"));
}

QCoro::Task<void> AccountingShareViewerPage::runOpenPack(QPointer<AccountingShareViewerPage> self) {
    EngineContext* ctx = self->ctx_;
    try {
        const std::optional<QString> text =
            co_await pickTextFile(self, {QStringLiteral("ไฟล์แชร์ (*.json)")});
        // A cancelled picker or a blank file ends here without a notice.
        if (!self || !text || text->trimmed().isEmpty()) co_return;
        platform::Json parsed;
        try {
            parsed = platform::jsonParse(*text);
        } catch (const std::exception&) {
            // Trades the parser's exception for the same error a non-object gives below, so both
            // are reported alike. A file holding only a list such as [1, 2] parses but is still
            // refused.
            throw platform::StateError(QStringLiteral("รูปแบบไฟล์ไม่ถูกต้อง"));
        }
        if (!parsed.is_object()) throw platform::StateError(QStringLiteral("รูปแบบไฟล์ไม่ถูกต้อง"));
        const AccountingShare share = AccountingShare::fromJson(parsed, ctx->clock().now());
        // The import comes before the page's state changes: if it throws, the page keeps the share
        // it had.
        co_await ctx->providers().read(accountingShareStoreProvider).importSharePack(share);
        if (!self) co_return;
        self->share_ = share;
        // The file's share starts locked, even if another one was open before.
        self->unlocked_ = false;
        self->loading_ = false;
        self->message_.reset();
        self->rebuild();
    } catch (const std::exception& e) {
        const QString message =
            QStringLiteral("เปิดไฟล์ไม่สำเร็จ: ") + failureText(e, "share pack open");
        if (self) self->notice(message);
    }
}

// ---- export ------------------------------------------------------------------

void AccountingShareViewerPage::exportFile(ExportKind kind) {
    if (!share_ || !unlocked_) return;
    // Purchase tax is the starting choice, and the two sales kinds replace both name and text. A
    // new ExportKind without its own branch would export the purchase file.
    QString name = QStringLiteral("korvanta-purchase-tax.csv");
    QString text = share_->purchaseTaxCsv;
    if (kind == ExportKind::receipts) {
        name = QStringLiteral("korvanta-sales-tax-receipts.csv");
        text = share_->salesReceiptsCsv;
    } else if (kind == ExportKind::lines) {
        name = QStringLiteral("korvanta-sales-tax-lines.csv");
        text = share_->salesLinesCsv;
    }
    // Stricter than the tiles' test: a CSV of only line breaks is not empty and gets a tile, but
    // is refused here.
    if (text.trimmed().isEmpty()) {
        notice(QStringLiteral("ไม่มีไฟล์ประเภทนี้ในลิงก์"));
        return;
    }
    platform::detach(runExport(QPointer<AccountingShareViewerPage>(this), name, text),
                     QStringLiteral("share viewer export"));
}

QCoro::Task<void> AccountingShareViewerPage::runExport(QPointer<AccountingShareViewerPage> self,
                                                       QString name, QString text) {
    try {
        co_await downloadTextFile(self, name, text);
    } catch (const std::exception& e) {
        const QString message = failureText(e, "share viewer export");
        // The page may have closed during the download, and then the failure has nowhere to show.
        if (self) self->notice(message);
    }
}

void registerAccountingShareViewerPage(EngineContext& ctx) {
    // The token comes from the path: /share/tax/abc opens the page with abc and load() looks it
    // up. The route below passes none, so that page waits for a share file.
    registerRoutePage(ctx, QStringLiteral("/share/tax/:token"),
                      [](EngineContext& engine, const platform::RouterState& state) -> QWidget* {
                          return new AccountingShareViewerPage(engine,
                                                               state.pathParameter("token"));
                      });
    registerRoutePage(ctx, QStringLiteral("/share/tax"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new AccountingShareViewerPage(engine, std::nullopt);
                      });
}

}  // namespace korvanta
