#pragma once
// The CSV export of every report page: the text and its file bytes are made
// on a worker, saved through the desktop's share of a file, and the outcome
// shown as a top notice.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <atomic>
#include <functional>

namespace korvanta {

class SavedFile;
struct Sale;

// buildCsv runs on a worker: it must read only immutable snapshots.
// savedNotice, with %1 for the rows or without a count, shows only when a file was written and
// the page is still there (an empty one shows nothing); a closed dialog
// shows nothing, a failed save its own text.
inline constexpr const char16_t* kReportExportedNotice = u"Export %1 รายการแล้ว";
QCoro::Task<void> runReportExport(QPointer<QWidget> page, QString fileName,
                                  std::function<QString()> buildCsv, qsizetype rows,
                                  QString savedNotice = QString::fromUtf16(kReportExportedNotice));
// The same with the file's bytes made on the worker (for exports too large
// to hold as text and bytes at once).
QCoro::Task<void> runReportExportBytes(
    QPointer<QWidget> page, QString fileName, std::function<QByteArray()> buildBytes,
    qsizetype rows, QString savedNotice = QString::fromUtf16(kReportExportedNotice));
// The same written in pieces straight into the file: the place is asked
// first, then write(file) runs on a worker and commits it; a write that
// answers false (its page went) or throws leaves no file.
QCoro::Task<void> runReportExportPieces(
    QPointer<QWidget> page, QString fileName, std::function<bool(SavedFile&)> write, qsizetype rows,
    QString savedNotice = QString::fromUtf16(kReportExportedNotice));

// The sales file (one row per sold line, or per receipt) written into file
// piece by piece on the worker and committed, the bytes of SalesCsv's whole
// text; false, with nothing committed, once *closed (its page went) is set.
bool writeSalesCsvPieces(SavedFile& file, bool lines, const QList<Sale>& sales,
                         const std::atomic<bool>* closed = nullptr);

}  // namespace korvanta
