/*
 * Chooses preference key names so that a demo shop's printer and shelf settings stay apart from
 * the keys real shops share, and gives payment settings one key per real shop and none for demos.
 */
#include "app/core/shop_scope/device_settings_scope.h"

#include <QUrl>

#include "app/core/shop_scope/demo_shop.h"

namespace korvanta {

bool DeviceSettingsScope::isDemo() const { return DemoShop::isDemo(currentStoreId_); }

QString DeviceSettingsScope::key(const std::optional<QString>& storeId) const {
    const QString id = storeId.value_or(currentStoreId_);
    if (DemoShop::isDemo(id)) return QLatin1String(kPrinterKey) + QStringLiteral("_demo_") + id;
    return QLatin1String(kPrinterKey);
}

std::optional<QString> DeviceSettingsScope::paymentKey(const QString& base,
                                                       const QString& storeId) {
    const QString id = storeId.trimmed();
    if (id.isEmpty() || DemoShop::isDemo(id)) return std::nullopt;
    // The listed punctuation stays unencoded; a slash in the id, for one, becomes %2F.
    return base + QStringLiteral("_shop_") +
           QString::fromLatin1(QUrl::toPercentEncoding(id, QByteArray("-_.!~*'()")));
}

QString DeviceSettingsScope::shelfSizeKey(const std::optional<QString>& storeId) {
    // Being static, this can't fall back on currentStoreId_ as key() does: no store id means the
    // shared key.
    if (storeId && DemoShop::isDemo(*storeId))
        return QLatin1String(kShelfSizeKey) + u'_' + *storeId;
    return QLatin1String(kShelfSizeKey);
}

}  // namespace korvanta
