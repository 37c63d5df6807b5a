/*
 * Turns parsed CSV rows into planned changes to the product catalog, applies such a plan, and
 * writes products back out as CSV. productImportBase takes a snapshot of the catalog on the event
 * loop, and planProductImport matches the rows against it in file order without writing to the
 * cells. productImportUpserts recasts the plan as items for the patch store, while
 * applyProductImport puts it into the live index, stock ledger and categories, giving the loop
 * back between batches. During planning, Working holds the state the earlier rows have produced,
 * so a later row sees their names and barcodes. The export sorts equal names in catalog order, the
 * same order in which the name matching hands them out.
 */
#include "app/features/admin/products/product_import_plan.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "app/core/providers/app_cells.h"
#include "app/features/common/shelf_cells.h"
#include "app/services/catalog/catalog_bootstrap_flow.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "platform/async/async.h"
#include "platform/async/workers.h"
#include "platform/ids/ids.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

namespace {

// Turns "00123" into "123" and a code of zeros only into "0". An empty text would also give "0",
// so callers rule that out first.
QString withoutLeadingZeros(const QString& trimmed) {
    qsizetype i = 0;
    while (i < trimmed.size() && trimmed[i] == u'0') ++i;
    return i == trimmed.size() ? QStringLiteral("0") : trimmed.mid(i);
}

QString nameKey(const QString& name) { return name.trimmed().toLower(); }

// Exports from this size are written by all the workers at once.
constexpr qsizetype kChunkedExport = 4096;

// Written so that NaN fails every test.
bool usable(const ProductCsvRow& row) {
    // A price of zero is refused while a cost of zero passes, and stock may be negative within the
    // limit. The upper bounds also turn away infinities.
    return row.price > 0 && row.price <= kImportMaxMoney && row.cost >= 0 &&
           row.cost <= kImportMaxMoney && std::fabs(row.stock) <= kImportMaxStock;
}

// The catalog as the rows so far have left it. Only the names some row
// carries are indexed.
class Working {
public:
    // Creates an empty entry for every row name first; the pass over the catalog then adds only
    // products that find an entry. base is kept by reference and must outlive this object.
    Working(const ProductImportBase& base, const QList<ProductCsvRow>& rows) : base_(base) {
        for (const ProductCsvRow& row : rows) {
            byName_[nameKey(row.name)];
            byExact_[row.name.trimmed()];
        }
        const QList<Product>& products = base.products;
        placeOf_.reserve(products.size());
        for (qsizetype i = 0; i < products.size(); ++i) {
            const Product& p = products.at(i);
            placeOf_.insert(p.id, i);
            // The sets are ordered by place, so their first element is the earliest product in the
            // catalog.
            if (const auto it = byName_.find(nameKey(p.name)); it != byName_.end()) {
                it->insert(i);
                untaken_[nameKey(p.name)].insert(i);
            }
            if (const auto it = byExact_.find(p.name.trimmed()); it != byExact_.end()) {
                it->insert(i);
                untakenExact_[p.name.trimmed()].insert(i);
            }
        }
        // New products are numbered on from the end of the catalog, so a place alone tells which
        // list it belongs to.
        next_ = products.size();
    }

    // The product a row's barcode finds: a product this file touched claims
    // its keys over the catalog's owner.
    std::optional<QString> byBarcode(const QString& code) const {
        const QString trimmed = code.trimmed();
        if (trimmed.isEmpty()) return std::nullopt;
        // A claim under the exact code goes first, so a barcode an earlier row gave to another
        // product leads there and not to its owner in the snapshot.
        if (const auto it = claims_.constFind(trimmed); it != claims_.cend()) return *it;
        // The owners are keyed by the barcode as the row spells it, so the untrimmed code is
        // looked up. An owner missing from the snapshot is passed over, because current could not
        // find it.
        if (const auto it = base_.barcodeOwners.constFind(code);
            it != base_.barcodeOwners.cend() && knows(*it))
            return *it;
        // The loosest match comes last: a row with "0012" finds a product that an earlier row left
        // with "12", but only if the catalog has no owner for "0012" itself.
        if (const auto it = claims_.constFind(withoutLeadingZeros(trimmed)); it != claims_.cend())
            return *it;
        return std::nullopt;
    }

    // The first product in catalog order with this trimmed name that no row
    // took yet, then one with it case aside; else the first of them all, the
    // same name before the folded one. So two products of one name, or of
    // names that differ only in case ("balm", "Balm"), each get their own
    // row back from an export.
    std::optional<QString> byName(const QString& name) const {
        const QString exact = name.trimmed();
        const QString key = nameKey(name);
        // With "balm" and "Balm" in the catalog, a row "Balm" takes the second and a row "balm"
        // the first. A third row "balm" finds nothing untaken and updates the first again.
        const std::pair<const QHash<QString, std::set<qsizetype>>*, const QString*> order[] = {
            {&untakenExact_, &exact}, {&untaken_, &key}, {&byExact_, &exact}, {&byName_, &key}};
        // Every row name has its entries from the start.
        for (const auto& [index, name] : order)
            if (const auto it = index->constFind(*name); it != index->cend() && !it->empty())
                return idAt(*it->begin());
        return std::nullopt;
    }

    // The product as it stands now.
    Product current(const QString& id) const {
        // The id must come from byBarcode or byName. For an unknown one the place look-up would
        // fall back to 0 and give the first product.
        if (const auto it = touched_.constFind(id); it != touched_.cend())
            return changes[*it].product;
        return base_.products.at(placeOf_.value(id));
    }

    // Records one row's outcome and must run before the next row is matched. before has to be the
    // product as current gave it, since its name tells which index entries to move; for a created
    // product it is not used.
    void put(const Product& before, const Product& after, bool created, bool vatGiven) {
        qsizetype place = 0;
        if (created) {
            place = next_++;
            placeOf_.insert(after.id, place);
            newIds_.push_back(after.id);
            // A new product is not listed as untaken, but a later row of the same name still finds
            // it here and updates it instead of adding a second one.
            byName_[nameKey(after.name)].insert(place);
            byExact_[after.name.trimmed()].insert(place);
        } else {
            place = placeOf_.value(after.id);
            const auto move = [place](QHash<QString, std::set<qsizetype>>& index,
                                      QHash<QString, std::set<qsizetype>>& untaken,
                                      const QString& was, const QString& now) {
                // Done even when the name stays the same: the product now has its row, and the
                // next row of that name should go to its namesake.
                if (const auto it = untaken.find(was); it != untaken.end()) it->erase(place);
                if (was == now) return;
                if (const auto it = index.find(was); it != index.end()) it->erase(place);
                index[now].insert(place);
            };
            move(byName_, untaken_, nameKey(before.name), nameKey(after.name));
            move(byExact_, untakenExact_, before.name.trimmed(), after.name.trimmed());
        }
        // Every barcode the product now has is claimed, and a later claim replaces an earlier one.
        // A code "0012" is entered as "12" too, so a following row that lost its zeros still
        // matches.
        for (const QString& barcode : after.barcodes) {
            const QString trimmed = barcode.trimmed();
            if (trimmed.isEmpty()) continue;
            claims_.insert(trimmed, after.id);
            if (trimmed.startsWith(u'0')) claims_.insert(withoutLeadingZeros(trimmed), after.id);
        }
        // Each product has one entry in changes, placed by the first row that touched it. Later
        // rows replace the product, raise the row count and can only switch vatGiven on.
        auto it = touched_.constFind(after.id);
        if (it == touched_.cend()) {
            touched_.insert(after.id, changes.size());
            changes.append(ProductImportChange{after, created, 1, vatGiven});
            return;
        }
        ProductImportChange& change = changes[*it];
        change.product = after;
        ++change.rows;
        change.vatGiven = change.vatGiven || vatGiven;
    }

    QList<ProductImportChange> changes;

private:
    bool knows(const QString& id) const { return placeOf_.contains(id); }

    QString idAt(qsizetype place) const {
        // With 500 catalog products, place 499 is the last of them and place 502 is newIds_[2].
        if (place < base_.products.size()) return base_.products.at(place).id;
        return newIds_[std::size_t(place - base_.products.size())];
    }

    const ProductImportBase& base_;
    // By trimmed name, case aside and exact; the untaken ones are catalog
    // products no row took yet.
    QHash<QString, std::set<qsizetype>> byName_;
    QHash<QString, std::set<qsizetype>> untaken_;
    QHash<QString, std::set<qsizetype>> byExact_;
    QHash<QString, std::set<qsizetype>> untakenExact_;
    // From product id to place, covering catalog products and new ones.
    QHash<QString, qsizetype> placeOf_;
    // From trimmed barcode, with and without its leading zeros, to the id of the product that a
    // row last gave it to.
    QHash<QString, QString> claims_;
    // From product id to its index in changes, which stays valid because that list only grows at
    // the end.
    QHash<QString, qsizetype> touched_;
    std::vector<QString> newIds_;
    qsizetype next_ = 0;
};

}  // namespace

// The order of the rows counts: each is matched against the catalog as the rows before it left it,
// and for a product hit twice the later row's values stand.
ProductImportPlan planProductImport(const QList<ProductCsvRow>& rows,
                                    const ProductImportBase& base) {
    ProductImportPlan plan;
    plan.categories = base.categories;
    // The till's categories first, then the recorded ones it may lack; the
    // first of a name wins.
    QList<Category> lookup = base.known;
    lookup.append(base.categories);
    QHash<QString, Category> categoryOf;
    // Inserting replaces an equal key, so walking from the back leaves the first category of each
    // name in the table, with the till's ahead of the recorded ones.
    for (qsizetype i = lookup.size() - 1; i >= 0; --i)
        categoryOf.insert(lookup.at(i).name.trimmed().toLower(), lookup.at(i));
    // New categories sort after the longer of the two lists: with 4 known and 6 recorded, the
    // first one made gets 70 and the next 80.
    qsizetype listed = std::max(base.known.size(), base.categories.size());
    Working working(base, rows);

    for (const ProductCsvRow& row : rows) {
        // Tested before the category step, so a skipped row does not leave a new category behind.
        if (!usable(row)) {
            ++plan.skipped;
            continue;
        }
        std::optional<Category> category;
        const QString categoryText = row.category.trimmed();
        if (!categoryText.isEmpty()) {
            const QString key = categoryText.toLower();
            auto it = categoryOf.constFind(key);
            if (it == categoryOf.cend()) {
                Category made;
                made.id = platform::ids::category();
                made.storeId = base.storeId;
                made.name = categoryText;
                made.sortOrder = (++listed) * 10;
                // Entered under its folded name, so later rows with the same category in other
                // capitals reuse it and keep the first spelling.
                it = categoryOf.insert(key, made);
                plan.categories.append(made);
                plan.categoriesAdded = true;
            }
            category = *it;
        }

        std::optional<QString> match;
        // The barcode decides when it finds something. Otherwise the name is tried, so a row with
        // an unknown barcode and a known name adds that barcode to the existing product.
        if (!row.barcode.isEmpty()) match = working.byBarcode(row.barcode);
        if (!match) match = working.byName(row.name);

        if (!match) {
            Product p;
            p.id = platform::ids::product();
            p.storeId = base.storeId;
            p.name = row.name;
            p.price = row.price;
            p.cost = row.cost;
            p.unit = row.unit;
            p.stock = row.stock;
            if (!row.barcode.isEmpty()) p.barcodes = {row.barcode};
            if (category) {
                p.categoryId = category->id;
                p.categoryName = category->name;
            }
            // Without a VAT value both flags stay off; with one, exactly one of them is on.
            p.hasVat = row.vatSpecified && row.hasVat;
            p.vatExempt = row.vatSpecified && !row.hasVat;
            p.updatedAt = base.now;
            working.put(p, p, true, true);
            ++plan.added;
            continue;
        }

        // Starts from the product as earlier rows left it, so fields the row does not carry are
        // kept.
        const Product before = working.current(*match);
        Product p = before;
        p.name = row.name;
        p.price = row.price;
        p.cost = row.cost;
        p.unit = row.unit;
        p.stock = row.stock;
        if (!row.barcode.isEmpty()) {
            // The row's barcode moves to the front and the others stay behind it: "111", "222"
            // with a row for "222" becomes "222", "111".
            QStringList barcodes{row.barcode};
            for (const QString& b : before.barcodes)
                if (b.trimmed() != row.barcode) barcodes.append(b);
            p.barcodes = barcodes;
        }
        // A row with an empty category leaves the product in the category it has.
        if (category) {
            p.categoryId = category->id;
            p.categoryName = category->name;
        }
        if (row.vatSpecified) {
            p.hasVat = row.hasVat;
            p.vatExempt = !row.hasVat;
        }
        p.updatedAt = base.now;
        working.put(before, p, false, row.vatSpecified);
        // Counts rows, not products, so two rows for one catalog product add two.
        ++plan.updated;
    }
    plan.changes = std::move(working.changes);
    return plan;
}

QCoro::Task<ProductImportBase> productImportBase(platform::EngineContext& ctx,
                                                 std::shared_ptr<const QList<ProductCsvRow>> rows,
                                                 QString storeId) {
    platform::ProviderContainer& cells = ctx.providers();
    ProductImportBase base;
    base.products = cells.read(catalogIndexProvider).products();
    base.categories = cells.read(categoriesProvider);
    base.known = cells.read(systemCategoriesProvider);
    base.storeId = storeId;
    // Read once, so all products of one import carry the same update time.
    base.now = ctx.clock().now();
    // The look-ups give the loop back every few milliseconds; an owner that
    // leaves the catalog meanwhile is not in the snapshot and is ignored.
    platform::LoopSlice slice;
    for (const ProductCsvRow& row : *rows) {
        if (slice.due()) {
            co_await platform::delay(ctx.timers(), 0);
            slice.restart();
        }
        // A barcode repeated in the file is looked up no further once its owner is known.
        if (row.barcode.isEmpty() || base.barcodeOwners.contains(row.barcode)) continue;
        if (const std::optional<Product> owner =
                cells.read(catalogIndexProvider).byBarcode(row.barcode))
            base.barcodeOwners.insert(row.barcode, owner->id);
    }
    co_return base;
}

QList<ProductPatchUpsert> productImportUpserts(const ProductImportPlan& plan) {
    QList<ProductPatchUpsert> items;
    items.reserve(plan.changes.size());
    // The last flag is true for a new product or when some row gave a VAT value. It stays false
    // for an update that left VAT alone.
    for (const ProductImportChange& change : plan.changes)
        items.append(ProductPatchUpsert{change.product, true, change.created || change.vatGiven});
    return items;
}

QCoro::Task<QString> applyProductImport(platform::EngineContext& ctx,
                                        std::shared_ptr<const ProductImportPlan> plan,
                                        QSet<QString> refused, std::function<bool()> mayGoOn) {
    platform::ProviderContainer& cells = ctx.providers();
    // An empty mayGoOn counts as consent. Both things captured by reference last as long as this
    // coroutine does.
    const auto goesOn = [&ctx, &mayGoOn] { return !ctx.isEnding() && (!mayGoOn || mayGoOn()); };
    int updated = plan->updated;
    int skipped = plan->skipped;
    // The page's list shares the index's products, and the new products
    // grow its tables: both copied off the loop first, or the first change
    // (the first new product) would copy every product here.
    qsizetype created = 0;
    qsizetype keys = 0;
    for (const ProductImportChange& change : plan->changes) {
        if (!change.created) continue;
        ++created;
        // Room for two keys per barcode is asked for, new products only: three new ones with one
        // barcode each make created 3 and keys 6.
        keys += 2 * change.product.barcodes.size();
    }
    // Nothing has been written at this point, so stopping here needs no touchCatalog.
    if (co_await unshareCatalogProducts(ctx, created, keys) && !goesOn())
        co_return productImportNotice(plan->added, updated, skipped);
    qsizetype done = 0;
    platform::LoopSlice slice;
    for (const ProductImportChange& change : plan->changes) {
        // The first change goes in without a pause. After that the loop gets its turn at each full
        // batch, or sooner when the time slice is used up.
        if (done > 0 && (done % kImportApplyBatch == 0 || slice.due())) {
            co_await platform::delay(ctx.timers(), 0);
            // Stopping does not undo the changes already made, and the plan's new categories are
            // then not added.
            if (!goesOn()) {
                // What is in the index already must reach the views.
                if (!ctx.isEnding()) touchCatalog(cells);
                co_return productImportNotice(plan->added, updated, skipped);
            }
            slice.restart();
        }
        // Counted ahead of the refusal test, so refused products move the batch count on as well.
        ++done;
        if (refused.contains(change.product.id)) {
            updated -= change.rows;
            skipped += change.rows;
            continue;
        }
        // Read again each time: the cells are the engine's, the loop ran
        // in between.
        cells.read(catalogIndexProvider).upsert(change.product);
        // Written straight after the index with no wait between, so nothing else on the loop sees
        // the new product with its old stock.
        cells.read(stockLedgerProvider).set(change.product.id, change.product.stock);
    }
    if (plan->categoriesAdded) {
        // Categories made elsewhere while the file was saved stay.
        QList<Category> categories = cells.read(categoriesProvider);
        // The plan lists the recorded categories along with the new ones, so without this test by
        // id the old ones would be appended a second time.
        QSet<QString> known;
        for (const Category& c : categories) known.insert(c.id);
        for (const Category& c : plan->categories)
            if (!known.contains(c.id)) categories.append(c);
        cells.set(categoriesProvider, categories);
    }
    // Called once after products and categories are in place, not for each change.
    touchCatalog(cells);
    co_return productImportNotice(plan->added, updated, skipped);
}

QString productExportText(const QList<Product>& products, const QHash<QString, double>& stock,
                          bool onWorker) {
    // Places are sorted, not the products: moving 100,000 records costs more
    // than writing them.
    const qsizetype n = products.size();
    std::vector<qsizetype> order(static_cast<std::size_t>(n));
    for (qsizetype i = 0; i < n; ++i) order[std::size_t(i)] = i;
    // Stability matters: products of equal name keep their catalog order, and byName hands out
    // namesakes in that order too, so an exported file finds the same products again without
    // barcodes.
    std::stable_sort(order.begin(), order.end(), [&products](qsizetype a, qsizetype b) {
        return products.at(a).name < products.at(b).name;
    });
    // A product missing from the stock table is exported with 0.
    const ProductStockLookup stockOf = [&stock](const QString& id) { return stock.value(id, 0.0); };
    // Writes the half-open range from..to of the sorted order, with a header of its own.
    const auto piece = [&](qsizetype from, qsizetype to) {
        QList<Product> part;
        part.reserve(to - from);
        for (qsizetype k = from; k < to; ++k) part.append(products.at(order[std::size_t(k)]));
        return ProductCsv::exportProducts(part, stockOf);
    };
    if (!onWorker || n < kChunkedExport) return piece(0, n);
    // Each piece's lines are written by the file's own writer; the header
    // stays only on the first.
    std::mutex lock;
    std::map<qsizetype, QString> parts;
    platform::forEachChunk(n, [&](qsizetype from, qsizetype to) {
        QString text = piece(from, to);
        // Cuts up to the first line break but keeps the break, which then joins this piece to the
        // one before: "head\nc\nd" becomes "\nc\nd".
        if (from > 0) text.remove(0, text.indexOf(QLatin1Char('\n')));
        const std::lock_guard held(lock);
        parts.emplace(from, std::move(text));
    });
    qsizetype total = 0;
    for (const auto& [from, part] : parts) total += part.size();
    QString out;
    // Reserving the summed length lets the joining below run without growing the text step by
    // step.
    out.reserve(total);
    for (const auto& [from, part] : parts) out += part;
    return out;
}

QString productImportNotice(int added, int updated, int skipped) {
    QString text = QStringLiteral("นำเข้าแล้ว · ใหม่ %1 · อัปเดต %2").arg(added).arg(updated);
    // The skipped part appears only when there is something to report: 3 added, 2 updated and 0
    // skipped ends after the updated count.
    if (skipped >= 1) text += QStringLiteral(" · ข้าม %1").arg(skipped);
    return text;
}

}  // namespace korvanta
