#pragma once
// The root of the main window's engine: restores the saved shop and
// back-office sessions behind a splash, then shows the routed app. A launch
// straight into the customer display restores only the shop session, loads
// that shop's settings and shows only the customer display.

#include <QPointer>
#include <QWidget>
#include <memory>

class QStackedLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class SessionBootstrap : public QWidget {
    Q_OBJECT
public:
    inline static const QString kCustomerDisplayTitle = QStringLiteral("KORVANTA · จอลูกค้า");
    static constexpr unsigned kCustomerDisplayRed = 0xFFB71C1C;

    // Starts the restore at once; ready() follows when it has ended, however.
    explicit SessionBootstrap(platform::EngineContext& ctx, QWidget* parent = nullptr);
    ~SessionBootstrap() override;

    bool isReady() const { return ready_; }
    bool isCustomerDisplayOnly() const { return customerDisplayOnly_; }

Q_SIGNALS:
    void ready();

private:
    void restore();
    void becomeReady();
    QWidget* splash();

    platform::EngineContext& ctx_;
    bool customerDisplayOnly_ = false;
    bool ready_ = false;
    QStackedLayout* stack_ = nullptr;
    std::shared_ptr<bool> alive_;
};

}  // namespace korvanta
