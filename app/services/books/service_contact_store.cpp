/*
 * Keeps the counter-service contacts of the shops in memory, saves them on the device and syncs
 * them with the cloud, on top of SyncedRecords. The public methods hand over to coroutines that
 * hold the shared Impl by value, so it outlives a suspended call even if the store is destroyed.
 * Each change hydrates first, alters the rows in memory, notifies listeners, then saves and pushes
 * the shop. Pulls also record their outcome for lastCloudResult.
 */
#include "app/services/books/service_contact_store.h"

#include <QHash>
#include <QPointer>
#include <algorithm>

#include "app/domain/store_id.h"
#include "app/services/books/synced_records.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::EngineContext;

struct ServiceContactStore::Impl : books::SyncedRecords<ServiceContact> {
    using SyncedRecords::SyncedRecords;
    ShopCloudSyncResult lastResult = ShopCloudSyncResult::success(0);
};

namespace {

using Impl = ServiceContactStore::Impl;
using Contacts = QList<ServiceContact>;

books::SyncedRecordsShape<ServiceContact> recordsShape() {
    return {ServiceContactStore::kKey,
            "service contact",
            ShopListDoc{QStringLiteral("shopServiceContacts"),
                        QStringLiteral("contacts"),
                        QStringLiteral("serviceContacts"),
                        QStringLiteral("service_contacts_v1"),
                        {}},
            &ServiceContact::updatedAt,
            "updatedAt",
            false,
            "serviceContacts",
            ServiceContactStore::kShopLimit};
}

// Expects a shop id that is already normalised; its callers see to that before they get here.
Contacts shopContacts(const Impl& d, const QString& id, std::optional<ShopServiceKind> kind) {
    Contacts out = d.forStore(id);
    if (kind) out.removeIf([&](const ServiceContact& c) { return c.kind != *kind; });
    return out;
}

// A refused local write is logged by the engine and kept in memory for the
// next one; the till's sale must not fail over it.
QCoro::Task<void> writeAndPush(std::shared_ptr<Impl> d, QString id) {
    // This check comes after store() has put the contact in memory and notified, so a contact
    // without a shop is visible in the list although the call fails.
    if (id.isEmpty()) throw platform::StateError(ShopCloudSync::missingStoreMessage());
    try {
        co_await Impl::save(d, id);
    } catch (const std::exception&) {
    }
    // The push runs whether or not the save succeeded, so a device that cannot write locally still
    // tries to send the change.
    co_await Impl::push(d, id);
}

// Only the stored side is trimmed here; the caller passes a name that is trimmed already.
bool sameTrimmedName(const QString& stored, const QString& name) {
    return stored.trimmed().compare(name, Qt::CaseInsensitive) == 0;
}

// Rows are tried in list order and each is tested against all the rules, so the first row to meet
// any rule wins, not the strongest rule. If row A shares the bill reference and a later row B
// shares the phone, A is returned. Empty values never match, except that an account number also
// matches when neither side has a bank.
std::optional<ServiceContact> findMatch(const Impl& d, const ServiceContact& c) {
    const QString bank = c.bankName.trimmed();
    for (const ServiceContact& known : shopContacts(d, c.storeId, c.kind)) {
        if (!c.phone.isEmpty() && c.phone == known.phone) return known;
        if (!c.billRef.isEmpty() && c.billRef == known.billRef) return known;
        if (!c.accountNo.isEmpty() && c.accountNo == known.accountNo && bank == known.bankName)
            return known;
        // The name decides only when the incoming contact has neither phone nor bill reference;
        // otherwise two customers with one name but different phones would merge.
        if (!c.customerName.isEmpty() && c.phone.isEmpty() && c.billRef.isEmpty() &&
            sameTrimmedName(known.customerName, c.customerName))
            return known;
    }
    return std::nullopt;
}

// The incoming value wins and the match only fills gaps, so remembering a contact can replace a
// stored detail but never blank it.
QString orKnown(const QString& value, const std::optional<ServiceContact>& match,
                QString ServiceContact::*field) {
    if (!value.isEmpty()) return value;
    return match ? (*match).*field : QString();
}

QCoro::Task<ServiceContact> store(std::shared_ptr<Impl> d, ServiceContact c) {
    d->put(c);
    d->notify();
    co_await writeAndPush(d, c.storeId);
    co_return c;
}

// Hydration must finish before the match is sought, or a contact already stored would be missed
// and given a second id. Cleaning the fields first lets findMatch compare them directly.
QCoro::Task<ServiceContact> rememberContact(std::shared_ptr<Impl> d, ServiceContact incoming) {
    co_await Impl::hydrate(d);
    ServiceContact c = incoming;
    c.storeId = StoreId::normalized(incoming.storeId);
    c.phone = books::digitsOf(incoming.phone);
    c.nationalId = books::digitsOf(incoming.nationalId);
    c.billRef = incoming.billRef.trimmed();
    c.accountNo = incoming.accountNo.trimmed();
    c.customerName = incoming.customerName.trimmed();
    c.accountName = incoming.accountName.trimmed();
    c.bankName = incoming.bankName.trimmed();
    // A bank name alone does not count as something to remember. The contact is returned exactly
    // as it came, without the cleaning done above.
    if (c.phone.isEmpty() && c.nationalId.isEmpty() && c.billRef.isEmpty() &&
        c.accountNo.isEmpty() && c.customerName.isEmpty() && c.accountName.isEmpty())
        co_return incoming;
    const std::optional<ServiceContact> match = findMatch(*d, c);
    // Taking over the match's id makes this an update of that contact. Say phone 0812 is stored
    // with account 77, and a sale brings phone 0812 with no account: the id and account 77 are
    // kept. Fields not merged below, such as the kind, come from the incoming contact.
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

// Unlike rememberContact, this neither looks for a match nor fills gaps: an empty field is stored
// empty, which is how an edit clears a detail. An empty id makes a new contact.
QCoro::Task<ServiceContact> upsertContact(std::shared_ptr<Impl> d, ServiceContact c) {
    co_await Impl::hydrate(d);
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
    const std::optional<QString> shop =
        storeId ? std::optional<QString>(StoreId::normalized(*storeId)) : std::nullopt;
    std::optional<ServiceContact> found;
    for (const ServiceContact& c : d.rows) {
        if (c.id != id || (shop && StoreId::normalized(c.storeId) != *shop)) continue;
        // A second hit makes the answer ambiguous, so none is given rather than whichever row
        // happens to come first.
        if (found) return std::nullopt;
        found = c;
    }
    return found;
}

// The shop is always passed on to findById, so the same id in another shop is untouched. An
// unknown contact ends the call without a notification, save or push.
QCoro::Task<void> removeContact(std::shared_ptr<Impl> d, QString id, QString storeId) {
    co_await Impl::hydrate(d);
    const std::optional<ServiceContact> found = findById(*d, id, storeId);
    if (!found) co_return;
    const QString shop = StoreId::normalized(found->storeId);
    d->rows.removeIf([&](const ServiceContact& c) {
        return c.id == found->id && StoreId::normalized(c.storeId) == shop;
    });
    d->notify();
    co_await writeAndPush(d, shop);
}

QCoro::Task<ShopCloudSyncResult> pull(std::shared_ptr<Impl> d, QString storeId) {
    co_await Impl::hydrate(d);
    const QString id = StoreId::normalized(storeId);
    if (id.isEmpty()) {
        const ShopCloudSyncResult signedOut =
            ShopCloudSyncResult::failure(QStringLiteral("ยังไม่ได้เข้าสู่ระบบร้าน"));
        // The failure is recorded and announced like a real pull, so listeners reading
        // lastCloudResult see it too.
        d->lastResult = signedOut;
        d->notify();
        co_return signedOut;
    }
    ShopCloudSyncResult result = co_await Impl::pull(d, id);
    // The "no contacts yet" message is added only to a successful, empty pull that brought no
    // message of its own, and only if the shop has no contacts on the device either.
    if (result.ok && result.count == 0 && result.message.isEmpty() && d->forStore(id).isEmpty())
        result.message = QStringLiteral("ยังไม่มีผู้ติดต่อบริการบนคลาวด์");
    d->lastResult = result;
    d->notify();
    co_return result;
}

}  // namespace

ServiceContactStore::ServiceContactStore(EngineContext& ctx)
    : d_(std::make_shared<Impl>(ctx, recordsShape(), this)) {}

ServiceContactStore::~ServiceContactStore() = default;

QCoro::Task<void> ServiceContactStore::hydrate() { return Impl::hydrate(d_); }

QList<ServiceContact> ServiceContactStore::all() const { return d_->rows; }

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
    // contains() is true for an empty string, so a query without digits would match every phone;
    // the text stands in for it. A query of "081-234" looks for "081234" in phone and national id,
    // but for "081-234" as typed in the other fields.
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

// The reference points into the shared state and shows the next pull's result once that ends; copy
// it to keep an earlier one.
const ShopCloudSyncResult& ServiceContactStore::lastCloudResult() const { return d_->lastResult; }

}  // namespace korvanta
