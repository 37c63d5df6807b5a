#pragma once
// The frame of every routed page that keeps the demo shop on today's demo
// day (DemoDailyRuntimeController) and shows the demo banner above the page
// while a demo session is open.

#include <QWidget>
#include <functional>

class QLabel;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class DemoDailyRuntimeController;

class DemoDailyRuntime : public QWidget {
    Q_OBJECT
public:
    static QString bannerText();  // "เดโม่ส่วนตัว · เก็บข้อมูลในเครื่อง · …"
    static constexpr QRgb kBannerColor = 0xFFFFF3E0;

    // onReset runs after a day roll.
    DemoDailyRuntime(platform::EngineContext& ctx, QWidget* child, std::function<void()> onReset,
                     QWidget* parent = nullptr);
    DemoDailyRuntimeController& controller() const { return *controller_; }
    bool isBannerShown() const;

private:
    void refresh();
    platform::EngineContext& ctx_;
    QLabel* banner_;
    DemoDailyRuntimeController* controller_;
};

// Frames every page of the routed app with a DemoDailyRuntime whose reset
// sends the router to "/boot". Register after registerSystemRuntime.
void registerDemoDailyRuntime(platform::EngineContext& ctx);

}  // namespace korvanta
