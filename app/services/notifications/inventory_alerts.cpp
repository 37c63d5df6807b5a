#include "app/services/notifications/inventory_alerts.h"

#include <QDate>
#include <QLocale>
#include <cmath>
#include <vector>

#include "app/core/engine_services.h"
#include "app/core/providers/app_providers.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/notifications/shop_notification_log.h"
#include "app/services/sync/sale_history_worker.h"
#include "app/services/sync/till_runtime_providers.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::Json;

namespace {

constexpr double kLowStockEpsilon = 1e-9;
constexpr qint64 kDedupeKeepSecs = 259200;  // the day and the three before

QString resolveStore(platform::ProviderContainer& cells, const std::optional<QString>& given) {
    if (given) {
        const QString trimmed = given->trimmed();
        if (!trimmed.isEmpty()) return trimmed;
    }
    const SessionPtr session = cells.read(sessionProvider);
    return session ? session->storeId : QString();
}

platform::EngineContext& engineOf(platform::ProviderContainer& cells) {
    platform::EngineContext* ctx = cells.engine();
    if (!ctx) throw platform::StateError(QStringLiteral("provider container without an engine"));
    return *ctx;
}

int dayNumber(const platform::DateTime& t) {
    const platform::DateTime local = t.toLocal();
    return local.year() * 10000 + local.month() * 100 + local.day();
}

QString dayText(const platform::DateTime& t) {
    return QStringLiteral("%1").arg(dayNumber(t), 8, 10, QLatin1Char('0'));
}

// One pass's claims against one copy of the shop's record, written once
// before the pass logs anything.
class DedupeClaims {
public:
    DedupeClaims(platform::EngineContext& ctx, QString storeId, platform::DateTime now)
        : ctx_(ctx), storeId_(storeId.trimmed()), now_(now), day_(dayText(now)) {
        if (storeId_.isEmpty()) return;
        try {
            const std::optional<QString> text =
                installedService<platform::PreferenceStore>(ctx_).getString(key());
            if (text) {
                try {
                    Json parsed = platform::jsonParse(*text);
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

    bool claim(const QString& kind, const QString& productId) {
        const QString id = productId.trimmed();
        if (storeId_.isEmpty() || id.isEmpty()) return false;
        if (failed_) return true;
        const std::string entry = (kind + u':' + id + u':' + day_).toStdString();
        const auto it = record_.find(entry);
        if (it != record_.end() && it->is_boolean() && it->get<bool>()) return false;
        record_[entry] = true;
        dirty_ = true;
        return true;
    }

    QCoro::Task<void> commit() {
        if (!dirty_ || failed_) co_return;
        dirty_ = false;
        prune();
        platform::EngineContext& ctx = ctx_;
        const QString k = key();
        const QString text = platform::jsonDump(record_);
        try {
            auto& prefs = installedService<platform::PreferenceStore>(ctx);
            const bool written = co_await deletionGuardedSetString(ctx, prefs, k, text);
            if (!written) fail(QStringLiteral("write refused"));
        } catch (...) {
            fail(platform::errorTypeName(std::current_exception()));
        }
    }

private:
    void fail(const QString& why) {
        failed_ = true;
        platform::debugLog(QStringLiteral("inv alert dedupe failed: ") + why);
    }
    void prune() {
        const int cutoff = dayNumber(now_.addSecs(-kDedupeKeepSecs));
        for (auto it = record_.begin(); it != record_.end();) {
            const QStringList parts = platform::qstr(it.key()).split(u':');
            bool ok = false;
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
    Json record_ = Json::object();
    bool dirty_ = false;
    bool failed_ = false;
};

QString expiryDaysText(int days) {
    if (days < 0) return QStringLiteral("หมดอายุแล้ว %1 วัน").arg(-days);
    if (days > 0) return QStringLiteral("เหลือ %1 วัน").arg(days);
    return QStringLiteral("หมดอายุวันนี้");
}

QString expiryDateText(const platform::DateTime& expiresAt) {
    static const QLocale thai(QLocale::Thai, QLocale::Thailand);
    return thai.toString(QDate(expiresAt.year(), expiresAt.month(), expiresAt.day()),
                         QStringLiteral("d MMM yyyy"));
}

// Gives the loop back every few milliseconds of a long walk.
struct Yielder {
    platform::EngineContext& ctx;
    LoopSlice slice;
    // True when it gave the loop back.
    QCoro::Task<bool> maybe() {
        if (!slice.due()) co_return false;
        co_await platform::delay(ctx.timers(), 0);
        slice.restart();
        co_return true;
    }
};

}  // namespace

bool isLowStock(const Product& product, double stock) {
    return product.trackStock && product.lowStockAlert && std::isfinite(stock) &&
           stock <= kLowStockThreshold + kLowStockEpsilon;
}

QString inventoryQuantityText(const Product& product, double quantity) {
    const bool whole = std::isfinite(quantity) && quantity == std::trunc(quantity);
    const QString unit = product.unit.trimmed();
    return QString::number(quantity, 'f', whole ? 0 : 2) + u' ' +
           (unit.isEmpty() ? QStringLiteral("ชิ้น") : unit);
}

std::optional<int> productDaysUntilExpiry(const Product& product,
                                          std::optional<platform::DateTime> now) {
    if (!product.expiresAt) return std::nullopt;
    const platform::DateTime at =
        now ? now->toLocal() : platform::DateTime::fromQDateTime(QDateTime::currentDateTime());
    const platform::DateTime& expiry = *product.expiresAt;
    const QDate from(at.year(), at.month(), at.day());
    const QDate to(expiry.year(), expiry.month(), expiry.day());
    return int(from.daysTo(to));
}

bool productIsNearExpiry(const Product& product, std::optional<platform::DateTime> now) {
    const std::optional<int> days = productDaysUntilExpiry(product, now);
    return days && *days <= kNearExpiryDays;
}

QCoro::Task<void> checkAndLogLowStock(platform::ProviderContainer& cells, QStringList productIds,
                                      std::optional<QString> storeId) {
    try {
        const QString id = resolveStore(cells, storeId);
        if (id.isEmpty() || productIds.isEmpty()) co_return;
        platform::EngineContext& ctx = engineOf(cells);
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
        std::vector<const Low*> granted;
        for (const Low& low : found)
            if (claims.claim(QStringLiteral("lowStock"), low.product.id)) granted.push_back(&low);
        co_await claims.commit();
        for (const Low* low : granted) {
            ShopNotificationEntry entry;
            entry.type = ShopNotificationType::lowStock;
            entry.storeId = id;
            entry.title =
                low->stock > 0 ? QStringLiteral("สินค้าใกล้หมดสต็อก") : QStringLiteral("สินค้าหมดสต็อก");
            entry.body = low->product.name + QStringLiteral(" · คงเหลือ ") +
                         inventoryQuantityText(low->product, low->stock);
            entry.amount = low->stock;
            logShopNotification(cells, std::move(entry));
        }
    } catch (...) {
        platform::debugLog(QStringLiteral("checkAndLogLowStock: ") +
                           platform::errorTypeName(std::current_exception()));
    }
}

QCoro::Task<void> scanAndLogNearExpiry(platform::ProviderContainer& cells,
                                       std::optional<QString> storeId) {
    try {
        const QString id = resolveStore(cells, storeId);
        if (id.isEmpty()) co_return;
        platform::EngineContext& ctx = engineOf(cells);
        const platform::DateTime now = ctx.clock().now();
        // A copy: the catalog may change while the walk yields.
        const QList<Product> products = cells.read(catalogIndexProvider).products();
        struct Near {
            qsizetype index;
            int days;
        };
        std::vector<Near> found;
        Yielder yielder{ctx, {}};
        for (qsizetype i = 0; i < products.size(); ++i) {
            co_await yielder.maybe();
            const Product& p = products.at(i);
            if (!p.expiresAt) continue;
            const std::optional<int> days = productDaysUntilExpiry(p, now);
            if (days && *days <= kNearExpiryDays) found.push_back({i, *days});
        }
        if (found.empty()) co_return;
        DedupeClaims claims(ctx, id, now);
        std::vector<Near> granted;
        for (const Near& near : found)
            if (claims.claim(QStringLiteral("nearExpiry"), products.at(near.index).id))
                granted.push_back(near);
        co_await claims.commit();
        for (const Near& near : granted) {
            const Product& p = products.at(near.index);
            ShopNotificationEntry entry;
            entry.type = ShopNotificationType::nearExpiry;
            entry.storeId = id;
            entry.title = QStringLiteral("สินค้าใกล้หมดอายุ");
            entry.body = p.name + QStringLiteral(" · ") + expiryDaysText(near.days) +
                         QStringLiteral(" · ") + expiryDateText(*p.expiresAt);
            logShopNotification(cells, std::move(entry));
            co_await yielder.maybe();
        }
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
        const QList<Product> products = cells.read(catalogIndexProvider).products();
        const StockLedger* ledger = &cells.read(stockLedgerProvider);
        QStringList low;
        Yielder yielder{ctx, {}};
        for (const Product& p : products) {
            if (co_await yielder.maybe()) ledger = &cells.read(stockLedgerProvider);
            if (isLowStock(p, ledger->of(p.id))) low.append(p.id);
        }
        co_await checkAndLogLowStock(cells, std::move(low), id);
        co_await scanAndLogNearExpiry(cells, id);
    } catch (...) {
        platform::debugLog(QStringLiteral("scanInventoryAlerts: ") +
                           platform::errorTypeName(std::current_exception()));
    }
}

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
