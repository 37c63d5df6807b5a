#pragma once
// The buyer of a bill's full tax invoice: the form prefilled from the bill,
// which completes a typed tax id from the shop's tax-buyer book and offers
// the book's entries as suggestions, and the full-page search over that
// book. The form stores nothing; it answers what was typed and the output
// chosen, and the caller stores and prints.
//
// Object names (form): "buyer-search-past", "buyer-search", "buyer-boot-bar",
// "buyer-suggestion-<i>", "buyer-no-suggestion", "buyer-taxid", "buyer-hint",
// "buyer-name", "buyer-branch", "buyer-address", "buyer-phone",
// "tax-invoice-output-<slip|a4|pdf>", "buyer-cancel". Search page:
// "past-buyer-search", "past-buyer-list", "past-buyer-empty".

#include <QAbstractListModel>
#include <QCoro/QCoroFwd>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "app/domain/models/shop_books.h"
#include "platform/time/time_source.h"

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
class PosRowListView;

enum class BuyerInvoiceAction { slip, a4, pdf };
QString buyerInvoiceActionName(BuyerInvoiceAction action);  // "slip", "a4", "pdf"

struct BuyerInfo {
    QString name;
    QString taxId;
    QString address;
    QString branch;
    QString phone;
    BuyerInvoiceAction action = BuyerInvoiceAction::pdf;
};

// The second line of a buyer's tile: tax id, branch and phone where not blank.
QString taxBuyerDetailLine(const TaxBuyer& buyer);

class BuyerInfoPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSuggestionLimit = 12;
    static constexpr int kTaxIdDigits = 13;
    static constexpr int kLookupDigits = 10;

    BuyerInfoPage(platform::EngineContext& ctx, BuyerInfo input, QWidget* parent = nullptr);
    ~BuyerInfoPage() override;

    bool booting() const { return booting_; }
    const std::optional<QString>& hint() const { return hint_; }
    int suggestionCount() const { return suggestions_.size(); }

    // Looks the typed tax id up in the book; a match fills the form.
    void lookup();
    void applyBuyer(const TaxBuyer& entry, std::optional<QString> hint, bool keepTaxIdInput);
    void submit(BuyerInvoiceAction action);
    void cancel();
    void openPastBuyers();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QCoro::Task<void> bootDirectory(QPointer<BuyerInfoPage> self);
    static QCoro::Task<void> runPastBuyers(QPointer<BuyerInfoPage> self);
    QString sessionStore() const;
    void rebuildSuggestions();
    void refreshHint();
    void close(std::optional<BuyerInfo> result);

    platform::EngineContext& ctx_;
    bool booting_ = false;
    bool muted_ = false;
    std::optional<QString> hint_;
    QList<TaxBuyer> suggestions_;

    PosButton* pastButton_ = nullptr;
    QLineEdit* search_ = nullptr;
    QProgressBar* bootBar_ = nullptr;
    QVBoxLayout* suggestionColumn_ = nullptr;
    QLineEdit* taxId_ = nullptr;
    QLabel* hintLine_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* branch_ = nullptr;
    QPlainTextEdit* address_ = nullptr;
    QLineEdit* phone_ = nullptr;
    platform::ScopedTimer firstFrame_;
};

// The rows of a book search, painted by PastBuyerSearchPage's list.
class TaxBuyerListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setBuyers(QList<TaxBuyer> buyers);
    const TaxBuyer& buyer(int row) const { return buyers_.at(row); }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<TaxBuyer> buyers_;
};

class PastBuyerSearchPage : public QWidget {
    Q_OBJECT
public:
    PastBuyerSearchPage(platform::EngineContext& ctx, QString storeId, QWidget* parent = nullptr);

    int resultCount() const;
    QString emptyText() const;
    // Closes the page with the row's buyer.
    void pick(int row);

private:
    void refresh();

    platform::EngineContext& ctx_;
    QString storeId_;
    QLineEdit* search_ = nullptr;
    TaxBuyerListModel* model_ = nullptr;
    PosRowListView* list_ = nullptr;
    QLabel* empty_ = nullptr;
    platform::ScopedTimer firstFrame_;
};

// Pushes the form on the navigator nearest to context; none when it was
// cancelled.
QCoro::Task<std::optional<BuyerInfo>> openBuyerInfoPage(QWidget* context, BuyerInfo input);

}  // namespace korvanta
