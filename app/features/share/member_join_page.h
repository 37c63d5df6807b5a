#pragma once
// The public sign-up page "/m/:storeId": a customer types name and phone,
// the join request goes to the shop's cloud, and the member card is drawn
// for the customer to save. Works without a shop session.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "app/domain/models/member.h"
#include "app/services/members/member_join_branding.h"
#include "app/services/print/member_card_image.h"

class QLabel;
class QLineEdit;
class QProgressBar;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosBusyButton;
class PosButton;
class PosSpinner;

struct MemberJoinPageOptions {
    MemberJoinBrandingLoadOptions branding;
    // The card's portal link; none: this device's point-card access.
    MemberLinkSource cardLink;
};

class MemberJoinPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 420;
    static constexpr int kLogoSide = 80;
    static constexpr int kSubmitHeight = 50;
    // The link's shop name shown until the branding answers, and the typed name.
    static constexpr int kMaxLinkShopNameLength = 100;
    static constexpr int kMaxNameLength = 100;

    struct State {
        std::optional<QString> shopName;
        std::optional<QByteArray> logo;
        bool loading = true;
        bool submitting = false;
        std::optional<QString> error;
        std::optional<QString> phoneCode;
        std::optional<QString> memberName;
        std::optional<Member> member;
        std::optional<QByteArray> cardImage;
        std::optional<QString> cardError;
    };

    // storeId: the path value; shopQuery: the query value `shop`.
    MemberJoinPage(platform::EngineContext& ctx, std::optional<QString> storeId,
                   std::optional<QString> shopQuery, MemberJoinPageOptions options = {},
                   QWidget* parent = nullptr);

    const State& state() const { return state_; }
    // The path value normalised: digits only, a leading 66 made 0.
    const QString& storeId() const { return storeId_; }

    QCoro::Task<void> loadShop();
    QCoro::Task<void> submit();
    QCoro::Task<void> prepareImage();
    QCoro::Task<void> saveImage();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static QCoro::Task<void> loadShopFor(QPointer<MemberJoinPage> self);
    static QCoro::Task<void> submitFor(QPointer<MemberJoinPage> self);
    static QCoro::Task<void> prepareImageFor(QPointer<MemberJoinPage> self);
    static QCoro::Task<void> saveImageFor(QPointer<MemberJoinPage> self);
    void refresh();
    QString shownShopName() const;

    platform::EngineContext& ctx_;
    MemberJoinPageOptions options_;
    QString storeId_;
    State state_;

    QLabel* logo_ = nullptr;
    QLabel* shopName_ = nullptr;
    QProgressBar* loadingBar_ = nullptr;
    QWidget* form_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* phone_ = nullptr;
    QLabel* error_ = nullptr;
    PosBusyButton* submit_ = nullptr;
    QWidget* joined_ = nullptr;
    QLabel* joinedTitle_ = nullptr;
    QLabel* phoneCode_ = nullptr;
    QWidget* card_ = nullptr;
    PosButton* save_ = nullptr;
    QLabel* saveNote_ = nullptr;
    PosSpinner* cardSpinner_ = nullptr;
    QLabel* cardError_ = nullptr;
    PosButton* retry_ = nullptr;
};

// Hands the page to the route table ("/m/:storeId").
void registerMemberJoinPage(platform::EngineContext& ctx, MemberJoinPageOptions options = {});

}  // namespace korvanta
