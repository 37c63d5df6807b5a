/*
 * Decides whether the signed-in Google user may open a given shop, and answers a proof or throws a
 * coded refusal. Both entry points normalise the store id, pass the cloud gate and capture the
 * identity, then share one authority check that reads the two documents and judges them. The
 * outside world is reached through three replaceable operations, which the cloud factory binds to
 * the engine. Checks run from general to specific, and the first one that fails decides the code
 * the caller sees.
 */
#include "app/services/auth/verified_shop_recovery.h"

#include <QRegularExpression>

#include "app/core/cloud_bootstrap.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/domain/store_id.h"
#include "platform/async/async.h"
#include "platform/auth/auth_types.h"
#include "platform/cloud/cloud_database.h"
#include "platform/json/json.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::CloudMap;
using platform::CloudValue;
using platform::Json;
using Code = VerifiedShopRecoveryCode;
namespace json = platform::json;

// Held by shared pointer and copied into each running coroutine, so an operation in flight
// survives the destruction of its VerifiedShopRecovery. The clock and timers are borrowed and must
// outlive it.
struct VerifiedShopRecovery::Core {
    const platform::Clock* clock = nullptr;
    platform::Timers* timers = nullptr;
    Operations ops;
};

namespace {

using CorePtr = std::shared_ptr<VerifiedShopRecovery::Core>;

[[noreturn]] void refuse(Code code) { throw VerifiedShopRecoveryException(code); }

const QString kDisabledConfirmed = QStringLiteral("disabled_confirmed");

// Demands both the type and the exact text: a missing field, a number or a different letter case
// all fail. Nothing is trimmed.
bool isText(const CloudValue* v, const QString& expected) {
    return v && v->isText() && v->toText() == expected;
}
bool isTrue(const CloudValue* v) { return v && v->isBool() && v->toBool(); }

// Fixes the identity that later checks compare against. An absent or unverified user is "not
// ready"; a verified user with another uid is "changed".
VerifiedShopRecoveryIdentity captureIdentity(const CorePtr& core, const QString& ownerUid) {
    const std::optional<VerifiedShopRecoveryIdentity> identity = core->ops.readIdentity();
    if (ownerUid.isEmpty() || !identity || !identity->isVerifiedGoogle())
        refuse(Code::identityNotReady);
    if (identity->uid != ownerUid) refuse(Code::identityChanged);
    return *identity;
}

// Compares the normalised e-mail, so a mere change of letter case does not refuse. Unlinking
// Google or losing e-mail verification does, even when the uid is the same.
void assertIdentity(const CorePtr& core, const VerifiedShopRecoveryIdentity& captured) {
    const std::optional<VerifiedShopRecoveryIdentity> now = core->ops.readIdentity();
    if (!now || !now->isVerifiedGoogle() || now->uid != captured.uid ||
        now->normalizedGoogleEmail() != captured.normalizedGoogleEmail())
        refuse(Code::identityChanged);
}

void verifyRecoveryPolicy(const CorePtr& core, const CloudMap& access) {
    // When the newer field exists it alone decides. A malformed or disabled one refuses and never
    // falls back to the older fields below.
    if (const CloudValue* login = access.find(QStringLiteral("googleOwnerLogin"))) {
        if (!login->isMap()) refuse(Code::policyNotReady);
        const CloudMap& form = login->toMap();
        // The size check makes the map exact: one extra key beside the two expected ones refuses,
        // so a new field in this map needs a change here first.
        if (form.size() != 2 || !isTrue(form.find(QStringLiteral("enabled"))) ||
            !isText(form.find(QStringLiteral("totpPolicy")), kDisabledConfirmed))
            refuse(Code::policyNotReady);
        return;
    }
    if (!isTrue(access.find(QStringLiteral("googleRecoveryEnabled"))) ||
        !isText(access.find(QStringLiteral("googleRecoveryTotpPolicy")), kDisabledConfirmed))
        refuse(Code::policyNotReady);
    const CloudValue* expires = access.find(QStringLiteral("googleRecoveryExpiresAt"));
    if (!expires || !expires->isTimestamp()) refuse(Code::policyNotReady);
    const platform::DateTime now = core->clock->nowUtc();
    const platform::DateTime end = expires->toTimestamp();
    // The end must lie after now and at most 1800 seconds ahead. At 12:00:00 an end of 12:30:00
    // passes, while 12:30:01 and 12:00:00 itself are refused.
    if (!(end > now) || end > now.addSecs(VerifiedShopRecovery::kMaxRecoveryWindowSec))
        refuse(Code::policyNotReady);
}

// Ownership is checked before the disabled flag and the policy, so an account that does not own
// the shop gets ownerMismatch and learns nothing of the shop's state.
void verifyAccessDocument(const CorePtr& core, const std::optional<CloudMap>& access,
                          const QString& storeId, const VerifiedShopRecoveryIdentity& identity) {
    if (!access) refuse(Code::ownerNotFound);
    if (!isText(access->find(QStringLiteral("ownerUid")), identity.uid))
        refuse(Code::ownerMismatch);
    // The field may be absent, but when present it must match the id that was asked for.
    if (const CloudValue* store = access->find(QStringLiteral("storeId"));
        store && !isText(store, storeId))
        refuse(Code::ownerMismatch);
    // Only an absent field or a real false lets the shop through. The text "false" is not a bool
    // and counts as disabled.
    if (const CloudValue* disabled = access->find(QStringLiteral("disabled"));
        disabled && (!disabled->isBool() || disabled->toBool()))
        refuse(Code::accessDisabled);
    verifyRecoveryPolicy(core, *access);
}

// Unlike the access document, each failure here, a missing document included, gives
// policyNotReady.
void verifyTestEnrollment(const std::optional<CloudMap>& enrollment, const QString& storeId,
                          const VerifiedShopRecoveryIdentity& identity) {
    if (!enrollment || !isTrue(enrollment->find(QStringLiteral("enabled"))) ||
        !isText(enrollment->find(QStringLiteral("ownerUid")), identity.uid))
        refuse(Code::policyNotReady);
    if (const CloudValue* store = enrollment->find(QStringLiteral("storeId"));
        store && !isText(store, storeId))
        refuse(Code::policyNotReady);
}

// Takes its arguments by value because they must stay alive in the coroutine across the waits.
// Returning normally means that every check passed.
QCoro::Task<void> verifyAuthority(CorePtr core, QString storeId,
                                  VerifiedShopRecoveryIdentity identity) {
    // Outside the try block, so a refusal by the gate reaches the caller with its own error.
    co_await core->ops.requireCloud(storeId);
    assertIdentity(core, identity);
    VerifiedShopRecoveryDocuments docs;
    bool readFailed = false;
    try {
        // This timeout bounds whatever readDocuments is bound to, independently of the limit the
        // cloud binding gives its transaction.
        docs = co_await platform::withTimeout(*core->timers, core->ops.readDocuments(storeId),
                                              VerifiedShopRecovery::kReadTimeoutMs);
        // The gate is asked again because the shop's scope may have changed during the read. A
        // refusal at this point is reported as accessUnavailable, as it falls inside the try
        // block.
        co_await core->ops.requireCloud(storeId);
    } catch (...) {
        // Logs the error's type name only, without its message.
        platform::debugLog(QStringLiteral("shop recovery documents read failed (%1)")
                               .arg(platform::errorTypeName(std::current_exception())));
        readFailed = true;
    }
    if (readFailed) {
        // A changed identity wins over the read failure.
        assertIdentity(core, identity);
        refuse(Code::accessUnavailable);
    }
    // Must come after the last wait and before the documents are judged, so that they are held
    // against the user who is signed in now.
    assertIdentity(core, identity);
    verifyAccessDocument(core, docs.access, storeId, identity);
    verifyTestEnrollment(docs.testEnrollment, storeId, identity);
}

QCoro::Task<VerifiedShopRecoveryProof> recoverOp(CorePtr core, QString ownerUid,
                                                 QString storeIdText) {
    // Throws invalidStoreId before any cloud call, so malformed text never reaches the gate or a
    // document path.
    const QString storeId = VerifiedShopRecovery::normalizeStoreId(storeIdText);
    co_await core->ops.requireCloud(storeId);
    // Captured after the gate's wait, so that a user change during that wait is caught by the uid
    // comparison.
    const VerifiedShopRecoveryIdentity identity = captureIdentity(core, ownerUid);
    co_await verifyAuthority(core, storeId, identity);
    co_return VerifiedShopRecoveryProof{storeId, identity.uid, identity.normalizedGoogleEmail(),
                                        std::nullopt};
}

QCoro::Task<VerifiedShopRecoveryProof> revalidateOp(CorePtr core, VerifiedShopRecoveryProof proof) {
    // A proof read back from storage names its store only as text: it must
    // still be a valid owner id before it goes into a document path.
    if (VerifiedShopRecovery::normalizeStoreId(proof.storeId) != proof.storeId)
        refuse(Code::invalidStoreId);
    co_await core->ops.requireCloud(proof.storeId);
    const VerifiedShopRecoveryIdentity identity = captureIdentity(core, proof.ownerUid);
    // captureIdentity compares only the uid, so the e-mail needs its own check. The proof's e-mail
    // is compared as it stands and must already be trimmed and lower case.
    if (identity.normalizedGoogleEmail() != proof.googleEmail) refuse(Code::identityChanged);
    co_await verifyAuthority(core, proof.storeId, identity);
    // The shop name is carried over from the old proof; it is not checked against the cloud.
    co_return VerifiedShopRecoveryProof{proof.storeId, identity.uid,
                                        identity.normalizedGoogleEmail(), proof.shopName};
}

// ---- bindings to the engine's cloud client ---------------------------------

QCoro::Task<VerifiedShopRecoveryDocuments> readBoth(platform::CloudTransaction& tx,
                                                    std::shared_ptr<platform::CloudDatabase> db,
                                                    QString storeId) {
    VerifiedShopRecoveryDocuments docs;
    const platform::CloudDocumentSnapshot access = co_await tx.get(
        db->collection(QLatin1String(VerifiedShopRecovery::kAccessCollection)).doc(storeId));
    const platform::CloudDocumentSnapshot enrollment = co_await tx.get(
        db->collection(QLatin1String(VerifiedShopRecovery::kTestEnrollmentCollection))
            .doc(storeId));
    // A missing document stays empty instead of failing the read. The checks then turn it into
    // ownerNotFound for access, or policyNotReady for the enrolment.
    if (access.exists) docs.access = access.data;
    if (enrollment.exists) docs.testEnrollment = enrollment.data;
    co_return docs;
}

QCoro::Task<VerifiedShopRecoveryDocuments> readDocumentsOf(platform::EngineContext* ctx,
                                                           QString storeId) {
    // With no running client this throws a StateError, which verifyAuthority turns into
    // accessUnavailable.
    CloudClient* client = cloudClient(*ctx);
    if (!client || !client->database)
        throw platform::StateError(QStringLiteral("cloud client is not running"));
    // Its own shared pointer keeps the database alive during the transaction, even if the client
    // goes away meanwhile.
    std::shared_ptr<platform::CloudDatabase> db = client->database;
    platform::CloudTransactionOptions options;
    options.maxAttempts = VerifiedShopRecovery::kReadAttempts;
    options.timeoutMs = VerifiedShopRecovery::kReadTimeoutMs;
    // Each call of the lambda starts a fresh readBoth with its own empty result, so a retried
    // attempt cannot mix its documents with those of an earlier one.
    co_return co_await db->runTransaction(
        [db, storeId](platform::CloudTransaction& tx) { return readBoth(tx, db, storeId); },
        options);
}

QCoro::Task<void> requireCloudOf(platform::EngineContext* ctx, QString storeId) {
    co_await ctx->get<LocalShopCloudScope>().requireCloud(storeId);
}

}  // namespace

QString verifiedShopRecoveryMessage(VerifiedShopRecoveryCode code) {
    // Several codes share one text on purpose of the grouping below: a missing shop and a wrong
    // owner read the same to the user. With no default label, the empty text after the switch is
    // reached only by a value outside the enum.
    switch (code) {
        case Code::invalidStoreId:
            return QStringLiteral("กรอกรหัสร้านมือถือ 10 หลักให้ถูกต้อง");
        case Code::identityNotReady:
        case Code::identityChanged:
            return QStringLiteral("กรุณาเข้า Google ของเจ้าของร้านอีกครั้ง");
        case Code::accessUnavailable:
            return QStringLiteral("ตรวจสิทธิ์ร้านไม่ได้ กรุณาตรวจอินเทอร์เน็ตแล้วลองใหม่");
        case Code::ownerNotFound:
        case Code::ownerMismatch:
            return QStringLiteral("ไม่พบสิทธิ์เจ้าของร้านสำหรับ Google นี้ กรุณาตรวจรหัสร้านและบัญชี Google");
        case Code::accessDisabled:
            return QStringLiteral("ร้านนี้ระงับการเข้าถึง กรุณาติดต่อผู้ดูแล");
        case Code::policyNotReady:
            return QStringLiteral(
                "ร้านนี้ยังไม่พร้อมเข้าจากเครื่องใหม่ กรุณาติดต่อผู้ดูแลเพื่อตรวจสิทธิ์ Google และนโยบายการเข้าสู่ระบบ");
    }
    return {};
}

// The error's message is the code name, not text for the user; that comes from
// verifiedShopRecoveryMessage.
VerifiedShopRecoveryException::VerifiedShopRecoveryException(VerifiedShopRecoveryCode code)
    : platform::Error(QLatin1String(json::enumName(code, kVerifiedShopRecoveryCodeNames))),
      code_(code) {}

QString VerifiedShopRecoveryException::codeName() const {
    return QLatin1String(json::enumName(code_, kVerifiedShopRecoveryCodeNames));
}

QString VerifiedShopRecoveryException::toString() const {
    return QStringLiteral("VerifiedShopRecoveryException(") + codeName() + QLatin1Char(')');
}

Json VerifiedShopRecoveryProof::toJson() const {
    Json j{{"storeId", platform::jsonText(storeId)},
           {"ownerUid", platform::jsonText(ownerUid)},
           {"googleEmail", platform::jsonText(googleEmail)}};
    // An absent name is written as an explicit null, so the key is present in both cases.
    j["shopName"] = shopName ? platform::jsonText(*shopName) : Json(nullptr);
    return j;
}

// Does not judge the values it reads. A restored proof has to go through revalidate, which checks
// the store id, the identity and the documents again.
VerifiedShopRecoveryProof VerifiedShopRecoveryProof::fromJson(const Json& j) {
    VerifiedShopRecoveryProof p;
    p.storeId = json::requireText(j, "storeId");
    p.ownerUid = json::requireText(j, "ownerUid");
    p.googleEmail = json::requireText(j, "googleEmail");
    p.shopName = json::optText(j, "shopName");
    return p;
}

VerifiedShopRecovery::VerifiedShopRecovery(const platform::Clock& clock, platform::Timers& timers,
                                           Operations operations)
    : core_(std::make_shared<Core>()) {
    core_->clock = &clock;
    core_->timers = &timers;
    core_->ops = std::move(operations);
}

std::shared_ptr<VerifiedShopRecovery> VerifiedShopRecovery::cloud(platform::EngineContext& ctx) {
    // The operations below capture this raw pointer, so the engine context must outlive the
    // returned object and its running operations.
    platform::EngineContext* engine = &ctx;
    Operations ops;
    ops.readIdentity = [engine]() -> std::optional<VerifiedShopRecoveryIdentity> {
        CloudClient* client = cloudClient(*engine);
        // No client, no auth and no user all look the same to the checks: identityNotReady at
        // capture, identityChanged on a later comparison.
        if (!client || !client->auth) return std::nullopt;
        const std::optional<platform::AuthUser> user = client->auth->currentUser();
        if (!user) return std::nullopt;
        return VerifiedShopRecoveryIdentity{
            user->uid, user->email, user->hasProvider(QLatin1String(platform::kGoogleProviderId)),
            user->emailVerified};
    };
    ops.readDocuments = [engine](QString storeId) {
        return readDocumentsOf(engine, std::move(storeId));
    };
    ops.requireCloud = [engine](QString storeId) {
        return requireCloudOf(engine, std::move(storeId));
    };
    return std::make_shared<VerifiedShopRecovery>(ctx.clock(), ctx.timers(), std::move(ops));
}

QString VerifiedShopRecovery::normalizeStoreId(const QString& text) {
    const std::optional<StoreId> id = StoreId::parseStrict(text);
    // The demo shop is refused with the same code as malformed text, though its id may parse.
    if (!id || DemoShop::isDemo(id->text())) refuse(Code::invalidStoreId);
    return id->text();
}

QCoro::Task<VerifiedShopRecoveryProof> VerifiedShopRecovery::recover(QString ownerUid,
                                                                     QString storeIdText) {
    // Passes a copy of the shared core rather than this, so the caller need not keep the service
    // alive while the task runs.
    return recoverOp(core_, std::move(ownerUid), std::move(storeIdText));
}

QCoro::Task<VerifiedShopRecoveryProof> VerifiedShopRecovery::revalidate(
    VerifiedShopRecoveryProof proof) {
    return revalidateOp(core_, std::move(proof));
}

}  // namespace korvanta
