#pragma once
// The compact till's header band (logo, the shop name block that opens the
// management hub, the header tools) and its bottom navigation.

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

class QAbstractButton;
class QToolButton;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosElidedLabel;
class ShopHomeLogo;

// The header name of the shop, or the session's store name when that comes
// out empty; "" without a session.
QString tillCompactHeaderName(platform::EngineContext& ctx);

class TillCompactHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLogoSize = 38;
    static constexpr int kLogoRadius = 12;
    static constexpr int kLogoIcon = 22;

    struct Actions {
        std::function<void()> onLogo;  // home: overlay closed, "/till", scanner mode
        std::function<void()> onHub;   // the name block
    };
    // tools: the header tools, taken.
    TillCompactHeader(platform::EngineContext& ctx, Actions actions, QWidget* tools,
                      QWidget* parent = nullptr);
    ~TillCompactHeader() override;

    QString nameText() const;
    QString subText() const;
    QAbstractButton* nameButton() const { return nameButton_; }
    ShopHomeLogo* logo() const { return logo_; }

private:
    void refresh();

    platform::EngineContext* ctx_;
    Actions actions_;
    ShopHomeLogo* logo_ = nullptr;
    QAbstractButton* nameButton_ = nullptr;
    PosElidedLabel* name_ = nullptr;
    PosElidedLabel* sub_ = nullptr;
};

class TillBottomNavigation : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 62;
    enum class Destination { sale, cart, history, admin };

    explicit TillBottomNavigation(std::function<void(Destination)> onChoose,
                                  QWidget* parent = nullptr);

    // "ขายสินค้า", "ตะกร้า", "ประวัติ", "จัดการร้าน".
    static QString label(Destination d);
    QList<QToolButton*> buttons() const { return buttons_; }
    // Always the first.
    Destination marked() const { return Destination::sale; }

private:
    QList<QToolButton*> buttons_;
    std::function<void(Destination)> onChoose_;
};

}  // namespace korvanta
