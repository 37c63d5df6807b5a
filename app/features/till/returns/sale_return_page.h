#pragma once
// The return of goods from an uploaded bill: look the bill up by its receipt
// number, enter the quantities and the lines going back to stock, confirm
// the refund, and keep the credit note on the device. While the shop's
// return journal holds a request, the page offers only to complete or to
// abandon that request, so money is never refunded twice.
//
// Object names: "return-receipt", "return-lookup", "return-select-all",
// "return-qty-<lineId>", "return-restock-<lineId>", "return-reason",
// "return-method", "return-reference", "return-tax-note",
// "return-tax-confirmed", "return-save", "return-abandon", "return-new",
// "return-error"; also "return-amounts", "return-body", the seller and buyer
// fields "return-issuer-name|address|taxid" and "return-buyer-name|address|taxid",
// and the dialogs' buttons "return-dialog-no" / "return-dialog-yes".

#include <QCoro/QCoroFwd>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/domain/models/sale.h"
#include "app/features/common/financial_document_actions.h"
#include "app/services/returns/return_quote.h"
#include "app/services/returns/sale_return_store.h"
#include "platform/time/time_source.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosButton;

// Pushes the page for receiptNo on the navigator nearest to context;
// completes when the page closes.
QCoro::Task<void> openSaleReturnPage(QWidget* context, QString receiptNo);

// Installs openSaleReturnPage as the engine's return-page opener.
void registerSaleReturnPage(platform::EngineContext& ctx);

// Money in satang as "#,##0.00", the sign kept.
QString returnMoneyText(qint64 cents);
// A quantity in its plain number form, with at least one decimal ("2.0").
QString returnQuantityText(double quantity);
// The fields' texts in line order: trimmed; empty or reading as 0 left out;
// anything that is not a finite number reads as NaN.
ReturnQuantities requestedReturnQuantities(const QList<std::pair<QString, QString>>& fields);

class SaleReturnPage : public QWidget {
    Q_OBJECT
public:
    enum class View { noAccess, creditNote, pending, entry };

    SaleReturnPage(platform::EngineContext& ctx, QString receiptNo,
                   FinancialDocumentDialogs documentDialogs = {}, QWidget* parent = nullptr);
    ~SaleReturnPage() override;

    View view() const;
    bool busy() const { return busy_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<Sale>& sale() const { return sale_; }
    const std::optional<Sale>& creditNote() const { return creditNote_; }
    const std::optional<ReturnRequest>& pendingRequest() const { return pending_; }
    ReturnQuantities requestedQuantities() const;
    // The line cards built so far; a long bill's come a few per turn.
    qsizetype linesShown() const { return cardsBuilt_; }
    // None without a sale or when the quote refuses.
    std::optional<ReturnQuote> quote() const;

    void lookUp();
    void selectAllRemaining();
    void save();
    void abandon();
    void startNewReturn();

private:
    static QCoro::Task<void> restore(QPointer<SaleReturnPage> self);
    static QCoro::Task<void> runLookUp(QPointer<SaleReturnPage> self);
    static QCoro::Task<void> runSave(QPointer<SaleReturnPage> self);
    static QCoro::Task<void> runAbandon(QPointer<SaleReturnPage> self);

    ReturnRequest buildRequest(const ReturnQuote& quote) const;
    void showLookedUp(Sale sale);
    void setBusy(bool busy);
    void setError(std::optional<QString> error);
    void failed(const QString& label, std::exception_ptr error);
    void rebuild();
    void buildCreditNoteView(QVBoxLayout* column);
    void buildPendingView(QVBoxLayout* column);
    void buildEntryView(QVBoxLayout* column);
    void refreshAmounts();
    void addLineCards();
    // Busy bar, error line and every control's enabled state, in place.
    void refreshState();
    void enableBy(QWidget* widget, std::function<bool()> rule);

    platform::EngineContext* ctx_;
    FinancialDocumentDialogs documentDialogs_;
    bool busy_ = false;
    std::optional<QString> error_;
    std::optional<Sale> sale_;
    std::optional<Sale> creditNote_;
    std::optional<ReturnRequest> pending_;
    bool taxNote_ = false;
    bool onDevice_ = false;  // a device-only or demo shop: no cloud needed
    bool taxConfirmed_ = false;
    PaymentMethod method_ = PaymentMethod::cash;
    QSet<QString> restock_;

    // Text fields live as long as the page; a rebuild re-places them.
    QWidget* shelf_;
    QLineEdit* receipt_;
    QPlainTextEdit* reason_;
    QLineEdit* reference_;
    QLineEdit* issuerName_;
    QPlainTextEdit* issuerAddress_;
    QLineEdit* issuerTaxId_;
    QLineEdit* buyerName_;
    QPlainTextEdit* buyerAddress_;
    QLineEdit* buyerTaxId_;
    QList<std::pair<QString, QLineEdit*>> quantityFields_;

    QVBoxLayout* column_ = nullptr;
    QPointer<QWidget> content_;
    QProgressBar* busyBar_ = nullptr;
    QLabel* errorLine_ = nullptr;
    std::vector<std::pair<QPointer<QWidget>, std::function<bool()>>> enabledRules_;
    QPointer<FinancialDocumentActions> documents_;
    QPointer<QWidget> amounts_;
    QPointer<QVBoxLayout> cardColumn_;
    qsizetype cardsBuilt_ = 0;
    bool bulkEdit_ = false;
    int cardGeneration_ = 0;  // a rebuild ends the slices of the last one
    QPointer<PosButton> save_;
    platform::ScopedTimer firstFrame_;
};

}  // namespace korvanta
