#pragma once
// The arrange mode's moves of products and categories, the loading and
// synchronising of the shop's saved orders into the shelf cells, and the
// reset of those cells when another session starts.
//
// Moves change the cells and the catalog index at once and save in the
// background; they never report to the cashier. The asynchronous operations
// write a cell only while the caller is still shown, authorize (when given)
// does not answer false and the session's store id is still the one asked
// for; they re-check after every wait.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <functional>

namespace korvanta::platform {
class EngineContext;
class ProviderContainer;
}  // namespace korvanta::platform

namespace korvanta {

// Whether the asking bootstrap run is still the current one.
using ShelfOrderAuthorize = std::function<bool()>;

// Who asks: the engine whose cells are written, and whether the asking
// screen is still shown (always, without a test).
class ShelfOrderCaller {
public:
    explicit ShelfOrderCaller(platform::EngineContext& ctx, std::function<bool()> shown = {})
        : ctx_(&ctx), shown_(std::move(shown)) {}
    // A screen: shown while the object lives.
    static ShelfOrderCaller screen(platform::EngineContext& ctx, QObject* page) {
        QPointer<QObject> guard(page);
        return ShelfOrderCaller(ctx, [guard] { return !guard.isNull(); });
    }
    platform::EngineContext& engine() const { return *ctx_; }
    // False too once the engine is ending.
    bool isShown() const;

private:
    platform::EngineContext* ctx_;
    std::function<bool()> shown_;
};

// Reorders the current shelf: the product goes to target (clamped), every
// product of the shelf is renumbered 10, 20, 30 … in the index and, without
// a search text, the whole shelf's order is saved under its key.
void moveShelfProductToIndex(platform::ProviderContainer& cells, const QString& productId,
                             int target);
void moveShelfProductByDelta(platform::ProviderContainer& cells, const QString& productId,
                             int delta);

// Reorders the till's categories; they all become recorded categories
// numbered 10, 20, 30 … and their order is saved.
void moveCategoryToIndex(platform::ProviderContainer& cells, const QString& categoryId, int target);
void moveCategoryByDelta(platform::ProviderContainer& cells, const QString& categoryId, int delta);

// The catalog bootstrap's loads: the saved order into the cells, then a
// refresh from the cloud in the background. A malformed saved order is
// raised.
QCoro::Task<void> loadCategoryOrder(platform::EngineContext& ctx, QString storeId,
                                    ShelfOrderAuthorize authorize);
QCoro::Task<void> loadShelfOrder(platform::EngineContext& ctx, QString storeId,
                                 ShelfOrderAuthorize authorize);

// One synchronisation with the cloud, then the stored order into the cells.
// A failed synchronisation raises StateError with the store's message.
QCoro::Task<void> syncCategoryOrder(ShelfOrderCaller caller, QString storeId,
                                    ShelfOrderAuthorize authorize = {});
QCoro::Task<void> syncShelfOrder(ShelfOrderCaller caller, QString storeId,
                                 ShelfOrderAuthorize authorize = {});

// The syncs above with a failure logged ("category order cloud pull: …",
// "shelf order cloud pull: …"); they never raise.
QCoro::Task<void> refreshCategoryOrderFromCloud(ShelfOrderCaller caller, QString storeId,
                                                ShelfOrderAuthorize authorize);
QCoro::Task<void> refreshShelfOrderFromCloud(ShelfOrderCaller caller, QString storeId,
                                             ShelfOrderAuthorize authorize);

// From now on, whenever the session's store, staff or role differs from the
// previous one (no session counts as one), the saved orders are emptied, the
// search text cleared, wholesale and arrange mode switched off and the home
// shelf selected. Call once per engine before the first sign-in.
void installShelfSessionReset(platform::EngineContext& ctx);

}  // namespace korvanta
