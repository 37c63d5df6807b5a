/*
 * Turns the shop server's till entries into list rows and paints each as a tile, with a revoke
 * button where the till may be revoked. The model answers by role; the delegate's paint() and the
 * view's rowPartAt() both ask RevocableRole and both take the button's place from revokeRectIn(),
 * so the drawn button and the pressable area agree. Pressing revokes nothing here: the view just
 * reports which part was hit.
 */
#include "app/features/admin/shop_server/shop_server_tills_model.h"

#include <QLocale>
#include <QPainter>

#include "app/core/ui/pos_theme.h"

namespace korvanta {

// Entries and own login change inside one reset because data() compares them: a row is this till's
// own when its login equals own_.
void ShopServerTillsModel::setTills(std::vector<platform::PgTillEntry> tills, QString ownLogin) {
    beginResetModel();
    tills_ = std::move(tills);
    own_ = std::move(ownLogin);
    endResetModel();
}

int ShopServerTillsModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(tills_.size());
}

QString ShopServerTillsModel::detailText(const platform::PgTillEntry& till, bool own) {
    QStringList parts;
    if (own) parts << QStringLiteral("เครื่องนี้");
    parts << (till.owner ? QStringLiteral("เครื่องเจ้าของร้าน") : QStringLiteral("เครื่องพนักงาน"));
    // Being revoked hides the last seen time. An owner's own till that was never seen reads
    // "เครื่องนี้ · เครื่องเจ้าของร้าน · ยังไม่เคยออนไลน์".
    if (till.revoked)
        parts << QStringLiteral("เพิกถอนแล้ว");
    else if (till.lastSeen)
        parts << QStringLiteral("ออนไลน์ล่าสุด ") +
                     QLocale(QStringLiteral("th"))
                         .toString(till.lastSeen->toLocal().toQDateTime(),
                                   QStringLiteral("d/M/yyyy HH:mm"));
    else
        parts << QStringLiteral("ยังไม่เคยออนไลน์");
    return parts.join(QStringLiteral(" · "));
}

QVariant ShopServerTillsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(tills_.size())) return {};
    const platform::PgTillEntry& t = tills_[size_t(index.row())];
    const bool own = t.login == own_;
    switch (role) {
        case Qt::DisplayRole:
            return t.name.isEmpty() ? QStringLiteral("(ไม่มีชื่อ)") : t.name;
        case DetailRole:
            return detailText(t, own);
        case Qt::AccessibleTextRole:
            return data(index, Qt::DisplayRole).toString() + QStringLiteral(" · ") +
                   detailText(t, own);
        case LoginRole:
            return t.login;
        case RevocableRole:
            return !own && !t.revoked;
        default:
            return {};
    }
}

ShopServerTillsView::ShopServerTillsView(QWidget* parent) : PosRowListView(parent) {
    setObjectName(QStringLiteral("shop_server_tills"));
    setItemDelegate(new ShopServerTillsDelegate(this));
    // The view measures one row and uses that height for the rest, so sizeHint() must not depend
    // on the index.
    setUniformItemSizes(true);
    setFrameShape(QFrame::NoFrame);
}

QRect ShopServerTillsView::revokeRectIn(const QRect& rowRect) {
    const QRect tile = framedTileIn(rowRect);
    // For a tile with left 0 and width 400, right() is 399, so the button covers 289 to 388. The
    // text in paint() ends at 275, clear of it; change the two together.
    return QRect(tile.right() - 110, tile.top() + 10, 100, tile.height() - 20);
}

int ShopServerTillsView::rowPartAt(int row, const QRect& rowRect, const QPoint& point) const {
    // Without a model the index is invalid and its data reads as false, so the answer is kRowPart.
    const QModelIndex index = model() ? model()->index(row, 0) : QModelIndex();
    if (index.data(ShopServerTillsModel::RevocableRole).toBool() &&
        revokeRectIn(rowRect).contains(point))
        return kRevokePart;
    return kRowPart;
}

void ShopServerTillsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    // The painter is shared with the other rows, so pen, brush, font and render hint are put back
    // at the end.
    painter->save();
    const QRect tile = PosRowListView::framedTileIn(option.rect);
    PosRowListView::paintTile(*painter, tile, true, false);
    const QRect text = tile.adjusted(14, 8, -124, -8);
    painter->setPen(PosTheme::color(PosColors::ink));
    painter->setFont(PosTheme::thai(std::nullopt, 15, 700).font(option.font));
    painter->drawText(
        QRect(text.left(), text.top(), text.width(), text.height() / 2),
        Qt::AlignLeft | Qt::AlignVCenter,
        painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, text.width()));
    painter->setPen(PosTheme::color(PosColors::slate));
    painter->setFont(PosTheme::thai(std::nullopt, 13, 500).font(option.font));
    painter->drawText(
        QRect(text.left(), text.top() + text.height() / 2, text.width(), text.height() / 2),
        Qt::AlignLeft | Qt::AlignVCenter,
        painter->fontMetrics().elidedText(index.data(ShopServerTillsModel::DetailRole).toString(),
                                          Qt::ElideRight, text.width()));
    if (index.data(ShopServerTillsModel::RevocableRole).toBool()) {
        const QRect revoke = ShopServerTillsView::revokeRectIn(option.rect);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(PosTheme::color(PosColors::crimson), 1.2));
        painter->setBrush(Qt::NoBrush);
        // The half pixel inset keeps the outline's stroke from spilling over the edge of the
        // rectangle.
        painter->drawRoundedRect(QRectF(revoke).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter->setFont(PosTheme::thai(std::nullopt, 14, 700).font(option.font));
        painter->setPen(PosTheme::color(PosColors::crimson));
        painter->drawText(revoke, Qt::AlignCenter, QStringLiteral("เพิกถอน"));
    }
    painter->restore();
}

QSize ShopServerTillsDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return QSize(320, PosRowListView::framedRowHeight(ShopServerTillsView::kTileHeight));
}

}  // namespace korvanta
