/*
 * Shows a shop's accounting shares as cards and lets the user make, hand out, export and revoke
 * them. AccountingSharePage redraws from the share store whenever the session or the store
 * changes; its cards hold copies of the shares and call back into the page. Creating or
 * supplementing a share opens CreateShareDialog, whose finished share comes back as the route
 * result and is then shown in ShareCreatedDialog. Slow actions run as detached static coroutines
 * that hold their widget through a QPointer, so a widget must be checked again after an await
 * before it is touched.
 */
#include "app/features/admin/tax/accounting_share_page.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "app/core/providers/app_cells.h"
#include "app/core/routing/route_table.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/ui/demo_feature_notice.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/platform_io.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_form_page.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_period_dialogs.h"
#include "app/core/ui/pos_question_dialog.h"
#include "app/core/ui/pos_spinner.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/core/ui/ui_time.h"
#include "app/domain/build_settings.h"
#include "app/services/routing/app_router_cell.h"
#include "app/services/sync/sale_history_rows.h"
#include "app/services/sync/sale_queue_provider.h"
#include "app/services/tax/accounting_share_store.h"
#include "app/services/tax/purchase_tax_cells.h"
#include "platform/async/async.h"
#include "platform/async/workers.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/router/route.h"
#include "platform/router/router.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::DateTime;
using platform::EngineContext;
using platform::RouteResult;

namespace {

constexpr auto kLinkIcon = MaterialIcon(0xE157);
constexpr auto kSyncIcon = MaterialIcon(0xE627);
constexpr auto kCloudDoneIcon = MaterialIcon(0xE2BF);
const QColor kGreen(0x15, 0x80, 0x3D);
const QColor kAmber(0xB4, 0x53, 0x09);
const QColor kRed(0xB9, 0x1C, 0x1C);
constexpr int kNoticeMs = 4000;
const QString kReportsRoute = QStringLiteral("/admin/reports");

// Converts to the device's zone before formatting, so stored moments may be in another zone. With
// "d/M/yyyy HH:mm", a local time of 5 March 2024, 09:07 gives "5/3/2024 09:07": day and month are
// not padded, hours and minutes are.
QString localText(const DateTime& at, const QString& pattern) {
    return QLocale(QStringLiteral("th")).toString(at.toLocal().toQDateTime(), pattern);
}

// Plain text format matters because shop data and error messages pass through here: with Qt's
// automatic detection, a string containing tags could be drawn as rich text.
QLabel* textLabel(const QString& text, QRgb color, int size, int weight, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    PosTheme::thai(PosTheme::color(color), size, weight).applyTo(label);
    return label;
}

// Replaces the label's whole style sheet, so recolouring the same label on each rebuild does not
// pile up rules.
void colourLabel(QLabel* label, const QColor& color) {
    label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
}

// The device's sales newest first, copied on a worker: the history runs to
// 100,000 sales.
QCoro::Task<QList<Sale>> deviceSales(EngineContext& ctx) {
    // The list of refs is read here, before the hand-over, so the worker does not touch the
    // provider container. The lambda keeps its own copy of the list.
    const QList<SaleRef> refs = ctx.providers().read(saleQueueProvider).receiptRefs();
    co_return co_await platform::onWorker<QList<Sale>>([refs] {
        std::vector<const SaleRecord*> rows;
        rows.reserve(size_t(refs.size()));
        for (const SaleRef& r : refs) rows.push_back(r.get());
        // Sorts pointers instead of sales, so no sale is copied until the order is final. Times
        // 10:00, 12:00, 11:00 come out as 12:00, 11:00, 10:00, and sales with equal times keep
        // their queue order because the sort is stable.
        std::stable_sort(rows.begin(), rows.end(), [](const SaleRecord* a, const SaleRecord* b) {
            return a->head().createdAt > b->head().createdAt;
        });
        QList<Sale> out;
        out.reserve(qsizetype(rows.size()));
        // The pointers borrow from refs, which the lambda holds until the copying is done. The
        // result holds Sale values and no longer depends on those records.
        for (const SaleRecord* r : rows) out.append(r->sale());
        return out;
    });
}

// Without a messenger for the widget the text is dropped silently, so a notice must not be the
// only trace of something that matters.
void showNotice(QWidget* from, const QString& text) {
    if (PosNoticeMessenger* m = PosNotice::maybeOf(from)) {
        PosSnackBar bar;
        bar.text = text;
        bar.durationMs = kNoticeMs;
        m->showSnackBar(bar);
    }
}

// A platform::Error carries text meant for the user and is shown as it is. Other exceptions give a
// general "try again" text, and only their type name goes to the log, under label; their what()
// text is shown in neither place.
QString userMessage(const std::exception& e, const char* label) {
    if (const auto* err = dynamic_cast<const platform::Error*>(&e)) return err->message();
    platform::debugLog(QLatin1String(label) + QStringLiteral(" failed: ") +
                       platform::errorTypeName(e));
    return QStringLiteral("ทำรายการไม่สำเร็จ — ลองใหม่อีกครั้ง");
}

QLabel* selectableLink(const QString& url, const QString& name, QWidget* parent) {
    auto* link = textLabel(url, PosColors::ink, 13, 600, parent);
    link->setObjectName(name);
    link->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return link;
}

// The pressed callback outlives the call that builds the button, so callers capture a QPointer to
// their widget instead of a bare this.
PosButton* smallButton(const QString& text, const QString& name, QWidget* parent,
                       std::function<void()> pressed) {
    auto* b = new PosButton(PosButtonKind::outlined, text, parent);
    b->setObjectName(name);
    b->setOnPressed(std::move(pressed));
    return b;
}

}  // namespace

QString shareDateText(const DateTime& at) { return localText(at, QStringLiteral("d/M/yyyy")); }
QString shareDateTimeText(const DateTime& at) {
    return localText(at, QStringLiteral("d/M/yyyy HH:mm"));
}

// The text is picked in order of precedence: no cloud, sync running, last error, never synced,
// last sync time. The first match wins.
ShareCloudStatus shareCloudStatus(const AccountingShareStore& store) {
    ShareCloudStatus s;
    const std::optional<QString> error = store.lastError();
    // The colour is decided apart from the text. While a sync runs after an earlier error that is
    // still set, the text says "syncing" but good stays false, so the line is amber; with the
    // cloud ready and no sync yet, it is green.
    s.good = store.cloudAvailable() && !error;
    if (!store.cloudAvailable())
        s.text = QStringLiteral(
                     "โหมดเครื่องนี้ — ส่งไฟล์แชร์ (.json) คู่กับรหัสผ่านด้วย "
                     "(หรือสร้างลิงก์จากเว็บ KORVANTA ที่เชื่อม ") +
                 QString::fromUtf8(settings::kCloudServiceName) + u')';
    else if (store.syncing())
        s.text = QStringLiteral("กำลังซิงค์ลิงก์แชร์…");
    else if (error)
        s.text = *error;
    else if (!store.lastSyncedAt())
        s.text = QStringLiteral("คลาวด์พร้อม — ยังไม่ได้ตรวจสอบการซิงค์");
    else
        s.text = QStringLiteral("ซิงค์ลิงก์สำเร็จ ") + shareDateTimeText(*store.lastSyncedAt());
    return s;
}

// ---- page ------------------------------------------------------------------------

AccountingSharePage::AccountingSharePage(EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx) {
    setObjectName(QStringLiteral("accounting_share_page"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const QString title = QStringLiteral("แชร์ข้อมูลภาษีให้บัญชี");
    // A demo shop gets only the restricted page. The early return leaves sync_, create_, status_
    // and cards_ null and sets no watches, and demo_ keeps a direct call to rebuild() from
    // reaching those null pointers.
    if (DemoShop::isDemo(storeId())) {
        demo_ = true;
        layout->addWidget(new DemoRestrictedPage(title));
        return;
    }

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* host = new QWidget(scroll);
    // Host and viewport both stop filling their background, so what lies behind the scroll area
    // shows between the cards.
    host->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(host);
    // Room for the floating button under the last card.
    column->setContentsMargins(20, 16, 20, 96);
    column->setSpacing(10);
    auto* guide = textLabel(QStringLiteral("สร้างลิงก์พร้อมรหัสผ่าน ส่งให้สำนักงานบัญชี\n"
                                           "กำหนดวันเริ่มดูข้อมูล / วันหมดอายุ · ร้านลบลิงก์ได้ทุกเมื่อ\n"
                                           "บัญชีเปิดลิงก์แล้ว Export CSV ได้"),
                            PosColors::ink, 14, 400, host);
    guide->setObjectName(QStringLiteral("share_guide"));
    column->addWidget(guide);
    status_ = textLabel(QString(), PosColors::ink, 13, 600, host);
    status_->setObjectName(QStringLiteral("share_cloud_status"));
    column->addWidget(status_);
    auto* hint = textLabel(QStringLiteral("ข้อมูลในลิงก์เป็นเอกสาร ณ วันที่สร้าง "
                                          "หากเพิ่มเอกสารภายหลัง ให้ส่งเอกสารเพิ่มเติมของรอบเดิม"),
                           PosColors::slate, 13, 400, host);
    column->addWidget(hint);
    cardsHost_ = new QWidget(host);
    cards_ = new QVBoxLayout(cardsHost_);
    cards_->setContentsMargins(0, 0, 0, 0);
    cards_->setSpacing(10);
    column->addWidget(cardsHost_);
    column->addStretch(1);
    scroll->setWidget(host);

    // Button callbacks go through this guarded pointer, so a press that arrives after the page is
    // gone does nothing.
    QPointer<AccountingSharePage> self(this);
    sync_ = new PosAppBarIconButton(
        kSyncIcon,
        [self] {
            if (self) self->sync();
        },
        QStringLiteral("ซิงค์ลิงก์แชร์"));
    sync_->setObjectName(QStringLiteral("share_sync"));
    auto* add = new PosButton(PosButtonKind::filled, QStringLiteral("สร้างลิงก์ใหม่"));
    add->setObjectName(QStringLiteral("share_create"));
    add->setMaterialIcon(kLinkIcon, 20);
    add->setMinimumTouchSize({56, 56});
    add->setContentPadding({18, 0, 20, 0});
    add->setOnPressed([self] {
        if (self) self->create();
    });
    create_ = add;

    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    // Goes to a fixed route, so back leads to the reports however this page was opened. The
    // callback keeps a reference to ctx, which therefore has to outlive the page.
    bar.onBack = [&ctx] { ctx.providers().read(appRouterProvider).go(kReportsRoute); };
    bar.actions = {sync_};
    PosWorkspaceOptions options;
    options.floatingActionButton = add;
    layout->addWidget(new PosWorkspace(new PosChromeAppBar(title, bar), scroll, options));

    platform::ProviderContainer& cells = ctx.providers();
    // The watches are set after the widgets exist, because rebuild() uses sync_, create_, status_
    // and cards_ without null checks. The direct call below fills the page for the first time.
    cells.watch(sessionProvider, this, [this] { rebuild(); });
    cells.watch(accountingShareStoreProvider, this, [this] { rebuild(); });
    rebuild();
}

// Empty when nobody is signed in; sync() takes an empty id as nothing to do.
QString AccountingSharePage::storeId() const {
    const SessionPtr session = ctx_->providers().read(sessionProvider);
    return session ? session->storeId : QString();
}

AccountingShareStore& AccountingSharePage::store() const {
    return ctx_->providers().read(accountingShareStoreProvider);
}

void AccountingSharePage::startSyncAfterFrame(const QString& storeId) {
    // A zero timer runs once control is back in the event loop. rebuild() can be running inside a
    // store notification or the constructor, where starting a sync would re-enter the store or
    // find the page not yet visible.
    QTimer::singleShot(0, this, [self = QPointer<AccountingSharePage>(this), storeId] {
        if (!self || !self->isVisible()) return;
        platform::detach(self->store().syncStore(storeId),
                         QStringLiteral("accounting share page sync"));
    });
}

void AccountingSharePage::rebuild() {
    if (demo_) return;
    const SessionPtr session = ctx_->providers().read(sessionProvider);
    const QString id = session ? session->storeId : QString();
    AccountingShareStore& shares = store();
    // One automatic sync per change of shop. syncedFor_ starts without a value, so the first
    // session counts as a change. It is set before the sync is scheduled, so the rebuilds that the
    // sync itself causes do not start another. Sessions for shops A, A, B, A schedule a sync at
    // the first, third and fourth.
    if (session && syncedFor_ != id) {
        syncedFor_ = id;
        startSyncAfterFrame(id);
    }
    // A running sync blocks only the sync button; a new share can be made meanwhile, as long as
    // there is a session.
    sync_->setEnabled(session && !shares.syncing());
    create_->setEnabled(session != nullptr);
    const ShareCloudStatus status = shareCloudStatus(shares);
    status_->setText(status.text);
    colourLabel(status_, status.good ? kGreen : kAmber);

    // Takes out what the last rebuild put in, be it cards, spinner or empty text. cards_ itself
    // stays, as it belongs to cardsHost_.
    while (QLayoutItem* item = cards_->takeAt(0)) {
        // A card's action may still be running; it checks its pointer.
        if (QWidget* w = item->widget()) {
            // Deletion waits for the event loop because this rebuild may have been called from a
            // card's own action. Hiding comes first, since a widget out of the layout would
            // otherwise stay painted at its old place until then.
            w->hide();
            w->deleteLater();
        }
        // takeAt() hands over ownership of the layout item, and deleting that item does not delete
        // its widget.
        delete item;
    }
    // Until the store has loaded, an empty list would wrongly read as "no shares yet", so a
    // spinner stands in. The store's next change calls rebuild() again.
    if (!shares.hydrated()) {
        auto* ring = new PosSpinner(PosTheme::color(PosColors::crimson), 32, cardsHost_);
        ring->setObjectName(QStringLiteral("share_loading"));
        cards_->addWidget(ring, 0, Qt::AlignHCenter);
        return;
    }
    // Without a session the list is empty, so the page falls through to the empty text.
    const QList<AccountingShare> list = session ? shares.forStore(id) : QList<AccountingShare>();
    if (list.isEmpty()) {
        auto* empty = textLabel(QStringLiteral("ยังไม่มีลิงก์แชร์\nกด “สร้างลิงก์ใหม่”"), PosColors::slate,
                                15, 600, cardsHost_);
        empty->setObjectName(QStringLiteral("share_empty"));
        empty->setAlignment(Qt::AlignCenter);
        cards_->addWidget(empty);
        return;
    }
    QPointer<AccountingSharePage> self(this);
    for (const AccountingShare& s : list) {
        cards_->addWidget(new ShareCard(
            *ctx_, s,
            [self] {
                if (self) self->rebuild();
            },
            [self](AccountingShare base) {
                if (self) self->supplement(base);
            },
            cardsHost_));
    }
}

void AccountingSharePage::sync() {
    const QString id = storeId();
    // Checks again what the button state already shows, since sync() is public and can be called
    // while the button is disabled.
    if (id.isEmpty() || store().syncing()) return;
    platform::detach(store().syncStore(id), QStringLiteral("accounting share page sync"));
}

void AccountingSharePage::create() {
    const SessionPtr session = ctx_->providers().read(sessionProvider);
    if (!session) return;
    const ShopSettings settings = ctx_->providers().read(shopSettingsProvider);
    // The name from the shop settings wins; the session's store name fills in when that is empty.
    // Name and tax id are read as the editor opens, so later changes to the settings do not reach
    // an open editor.
    const QString name = settings.shopName.isEmpty() ? session->storeName : settings.shopName;
    platform::detach(runEditor(QPointer<AccountingSharePage>(this), session->storeId, name,
                               settings.taxId, std::nullopt),
                     QStringLiteral("accounting share editor"));
}

void AccountingSharePage::supplement(const AccountingShare& base) {
    // Store, name and tax id come from the base share and not from the current settings, so a
    // supplement carries the same identity as the share it extends. The coroutine takes its
    // arguments by value, so base need not outlive this call.
    platform::detach(runEditor(QPointer<AccountingSharePage>(this), base.storeId, base.shopName,
                               base.taxId, base),
                     QStringLiteral("accounting share editor"));
}

QCoro::Task<void> AccountingSharePage::runEditor(QPointer<AccountingSharePage> self,
                                                 QString storeId, QString shopName, QString taxId,
                                                 std::optional<AccountingShare> base) {
    // self may be used unchecked up to the first await, because a QCoro task starts running at
    // once in the caller. The engine pointer is copied out so that the page builder does not need
    // the page.
    EngineContext* ctx = self->ctx_;
    auto opened = pushPosPage(self, [ctx, storeId, shopName, taxId, base] {
        return new CreateShareDialog(*ctx, storeId, shopName, taxId, base);
    });
    const RouteResult result = co_await opened;
    const std::optional<AccountingShare> made = platform::resultAs<AccountingShare>(result);
    // A cancelled editor closes with an empty result, so made has no value. If the page is gone,
    // the created dialog is skipped too.
    if (!made || !self) co_return;
    // Redraws before the dialog opens, so the new card is already in the list behind it.
    self->rebuild();
    const AccountingShare share = *made;
    co_await showFormDialog(self, [share] { return new ShareCreatedDialog(share); });
}

// ---- card ------------------------------------------------------------------------

ShareCard::ShareCard(EngineContext& ctx, AccountingShare share, std::function<void()> rebuild,
                     std::function<void(AccountingShare)> supplement, QWidget* parent)
    : QFrame(parent), ctx_(&ctx), share_(std::move(share)), rebuild_(std::move(rebuild)) {
    setObjectName(QStringLiteral("share_card_") + share_.token);
    // QLabel derives from QFrame, so a plain QFrame selector would put a border around each text
    // in the card. The property limits the rule to the card itself.
    setProperty("shareCard", true);
    setStyleSheet(QStringLiteral("QFrame[shareCard=\"true\"] { background: #FFFFFF; "
                                 "border: 1px solid %1; border-radius: 14px; }")
                      .arg(PosTheme::color(PosColors::line).name()));
    // The time is read once, when the card is built. A share that expires while the page is open
    // keeps its old status until the next rebuild.
    const DateTime now = ctx.clock().now();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(6);

    auto* head = new QHBoxLayout;
    auto* status = textLabel(share_.statusLabel(now), PosColors::ink, 15, 700, this);
    status->setObjectName(QStringLiteral("share_status"));
    // Revoked comes first and is red even within the share's dates. Otherwise green means it can
    // be opened now, and amber that it cannot.
    colourLabel(status, share_.revokedAt ? kRed : share_.isAccessible(now) ? kGreen : kAmber);
    status->setWordWrap(false);
    head->addWidget(status);
    if (share_.cloudPublished) {
        QLabel* done = materialIconLabel(kCloudDoneIcon, kGreen, 18, this);
        done->setObjectName(QStringLiteral("share_cloud_done"));
        done->setToolTip(QStringLiteral("เผยแพร่คลาวด์แล้ว"));
        head->addWidget(done);
    }
    head->addStretch(1);
    column->addLayout(head);
    if (!share_.cloudPublished) {
        // Too large for the cloud: syncing never helps, the share file does.
        const bool kept =
            ctx.providers().read(accountingShareStoreProvider).keptOnDevice(share_.token);
        // The two cases need different advice and have different object names: a share kept on the
        // device has to travel as a file, while one still waiting can be published by a sync.
        auto* waiting = textLabel(kept ? QStringLiteral("ยังไม่เผยแพร่คลาวด์ — ส่ง “ไฟล์แชร์” + รหัสผ่าน")
                                       : QStringLiteral("รอซิงค์คลาวด์ — กดปุ่มซิงค์ด้านบน"),
                                  PosColors::ink, 13, 600, this);
        waiting->setObjectName(kept ? QStringLiteral("share_kept_here")
                                    : QStringLiteral("share_unpublished"));
        colourLabel(waiting, kAmber);
        column->addWidget(waiting);
    }

    QString period = share_.supplementOf ? QStringLiteral("เอกสารเพิ่มเติม · ") : QString();
    // A missing bound is shown as the creation day. A share made on 5 March 2024 with neither
    // bound reads "5/3/2024 – 5/3/2024".
    period += QStringLiteral("ช่วงข้อมูล: ") +
              shareDateText(share_.periodFrom.value_or(share_.createdAt)) + QStringLiteral(" – ") +
              shareDateText(share_.periodTo.value_or(share_.createdAt));
    auto* periodLine = textLabel(period, PosColors::ink, 14, 600, this);
    periodLine->setObjectName(QStringLiteral("share_period"));
    column->addWidget(periodLine);
    auto* sendAt = textLabel(QStringLiteral("เริ่มส่ง: ") + shareDateTimeText(share_.sendAt),
                             PosColors::slate, 13, 400, this);
    sendAt->setObjectName(QStringLiteral("share_send_at"));
    column->addWidget(sendAt);
    auto* expires = textLabel(QStringLiteral("หมดอายุ: ") + shareDateTimeText(share_.expiresAt),
                              PosColors::slate, 13, 400, this);
    expires->setObjectName(QStringLiteral("share_expires_at"));
    column->addWidget(expires);
    column->addWidget(selectableLink(AccountingShareStore::publicUrl(share_.token),
                                     QStringLiteral("share_link"), this));

    QPointer<ShareCard> self(this);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(
        smallButton(QStringLiteral("คัดลอกลิงก์"), QStringLiteral("share_copy"), this, [self] {
            if (self) self->copyLink();
        }));
    // Offered only when both bounds are known. A supplement is locked to the period of its base,
    // and for a missing bound the editor would fall back to the current month.
    if (share_.periodFrom && share_.periodTo)
        buttons->addWidget(smallButton(QStringLiteral("ส่งเอกสารเพิ่มเติมของรอบเดิม"),
                                       QStringLiteral("share_supplement"), this,
                                       [self, supplement] {
                                           // Passes a copy of the share, so the editor does not
                                           // depend on this card, which a rebuild may delete while
                                           // the editor is open.
                                           if (self) supplement(self->share_);
                                       }));
    buttons->addWidget(
        smallButton(QStringLiteral("ไฟล์แชร์"), QStringLiteral("share_pack"), this, [self] {
            if (self) self->downloadPack();
        }));
    // A revoked share keeps its card with the copy and file buttons but cannot be revoked again.
    if (!share_.revokedAt) {
        PosButton* revoke =
            smallButton(QStringLiteral("ลบลิงก์"), QStringLiteral("share_revoke"), this, [self] {
                if (self) self->revoke();
            });
        revoke->setForegroundColor(kRed);
        buttons->addWidget(revoke);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
}

void ShareCard::notice(const QString& text) { showNotice(this, text); }

void ShareCard::copyLink() {
    QGuiApplication::clipboard()->setText(AccountingShareStore::publicUrl(share_.token));
    notice(QStringLiteral("คัดลอกลิงก์แล้ว"));
}

void ShareCard::downloadPack() {
    platform::detach(runDownload(QPointer<ShareCard>(this)), QStringLiteral("share pack save"));
}

QCoro::Task<void> ShareCard::runDownload(QPointer<ShareCard> self) {
    // Uses the first eight characters of the token: "abcdefghijkl" gives
    // "korvanta-tax-abcdefgh.json". Name and content are both built before the await, so the card
    // may go away while the save runs.
    const QString name =
        QStringLiteral("korvanta-tax-") + self->share_.token.left(8) + QStringLiteral(".json");
    const QString text = QString::fromStdString(self->share_.toJson().dump(2));
    try {
        // A false result ends quietly: it is neither confirmed nor reported as an error.
        const bool saved = co_await downloadTextFile(self, name, text);
        if (saved && self) self->notice(QStringLiteral("บันทึกไฟล์แชร์แล้ว — ส่งคู่กับรหัสผ่านให้บัญชี"));
    } catch (const std::exception& e) {
        // Built before the check on self, so an unexpected failure reaches the log even when the
        // card is gone.
        const QString message = userMessage(e, "share pack save");
        if (self) self->notice(message);
    }
}

void ShareCard::revoke() {
    platform::detach(runRevoke(QPointer<ShareCard>(this)), QStringLiteral("share revoke"));
}

QCoro::Task<void> ShareCard::runRevoke(QPointer<ShareCard> self) {
    // The values needed after the question are copied out first. A rebuild can delete the card
    // while the question is open, and from then on self is null.
    EngineContext* ctx = self->ctx_;
    const QString token = self->share_.token;
    const std::function<void()> rebuild = self->rebuild_;
    // The answer is an optional bool: both "no" and a closed dialog with no value differ from true
    // and leave the share alone.
    const RouteResult answer = co_await showFormDialog(self, [] {
        return posQuestionDialog(QStringLiteral("share-revoke"), QStringLiteral("ลบลิงก์นี้?"),
                                 QStringLiteral("สำนักงานบัญชีจะเปิดดูข้อมูลไม่ได้ทันที"),
                                 QStringLiteral("ยกเลิก"), QStringLiteral("ลบลิงก์"));
    });
    // The card may have been rebuilt meanwhile (a sync ended): the answer
    // still counts.
    if (platform::resultAs<bool>(answer) != true) co_return;
    // Works on the token and not on the card's copy of the share. The rebuild afterwards goes
    // through the page's callback, which checks the page's own pointer.
    co_await ctx->providers().read(accountingShareStoreProvider).revoke(token);
    rebuild();
}

// ---- editor ----------------------------------------------------------------------

CreateShareDialog::CreateShareDialog(EngineContext& ctx, QString storeId, QString shopName,
                                     QString taxId, std::optional<AccountingShare> base,
                                     QWidget* parent)
    : QWidget(parent),
      ctx_(&ctx),
      storeId_(std::move(storeId)),
      shopName_(std::move(shopName)),
      taxId_(std::move(taxId)),
      base_(std::move(base)) {
    setObjectName(QStringLiteral("share_editor"));
    const DateTime now = ctx.clock().now().toLocal();
    // The default period is the whole current month in local time: on 10 June it runs from 1 June
    // 00:00:00 to 30 June 23:59:59, one second before July starts.
    periodFrom_ = DateTime::local(now.year(), now.month(), 1);
    // Day 0 of the next month is the last day of this one.
    periodTo_ = DateTime::local(now.year(), now.month() + 1, 1).addSecs(-1);
    // Sending starts now and the link lasts 30 days unless the user picks other dates.
    sendAt_ = now;
    expiresAt_ = now.addDays(30);
    const bool supplement = base_.has_value();
    // A supplement takes over its base's period. The defaults above stay only for a bound that the
    // base lacks.
    if (supplement) {
        periodFrom_ = base_->periodFrom.value_or(periodFrom_);
        periodTo_ = base_->periodTo.value_or(periodTo_);
    }

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(textLabel(QStringLiteral("รหัสผ่านเปิดลิงก์ *"), PosColors::slate, 13, 600, body));
    password_ = new QLineEdit(body);
    password_->setObjectName(QStringLiteral("share_password"));
    password_->setAccessibleName(QStringLiteral("รหัสผ่านเปิดลิงก์ *"));
    password_->setEchoMode(QLineEdit::Password);
    password_->setMinimumHeight(PosTheme::kControlHeight);
    column->addWidget(password_);
    column->addWidget(
        textLabel(QStringLiteral("ส่งให้สำนักงานบัญชีแยกจากลิงก์"), PosColors::slate, 12, 400, body));

    includeSales_ = new QCheckBox(QStringLiteral("รวมภาษีขาย (CSV)"), body);
    includeSales_->setObjectName(QStringLiteral("share_include_sales"));
    // A supplement carries purchase tax only: sales starts unticked, purchases ticked, and both
    // boxes are disabled below. For a new share both start ticked and can be changed.
    includeSales_->setChecked(!supplement);
    includePurchase_ = new QCheckBox(QStringLiteral("รวมภาษีซื้อ (CSV)"), body);
    includePurchase_->setObjectName(QStringLiteral("share_include_purchase"));
    includePurchase_->setChecked(true);
    for (QCheckBox* box : {includeSales_, includePurchase_}) {
        box->setEnabled(!supplement);
        box->setMinimumHeight(PosTheme::kMinTouch);
        column->addWidget(box);
    }

    // The table sets only the order on screen. Buttons are stored under their Row value, so rows_
    // needs as many slots as Row has values, and a new Row also needs an entry here, because
    // redraw() uses the slots unchecked.
    const struct {
        Row row;
        const char* label;
        const char* name;
    } rows[] = {
        {Row::periodFrom, "ช่วงข้อมูลจาก", "share_period_from"},
        {Row::periodTo, "ถึง", "share_period_to"},
        {Row::sendAt, "วันเริ่มส่งข้อมูล", "share_send_at_row"},
        {Row::expiresAt, "วันหมดอายุลิงก์", "share_expires_at_row"},
    };
    QPointer<CreateShareDialog> self(this);
    for (const auto& r : rows) {
        auto* line = new QHBoxLayout;
        line->addWidget(textLabel(QString::fromUtf8(r.label), PosColors::ink, 14, 600, body), 1);
        auto* pick = new PosButton(PosButtonKind::outlined, QString(), body);
        pick->setObjectName(QString::fromLatin1(r.name));
        pick->setMaterialIcon(MaterialIcon::calendarToday, 18);
        const Row row = r.row;
        pick->setOnPressed([self, row] {
            if (self) self->pickDate(row);
        });
        const bool period = row == Row::periodFrom || row == Row::periodTo;
        // The period of a supplement is fixed; its send and expiry dates stay open to change.
        pick->setEnabled(!(period && supplement));
        rows_[int(row)] = pick;
        line->addWidget(pick);
        column->addLayout(line);
    }

    column->addWidget(
        textLabel(QStringLiteral("หมายเหตุถึงบัญชี (ไม่บังคับ)"), PosColors::slate, 13, 600, body));
    note_ = new QLineEdit(body);
    note_->setObjectName(QStringLiteral("share_note"));
    note_->setAccessibleName(QStringLiteral("หมายเหตุถึงบัญชี (ไม่บังคับ)"));
    note_->setMinimumHeight(PosTheme::kControlHeight);
    column->addWidget(note_);
    column->addStretch(1);

    cancel_ = new PosButton(PosButtonKind::text, QStringLiteral("ยกเลิก"));
    cancel_->setObjectName(QStringLiteral("share_cancel"));
    cancel_->setOnPressed([self] {
        if (!self) return;
        // Closes with an empty result, which runEditor() reads as cancelled.
        if (platform::Route* route = platform::Route::of(self)) route->close(RouteResult());
    });
    submit_ = new PosButton(PosButtonKind::filled, QStringLiteral("สร้างลิงก์"));
    submit_->setObjectName(QStringLiteral("share_submit"));
    submit_->setOnPressed([self] {
        if (self) self->submit();
    });
    auto* title = new QLabel(supplement ? QStringLiteral("เอกสารภาษีซื้อเพิ่มเติมของรอบเดิม")
                                        : QStringLiteral("สร้างลิงก์แชร์ภาษี"));
    auto* editor = new PosEditorPage(title, body, {cancel_, submit_}, true, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(editor);
    // Enter in the password field submits like the button. It still fires while the button is
    // disabled, and submit() then returns because saving_ is set.
    connect(password_, &QLineEdit::returnPressed, this, [this] { submit(); });
    // Comes last because it writes to the four row buttons and to submit_ and cancel_, which must
    // all exist by now.
    redraw();
}

DateTime CreateShareDialog::value(Row row) const {
    switch (row) {
        case Row::periodFrom:
            return periodFrom_;
        case Row::periodTo:
            return periodTo_;
        case Row::sendAt:
            return sendAt_;
        // Leaves the switch for the return below, which also gives the function a result on each
        // path.
        case Row::expiresAt:
            break;
    }
    return expiresAt_;
}

// Brings the buttons in line with the dates and saving_. Code that changes one of these has to
// call it, as nothing else updates the texts.
void CreateShareDialog::redraw() {
    rows_[int(Row::periodFrom)]->setText(shareDateText(periodFrom_));
    rows_[int(Row::periodTo)]->setText(shareDateText(periodTo_));
    rows_[int(Row::sendAt)]->setText(shareDateTimeText(sendAt_));
    rows_[int(Row::expiresAt)]->setText(shareDateTimeText(expiresAt_));
    submit_->setText(saving_ ? QStringLiteral("กำลังสร้าง…") : QStringLiteral("สร้างลิงก์"));
    submit_->setEnabled(!saving_);
    // Cancel is locked during the save as well, so it cannot close the editor while the share is
    // being made.
    cancel_->setEnabled(!saving_);
}

void CreateShareDialog::pickDate(Row row) {
    const bool period = row == Row::periodFrom || row == Row::periodTo;
    // The buttons are disabled in this case, but pickDate() is public, so the rule is enforced
    // here too.
    if (period && base_) return;
    platform::detach(runPick(QPointer<CreateShareDialog>(this), row),
                     QStringLiteral("share date pick"));
}

QCoro::Task<void> CreateShareDialog::runPick(QPointer<CreateShareDialog> self, Row row) {
    // The current value is taken before the dialogs open. It sets the starting day and, for send
    // and expiry, the starting time.
    const DateTime current = self->value(row).toLocal();
    const int year = self->ctx_->clock().now().toLocal().year();
    const QDate initial(current.year(), current.month(), current.day());
    // The upper limit moves with the clock: in 2024 it is 1 January 2027.
    const RouteResult picked = co_await openPicker(
        self, new PosDatePickerDialog(initial, QDate(2020, 1, 1), QDate(year + 3, 1, 1)));
    const std::optional<QDate> day = platform::resultAs<QDate>(picked);
    if (!self || !day) co_return;
    if (row == Row::periodFrom) {
        // Period bounds cover whole days: choosing 15 June as start gives 00:00:00 and as end
        // 23:59:59, so that the last day counts in full.
        self->periodFrom_ = DateTime::local(day->year(), day->month(), day->day());
    } else if (row == Row::periodTo) {
        self->periodTo_ = DateTime::local(day->year(), day->month(), day->day(), 23, 59, 59);
    } else {
        const RouteResult time = co_await openPicker(
            self, new PosTimePickerDialog(QTime(current.hour(), current.minute())));
        const std::optional<QTime> at = platform::resultAs<QTime>(time);
        // Closing the time dialog drops the day just chosen as well; the old moment stays as it
        // was.
        if (!self || !at) co_return;
        // Seconds are not picked, so the moment falls on the full minute.
        const DateTime moment =
            DateTime::local(day->year(), day->month(), day->day(), at->hour(), at->minute());
        (row == Row::sendAt ? self->sendAt_ : self->expiresAt_) = moment;
    }
    self->redraw();
}

void CreateShareDialog::submit() {
    if (saving_) return;
    // Set before the coroutine starts, so a second press or Enter cannot create another share.
    // runSubmit() clears it only on failure.
    saving_ = true;
    redraw();
    platform::detach(runSubmit(QPointer<CreateShareDialog>(this)),
                     QStringLiteral("accounting share create"));
}

QCoro::Task<void> CreateShareDialog::runSubmit(QPointer<CreateShareDialog> self) {
    EngineContext* ctx = self->ctx_;
    // The form is copied before the first await, so later edits do not reach this share, and the
    // closing of the editor cannot take the input away.
    AccountingShareRequest request;
    request.storeId = self->storeId_;
    request.shopName = self->shopName_;
    request.taxId = self->taxId_;
    request.password = self->password_->text();
    request.note = self->note_->text();
    request.includeSalesTax = self->includeSales_->isChecked();
    request.includePurchaseTax = self->includePurchase_->isChecked();
    request.periodFrom = self->periodFrom_;
    request.periodTo = self->periodTo_;
    request.sendAt = self->sendAt_;
    request.expiresAt = self->expiresAt_;
    request.supplementOf = self->base_;
    request.purchases = ctx->providers().read(purchaseTaxProvider);
    try {
        // Fetched at submit time, so sales made while the editor was open are included. The await
        // keeps the interface responsive while the worker sorts and copies.
        request.sales = co_await deviceSales(*ctx);
        const AccountingShare made =
            co_await ctx->providers().read(accountingShareStoreProvider).create(request);
        // The share has been created even if the editor is gone; only the hand-over of the result
        // is skipped, and with it the created dialog.
        if (!self) co_return;
        // Hands the share to runEditor() as the route result. saving_ stays true, so nothing can
        // be submitted again while the editor closes.
        if (platform::Route* route = platform::Route::of(self)) route->close(RouteResult(made));
    } catch (const std::exception& e) {
        // Covers failures from loading the sales as well as from create(). The message is built
        // before the check on self so that it is logged in either case.
        const QString message = userMessage(e, "accounting share create");
        if (!self) co_return;
        // Unlocks the form with its input intact, so the user can correct it and try again.
        self->saving_ = false;
        self->redraw();
        showNotice(self, message);
    }
}

// ---- created dialog --------------------------------------------------------------

ShareCreatedDialog::ShareCreatedDialog(const AccountingShare& share, QWidget* parent)
    : QDialog(parent) {
    // The name serves both as object name and in the style sheet selector, which limits the white
    // background to this dialog and spares its children.
    const QString name = QStringLiteral("share_created_dialog");
    setObjectName(name);
    setModal(true);
    setWindowTitle(QStringLiteral("สร้างลิงก์แล้ว"));
    setMinimumWidth(320);
    setMaximumWidth(520);
    setStyleSheet(QStringLiteral("QDialog#%1 { background: #FFFFFF; }").arg(name));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(12);
    layout->addWidget(textLabel(QStringLiteral("สร้างลิงก์แล้ว"), PosColors::ink, 20, 800, this));
    // An unpublished share has to be sent as a file, so the text sends the user there instead of
    // to the link alone.
    const QString text = share.cloudPublished
                             ? QStringLiteral("เผยแพร่คลาวด์สำเร็จ — ส่งลิงก์ + รหัสผ่านให้บัญชีได้เลย")
                             : QStringLiteral(
                                   "ยังไม่เผยแพร่คลาวด์ — ส่ง “ไฟล์แชร์” + รหัสผ่าน\n"
                                   "หรือเปิดลิงก์บนเครื่องนี้ / สร้างจากเว็บที่มี ") +
                                   QString::fromUtf8(settings::kCloudServiceName);
    auto* body = textLabel(text, PosColors::ink, 15, 400, this);
    body->setObjectName(QStringLiteral("share_created_text"));
    layout->addWidget(body);
    const QString url = AccountingShareStore::publicUrl(share.token);
    layout->addWidget(selectableLink(url, QStringLiteral("share_created_link"), this));
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* copy = new PosButton(PosButtonKind::outlined, QStringLiteral("คัดลอกลิงก์"), this);
    copy->setObjectName(QStringLiteral("share_created_copy"));
    // Captures the link by value, because share is a reference that is only sure to live through
    // the constructor.
    copy->setOnPressed([url] { QGuiApplication::clipboard()->setText(url); });
    auto* ok = new PosButton(PosButtonKind::filled, QStringLiteral("ตกลง"), this);
    ok->setObjectName(QStringLiteral("share_created_ok"));
    ok->setOnPressed([this] { closeFormDialog(this, false); });
    row->addWidget(copy);
    row->addWidget(ok);
    layout->addLayout(row);
}

void registerAccountingSharePage(EngineContext& ctx) {
    // The builder ignores the router state, as the page takes nothing from the route and reads its
    // shop from the session. Each call makes a new page without a parent.
    registerRoutePage(ctx, QStringLiteral("/admin/reports/share-tax"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new AccountingSharePage(engine);
                      });
}

}  // namespace korvanta
