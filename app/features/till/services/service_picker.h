#pragma once
// The first page of the counter services: a hint and one tile per kind.

#include <QString>
#include <QWidget>
#include <functional>

#include "app/core/ui/material_icons.h"
#include "app/domain/models/service_fees.h"

class QLabel;
class QVBoxLayout;

namespace korvanta {

// A white rounded card: an icon badge, a title over a subtitle and a
// chevron; the whole card is one tap target.
class Tile : public QWidget {
    Q_OBJECT
public:
    Tile(MaterialIcon icon, const QString& title, const QString& subtitle,
         std::function<void()> onTap, int minHeight, QWidget* parent = nullptr);

    QString title() const { return title_; }
    QString subtitle() const { return subtitle_; }
    void setMinHeight(int minHeight);
    void tap();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString title_;
    QString subtitle_;
    std::function<void()> onTap_;
};

class Picker : public QWidget {
    Q_OBJECT
public:
    static QString hint();  // "โอนเงิน · เติมเงิน · ชำระบิล — ค่าบริการแยกจากภาษี"
    // Above this height the tiles are taller and further apart.
    static constexpr int kRoomyHeight = 420;

    explicit Picker(std::function<void(ShopServiceKind)> onPick, QWidget* parent = nullptr);

    // In table order: transfer, topup, billPay.
    const QList<Tile*>& tiles() const { return tiles_; }
    int tileSpacing() const;
    int tileMinHeight() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyRoom();

    QList<Tile*> tiles_;
    QVBoxLayout* list_ = nullptr;
    bool roomy_ = true;
};

}  // namespace korvanta
