/*
 * Tests the removal of a shop account that exists on this device. The service checks the owner and
 * the password, stores a pending record, runs the purge and then marks the record completed, so
 * that an interrupted removal can resume from the record without a password. The first group runs
 * the service against fake credentials, a fake owner answer and a fake purge, with the fixture's
 * preferences holding the record. The last group goes through the coordinator on an engine with a
 * registered shop, where the session, the fence and the purge are the ones the app uses.
 */
#include <gtest/gtest.h>

#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/account_deletion_scope.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/domain/build_settings.h"
#include "app/services/auth/session_persistence.h"
#include "app/services/auth/shop_auth_store.h"
#include "app/services/support/local_account_deletion.h"
#include "platform/prefs/preference_store.h"
#include "support/engine_fixture.h"

using namespace korvanta;
using korvanta::testing::EngineFixture;

namespace {

const QString kShop = QStringLiteral("0812345678");
const QString kPassword = QStringLiteral("secret-1");

QString recordKey(const QString& id = kShop) { return LocalAccountDeletionService::recordKey(id); }

// Fake account, session and purge around one service.
struct LocalDeletionWorld {
    EngineFixture e;
    // Read through a lambda at each owner check, so a test can change it after the service has
    // been made.
    bool ownerAtTill = true;
    // These defaults pass every check, so a test has to alter only the one condition it is about.
    std::optional<LocalDeletionCredentials> creds =
        LocalDeletionCredentials{kShop, ShopAuthStore::hashPassword(kPassword), false};
    // Replaces the credentials after the first reading (a password change
    // while the first check runs).
    std::optional<LocalDeletionCredentials> afterFirstRead;
    int credentialReads = 0;
    QList<std::pair<QString, QStringList>> purges;
    std::exception_ptr purgeError;  // thrown by the next purge only
    // When set, the purge waits on it, which lets a test look at the service and the record in the
    // middle of a removal.
    std::optional<platform::Completer<void>> purgeGate;

    // The world comes in as a parameter because a coroutine copies its parameters into its own
    // frame, whereas the captures of a coroutine lambda would be tied to the lambda object.
    static QCoro::Task<std::optional<LocalDeletionCredentials>> read(LocalDeletionWorld* w) {
        // Copied before the swap below, so the first reading still returns the old credentials and
        // the second one returns the new.
        auto answer = w->creds;
        if (++w->credentialReads == 1 && w->afterFirstRead) w->creds = w->afterFirstRead;
        co_return answer;
    }
    static QCoro::Task<void> purge(LocalDeletionWorld* w, QString scope, QStringList ids) {
        // Logged before the gate is awaited, because settleUntilPurging watches this list to learn
        // that the purge has begun. Failed attempts are counted for the same reason.
        w->purges.append({scope, ids});
        if (w->purgeGate) co_await w->purgeGate->future();
        // The error is taken out before it is thrown, so a retry in the same world succeeds.
        if (auto error = std::exchange(w->purgeError, nullptr)) std::rethrow_exception(error);
    }

    // The callbacks hold this and prefs is a raw pointer, so the world must outlive the service
    // and stay at its address. The tests declare the world before the service for that reason.
    LocalAccountDeletionDeps deps() {
        LocalAccountDeletionDeps d;
        d.ownerCheck = [this] { return ownerAtTill; };
        d.readCredentials = [this] { return read(this); };
        d.purge = [this](QString scope, QStringList ids) { return purge(this, scope, ids); };
        d.prefs = e.prefs.get();
        return d;
    }
    std::unique_ptr<LocalAccountDeletionService> service(const QString& id = kShop) {
        return std::make_unique<LocalAccountDeletionService>(id, deps());
    }
    std::optional<QString> record(const QString& id = kShop) {
        return e.prefs->getString(recordKey(id));
    }
    void putRecord(const QString& text, const QString& id = kShop) {
        e.run(e.prefs->setString(recordKey(id), text));
    }
};

// The fixture is itself a world, so tests of one scenario use its fields directly. Tests that loop
// over cases create a fresh world for each, so that records and counters do not carry over.
struct LocalDeletion : ::testing::Test, LocalDeletionWorld {
    // The password is checked on a worker: settle until the purge has begun.
    void settleUntilPurging() {
        // The limit of 200 rounds ends the wait when a removal never reaches the purge, instead of
        // hanging the test.
        for (int i = 0; i < 200 && purges.isEmpty(); ++i) e.settle();
    }
};

TEST_F(LocalDeletion, RightPasswordRecordsPendingThenPurgesThenCompletes) {
    auto s = service();
    std::optional<QString> recordDuringPurge;
    purgeGate.emplace();
    auto task = s->remove(kPassword);
    settleUntilPurging();
    // Taken while the gate holds the purge back: the pending record must be stored before any data
    // is deleted, or a crash in between would leave nothing to resume from.
    recordDuringPurge = record();
    EXPECT_TRUE(s->isBusy());
    purgeGate->complete();
    e.run(std::move(task));

    EXPECT_EQ(recordDuringPurge,
              LocalAccountDeletionService::recordText(kShop, LocalDeletionStatus::pending));
    ASSERT_EQ(purges.size(), 1);
    // The purge scope is a fixed prefix followed by the shop id.
    EXPECT_EQ(purges[0].first, QStringLiteral("local-device:0812345678"));
    EXPECT_EQ(purges[0].second, QStringList{kShop});
    // Spelled out instead of built with recordText, which pins the stored format: a change to the
    // field names or their order shows up here.
    EXPECT_EQ(record(),
              QStringLiteral(
                  R"({"version":1,"storeId":"0812345678","scope":"local_device_account_and_data",)"
                  R"("status":"completed","cloudAccountDeleted":false})"));
    EXPECT_TRUE(s->isStarted());
    EXPECT_TRUE(s->isCompleted());
    EXPECT_FALSE(s->isBusy());
    EXPECT_EQ(s->error(), std::nullopt);

    // Completed is final: a further remove does nothing.
    e.run(s->remove(kPassword));
    EXPECT_EQ(purges.size(), 1);
    EXPECT_TRUE(s->isCompleted());
}

TEST_F(LocalDeletion, RefusalsLeaveNoRecordAndPurgeNothing) {
    // storeId is the shop the service is opened for, and code is the expected error. An empty
    // arrange leaves the default world as it is.
    struct Case {
        const char* name;
        std::function<void(LocalDeletionWorld&)> arrange;
        QString storeId;
        QString password;
        const char* code;
    };
    const auto credsWith = [](LocalDeletionWorld& w, auto change) { change(*w.creds); };
    // Each case breaks one condition of a world that would otherwise pass. An empty stored hash
    // must not match an empty password, and a password with a leading blank is not trimmed into
    // the right one.
    const Case cases[] = {
        {"wrong password", {}, kShop, QStringLiteral("secret-2"), "local_password_not_verified"},
        {"password with blanks is used as typed",
         {},
         kShop,
         QStringLiteral(" secret-1"),
         "local_password_not_verified"},
        {"no stored account", [](LocalDeletionWorld& w) { w.creds.reset(); }, kShop, kPassword,
         "local_password_not_verified"},
        {"account of another shop",
         [&](LocalDeletionWorld& w) {
             credsWith(w, [](auto& c) { c.storeId = QStringLiteral("0898765432"); });
         },
         kShop, kPassword, "local_password_not_verified"},
        {"account must be confirmed with the cloud",
         [&](LocalDeletionWorld& w) {
             credsWith(w, [](auto& c) { c.requiresCloudConfirmation = true; });
         },
         kShop, kPassword, "local_password_not_verified"},
        {"no stored hash",
         [&](LocalDeletionWorld& w) { credsWith(w, [](auto& c) { c.passwordHash.clear(); }); },
         kShop, QString(), "local_password_not_verified"},
        {"password changed between the readings",
         [](LocalDeletionWorld& w) {
             // The first reading accepts the password and the second finds another hash. This gets
             // a code of its own, because the password was right when it was checked.
             w.afterFirstRead = w.creds;
             w.afterFirstRead->passwordHash = ShopAuthStore::hashPassword(QStringLiteral("other"));
         },
         kShop, kPassword, "local_credentials_changed"},
        {"account turned cloud-confirmed between the readings",
         [](LocalDeletionWorld& w) {
             // The hash still matches here; the changed confirmation flag alone is enough to stop
             // the removal.
             w.afterFirstRead = w.creds;
             w.afterFirstRead->requiresCloudConfirmation = true;
         },
         kShop, kPassword, "local_credentials_changed"},
        {"owner not at the till", [](LocalDeletionWorld& w) { w.ownerAtTill = false; }, kShop,
         kPassword, "local_owner_confirmation_required"},
        {"demo shop",
         {},
         DemoShop::storeId(),
         QLatin1String(settings::kDemoCode),
         "local_owner_confirmation_required"},
        {"not a store id",
         {},
         QStringLiteral("0512345678"),
         kPassword,
         "local_owner_confirmation_required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalDeletionWorld w;
        // The account follows the service's id, so the demo and malformed ids are refused for what
        // they are and not for a mismatch with the stored account.
        if (c.storeId != kShop) w.creds->storeId = c.storeId;
        if (c.arrange) c.arrange(w);
        auto s = w.service(c.storeId);
        w.e.run(s->remove(c.password));
        EXPECT_EQ(s->error(), QString::fromLatin1(c.code));
        EXPECT_FALSE(s->isStarted());
        EXPECT_FALSE(s->isCompleted());
        // A leftover pending record would let the next remove go ahead without a password, so a
        // refusal must not write one.
        EXPECT_FALSE(w.e.prefs->containsKey(recordKey(c.storeId)));
        EXPECT_TRUE(w.purges.isEmpty());
    }
}

TEST_F(LocalDeletion, PendingRecordResumesWithoutThePassword) {
    putRecord(LocalAccountDeletionService::recordText(kShop, LocalDeletionStatus::pending));
    creds.reset();  // the account is gone already: nothing to check against
    auto s = service();
    e.run(s->restore());
    EXPECT_TRUE(s->isStarted());
    EXPECT_FALSE(s->isCompleted());

    // The pending record stands in for the password check, which had to succeed before the record
    // was written. That is why an empty password is enough here.
    e.run(s->remove(QString()));
    EXPECT_EQ(credentialReads, 0);
    EXPECT_EQ(purges.size(), 1);
    EXPECT_TRUE(s->isCompleted());
    EXPECT_EQ(record(),
              LocalAccountDeletionService::recordText(kShop, LocalDeletionStatus::completed));

    // Without a restore first the record is read by remove itself.
    LocalDeletionWorld fresh;
    fresh.putRecord(LocalAccountDeletionService::recordText(kShop, LocalDeletionStatus::pending));
    auto unrestored = fresh.service();
    fresh.e.run(unrestored->remove(QString()));
    EXPECT_EQ(fresh.credentialReads, 0);
    EXPECT_TRUE(unrestored->isCompleted());
}

TEST_F(LocalDeletion, CompletedRecordIsNeverReopened) {
    putRecord(LocalAccountDeletionService::recordText(kShop, LocalDeletionStatus::completed));
    auto s = service();
    e.run(s->remove(kPassword));  // no restore before
    EXPECT_TRUE(s->isCompleted());
    // The password is right, yet the account is not even read: remove loads the record first and
    // stops when it says completed.
    EXPECT_EQ(credentialReads, 0);
    EXPECT_TRUE(purges.isEmpty());
    EXPECT_EQ(record(),
              LocalAccountDeletionService::recordText(kShop, LocalDeletionStatus::completed));
}

TEST_F(LocalDeletion, MalformedRecordsBlockTheRemoval) {
    // The object texts each differ from a valid pending record in one point: a wrong value, a
    // version given as a string, a missing field or an extra one. The rest are not objects at all.
    // A record counts only if it matches exactly.
    const char* texts[] = {
        R"({"version":1,"storeId":"0812345678","scope":"local_device_account_and_data","status":"pending","cloudAccountDeleted":true})",
        R"({"version":1,"storeId":"0898765432","scope":"local_device_account_and_data","status":"pending","cloudAccountDeleted":false})",
        R"({"version":2,"storeId":"0812345678","scope":"local_device_account_and_data","status":"pending","cloudAccountDeleted":false})",
        R"({"version":"1","storeId":"0812345678","scope":"local_device_account_and_data","status":"pending","cloudAccountDeleted":false})",
        R"({"version":1,"storeId":"0812345678","scope":"firebase_identity_and_all_owned_shops","status":"pending","cloudAccountDeleted":false})",
        R"({"version":1,"storeId":"0812345678","scope":"local_device_account_and_data","status":"done","cloudAccountDeleted":false})",
        R"({"version":1,"storeId":"0812345678","scope":"local_device_account_and_data","status":"pending"})",
        R"({"version":1,"storeId":"0812345678","scope":"local_device_account_and_data","status":"pending","cloudAccountDeleted":false,"x":1})",
        R"(["pending"])",
        "pending",
        "",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        LocalDeletionWorld w;
        w.putRecord(QString::fromUtf8(text));
        auto s = w.service();
        w.e.run(s->restore());
        EXPECT_EQ(s->error(), QStringLiteral("invalid_local_receipt"));
        EXPECT_FALSE(s->isStarted());
        // The right password does not help either. Starting afresh would overwrite a record that
        // cannot be understood, so the text must still be there unchanged afterwards.
        w.e.run(s->remove(kPassword));
        EXPECT_EQ(s->error(), QStringLiteral("invalid_local_receipt"));
        EXPECT_TRUE(w.purges.isEmpty());
        EXPECT_EQ(w.record(), QString::fromUtf8(text));
    }
    // A stored value of another type is no record either.
    e.run(e.prefs->setInt(recordKey(), 1));
    auto s = service();
    e.run(s->restore());
    EXPECT_EQ(s->error(), QStringLiteral("invalid_local_receipt"));
}

TEST_F(LocalDeletion, FailedStepsKeepPendingAndTheNextTryResumes) {
    // A purge failure keeps its own code, any other error is reported as
    // an incomplete cleanup; both leave the deletion pending.
    const std::pair<std::exception_ptr, const char*> failures[] = {
        {std::make_exception_ptr(AccountDeletionException(QStringLiteral("local_fence_not_saved"))),
         "local_fence_not_saved"},
        {std::make_exception_ptr(std::runtime_error("disk")), "local_cleanup_not_complete"},
    };
    for (const auto& [error, code] : failures) {
        SCOPED_TRACE(code);
        LocalDeletionWorld w;
        // Applies to the first attempt only; the second remove below runs against a purge that
        // works.
        w.purgeError = error;
        auto s = w.service();
        w.e.run(s->remove(kPassword));
        EXPECT_EQ(s->error(), QString::fromLatin1(code));
        // Started but not completed is the state that allows a resume: the password has been
        // accepted and some data may already be gone.
        EXPECT_TRUE(s->isStarted());
        EXPECT_FALSE(s->isCompleted());
        EXPECT_EQ(w.record(),
                  LocalAccountDeletionService::recordText(kShop, LocalDeletionStatus::pending));

        w.creds.reset();  // resuming needs no account any more
        w.e.run(s->remove(QString()));
        EXPECT_EQ(s->error(), std::nullopt);
        EXPECT_TRUE(s->isCompleted());
        // One entry is the failed attempt and the other the resumed one, so resuming runs the
        // whole purge again. The purge therefore has to be repeatable.
        EXPECT_EQ(w.purges.size(), 2);
    }
}

TEST_F(LocalDeletion, UnconfirmedRecordWriteStopsBeforeThePurge) {
    // Only the record's key is refused, so the password check passes and the removal fails at
    // storing the pending record.
    e.prefs->faults().refuseWrites(recordKey());
    auto s = service();
    e.run(s->remove(kPassword));
    EXPECT_EQ(s->error(), QStringLiteral("local_receipt_not_saved"));
    // Without a stored record the deletion does not count as started, and the purge must not run
    // because nothing could resume it.
    EXPECT_FALSE(s->isStarted());
    EXPECT_TRUE(purges.isEmpty());
}

TEST_F(LocalDeletion, OneRemovalAtATimeAndNoNoticeAfterDispose) {
    auto s = service();
    int notices = 0;
    QObject::connect(s.get(), &platform::ChangeNotifier::changed, [&notices] { ++notices; });
    purgeGate.emplace();
    auto first = s->remove(kPassword);
    settleUntilPurging();
    ASSERT_TRUE(s->isBusy());
    e.run(s->remove(kPassword));  // ignored while busy
    // One removal reads the credentials twice, before and after the password check. A higher count
    // would mean that the second call had got past the busy check.
    EXPECT_EQ(credentialReads, 2);
    const int before = notices;
    // Disposed while the purge is waiting at the gate. The running removal still finishes, but it
    // must not notify listeners any more.
    s->dispose();
    purgeGate->complete();
    e.run(std::move(first));
    EXPECT_EQ(notices, before);
    EXPECT_EQ(purges.size(), 1);

    // Disposed: a new removal is not even started.
    e.run(s->remove(kPassword));
    EXPECT_EQ(purges.size(), 1);
}

// ---- on a real engine ------------------------------------------------------------

struct EngineLocalDeletion : ::testing::Test {
    EngineFixture e;

    // Takes the engine as a parameter so that the same registration can be tried again on a
    // restarted one.
    ShopAuthAccountPtr registerShop(EngineFixture& engine) {
        ShopAuthStore::Registration form;
        form.phone = kShop;
        form.password = kPassword;
        form.shopName = QStringLiteral("ร้านทดสอบ");
        form.ownerName = QStringLiteral("เจ้าของ");
        form.ownerPin = QStringLiteral("1234");
        return engine.run(engine.ctx->get<ShopAuthStore>().registerShop(form));
    }
    void signInOwner() {
        StoreSession session;
        session.storeId = kShop;
        session.storeName = QStringLiteral("ร้านทดสอบ");
        session.staffId = QStringLiteral("st_local_owner_") + kShop;
        session.staffName = QStringLiteral("เจ้าของ");
        session.isAdmin = true;
        session.staffRole = StaffRole::owner;
        // The saved copy is what the deletion has to clear from the preferences, while the
        // provider below holds the live session that the owner check looks at. Both are needed for
        // a signed-in owner.
        e.run(e.ctx->get<SessionPersistence>().saveShop(session));
        e.ctx->providers().set(sessionProvider, std::make_shared<const StoreSession>(session));
    }
};

TEST_F(EngineLocalDeletion, DeletesTheDeviceShopAndItsIdCannotBeRegisteredAgain) {
    registerShop(e);
    signInOwner();
    auto coordinator = LocalAccountDeletionCoordinator::forEngine(*e.ctx, kShop);
    LocalAccountDeletionService& s = coordinator->service();

    e.run(s.remove(QStringLiteral("wrong")));
    EXPECT_EQ(s.error(), QStringLiteral("local_password_not_verified"));
    EXPECT_FALSE(e.prefs->containsKey(recordKey()));

    // The failed attempt above does not use up the service: the same object accepts the right
    // password and clears its earlier error.
    e.run(s.remove(kPassword));
    EXPECT_EQ(s.error(), std::nullopt);
    EXPECT_TRUE(s.isCompleted());
    // The record names the deleted shop and still survives the purge, so the outcome can be read
    // afterwards.
    EXPECT_EQ(e.prefs->getString(recordKey()),
              LocalAccountDeletionService::recordText(kShop, LocalDeletionStatus::completed));
    EXPECT_FALSE(e.prefs->containsKey(QLatin1String(SessionPersistence::kShopKey)));
    EXPECT_TRUE(e.ctx->get<AccountDeletionLocalFence>().isKnownFenced(kShop));

    // After a restart the id is fenced and cannot be registered again.
    EngineFixture restarted(e);
    // The new fixture shares the store but not the memory of the first, so the refusal has to come
    // from what was saved. The type of the exception is left open.
    EXPECT_ANY_THROW(registerShop(restarted));
    EXPECT_EQ(restarted.ctx->get<ShopAuthStore>().byStoreId(kShop), nullptr);
}

TEST_F(EngineLocalDeletion, OwnerCheckFollowsTheSessionThatOpenedIt) {
    registerShop(e);
    auto nobody = LocalAccountDeletionCoordinator::forEngine(*e.ctx, kShop);
    // Nobody is signed in, so even the right password is refused: it does not replace the owner's
    // session.
    e.run(nobody->service().remove(kPassword));
    EXPECT_EQ(nobody->service().error(), QStringLiteral("local_owner_confirmation_required"));

    signInOwner();
    auto opened = LocalAccountDeletionCoordinator::forEngine(*e.ctx, kShop);
    // Works on a copy, since the provider hands out a shared const session. isAdmin keeps its
    // value from the owner, so the changed staff id and role have to be enough for the refusal.
    StoreSession cashier = *e.ctx->providers().read(sessionProvider);
    cashier.staffId = QStringLiteral("st_cashier");
    cashier.staffRole = StaffRole::cashier;
    e.ctx->providers().set(sessionProvider, std::make_shared<const StoreSession>(cashier));
    // The coordinator was opened by the owner, but the session is checked again when the removal
    // runs, so a change of staff in between blocks it.
    e.run(opened->service().remove(kPassword));
    EXPECT_EQ(opened->service().error(), QStringLiteral("local_owner_confirmation_required"));
    EXPECT_FALSE(e.prefs->containsKey(recordKey()));
}

}  // namespace
