#pragma once
// The customer display as a till test sees it: the till engine's real bridge
// with every snapshot it shows recorded, and a display engine of the same
// process (sharing the preference file) whose bridge types the customer's
// replies.

#include <QList>
#include <QObject>
#include <memory>

#include "app/services/bridge/local_customer_display_bridge.h"
#include "platform/async/async.h"
#include "platform/prefs/preference_store.h"
#include "support/engine_fixture.h"

namespace korvanta::testing {

// Records what the engine's bridge shows: its pushes and what it read.
class DisplayRecorder {
public:
    QList<CustomerDisplaySnapshot> pushes;

    void attach(platform::EngineContext& ctx) {
        bridge_ = &ctx.providers().read(customerDisplayBridgeProvider);
        connection_ =
            QObject::connect(bridge_, &LocalCustomerDisplayBridge::snapshotReceived,
                             [this](const CustomerDisplaySnapshot& s) { pushes.append(s); });
    }
    ~DisplayRecorder() { QObject::disconnect(connection_); }
    LocalCustomerDisplayBridge& bridge() { return *bridge_; }
    CustomerDisplaySnapshot current() const { return bridge_->current(); }
    void pushLean(CustomerDisplaySnapshot s) { bridge_->pushLean(std::move(s)); }

private:
    LocalCustomerDisplayBridge* bridge_ = nullptr;
    QMetaObject::Connection connection_;
};

// Holds the engine's store work (so a reload in progress, and with it a
// look at the replies) until faults().releaseWrites().
inline void holdStore(EngineFixture& e) {
    e.prefs->faults().holdWrites(QStringLiteral("test_hold"));
    platform::detach(e.prefs->setString(QStringLiteral("test_hold"), QStringLiteral("1")),
                     QStringLiteral("test hold"));
}

// The customer's side: a display engine whose clock follows the till's.
class CustomerDisplayEngine {
    EngineFixture& till_;

public:
    explicit CustomerDisplayEngine(EngineFixture& till) : till_(till), engine(till, "display") {
        markCustomerDisplayEngine(*engine.ctx);
        engine.time.setNow(till.time.nowUtc());
    }
    ~CustomerDisplayEngine() { engine.settle(); }

    EngineFixture engine;
    LocalCustomerDisplayBridge& bridge() {
        return engine.ctx->providers().read(customerDisplayBridgeProvider);
    }

    // Tasks start at once: the clock follows the till's before each starts.
    void submitPhone(const QString& phone) {
        syncClock();
        run(bridge().submitMemberPhone(phone));
    }
    void submitConsent(bool accepted) {
        syncClock();
        run(bridge().submitConsentReply(accepted));
    }
    void submitTopup(const QString& network, const QString& phone, double amount) {
        syncClock();
        run(bridge().submitTopupReply(network, phone, amount));
    }
    bool submitTransfer(const QString& field, const QString& requestId, const QString& value) {
        syncClock();
        return run(bridge().submitTransferReply(field, requestId, value));
    }
    // Lets the display engine catch up with the till: its clock brought to
    // the till's (its timers firing on the way), its work run.
    void follow() {
        const qint64 behindMs =
            (till_.time.nowUtc().micros() - engine.time.nowUtc().micros()) / 1000;
        if (behindMs > 0) engine.time.advance(behindMs);
        engine.settle();
    }

    // The reply stored now, as the till would read it.
    std::optional<QString> storedReply() {
        till_.settle();
        engine.run(engine.prefs->reload(), 0);
        return engine.prefs->getString(QString::fromLatin1(kCustomerDisplayReplyKey));
    }

private:
    void syncClock() { engine.time.setNow(till_.time.nowUtc()); }
    template <typename T>
    T run(QCoro::Task<T> task) {
        T out = engine.run(std::move(task), 0);
        till_.settle();
        return out;
    }
    void run(QCoro::Task<void> task) {
        engine.run(std::move(task), 0);
        till_.settle();
    }
};

}  // namespace korvanta::testing
