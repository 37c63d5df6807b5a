#pragma once
// The pieces the customer display page places: the shop logo, the live
// clock, the payment QR panel, the idle slideshow, the thank-you badge and
// the cart lines of the side panel.

#include <QAbstractListModel>
#include <QByteArray>
#include <QCoro/QCoroFwd>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "app/domain/models/customer_display_snapshot.h"
#include "platform/time/time_source.h"

class QLabel;
class QStackedLayout;
class QVariantAnimation;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

// Colours of the display beside the kit's.
struct DisplayColors {
    static constexpr QRgb page = 0xFF7A0C22;   // the deep red page
    static constexpr QRgb panel = 0xFFB3132F;  // the status panel
    static constexpr QRgb side = 0xFFF1F3F6;   // the cart side panel
    static constexpr QRgb darkRed = 0xFF8E0E28;
    static constexpr QRgb lineGreen = 0xFF06C755;
};

// Whether the platform asks for still pictures (reduced motion, or a screen
// reader's navigation). Tests set it.
bool displayReducesMotion();
void setDisplayReducesMotionForTests(std::optional<bool> value);

// A z × z logo: the shop's image cropped with rounded corners and a soft
// shadow, else the brand mark (a white storefront when that is missing).
class DisplayLogo : public QWidget {
    Q_OBJECT
public:
    enum class Face { brandMark, storefront, logo, brokenLogo };
    DisplayLogo(int size, QWidget* parent = nullptr);
    // None: no logo bytes; a null image: bytes that are no image.
    void setImage(const std::optional<QImage>& image);
    Face face() const;
    static int radiusFor(int size);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int size_;
    std::optional<QImage> image_;
    QImage mark_;
};

// "HH:mm" over "E d MMM" (Thai), read at start and every 15 s while shown.
class DisplayClock : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kTickMs = 15000;
    explicit DisplayClock(QWidget* parent = nullptr);
    QString timeText() const;
    QString dateText() const;
    bool isTicking() const { return timer_.isActive(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void tick();
    QLabel* time_;
    QLabel* date_;
    platform::ScopedTimer timer_;
};

// The stored or inline QR of a payment channel, with the amount and caption.
class PaymentQrPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kQrShown = 168;
    PaymentQrPanel(platform::EngineContext& ctx, QWidget* parent = nullptr);

    // Loads when the store, channel or inline text differ from the last
    // ones (and on the first show).
    void setRequest(const QString& storeId, const QString& channelId, const QString& inlineB64,
                    const std::optional<QString>& message, std::optional<double> amount);

    bool isLoading() const { return loading_; }
    bool hasImage() const { return image_.has_value(); }
    const std::optional<QString>& loadedKey() const { return loadedKey_; }
    int loadCount() const { return counter_; }
    // Loads that asked the device store.
    int storeReads() const { return storeReads_; }
    QString captionText() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void load();
    void refresh();
    static QCoro::Task<void> fetch(QPointer<PaymentQrPanel> self, int serial, QString key,
                                   QString channelId, QString storeId);

    platform::EngineContext& ctx_;
    QString storeId_, channelId_, inline_;
    bool requested_ = false;
    bool shownOnce_ = false;
    std::optional<QByteArray> image_;
    std::optional<QString> loadedKey_;
    bool loading_ = true;
    int counter_ = 0;
    int storeReads_ = 0;
    QStackedLayout* face_;
    QWidget* spinner_;
    QLabel* picture_;
    QWidget* card_;
    QWidget* outline_;
    QLabel* amount_;
    QLabel* caption_;
};

// The idle images filling the status panel, one at a time.
class IdleSlideshow : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kStepMs = 5000;
    static constexpr int kFadeMs = 450;
    explicit IdleSlideshow(QWidget* parent = nullptr);

    // count is the number of images; frames come later (a null frame is an
    // image that does not decode). A new count starts again at the first.
    void setImages(int count, const QList<QImage>& frames);
    int index() const;
    int count() const { return count_; }
    QString counterText() const;
    bool isStepping() const { return timer_.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void restartTimer();
    void advance();
    void paintFrame(QPainter& p, int index, qreal opacity);

    int count_ = 0;
    int index_ = 0;
    int previous_ = -1;
    qreal fade_ = 1;
    QList<QImage> frames_;
    QLabel* counter_;
    QLabel* caption_;
    platform::ScopedTimer timer_;
    QVariantAnimation* animation_;
};

// Decodes images scaled and cropped to cover size (on a worker: a large
// JPEG is read at a reduced scale there). A null entry for each that is no
// image.
QList<QImage> decodeCoverFrames(const QList<QByteArray>& images, const QSize& size);

// The red heart in a white circle, pulsing while shown.
class ThankYouBadge : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSquare = 128;
    static constexpr int kCircle = 108;
    static constexpr int kHalfCycleMs = 850;
    explicit ThankYouBadge(QWidget* parent = nullptr);
    bool isPulsing() const;
    qreal scale() const { return scale_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    qreal scale_ = 1.0;
    QWidget* heart_;
    QVariantAnimation* animation_;
};

// The snapshot's lines, newest first.
class DisplayLinesModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { qtyRole = Qt::UserRole + 1, totalRole };
    using QAbstractListModel::QAbstractListModel;

    // Updates only the rows that differ; a line added at the end becomes a
    // row inserted on top.
    void setLines(const QList<CustomerDisplayLine>& lines);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    int resets() const { return resets_; }

private:
    const CustomerDisplayLine& lineAt(int row) const;
    QList<CustomerDisplayLine> lines_;  // the snapshot's order
    int resets_ = 0;
};

}  // namespace korvanta
