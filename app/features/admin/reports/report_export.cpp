/*
 * Takes an export from a page to a file and turns its outcome into at most one notice through
 * endExport(). runReportExport() only wraps the text building and goes on as
 * runReportExportBytes(), which builds on a worker first and then hands the bytes to shareFile().
 * runReportExportPieces() asks for the place first and writes straight into the file on a worker,
 * for which writeSalesCsvPieces() is a ready writer. The page can be destroyed during a wait, so
 * it is held by QPointer and tested again.
 */
#include "app/features/admin/reports/report_export.h"

#include <QByteArray>
#include <exception>

#include "app/core/ui/platform_io.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/text_files.h"
#include "app/domain/models/sale.h"
#include "app/services/csv/sales_csv.h"
#include "platform/async/workers.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"

namespace korvanta {

namespace {

void notice(const QPointer<QWidget>& page, const QString& text) {
    if (!page) return;
    PosNoticeMessenger* messenger = PosNotice::maybeOf(page);
    if (!messenger) return;
    PosSnackBar bar;
    bar.text = text;
    messenger->showSnackBar(bar);
}

// The text of a failed export. Anything but an exception is not ours to end.
QString exportFailure(std::exception_ptr error) {
    // Rethrown only to sort it by type, StateError ahead of the general handler. Anything not
    // derived from std::exception passes both and leaves the export coroutine too, so endExport()
    // is not reached.
    try {
        std::rethrow_exception(error);
    } catch (const platform::StateError& e) {
        // The save itself failed (folder rights, disk space): its own text.
        return e.message();
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("report export failed: ") + platform::errorTypeName(e));
        return QStringLiteral("ส่งออกไม่สำเร็จ: ") + platform::redactDetails(platform::errorText(e));
    }
}

void endExport(const QPointer<QWidget>& page, const QString& failure, bool saved,
               const QString& savedNotice, qsizetype rows) {
    // A failure wins over savedNotice. arg() is called only if %1 is there, since Qt warns about
    // an argument without a place; 12 rows turn the default text into "Export 12 รายการแล้ว".
    if (!failure.isEmpty())
        notice(page, failure);
    else if (saved && !savedNotice.isEmpty())
        notice(page, savedNotice.contains(u"%1") ? savedNotice.arg(rows) : savedNotice);
}

}  // namespace

QCoro::Task<void> runReportExport(QPointer<QWidget> page, QString fileName,
                                  std::function<QString()> buildCsv, qsizetype rows,
                                  QString savedNotice) {
    // fileName is copied into the closure, not moved, because the call below still hands it on.
    auto buildBytes = [buildCsv = std::move(buildCsv), fileName] {
        return textFileBytes(fileName, buildCsv());
    };
    return runReportExportBytes(std::move(page), std::move(fileName), std::move(buildBytes), rows,
                                std::move(savedNotice));
}

QCoro::Task<void> runReportExportBytes(QPointer<QWidget> page, QString fileName,
                                       std::function<QByteArray()> buildBytes, qsizetype rows,
                                       QString savedNotice) {
    QString failure;
    bool saved = false;
    try {
        QByteArray bytes = co_await platform::onWorker<QByteArray>(std::move(buildBytes));
        if (!page) {
            platform::freeOnWorker(std::make_shared<QByteArray>(std::move(bytes)));
            co_return;
        }
        // Held here so that the last copy goes on a worker: freeing a year's
        // file stalled the loop.
        auto keep = std::make_shared<QByteArray>(bytes);
        // keep and bytes share one buffer, as QByteArray copies are implicitly shared, so holding
        // it costs no second file in memory.
        saved = co_await shareFile(page, std::move(bytes), fileName);
        platform::freeOnWorker(std::move(keep));
    } catch (...) {
        failure = exportFailure(std::current_exception());
    }
    endExport(page, failure, saved, savedNotice, rows);
}

QCoro::Task<void> runReportExportPieces(QPointer<QWidget> page, QString fileName,
                                        std::function<bool(SavedFile&)> write, qsizetype rows,
                                        QString savedNotice) {
    if (!page) co_return;
    QString failure;
    bool saved = false;
    try {
        const std::optional<QString> path = co_await askSaveFilePath(page, fileName);
        // The page may go while the dialog is open; then, as with no path chosen, nothing is
        // written and saved stays false.
        if (path && page) {
            const QString to = *path;
            saved = co_await platform::onWorker<bool>([to, write = std::move(write)] {
                // Created, written and destroyed within the worker call, so the file object does
                // not cross threads.
                SavedFile file(to);
                return write(file);
            });
            if (saved) rememberSaveFolder(page, to);
        }
    } catch (...) {
        failure = exportFailure(std::current_exception());
    }
    endExport(page, failure, saved, savedNotice, rows);
}

bool writeSalesCsvPieces(SavedFile& file, bool lines, const QList<Sale>& sales,
                         const std::atomic<bool>* closed) {
    // Relaxed order is enough, as the flag only asks for a stop and guards no other data.
    const auto gone = [closed] { return closed && closed->load(std::memory_order_relaxed); };
    const auto put = [&](const QByteArray& piece) {
        if (gone()) return false;
        file.write(piece);
        return true;
    };
    const bool whole =
        lines ? SalesCsv::writeLinesUtf8(sales, put) : SalesCsv::writeReceiptsUtf8(sales, put);
    // Asked once more because the flag may be set after the last piece, just before the commit.
    if (!whole || gone()) return false;
    file.commit();
    return true;
}

}  // namespace korvanta
