#pragma once
// The host's "korvanta/customer_display": the customer window on a second
// screen with an engine of its own, and "pull" on that engine's
// "korvanta/customer_display_sync" when the till wrote. Every call looks the
// process's AppDelegate up; main thread only.

#include <QCoro/QCoroFwd>
#include <QString>
#include <QWidget>
#include <functional>

namespace korvanta::platform {
class ChannelValue;
struct MethodCall;
}  // namespace korvanta::platform

namespace korvanta {

class AppEngine;

inline constexpr const char* kCustomerWindowTitle = "จอลูกค้า · KORVANTA";
inline constexpr int kCustomerFirstPullMs = 350;

// Serves the channel on the main engine.
void registerCustomerDisplayChannel(AppEngine& mainEngine);
QCoro::Task<platform::ChannelValue> handleCustomerDisplayCall(AppEngine* mainEngine,
                                                              platform::MethodCall call);

// The one delegate of every customer window of the process.
struct CustomerDisplayWindowDelegate {
    std::function<void()> onClose;
    void windowWillClose() {
        if (onClose) onClose();
    }
    static CustomerDisplayWindowDelegate& shared();
};

// The customer window: tells the shared delegate when it closes.
class CustomerDisplayWindow : public QWidget {
    Q_OBJECT
public:
    explicit CustomerDisplayWindow(QWidget* content);
    QWidget* content() const { return content_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* content_;
};

}  // namespace korvanta
