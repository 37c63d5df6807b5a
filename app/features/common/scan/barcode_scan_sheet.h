#pragma once
// The full-screen camera page that reads one barcode and closes with it.
// It never answers a QR code (those are payment or link codes, not goods).

#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "app/features/common/scan/barcode_frame_source.h"

class QLabel;
class QToolButton;

namespace korvanta {

// Dims everything but the scan window and draws the window's edge.
class ScanFramePainter : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kWindowRadius = 16;
    static constexpr qreal kEdgeWidth = 3;
    static constexpr qreal kShadeOpacity = 0.55;

    explicit ScanFramePainter(QWidget* parent = nullptr);
    static void paint(QPainter& painter, QSizeF area);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class BarcodeScanSheet : public QWidget {
    Q_OBJECT
public:
    explicit BarcodeScanSheet(std::unique_ptr<BarcodeFrameSource> source,
                              QWidget* parent = nullptr);
    ~BarcodeScanSheet() override;

    // One report of the scanner: the first non-QR barcode with text wins
    // and closes the page; later reports are ignored.
    void onDetect(const QList<ScannedBarcode>& barcodes);

    const std::optional<QString>& errorText() const { return errorText_; }
    bool handled() const { return handled_; }
    BarcodeFrameSource* frameSource() const { return source_.get(); }
    BarcodeFrameReader* frameReader() const { return reader_; }

    static QString errorBoxText(const QString& error);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showFrame(const QImage& frame);
    void onFailed(const QString& code, const QString& detail);
    void refreshTorch();

    std::unique_ptr<BarcodeFrameSource> source_;
    BarcodeFrameReader* reader_ = nullptr;
    ScanFramePainter* framePainter_ = nullptr;
    QWidget* overlay_ = nullptr;
    QToolButton* torch_ = nullptr;
    QLabel* errorBox_ = nullptr;
    QImage frame_;
    bool cameraFailed_ = false;
    bool handled_ = false;
    std::optional<QString> errorText_;
};

// Pushes the scan page on context's navigator; the code read, or none when
// the page was closed without one.
QCoro::Task<std::optional<QString>> openBarcodeScanner(QWidget* context);

}  // namespace korvanta
