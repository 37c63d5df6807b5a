/*
 * Turns stored or downloaded lists into clean id lists and picks the text shown for a failed
 * synchronisation; both list forms go through keepFirst and so follow one rule.
 */
#include "app/services/catalog/shop_order_jobs.h"

#include <QSet>

#include "app/services/sync/shop_cloud_sync.h"
#include "platform/json/json.h"

namespace korvanta {

namespace {

// The list keeps the order, the set finds repeats: " a", "b", "a " give "a", "b".
void keepFirst(QStringList& out, QSet<QString>& seen, const QString& raw) {
    const QString id = raw.trimmed();
    if (id.isEmpty() || seen.contains(id)) return;
    seen.insert(id);
    out.append(id);
}

}  // namespace

QString orderSyncFailureMessage(std::exception_ptr error) {
    try {
        // Rethrowing is how the type behind the pointer is found; the pointer must not be null.
        std::rethrow_exception(error);
    } catch (const CloudPullFailure& e) {
        return e.message();
    } catch (...) {
    }
    return ShopCloudSync::cloudErrorMessage(error);
}

QStringList cleanOrderIds(const platform::Json& list) {
    QStringList out;
    QSet<QString> seen;
    for (const platform::Json& element : list) {
        if (element.is_null()) continue;
        keepFirst(out, seen, platform::jsonTextForm(element));
    }
    return out;
}

QStringList cleanOrderIds(const QStringList& ids) {
    QStringList out;
    QSet<QString> seen;
    for (const QString& id : ids) keepFirst(out, seen, id);
    return out;
}

}  // namespace korvanta
