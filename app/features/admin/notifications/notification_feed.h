#pragma once
// The notification cards as a model of lines and a painted view: at a
// width of 720 or more two cards stand in a line, narrower one. A card is
// a part of its line (1 the first, 2 the second), so a tap names the card.

#include <QAbstractListModel>
#include <QList>
#include <QString>

#include "app/core/ui/pos_row_list_view.h"
#include "app/domain/models/shop_books.h"

namespace korvanta {

class NotificationFeedModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit NotificationFeedModel(QObject* parent = nullptr);

    // Same cards in the same order repaint only the lines that changed.
    void setNotifications(const QList<ShopNotification>& shown);
    void setColumns(int columns);
    int columns() const { return columns_; }
    int cardCount() const { return int(shown_.size()); }
    const ShopNotification& cardAt(int card) const { return shown_.at(card); }
    // The card of a line's part, or -1.
    int cardOf(int line, int part) const;
    // The line holding a card id, or -1.
    int lineOf(const QString& id) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QList<ShopNotification> shown_;
    int columns_ = 1;
};

class NotificationFeedView : public PosRowListView {
    Q_OBJECT
public:
    static constexpr int kTwoColumnWidth = 720;
    static constexpr int kGap = 10;
    static constexpr int kSide = 16;
    // A two-column card is this many times as wide as high.
    static constexpr qreal kAspect = 2.35;

    explicit NotificationFeedView(NotificationFeedModel* model, QWidget* parent = nullptr);
    NotificationFeedModel* feed() const { return model_; }
    static int columnsFor(int width) { return width >= kTwoColumnWidth ? 2 : 1; }
    // A card's rectangle in viewport coordinates (null for none).
    QRect cardRect(int card) const;
    int cardHeight() const;
    int cardWidth() const;

    // "dd/MM/yyyy HH:mm:ss น." of the time as held.
    static QString timeText(const platform::DateTime& at);
    // "#,##0.## บาท", or "—" without an amount.
    static QString amountText(const std::optional<double>& amount);

protected:
    int rowPartAt(int row, const QRect& rowRect, const QPoint& point) const override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect cardIn(const QRect& lineRect, int column) const;
    NotificationFeedModel* model_;
};

}  // namespace korvanta
