/*
 * Drives the sound settings page through clicks and checks three things apart from each other: the
 * page's draft, the settings in force in the provider, and the text stored in preferences. Edits
 * change only the draft until a save passes it to the settings controller. Fakes take the place of
 * the audio players and the speech engine and write each call to a log, so a test can tell which
 * clip played, at what volume, or that nothing played. The fakes must be installed before a page
 * opens, and open() empties the player log so that each test counts from there.
 */
#include "app/features/admin/sound/settings_sound_page.h"

#include <QCheckBox>
#include <QLabel>
#include <QSlider>

#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "app/services/sound/sound_cells.h"
#include "app/services/sound/sound_fakes.h"
#include "platform/prefs/preference_store.h"
#include "support/screen_test.h"

namespace korvanta::testing {
namespace {

// The preference key the settings are stored under. Tests look here to see that a save reached
// storage, or make writes to it fail.
const QString kKey = QStringLiteral("pos_sound_settings_v2");

class SettingsSoundPageTest : public NavigatorScreenTest {
public:
    void SetUp() override {
        NavigatorScreenTest::SetUp();
        // Goes before the navigator and the page, so that whatever they start already uses the
        // logging fakes.
        installSoundFakes(engine, players, speech);
        host = openNavigatorWithNotices(900, 1200);
    }
    // The voice's warm-up waits on the engine's clock: let it end.
    void TearDown() override {
        // Fifty steps of 10 move the clock on by 500. Settling before each step lets work that
        // became due run and queue its next wait.
        for (int i = 0; i < 50; ++i) {
            engine.settle();
            engine.time.advance(10);
        }
        NavigatorScreenTest::TearDown();
    }

    SettingsSoundPage* open() {
        page = new SettingsSoundPage(*engine.ctx);
        nav->pushPage(page);
        runFor(200);
        // Drops whatever the opening played, so a later check for an empty log speaks only of the
        // test's own clicks.
        players->lines.clear();
        return page;
    }
    SoundSettingsController& controller() {
        return engine.ctx->providers().notifier(soundSettingsProvider);
    }
    // Reads the value in force in memory. It can differ from what is stored, as the refused write
    // below shows, so storage is checked through kKey.
    ShopSoundSettings saved() { return engine.ctx->providers().read(soundSettingsProvider); }
    QString notice() const { return host->current() ? host->current()->text : QString(); }
    bool onTop(QWidget* w) { return nav->currentRoute() && nav->currentRoute()->widget() == w; }

    PosNoticeHost* host = nullptr;
    SettingsSoundPage* page = nullptr;
    std::shared_ptr<PlayerLog> players = std::make_shared<PlayerLog>();
    std::shared_ptr<SpeechLog> speech = std::make_shared<SpeechLog>();
};

TEST_F(SettingsSoundPageTest, DraftFollowsTheCellUntilEdited) {
    open();
    EXPECT_TRUE(page->loaded());
    EXPECT_EQ(page->draft(), ShopSoundSettings{});
    // The stored value arrives after the page opened.
    ShopSoundSettings stored;
    stored.volume = 0.3;
    // Saved through the controller, behind the page's back. With no edit made yet, the draft takes
    // the value over and still counts as unchanged.
    engine.run(controller().save(stored));
    runFor(20);
    EXPECT_EQ(page->draft(), stored);
    EXPECT_EQ(child<QLabel>(page, "sound_volume_value")->text(), QStringLiteral("30%"));
    EXPECT_FALSE(page->changed());

    click(page, "sound_speak_speakChange");
    EXPECT_TRUE(page->changed());
    ShopSoundSettings later = stored;
    later.volume = 0.9;
    // After the click, the same kind of outside save must not overwrite the draft: volume stays
    // 0.3 and not 0.9, and the edited switch stays off.
    engine.run(controller().save(later));
    runFor(20);
    EXPECT_DOUBLE_EQ(page->draft().volume, 0.3);
    EXPECT_FALSE(page->draft().speakChange);
}

TEST_F(SettingsSoundPageTest, MasterOffDimsCardsAndSilencesTheSave) {
    open();
    // With nothing edited there is nothing to save, so the button starts disabled.
    EXPECT_FALSE(child<PosButton>(page, "sound_save")->isEnabled());
    click(page, "sound_off");
    EXPECT_FALSE(page->draft().enabled);
    for (const char* name :
         {"sound_volume_card", "sound_voice_card", "sound_event_card_1", "sound_event_card_15"})
        EXPECT_FALSE(child<QWidget>(page, name)->isEnabled()) << name;
    EXPECT_FALSE(child<QSlider>(page, "sound_volume_slider")->isEnabled());
    EXPECT_FALSE(child<QWidget>(page, "sound_event_clip_3")->isEnabledTo(page));
    // The switch back on has to stay usable, or sound could not be turned on again from here.
    EXPECT_TRUE(child<QWidget>(page, "sound_on")->isEnabled());
    ASSERT_TRUE(child<PosButton>(page, "sound_save")->isEnabled());
    click(page, "sound_save");
    runFor(100);
    EXPECT_FALSE(saved().enabled);
    // The save just stored has sound off, so its own confirmation clip stays silent and only the
    // notice tells of it.
    EXPECT_TRUE(players->plays().isEmpty());
    EXPECT_EQ(notice(), QStringLiteral("บันทึกตั้งค่าเสียงแล้ว"));
    EXPECT_FALSE(page->changed());
    EXPECT_TRUE(engine.prefs->getString(kKey).has_value());
}

TEST_F(SettingsSoundPageTest, SliderAtZeroSavesZeroAndSaveSoundPlays) {
    open();
    child<QSlider>(page, "sound_volume_slider")->setValue(0);
    EXPECT_EQ(child<QLabel>(page, "sound_volume_value")->text(), QStringLiteral("0%"));
    EXPECT_DOUBLE_EQ(page->draft().volume, 0.0);
    click(page, "sound_save");
    runFor(100);
    // Zero must survive the save as a real value and not fall back to a default.
    EXPECT_DOUBLE_EQ(saved().volume, 0.0);
    // Saved volume 0 plays at full volume.
    EXPECT_EQ(players->plays(), QStringList{QStringLiteral("p0 play sounds/fx6.wav 1")});
}

TEST_F(SettingsSoundPageTest, ClipPickerMarksEvenTheSameClipAndCloseChangesNothing) {
    open();
    click(page, "sound_event_clip_1");
    runFor(200);
    QWidget* list = nav->currentRoute()->widget();
    ASSERT_NE(list, page);
    EXPECT_NE(list->findChild<QWidget*>(QStringLiteral("sound_clip_member")), nullptr);
    click(list, "sound_clip_close");
    runFor(200);
    EXPECT_TRUE(onTop(page));
    // Closing the picker without choosing leaves the draft untouched.
    EXPECT_FALSE(page->changed());
    EXPECT_TRUE(players->plays().isEmpty());

    click(page, "sound_event_clip_1");
    runFor(200);
    // The second click pushed a new picker, so the widget has to be fetched again; the earlier
    // pointer belongs to the route that was closed.
    list = nav->currentRoute()->widget();
    click(list, "sound_clip_play_ting");
    runFor(20);
    // Playing a clip in the picker is a preview and does not choose it.
    EXPECT_EQ(players->plays(), QStringList{QStringLiteral("p0 play sounds/ting.wav 1")});
    click(list, "sound_clip_fx1");  // already the event's clip
    runFor(200);
    EXPECT_TRUE(onTop(page));
    // Choosing marks the page as changed even though the clip is the same, so this flag is not a
    // comparison of draft and saved values.
    EXPECT_TRUE(page->changed());
    EXPECT_TRUE(child<PosButton>(page, "sound_save")->isEnabled());
    EXPECT_EQ(players->plays().last(), QStringLiteral("p1 play sounds/fx1.wav 1"));

    click(page, "sound_event_clip_2");
    runFor(200);
    click(nav->currentRoute()->widget(), "sound_clip_ting");
    runFor(200);
    EXPECT_EQ(page->draft().qtyDown.clipId, QStringLiteral("ting"));
    EXPECT_EQ(child<PosButton>(page, "sound_event_clip_2")->text(), QStringLiteral("เสียง : ติ๊ง"));
}

TEST_F(SettingsSoundPageTest, TestButtonsReadTheSavedSettings) {
    ShopSoundSettings stored;
    // Stored off before the page opens, then ticked in the draft only. The test button stays
    // silent because it goes by the stored value, while the change announcement, on by default, is
    // spoken.
    stored.speakAmountDue = false;
    engine.run(controller().save(stored));
    open();
    runFor(200);
    speech->spoken.clear();
    click(page, "sound_speak_speakAmountDue");
    EXPECT_TRUE(page->draft().speakAmountDue);
    click(page, "sound_speak_speakAmountDue_test");
    runFor(100);
    EXPECT_TRUE(speech->texts().isEmpty());
    click(page, "sound_speak_speakChange_test");
    runFor(100);
    EXPECT_EQ(speech->texts(), QStringList{QStringLiteral("เงินทอน ยี่สิบบาท")});
    click(page, "sound_volume_test");
    runFor(20);
    EXPECT_EQ(players->plays().last(), QStringLiteral("p0 play sounds/fx1.wav 1"));
}

TEST_F(SettingsSoundPageTest, LeavingWithEditsAsks) {
    open();
    click(page, "sound_speak_speakThankYou");
    click(page, "sound_back");
    QDialog* dialog = waitDialog(300);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->objectName(), QStringLiteral("sound_leave_dialog"));
    // The dialog plays a clip of its own when it opens.
    EXPECT_EQ(players->plays(), QStringList{QStringLiteral("p0 play sounds/fx5.wav 1")});
    click(dialog, "sound_leave_stay");
    runFor(300);
    EXPECT_TRUE(onTop(page));

    // A system back is held too.
    nav->maybePop();
    dialog = waitDialog(300);
    ASSERT_NE(dialog, nullptr);
    click(dialog, "sound_leave_discard");
    runFor(300);
    EXPECT_TRUE(onTop(home));
    // The click had turned this off in the draft; discarding leaves the value in force on.
    EXPECT_TRUE(saved().speakThankYou);
}

TEST_F(SettingsSoundPageTest, SaveAndLeaveStoresQuietly) {
    open();
    click(page, "sound_speak_speakExactPayment");
    QPointer<SettingsSoundPage> watched(page);
    click(page, "sound_back");
    QDialog* dialog = waitDialog(300);
    ASSERT_NE(dialog, nullptr);
    // Removes the dialog's own clip from the log, so the empty log below shows that the save on
    // leaving plays nothing.
    players->lines.clear();
    click(dialog, "sound_leave_save");
    runFor(300);
    EXPECT_TRUE(onTop(home));
    EXPECT_FALSE(saved().speakExactPayment);
    EXPECT_TRUE(engine.prefs->getString(kKey).has_value());
    EXPECT_TRUE(players->plays().isEmpty());
    EXPECT_EQ(notice(), QString());
}

TEST_F(SettingsSoundPageTest, RefusedWriteKeepsTheEdits) {
    // Set before the page opens, so each write to this key fails throughout the test.
    engine.prefs->faults().refuseWrites(kKey);
    open();
    click(page, "sound_speak_speakChange");
    click(page, "sound_save");
    runFor(100);
    EXPECT_EQ(notice(), SettingsSoundPage::notStoredNotice());
    EXPECT_TRUE(players->plays().isEmpty());  // no "saved" clip for a refused write
    EXPECT_TRUE(page->changed());
    EXPECT_TRUE(child<PosButton>(page, "sound_save")->isEnabled());
    EXPECT_FALSE(saved().speakChange);  // in force in memory

    click(page, "sound_back");
    QDialog* dialog = waitDialog(300);
    ASSERT_NE(dialog, nullptr);
    click(dialog, "sound_leave_save");
    runFor(300);
    // Saving from the dialog fails as well, and the page stays so the edits are not lost.
    EXPECT_TRUE(onTop(page));
}

}  // namespace
}  // namespace korvanta::testing
