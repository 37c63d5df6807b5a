/*
 * Signs a user into a shop from the login page, by password, demo shop, Google, Apple or password
 * recovery, and opens the session for the till. The entry points for these mark the page busy,
 * wrap the page and its services in a shared Flow, run a steps coroutine and turn an exception
 * into one line on the page. The steps end in enterWithAccount(), which asks for TOTP and PIN, or
 * in enterWithPasswordProof(), which takes the owner from a cloud proof; both save the session
 * before openSession() publishes it. A wait can outlast the page or the signed-in identity, so
 * both are looked at again after waiting.
 */
#include "app/features/auth/login_flows.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QVariantMap>

#include "app/core/cloud_bootstrap.h"
#include "app/core/providers/app_cells.h"
#include "app/core/seams/held_bills.h"
#include "app/core/seams/till_cart.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/device_settings_scope.h"
#include "app/core/ui/pos_button.h"
#include "app/domain/build_settings.h"
#include "app/domain/store_id.h"
#include "app/features/auth/login_page.h"
#include "app/features/auth/staff_pin_gate.h"
#include "app/features/auth/totp_gate.h"
#include "app/features/common/shop_password_factor_dialog.h"
#include "app/features/common/shop_password_factor_dialog_kit.h"
#include "app/services/auth/session_persistence.h"
#include "app/services/notifications/shop_notification_log.h"
#include "app/services/routing/app_router_cell.h"
#include "app/services/settings/shop_profile_store.h"
#include "app/services/staff/staff_cells.h"
#include "app/services/staff/staff_store.h"
#include "app/services/sync/sale_queue_provider.h"
#include "platform/async/async.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

using Ex = ShopPasswordAuthException;
using platform::StateError;

const QString kOwnerWord = QStringLiteral("เจ้าของร้าน");
const QString kPasswordFailed =
    QStringLiteral("เข้าสู่ระบบไม่สำเร็จ ตรวจรหัสร้าน รหัสผ่าน PIN และ OTP แล้วลองใหม่");
const QString kNoLocalAccount =
    QStringLiteral("เครื่องนี้ยังไม่มีบัญชีร้านเดิม กรอกรหัสร้านแล้วเข้า Google ที่ผูกไว้กับร้าน");
const QString kNoLocalPassword =
    QStringLiteral("เครื่องนี้ยังไม่มีรหัสผ่านร้าน กรุณาเข้าด้วย Google ที่ผูกกับร้าน แล้วกรอก PIN เจ้าของเดิม");
const QString kWrongPassword = QStringLiteral("เบอร์โทรหรือรหัสผ่านไม่ถูกต้อง");
const QString kDemoFailed = QStringLiteral("เปิดร้านเดโม่ไม่สำเร็จ กรุณาลองใหม่");
const QString kRecoveryFailed =
    QStringLiteral("ยืนยันการตั้งรหัสผ่านไม่สำเร็จ กรุณาลองเข้าด้วยรหัสใหม่หรือลองอีกครั้ง");
const QString kEnrolledShop =
    QStringLiteral("ร้านนี้เปิดใช้รหัสข้ามเครื่องแล้ว กรุณาเข้าด้วยรหัสร้านและรหัสผ่าน เพื่อยืนยัน PIN และ OTP กับระบบ");
const QString kTotpIncomplete = QStringLiteral("ข้อมูลยืนยันสองขั้นตอนไม่ครบ กรุณาใช้เครื่องเดิมตรวจสอบ");
const QString kGoogleChanged = QStringLiteral("บัญชี Google เปลี่ยน กรุณาเข้าสู่ระบบใหม่");
const QString kResumeChangedBefore = QStringLiteral("บัญชีหรือรหัสร้านเปลี่ยน กรุณากด Google เพื่อเข้าร้านใหม่");
const QString kResumeChangedAfter = QStringLiteral("บัญชีหรือรหัสร้านเปลี่ยน กรุณาเข้าสู่ระบบใหม่");
const QString kResumeCancelled = QStringLiteral("ยังยืนยันบัญชี Google ไม่สำเร็จ กด Google เพื่อยืนยันอีกครั้ง");
const QString kTypeStoreFirst =
    QStringLiteral("กรอกรหัสร้าน 10 หลักก่อน แล้วกด Google อีกครั้งเพื่อเข้าร้านเดิม");
const QString kChooseOwnerGoogle = QStringLiteral("กรุณาเลือกบัญชี Google ของเจ้าของร้านเดิม");

// Ends a flow whose page, session or cloud identity is no longer the one it started with. It
// throws instead of returning so that nested coroutines unwind too, up to the entry point, which
// stays silent if the page is gone.
[[noreturn]] void actorChanged() { throw Ex(QLatin1String(Ex::kActorChanged)); }

bool isPartner(const QString& storeId) {
    return storeId == QLatin1String(settings::kPartnerStoreId);
}

// The class of a failure for the debug log; never its text, which may hold
// details of the account.
QString failureType(std::exception_ptr error) {
    // The first matching handler wins, so the list runs from narrow to wide types. A new type
    // belongs above the bases it derives from, or it is logged under the wider name.
    try {
        std::rethrow_exception(error);
    } catch (const ShopPasswordFactorsRequired&) {
        return QStringLiteral("ShopPasswordFactorsRequired");
    } catch (const Ex& e) {
        return e.toString();
    } catch (const VerifiedShopRecoveryException& e) {
        return e.toString();
    } catch (const platform::StateError&) {
        return QStringLiteral("StateError");
    } catch (const platform::TimeoutError&) {
        return QStringLiteral("TimeoutError");
    } catch (const platform::PlatformError& e) {
        return QStringLiteral("PlatformError(%1)").arg(e.code());
    } catch (const platform::FormatError&) {
        return QStringLiteral("FormatError");
    } catch (const platform::Error&) {
        return QStringLiteral("Error");
    } catch (const std::exception&) {
        return QStringLiteral("exception");
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

// One run of a flow: the page (null once it is gone) and what it calls.
struct Flow {
    // Becomes null when the page is deleted, which may happen during any co_await; gone() has to
    // be asked again after one before the page is used.
    QPointer<LoginPage> page;
    platform::EngineContext* ctx = nullptr;
    LoginServices services;

    bool gone() const { return page.isNull(); }
    // Tolerates a missing page, so cancel paths may call it without asking gone() first.
    void busyOff() const {
        if (page) page->setBusy(false);
    }
    // Only while the page is shown: the page belongs to the engine.
    SessionPtr session() const { return ctx->providers().read(sessionProvider); }
    ShopAuthStore& accounts() const { return ctx->get<ShopAuthStore>(); }
};
using FlowPtr = std::shared_ptr<const Flow>;

// The services are copied into the Flow, so a running flow keeps the set it started with. Lambdas
// that capture the FlowPtr keep the Flow alive for as long as a service holds them, while the page
// inside stays a weak reference.
FlowPtr flowOf(LoginPage* page) {
    auto f = std::make_shared<Flow>();
    f->page = page;
    f->ctx = &page->engine();
    f->services = f->ctx->get<LoginServices>();
    return f;
}

struct EnterOptions {
    // The caller has just had the answer "not enrolled". This skips the first enrolment check of
    // enterWithAccount(), not the one after the PIN.
    bool legacyModeVerified = false;
    // The password matched the account on this device; for shops other than the demo this makes
    // enterWithAccount() call prepareLegacyLogin() first.
    bool verifiedLocalPassword = false;
    // An extra condition from the caller, asked together with the page check around
    // prepareLegacyLogin(). Empty means there is none.
    std::function<bool()> authorizeLegacyLogin;
    // Set for a Google recovery. It selects the owner PIN gate, the renewed proof and the save
    // that is bound to the owner's uid.
    std::optional<VerifiedShopRecoveryProof> proof;
};

// A shop that enrolled the cloud password factor is entered only through
// the cloud sign-in or the recovery.
QCoro::Task<void> requireLegacyMode(FlowPtr f, QString storeId) {
    // Demo and partner shops return before the service is asked. For others a page that has gone
    // during the question throws, so a caller cannot mistake the early end for "not enrolled".
    const QString id = StoreId::normalized(storeId);
    if (DemoShop::isDemo(id) || isPartner(id)) co_return;
    const bool enrolled = co_await f->services.isEnrolled(id);
    if (f->gone()) actorChanged();
    if (enrolled) throw StateError(kEnrolledShop);
}

StoreSession sessionFor(const QString& storeId, const QString& storeName, const ShopStaff& staff) {
    StoreSession s;
    s.storeId = StoreId::normalized(storeId);
    s.storeName = storeName;
    s.staffId = staff.id;
    s.staffName = staff.name;
    s.isAdmin = staff.isAdmin();
    s.staffRole = staff.role;
    s.permissions = staff.effectivePermissions();
    return s;
}

// A new demo session sells into a store of its own: what an earlier demo
// session left in the till goes.
void resetDemoLeftovers(platform::EngineContext& ctx, const QString& sessionStoreId) {
    ctx.providers().read(saleQueueProvider).discardExpiredDemo(sessionStoreId);
    ctx.providers().notifier(heldBillsProvider).clearExpiredDemo(sessionStoreId);
    ctx.providers().notifier(tillCartProvider).clearCart(false, false);
}

// The last state changes, in the order the router and the boot page rely
// on: (session saved before,) catalog not ready, the session's settings,
// the session; then "/boot".
void openSession(platform::EngineContext& ctx, const StoreSession& session) {
    auto& cells = ctx.providers();
    cells.set(catalogReadyProvider, false);
    cells.set(shopSettingsProvider, settingsForSession(cells.read(shopSettingsProvider), session));
    // Each opening makes a new shared object, and the flows compare session pointers, not
    // contents. Signing in again as the same staff member therefore still counts as a changed
    // actor.
    cells.set(sessionProvider, std::make_shared<const StoreSession>(session));
}

// The order is enrolment, TOTP, cloud preparation, PIN, enrolment again, saving, publishing. A
// cancelled gate returns quietly with busy off; a refused condition throws for the entry point to
// report. Nothing is saved or published until the gates have passed.
QCoro::Task<void> enterWithAccount(FlowPtr f, ShopAuthAccountPtr account, EnterOptions options) {
    if (!options.legacyModeVerified) co_await requireLegacyMode(f, account->storeId);
    if (f->gone()) co_return;

    // With the second factor switched on but no secret stored, no code could be checked. Entry is
    // refused here; skipping the gate would let the account in on the first factor alone.
    if (account->totpEnabled && account->totpSecret.isEmpty()) throw StateError(kTotpIncomplete);
    if (account->totpEnabled) {
        const bool confirmed = co_await showTotpGate(f->page.data(), account->totpSecret);
        if (f->gone()) co_return;
        if (!confirmed) {
            f->busyOff();
            co_return;
        }
    }

    const bool demo = DemoShop::isDemo(account->storeId);
    if (options.verifiedLocalPassword && !demo) {
        const std::function<bool()> outer = options.authorizeLegacyLogin;
        // Passed into the service, so it owns copies of what it needs. An empty outer condition
        // counts as true, which leaves the page check alone.
        const std::function<bool()> stillCurrent = [f, outer] {
            return !f->gone() && (!outer || outer());
        };
        if (!stillCurrent()) actorChanged();
        const bool signedOutOther =
            co_await f->services.prepareLegacyLogin(stillCurrent, account->storeId);
        if (!stillCurrent()) actorChanged();
        // The enrolment answer was obtained before the service signed another identity out, so it
        // is asked for once more before going on.
        if (signedOutOther) {
            co_await requireLegacyMode(f, account->storeId);
            if (!stillCurrent()) actorChanged();
        }
    }
    if (f->gone()) co_return;

    // The demo session gets an id made from the current UTC time, while account->storeId keeps the
    // fixed demo id. Enrolment checks below use the account's id; the PIN gate, the session and
    // the clock-in use the new one.
    const QString sessionStoreId =
        demo ? DemoShop::newTrialStoreId(f->ctx->clock().nowUtc()) : account->storeId;

    std::optional<VerifiedShopRecoveryProof> proof = options.proof;
    // An empty uid has to be refused explicitly: cloudOwnerUid() is empty when there is no cloud
    // client, and two empty strings would compare equal and pass as the same owner.
    const auto sameGoogleOwner = [f](const QString& ownerUid) {
        return std::function<bool()>([f, ownerUid] {
            return !f->gone() && !ownerUid.isEmpty() && f->services.cloudOwnerUid() == ownerUid;
        });
    };
    std::optional<ShopStaff> staff;
    if (proof) {
        staff = co_await showVerifiedOwnerPinGate(sameGoogleOwner(proof->ownerUid), f->page.data(),
                                                  {}, sessionStoreId);
    } else {
        // A name of blanks, such as "  ", trims to empty and is replaced by the general word for
        // the owner; any other name is passed on untrimmed.
        const QString owner =
            account->ownerName.trimmed().isEmpty() ? kOwnerWord : account->ownerName;
        staff =
            co_await showStaffPinGate(f->page.data(), owner, f->ctx->providers(), sessionStoreId);
    }
    if (!staff) {
        f->busyOff();
        co_return;
    }
    if (f->gone()) co_return;
    // The PIN entry may have taken long, and the shop can have enrolled from elsewhere in that
    // time. This check runs even when legacyModeVerified is set.
    co_await requireLegacyMode(f, account->storeId);
    if (f->gone()) co_return;

    // What the store returns after recording the Google owner replaces the given account; if it
    // returns null, the given one goes on being used.
    ShopAuthAccountPtr entering = account;
    std::function<bool()> ownerCheck;
    if (proof) {
        // The proof was issued before the PIN was typed, so it is renewed first. ownerCheck is
        // then built from the renewed proof and handed to the store and the persistence, which can
        // ask it during their own waits.
        const VerifiedShopRecoveryProof fresh = co_await f->services.revalidateProof(*proof);
        if (f->gone()) co_return;
        proof = fresh;
        ownerCheck = sameGoogleOwner(proof->ownerUid);
        if (!ownerCheck()) throw StateError(kGoogleChanged);
        const ShopAuthAccountPtr stored =
            co_await f->accounts().rememberVerifiedGoogleOwner(ownerCheck, *proof);
        if (f->gone()) co_return;
        if (!ownerCheck()) throw StateError(kGoogleChanged);
        if (stored) entering = stored;
    }

    // Left until the gates have passed, so a demo sign-in cancelled at the PIN keeps the bills and
    // cart of the earlier session.
    if (demo) resetDemoLeftovers(*f->ctx, sessionStoreId);

    const StoreSession session = sessionFor(sessionStoreId, entering->shopName, *staff);
    SessionPersistence& persistence = f->ctx->get<SessionPersistence>();
    if (proof) {
        const bool saved =
            co_await persistence.saveVerifiedShop(session, ownerCheck, proof->ownerUid);
        // A false result means the session was not saved for this owner, so it must not be opened
        // either.
        if (!saved) throw StateError(kGoogleChanged);
    } else {
        co_await persistence.saveShop(session);
    }
    if (f->gone()) co_return;
    if (proof) {
        if (!ownerCheck()) throw StateError(kGoogleChanged);
        f->ctx->get<DeviceSettingsScope>().setCurrentStoreId(session.storeId);
    }

    // From here on nothing is awaited: clock-in, state changes and the move to "/boot" follow each
    // other without another coroutine waiting in between.
    logStaffClockIn(f->ctx->providers(), staff->isAdmin(), staff->name, session.storeId);

    f->busyOff();
    openSession(*f->ctx, session);
    f->page->go(QStringLiteral("/boot"));
}

// Shows no PIN gate: the proof names the owner's staff id, and the session is opened as that
// owner. The password login comes here after the cloud accepted its factors, the recovery after
// its dialog returned a proof.
QCoro::Task<void> enterWithPasswordProof(FlowPtr f, ShopPasswordSession proof,
                                         std::function<bool()> authorize) {
    const SessionPtr actor = f->session();
    const QString principal = proof.principalUid;
    // Four things must hold together: the page exists, the session object is the one seen at the
    // start, the caller's condition is true if given, and the cloud password identity is still the
    // proof's. It is checked around each wait and also passed into the calls that write.
    const std::function<bool()> authorised = [f, actor, authorize, principal] {
        return !f->gone() && f->session() == actor && (!authorize || authorize()) &&
               f->services.passwordUid() == principal;
    };
    if (!authorised()) actorChanged();
    co_await f->accounts().rememberPasswordSession(authorised, proof);
    if (!authorised()) actorChanged();

    StoreSession session;
    session.storeId = proof.storeId;
    session.storeName = proof.shopName;
    session.staffId = proof.ownerStaffId;
    session.staffName = proof.ownerStaffName;
    session.isAdmin = true;
    session.staffRole = StaffRole::owner;
    // Permissions come from the defaults of the owner role, as the proof carries no staff record
    // to read them from.
    session.permissions = defaultStaffPermissions(StaffRole::owner);

    const bool saved = co_await f->ctx->get<SessionPersistence>().saveVerifiedShop(
        session, authorised, proof.principalUid, proof.credentialVersion);
    // A successful save is not enough, since the identity may have changed while it ran. The
    // session is published only if both still hold.
    if (!saved || !authorised()) actorChanged();

    f->ctx->get<DeviceSettingsScope>().setCurrentStoreId(session.storeId);
    logStaffClockIn(f->ctx->providers(), true, proof.ownerStaffName, session.storeId);
    f->busyOff();
    openSession(*f->ctx, session);
    f->page->go(QStringLiteral("/boot"));
}

// Chooses between the cloud sign-in and the account on this device. stage is shared with
// loginWithPassword() for its log line: it stays "account" until a local password is accepted and
// then becomes "staff", so a failure on the cloud path is logged as "account".
QCoro::Task<void> passwordSteps(FlowPtr f, std::shared_ptr<QString> stage) {
    const SessionPtr actor = f->session();
    const std::function<bool()> sameActor = [f, actor] {
        return !f->gone() && f->session() == actor;
    };
    ShopAuthStore& accounts = f->accounts();
    co_await accounts.hydrate();
    if (f->gone()) co_return;
    if (!sameActor()) actorChanged();

    const QString storeId = StoreId::normalized(f->page->storeIdText());
    const QString password = f->page->passwordText();
    const ShopAuthAccountPtr local = accounts.byStoreId(storeId);
    // A shop unknown to this device, or marked as using the cloud password, goes to the cloud
    // directly. A known shop without the mark is looked up first, because it may have enrolled on
    // another device; only a "not enrolled" answer sets legacyVerified.
    const bool cloudCandidate = !local || local->cloudPasswordEnabled;
    bool legacyVerified = false;
    bool cloudPath = false;
    if (DemoShop::isDemo(storeId) || isPartner(storeId)) {
        cloudPath = false;
    } else if (cloudCandidate) {
        cloudPath = true;
    } else {
        const bool enrolled = co_await f->services.isEnrolled(storeId);
        if (f->gone()) co_return;
        cloudPath = enrolled;
        legacyVerified = !enrolled;
    }

    if (cloudPath) {
        if (!sameActor()) actorChanged();
        std::optional<ShopPasswordSession> proof;
        std::optional<ShopPasswordFactorOptions> wanted;
        // The first attempt carries no factors and lets the service say which it needs. C++ does
        // not allow co_await inside a handler, so the handler just stores the options and the
        // dialog opens after the try block.
        try {
            proof = co_await f->services.signInWithPassword(sameActor, password, storeId,
                                                            std::nullopt, std::nullopt);
        } catch (const ShopPasswordFactorsRequired& need) {
            ShopPasswordFactorOptions options;
            options.ownerPinRequired = need.ownerPinRequired;
            options.totpRequired = need.totpRequired;
            options.collectOptionalTotp = false;
            wanted = options;
        }
        if (!proof) {
            if (f->gone()) co_return;
            if (!sameActor()) actorChanged();
            // Kept to compare after the dialog. If the password identity changed while it was
            // open, the collected factors would be sent on behalf of someone else, so the flow
            // stops.
            const QString uidBefore = f->services.passwordUid();
            const std::optional<ShopPasswordFactors> factors =
                co_await showShopPasswordFactorDialog(f->page.data(), *wanted);
            if (f->gone()) co_return;
            if (!factors) {
                f->busyOff();
                co_return;
            }
            if (f->services.passwordUid() != uidBefore || !sameActor()) actorChanged();
            // An empty PIN field is sent as "not given", which the service receives differently
            // from an empty PIN.
            const std::optional<QString> pin = factors->ownerPin.isEmpty()
                                                   ? std::nullopt
                                                   : std::optional<QString>(factors->ownerPin);
            // This second attempt has no handler of its own. If factors are demanded again, the
            // exception ends in the general failure line, not in another dialog.
            proof = co_await f->services.signInWithPassword(sameActor, password, storeId, pin,
                                                            factors->totpCode);
        }
        if (f->gone()) co_return;
        if (!sameActor()) actorChanged();
        co_await enterWithPasswordProof(f, *proof, sameActor);
        co_return;
    }

    const ShopAuthAccountPtr account = co_await accounts.loginWithPassword(password, storeId);
    if (f->gone()) co_return;
    if (!account) {
        // A refused local password is an ordinary outcome, not an exception, so busy is cleared
        // here and the reason is looked up: no account on this device, an account without a
        // password hash, or a wrong password. The second case also turns on the Google offer.
        f->busyOff();
        const ShopAuthAccountPtr known = accounts.byStoreId(storeId);
        if (!known) {
            f->page->setError(kNoLocalAccount);
        } else if (known->passwordHash.isEmpty()) {
            f->page->setError(kNoLocalPassword);
            f->page->setGoogleOffer(true, true);
        } else {
            f->page->setError(kWrongPassword);
        }
        co_return;
    }
    *stage = QStringLiteral("staff");
    if (f->gone() || !sameActor()) actorChanged();
    EnterOptions options;
    options.legacyModeVerified = legacyVerified;
    options.verifiedLocalPassword = true;
    options.authorizeLegacyLogin = sameActor;
    co_await enterWithAccount(f, account, options);
}

// Uses the ordinary local login with the built-in demo code, then the ordinary gates. The default
// options suffice: requireLegacyMode() returns at once for the demo shop, and the cloud
// preparation is skipped for it.
QCoro::Task<void> demoSteps(FlowPtr f) {
    ShopAuthStore& accounts = f->accounts();
    co_await accounts.hydrate();
    if (f->gone()) co_return;
    const ShopAuthAccountPtr account = co_await accounts.loginWithPassword(
        QLatin1String(settings::kDemoCode), DemoShop::storeId());
    if (f->gone()) co_return;
    if (!account) throw StateError(QStringLiteral("ไม่พบบัญชีร้านเดโม่"));
    co_await enterWithAccount(f, account, EnterOptions{});
}

// The offer shown when Apple (or Google) signed in but no shop is linked
// to the e-mail; true when the user chose to register.
QCoro::Task<bool> askToRegister(QWidget* context, QString provider, QString email) {
    auto* dialog = new QDialog;
    QVBoxLayout* body = authkit::frameDialog(dialog, QStringLiteral("ยังไม่ได้เชื่อม Gmail กับร้าน"), 440,
                                             true, QStringLiteral("login_social_unlinked"));
    const QString text = QStringLiteral("เข้า ") + provider + QStringLiteral(" สำเร็จแล้ว\nอีเมล: ") +
                         email +
                         QStringLiteral(
                             "\n\nวิธีใช้:\n• สมัครเปิดร้านใหม่ด้วยอีเมลนี้ หรือ\n• กรอกเบอร์+รหัสร้านด้านบน "
                             "แล้วกด Google อีกครั้งเพื่อเชื่อม หรือ\n• เข้าด้วยเบอร์ก่อน แล้วไปตั้งค่า → ข้อมูลร้าน → "
                             "เชื่อม Gmail");
    authkit::addText(body, dialog, text);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* close = new PosButton(PosButtonKind::text, QStringLiteral("ปิด"), dialog);
    close->setObjectName(QStringLiteral("login_social_unlinked_close"));
    auto* reg = new PosButton(PosButtonKind::filled, QStringLiteral("สมัครเปิดร้าน"), dialog);
    reg->setObjectName(QStringLiteral("login_social_unlinked_register"));
    QObject::connect(close, &QAbstractButton::clicked, dialog,
                     [dialog] { authkit::closeDialog(dialog, QStringLiteral("cancel")); });
    QObject::connect(reg, &QAbstractButton::clicked, dialog,
                     [dialog] { authkit::closeDialog(dialog, QStringLiteral("register")); });
    row->addWidget(close);
    row->addWidget(reg);
    body->addLayout(row);
    // The buttons close the dialog with a word, and only "register" counts as consent; another way
    // of closing it gives false.
    const platform::RouteResult answer = co_await authkit::openDialog(context, dialog, true);
    co_return platform::resultAs<QString>(answer) == QStringLiteral("register");
}

QCoro::Task<void> completeSocial(FlowPtr f, SocialAuthResult result, bool google) {
    const QString email = result.email.trimmed().toLower();
    if (email.isEmpty()) {
        if (f->gone()) co_return;
        f->busyOff();
        f->page->setError(google ? QStringLiteral("Google ไม่ส่งอีเมลมา")
                                 : QStringLiteral("Apple ไม่ส่งอีเมลมา — เปิดแชร์อีเมลตอนเข้าสู่ระบบ"));
        co_return;
    }
    ShopAuthStore& accounts = f->accounts();
    co_await accounts.hydrate();
    if (f->gone()) co_return;

    const QString typedStore = f->page->storeIdText().trimmed();
    const QString password = f->page->passwordText();
    const std::optional<QString> googleEmail =
        google ? std::optional<QString>(email) : std::nullopt;
    const std::optional<QString> appleEmail = google ? std::nullopt : std::optional<QString>(email);
    // Handed to linkSocial() so that the link can be dropped if the page closes while the store is
    // working.
    const std::function<bool()> pageShown = [f] { return !f->gone(); };

    ShopAuthAccountPtr account =
        google
            ? accounts.byGoogleEmail(
                  email, typedStore.isEmpty() ? std::nullopt : std::optional<QString>(typedStore))
            : accounts.byAppleEmail(email);
    // The password proves the right to the typed shop before a new e-mail is tied to it; a store
    // id alone is not enough.
    if (!account && !typedStore.isEmpty() && !password.isEmpty()) {
        const ShopAuthAccountPtr checked =
            co_await accounts.loginWithPassword(password, typedStore);
        if (f->gone()) co_return;
        if (checked) {
            co_await requireLegacyMode(f, checked->storeId);
            if (f->gone()) co_return;
            co_await accounts.linkSocial(appleEmail, googleEmail, checked->storeId, pageShown);
            if (f->gone()) co_return;
            // The pointer obtained before linking refers to the older account data, so the account
            // is read again; the older one serves if the lookup finds nothing.
            const ShopAuthAccountPtr stored = accounts.byStoreId(checked->storeId);
            account = stored ? stored : checked;
        }
    }

    // Apple sign-ins stay in this block with or without an account. Google enters it only for a
    // known account with an empty googleRecoveryUid; once that uid is set, the shop can be opened
    // by the recovery below but not by e-mail match alone.
    if (!google || (account && account->googleRecoveryUid.isEmpty())) {
        if (account) {
            co_await requireLegacyMode(f, account->storeId);
            if (f->gone()) co_return;
            co_await accounts.linkSocial(appleEmail, googleEmail, account->storeId, pageShown);
            if (f->gone()) co_return;
            const ShopAuthAccountPtr stored = accounts.byStoreId(account->storeId);
            co_await enterWithAccount(f, stored ? stored : account, EnterOptions{});
            co_return;
        }
        f->busyOff();
        const QString provider = google ? QStringLiteral("Google") : QStringLiteral("Apple");
        const bool wantsRegister = co_await askToRegister(f->page.data(), provider, email);
        if (!wantsRegister || f->gone()) co_return;
        QVariantMap extra;
        extra.insert(QStringLiteral("email"), email);
        extra.insert(google ? QStringLiteral("googleEmail") : QStringLiteral("appleEmail"), email);
        if (result.ownerName && !result.ownerName->trimmed().isEmpty())
            extra.insert(QStringLiteral("ownerName"), *result.ownerName);
        auto& router = f->ctx->providers().read(appRouterProvider);
        (void)router.push(QLatin1String(LoginPage::kRegisterRoute), extra);
        co_return;
    }

    // Google with no linked shop, or a shop kept by its Google owner: the
    // verified recovery decides.
    if (typedStore.isEmpty()) throw StateError(kTypeStoreFirst);
    // Read after the Google sign-in, so it is the uid of the account just chosen. A known shop
    // with another recorded owner is refused before the recovery service is called.
    const QString ownerUid = f->services.cloudOwnerUid();
    if (account && account->googleRecoveryUid != ownerUid) throw StateError(kChooseOwnerGoogle);
    const VerifiedShopRecoveryProof proof = co_await f->services.recoverShop(ownerUid, typedStore);
    if (f->gone()) co_return;
    // Looked up by the id in the proof, not by the typed text. For a shop new to this device an
    // account is built in memory; enterWithAccount() has it recorded after the PIN, so a cancelled
    // PIN leaves no new account behind.
    const ShopAuthAccountPtr known = accounts.byStoreId(proof.storeId);
    const ShopAuthAccountPtr entering =
        known ? known
              : std::make_shared<const ShopAuthAccount>(
                    verifiedRecoveryAccount(proof, f->ctx->clock().now()));
    EnterOptions options;
    options.proof = proof;
    co_await enterWithAccount(f, entering, options);
}

// resumeOwnerUid is set when a remembered Google owner continues without choosing an account
// again. Such a resume is bound to the store id on the page and to that uid, and both are compared
// before and after the service call.
QCoro::Task<void> socialSteps(FlowPtr f, bool google, std::optional<QString> resumeOwnerUid) {
    // Compared in normalized form, so retyping the same id with different formatting does not
    // count as a change.
    const QString rememberedStore = StoreId::normalized(f->page->storeIdText());
    const auto sameRememberedOwner = [f, google, rememberedStore, resumeOwnerUid] {
        if (!google || !resumeOwnerUid || f->gone()) return false;
        if (StoreId::normalized(f->page->storeIdText()) != rememberedStore) return false;
        const ShopAuthAccountPtr owner = rememberedGoogleOwner(
            f->accounts(), f->page->storeIdText(), f->services.cloudOwnerUid());
        return owner && owner->googleRecoveryUid == *resumeOwnerUid;
    };
    if (resumeOwnerUid && !sameRememberedOwner()) throw StateError(kResumeChangedBefore);

    std::optional<SocialAuthResult> result;
    if (resumeOwnerUid)
        result = co_await f->services.resumeGoogleOwner(*resumeOwnerUid);
    else if (google)
        result = co_await f->services.signInWithGoogle();
    else
        result = co_await f->services.signInWithApple();

    // No result means the sign-in was not completed. For a fresh one the page just becomes usable
    // again; a resume adds a line, as the user has to press Google to confirm.
    if (!result) {
        if (f->gone()) co_return;
        f->busyOff();
        if (resumeOwnerUid) f->page->setError(kResumeCancelled);
        co_return;
    }
    if (f->gone()) co_return;
    if (resumeOwnerUid && !sameRememberedOwner()) throw StateError(kResumeChangedAfter);
    co_await completeSocial(f, *result, google);
}

QCoro::Task<void> recoverySteps(FlowPtr f) {
    // Recovery is meant for a signed-out device: the dialog receives this condition, and both
    // parts are tested again once it closes.
    const std::function<bool()> allowed = [f] { return !f->gone() && !f->session(); };
    const QString storeId = StoreId::normalized(f->page->storeIdText());
    const std::optional<ShopPasswordSession> proof = co_await showShopPasswordRecoveryDialog(
        f->page.data(), allowed, storeId, f->services.recoveryDialog);
    if (f->gone() || f->session() || !proof) co_return;
    // No extra condition is needed. enterWithPasswordProof() takes the present, empty session as
    // its actor, so a sign-in finishing elsewhere meanwhile makes its check fail.
    co_await enterWithPasswordProof(f, *proof, {});
}

}  // namespace

// Each function finds its service when it is called, so constructing this object touches neither
// the providers nor the cloud client. The functions keep a plain pointer to the engine, which
// therefore has to outlive the object and its copies.
LoginServices::LoginServices(platform::EngineContext& ctx) {
    platform::EngineContext* engine = &ctx;
    const auto password = [engine] { return ShopPasswordAuthService::cloud(*engine); };
    isEnrolled = [password](QString storeId) { return password()->isEnrolled(std::move(storeId)); };
    signInWithPassword = [password](ShopPasswordCheck check, QString secret, QString storeId,
                                    std::optional<QString> pin, std::optional<QString> code) {
        return password()->signIn(std::move(check), std::move(secret), std::move(storeId),
                                  std::move(pin), std::move(code));
    };
    prepareLegacyLogin = [password](ShopPasswordCheck check, QString storeId) {
        return password()->prepareLegacyLogin(std::move(check), std::move(storeId));
    };
    passwordUid = [password] { return password()->currentUid(); };
    // A missing client or missing auth part gives an empty uid, which the owner checks treat as
    // "nobody signed in".
    cloudOwnerUid = [engine] {
        CloudClient* client = cloudClient(*engine);
        return client && client->auth ? client->auth->currentUid() : QString();
    };
    signInWithGoogle = [engine] {
        return engine->providers().read(socialAuthServiceProvider).signInWithGoogle();
    };
    signInWithApple = [engine] {
        return engine->providers().read(socialAuthServiceProvider).signInWithApple();
    };
    resumeGoogleOwner = [engine](QString uid) {
        return engine->providers()
            .read(socialAuthServiceProvider)
            .resumeGoogleOwner(std::move(uid));
    };
    recoverShop = [engine](QString ownerUid, QString storeIdText) {
        return engine->providers()
            .read(verifiedShopRecoveryProvider)
            .recover(std::move(ownerUid), std::move(storeIdText));
    };
    revalidateProof = [engine](VerifiedShopRecoveryProof proof) {
        return engine->providers().read(verifiedShopRecoveryProvider).revalidate(std::move(proof));
    };
}

QCoro::Task<void> loginWithPassword(QPointer<LoginPage> page) {
    // The busy flag is the lock between the flows: it is tested and set before the first wait, so
    // a second press or another login method returns here.
    if (!page || page->busy()) co_return;
    page->dropFocus();
    page->setBusy(true);
    page->setError(std::nullopt);
    page->setGoogleOffer(false);
    const FlowPtr f = flowOf(page.data());
    auto stage = std::make_shared<QString>(QStringLiteral("account"));
    std::exception_ptr failure;
    try {
        co_await passwordSteps(f, stage);
    } catch (...) {
        failure = std::current_exception();
    }
    // A normal end needs nothing more, which puts a duty on the steps: unless the page is gone,
    // they must have switched busy off before returning, as their cancel and success paths do. A
    // new early return without it would leave the page locked.
    if (!failure) co_return;
    platform::debugLog(
        QStringLiteral("password login failed at %1 (%2)").arg(*stage, failureType(failure)));
    if (f->gone()) co_return;
    f->busyOff();
    // One line covers every exception, so the page does not tell which factor was refused; the
    // type and stage are in the log.
    f->page->setError(kPasswordFailed);
}

QCoro::Task<void> loginDemo(QPointer<LoginPage> page) {
    if (!page || page->busy()) co_return;
    page->dropFocus();
    page->setBusy(true);
    page->setError(std::nullopt);
    const FlowPtr f = flowOf(page.data());
    std::exception_ptr failure;
    try {
        co_await demoSteps(f);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    platform::debugLog(QStringLiteral("demo login failed (%1)").arg(failureType(failure)));
    if (f->gone()) co_return;
    f->busyOff();
    f->page->setError(kDemoFailed);
}

QCoro::Task<void> socialLogin(QPointer<LoginPage> page, bool google,
                              std::optional<QString> resumeOwnerUid) {
    if (!page) co_return;
    // Tested before busy, and no service is called: the demo shop's account cannot be linked to a
    // Google or Apple identity.
    if (DemoShop::isDemo(page->storeIdText())) {
        page->setError(DemoShop::mutableAccountMessage());
        co_return;
    }
    if (page->busy()) co_return;
    page->setBusy(true);
    page->setError(std::nullopt);
    const FlowPtr f = flowOf(page.data());
    std::exception_ptr failure;
    try {
        co_await socialSteps(f, google, std::move(resumeOwnerUid));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    platform::debugLog(QStringLiteral("social login failed (%1)").arg(failureType(failure)));
    if (f->gone()) co_return;
    f->busyOff();
    f->page->setError(socialLoginError(failure));
}

QCoro::Task<void> recoverShopPassword(QPointer<LoginPage> page) {
    if (!page || page->busy()) co_return;
    const FlowPtr f = flowOf(page.data());
    // A device with an open session gets no recovery dialog; the return comes before busy is set,
    // so nothing has to be undone.
    if (f->session()) co_return;
    page->dropFocus();
    page->setBusy(true);
    page->setError(std::nullopt);
    page->setGoogleOffer(false);
    std::exception_ptr failure;
    try {
        co_await recoverySteps(f);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        platform::debugLog(
            QStringLiteral("password recovery failed (%1)").arg(failureType(failure)));
        if (!f->gone()) f->page->setError(kRecoveryFailed);
    }
    // Runs on success, failure and cancel alike. recoverySteps() returns from a closed dialog
    // without clearing busy and relies on this line; after a successful entry the repeated call
    // changes nothing.
    f->busyOff();
}

QCoro::Task<void> finishGoogleRedirectIfNeeded(QPointer<LoginPage> page) {
    (void)page;  // no browser redirect returns into the desktop program
    co_return;
}

// Rethrows to select by type. StateError texts are shown as they are, so a StateError thrown in
// the social flow needs wording fit for the user. Recovery errors are translated from their code,
// and the rest get the general line below.
QString socialLoginError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::StateError& e) {
        return e.message();
    } catch (const VerifiedShopRecoveryException& e) {
        return verifiedShopRecoveryMessage(e.code());
    } catch (...) {
    }
    return QStringLiteral("เข้าสู่ระบบไม่สำเร็จ");
}

// Gives the account only if Google alone may reopen it: not a cloud-password shop, not unlinked,
// not the demo, and with a recorded owner uid equal to the one now signed in. With "u1" recorded,
// "u2" or an empty uid gives null.
ShopAuthAccountPtr rememberedGoogleOwner(const ShopAuthStore& store, const QString& typedStoreId,
                                         const QString& cloudOwnerUid) {
    const ShopAuthAccountPtr account = store.byStoreId(typedStoreId);
    if (!account || account->cloudPasswordEnabled || account->googleLoginUnlinked ||
        account->googleRecoveryUid.isEmpty() || DemoShop::isDemo(account->storeId))
        return nullptr;
    if (cloudOwnerUid.isEmpty() || cloudOwnerUid != account->googleRecoveryUid) return nullptr;
    return account;
}

// Fills an account from a proof for a shop this device does not know. The proof may lack a shop
// name or hold an empty one; the name is then made from the store id, which also serves as the
// phone.
ShopAuthAccount verifiedRecoveryAccount(const VerifiedShopRecoveryProof& proof,
                                        const platform::DateTime& now) {
    ShopAuthAccount a;
    a.storeId = proof.storeId;
    a.phone = proof.storeId;
    a.shopName = proof.shopName && !proof.shopName->isEmpty()
                     ? *proof.shopName
                     : QStringLiteral("ร้าน ") + proof.storeId;
    a.ownerName = kOwnerWord;
    a.branchName = QStringLiteral("สำนักงานใหญ่");
    a.vatRate = 0.07;
    a.createdAt = now;
    return a;  // every other field keeps its empty default
}

namespace {

// The demo sign-in without a page: it shows no TOTP or PIN gate and takes the first active staff
// member of the new trial shop. The closing steps match enterWithAccount(), except that it does
// not go to "/boot", so moving on is left to the caller.
QCoro::Task<void> openDemoForTools(platform::EngineContext& ctx) {
    ShopAuthStore& accounts = ctx.get<ShopAuthStore>();
    co_await accounts.hydrate();
    const ShopAuthAccountPtr account = co_await accounts.loginWithPassword(
        QLatin1String(settings::kDemoCode), DemoShop::storeId());
    if (!account) throw StateError(QStringLiteral("ไม่พบบัญชีร้านเดโม่"));
    const QString sessionStoreId = DemoShop::newTrialStoreId(ctx.clock().nowUtc());
    StaffStore& staffStore = ctx.providers().read(staffStoreProvider);
    co_await staffStore.reloadForLogin(sessionStoreId);
    const QList<ShopStaff> roster = staffStore.activeForStore(sessionStoreId);
    // An empty roster is replaced by the built-in demo staff, made for the same trial id, so that
    // a staff member exists for the session.
    const ShopStaff first =
        roster.isEmpty()
            ? DemoShop::staffRoster(ShopAuthStore::sha256Hash(QLatin1String(settings::kDemoCode)),
                                    sessionStoreId)
                  .first()
            : roster.first();
    resetDemoLeftovers(ctx, sessionStoreId);
    const StoreSession session = sessionFor(sessionStoreId, account->shopName, first);
    co_await ctx.get<SessionPersistence>().saveShop(session);
    logStaffClockIn(ctx.providers(), first.isAdmin(), first.name, session.storeId);
    openSession(ctx, session);
}

}  // namespace

QCoro::Task<bool> signInDemoForTools(platform::EngineContext& ctx) {
    // openDemoForTools() reports failure by throwing; the bool returned here is the one
    // awaitLogged() makes of its outcome.
    co_return co_await platform::awaitLogged(openDemoForTools(ctx),
                                             QStringLiteral("demo sign-in for tools"));
}

}  // namespace korvanta
