#pragma once
// The shop's tills on its shop server, as the owner's page lists them: name,
// last seen, owner or not; and the painted list of them, whose trailing part
// of a row that is not this till's own nor revoked is "เพิกถอน".

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <vector>

#include "app/core/ui/pos_row_list_view.h"
#include "platform/cloud/pg/pg_cloud_server.h"

namespace korvanta {

class ShopServerTillsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { LoginRole = Qt::UserRole + 1, DetailRole, RevocableRole };
    using QAbstractListModel::QAbstractListModel;

    void setTills(std::vector<platform::PgTillEntry> tills, QString ownLogin);
    const std::vector<platform::PgTillEntry>& tills() const { return tills_; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // "เจ้าของ · ออนไลน์ล่าสุด 18/12/2026 09:30" and the like.
    static QString detailText(const platform::PgTillEntry& till, bool own);

private:
    std::vector<platform::PgTillEntry> tills_;
    QString own_;
};

class ShopServerTillsView : public PosRowListView {
    Q_OBJECT
public:
    static constexpr int kRevokePart = 2;
    static constexpr int kTileHeight = 64;
    explicit ShopServerTillsView(QWidget* parent = nullptr);
    // The revoke part's rectangle inside a row.
    static QRect revokeRectIn(const QRect& rowRect);

protected:
    int rowPartAt(int row, const QRect& rowRect, const QPoint& point) const override;
};

class ShopServerTillsDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace korvanta
