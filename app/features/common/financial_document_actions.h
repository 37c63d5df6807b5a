#pragma once
// The three buttons under a returned or voided sale that produce its
// document again: the slip on the slip printer, the A4 note through the
// print dialog, or the PDF file. A returned sale carries a credit note, a
// voided one without return data a cancellation note. Nothing is stored.
//
// Object names: the buttons "document-<sale id>-<slip|a4|pdf>", the bar
// "document_progress", the error line "document_error".

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/domain/models/sale.h"

class QLabel;
class QPrinter;
class QProgressBar;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosButton;

enum class FinancialDocumentOutput { slip, a4, pdf };
inline constexpr const char* kFinancialDocumentOutputNames[] = {"slip", "a4", "pdf"};
QString financialDocumentOutputName(FinancialDocumentOutput output);

// The file name of the sale's note: "credit-note-<receipt>.pdf" with return
// data, else "cancelled-bill-<receipt>.pdf". The receipt number comes from
// other tills and the cloud: every character but ASCII letters, digits,
// "-" and "_" becomes "_", so the name never leaves the chosen folder.
QString financialDocumentFileName(const Sale& sale);
// The receipt number as a file name part under that rule.
QString documentFileNamePart(const QString& receiptNo);
// The print dialog of an A4 document: A4 with 2 cm margins offered, the
// pages drawn as they are whatever paper is chosen; inner (empty: the
// system's) opens the dialog.
std::function<QCoro::Task<bool>(QPrinter&)> a4DocumentLauncher(
    std::function<QCoro::Task<bool>(QPrinter&)> inner);

// The dialogs the outputs open; each empty one is the system's.
struct FinancialDocumentDialogs {
    // Shows the print dialog for printer; answers whether to print.
    std::function<QCoro::Task<bool>(QPrinter& printer)> print;
    // Hands the bytes over under fileName; false when cancelled.
    std::function<QCoro::Task<bool>(QWidget* context, QByteArray bytes, QString fileName)> share;
};

class FinancialDocumentActions : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSpacing = 8;

    // enabled: the host page's flag (true while it is not busy itself).
    FinancialDocumentActions(platform::EngineContext& ctx, Sale sale, bool enabled,
                             FinancialDocumentDialogs dialogs = {}, QWidget* parent = nullptr);

    void setSale(Sale sale);
    void setHostEnabled(bool enabled);
    const Sale& sale() const { return sale_; }
    bool busy() const { return busy_; }
    const std::optional<QString>& error() const { return error_; }
    PosButton* button(FinancialDocumentOutput output) const;

    // A button's action: produces the document on that output.
    QCoro::Task<void> output(FinancialDocumentOutput which);

private:
    static QCoro::Task<void> run(QPointer<FinancialDocumentActions> self,
                                 FinancialDocumentOutput which);
    static QCoro::Task<void> produce(QPointer<FinancialDocumentActions> self,
                                     FinancialDocumentOutput which);
    void rebuildButtons();
    void refresh();

    platform::EngineContext& ctx_;
    Sale sale_;
    bool hostEnabled_;
    FinancialDocumentDialogs dialogs_;
    bool busy_ = false;
    std::optional<QString> error_;
    PosButton* buttons_[3] = {};
    QWidget* buttonRow_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* errorLine_ = nullptr;
};

}  // namespace korvanta
