/*
 * Turns PDF bytes into printed sheets in three stages: load and check the document, wait for the
 * launcher's answer, then paint each page as a picture. The launcher works on the same QPrinter
 * that is painted on later, so the paper and resolution chosen in the dialog shape the output.
 * Failures leave as StateError with a Thai message, while a cancelled dialog is an ordinary false.
 */
#include "app/services/print/pdf_print_dialog.h"

#include <QBuffer>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfDocument>
#include <QPrintDialog>
#include <QPrinter>
#include <algorithm>
#include <memory>

#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"

namespace korvanta {

namespace {

const QString kUnreadable = QStringLiteral("เปิดเอกสารเพื่อพิมพ์ไม่สำเร็จ");
constexpr double kMaxRenderDpi = 300;
const QString kPrintFailed = QStringLiteral("ส่งเอกสารไปยังเครื่องพิมพ์ไม่สำเร็จ");

// The finished handler holds its own copy of the completer, so the answer arrives through the
// signal while this coroutine is suspended. The dialog deletes itself on closing, but works on the
// caller's printer until then, so the printer has to outlive the wait.
QCoro::Task<bool> openSystemDialog(QPrinter& printer) {
    auto* dialog = new QPrintDialog(&printer);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    platform::Completer<bool> chosen;
    QObject::connect(dialog, &QDialog::finished, [chosen](int result) mutable {
        chosen.complete(result == QDialog::Accepted);
    });
    dialog->open();
    co_return co_await chosen;
}

}  // namespace

PrintDialogLauncher systemPrintDialog() {
    return [](QPrinter& printer) { return openSystemDialog(printer); };
}

QCoro::Task<bool> printPdfThroughDialog(QByteArray pdf, QString documentName,
                                        PrintDialogLauncher launcher,
                                        std::optional<QSizeF> pageSizeMm) {
    if (!launcher) launcher = systemPrintDialog();
    // The document reads from the buffer until it goes, so the buffer outlives it.
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::ReadOnly);
    auto document = std::make_unique<QPdfDocument>();
    document->load(&buffer);
    if (document->status() != QPdfDocument::Status::Ready || document->pageCount() < 1) {
        platform::debugLog(QStringLiteral("print dialog: document not readable"));
        throw platform::StateError(kUnreadable);
    }
    auto printer = std::make_unique<QPrinter>();
    printer->setDocName(documentName);
    // Puts the painter's origin at the paper's corner, which is what fullRectPixels below measures
    // from.
    printer->setFullPage(true);
    printer->setFromTo(1, document->pageCount());
    if (pageSizeMm) {
        printer->setPageSize(
            QPageSize(*pageSizeMm, QPageSize::Millimeter, QString(), QPageSize::ExactMatch));
        printer->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    }
    if (!co_await launcher(*printer)) co_return false;

    // Declared after the printer, so that a throw in the loop ends painting before the printer is
    // destroyed.
    QPainter painter;
    if (!painter.begin(printer.get())) throw platform::StateError(kPrintFailed);
    const QRect target = printer->pageLayout().fullRectPixels(printer->resolution());
    for (int page = 0; page < document->pageCount(); ++page) {
        if (page > 0 && !printer->newPage()) throw platform::StateError(kPrintFailed);
        const QSizeF points = document->pagePointSize(page);
        // A page without a size is left blank; its sheet has already been started.
        if (points.isEmpty()) continue;
        // Each page fitted to the chosen paper at the printer's resolution.
        const QSize fitted = points.scaled(target.size(), Qt::KeepAspectRatio).toSize();
        // Above 300 dpi a page picture only costs memory.
        const double share = std::min(1.0, kMaxRenderDpi / std::max(1, printer->resolution()));
        // At 600 dpi the share is 300 / 600 = 0.5, so a page fitted to 4960 × 7016 pixels is
        // rendered at 2480 × 3508 and drawImage stretches it back. At 300 dpi or less the share is
        // 1.
        const QImage image = document->render(page, (QSizeF(fitted) * share).toSize());
        if (image.isNull()) throw platform::StateError(kPrintFailed);
        const QPoint at(target.x() + (target.width() - fitted.width()) / 2,
                        target.y() + (target.height() - fitted.height()) / 2);
        painter.drawImage(QRect(at, fitted), image);
    }
    painter.end();
    co_return true;
}

}  // namespace korvanta
