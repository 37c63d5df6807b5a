#pragma once
// The cells behind the till's product shelf and its category strip, and the
// two lists derived from them: the products the shelf shows and the
// categories the strip offers. The operations that change the saved orders
// are in shelf_order.h.
//
// Shelf keys: "home" is the shelf of the products marked for the till, "all"
// the shelf of every product, any other key a category id. Saved shelf
// orders use the same keys, so home and all each keep an order of their own.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "app/domain/models/product.h"
#include "app/domain/models/shared_list.h"
#include "app/services/settings/device_shelf_size_store.h"
#include "platform/state/provider_container.h"

namespace korvanta {

enum class ShelfMode { general };

inline constexpr const char* kHomeShelfKey = "home";
inline constexpr const char* kAllShelfKey = "all";

// Shelf key to the ordered product ids saved for it.
using ShelfOrders = QMap<QString, QStringList>;

// A shelf's products in order. The records are shared read-only between
// the lists made from one another: a product is a large record and a shelf
// may hold the whole catalog, so a move copies only the records whose sort
// number it changes.
using ShelfList = SharedList<Product>;

// Shared read-only: a rebuild hands out a new list, never changes one given out.
using ShelfProducts = std::shared_ptr<const ShelfList>;

// The till's search text as typed.
inline const platform::StateProvider<QString> shelfQueryProvider{
    "shelfQuery", [](platform::Ref&) { return QString(); }};

inline const platform::StateProvider<QString> shelfCategoryProvider{
    "shelfCategory", [](platform::Ref&) { return QString::fromLatin1(kHomeShelfKey); }};

inline const platform::StateProvider<ShelfMode> shelfModeProvider{
    "shelfMode", [](platform::Ref&) { return ShelfMode::general; }};

inline const platform::StateProvider<bool> shelfArrangeModeProvider{
    "shelfArrangeMode", [](platform::Ref&) { return false; }};

// The tile size level of the session's shop on this device; a new store for
// every session.
std::shared_ptr<DeviceShelfSizeStore> makeShelfCardSizeStore(platform::Ref& ref);
inline const platform::NotifierProvider<DeviceShelfSizeStore> shelfCardSizeProvider{
    "shelfCardSize", makeShelfCardSizeStore};

inline const platform::StateProvider<ShelfOrders> shelfOrderByKeyProvider{
    "shelfOrderByKey", [](platform::Ref&) { return ShelfOrders(); }};

// The saved category order, canonical ids.
inline const platform::StateProvider<QStringList> categoryOrderIdsProvider{
    "categoryOrderIds", [](platform::Ref&) { return QStringList(); }};

// The recorded categories plus those only products name (sort number 999),
// in the saved order when there is one, else by sort number and name.
QList<Category> buildSystemCategories(platform::Ref& ref);
inline const platform::DerivedProvider<QList<Category>> systemCategoriesProvider{
    "systemCategories", buildSystemCategories};

// The selected shelf without a search text: sorted by sort number and name,
// then in the shelf's saved order. Apart from the search, so clearing a
// search (every scan does) shows it again without deriving it anew.
ShelfProducts buildShelfBrowseProducts(platform::Ref& ref);
inline const platform::DerivedProvider<ShelfProducts> shelfBrowseProductsProvider{
    "shelfBrowseProducts", buildShelfBrowseProducts};

// Empty until the catalog is ready. A search text shows the search's
// results sorted by sort number and name; otherwise the browsed shelf.
ShelfProducts buildShelfProducts(platform::Ref& ref);
inline const platform::DerivedProvider<ShelfProducts> shelfProductsProvider{"shelfProducts",
                                                                            buildShelfProducts};

// Sort number ascending, then name code unit by code unit.
bool shelfProductBefore(const Product& a, const Product& b);

// What a move on the shelf already knows the lists become. The move hands
// it to the rebuilds it sets off, which take it instead of deriving every
// product again while the index is still the one it was made from (see
// shelf_order.cpp). Only for a shelf without a search text whose saved
// order is stored under its own key.
struct ShelfMoveResult {
    quint64 indexVersion = 0;
    QString shelfKey;
    QStringList order;    // as saved under shelfKey
    ShelfProducts shelf;  // the shelf's products in order
    // The home shelf, when the move decides it too; made only when the home
    // shelf is rebuilt meanwhile.
    std::function<ShelfProducts()> home;
};
struct ShelfMoveHandoff {
    std::optional<ShelfMoveResult> result;
    // The list the last move made, numbered 10, 20, 30 … throughout, and
    // the index version it left: while both still hold, the next move
    // renumbers only the places between its two ends.
    std::weak_ptr<const ShelfList> numbered;
    quint64 numberedVersion = 0;
};
inline const platform::Provider<ShelfMoveHandoff> shelfMoveHandoffProvider{
    "shelfMoveHandoff", [](platform::Ref&) { return std::make_unique<ShelfMoveHandoff>(); }};

}  // namespace korvanta
