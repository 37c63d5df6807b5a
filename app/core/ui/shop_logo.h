#pragma once
// The signed-in shop's own logo in a header, and the square logo button
// headers use to go back to the till.

#include <QAbstractButton>
#include <QByteArray>
#include <QImage>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/core/providers/app_cells.h"

namespace korvanta {

class ShopHeaderLogo : public QWidget {
    Q_OBJECT
public:
    explicit ShopHeaderLogo(qreal iconSize, QWidget* parent = nullptr);

    // The logo to show: the settings' bytes, only when there is no session
    // or the settings belong to the session's shop.
    static std::optional<QByteArray> logoBytesFor(const ShopSettings& settings,
                                                  const SessionPtr& session);

    enum class Face { shopIcon, logo, brokenLogo };
    Face face() const { return face_; }
    qreal iconSize() const { return iconSize_; }
    const QImage& logoImage() const { return image_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void attach();
    void recompute();
    qreal iconSize_;
    Face face_ = Face::shopIcon;
    QImage image_;
    bool attached_ = false;
};

class ShopHomeLogo : public QAbstractButton {
    Q_OBJECT
public:
    ShopHomeLogo(std::function<void()> onTap, qreal size, qreal cornerRadius, qreal iconSize,
                 QWidget* parent = nullptr);
    // The button's side: never below 44.
    static int sideFor(qreal size);
    ShopHeaderLogo* headerLogo() const { return logo_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> onTap_;
    qreal radius_;
    ShopHeaderLogo* logo_;
};

}  // namespace korvanta
