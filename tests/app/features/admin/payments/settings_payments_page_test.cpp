/*
 * Checks how the payments page loads, merges and saves the shop's channels together with the
 * terminal settings, and where older routes lead. The page works on a draft of the list held in
 * the settings cell; the card edits the draft, and the terminal panel sets the flags of the
 * terminal channels. A save writes the terminal settings and then the draft merged with whatever
 * the cell holds by then. Tests play another till by setting the cell while the page is open, and
 * make device writes fail or wait. The route tests use the app's router and its own navigator.
 */
#include "app/features/admin/payments/settings_payments_page.h"

#include <QAbstractButton>

#include "app/core/routing/route_table.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/ui/demo_feature_notice.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_save_button.h"
#include "app/features/admin/hub/admin_page.h"
#include "app/features/admin/payments/edc_settings_panel.h"
#include "app/features/admin/payments/payment_channels_card.h"
#include "app/services/payments/edc/edc_settings_store.h"
#include "app/services/routing/app_router_cell.h"
#include "app/services/settings/shop_profile_store.h"
#include "payment_settings_test_support.h"
#include "platform/prefs/preference_store.h"
#include "platform/router/router.h"
#include "shots.h"

namespace korvanta {
namespace {

using testing::kPayShop;
using Channels = QList<PaymentChannel>;

const QString kRestored = QStringLiteral("กู้คืนเงินโอนแล้ว — กดแก้ไขเพื่ออัพโหลดรูป QR");
// One message for the whole save, since the single button stores channels, PromptPay and terminals
// together.
const QString kSaved = QStringLiteral("บันทึกช่องทางชำระเงิน · พร้อมเพย์ · EDC แล้ว");
const QString kTerminalsNotSaved = QStringLiteral("ยังบันทึกการตั้งค่า EDC ไม่สำเร็จ กรุณาลองใหม่");

// The name is the id and the kind is left as PaymentChannel sets it, so cases differ in id and
// flag alone.
PaymentChannel custom(const char* id, bool enabled = true) {
    PaymentChannel c;
    c.id = QLatin1String(id);
    c.name = c.id;
    c.enabled = enabled;
    return c;
}

// Works on its own copy, so the caller's list is untouched; an id that is not in the list changes
// nothing.
Channels withFlag(Channels list, const char* id, bool enabled) {
    for (PaymentChannel& c : list)
        if (c.id == QLatin1String(id)) c.enabled = enabled;
    return list;
}

class SettingsPaymentsPageTest : public testing::PaymentSettingsTest {
public:
    void SetUp() override {
        PaymentSettingsTest::SetUp();
        // Counts each change of the settings cell, including those a test makes through setStored.
        // Tests therefore set the counter to zero right before the part they measure.
        sets = engine.ctx->providers().listen(shopSettingsProvider, [this] { ++settingsSets; });
    }

    SettingsPaymentsPage* open() {
        page = new SettingsPaymentsPage(*engine.ctx);
        nav->pushPage(page);
        runFor(100);
        return page;
    }
    // Writes terminal settings to the device, built from the defaults, so it has to run before
    // open for the panel to load them.
    void storeConfigs(EdcTerminalConfig::Changes scb, EdcTerminalConfig::Changes kbank = {}) {
        EdcSettings s = EdcSettingsStore::defaults();
        s[EdcProvider::scb] = s[EdcProvider::scb].copyWith(scb);
        s[EdcProvider::kbank] = s[EdcProvider::kbank].copyWith(kbank);
        engine.run(EdcSettingsStore::saveLocal(*engine.ctx, kPayShop, s));
    }
    // The old notice and count are cleared first, so what a test reads afterwards comes from this
    // save.
    void saveAndSettle() {
        clearNotice();
        settingsSets = 0;
        page->save();
        runFor(300);
    }
    // Tells whether the shop profile reached the device. setStored changes the cell alone, so this
    // stays false until a save gets that far.
    bool profileWritten() const {
        return engine.prefs->containsKey(ShopProfileStore::profileKey(kPayShop));
    }

    SettingsPaymentsPage* page = nullptr;
    int settingsSets = 0;
    platform::Subscription sets;
};

// ---- merge -----------------------------------------------------------------------------

TEST(SettingsPaymentsMerge, KeepsThePageOrderAndTakesWhatOthersStored) {
    // In each case the page's own ids come first and in the page's order, and only the tail is
    // added. With welfare removed here, a stored list of pay_new, the built-ins and edc_x gives
    // the tail edc_x, pay_new: the terminal channel goes ahead although it is stored last, and
    // welfare does not return.
    const Channels builtins = PaymentChannel::builtins();
    const struct {
        const char* name;
        Channels page;
        Channels stored;
        // Ids taken off on this page; without them the merge could not tell a removed channel from
        // one another till added.
        QSet<QString> removed;
        QStringList tail;  // ids after the page's own, in order
        // Flags to check in the result; channels not named here are compared by id alone.
        QMap<QString, bool> flags;
    } cases[] = {
        {"terminal channel stored meanwhile comes after the page's, with its flag",
         testing::PaymentSettingsTest::builtinsWithout({"edc_scb"}),
         withFlag(builtins, "edc_scb", true),
         {},
         {"edc_scb"},
         {{"edc_scb", true}}},
        {"stored terminal flags win over the page's",
         withFlag(builtins, "edc_kbank", true),
         withFlag(builtins, "edc_kbank", false),
         {},
         {},
         {{"edc_kbank", false}}},
        {"another till's channel is kept, one removed here stays removed",
         testing::PaymentSettingsTest::builtinsWithout({"welfare"}),
         Channels{custom("pay_new")} + builtins + Channels{custom("edc_x", false)},
         {"welfare"},
         {"edc_x", "pay_new"},
         {}},
        {"a required built-in both lists lack is put back last",
         testing::PaymentSettingsTest::builtinsWithout({"linepay"}),
         testing::PaymentSettingsTest::builtinsWithout({"linepay"}),
         {},
         {"linepay"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Channels out = SettingsPaymentsPage::merged(c.page, c.stored, c.removed);
        const QStringList got = testing::PaymentSettingsTest::ids(out);
        // Comparing the full id list also catches duplicates and lost channels.
        EXPECT_EQ(got, testing::PaymentSettingsTest::ids(c.page) + c.tail);
        for (auto it = c.flags.cbegin(); it != c.flags.cend(); ++it)
            EXPECT_EQ(testing::PaymentSettingsTest::find(out, it.key().toLatin1())->enabled,
                      it.value())
                << it.key().toStdString();
    }
}

// ---- opening ---------------------------------------------------------------------------

TEST_F(SettingsPaymentsPageTest, AMissingBuiltInIsPutBackSavedOnceAndNoticedOnce) {
    for (const char* missing : {"transfer", "linepay"}) {
        SCOPED_TRACE(missing);
        signIn(owner);
        setStored(builtinsWithout({QLatin1String(missing)}));
        // Set to zero after setStored, so the one change counted below is the page's own repair.
        settingsSets = 0;
        open();
        // The missing channel comes back at the end, not at its usual place.
        ASSERT_EQ(page->channels().last().id, QLatin1String(missing));
        EXPECT_EQ(stored(), page->channels());
        EXPECT_EQ(settingsSets, 1);
        EXPECT_EQ(notice(), kRestored);
        clearNotice();
        // A further half second shows that the repair does not set itself off again through the
        // cell change it makes.
        runFor(500);
        EXPECT_EQ(settingsSets, 1);
        EXPECT_EQ(notice(), QString());
        // The next round needs a new page, as the repair happens on opening.
        nav->pop();
        runFor(50);
    }
}

TEST_F(SettingsPaymentsPageTest, TheDemoShopSeesOnlyTheRestrictedPageAndSavesNothing) {
    signIn(owner, DemoShop::storeId());
    // The list lacks a built-in on purpose: for another shop, opening the page would repair and
    // store it.
    setStored(builtinsWithout({QStringLiteral("transfer")}));
    settingsSets = 0;
    open();
    runFor(200);
    EXPECT_EQ(settingsSets, 0);
    EXPECT_EQ(notice(), QString());
    QWidget* demo = child(page, "payments_demo");
    ASSERT_NE(demo, nullptr);
    EXPECT_TRUE(demo->isVisibleTo(page));
    EXPECT_EQ(demo->findChild<DemoFeatureNotice*>()->featureTitle(),
              QStringLiteral("ช่องทางชำระเงิน"));
    // Neither the terminal panel nor the save button exists, so the restricted page offers no way
    // to save.
    EXPECT_EQ(page->panel(), nullptr);
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("payments_save_all")), nullptr);
    testing::shot(window.get(), "payments_demo_1280x800");
}

TEST_F(SettingsPaymentsPageTest, PanelFlagsSetTheTerminalChannels) {
    signIn(owner);
    setStored(PaymentChannel::builtins());
    // KBank is on but in demo mode: its channel stays off.
    storeConfigs({.enabled = true}, {.enabled = true, .demoMode = true});
    open();
    ASSERT_NE(page->card(), nullptr);
    // A terminal channel is on when its terminal is enabled and not in demo mode.
    EXPECT_TRUE(find(page->channels(), "edc_scb")->enabled);
    EXPECT_FALSE(find(page->channels(), "edc_kbank")->enabled);
    // The panel changes flags only; order and number of channels stay.
    EXPECT_EQ(ids(page->channels()), ids(PaymentChannel::builtins()));
    EXPECT_EQ(page->card()->channels(), page->channels());
    testing::shot(window.get(), "payments_owner_1280x800");
    window->resize(390, 844);
    runFor(50);
    testing::shot(window.get(), "payments_owner_390x844");
}

// ---- reloads ---------------------------------------------------------------------------

TEST_F(SettingsPaymentsPageTest, ACashiersDraftGivesWayWhenTheOwnerChangesWhatTheyManage) {
    signIn(cashier);
    setStored(PaymentChannel::builtins());
    open();
    testing::shot(window.get(), "payments_cashier_1280x800");
    // An unsaved draft: card goes from index 3 to the front, which a cashier may do because no
    // merchant channel shifts.
    page->card()->moveChannel(3, 0);
    ASSERT_EQ(page->channels().first().id, QStringLiteral("card"));

    // A change outside the owner's channels leaves the draft alone.
    setStored(withFlag(PaymentChannel::builtins(), "welfare", false));
    // The stored change to welfare does not reach the draft here; it must not cost the cashier
    // their work.
    EXPECT_EQ(page->channels().first().id, QStringLiteral("card"));

    // The owner's till switches PromptPay off: the stored list replaces the draft.
    const Channels owners = withFlag(PaymentChannel::builtins(), "promptpay", false);
    setStored(owners);
    // Card is no longer first, so the draft is gone as a whole and not merged. The page has the
    // new list at once; the card is checked after the next turns.
    EXPECT_EQ(page->channels(), PaymentChannel::ensureBuiltins(owners));
    runFor(20);
    EXPECT_EQ(page->card()->channels(), page->channels());
    window->resize(390, 844);
    runFor(50);
    testing::shot(window.get(), "payments_cashier_390x844");
}

TEST_F(SettingsPaymentsPageTest, LosingOwnershipReloadsTheStoredList) {
    signIn(owner);
    setStored(PaymentChannel::builtins());
    open();
    // Only an owner may make this move, so the draft may not outlive the ownership.
    page->card()->moveChannel(8, 0);  // the TrueMoney box first
    ASSERT_EQ(page->channels().first().id, QStringLiteral("truemoney"));
    // The owner's roster row becomes a cashier's.
    ShopStaff demoted = owner;
    // The copy keeps the owner's id, so put replaces the roster row and adds no second person.
    demoted.role = StaffRole::cashier;
    put(demoted);
    runFor(20);
    // The session still carries the owner role; ownership follows the roster row.
    EXPECT_FALSE(engine.ctx->providers().read(isShopOwnerProvider));
    EXPECT_EQ(page->channels(), PaymentChannel::builtins());
}

// ---- save ------------------------------------------------------------------------------

TEST_F(SettingsPaymentsPageTest, SaveStoresTheTerminalsFirstThenTheMergedList) {
    signIn(owner);
    // The terminal is enabled but its channel is missing from the list, so the save has to bring
    // it in.
    setStored(builtinsWithout({QStringLiteral("edc_scb")}));
    storeConfigs({.enabled = true});
    open();
    // Opening the page does not add the terminal channel by itself, unlike a missing transfer or
    // linepay.
    ASSERT_EQ(find(page->channels(), "edc_scb"), std::nullopt);
    // Leaving out welfare marks it as removed here, while the cell still holds it.
    page->changeChannels(builtinsWithout({QStringLiteral("edc_scb"), QStringLiteral("welfare")}));
    // Another till adds a channel meanwhile.
    setStored(stored() + Channels{custom("pay_new")});

    saveAndSettle();
    EXPECT_EQ(notice(), kSaved);
    EXPECT_FALSE(page->saving());
    const Channels now = stored();
    // The page takes over the merged list, so draft and store agree after the save.
    EXPECT_EQ(now, page->channels());
    // First the terminal channel, then the other till's, and no welfare, although the cell still
    // had it when the save began.
    const QStringList tail{QStringLiteral("edc_scb"), QStringLiteral("pay_new")};
    EXPECT_EQ(ids(now),
              ids(builtinsWithout({QStringLiteral("edc_scb"), QStringLiteral("welfare")})) + tail);
    EXPECT_TRUE(find(now, "edc_scb")->enabled);
    EXPECT_TRUE(engine.prefs->containsKey(EdcSettingsStore::key(kPayShop)));

    // Put back, the channel is no longer one removed here.
    page->changeChannels(now + Channels{*PaymentChannel::builtinById(QStringLiteral("welfare"))});
    EXPECT_FALSE(page->removedIds().contains(QStringLiteral("welfare")));
}

TEST_F(SettingsPaymentsPageTest, TheChannelEditorsAnswersReachTheSavedList) {
    signIn(owner);
    setStored(PaymentChannel::builtins() + Channels{custom("pay_old")});
    open();
    // Plays one visit to the channel editor: opens it from the card, types a name if one is given,
    // presses the button and waits for the way back. An empty channel opens it for a new one.
    const auto answer = [this](std::optional<PaymentChannel> c, const char* button,
                               const char* name = nullptr) {
        page->card()->edit(c);
        runFor(60);
        // The editor is a route of its own on top of the page, so its widgets are looked up there.
        QWidget* editor = nav->currentRoute()->widget();
        if (name) type(editor, "payment_channel_name", QString::fromUtf8(name));
        click(editor, button);
        runFor(100);
    };
    answer(find(page->channels(), "pay_old"), "payment_channel_remove");
    answer(std::nullopt, "payment_channel_save", "บัตรกำนัล");
    // Both editors have closed and the page is on top again.
    EXPECT_EQ(nav->currentRoute()->widget(), page);
    saveAndSettle();
    EXPECT_EQ(notice(), kSaved);
    // The cell held pay_old until the save, so the removal made in the editor has to reach the
    // merge.
    EXPECT_FALSE(find(stored(), "pay_old"));
    // Found by its name, since the test does not set the new channel's id.
    EXPECT_EQ(stored().last().name, QStringLiteral("บัตรกำนัล"));
    EXPECT_EQ(stored(), page->channels());
}

TEST_F(SettingsPaymentsPageTest, SaveWhileThePanelLoadsWritesNoChannel) {
    platform::CloudFault slow;
    slow.kind = platform::CloudFault::Kind::Latency;
    slow.path = QStringLiteral("shopProfiles");
    slow.ops = platform::CloudOps::reads();
    // Far longer than the 100 ms of open and the 300 ms of the save together, so the panel is
    // still loading throughout.
    slow.latencyMs = 5000;
    db->addFault(slow);
    signIn(owner);
    setStored(PaymentChannel::builtins());
    open();
    // Without this the test could pass for another reason than the one it is about.
    ASSERT_TRUE(page->panel()->loading());
    saveAndSettle();
    // With the terminal settings not yet known the save stops at its first step, so neither the
    // cell nor the shop profile is touched.
    EXPECT_EQ(notice(), kTerminalsNotSaved);
    EXPECT_EQ(settingsSets, 0);
    EXPECT_FALSE(profileWritten());
    EXPECT_FALSE(page->saving());
}

TEST_F(SettingsPaymentsPageTest, FailedSavesSayWhyAndKeepTheWorkingList) {
    signIn(owner);
    setStored(PaymentChannel::builtins());
    open();
    page->card()->moveChannel(3, 0);
    const Channels draft = page->channels();
    const struct {
        // The start of the keys to refuse; an empty text stands for the shop profile's key, which
        // needs the shop id and is built in the loop.
        const char* prefix;
        const char* shown;
    } cases[] = {
        // The terminal settings' device write, which used to end with no word.
        {EdcSettingsStore::kKeyPrefix, "บันทึกการตั้งค่า EDC ในเครื่องไม่สำเร็จ"},
        {"", "บันทึกไม่สำเร็จ — ลองใหม่"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        // The refusal of the round before must go, or the second case would stop at the terminal
        // write again.
        engine.prefs->faults().clear();
        engine.prefs->faults().refuseWrites(*c.prefix ? QLatin1String(c.prefix)
                                                      : ShopProfileStore::profileKey(kPayShop));
        saveAndSettle();
        EXPECT_EQ(notice(), QString::fromUtf8(c.shown));
        EXPECT_FALSE(page->saving());
        // The draft outlives a failed save, so the user can press save again.
        EXPECT_EQ(page->channels(), draft);
        // True for both cases: in the first the profile is not reached, in the second its write is
        // refused.
        EXPECT_FALSE(profileWritten());
    }
}

TEST_F(SettingsPaymentsPageTest, BothSaveControlsAreInertWhileSaving) {
    signIn(owner);
    setStored(PaymentChannel::builtins());
    open();
    auto* all = child<QAbstractButton>(page, "payments_save_all");
    auto* bar = child<PosAppBarSaveButton>(page, "payments_bar_save");
    ASSERT_TRUE(all && bar);
    EXPECT_TRUE(all->isEnabled());
    EXPECT_FALSE(bar->isBusy());

    // Holds the terminal settings' write, so the save stands still halfway and its busy state can
    // be looked at.
    engine.prefs->faults().holdWrites(EdcSettingsStore::key(kPayShop));
    clearNotice();
    all->click();
    // One step is enough for the click to start the save and for both controls to show it.
    step();
    EXPECT_TRUE(page->saving());
    EXPECT_FALSE(all->isEnabled());
    EXPECT_TRUE(bar->isBusy());
    EXPECT_FALSE(bar->button()->isEnabled());
    page->save();  // a second save while one runs does nothing
    step();
    engine.prefs->faults().releaseWrites();
    // The time the rest of the save takes is not fixed, so the test waits for the flag and fails
    // if it never drops.
    ASSERT_TRUE(runUntil([&] { return !page->saving(); }));
    runFor(100);
    EXPECT_EQ(notice(), kSaved);
    EXPECT_TRUE(all->isEnabled());
    EXPECT_FALSE(bar->isBusy());
}

TEST_F(SettingsPaymentsPageTest, AnotherStaffMemberSignedInSavesNothing) {
    signIn(owner);
    setStored(PaymentChannel::builtins());
    open();
    // The page stays open while the session changes under it; its draft belongs to the owner who
    // opened it.
    signIn(cashier);
    saveAndSettle();
    EXPECT_EQ(notice(), QStringLiteral("ผู้ใช้เปลี่ยนแล้ว กรุณาเปิดหน้าตั้งค่าใหม่"));
    EXPECT_FALSE(page->saving());
    // Neither the cell nor the terminal settings on the device may change, so the check has to
    // come before the first write.
    EXPECT_EQ(settingsSets, 0);
    EXPECT_FALSE(engine.prefs->containsKey(EdcSettingsStore::key(kPayShop)));
}

// ---- older routes ----------------------------------------------------------------------

class PaymentRoutesTest : public testing::PaymentSettingsTest {
public:
    // The first call registers the pages and shows the router's navigator; later calls return the
    // same router. Registering is done once for each test.
    platform::Router& router() {
        platform::Router& r = engine.ctx->providers().read(appRouterProvider);
        if (!attached) {
            attached = true;
            registerManagementHub(*engine.ctx);
            registerPaymentSettingsPages(*engine.ctx);
            engine.ctx->attachTo(r.navigator());
            PosTheme::applyTo(r.navigator());
            r.navigator()->resize(1280, 800);
            r.navigator()->show();
        }
        return r;
    }
    // Returns where the router ended up, which differs from the location asked for when a route
    // forwards.
    QString visit(const char* location) {
        engine.ctx->providers().set(catalogReadyProvider, true);
        router().go(QLatin1String(location));
        runFor(100);
        return router().location();
    }
    template <typename W>
    W* shownIn(const char* name) {
        // More than one page of that name may be in the tree after several visits, so hidden ones
        // are passed over; null when none is shown.
        for (W* w : router().navigator()->findChildren<W*>(QLatin1String(name)))
            if (w->isVisible()) return w;
        return nullptr;
    }
    bool attached = false;
};

TEST_F(PaymentRoutesTest, OlderRoutesForwardExceptTheDemoShopsTerminalRoute) {
    signIn(owner);
    // The old address must end at the payments page itself, so both the location and the visible
    // page are checked.
    EXPECT_EQ(visit("/admin/settings/promptpay"), QStringLiteral("/admin/settings/payments"));
    EXPECT_NE(shownIn<SettingsPaymentsPage>("settings_payments_page"), nullptr);
    EXPECT_EQ(visit("/admin/settings/edc"), QStringLiteral("/admin/settings/payments"));

    // This owner is in the session but not put in the roster; the store id is what makes it the
    // demo shop.
    signIn(staff(QStringLiteral("st_demo_owner"), QStringLiteral("เดโม่"), StaffRole::owner),
           DemoShop::storeId());
    // Here the terminal route keeps its own page with a notice, while the PromptPay route still
    // forwards to the restricted payments page.
    EXPECT_EQ(visit("/admin/settings/edc"), QStringLiteral("/admin/settings/edc"));
    auto* notice = shownIn<DemoFeatureNotice>("settings_edc_demo");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->featureTitle(), QStringLiteral("EDC / SoftPOS"));
    EXPECT_EQ(visit("/admin/settings/promptpay"), QStringLiteral("/admin/settings/payments"));
    EXPECT_NE(shownIn<QWidget>("payments_demo"), nullptr);
}

}  // namespace
}  // namespace korvanta
