/*
 * Runs the cloud password operations of a shop: each one checks the shop id, sends a callable
 * request, validates the reply strictly and confirms that the signed-in user did not change while
 * it waited. Public methods forward to coroutines that share one Core, which holds the bindings to
 * the outside, a generation counter and a serial chain. Sign-in, security update and recovery end
 * in a custom token, which is accepted on the chain and then verified by a second request before a
 * session is returned. The same chain carries the clearing of an old shop identity, so two
 * identity changes do not interleave. Failures are reported as ShopPasswordAuthException reasons.
 */
#include "app/services/auth/shop_password_auth_service.h"

#include <QRegularExpression>

#include "app/core/cloud_bootstrap.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/domain/build_settings.h"
#include "platform/auth/auth_types.h"
#include "platform/crypto/crypto.h"
#include "platform/errors/errors.h"
#include "platform/functions/callable_functions.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::Json;
using Ex = ShopPasswordAuthException;

// Held by shared_ptr and copied into each operation, so a pending coroutine keeps it alive even
// when the service object has gone.
struct ShopPasswordAuthService::Core {
    // Not owned; it has to outlive the operations that use it for a timeout.
    platform::Timers* timers = nullptr;
    ShopPasswordAuthBindings b;
    // Raised by sign-in, security update, recovery and legacy preparation. Each keeps the value it
    // got and gives up once the counter has moved on: if one sign-in holds 1 and a second raises
    // the counter to 2, the first finds 2 != 1 when its reply arrives and fails as superseded.
    // Enrolment, verification and the enrolled query leave it alone.
    int generation = 0;
    // Jobs that replace or clear the signed-in user run here one after another. A job may have
    // waited in the queue, so it must recheck its preconditions when it starts.
    platform::SerialChain chain;
};

namespace {

using CorePtr = std::shared_ptr<ShopPasswordAuthService::Core>;

[[noreturn]] void fail(const char* reason) { throw Ex(QLatin1String(reason)); }

// The caught error's type only: these errors may carry tokens.
void logCaught(const QString& what) {
    // Has to be called from inside a catch handler: std::current_exception() is null elsewhere,
    // and the type name would be lost.
    platform::debugLog(
        what +
        QStringLiteral(" failed (%1)").arg(platform::errorTypeName(std::current_exception())));
}

bool matchesMobile(const QString& id) {
    // Ten digits in all: 0, then 6 to 9, then eight more. 0800000000 matches, 0200000000 does not.
    // The pattern is anchored, so a longer text that merely contains such a number is refused.
    static const QRegularExpression re(
        QRegularExpression::anchoredPattern(QStringLiteral("0[6-9][0-9]{8}")));
    return re.match(id).hasMatch();
}

// Before every operation: a Thai mobile owner id that is neither the
// partner shop nor the demo shop.
void requireStore(const QString& storeId) {
    // The same reason is used for a bad id as for a bad reply, so callers cannot tell the two
    // apart by it.
    if (!matchesMobile(storeId) || storeId == QLatin1String(settings::kPartnerStoreId) ||
        DemoShop::isDemo(storeId))
        fail(Ex::kInvalidResponse);
}

// A check that was not set counts as passed; only a callable that answers false fails.
bool checkFails(const ShopPasswordCheck& check) { return check && !check(); }

// ---- reply validation ------------------------------------------------------

const Json* member(const Json& map, const char* key) {
    // The pointer refers into the given map, so it is valid only while that map lives unchanged.
    // Null stands for a missing key, and the reply readers below turn that into an invalid
    // response.
    auto it = map.find(key);
    return it == map.end() ? nullptr : &*it;
}

// Answers a copy, so the result does not depend on the lifetime of the reply it was taken from.
Json replyMap(const Json* value) {
    if (!value || !value->is_object()) fail(Ex::kInvalidResponse);
    return *value;
}

QString replyText(const Json* value) {
    if (!value || !value->is_string()) fail(Ex::kInvalidResponse);
    const QString text = QString::fromStdString(value->get<std::string>());
    // Text with surrounding blanks is refused rather than trimmed, so what passes here can be
    // compared and stored exactly as it was received. The length is counted in UTF-16 units.
    if (text.isEmpty() || text != text.trimmed() ||
        text.size() > ShopPasswordAuthService::kMaxTextLength)
        fail(Ex::kInvalidResponse);
    return text;
}

bool replyBool(const Json* value) {
    if (!value || !value->is_boolean()) fail(Ex::kInvalidResponse);
    return value->get<bool>();
}

void requireSameStore(const Json& reply, const QString& storeId) {
    // Ties the reply to the request: an answer about another shop must not be taken as this shop's
    // session.
    if (replyText(member(reply, "storeId")) != storeId) fail(Ex::kInvalidResponse);
}

ShopPasswordLoginMode replyLoginMode(const Json& reply) {
    const Json* v = member(reply, "loginMode");
    // A reply without the key means passwordPin. A key that is present but not a string, or holds
    // an unknown name, falls through to the failure below instead of taking this default.
    if (!v) return ShopPasswordLoginMode::passwordPin;
    if (v->is_string()) {
        const std::string& s = v->get_ref<const std::string&>();
        for (const auto& [mode, name] : kShopPasswordLoginModeNames)
            if (s == name) return mode;
    }
    fail(Ex::kInvalidResponse);
}

// Builds a session from a reply and fails on the first missing or malformed field, so a
// half-filled session is not returned. It is used both for the reply that brings a token and for
// the later verification reply, which lets the two be compared field by field.
ShopPasswordSession replySession(const Json& reply, const QString& storeId) {
    requireSameStore(reply, storeId);
    const Json profile = replyMap(member(reply, "profile"));
    const Json staff = replyMap(member(reply, "ownerStaff"));
    ShopPasswordSession s;
    s.storeId = storeId;
    s.principalUid = replyText(member(reply, "principalUid"));
    s.credentialVersion = replyText(member(reply, "credentialVersion"));
    s.totpEnabled = replyBool(member(reply, "totpEnabled"));
    s.shopName = replyText(member(profile, "shopName"));
    s.ownerName = replyText(member(profile, "ownerName"));
    s.ownerStaffId = replyText(member(staff, "id"));
    s.ownerStaffName = replyText(member(staff, "name"));
    s.loginMode = replyLoginMode(reply);
    return s;
}

// A factor request must hold exactly its three keys and one of the three
// factor lists, in this order.
[[noreturn]] void requireAdditionalFactors(const Json& reply, const QString& storeId) {
    // With the size fixed at three and all three names present, no extra key can be there.
    if (reply.size() != 3 || !member(reply, "status") || !member(reply, "storeId") ||
        !member(reply, "requiredFactors"))
        fail(Ex::kInvalidResponse);
    requireSameStore(reply, storeId);
    const Json* factors = member(reply, "requiredFactors");
    if (!factors->is_array()) fail(Ex::kInvalidResponse);
    QStringList list;
    for (const Json& f : *factors) {
        if (!f.is_string()) fail(Ex::kInvalidResponse);
        list.append(QString::fromStdString(f.get<std::string>()));
    }
    const QString pin = QStringLiteral("owner_pin");
    const QString totp = QStringLiteral("totp");
    // The comparison covers order and count, so [totp, owner_pin] and [owner_pin, owner_pin] are
    // both refused, as is an empty list.
    if (list != QStringList{pin} && list != QStringList{totp} && list != QStringList{pin, totp})
        fail(Ex::kInvalidResponse);
    // A valid factor request leaves as an exception too, so the caller can ask for the named
    // factors and sign in again with them.
    throw ShopPasswordFactorsRequired(storeId, list.contains(pin), list.contains(totp));
}

// ---- calls -----------------------------------------------------------------

QCoro::Task<Json> request(CorePtr core, QString name, Json data) {
    // Read before the data is moved into the call, because the id is needed again afterwards.
    std::optional<QString> storeId;
    if (const Json* s = member(data, "storeId"); s && s->is_string())
        storeId = QString::fromStdString(s->get<std::string>());
    bool mayHaveCompleted = false;
    try {
        // The shop's cloud gate is passed both before and after the call. The shop's scope may
        // change while the call is under way, and a throw from the second gate discards the reply.
        if (storeId) co_await core->b.requireCloud(*storeId);
        Json result = co_await core->b.call(name, std::move(data));
        if (storeId) co_await core->b.requireCloud(*storeId);
        co_return result;
    } catch (const Ex&) {
        // Exceptions of the service's own kind keep their reason; the handlers below would reduce
        // it to a plain rejection.
        throw;
    } catch (const platform::CallableError& e) {
        // This one reason must reach the caller: the change may already be in force on the server,
        // so it cannot be treated as a refusal that left everything as it was. Other callable
        // errors become kRejected.
        mayHaveCompleted = e.reason() == QLatin1String(Ex::kSecurityUpdateMayHaveCompleted);
    } catch (...) {
        logCaught(QStringLiteral("shop password call ") + name);
    }
    fail(mayHaveCompleted ? Ex::kSecurityUpdateMayHaveCompleted : Ex::kRejected);
}

// Ends a uid stream when the frame that opened it ends.
struct UidWatch {
    // Called by the destructor, so the stream ends on a normal return and on a throw alike.
    std::function<void()> stop;
    ~UidWatch() {
        if (stop) stop();
    }
};

// Shared between the uid listener and the coroutine, hence held by shared_ptr: a late callback
// still finds valid memory.
struct AcceptMarks {
    bool principalSeen = false;
    bool interference = false;
};

// Asks the server to confirm the session of the user signed in now. It succeeds only if that user
// is the principal named in the reply, so during token acceptance it has to run after the sign-in.
QCoro::Task<ShopPasswordSession> verifySessionOp(CorePtr core, QString credentialVersion,
                                                 QString storeId) {
    requireStore(storeId);
    const QString actor = core->b.currentUid();
    if (actor.isEmpty()) fail(Ex::kActorChanged);
    Json data{{"storeId", platform::jsonText(storeId)},
              {"credentialVersion", platform::jsonText(credentialVersion)}};
    const Json raw =
        co_await request(core, QStringLiteral("verifyShopPasswordSession"), std::move(data));
    const ShopPasswordSession session = replySession(replyMap(&raw), storeId);
    // The uid is read again because it may have changed during the request. The version must also
    // match, or the reply would describe credentials other than those asked about.
    if (core->b.currentUid() != actor || session.principalUid != actor ||
        session.credentialVersion != credentialVersion)
        fail(Ex::kActorChanged);
    co_return session;
}

// Signs in with the token and answers a session only when everything still holds afterwards. A
// failure inside the sign-in or the verification, whatever its own reason, ends as kRejected after
// the clean-up.
QCoro::Task<ShopPasswordSession> acceptOnChain(CorePtr core, ShopPasswordSession first,
                                               QString token, QString storeId, int g,
                                               ShopPasswordCheck check, QString actor) {
    // Time may have passed in the queue, so the conditions of the request are checked again before
    // the signed-in user is touched.
    if (core->generation != g || checkFails(check) || core->b.currentUid() != actor)
        fail(Ex::kSuperseded);
    const QString principal = first.principalUid;
    // Remembered because afterwards the uid alone cannot tell whether this token signed the
    // principal in or whether it was there already.
    const bool principalBefore = actor == principal;
    auto marks = std::make_shared<AcceptMarks>();
    UidWatch watch;
    // Watching starts before the sign-in, so a change that comes and goes between two reads of
    // currentUid is still noticed. Until the principal appears, reports of the earlier user are
    // expected and ignored. After that, any other uid counts as interference, even a return to the
    // earlier user. An error of the stream counts as interference as well.
    watch.stop = core->b.watchUid(
        [marks, principal, actor](const QString& uid) {
            if (uid == principal)
                marks->principalSeen = true;
            else if (!marks->principalSeen && uid == actor)
                return;
            else
                marks->interference = true;
        },
        [marks] { marks->interference = true; });

    // True once this token's sign-in has answered the principal; it stays false when the sign-in
    // throws or answers another uid or none.
    bool yielded = false;
    // The outcome is carried out of the try block because co_await is not allowed inside a catch
    // handler, and the sign-out below has to wait.
    std::optional<ShopPasswordSession> verified;
    try {
        const std::optional<QString> uid = co_await core->b.signInWithCustomToken(token);
        yielded = uid && *uid == principal;
        const bool signedIn = yielded && core->b.currentUid() == principal &&
                              !marks->interference && core->generation == g && !checkFails(check);
        if (signedIn) {
            ShopPasswordSession fresh =
                co_await verifySessionOp(core, first.credentialVersion, storeId);
            // The second request gave others time to act, so every condition is tested once more.
            // Second factor, login mode and owner staff id must equal the first reply. Shop and
            // owner names are not compared; the returned session carries the fresh ones.
            if (core->generation == g && !marks->interference && !checkFails(check) &&
                core->b.currentUid() == principal && fresh.totpEnabled == first.totpEnabled &&
                fresh.loginMode == first.loginMode && fresh.ownerStaffId == first.ownerStaffId)
                verified = std::move(fresh);
        }
    } catch (...) {
        logCaught(QStringLiteral("shop password token sign-in"));
    }
    if (verified) co_return *verified;
    // A token that signed the device in must not stay in charge after a
    // failed check; a principal that was signed in before and was not
    // re-yielded by this token is left alone.
    if (!(principalBefore && !yielded) && core->b.currentUid() == principal) {
        // A failed sign-out is logged but does not replace the result: the caller gets kRejected
        // either way.
        try {
            co_await core->b.signOut();
        } catch (...) {
            logCaught(QStringLiteral("shop password token sign-out"));
        }
    }
    fail(Ex::kRejected);
}

QCoro::Task<ShopPasswordSession> acceptToken(CorePtr core, Json reply, QString storeId, int g,
                                             ShopPasswordCheck check, QString actor) {
    // The session and the token are validated before queueing, so a malformed reply leaves the
    // signed-in user untouched.
    const ShopPasswordSession first = replySession(reply, storeId);
    const QString token = replyText(member(reply, "customToken"));
    // The lambda hands its captures on by value, so the coroutine owns its arguments and does not
    // depend on the lambda staying alive.
    co_return co_await core->chain.run([core, first, token, storeId, g, check, actor] {
        return acceptOnChain(core, first, token, storeId, g, check, actor);
    });
}

// Run after a request returns and before its reply is used. An actor may be empty here: a sign-in
// can start with nobody signed in, and then still nobody must be signed in.
void requireActor(const CorePtr& core, const QString& actor, const ShopPasswordCheck& check) {
    if (core->b.currentUid() != actor || checkFails(check)) fail(Ex::kActorChanged);
}

QCoro::Task<ShopPasswordSession> signInOp(CorePtr core, ShopPasswordCheck check, QString password,
                                          QString storeId, std::optional<QString> ownerPin,
                                          std::optional<QString> totpCode) {
    requireStore(storeId);
    // Raised before the first wait, so a newer operation overtakes this one from the moment it
    // starts.
    const int g = ++core->generation;
    const QString actor = core->b.currentUid();
    Json data{{"storeId", platform::jsonText(storeId)}, {"password", platform::jsonText(password)}};
    // An empty PIN or code is left out of the request, just like one that was not given.
    if (ownerPin && !ownerPin->isEmpty()) data["ownerPin"] = platform::jsonText(*ownerPin);
    if (totpCode && !totpCode->isEmpty()) data["totpCode"] = platform::jsonText(*totpCode);
    const Json raw = co_await request(core, QStringLiteral("signInShopPassword"), std::move(data));
    const Json reply = replyMap(&raw);
    requireActor(core, actor, check);
    if (core->generation != g) fail(Ex::kSuperseded);
    // This branch comes before the token is read, as a factor request has exactly three keys and
    // brings no customToken. Any other status is ignored, and the reply must then hold a full
    // session.
    if (const Json* status = member(reply, "status");
        status && status->is_string() &&
        status->get_ref<const std::string&>() == Ex::kAdditionalFactorsRequired)
        requireAdditionalFactors(reply, storeId);
    co_return co_await acceptToken(core, reply, storeId, g, check, actor);
}

QCoro::Task<bool> isEnrolledOp(CorePtr core, QString storeId) {
    requireStore(storeId);
    const bool deviceOnly = co_await core->b.isDeviceOnly(storeId);
    // A device-only shop is answered without a cloud request.
    if (deviceOnly) co_return false;
    Json data{{"storeId", platform::jsonText(storeId)}};
    const Json raw = co_await request(core, QStringLiteral("getShopPasswordMode"), std::move(data));
    const Json reply = replyMap(&raw);
    requireSameStore(reply, storeId);
    co_return replyBool(member(reply, "cloudPasswordEnabled"));
}

// Sets up the cloud password for the user already signed in. It accepts no token and does not
// raise the generation, so the signed-in user stays and a running sign-in is not superseded.
QCoro::Task<ShopPasswordEnrollment> enrollOp(CorePtr core, ShopPasswordCheck check,
                                             QString operationId, QString ownerPin,
                                             QString ownerStaffId, QString ownerStaffName,
                                             QString password, QString storeId,
                                             ShopPasswordTotp totp) {
    requireStore(storeId);
    const QString actor = core->b.currentUid();
    if (actor.isEmpty() || checkFails(check)) fail(Ex::kActorChanged);
    Json data{{"storeId", platform::jsonText(storeId)},
              {"password", platform::jsonText(password)},
              {"ownerPin", platform::jsonText(ownerPin)},
              {"totp", totp.toJson()},
              {"operationId", platform::jsonText(operationId)},
              {"ownerStaff", Json{{"id", platform::jsonText(ownerStaffId)},
                                  {"name", platform::jsonText(ownerStaffName)}}}};
    const Json raw = co_await request(core, QStringLiteral("enrollShopPassword"), std::move(data));
    // If the user changed during the call the result is withheld, although the server may already
    // have enrolled the shop.
    requireActor(core, actor, check);
    const Json reply = replyMap(&raw);
    requireSameStore(reply, storeId);
    if (replyText(member(reply, "status")) != QLatin1String("enrolled")) fail(Ex::kInvalidResponse);
    // The mode is not part of the result; the call is made only to refuse a reply with an unknown
    // one.
    replyLoginMode(reply);
    ShopPasswordEnrollment e;
    e.storeId = storeId;
    e.principalUid = replyText(member(reply, "principalUid"));
    e.credentialVersion = replyText(member(reply, "credentialVersion"));
    e.totpEnabled = replyBool(member(reply, "totpEnabled"));
    co_return e;
}

QCoro::Task<ShopPasswordSession> updateSecurityOp(CorePtr core, ShopPasswordCheck check,
                                                  QString currentPassword, QString ownerPin,
                                                  QString storeId, std::optional<QString> totpCode,
                                                  ShopPasswordSecurityChanges changes) {
    requireStore(storeId);
    // A change of login mode has to come with a new password of at least the minimum length. It is
    // tested before the generation is raised, so a refused request does not supersede a running
    // one.
    if (changes.loginMode &&
        (!changes.newPassword ||
         changes.newPassword->size() < ShopPasswordAuthService::kMinPasswordLength))
        fail(Ex::kInvalidResponse);
    const int g = ++core->generation;
    const QString actor = core->b.currentUid();
    if (actor.isEmpty() || checkFails(check)) fail(Ex::kActorChanged);
    Json data{{"storeId", platform::jsonText(storeId)},
              {"currentPassword", platform::jsonText(currentPassword)},
              {"ownerPin", platform::jsonText(ownerPin)}};
    if (totpCode) data["totpCode"] = platform::jsonText(*totpCode);
    // Just the changes that are set are sent, so an absent key means no change was asked for.
    if (changes.newPassword) data["newPassword"] = platform::jsonText(*changes.newPassword);
    if (changes.newOwnerPin) data["newOwnerPin"] = platform::jsonText(*changes.newOwnerPin);
    if (changes.newTotp) data["newTotp"] = changes.newTotp->toJson();
    if (changes.loginMode)
        data["loginMode"] = platform::jsonText(shopPasswordLoginModeWire(*changes.loginMode));
    const Json raw =
        co_await request(core, QStringLiteral("updateShopPasswordSecurity"), std::move(data));
    requireActor(core, actor, check);
    const Json reply = replyMap(&raw);
    // The reply has to confirm the requested mode. As a missing loginMode reads as passwordPin, a
    // reply without it confirms passwordPin and fails for a different mode.
    if (changes.loginMode && replyLoginMode(reply) != *changes.loginMode)
        fail(Ex::kInvalidResponse);
    const ShopPasswordSession session = co_await acceptToken(core, reply, storeId, g, check, actor);
    // Compared with the verified session, and only when a second-factor change was asked for.
    if (changes.newTotp && session.totpEnabled != changes.newTotp->enabled)
        fail(Ex::kInvalidResponse);
    co_return session;
}

// Replaces a password without knowing the current one. It needs a signed-in user, unlike a
// sign-in, and ends in the same token acceptance, so the device leaves with a session under the
// new credentials.
QCoro::Task<ShopPasswordSession> recoverOp(CorePtr core, ShopPasswordCheck check,
                                           ShopPasswordLoginMode loginMode, QString newPassword,
                                           QString operationId, QString ownerPin, QString storeId,
                                           QString totpCode) {
    requireStore(storeId);
    const int g = ++core->generation;
    const QString actor = core->b.currentUid();
    if (actor.isEmpty() || checkFails(check)) fail(Ex::kActorChanged);
    Json data{{"storeId", platform::jsonText(storeId)},
              {"newPassword", platform::jsonText(newPassword)},
              {"ownerPin", platform::jsonText(ownerPin)},
              {"operationId", platform::jsonText(operationId)}};
    if (!totpCode.isEmpty()) data["totpCode"] = platform::jsonText(totpCode);
    data["loginMode"] = platform::jsonText(shopPasswordLoginModeWire(loginMode));
    const Json raw = co_await request(core, QStringLiteral("recoverShopPassword"), std::move(data));
    requireActor(core, actor, check);
    const Json reply = replyMap(&raw);
    // Checked before the token is used, so a reply with the wrong mode does not change who is
    // signed in.
    if (replyLoginMode(reply) != loginMode) fail(Ex::kInvalidResponse);
    co_return co_await acceptToken(core, reply, storeId, g, check, actor);
}

struct LegacyMarks {
    bool interference = false;
    bool signOutBegun = false;
};

// Clears a cloud password identity of another shop before a legacy login. True means such an
// identity was signed out; false means there was none, or it could not be read, and nothing was
// changed. An identity of the same shop is not cleared but fails with kProtectedRequired.
QCoro::Task<bool> legacyOnChain(CorePtr core, ShopPasswordCheck check, QString storeId, int g,
                                QString u) {
    auto marks = std::make_shared<LegacyMarks>();
    // Captures by reference, which holds because the lambda is a local of this coroutine's frame
    // and is called only from it. The generation comes first, so an overtaken call reports
    // kSuperseded rather than kActorChanged.
    const auto guard = [&core, &check, &marks, g, &u] {
        if (core->generation != g) fail(Ex::kSuperseded);
        if (marks->interference || core->b.currentUid() != u || checkFails(check))
            fail(Ex::kActorChanged);
    };
    guard();
    if (u.isEmpty()) co_return false;
    UidWatch watch;
    watch.stop = core->b.watchUid(
        [marks, u](const QString& uid) {
            // An empty uid is expected only once this operation has begun its own sign-out; before
            // that it means someone else signed the user out.
            if (uid == u || (uid.isEmpty() && marks->signOutBegun)) return;
            marks->interference = true;
        },
        [marks] { marks->interference = true; });

    std::optional<ShopPasswordIdentity> identity;
    bool readFailed = false;
    try {
        // A read that takes too long throws and is handled like any failed read, so a stalled
        // token read cannot hold the chain for good.
        identity = co_await platform::withTimeout(*core->timers, core->b.readIdentity(),
                                                  ShopPasswordAuthService::kIdentityReadTimeoutMs);
    } catch (...) {
        logCaught(QStringLiteral("shop password identity read"));
        readFailed = true;
    }
    // Placed before the failed read is answered, so a superseded call or a changed user is
    // reported as such and not as a plain false.
    guard();
    if (readFailed) co_return false;
    // The claims are not enough alone: the uid is rebuilt from the claimed shop and version and
    // must equal the current one. Each optional is tested before it is read, so the order of the
    // terms matters.
    const bool principal =
        identity && identity->uid == u && !identity->anonymous && !identity->social &&
        identity->signInProvider == QLatin1String(platform::kCustomSignInProvider) &&
        identity->storeId && matchesMobile(*identity->storeId) &&
        !DemoShop::isDemo(*identity->storeId) && identity->version &&
        ShopPasswordAuthService::isCredentialVersion(*identity->version) &&
        u == ShopPasswordAuthService::principalUidFor(*identity->storeId, *identity->version);
    if (!principal) co_return false;
    if (*identity->storeId == storeId) fail(Ex::kProtectedRequired);
    guard();
    // Set before the sign-out starts, because the listener may report the empty uid before the
    // wait returns.
    marks->signOutBegun = true;
    bool clearFailed = false;
    try {
        co_await core->b.signOut();
    } catch (...) {
        logCaught(QStringLiteral("shop password identity clear"));
        clearFailed = true;
    }
    if (clearFailed) fail(Ex::kIdentityClearFailed);
    // Success needs an empty uid at the end: a sign-out that returned normally but left or met
    // another user is refused.
    if (core->generation == g && !marks->interference && !checkFails(check) &&
        core->b.currentUid().isEmpty())
        co_return true;
    fail(Ex::kActorChanged);
}

QCoro::Task<bool> prepareLegacyOp(CorePtr core, ShopPasswordCheck check, QString storeId) {
    // The partner shop's id is not excluded here, unlike in requireStore.
    if (!matchesMobile(storeId) || DemoShop::isDemo(storeId)) fail(Ex::kInvalidResponse);
    const int g = ++core->generation;
    // Taken before queueing; if the user changes while the job waits, its first guard fails.
    const QString u = core->b.currentUid();
    co_return co_await core->chain.run(
        [core, check, storeId, g, u] { return legacyOnChain(core, check, storeId, g, u); });
}

// ---- bindings to the engine's cloud client ---------------------------------

std::shared_ptr<platform::CloudAuth> authOf(platform::EngineContext* ctx) {
    // Looked up on each use, so a client that starts after the service was built is found. The
    // shared pointer keeps the auth object alive across the caller's waits.
    CloudClient* client = cloudClient(*ctx);
    return client ? client->auth : nullptr;
}

platform::StateError cloudNotReady() {
    return platform::StateError(QStringLiteral("cloud client is not running"));
}

QCoro::Task<Json> callFunction(platform::EngineContext* ctx, QString name, Json data) {
    CloudClient* client = cloudClient(*ctx);
    if (!client || !client->functions) throw cloudNotReady();
    // A copy of its own, so the functions object survives the call even if the client lets go of
    // it meanwhile.
    std::shared_ptr<platform::CallableFunctions> functions = client->functions;
    co_return co_await functions->call(std::move(name), std::move(data));
}

QCoro::Task<std::optional<QString>> signInCustom(platform::EngineContext* ctx, QString token) {
    auto auth = authOf(ctx);
    if (!auth) throw cloudNotReady();
    const platform::AuthSignInResult result =
        co_await auth->signInWithCustomToken(std::move(token));
    // A result without a uid becomes nullopt, which token acceptance treats as a sign-in that did
    // not yield the principal.
    if (result.user.uid.isEmpty()) co_return std::nullopt;
    co_return result.user.uid;
}

QCoro::Task<void> signOutUser(platform::EngineContext* ctx) {
    auto auth = authOf(ctx);
    // Without a client there is no one to sign out, so this counts as done, whereas a call or a
    // sign-in throws.
    if (!auth) co_return;
    co_await auth->signOut();
}

QCoro::Task<std::optional<ShopPasswordIdentity>> readIdentityOf(platform::EngineContext* ctx) {
    auto auth = authOf(ctx);
    if (!auth) co_return std::nullopt;
    const std::optional<platform::AuthUser> user = auth->currentUser();
    if (!user) co_return std::nullopt;
    ShopPasswordIdentity identity;
    identity.uid = user->uid;
    identity.anonymous = user->isAnonymous;
    identity.social = user->hasProvider(QLatin1String(platform::kGoogleProviderId)) ||
                      user->hasProvider(QLatin1String(platform::kAppleProviderId));
    // The token is read only for a uid that can belong to a shop principal. For other users the
    // provider and claims stay unset, and the legacy check answers false without a token read.
    if (!identity.anonymous && !identity.social &&
        identity.uid.startsWith(QLatin1String("shop_"))) {
        const platform::IdTokenResult token = co_await auth->idToken(false);
        identity.signInProvider = token.signInProvider;
        const auto claim = [&token](const char* key) -> std::optional<QString> {
            auto it = token.claims.find(key);
            // A claim of another type counts as absent instead of throwing.
            if (it == token.claims.end() || !it->is_string()) return std::nullopt;
            return QString::fromStdString(it->get<std::string>());
        };
        identity.storeId = claim("shopPasswordStoreId");
        identity.version = claim("shopPasswordVersion");
    }
    co_return identity;
}

// The store id is held in this frame for the whole gate.
QCoro::Task<void> scopeRequireCloud(platform::EngineContext* ctx, QString storeId) {
    co_await ctx->get<LocalShopCloudScope>().requireCloud(storeId);
}

QCoro::Task<bool> scopeIsDeviceOnly(platform::EngineContext* ctx, QString storeId) {
    const bool deviceOnly = co_await ctx->get<LocalShopCloudScope>().isDeviceOnly(storeId);
    co_return deviceOnly;
}

// One per engine through ctx.get, so everyone on that engine shares the service, and with it one
// generation and one chain.
struct ShopPasswordAuthServiceSlot {
    std::shared_ptr<ShopPasswordAuthService> service;
};

}  // namespace

ShopPasswordAuthService::ShopPasswordAuthService(platform::Timers& timers,
                                                 ShopPasswordAuthBindings bindings)
    : core_(std::make_shared<Core>()) {
    core_->timers = &timers;
    core_->b = std::move(bindings);
}

std::shared_ptr<ShopPasswordAuthService> ShopPasswordAuthService::cloud(
    platform::EngineContext& ctx) {
    auto& slot = ctx.get<ShopPasswordAuthServiceSlot>();
    if (slot.service) return slot.service;
    // The bindings keep this bare pointer, so a service that is held longer than the engine must
    // not be called any more.
    platform::EngineContext* engine = &ctx;
    ShopPasswordAuthBindings b;
    b.call = [engine](QString name, Json data) {
        return callFunction(engine, std::move(name), std::move(data));
    };
    b.signInWithCustomToken = [engine](QString token) {
        return signInCustom(engine, std::move(token));
    };
    b.currentUid = [engine] {
        auto auth = authOf(engine);
        return auth ? auth->currentUid() : QString();
    };
    b.signOut = [engine] { return signOutUser(engine); };
    b.readIdentity = [engine] { return readIdentityOf(engine); };
    b.watchUid = [engine](std::function<void(const QString&)> onUid,
                          std::function<void()> onError) -> std::function<void()> {
        auto auth = authOf(engine);
        // Without auth there is nothing to watch; the caller still gets a callable to stop with.
        if (!auth) return [] {};
        // std::function needs a copyable callable; through the shared pointer all copies end the
        // same registration.
        auto registration = std::make_shared<platform::AuthListenerRegistration>(
            auth->listenUid([onUid](const QString& uid) { onUid(uid); },
                            [onError](const platform::AuthError&) { onError(); }));
        return [registration] { registration->remove(); };
    };
    b.requireCloud = [engine](QString storeId) {
        return scopeRequireCloud(engine, std::move(storeId));
    };
    b.isDeviceOnly = [engine](QString storeId) {
        return scopeIsDeviceOnly(engine, std::move(storeId));
    };
    slot.service = std::make_shared<ShopPasswordAuthService>(ctx.timers(), std::move(b));
    return slot.service;
}

QString ShopPasswordAuthService::principalUidFor(const QString& storeId,
                                                 const QString& credentialVersion) {
    QString version = credentialVersion;
    // A version of 36 characters loses its four hyphens and leaves 32, so the uid has 5 + 20 + 1 +
    // 32 = 58 characters. The shop id enters only as the first 20 hex digits of its hash.
    version.remove(QLatin1Char('-'));
    return QStringLiteral("shop_") + platform::crypto::sha256Hex(storeId).left(20) +
           QLatin1Char('_') + version;
}

bool ShopPasswordAuthService::isCredentialVersion(const QString& text) {
    // Lower-case version 4 UUIDs only: the third group starts with 4 and the fourth with 8, 9, a
    // or b. Upper-case digits are refused, so one version has one spelling and gives one principal
    // uid.
    static const QRegularExpression re(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    return re.match(text).hasMatch();
}

QString ShopPasswordAuthService::currentUid() const { return core_->b.currentUid(); }

int ShopPasswordAuthService::generation() const { return core_->generation; }

QCoro::Task<bool> ShopPasswordAuthService::isEnrolled(QString storeId) {
    // This and the methods below are plain functions that move their arguments into a coroutine
    // and pass a copy of core_, so the service may be destroyed while the task is pending.
    // Failures, even of the first checks, surface when the task is awaited and not from the call
    // itself.
    return isEnrolledOp(core_, std::move(storeId));
}

QCoro::Task<ShopPasswordSession> ShopPasswordAuthService::signIn(ShopPasswordCheck check,
                                                                 QString password, QString storeId,
                                                                 std::optional<QString> ownerPin,
                                                                 std::optional<QString> totpCode) {
    return signInOp(core_, std::move(check), std::move(password), std::move(storeId),
                    std::move(ownerPin), std::move(totpCode));
}

QCoro::Task<ShopPasswordSession> ShopPasswordAuthService::verifySession(QString credentialVersion,
                                                                        QString storeId) {
    return verifySessionOp(core_, std::move(credentialVersion), std::move(storeId));
}

QCoro::Task<ShopPasswordEnrollment> ShopPasswordAuthService::enroll(
    ShopPasswordCheck check, QString operationId, QString ownerPin, QString ownerStaffId,
    QString ownerStaffName, QString password, QString storeId, ShopPasswordTotp totp) {
    return enrollOp(core_, std::move(check), std::move(operationId), std::move(ownerPin),
                    std::move(ownerStaffId), std::move(ownerStaffName), std::move(password),
                    std::move(storeId), std::move(totp));
}

QCoro::Task<ShopPasswordSession> ShopPasswordAuthService::updateSecurity(
    ShopPasswordCheck check, QString currentPassword, QString ownerPin, QString storeId,
    std::optional<QString> totpCode, ShopPasswordSecurityChanges changes) {
    return updateSecurityOp(core_, std::move(check), std::move(currentPassword),
                            std::move(ownerPin), std::move(storeId), std::move(totpCode),
                            std::move(changes));
}

QCoro::Task<ShopPasswordSession> ShopPasswordAuthService::recoverPassword(
    ShopPasswordCheck check, ShopPasswordLoginMode loginMode, QString newPassword,
    QString operationId, QString ownerPin, QString storeId, QString totpCode) {
    return recoverOp(core_, std::move(check), loginMode, std::move(newPassword),
                     std::move(operationId), std::move(ownerPin), std::move(storeId),
                     std::move(totpCode));
}

QCoro::Task<bool> ShopPasswordAuthService::prepareLegacyLogin(ShopPasswordCheck check,
                                                              QString storeId) {
    return prepareLegacyOp(core_, std::move(check), std::move(storeId));
}

}  // namespace korvanta
