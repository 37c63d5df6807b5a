#include "app/services/books/service_contact_store.h"

#include <QHash>
#include <QPointer>
#include <algorithm>

#include "app/domain/store_id.h"
#include "app/services/books/book_storage.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::EngineContext;

struct ServiceContactStore::Impl {
    EngineContext* ctx;
    QPointer<platform::ChangeNotifier> owner;
    std::shared_ptr<platform::SerialChain> chain;
    std::shared_ptr<std::optional<QString>> setAside = std::make_shared<std::optional<QString>>();
    // shop -> id -> contact
    QHash<QString, QHash<QString, ServiceContact>> shops;
    platform::SharedTask<void> loaded;
    ShopCloudSyncResult lastResult = ShopCloudSyncResult::success(0);

    void notify() const {
        if (owner) owner->notifyListeners();
    }
};

namespace {

using Impl = ServiceContactStore::Impl;
using Contacts = QList<ServiceContact>;

void newestFirst(Contacts& list) {
    std::stable_sort(
        list.begin(), list.end(),
        [](const ServiceContact& a, const ServiceContact& b) { return b.updatedAt < a.updatedAt; });
}

Contacts shopContacts(const Impl& d, const QString& id, std::optional<ShopServiceKind> kind) {
    Contacts out;
    const auto shop = d.shops.constFind(id);
    if (id.isEmpty() || shop == d.shops.cend()) return out;
    for (const ServiceContact& c : *shop)
        if (!kind || c.kind == *kind) out.append(c);
    newestFirst(out);
    return out;
}

void applyLimit(Impl& d, const QString& id) {
    auto shop = d.shops.find(id);
    if (shop == d.shops.end() || shop->size() <= ServiceContactStore::kShopLimit) return;
    Contacts list = shopContacts(d, id, std::nullopt);
    for (qsizetype i = ServiceContactStore::kShopLimit; i < list.size(); ++i)
        shop->remove(list[i].id);
}

ShopListDoc cloudDoc(const QString& id) {
    return ShopListDoc{QStringLiteral("shopServiceContacts"), QStringLiteral("contacts"),
                       QStringLiteral("serviceContacts"), QStringLiteral("service_contacts_v1"),
                       id};
}

ShopCloudSync::Rows shopRows(const Impl& d, const QString& id) {
    ShopCloudSync::Rows rows;
    for (const ServiceContact& c : shopContacts(d, id, std::nullopt)) rows.push_back(c.toJson());
    return rows;
}

books::MergedBook mergedBook(const Impl& d) {
    const platform::DateTime now = d.ctx->clock().now();
    return {QLatin1String(ServiceContactStore::kKey), d.chain,
            [now](const Json& m) { return ServiceContact::fromJson(m, now).toJson(); }, d.setAside};
}

// The local write of one shop; its failures are logged, not passed on.
QCoro::Task<void> writeShop(std::shared_ptr<Impl> d, QString id, ShopCloudSync::Rows rows) {
    auto list = std::make_shared<Json>(Json::array());
    for (Json& row : rows) list->push_back(std::move(row));
    try {
        co_await books::writeShopMerged(*d->ctx, mergedBook(*d), id, std::move(list));
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("service contact persist failed: ") +
                           platform::errorTypeName(e));
    }
}

QCoro::Task<void> writeAndPush(std::shared_ptr<Impl> d, QString id) {
    if (id.isEmpty()) throw platform::StateError(ShopCloudSync::missingStoreMessage());
    ShopCloudSync::Rows rows = shopRows(*d, id);
    co_await writeShop(d, id, rows);
    co_await ShopCloudSync::pushListDoc(*d->ctx, cloudDoc(id), std::move(rows));
}

QCoro::Task<void> load(std::shared_ptr<Impl> d) {
    const QString key = QLatin1String(ServiceContactStore::kKey);
    try {
        const QString text = books::storedText(*d->ctx, key);
        const platform::DateTime now = d->ctx->clock().now();
        books::DecodedList<ServiceContact> decoded =
            co_await books::decodeListOnWorker<ServiceContact>(
                text, [now](const Json& m) { return ServiceContact::fromJson(m, now); });
        if (decoded.unreadable &&
            co_await books::setAsideUnreadable(*d->ctx, key, text,
                                               QStringLiteral("service contact hydrate")))
            *d->setAside = text;
        for (const ServiceContact& c : decoded.rows)
            if (!c.id.isEmpty()) d->shops[StoreId::normalized(c.storeId)].insert(c.id, c);
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("service contact hydrate failed: ") +
                           platform::errorTypeName(e));
    }
    d->notify();
}

QCoro::Task<void> hydrated(std::shared_ptr<Impl> d) {
    if (!d->loaded.isValid()) d->loaded = platform::SharedTask<void>(load(d));
    co_await d->loaded;
}

bool sameTrimmedName(const QString& stored, const QString& name) {
    return stored.trimmed().compare(name, Qt::CaseInsensitive) == 0;
}

std::optional<ServiceContact> findMatch(const Impl& d, const ServiceContact& c) {
    const QString bank = c.bankName.trimmed();
    for (const ServiceContact& known : shopContacts(d, c.storeId, c.kind)) {
        if (!c.phone.isEmpty() && c.phone == known.phone) return known;
        if (!c.billRef.isEmpty() && c.billRef == known.billRef) return known;
        if (!c.accountNo.isEmpty() && c.accountNo == known.accountNo && bank == known.bankName)
            return known;
        if (!c.customerName.isEmpty() && c.phone.isEmpty() && c.billRef.isEmpty() &&
            sameTrimmedName(known.customerName, c.customerName))
            return known;
    }
    return std::nullopt;
}

QString orKnown(const QString& value, const std::optional<ServiceContact>& match,
                QString ServiceContact::*field) {
    if (!value.isEmpty()) return value;
    return match ? (*match).*field : QString();
}

QCoro::Task<ServiceContact> store(std::shared_ptr<Impl> d, ServiceContact c) {
    d->shops[c.storeId].insert(c.id, c);
    applyLimit(*d, c.storeId);
    d->notify();
    co_await writeAndPush(d, c.storeId);
    co_return c;
}

QCoro::Task<ServiceContact> rememberContact(std::shared_ptr<Impl> d, ServiceContact incoming) {
    co_await hydrated(d);
    ServiceContact c = incoming;
    c.storeId = StoreId::normalized(incoming.storeId);
    c.phone = books::digitsOf(incoming.phone);
    c.nationalId = books::digitsOf(incoming.nationalId);
    c.billRef = incoming.billRef.trimmed();
    c.accountNo = incoming.accountNo.trimmed();
    c.customerName = incoming.customerName.trimmed();
    c.accountName = incoming.accountName.trimmed();
    c.bankName = incoming.bankName.trimmed();
    if (c.phone.isEmpty() && c.nationalId.isEmpty() && c.billRef.isEmpty() &&
        c.accountNo.isEmpty() && c.customerName.isEmpty() && c.accountName.isEmpty())
        co_return incoming;
    const std::optional<ServiceContact> match = findMatch(*d, c);
    c.id = match ? match->id : books::newBookId("sc_", 10);
    c.customerName = orKnown(c.customerName, match, &ServiceContact::customerName);
    c.nationalId = orKnown(c.nationalId, match, &ServiceContact::nationalId);
    c.phone = orKnown(c.phone, match, &ServiceContact::phone);
    c.bankName = orKnown(c.bankName, match, &ServiceContact::bankName);
    c.accountNo = orKnown(c.accountNo, match, &ServiceContact::accountNo);
    c.accountName = orKnown(c.accountName, match, &ServiceContact::accountName);
    c.billRef = orKnown(c.billRef, match, &ServiceContact::billRef);
    c.updatedAt = d->ctx->clock().now();
    co_return co_await store(d, std::move(c));
}

QCoro::Task<ServiceContact> upsertContact(std::shared_ptr<Impl> d, ServiceContact c) {
    co_await hydrated(d);
    if (c.id.isEmpty()) c.id = books::newBookId("sc_", 10);
    c.customerName = c.customerName.trimmed();
    c.bankName = c.bankName.trimmed();
    c.accountNo = c.accountNo.trimmed();
    c.accountName = c.accountName.trimmed();
    c.billRef = c.billRef.trimmed();
    c.nationalId = books::digitsOf(c.nationalId);
    c.phone = books::digitsOf(c.phone);
    c.storeId = StoreId::normalized(c.storeId);
    c.updatedAt = d->ctx->clock().now();
    co_return co_await store(d, std::move(c));
}

std::optional<ServiceContact> findById(const Impl& d, const QString& id,
                                       const std::optional<QString>& storeId) {
    std::optional<QString> shop;
    if (storeId) shop = StoreId::normalized(*storeId);
    return books::findInShops<ServiceContact>(
        d.shops, id, shop,
        [](const QHash<QString, ServiceContact>& rows) -> const auto& { return rows; });
}

QCoro::Task<void> removeContact(std::shared_ptr<Impl> d, QString id, QString storeId) {
    co_await hydrated(d);
    const std::optional<ServiceContact> found = findById(*d, id, storeId);
    if (!found) co_return;
    const QString shop = StoreId::normalized(found->storeId);
    d->shops[shop].remove(found->id);
    d->notify();
    co_await writeAndPush(d, shop);
}

QCoro::Task<void> applyPulled(std::shared_ptr<Impl> d, QString id, ShopCloudSync::Rows merged) {
    QHash<QString, ServiceContact> shop;
    const platform::DateTime now = d->ctx->clock().now();
    for (const Json& row : merged) {
        try {
            const ServiceContact c = ServiceContact::fromJson(row, now);
            if (!c.id.isEmpty() && StoreId::normalized(c.storeId) == id) shop.insert(c.id, c);
        } catch (const std::exception&) {
        }
    }
    d->shops.insert(id, shop);
    applyLimit(*d, id);
    d->notify();
    co_await writeShop(d, id, shopRows(*d, id));
}

QCoro::Task<ShopCloudSyncResult> pull(std::shared_ptr<Impl> d, QString storeId) {
    co_await hydrated(d);
    const QString id = StoreId::normalized(storeId);
    if (id.isEmpty()) {
        const ShopCloudSyncResult signedOut =
            ShopCloudSyncResult::failure(QStringLiteral("ยังไม่ได้เข้าสู่ระบบร้าน"));
        d->lastResult = signedOut;
        d->notify();
        co_return signedOut;
    }
    ShopCloudSyncResult result = co_await ShopCloudSync::pullListDoc(
        *d->ctx, cloudDoc(id), [d, id] { return shopRows(*d, id); },
        [d, id](ShopCloudSync::Rows merged) { return applyPulled(d, id, std::move(merged)); },
        [](const Json& row) { return books::rowTime(row, "updatedAt"); });
    if (result.ok && result.count == 0 && result.message.isEmpty() && d->shops.value(id).isEmpty())
        result.message = QStringLiteral("ยังไม่มีผู้ติดต่อบริการบนคลาวด์");
    d->lastResult = result;
    d->notify();
    co_return result;
}

}  // namespace

ServiceContactStore::ServiceContactStore(EngineContext& ctx) : d_(std::make_shared<Impl>()) {
    d_->ctx = &ctx;
    d_->owner = this;
    d_->chain = books::bookWriteChain(ctx, QStringLiteral("serviceContacts"));
}

ServiceContactStore::~ServiceContactStore() = default;

QCoro::Task<void> ServiceContactStore::hydrate() { return hydrated(d_); }

QList<ServiceContact> ServiceContactStore::all() const {
    Contacts out;
    for (const auto& shop : d_->shops) out.append(shop.values());
    newestFirst(out);
    return out;
}

QList<ServiceContact> ServiceContactStore::forStore(const QString& storeId,
                                                    std::optional<ShopServiceKind> kind) const {
    return shopContacts(*d_, StoreId::normalized(storeId), kind);
}

std::optional<ServiceContact> ServiceContactStore::byId(
    const QString& id, const std::optional<QString>& storeId) const {
    return findById(*d_, id, storeId);
}

QList<ServiceContact> ServiceContactStore::search(const QString& storeId, const QString& query,
                                                  std::optional<ShopServiceKind> kind) const {
    Contacts list = forStore(storeId, kind);
    const QString text = query.trimmed().toLower();
    if (text.isEmpty()) return list;
    const QString digits = books::digitsOf(query);
    const QString number = digits.isEmpty() ? text : digits;
    list.removeIf([&](const ServiceContact& c) {
        const bool byText =
            c.customerName.toLower().contains(text) || c.accountName.toLower().contains(text) ||
            c.bankName.toLower().contains(text) || c.billRef.toLower().contains(text) ||
            c.accountNo.toLower().contains(text);
        return !byText && !c.phone.contains(number) && !c.nationalId.contains(number);
    });
    return list;
}

QCoro::Task<ServiceContact> ServiceContactStore::remember(ServiceContact contact) {
    return rememberContact(d_, std::move(contact));
}

QCoro::Task<ServiceContact> ServiceContactStore::upsert(ServiceContact contact) {
    return upsertContact(d_, std::move(contact));
}

QCoro::Task<void> ServiceContactStore::remove(QString id, QString storeId) {
    return removeContact(d_, std::move(id), std::move(storeId));
}

QCoro::Task<ShopCloudSyncResult> ServiceContactStore::pullFromCloud(QString storeId) {
    return pull(d_, std::move(storeId));
}

const ShopCloudSyncResult& ServiceContactStore::lastCloudResult() const { return d_->lastResult; }

}  // namespace korvanta
