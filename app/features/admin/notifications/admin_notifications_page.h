#pragma once
// The shop's notification history ("/admin/notifications"): a chip per
// type with its unread count, the unread line and the cards; a tap marks
// an unread card read, "อ่านทั้งหมด" marks the shop's, the bin clears them.
//
// Object names: "notifications_page", "notifications_badge",
// "notifications_read_all", "notifications_clear", "notifications_chip_all"
// and "notifications_chip_<type>", "notifications_unread",
// "notifications_feed", "notifications_empty"; the clear question is
// "notifications-clear-dialog" (see posQuestionDialog).

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "app/domain/models/shop_books.h"

class QLabel;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class NotificationFeedModel;
class NotificationFeedView;
class NotificationTypeChip;
class PosButton;

// Registers "/admin/notifications".
void registerAdminNotificationsPage(platform::EngineContext& ctx);

class AdminNotificationsPage : public QWidget {
    Q_OBJECT
public:
    explicit AdminNotificationsPage(platform::EngineContext& ctx, QWidget* parent = nullptr);
    ~AdminNotificationsPage() override;

    NotificationFeedModel* feed() const { return model_; }
    NotificationFeedView* feedView() const { return view_; }
    std::optional<ShopNotificationType> selectedType() const { return type_; }

    // A chip tap: none is "ทั้งหมด".
    void selectType(std::optional<ShopNotificationType> type);
    // A card tap: an unread card is marked read.
    void tapCard(int card);
    void readAll();
    void confirmClear();

    // The rows of the shop: with no store id every row, else the rows of
    // that exact id and those without one.
    static QList<ShopNotification> rowsOfShop(const QList<ShopNotification>& items,
                                              const QString& storeId);

protected:
    void showEvent(QShowEvent* event) override;

private:
    static QCoro::Task<void> runClear(QPointer<AdminNotificationsPage> self);
    QString sessionStoreId() const;
    void render();

    platform::EngineContext* ctx_;
    std::optional<ShopNotificationType> type_;
    QLabel* badge_ = nullptr;
    QWidget* readAll_ = nullptr;
    QWidget* clear_ = nullptr;
    QList<NotificationTypeChip*> chips_;  // "ทั้งหมด" first
    QLabel* unread_ = nullptr;
    NotificationFeedModel* model_ = nullptr;
    NotificationFeedView* view_ = nullptr;
    QLabel* empty_ = nullptr;
    bool dirty_ = true;
};

// A type chip: its label and a small count badge above 0; dark when
// selected, without a check mark.
class NotificationTypeChip : public QAbstractButton {
    Q_OBJECT
public:
    explicit NotificationTypeChip(const QString& label, QWidget* parent = nullptr);
    void setCount(int count);
    int count() const { return count_; }
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int count_ = 0;
    bool selected_ = false;
};

}  // namespace korvanta
