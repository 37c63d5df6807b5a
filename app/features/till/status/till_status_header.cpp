/*
 * Builds the till header's status buttons and the small widgets and dialogs around them. The
 * header buttons share one pattern: state changes, rebuild() reads it again, and headerStatusIcon
 * paints a glyph with a toned dot. The sync button is driven by watched cells, while the device
 * and display buttons own a model that they poll on a timer and that calls back when it changes.
 * Checks run as detached coroutines, so callbacks hold a QPointer to the widget and test it again
 * after each wait. The device dialog borrows the device button's model instead of owning one.
 */
#include "app/features/till/status/till_status_header.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_theme.h"
#include "app/domain/build_settings.h"
#include "app/features/till/status/till_sync_cells.h"
#include "app/features/till/status/till_sync_dialog.h"
#include "app/services/sync/memory_sale_queue.h"
#include "app/services/sync/sale_queue_provider.h"
#include "platform/async/async.h"
#include "platform/router/router.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// The program's own glyphs (the bundled icon font), never the style's.
constexpr auto kSyncGlyph = static_cast<MaterialIcon>(0xE627);         // sync
constexpr auto kSyncProblemGlyph = static_cast<MaterialIcon>(0xE629);  // sync_problem
constexpr auto kErrorGlyph = static_cast<MaterialIcon>(0xE000);        // error
// Drawn well above the default header size of 26 px, so QIcon scales the glyph down when painting
// and does not have to blow up a small image.
constexpr int kGlyphPixels = 64;

QIcon glyph(MaterialIcon icon, const QColor& color = PosTheme::color(PosColors::slate)) {
    return materialIconImage(icon, color, kGlyphPixels);
}

// On the status buttons' light face.
const QColor kHeaderGlyph = PosTheme::color(PosColors::ink);

// The sync case leaves the switch and shares the final return, so a value outside the listed kinds
// would also get the plain sync glyph.
QIcon syncIconOf(SyncIconKind kind) {
    switch (kind) {
        case SyncIconKind::spinner:
            return glyph(MaterialIcon::hourglassTop, kHeaderGlyph);
        case SyncIconKind::problem:
            return glyph(kSyncProblemGlyph, kHeaderGlyph);
        case SyncIconKind::save:
            return glyph(MaterialIcon::save, kHeaderGlyph);
        case SyncIconKind::sync:
            break;
    }
    return glyph(kSyncGlyph, kHeaderGlyph);
}

// A button whose icon width is 0 falls back to the header default, so the painted icon never has
// an empty size. Only the width is read, since headerStatusIcon draws a square.
int iconSizeOf(const QToolButton* b) {
    const int s = b->iconSize().width();
    return s > 0 ? s : kHeaderStatusDefaultIconSize;
}

// Zero has its own wording instead of a count, so the %1 form is used only when there is a number
// to show.
QString pendingBillsText(int n) {
    return n == 0 ? QStringLiteral("บิลรอซิงค์: ไม่มี") : QStringLiteral("บิลรอซิงค์: %1 รายการ").arg(n);
}

}  // namespace

// The result is one pixmap, so the dot cannot come apart from its glyph. With iconSize 26 the side
// is 30: the icon covers x 0 to 26 and y 4 to 30, and the dot's box covers x 18 to 30 and y 0 to
// 12. The 4 extra pixels let the dot stick out above and to the right of the icon.
QIcon headerStatusIcon(const QIcon& icon, StatusTone tone, int iconSize) {
    if (iconSize <= 0) iconSize = kHeaderStatusDefaultIconSize;
    const int side = iconSize + 4;
    QPixmap pm(side, side);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    icon.paint(&p, QRect(0, side - iconSize, iconSize, iconSize));
    const QRectF dot(side - 12, 0, 12, 12);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(statusToneColor(tone));
    // The 2 px pen is centred on the outline and reaches 1 px outwards, so the ellipse is pulled
    // in by 1 px on each side to keep the white ring from being cut off at the pixmap's edge.
    p.drawEllipse(dot.adjusted(1, 1, -1, -1));
    // The painter has to be finished before the pixmap is copied into the icon below, because a
    // pixmap must not be copied while it is being painted on.
    p.end();
    // The dot keeps its colour on a disabled button (the sync button while
    // syncing): Qt would grey it out.
    QIcon out;
    out.addPixmap(pm, QIcon::Normal);
    out.addPixmap(pm, QIcon::Disabled);
    return out;
}

// ---- sync button -------------------------------------------------------------

SyncHeaderButton::SyncHeaderButton(platform::EngineContext& ctx, std::function<void()> onPress,
                                   QWidget* parent)
    : QToolButton(parent), ctx_(&ctx) {
    setObjectName(QStringLiteral("tillSyncButton"));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    // onPress is captured by value because the click comes long after the constructor's argument
    // is gone. An empty function makes the click do nothing.
    connect(this, &QToolButton::clicked, this, [onPress] {
        if (onPress) onPress();
    });
    auto& cells = ctx.providers();
    // These three cells are the whole input of rebuild(): the session decides whether the shop is
    // the demo, the queue gives the waiting bills and the sync cell gives the phase. A new input
    // to rebuild() needs its own watch here, or the button goes stale.
    cells.watch(sessionProvider, this, [this] { rebuild(); });
    cells.watch(saleQueueProvider, this, [this] { rebuild(); });
    cells.watch(tillSyncUiProvider, this, [this] { rebuild(); });
    rebuild();
}

// Works from the cells alone and keeps nothing between calls, so it may run at any time and in any
// order of changes. The choice of wording, tone and icon is left to syncHeaderView; this method
// only applies the result to the button.
void SyncHeaderButton::rebuild() {
    auto& cells = ctx_->providers();
    const SessionPtr session = cells.read(sessionProvider);
    const bool demo = DemoShop::isDemo(session ? session->storeId : QString());
    const int pending = demo ? 0 : cells.read(saleQueueProvider).pendingCount();
    const SyncHeaderView v = syncHeaderView(demo, pending, cells.read(tillSyncUiProvider));
    // The button is icon-only, so this text is not drawn on it; the user reads the label through
    // the tooltip, which joins label and detail.
    setText(v.label);
    setToolTip(v.tooltip());
    setIcon(headerStatusIcon(syncIconOf(v.icon), v.tone, iconSizeOf(this)));
    setEnabled(v.enabled);
}

// ---- device button -------------------------------------------------------------

StatusHeaderButton::StatusHeaderButton(platform::EngineContext& ctx,
                                       DeviceStatusModel::Specs entries, QWidget* parent)
    : QToolButton(parent), ctx_(&ctx), model_(ctx.timers(), std::move(entries)) {
    setObjectName(QStringLiteral("tillDeviceButton"));
    QPointer<StatusHeaderButton> self(this);
    // Passed to each refresh as its "still wanted" test, so the model can ask during a check
    // whether the button still exists.
    const auto shown = [self] { return !self.isNull(); };
    model_.setOnChanged([self] {
        if (self) self->rebuild();
    });
    rebuild();
    // The first check waits for the event loop, so the constructor returns without starting device
    // work. This one-shot is not kept in timer_ and the destructor does not cancel it, so the
    // QPointer test is what protects it.
    ctx.timers().singleShot(0, [self, shown] {
        if (self) platform::detach(self->model_.refresh(shown), QStringLiteral("device status"));
    });
    timer_ = ctx.timers().periodic(kDeviceRefreshIntervalMs, [self, shown] {
        if (self) platform::detach(self->model_.refresh(shown), QStringLiteral("device status"));
    });
    connect(this, &QToolButton::clicked, this, [self, shown] {
        if (!self) return;
        // The coroutine lambda captures nothing and takes its data as parameters. Parameters are
        // copied into the coroutine frame, while captures would live in the temporary lambda,
        // which is gone by the time the wait ends.
        platform::detach(
            [](QPointer<StatusHeaderButton> b, std::function<bool()> live) -> QCoro::Task<void> {
                co_await b->model_.refresh(live);
                // The button may have been destroyed during the check, and everything below uses
                // its members, so this test has to come before any of it.
                if (!b) co_return;
                // Runs when the dialog's manage button is pressed, which can be much later, so the
                // button is tested again. The router is looked up from the button, because the
                // dialog is already closing at that point.
                const auto manage = [b] {
                    if (b)
                        if (platform::Router* router = platform::Router::of(b))
                            router->go(QStringLiteral("/admin"));
                };
                auto* dialog = new DeviceStatusDialog(*b->ctx_, b->model_, manage, b->window());
                // open() returns at once and no pointer to the dialog is kept, so the dialog has
                // to delete itself when it closes.
                dialog->setAttribute(Qt::WA_DeleteOnClose);
                dialog->open();
            }(self, shown),
            QStringLiteral("device status dialog"));
    });
}

// The QPointers clear only in the QWidget base destructor, after model_ has been destroyed. The
// periodic timer and the change callback are therefore removed here, while the model still exists.
StatusHeaderButton::~StatusHeaderButton() {
    ctx_->timers().cancel(timer_);
    model_.setOnChanged({});
}

void StatusHeaderButton::rebuild() {
    setToolTip(deviceSummaryText(model_.rows(), model_.checking()));
    setIcon(headerStatusIcon(glyph(MaterialIcon::devices, kHeaderGlyph),
                             deviceTone(model_.rows(), model_.checking()), iconSizeOf(this)));
}

// Keeps a raw pointer to the caller's model, so the model must outlive the dialog. Shop name,
// version and pending bills are filled in once; only the device rows are built again later.
DeviceStatusDialog::DeviceStatusDialog(platform::EngineContext& ctx, DeviceStatusModel& model,
                                       std::function<void()> onManage, QWidget* parent)
    : QDialog(parent), ctx_(&ctx), model_(&model) {
    setObjectName(QStringLiteral("deviceStatusDialog"));
    setWindowTitle(QStringLiteral("สถานะอุปกรณ์"));
    auto* layout = new QVBoxLayout(this);
    auto* titleRow = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("สถานะอุปกรณ์"));
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 18px;"));
    refresh_ = new QToolButton;
    refresh_->setObjectName(QStringLiteral("deviceRefresh"));
    refresh_->setToolTip(QStringLiteral("ตรวจใหม่"));
    refresh_->setIcon(glyph(MaterialIcon::refresh));
    titleRow->addWidget(title);
    titleRow->addStretch();
    titleRow->addWidget(refresh_);
    layout->addLayout(titleRow);

    const SessionPtr session = ctx.providers().read(sessionProvider);
    const QString shop =
        session && !session->storeName.isEmpty() ? session->storeName : QStringLiteral("—");
    layout->addWidget(new QLabel(QStringLiteral("ร้าน: ") + shop));
    layout->addWidget(
        new QLabel(QStringLiteral("เวอร์ชันระบบ: v") + QLatin1String(settings::kVersion)));
    rows_ = new QWidget;
    rows_->setLayout(new QVBoxLayout);
    rows_->layout()->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(rows_);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    layout->addWidget(line);
    // Read once and not watched: the line shows the count at the moment of opening, even if bills
    // are sent while the dialog is up.
    pendingAtOpen_ = ctx.providers().read(saleQueueProvider).pendingCount();
    auto* pending = new QLabel(pendingBillsText(pendingAtOpen_));
    pending->setObjectName(QStringLiteral("devicePendingBills"));
    if (pendingAtOpen_ > 0)
        pending->setStyleSheet(
            QStringLiteral("color: %1;").arg(statusToneColor(StatusTone::busy).name()));
    layout->addWidget(pending);

    auto* actions = new QHBoxLayout;
    auto* manage = new QPushButton(QStringLiteral("ไปจัดการร้าน"));
    auto* close = new QPushButton(QStringLiteral("ปิด"));
    actions->addStretch();
    actions->addWidget(manage);
    actions->addWidget(close);
    layout->addLayout(actions);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // Closes first, so the dialog is out of the way before onManage moves to another page.
    // Deletion on close is deferred to the event loop, which keeps the captured onManage valid for
    // the call that follows.
    connect(manage, &QPushButton::clicked, this, [this, onManage] {
        reject();
        if (onManage) onManage();
    });
    QPointer<DeviceStatusDialog> self(this);
    connect(refresh_, &QToolButton::clicked, this, [self] {
        platform::detach(
            [](QPointer<DeviceStatusDialog> d) -> QCoro::Task<void> {
                // The model pointer is taken before the wait. The refresh button goes off at once,
                // so a second click cannot start another check; rebuildRows switches it on again
                // when the model is no longer checking.
                DeviceStatusModel* m = d->model_;
                d->refresh_->setEnabled(false);
                co_await m->refresh([d] { return !d.isNull(); });
                if (d) d->rebuildRows();
            }(self),
            QStringLiteral("device status refresh"));
    });
    // The content is 360 px wide and the layout's margins come on top, so a style with wider
    // margins does not squeeze the rows.
    setFixedWidth(360 + layout->contentsMargins().left() + layout->contentsMargins().right());
    rebuildRows();
}

// Throws the old cards away and builds new ones from the model's current rows. It does not follow
// the model by itself: the constructor and the refresh click call it.
void DeviceStatusDialog::rebuildRows() {
    refresh_->setEnabled(!model_->checking());
    QLayout* l = rows_->layout();
    // takeAt hands over the layout item but not its widget, so both are deleted here; deleting
    // only the item would leave the old card visible in rows_.
    while (QLayoutItem* item = l->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const DeviceStatusRow& r : model_->rows()) {
        auto* card = new QFrame;
        card->setObjectName(QStringLiteral("deviceRow"));
        card->setFrameShape(QFrame::StyledPanel);
        auto* g = new QGridLayout(card);
        // Starts from the failure look, so an enabled device that is neither checking nor online
        // is shown as needing attention, with the message of its last result.
        MaterialIcon icon = kErrorGlyph;
        StatusTone tone = StatusTone::attention;
        QString message = r.result.message;
        // Tested first: a switched-off device shows as off whatever its last result says, and its
        // own message is replaced by the hint where to enable it.
        if (!r.enabled) {
            icon = MaterialIcon::block;
            tone = StatusTone::off;
            message = QStringLiteral("ปิดใช้งาน — ตั้งค่าได้ที่ อุปกรณ์เชื่อมต่อ");
        } else if (r.result.status == PrinterLinkStatus::checking) {
            icon = MaterialIcon::hourglassTop;
            tone = StatusTone::busy;
        } else if (r.result.status == PrinterLinkStatus::online) {
            icon = MaterialIcon::checkCircle;
            tone = StatusTone::ok;
        }
        auto* iconLabel = materialIconLabel(icon, statusToneColor(tone), 22);
        auto* name = new QLabel(r.label);
        name->setStyleSheet(
            QStringLiteral("color: %1; font-weight: bold;").arg(statusToneColor(tone).name()));
        // The icon spans the name and message rows; the summary goes in a third row below and
        // exists only for enabled devices.
        g->addWidget(iconLabel, 0, 0, 2, 1, Qt::AlignTop);
        g->setColumnStretch(1, 1);
        g->addWidget(name, 0, 1, Qt::AlignLeft);
        auto* detail = new QLabel(message);
        g->addWidget(detail, 1, 1, Qt::AlignLeft);
        if (r.enabled) {
            auto* summary = new QLabel(r.summary);
            summary->setStyleSheet(QStringLiteral("color: #6B7280; font-size: 11px;"));
            g->addWidget(summary, 2, 1, Qt::AlignLeft);
        }
        l->addWidget(card);
    }
}

// ---- display toggle ----------------------------------------------------------

CustomerDisplayHeaderButton::CustomerDisplayHeaderButton(platform::EngineContext& ctx,
                                                         DisplayToggleModel::IsOpen isOpen,
                                                         DisplayToggleModel::Toggle toggle,
                                                         QWidget* parent)
    : QToolButton(parent), ctx_(&ctx), model_(std::move(isOpen), std::move(toggle)) {
    setObjectName(QStringLiteral("tillDisplayButton"));
    QPointer<CustomerDisplayHeaderButton> self(this);
    const auto shown = [self] { return !self.isNull(); };
    model_.setOnChanged([self] {
        if (self) self->rebuild();
    });
    rebuild();
    ctx.timers().singleShot(0, [self, shown] {
        if (self) platform::detach(self->model_.refresh(shown), QStringLiteral("display poll"));
    });
    // A poll is skipped while the model is busy, so a check does not run into a toggle that is
    // still under way. The next tick tries again.
    timer_ = ctx.timers().periodic(kDisplayPollIntervalMs, [self, shown] {
        if (self && !self->model_.busy())
            platform::detach(self->model_.refresh(shown), QStringLiteral("display poll"));
    });
    connect(this, &QToolButton::clicked, this, [self, shown] {
        if (self)
            platform::detach(self->model_.tap(shown), QStringLiteral("customer display toggle"));
    });
}

// Same order of teardown as in the device button: the timer and the callback go while model_ is
// still alive.
CustomerDisplayHeaderButton::~CustomerDisplayHeaderButton() {
    ctx_->timers().cancel(timer_);
    model_.setOnChanged({});
}

// The button is off while the model is busy, so a second tap cannot start another toggle before
// the first has finished.
void CustomerDisplayHeaderButton::rebuild() {
    setToolTip(model_.tooltip());
    setEnabled(!model_.busy());
    setIcon(headerStatusIcon(glyph(MaterialIcon::television, kHeaderGlyph), model_.tone(),
                             iconSizeOf(this)));
}

// ---- rail entry and shortcut row -------------------------------------------------

TillRailItem::TillRailItem(const QString& label, const QIcon& icon, std::function<void()> onTap,
                           bool selected, QWidget* parent)
    : QToolButton(parent) {
    setText(label);
    setIcon(icon);
    setIconSize(QSize(24, 24));
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    setFixedWidth(76);
    setMinimumHeight(54);
    QFont f = font();
    f.setPixelSize(12);
    setFont(f);
    setStyleSheet(selected ? QStringLiteral("QToolButton { color: white; border-radius: 10px;"
                                            " background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
                                            " stop:0 #E53935, stop:1 #B71C1C); }")
                           : QStringLiteral("QToolButton { color: #C62828; background: white;"
                                            " border-radius: 10px; }"));
    connect(this, &QToolButton::clicked, this, [onTap] {
        if (onTap) onTap();
    });
}

// Splits only at a slash with a space on both sides: "F2 / Ctrl+K" gives two chips, while "Ctrl+/"
// stays whole. An empty string gives no chips at all.
QStringList ShortcutRow::keyChips(const QString& keys) {
    return keys.split(QStringLiteral(" / "), Qt::SkipEmptyParts);
}

// windowWidth is used only while building, so the row does not change its arrangement when the
// window is resized later.
ShortcutRow::ShortcutRow(const QString& keys, const QString& description, int windowWidth,
                         QWidget* parent)
    : QWidget(parent) {
    auto* chips = new QWidget;
    auto* chipRow = new QHBoxLayout(chips);
    chipRow->setContentsMargins(0, 0, 0, 0);
    for (const QString& k : keyChips(keys)) {
        auto* chip = new QLabel(k);
        chip->setObjectName(QStringLiteral("shortcutKey"));
        chip->setStyleSheet(
            QStringLiteral("color: #C62828; font-weight: bold; background: #FDECEC;"
                           " border-radius: 6px; padding: 2px 6px;"));
        chipRow->addWidget(chip);
    }
    chipRow->addStretch();
    auto* text = new QLabel(description);
    text->setWordWrap(true);
    if (windowWidth >= 640) {
        auto* row = new QHBoxLayout(this);
        // The fixed chip column makes the descriptions of several rows start at the same x,
        // however many keys each row has.
        chips->setFixedWidth(164);
        row->addWidget(chips);
        row->addWidget(text, 1);
    } else {
        auto* col = new QVBoxLayout(this);
        col->addWidget(chips);
        col->addWidget(text);
    }
}

// ---- sync detail dialog ----------------------------------------------------------

TillSyncDetailDialog::TillSyncDetailDialog(const QString& detail, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("tillSyncDetailDialog"));
    setWindowTitle(QStringLiteral("รายละเอียดการซิงค์"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("รายละเอียดการซิงค์"));
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 18px;"));
    layout->addWidget(title);
    auto* text = new QPlainTextEdit(detail);
    text->setObjectName(QStringLiteral("tillSyncDetailText"));
    text->setReadOnly(true);
    layout->addWidget(text);
    auto* actions = new QHBoxLayout;
    auto* copy =
        new QPushButton(glyph(MaterialIcon::contentCopy), QStringLiteral("คัดลอกรายละเอียด"));
    auto* ok = new QPushButton(QStringLiteral("รับทราบ"));
    actions->addWidget(copy);
    actions->addStretch();
    actions->addWidget(ok);
    layout->addLayout(actions);
    // Copies the captured text, not the editor's selection, so the whole detail always reaches the
    // clipboard. The dialog stays open afterwards.
    connect(copy, &QPushButton::clicked, this,
            [detail] { QApplication::clipboard()->setText(detail); });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    resize(420, 320);
}

}  // namespace korvanta
