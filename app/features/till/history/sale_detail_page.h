#pragma once
// One stored bill of the signed-in shop, read from the device's sale history
// at every rebuild (never from the list that opened it), with its actions:
// reprint, full tax invoice on the slip printer, A4 or PDF, member set or
// cleared afterwards, bill management, and the document outputs of voided
// bills and credit notes.
//
// Object names: "sale-detail-missing", "sale-detail-receipt",
// "sale-detail-time", "sale-detail-credit-note", "sale-detail-returns-note",
// "sale-detail-voided", "sale-detail-member" (its button
// "sale-detail-member-action"), "sale-detail-line-<i>", "sale-detail-discount",
// "sale-detail-vat", "sale-detail-total", the chips "sale-detail-print",
// "sale-detail-manage", "sale-detail-edit-member", "sale-detail-tax-invoice",
// "sale-detail-refund-<credit note id>", "sale-detail-spinner"; the reprint
// dialog's "reprint-promptpay", "reprint-transfer", "reprint-cancel",
// "reprint-print".

#include <QCoro/QCoroFwd>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/domain/models/member.h"
#include "app/domain/models/sale.h"
#include "app/features/common/financial_document_actions.h"
#include "app/features/till/history/bill_actions.h"
#include "app/features/till/history/buyer_info_page.h"
#include "app/services/print/receipt_printer.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosChromeAppBar;

// The dialogs and the printer the screen uses; each empty one is the
// system's (the engine's receipt printer).
struct SaleDetailDialogs {
    // The print and share dialogs of the tax invoice and of the documents.
    FinancialDocumentDialogs documents;
    std::function<QCoro::Task<std::optional<Member>>(QWidget* context)> pickMember;
    std::function<QCoro::Task<void>(Sale sale, ReceiptPrintOptions options)> printSale;
};

// The reprint's QR choices.
struct ReprintChoices {
    bool promptPay = false;
    bool transfer = false;
    bool offerPromptPay = false;
    bool offerTransfer = false;
};
ReprintChoices reprintChoicesFor(const Sale& bill, const ShopSettings& settings);

// The tax invoice's file name: "tax-invoice-" + the receipt number made a
// plain name part + ".pdf".
QString taxInvoiceFileName(const QString& receiptNo);

// The buyer form's input for the bill: its stored buyer, else its member,
// completed from the book entry of its tax id (when given).
BuyerInfo buyerFormInput(const Sale& bill, const std::optional<TaxBuyer>& bookEntry);

class SaleDetailPage : public QWidget {
    Q_OBJECT
public:
    SaleDetailPage(platform::EngineContext& ctx, QString saleId, QString storeId,
                   SaleDetailDialogs dialogs = {}, QWidget* parent = nullptr);
    ~SaleDetailPage() override;

    // The bill while the session's shop is the screen's, else none.
    std::optional<Sale> currentSale() const;
    bool busy() const { return busy_; }
    int rebuilds() const { return rebuilds_; }
    BillActionHost actionHost();

    QCoro::Task<void> printReceipt();
    QCoro::Task<void> taxInvoice();
    QCoro::Task<void> printTaxInvoiceSlip(Sale bill);
    QCoro::Task<void> editMember();
    QCoro::Task<void> clearMember();
    QCoro::Task<void> manageBill();

    // Rebuilds now. A change of the history is looked at on the next turn,
    // once, and rebuilds only when the bill or its credit notes changed.
    void rebuild();
    // Changes of the history looked at.
    int refreshes() const { return refreshes_; }

private:
    static QCoro::Task<void> runPrintReceipt(QPointer<SaleDetailPage> self);
    static QCoro::Task<void> runTaxInvoice(QPointer<SaleDetailPage> self);
    static QCoro::Task<void> runTaxInvoiceSlip(QPointer<SaleDetailPage> self, Sale bill);
    static QCoro::Task<void> runTaxInvoiceDocument(QPointer<SaleDetailPage> self, Sale bill,
                                                   QString address, QString name, QString taxId,
                                                   bool a4);
    static QCoro::Task<void> runEditMember(QPointer<SaleDetailPage> self);
    static QCoro::Task<void> runClearMember(QPointer<SaleDetailPage> self);

    void scheduleRebuild();
    void scheduleRefresh();
    void refresh();
    // The credit notes of the bill, newest first: by its refund ids from the
    // device's history, else from the merged list (walked once per revision).
    QList<Sale> creditNotesOf(const Sale& bill);
    void setBusy(bool busy);
    void notice(const QString& text, int durationMs = 4000);
    QCoro::Task<void> print(Sale sale, ReceiptPrintOptions options);
    bool mayEditMember(const Sale& bill) const;
    void buildBill(QVBoxLayout* column, const Sale& bill);
    void buildMemberCard(QVBoxLayout* column, const Sale& bill);
    void buildActions(QVBoxLayout* column, const Sale& bill);
    void buildCreditNotes(QVBoxLayout* column, const QList<Sale>& notes);

    platform::EngineContext& ctx_;
    const QString saleId_;
    const QString storeId_;
    SaleDetailDialogs dialogs_;
    bool busy_ = false;
    bool rebuildQueued_ = false;
    bool refreshQueued_ = false;
    int rebuilds_ = 0;
    int refreshes_ = 0;
    // What the shown content was built from.
    std::optional<Sale> shownBill_;
    QList<Sale> shownNotes_;
    // The credit notes found in the merged list for the ids not on the device.
    struct MergedNotes {
        quint64 revision = 0;
        QStringList ids;
        QList<Sale> notes;
    };
    std::optional<MergedNotes> mergedNotes_;
    PosChromeAppBar* appBar_ = nullptr;
    QScrollArea* scroll_ = nullptr;
};

// Pushes the screen on the navigator nearest to context; completes when it
// closes.
QCoro::Task<void> openSaleDetail(QWidget* context, QString saleId, QString storeId);

}  // namespace korvanta
