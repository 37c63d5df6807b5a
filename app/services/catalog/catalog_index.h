#pragma once
// The signed-in shop's catalog in memory: its products by id, by barcode, by
// category and by free text. Nothing here is stored; the catalog load fills it
// at sign-in and the screens write each changed product through it, then call
// touchCatalog (catalog_state.h). Used on the event loop only.
//
// Barcodes: each barcode gives two keys, the trimmed text and the trimmed
// text without leading zeros ("0" for zeros only), so a scan finds a product
// however many leading zeros either side has. Several products may carry one
// barcode; the one upserted last owns the key, and when it lets the key go
// (removed, archived, or upserted without that barcode) the key passes to the
// latest remaining product that still carries it.

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/domain/models/product.h"
#include "platform/state/provider_container.h"

namespace korvanta {

class CatalogIndex {
public:
    static constexpr int kDefaultSearchLimit = 80;

    CatalogIndex();
    ~CatalogIndex();
    CatalogIndex(const CatalogIndex&) = delete;
    CatalogIndex& operator=(const CatalogIndex&) = delete;

    // Binding another shop (or the first one) forgets the archived ids; the
    // products held stay.
    void bindStore(const QString& storeId);
    // None until the first bindStore.
    const std::optional<QString>& storeId() const;
    // True while unbound, else when the product's storeId equals the bound one.
    bool accepts(const Product& product) const;

    // Adds the product, or replaces the one with its id in its place. False,
    // changing nothing, for another shop's product or an archived id.
    bool upsert(const Product& product);
    // Unknown ids do nothing.
    void remove(const QString& productId);
    // Removes the product and refuses its id until restore().
    void archive(const QString& productId);
    // Lifts the refusal only; the caller upserts the product again.
    void restore(const QString& productId);
    // Empties the index and upserts each product in order; the bound shop and
    // the archived ids still apply.
    void replaceAll(const QList<Product>& products);
    // Sets one product's sort number alone, which no key, category or search
    // text depends on: a shelf's renumbering writes only what changed this
    // way. False for an unknown id.
    bool setSortOrder(const QString& productId, qint64 sortOrder);
    // Room for n products, so filling a large catalog one upsert at a time
    // never regrows the tables midway.
    void reserve(qsizetype n);

    std::optional<Product> byId(const QString& productId) const;
    std::optional<Product> byBarcode(const QString& scanned) const;
    // "" and "all": every product in insertion order. Otherwise the
    // category's products in the order they joined it.
    QList<Product> byCategory(const QString& categoryId) const;
    // Nothing for a blank query or a limit of 0 or less. A query that is a
    // barcode gives that product alone; four or more ASCII digits are looked
    // for in the barcode keys first; otherwise (or when no key holds them)
    // the products whose name, id or a barcode contains the lower-cased
    // query, in insertion order. Stops at limit; never sorts.
    QList<Product> search(const QString& query, int limit = kDefaultSearchLimit) const;
    // The same matches as places in products(), so a query matching the
    // whole catalog copies no product.
    QList<qsizetype> searchPositions(const QString& query, int limit = kDefaultSearchLimit) const;

    // Every product in insertion order, valid until the next change; callers
    // that keep it take a copy.
    const QList<Product>& products() const;
    qsizetype length() const;

    // Whether products() is shared with a copy handed out (views keep one):
    // the next change then copies every product first.
    bool productsShared() const;
    // Takes a copy of products() that shares nothing, made off the loop, in
    // place of the shared list, when nothing changed since version; answers
    // whether it did.
    bool adoptProducts(QList<Product> own, quint64 atVersion);

    // The tables that hold every product, with room for products more of
    // them and keys more barcode keys. Growing them on the event loop copies
    // every product and rehashes every id in one turn, so the returned
    // function makes them on a worker from shared copies it holds.
    struct Room;
    std::function<std::shared_ptr<Room>()> roomFor(qsizetype products, qsizetype keys) const;
    // Whether products more, with keys more keys, would grow one of them.
    bool wouldGrow(qsizetype products, qsizetype keys) const;
    // Takes the room in place of the tables when nothing changed since
    // atVersion; answers whether it did. The tables it replaces, and a room
    // not taken, are freed on a worker.
    bool adoptRoom(std::shared_ptr<Room> room, quint64 atVersion);

    // Grow with every change: the first with any, the second with any but a
    // setSortOrder. Views built from the index tell by them that it is still
    // the one they were built from.
    quint64 version() const;
    quint64 versionBesidesSortOrders() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// The engine's one index, created empty and unbound. It does not notify:
// catalog views follow catalogRevisionProvider.
inline const platform::Provider<CatalogIndex> catalogIndexProvider{
    "catalogIndex", [](platform::Ref&) { return std::make_unique<CatalogIndex>(); }};

}  // namespace korvanta
