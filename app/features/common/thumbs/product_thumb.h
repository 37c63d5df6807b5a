#pragma once
// Product photos on the till: a thumbnail that decodes its picture scaled
// down to the size it is drawn at, keeps the previous picture while a new
// one loads and shows a placeholder when there is none; a long press opens
// the zoomable preview "รูปสินค้า".
//
// Pictures come through the engine's ProductImageLoader, which loads only
// "data:image/…" and http(s) addresses; anything else is a failed load.

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>

class QPainter;

namespace korvanta {

class ProductImageZoomArea;

enum class ThumbFit { cover, contain };

// Placeholder texts of the tiles and the preview.
inline constexpr const char* kNoPhotoText = "ยังไม่มีรูป";
inline constexpr const char* kPhotoFailedText = "โหลดรูปไม่ได้";
inline constexpr const char* kPreviewFailedText = "เปิดรูปไม่ได้";

// Draws the placeholder: a 28-point box icon above one grey 10-point line.
void paintProductImageFallback(QPainter& painter, const QRectF& rect, const QString& text);
// Draws image into rect, cropped to cover it or contained in it.
void paintFittedImage(QPainter& painter, const QRectF& rect, const QImage& image, ThumbFit fit);

class ProductImageFallback : public QWidget {
    Q_OBJECT
public:
    explicit ProductImageFallback(const QString& text, QWidget* parent = nullptr);
    const QString& text() const { return text_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

class ProductThumb : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kLongPressMs = 500;
    // Makes the placeholder widget shown when there is no picture; none
    // gives a ProductImageFallback reading kPhotoFailedText.
    using PlaceholderFactory = std::function<QWidget*(QWidget* parent)>;

    enum class State { loading, shown, failed };

    ProductThumb(QString url, QSize decodeSize = QSize(240, 240), ThumbFit fit = ThumbFit::cover,
                 PlaceholderFactory placeholder = {}, QWidget* parent = nullptr);
    ~ProductThumb() override;

    // A new address; the current picture stays until the new one is in.
    void setUrl(const QString& url);
    const QString& url() const { return url_; }
    State state() const { return state_; }
    // The picture drawn now (null while none).
    const QImage& picture() const { return picture_; }
    // The placeholder widget while it shows, else null.
    QWidget* placeholder() const;

    // The preview of this thumbnail's address on its window.
    void showPreview();

Q_SIGNALS:
    void stateChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    static QCoro::Task<void> loadInto(QPointer<ProductThumb> self, QString url, QSize box,
                                      quint64 serial);
    void setState(State state);

    QString url_;
    QSize decodeSize_;
    ThumbFit fit_;
    PlaceholderFactory makePlaceholder_;
    QWidget* placeholder_ = nullptr;
    QImage picture_;
    State state_ = State::loading;
    quint64 serial_ = 0;
    qint64 pressedAtMs_ = -1;
};

// The preview dialog: 800 wide (less on small windows), 80 % of the window
// high, 16 from its edges; the picture decoded to fit 1600 × 1600,
// contained, zoomable from 1× to 4× with the wheel or a pinch.
class ProductImagePreview : public QDialog {
    Q_OBJECT
public:
    static constexpr qreal kMinZoom = 1.0;
    static constexpr qreal kMaxZoom = 4.0;
    static constexpr int kDecodeEdge = 1600;

    ProductImagePreview(QString url, QSize windowSize, QWidget* parent = nullptr);

    const QString& url() const { return url_; }
    qreal zoom() const;
    void setZoom(qreal zoom);
    // The picture's thumbnail widget inside the dialog.
    ProductThumb* thumb() const { return thumb_; }

    // Dialog size for a window of that size.
    static QSize sizeFor(QSize windowSize);

private:
    QString url_;
    ProductThumb* thumb_ = nullptr;
    ProductImageZoomArea* zoomArea_ = nullptr;
};

// Opens the preview of url above context; completes when it has closed.
QCoro::Task<void> showProductImagePreview(QWidget* context, QString url);

}  // namespace korvanta
