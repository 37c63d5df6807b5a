/*
 * Builds an engine context with overridden providers, a signed-in shop and a recording display
 * bridge, and lets a test drive the wizard from three sides: the cashier's fields and buttons, the
 * customer's display engine and the card-reader channel. Settings and rights should be in place
 * before openWizard(), which copies the fees into the hooks. walkTo() then moves the wizard
 * forward, and results are read back from the pushes, the cart, the requests, the notices and the
 * hook counters. TearDown() releases held writes and card reads before the screen is taken down.
 */
#pragma once
// The counter-services test engine with a customer display that also keeps
// the consent, member-phone and transfer replies the transfer wizard reads,
// and a wizard opened on the navigator with hooks the test can watch.

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <memory>

#include "app/features/till/counter/transfer_wizard_page.h"
#include "app/features/till/till_cells.h"
#include "app/services/hardware/thai_id_card_reader_service.h"
#include "counter_fixture.h"
#include "platform/channels/method_channel.h"

namespace korvanta::testing {

using TransferBridge = DisplayRecorder;

// Types text into w one key at a time, as the keyboard does.
inline void typeKeys(QWidget* w, const QString& text) {
    for (const QChar c : text) {
        // The key code is 0 because only the text matters to the field. Sent as key events, the
        // text passes the field's handling of typed input, which setText() goes around.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
    }
}

// Fails the request list's first build while set.
inline bool gFailRequests = false;

class TransferTest : public NavigatorScreenTest {
public:
    static constexpr const char* kName = "สมชาย ใจดี";
    static constexpr const char* kNid = "1101700203451";

    void SetUp() override {
        engine.settle();
        gFailRequests = false;
        // A local copy of the pointer, so that the provider's closure shares ownership of the
        // picker and does not depend on the fixture.
        auto picker = picker_;
        // The overrides are given to the context's constructor, so the engine's context is
        // replaced here, before the base SetUp() runs.
        engine.ctx = std::make_unique<platform::EngineContext>(
            engine.time,
            std::vector<platform::Override>{
                staffPermissionsProvider.overrideWith(
                    [](platform::Ref& ref) { return ref.watch(counterRightsProvider); }),
                serviceContactPickerProvider.overrideWith([picker](platform::Ref&) {
                    return std::shared_ptr<ServiceContactPicker>(picker);
                }),
                tillCartProvider.overrideWith([](platform::Ref& ref) -> std::unique_ptr<TillCart> {
                    // The till gets an empty coupon desk and a sound callback that does nothing.
                    return std::make_unique<TillController>(ref, TillController::CouponDesk{},
                                                            [](PosSoundEvent) {});
                }),
                serviceRequestsProvider.overrideWith([](platform::Ref&) {
                    if (gFailRequests) {
                        // Reset before the throw, so only one build fails and the next attempt
                        // gets the list.
                        gFailRequests = false;
                        throw platform::StateError(QStringLiteral("request list unreadable"));
                    }
                    return QList<ServiceRequestRecord>{};
                }),
            });
        // The new context is given the engine's own stores, so faults set on engine.prefs act on
        // the store the wizard uses.
        engine.ctx->set(engine.prefs);
        engine.ctx->set(engine.kv);
        NavigatorScreenTest::SetUp();
        StoreSession session;
        session.storeId = QStringLiteral("0812345678");
        session.storeName = QStringLiteral("ร้านทดสอบ");
        cells().set(sessionProvider, std::make_shared<const StoreSession>(session));
        ShopSettings settings;
        settings.storeId = session.storeId;
        settings.shopName = QStringLiteral("ร้านทดสอบ");
        // The reader is switched on in the settings, so that a card read goes out to the channel
        // answered by answerCardRead().
        settings.idCardReader.device.enabled = true;
        cells().set(shopSettingsProvider, settings);
        bridge_->attach(*engine.ctx);
        customer_ = std::make_unique<CustomerDisplayEngine>(engine);
        notices = openNavigatorWithNotices(900, 700);
    }

    void TearDown() override {
        // A wizard still waiting for a write or a card is let go first, so nothing stays suspended
        // while the base takes the screen down.
        engine.prefs->faults().releaseWrites();
        releaseCardRead();
        NavigatorScreenTest::TearDown();
        customer_.reset();
    }

    platform::ProviderContainer& cells() { return engine.ctx->providers(); }
    TillController& till() { return tillController(cells()); }
    TransferBridge& bridge() { return *bridge_; }
    // The display engine, where the customer types.
    CustomerDisplayEngine& customer() { return *customer_; }
    CounterPicker& picker() { return *picker_; }
    // Needs at least one push, as last() has no answer for an empty list. The reference is good
    // only until the next push.
    const CustomerDisplaySnapshot& shown() { return bridge_->pushes.last(); }
    QList<CartLine> lines() { return till().cart().lines; }
    QList<ServiceRequestRecord> requests() { return cells().read(serviceRequestsProvider); }
    void setRights(StaffPermissionSet rights) {
        cells().set(counterRightsProvider, std::move(rights));
    }
    // Edits a copy and sets the whole value again, so that whatever watches the provider hears of
    // the change.
    void editSettings(const std::function<void(ShopSettings&)>& edit) {
        ShopSettings s = cells().read(shopSettingsProvider);
        edit(s);
        cells().set(shopSettingsProvider, s);
    }

    // The wizard with the shop's fees, on the navigator, its first frame run.
    TransferWizardPage* openWizard() {
        TransferWizardHooks hooks;
        // Copied when the wizard opens; a later editSettings() does not reach these fees.
        hooks.fees = cells().read(shopSettingsProvider).serviceFees;
        hooks.cancel = [this] { ++cancels; };
        // Only counts and tells the test. The wizard stays on the navigator, so a test can still
        // look at it after the finish.
        hooks.close = [this] {
            ++closes;
            if (onClose) onClose();
        };
        hooks.registerBack = [this](std::function<void()> handler) {
            // An empty function arriving here means that the wizard has withdrawn its handler.
            backHandler = std::move(handler);
        };
        wizard = new TransferWizardPage(*engine.ctx, std::move(hooks));
        wizard->setTapSound([]() -> QCoro::Task<void> { co_return; });
        nav->pushPage(wizard);
        step();
        return wizard;
    }
    QLineEdit* field(const char* name) { return child<QLineEdit>(wizard, name); }
    void fill(const char* name, const QString& text) { field(name)->setText(text); }
    // Leaves alone what a test has already typed, so walkTo() can pass through a step without
    // replacing its value.
    void fillEmpty(const char* name, const QString& text) {
        if (field(name)->text().isEmpty()) fill(name, text);
    }

    // Every empty field filled in on the way, every check met, up to the
    // given step.
    void walkTo(XferStep target) {
        // Ends only on the target, so the target must lie ahead. Text that a step refuses would
        // keep the loop on that step for good.
        while (wizard->step() != target) {
            switch (wizard->step()) {
                case XferStep::insertCard:
                    fillEmpty("xfer_name", QString::fromUtf8(kName));
                    fillEmpty("xfer_nid", QString::fromLatin1(kNid));
                    break;
                case XferStep::phone:
                    fillEmpty("xfer_phone", QStringLiteral("0812345678"));
                    break;
                case XferStep::accountNo:
                    fillEmpty("xfer_account_no", QStringLiteral("1234567890"));
                    break;
                case XferStep::accountName:
                    fillEmpty("xfer_account_name", QStringLiteral("สมหญิง ใจดี"));
                    break;
                case XferStep::amount:
                    fillEmpty("xfer_amount", QStringLiteral("1500"));
                    break;
                // The consent steps have nothing to fill in, and the bank step already has a bank
                // chosen.
                default:
                    break;
            }
            wizard->goNext();
            step();
        }
    }

    // The ID-card reader: one reader listed, the read answered by fn.
    void answerCardRead(std::function<platform::ChannelValue()> fn) {
        const QString channel = QString::fromLatin1(kThaiIdCardChannel);
        engine.ctx->channels().setMethodHandler(
            channel, "listDevices", [](const platform::MethodCall&) {
                return platform::ChannelValue(platform::ChannelList{platform::ChannelValue(
                    platform::ChannelMap{{QStringLiteral("name"), QStringLiteral("ACS")}})});
            });
        engine.ctx->channels().setMethodHandler(channel, "readCard",
                                                [this, fn](const platform::MethodCall&) {
                                                    // Counted when the read starts, before any hold, so
                                                    // a read that is still waiting is already in the
                                                    // count.
                                                    ++cardReads;
                                                    return heldRead(cardHeld, fn);
                                                });
    }

    // A card read answers only once released while held.
    static QCoro::Task<platform::ChannelValue> heldRead(
        std::shared_ptr<platform::Completer<void>> held,
        std::function<platform::ChannelValue()> fn) {
        // Both parameters are taken by value, because the coroutine goes on after the call that
        // started it has returned.
        if (held) co_await *held;
        co_return fn();
    }
    void holdCardRead() { cardHeld = std::make_shared<platform::Completer<void>>(); }
    void releaseCardRead() {
        if (!cardHeld) return;
        // Moved out before completing: the member is then already null when the waiting read
        // resumes, and the local keeps the completer alive until complete() returns.
        auto h = std::move(cardHeld);
        h->complete();
    }

    QString noticeText() const {
        if (!notices || !notices->current()) return {};
        return notices->current()->text;
    }
    int noticeMs() const {
        return notices && notices->current() ? notices->current()->durationMs : 0;
    }

    PosNoticeHost* notices = nullptr;
    TransferWizardPage* wizard = nullptr;
    std::function<void()> backHandler;
    std::function<void()> onClose;
    int cancels = 0;
    int closes = 0;
    int cardReads = 0;
    std::shared_ptr<platform::Completer<void>> cardHeld;

private:
    std::shared_ptr<TransferBridge> bridge_ = std::make_shared<TransferBridge>();
    std::unique_ptr<CustomerDisplayEngine> customer_;
    std::shared_ptr<CounterPicker> picker_ = std::make_shared<CounterPicker>();
};

}  // namespace korvanta::testing
