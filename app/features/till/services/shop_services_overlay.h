#pragma once
// The counter services over the till: the cell that says whether they are
// open, the operation that opens them, and the host that frames the page the
// route table holds for "/till/services" above the till.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/domain/models/service_fees.h"

class QToolButton;

namespace korvanta::platform {
class EngineContext;
class ProviderContainer;
}  // namespace korvanta::platform

namespace korvanta {

inline constexpr const char* kShopServicesRoute = "/till/services";

// The location the overlay shows: "/till/services", with "?kind=<name>"
// when a kind was asked for.
QString shopServicesLocation(const std::optional<ShopServiceKind>& kind = std::nullopt);

// Takes the keyboard focus from whatever holds it, then opens the overlay.
QCoro::Task<void> openShopServicesSheet(platform::ProviderContainer& cells);

class ShopServicesOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDialogWidth = 1000;
    static constexpr int kDialogMargin = 24;
    static constexpr qreal kDialogHeightShare = 0.9;
    static constexpr qreal kScrimOpacity = 0.35;

    // location: "/till/services", optionally with its query. Laid over the
    // whole of parent; sets the cell to false when closed.
    ShopServicesOverlay(platform::EngineContext& ctx, const QString& location,
                        QWidget* parent = nullptr);

    // Full area: below 600 wide or high.
    static bool fillsArea(QSize area);
    // The dialog's rectangle inside area (the whole area when it fills it).
    static QRect dialogRect(QSize area);

    bool fillsArea() const { return fillsArea(size()); }
    // The embedded workspace holding the services page.
    QWidget* frame() const { return frame_; }
    QWidget* servicesPage() const { return page_; }
    // Whether the page shown offers its own way back (closeToTill()).
    bool pageClosesItself() const;
    QString location() const { return location_; }

    // Closes the services: the cell goes false and the till comes back.
    void close();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    platform::EngineContext* ctx_;
    QString location_;
    QWidget* dialog_ = nullptr;  // clips the rounded corners
    QWidget* frame_ = nullptr;
    QPointer<QWidget> page_;
    QToolButton* closeButton_ = nullptr;
};

}  // namespace korvanta
