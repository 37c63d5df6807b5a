/*
 * Runs a pay sheet state on top of the sale fixture, with everything around it replaced by
 * recorders and preset answers. Calls out to the screen land in FakePayUi, card charges go to
 * PayTerminal, and sounds, journal and notifications end up in the fixture's own fields. A test
 * sets the answers first, drives the state through s() or confirm(), then reads what was recorded.
 * Payment is marked open before the state is made, and held charges are released before it is
 * destroyed.
 */
#pragma once
// The pay sheet's state over the selling engine: the screen, sounds, the
// Beam Bolt+ journal and the card terminals in the test's hands.

#include <QCoreApplication>

#include "app/features/till/pay/pay_sheet_state.h"
#include "app/services/notifications/shop_notification_log.h"
#include "app/services/payments/edc/edc_charge_service.h"
#include "app/services/payments/edc/edc_settings_store.h"
#include "platform/json/json.h"
#include "sale_fixture.h"

namespace korvanta::testing {

// Records each request from the pay sheet and answers questions at once from fields the test sets
// beforehand, so awaiting code continues without anyone at the screen.
class FakePayUi : public PaySheetUi {
public:
    void showCardWaiting(const QString& name, std::function<void()> onCancel) override {
        waiting = name;
        // Kept so that a test can press cancel itself by calling it; it may be empty when the
        // charge offers no cancelling.
        cancel = std::move(onCancel);
        ++waitingShown;
    }
    // Clears only the name. The count and the callback remain, so a test can still tell that the
    // dialog was shown after it has closed.
    void closeCardWaiting() override { waiting.reset(); }
    void notice(const QString& text, int ms) override { notices.append({text, ms}); }
    QCoro::Task<bool> askEdcSettings(QString message) override {
        asked.append(message);
        co_return answerSettings;
    }
    QCoro::Task<void> pushRoute(QString location) override {
        pushed.append(location);
        co_return;
    }
    void showQrPopup(const PayQrPopup& popup) override { popups.append(popup); }
    QCoro::Task<std::optional<double>> editDiscount(double base, QString start) override {
        discountBase = base;
        discountStart = start;
        // An empty answer, which is the default, stands for a dialog dismissed without saving.
        co_return discountAnswer;
    }
    QCoro::Task<std::optional<QString>> editCoupon(QString start) override {
        couponStart = start;
        co_return couponAnswer;
    }
    void openMobileOrder() override { ++mobileOrders; }
    bool dismissKeyboard() override { return keyboardUp; }
    void leave() override { ++left; }
    // Nothing is drawn here, so there is nothing to refresh; tests read the state directly.
    void changed() override {}

    std::optional<QString> waiting;
    std::function<void()> cancel;
    int waitingShown = 0;
    QList<QPair<QString, int>> notices;
    QStringList asked;
    bool answerSettings = false;
    QStringList pushed;
    QList<PayQrPopup> popups;
    // Starts at -1 so that a test can tell a dialog that was never opened from one opened on a
    // total of 0.
    double discountBase = -1;
    QString discountStart;
    std::optional<double> discountAnswer;
    QString couponStart;
    std::optional<QString> couponAnswer;
    int mobileOrders = 0;
    bool keyboardUp = false;
    int left = 0;
};

// A terminal answering what the test set; a held charge waits for it.
class PayTerminal : public EdcTerminal {
public:
    explicit PayTerminal(EdcProvider p) : provider_(p) {}
    EdcProvider provider() const override { return provider_; }
    QCoro::Task<bool> isReady(EdcTerminalConfig) override { co_return true; }
    QCoro::Task<EdcChargeResult> charge(EdcChargeRequest request, EdcTerminalConfig) override {
        // Noted before any waiting, so the request can be checked while the charge is still held.
        asked.push_back(request);
        // Decided when the charge is made: held must be set before then, and the charge stays
        // pending until the test completes it.
        if (held) co_return co_await *held;
        EdcChargeResult copy = answer;
        co_return copy;
    }
    QCoro::Task<void> cancelPending() override {
        // Counted before the throw, so a cancel that fails still shows up as an attempt.
        ++cancels;
        if (cancelFails) throw platform::StateError(QStringLiteral("ยกเลิกไม่ได้"));
        co_return;
    }

    EdcChargeResult answer;
    std::vector<EdcChargeRequest> asked;
    std::shared_ptr<platform::Completer<EdcChargeResult>> held;
    bool cancelFails = false;
    int cancels = 0;

private:
    EdcProvider provider_;
};

// An approved result with just the card details filled in; everything else keeps the defaults of
// EdcChargeResult.
inline EdcChargeResult approval(EdcProvider provider, const QString& authCode) {
    EdcChargeResult r;
    r.meta.provider = provider;
    r.meta.status = EdcChargeStatus::approved;
    r.meta.authCode = authCode;
    r.meta.cardBrand = QStringLiteral("VISA");
    r.meta.rrn = QStringLiteral("rrn1");
    r.meta.traceNo = QStringLiteral("000123");
    return r;
}

// Owns the state, its fake screen and the records of a test. Set-up makes one sheet, and
// makeState() can be called again to get another over the same records.
class PayFixture : public SaleFixture {
protected:
    void SetUp() override {
        SaleFixture::SetUp();
        // The till marks payment open before it pushes the sheet.
        till().setPaymentOpen(true);
        makeState();
    }

    // A sheet as it opens, over the test's sounds, journal and log.
    void makeState() {
        // The new state is built before the old one is destroyed, and the counters are not reset,
        // so counts carry on across sheets in one test.
        state = std::make_unique<PaySheetState>(*fx.ctx, ui);
        PaySheetSounds s;
        s.tap = [this] { ++taps; };
        s.speakPaymentResult = [this](double change) { spoken.append(change); };
        s.stopThai = [this] { ++stops; };
        state->setSounds(s);
        PayBoltJournal j;
        j.pending = [this](QString) -> QCoro::Task<std::optional<platform::Json>> {
            co_return boltPending;
        };
        j.markRecorded = [this](QString, QString receiptNo) -> QCoro::Task<void> {
            // Noted before the failure is raised, so a test can see which receipt was tried even
            // when marking it fails; acknowledge counts its calls the same way.
            marked.append(receiptNo);
            if (markFails) throw platform::StateError(QStringLiteral("ติดต่อ Beam ไม่สำเร็จ"));
            co_return;
        };
        j.acknowledge = [this](QString) -> QCoro::Task<void> {
            ++acks;
            if (ackFails) throw platform::StateError(QStringLiteral("ติดต่อ Beam ไม่สำเร็จ"));
            co_return;
        };
        state->setBoltJournal(j);
        state->setNotificationLog([this](ShopNotificationEntry e) { notes.append(e); });
        // Comes last, so that anything starting the sheet sets off already meets the test's
        // sounds, journal and log.
        state->start();
    }

    void TearDown() override {
        // A charge still held would leave its coroutine suspended for good. Each unfinished one
        // gets an empty result, and those the test completed itself are left alone.
        for (auto& t : terminals)
            if (t->held && !t->held->isCompleted()) t->held->complete(EdcChargeResult{});
        // Lets the released coroutines run on while the state they work with still exists;
        // resetting it first would leave them with a destroyed object.
        fx.settle();
        state.reset();
        till().setPaymentOpen(false);
        // The base goes last, because the lines above still use its engine and till.
        SaleFixture::TearDown();
    }

    PaySheetState& s() { return *state; }
    void confirm() { fx.run(s().confirm()); }
    const CustomerDisplaySnapshot shownOnDisplay() {
        return cells().read(customerDisplayBridgeProvider).current();
    }

    // An id that matches no channel changes nothing and raises no error here; offered() is where
    // it would show.
    void enableChannel(const QString& id, bool enabled = true) {
        setSettings([&](ShopSettings& st) {
            for (PaymentChannel& c : st.paymentChannels)
                if (c.id == id) c.enabled = enabled;
        });
    }
    PaymentChannel offered(const QString& id) {
        for (const PaymentChannel& c : s().enabledChannels())
            if (c.id == id) return c;
        // Marks the test as failed but carries on with an empty channel, because the fatal
        // assertions of GoogleTest can't be used in a function that returns a value.
        ADD_FAILURE() << "not offered: " << id.toStdString();
        return {};
    }
    void select(const QString& id) { s().selectChannel(offered(id)); }
    // Writes the amount straight into the state, bypassing whatever key presses would do.
    void type(const QString& text) { s().amountText_ = text; }

    // A card channel on a terminal of the test's own.
    std::shared_ptr<PayTerminal> cardTerminal(const QString& channelId, EdcProvider provider) {
        enableChannel(channelId);
        // Begins from the defaults, not from what was saved, so a provider enabled by an earlier
        // call is not carried over into these settings.
        EdcSettings edc = EdcSettingsStore::defaults();
        edc[provider].enabled = true;
        fx.run(EdcSettingsStore::saveLocal(*fx.ctx, kSaleShop, edc));
        auto t = std::make_shared<PayTerminal>(provider);
        EdcTerminalRegistry::instance(*fx.ctx).registerTerminal(t);
        // Kept so that TearDown can find the terminal and release a charge it still holds.
        terminals.push_back(t);
        return t;
    }

    // Adds a member to the shop's list and selects it on the till. Every member made here gets the
    // same phone, so they can be told apart by id but not by phone.
    Member member(const QString& id, const QString& name, double credit) {
        Member m;
        m.id = id;
        m.storeId = kSaleShop;
        m.phone = QStringLiteral("0899999999");
        m.name = name;
        m.creditBalance = credit;
        // Appends to a copy and sets the whole list again, which keeps members added earlier.
        QList<Member> list = cells().read(membersProvider);
        list.append(m);
        cells().set(membersProvider, list);
        // The till receives only the id, name and phone. The credit balance is in the list alone,
        // which is why both have to be filled.
        TillController::MemberFields f;
        f.id = id;
        f.name = name;
        f.phone = m.phone;
        till().setMember(f);
        return m;
    }

    std::vector<std::shared_ptr<PayTerminal>> terminals;
    FakePayUi ui;
    // Declared after ui, which it is given, so it is destroyed before ui even if TearDown did not
    // reset it.
    std::unique_ptr<PaySheetState> state;
    int taps = 0;
    int stops = 0;
    QList<double> spoken;
    // What the journal reports as pending; empty means that no earlier charge is waiting.
    std::optional<platform::Json> boltPending;
    QStringList marked;
    int acks = 0;
    bool markFails = false;
    bool ackFails = false;
    QList<ShopNotificationEntry> notes;
};

}  // namespace korvanta::testing
