/*
 * Builds password-sealed tax shares for a shop, keeps them as one list in the device's preferences
 * and copies them to the cloud. AccountingShareStore forwards to free coroutines that work on one
 * shared Impl, with CSV, JSON and key work sent to a worker. The list is loaded once before first
 * use, and a new or revoked share is put in the list and saved before it is published. A sync
 * sends revocations, reads the cloud's list, then sends the open shares, so an older cloud copy
 * cannot undo a revocation. Shares from outside are held apart in viewerCopies.
 */
#include "app/services/tax/accounting_share_store.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <algorithm>

#include "app/core/cloud_bootstrap.h"
#include "app/core/engine_services.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/durable_text.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/domain/build_settings.h"
#include "app/domain/store_id.h"
#include "app/services/csv/purchase_tax_csv.h"
#include "app/services/csv/sales_csv.h"
#include "app/services/sync/cloud_retry.h"
#include "app/services/sync/shop_payload_scope.h"
#include "platform/async/workers.h"
#include "platform/crypto/crypto.h"
#include "platform/crypto/password_seal.h"
#include "platform/errors/errors.h"
#include "platform/ids/ids.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::DateTime;
using platform::EngineContext;
using platform::Json;
namespace crypto = platform::crypto;

namespace {

// The four texts a share seals, by their stored key.
constexpr const char* kSalesReceipts = "salesReceiptsCsv";
constexpr const char* kSalesLines = "salesLinesCsv";
constexpr const char* kPurchaseTax = "purchaseTaxCsv";
constexpr const char* kNote = "note";
// A share file carries all it takes to test guesses offline.
constexpr int kMinPasswordLength = 8;
constexpr qint64 kMicrosPerSec = 1000000;

// Binds a sealed text to its share and field.
QByteArray associated(const QString& token, const char* field) {
    return token.toUtf8() + '|' + field;
}

// Derives the proof and seal keys from the password and salt. An empty salt, one that is not
// base64url or one of the wrong length gives no keys instead of an error, so unlock treats such a
// share like a wrong password and hashPassword answers with an empty string.
std::optional<crypto::PasswordKeys> keysFor(const QString& password, const QString& salt) {
    const std::optional<QByteArray> bytes = crypto::base64UrlDecode(salt);
    if (salt.isEmpty() || !bytes || bytes->size() != crypto::kPasswordSaltBytes)
        return std::nullopt;
    // Prefix and trimming are part of the key: " rainy-day " and "rainy-day" derive the same keys,
    // and a change to either step would leave shares already made unopenable.
    const QByteArray secret =
        QByteArray(settings::kAccountingSharePasswordPrefix) + password.trimmed().toUtf8();
    return crypto::derivePasswordKeys(secret, *bytes);
}

// A share stores this digest of the proof, not the proof or the seal key.
QString proofDigest(const crypto::PasswordKeys& keys) { return crypto::sha256Hex(keys.proof); }

bool isHex64(const QString& text) {
    if (text.size() != 64) return false;
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    });
}

// The share's keys when the password is its password.
std::optional<crypto::PasswordKeys> unlock(const AccountingShare& share, const QString& password) {
    // A malformed hash can match no password, so it is turned away before the costly key
    // derivation.
    if (!isHex64(share.passwordHash)) return std::nullopt;
    std::optional<crypto::PasswordKeys> keys = keysFor(password, share.passwordSalt);
    if (!keys) return std::nullopt;
    // Compares in constant time, so the time taken does not tell how much of the digest matched.
    if (!crypto::constantTimeEquals(proofDigest(*keys).toLatin1(), share.passwordHash.toLatin1()))
        return std::nullopt;
    return keys;
}

// Empties the four sealed texts but keeps the rest, purchaseIds included, so entries sent in a
// revoked share still count as sent when a supplement is built.
AccountingShare withoutTexts(AccountingShare s) {
    s.salesReceiptsCsv.clear();
    s.salesLinesCsv.clear();
    s.purchaseTaxCsv.clear();
    s.note.clear();
    return s;
}

// The period's end names its last second (23:59:59): the whole second counts,
// so a sale at 23:59:59.5 is in this period and not the next.
bool inPeriod(const DateTime& at, const std::optional<DateTime>& from,
              const std::optional<DateTime>& to) {
    if (from && at.isBefore(*from)) return false;
    if (!to) return true;
    // Rounds down to the whole second, also below zero, where C++ % is negative: for us = -1 the
    // remainder becomes 999999 and secondStart -1000000. An end of 59000000 gives secondStart
    // 59000000 and lets in everything below 60000000.
    const qint64 us = to->micros();
    const qint64 secondStart = us - (((us % kMicrosPerSec) + kMicrosPerSec) % kMicrosPerSec);
    return at.micros() < secondStart + kMicrosPerSec;
}

// ---- building a share (on a worker) ---------------------------------------------

struct BuildInput {
    // Part of the associated data of each sealed text, so it must be final before the build
    // starts.
    QString token;
    QString storeId;
    QString password;
    QString salt;
    std::optional<DateTime> periodFrom;
    std::optional<DateTime> periodTo;
    bool includeSalesTax = true;
    bool includePurchaseTax = true;
    bool supplement = false;
    QList<Sale> sales;
    QList<PurchaseTaxEntry> purchases;
    // Entry ids recorded in the shop's held shares; read only for a supplement.
    QSet<QString> sentIds;
    // CSV texts of shares that hold no entry ids, each wrapped in newlines for sentAsText.
    QStringList sentTexts;
    QString note;
};

// What the worker hands back: texts already sealed, with purchaseIds and the password digest in
// the clear. A CSV text stays empty when its section was left out.
struct BuiltTexts {
    QString passwordHash;
    QString salesReceiptsCsv;
    QString salesLinesCsv;
    QString purchaseTaxCsv;
    QString note;
    QStringList purchaseIds;
};

// An entry's one row of the purchase-tax CSV, without the header.
QString purchaseRow(const PurchaseTaxEntry& e) {
    const QString csv = PurchaseTaxCsv::exportEntries({e});
    return csv.mid(csv.indexOf(u'\n') + 1);
}

// Tells whether the entry's row already stands in an earlier CSV. The newlines on both sides make
// it match whole rows only, so "A,1" is not found inside "BA,10"; createShare pads the texts alike
// so that their first and last rows can match.
bool sentAsText(const PurchaseTaxEntry& e, const QStringList& sentTexts) {
    if (sentTexts.isEmpty()) return false;
    const QString row = u'\n' + purchaseRow(e) + u'\n';
    return std::any_of(sentTexts.cbegin(), sentTexts.cend(),
                       [&row](const QString& text) { return text.contains(row); });
}

// Runs on a worker and touches nothing but its input: picks the entries, derives the keys once,
// then seals each text under its own field name. A failure throws before createShare has put
// anything in the list.
BuiltTexts buildTexts(const BuildInput& in) {
    QList<PurchaseTaxEntry> purchases;
    for (const PurchaseTaxEntry& e : in.purchases) {
        if (!inPeriod(e.invoiceDate, in.periodFrom, in.periodTo)) continue;
        if (in.supplement && (in.sentIds.contains(e.id) || sentAsText(e, in.sentTexts))) continue;
        purchases.append(e);
    }
    // Checked before the key derivation, so an empty supplement fails fast and no share is made.
    if (in.supplement && purchases.isEmpty())
        throw platform::StateError(AccountingShareStore::nothingToSupplementMessage());

    const std::optional<crypto::PasswordKeys> keys = keysFor(in.password, in.salt);
    if (!keys) throw platform::StateError(QStringLiteral("accounting share keys not derived"));
    BuiltTexts out;
    out.passwordHash = proofDigest(*keys);
    const auto seal = [&](const char* field, const QString& text) {
        return crypto::sealText(keys->seal, text, associated(in.token, field));
    };
    // A supplement adds purchase entries to a period already shared, so sales are left out even if
    // asked for.
    if (in.includeSalesTax && !in.supplement) {
        // Both sides are normalized, so sales stored under another spelling of the shop id are
        // still found.
        const QString store = StoreId::normalized(in.storeId);
        QList<Sale> sales;
        for (const Sale& s : in.sales)
            if (s.status != SaleStatus::voided && StoreId::normalized(s.storeId) == store &&
                inPeriod(s.createdAt, in.periodFrom, in.periodTo))
                sales.append(s);
        out.salesReceiptsCsv = seal(kSalesReceipts, SalesCsv::exportReceipts(sales));
        out.salesLinesCsv = seal(kSalesLines, SalesCsv::exportLines(sales));
    }
    if (in.includePurchaseTax) {
        out.purchaseTaxCsv = seal(kPurchaseTax, PurchaseTaxCsv::exportEntries(purchases));
        // Kept in the clear so that a later supplement can skip these entries without the
        // password.
        for (const PurchaseTaxEntry& e : purchases) out.purchaseIds.append(e.id);
    }
    // A supplement's note is preceded by a line with the number of entries: three new ones put 3
    // in it, and the caller's text starts on the next line.
    QString note = in.note;
    if (in.supplement)
        note = QStringLiteral("เอกสารภาษีซื้อเพิ่มเติมของรอบเดิม · ") + QString::number(purchases.size()) +
               QStringLiteral(" รายการ\n") + in.note;
    out.note = seal(kNote, note);
    return out;
}

// ---- the stored list --------------------------------------------------------------

// One element of the stored list: a share, or what could not be read as
// one, written back as it was found.
struct Row {
    std::optional<AccountingShare> share;
    Json raw;
};

struct DecodedRows {
    QList<Row> rows;
    bool unreadable = false;  // the text is not a JSON array
};

// Splits the stored text into rows without dropping anything: text that is no JSON array marks the
// whole as unreadable, while one bad element becomes a raw row among good ones. So {} is
// unreadable and [5] gives one raw row holding 5.
DecodedRows decodeRows(const QString& text, const DateTime& now) {
    DecodedRows out;
    Json parsed;
    try {
        parsed = platform::jsonParse(text);
    } catch (const std::exception&) {
        out.unreadable = true;
        return out;
    }
    if (!parsed.is_array()) {
        out.unreadable = true;
        return out;
    }
    for (Json& element : parsed) {
        if (element.is_object()) {
            try {
                AccountingShare s = AccountingShare::fromJson(element, now);
                // A share without a token cannot be indexed, so it goes on to the raw rows, as
                // does one whose parsing throws.
                if (!s.token.isEmpty()) {
                    out.rows.append({std::move(s), Json()});
                    continue;
                }
            } catch (const std::exception&) {
            }
        }
        out.rows.append({std::nullopt, std::move(element)});
    }
    return out;
}

struct EncodedRows {
    QString text;
    QSet<QString> shops;
};

// Writes the rows back in their order, raw ones unchanged, and gathers the shop ids found in
// either kind; persistNow passes these to the guarded write, as one text may cover several shops.
EncodedRows encodeRows(const QList<Row>& rows) {
    Json list = Json::array();
    QSet<QString> shops;
    for (const Row& r : rows) {
        if (r.share) {
            list.push_back(r.share->toJson());
            shops.insert(StoreId::normalized(r.share->storeId));
            continue;
        }
        list.push_back(r.raw);
        const auto sid = r.raw.is_object() ? r.raw.find("storeId") : r.raw.end();
        if (r.raw.is_object() && sid != r.raw.end() && sid->is_string())
            shops.insert(StoreId::normalized(QString::fromStdString(sid->get<std::string>())));
    }
    return {platform::jsonDump(list), std::move(shops)};
}

}  // namespace

// The store's state, held by shared_ptr so that a coroutine in progress keeps it alive after the
// store is gone. The context is a plain pointer and has to outlive those coroutines.
struct AccountingShareStore::Impl {
    EngineContext* ctx = nullptr;
    // Turns null with the store, after which notify() does nothing.
    QPointer<platform::ChangeNotifier> owner;
    // Rows are appended or replaced in place, never removed or moved, since byToken stores
    // positions.
    QList<Row> rows;
    // Token to index in rows. It points only at rows that hold a share, which is why find() may
    // dereference without a check.
    QHash<QString, qsizetype> byToken;
    platform::SharedTask<void> loaded;
    platform::SerialChain writes;
    // A whole stored text that could not be read and is not yet kept aside.
    std::optional<QString> damaged;
    // True once loading has ended, even when it failed.
    bool hydrated = false;
    // Lets one sync run at a time, for whichever shop it is.
    bool syncing = false;
    std::optional<QString> lastError;
    std::optional<DateTime> lastSyncedAt;
    // Shares read from a share file (or a link) that this device does not
    // hold: only the viewer's, never listed, written or published.
    QHash<QString, AccountingShare> viewerCopies;
    // Shares whose document does not fit the cloud, as the last publish found.
    QSet<QString> keptOnDevice;

    void notify() const {
        if (owner) owner->notifyListeners();
    }
    // Points into rows, which a later put() may reallocate: use it at once, or copy the share
    // before waiting.
    const AccountingShare* find(const QString& token) const {
        const auto it = byToken.constFind(token);
        return it == byToken.cend() ? nullptr : &*rows[*it].share;
    }
    // A held share, else the viewer's copy.
    const AccountingShare* findForViewer(const QString& token) const {
        if (const AccountingShare* held = find(token)) return held;
        const auto it = viewerCopies.constFind(token);
        return it == viewerCopies.cend() ? nullptr : &*it;
    }
    // Replaces in place, so a share keeps its row; else appends.
    void put(const AccountingShare& s) {
        const auto it = byToken.constFind(s.token);
        if (it != byToken.cend()) {
            rows[*it].share = s;
            return;
        }
        byToken.insert(s.token, rows.size());
        rows.append({s, Json()});
    }
    QList<AccountingShare> forStore(const QString& storeId) const {
        const QString id = StoreId::normalized(storeId);
        QList<AccountingShare> out;
        for (const Row& r : rows)
            if (r.share && StoreId::normalized(r.share->storeId) == id) out.append(*r.share);
        // Newest first; shares created at the same moment keep their row order.
        std::stable_sort(out.begin(), out.end(),
                         [](const AccountingShare& a, const AccountingShare& b) {
                             return b.createdAt.isBefore(a.createdAt);
                         });
        return out;
    }
    DateTime now() const { return ctx->clock().now(); }
};

namespace {

using Impl = AccountingShareStore::Impl;

QString key() { return QLatin1String(AccountingShareStore::kKey); }

// Keeps an unreadable stored text aside; answers whether the list may now
// be written over it.
QCoro::Task<bool> keepDamaged(std::shared_ptr<Impl> d) {
    if (!d->damaged) co_return true;
    const QString text = *d->damaged;
    const std::optional<QString> side =
        co_await keepDamagedText(*d->ctx, key(), text, QStringLiteral("accounting share hydrate"));
    if (!side) co_return false;
    // Forgotten only when the copy is stored. Until then damaged stays set, and persistNow tries
    // again and refuses to overwrite the text if that fails too.
    d->damaged.reset();
    co_return true;
}

QCoro::Task<void> persistNow(std::shared_ptr<Impl> d) {
    if (!co_await keepDamaged(d))
        throw platform::StateError(QStringLiteral("บันทึกข้อมูลในเครื่องไม่สำเร็จ"));
    // A snapshot for the worker: QList shares its data until one side changes, so the copy is
    // cheap and the live list may change meanwhile.
    const QList<Row> rows = d->rows;
    EncodedRows encoded =
        co_await platform::onWorker<EncodedRows>([rows] { return encodeRows(rows); });
    auto& prefs = installedService<platform::PreferenceStore>(*d->ctx);
    const bool written = co_await deletionGuardedSetString(*d->ctx, prefs, key(), encoded.text,
                                                           std::move(encoded.shops));
    if (!written) throw platform::StateError(QStringLiteral("บันทึกข้อมูลในเครื่องไม่สำเร็จ"));
}

// The whole map, as it stands when its turn comes; writes never overtake
// each other.
QCoro::Task<void> persist(std::shared_ptr<Impl> d) {
    co_await d->writes.run([d]() { return persistNow(d); });
}

// Reads the stored list into rows. An error is logged, not thrown, and hydrated is still set, so
// the waiting callers go on with whatever was loaded.
QCoro::Task<void> load(std::shared_ptr<Impl> d) {
    try {
        const QString text =
            installedService<platform::PreferenceStore>(*d->ctx).getString(key()).value_or(
                QString());
        if (!text.isEmpty()) {
            const DateTime now = d->now();
            DecodedRows decoded = co_await platform::onWorker<DecodedRows>(
                [text, now] { return decodeRows(text, now); });
            if (decoded.unreadable) {
                d->damaged = text;
                co_await keepDamaged(d);
            }
            // A repeated token replaces the earlier share in its row: A, B, A leaves two rows, the
            // first holding the later A. Raw rows keep their place between the others.
            for (Row& r : decoded.rows) {
                if (r.share)
                    d->put(*r.share);
                else
                    d->rows.append(std::move(r));
            }
        }
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("accounting share hydrate failed: ") +
                           platform::errorTypeName(e));
    }
    d->hydrated = true;
    d->notify();
}

QCoro::Task<void> ensureHydrated(std::shared_ptr<Impl> d) {
    // The first caller starts the load and the rest wait for the same task; a second load would
    // append the raw rows again.
    if (!d->loaded.isValid()) d->loaded = platform::SharedTask<void>(load(d));
    co_await d->loaded;
}

bool cloudUp(Impl& d) { return cloudClient(*d.ctx) != nullptr; }

CloudRetryOptions retryOptions(Impl& d, const char* label, std::optional<QString> storeId) {
    CloudRetryOptions o;
    o.label = QLatin1String(label);
    o.storeId = std::move(storeId);
    o.refreshAccess = cloudAccessRefresh(*d.ctx);
    return o;
}

platform::CloudDocumentRef shareDoc(Impl& d, const QString& token) {
    return cloudClient(*d.ctx)
        ->database->collection(QLatin1String(AccountingShareStore::kCollection))
        .doc(token);
}

// tooLarge is kept apart from no because another try with the same document cannot help: a sync
// does not count it as a failure.
enum class Published { yes, tooLarge, no };

struct PublishBody {
    Json doc;
    bool fits = true;
};

// Writes the share's document whole. A document over the cloud's size
// limit is never sent: the share stays on this device, opened by its file.
QCoro::Task<Published> publish(std::shared_ptr<Impl> d, AccountingShare share) {
    if (DemoShop::isDemo(share.storeId) || !cloudUp(*d)) co_return Published::no;
    try {
        // Set on this function's own copy, so the document says it is published; the held share is
        // marked by the caller once the write has gone through.
        share.cloudPublished = true;
        // Checked where every push is: the document is this shop's and fits.
        PublishBody body = co_await platform::onWorker<PublishBody>([share] {
            PublishBody b;
            b.doc = share.toJson();
            // A document that fails this check throws outside the inner try, so it ends as
            // Published::no and is not taken for one that is too large.
            ShopPayloadScope(share.storeId, &StoreId::normalized).validate(b.doc);
            try {
                ensureCloudPayloadFits(b.doc);
            } catch (const platform::StateError&) {
                b.fits = false;
                b.doc = Json();
            }
            return b;
        });
        if (!body.fits) {
            platform::debugLog(QStringLiteral(
                "accounting share cloud publish failed: over the document size limit"));
            // Feeds keptOnDevice(); a later publish that succeeds takes the token out again, for
            // example once a revocation has emptied the texts.
            d->keptOnDevice.insert(share.token);
            co_return Published::tooLarge;
        }
        const platform::CloudDocumentRef doc = shareDoc(*d, share.token);
        auto db = cloudClient(*d->ctx)->database;
        // Owns the database handle and the body, so that each attempt of the retry sends the same
        // document.
        std::function<QCoro::Task<void>()> task = [db, doc, json = std::move(body.doc)]() {
            return doc.set(json);
        };
        co_await cloudRetry<void>(*d->ctx, std::move(task),
                                  retryOptions(*d, "accountingShare.publish", share.storeId));
        d->keptOnDevice.remove(share.token);
        co_return Published::yes;
    } catch (...) {
        // Nothing is thrown on to the caller: the share stays unpublished, and the next sync tries
        // again.
        platform::debugLog(QStringLiteral("accounting share cloud publish failed: ") +
                           cloudLogError(std::current_exception()));
    }
    co_return Published::no;
}

// Shares read from documents, or a failure for one that does not read.
// Pure; a shop's documents run to megabytes, so it runs on a worker.
QList<AccountingShare> readDocuments(const std::vector<platform::CloudMap>& docs,
                                     const DateTime& now) {
    // One unreadable document fails the whole batch; in syncShares this means that none of the
    // cloud's copies is taken over.
    QList<AccountingShare> out;
    for (const platform::CloudMap& doc : docs)
        out.append(AccountingShare::fromJson(doc.toJson(), now));
    return out;
}

QCoro::Task<AccountingShare> createShare(std::shared_ptr<Impl> d, AccountingShareRequest r) {
    // The permission checks come first, so a refused shop costs no loading or key derivation.
    co_await d->ctx->get<LocalShopCloudScope>().requireCloud(r.storeId);
    DemoShop::requireExternalConnection(r.storeId);
    co_await ensureHydrated(d);

    const QString password = r.password.trimmed();
    // Characters, not UTF-16 units: an emoji is one character but two units.
    if (password.toUcs4().size() < kMinPasswordLength)
        throw platform::StateError(AccountingShareStore::shortPasswordMessage());
    if (!r.sendAt.isBefore(r.expiresAt))
        throw platform::StateError(AccountingShareStore::expiryMessage());

    const QString storeId = StoreId::normalized(r.storeId);
    const std::optional<AccountingShare>& base = r.supplementOf;
    // A supplement must be for the same shop and exactly the same period as its base; a bound
    // missing on both sides counts as equal.
    if (base && (base->storeId != storeId || base->periodFrom != r.periodFrom ||
                 base->periodTo != r.periodTo))
        throw platform::StateError(AccountingShareStore::supplementBaseMessage());

    BuildInput in;
    in.token = platform::uuidV4Hex32();
    in.storeId = storeId;
    in.password = password;
    in.salt = crypto::base64UrlEncode(platform::secureRandomBytes(crypto::kPasswordSaltBytes));
    in.periodFrom = r.periodFrom;
    in.periodTo = r.periodTo;
    in.includeSalesTax = r.includeSalesTax;
    in.includePurchaseTax = r.includePurchaseTax;
    in.supplement = base.has_value();
    in.sales = std::move(r.sales);
    in.purchases = std::move(r.purchases);
    in.note = r.note.trimmed();
    if (base) {
        // Looks at all of the shop's held shares, not just the base: if the base sent A and B and
        // an earlier supplement C, a new request with A to D yields D alone.
        for (const AccountingShare& s : d->forStore(storeId)) {
            for (const QString& id : s.purchaseIds) in.sentIds.insert(id);
            if (s.purchaseIds.isEmpty() && !s.purchaseTaxCsv.isEmpty())
                in.sentTexts.append(u'\n' + s.purchaseTaxCsv + u'\n');
        }
    }
    const BuiltTexts built =
        co_await platform::onWorker<BuiltTexts>([in] { return buildTexts(in); });

    AccountingShare s;
    s.token = in.token;
    s.storeId = storeId;
    s.shopName = r.shopName.trimmed();
    s.taxId = r.taxId.trimmed();
    s.passwordHash = built.passwordHash;
    s.passwordSalt = in.salt;
    s.createdAt = d->now();
    s.sendAt = r.sendAt;
    s.expiresAt = r.expiresAt;
    s.includeSalesTax = base ? false : r.includeSalesTax;
    s.includePurchaseTax = r.includePurchaseTax;
    s.periodFrom = r.periodFrom;
    s.periodTo = r.periodTo;
    s.salesReceiptsCsv = built.salesReceiptsCsv;
    s.salesLinesCsv = built.salesLinesCsv;
    s.purchaseTaxCsv = built.purchaseTaxCsv;
    s.note = built.note;
    s.purchaseIds = built.purchaseIds;
    // Points at the first share, not at another supplement: with B supplementing A, a supplement
    // of B stores A's token.
    if (base) s.supplementOf = base->supplementOf.value_or(base->token);
    s.cloudPublished = false;

    // Stored before it is published: a failed write throws here, so no share reaches the cloud
    // that the device has not saved.
    d->put(s);
    co_await persist(d);
    d->notify();
    const bool published = co_await publish(d, s) == Published::yes;
    const AccountingShare out = s.copyWith(published);
    d->put(out);
    // Written a second time to record the publish result; without it a restart would see the share
    // as unpublished and send it again.
    co_await persist(d);
    d->notify();
    co_return out;
}

QCoro::Task<void> revokeShare(std::shared_ptr<Impl> d, QString token) {
    co_await ensureHydrated(d);
    const AccountingShare* held = d->find(token);
    if (!held) co_return;
    // The texts go too, so the document written over the cloud copy no longer carries the sealed
    // data.
    AccountingShare revoked = withoutTexts(*held);
    revoked.revokedAt = d->now();
    revoked.cloudPublished = false;
    d->put(revoked);
    // Saved before the cloud is asked: the revocation holds on this device even offline, and
    // cloudPublished = false makes later syncs send it again.
    co_await persist(d);
    d->notify();
    const bool published = co_await publish(d, revoked) == Published::yes;
    d->put(revoked.copyWith(published));
    if (!published) d->lastError = AccountingShareStore::revokeUnpublishedMessage();
    co_await persist(d);
    d->notify();
}

// Publishes the shop's unpublished shares, revoked ones or the others,
// newest first; one that fails or does not fit never stops the rest.
// Answers whether none failed.
QCoro::Task<bool> publishUnpublished(std::shared_ptr<Impl> d, QString storeId, bool revoked) {
    bool none = true;
    for (const AccountingShare& s : d->forStore(storeId)) {
        if (s.cloudPublished || s.revokedAt.has_value() != revoked) continue;
        const Published result = co_await publish(d, s);
        if (result == Published::no) none = false;
        if (result != Published::yes) continue;
        // Looked up afresh, because the held share may have changed while publish waited.
        const AccountingShare* held = d->find(s.token);
        if (!held) continue;
        if (held->revokedAt == s.revokedAt) {
            d->put(held->copyWith(true));
            continue;
        }
        // Revoked while the open copy was on its way, which may have landed
        // after the revocation: the revocation goes again.
        const AccountingShare revocation = *held;
        const bool again = co_await publish(d, revocation) == Published::yes;
        if (!again) none = false;
        // Starts from the share as it is now, not from the copy sent before the wait.
        if (const AccountingShare* now = d->find(revocation.token)) d->put(now->copyWith(again));
    }
    co_return none;
}

QCoro::Task<void> syncShares(std::shared_ptr<Impl> d, QString storeId) {
    if (DemoShop::isDemo(storeId)) co_return;
    if (co_await d->ctx->get<LocalShopCloudScope>().isDeviceOnly(storeId)) co_return;
    co_await ensureHydrated(d);
    const QString id = StoreId::normalized(storeId);
    // The flag is tested and set with no wait in between, so two overlapping calls cannot both get
    // through.
    if (d->syncing || !cloudUp(*d) || id.isEmpty()) co_return;
    d->syncing = true;
    d->lastError.reset();
    d->notify();
    // Revocations first, before the list is even read: each closes a link
    // the cloud may still open, and a revocation always wins over the cloud.
    bool publishFailed = !co_await publishUnpublished(d, id, true);
    bool failed = false;
    try {
        auto db = cloudClient(*d->ctx)->database;
        const platform::CloudQuery query =
            db->collection(QLatin1String(AccountingShareStore::kCollection))
                .where(QStringLiteral("storeId"), platform::CloudFilterOp::Equal, id);
        std::function<QCoro::Task<platform::CloudQuerySnapshot>()> list = [db, query]() {
            return query.get(platform::CloudGetSource::Server);
        };
        const platform::CloudQuerySnapshot snap = co_await cloudRetry<platform::CloudQuerySnapshot>(
            *d->ctx, std::move(list), retryOptions(*d, "accountingShare.list", id));
        std::vector<platform::CloudMap> docs;
        docs.reserve(snap.docs.size());
        for (const auto& doc : snap.docs) docs.push_back(doc.data);
        const DateTime now = d->now();
        const QList<AccountingShare> cloud = co_await platform::onWorker<QList<AccountingShare>>(
            [docs = std::move(docs), now] { return readDocuments(docs, now); });
        for (const AccountingShare& c : cloud) {
            if (c.token.isEmpty()) continue;
            const AccountingShare* local = d->find(c.token);
            // A revocation made here is never undone by an older cloud copy.
            if (local && local->revokedAt && !c.revokedAt) continue;
            // The cloud's copy replaces the held one in its row and is marked published, so the
            // push below skips it.
            d->put(c.copyWith(true));
        }
        // Only after the list: an unrevoked local copy must not overwrite a
        // cloud copy revoked elsewhere.
        if (!co_await publishUnpublished(d, id, false)) publishFailed = true;
    } catch (...) {
        failed = true;
        platform::debugLog(QStringLiteral("accounting share sync failed: ") +
                           cloudLogError(std::current_exception()));
    }
    try {
        // Runs even when the listing failed, because the revocations sent above may have changed
        // cloudPublished flags.
        co_await persist(d);
    } catch (...) {
        failed = true;
        platform::debugLog(QStringLiteral("accounting share sync failed: ") +
                           cloudLogError(std::current_exception()));
    }
    if (publishFailed)
        platform::debugLog(
            QStringLiteral("accounting share sync failed: ส่งข้อมูลไม่สำเร็จ กรุณาลองซิงค์อีกครั้ง"));
    // lastSyncedAt moves only when nothing failed; a share too large for the cloud does not count
    // as a failure.
    if (failed || publishFailed)
        d->lastError = AccountingShareStore::syncFailedMessage();
    else
        d->lastSyncedAt = d->now();
    d->syncing = false;
    d->notify();
}

// The document of that token from the server; none when it is missing or
// cannot be read (logged).
QCoro::Task<std::optional<AccountingShare>> readShareDoc(std::shared_ptr<Impl> d, QString token) {
    try {
        const platform::CloudDocumentRef doc = shareDoc(*d, token);
        auto db = cloudClient(*d->ctx)->database;
        std::function<QCoro::Task<platform::CloudDocumentSnapshot>()> read = [db, doc]() {
            return doc.get(platform::CloudGetSource::Server);
        };
        // No shop id goes into the retry options, since a viewer may know nothing but the token.
        const platform::CloudDocumentSnapshot snap =
            co_await cloudRetry<platform::CloudDocumentSnapshot>(
                *d->ctx, std::move(read), retryOptions(*d, "accountingShare.fetch", std::nullopt));
        if (!snap.exists) {
            platform::debugLog(QStringLiteral("accounting share cloud fetch failed: not-found"));
            co_return std::nullopt;
        }
        const DateTime now = d->now();
        const QList<AccountingShare> shares = co_await platform::onWorker<QList<AccountingShare>>(
            [docs = std::vector<platform::CloudMap>{snap.data}, now] {
                return readDocuments(docs, now);
            });
        co_return shares.first();
    } catch (...) {
        platform::debugLog(QStringLiteral("accounting share cloud fetch failed: ") +
                           cloudLogError(std::current_exception()));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<AccountingShare>> fetchShare(std::shared_ptr<Impl> d, QString token) {
    co_await ensureHydrated(d);
    // Without a cloud client the device's copy answers. With one, the server alone decides, and a
    // failed read is not replaced by the local copy.
    if (!cloudUp(*d)) {
        const AccountingShare* local = d->findForViewer(token);
        co_return local ? std::optional<AccountingShare>(*local) : std::nullopt;
    }
    co_return co_await readShareDoc(d, token);
}

QCoro::Task<std::optional<AccountingShare>> fetchUnlocked(std::shared_ptr<Impl> d,
                                                          AccountingShare given, QString password) {
    co_await ensureHydrated(d);
    // Revoked here means revoked, whatever an older cloud copy still says;
    // taking that copy into the map would undo the revocation.
    if (const AccountingShare* held = d->find(given.token); held && held->revokedAt)
        co_return std::nullopt;
    std::optional<AccountingShare> read;
    if (cloudUp(*d)) {
        read = co_await readShareDoc(d, given.token);
    } else if (const AccountingShare* local = d->findForViewer(given.token)) {
        read = *local;
    }
    // Checked against the freshly read copy and before the password, so a share that is not
    // accessible skips the key derivation.
    if (!read || !read->isAccessible(d->now())) co_return std::nullopt;
    std::optional<AccountingShare> opened =
        co_await AccountingShareStore::openShareOnWorker(*read, password);
    if (!opened) co_return std::nullopt;
    // Only sealed forms are kept. A share this device does not hold stays
    // the viewer's: the shop's list is written whole on every change.
    if (d->find(read->token))
        d->put(*read);
    else
        d->viewerCopies.insert(read->token, *read);
    co_return opened;
}

// A share file is outside input: it never replaces a share this device
// holds (a revoked one stays revoked) and never joins the shop's list, so it
// is neither written nor published.
QCoro::Task<void> importShare(std::shared_ptr<Impl> d, AccountingShare share) {
    co_await ensureHydrated(d);
    if (share.token.isEmpty())
        throw platform::StateError(AccountingShareStore::invalidShareMessage());
    if (d->find(share.token)) co_return;
    share.cloudPublished = false;
    const QString token = share.token;
    d->viewerCopies.insert(token, std::move(share));
    d->notify();
}

}  // namespace

QString AccountingShareStore::shortPasswordMessage() {
    return QStringLiteral("รหัสผ่านลิงก์ต้องมีอย่างน้อย 8 ตัวอักษร");
}
QString AccountingShareStore::expiryMessage() {
    return QStringLiteral("วันหมดอายุต้องหลังวันเริ่มส่งข้อมูล");
}
QString AccountingShareStore::supplementBaseMessage() {
    return QStringLiteral("เอกสารเพิ่มเติมต้องเป็นร้านและรอบข้อมูลเดิม");
}
QString AccountingShareStore::nothingToSupplementMessage() {
    return QStringLiteral("ไม่มีเอกสารภาษีซื้อเพิ่มเติมที่ยังไม่เคยส่งในรอบนี้");
}
QString AccountingShareStore::revokeUnpublishedMessage() {
    return QStringLiteral("ลบลิงก์บนคลาวด์ไม่สำเร็จ — กรุณาซิงค์อีกครั้ง");
}
QString AccountingShareStore::syncFailedMessage() {
    return QStringLiteral("ซิงค์ไม่สำเร็จ — กดปุ่มซิงค์เพื่อลองใหม่");
}
QString AccountingShareStore::invalidShareMessage() { return QStringLiteral("ไฟล์แชร์ไม่ถูกต้อง"); }

AccountingShareStore::AccountingShareStore(EngineContext& ctx) : d_(std::make_shared<Impl>()) {
    d_->ctx = &ctx;
    d_->owner = this;
}

AccountingShareStore::~AccountingShareStore() = default;

QCoro::Task<void> AccountingShareStore::hydrate() { return ensureHydrated(d_); }

QList<AccountingShare> AccountingShareStore::forStore(const QString& storeId) const {
    return d_->forStore(storeId);
}

QCoro::Task<AccountingShare> AccountingShareStore::create(AccountingShareRequest request) {
    return createShare(d_, std::move(request));
}

QCoro::Task<void> AccountingShareStore::revoke(QString token) {
    return revokeShare(d_, std::move(token));
}

QCoro::Task<void> AccountingShareStore::syncStore(QString storeId) {
    return syncShares(d_, std::move(storeId));
}

QCoro::Task<std::optional<AccountingShare>> AccountingShareStore::fetchForViewer(QString token) {
    return fetchShare(d_, std::move(token));
}

QCoro::Task<std::optional<AccountingShare>> AccountingShareStore::fetchUnlockedForViewer(
    AccountingShare share, QString password) {
    return fetchUnlocked(d_, std::move(share), std::move(password));
}

QCoro::Task<void> AccountingShareStore::importSharePack(AccountingShare share) {
    return importShare(d_, std::move(share));
}

QString AccountingShareStore::hashPassword(const QString& password, const QString& salt) {
    const std::optional<crypto::PasswordKeys> keys = keysFor(password, salt);
    return keys ? proofDigest(*keys) : QString();
}

bool AccountingShareStore::verifyPassword(const AccountingShare& share, const QString& password) {
    return unlock(share, password).has_value();
}

// A wrong password gives no value, while a text that fails to open under the right password
// throws, so callers can tell a damaged share from a mistyped password. The result carries plain
// text in the CSV and note fields.
std::optional<AccountingShare> AccountingShareStore::openShare(const AccountingShare& share,
                                                               const QString& password) {
    const std::optional<crypto::PasswordKeys> keys = unlock(share, password);
    if (!keys) return std::nullopt;
    AccountingShare out = share;
    const auto open = [&](QString& text, const char* field) {
        // The token and field must be those used in buildTexts, or the text does not open;
        // kOpenedTextMaxBytes caps what may come out.
        std::optional<QString> opened = crypto::openSealedText(
            keys->seal, text, associated(share.token, field), kOpenedTextMaxBytes);
        if (!opened) throw platform::StateError(invalidShareMessage());
        text = std::move(*opened);
    };
    open(out.salesReceiptsCsv, kSalesReceipts);
    open(out.salesLinesCsv, kSalesLines);
    open(out.purchaseTaxCsv, kPurchaseTax);
    open(out.note, kNote);
    return out;
}

QCoro::Task<bool> AccountingShareStore::verifyPasswordOnWorker(AccountingShare share,
                                                               QString password) {
    co_return co_await platform::onWorker<bool>(
        [share, password] { return verifyPassword(share, password); });
}

QCoro::Task<std::optional<AccountingShare>> AccountingShareStore::openShareOnWorker(
    AccountingShare share, QString password) {
    co_return co_await platform::onWorker<std::optional<AccountingShare>>(
        [share, password] { return openShare(share, password); });
}

// Hands out the proof itself in hex; hashing its bytes with SHA-256 gives the share's
// passwordHash. An unusable salt gives an empty string.
QCoro::Task<QString> AccountingShareStore::passwordProofOnWorker(QString password, QString salt) {
    co_return co_await platform::onWorker<QString>([password, salt] {
        const std::optional<crypto::PasswordKeys> keys = keysFor(password, salt);
        return keys ? QString::fromLatin1(keys->proof.toHex()) : QString();
    });
}

// The link carries the token alone; the password has to reach the viewer some other way.
QString AccountingShareStore::publicUrl(const QString& token) {
    return QLatin1String(settings::kWebHost) + QStringLiteral("/share/tax/") + token;
}

bool AccountingShareStore::cloudAvailable() const { return cloudUp(*d_); }
bool AccountingShareStore::hydrated() const { return d_->hydrated; }
bool AccountingShareStore::keptOnDevice(const QString& token) const {
    return d_->keptOnDevice.contains(token);
}
bool AccountingShareStore::syncing() const { return d_->syncing; }
std::optional<QString> AccountingShareStore::lastError() const { return d_->lastError; }
std::optional<DateTime> AccountingShareStore::lastSyncedAt() const { return d_->lastSyncedAt; }

}  // namespace korvanta
