#pragma once
// The security block at the foot of the shop settings page: the system
// notifications switch, then, by the signed-in session, the demo shop's
// protected notice, the owner's account cards, or the owner-only text. The
// account cards are made anew whenever the signed-in store or staff member
// changes, so typed passwords, busy flags and choices never carry over.
//
// Object names: notifications card "system_notifications_card" with the
// switch "system_notifications_switch"; demo notice "security_demo_notice";
// owner-only text "security_owner_only"; account cards
// "shop_password_enrollment:<identity>", "shop_password:<identity>" and
// "shop_2fa:<identity>" (identity: store id + ":" + staff id).

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosSwitch;

class SystemNotificationsCard : public QWidget {
    Q_OBJECT
public:
    explicit SystemNotificationsCard(platform::EngineContext& ctx, QWidget* parent = nullptr);
    PosSwitch* toggle() const { return switch_; }
    bool isLoaded() const { return loaded_; }

private:
    static QCoro::Task<void> load(QPointer<SystemNotificationsCard> self,
                                  platform::EngineContext* ctx);
    static QCoro::Task<void> store(QPointer<SystemNotificationsCard> self,
                                   platform::EngineContext* ctx, bool on);

    platform::EngineContext* ctx_;
    PosSwitch* switch_ = nullptr;
    bool loaded_ = false;
};

class ShopSecurityCards : public QWidget {
    Q_OBJECT
public:
    explicit ShopSecurityCards(platform::EngineContext& ctx, QWidget* parent = nullptr);

    // "<store id>:<staff id>" of the session; empty without one.
    QString identity() const { return identity_; }

private:
    enum class Shown { none, demo, owner, ownerOnly };
    void rebuild();
    QWidget* ownerCards(const QString& identity);

    platform::EngineContext* ctx_;
    QVBoxLayout* accountSlot_ = nullptr;
    QWidget* account_ = nullptr;
    Shown shown_ = Shown::none;
    QString identity_;
};

}  // namespace korvanta
