/*
 * Products sit in a flat list of slots, and hashes lead from an id to its slot, from a barcode key
 * to the id owning it and from a category to its member ids. A write goes through upsert or
 * remove, which first takes the old product out of the key and category maps and then updates
 * slot, flags and search text together. Removed entries stay as holes until a sweep, and the
 * readers that hand out places sweep first, even though they are const. Large lists and hashes are
 * built or freed on workers and are swapped in only if the version is still the one they were made
 * from.
 */
#include "app/services/catalog/catalog_index.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QVarLengthArray>
#include <algorithm>
#include <utility>
#include <vector>

#include "app/services/catalog/slot_texts.h"
#include "platform/async/workers.h"

namespace korvanta {

namespace {

// Removals leave holes that are swept once they outnumber both the live
// entries and a floor, so that removing stays O(1) amortised at any size.
bool worthSweeping(qsizetype holes, qsizetype live, qsizetype floor) {
    // With a floor of 1024, 1026 holes beside 1024 live entries are swept, while 1026 holes beside
    // 5000 live ones are not. A sweep walks the whole table, so it has to be paid for by at least
    // as many removals as there are entries to move.
    return holes > floor && holes > live;
}
constexpr qsizetype kSweepFloor = 1024;
constexpr qsizetype kCategorySweepFloor = 64;

// "0012" gives "12" and "000" gives "0", so a barcode of zeros still has a key. Both callers rule
// out empty text first, which would otherwise come out as "0" too.
QString withoutLeadingZeros(const QString& trimmed) {
    qsizetype i = 0;
    while (i < trimmed.size() && trimmed[i] == u'0') ++i;
    return i == trimmed.size() ? QStringLiteral("0") : trimmed.mid(i);
}

using Keys = QVarLengthArray<QString, 4>;

// The trimmed text and the text without leading zeros of every barcode, once each.
Keys barcodeKeys(const Product& product) {
    // A barcode "0012" yields "0012" and "12", while "12" yields only itself. Claiming and
    // releasing both go through this function, so a stored product lets go of exactly the keys it
    // took.
    Keys keys;
    const auto add = [&keys](const QString& key) {
        if (!keys.contains(key)) keys.append(key);
    };
    for (const QString& barcode : product.barcodes) {
        const QString trimmed = barcode.trimmed();
        if (trimmed.isEmpty()) continue;
        add(trimmed);
        if (trimmed.startsWith(u'0')) add(withoutLeadingZeros(trimmed));
    }
    return keys;
}

// Thai and ASCII text without capitals is its own lower case: most names
// skip the general case mapping.
void appendLowered(QString& out, const QString& token) {
    for (QChar c : token) {
        const char16_t u = c.unicode();
        // The first character outside these ranges hands the whole token to toLower(). Nothing has
        // been appended by then, so no part of the token appears twice.
        const bool unchanged =
            (u < 0x80 && !(u >= u'A' && u <= u'Z')) || (u >= 0x0E00 && u <= 0x0E7F);
        if (!unchanged) {
            out += token.toLower();
            return;
        }
    }
    out += token;
}

// Appends name, id and each barcode as stored, lower-cased, each closed by
// the separator.
void writeSearchText(const Product& product, QString& text) {
    const auto add = [&text](const QString& token) {
        appendLowered(text, token);
        // The closing separator keeps a needle without one from matching across the end of one
        // token and the start of the next. A needle that does contain it is sent to tokensContain
        // instead.
        text += SlotTexts::kSeparator;
    };
    add(product.name);
    add(product.id);
    for (const QString& barcode : product.barcodes) add(barcode);
}

// The plain form of the token match, for the rare needle that holds the
// separator itself.
bool tokensContain(const Product& product, const QString& needle) {
    if (product.name.toLower().contains(needle) || product.id.toLower().contains(needle))
        return true;
    for (const QString& barcode : product.barcodes)
        if (barcode.toLower().contains(needle)) return true;
    return false;
}

// Digits of other scripts are refused, since the range is '0' to '9' alone. Empty text passes, so
// the caller checks the length itself.
bool isAsciiDigits(QStringView text) {
    for (QChar c : text)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// The product that claimed a barcode key last owns it.
struct KeyClaim {
    qsizetype entry = 0;  // place in the key order
    QString owner;
};

// A category's products in the order they joined; a product that leaves
// leaves a hole, swept later.
struct Members {
    // A product's index in this list is kept in placeInCategory, so leaving is a direct write and
    // no search. The index changes only when the category is swept.
    std::vector<std::optional<QString>> ids;
    qsizetype live = 0;
};

// Catalogs from this size are freed on a worker.
constexpr qsizetype kFreeOnWorkerAt = 5000;

}  // namespace

struct CatalogIndex::Impl {
    std::optional<QString> storeId;
    QSet<QString> archived;

    // Products in insertion order; a removed one leaves a hole (live 0).
    QList<Product> slots;
    // Runs parallel to slots, as do placeInCategory and texts: an entry added to one must be added
    // to the others, and a sweep has to compact them together.
    std::vector<char> live;
    // Means something only for a product with a category; for the others it stays at a filler
    // value that leave() doesn't read.
    std::vector<qsizetype> placeInCategory;
    QHash<QString, qsizetype> slotOf;
    SlotTexts texts;  // each slot's search tokens

    // Barcode keys in the order they were first claimed, with holes.
    QHash<QString, KeyClaim> claims;
    // The other products that carry a key, in claim order; most keys have none.
    QHash<QString, QStringList> waiting;
    // Parallel to keyLive and keyTexts, and indexed by KeyClaim::entry. A match in keyTexts gives
    // an entry number, which leads through this list back to the key and its owner.
    std::vector<QString> keyAt;
    std::vector<char> keyLive;
    SlotTexts keyTexts;

    // Holds ids and not slots, so sweeping the slots leaves the categories as they are.
    QHash<QString, Members> categories;

    QString scratch;
    // The search text's code units per product and per key when the index
    // was last emptied: room for a boot that fills it again.
    qsizetype unitsPerProduct = 64;
    qsizetype unitsPerKey = 16;

    quint64 version = 0;
    // Left behind by setSortOrder, so a view that doesn't depend on the sort numbers can tell that
    // it is still current.
    quint64 versionBesidesSortOrders = 0;
    void changed() {
        ++version;
        ++versionBesidesSortOrders;
    }

    const Product* find(const QString& id) const {
        const auto it = slotOf.constFind(id);
        return it == slotOf.cend() ? nullptr : &slots.at(*it);
    }

    // Each held product has one entry in slotOf, and a removed one keeps its slot but loses that
    // entry, so the difference is the number of holes.
    qsizetype holes() const { return slots.size() - slotOf.size(); }

    // Leaves the bound shop, the archived ids and both versions alone. The averages must be taken
    // first, because the tables they are measured from are emptied below; the added one makes up
    // for the division rounding down.
    void clear() {
        if (texts.count() > 0) unitsPerProduct = texts.units() / texts.count() + 1;
        if (keyTexts.count() > 0) unitsPerKey = keyTexts.units() / keyTexts.count() + 1;
        if (slots.size() >= kFreeOnWorkerAt) {
            // Freeing a large catalog costs the event loop a tenth of a second.
            struct Old {
                QList<Product> slots;
                QHash<QString, qsizetype> slotOf;
                SlotTexts texts;
                QHash<QString, KeyClaim> claims;
                QHash<QString, QStringList> waiting;
                std::vector<QString> keyAt;
                SlotTexts keyTexts;
                QHash<QString, Members> categories;
            };
            // Swapping only exchanges the buffers, so the event loop doesn't destroy the products.
            // The tables of plain numbers and flags stay behind, as they are cheap to clear.
            auto old = std::make_shared<Old>();
            old->slots.swap(slots);
            old->slotOf.swap(slotOf);
            old->texts = std::exchange(texts, SlotTexts());
            old->claims.swap(claims);
            old->waiting.swap(waiting);
            old->keyAt.swap(keyAt);
            old->keyTexts = std::exchange(keyTexts, SlotTexts());
            old->categories.swap(categories);
            platform::freeOnWorker(std::move(old));
        }
        slots.clear();
        live.clear();
        placeInCategory.clear();
        slotOf.clear();
        texts.clear();
        claims.clear();
        waiting.clear();
        keyAt.clear();
        keyLive.clear();
        keyTexts.clear();
        categories.clear();
    }

    void claim(const QString& key, const QString& id) {
        // Comparing the size around operator[] tells a new key from a known one with a single
        // lookup.
        const qsizetype before = claims.size();
        KeyClaim& claim = claims[key];
        if (claims.size() != before) {
            claim.entry = qsizetype(keyAt.size());
            claim.owner = id;
            keyAt.push_back(key);
            keyLive.push_back(1);
            keyTexts.appendClosed(key);
            return;
        }
        if (claim.owner == id) return;
        QStringList& others = waiting[key];
        // If A, B and C claim a key in turn, C owns it and A and B wait in that order. When A
        // claims it again, A leaves the waiting list and C joins its end, so no id both owns a key
        // and waits for it.
        others.removeOne(id);
        others.append(claim.owner);
        claim.owner = id;
    }

    void release(const QString& key, const QString& id) {
        const auto it = claims.find(key);
        if (it == claims.end()) return;
        const auto others = waiting.find(key);
        // A product that merely waits for the key gives up its place in the queue, and the owner
        // stays.
        if (it->owner != id) {
            if (others == waiting.end()) return;
            others->removeOne(id);
            if (others->isEmpty()) waiting.erase(others);
            return;
        }
        if (others != waiting.end()) {
            // The last one waiting claimed the key most recently. With C as owner and A and B
            // waiting, C's release makes B the owner and leaves A waiting; the key keeps its entry
            // in the key order.
            it->owner = others->takeLast();
            if (others->isEmpty()) waiting.erase(others);
            return;
        }
        const std::size_t entry = std::size_t(it->entry);
        // Without a successor the key goes altogether and its entry becomes a hole. The claim is
        // erased before the holes are counted, because the size of claims stands for the live
        // keys.
        keyAt[entry].clear();
        keyLive[entry] = 0;
        keyTexts.release(it->entry);
        claims.erase(it);
        if (worthSweeping(qsizetype(keyAt.size()) - claims.size(), claims.size(), kSweepFloor))
            sweepKeys();
    }

    void join(qsizetype slot, const Product& product) {
        if (!product.categoryId) return;
        Members& members = categories[*product.categoryId];
        // The index is noted before the id is appended, so it points at the id's own position. The
        // slot must already have its entry in placeInCategory.
        placeInCategory[std::size_t(slot)] = qsizetype(members.ids.size());
        members.ids.push_back(product.id);
        ++members.live;
    }

    void leave(qsizetype slot, const Product& product) {
        if (!product.categoryId) return;
        const auto it = categories.find(*product.categoryId);
        if (it == categories.end()) return;
        // The product passed in must be the one that joined, with its old category, since
        // placeInCategory points into that category's list. An emptied category keeps its entry in
        // the map.
        it->ids[std::size_t(placeInCategory[std::size_t(slot)])].reset();
        --it->live;
        if (worthSweeping(qsizetype(it->ids.size()) - it->live, it->live, kCategorySweepFloor))
            sweepCategory(*it);
    }

    // Takes the product in a slot out of the key and category maps.
    void forget(qsizetype slot) {
        // Reads the stored product, so it has to run before the slot is overwritten or blanked;
        // otherwise the old keys and the old category could no longer be found.
        const Product& product = slots.at(slot);
        for (const QString& key : barcodeKeys(product)) release(key, product.id);
        leave(slot, product);
    }

    void sweepCategory(Members& members) {
        std::vector<std::optional<QString>> kept;
        kept.reserve(std::size_t(members.live));
        for (auto& id : members.ids) {
            if (!id) continue;
            // Every id still listed must be in slotOf here, or value() would answer 0 and
            // overwrite the first product's place. That is why upsert enters the id before
            // joining, and remove drops it only after leaving.
            placeInCategory[std::size_t(slotOf.value(*id))] = qsizetype(kept.size());
            kept.push_back(std::move(id));
        }
        members.ids = std::move(kept);
    }

    void sweepKeys() {
        // The texts are compacted while keyLive still describes the old order, and the flags are
        // reset last. Live keys keep their relative order, so both sides number them alike.
        keyTexts.compact(keyLive);
        std::vector<QString> kept;
        kept.reserve(std::size_t(claims.size()));
        for (std::size_t i = 0; i < keyAt.size(); ++i) {
            if (!keyLive[i]) continue;
            claims[keyAt[i]].entry = qsizetype(kept.size());
            kept.push_back(std::move(keyAt[i]));
        }
        keyAt = std::move(kept);
        keyLive.assign(keyAt.size(), 1);
    }

    void sweepSlots() {
        // With slots A, hole, C, the sweep moves C from 2 to 1. The texts must be compacted by the
        // same flags before these are reset, or a match would name the wrong slot.
        texts.compact(live);
        QList<Product> kept;
        kept.reserve(slotOf.size());
        std::size_t at = 0;
        for (qsizetype i = 0; i < slots.size(); ++i) {
            if (!live[std::size_t(i)]) continue;
            slotOf[slots.at(i).id] = kept.size();
            // The write position never passes the read position, so the places can be moved down
            // within the same table.
            placeInCategory[at++] = placeInCategory[std::size_t(i)];
            kept.append(std::move(slots[i]));
        }
        slots = std::move(kept);
        live.assign(std::size_t(slots.size()), 1);
        placeInCategory.resize(std::size_t(slots.size()));
    }
};

CatalogIndex::CatalogIndex() : d_(std::make_unique<Impl>()) {}
CatalogIndex::~CatalogIndex() = default;

void CatalogIndex::bindStore(const QString& storeId) {
    // An unbound index differs from any shop id, so the first binding clears the archived ids as
    // well.
    if (d_->storeId != storeId) d_->archived.clear();
    d_->storeId = storeId;
}

const std::optional<QString>& CatalogIndex::storeId() const { return d_->storeId; }

bool CatalogIndex::accepts(const Product& product) const {
    return !d_->storeId || product.storeId == *d_->storeId;
}

bool CatalogIndex::upsert(const Product& product) {
    if (!accepts(product) || d_->archived.contains(product.id)) return false;
    Impl& d = *d_;
    // Both versions move for each accepted upsert, even when the product is equal to the one held.
    d.changed();
    const qsizetype before = d.slotOf.size();
    qsizetype& slotOfId = d.slotOf[product.id];
    if (d.slotOf.size() != before) {
        slotOfId = d.slots.size();
        d.slots.append(product);
        d.live.push_back(1);
        d.placeInCategory.push_back(0);
        d.texts.appendWith([&product](QString& text) { writeSearchText(product, text); });
    } else {
        // A replaced product keeps its slot, and so its place in products(), but leaves and
        // rejoins its category at the end and becomes the latest claimant of its barcodes.
        const qsizetype slot = slotOfId;  // forget() may sweep and move the hash
        d.forget(slot);
        d.slots[slot] = product;
        d.scratch.resize(0);
        writeSearchText(product, d.scratch);
        d.texts.replace(slot, d.scratch);
    }
    const qsizetype slot = d.slotOf.value(product.id);
    for (const QString& key : barcodeKeys(product)) d.claim(key, product.id);
    d.join(slot, product);
    return true;
}

void CatalogIndex::remove(const QString& productId) {
    Impl& d = *d_;
    const auto it = d.slotOf.constFind(productId);
    if (it == d.slotOf.cend()) return;
    const qsizetype slot = *it;
    d.changed();
    // The maps are cleaned while the id still has its slot, and the slot is blanked only
    // afterwards. Holes are counted last, once slotOf has lost the id.
    d.forget(slot);
    d.slotOf.remove(productId);
    d.slots[slot] = Product();
    d.live[std::size_t(slot)] = 0;
    d.texts.release(slot);
    if (worthSweeping(d.holes(), d.slotOf.size(), kSweepFloor)) d.sweepSlots();
}

void CatalogIndex::archive(const QString& productId) {
    // The refusal is recorded even for an id the index doesn't hold; the versions move only if a
    // product was really removed.
    d_->archived.insert(productId);
    remove(productId);
}

void CatalogIndex::restore(const QString& productId) { d_->archived.remove(productId); }

bool CatalogIndex::setSortOrder(const QString& productId, qint64 sortOrder) {
    Impl& d = *d_;
    const auto it = d.slotOf.constFind(productId);
    if (it == d.slotOf.cend()) return false;
    // Access through the non-const list detaches it from copies that views hold, so those keep the
    // old number.
    Product& product = d.slots[*it];
    if (product.sortOrder == sortOrder) return true;
    product.sortOrder = sortOrder;
    ++d.version;
    return true;
}

void CatalogIndex::reserve(qsizetype n) {
    Impl& d = *d_;
    // Here n is the total and not an addition: with 300 slots in use, a call with 200 does
    // nothing.
    if (n <= d.slots.size()) return;
    d.slots.reserve(n);
    d.live.reserve(std::size_t(n));
    d.placeInCategory.reserve(std::size_t(n));
    d.slotOf.reserve(n);
    d.claims.reserve(n * 2);
    // Most products carry one barcode key.
    const qsizetype more = n - d.texts.count();
    d.texts.reserve(more, d.unitsPerProduct);
    d.keyAt.reserve(d.keyAt.size() + std::size_t(more));
    d.keyLive.reserve(d.keyLive.size() + std::size_t(more));
    d.keyTexts.reserve(more, d.unitsPerKey);
}

void CatalogIndex::replaceAll(const QList<Product>& products) {
    Impl& d = *d_;
    // Moves the versions even when the new list is empty. Each accepted product moves them again,
    // so three products add four in total, and a version is only good for comparing.
    d.changed();
    d.clear();
    reserve(products.size());
    // Refused products are skipped, and an id that occurs twice keeps its first place with the
    // later content.
    for (const Product& product : products) upsert(product);
    d.texts.squeeze();
    d.keyTexts.squeeze();
}

std::optional<Product> CatalogIndex::byId(const QString& productId) const {
    const Product* product = d_->find(productId);
    return product ? std::optional<Product>(*product) : std::nullopt;
}

std::optional<Product> CatalogIndex::byBarcode(const QString& scanned) const {
    const QString trimmed = scanned.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    auto it = d_->claims.constFind(trimmed);
    // The exact text goes first, so a product carrying "0012" itself wins over one carrying only
    // "12". If only "12" is stored, a scan of "0012" finds it on this second try.
    if (it == d_->claims.cend()) it = d_->claims.constFind(withoutLeadingZeros(trimmed));
    if (it == d_->claims.cend()) return std::nullopt;
    return byId(it->owner);
}

QList<Product> CatalogIndex::byCategory(const QString& categoryId) const {
    if (categoryId.isEmpty() || categoryId == QLatin1String("all")) return products();
    const auto it = d_->categories.constFind(categoryId);
    if (it == d_->categories.cend()) return {};
    QList<Product> out;
    out.reserve(it->live);
    for (const auto& id : it->ids)
        if (id)
            if (const Product* product = d_->find(*id)) out.append(*product);
    return out;
}

QList<Product> CatalogIndex::search(const QString& query, int limit) const {
    // The positions fit slots because searchPositions has swept the holes out before answering.
    const QList<qsizetype> positions = searchPositions(query, limit);
    const QList<Product>& all = d_->slots;
    QList<Product> found;
    found.reserve(positions.size());
    for (qsizetype at : positions) found.append(all.at(at));
    return found;
}

QList<qsizetype> CatalogIndex::searchPositions(const QString& query, int limit) const {
    if (limit <= 0) return {};
    const QString needle = query.trimmed().toLower();
    if (needle.isEmpty()) return {};
    // Without holes a slot is a place in products().
    if (d_->holes() > 0) d_->sweepSlots();
    const Impl& d = *d_;
    const auto placeOf = [&d](const QString& id) -> qsizetype {
        const auto it = d.slotOf.constFind(id);
        return it == d.slotOf.cend() ? -1 : *it;
    };
    // Takes the query as typed, since barcode keys are not lower-cased, while the text search
    // below uses the lowered needle.
    if (auto exact = byBarcode(query)) return {placeOf(exact->id)};
    QList<qsizetype> found;
    if (needle.size() >= 4 && isAsciiDigits(needle)) {
        // "00123456" and "123456" are both keys of one product, and a needle of "3456" matches
        // both; the set lets the product in once. Results come in key order here, and a shared key
        // adds its owner alone.
        QSet<QString> seen;
        d.keyTexts.forEachMatch(needle, [&](qsizetype entry) {
            const auto claim = d.claims.constFind(d.keyAt[std::size_t(entry)]);
            // Returning true carries on with the next match, so an entry without a claim is passed
            // over and doesn't count towards the limit.
            if (claim == d.claims.cend()) return true;
            if (!seen.contains(claim->owner)) {
                seen.insert(claim->owner);
                if (const qsizetype at = placeOf(claim->owner); at >= 0) found.append(at);
            }
            return found.size() < limit;
        });
        if (!found.isEmpty()) return found;
    }
    if (needle.contains(SlotTexts::kSeparator)) {
        for (qsizetype i = 0; i < d.slots.size() && found.size() < limit; ++i)
            if (tokensContain(d.slots.at(i), needle)) found.append(i);
        return found;
    }
    d.texts.forEachMatch(needle, [&](qsizetype slot) {
        if (d.live[std::size_t(slot)]) found.append(slot);
        return found.size() < limit;
    });
    return found;
}

const QList<Product>& CatalogIndex::products() const {
    // Sweeping changes no product and no order, so the versions stay as they are.
    if (d_->holes() > 0) d_->sweepSlots();
    return d_->slots;
}

bool CatalogIndex::productsShared() const { return !d_->slots.isDetached(); }

bool CatalogIndex::adoptProducts(QList<Product> own, quint64 atVersion) {
    // The copy can only stand in for the list if both hold the same products at the same places. A
    // refused copy goes to a worker too, since freeing it costs as much as freeing the list.
    if (atVersion != d_->version || d_->holes() > 0 || own.size() != d_->slots.size()) {
        platform::freeOnWorker(std::make_shared<QList<Product>>(std::move(own)));
        return false;
    }
    d_->slots.swap(own);
    // The views' list: its last holder may be gone by now.
    platform::freeOnWorker(std::make_shared<QList<Product>>(std::move(own)));
    return true;
}

// Only the tables the room grows are held; a table that has room already
// stays as it is.
struct CatalogIndex::Room {
    // The number of slots when the copy was made, checked again on adoption; products and keys are
    // the additional entries to make room for.
    qsizetype size = 0;
    qsizetype products = 0;
    qsizetype keys = 0;
    bool hasSlots = false;
    bool hasSlotOf = false;
    bool hasClaims = false;
    QList<Product> slots;
    QHash<QString, qsizetype> slotOf;
    QHash<QString, KeyClaim> claims;
};

namespace {
template <typename H>
bool hashGrows(const H& hash, qsizetype more) {
    // With a capacity of 2048 and 2000 entries, 48 more still fit and 49 do not. A true answer
    // implies that more is above zero, so roomFor needs no clamp when it reserves the hashes.
    return hash.size() + more > hash.capacity();
}
}  // namespace

bool CatalogIndex::wouldGrow(qsizetype products, qsizetype keys) const {
    const Impl& d = *d_;
    return d.slots.capacity() - d.slots.size() < products || hashGrows(d.slotOf, products) ||
           hashGrows(d.claims, keys);
}

std::function<std::shared_ptr<CatalogIndex::Room>()> CatalogIndex::roomFor(qsizetype products,
                                                                           qsizetype keys) const {
    // Slots are places from here on; no change sweeps them but one that
    // moves the version.
    if (d_->holes() > 0) d_->sweepSlots();
    const Impl& d = *d_;
    const bool slotOfGrows = hashGrows(d.slotOf, products);
    const bool claimsGrow = hashGrows(d.claims, keys);
    // Capturing only shares the containers, so this turn of the event loop copies no product. A
    // change made meanwhile detaches the index's own tables and moves the version, which makes
    // adoptRoom refuse the result.
    return [slots = d.slots, slotOf = slotOfGrows ? d.slotOf : QHash<QString, qsizetype>(),
            claims = claimsGrow ? d.claims : QHash<QString, KeyClaim>(), slotOfGrows, claimsGrow,
            products, keys]() mutable {
        auto room = std::make_shared<Room>();
        room->size = slots.size();
        room->products = products;
        room->keys = keys;
        // The products are always copied: a list that views share is
        // copied on its next change otherwise.
        room->hasSlots = true;
        room->slots.reserve(slots.size() + std::max<qsizetype>(products, 0));
        room->slots.append(slots);
        // Each shared copy is dropped as soon as it has been used, so the index's table is not
        // held shared for longer than needed. The function therefore has its full data for one
        // call only.
        slots = QList<Product>();
        if (slotOfGrows) {
            room->hasSlotOf = true;
            room->slotOf.reserve(slotOf.size() + products);
            // Entries are inserted into a hash already sized for the additional ones, so the
            // rehashing happens here and not in the turn that adopts the room.
            for (auto it = slotOf.cbegin(); it != slotOf.cend(); ++it)
                room->slotOf.insert(it.key(), it.value());
            slotOf = {};
        }
        if (claimsGrow) {
            room->hasClaims = true;
            room->claims.reserve(claims.size() + keys);
            for (auto it = claims.cbegin(); it != claims.cend(); ++it)
                room->claims.insert(it.key(), it.value());
            claims = {};
        }
        return room;
    };
}

bool CatalogIndex::adoptRoom(std::shared_ptr<Room> room, quint64 atVersion) {
    Impl& d = *d_;
    if (!room) return false;
    // Slot numbers and key entries in the room are valid only for the state they were copied from,
    // so any later change rules it out.
    if (atVersion != d.version || d.holes() > 0 || room->size != d.slots.size()) {
        platform::freeOnWorker(std::move(room));
        return false;
    }
    if (room->hasSlots) d.slots.swap(room->slots);
    if (room->hasSlotOf) d.slotOf.swap(room->slotOf);
    if (room->hasClaims) d.claims.swap(room->claims);
    // Flat tables: growing them is one copy of plain memory.
    const std::size_t products =
        std::size_t(d.slots.size() + std::max<qsizetype>(room->products, 0));
    const std::size_t keys = d.keyAt.size() + std::size_t(std::max<qsizetype>(room->keys, 0));
    d.live.reserve(products);
    d.placeInCategory.reserve(products);
    d.keyAt.reserve(keys);
    d.keyLive.reserve(keys);
    // After the swaps the room holds the replaced tables, so they are freed off the event loop
    // along with it. The versions don't move, because the content is the same.
    platform::freeOnWorker(std::move(room));
    return true;
}

// Counts the products held and not the slots, so holes don't show.
qsizetype CatalogIndex::length() const { return d_->slotOf.size(); }

quint64 CatalogIndex::version() const { return d_->version; }

quint64 CatalogIndex::versionBesidesSortOrders() const { return d_->versionBesidesSortOrders; }

}  // namespace korvanta
