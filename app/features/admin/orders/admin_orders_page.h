#pragma once
// The inbox of online orders ("/admin/orders"). No order reaches this
// system yet, so the page shows its empty state with the way to the
// online-order settings; a list of orders, were there any, one tile each.
//
// Object names: "orders_page", "orders_settings", "orders_empty",
// "orders_connect", "orders_list".

#include <QList>
#include <QString>
#include <QWidget>

#include "platform/state/provider_container.h"

class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

struct OnlineOrder {
    QString id;
    QString title;
    bool operator==(const OnlineOrder&) const = default;
};

// Nothing in the system fills it yet.
inline const platform::StateProvider<QList<OnlineOrder>> onlineOrdersProvider{
    "onlineOrders", [](platform::Ref&) { return QList<OnlineOrder>(); }};

// Registers "/admin/orders".
void registerAdminOrdersPage(platform::EngineContext& ctx);

class AdminOrdersPage : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kSettingsRoute = "/admin/settings/online-orders";

    explicit AdminOrdersPage(platform::EngineContext& ctx, QWidget* parent = nullptr);

private:
    void openSettings();
    void render();

    platform::EngineContext* ctx_;
    QWidget* empty_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
};

}  // namespace korvanta
