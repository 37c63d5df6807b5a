/*
 * Runs the terminal settings panel and its editor page against stored configs, the shop's channel
 * list and the signed-in session. The panel loads the configs into a copy of its own, switches and
 * the editor change that copy, and save() writes it to preferences and then brings the channel
 * list into line. Configs and session therefore have to be in place before open(). The fixture
 * keeps every flags report, so tests can count reports as well as read them. Held or refused
 * preference writes let a test stop a save halfway.
 */
#include "app/features/admin/payments/edc_settings_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "app/core/cloud_bootstrap.h"
#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/ui/demo_feature_notice.h"
#include "app/core/ui/pos_button.h"
#include "app/domain/models/payment_channel.h"
#include "app/features/admin/payments/beam_merchant_onboarding_panel.h"
#include "app/features/admin/payments/riva_vizu_pairing_panel.h"
#include "app/services/payments/edc/edc_settings_store.h"
#include "app/services/settings/shop_profile_store.h"
#include "platform/auth/local_auth_backend.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/prefs/preference_store.h"
#include "shots.h"
#include "support/loopback_http_server.h"
#include "support/screen_test.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

const QString kEdcShop = QStringLiteral("0812345678");

// Filling in the id is enough for the panel calls in these tests.
PaymentChannel channel(const char* id) {
    PaymentChannel c;
    c.id = QLatin1String(id);
    return c;
}

class EdcPanelTest : public NavigatorScreenTest {
public:
    void SetUp() override {
        NavigatorScreenTest::SetUp();
        host = openNavigatorWithNotices(1280, 800);
        // Signed in before a panel exists, because a panel serves the actor it was opened for and
        // ignores others.
        signIn(kEdcShop, QStringLiteral("st_owner"));
    }

    // A different staffId is enough to count as another actor, even in the same shop. The role
    // stays owner whatever admin says.
    void signIn(const QString& storeId, const QString& staffId, bool admin = true) {
        StoreSession s;
        s.storeId = storeId;
        s.storeName = QStringLiteral("ร้านทดสอบ");
        s.staffId = staffId;
        s.staffName = QStringLiteral("สมชาย");
        s.isAdmin = admin;
        s.staffRole = StaffRole::owner;
        engine.ctx->providers().set(sessionProvider, std::make_shared<const StoreSession>(s));
        runFor(20);
    }

    // The panel on a pushed page; its content lists the four subtitles.
    EdcSettingsPanel* open() {
        // Each call builds a new page and points panel at the new one; an earlier page is not
        // popped.
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        panel = new EdcSettingsPanel(
            *engine.ctx,
            [](EdcSettingsPanel& p) -> QWidget* {
                // The builder is given the panel, so the row texts come from channelSubtitle() on
                // the loaded configs. A channel without a subtitle would just leave the text after
                // the dash empty.
                auto* list = new QWidget;
                auto* column = new QVBoxLayout(list);
                for (EdcProvider provider : kEdcProviders) {
                    const PaymentChannel c = channel(EdcProviderX::channelId(provider).toUtf8());
                    auto* row =
                        new PosButton(PosButtonKind::outlined,
                                      EdcProviderX::label(provider) + QStringLiteral(" — ") +
                                          p.channelSubtitle(c).value_or(QString()),
                                      list);
                    row->setObjectName(QStringLiteral("row_") + c.id);
                    column->addWidget(row);
                }
                column->addStretch(1);
                return list;
            },
            [this](const EdcSettingsPanel::ChannelFlags& f) { flags.append(f); }, page);
        layout->addWidget(panel);
        nav->pushPage(page);
        // Long enough for the local load to end, after which the first flags report has been made.
        runFor(100);
        return panel;
    }

    // Runs the save to its end. An error thrown inside it comes out of this call, which the
    // refused write test depends on.
    bool save(bool toast = false) { return engine.run(panel->save(toast)); }
    // Goes past the panel straight to the device store, so it has to come before open() to be
    // seen.
    void storeConfigs(const EdcSettings& s) {
        engine.run(EdcSettingsStore::saveLocal(*engine.ctx, kEdcShop, s));
    }
    // Changes a copy of the current settings and sets it back whole, so the other settings stay as
    // they were.
    void setChannels(QList<PaymentChannel> channels) {
        ShopSettings s = engine.ctx->providers().read(shopSettingsProvider);
        s.paymentChannels = std::move(channels);
        engine.ctx->providers().set(shopSettingsProvider, s);
    }
    QList<PaymentChannel> channels() const {
        return engine.ctx->providers().read(shopSettingsProvider).paymentChannels;
    }
    // Tells whether a save went on to the shop profile after the terminals. The fixture does not
    // remove the key, so once true it stays true for that test.
    bool profileWritten() const {
        return engine.prefs->containsKey(ShopProfileStore::profileKey(kEdcShop));
    }
    QString notice() const { return host->current() ? host->current()->text : QString(); }
    // Null when the top page is something else, which is how tests see that the editor did not
    // open or has closed.
    EdcEditPage* editor() {
        platform::Route* r = nav->currentRoute();
        return r ? qobject_cast<EdcEditPage*>(r->widget()) : nullptr;
    }

    PosNoticeHost* host = nullptr;
    EdcSettingsPanel* panel = nullptr;
    // One entry per report in order; the first one after open() comes from the load itself.
    QList<EdcSettingsPanel::ChannelFlags> flags;
};

// Fields not named in the changes keep their defaults, and so do the other terminals.
EdcSettings withKbank(EdcTerminalConfig::Changes changes) {
    EdcSettings s = EdcSettingsStore::defaults();
    s[EdcProvider::kbank] = s[EdcProvider::kbank].copyWith(changes);
    return s;
}

// Leaves the other channels in their built-in order, so a save has one channel to add.
QList<PaymentChannel> withoutKbank() {
    QList<PaymentChannel> out;
    for (const PaymentChannel& c : PaymentChannel::builtins())
        if (c.id != QLatin1String("edc_kbank")) out.append(c);
    return out;
}

// The built-in list with every terminal channel off.
QList<PaymentChannel> terminalsOff() {
    QList<PaymentChannel> out = PaymentChannel::builtins();
    for (PaymentChannel& c : out)
        if (c.id.startsWith(QLatin1String("edc_"))) c.enabled = false;
    return out;
}

std::optional<PaymentChannel> find(const QList<PaymentChannel>& list, const char* id) {
    for (const PaymentChannel& c : list)
        if (c.id == QLatin1String(id)) return c;
    return std::nullopt;
}

}  // namespace

// ---- texts -------------------------------------------------------------------------

TEST(EdcTextsTest, TimeoutIsAWholeNumberClampedInto15To600) {
    // Text that is not a whole number gives 120: empty, "abc" and "90.5". Whole numbers are
    // clamped, so "5" and "-3" become 15 and "1000" becomes 600. The long one does not fit a
    // 32-bit int and must still end at 600, so an overflow must not be mistaken for unreadable
    // text.
    const struct {
        const char* text;
        int seconds;
    } cases[] = {{"5", 15},    {"1000", 600}, {"", 120},  {"abc", 120}, {"90.5", 120},
                 {" 45 ", 45}, {"-3", 15},    {"15", 15}, {"600", 600}, {"99999999999999", 600}};
    for (const auto& c : cases)
        EXPECT_EQ(edcTimeoutFrom(QLatin1String(c.text)), c.seconds) << c.text;
}

// ---- panel ---------------------------------------------------------------------------

TEST_F(EdcPanelTest, SubtitlesAndFlagsFollowTheStoredConfigs) {
    EdcSettings stored =
        withKbank({.merchantId = "M1", .terminalId = "T1", .enabled = true, .demoMode = true});
    stored[EdcProvider::scb] = stored[EdcProvider::scb].copyWith({.enabled = true});
    storeConfigs(stored);
    open();
    ASSERT_FALSE(panel->loading());

    // kbank is enabled but in demo mode, so its flag is false; scb is enabled without demo mode,
    // so its flag is true. The untouched edc_beam_bolt stays off, and promptpay has no terminal,
    // so it has neither subtitle nor flag.
    const struct {
        const char* channel;
        std::optional<QString> subtitle;
        std::optional<bool> flag;
    } cases[] = {
        {"edc_beam_bolt", QStringLiteral("จับคู่ผ่านเซิร์ฟเวอร์"), false},
        {"edc_kbank", QStringLiteral("USB · MID M1 · TID T1 · โหมดทดลอง"), false},
        {"edc_scb", QStringLiteral("USB"), true},
        {"promptpay", std::nullopt, std::nullopt},
    };
    // Loading makes exactly one report, and later counts build on that.
    ASSERT_EQ(flags.size(), 1);
    EXPECT_EQ(flags[0].size(), 4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel);
        EXPECT_EQ(panel->channelSubtitle(channel(c.channel)), c.subtitle);
        EXPECT_EQ(flags[0].value(QLatin1String(c.channel)), c.flag);
    }

    // A channel without a terminal: no switch, no editor.
    panel->setChannelEnabled(channel("promptpay"), true);
    panel->editChannel(channel("promptpay"));
    runFor(50);
    // Still the one report from loading, so the switch for promptpay was ignored and not merely
    // reported as off.
    EXPECT_EQ(flags.size(), 1);
    EXPECT_EQ(editor(), nullptr);

    // A terminal switch is reported at once; demo mode still keeps kbank's channel off.
    panel->setChannelEnabled(channel("edc_beam_bolt"), true);
    ASSERT_EQ(flags.size(), 2);
    EXPECT_EQ(flags[1].value(QStringLiteral("edc_beam_bolt")), true);
    panel->setChannelEnabled(channel("edc_kbank"), true);
    // The switch is taken and reported, but the flag is enabled without demo mode, so it stays
    // false.
    EXPECT_EQ(flags[2].value(QStringLiteral("edc_kbank")), false);
    shot(window.get(), "edc_panel_1280x800");
    window->resize(390, 844);
    runFor(50);
    shot(window.get(), "edc_panel_390x844");
}

TEST_F(EdcPanelTest, ADemoShopSeesTheNoticeAndAnotherActorIsIgnored) {
    signIn(DemoShop::storeId(), QStringLiteral("st_owner"));
    open();
    EXPECT_NE(panel->findChild<DemoFeatureNotice*>(QStringLiteral("edc_demo")), nullptr);

    signIn(kEdcShop, QStringLiteral("st_owner"));
    open();
    // Drops the report from loading, so the empty check below speaks only for calls made by the
    // other actor.
    flags.clear();
    signIn(kEdcShop, QStringLiteral("st_other"));
    panel->setChannelEnabled(channel("edc_scb"), true);
    panel->editChannel(channel("edc_scb"));
    runFor(50);
    EXPECT_EQ(panel->channelSubtitle(channel("edc_scb")), std::nullopt);
    EXPECT_EQ(editor(), nullptr);
    EXPECT_TRUE(flags.isEmpty());
    EXPECT_FALSE(save());
    // Returning false is not enough: nothing may have reached the device either.
    EXPECT_FALSE(engine.prefs->containsKey(EdcSettingsStore::key(kEdcShop)));
}

TEST_F(EdcPanelTest, ALoadThatEndsForAnotherActorIsDropped) {
    // With a cloud the load waits on the profile read.
    auto backend = std::make_shared<LocalCloudBackend>(engine.time);
    auto auth = std::make_shared<LocalAuthBackend>(engine.time, QByteArray("k"));
    engine.ctx->set<CloudClient>(CloudClient::inProcess(*engine.ctx, backend, auth));
    // The first pass shows that this load does finish when nobody switches, so the stuck state in
    // the second pass comes from the switch.
    for (bool switched : {false, true}) {
        SCOPED_TRACE(switched);
        signIn(kEdcShop, QStringLiteral("st_owner"));
        flags.clear();
        auto* page = new QWidget;
        auto* late = new EdcSettingsPanel(
            *engine.ctx,
            [](EdcSettingsPanel&) -> QWidget* { return new QLabel(QStringLiteral("loaded")); },
            [this](const EdcSettingsPanel::ChannelFlags& f) { flags.append(f); }, page);
        // Checked before any time passes, which proves the load is still open when the other actor
        // signs in.
        EXPECT_TRUE(late->loading());
        if (switched) signIn(kEdcShop, QStringLiteral("st_other"));
        runFor(2000);
        // A dropped load leaves the panel in its loading state and reports nothing, so the three
        // checks compare with switched.
        EXPECT_EQ(late->loading(), switched);
        EXPECT_EQ(flags.isEmpty(), switched);
        // The page is not shown here, so isVisible() would be false in both passes; isVisibleTo()
        // asks only about the panel's own part of the tree.
        EXPECT_EQ(late->findChild<QWidget*>(QStringLiteral("edc_loading"))->isVisibleTo(late),
                  switched);
        // This page was not given to the navigator, so the test deletes it, and the panel goes
        // with it.
        delete page;
    }
}

TEST_F(EdcPanelTest, SaveAppendsAMissingTerminalChannelWithTheWantedFlag) {
    // Both values, because a missing channel must be added even when its terminal is off, and then
    // as disabled.
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        storeConfigs(withKbank({.enabled = enabled}));
        setChannels(withoutKbank());
        open();
        EXPECT_TRUE(save(true));
        EXPECT_EQ(notice(), QStringLiteral("บันทึกการตั้งค่า EDC ของร้านแล้ว"));
        const QList<PaymentChannel> now = channels();
        ASSERT_FALSE(now.isEmpty());
        EXPECT_EQ(now.last().id, QStringLiteral("edc_kbank"));
        EXPECT_EQ(now.last().name, QStringLiteral("KBank EDC"));
        EXPECT_EQ(now.last().enabled, enabled);
        // Back at the full count, so the channel was added once and no other was lost or doubled.
        EXPECT_EQ(now.size(), PaymentChannel::builtins().size());
        nav->pop();
        runFor(50);
    }
}

TEST_F(EdcPanelTest, SaveFlipsOnlyTheTerminalFlagsInPlace) {
    QList<PaymentChannel> start = terminalsOff();
    // A save that rebuilt the list from the built-ins would undo this order and fail the id checks
    // below.
    std::reverse(start.begin(), start.end());  // an order of the shop's own
    setChannels(start);
    EdcSettings stored = withKbank({.enabled = true});
    // Enabled but in demo mode, so its wanted flag is still off and its channel must not change.
    stored[EdcProvider::rivaVizu] =
        stored[EdcProvider::rivaVizu].copyWith({.enabled = true, .demoMode = true});
    storeConfigs(stored);
    open();
    EXPECT_TRUE(save());
    const QList<PaymentChannel> now = channels();
    ASSERT_EQ(now.size(), start.size());
    for (qsizetype i = 0; i < now.size(); ++i) {
        SCOPED_TRACE(now[i].id.toStdString());
        EXPECT_EQ(now[i].id, start[i].id);
        // Terminal channels all start off, so edc_kbank is the one place where the flag may differ
        // from the start.
        EXPECT_EQ(now[i].enabled,
                  now[i].id == QLatin1String("edc_kbank") ? true : start[i].enabled);
    }
    // One flag changed, and that is enough for the profile to be written.
    EXPECT_TRUE(profileWritten());
}

TEST_F(EdcPanelTest, SaveWithEveryFlagRightStoresTheTerminalsOnly) {
    setChannels(terminalsOff());
    open();
    // On and off again ends where it began, so the wanted flags match the channel list and the
    // save has no channel to change.
    panel->setChannelEnabled(channel("edc_scb"), true);
    panel->setChannelEnabled(channel("edc_scb"), false);
    EXPECT_TRUE(save());
    EXPECT_TRUE(engine.prefs->containsKey(EdcSettingsStore::key(kEdcShop)));
    // The terminals are stored on every successful save, the profile only when a channel differs.
    EXPECT_FALSE(profileWritten());
    EXPECT_EQ(channels(), terminalsOff());
}

TEST_F(EdcPanelTest, RefusedSaves) {
    setChannels(terminalsOff());
    open();
    const QString key = EdcSettingsStore::key(kEdcShop);

    // A second save while the first waits on the device write.
    engine.prefs->faults().holdWrites(key);
    // Started without waiting for its end, so the test can act while the write is held.
    auto first = startTask(panel->save());
    step();
    EXPECT_TRUE(panel->saving());
    // Turned away at once, without waiting for the first save or queueing behind it.
    EXPECT_FALSE(engine.run(panel->save()));
    panel->setChannelEnabled(channel("edc_scb"), true);  // ignored while saving
    panel->editChannel(channel("edc_scb"));
    step();
    EXPECT_EQ(editor(), nullptr);
    EXPECT_EQ(panel->configs()[EdcProvider::scb].enabled, false);
    // Another staff member signs in meanwhile: false and no channel update.
    panel->setChannelEnabled(channel("edc_scb"), true);
    // The switch comes before the write is let go, so the first save finds another actor when it
    // carries on.
    signIn(kEdcShop, QStringLiteral("st_other"));
    engine.prefs->faults().releaseWrites();
    ASSERT_TRUE(runUntil([&] { return first->done; }));
    // False although the write was released: the save stops before the channel update once the
    // actor has changed.
    EXPECT_EQ(first->value, std::optional<bool>(false));
    EXPECT_FALSE(panel->saving());
    EXPECT_FALSE(profileWritten());
    // The owner is back, so the next save fails on the write and not on the actor check.
    signIn(kEdcShop, QStringLiteral("st_owner"));

    // A refused device write reaches the caller after saving ends.
    engine.prefs->faults().clear();
    // Refuses by key prefix, so it covers the terminal key of whichever shop is signed in.
    engine.prefs->faults().refuseWrites(QLatin1String(EdcSettingsStore::kKeyPrefix));
    try {
        save();
        ADD_FAILURE() << "a refused write saved";
    } catch (const StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("บันทึกการตั้งค่า EDC ในเครื่องไม่สำเร็จ"));
    }
    // The flag has to fall on a thrown error too, or every later save would be turned away.
    EXPECT_FALSE(panel->saving());
    EXPECT_FALSE(profileWritten());
}

TEST_F(EdcPanelTest, SaveWithoutAStoreIdSaysSo) {
    // A session exists but its store id is empty, so the panel opens and the save has no shop to
    // write for.
    signIn(QString(), QStringLiteral("st_owner"));
    open();
    EXPECT_FALSE(save(true));
    EXPECT_EQ(notice(), QStringLiteral("ยังไม่ได้เข้าสู่ระบบร้าน"));
}

// ---- editor --------------------------------------------------------------------------

TEST_F(EdcPanelTest, EditorAppliesTrimmedFieldsAndClosesOnlyWhenTaken) {
    open();
    panel->editChannel(channel("edc_kbank"));
    runFor(100);
    EdcEditPage* page = editor();
    ASSERT_NE(page, nullptr);
    auto* link = child<QComboBox>(page, "edc_edit_link");
    auto* addr = child<QLineEdit>(page, "edc_edit_addr");
    EXPECT_EQ(addr->placeholderText(), QStringLiteral("ชื่อ/VID:PID เครื่อง USB (ถ้ามี)"));
    // Index 2 is the network link, as the applied config shows further down; the address hint has
    // to follow the choice.
    link->setCurrentIndex(2);
    EXPECT_EQ(addr->placeholderText(), QStringLiteral("IP:พอร์ต เช่น 192.168.1.50:5000"));
    EXPECT_EQ(page->findChild<BeamMerchantOnboardingPanel*>(), nullptr);

    type(page, "edc_edit_mid", QStringLiteral("  M9 "));
    // A lone space has to end up as an empty id, not as a space.
    type(page, "edc_edit_tid", QStringLiteral(" "));
    type(page, "edc_edit_addr", QStringLiteral(" 10.0.0.5:5000 "));
    type(page, "edc_edit_timeout", QStringLiteral("5"));
    child<QCheckBox>(page, "edc_edit_enabled")->setChecked(true);

    // Not taken while a save runs: the editor stays and nothing changes.
    engine.prefs->faults().holdWrites(EdcSettingsStore::key(kEdcShop));
    auto saving = startTask(panel->save());
    step();
    press(page, "edc_edit_apply");
    runFor(50);
    EXPECT_EQ(editor(), page);
    // The typed values live in the editor's fields until they are applied, so the panel still has
    // the defaults.
    EXPECT_EQ(panel->configs()[EdcProvider::kbank],
              EdcTerminalConfig::defaults(EdcProvider::kbank));
    engine.prefs->faults().releaseWrites();
    ASSERT_TRUE(runUntil([&] { return saving->done; }));

    // Counted after the held save has ended, so the one extra report can only come from applying.
    const qsizetype reported = flags.size();
    press(page, "edc_edit_apply");
    runFor(100);
    EXPECT_EQ(editor(), nullptr);
    const EdcTerminalConfig applied = panel->configs()[EdcProvider::kbank];
    // Compares the whole config. The typed "5" has become 15, the lower limit, and the spaces
    // around the id and address are gone.
    EXPECT_EQ(applied, (EdcTerminalConfig{.provider = EdcProvider::kbank,
                                          .linkType = EdcLinkType::network,
                                          .merchantId = QStringLiteral("M9"),
                                          .terminalId = QString(),
                                          .deviceAddress = QStringLiteral("10.0.0.5:5000"),
                                          .timeoutSeconds = 15,
                                          .enabled = true}));
    ASSERT_EQ(flags.size(), reported + 1);
    EXPECT_EQ(flags.last().value(QStringLiteral("edc_kbank")), true);
}

TEST_F(EdcPanelTest, ClosingTheEditorWithoutApplyingChangesNothing) {
    open();
    panel->editChannel(channel("edc_scb"));
    runFor(100);
    ASSERT_NE(editor(), nullptr);
    type(editor(), "edc_edit_mid", QStringLiteral("M1"));
    child<QCheckBox>(editor(), "edc_edit_enabled")->setChecked(true);
    nav->pop();
    runFor(100);
    EXPECT_EQ(panel->configs(), EdcSettingsStore::defaults());
    // Just the report from loading; typing and ticking in the editor reported nothing.
    EXPECT_EQ(flags.size(), 1);
}

TEST_F(EdcPanelTest, BeamBoltEditorCarriesBothPanels) {
    ShopSettings s = engine.ctx->providers().read(shopSettingsProvider);
    // The spaces check that the name is trimmed on its way into the onboarding form.
    s.shopName = QStringLiteral("  ร้านป้าแดง ");
    engine.ctx->providers().set(shopSettingsProvider, s);
    open();
    panel->editChannel(channel("edc_beam_bolt"));
    runFor(100);
    EdcEditPage* page = editor();
    ASSERT_NE(page, nullptr);
    auto* onboarding = page->findChild<BeamMerchantOnboardingPanel*>();
    auto* pairing = page->findChild<RivaVizuPairingPanel*>();
    ASSERT_NE(onboarding, nullptr);
    ASSERT_NE(pairing, nullptr);
    EXPECT_EQ(child<QLineEdit>(onboarding, "beam_onboarding_shop")->text(),
              QStringLiteral("ร้านป้าแดง"));
    // The onboarding panel comes first.
    const QList<QWidget*> order = page->form()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // Compares places in the form's child list, that is the order in which the form took the
    // panels in, and not pixel positions.
    EXPECT_LT(order.indexOf(onboarding), order.indexOf(pairing));
    shot(window.get(), "edc_beam_editor_1280x800");
    // Narrows the open page, so the second picture shows the same editor after a resize and not a
    // newly built one.
    window->resize(390, 844);
    runFor(50);
    shot(window.get(), "edc_beam_editor_390x844");
}
