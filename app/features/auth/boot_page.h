#pragma once
// The page at "/boot" that turns a fresh session into a working till: it
// loads the shop's settings, builds the catalog, waits for it, clears the
// cart, starts the shop's background cloud pulls and goes to "/till".
//
// A run belongs to one session and one catalog bootstrap generation; a run
// that is no longer active (page gone, newer run, session replaced) stops at
// its next step without touching the page or shared state.

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosButton;
class PosSpinner;

class BootLoadingPage : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kCatalogWaitMs = 30000;
    static constexpr qint64 kCatalogPollMs = 50;
    static constexpr qint64 kBackgroundPullTimeoutMs = 12000;

    explicit BootLoadingPage(platform::EngineContext& ctx, QWidget* parent = nullptr);
    ~BootLoadingPage() override;

    QString message() const { return message_; }
    double progress() const { return progress_; }
    bool failed() const { return failed_; }
    std::optional<QString> error() const { return error_; }

    // The buttons of the error view.
    void retry();
    void backToLogin();

    struct Run;

protected:
    void showEvent(QShowEvent* event) override;

private:
    friend struct Run;
    void start();
    void sessionChanged();
    void render();

    platform::EngineContext& ctx_;
    bool started_ = false;
    // Store id and staff id of the session the latest run began with.
    QString runStoreId_, runStaffId_;
    QString message_;
    double progress_ = 0.08;
    bool failed_ = false;
    std::optional<QString> error_;

    QLabel* messageLabel_;
    QWidget* progressView_;
    QWidget* progressBar_;
    PosSpinner* spinner_;
    QWidget* errorView_;
    QLabel* errorLabel_;
    PosButton* retryButton_;
    PosButton* loginButton_;
};

// Starts the shop's background cloud pulls for storeId (none for the demo
// shop and device-only shops) and completes when all have ended; never
// fails.
QCoro::Task<void> backgroundShopSync(platform::EngineContext& ctx, QString storeId);

// Hands the page to the route table ("/boot").
void registerBootPage(platform::EngineContext& ctx);

}  // namespace korvanta
