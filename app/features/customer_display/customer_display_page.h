#pragma once
// The screen the customer sees: the latest snapshot of its engine's bridge,
// drawn by mode, with the engine's shop settings filling what a snapshot
// leaves out. No controls for the cashier.

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "app/domain/models/customer_display_snapshot.h"
#include "app/features/customer_display/customer_display_view.h"

class QLabel;
class QListView;
class QStackedWidget;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class DisplayLinesModel;
class DisplayClock;
class DisplayLogo;
class IdleSlideshow;
class PosElidedLabel;

class CustomerDisplayPage : public QWidget {
    Q_OBJECT
public:
    explicit CustomerDisplayPage(platform::EngineContext& ctx, QWidget* parent = nullptr);
    ~CustomerDisplayPage() override;

    const CustomerDisplayView& view() const { return view_; }
    // The status panel's current body.
    QWidget* statusBody() const { return body_; }
    DisplayLinesModel* lines() const { return lines_; }
    // Idle image lists decoded so far.
    int frameDecodes() const { return frameDecodes_; }
    int qrDraws() const { return qrDraws_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void redraw();
    void renderHeader();
    void renderStatus();
    void renderSide();
    void renderOverlay();
    std::optional<QImage> logoImage();
    QWidget* buildBody();
    QWidget* qrCard(const QString& payload);
    void updateFrames();
    void closeMemberJoin();

    platform::EngineContext& ctx_;
    CustomerDisplaySnapshot snapshot_;
    ShopSettings settings_;
    CustomerDisplayView view_;

    // Header.
    DisplayLogo* headerLogo_;
    PosElidedLabel* shopName_;
    QWidget* chip_;
    QLabel* chipIcon_;
    PosElidedLabel* chipLabel_;
    DisplayClock* clock_;
    std::optional<bool> chipMember_;

    // Status panel.
    QWidget* status_;
    QVBoxLayout* statusLayout_;
    QWidget* body_ = nullptr;
    QString bodyKey_;
    std::optional<CustomerDisplaySnapshot> bodyShown_;
    std::optional<QByteArray> bodyLogo_;
    IdleSlideshow* slideshow_ = nullptr;

    // Side panel.
    DisplayLinesModel* lines_;
    QStackedWidget* linesStack_;
    QListView* linesView_;
    QLabel* emptyText_;
    QWidget* footer_ = nullptr;
    int footerKind_ = -1;
    QVBoxLayout* sideLayout_;

    QPointer<QWidget> overlay_;
    QString overlayLink_;

    // Decoded once per logo and per payload.
    DisplayLogoCache logoText_;
    std::optional<QByteArray> logoBytes_;
    QImage logoImage_;
    QString qrPayload_;
    QPixmap qrPixmap_;
    int qrDraws_ = 0;

    // The idle images, decoded and cropped to the panel on a worker.
    QList<QByteArray> frameSource_;
    QSize frameSize_;
    QList<QImage> frames_;
    int frameSerial_ = 0;
    int frameDecodes_ = 0;
};

void registerCustomerDisplayPage(platform::EngineContext& ctx);

}  // namespace korvanta
