/*
 * Shows the live camera picture full screen, dims it around a scan window, and closes the route
 * with the first usable barcode text. A frame from the source goes through showFrame, which keeps
 * it for painting and hands it to the reader; what the reader finds comes back through onDetect. A
 * failure goes through onFailed, which swaps the picture for an error box. openBarcodeScanner
 * builds the source, pushes the page and waits for the route's result.
 */
#include "app/features/common/scan/barcode_scan_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QResizeEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/common/scan/scan_icons.h"
#include "platform/errors/errors.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// The button has no text, so the tooltip doubles as the accessible name. The 24 px radius is half
// of the fixed 48 px side, which makes the background a circle; change both together.
QToolButton* barButton(MaterialIcon icon, const QString& tooltip, const char* name,
                       QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(tooltip);
    b->setAccessibleName(tooltip);
    b->setIcon(materialIconImage(icon, Qt::white, 26));
    b->setIconSize({26, 26});
    b->setFixedSize(48, 48);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(
        QStringLiteral("QToolButton { background: rgba(0,0,0,90); border: none;"
                       " border-radius: 24px; }"));
    return b;
}

}  // namespace

ScanFramePainter::ScanFramePainter(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("barcode_scan_frame"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Shades the area minus the window, so the picture stays undimmed inside it. For a 400 x 800 area
// the window is 288 x 168 with its top left at (56, 252). The save and restore leave a caller's
// painter as it was.
void ScanFramePainter::paint(QPainter& painter, QSizeF area) {
    const QRectF window = scanWindow(area);
    QPainterPath shade;
    shade.addRect(QRectF(QPointF(0, 0), area));
    QPainterPath hole;
    hole.addRoundedRect(window, kWindowRadius, kWindowRadius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor black(Qt::black);
    black.setAlphaF(kShadeOpacity);
    painter.fillPath(shade.subtracted(hole), black);
    painter.setPen(QPen(PosTheme::color(PosColors::crimson), kEdgeWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(window, kWindowRadius, kWindowRadius);
    painter.restore();
}

void ScanFramePainter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QSizeF(size()));
}

BarcodeScanSheet::BarcodeScanSheet(std::unique_ptr<BarcodeFrameSource> source, QWidget* parent)
    : QWidget(parent), source_(std::move(source)) {
    setObjectName(QStringLiteral("barcode_scan_sheet"));
    setAutoFillBackground(false);
    reader_ = new BarcodeFrameReader(this);
    framePainter_ = new ScanFramePainter(this);

    // Created after framePainter_, so it stacks above it and the controls are not dimmed.
    overlay_ = new QWidget(this);
    overlay_->setObjectName(QStringLiteral("barcode_scan_overlay"));
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 8, 8, 8);
    bar->setSpacing(8);
    auto* close =
        barButton(MaterialIcon::close, QStringLiteral("ปิด"), "barcode_scan_close", overlay_);
    connect(close, &QToolButton::clicked, this, [this] {
        if (source_) source_->stop();
        if (platform::Route* route = platform::Route::of(this)) route->close();
    });
    auto* title = new QLabel(QStringLiteral("สแกนบาร์โค้ดด้วยกล้อง"), overlay_);
    title->setObjectName(QStringLiteral("barcode_scan_title"));
    title->setStyleSheet(QStringLiteral("color: white; font-size: 18px; font-weight: 700;"));
    torch_ = barButton(kFlashOffIcon, QStringLiteral("แฟลช"), "barcode_scan_torch", overlay_);
    connect(torch_, &QToolButton::clicked, this, [this] {
        if (source_) source_->toggleTorch();
        refreshTorch();
    });
    auto* switcher =
        barButton(kSwitchCameraIcon, QStringLiteral("สลับกล้อง"), "barcode_scan_switch", overlay_);
    connect(switcher, &QToolButton::clicked, this, [this] {
        if (source_) source_->switchCamera();
    });
    bar->addWidget(close);
    bar->addWidget(title, 1);
    bar->addWidget(torch_);
    bar->addWidget(switcher);

    errorBox_ = new QLabel(overlay_);
    errorBox_->setObjectName(QStringLiteral("barcode_scan_error"));
    errorBox_->setWordWrap(true);
    errorBox_->setAlignment(Qt::AlignCenter);
    errorBox_->setStyleSheet(
        QStringLiteral("color: white; font-size: 15px; background: rgba(183,28,28,220);"
                       " border-radius: 12px; padding: 12px;"));
    errorBox_->hide();
    auto* hint = new QLabel(QStringLiteral("จัดบาร์โค้ดให้อยู่ในกรอบ"), overlay_);
    hint->setObjectName(QStringLiteral("barcode_scan_hint"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setStyleSheet(QStringLiteral("color: white; font-size: 15px;"));

    auto* column = new QVBoxLayout(overlay_);
    column->setContentsMargins(0, 0, 0, 0);
    column->addLayout(bar);
    column->addStretch(1);
    auto* bottom = new QVBoxLayout;
    bottom->setContentsMargins(16, 0, 16, 24);
    bottom->setSpacing(12);
    bottom->addWidget(errorBox_);
    bottom->addWidget(hint);
    column->addLayout(bottom);

    connect(reader_, &BarcodeFrameReader::detected, this, &BarcodeScanSheet::onDetect);
    // Connected before start(), so a frame or failure emitted from within it is not lost. Without
    // a source the page stays black.
    if (source_) {
        connect(source_.get(), &BarcodeFrameSource::frameArrived, this,
                &BarcodeScanSheet::showFrame);
        connect(source_.get(), &BarcodeFrameSource::failed, this, &BarcodeScanSheet::onFailed);
        connect(source_.get(), &BarcodeFrameSource::torchChanged, this,
                &BarcodeScanSheet::refreshTorch);
        source_->start();
    }
}

BarcodeScanSheet::~BarcodeScanSheet() {
    // Covers a page destroyed without its close button or a code. After either of those the source
    // gets a second stop(), so stop() has to bear repeating.
    if (source_) source_->stop();
}

QString BarcodeScanSheet::errorBoxText(const QString& error) {
    return QStringLiteral("เปิดกล้องไม่ได้: ") + error +
           QStringLiteral("\nอนุญาตกล้องแล้วลองใหม่ (บนเว็บใช้ https หรือ localhost)");
}

void BarcodeScanSheet::onDetect(const QList<ScannedBarcode>& barcodes) {
    // A read begun before the page was answered can still report afterwards.
    if (handled_) return;
    platform::Route* route = platform::Route::of(this);
    // handled_ is still false here, so a later report can try again.
    if (!route) return;
    for (const ScannedBarcode& barcode : barcodes) {
        if (barcode.isQrCode()) continue;
        const QString text = barcode.text.trimmed();
        if (text.isEmpty()) continue;
        // Set before stop() and close(), so a report arriving during either finds the page
        // answered. Given a QR code "A1" and then an EAN-13 " 885123 ", the loop skips the first
        // and closes with "885123".
        handled_ = true;
        if (source_) source_->stop();
        route->close(platform::RouteResult(text));
        return;
    }
}

void BarcodeScanSheet::showFrame(const QImage& frame) {
    // Late frames must not bring the picture back after a failure, nor start a read once a code
    // was accepted.
    if (cameraFailed_ || handled_) return;
    frame_ = frame;
    update();
    reader_->read(frame);
}

void BarcodeScanSheet::onFailed(const QString& code, const QString& detail) {
    cameraFailed_ = true;
    frame_ = QImage();
    update();
    // A blank detail falls back to the code: "NoCamera" with a detail of spaces shows "NoCamera".
    const QString text = detail.trimmed().isEmpty() ? code : detail;
    // After the frame in hand, like the preview going black first.
    QTimer::singleShot(0, this, [this, text] {
        // Runs from the event loop, so errorText() is still empty straight after the failure. The
        // page is the timer's context, so nothing runs once the page is gone.
        errorText_ = text;
        errorBox_->setText(errorBoxText(text));
        errorBox_->show();
    });
}

void BarcodeScanSheet::refreshTorch() {
    const bool on = source_ && source_->torchOn();
    torch_->setIcon(materialIconImage(on ? kFlashOnIcon : kFlashOffIcon, Qt::white, 26));
    torch_->setProperty("torchOn", on);
}

void BarcodeScanSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (frame_.isNull()) return;
    // Scaled to cover the page, centred: the same mapping the reader crops by.
    const qreal scale =
        std::max(qreal(width()) / frame_.width(), qreal(height()) / frame_.height());
    const QSizeF shown = QSizeF(frame_.size()) * scale;
    // The larger ratio leaves no bars and pushes the overflow off the page. A 1280 x 720 frame on
    // a 400 x 800 page scales by max(0.3125, 1.111), is shown about 1422 x 800 and starts near x =
    // -511, cut equally left and right.
    const QRectF target(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2),
                        shown);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, frame_);
}

void BarcodeScanSheet::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No layout manages these two, so they follow the page here. The reader needs the same size,
    // or it would crop a different part of the frame than the window shows.
    framePainter_->setGeometry(rect());
    overlay_->setGeometry(rect());
    reader_->setArea(size());
}

QCoro::Task<std::optional<QString>> openBarcodeScanner(QWidget* context) {
    platform::EngineContext* ctx = platform::EngineContext::of(context);
    // Thrown inside the coroutine, so the caller meets it when awaiting the task.
    if (!ctx) throw platform::StateError(QStringLiteral("No engine above this page"));
    std::unique_ptr<BarcodeFrameSource> source = makeBarcodeFrameSource(*ctx);
    // The builder runs at once, before the first suspension.
    const platform::SharedTask<platform::RouteResult> popped =
        pushPosPage(context, [&source] { return new BarcodeScanSheet(std::move(source)); });
    const platform::RouteResult result = co_await popped;
    co_return platform::resultAs<QString>(result);
}

}  // namespace korvanta
