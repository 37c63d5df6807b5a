#pragma once
// "/admin/settings/shop-server": the shop server this till is joined to (address,
// shop, this till's name, revoked or not) with "ออกจากเซิร์ฟเวอร์ร้าน"; and,
// for the owner signed in on an owner's till, the shop's tills with
// "สร้างรหัส" (the code, its expiry and the pairing QR) and "เพิกถอน".
//
// Object names: "shop_server_host", "shop_server_shop", "shop_server_till_name",
// "shop_server_state", "shop_server_leave", "shop_server_refused",
// "shop_server_make_code", "shop_server_code", "shop_server_code_expiry",
// "shop_server_code_qr", "shop_server_tills" (the list).

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "platform/cloud/pg/pg_cloud_server.h"

class QLabel;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosButton;
class ShopServerTillsModel;
class ShopServerTillsView;

class ShopServerPage : public QWidget {
    Q_OBJECT
public:
    explicit ShopServerPage(platform::EngineContext& ctx, QWidget* parent = nullptr);

    // The pairing QR's text.
    static QString inviteText(const QString& host, int port, const QString& code,
                              const QByteArray& fingerprint);

    ShopServerTillsModel* tills() const { return model_; }
    bool loading() const { return loading_; }
    // A code being made, or a question open.
    bool busy() const { return busy_; }
    void reload();
    void makeCode();
    void revoke(int row);
    void leave();

private:
    static QCoro::Task<void> runLoad(QPointer<ShopServerPage> self, platform::EngineContext* ctx);
    static QCoro::Task<void> runMakeCode(QPointer<ShopServerPage> self,
                                         platform::EngineContext* ctx);
    static QCoro::Task<void> runRevoke(QPointer<ShopServerPage> self, platform::EngineContext* ctx,
                                       QString login, QString name);
    static QCoro::Task<void> runLeave(QPointer<ShopServerPage> self, platform::EngineContext* ctx);
    void showIdentity(const std::optional<platform::PgTillIdentity>& me);
    void notice(const QString& text);

    platform::EngineContext* ctx_;
    bool loading_ = false;
    bool busy_ = false;
    QLabel* host_ = nullptr;
    QLabel* shop_ = nullptr;
    QLabel* tillName_ = nullptr;
    QLabel* state_ = nullptr;
    PosButton* leave_ = nullptr;
    QWidget* ownerBox_ = nullptr;
    QLabel* refused_ = nullptr;
    PosButton* makeCode_ = nullptr;
    QWidget* codeBox_ = nullptr;
    QLabel* code_ = nullptr;
    QLabel* expiry_ = nullptr;
    QLabel* qr_ = nullptr;
    ShopServerTillsModel* model_ = nullptr;
    ShopServerTillsView* view_ = nullptr;
};

// Hands the page to the route table.
void registerShopServerPage(platform::EngineContext& ctx);

}  // namespace korvanta
