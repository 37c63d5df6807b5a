/*
 * Carries out the arrange mode's moves and brings saved orders into the cells. A move reads the
 * list on show, changes its order, writes new sort numbers and the order to the cells, starts a
 * background save and touches the catalog last. Loads take the local order first and then start a
 * cloud refresh, which pulls, reads the local store again and sets the same cells. Before writing,
 * these asynchronous paths check that the caller, the authorisation and the session's store still
 * hold. A session listener clears the cells when the store, staff member or role changes.
 */
#include "app/features/till/shelf_order.h"

#include <QScopeGuard>
#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "app/core/providers/app_cells.h"
#include "app/features/common/shelf_cells.h"
#include "app/features/till/till_cells.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/shop_category_order_store.h"
#include "app/services/catalog/shop_shelf_order_store.h"
#include "app/services/catalog/vesko_layout_aliases.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::EngineContext;
using platform::ProviderContainer;

namespace {

QString sessionStoreId(ProviderContainer& cells) {
    const SessionPtr session = cells.read(sessionProvider);
    return session ? session->storeId : QString();
}

// Decides whether an asynchronous operation may still touch the cells. The caller is tested first,
// so the session is not read from an engine that is ending. A missing authorize function counts as
// consent, but a missing session refuses.
bool mayWrite(const ShelfOrderCaller& caller, const QString& storeId,
              const ShelfOrderAuthorize& authorize) {
    if (!caller.isShown()) return false;
    if (authorize && !authorize()) return false;
    const SessionPtr session = caller.engine().providers().read(sessionProvider);
    return session && session->storeId == storeId;
}

// Out of range (or at its place already) answers none.
std::optional<std::pair<qsizetype, qsizetype>> movePlaces(qsizetype from, qsizetype size,
                                                          qint64 target) {
    // A negative start is how indexById reports an id that is not in the list.
    if (from < 0 || size == 0) return std::nullopt;
    // In a list of five, a target of 99 becomes 4 and a target of -3 becomes 0. The size test
    // above keeps the upper bound from falling below the lower one.
    const qsizetype to = qsizetype(std::clamp<qint64>(target, 0, qint64(size) - 1));
    if (to == from) return std::nullopt;
    return std::make_pair(from, to);
}

template <typename T, typename IdOf>
qsizetype indexById(const QList<T>& items, const QString& id, IdOf idOf) {
    for (qsizetype i = 0; i < items.size(); ++i)
        if (idOf(items[i]) == id) return i;
    // With duplicate ids the first match is the one returned; -1 means none, which movePlaces
    // turns into no move.
    return -1;
}

// The recorded categories in the saved order, numbered 10, 20, 30 …; the
// list as it is while either is empty.
void reorderRecordedCategories(ProviderContainer& cells, const QStringList& order) {
    const QList<Category> recorded = cells.read(categoriesProvider);
    if (order.isEmpty() || recorded.isEmpty()) return;
    const VeskoLayoutAliases aliases = cells.read(veskoLayoutAliasesProvider);
    cells.set(categoriesProvider,
              ShopCategoryOrderStore::applyOrder(
                  recorded, aliases.categoryOrder(order), [](const Category& c) { return c.id; },
                  [](Category c, int sortOrder) {
                      c.sortOrder = sortOrder;
                      return c;
                  }));
}

// An empty order still empties the saved ids, but the recorded categories then keep the numbers
// they have.
void showCategoryOrder(ProviderContainer& cells, const QStringList& order) {
    cells.set(categoryOrderIdsProvider, order);
    reorderRecordedCategories(cells, order);
}

QString logText(std::exception_ptr error) {
    return platform::redactDetails(platform::errorText(error));
}

// The parts of a session whose change calls for a reset. Other session fields are left out, so
// changing them keeps the cashier's shelf, search text and modes.
struct SessionKey {
    QString storeId;
    QString staffId;
    std::optional<StaffRole> role;
    bool operator==(const SessionKey&) const = default;
};

// Signed out is represented by an empty optional, so signing in and signing out both compare as a
// change, while two signed-out states in a row do not.
std::optional<SessionKey> keyOf(const SessionPtr& session) {
    if (!session) return std::nullopt;
    return SessionKey{session->storeId, session->staffId, session->staffRole};
}

// Follows the session for as long as the engine lives.
class ShelfSessionReset {
public:
    explicit ShelfSessionReset(const platform::Ref& ref) : last_(keyOf(ref.read(sessionProvider))) {
        // The callback keeps a plain pointer to this object, so the object has to live as long as
        // the subscription; the provider below holds it in the engine.
        ref.listen(sessionProvider, [this, ref](const SessionPtr& session) {
            std::optional<SessionKey> key = keyOf(session);
            if (key == last_) return;  // a rename or a settings save
            // The new key is stored before the cells are written, so a nested notification for the
            // same session would find nothing changed.
            last_ = std::move(key);
            ref.set(categoryOrderIdsProvider, QStringList());
            ref.set(shelfOrderByKeyProvider, ShelfOrders());
            ref.set(shelfQueryProvider, QString());
            ref.set(wholesaleModeProvider, false);
            ref.set(shelfArrangeModeProvider, false);
            ref.set(shelfCategoryProvider, QString::fromLatin1(kHomeShelfKey));
        });
    }

private:
    std::optional<SessionKey> last_;
};

const platform::Provider<ShelfSessionReset> shelfSessionResetProvider{
    "shelfSessionReset",
    [](platform::Ref& ref) { return std::make_shared<ShelfSessionReset>(ref); }};

}  // namespace

// An ending engine answers false before the screen's own test is run. Without such a test the
// caller counts as shown.
bool ShelfOrderCaller::isShown() const { return !ctx_->isEnding() && (!shown_ || shown_()); }

// Works on the list on show, which may be a search result. With products A, B, C numbered 10, 20,
// 30, moving C to 0 gives C 10, A 20, B 30. An unknown id, or a target equal to the present place,
// changes and saves nothing.
void moveShelfProductToIndex(ProviderContainer& cells, const QString& productId, int target) {
    const ShelfProducts shown = cells.read(shelfProductsProvider);
    const auto places = movePlaces(
        indexById(shown->entries(), productId, [](const ShelfList::Record& p) { return p->id; }),
        shown->size(), target);
    if (!places) return;
    // The shelf shown next shares the records of this one; only a product
    // whose sort number changes gets a record of its own.
    QList<ShelfList::Record> shelf = shown->entries();
    shelf.move(places->first, places->second);

    // Only the sort numbers that change are written: the index ends as if
    // the whole shelf had been renumbered.
    CatalogIndex& index = cells.read(catalogIndexProvider);
    ShelfMoveHandoff& handoff = cells.read(shelfMoveHandoffProvider);
    // True when the list on show is the very one an earlier move left behind and the index has
    // kept its version since. Its numbers are then known to run 10, 20, 30 without gaps. An
    // expired weak pointer locks to null and so does not match.
    const bool numbered =
        handoff.numbered.lock() == shown && handoff.numberedVersion == index.version();
    // In a numbered list a move shifts only the places between start and target. Moving from 3 to
    // 5 touches places 3, 4 and 5, which get 40, 50 and 60; otherwise the whole list is checked.
    const qsizetype first = numbered ? std::min(places->first, places->second) : 0;
    const qsizetype last = numbered ? std::max(places->first, places->second) : shelf.size() - 1;
    for (qsizetype i = first; i <= last; ++i) {
        const qint64 sortOrder = qint64(i + 1) * 10;
        if (shelf.at(i)->sortOrder == sortOrder) continue;
        // The record is shared with the list still on show, so the number is changed in a copy and
        // the old list stays as it was.
        auto renumbered = std::make_shared<Product>(*shelf.at(i));
        renumbered->sortOrder = sortOrder;
        index.setSortOrder(renumbered->id, sortOrder);
        shelf[i] = std::move(renumbered);
    }

    // The rebuilds are done when the move returns; their lists stay in their cells.
    handoff.numbered.reset();
    // Runs on each way out from here, an exception included, so a prepared result cannot outlast
    // the move it was made for.
    const auto dropHandoff = qScopeGuard([&handoff] { handoff.result.reset(); });
    // A search result holds just part of a shelf, so its order must not be saved as the order of
    // that shelf. The new sort numbers still stand.
    if (cells.read(shelfQueryProvider).trimmed().isEmpty() &&
        cells.read(shelfModeProvider) == ShelfMode::general) {
        const VeskoLayoutAliases aliases = cells.read(veskoLayoutAliasesProvider);
        const QString shelfKey = cells.read(shelfCategoryProvider);
        const QString key = aliases.canonicalCategoryId(shelfKey);
        // Without aliases every id is its own canonical id: a look-up per
        // product is the larger part of a move on a large shelf.
        const bool plain = aliases == VeskoLayoutAliases();
        QStringList ids;
        ids.reserve(shelf.size());
        for (const ShelfList::Record& p : std::as_const(shelf))
            ids.append(plain ? p->id : aliases.canonicalProductId(p->id));

        // Saved under its own key and ids, the order lays the shelf out as
        // it is now, so the rebuilds below may take it as it is. The home
        // shelf sorts as the moved list too when every product it holds was
        // just numbered in that list's order: on home itself, and on "all".
        if (plain) {
            // The shelf is moved from here, so the ids had to be collected before this point.
            auto moved = std::make_shared<const ShelfList>(std::move(shelf));
            std::function<ShelfProducts()> home;
            if (shelfKey == QLatin1String(kHomeShelfKey)) {
                home = [moved] { return moved; };
            } else if (shelfKey == QLatin1String(kAllShelfKey)) {
                // Filters only when it is called. The kept products stay in the moved order,
                // though their numbers may have gaps, such as 10, 30, 40.
                home = [moved] {
                    QList<ShelfList::Record> onCashier;
                    onCashier.reserve(moved->size());
                    for (const ShelfList::Record& p : moved->entries())
                        if (p->showOnCashier) onCashier.append(p);
                    return std::make_shared<const ShelfList>(std::move(onCashier));
                };
            }
            // The version is read after the renumbering above, so it describes the index as this
            // move left it. The result has to be in place before the order cell changes, because
            // that change can set off a rebuild.
            handoff.result = ShelfMoveResult{index.version(), shelfKey, ids, moved, home};
            handoff.numbered = moved;
            handoff.numberedVersion = index.version();
        }
        // The cell holds the orders of several shelves; a copy is taken and just this shelf's
        // entry is replaced.
        cells.update(shelfOrderByKeyProvider, [&](ShelfOrders orders) {
            orders.insert(key, ids);
            return orders;
        });
        // Without an engine the move still shows in the cells, but nothing is saved.
        if (EngineContext* ctx = cells.engine())
            platform::detach(
                ShopShelfOrderStore::saveOrderedIds(*ctx, sessionStoreId(cells), key, ids),
                QStringLiteral("shelf order local save"));
    }
    // Comes last, so that whoever reacts finds the sort numbers and the saved order already in
    // agreement. It also runs for a move within a search result, where no order was saved.
    touchCatalog(cells);
}

void moveShelfProductByDelta(ProviderContainer& cells, const QString& productId, int delta) {
    const ShelfProducts shelf = cells.read(shelfProductsProvider);
    const qsizetype at =
        indexById(shelf->entries(), productId, [](const ShelfList::Record& p) { return p->id; });
    if (at < 0) return;
    // Added in 64 bits so that a large delta cannot overflow. From place 1 a delta of -5 gives -4,
    // which the clamp turns into 0.
    const qint64 target = qint64(at) + delta;
    // The upper bound is one past the last place; movePlaces brings it back to the last one.
    moveShelfProductToIndex(cells, productId, int(std::clamp<qint64>(target, 0, shelf->size())));
}

// Starts from the merged list, so categories known only from products are moved and recorded too.
// With A at 10, B at 20 and C at 999, moving C to 0 records C 10, A 20, B 30.
void moveCategoryToIndex(ProviderContainer& cells, const QString& categoryId, int target) {
    QList<Category> categories = cells.read(systemCategoriesProvider);
    const auto places =
        movePlaces(indexById(categories, categoryId, [](const Category& c) { return c.id; }),
                   categories.size(), target);
    if (!places) return;
    categories.move(places->first, places->second);

    const VeskoLayoutAliases aliases = cells.read(veskoLayoutAliasesProvider);
    QList<Category> recorded;
    QStringList ids;
    recorded.reserve(categories.size());
    ids.reserve(categories.size());
    for (qsizetype i = 0; i < categories.size(); ++i) {
        const Category& c = categories[i];
        // The recorded category keeps the id it has on the till, while the saved order gets the
        // canonical id. The two lists run in the same order but may differ in their ids.
        recorded.append(Category{c.id, c.storeId, c.name, qint64(i + 1) * 10});
        ids.append(aliases.canonicalCategoryId(c.id));
    }
    cells.set(categoriesProvider, recorded);
    cells.set(categoryOrderIdsProvider, ids);
    if (EngineContext* ctx = cells.engine())
        platform::detach(ShopCategoryOrderStore::saveOrderedIds(*ctx, sessionStoreId(cells), ids),
                         QStringLiteral("category order local save"));
    // Both cells are already set at this point, so a rebuild sees the new numbers together with
    // the new order.
    touchCatalog(cells);
}

void moveCategoryByDelta(ProviderContainer& cells, const QString& categoryId, int delta) {
    const QList<Category> categories = cells.read(systemCategoriesProvider);
    const qsizetype at = indexById(categories, categoryId, [](const Category& c) { return c.id; });
    if (at < 0) return;
    const qint64 target = qint64(at) + delta;
    moveCategoryToIndex(cells, categoryId, int(std::clamp<qint64>(target, 0, categories.size())));
}

// A local order that cannot be read raises before any cell is written and before the refresh is
// started.
QCoro::Task<void> loadCategoryOrder(EngineContext& ctx, QString storeId,
                                    ShelfOrderAuthorize authorize) {
    const ShelfOrderCaller caller(ctx);
    const QStringList order = ShopCategoryOrderStore::loadOrderedIds(ctx, storeId);
    if (!mayWrite(caller, storeId, authorize)) co_return;
    showCategoryOrder(ctx.providers(), order);
    // The refresh is not awaited: the caller goes on with the local order, and a cloud failure
    // ends up in the log.
    platform::detach(refreshCategoryOrderFromCloud(caller, storeId, authorize),
                     QStringLiteral("category order refresh"));
}

// Follows the same steps as loadCategoryOrder, but sets the orders of all shelves at once and
// leaves the category records alone.
QCoro::Task<void> loadShelfOrder(EngineContext& ctx, QString storeId,
                                 ShelfOrderAuthorize authorize) {
    const ShelfOrderCaller caller(ctx);
    ShelfOrders orders = ShopShelfOrderStore::loadAll(ctx, storeId);
    if (!mayWrite(caller, storeId, authorize)) co_return;
    ctx.providers().set(shelfOrderByKeyProvider, std::move(orders));
    platform::detach(refreshShelfOrderFromCloud(caller, storeId, authorize),
                     QStringLiteral("shelf order refresh"));
}

// The arguments are taken by value because they are used again after the wait, when the caller's
// own variables may be gone.
QCoro::Task<void> syncCategoryOrder(ShelfOrderCaller caller, QString storeId,
                                    ShelfOrderAuthorize authorize) {
    const ShopCloudSyncResult result =
        co_await ShopCategoryOrderStore::pullFromCloud(caller.engine(), storeId);
    // Raised before the caller is checked, so a failed pull is reported even if the screen has
    // closed meanwhile.
    if (!result.ok) throw platform::StateError(result.message);
    if (!mayWrite(caller, storeId, authorize)) co_return;
    // The pull's result supplies only success and a message; the order itself is read from the
    // local store afterwards.
    const QStringList order = ShopCategoryOrderStore::loadOrderedIds(caller.engine(), storeId);
    if (!mayWrite(caller, storeId, authorize)) co_return;
    showCategoryOrder(caller.engine().providers(), order);
}

QCoro::Task<void> syncShelfOrder(ShelfOrderCaller caller, QString storeId,
                                 ShelfOrderAuthorize authorize) {
    const ShopCloudSyncResult result =
        co_await ShopShelfOrderStore::pullFromCloud(caller.engine(), storeId);
    if (!result.ok) throw platform::StateError(result.message);
    if (!mayWrite(caller, storeId, authorize)) co_return;
    ShelfOrders orders = ShopShelfOrderStore::loadAll(caller.engine(), storeId);
    if (!mayWrite(caller, storeId, authorize)) co_return;
    // Replaces the whole set of shelf orders, so a shelf missing from the stored set loses its
    // entry in the cell.
    caller.engine().providers().set(shelfOrderByKeyProvider, std::move(orders));
}

// Catches everything, since a detached run has nobody waiting for its exception. The cells then
// keep the order they had.
QCoro::Task<void> refreshCategoryOrderFromCloud(ShelfOrderCaller caller, QString storeId,
                                                ShelfOrderAuthorize authorize) {
    try {
        co_await syncCategoryOrder(caller, storeId, authorize);
    } catch (...) {
        platform::debugLog(QStringLiteral("category order cloud pull: ") +
                           logText(std::current_exception()));
    }
}

QCoro::Task<void> refreshShelfOrderFromCloud(ShelfOrderCaller caller, QString storeId,
                                             ShelfOrderAuthorize authorize) {
    try {
        co_await syncShelfOrder(caller, storeId, authorize);
    } catch (...) {
        platform::debugLog(QStringLiteral("shelf order cloud pull: ") +
                           logText(std::current_exception()));
    }
}

// Reading the provider is what builds the listener; the returned value is not needed.
void installShelfSessionReset(EngineContext& ctx) {
    ctx.providers().read(shelfSessionResetProvider);
}

}  // namespace korvanta
