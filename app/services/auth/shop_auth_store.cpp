/*
 * Keeps the shop owner accounts of this device in memory and as one JSON list in the preferences,
 * with the two-factor secrets in the system keychain. Public methods hand a shared State to free
 * coroutines; those that edit an account wait for the load first. Edits through commitAccount
 * change memory and then write, while registration and replaceSteps write first and touch memory
 * last. Writes start from a fresh read of the list on a serial chain, so rows stored by others are
 * kept. Accounts are immutable shared objects, so comparing pointers shows whether one was
 * replaced during a wait.
 */
#include "app/services/auth/shop_auth_store.h"

#include <sodium.h>

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include "app/core/engine_services.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/durable_text.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/core/shop_scope/shop_key_families.h"
#include "app/domain/build_settings.h"
#include "app/domain/store_id.h"
#include "app/services/auth/shop_password_auth_service.h"
#include "app/services/auth/shop_registration_preflight.h"
#include "app/services/auth/totp.h"
#include "app/services/sync/sale_history_rows.h"
#include "platform/async/async.h"
#include "platform/async/workers.h"
#include "platform/crypto/crypto.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_collection.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure/secure_credential_store.h"

namespace korvanta {

using platform::DateTime;
using platform::Json;
using platform::StateError;

namespace {

const QString kKey = QLatin1String(ShopAuthStore::kStorageKey);
const QString kSha256Label = QStringLiteral("sha256:");

QString demoId() { return QLatin1String(settings::kDemoStoreId); }
QString partnerId() { return QLatin1String(settings::kPartnerStoreId); }

StateError stateError(const char* utf8) { return StateError(QString::fromUtf8(utf8)); }

const char* const kAccountSaveFailed = "บันทึกบัญชีร้านไม่ได้ กรุณาลองใหม่";
const char* const kAlreadyRegistered = "เบอร์นี้สมัครเปิดร้านแล้ว";
const char* const kOwnerOnly = "เจ้าของร้านเท่านั้นที่ตั้งค่าข้อมูลร้านและบัญชีได้";
const char* const kChangedRetry = "ข้อมูลร้านเปลี่ยน กรุณาลองใหม่";
const char* const kNoAccount = "ไม่พบบัญชีร้าน";

// Insertion-ordered accounts by id.
struct AccountList {
    // order and items must hold the same ids, each once in order, because toText and the loops
    // over order look every id up in items without a null test.
    QStringList order;
    QHash<QString, ShopAuthAccountPtr> items;

    // Answers a null pointer for an unknown id. Comparisons with a captured account rely on this:
    // null equal to null means there is still no account.
    ShopAuthAccountPtr value(const QString& id) const { return items.value(id); }
    bool contains(const QString& id) const { return items.contains(id); }
    void put(const QString& id, ShopAuthAccountPtr a) {
        // A replaced account keeps its place, so an edit does not reorder the stored list.
        if (!items.contains(id)) order.append(id);
        items.insert(id, std::move(a));
    }
    bool remove(const QString& id) {
        if (!items.remove(id)) return false;
        order.removeOne(id);
        return true;
    }
    // Two-factor secrets are left out but for the accounts named: those
    // live in the keychain.
    QString toText(const QSet<QString>& secretsInText) const {
        Json list = Json::array();
        for (const QString& id : order)
            list.push_back(items.value(id)->toJson(secretsInText.contains(id)));
        return platform::jsonDump(list);
    }
};

// From here on the account is const; a change means a copy and a new pointer, which is what the
// pointer comparisons detect.
ShopAuthAccountPtr share(ShopAuthAccount a) {
    return std::make_shared<const ShopAuthAccount>(std::move(a));
}

// Passwords were hashed trimmed at registration but may be typed with
// spaces: the text as typed wins, then its trimmed form. Both checks run in
// one worker job.
QCoro::Task<std::optional<QString>> matchingSecret(QString typed, QString hash) {
    co_return co_await platform::onWorker<std::optional<QString>>(
        [typed, hash]() -> std::optional<QString> {
            if (ShopAuthStore::verifySecret(typed, hash)) return typed;
            const QString trimmed = typed.trimmed();
            // The second hash is skipped when trimming changes nothing. The form that matched is
            // returned, so a later rehash is made from the text that really belongs to the hash.
            if (trimmed != typed && ShopAuthStore::verifySecret(trimmed, hash)) return trimmed;
            return std::nullopt;
        });
}

void requireAuthorized(const ShopAccountAuthorize& check) {
    // A caller that gives no check counts as allowed here.
    if (check && !check()) throw stateError(kOwnerOnly);
}

bool totpMatches(const QString& secret, const QString& code, const DateTime& now) {
    try {
        return Totp::verify(secret, code, now);
    } catch (const platform::FormatError&) {
        return false;  // an unreadable stored secret verifies nothing
    }
}

// Selects how replaceSteps confirms a write, how it undoes one that was not confirmed and which
// message the user sees.
enum class Variant { shortcut, passwordMarks, googleOwner };

QString identityMessage(Variant v) {
    return QString::fromUtf8(v == Variant::googleOwner ? "ข้อมูลร้านเปลี่ยน กรุณาเข้าสู่ระบบใหม่"
                                                       : kChangedRetry);
}

// captured is the account the change was built on, or null when the shop had none; next may take
// its place only while captured is still the one held.
struct Replacement {
    Variant variant;
    QString id;
    ShopAuthAccountPtr captured;
    ShopAuthAccountPtr next;
    ShopAccountAuthorize check;
};

}  // namespace

// Owned jointly by the store and its running coroutines, so it can outlive the store. The
// destructor sets owner to null; from then on live() throws and notify() does nothing. ctx is not
// cleared, so code that resumes after a wait has to call live() or test owner before it uses ctx.
struct ShopAuthStore::State {
    platform::EngineContext* ctx = nullptr;
    ShopAuthStore* owner = nullptr;  // null once the store ended
    AccountList accounts;
    platform::SharedTask<void> load;
    platform::SerialChain chain;

    void live() const {
        if (!owner) throw StateError(QStringLiteral("shop account store ended"));
    }
    void notify() const {
        if (owner) owner->notifyListeners();
    }
    platform::PreferenceStore& prefs() const {
        return installedService<platform::PreferenceStore>(*ctx);
    }
    AccountDeletionLocalFence& fence() const { return ctx->get<AccountDeletionLocalFence>(); }
    DateTime now() const { return ctx->clock().now(); }
    // Answers at once from what the fence already knows, which lets the plain lookups use it; a
    // context without a fence counts as not fenced.
    bool knownFenced(const QString& id) const {
        auto* f = ctx->find<AccountDeletionLocalFence>();
        return f && f->isKnownFenced(id);
    }
};

using StatePtr = std::shared_ptr<ShopAuthStore::State>;

namespace {

// The record for a shop first met through a cloud or Google sign-in. Id and phone are the same
// value, and blank names get a Thai default; for the shop name that is the word for shop followed
// by the id. The password hash stays empty.
ShopAuthAccount minimalAccount(const QString& id, const QString& shopName, const QString& ownerName,
                               const DateTime& now) {
    ShopAuthAccount a;
    a.storeId = id;
    a.phone = id;
    a.shopName = shopName.trimmed().isEmpty() ? QStringLiteral("ร้าน ") + id : shopName.trimmed();
    a.ownerName = ownerName.trimmed().isEmpty() ? QStringLiteral("เจ้าของร้าน") : ownerName.trimmed();
    a.createdAt = now;
    return a;
}

ShopAuthAccount demoAccount(const std::optional<DateTime>& createdAt, const DateTime& now) {
    const QString id = demoId();
    // This hash is the same text on each run for the same code. loadAccounts compares the rebuilt
    // demo account with the stored one as JSON, and a salted hash would differ each time and cause
    // a write at every start.
    const QString hash = ShopAuthStore::sha256Hash(QLatin1String(settings::kDemoCode));
    ShopAuthAccount d;
    d.storeId = d.phone = d.shopPhone = id;
    d.passwordHash = hash;
    d.shopName = d.taxCompanyName = settings::demoShopName();
    d.ownerName = QStringLiteral("เจ้าของร้านเดโม่");
    d.email = QLatin1String(settings::kDemoAccountEmail);
    d.address = QStringLiteral("ที่อยู่ตัวอย่างสำหรับสาธิตระบบ");
    d.branchName = QStringLiteral("สาขาสาธิต");
    d.staffRoster = DemoShop::staffRoster(hash);
    // The creation time is the one value taken over from the stored row, for the same comparison.
    d.createdAt = createdAt ? *createdAt : now;
    return d;
}

ShopAuthAccount partnerAccount(const DateTime& now, QString passwordHash) {
    ShopAuthAccount p;
    p.storeId = p.phone = partnerId();
    p.passwordHash = std::move(passwordHash);
    p.shopName = settings::partnerShopName();
    p.ownerName = QStringLiteral("เจ้าของร้าน") + settings::partnerShopName();
    p.email = QLatin1String(settings::kPartnerEmail);
    p.createdAt = now;
    return p;
}

QCoro::Task<bool> guardedWrite(StatePtr s, QString text) {
    co_return co_await deletionGuardedSetString(*s->ctx, s->prefs(), kKey, text);
}

// ---- two-factor secrets in the keychain ------------------------------------

platform::SecureCredentialStore& secretsOf(platform::EngineContext& ctx) {
    // A credential store already installed in the context is used as it is. Otherwise the keychain
    // one is made on first need and put into the context, which keeps the returned reference
    // valid.
    if (auto* store = ctx.find<platform::SecureCredentialStore>()) return *store;
    auto made = std::make_shared<platform::KeychainCredentialStore>(
        QString::fromLatin1(settings::kAppName));
    ctx.set<platform::SecureCredentialStore>(made);
    return *made;
}

// Only the type: these errors may carry the secret.
void logSecretFailure(const char* what, const std::exception& e) {
    platform::debugLog(QStringLiteral("shop accounts totp secret %1 failed (%2)")
                           .arg(QLatin1String(what), platform::errorTypeName(e)));
}

// The list as it is written: its text, and the keychain changes that go
// with it (undone when the text is not written, so the two never disagree).
struct ListWrite {
    QString text;
    QList<QPair<QString, std::optional<QString>>> replaced;  // entry, value before
    QStringList cleared;                                     // entries to remove once written
};

// Whether the keychain holds secret for the account afterwards.
QCoro::Task<bool> keepSecret(StatePtr s, QString id, QString secret, ListWrite* write = nullptr) {
    auto& secrets = secretsOf(*s->ctx);
    const QString entry = ShopAuthAccount::totpSecretEntry(id);
    try {
        const std::optional<QString> held = co_await secrets.read(entry);
        // An equal secret needs no write and leaves no undo entry, so an undo cannot disturb it.
        if (held && *held == secret) co_return true;
        co_await secrets.write(entry, secret);
        // Noted only after the write went through. Where held is none, undoing means removing the
        // entry.
        if (write) write->replaced.append({entry, held});
        co_return true;
    } catch (const std::exception& e) {
        logSecretFailure("keep", e);
    }
    co_return false;
}

// The secrets the stored list text itself still carries, by account.
QHash<QString, QString> secretsInStoredText(const ShopAuthStore::State& s) {
    QHash<QString, QString> out;
    // Unreadable text is no error here: the secrets found so far are returned. A secret not found
    // counts as new in listWrite, which refuses it when the keychain does not take it.
    try {
        const auto text = s.prefs().getString(kKey);
        if (!text || text->isEmpty()) return out;
        const Json stored = platform::jsonParse(*text);
        if (!stored.is_array()) return out;
        for (const Json& e : stored) {
            if (!e.is_object()) continue;
            const QString secret = platform::json::textOr(e, "totpSecret");
            if (!secret.isEmpty())
                out.insert(StoreId::normalized(platform::json::textOr(e, "storeId")), secret);
        }
    } catch (const std::exception&) {
    }
    return out;
}

// The list with every two-factor secret in the keychain. A secret the stored
// text already carries stays there when the keychain cannot take it (nothing
// is lost); a new one is refused, as it would otherwise sit in a file. A
// cleared secret of a changed account leaves the keychain once written.
QCoro::Task<ListWrite> listWrite(StatePtr s, AccountList list, QSet<QString> changed) {
    const QHash<QString, QString> inText = secretsInStoredText(*s);
    ListWrite out;
    QSet<QString> keepInText;
    for (const QString& id : list.order) {
        const ShopAuthAccountPtr a = list.value(id);
        if (a->totpSecret.isEmpty()) {
            // Only accounts under change may clear their entry. An empty secret in another row may
            // simply mean that the text leaves it out, and removing its entry would lose a secret
            // still in use.
            if (changed.contains(id)) out.cleared.append(ShopAuthAccount::totpSecretEntry(id));
            continue;
        }
        if (co_await keepSecret(s, id, a->totpSecret, &out)) continue;
        // With the keychain unavailable, a text that carries secret X and an account that holds X
        // leave X in the text. If the account holds Y instead, this throws and the list is not
        // written.
        if (inText.value(id) != a->totpSecret)
            throw StateError(platform::KeychainCredentialStore::unavailableMessage());
        keepInText.insert(id);
    }
    out.text = list.toText(keepInText);
    co_return out;
}

// Writes the list text, then settles the keychain with it.
QCoro::Task<bool> writeList(StatePtr s, ListWrite write) {
    // Both a false answer and an exception must run the undo below, so the exception is held back
    // and rethrown at the end; a co_await could not stand in the catch block anyway.
    bool ok = false;
    std::exception_ptr failure;
    try {
        ok = co_await guardedWrite(s, write.text);
    } catch (...) {
        failure = std::current_exception();
    }
    auto& secrets = secretsOf(*s->ctx);
    if (ok) {
        // Removal waits for the stored text. Done earlier, a failed write would leave the stored
        // account without the secret it still needs. Each entry has its own try, so one failure
        // does not stop the others.
        for (const QString& entry : write.cleared) try {
                co_await secrets.remove(entry);
            } catch (const std::exception& e) {
                logSecretFailure("removal", e);
            }
    } else {
        // Puts each changed entry back to its value from before, which the still stored list
        // belongs to.
        for (const auto& [entry, before] : write.replaced) try {
                if (before)
                    co_await secrets.write(entry, *before);
                else
                    co_await secrets.remove(entry);
            } catch (const std::exception& e) {
                logSecretFailure("undo", e);
            }
    }
    if (failure) std::rethrow_exception(failure);
    co_return ok;
}

// Fills the secrets the keychain holds into accounts read without one.
QCoro::Task<void> fillSecrets(StatePtr s) {
    auto& secrets = secretsOf(*s->ctx);
    for (const QString& id : s->accounts.order) {
        const ShopAuthAccountPtr a = s->accounts.value(id);
        // A secret found in the list text is kept and the keychain is not asked.
        if (!a->totpSecret.isEmpty()) continue;
        std::optional<QString> held;
        try {
            held = co_await secrets.read(ShopAuthAccount::totpSecretEntry(id));
        } catch (const std::exception& e) {
            logSecretFailure("read", e);
        }
        s->live();
        // The account may have been replaced while the keychain was read; the newer one must not
        // be overwritten by a copy of the old.
        if (!held || held->isEmpty() || s->accounts.value(id) != a) continue;
        ShopAuthAccount::Changes c;
        c.totpSecret = *held;
        // Changes memory only. The id is already in order, so put does not append to the list this
        // loop runs over.
        s->accounts.put(id, share(a->copyWith(c)));
    }
}

// The stored list as the backing holds it now; any failure reaches the caller.
QCoro::Task<AccountList> freshRead(StatePtr s) {
    platform::PreferenceStore& prefs = s->prefs();
    // Another engine may have written the same preferences since this one last read them; without
    // the reload its accounts would be lost when the list is written back.
    co_await prefs.reload();
    s->live();
    AccountList list;
    const auto text = prefs.getString(kKey);
    if (!text || text->isEmpty()) co_return list;
    // One bad row fails the whole read, unlike in loadAccounts. The result is written back as the
    // complete list, so going on after a fault would erase the rows that could not be read.
    const Json stored = platform::jsonParse(*text);
    if (!stored.is_array())
        throw platform::FormatError(QStringLiteral("shop accounts: not a list"));
    const DateTime now = s->now();
    for (const Json& e : stored) {
        if (!e.is_object())
            throw platform::FormatError(QStringLiteral("shop accounts: row not a map"));
        ShopAuthAccount a = ShopAuthAccount::fromJson(e, now);
        // Rows are keyed by the normalized id, so two spellings of one shop collapse into one
        // entry and the later row wins.
        const QString id = StoreId::normalized(a.storeId);
        if (id.isEmpty()) continue;
        list.put(id, share(std::move(a)));
    }
    co_return list;
}

// Writes the held accounts of `changed` over a fresh read. Answers whether
// the list was stored; a failure is the caller's to report or to ignore.
QCoro::Task<bool> persist(StatePtr s, QStringList changed, QSet<QString> onlyIfMissing = {},
                          QSet<QString> removed = {}) {
    // The accounts are taken now, before the job is queued, so it writes these versions even if
    // memory moves on. An id that is no longer held is skipped.
    QList<QPair<QString, ShopAuthAccountPtr>> taken;
    for (const QString& id : changed)
        if (auto a = s->accounts.value(id)) taken.append({id, a});
    const std::optional<bool> ok = co_await platform::awaitLogged(
        s->chain.run([s, taken, onlyIfMissing, removed]() -> QCoro::Task<bool> {
            AccountList list = co_await freshRead(s);
            for (const QString& r : removed) list.remove(StoreId::normalized(r));
            QSet<QString> keys;
            for (const auto& [id, a] : taken) {
                const QString key = StoreId::normalized(a->storeId);
                // Seeded accounts take this path. If the shop is already in the stored list, that
                // row stays untouched and, while our seed is still held, memory takes it over too.
                if (onlyIfMissing.contains(id) && list.contains(key)) {
                    // Another engine stored it first: keep theirs.
                    if (s->accounts.value(id) == a) s->accounts.put(id, list.value(key));
                    continue;
                }
                list.put(key, a);
                // Tells listWrite which accounts may clear their keychain entry.
                keys.insert(key);
            }
            ListWrite write = co_await listWrite(s, std::move(list), std::move(keys));
            co_return co_await writeList(s, std::move(write));
        }),
        QStringLiteral("shop accounts write-back"));
    // An exception, already logged, and a refused write both come out as false.
    co_return ok.value_or(false);
}

QCoro::Task<void> loadAccounts(StatePtr s) {
    // The fence is asked before the list is read, so an account of a deleted shop does not enter
    // memory and cannot be found by a login.
    const QSet<QString> fenced = co_await s->fence().fencedStores();
    s->live();
    const DateTime now = s->now();
    const auto isFenced = [&](const QString& id) {
        return fenced.contains(id) || fenced.contains(StoreId::normalized(id));
    };
    try {
        const auto text = s->prefs().getString(kKey);
        if (text && !text->isEmpty()) {
            const Json stored = platform::jsonParse(*text);
            if (!stored.is_array()) throw platform::FormatError(QStringLiteral("not a list"));
            for (const Json& e : stored) {
                if (!e.is_object()) throw platform::FormatError(QStringLiteral("row not a map"));
                ShopAuthAccount a = ShopAuthAccount::fromJson(e, now);
                if (a.storeId.isEmpty() || isFenced(a.storeId)) continue;
                const QString id = a.storeId;
                s->accounts.put(id, share(std::move(a)));
            }
        }
    } catch (const std::exception& e) {
        // What was read before the fault stays; the list is left as stored.
        // The rows hold secrets: the log names the error's type only.
        platform::debugLog(
            QStringLiteral("shop accounts unreadable (%1)").arg(platform::errorTypeName(e)));
    }

    // Runs after the rows are read, since it only fills accounts whose text carried no secret.
    co_await fillSecrets(s);
    s->live();

    const QStringList ids = s->accounts.order;
    auto& scope = s->ctx->get<LocalShopCloudScope>();
    for (const QString& id : ids) {
        co_await scope.isDeviceOnly(id);
        s->live();
    }

    QStringList changed;
    QSet<QString> onlyIfMissing;
    QSet<QString> removed;

    const ShopAuthAccountPtr storedDemo = s->accounts.value(demoId());
    ShopAuthAccountPtr demo = share(demoAccount(
        storedDemo ? std::optional<DateTime>(storedDemo->createdAt) : std::nullopt, now));
    // Accounts have no equality, so the two are compared as JSON text. The demo account held in
    // memory is the rebuilt one in either case, and a write follows only when it differs from the
    // stored row.
    if (!storedDemo ||
        platform::jsonDump(storedDemo->toJson()) != platform::jsonDump(demo->toJson()))
        changed.append(demoId());
    s->accounts.put(demoId(), demo);

    // Created only when absent, so a stored partner account with a changed password is not reset.
    if (!s->accounts.contains(partnerId()) && !isFenced(partnerId())) {
        const QString hash = co_await ShopAuthStore::hashPasswordOnWorker(
            QLatin1String(settings::kPartnerInitialPassword));
        s->live();
        s->accounts.put(partnerId(), share(partnerAccount(now, hash)));
        changed.append(partnerId());
        // Hashing took a wait, in which another engine may have stored this account. persist then
        // keeps that row instead of the one made here.
        onlyIfMissing.insert(partnerId());
    }

    const QString legacyPartner = QLatin1String(settings::kPartnerLegacyStoreId);
    // The row under the old id leaves memory here and the stored list through persist.
    if (s->accounts.remove(legacyPartner)) removed.insert(legacyPartner);

    // The result is not used: if the write fails, the next load finds the same differences and
    // tries again.
    if (!changed.isEmpty() || !removed.isEmpty())
        co_await persist(s, changed, onlyIfMissing, removed);
    s->live();
    s->notify();
}

QCoro::Task<void> waitLoaded(StatePtr s) {
    // The first caller starts the load and later ones wait for the same task, so the rows are not
    // read into memory a second time over newer changes.
    if (!s->load.isValid()) s->load = platform::SharedTask<void>(loadAccounts(s));
    co_await s->load;
}

void checkReplacement(const ShopAuthStore::State& s, const Replacement& r) {
    // Authorisation comes first, so a caller without rights hears that only the owner may do this
    // and learns nothing about whether the account changed.
    requireAuthorized(r.check);
    // A pointer comparison: an account with equal values but replaced meanwhile fails it. A null
    // captured passes only while the shop still has no account.
    if (s.accounts.value(r.id) != r.captured) throw StateError(identityMessage(r.variant));
}

// Puts the stored list back as the map holds the account now. With
// onlyIfStored, only when the stored text is still exactly that text.
QCoro::Task<void> restoreStored(StatePtr s, QString id, std::optional<QString> onlyIfStored) {
    if (onlyIfStored) {
        co_await s->prefs().reload();
        s->live();
        // Someone else has written the list since, so theirs stays.
        if (s->prefs().getString(kKey) != onlyIfStored) co_return;
    }
    AccountList list = co_await freshRead(s);
    // Other shops' rows come from the fresh read; only this one is set from memory, which still
    // holds the old account because replaceSteps changes memory last.
    if (auto held = s->accounts.value(id))
        list.put(id, held);
    else
        list.remove(id);
    // Naming the id as changed matters: if the old account has no secret, the keychain entry
    // written for the failed replacement is removed again.
    ListWrite write = co_await listWrite(s, std::move(list), {id});
    const bool ok = co_await writeList(s, std::move(write));
    if (!ok) throw stateError(kAccountSaveFailed);
}

// The checked replacement from its second step on; runs on the chain.
QCoro::Task<ShopAuthAccountPtr> replaceSteps(StatePtr s, Replacement r) {
    s->prefs();
    checkReplacement(*s, r);
    AccountList list = co_await freshRead(s);
    list.put(r.id, r.next);
    // Asked again after each wait on the way to the write, because rights can end or the account
    // can be replaced while the list and the keychain are read.
    checkReplacement(*s, r);
    ListWrite write = co_await listWrite(s, std::move(list), {r.id});
    checkReplacement(*s, r);
    // Copied before write is moved away; restoreStored needs the exact text to recognise this
    // write later.
    const QString text = write.text;

    bool wrote = false;
    bool writeFailed = false;
    try {
        wrote = co_await writeList(s, std::move(write));
    } catch (const std::exception&) {
        // An exception and a refused write lead to the same undo. The flag only picks the message
        // for the Google owner.
        writeFailed = true;
    }
    s->live();
    bool confirmed = false;
    if (wrote) {
        try {
            if (r.variant == Variant::shortcut) {
                checkReplacement(*s, r);
                confirmed = true;
            } else {
                // An empty check counts as a refusal here, whereas the shortcut case goes through
                // requireAuthorized, which lets it pass. Callers of the other two variants
                // therefore have to supply one.
                confirmed = r.check && r.check() && s->accounts.value(r.id) == r.captured;
            }
        } catch (const std::exception&) {
            confirmed = false;
        }
    }
    if (confirmed) {
        // Memory and listeners follow only after the list is stored and the rights are confirmed,
        // so nobody sees an account that is about to be undone.
        s->accounts.put(r.id, r.next);
        s->notify();
        auto result = r.next;
        co_return result;
    }

    switch (r.variant) {
        case Variant::shortcut:
            try {
                // Restores only over its own text, and a failed restore is swallowed so that the
                // user still gets the message below.
                co_await restoreStored(s, r.id, text);
            } catch (const std::exception&) {
            }
            throw stateError("บันทึกการเชื่อมไม่สำเร็จ หรือสิทธิ์เปลี่ยน กรุณาลองใหม่");
        case Variant::passwordMarks:
            // Not guarded: if restoring fails, that error reaches the caller in place of the
            // message below.
            co_await restoreStored(s, r.id, std::nullopt);
            throw stateError("สิทธิ์หรือข้อมูลร้านเปลี่ยน กรุณาลองใหม่");
        case Variant::googleOwner:
            try {
                co_await restoreStored(s, r.id, std::nullopt);
            } catch (const std::exception&) {
            }
            throw stateError(writeFailed ? "บันทึกการเข้าร้านไม่สำเร็จ กรุณาลองใหม่"
                                         : "สิทธิ์หรือข้อมูลร้านเปลี่ยน กรุณาเข้าสู่ระบบใหม่");
    }
    // Each case above ends in a throw; this gives the function an end for a value outside the
    // enum.
    throw stateError(kAccountSaveFailed);
}

QCoro::Task<ShopAuthAccountPtr> checkedReplace(StatePtr s, Replacement r) {
    co_return co_await s->chain.run([s, r]() -> QCoro::Task<ShopAuthAccountPtr> {
        if (r.variant != Variant::googleOwner) checkReplacement(*s, r);
        co_return co_await replaceSteps(s, r);
    });
}

// The common input of the three methods that record a cloud password session. The optional members
// are passed straight to copyWith, so one left unset keeps what the account has.
struct PasswordMarks {
    ShopAccountAuthorize check;
    bool cloudTotpEnabled = false;
    QString credentialVersion;
    QString principalUid;
    QString storeId;
    ShopAuthAccountPtr expected;
    QString ownerName;
    QString shopName;
    std::optional<QString> passwordHash;
    std::optional<QString> totpSecret;
    std::optional<bool> totpEnabled;
};

QCoro::Task<ShopAuthAccountPtr> rememberPasswordMetadata(StatePtr s, PasswordMarks in) {
    co_await waitLoaded(s);
    requireAuthorized(in.check);
    DemoShop::requireMutableAccount(in.storeId);
    const QString id = StoreId::normalized(in.storeId);
    // The partner shop is refused, and so are an empty principal or version. An expected account
    // must belong to the same shop as the marks, or they would land on another one.
    if (!StoreId::isValidThaiMobile(in.storeId) || id == partnerId() || in.principalUid.isEmpty() ||
        in.credentialVersion.isEmpty() ||
        (in.expected && StoreId::normalized(in.expected->storeId) != id))
        throw stateError("ข้อมูลยืนยันร้านไม่ถูกต้อง");
    co_return co_await s->chain.run([s, in, id]() -> QCoro::Task<ShopAuthAccountPtr> {
        requireAuthorized(in.check);
        // Read inside the chained job, so it is the account that earlier queued replacements left
        // behind and not the one from before the wait.
        const ShopAuthAccountPtr captured = s->accounts.value(id);
        if (in.expected && captured != in.expected) throw stateError(kChangedRetry);
        // A shop not yet known on this device gets a minimal account, so the first cloud sign-in
        // leaves a record here.
        const ShopAuthAccount base =
            captured ? *captured : minimalAccount(id, in.shopName, in.ownerName, s->now());
        ShopAuthAccount::Changes c;
        c.cloudPasswordEnabled = true;
        c.cloudPasswordPrincipalUid = in.principalUid;
        c.cloudPasswordCredentialVersion = in.credentialVersion;
        c.cloudPasswordTotpEnabled = in.cloudTotpEnabled;
        c.passwordHash = in.passwordHash;
        c.totpSecret = in.totpSecret;
        c.totpEnabled = in.totpEnabled;
        co_return co_await replaceSteps(s, Replacement{Variant::passwordMarks, id, captured,
                                                       share(base.copyWith(c)), in.check});
    });
}

// The common start of the local security changes: the account, or null
// when allowMissing and there is none.
// After a wait on a worker: the account the check was made against is still
// the one held.
void requireUnchanged(const ShopAuthStore::State& s, const ShopAuthAccountPtr& checked) {
    s.live();
    if (s.accounts.value(StoreId::normalized(checked->storeId)) != checked)
        throw stateError(kChangedRetry);
}

QCoro::Task<ShopAuthAccountPtr> securityAccount(StatePtr s, ShopAccountAuthorize check,
                                                QString storeId, bool allowMissing = false) {
    co_await waitLoaded(s);
    requireAuthorized(check);
    DemoShop::requireMutableAccount(storeId);
    const ShopAuthAccountPtr account = s->accounts.value(StoreId::normalized(storeId));
    if (!account) {
        if (allowMissing) co_return ShopAuthAccountPtr();
        throw stateError(kNoAccount);
    }
    // Once the cloud password is on, the local hash and secret are no longer changed from here;
    // changes confirmed by the cloud arrive through applyVerifiedPasswordSecurity.
    if (account->cloudPasswordEnabled)
        throw stateError("ร้านเปิดใช้รหัสข้ามเครื่องแล้ว ต้องเปลี่ยนความปลอดภัยผ่านระบบยืนยันรหัสร้าน");
    co_return account;
}

// Replaces the account, notifies and writes it back. With reportFailure a
// failed write puts the previous account back and fails, so the owner is
// never told of a change that a restart would undo.
QCoro::Task<void> commitAccount(StatePtr s, ShopAuthAccountPtr previous, ShopAuthAccount next,
                                bool reportFailure) {
    const QString id = StoreId::normalized(previous->storeId);
    const ShopAuthAccountPtr made = share(std::move(next));
    // Memory changes before the write, so listeners see an edit at once. replaceSteps works the
    // other way round.
    s->accounts.put(id, made);
    s->notify();
    const bool ok = co_await persist(s, {id});
    // Without reportFailure a failed write leaves the edit in memory, and the next successful
    // persist of this account stores it.
    if (ok || !reportFailure) co_return;
    s->live();
    // Put back only while our account is still the one held; a newer change made during the write
    // stays.
    if (s->accounts.value(id) == made) {
        s->accounts.put(id, previous);
        s->notify();
    }
    throw stateError(kAccountSaveFailed);
}

}  // namespace

ShopAuthStore::ShopAuthStore(platform::EngineContext& ctx) : state_(std::make_shared<State>()) {
    state_->ctx = &ctx;
    state_->owner = this;
}

ShopAuthStore::~ShopAuthStore() { state_->owner = nullptr; }

QCoro::Task<void> ShopAuthStore::hydrate() { return waitLoaded(state_); }

QList<ShopAuthAccountPtr> ShopAuthStore::accounts() const {
    QList<ShopAuthAccountPtr> out;
    for (const QString& id : state_->accounts.order) out.append(state_->accounts.value(id));
    return out;
}

ShopAuthAccountPtr ShopAuthStore::byStoreId(const QString& storeId) const {
    const QString id = StoreId::normalized(storeId);
    // Uses only what is in memory. A fenced shop is not found even while its account is still in
    // the list.
    if (state_->knownFenced(id)) return nullptr;
    // An id that counts as demo is led to the one demo account, which is stored under demoId.
    if (DemoShop::isDemo(storeId)) return state_->accounts.value(demoId());
    return state_->accounts.value(id);
}

namespace {

// The older forms are quick to reverse: keep the hash only in the current
// form. The hash is made on a worker; an account changed meanwhile keeps its
// change.
QCoro::Task<void> upgradeHash(StatePtr s, ShopAuthAccountPtr verified, QString secret) {
    const QString hash = co_await ShopAuthStore::hashPasswordOnWorker(secret);
    // Runs detached with nobody waiting, so it ends quietly instead of throwing through live().
    if (!s->owner) co_return;
    const QString id = verified->storeId;
    // If the account was replaced during hashing, this upgrade is dropped. The old form is still
    // seen by hashNeedsUpgrade, so the next login tries again.
    if (s->accounts.value(id) != verified) co_return;
    ShopAuthAccount::Changes c;
    c.passwordHash = hash;
    s->accounts.put(id, share(verified->copyWith(c)));
    s->notify();
    co_await persist(s, {id});
}

}  // namespace

namespace {

QCoro::Task<ShopAuthAccountPtr> loginIn(StatePtr s, QString password, QString storeId) {
    const QString id = StoreId::normalized(storeId);
    // Asked before and after the password check. An account with the cloud password on cannot be
    // entered through its local hash.
    const auto usable = [&s, &id](const ShopAuthAccountPtr& a) {
        return a && !s->knownFenced(id) && !a->cloudPasswordEnabled;
    };
    // Answers from memory and, unlike the editing operations, does not wait for the load, so
    // hydrate has to have finished before a login can succeed.
    const ShopAuthAccountPtr account = s->accounts.value(id);
    if (!usable(account)) co_return ShopAuthAccountPtr();
    const auto secret = co_await matchingSecret(password, account->passwordHash);
    if (!secret || !s->owner) co_return ShopAuthAccountPtr();
    // Changed during the check: a new hash was not checked, anything else
    // answers the account as it is now.
    const ShopAuthAccountPtr now = s->accounts.value(id);
    if (!usable(now) || now->passwordHash != account->passwordHash) co_return ShopAuthAccountPtr();
    // Detached so that the login does not wait for a further hash. The demo account is left out
    // because loadAccounts rebuilds it with the older form at each start.
    if (ShopAuthStore::hashNeedsUpgrade(now->passwordHash) && !DemoShop::isDemo(id))
        platform::detach(upgradeHash(s, now, *secret), QStringLiteral("shop password rehash"));
    co_return now;
}

}  // namespace

QCoro::Task<ShopAuthAccountPtr> ShopAuthStore::loginWithPassword(QString password,
                                                                 QString storeId) {
    return loginIn(state_, std::move(password), std::move(storeId));
}

ShopAuthAccountPtr ShopAuthStore::byGoogleEmail(const QString& email,
                                                const std::optional<QString>& storeId) const {
    const QString wanted = email.trimmed().toLower();
    if (wanted.isEmpty()) return nullptr;
    QStringList candidates;
    // With a shop given, only that shop is looked at; an invalid id answers null and does not
    // widen the search to all accounts.
    if (storeId && !storeId->trimmed().isEmpty()) {
        const QString id = StoreId::normalized(*storeId);
        if (!StoreId::isValidThaiMobile(id)) return nullptr;
        candidates.append(id);
    } else {
        candidates = state_->accounts.order;
    }
    for (const QString& id : candidates) {
        const ShopAuthAccountPtr a = state_->accounts.value(id);
        // The unlinked flag has to be tested because the contact email is compared as well:
        // unlinking clears googleEmail but not email, which could otherwise still match.
        if (!a || DemoShop::isDemo(a->storeId) || a->googleLoginUnlinked) continue;
        if (state_->knownFenced(StoreId::normalized(a->storeId))) continue;
        // The first match in list order wins when two shops share an address.
        if (a->googleEmail.toLower() == wanted || a->email.toLower() == wanted) return a;
    }
    return nullptr;
}

ShopAuthAccountPtr ShopAuthStore::byAppleEmail(const QString& email) const {
    const QString wanted = email.trimmed().toLower();
    if (wanted.isEmpty()) return nullptr;
    for (const QString& id : state_->accounts.order) {
        const ShopAuthAccountPtr a = state_->accounts.value(id);
        // No null test is needed, as the ids come from order itself. The unlinked flag also stops
        // a match on the contact email.
        if (DemoShop::isDemo(a->storeId) || a->appleLoginUnlinked) continue;
        if (state_->knownFenced(StoreId::normalized(a->storeId))) continue;
        if (a->appleEmail.toLower() == wanted || a->email.toLower() == wanted) return a;
    }
    return nullptr;
}

namespace {

// Whether collection holds a row whose key starts with prefix; a store that
// cannot be read refuses the registration rather than passing it.
QCoro::Task<bool> rowsStartingWith(platform::PreferenceStore& prefs, QString collection,
                                   QString prefix, const char* what) {
    platform::PreferenceCollection rows(prefs, collection);
    try {
        co_return co_await rows.hasKeyWithPrefix(prefix);
    } catch (const platform::PlatformError&) {
        platform::debugLog(
            QStringLiteral("registration preflight: %1 rows unreadable").arg(QLatin1String(what)));
        throw LocalRegistrationPreflightException(LocalRegistrationPreflight::unreadableMessage());
    }
}

// Form checks and both hashes come first, outside the chain, since hashing is slow. The tests for
// an existing shop and for leftover data then run in the same chained job as the write, so no
// other chained write of this store can come in between.
QCoro::Task<ShopAuthAccountPtr> registerShopIn(StatePtr s, ShopAuthStore::Registration form) {
    co_await waitLoaded(s);
    const QString id = StoreId::normalized(form.phone);
    if (!StoreId::isValidThaiMobile(id)) throw stateError("เบอร์โทรไม่ถูกต้อง (ต้องเป็นมือถือ 10 หลัก)");
    const QString password = form.password.trimmed();
    // Counted after trimming: " ab12 " has 4 characters and passes, while " abc " has 3 and is
    // refused.
    if (password.size() < 4) throw stateError("รหัสผ่านอย่างน้อย 4 ตัว");
    const QString shopName = form.shopName.trimmed();
    if (shopName.isEmpty()) throw stateError("กรุณาระบุชื่อร้าน");
    static const QRegularExpression pinRe(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{4,6}")));
    // The PIN is not trimmed, and the pattern must cover all of it: 1234 passes, 123 and "1234 "
    // do not.
    if (!pinRe.match(form.ownerPin).hasMatch())
        throw stateError("กำหนด PIN เจ้าของร้านเป็นตัวเลข 4–6 หลัก");
    if (s->accounts.contains(id)) throw stateError(kAlreadyRegistered);

    const DateTime now = s->now();
    ShopAuthAccount a;
    a.storeId = a.phone = id;
    a.passwordHash = co_await ShopAuthStore::hashPasswordOnWorker(password);
    s->live();
    a.shopName = shopName;
    a.ownerName = form.ownerName.trimmed().isEmpty() ? shopName : form.ownerName.trimmed();
    a.email = form.email.trimmed().toLower();
    a.createdAt = now;
    ShopStaff owner;
    // Derived from the shop id, so the owner's staff id can be worked out again from the shop
    // alone.
    owner.id = QStringLiteral("st_local_owner_") + id;
    owner.storeId = id;
    owner.name = a.ownerName;
    owner.role = StaffRole::owner;
    owner.pinHash = co_await ShopAuthStore::hashPasswordOnWorker(form.ownerPin);
    s->live();
    owner.code = QStringLiteral("1");
    owner.active = true;
    owner.createdAt = now;
    a.staffRoster = {owner};
    const ShopAuthAccountPtr account = share(std::move(a));

    co_return co_await s->chain.run([s, id, account]() -> QCoro::Task<ShopAuthAccountPtr> {
        AccountList list = co_await freshRead(s);
        // Memory and the stored list are both asked, as another engine may have registered the
        // shop unknown to this one. The same test follows the scan below, whose waits leave time
        // for that.
        if (s->accounts.contains(id) || list.contains(id)) throw stateError(kAlreadyRegistered);
        co_await s->fence().assertLocalWritable(id);
        s->live();
        QMap<QString, std::optional<QString>> durable;
        // Collects what the device still holds under this id, so that a new shop does not take
        // over the data of an earlier one. Missing texts are entered as none, and assertEmpty
        // judges the whole map.
        for (const QString& key : LocalRegistrationPreflight::durableKeysFor(id)) {
            const auto text = co_await peekDurableText(*s->ctx, key);
            s->live();
            durable.insert(key, text);
        }
        // Sales, members and product patches are row collections, apart from
        // the preferences.
        for (const QString& prefix : saleRowKeyPrefixesOfShop(id)) {
            const bool found = co_await rowsStartingWith(
                s->prefs(), QString::fromLatin1(kSaleHistoryCollection), prefix, "sale");
            s->live();
            if (found)
                throw LocalRegistrationPreflightException(
                    LocalRegistrationPreflight::collisionMessage());
        }
        for (const char* collection : memberRowCollections()) {
            const bool found = co_await rowsStartingWith(
                s->prefs(), QString::fromLatin1(collection), memberRowKeyPrefix(id), "member");
            s->live();
            if (found)
                throw LocalRegistrationPreflightException(
                    LocalRegistrationPreflight::collisionMessage());
        }
        {
            // Product patches moved from their key into rows of the same name.
            const QString patches = QStringLiteral("korvanta_product_patches_v1_") + id;
            // The empty prefix matches any row, which is right here because the shop id is part of
            // the collection's name. A hit is entered with an empty text, so that assertEmpty sees
            // the key at all.
            const bool stored = co_await rowsStartingWith(s->prefs(), patches, QString(), "patch");
            s->live();
            if (stored) durable.insert(patches, QString());
        }
        list = co_await freshRead(s);
        if (s->accounts.contains(id) || list.contains(id)) throw stateError(kAlreadyRegistered);
        LocalRegistrationPreflight::assertEmpty(durable, id, s->prefs().entries());
        // Comes before the list is written, so the account is not stored without its cloud scope.
        co_await s->ctx->get<LocalShopCloudScope>().installForNewAccount(id);
        s->live();
        list.put(id, account);
        ListWrite write = co_await listWrite(s, std::move(list), {id});
        const bool ok = co_await writeList(s, std::move(write));
        if (!ok) throw stateError(kAccountSaveFailed);
        // The shop may have been deleted during the waits. The fence then throws, and the account
        // does not enter memory.
        co_await s->fence().assertLocalWritable(id);
        s->live();
        s->accounts.put(id, account);
        s->notify();
        auto result = account;
        co_return result;
    });
}

QCoro::Task<void> updateProfileIn(StatePtr s, QString shopName, QString storeId,
                                  ShopAuthStore::ProfileChanges p) {
    co_await waitLoaded(s);
    // The demo shop and, below, an unknown shop are passed over quietly; neither is an error to
    // the caller.
    if (DemoShop::isDemo(storeId)) co_return;
    const QString id = StoreId::normalized(storeId);
    const ShopAuthAccountPtr account = s->accounts.value(id);
    if (!account) co_return;
    ShopAuthAccount::Changes c;
    // A blank shop name means no change, so the shop cannot lose its name here; the other fields
    // are handed over as they come.
    if (!shopName.trimmed().isEmpty()) c.shopName = shopName.trimmed();
    c.address = p.address;
    c.branchName = p.branchName;
    c.pricesIncludeVat = p.pricesIncludeVat;
    c.printLogoOnSlip = p.printLogoOnSlip;
    c.printPromptPayOnSlip = p.printPromptPayOnSlip;
    c.printTaxOnSlip = p.printTaxOnSlip;
    c.promptPayId = p.promptPayId;
    c.promptPayName = p.promptPayName;
    c.shopPhone = p.shopPhone;
    c.taxCompanyName = p.taxCompanyName;
    c.taxId = p.taxId;
    c.vatEnabled = p.vatEnabled;
    c.vatRate = p.vatRate;
    co_await commitAccount(s, account, account->copyWith(c), false);
}

QCoro::Task<void> replaceRosterIn(StatePtr s, QList<ShopStaff> roster, QString storeId) {
    co_await waitLoaded(s);
    if (DemoShop::isDemo(storeId)) co_return;
    const QString id = StoreId::normalized(storeId);
    const ShopAuthAccountPtr account = s->accounts.value(id);
    if (!account) co_return;
    QList<ShopStaff> scoped;
    for (ShopStaff m : roster) {
        if (m.id.isEmpty()) continue;
        // Each row is stamped with this shop's id, whatever it carried. Rows without an id are
        // left out, as fromJson would drop them at the next load anyway.
        m.storeId = id;
        scoped.append(std::move(m));
    }
    ShopAuthAccount::Changes c;
    c.staffRoster = scoped;
    co_await commitAccount(s, account, account->copyWith(c), false);
}

QCoro::Task<ShopAuthAccountPtr> rememberGoogleOwnerIn(StatePtr s, ShopAccountAuthorize authorize,
                                                      VerifiedShopRecoveryProof proof) {
    // A callback that fails counts as not authorised.
    ShopAccountAuthorize wrapped;
    if (authorize)
        wrapped = [authorize]() {
            try {
                return authorize();
            } catch (...) {
                platform::debugLog(QStringLiteral("shop account authorisation check failed (%1)")
                                       .arg(platform::errorTypeName(std::current_exception())));
                return false;
            }
        };
    co_await waitLoaded(s);
    requireAuthorized(wrapped);
    DemoShop::requireMutableAccount(proof.storeId);
    const QString id = StoreId::normalized(proof.storeId);
    const ShopAuthAccountPtr captured = s->accounts.value(id);
    // A shop bound to one Google uid is not moved to another by a new proof. An empty uid means it
    // was not bound yet, and the first proof binds it.
    if (captured && !captured->googleRecoveryUid.isEmpty() &&
        captured->googleRecoveryUid != proof.ownerUid)
        throw stateError("บัญชี Google ของร้านเปลี่ยน กรุณาตรวจสอบสิทธิ์เจ้าของร้าน");
    ShopAuthAccount next;
    if (!captured) {
        // A new account takes the proof's address as its contact email too. An existing one gets
        // only the Google address and uid, and its contact email and unlinked flag stay as they
        // are.
        next = minimalAccount(id, proof.shopName.value_or(QString()), QString(), s->now());
        next.email = proof.googleEmail;
        next.googleEmail = proof.googleEmail;
        next.googleRecoveryUid = proof.ownerUid;
    } else {
        ShopAuthAccount::Changes c;
        c.googleEmail = proof.googleEmail;
        c.googleRecoveryUid = proof.ownerUid;
        next = captured->copyWith(c);
    }
    co_return co_await checkedReplace(
        s, Replacement{Variant::googleOwner, id, captured, share(next), wrapped});
}

QCoro::Task<void> changePasswordIn(StatePtr s, ShopAccountAuthorize authorize, QString current,
                                   QString next, QString storeId) {
    const ShopAuthAccountPtr account = co_await securityAccount(s, authorize, storeId);
    if (!co_await matchingSecret(current, account->passwordHash))
        throw stateError("รหัสผ่านปัจจุบันไม่ถูกต้อง");
    const QString trimmed = next.trimmed();
    // The length counts after trimming, as at registration, and it is the trimmed text that is
    // hashed.
    if (trimmed.size() < 4) throw stateError("รหัสผ่านใหม่ต้องอย่างน้อย 4 ตัว");
    if (trimmed == current) throw stateError("รหัสผ่านใหม่ต้องต่างจากรหัสเดิม");
    ShopAuthAccount::Changes c;
    c.passwordHash = co_await ShopAuthStore::hashPasswordOnWorker(trimmed);
    // Two waits on workers lie behind this line. Without the test, a copy of the old account would
    // overwrite an edit made in between.
    requireUnchanged(*s, account);
    co_await commitAccount(s, account, account->copyWith(c), true);
}

QCoro::Task<QString> beginTotpIn(StatePtr s, ShopAccountAuthorize authorize, QString storeId) {
    const ShopAuthAccountPtr account = co_await securityAccount(s, authorize, storeId);
    // Only an enabled secret blocks a new start; one that was never confirmed is replaced by the
    // new secret.
    if (account->totpEnabled && !account->totpSecret.isEmpty())
        throw stateError("เปิด 2FA อยู่แล้ว — ปิดก่อนถ้าต้องการตั้งใหม่");
    const QString secret = Totp::generateSecret();
    // Without a keychain two-factor cannot be set up here: the secret would
    // sit in a file.
    if (!co_await keepSecret(s, StoreId::normalized(account->storeId), secret))
        throw StateError(platform::KeychainCredentialStore::unavailableMessage());
    requireUnchanged(*s, account);
    ShopAuthAccount::Changes c;
    c.totpSecret = secret;
    // Stays off until confirmTotpIn sees a matching code, so an abandoned set-up does not ask the
    // owner for codes nobody can give.
    c.totpEnabled = false;
    co_await commitAccount(s, account, account->copyWith(c), false);
    co_return secret;
}

QCoro::Task<void> confirmTotpIn(StatePtr s, ShopAccountAuthorize authorize, QString code,
                                QString storeId) {
    const ShopAuthAccountPtr account = co_await securityAccount(s, authorize, storeId);
    // beginTotpIn must have run first; the code is checked against the secret it stored.
    if (account->totpSecret.isEmpty()) throw stateError("ยังไม่ได้สร้างรหัสลับ 2FA");
    if (!totpMatches(account->totpSecret, code, s->ctx->clock().nowUtc()))
        throw stateError("รหัส 2FA ไม่ถูกต้องหรือหมดอายุ");
    ShopAuthAccount::Changes c;
    c.totpEnabled = true;
    co_await commitAccount(s, account, account->copyWith(c), true);
}

QCoro::Task<void> cancelTotpIn(StatePtr s, ShopAccountAuthorize authorize, QString storeId) {
    const ShopAuthAccountPtr account = co_await securityAccount(s, authorize, storeId, true);
    // Cancels only an unconfirmed set-up. Turning off an enabled one is left to disableTotpIn,
    // which asks for the password and a code.
    if (!account || account->totpEnabled || account->totpSecret.isEmpty()) co_return;
    ShopAuthAccount::Changes c;
    // An empty text in a set optional clears the secret. persist then names this account as
    // changed, so its keychain entry is removed once the list is stored.
    c.totpSecret = QString();
    c.totpEnabled = false;
    co_await commitAccount(s, account, account->copyWith(c), false);
}

QCoro::Task<void> disableTotpIn(StatePtr s, ShopAccountAuthorize authorize, QString code,
                                QString password, QString storeId) {
    const ShopAuthAccountPtr account = co_await securityAccount(s, authorize, storeId);
    if (!co_await matchingSecret(password, account->passwordHash))
        throw stateError("รหัสผ่านไม่ถูกต้อง");
    // Needed before the next tests, which read account: the password check waited on a worker, and
    // the secret may have been replaced meanwhile.
    requireUnchanged(*s, account);
    if (!account->totpEnabled || account->totpSecret.isEmpty()) throw stateError("ยังไม่ได้เปิด 2FA");
    if (!totpMatches(account->totpSecret, code, s->ctx->clock().nowUtc()))
        throw stateError("รหัส 2FA ไม่ถูกต้องหรือหมดอายุ");
    ShopAuthAccount::Changes c;
    c.totpSecret = QString();
    c.totpEnabled = false;
    co_await commitAccount(s, account, account->copyWith(c), true);
}

QCoro::Task<void> linkSocialIn(StatePtr s, std::optional<QString> appleEmail,
                               std::optional<QString> googleEmail, QString storeId,
                               ShopAccountAuthorize authorize) {
    co_await waitLoaded(s);
    requireAuthorized(authorize);
    DemoShop::requireMutableAccount(storeId);
    const QString id = StoreId::normalized(storeId);
    const ShopAuthAccountPtr account = s->accounts.value(id);
    if (!account) co_return;
    ShopAuthAccount::Changes c;
    if (googleEmail) {
        c.googleEmail = googleEmail->trimmed().toLower();
        // Without this, byGoogleEmail would go on skipping an account that was once unlinked and
        // is now linked again. A provider that is not given keeps both its values.
        c.googleLoginUnlinked = false;
    }
    if (appleEmail) {
        c.appleEmail = appleEmail->trimmed().toLower();
        c.appleLoginUnlinked = false;
    }
    co_await checkedReplace(
        s, Replacement{Variant::shortcut, id, account, share(account->copyWith(c)), authorize});
}

QCoro::Task<void> unlinkShortcutIn(StatePtr s, ShopAccountAuthorize authorize,
                                   QString currentPassword, SocialShortcut provider,
                                   ShopPasswordAuthService* service, QString storeId) {
    // Asked before the load as well, so a caller without rights is refused at once and again after
    // the wait.
    requireAuthorized(authorize);
    co_await waitLoaded(s);
    requireAuthorized(authorize);
    DemoShop::requireMutableAccount(storeId);
    const QString id = StoreId::normalized(storeId);
    const ShopAuthAccountPtr captured = s->accounts.value(id);
    if (!captured) throw stateError("ไม่พบบัญชีร้านบนเครื่องนี้");

    const QString uid = service->currentUid();
    // The cloud user must stay the one signed in when this began.
    const ShopAccountAuthorize combined = [authorize, service, uid]() {
        return (!authorize || authorize()) && service->currentUid() == uid;
    };
    const auto check = [&]() {
        s->live();
        // next can be null because checkReplacement looks only at the check and the captured
        // account.
        checkReplacement(*s, Replacement{Variant::shortcut, id, captured, nullptr, combined});
    };
    check();

    // Before a social login is taken away, the owner has to prove another way into the shop: the
    // cloud password where it is on, else the local one.
    if (captured->cloudPasswordEnabled) {
        const QString version = captured->cloudPasswordCredentialVersion;
        // The signed-in cloud user must be the shop's own password principal; being signed in as
        // some other user does not prove that the shop password works.
        if (uid.isEmpty() || uid != captured->cloudPasswordPrincipalUid || version.isEmpty())
            throw stateError("กรุณาเข้าด้วยรหัสร้านและรหัสผ่านให้สำเร็จก่อนยกเลิกการเชื่อม");
        const ShopPasswordSession session = co_await service->verifySession(version, id);
        check();
        if (session.storeId != id || session.principalUid != uid ||
            session.credentialVersion != version)
            throw stateError("ยืนยันการเข้าด้วยรหัสร้านไม่สำเร็จ");
    } else {
        if (captured->passwordHash.isEmpty())
            throw stateError("กรุณาตั้งหรือรีเซ็ตรหัสผ่านร้านให้สำเร็จก่อน เพื่อให้ยังเข้าร้านได้หลังยกเลิกการเชื่อม");
        // The account may still say local while the cloud already has a password for the shop. The
        // local password then proves nothing, and the owner is sent to sign in again. The partner
        // shop is not asked about.
        if (id != partnerId()) {
            const bool enrolled = co_await service->isEnrolled(id);
            check();
            if (enrolled) throw stateError("กรุณาเข้าด้วยรหัสร้านและรหัสผ่านอีกครั้ง ก่อนยกเลิกการเชื่อม");
        }
        if (!co_await matchingSecret(currentPassword, captured->passwordHash))
            throw stateError("รหัสผ่านร้านปัจจุบันไม่ถูกต้อง");
    }
    // The last waits were the enrolment question or the password check, so rights, cloud user and
    // account are tested once more before the change is built.
    check();
    ShopAuthAccount::Changes c;
    if (provider == SocialShortcut::google) {
        c.googleEmail = QString();
        c.googleLoginUnlinked = true;
    } else {
        c.appleEmail = QString();
        c.appleLoginUnlinked = true;
    }
    co_await checkedReplace(
        s, Replacement{Variant::shortcut, id, captured, share(captured->copyWith(c)), combined});
}

}  // namespace

QCoro::Task<ShopAuthAccountPtr> ShopAuthStore::registerShop(Registration form) {
    return registerShopIn(state_, std::move(form));
}

QCoro::Task<void> ShopAuthStore::updateShopProfile(QString shopName, QString storeId,
                                                   ProfileChanges changes) {
    return updateProfileIn(state_, std::move(shopName), std::move(storeId), std::move(changes));
}

QCoro::Task<void> ShopAuthStore::replaceStaffRoster(QList<ShopStaff> roster, QString storeId) {
    return replaceRosterIn(state_, std::move(roster), std::move(storeId));
}

QCoro::Task<ShopAuthAccountPtr> ShopAuthStore::rememberVerifiedGoogleOwner(
    ShopAccountAuthorize authorize, VerifiedShopRecoveryProof proof) {
    return rememberGoogleOwnerIn(state_, std::move(authorize), std::move(proof));
}

QCoro::Task<ShopAuthAccountPtr> ShopAuthStore::rememberPasswordSession(
    ShopAccountAuthorize authorize, ShopPasswordSession session) {
    PasswordMarks m;
    m.check = std::move(authorize);
    m.storeId = session.storeId;
    m.principalUid = session.principalUid;
    m.credentialVersion = session.credentialVersion;
    m.cloudTotpEnabled = session.totpEnabled;
    // The names are used only when the shop is not yet held here; copyWith leaves the names of an
    // existing account alone.
    m.shopName = session.shopName;
    m.ownerName = session.ownerName;
    return rememberPasswordMetadata(state_, std::move(m));
}

QCoro::Task<ShopAuthAccountPtr> ShopAuthStore::rememberPasswordEnrollment(
    ShopAccountAuthorize authorize, ShopAuthAccountPtr expected,
    ShopPasswordEnrollment enrollment) {
    PasswordMarks m;
    m.check = std::move(authorize);
    // Ties the enrolment to the account object the caller saw: if it was replaced since, the marks
    // are refused.
    m.expected = std::move(expected);
    m.storeId = enrollment.storeId;
    m.principalUid = enrollment.principalUid;
    m.credentialVersion = enrollment.credentialVersion;
    m.cloudTotpEnabled = enrollment.totpEnabled;
    return rememberPasswordMetadata(state_, std::move(m));
}

QCoro::Task<ShopAuthAccountPtr> ShopAuthStore::applyVerifiedPasswordSecurity(
    ShopAccountAuthorize authorize, ShopAuthAccountPtr expected, ShopPasswordSession session,
    std::optional<QString> newPassword, std::optional<bool> newTotpEnabled,
    std::optional<QString> newTotpSecret) {
    PasswordMarks m;
    m.check = std::move(authorize);
    m.expected = std::move(expected);
    m.storeId = session.storeId;
    m.principalUid = session.principalUid;
    m.credentialVersion = session.credentialVersion;
    m.cloudTotpEnabled = session.totpEnabled;
    // This method is itself a coroutine, so the state is copied before the wait; afterwards the
    // store may be gone and state_ with it.
    const StatePtr s = state_;
    if (newPassword) {
        m.passwordHash = co_await hashPasswordOnWorker(*newPassword);
        s->live();
    }
    m.totpSecret = std::move(newTotpSecret);
    m.totpEnabled = newTotpEnabled;
    co_return co_await rememberPasswordMetadata(s, std::move(m));
}

QCoro::Task<void> ShopAuthStore::changePassword(ShopAccountAuthorize authorize,
                                                QString currentPassword, QString newPassword,
                                                QString storeId) {
    return changePasswordIn(state_, std::move(authorize), std::move(currentPassword),
                            std::move(newPassword), std::move(storeId));
}

QCoro::Task<QString> ShopAuthStore::beginTotpEnroll(ShopAccountAuthorize authorize,
                                                    QString storeId) {
    return beginTotpIn(state_, std::move(authorize), std::move(storeId));
}

QCoro::Task<void> ShopAuthStore::confirmTotpEnroll(ShopAccountAuthorize authorize, QString code,
                                                   QString storeId) {
    return confirmTotpIn(state_, std::move(authorize), std::move(code), std::move(storeId));
}

QCoro::Task<void> ShopAuthStore::cancelTotpEnroll(ShopAccountAuthorize authorize, QString storeId) {
    return cancelTotpIn(state_, std::move(authorize), std::move(storeId));
}

QCoro::Task<void> ShopAuthStore::disableTotp(ShopAccountAuthorize authorize, QString code,
                                             QString password, QString storeId) {
    return disableTotpIn(state_, std::move(authorize), std::move(code), std::move(password),
                         std::move(storeId));
}

QCoro::Task<void> ShopAuthStore::linkSocial(std::optional<QString> appleEmail,
                                            std::optional<QString> googleEmail, QString storeId,
                                            ShopAccountAuthorize authorize) {
    return linkSocialIn(state_, std::move(appleEmail), std::move(googleEmail), std::move(storeId),
                        std::move(authorize));
}

QCoro::Task<void> ShopAuthStore::unlinkLocalSocialShortcut(ShopAccountAuthorize authorize,
                                                           QString currentPassword,
                                                           SocialShortcut provider,
                                                           ShopPasswordAuthService& service,
                                                           QString storeId) {
    // The service goes in as a plain pointer and is used after waits, so the caller must keep it
    // alive until the task has ended.
    return unlinkShortcutIn(state_, std::move(authorize), std::move(currentPassword), provider,
                            &service, std::move(storeId));
}

// ---- static rules ----------------------------------------------------------

namespace {

// About 30 ms a check on a shop's machine; a rise shows in hashNeedsUpgrade.
constexpr unsigned long long kArgonOps = 2;
// libsodium takes this limit in bytes: 32 x 1024 x 1024 = 33,554,432, or 32 MiB for each hash or
// check.
constexpr size_t kArgonMemory = 32u * 1024u * 1024u;

bool sodiumReady() {
    // sodium_init answers 0 the first time, 1 when already started and -1 on failure. The static
    // runs it once, even when several worker threads arrive together.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

QString ShopAuthStore::hashPassword(const QString& secret) {
    if (!sodiumReady()) throw StateError(QStringLiteral("libsodium did not start"));
    const QByteArray utf8 = secret.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    // The text written to out carries its own random salt and the limits used, so hashing one
    // secret twice gives two different texts. Compare through verifySecret, not by equality.
    if (crypto_pwhash_str(out, utf8.constData(), quint64(utf8.size()), kArgonOps, kArgonMemory) !=
        0)
        throw StateError(QStringLiteral("argon2id hash failed (out of memory)"));
    return settings::hashLabelArgon2id() + QLatin1String(out);
}

QString ShopAuthStore::sha256Hash(const QString& secret) {
    // The same secret gives the same text each time, which verifySecret and the demo account's
    // comparison depend on.
    return kSha256Label +
           platform::crypto::sha256Hex((settings::hashPrefixCurrent() + secret).toUtf8());
}

bool ShopAuthStore::hashNeedsUpgrade(const QString& storedHash) {
    const QString label = settings::hashLabelArgon2id();
    // Both older forms lack this label and so count as outdated.
    if (!storedHash.startsWith(label) || !sodiumReady()) return true;
    const QByteArray text = storedHash.mid(label.size()).toLatin1();
    // Compares the limits inside the hash with the constants above: raising kArgonOps from 2 to 3
    // makes each hash stored with 2 answer true, and the next login rehashes it.
    return crypto_pwhash_str_needs_rehash(text.constData(), kArgonOps, kArgonMemory) != 0;
}

QString ShopAuthStore::legacyHash(const QString& secret) {
    return platform::crypto::base64UrlEncode((settings::hashPrefixLegacy() + secret).toUtf8(),
                                             true);
}

QCoro::Task<QString> ShopAuthStore::hashPasswordOnWorker(QString secret) {
    co_return co_await platform::onWorker<QString>([secret] { return hashPassword(secret); });
}

QCoro::Task<bool> ShopAuthStore::verifySecretOnWorker(QString secret, QString storedHash) {
    co_return co_await platform::onWorker<bool>(
        [secret, storedHash] { return verifySecret(secret, storedHash); });
}

bool ShopAuthStore::verifySecret(const QString& secret, const QString& storedHash) {
    // An account without a password, such as a minimal one, is matched by no secret, not even an
    // empty one.
    if (storedHash.isEmpty()) return false;
    const QString label = settings::hashLabelArgon2id();
    if (storedHash.startsWith(label)) {
        if (!sodiumReady()) return false;
        const QByteArray text = storedHash.mid(label.size()).toLatin1();
        const QByteArray utf8 = secret.toUtf8();
        // Salt and limits are read from the stored text, so hashes made under other limits still
        // verify.
        return crypto_pwhash_str_verify(text.constData(), utf8.constData(), quint64(utf8.size())) ==
               0;
    }
    // The label decides the form, and text with neither label is taken for the oldest one, so a
    // new form needs its own label and a test above the last line.
    if (storedHash.startsWith(kSha256Label)) return storedHash == sha256Hash(secret);
    return storedHash == legacyHash(secret);
}

}  // namespace korvanta
