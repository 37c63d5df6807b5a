#pragma once
// Pairs this till with a Beam Bolt+ terminal through the card-terminal relay
// and checks, cancels or reports again the shop's charge in progress.
//
// Object names: "riva_pair_code", "riva_pair", "riva_connection",
// "riva_cancel", "riva_ack", "riva_busy", "riva_status"; the demo notice
// "riva_demo".

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "platform/json/json_fwd.h"

class QLabel;
class QLineEdit;
class QProgressBar;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosButton;

// The status line a relay reply reads as.
QString rivaVizuReplyText(const platform::Json& reply);

class RivaVizuPairingPanel : public QWidget {
    Q_OBJECT
public:
    // stillFor: whether the shop and staff member the editor opened for are
    // still signed in; a reply that comes back for another actor is dropped.
    RivaVizuPairingPanel(platform::EngineContext& ctx, QString storeId,
                         std::function<bool()> stillFor = {}, QWidget* parent = nullptr);

    bool busy() const { return busy_; }
    QString statusText() const;

private:
    enum class Action { pair, connection, cancel, ack };
    void run(Action action);
    static QCoro::Task<void> runAction(QPointer<RivaVizuPairingPanel> self, Action action);
    void setBusy(bool busy);

    platform::EngineContext* ctx_;
    QString storeId_;
    std::function<bool()> stillFor_;
    bool busy_ = false;
    QLineEdit* code_ = nullptr;
    QList<PosButton*> buttons_;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
};

}  // namespace korvanta
