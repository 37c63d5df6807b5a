// The stock count's working state, its shared draft, the apply and the
// stock sheet.

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <cmath>

#include "app/core/providers/app_cells.h"
#include "app/features/admin/products/stock_count_page.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "app/services/csv/csv_cells.h"
#include "app/services/notifications/inventory_alerts.h"
#include "app/services/notifications/shop_notification_log.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "platform/async/async.h"
#include "platform/async/workers.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;

namespace {

// From this many products the sheet is written on a worker.
constexpr qsizetype kWorkerSheetRows = 1000;

const QString kDefaultBanner = QStringLiteral("แชร์ร่างข้ามเครื่อง — คนละสินค้ากันนับได้");

// Our own errors' Thai message, anything else by its redacted text; the
// type goes in the log either way.
QString failureText(const QString& what, const std::exception& e) {
    platform::debugLog(what + QStringLiteral(" failed: ") + platform::errorTypeName(e));
    if (const auto* mine = dynamic_cast<const platform::Error*>(&e)) return mine->message();
    return platform::redactDetails(platform::errorText(e));
}

// Text cells are escaped because a product or staff name may hold a comma or a quote. Number cells
// skip this, since strip() writes neither.
QString sheetCell(const QString& text) { return csv_cells::escapeField(text); }

// An absent value becomes an empty cell, so a product that was not counted stays distinct from one
// counted as 0.
QString numberCell(std::optional<double> value) {
    return value ? AdminStockCountPageState::strip(*value) : QString();
}

}  // namespace

// ---- OrderedAmounts --------------------------------------------------------

std::optional<double> OrderedAmounts::value(const QString& id) const {
    // Returns no value for an unknown id, not 0, because a count of 0 is a real entry.
    const auto it = values_.constFind(id);
    if (it == values_.cend()) return std::nullopt;
    return *it;
}

void OrderedAmounts::set(const QString& id, double value) {
    // The id joins order_ only when it is new, so a changed value keeps its place. The test has to
    // come before the insert, or no id would ever look new and order_ would fall behind values_.
    if (!values_.contains(id)) order_.append(id);
    values_.insert(id, value);
}

bool OrderedAmounts::remove(const QString& id) {
    // An id without a value is not in order_ either, so the linear search through order_ is
    // skipped for it.
    if (!values_.remove(id)) return false;
    order_.removeOne(id);
    return true;
}

void OrderedAmounts::clear() {
    values_.clear();
    order_.clear();
}

// ---- state -----------------------------------------------------------------

AdminStockCountPageState::AdminStockCountPageState(EngineContext& ctx, QObject* parent)
    : QObject(parent), ctx_(&ctx), pushTimer_(ctx.timers()), refreshTimer_(ctx.timers()) {
    // Until the page sets its own functions, the question answers no and the download reports
    // failure, so apply() stops before writing and exportSheet() gives no success notice. notify_
    // stays empty, which notify() checks for.
    confirm_ = [](QString, QString) -> QCoro::Task<bool> { co_return false; };
    download_ = [](QString, QString) -> QCoro::Task<bool> { co_return false; };
}

AdminStockCountPageState::~AdminStockCountPageState() {
    // The push timer's callback holds a bare this, so it must be stopped before the object goes.
    pushTimer_.cancel();
    refreshTimer_.cancel();
    // The engine's cells may be gone already when the program ends.
    if (pending_.isEmpty() || ctx_->isEnding()) return;
    // An exception leaving a destructor would end the program, so a failed flush is only logged.
    try {
        const QString store = storeId();
        if (store.isEmpty()) return;
        // A count typed just before leaving still reaches the other devices.
        QList<StockCountDraftLine> lines;
        // The lines are built here, while the entries still exist. shareLines() then works on its
        // own copies and the engine context, so it can finish after this object is gone.
        for (const QString& id : pending_) lines.append(lineOf(id));
        platform::detach(shareLines(ctx_, store, std::move(lines)),
                         QStringLiteral("stock count flush"));
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("stock count flush failed: ") +
                           platform::errorTypeName(e));
    }
}

QString AdminStockCountPageState::storeId() const {
    // Read from the session on each call. Without a session the result is empty, and the sharing
    // and pulling methods take that as nothing to do.
    const SessionPtr session = ctx_->providers().read(sessionProvider);
    return session ? session->storeId : QString();
}

QString AdminStockCountPageState::actor() const {
    const SessionPtr session = ctx_->providers().read(sessionProvider);
    if (!session) return QStringLiteral("เครื่องนี้");
    const QString staff = session->staffName.trimmed();
    return staff.isEmpty() ? session->storeName : staff;
}

int AdminStockCountPageState::editCount() const {
    // Counts products, not entries: with counts for A and B, costs for B and C and a price for C,
    // the result is 3.
    QSet<QString> ids(counted_.ids().begin(), counted_.ids().end());
    for (const QString& id : editedCost_.ids()) ids.insert(id);
    for (const QString& id : editedPrice_.ids()) ids.insert(id);
    return int(ids.size());
}

bool AdminStockCountPageState::hasEdits() const {
    return !counted_.isEmpty() || !editedCost_.isEmpty() || !editedPrice_.isEmpty();
}

QString AdminStockCountPageState::strip(double value) {
    // Infinity and NaN have no text that parseNumber() would read back, so they give an empty one.
    if (!std::isfinite(value)) return QString();
    // A whole value goes through qint64, so 12.0 gives "12" and -0.0 gives "0". The bound keeps
    // the cast well inside the integer's range.
    if (value == std::trunc(value) && std::fabs(value) < 1e15)
        return QString::number(qint64(value));
    // The C locale keeps the decimal point a dot and adds no group separators, whatever the
    // device's language, and 'f' avoids exponents. The text therefore fits both the fields and the
    // CSV sheet.
    return QLocale::c().toString(value, 'f', QLocale::FloatingPointShortest);
}

std::optional<double> AdminStockCountPageState::parseNumber(const QString& text) {
    static const QRegularExpression number(QRegularExpression::anchoredPattern(
        QStringLiteral("-?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)")));
    QString t = text.trimmed();
    // Commas are dropped wherever they stand, so "1,250.50" reads as 1250.5.
    t.remove(QLatin1Char(','));
    if (!number.match(t).hasMatch()) return std::nullopt;
    bool ok = false;
    const double v = t.toDouble(&ok);
    // A very long run of digits passes the pattern but can exceed the range of a double, so the
    // result is checked as well.
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

double AdminStockCountPageState::oldStock(const QString& productId) const {
    // The old stock comes from the ledger, not from the product's own stock value; a product the
    // ledger does not list has 0.
    return ctx_->providers().read(stockLedgerProvider).counts().value(productId, 0.0);
}

std::optional<double> AdminStockCountPageState::differenceOf(const QString& productId) const {
    const std::optional<double> qty = counted_.value(productId);
    if (!qty) return std::nullopt;
    // Counted 8 against an old stock of 10 gives -2. The ledger is read at each call, so a ledger
    // change during the count moves the difference.
    return *qty - oldStock(productId);
}

bool AdminStockCountPageState::isVariance(const QString& productId) const {
    const std::optional<double> d = differenceOf(productId);
    // The tolerance absorbs rounding of fractional stock: 0.1 + 0.2 against 0.3 is no variance. A
    // product without a count is none either.
    return d && std::fabs(*d) > kTolerance;
}

int AdminStockCountPageState::varianceCount() const {
    int n = 0;
    for (const QString& id : counted_.ids()) n += isVariance(id) ? 1 : 0;
    return n;
}

double AdminStockCountPageState::costOf(const Product& product) const {
    // An edit to 0 still wins over the product's cost, since value_or() looks at whether an entry
    // exists, not at its size.
    return editedCost_.value(product.id).value_or(product.cost);
}

double AdminStockCountPageState::priceOf(const Product& product) const {
    return editedPrice_.value(product.id).value_or(product.price);
}

std::optional<double> AdminStockCountPageState::profitOf(const Product& product) const {
    const double cost = costOf(product);
    const double price = priceOf(product);
    // The cost is the divisor, so it must be above 0; a price of 0 or less is treated as not set.
    // Cost 80 and price 100 give 25, a percentage of the cost and not of the price.
    if (cost <= 0 || price <= 0) return std::nullopt;
    return (price - cost) / cost * 100;
}

QString AdminStockCountPageState::bannerText() const {
    return banner_.isEmpty() ? kDefaultBanner : banner_;
}

const StockCountFieldTexts& AdminStockCountPageState::fieldsOf(const Product& product) {
    auto it = fields_.find(product.id);
    // Texts made earlier are returned as they are, so redrawing a card does not overwrite
    // something half typed such as "12.". The reference points into fields_, so use it before
    // texts for another product are added, which may move the stored values.
    if (it != fields_.end()) return *it;
    StockCountFieldTexts texts;
    if (const auto qty = counted_.value(product.id)) texts.count = strip(*qty);
    texts.cost = strip(costOf(product));
    texts.price = strip(priceOf(product));
    return *fields_.insert(product.id, texts);
}

void AdminStockCountPageState::setCountText(const Product& product, const QString& text) {
    // Makes the whole set of texts first. Without this, the next line would create an entry whose
    // cost and price texts are blank. The typed text is kept even when setCounted() cannot read
    // it.
    fieldsOf(product);
    fields_[product.id].count = text;
    setCounted(product.id, text);
}

void AdminStockCountPageState::setCostText(const Product& product, const QString& text) {
    fieldsOf(product);
    fields_[product.id].cost = text;
    // The product's own cost goes along so that setMoney() can tell a real change from the old
    // value typed again.
    setMoney(product.id, text, true, product.cost);
}

void AdminStockCountPageState::setPriceText(const Product& product, const QString& text) {
    fieldsOf(product);
    fields_[product.id].price = text;
    setMoney(product.id, text, false, product.price);
}

void AdminStockCountPageState::addScanned(const QString& productId) {
    if (scanned_.insert(productId)) Q_EMIT statusChanged();
}

void AdminStockCountPageState::notify(const QString& text) const {
    if (notify_) notify_(text);
}

// ---- entries ---------------------------------------------------------------

void AdminStockCountPageState::setCounted(const QString& productId, const QString& text) {
    QString t = text.trimmed();
    t.remove(QLatin1Char(','));
    // Emptying the field withdraws the count. The product is still scheduled below, so that the
    // shared draft loses the count too.
    if (t.isEmpty()) {
        counted_.remove(productId);
    } else {
        const std::optional<double> v = parseNumber(t);
        // Unreadable text, such as a lone "-", leaves the previous count in force and schedules
        // nothing; the field keeps showing what was typed.
        if (!v) return;
        // A count equal to the old stock is kept as well: 10 against 10 has no variance, but the
        // product has been counted.
        counted_.set(productId, *v);
        addScanned(productId);
    }
    Q_EMIT entriesChanged({productId});
    schedulePushLine(productId);
}

void AdminStockCountPageState::setMoney(const QString& productId, const QString& text, bool cost,
                                        double stored) {
    OrderedAmounts& edits = cost ? editedCost_ : editedPrice_;
    QString t = text.trimmed();
    t.remove(QLatin1Char(','));
    if (t.isEmpty()) {
        edits.remove(productId);
    } else {
        const std::optional<double> v = parseNumber(t);
        // Unreadable or negative amounts leave the previous edit as it was.
        if (!v || *v < 0) return;
        // Typing the stored value again cancels the edit: with a stored price of 25, "25.00"
        // removes the entry and "25.5" sets one. Otherwise an untouched price would count as an
        // edit and be applied.
        if (std::fabs(*v - stored) >= kTolerance)
            edits.set(productId, *v);
        else
            edits.remove(productId);
    }
    Q_EMIT entriesChanged({productId});
    schedulePushLine(productId);
}

void AdminStockCountPageState::forgetEntries(const QStringList& ids, const CatalogIndex& index) {
    for (const QString& id : ids) {
        counted_.remove(id);
        editedCost_.remove(id);
        editedPrice_.remove(id);
        countedBy_.remove(id);
        auto field = fields_.find(id);
        // A product whose texts were not made yet needs nothing here; fieldsOf() will make them
        // from the product later. No signal is sent from this method, so callers must emit
        // entriesChanged() themselves.
        if (field == fields_.end()) continue;
        field->count.clear();
        if (const std::optional<Product> p = index.byId(id)) {
            field->cost = strip(p->cost);
            field->price = strip(p->price);
        }
    }
}

void AdminStockCountPageState::applyDraftLines(const StockCountDraft& draft,
                                               const QSet<QString>& removed) {
    QStringList changed;
    QStringList forgotten;
    for (const QString& id : removed) {
        // A product changed here and not yet shared keeps its entries, and so does one that has a
        // line in the draft again after its removal.
        if (pending_.contains(id) || draft.contains(id)) continue;
        if (counted_.contains(id) || editedCost_.contains(id) || editedPrice_.contains(id))
            forgotten.append(id);
    }
    if (!forgotten.isEmpty()) {
        forgetEntries(forgotten, ctx_->providers().read(catalogIndexProvider));
        changed += forgotten;
    }
    for (auto it = draft.cbegin(); it != draft.cend(); ++it) {
        const QString& id = it.key();
        const StockCountDraftLine& line = it.value();
        const QString by = line.by.trimmed();
        if (!by.isEmpty()) countedBy_.insert(id, by);
        changed.append(id);
        // The local values are newer than the draft's until their push is done, so only the
        // counter's name was taken above.
        if (pending_.contains(id)) continue;
        auto field = fields_.find(id);
        const auto take = [&](const std::optional<double>& value, OrderedAmounts& entries,
                              QString StockCountFieldTexts::*text) {
            // A value the line does not carry leaves this page's entry of that kind alone.
            if (!value) return;
            entries.set(id, *value);
            // The text of a made field follows the shared value. The member pointer pairs each
            // amount with its own text, so the three calls below must keep quantity, cost and
            // price matched.
            if (field != fields_.end() && (*field).*text != strip(*value))
                (*field).*text = strip(*value);
        };
        take(line.qty, counted_, &StockCountFieldTexts::count);
        take(line.cost, editedCost_, &StockCountFieldTexts::cost);
        take(line.price, editedPrice_, &StockCountFieldTexts::price);
    }
    // Receivers read an empty list as possibly any product, so nothing is sent when no product was
    // touched.
    if (!changed.isEmpty()) Q_EMIT entriesChanged(changed);
}

// ---- sharing ---------------------------------------------------------------

StockCountDraftLine AdminStockCountPageState::lineOf(const QString& productId) const {
    // Built from the entries at the moment of sharing, so several changes to one product travel as
    // one line with the latest values. A withdrawn entry leaves its value unset.
    StockCountDraftLine line;
    line.productId = productId;
    line.qty = counted_.value(productId);
    line.cost = editedCost_.value(productId);
    line.price = editedPrice_.value(productId);
    line.by = actor();
    line.at = ctx_->clock().now();
    return line;
}

void AdminStockCountPageState::schedulePushLine(const QString& productId) {
    pending_.insert(productId);
    // The number lets runPush() notice a change made while its save was running.
    ++changes_[productId];
    pushSlot_ = productId;
    pushTimer_.start(kPushDelayMs, [this] { pushDue(); });
}

void AdminStockCountPageState::pushDue() {
    // An apply in progress gets the push after it, so the draft being
    // cleared is not refilled meanwhile.
    if (saving_) {
        // The timer has already fired, so this flag is what brings the push back: runApply() calls
        // pushDue() again once saving_ is false.
        pushWaiting_ = true;
        return;
    }
    pushWaiting_ = false;
    if (pending_.isEmpty()) return;
    // Every pending product, not only the one in the slot: one document.
    QStringList ids(pending_.begin(), pending_.end());
    // A QSet has no fixed order; sorting makes the order of the lines repeatable.
    ids.sort();
    platform::detach(runPush(QPointer<AdminStockCountPageState>(this), std::move(ids)),
                     QStringLiteral("stock count push"));
}

QCoro::Task<void> AdminStockCountPageState::pushLine(const QString& productId) {
    // Shares one product at once, without the delay. The coroutine is static and holds a QPointer,
    // so it can notice after a wait that the page has closed.
    return runPush(QPointer<AdminStockCountPageState>(this), QStringList{productId});
}

QCoro::Task<void> AdminStockCountPageState::runPush(QPointer<AdminStockCountPageState> self,
                                                    QStringList ids) {
    if (!self) co_return;
    const QString store = self->storeId();
    if (store.isEmpty()) co_return;
    QList<StockCountDraftLine> lines;
    QHash<QString, quint64> carried;
    QStringList changed;
    for (const QString& id : ids) {
        if (id.isEmpty()) continue;
        lines.append(self->lineOf(id));
        self->countedBy_.insert(id, lines.last().by);
        // Remembers how many changes each line includes. If product A stands at 3 here and is
        // typed into again during the save, it stands at 4 afterwards and stays pending.
        carried.insert(id, self->changes_.value(id));
        changed.append(id);
    }
    if (lines.isEmpty()) co_return;
    Q_EMIT self->entriesChanged(changed);
    EngineContext* ctx = self->ctx_;
    // If this throws, the lines below do not run and the products stay pending, so the next push
    // carries them again.
    co_await shareLines(ctx, store, std::move(lines));
    if (!self) co_return;
    for (auto it = carried.cbegin(); it != carried.cend(); ++it) {
        // A change made while the push ran waits for the next one.
        if (self->changes_.value(it.key()) != it.value()) continue;
        self->pending_.remove(it.key());
        self->changes_.remove(it.key());
    }
}

QCoro::Task<void> AdminStockCountPageState::shareLines(EngineContext* ctx, QString storeId,
                                                       QList<StockCountDraftLine> lines) {
    if (lines.size() == 1) {
        co_await ShopStockCountDraftStore::upsertLine(*ctx, storeId, lines.first());
        co_return;
    }
    // The lines are merged into the stored draft, which keeps the lines of products not in this
    // push. There is no wait between this load and the save, so nothing else on this thread can
    // change the draft in between; keep it that way.
    StockCountDraft draft = ShopStockCountDraftStore::load(*ctx, storeId);
    for (const StockCountDraftLine& line : lines) {
        // A line that carries nothing means its entries were withdrawn, so it is taken out of the
        // draft instead of being stored empty.
        if (line.carriesSomething())
            draft.insert(line.productId, line);
        else
            draft.remove(line.productId);
    }
    co_await ShopStockCountDraftStore::saveAll(*ctx, storeId, std::move(draft));
}

// ---- refresh ---------------------------------------------------------------

QCoro::Task<void> AdminStockCountPageState::bootstrapDraft() {
    QPointer<AdminStockCountPageState> self(this);
    // The draft stored on this device is shown first, so the page has its entries before the cloud
    // answers.
    const StockCountDraft draft = ShopStockCountDraftStore::load(*ctx_, storeId());
    applyDraftLines(draft);
    const int edits = editCount();
    banner_ = edits >= 1 ? QStringLiteral("แชร์ร่าง %1 รายการข้ามเครื่องแล้ว").arg(edits) : QString();
    Q_EMIT statusChanged();
    refreshTimer_.startPeriodic(kRefreshMs, [self] {
        if (self) platform::detach(runPull(self, true), QStringLiteral("stock count refresh"));
    });
    // The first pull starts right away; the timer alone would leave the page without the other
    // devices' lines for 12 s.
    co_await runPull(self, true);
}

QCoro::Task<void> AdminStockCountPageState::pullDraft(bool silent) {
    return runPull(QPointer<AdminStockCountPageState>(this), silent);
}

QCoro::Task<void> AdminStockCountPageState::runPull(QPointer<AdminStockCountPageState> self,
                                                    bool silent) {
    if (!self) co_return;
    const QString store = self->storeId();
    // One pull runs at a time, and none starts during an apply, which would otherwise see draft
    // lines return while it is clearing them.
    if (store.isEmpty() || self->pullInFlight_ || self->saving_) co_return;
    self->pullInFlight_ = true;
    if (!silent) {
        // pullInFlight_ guards every pull, while pulling_ marks only those the user asked for, so
        // the periodic ones do not show as activity.
        self->pulling_ = true;
        Q_EMIT self->statusChanged();
    }
    EngineContext* ctx = self->ctx_;
    try {
        co_await ShopStockCountDraftStore::pullFromCloud(*ctx, store);
        if (!self) co_return;
        const StockCountDraft draft = ShopStockCountDraftStore::load(*ctx, store);
        // A removed line is simply absent from the draft, so the removed ids are passed along;
        // without them this page would keep entries that another device has withdrawn.
        self->applyDraftLines(draft, ShopStockCountDraftStore::removedProductIds(*ctx, store));
        self->pulling_ = false;
        self->banner_ = draft.isEmpty()
                            ? QString()
                            : QStringLiteral("ร่างร่วม %1 รายการ · ดึงล่าสุดแล้ว").arg(draft.size());
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("stock count refresh failed: ") +
                           platform::errorTypeName(e));
        if (self) {
            self->pulling_ = false;
            // A failed periodic pull leaves the banner alone, since the next one follows by
            // itself; a refresh the user asked for reports its failure.
            if (!silent) self->banner_ = QStringLiteral("ดึงร่างจากคลาวด์ไม่สำเร็จ");
        }
    }
    if (!self) co_return;
    // Reached after success and failure alike. Left set, the flag would block later pulls.
    self->pullInFlight_ = false;
    Q_EMIT self->statusChanged();
}

// ---- apply -----------------------------------------------------------------

QCoro::Task<void> AdminStockCountPageState::apply() {
    return runApply(QPointer<AdminStockCountPageState>(this));
}

QCoro::Task<void> AdminStockCountPageState::runApply(QPointer<AdminStockCountPageState> self) {
    if (!self || self->saving_) co_return;
    if (!self->hasEdits()) {
        self->notify(QStringLiteral("ยังไม่ได้แก้สต็อกหรือราคา"));
        co_return;
    }
    // Brings in the other devices' lines first, so the number in the question covers them.
    // runPull() logs its own failure, and the apply then goes on with the entries this page has.
    co_await runPull(self, true);
    if (!self) co_return;
    // A copy keeps the function alive while its question is open, even if the page closes
    // meanwhile.
    const Confirm confirm = self->confirm_;
    const bool go =
        co_await confirm(QStringLiteral("บันทึกการนับสต็อก"),
                         QStringLiteral("จะอัปเดต %1 รายการจากร่างร่วมทุกเครื่อง (สต็อก / ต้นทุน / ราคาขาย) "
                                        "แล้วล้างร่าง — ดำเนินการต่อ?")
                             .arg(self->editCount()));
    // saving_ is checked again because a second apply could have passed the first check while this
    // one waited for its answer.
    if (!self || !go || self->saving_) co_return;
    self->saving_ = true;
    Q_EMIT self->statusChanged();

    EngineContext* ctx = self->ctx_;
    platform::ProviderContainer& cells = ctx->providers();
    const QString store = self->storeId();
    const CatalogIndex& index = cells.read(catalogIndexProvider);
    StockLedger& ledger = cells.read(stockLedgerProvider);

    // Counted first, then cost-only, then price-only.
    QStringList order = self->counted_.ids();
    QSet<QString> listed(order.begin(), order.end());
    // Each product is listed once: counts for B and A, costs for A and C and prices for D and C
    // give B, A, C, D.
    for (const OrderedAmounts* edits : {&self->editedCost_, &self->editedPrice_}) {
        for (const QString& id : edits->ids()) {
            if (!listed.contains(id)) {
                listed.insert(id);
                order.append(id);
            }
        }
    }
    const platform::DateTime now = ctx->clock().now();
    // Copied before the waits below, as the page and its entries may be gone by the time they are
    // needed.
    const QStringList countedIds = self->counted_.ids();
    const QSet<QString> priceEdited(self->editedPrice_.ids().begin(),
                                    self->editedPrice_.ids().end());
    QList<ProductPatchUpsert> upserts;
    QList<double> formerPrices;
    QStringList skipped;
    for (const QString& id : order) {
        std::optional<Product> found = index.byId(id);
        // A product no longer in the catalog cannot be written. It is remembered so that its line
        // still leaves the draft and the page at the end.
        if (!found) {
            skipped.append(id);
            continue;
        }
        const std::optional<double> qty = self->counted_.value(id);
        Product p = *found;
        // Appended together with the upsert below and not for skipped products, so the same index
        // finds a product in both lists.
        formerPrices.append(p.price);
        // Without a count the product carries the ledger's present number, so a change of price or
        // cost does not bring in a different stock.
        p.stock = qty ? *qty : ledger.counts().value(id, 0.0);
        p.cost = self->costOf(*found);
        p.price = self->priceOf(*found);
        p.updatedAt = now;
        upserts.append(ProductPatchUpsert{p, qty.has_value(), false});
    }

    // One local save: a refused product is not written anywhere.
    QSet<QString> refused;
    if (!store.isEmpty()) {
        try {
            // The result holds the ids that were not saved. With no shop id this step is left out,
            // and the changes reach just the index and ledger in memory.
            const QStringList ids =
                co_await ShopProductPatchStore::upsertManyLocal(*ctx, store, upserts);
            refused = QSet<QString>(ids.begin(), ids.end());
        } catch (const std::exception& e) {
            const QString message = failureText(QStringLiteral("stock count save"), e);
            if (!self) co_return;
            // Nothing has reached the index, the ledger or the draft yet, so releasing the flag is
            // enough for the user to try again with the same entries.
            self->saving_ = false;
            Q_EMIT self->statusChanged();
            self->notify(QStringLiteral("บันทึกการนับสต็อกไม่สำเร็จ: ") + message);
            if (self->pushWaiting_) self->pushDue();
            co_return;
        }
    }
    // From here to the draft cleanup the page is not needed. The products are already saved, so
    // the index, ledger and draft must follow even if it has closed.
    if (ctx->isEnding()) co_return;

    // The index and ledger change in one step, so no sale lands halfway.
    CatalogIndex& liveIndex = cells.read(catalogIndexProvider);
    // Fetched again after the wait, like the index, instead of relying on the references taken
    // before it.
    StockLedger& liveLedger = cells.read(stockLedgerProvider);
    QStringList written;
    QStringList countedWritten;
    for (qsizetype i = 0; i < upserts.size(); ++i) {
        const Product& p = upserts[i].product;
        if (refused.contains(p.id)) continue;
        // Only a counted product sets the ledger. For a change of price or cost the number was
        // read before the save, and writing it back could undo a sale made since.
        if (upserts[i].stockAdjustment) {
            liveLedger.set(p.id, p.stock);
            countedWritten.append(p.id);
        }
        liveIndex.upsert(p);
        written.append(p.id);
        // A price from the shared draft can equal the product's own, so the amounts are compared
        // too: 25 to 27 is logged, 25 to 25 is not.
        if (priceEdited.contains(p.id) && std::fabs(p.price - formerPrices[i]) > kTolerance) {
            ShopNotificationEntry entry;
            entry.type = ShopNotificationType::priceAdjust;
            entry.title = QStringLiteral("ปรับราคา");
            entry.body = QStringLiteral("%1 · %2 → %3 บาท")
                             .arg(p.name, strip(formerPrices[i]), strip(p.price));
            entry.amount = p.price;
            logShopNotification(cells, std::move(entry));
        }
    }
    touchCatalog(cells);
    // Not waited for: the local save is done, so a slow or failed upload does not hold up the
    // page.
    if (!store.isEmpty() && !written.isEmpty())
        platform::detach(ShopProductPatchStore::pushToCloud(*ctx, store),
                         QStringLiteral("stock count patch push"));
    // A counted product gone from the catalog still counts as counted.
    int countedEntries = 0;
    // With 5 products counted, one of them refused and another gone from the catalog, the entry
    // says 4. Products with just a price or cost edit are not included.
    for (const QString& id : countedIds) countedEntries += refused.contains(id) ? 0 : 1;
    if (countedEntries > 0) {
        ShopNotificationEntry entry;
        entry.type = ShopNotificationType::stockAdjust;
        entry.title = QStringLiteral("ปรับจำนวนสต็อก");
        entry.body = QStringLiteral("บันทึกการนับสต็อก %1 รายการ (หลายเครื่อง)").arg(countedEntries);
        logShopNotification(cells, std::move(entry));
    }
    if (!countedWritten.isEmpty())
        platform::detach(checkAndLogLowStock(cells, countedWritten),
                         QStringLiteral("stock count low stock"));

    // Only what was applied leaves the shared draft.
    if (!store.isEmpty()) {
        // Loaded now rather than before the save, so lines that arrived meanwhile are kept.
        // Refused products keep their lines and can be applied again.
        StockCountDraft draft = ShopStockCountDraftStore::load(*ctx, store);
        for (const QString& id : written) draft.remove(id);
        for (const QString& id : skipped) draft.remove(id);
        if (draft.isEmpty())
            co_await ShopStockCountDraftStore::clear(*ctx, store);
        else
            co_await ShopStockCountDraftStore::saveAll(*ctx, store, std::move(draft));
    }
    if (!self) co_return;

    // Read after the upserts, because forgetEntries() fills the fields from it and they should
    // show the new cost and price.
    const CatalogIndex& after = cells.read(catalogIndexProvider);
    self->forgetEntries(written + skipped, after);
    self->saving_ = false;
    self->banner_ = QStringLiteral("บันทึกแล้ว · ล้างร่างร่วมทุกเครื่องแล้ว");
    Q_EMIT self->entriesChanged({});
    Q_EMIT self->statusChanged();
    QString notice = QStringLiteral("บันทึกแล้ว %1 รายการ").arg(written.size());
    if (!refused.isEmpty())
        notice += QStringLiteral(" · บันทึกไม่สำเร็จ %1 รายการ (ยังอยู่ในร่าง)").arg(refused.size());
    self->notify(notice);
    // Must come after saving_ is cleared, or pushDue() would only put the push off again.
    if (self->pushWaiting_) self->pushDue();
}

// ---- stock sheet -----------------------------------------------------------

QString AdminStockCountPageState::sheetFileName(const QDateTime& localTime) {
    return QStringLiteral("stock-count-") + localTime.toString(QStringLiteral("yyyyMMdd-HHmm")) +
           QStringLiteral(".csv");
}

StockSheetInputs AdminStockCountPageState::sheetInputs() const {
    // Taken on the caller's thread, so the worker reads neither the providers nor the page. The
    // hashes are implicitly shared, which makes the copies cheap.
    StockSheetInputs in;
    in.counted = counted_.values();
    in.editedCost = editedCost_.values();
    in.editedPrice = editedPrice_.values();
    in.countedBy = countedBy_;
    in.stock = ctx_->providers().read(stockLedgerProvider).counts();
    return in;
}

QString AdminStockCountPageState::sheetText(const QList<Product>& sortedProducts,
                                            const StockSheetInputs& in) {
    QStringList rows;
    rows.reserve(sortedProducts.size() + 1);
    rows.append(
        QStringLiteral("ชื่อสินค้า,หน่วย,ต้นทุน,ราคาขาย,กำไร%,สต็อกเดิม,"
                       "สต็อกปัจจุบัน(นับได้),ส่วนต่าง,นับโดย,บาร์โค้ด"));
    for (const Product& p : sortedProducts) {
        // The same choice of edit over stored value as costOf() and priceOf(), repeated on the
        // copied inputs because this method is static and may run on a worker.
        const double cost = in.editedCost.value(p.id, p.cost);
        const double price = in.editedPrice.value(p.id, p.price);
        const double old = in.stock.value(p.id, 0.0);
        std::optional<double> profit;
        if (cost > 0 && price > 0) profit = (price - cost) / cost * 100;
        std::optional<double> qty;
        // Looked up with constFind() because value() would turn a missing count into 0, and the
        // sheet would show it as counted.
        if (const auto it = in.counted.constFind(p.id); it != in.counted.cend()) qty = *it;
        std::optional<double> diff;
        if (qty) diff = *qty - old;
        // The cells must keep the order of the header row. With an old stock of 10, a count of 8
        // gives 10, 8 and -2; without a count the last two are empty. A product without barcodes
        // gets an empty last cell.
        const QStringList cells = {sheetCell(p.name),
                                   sheetCell(p.unit),
                                   strip(cost),
                                   strip(price),
                                   numberCell(profit),
                                   strip(old),
                                   numberCell(qty),
                                   numberCell(diff),
                                   sheetCell(in.countedBy.value(p.id)),
                                   sheetCell(p.barcodes.value(0))};
        rows.append(cells.join(QLatin1Char(',')));
    }
    return rows.join(QLatin1Char('\n'));
}

QCoro::Task<void> AdminStockCountPageState::exportSheet() {
    return runExport(QPointer<AdminStockCountPageState>(this));
}

QCoro::Task<void> AdminStockCountPageState::runExport(QPointer<AdminStockCountPageState> self) {
    if (!self) co_return;
    EngineContext* ctx = self->ctx_;
    const QList<Product> products = ctx->providers().read(catalogIndexProvider).products();
    const StockSheetInputs inputs = self->sheetInputs();
    const QString name = sheetFileName(ctx->clock().now().toQDateTime());
    // Captures copies, so it can run on a worker while the page changes or closes.
    std::function<QString()> write = [products, inputs] {
        // The captured list is const inside the lambda, so sorting needs a list of its own.
        QList<Product> sorted = products;
        AdminStockCountPage::sortByName(sorted);
        return sheetText(sorted, inputs);
    };
    const QString text =
        products.size() >= kWorkerSheetRows ? co_await platform::onWorker<QString>(write) : write();
    if (!self) co_return;
    // A failed download reaches the caller's log; the page stays as it is.
    const Download download = self->download_;
    // A false answer gives no notice, so a download that did not go through is not reported as
    // exported.
    const bool saved = co_await download(name, text);
    if (self && saved) self->notify(QStringLiteral("Export ใบนับสต็อกแล้ว"));
}

}  // namespace korvanta
