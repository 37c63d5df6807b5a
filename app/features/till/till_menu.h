#pragma once
// The till's menu of eleven fixed entries and the order each till keeps of
// them per shop, on this device only. A stored order is a list of entry
// names under "till_menu_order_v1_" + the store id; any list of names turns
// into a complete order by normalizeTillMenuOrder.

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

#include "app/core/ui/material_icons.h"
#include "platform/async/async.h"
#include "platform/state/provider_container.h"

namespace korvanta::platform {
class PreferenceStore;
}

namespace korvanta {

// Declaration order is the default menu order.
enum class TillMenu {
    sale,
    services,
    history,
    admin,
    priceTags,
    calculator,
    shift,
    cashMoves,
    drawer,
    shortcuts,
    thaiHelp,
};

inline constexpr std::pair<TillMenu, const char*> kTillMenuNames[] = {
    {TillMenu::sale, "sale"},           {TillMenu::services, "services"},
    {TillMenu::history, "history"},     {TillMenu::admin, "admin"},
    {TillMenu::priceTags, "priceTags"}, {TillMenu::calculator, "calculator"},
    {TillMenu::shift, "shift"},         {TillMenu::cashMoves, "cashMoves"},
    {TillMenu::drawer, "drawer"},       {TillMenu::shortcuts, "shortcuts"},
    {TillMenu::thaiHelp, "thaiHelp"},
};

// The stored id, e.g. "priceTags".
QString tillMenuName(TillMenu entry);
// Exactly the name, letter case included; none for anything else.
std::optional<TillMenu> tillMenuFromName(const QString& name);
QString tillMenuLabel(TillMenu entry);
MaterialIcon tillMenuIcon(TillMenu entry);

QList<TillMenu> defaultTillMenuOrder();
QStringList tillMenuNames(const QList<TillMenu>& order);

// Every entry once: the known names in their order (repeats skipped), the
// price tags right after shop management when only it is there, then the
// missing entries in default order.
QList<TillMenu> normalizeTillMenuOrder(const QStringList& names);

// One shop's menu order on this device. Starts as the default order and
// loads the stored one at once; a save started before the load ends wins.
class TillMenuOrderStore : public platform::StateNotifier<QList<TillMenu>> {
public:
    static constexpr const char* kKeyPrefix = "till_menu_order_v1_";

    TillMenuOrderStore(platform::EngineContext& ctx, QString storeId);

    // Stores the normalised order and then shows it; fails with
    // "บันทึกลำดับเมนูไม่สำเร็จ" when the write is not confirmed, keeping
    // the order shown.
    QCoro::Task<void> save(QList<TillMenu> order);
    // The first load.
    QCoro::Task<void> ready() const { return ready_.get(); }

    const QString& key() const { return key_; }
    static QString notSavedMessage();

private:
    static QCoro::Task<void> loadStored(platform::PreferenceStore* prefs, QString key,
                                        platform::AliveToken::Weak alive, TillMenuOrderStore* self);
    static QCoro::Task<void> store(platform::PreferenceStore* prefs, QString key,
                                   QList<TillMenu> order, platform::AliveToken::Weak alive,
                                   TillMenuOrderStore* self);

    platform::PreferenceStore* prefs_;
    QString key_;
    int generation_ = 0;
    platform::AliveToken alive_;
    platform::SharedTask<void> ready_;
};

// One store per store id, kept for the life of the engine.
inline const platform::NotifierProviderFamily<TillMenuOrderStore, QString> tillMenuOrderProvider{
    "tillMenuOrder", [](platform::Ref& ref, const QString& storeId) {
        return std::make_shared<TillMenuOrderStore>(ref.engine(), storeId);
    }};

// The entry another screen asked the till to run, cleared as it is taken;
// none (and cleared) when the name is no entry's.
std::optional<TillMenu> takePendingTillMenu(platform::ProviderContainer& cells);

}  // namespace korvanta
