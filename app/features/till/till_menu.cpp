/*
 * Turns till menu entries into labels, icons and stored names, and keeps one menu order per shop
 * in the preference store. An order is stored as a list of names, and both loading and saving pass
 * it through normalizeTillMenuOrder, so unknown, repeated or missing names still give a full menu.
 * The order store starts with the default order, loads the saved one from its constructor, and
 * publishes a new order only once it is written. A menu entry requested elsewhere arrives by name
 * through a shared cell and is taken once.
 */
#include "app/features/till/till_menu.h"

#include <QHash>

#include "app/core/engine_services.h"
#include "app/core/providers/app_cells.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"

namespace korvanta {

namespace {

struct Entry {
    const char* label;
    MaterialIcon icon;
};

Entry entryOf(TillMenu entry) {
    switch (entry) {
        case TillMenu::sale:
            return {"ขายสินค้า", MaterialIcon::pointOfSale};
        case TillMenu::services:
            return {"บริการ", MaterialIcon::roomService};
        case TillMenu::history:
            return {"ประวัติ", MaterialIcon::receiptLong};
        case TillMenu::admin:
            return {"จัดการร้าน", MaterialIcon::storefront};
        case TillMenu::priceTags:
            return {"ป้ายราคา", MaterialIcon::label};
        case TillMenu::calculator:
            return {"คิดเลข", MaterialIcon::calculate};
        case TillMenu::shift:
            return {"เปิด\u2013ปิดกะ", MaterialIcon::schedule};
        case TillMenu::cashMoves:
            return {"เงินเข้าออก", MaterialIcon::payments};
        case TillMenu::drawer:
            return {"ลิ้นชัก", MaterialIcon::inbox};
        case TillMenu::shortcuts:
            return {"คีย์ลัด", MaterialIcon::keyboard};
        case TillMenu::thaiHelp:
            return {"ไทยช่วยไทย", MaterialIcon::volunteer};
    }
    // Reached only by a value outside the cases above. Without a default case, compilers can warn
    // when a new entry has no label and icon.
    return {"", MaterialIcon::menu};
}

}  // namespace

QString tillMenuName(TillMenu entry) {
    for (const auto& [value, name] : kTillMenuNames)
        if (value == entry) return QString::fromLatin1(name);
    return {};
}

std::optional<TillMenu> tillMenuFromName(const QString& name) {
    for (const auto& [value, text] : kTillMenuNames)
        if (name == QLatin1String(text)) return value;
    return std::nullopt;
}

QString tillMenuLabel(TillMenu entry) { return QString::fromUtf8(entryOf(entry).label); }

MaterialIcon tillMenuIcon(TillMenu entry) { return entryOf(entry).icon; }

// The order of kTillMenuNames is the default menu order, so moving a row there moves the entry for
// tills without a saved order.
QList<TillMenu> defaultTillMenuOrder() {
    QList<TillMenu> order;
    for (const auto& [value, name] : kTillMenuNames) order.append(value);
    return order;
}

QStringList tillMenuNames(const QList<TillMenu>& order) {
    QStringList names;
    names.reserve(order.size());
    for (TillMenu entry : order) names.append(tillMenuName(entry));
    return names;
}

// Known names keep their saved order, the first of any repeats wins, and missing entries go to the
// end in default order. A saved admin, sale becomes admin, priceTags, sale, then the rest. An
// empty list gives the default order.
QList<TillMenu> normalizeTillMenuOrder(const QStringList& names) {
    QList<TillMenu> out;
    for (const QString& name : names) {
        const std::optional<TillMenu> entry = tillMenuFromName(name);
        if (entry && !out.contains(*entry)) out.append(*entry);
    }
    // An order saved before the price tags existed gets them next to shop
    // management, where they came from.
    if (!out.contains(TillMenu::priceTags)) {
        const qsizetype admin = out.indexOf(TillMenu::admin);
        // This must run before the loop below, which would otherwise put the price tags at the
        // end. Without admin in the list, that loop places them.
        if (admin >= 0) out.insert(admin + 1, TillMenu::priceTags);
    }
    for (TillMenu entry : defaultTillMenuOrder())
        if (!out.contains(entry)) out.append(entry);
    return out;
}

QString TillMenuOrderStore::notSavedMessage() { return QStringLiteral("บันทึกลำดับเมนูไม่สำเร็จ"); }

TillMenuOrderStore::TillMenuOrderStore(platform::EngineContext& ctx, QString storeId)
    : platform::StateNotifier<QList<TillMenu>>(defaultTillMenuOrder()),
      prefs_(&installedService<platform::PreferenceStore>(ctx)),
      key_(QLatin1String(kKeyPrefix) + storeId) {
    // Started in the constructor body, when the members the load uses, such as generation_ and
    // alive_, are already initialised.
    ready_ = platform::SharedTask<void>(loadStored(prefs_, key_, alive_.weak(), this));
}

// Static, with its arguments held by value, so that self is touched only after alive confirms the
// store still exists.
QCoro::Task<void> TillMenuOrderStore::loadStored(platform::PreferenceStore* prefs, QString key,
                                                 platform::AliveToken::Weak alive,
                                                 TillMenuOrderStore* self) {
    const int generation = self->generation_;
    try {
        const QStringList stored = prefs->getStringList(key).value_or(QStringList());
        // A save started meanwhile holds the newer order.
        if (alive && self->generation_ == generation)
            self->setState(normalizeTillMenuOrder(stored));
    } catch (...) {
        // The default order stays; nothing to report to the cashier.
        platform::debugLog(QStringLiteral("till menu order load failed (%1)")
                               .arg(platform::errorTypeName(std::current_exception())));
    }
    // Nothing here is awaited, so this statement is what makes the function a coroutine.
    co_return;
}

QCoro::Task<void> TillMenuOrderStore::save(QList<TillMenu> order) {
    const QList<TillMenu> normalized = normalizeTillMenuOrder(tillMenuNames(order));
    // Raised before the write starts, so a load still under way drops its older result, even if
    // this write then fails.
    ++generation_;
    return store(prefs_, key_, normalized, alive_.weak(), this);
}

QCoro::Task<void> TillMenuOrderStore::store(platform::PreferenceStore* prefs, QString key,
                                            QList<TillMenu> order, platform::AliveToken::Weak alive,
                                            TillMenuOrderStore* self) {
    const bool written = co_await prefs->setStringList(key, tillMenuNames(order));
    // A failed write reaches the caller as an error carrying the Thai text, and the published
    // order stays as it was.
    if (!written) throw platform::StateError(notSavedMessage());
    if (alive) self->setState(std::move(order));
}

std::optional<TillMenu> takePendingTillMenu(platform::ProviderContainer& cells) {
    const std::optional<QString> name = cells.read(pendingTillMenuProvider);
    if (!name) return std::nullopt;
    // Cleared before the name is looked up, so an unknown name is used up too and cannot come back
    // on the next call.
    cells.set(pendingTillMenuProvider, std::optional<QString>());
    return tillMenuFromName(*name);
}

}  // namespace korvanta
