#pragma once
// The till header's status tools: the device button with its dialog, the
// customer-display toggle and the sync button, each a coloured dot over its
// icon; plus the rail entry and the shortcut row of the till layout.

#include <QDialog>
#include <QIcon>
#include <QToolButton>
#include <functional>
#include <memory>

#include "app/features/till/status/device_status.h"
#include "platform/state/provider_container.h"
#include "platform/time/time_source.h"

namespace korvanta {

namespace platform {
class EngineContext;
}

// A square of iconSize + 4 with the icon at its bottom-left and a 12-px
// white-ringed dot of the tone at its top-right.
QIcon headerStatusIcon(const QIcon& icon, StatusTone tone, int iconSize = 26);
inline constexpr int kHeaderStatusDefaultIconSize = 26;

class SyncHeaderButton : public QToolButton {
public:
    SyncHeaderButton(platform::EngineContext& ctx, std::function<void()> onPress,
                     QWidget* parent = nullptr);
    void rebuild();

private:
    platform::EngineContext* ctx_;
};

class StatusHeaderButton : public QToolButton {
public:
    StatusHeaderButton(platform::EngineContext& ctx, DeviceStatusModel::Specs entries,
                       QWidget* parent = nullptr);
    ~StatusHeaderButton() override;
    DeviceStatusModel& model() { return model_; }
    void rebuild();

private:
    platform::EngineContext* ctx_;
    DeviceStatusModel model_;
    platform::TimerId timer_{};
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class DeviceStatusDialog : public QDialog {
public:
    DeviceStatusDialog(platform::EngineContext& ctx, DeviceStatusModel& model,
                       std::function<void()> onManage, QWidget* parent = nullptr);
    void rebuildRows();

private:
    platform::EngineContext* ctx_;
    DeviceStatusModel* model_;
    QWidget* rows_ = nullptr;
    QToolButton* refresh_ = nullptr;
    int pendingAtOpen_ = 0;
};

class CustomerDisplayHeaderButton : public QToolButton {
public:
    CustomerDisplayHeaderButton(platform::EngineContext& ctx, DisplayToggleModel::IsOpen isOpen,
                                DisplayToggleModel::Toggle toggle, QWidget* parent = nullptr);
    ~CustomerDisplayHeaderButton() override;
    DisplayToggleModel& model() { return model_; }
    void rebuild();

private:
    platform::EngineContext* ctx_;
    DisplayToggleModel model_;
    platform::TimerId timer_{};
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class TillRailItem : public QToolButton {
public:
    TillRailItem(const QString& label, const QIcon& icon, std::function<void()> onTap,
                 bool selected, QWidget* parent = nullptr);
};

class ShortcutRow : public QWidget {
public:
    ShortcutRow(const QString& keys, const QString& description, int windowWidth,
                QWidget* parent = nullptr);
    static QStringList keyChips(const QString& keys);
};

}  // namespace korvanta
