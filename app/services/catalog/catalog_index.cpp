#include "app/services/catalog/catalog_index.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <vector>

#include "app/services/catalog/slot_texts.h"

namespace korvanta {

namespace {

// Removals leave holes that are swept once they outnumber both the live
// entries and a floor, so that removing stays O(1) amortised at any size.
bool worthSweeping(qsizetype holes, qsizetype live, qsizetype floor) {
    return holes > floor && holes > live;
}
constexpr qsizetype kSweepFloor = 1024;
constexpr qsizetype kCategorySweepFloor = 64;

QString withoutLeadingZeros(const QString& trimmed) {
    qsizetype i = 0;
    while (i < trimmed.size() && trimmed[i] == u'0') ++i;
    return i == trimmed.size() ? QStringLiteral("0") : trimmed.mid(i);
}

// The trimmed text and the text without leading zeros of every barcode, once each.
QStringList barcodeKeys(const Product& product) {
    QStringList keys;
    for (const QString& barcode : product.barcodes) {
        const QString trimmed = barcode.trimmed();
        if (trimmed.isEmpty()) continue;
        if (!keys.contains(trimmed)) keys.append(trimmed);
        const QString stripped = withoutLeadingZeros(trimmed);
        if (!keys.contains(stripped)) keys.append(stripped);
    }
    return keys;
}

// Name, id and each barcode as stored, lower-cased, each closed by the separator.
QString searchText(const Product& product) {
    QString text;
    const auto add = [&text](const QString& token) {
        text += token.toLower();
        text += SlotTexts::kSeparator;
    };
    add(product.name);
    add(product.id);
    for (const QString& barcode : product.barcodes) add(barcode);
    return text;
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

bool isAsciiDigits(QStringView text) {
    for (QChar c : text)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// Ids in the order they joined; a removal leaves a hole swept later.
class OrderedIds {
public:
    void insert(const QString& id) {
        if (at_.contains(id)) return;
        at_.insert(id, qsizetype(ids_.size()));
        ids_.push_back(id);
    }
    void erase(const QString& id) {
        const auto it = at_.constFind(id);
        if (it == at_.cend()) return;
        ids_[std::size_t(*it)].reset();
        at_.erase(it);
        if (worthSweeping(qsizetype(ids_.size()) - at_.size(), at_.size(), kCategorySweepFloor))
            sweep();
    }
    template <typename F>
    void forEach(F&& f) const {
        for (const auto& id : ids_)
            if (id) f(*id);
    }

private:
    void sweep() {
        std::vector<std::optional<QString>> kept;
        kept.reserve(std::size_t(at_.size()));
        for (auto& id : ids_) {
            if (!id) continue;
            at_[*id] = qsizetype(kept.size());
            kept.push_back(std::move(id));
        }
        ids_ = std::move(kept);
    }

    std::vector<std::optional<QString>> ids_;
    QHash<QString, qsizetype> at_;
};

// The products that carry one barcode key, in the order they claimed it;
// the last one owns the key.
struct KeyClaim {
    qsizetype entry = 0;  // place in the key order
    QStringList claimants;
};

}  // namespace

struct CatalogIndex::Impl {
    std::optional<QString> storeId;
    QSet<QString> archived;

    // Products in insertion order; a removed one leaves a hole (live 0).
    QList<Product> slots;
    std::vector<char> live;
    QHash<QString, qsizetype> slotOf;
    SlotTexts texts;  // each slot's search tokens

    // Barcode keys in the order they were first claimed, with holes.
    QHash<QString, KeyClaim> claims;
    std::vector<QString> keyAt;
    std::vector<char> keyLive;
    SlotTexts keyTexts;

    QHash<QString, OrderedIds> categories;

    const Product* find(const QString& id) const {
        const auto it = slotOf.constFind(id);
        return it == slotOf.cend() ? nullptr : &slots.at(*it);
    }

    void clear() {
        slots.clear();
        live.clear();
        slotOf.clear();
        texts.clear();
        claims.clear();
        keyAt.clear();
        keyLive.clear();
        keyTexts.clear();
        categories.clear();
    }

    void claim(const QString& key, const QString& id) {
        const auto it = claims.find(key);
        if (it != claims.end()) {
            it->claimants.removeOne(id);
            it->claimants.append(id);
            return;
        }
        claims.insert(key, KeyClaim{qsizetype(keyAt.size()), {id}});
        keyAt.push_back(key);
        keyLive.push_back(1);
        keyTexts.append(key + SlotTexts::kSeparator);
    }

    void release(const QString& key, const QString& id) {
        const auto it = claims.find(key);
        if (it == claims.end()) return;
        it->claimants.removeOne(id);
        if (!it->claimants.isEmpty()) return;
        const std::size_t entry = std::size_t(it->entry);
        keyAt[entry].clear();
        keyLive[entry] = 0;
        keyTexts.release(it->entry);
        claims.erase(it);
        if (worthSweeping(qsizetype(keyAt.size()) - claims.size(), claims.size(), kSweepFloor))
            sweepKeys();
    }

    // Takes a stored product out of the key and category maps.
    void forget(const Product& product) {
        for (const QString& key : barcodeKeys(product)) release(key, product.id);
        if (!product.categoryId) return;
        const auto it = categories.find(*product.categoryId);
        if (it != categories.end()) it->erase(product.id);
    }

    void sweepKeys() {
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
        texts.compact(live);
        QList<Product> kept;
        kept.reserve(slotOf.size());
        for (qsizetype i = 0; i < slots.size(); ++i) {
            if (!live[std::size_t(i)]) continue;
            slotOf[slots.at(i).id] = kept.size();
            kept.append(std::move(slots[i]));
        }
        slots = std::move(kept);
        live.assign(std::size_t(slots.size()), 1);
    }

    qsizetype holes() const { return slots.size() - slotOf.size(); }
};

CatalogIndex::CatalogIndex() : d_(std::make_unique<Impl>()) {}
CatalogIndex::~CatalogIndex() = default;

void CatalogIndex::bindStore(const QString& storeId) {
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
    const QString text = searchText(product);
    const auto it = d.slotOf.constFind(product.id);
    if (it == d.slotOf.cend()) {
        d.slotOf.insert(product.id, d.slots.size());
        d.slots.append(product);
        d.live.push_back(1);
        d.texts.append(text);
    } else {
        const qsizetype slot = *it;
        d.forget(d.slots.at(slot));
        d.slots[slot] = product;
        d.texts.replace(slot, text);
    }
    for (const QString& key : barcodeKeys(product)) d.claim(key, product.id);
    if (product.categoryId) d.categories[*product.categoryId].insert(product.id);
    return true;
}

void CatalogIndex::remove(const QString& productId) {
    Impl& d = *d_;
    const auto it = d.slotOf.constFind(productId);
    if (it == d.slotOf.cend()) return;
    const qsizetype slot = *it;
    d.slotOf.erase(it);
    d.forget(d.slots.at(slot));
    d.slots[slot] = Product();
    d.live[std::size_t(slot)] = 0;
    d.texts.release(slot);
    if (worthSweeping(d.holes(), d.slotOf.size(), kSweepFloor)) d.sweepSlots();
}

void CatalogIndex::archive(const QString& productId) {
    d_->archived.insert(productId);
    remove(productId);
}

void CatalogIndex::restore(const QString& productId) { d_->archived.remove(productId); }

void CatalogIndex::replaceAll(const QList<Product>& products) {
    d_->clear();
    d_->slots.reserve(products.size());
    d_->live.reserve(std::size_t(products.size()));
    d_->slotOf.reserve(products.size());
    d_->claims.reserve(products.size() * 2);
    for (const Product& product : products) upsert(product);
}

std::optional<Product> CatalogIndex::byId(const QString& productId) const {
    const Product* product = d_->find(productId);
    return product ? std::optional<Product>(*product) : std::nullopt;
}

std::optional<Product> CatalogIndex::byBarcode(const QString& scanned) const {
    const QString trimmed = scanned.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    auto it = d_->claims.constFind(trimmed);
    if (it == d_->claims.cend()) it = d_->claims.constFind(withoutLeadingZeros(trimmed));
    if (it == d_->claims.cend()) return std::nullopt;
    return byId(it->claimants.last());
}

QList<Product> CatalogIndex::byCategory(const QString& categoryId) const {
    if (categoryId.isEmpty() || categoryId == QLatin1String("all")) return products();
    const auto it = d_->categories.constFind(categoryId);
    if (it == d_->categories.cend()) return {};
    QList<Product> out;
    it->forEach([&](const QString& id) {
        if (const Product* product = d_->find(id)) out.append(*product);
    });
    return out;
}

QList<Product> CatalogIndex::search(const QString& query, int limit) const {
    if (limit <= 0) return {};
    const QString needle = query.trimmed().toLower();
    if (needle.isEmpty()) return {};
    if (auto exact = byBarcode(query)) return {*exact};
    const Impl& d = *d_;
    QList<Product> found;
    if (needle.size() >= 4 && isAsciiDigits(needle)) {
        QSet<QString> seen;
        d.keyTexts.forEachMatch(needle, [&](qsizetype entry) {
            const auto claim = d.claims.constFind(d.keyAt[std::size_t(entry)]);
            if (claim == d.claims.cend()) return true;
            const QString& id = claim->claimants.last();
            if (!seen.contains(id)) {
                seen.insert(id);
                if (const Product* product = d.find(id)) found.append(*product);
            }
            return found.size() < limit;
        });
        if (!found.isEmpty()) return found;
    }
    if (needle.contains(SlotTexts::kSeparator)) {
        for (qsizetype i = 0; i < d.slots.size() && found.size() < limit; ++i)
            if (d.live[std::size_t(i)] && tokensContain(d.slots.at(i), needle))
                found.append(d.slots.at(i));
        return found;
    }
    d.texts.forEachMatch(needle, [&](qsizetype slot) {
        if (d.live[std::size_t(slot)]) found.append(d.slots.at(slot));
        return found.size() < limit;
    });
    return found;
}

const QList<Product>& CatalogIndex::products() const {
    if (d_->holes() > 0) d_->sweepSlots();
    return d_->slots;
}

qsizetype CatalogIndex::length() const { return d_->slotOf.size(); }

}  // namespace korvanta
