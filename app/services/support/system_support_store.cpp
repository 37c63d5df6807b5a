/*
 * Keeps one shop's support cases as a JSON list on the device and matches it with cloud documents.
 * A new case is stored as pending first, then created in the cloud and read back, and the copy
 * from the server replaces the local record; later changes arrive through watches and take the
 * same path into the list. The work runs in static coroutines that hold a QPointer, since the
 * store may be destroyed while they are suspended. They share cases_, storeId_ and generation_;
 * load and dispose raise the generation, and work begun under an older one drops its result. Load
 * comes first, because it sets the shop the other calls act for.
 */
#include "app/services/support/system_support_store.h"

#include <QRegularExpression>
#include <algorithm>

#include "app/core/cloud_bootstrap.h"
#include "app/core/engine_services.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/durable_text.h"
#include "app/domain/build_settings.h"
#include "platform/async/async.h"
#include "platform/async/workers.h"
#include "platform/errors/errors.h"
#include "platform/ids/ids.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::CloudMap;
using platform::CloudValue;
using platform::EngineContext;
using platform::Json;

namespace {

// Tied to the pattern in validSupportKey: 32 bytes give 64 hex digits. Changing one without the
// other makes casesOfShop drop new cases at the next load.
constexpr int kKeyBytes = 32;
// Both ends are allowed: ids of 8 and 40 characters pass, 7 and 41 do not. The limits below count
// UTF-16 units, as QString::size does, so an emoji outside the basic plane takes two.
constexpr int kStoreIdMin = 8;
constexpr int kStoreIdMax = 40;
constexpr int kTitleMax = 120;
constexpr int kDetailMax = 4000;
constexpr int kContactMax = 160;
constexpr int kStoreNameMax = 200;

QString storageKey(const QString& storeId) {
    return QLatin1String(SystemSupportStore::kKeyPrefix) + storeId;
}

// A missing field and one that is not text both give a null string, so a damaged record fails a
// comparison instead of throwing from get.
QString textField(const Json& record, const char* field) {
    const auto it = record.find(field);
    return it != record.end() && it->is_string() ? platform::qstr(it->get<std::string>())
                                                 : QString();
}

// Empty for a document without a text storeId, which then cannot match a loaded shop's id, so
// callers treat it as a foreign case.
QString storeIdOf(const CloudMap& doc) {
    const CloudValue* v = doc.find(QStringLiteral("storeId"));
    return v && v->isText() ? v->toText() : QString();
}

// The device form of a cloud copy: top-level times as local text without
// a zone, nested values as they come, not pending.
Json deviceCopy(const CloudMap& doc) {
    Json out = Json::object();
    for (const auto& [field, value] : doc) {
        const std::string name = field.toStdString();
        if (value.isTimestamp())
            out[name] = platform::jsonText(value.toTimestamp().toLocal().toIso());
        else
            out[name] = value.toJson();
    }
    // Set after the loop so that it wins over a document field of the same name. A copy from the
    // cloud must not count as pending, or runSend would pick it up again.
    out["pending"] = false;
    return out;
}

// The entries under a valid key whose value is a case of the shop.
Json casesOfShop(const Json& decoded, const QString& storeId) {
    // Text that parses but is no object, such as [], is handled like broken JSON: runLoad catches
    // the error and tries to set the text aside.
    if (!decoded.is_object()) throw platform::FormatError(QStringLiteral("not an object"));
    Json out = Json::object();
    for (auto it = decoded.begin(); it != decoded.end(); ++it) {
        const Json& value = it.value();
        // An entry that fails this test is left out of cases_, and so also out of the stored text
        // at the next save, which writes the whole list.
        if (validSupportKey(platform::qstr(it.key())) && value.is_object() &&
            textField(value, "storeId") == storeId)
            out[it.key()] = value;
    }
    return out;
}

// Logs the type of the error and not its text, because a cloud error's text could quote the
// document path, and that path ends in the tracking key.
void logFailure(const char* what, std::exception_ptr error) {
    platform::debugLog(QLatin1String(what) + QStringLiteral(" failed: ") +
                       platform::errorTypeName(error));
}

// Returns a shared pointer so that a caller keeps the database alive while it waits. Throws
// StateError when there is no client or no database.
std::shared_ptr<platform::CloudDatabase> databaseOf(EngineContext& ctx) {
    CloudClient* client = cloudClient(ctx);
    if (!client || !client->database)
        throw platform::StateError(SupportCloud::cloudNotReadyMessage());
    return client->database;
}

}  // namespace

// ---- keys ----------------------------------------------------------------------

QString newSupportKey() {
    return QString::fromLatin1(platform::secureRandomBytes(kKeyBytes).toHex());
}

bool validSupportKey(const QString& key) {
    // Anchoring matters: without it a longer text that merely contains 64 such digits would pass.
    // The static expression is built once, on first use.
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{64}")));
    return re.match(key).hasMatch();
}

// ---- cloud ---------------------------------------------------------------------

QString SupportCloud::cloudNotReadyMessage() { return QStringLiteral("ระบบคลาวด์ยังไม่พร้อม"); }

// Takes its arguments by value because the coroutine can outlive the caller's own objects. A
// missing database surfaces as StateError when the task is awaited.
QCoro::Task<void> SupportCloud::create(QString key, Json data) const {
    std::shared_ptr<platform::CloudDatabase> db = databaseOf(*ctx_);
    const platform::CloudDocumentRef ref = db->collection(QLatin1String(kCollection)).doc(key);
    CloudMap body = CloudMap::fromJson(data);
    // Replaces the device's createdAt and updatedAt texts, so the cloud copy does not depend on
    // the device's clock.
    body.set(QStringLiteral("createdAt"), CloudValue::serverTimestamp());
    body.set(QStringLiteral("updatedAt"), CloudValue::serverTimestamp());
    co_await db->runTransaction([ref, body](platform::CloudTransaction& tx) -> QCoro::Task<void> {
        const platform::CloudDocumentSnapshot existing = co_await tx.get(ref);
        // A retry may follow a create whose answer was lost. Writing again would put the status
        // back to open and wipe a reply given in the meantime.
        if (!existing.exists) tx.set(ref, body);
    });
}

QCoro::Task<std::optional<CloudMap>> SupportCloud::read(QString key) const {
    std::shared_ptr<platform::CloudDatabase> db = databaseOf(*ctx_);
    // Asks the server and not the local cache, because runSend takes this answer as the proof that
    // the case has arrived.
    const platform::CloudDocumentSnapshot snap = co_await db->collection(QLatin1String(kCollection))
                                                     .doc(key)
                                                     .get(platform::CloudGetSource::Server);
    if (!snap.exists) co_return std::nullopt;
    co_return snap.data;
}

// Reports an unready cloud through onError, called before this returns, and hands back an empty
// registration. Callers thus have one place for failures and need no catch of their own for it.
platform::CloudListenerRegistration SupportCloud::watch(
    const QString& key, std::function<void(const std::optional<CloudMap>&)> onValue,
    platform::CloudErrorListener onError) const {
    std::shared_ptr<platform::CloudDatabase> db;
    try {
        db = databaseOf(*ctx_);
    } catch (const platform::StateError& e) {
        if (onError)
            onError(platform::CloudError(platform::CloudErrorCode::Unavailable, e.message()));
        return {};
    }
    return db->collection(QLatin1String(kCollection))
        .doc(key)
        .listen(
            [onValue](const platform::CloudDocumentSnapshot& snap) {
                // A snapshot with pending writes shows this device's own change before the server
                // has confirmed it, so passing it on could mark a case as sent too early.
                if (snap.hasPendingWrites || !onValue) return;
                onValue(snap.exists ? std::optional<CloudMap>(snap.data) : std::nullopt);
            },
            std::move(onError));
}

// ---- store ---------------------------------------------------------------------

const QStringList& SystemSupportStore::categoryKeys() {
    static const QStringList keys{QStringLiteral("usage"),   QStringLiteral("sync"),
                                  QStringLiteral("printer"), QStringLiteral("payment"),
                                  QStringLiteral("bug"),     QStringLiteral("other")};
    return keys;
}

const QStringList& SystemSupportStore::statusKeys() {
    static const QStringList keys{QStringLiteral("open"),     QStringLiteral("accepted"),
                                  QStringLiteral("working"),  QStringLiteral("waiting"),
                                  QStringLiteral("resolved"), QStringLiteral("cancelled")};
    return keys;
}

QString SystemSupportStore::invalidCaseMessage() { return QStringLiteral("ข้อมูลเคสไม่ถูกต้อง"); }
QString SystemSupportStore::invalidKeyMessage() { return QStringLiteral("รหัสติดตามไม่ถูกต้อง"); }
QString SystemSupportStore::notFoundMessage() { return QStringLiteral("ไม่พบเคสของร้านนี้"); }
QString SystemSupportStore::saveFailedMessage() { return QStringLiteral("บันทึกเคสในเครื่องไม่สำเร็จ"); }
QString SystemSupportStore::readFailedMessage() { return QStringLiteral("อ่านประวัติในเครื่องไม่สำเร็จ"); }
// Tells the user that the case is already on the device, so it belongs after a successful local
// write; submit keeps that order by saving before it sends.
QString SystemSupportStore::sendFailedMessage() {
    return QStringLiteral("เคสเก็บในเครื่องแล้ว แต่ยังส่งไม่สำเร็จ กดส่งซ้ำเมื่อออนไลน์");
}
// Set as the message when the background write of a watched change fails; a failed save in submit
// or track is thrown to the caller instead.
QString SystemSupportStore::watchSaveFailedMessage() {
    return QStringLiteral("บันทึกประวัติในเครื่องไม่สำเร็จ");
}
QString SystemSupportStore::watchFailedMessage() {
    return QStringLiteral("เชื่อมต่อไม่ได้ ประวัติอาจยังไม่อัปเดต");
}

// The list starts as an empty object so that it can be walked and saved before any load. The shop
// id is still empty then and fails submit's length check at the latest.
SystemSupportStore::SystemSupportStore(EngineContext& ctx, QObject* parent)
    : platform::ChangeNotifier(parent), ctx_(&ctx), cloud_(ctx), cases_(Json::object()) {}

// QPointers to the store turn null only in the QObject base destructor, after the members here are
// gone. Disposing first ends the watches while those members still exist.
SystemSupportStore::~SystemSupportStore() { dispose(); }

// Silent after dispose, so a coroutine that resumes late can call it once it knows that the store
// still exists.
void SystemSupportStore::notify() {
    if (!disposed_) notifyListeners();
}

void SystemSupportStore::dispose() {
    if (disposed_) return;
    disposed_ = true;
    // Makes running coroutines stop at their next generation check, and covers callbacks such as
    // the watch error handler that test the generation but not disposed_.
    ++generation_;
    watches_.clear();
}

QList<Json> SystemSupportStore::items() const {
    QList<Json> out;
    out.reserve(qsizetype(cases_.size()));
    for (auto it = cases_.begin(); it != cases_.end(); ++it) {
        Json copy = it.value();
        copy["key"] = it.key();
        out.append(std::move(copy));
    }
    // Compared as stored: UTF-16 order equals byte order for ISO texts.
    std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
        return textField(a, "createdAt") > textField(b, "createdAt");
    });
    return out;
}

QCoro::Task<void> SystemSupportStore::save() const {
    // The values are taken now; the write runs without this.
    return [](EngineContext* ctx, QString key, QString text, bool keepStored) -> QCoro::Task<void> {
        // Thrown inside the task, so a caller meets it at co_await like any other failed write.
        // While the flag is set, the damaged text under this key stays as it is.
        if (keepStored) throw platform::StateError(saveFailedMessage());
        auto& prefs = installedService<platform::PreferenceStore>(*ctx);
        const bool written = co_await deletionGuardedSetString(*ctx, prefs, key, text);
        // A refused write is reported as false and not as an exception, so it is turned into one
        // here; otherwise callers would take the list as stored.
        if (!written) throw platform::StateError(saveFailedMessage());
    }(ctx_, storageKey(storeId_), platform::jsonDump(cases_), keepStored_);
}

QCoro::Task<void> SystemSupportStore::load(QString storeId) {
    return runLoad(QPointer<SystemSupportStore>(this), std::move(storeId));
}

QCoro::Task<void> SystemSupportStore::runLoad(QPointer<SystemSupportStore> self, QString storeId) {
    if (!self || self->disposed_) co_return;
    // From here on every older load, send, track and watch callback is stale. Each wait below is
    // followed by a comparison with this number, so a slow load of shop A cannot fill the list
    // after shop B was opened.
    const int generation = ++self->generation_;
    // Dropping a subscription ends it at once.
    self->watches_.clear();
    self->cases_ = Json::object();
    self->storeId_ = storeId;
    self->keepStored_ = false;
    self->loading_ = true;
    self->message_.reset();
    self->notify();

    EngineContext* ctx = self->ctx_;
    const QString key = storageKey(storeId);
    std::optional<QString> stored;
    try {
        stored = co_await readDurableText(*ctx, key);
    } catch (...) {
        logFailure("support cases read", std::current_exception());
        // The event loop ran during the read, so the message is set only if this load is still the
        // current one.
        if (self && generation == self->generation_) self->message_ = readFailedMessage();
    }
    if (!self || self->disposed_ || generation != self->generation_) co_return;

    // A long list is decoded off the event loop.
    struct Decoded {
        std::optional<Json> cases;
        QString error;
    };
    bool unreadable = false;
    if (stored) {
        // The lambda owns copies of the text and the shop id and does not touch the store, which
        // may change or vanish on the main thread meanwhile.
        Decoded decoded =
            co_await platform::onWorker<Decoded>([text = *stored, storeId]() -> Decoded {
                try {
                    return {casesOfShop(platform::jsonParse(text), storeId), {}};
                } catch (...) {
                    return {std::nullopt, platform::errorTypeName(std::current_exception())};
                }
            });
        if (!self || self->disposed_ || generation != self->generation_) co_return;
        if (decoded.cases) {
            self->cases_ = std::move(*decoded.cases);
        } else {
            platform::debugLog(QStringLiteral("support cases decode failed: ") + decoded.error);
            unreadable = true;
        }
    }
    if (unreadable) {
        self->message_ = readFailedMessage();
        const std::optional<QString> side =
            co_await keepDamagedText(*ctx, key, *stored, QStringLiteral("support cases"));
        if (!self || self->disposed_ || generation != self->generation_) co_return;
        // If the damaged text was copied aside, saving may replace it. If no copy could be made,
        // save refuses until the next load clears the flag.
        self->keepStored_ = !side.has_value();
    }

    self->loading_ = false;
    self->notify();
    // The keys are copied first because cases_ can change while the loop below is suspended, which
    // would invalidate an iterator into it.
    QStringList keys;
    for (auto it = self->cases_.begin(); it != self->cases_.end(); ++it)
        keys.append(platform::qstr(it.key()));
    // A long list hands the event loop back while its watches start.
    platform::LoopSlice slice;
    for (const QString& caseKey : keys) {
        self->watch(caseKey, generation);
        if (!slice.due()) continue;
        co_await platform::delay(ctx->timers(), 0);
        if (!self || self->disposed_ || generation != self->generation_) co_return;
        slice.restart();
    }
    co_await runRetry(self);
}

QCoro::Task<QString> SystemSupportStore::submit(SupportCaseInput input) {
    return runSubmit(QPointer<SystemSupportStore>(this), std::move(input));
}

QCoro::Task<QString> SystemSupportStore::runSubmit(QPointer<SystemSupportStore> self,
                                                   SupportCaseInput in) {
    if (!self || self->disposed_) throw platform::StateError(saveFailedMessage());
    EngineContext* ctx = self->ctx_;
    const QString storeId = self->storeId_;
    // The cloud and demo checks come before validation, so a shop that may not connect gets that
    // error even when the input is wrong too.
    co_await ctx->get<LocalShopCloudScope>().requireCloud(storeId);
    DemoShop::requireExternalConnection(storeId);
    if (!self || self->disposed_) throw platform::StateError(saveFailedMessage());

    // Title and detail are trimmed before they are measured: a title of 118 characters with 4
    // spaces around it passes the limit of 120, and one made of spaces counts as empty.
    const QString title = in.title.trimmed();
    const QString detail = in.detail.trimmed();
    const bool valid = storeId.size() >= kStoreIdMin && storeId.size() <= kStoreIdMax &&
                       !title.isEmpty() && title.size() <= kTitleMax && !detail.isEmpty() &&
                       detail.size() <= kDetailMax && categoryKeys().contains(in.category) &&
                       in.contact.size() <= kContactMax && in.storeName.size() <= kStoreNameMax;
    if (!valid) throw platform::ArgumentError(invalidCaseMessage());

    const QString key = newSupportKey();
    const Json now = platform::jsonText(ctx->clock().nowUtc().toIso());
    Json record = Json::object();
    record["storeId"] = platform::jsonText(storeId);
    record["storeName"] = platform::jsonText(in.storeName);
    record["title"] = platform::jsonText(title);
    record["detail"] = platform::jsonText(detail);
    record["category"] = platform::jsonText(in.category);
    record["contact"] = platform::jsonText(in.contact.trimmed());
    record["platform"] = platform::jsonText(in.platform);
    record["version"] = platform::jsonText(QStringLiteral("v") + QLatin1String(settings::kVersion));
    record["status"] = "open";
    record["adminReply"] = "";
    record["history"] = Json::array();
    record["createdAt"] = now;
    record["updatedAt"] = now;
    // Stored with the first save, so if the program ends before the upload, the next load finds
    // the mark and sends the case.
    record["pending"] = true;

    const std::string id = key.toStdString();
    const int generation = self->generation_;
    // Listed before saving because save writes out cases_ itself. A failure takes the entry back,
    // unless a newer load has already replaced the list.
    self->cases_[id] = record;
    std::exception_ptr failure;
    try {
        co_await self->save();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (self && generation == self->generation_) self->cases_.erase(id);
        // Nothing is sent after a failed local write, as the case could then exist in the cloud
        // under a key the device did not keep.
        std::rethrow_exception(failure);
    }
    if (!self) co_return key;
    self->notify();
    // The watch may start before the document exists, since its callback ignores an absent
    // document. Once the case is created, the same watch delivers it.
    self->watch(key, self->generation_);
    // A failed upload is caught in runSend, so the caller still receives the key; the message
    // tells of the failure.
    co_await runSend(self, key);
    co_return key;
}

QCoro::Task<void> SystemSupportStore::retryPending() {
    return runRetry(QPointer<SystemSupportStore>(this));
}

QCoro::Task<void> SystemSupportStore::runRetry(QPointer<SystemSupportStore> self) {
    if (!self) co_return;
    // Works on a copy of the keys, as the list can change during each send. A key no longer
    // listed, or no longer pending, is skipped by runSend.
    QStringList keys;
    for (auto it = self->cases_.begin(); it != self->cases_.end(); ++it)
        keys.append(platform::qstr(it.key()));
    for (const QString& key : keys) {
        if (!self || self->disposed_) co_return;
        co_await runSend(self, key);
    }
}

QCoro::Task<void> SystemSupportStore::runSend(QPointer<SystemSupportStore> self, QString key) {
    if (!self || self->disposed_) co_return;
    EngineContext* ctx = self->ctx_;
    const QString storeId = self->storeId_;
    if (DemoShop::isDemo(storeId)) co_return;
    const bool deviceOnly = co_await ctx->get<LocalShopCloudScope>().isDeviceOnly(storeId);
    // A load may have switched shops during the wait, and a case must not be sent on the strength
    // of the former shop's answer.
    if (!self || self->disposed_ || deviceOnly || storeId != self->storeId_) co_return;
    const std::string id = key.toStdString();
    const auto found = self->cases_.find(id);
    if (found == self->cases_.end()) co_return;
    const auto pending = found->find("pending");
    if (pending == found->end() || *pending != true) co_return;
    const int generation = self->generation_;

    // Copied before the next wait, after which the iterator may no longer be valid. The pending
    // mark is a note for the device only and is not uploaded.
    Json data = *found;
    data.erase("pending");
    const SupportCloud cloud = self->cloud_;
    platform::Timers& timers = ctx->timers();
    std::optional<CloudMap> back;
    bool failed = false;
    try {
        // The two limits add up to 20 seconds for one case. If the create went through but its
        // answer came too late, the case stays pending, and the next try finds the document,
        // writes nothing and reads it back.
        co_await platform::withTimeout(timers, cloud.create(key, data), kCreateTimeoutMs);
        back = co_await platform::withTimeout(timers, cloud.read(key), kReadBackTimeoutMs);
    } catch (...) {
        logFailure("support case send", std::current_exception());
        failed = true;
    }
    if (!self || self->disposed_ || generation != self->generation_) co_return;
    if (!failed) {
        // Only a document read back under this shop's id clears the pending mark; an absent or
        // foreign one leaves the record as it was.
        if (back && storeIdOf(*back) == storeId) {
            self->cases_[id] = deviceCopy(*back);
            self->message_.reset();
            try {
                // If this write fails, the stored text can still say pending. The next load then
                // sends the case again, which create turns into a mere check.
                co_await self->save();
            } catch (...) {
                logFailure("support case save", std::current_exception());
                failed = true;
            }
        } else {
            platform::debugLog(QStringLiteral("support case send failed: missing case"));
            failed = true;
        }
    }
    if (!self) co_return;
    if (failed && generation == self->generation_) self->message_ = sendFailedMessage();
    self->notify();
}

QCoro::Task<void> SystemSupportStore::track(QString key) {
    return runTrack(QPointer<SystemSupportStore>(this), std::move(key));
}

QCoro::Task<void> SystemSupportStore::runTrack(QPointer<SystemSupportStore> self, QString key) {
    if (!self || self->disposed_) co_return;
    EngineContext* ctx = self->ctx_;
    const QString storeId = self->storeId_;
    co_await ctx->get<LocalShopCloudScope>().requireCloud(storeId);
    DemoShop::requireExternalConnection(storeId);
    const QString trimmed = key.trimmed();
    // Upper-case digits are refused, not converted; only surrounding spaces are forgiven.
    if (!validSupportKey(trimmed)) throw platform::ArgumentError(invalidKeyMessage());
    if (!self || self->disposed_) co_return;
    const int generation = self->generation_;
    const SupportCloud cloud = self->cloud_;
    const std::optional<CloudMap> doc =
        co_await platform::withTimeout(ctx->timers(), cloud.read(trimmed), kTrackTimeoutMs);
    if (!self || self->disposed_ || generation != self->generation_) co_return;
    // An unknown key and a key of another shop give the same answer, so the message does not
    // reveal that a foreign case exists.
    if (!doc || storeIdOf(*doc) != storeId) throw platform::StateError(notFoundMessage());
    // Replaces an entry already listed under this key, even a pending one, since the document has
    // just been read from the server.
    self->cases_[trimmed.toStdString()] = deviceCopy(*doc);
    co_await self->save();
    if (!self || self->disposed_ || generation != self->generation_) co_return;
    self->watch(trimmed, generation);
    self->notify();
}

// The generation is fixed when the watch starts, so its callbacks fall silent after the next load
// or dispose.
void SystemSupportStore::watch(const QString& key, int generation) {
    if (disposed_ || DemoShop::isDemo(storeId_)) return;
    const SupportCloud cloud = cloud_;
    // Holds copies of the cloud access and the key and no pointer to the store, so it can be
    // called without regard to the store's lifetime.
    LocalShopCloudScope::Opener<std::optional<CloudMap>> open =
        [cloud, key](std::function<void(const std::optional<CloudMap>&)> onValue,
                     platform::CloudErrorListener onError) {
            return cloud.watch(key, std::move(onValue), std::move(onError));
        };
    QPointer<SystemSupportStore> self(this);
    auto onValue = [self, key, generation](const std::optional<CloudMap>& value) {
        if (!self || self->disposed_ || generation != self->generation_ || !value ||
            storeIdOf(*value) != self->storeId_)
            return;
        // The listener cannot wait for the write, so it runs on its own. A failed save is caught
        // in storeWatched and does not get lost here.
        platform::detach(storeWatched(self, generation, key, *value),
                         QStringLiteral("support case watch"));
    };
    auto onError = [self, generation](std::exception_ptr error) {
        logFailure("support case watch", error);
        if (!self || generation != self->generation_) return;
        self->message_ = watchFailedMessage();
        self->notify();
    };
    // Inserting under a key that is already present drops the former watch, so tracking the same
    // case twice leaves one subscription.
    watches_.insert(key, ctx_->get<LocalShopCloudScope>().watchCloud<std::optional<CloudMap>>(
                             storeId_, std::move(open), std::move(onValue), std::move(onError)));
}

// Relies on the caller's check of self: a QCoro task runs at once up to its first wait, so the
// store still exists when the list is changed. A pending case that arrives this way also loses its
// mark, and later retries skip it.
QCoro::Task<void> SystemSupportStore::storeWatched(QPointer<SystemSupportStore> self,
                                                   int generation, QString key, CloudMap value) {
    self->cases_[key.toStdString()] = deviceCopy(value);
    try {
        co_await self->save();
    } catch (...) {
        logFailure("support case watch save", std::current_exception());
        if (self && generation == self->generation_) self->message_ = watchSaveFailedMessage();
    }
    if (self) self->notify();
}

}  // namespace korvanta
