#pragma once
// The innermost frame of every routed page: the maintenance switch and the
// device health report (SystemRuntimeController). Signed out with
// maintenance on, a white cover blocks the page; signed in, an amber banner
// above it says the shop keeps selling.

#include <QWidget>

class QLabel;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class SystemRuntimeController;

// Presentation only: the page is always kept; while blocking it takes no
// input and the cover lies over it.
class SystemMaintenanceView : public QWidget {
    Q_OBJECT
public:
    explicit SystemMaintenanceView(QWidget* child, QWidget* parent = nullptr);

    static QString defaultMessage();  // "กำลังปรับปรุงระบบ กรุณากลับมาอีกครั้ง"
    static QString coverTitle();      // "ปิดปรับปรุงชั่วคราว"
    static QString coverFooter();  // "หน้านี้จะกลับมาเมื่อผู้ดูแลเปิดระบบ"
    // message + " · ร้านที่เปิดอยู่ยังขายและซิงค์ได้"
    static QString bannerText(const QString& message);
    static constexpr QRgb kBannerColor = 0xFFFFECB3;

    void apply(bool maintenance, bool signedIn, const QString& message);
    bool isBlocking() const { return blocking_; }
    QWidget* child() const { return child_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* child_;
    QLabel* banner_;
    QWidget* cover_;
    QLabel* coverMessage_;
    bool blocking_ = false;
};

class SystemRuntime : public QWidget {
    Q_OBJECT
public:
    SystemRuntime(platform::EngineContext& ctx, QWidget* child, QWidget* parent = nullptr);
    SystemRuntimeController& controller() const { return *controller_; }
    SystemMaintenanceView& view() const { return *view_; }

private:
    void refresh();
    SystemRuntimeController* controller_;
    SystemMaintenanceView* view_;
};

// Frames every page of the routed app with a SystemRuntime. Register before
// registerDemoDailyRuntime, so the demo banner sits outside it.
void registerSystemRuntime(platform::EngineContext& ctx);

}  // namespace korvanta
