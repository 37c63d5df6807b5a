#pragma once
// "/admin/settings/sound": this device's sound settings. The page edits a
// draft of the settings cell's value and stores it only on "บันทึก" (or
// "บันทึกแล้วออก" when leaving); test buttons and previews go through the
// sound service, which reads the saved settings.
//
// Object names: status rows "sound_on" / "sound_off", hint "sound_hint",
// cards "sound_volume_card", "sound_voice_card", "sound_event_card_<n>"
// (n from 1); "sound_volume_value", "sound_volume_slider",
// "sound_volume_test"; speech switches "sound_speak_<field>" with tests
// "sound_speak_<field>_test"; event switches "sound_event_switch_<n>" and
// clip buttons "sound_event_clip_<n>"; bottom bar "sound_back", "sound_save".
// Clip list: rows "sound_clip_<id>", their play buttons
// "sound_clip_play_<id>", close "sound_clip_close". Leave dialog
// "sound_leave_dialog" with "sound_leave_stay", "sound_leave_discard",
// "sound_leave_save".

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <array>
#include <memory>

#include "app/domain/models/sound_settings.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QSlider;

namespace korvanta::platform {
class EngineContext;
class PopGuard;
}  // namespace korvanta::platform

namespace korvanta {

class PosButton;
class PosSoundService;
class SoundSettingsController;

void registerSettingsSoundPage(platform::EngineContext& ctx);

class SettingsSoundPage : public QWidget {
    Q_OBJECT
public:
    static constexpr double kDimmedSettingsOpacity = 0.45;
    static constexpr double kDimmedEventOpacity = 0.55;

    explicit SettingsSoundPage(platform::EngineContext& ctx, QWidget* parent = nullptr);
    ~SettingsSoundPage() override;

    const ShopSoundSettings& draft() const { return draft_; }
    bool changed() const { return changed_; }
    bool loaded() const { return loaded_; }

    void mark(ShopSoundSettings next);
    void pickClip(PosSoundEvent event);
    void save();
    void goBack();

    static QString savedNotice();
    static QString notStoredNotice();

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct EventRow {
        QWidget* card = nullptr;
        QCheckBox* toggle = nullptr;
        PosButton* clip = nullptr;
    };
    struct VoiceRow {
        QCheckBox* toggle = nullptr;
        PosButton* test = nullptr;
        bool ShopSoundSettings::*field = nullptr;
    };

    void build();
    void refresh();
    void followSettings(const ShopSoundSettings& state);
    void updateGuard();
    void leave();
    PosSoundService* service() const;
    SoundSettingsController& controller() const;

    static QCoro::Task<void> runSave(QPointer<SettingsSoundPage> self);
    static QCoro::Task<bool> confirmLeave(QPointer<SettingsSoundPage> self);
    static QCoro::Task<void> runGoBack(QPointer<SettingsSoundPage> self);
    static QCoro::Task<void> runPickClip(QPointer<SettingsSoundPage> self, PosSoundEvent event);

    platform::EngineContext* ctx_;
    ShopSoundSettings draft_;
    bool changed_ = false;
    bool loaded_ = false;
    bool syncing_ = false;
    bool leaving_ = false;
    std::shared_ptr<platform::PopGuard> guard_;

    PosButton* onRow_ = nullptr;
    PosButton* offRow_ = nullptr;
    QWidget* volumeCard_ = nullptr;
    QWidget* voiceCard_ = nullptr;
    QLabel* volumeValue_ = nullptr;
    QSlider* slider_ = nullptr;
    PosButton* volumeTest_ = nullptr;
    std::array<VoiceRow, 4> voice_{};
    std::array<EventRow, kPosSoundEventCount> events_{};
    PosButton* back_ = nullptr;
    PosButton* save_ = nullptr;
};

}  // namespace korvanta
