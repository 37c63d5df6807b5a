#pragma once
// The full-page form of one purchase-tax document. It saves nothing: it
// closes with a PurchaseTaxFormResult (or nothing when cancelled) that the
// ledger page checks and stores.
//
// Object names: "pt_date", "pt_tax_id", "pt_suggestions" (buttons
// "pt_suggestion_<n>"), "pt_supplier", "pt_invoice_no", "pt_branch",
// "pt_auto_sync", "pt_credit_note", "pt_amount", "pt_vat", "pt_non_vat",
// "pt_total", "pt_note", "pt_delete", "pt_cancel", "pt_save".

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/domain/models/shop_books.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosButton;

// "#,##0.##" in Thai: grouping commas, at most two decimals, no trailing zeros.
QString purchaseTaxMoney(double value);
// "d/M/yyyy", Gregorian, of the date as stored.
QString purchaseTaxDate(const platform::DateTime& at);

struct PurchaseTaxFormResult {
    enum class Kind { save, remove };
    Kind kind = Kind::save;
    PurchaseTaxEntry entry;  // save only
};

using PurchaseTaxSuggest = std::function<QList<PurchaseTaxEntry>(const QString& digits)>;

class PurchaseTaxFormDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 640;
    static constexpr int kMaxHeight = 760;

    PurchaseTaxFormDialog(platform::EngineContext& ctx, std::optional<PurchaseTaxEntry> entry,
                          double rate, PurchaseTaxSuggest suggest, QWidget* parent = nullptr);

    // Trimmed, commas dropped, a plain decimal with an optional leading minus;
    // anything else 0.
    static double parse(const QString& text);
    double signedTotal() const;
    void recalcVat();
    void onTaxIdChanged(const QString& text);
    void applySupplierSuggestion(const PurchaseTaxEntry& suggestion);
    void setAutoSync(bool on);
    void setCreditNote(bool on);
    void pickDate();
    // The entry a save request carries, from the fields as they stand.
    PurchaseTaxEntry result() const;
    void save();
    void requestDelete();
    void cancel();

    const platform::DateTime& date() const { return date_; }
    bool autoSync() const { return autoSync_; }
    const QList<PurchaseTaxEntry>& suggestions() const { return suggestions_; }
    QLineEdit* field(const QString& objectName) const;

private:
    static QCoro::Task<void> runPick(QPointer<PurchaseTaxFormDialog> self);
    void close(std::optional<PurchaseTaxFormResult> result);
    void refreshTotal();
    void showSuggestions();
    void showDate();

    platform::EngineContext* ctx_;
    std::optional<PurchaseTaxEntry> entry_;
    double rate_;
    PurchaseTaxSuggest suggest_;
    platform::DateTime date_;
    bool autoSync_ = true;
    bool creditNote_ = false;
    bool applying_ = false;  // filling the tax id from a suggestion
    bool recalculating_ = false;
    QList<PurchaseTaxEntry> suggestions_;

    PosButton* dateButton_ = nullptr;
    QLineEdit* taxId_ = nullptr;
    QWidget* suggestionsHost_ = nullptr;
    QVBoxLayout* suggestionsList_ = nullptr;
    QLineEdit* supplier_ = nullptr;
    QLineEdit* invoiceNo_ = nullptr;
    QLineEdit* branch_ = nullptr;
    QCheckBox* autoSyncSwitch_ = nullptr;
    QCheckBox* creditSwitch_ = nullptr;
    QLineEdit* amount_ = nullptr;
    QLineEdit* vat_ = nullptr;
    QLineEdit* nonVat_ = nullptr;
    QLabel* total_ = nullptr;
    QPlainTextEdit* note_ = nullptr;
};

}  // namespace korvanta
