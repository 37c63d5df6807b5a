#pragma once
// "/join-shop-server": joins this device to a shop server with a pairing
// code: the pairing QR's text (scanned or pasted), or the server's address
// and the code. A typed address carries no fingerprint: the server's
// certificate is read and its fingerprint shown to be compared with what
// the server's set-up printed; only a confirmed one is pinned. Every
// refusal is one Thai line and nothing is kept. After success it goes back
// to "/login".
//
// Object names: "join_pairing_text", "join_address", "join_code",
// "join_till_name", "join_submit", "join_progress", "join_error".

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosButton;

class JoinShopServerPage : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kRoute = "/join-shop-server";
    // Asks whether the shown fingerprint matches; a test answers it.
    using ConfirmFingerprint = std::function<QCoro::Task<bool>(QWidget* page, QString grouped)>;

    explicit JoinShopServerPage(platform::EngineContext& ctx, QWidget* parent = nullptr);

    void submit();
    bool busy() const { return busy_; }
    QString errorText() const;
    void setConfirmFingerprint(ConfirmFingerprint confirm) { confirm_ = std::move(confirm); }

    // The Thai line of a failed join.
    static QString failureText(const std::exception& e);

private:
    static QCoro::Task<void> run(QPointer<JoinShopServerPage> self, platform::EngineContext* ctx,
                                 QString pairing, QString address, QString code, QString name);
    void setBusy(bool busy, const QString& progress = {});
    void setError(const QString& text);

    platform::EngineContext* ctx_;
    bool busy_ = false;
    ConfirmFingerprint confirm_;
    QLineEdit* pairing_ = nullptr;
    QLineEdit* address_ = nullptr;
    QLineEdit* code_ = nullptr;
    QLineEdit* name_ = nullptr;
    PosButton* submit_ = nullptr;
    QLabel* progress_ = nullptr;
    QLabel* error_ = nullptr;
};

void registerJoinShopServerPage(platform::EngineContext& ctx);

}  // namespace korvanta
