/*
 * Shows the shop's history of stock withdrawals and records new ones. The page filters the stored
 * records by shop and search text into painted cards, and refreshes when the store or the session
 * changes. Its add button opens EditorSheet, which collects product lines, asks about shortages
 * and hands the result to commit through a callback. commit stores an intent and the record, then
 * lowers the ledger and the catalog index, then writes the counts; that order has to be kept. A
 * failure before the record is stored returns to the editor as an exception, while a failed count
 * write becomes part of the notice.
 */
#include "app/features/admin/products/stock_withdraw_page.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/providers/app_cells.h"
#include "app/core/routing/route_table.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_question_dialog.h"
#include "app/core/ui/pos_search_field.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/core/ui/pos_wrap_layout.h"
#include "app/features/admin/products/stock_move_kit.h"
#include "app/services/books/stock_withdraw_store.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "app/services/catalog/stock_patch_writer.h"
#include "app/services/notifications/inventory_alerts.h"
#include "app/services/notifications/shop_notification_log.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;

namespace {

constexpr auto kOutboxIcon = MaterialIcon(0xEF5F);
constexpr double kOverStock = 1e-9;
constexpr double kEstimatedCostShare = 0.8;
constexpr QRgb kDarkRed = 0xFFB71C1C;

// Lists at most shown names and counts the rest: four lines with shown 2 give "A, B +2". With no
// more lines than shown there is no suffix.
QString joinedNames(const QList<StockWithdrawLine>& lines, qsizetype shown) {
    QStringList names;
    for (qsizetype i = 0; i < lines.size() && i < shown; ++i) names << lines.at(i).productName;
    QString text = names.join(QStringLiteral(", "));
    if (lines.size() > shown) text += QStringLiteral(" +%1").arg(lines.size() - shown);
    return text;
}

// Everything the history search looks at, in one lower-case text. The query must be lower-cased
// too, as stockWithdrawHistory does. The parts are joined by a space, so a query can also match
// across two neighbours, such as the end of the note and the start of the actor.
QString searchText(const StockWithdraw& w) {
    QStringList parts{stockWithdrawReasonLabel(w.reason), w.note, w.actor};
    for (const StockWithdrawLine& line : w.lines) parts << line.productName;
    return parts.join(u' ').toLower();
}

}  // namespace

void registerAdminStockWithdrawPage(EngineContext& ctx) {
    registerRoutePage(ctx, QStringLiteral("/admin/stock-withdraw"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new AdminStockWithdrawPage(engine);
                      });
}

// Local time to the minute, with Thai month names. The year is the Gregorian one, since a QLocale
// formats with that calendar unless it is given another.
QString stockWithdrawWhen(const platform::DateTime& at) {
    static const QLocale thai(QLocale::Thai, QLocale::Thailand);
    const platform::DateTime l = at.toLocal();
    return thai.toString(
        QDateTime(QDate(l.year(), l.month(), l.day()), QTime(l.hour(), l.minute())),
        QStringLiteral("d MMM yyyy HH:mm"));
}

// Turns a record into finished texts once, so painting formats nothing and two cards can be
// compared to decide on a repaint. Three lines totalling 4.5 give "-4.5" and "3 รายการ", with two
// names followed by "+1".
HistoryCard HistoryCard::of(const StockWithdraw& w) {
    HistoryCard card;
    card.id = w.id;
    card.reason = stockWithdrawReasonLabel(w.reason);
    card.names = joinedNames(w.lines, 2);
    card.when = stockWithdrawWhen(w.createdAt);
    if (!w.actor.isEmpty()) card.when += QStringLiteral(" · ") + w.actor;
    card.qty = u'-' + stockQtyText(w.totalQty());
    card.count = QStringLiteral("%1 รายการ").arg(w.lines.size());
    return card;
}

// Keeps the order of items. The query is trimmed first, so one made of blanks filters nothing.
QList<StockWithdraw> stockWithdrawHistory(const QList<StockWithdraw>& items, const QString& storeId,
                                          const QString& query) {
    const QString q = query.trimmed().toLower();
    QList<StockWithdraw> out;
    for (const StockWithdraw& w : items) {
        // A record is hidden only when both shop ids are known and differ. Without a session shop
        // the filter is off, and a record with no shop id is listed under whichever shop is open.
        if (!storeId.isEmpty() && !w.storeId.isEmpty() && w.storeId != storeId) continue;
        if (!q.isEmpty() && !searchText(w).contains(q)) continue;
        out.append(w);
    }
    return out;
}

// Names up to three products where the history card names two, and adds the note when it is more
// than blanks.
QString stockWithdrawNotificationBody(const StockWithdraw& w) {
    QString body =
        stockWithdrawReasonLabel(w.reason) + QStringLiteral(" · ") + joinedNames(w.lines, 3);
    const QString note = w.note.trimmed();
    if (!note.isEmpty()) body += QStringLiteral(" · ") + note;
    return body;
}

// ---- history rows ----------------------------------------------------------

StockWithdrawHistoryModel::StockWithdrawHistoryModel(QObject* parent) : KeyedRowsModel(parent) {}

// The cards are built before the comparison, so a row is repainted when one of its visible texts
// changed. The full record travels with its card because a tap opens the detail from it.
void StockWithdrawHistoryModel::setRecords(const QList<StockWithdraw>& records) {
    QList<HistoryRow> next;
    next.reserve(records.size());
    for (const StockWithdraw& w : records) next.append({w, HistoryCard::of(w)});
    replaceRows(
        std::move(next), [](const HistoryRow& r) -> const QString& { return r.card.id; },
        [](const HistoryRow& a, const HistoryRow& b) { return a.card == b.card; });
}

QVariant StockWithdrawHistoryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows().size()) return {};
    const HistoryCard& c = rows().at(index.row()).card;
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return c.reason + QStringLiteral(" ") + c.qty;
        case Qt::AccessibleDescriptionRole:
            return c.names + QStringLiteral(" · ") + c.when;
        default:
            return {};
    }
}

namespace {

constexpr int kPad = 14;
constexpr int kIcon = 40;
constexpr int kGap = 2;

QFont boldFont() { return PosTheme::thai(std::nullopt, 15, 700).font(); }
QFont smallFont() { return PosTheme::thai(std::nullopt, 13).font(); }

class HistoryDelegate : public QStyledItemDelegate {
public:
    explicit HistoryDelegate(StockWithdrawHistoryView* view)
        : QStyledItemDelegate(view), view_(view) {}

    // One bold line, two small lines with a gap above each, and the padding. With a bold height of
    // 20 and a small one of 17 that is 20 + 2 * (17 + 2) + 28 = 86. paint steps down the tile by
    // the same sums, so both change together.
    static int tileHeight() {
        return QFontMetrics(boldFont()).height() + 2 * (QFontMetrics(smallFont()).height() + kGap) +
               2 * kPad;
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {1, PosRowListView::framedRowHeight(tileHeight())};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const HistoryCard& c = view_->records()->cardAt(index.row());
        const QRect tile = PosRowListView::framedTileIn(option.rect);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        PosRowListView::paintTile(*p, tile, true, view_->pressedRow() == index.row());
        // A 40 by 40 square, centred in the height of the tile; the inset of 8 on each side below
        // leaves 24 for the icon itself.
        const QRect icon(tile.left() + kPad, tile.center().y() - kIcon / 2, kIcon, kIcon);
        p->setPen(Qt::NoPen);
        p->setBrush(PosTheme::color(PosColors::paleRose));
        p->drawRoundedRect(icon, 10, 10);
        paintMaterialIcon(*p, icon.adjusted(8, 8, -8, -8), kOutboxIcon,
                          PosTheme::color(PosColors::crimson), 24);

        const QFont bold = boldFont();
        const QFont small = smallFont();
        const QFontMetrics bm(bold);
        const QFontMetrics sm(small);
        // right() is the last pixel inside a QRect, so the + 1 gives the true edge before the
        // padding is taken off.
        const int right = tile.right() + 1 - kPad;
        // The right column is as wide as the wider of its two texts but at least 56: texts of 30
        // and 48 get 56, texts of 70 and 48 get 70. It is measured first because the left texts
        // get what remains.
        const int trailing =
            std::max({bm.horizontalAdvance(c.qty), sm.horizontalAdvance(c.count), 56});
        const QRect tail(right - trailing, tile.top() + kPad, trailing, tile.height() - 2 * kPad);
        p->setFont(bold);
        p->setPen(QColor(kDarkRed));
        // The quantity ends at the middle of the column and the count starts a gap below it, so
        // the pair stays centred without measuring both as a block.
        p->drawText(QRect(tail.left(), tail.center().y() - bm.height(), trailing, bm.height()),
                    Qt::AlignRight | Qt::AlignVCenter, c.qty);
        p->setFont(small);
        p->setPen(PosTheme::color(PosColors::slate));
        p->drawText(QRect(tail.left(), tail.center().y() + kGap, trailing, sm.height()),
                    Qt::AlignRight | Qt::AlignVCenter, c.count);

        // The texts start at 14 + 40 + 12 = 66 from the tile's left edge and stop 12 before the
        // right column. The minimum of 1 keeps the width positive in a very narrow list.
        const int left = icon.right() + 1 + 12;
        const int width = std::max(1, tail.left() - 12 - left);
        int y = tile.top() + kPad;
        p->setFont(bold);
        p->setPen(PosTheme::color(PosColors::ink));
        p->drawText(QRect(left, y, width, bm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    bm.elidedText(c.reason, Qt::ElideRight, width));
        y += bm.height() + kGap;
        p->setFont(small);
        p->drawText(QRect(left, y, width, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    sm.elidedText(c.names, Qt::ElideRight, width));
        // The reason and the names share the ink colour; the pen turns to slate for the last line,
        // so the order of these calls matters.
        y += sm.height() + kGap;
        p->setPen(PosTheme::color(PosColors::slate));
        p->drawText(QRect(left, y, width, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    sm.elidedText(c.when, Qt::ElideRight, width));
        p->restore();
    }

private:
    StockWithdrawHistoryView* view_;
};

}  // namespace

StockWithdrawHistoryView::StockWithdrawHistoryView(StockWithdrawHistoryModel* model,
                                                   QWidget* parent)
    : PosRowListView(parent), model_(model) {
    // Parented to the view, which does not own a delegate by itself; the delegate reads its cards
    // through that view.
    setItemDelegate(new HistoryDelegate(this));
    setModel(model);
    setCursor(Qt::PointingHandCursor);
}

// ---- page ------------------------------------------------------------------

AdminStockWithdrawPage::AdminStockWithdrawPage(EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx) {
    setObjectName(QStringLiteral("admin_stock_withdraw_page"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 16, 20, 0);
    column->setSpacing(10);

    search_ = posSearchField(QStringLiteral("withdraw_search"),
                             QStringLiteral("ค้นหาสินค้า / เหตุผล / ผู้เบิก"), body);
    connect(search_, &QLineEdit::textChanged, this, [this] { refresh(); });
    column->addWidget(search_);
    column->addWidget(stockLabel(QStringLiteral("หักสต็อกเพื่อใช้ในร้าน (ไม่ใช่การขาย) · "
                                                "บันทึกประวัติและแจ้งเตือนอัตโนมัติ"),
                                 "withdraw_caption", 13, 400, PosColors::slate, body));

    model_ = new StockWithdrawHistoryModel(this);
    view_ = new StockWithdrawHistoryView(model_, body);
    view_->setObjectName(QStringLiteral("withdraw_list"));
    view_->setAccessibleName(QStringLiteral("ประวัติเบิกสินค้า"));
    // The floating button never covers the last card.
    view_->setEndRoom(80);
    // The row is checked again against the model, as the tap carries just a number.
    connect(view_, &PosRowListView::partTapped, this, [this](int row, int) {
        if (row >= 0 && row < model_->rows().size()) showDetail(model_->rows().at(row).record);
    });
    column->addWidget(view_, 1);
    empty_ = new QLabel(QStringLiteral("ยังไม่มีประวัติเบิกสินค้า\nกด “เบิกสินค้า” เพื่อเริ่ม"), body);
    empty_->setObjectName(QStringLiteral("withdraw_empty"));
    empty_->setAlignment(Qt::AlignCenter);
    PosTheme::thai(PosTheme::color(PosColors::slate), 15).applyTo(empty_);
    column->addWidget(empty_, 1);

    auto* add = new PosButton(PosButtonKind::filled, QStringLiteral("เบิกสินค้า"));
    add->setObjectName(QStringLiteral("withdraw_new"));
    add->setMaterialIcon(kOutboxIcon, 20);
    add->setMinimumTouchSize({56, 56});
    add->setContentPadding({18, 0, 20, 0});
    add->setOnPressed([this] { openNew(); });

    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    PosWorkspaceOptions options;
    options.floatingActionButton = add;
    auto* workspace =
        new PosWorkspace(new PosChromeAppBar(QStringLiteral("เบิกสินค้าใช้ในร้าน"), bar), body, options);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspace);

    platform::ProviderContainer& cells = ctx.providers();
    // Both watches end in refresh, so a withdrawal stored by commit shows up without the editor
    // telling the page. While the page is hidden they merely mark it stale.
    cells.watch(stockWithdrawStoreProvider, this, [this] { refresh(); });
    cells.watch(sessionProvider, this, [this] { refresh(); });
    refresh();
}

// Copies of the records behind the current rows, so they are already filtered by shop and search
// text.
QList<StockWithdraw> AdminStockWithdrawPage::shown() const {
    QList<StockWithdraw> out;
    for (const HistoryRow& r : model_->rows()) out.append(r.record);
    return out;
}

void AdminStockWithdrawPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt marks the widget visible before it sends this event, so refresh gets past its hidden
    // check here.
    if (stale_) refresh();
}

// built_ lets the first call through, which comes from the constructor when the page is not yet
// visible. Later calls on a hidden page set stale_ and leave the work to showEvent, so several
// changes in the meantime cost one rebuild.
void AdminStockWithdrawPage::refresh() {
    // A page under another one catches up when shown again.
    if (!isVisible() && built_) {
        stale_ = true;
        return;
    }
    built_ = true;
    stale_ = false;
    platform::ProviderContainer& cells = ctx_->providers();
    const SessionPtr session = cells.read(sessionProvider);
    const StockWithdrawStore& store = cells.read(stockWithdrawStoreProvider);
    model_->setRecords(stockWithdrawHistory(store.items(), session ? session->storeId : QString(),
                                            search_->text()));
    const bool any = model_->rowCount() > 0;
    view_->setVisible(any);
    empty_->setVisible(!any);
}

void AdminStockWithdrawPage::openNew() {
    EngineContext* ctx = ctx_;
    QPointer<AdminStockWithdrawPage> self(this);
    auto* editor = new EditorSheet(
        *ctx,
        [ctx, self](QList<StockWithdrawLine> lines, StockWithdrawReason reason,
                    QString note) -> QCoro::Task<void> {
            // An exception from commit passes through here to runSubmit, which shows it in the
            // editor. A returned text therefore means the withdrawal itself was stored; an empty
            // one means there is nothing to tell.
            const QString notice = co_await commit(*ctx, std::move(lines), reason, std::move(note));
            if (self && !notice.isEmpty()) showStockNotice(self, notice);
        });
    // Opening the page is a task, and a button handler cannot await it, so it is detached under a
    // name for the log.
    platform::detach(pushPosFullScreen(this, QStringLiteral("เบิกสินค้าใช้ในร้าน"), editor).get(),
                     QStringLiteral("stock withdraw editor"));
}

// w may refer into the model's rows. It is read completely before the page is pushed, and nothing
// built here keeps the reference, so a later refresh of the list cannot disturb an open detail.
void AdminStockWithdrawPage::showDetail(const StockWithdraw& w) {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("withdraw_detail"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 16, 20, 24);
    column->setSpacing(10);
    QString when = stockWithdrawWhen(w.createdAt);
    if (!w.actor.isEmpty()) when += QStringLiteral(" · โดย ") + w.actor;
    column->addWidget(stockLabel(when, "withdraw_detail_when", 14, 400, PosColors::slate, content));
    if (!w.note.trimmed().isEmpty())
        column->addWidget(
            stockLabel(w.note, "withdraw_detail_note", 15, 400, PosColors::ink, content));
    for (const StockWithdrawLine& line : w.lines) {
        auto* row = new QHBoxLayout;
        row->addWidget(
            stockLabel(line.productName, "withdraw_detail_name", 15, 500, PosColors::ink, content),
            1);
        auto* qty = stockLabel(stockQtyText(line.qty) + u' ' + line.unit, "withdraw_detail_qty", 15,
                               600, PosColors::ink, content);
        // stockLabel wraps by default. The quantity must stay on one line, so a long product name
        // does the wrapping in the stretched column beside it.
        qty->setWordWrap(false);
        row->addWidget(qty);
        column->addLayout(row);
    }
    auto* divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: #DCE2EB;"));
    column->addWidget(divider);
    auto* costRow = new QHBoxLayout;
    costRow->addWidget(stockLabel(QStringLiteral("ต้นทุนประมาณ"), "withdraw_detail_cost_label", 15,
                                  600, PosColors::ink, content),
                       1);
    auto* cost = stockLabel(stockMoneyText(w.totalCost()) + QStringLiteral(" บาท"),
                            "withdraw_detail_cost", 15, 700, PosColors::ink, content);
    cost->setWordWrap(false);
    costRow->addWidget(cost);
    column->addLayout(costRow);
    column->addStretch(1);
    scroll->setWidget(content);
    platform::detach(pushPosFullScreen(this, stockWithdrawReasonLabel(w.reason), scroll).get(),
                     QStringLiteral("stock withdraw detail"));
}

// Gives the notice to show, or an empty text when there were no lines or the engine is ending. It
// throws when the intent or the record could not be stored, and then neither the ledger nor the
// index has changed. The arguments are values because they are needed after several awaits.
QCoro::Task<QString> AdminStockWithdrawPage::commit(EngineContext& ctx,
                                                    QList<StockWithdrawLine> lines,
                                                    StockWithdrawReason reason, QString note) {
    if (lines.isEmpty()) co_return QString();
    EngineContext* engine = &ctx;
    platform::ProviderContainer& cells = ctx.providers();
    const SessionPtr session = cells.read(sessionProvider);
    const QString storeId = session ? session->storeId : QString();
    const QString actor = session ? session->staffName : QString();
    // Intent, record, then the counts with the intent dropped in their own
    // write: a kill anywhere leaves no record without its stock (the
    // recovery gives it), and the ledger moves only once the record is
    // stored, so no other write can carry its count before that.
    const QString intent = co_await storeWithdrawIntent(ctx, storeId, lines, reason, note, actor);
    StockPatchWriter& writer = ctx.get<StockPatchWriter>();
    StockWithdrawStore& store = cells.read(stockWithdrawStoreProvider);
    std::optional<StockWithdraw> stored;
    std::exception_ptr addFailure;
    try {
        // lines is passed and not moved, since the ledger step and withdrawDeltas below still need
        // it. The note has its last use here and is moved.
        stored = co_await store.add(storeId, lines, reason, std::move(note), actor);
    } catch (...) {
        // Kept and handled after the ending check, so an ending engine is left alone whether the
        // add worked or failed, and no new write is started on it.
        addFailure = std::current_exception();
    }
    if (engine->isEnding()) co_return QString();
    if (addFailure) {
        // Without a record the intent must go, or it would stand for a withdrawal that did not
        // happen. The claim is released at once and the stored row is dropped by a detached write
        // that puts nothing. An empty intent has no row to drop.
        writer.release(intent);
        if (!intent.isEmpty())
            platform::detach(
                ShopProductPatchStore::writeStockMoves(*engine, storeId, {{}, {intent}}),
                QStringLiteral("stock withdraw intent drop"));
        // Reaches runSubmit, which shows the failure and keeps the editor open with its lines.
        std::rethrow_exception(addFailure);
    }
    // stored has a value here, because the failure path has already left.
    const StockWithdraw record = *stored;

    // Ledger and index in one step.
    platform::ProviderContainer& moved = engine->providers();
    // There is no co_await from here to touchCatalog, and that is what makes this one step. An
    // await added in between would let other code run while the ledger and the index disagree.
    CatalogIndex& index = moved.read(catalogIndexProvider);
    StockLedger& ledger = moved.read(stockLedgerProvider);
    const platform::DateTime now = engine->clock().now();
    QStringList ids;
    QList<Product> counted;
    for (const StockWithdrawLine& line : lines) {
        // Each line is subtracted in turn, so two lines of one product both count: 10 - 3 - 2 = 5.
        // A shortage the user agreed to takes the stock below zero: 2 - 5 = -3.
        ledger.set(line.productId, ledger.of(line.productId) - line.qty);
        // An id is kept once even when lines repeat it, so the index update and the low-stock
        // check meet it a single time.
        if (!ids.contains(line.productId)) ids << line.productId;
    }
    // Runs after all the subtractions, so a product gets its final count. One that the index does
    // not hold keeps its ledger change but adds no row to the write, and the same goes for one
    // whose upsert returns false.
    for (const QString& id : ids)
        if (std::optional<Product> held = index.byId(id)) {
            held->stock = ledger.of(id);
            held->updatedAt = now;
            if (index.upsert(*held)) counted.append(*held);
        }
    touchCatalog(moved);

    // Counted by the stored patches' stock, never a new adjustment: a shared
    // product's cloud count is moved by its own transaction, which the
    // stored row owes until it is made.
    std::optional<QString> failure;
    try {
        StockMoveRows moves;
        // Dropping the intent travels in the same write as the new counts. In a write of its own,
        // a stop between the two could leave the counts stored with the intent still there, or the
        // intent gone without its counts.
        if (!intent.isEmpty()) moves.drop.append(intent);
        if (StockPatchWriter::storesFor(storeId)) moves.put.append(withdrawShareRow(record));
        co_await writer.store(storeId, std::move(counted), std::move(moves), withdrawDeltas(lines),
                              record.id);
        // Released only after the write has succeeded; if store throws, this line is skipped and
        // the claim stays.
        writer.release(intent);
        shareWithdrawStock(*engine, record);
    } catch (const std::exception& e) {
        // The intent stays claimed: this engine moved the ledger already, a
        // restart's recovery gives the stored record its stock.
        platform::debugLog(QStringLiteral("stock withdraw save failed: ") +
                           platform::errorTypeName(e));
        if (const auto* mine = dynamic_cast<const platform::Error*>(&e))
            failure = mine->message();
        else
            failure = platform::redactDetails(platform::errorText(e));
    }
    // The write was awaited, so the engine may have begun to end meanwhile; the providers are
    // fetched again only after this check.
    if (engine->isEnding()) co_return QString();
    platform::ProviderContainer& live = engine->providers();

    // Logged even when the count write failed, because the withdrawal is on record and the ledger
    // has moved.
    ShopNotificationEntry entry;
    entry.type = ShopNotificationType::stockWithdraw;
    entry.title = QStringLiteral("เบิกสินค้าใช้ในร้าน");
    entry.body = stockWithdrawNotificationBody(record);
    // The amount is left unset when the lines add up to no cost, instead of showing a zero.
    if (record.totalCost() > 0) entry.amount = record.totalCost();
    logShopNotification(live, std::move(entry));
    // Detached so the notice does not wait for it. It gets just the products of this withdrawal.
    platform::detach(checkAndLogLowStock(live, ids), QStringLiteral("stock withdraw low stock"));

    if (failure) co_return QStringLiteral("เบิกแล้ว แต่บันทึกสต็อกในเครื่องไม่สำเร็จ: ") + *failure;
    // The first number counts lines and the second adds up quantities: lines of 2 and 0.5 give "2
    // รายการ" and "2.5 ชิ้น".
    co_return QStringLiteral("เบิกแล้ว %1 รายการ · รวม %2 ชิ้น")
        .arg(record.lines.size())
        .arg(stockQtyText(record.totalQty()));
}

// ---- editor ----------------------------------------------------------------

EditorSheet::EditorSheet(EngineContext& ctx, Commit commit, QWidget* parent)
    : QWidget(parent), ctx_(&ctx), commit_(std::move(commit)) {
    setObjectName(QStringLiteral("withdraw_editor"));
    QVBoxLayout* column = stockFormColumn(this);
    // The column belongs to the scrolled content and not to the sheet, so the form's widgets take
    // that content as their parent.
    QWidget* content = column->parentWidget();

    column->addWidget(stockLabel(QStringLiteral("เบิกสินค้าใช้ในร้าน"), "withdraw_heading", 20, 800,
                                 PosColors::ink, content));
    column->addWidget(stockLabel(QStringLiteral("เหตุผล"), "withdraw_reason_title", 14, 600,
                                 PosColors::slate, content));
    auto* chipBox = new QWidget(content);
    auto* chips = new PosWrapLayout(chipBox, 8, 8);
    chips->setContentsMargins(0, 0, 0, 0);
    // The chips are appended in the order of kStockWithdrawReasonNames, and setReason matches them
    // by position. Skipping or sorting entries here would mark the wrong chip.
    for (const auto& [reason, name] : kStockWithdrawReasonNames) {
        const StockWithdrawReason r = reason;
        auto* c = new PosChip(stockWithdrawReasonLabel(r), std::nullopt, chipBox);
        c->setObjectName(QStringLiteral("withdraw_reason_") + QLatin1String(name));
        connect(c, &QAbstractButton::clicked, this, [this, r] { setReason(r); });
        chips->addWidget(c);
        chips_.append(c);
    }
    column->addWidget(chipBox);

    auto* add = new PosButton(PosButtonKind::outlined, QStringLiteral("เพิ่มสินค้า"), content);
    add->setObjectName(QStringLiteral("withdraw_add"));
    add->setMaterialIcon(MaterialIcon(0xE145), 20);
    add->setOnPressed([this] { pickProduct(); });
    column->addWidget(add, 0, Qt::AlignLeft);

    linesBox_ = new QVBoxLayout;
    linesBox_->setSpacing(8);
    column->addLayout(linesBox_);
    none_ = stockLabel(QStringLiteral("ยังไม่ได้เลือกสินค้า"), "withdraw_none", 14, 400, PosColors::slate,
                       content);
    column->addWidget(none_);

    column->addWidget(stockLabel(QStringLiteral("หมายเหตุ"), "withdraw_note_label", 14, 600,
                                 PosColors::slate, content));
    note_ = new QPlainTextEdit(content);
    note_->setObjectName(QStringLiteral("withdraw_note"));
    note_->setAccessibleName(QStringLiteral("หมายเหตุ"));
    note_->setPlaceholderText(QStringLiteral("หมายเหตุ"));
    // Room for two lines of the field's own font plus 24 for its frame and margins, so the height
    // follows the font size.
    note_->setFixedHeight(2 * QFontMetrics(note_->font()).lineSpacing() + 24);
    column->addWidget(note_);

    submit_ = new PosButton(PosButtonKind::filled, QString(), content);
    submit_->setObjectName(QStringLiteral("withdraw_submit"));
    submit_->setMinimumTouchSize({0, 52});
    submit_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    submit_->setOnPressed([this] { submit(); });
    column->addWidget(submit_);
    column->addStretch(1);

    // These two calls bring the widgets in line with the starting state: the chip of the initial
    // reason is marked, and the submit button, created without a text, gets one.
    setReason(reason_);
    refreshSubmit();
}

// Sets the state of each chip and not just the tapped one, so exactly the chip of the current
// reason is marked, also when it is tapped a second time.
void EditorSheet::setReason(StockWithdrawReason reason) {
    reason_ = reason;
    for (qsizetype i = 0; i < chips_.size(); ++i)
        chips_[i]->setSelected(kStockWithdrawReasonNames[i].first == reason);
}

// One line per product is a rule the rest relies on: tiles_ is keyed by the product id, and
// runSubmit compares each line with the stock by itself. Two lines of 3 against a stock of 5 would
// both pass that check.
void EditorSheet::addProduct(const Product& product) {
    for (const DraftLine& line : lines_) {
        if (line.product.id == product.id) {
            showStockNotice(this, QStringLiteral("มีสินค้านี้อยู่ในรายการแล้ว"));
            return;
        }
    }
    lines_.append(DraftLine{product});
    // lineTile may read the line only while it builds the card, since a later append can move the
    // list's elements. That is why its handlers keep the id.
    QWidget* tile = lineTile(lines_.last());
    tiles_.insert(product.id, tile);
    linesBox_->addWidget(tile);
    none_->setVisible(false);
}

// productId may be the string held by the remove button's own connection. It stays valid through
// this call because the card, and the button with it, is deleted later from the event loop.
void EditorSheet::removeLine(const QString& productId) {
    lines_.removeIf([&](const DraftLine& l) { return l.product.id == productId; });
    // Its close button may still be on the stack: the card goes later.
    if (QWidget* tile = tiles_.take(productId)) {
        tile->hide();
        // Losing its parent takes the card out of the layout at once, so the lines below move up
        // without waiting for the delayed delete.
        tile->setParent(nullptr);
        tile->deleteLater();
    }
    none_->setVisible(lines_.isEmpty());
}

QWidget* EditorSheet::lineTile(const DraftLine& line) {
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("withdraw_line"));
    card->setProperty("productId", line.product.id);
    card->setStyleSheet(
        QStringLiteral("QFrame#withdraw_line { background: white; border: 1px solid "
                       "#DCE2EB; border-radius: 12px; }"));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 10, 8, 10);
    row->setSpacing(10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(
        stockLabel(line.product.name, "withdraw_line_name", 15, 700, PosColors::ink, card));
    // The stock shown is the one at the moment the card is built. runSubmit reads the ledger
    // again, so a count that changed since then is still judged correctly.
    const double stock = ctx_->providers().read(stockLedgerProvider).of(line.product.id);
    texts->addWidget(
        stockLabel(QStringLiteral("คงเหลือ ") + stockQtyText(stock) + u' ' + line.product.unit,
                   "withdraw_line_stock", 13, 400, PosColors::slate, card));
    row->addLayout(texts, 1);
    QLineEdit* qty = stockQtyField(QStringLiteral("withdraw_qty"), QStringLiteral("จำนวน"), card);
    qty->setFixedWidth(110);
    // Filled before the signal is connected, so setting the starting text does not write it back
    // into the line.
    qty->setText(line.quantity);
    const QString id = line.product.id;
    // The line is found by id, because positions shift when another line is removed. The raw text
    // is kept and parsed at submit, so a half-typed number is no error while typing.
    connect(qty, &QLineEdit::textChanged, this, [this, id](const QString& text) {
        for (DraftLine& l : lines_)
            if (l.product.id == id) l.quantity = text;
    });
    row->addWidget(qty);
    auto* remove = new QToolButton(card);
    remove->setObjectName(QStringLiteral("withdraw_line_remove"));
    remove->setToolTip(QStringLiteral("ลบ"));
    remove->setAccessibleName(remove->toolTip());
    remove->setAutoRaise(true);
    remove->setMinimumSize(44, 44);
    remove->setIcon(materialIconImage(MaterialIcon::close, PosTheme::color(PosColors::slate), 20));
    connect(remove, &QToolButton::clicked, this, [this, id] { removeLine(id); });
    row->addWidget(remove);
    return card;
}

void EditorSheet::refreshSubmit() {
    submit_->setText(saving_ ? QStringLiteral("กำลังบันทึก…") : QStringLiteral("ยืนยันเบิกสินค้า"));
    submit_->setEnabled(!saving_);
}

void EditorSheet::pickProduct() {
    platform::detach(runPick(QPointer<EditorSheet>(this)), QStringLiteral("stock withdraw pick"));
}

// Static with a QPointer because the picker stays open for an unknown time and the editor may be
// gone when it answers. The pointer is used unchecked up to the first await, so the task must be
// started from a live editor, as pickProduct does.
QCoro::Task<void> EditorSheet::runPick(QPointer<EditorSheet> self) {
    // The empty excluded id offers the whole catalog, and false means a scan fills the search text
    // while the choice is left to a tap.
    const std::optional<Product> picked = co_await StockProductPicker::pick(
        self, *self->ctx_,
        {QStringLiteral("เลือกสินค้า"), QStringLiteral("ค้นหา"), QStringLiteral("คงเหลือ"), {}, false});
    if (self && picked) self->addProduct(*picked);
}

void EditorSheet::submit() {
    if (saving_) return;
    platform::detach(runSubmit(QPointer<EditorSheet>(this)),
                     QStringLiteral("stock withdraw submit"));
}

// Checks the lines, asks about shortages, then hands over to commit_. It is static with a
// QPointer, which is tested after each await because the sheet can be closed while a question or
// the save is pending.
QCoro::Task<void> EditorSheet::runSubmit(QPointer<EditorSheet> self) {
    if (self->lines_.isEmpty()) {
        showStockNotice(self, QStringLiteral("เพิ่มสินค้าอย่างน้อย 1 รายการ"));
        co_return;
    }
    // Every question is asked before anything changes.
    const QList<DraftLine> drafts = self->lines_;
    const StockWithdrawReason reason = self->reason_;
    QList<StockWithdrawLine> lines;
    for (const DraftLine& d : drafts) {
        const double qty = readStockQty(d.quantity);
        // Covers zero, a negative number and unreadable text in one test, since readStockQty gives
        // 0 for the last. The first bad line ends the submit and is named in the notice.
        if (!(qty > 0)) {
            showStockNotice(self, QStringLiteral("ใส่จำนวนให้ถูกต้อง: ") + d.product.name);
            co_return;
        }
        const double stock = self->ctx_->providers().read(stockLedgerProvider).of(d.product.id);
        // With a stock of 3 and 5 wanted the difference is 2, so the user is asked; wanting
        // exactly 3 gives 0 and passes silently.
        if (qty - stock > kOverStock) {
            const QString text = d.product.name + QStringLiteral("\nคงเหลือ ") +
                                 stockQtyText(stock) + QStringLiteral(" แต่เบิก ") +
                                 stockQtyText(qty) + QStringLiteral("\nต้องการเบิกต่อหรือไม่?");
            const platform::RouteResult answer = co_await showFormDialog(self, [text] {
                return posQuestionDialog(QStringLiteral("withdraw_short"),
                                         QStringLiteral("สต็อกไม่พอ"), text, QStringLiteral("ยกเลิก"),
                                         QStringLiteral("เบิกต่อ"));
            });
            // Dismissing the dialog gives no value, which is not true either, so anything but a
            // clear yes ends the submit with nothing stored. self is tested first because the next
            // turn of the loop uses it.
            if (!self || platform::resultAs<bool>(answer) != true) co_return;
        }
        StockWithdrawLine line;
        line.productId = d.product.id;
        line.productName = d.product.name;
        line.qty = qty;
        line.unit = d.product.unit;
        // Without a cost of its own a product is valued at 80% of its price: a price of 50 counts
        // as 40. The value is fixed in the line here, so the record does not depend on later price
        // changes.
        line.unitCost = d.product.cost > 0 ? d.product.cost : kEstimatedCostShare * d.product.price;
        lines.append(line);
    }
    // Set once the last question is answered. From here until the commit ends the button is
    // disabled and submit returns early, so the same lines are not withdrawn twice.
    self->saving_ = true;
    self->refreshSubmit();
    const QString note = self->note_->toPlainText().trimmed();
    try {
        co_await self->commit_(std::move(lines), reason, note);
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("stock withdraw commit failed: ") +
                           platform::errorTypeName(e));
        if (!self) co_return;
        // The button is enabled again and the lines stay as they were, so the user can correct
        // something or try once more.
        self->saving_ = false;
        self->refreshSubmit();
        const auto* mine = dynamic_cast<const platform::Error*>(&e);
        showStockNotice(
            self, QStringLiteral("เบิกสินค้าไม่สำเร็จ: ") +
                      (mine ? mine->message() : platform::redactDetails(platform::errorText(e))));
        co_return;
    }
    if (!self) co_return;
    self->saving_ = false;
    self->refreshSubmit();
    // Closes after each commit that did not throw. That includes one whose count write failed: the
    // withdrawal is recorded by then, and leaving the lines open would invite a second one.
    if (platform::Route* route = platform::Route::of(self)) route->close();
}

}  // namespace korvanta
