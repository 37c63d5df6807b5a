/*
 * Turns the catalog and the stock ledger into shop feed entries for products that are running low
 * or close to expiry. A pass gathers its finds, asks DedupeClaims which of them are new today, has
 * the claims written, and logs just those that were granted. The full scan walks the catalog once
 * for both kinds, then logs low stock and expiry one after the other, so the second pass loads the
 * record after the first has finished with it. An exception inside a scan ends in the debug log
 * and not with the caller.
 */
#include "app/services/notifications/inventory_alerts.h"

#include <QDate>
#include <QHash>
#include <QLocale>
#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/core/engine_services.h"
#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "app/services/notifications/shop_notification_log.h"
#include "platform/async/async.h"
#include "platform/async/workers.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::Json;

namespace {

// Slack for fractional stock: a level of 5.0000000001 left by rounding still counts as 5, while
// 5.001 does not.
constexpr double kLowStockEpsilon = 1e-9;
constexpr qint64 kDedupeKeepSecs = 259200;  // the day and the three before

QDate localDate(const platform::DateTime& t) {
    const platform::DateTime::Fields f = t.fields();
    return QDate(f.year, f.month, f.day);
}

// Days from `from` to the expiry's own date; none without one.
std::optional<int> daysFrom(const QDate& from, const Product& product) {
    if (!product.expiresAt) return std::nullopt;
    // Negative once the date has passed: from 10 May to an expiry on 8 May gives -2.
    return int(from.daysTo(localDate(*product.expiresAt)));
}

// A blank given id counts as none and falls back to the session. Without a session the result is
// empty, which the callers take as nothing to do.
QString resolveStore(platform::ProviderContainer& cells, const std::optional<QString>& given) {
    if (given) {
        const QString trimmed = given->trimmed();
        if (!trimmed.isEmpty()) return trimmed;
    }
    const SessionPtr session = cells.read(sessionProvider);
    return session ? session->storeId : QString();
}

// The callers use this inside their try blocks, so a container without an engine ends as a log
// line.
platform::EngineContext& engineOf(platform::ProviderContainer& cells) {
    platform::EngineContext* ctx = cells.engine();
    if (!ctx) throw platform::StateError(QStringLiteral("provider container without an engine"));
    return *ctx;
}

// Packs the local date into one decimal number, so 9 March 2025 becomes 20250309. Two such numbers
// compare in calendar order, but their difference is not a count of days.
int dayNumber(const platform::DateTime& t) {
    const platform::DateTime local = t.toLocal();
    return local.year() * 10000 + local.month() * 100 + local.day();
}

// Padded to eight digits; prune() reads the same text back as a number.
QString dayText(const platform::DateTime& t) {
    return QStringLiteral("%1").arg(dayNumber(t), 8, 10, QLatin1Char('0'));
}

// One pass's claims against one copy of the shop's record, written once
// before the pass logs anything.
class DedupeClaims {
public:
    // The day is fixed here, so a pass that runs over midnight still claims everything under the
    // day it began. A read that throws marks the record as failed, while absent or unusable text
    // just leaves it empty.
    DedupeClaims(platform::EngineContext& ctx, QString storeId, platform::DateTime now)
        : ctx_(ctx), storeId_(storeId.trimmed()), now_(now), day_(dayText(now)) {
        if (storeId_.isEmpty()) return;
        try {
            const std::optional<QString> text =
                installedService<platform::PreferenceStore>(ctx_).getString(key());
            if (text) {
                try {
                    Record parsed = Record::parse(text->toStdString());
                    if (parsed.is_object()) record_ = std::move(parsed);
                } catch (const std::exception&) {
                    // Not an object: the next claim starts a fresh record.
                }
            }
        } catch (const std::exception& e) {
            fail(platform::errorTypeName(e));
        }
    }

    QString key() const { return QLatin1String(kInventoryAlertDedupePrefix) + storeId_; }

    // True means the alert may be logged. The entry is made of kind, id and day, such as
    // "lowStock:p7:20250309", and it is set at once, so the same product listed twice in one pass
    // is granted once. Blank ids are refused even when the record has failed.
    bool claim(const QString& kind, const QString& productId) {
        const QString id = productId.trimmed();
        if (storeId_.isEmpty() || id.isEmpty()) return false;
        if (failed_) return true;
        const std::string entry = (kind + u':' + id + u':' + day_).toStdString();
        const auto it = record_.find(entry);
        // Only a stored true blocks the alert; a value of another type is overwritten as if it
        // were not there.
        if (it != record_.end() && it->is_boolean() && it->get<bool>()) return false;
        record_[entry] = true;
        dirty_ = true;
        return true;
    }

    // Does nothing unless a claim was added, so old entries are pruned only along with a new one.
    // A refused or failed write is logged and not thrown: the caller already holds its granted
    // list and goes on to log it.
    QCoro::Task<void> commit() {
        if (!dirty_ || failed_) co_return;
        dirty_ = false;
        prune();
        platform::EngineContext& ctx = ctx_;
        const QString k = key();
        const QString text = QString::fromStdString(record_.dump());
        try {
            auto& prefs = installedService<platform::PreferenceStore>(ctx);
            const bool written = co_await deletionGuardedSetString(ctx, prefs, k, text);
            if (!written) fail(QStringLiteral("write refused"));
        } catch (...) {
            fail(platform::errorTypeName(std::current_exception()));
        }
    }

private:
    // Holds for the rest of the pass: later claims are granted without being recorded, and
    // commit() writes nothing.
    void fail(const QString& why) {
        failed_ = true;
        platform::debugLog(QStringLiteral("inv alert dedupe failed: ") + why);
    }
    void prune() {
        // The seconds are taken off before packing, so month ends come out right: on 2 March 2025
        // the cutoff is 20250227, which keeps 20250227 and drops 20250226.
        const int cutoff = dayNumber(now_.addSecs(-kDedupeKeepSecs));
        for (auto it = record_.begin(); it != record_.end();) {
            const QStringList parts = platform::qstr(it.key()).split(u':');
            bool ok = false;
            // The day is the last part and not the third, because a product id may itself hold
            // colons. A key with fewer than three parts, or whose last part is no number, counts
            // as day 0 and is removed.
            const int day = parts.size() >= 3 ? parts.constLast().toInt(&ok) : 0;
            if (parts.size() < 3 || (ok ? day : 0) < cutoff)
                it = record_.erase(it);
            else
                ++it;
        }
    }

    platform::EngineContext& ctx_;
    QString storeId_;
    platform::DateTime now_;
    QString day_;
    // Keyed by a tree, not in order: a pass claims up to thousands of keys.
    using Record = nlohmann::json;
    Record record_ = Record::object();
    bool dirty_ = false;
    bool failed_ = false;
};

// The sign picks the wording: -3 reads as expired 3 days ago, 5 as 5 days left, and 0 as expiring
// today.
QString expiryDaysText(int days) {
    if (days < 0) return QStringLiteral("หมดอายุแล้ว %1 วัน").arg(-days);
    if (days > 0) return QStringLiteral("เหลือ %1 วัน").arg(days);
    return QStringLiteral("หมดอายุวันนี้");
}

// The month name is Thai, but the year is the Gregorian one, since QLocale uses that calendar
// unless it is given another.
QString expiryDateText(const platform::DateTime& expiresAt) {
    static const QLocale thai(QLocale::Thai, QLocale::Thailand);
    return thai.toString(localDate(expiresAt), QStringLiteral("d MMM yyyy"));
}

}  // namespace

// The finite check matters for negative infinity, which would otherwise pass as below the
// threshold.
bool isLowStock(const Product& product, double stock) {
    return product.trackStock && product.lowStockAlert && std::isfinite(stock) &&
           stock <= kLowStockThreshold + kLowStockEpsilon;
}

// For example 3.0 gives "3" and 2.5 gives "2.50". A value just short of whole, such as 2.999,
// still takes the decimal form and reads "3.00".
QString inventoryQuantityText(const Product& product, double quantity) {
    const bool whole = std::isfinite(quantity) && quantity == std::trunc(quantity);
    const QString unit = product.unit.trimmed();
    return QString::number(quantity, 'f', whole ? 0 : 2) + u' ' +
           (unit.isEmpty() ? QStringLiteral("ชิ้น") : unit);
}

std::optional<int> productDaysUntilExpiry(const Product& product,
                                          std::optional<platform::DateTime> now) {
    if (!product.expiresAt) return std::nullopt;
    // Without a given time this reads the system clock and not the engine's, so a caller that
    // needs the engine's time has to pass it.
    const platform::DateTime at =
        now ? now->toLocal() : platform::DateTime::fromQDateTime(QDateTime::currentDateTime());
    return daysFrom(localDate(at), product);
}

bool productIsNearExpiry(const Product& product, std::optional<platform::DateTime> now) {
    const std::optional<int> days = productDaysUntilExpiry(product, now);
    // Products already expired count as near too, since their negative days are below the limit.
    return days && *days <= kNearExpiryDays;
}

QCoro::Task<void> checkAndLogLowStock(platform::ProviderContainer& cells, QStringList productIds,
                                      std::optional<QString> storeId) {
    try {
        const QString id = resolveStore(cells, storeId);
        if (id.isEmpty() || productIds.isEmpty()) co_return;
        platform::EngineContext& ctx = engineOf(cells);
        // Both references are used only before the first co_await. What is needed later is copied
        // into found, so a catalog or ledger that changes during the write does no harm.
        const CatalogIndex& catalog = cells.read(catalogIndexProvider);
        const StockLedger& ledger = cells.read(stockLedgerProvider);
        struct Low {
            Product product;
            double stock;
        };
        std::vector<Low> found;
        for (const QString& productId : productIds) {
            std::optional<Product> product = catalog.byId(productId);
            if (!product) continue;
            const double stock = ledger.of(productId);
            if (isLowStock(*product, stock)) found.push_back({std::move(*product), stock});
        }
        if (found.empty()) co_return;
        DedupeClaims claims(ctx, id, ctx.clock().now());
        // Points into found, which must not grow or shrink from here on.
        std::vector<const Low*> granted;
        for (const Low& low : found)
            if (claims.claim(QStringLiteral("lowStock"), low.product.id)) granted.push_back(&low);
        // The claims are written before anything is logged because the loop below can yield: a
        // pass that starts in between then finds them in the record.
        co_await claims.commit();
        platform::LoopSlice slice;
        for (const Low* low : granted) {
            // A zero delay suspends the coroutine, so a long list of alerts does not hold the
            // event loop throughout.
            if (slice.due()) {
                co_await platform::delay(ctx.timers(), 0);
                slice.restart();
            }
            ShopNotificationEntry entry;
            entry.type = ShopNotificationType::lowStock;
            entry.storeId = id;
            // Zero and negative stock both get the sold-out title; the body still shows the
            // figure, such as -2.
            entry.title =
                low->stock > 0 ? QStringLiteral("สินค้าใกล้หมดสต็อก") : QStringLiteral("สินค้าหมดสต็อก");
            entry.body = low->product.name + QStringLiteral(" · คงเหลือ ") +
                         inventoryQuantityText(low->product, low->stock);
            // The amount of this entry is the stock left, not money.
            entry.amount = low->stock;
            logShopNotification(cells, std::move(entry));
        }
    } catch (...) {
        platform::debugLog(QStringLiteral("checkAndLogLowStock: ") +
                           platform::errorTypeName(std::current_exception()));
    }
}

namespace {

// The index is only valid for the very product list that was walked, so logNearExpiry has to be
// given that same list.
struct NearExpiry {
    qsizetype index;
    int days;
};

// One walk of the catalog copy for both kinds: it touches every product,
// so the full scan walks once.
struct Finds {
    QStringList low;
    std::vector<NearExpiry> near;
};

// The products are held by reference across the yields, so the caller must keep its list alive and
// unchanged until the task ends. Only ids and indexes are returned, not product copies.
QCoro::Task<Finds> walkCatalog(platform::ProviderContainer& cells, platform::EngineContext& ctx,
                               const QList<Product>& products, platform::DateTime now,
                               bool withLow) {
    Finds out;
    const QDate today = localDate(now.toLocal());
    // Expiry dates repeat across a catalog; the zone look-up behind a
    // local date is the costly part of the walk.
    QHash<qint64, int> daysOf;
    const StockLedger* ledger = &cells.read(stockLedgerProvider);
    platform::LoopSlice slice;
    for (qsizetype i = 0; i < products.size(); ++i) {
        // The clock is read every 256 products: reading it is a tenth of the walk.
        if ((i & 255) == 255 && slice.due()) {
            co_await platform::delay(ctx.timers(), 0);
            slice.restart();
            // The provider may hold another ledger after a yield, so the old pointer must not be
            // used again.
            ledger = &cells.read(stockLedgerProvider);
        }
        const Product& p = products.at(i);
        // The two flags are tested first to spare the ledger look-up for products that cannot
        // alert.
        if (withLow && p.trackStock && p.lowStockAlert && isLowStock(p, ledger->of(p.id)))
            out.low.append(p.id);
        if (!p.expiresAt) continue;
        auto it = daysOf.constFind(p.expiresAt->micros());
        // Products with the same expiry instant share one result, which holds because today is
        // fixed for the whole walk. The dereference is sound since products without an expiry were
        // skipped above.
        if (it == daysOf.constEnd()) it = daysOf.insert(p.expiresAt->micros(), *daysFrom(today, p));
        if (*it <= kNearExpiryDays) out.near.push_back({i, *it});
    }
    co_return out;
}

// Claims the found products, writes the record once, then logs.
QCoro::Task<void> logNearExpiry(platform::ProviderContainer& cells, platform::EngineContext& ctx,
                                QString id, platform::DateTime now, QList<Product> products,
                                std::vector<NearExpiry> found) {
    try {
        if (found.empty()) co_return;
        DedupeClaims claims(ctx, id, now);
        std::vector<NearExpiry> granted;
        for (const NearExpiry& near : found)
            if (claims.claim(QStringLiteral("nearExpiry"), products.at(near.index).id))
                granted.push_back(near);
        co_await claims.commit();
        platform::LoopSlice slice;
        for (const NearExpiry& near : granted) {
            if (slice.due()) {
                co_await platform::delay(ctx.timers(), 0);
                slice.restart();
            }
            const Product& p = products.at(near.index);
            ShopNotificationEntry entry;
            entry.type = ShopNotificationType::nearExpiry;
            entry.storeId = id;
            entry.title = QStringLiteral("สินค้าใกล้หมดอายุ");
            // The expiry is present here: the walk adds only products that have one.
            entry.body = p.name + QStringLiteral(" · ") + expiryDaysText(near.days) +
                         QStringLiteral(" · ") + expiryDateText(*p.expiresAt);
            logShopNotification(cells, std::move(entry));
        }
    } catch (...) {
        platform::debugLog(QStringLiteral("scanAndLogNearExpiry: ") +
                           platform::errorTypeName(std::current_exception()));
    }
}

}  // namespace

QCoro::Task<void> scanAndLogNearExpiry(platform::ProviderContainer& cells,
                                       std::optional<QString> storeId) {
    try {
        const QString id = resolveStore(cells, storeId);
        if (id.isEmpty()) co_return;
        platform::EngineContext& ctx = engineOf(cells);
        // One reading of the clock serves both the day counts and the claims, so the two agree on
        // what today is.
        const platform::DateTime now = ctx.clock().now();
        // A copy: the catalog may change while the walk yields.
        const QList<Product> products = cells.read(catalogIndexProvider).products();
        Finds finds = co_await walkCatalog(cells, ctx, products, now, false);
        co_await logNearExpiry(cells, ctx, id, now, products, std::move(finds.near));
    } catch (...) {
        platform::debugLog(QStringLiteral("scanAndLogNearExpiry: ") +
                           platform::errorTypeName(std::current_exception()));
    }
}

QCoro::Task<void> scanInventoryAlerts(platform::ProviderContainer& cells, QString storeId) {
    try {
        const QString id = resolveStore(cells, storeId);
        if (id.isEmpty()) co_return;
        platform::EngineContext& ctx = engineOf(cells);
        const platform::DateTime now = ctx.clock().now();
        const QList<Product> products = cells.read(catalogIndexProvider).products();
        Finds finds = co_await walkCatalog(cells, ctx, products, now, true);
        // This looks up each id again and repeats the stock test, so a product restocked since the
        // walk is not logged. It is awaited, so that the expiry pass reads the record after these
        // claims are in it.
        co_await checkAndLogLowStock(cells, std::move(finds.low), id);
        co_await logNearExpiry(cells, ctx, id, now, products, std::move(finds.near));
    } catch (...) {
        platform::debugLog(QStringLiteral("scanInventoryAlerts: ") +
                           platform::errorTypeName(std::current_exception()));
    }
}

// QCoro tasks start at once, so the stock check itself runs inside this call, and only what
// follows the first suspension is left to the detached task. That task refers to the container
// without owning it, so the container has to outlive it. The catch covers a failure to get the
// container.
void checkAndLogLowStock(const platform::Ref& ref, QStringList productIds,
                         std::optional<QString> storeId) {
    if (productIds.isEmpty()) return;
    try {
        platform::detach(
            checkAndLogLowStock(ref.container(), std::move(productIds), std::move(storeId)),
            QStringLiteral("checkAndLogLowStock"));
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("checkAndLogLowStock: ") + platform::errorTypeName(e));
    }
}

}  // namespace korvanta
