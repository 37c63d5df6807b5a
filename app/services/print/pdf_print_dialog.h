#pragma once
// A finished PDF through the system print dialog: the dialog opens without
// a nested loop, and once the user confirms, every page is rendered at the
// printer's resolution onto whatever paper was chosen.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QSizeF>
#include <QString>
#include <functional>
#include <optional>

class QPrinter;

namespace korvanta {

// Shows the dialog for printer and answers whether the user chose to print.
using PrintDialogLauncher = std::function<QCoro::Task<bool>(QPrinter&)>;

// The system dialog (QPrintDialog opened with open()).
PrintDialogLauncher systemPrintDialog();

// Answers whether the document was handed to the printer: false when the
// user cancelled. An unreadable document fails with a StateError. With a
// page size (millimetres) the printer gets that page without margins before
// the dialog opens.
QCoro::Task<bool> printPdfThroughDialog(QByteArray pdf, QString documentName,
                                        PrintDialogLauncher launcher = {},
                                        std::optional<QSizeF> pageSizeMm = std::nullopt);

}  // namespace korvanta
