#pragma once
// The shop's tax-invoice buyers ("/admin/tax-buyers") and their editor.
//
// Object names: the list page's "buyers_" parts (see RecordBookListPage),
// rows in "buyers_rows"; editor "buyer_editor" with "buyer_tax_id",
// "buyer_name", "buyer_branch", "buyer_address", "buyer_phone",
// "buyer_note", "buyer_error", "buyer_save".

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "app/domain/models/shop_books.h"
#include "app/features/admin/books/record_book_list_page.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace korvanta {

// Registers "/admin/tax-buyers".
void registerTaxBuyersPage(platform::EngineContext& ctx);

struct TaxBuyerDraft {
    QString taxId;
    QString name;
    QString branch;
    QString address;
    QString phone;
    QString note;
};

class AdminTaxBuyersPage : public RecordBookPageOf<TaxBuyer> {
    Q_OBJECT
public:
    explicit AdminTaxBuyersPage(platform::EngineContext& ctx, QWidget* parent = nullptr);

    void edit(std::optional<TaxBuyer> existing) override;
    void confirmDelete(TaxBuyer buyer) override;

protected:
    QList<RecordBookRow> searchRows(const QString& storeId, const QString& query) override;
    QString lastFailure() const override;
    QCoro::Task<RecordBookPullResult> pullStore(QString storeId) override;
    void addRecord() override { edit(std::nullopt); }
};

// Answers the draft (trimmed) through its route, or nothing when left.
class TaxBuyerEditorPage : public RecordBookEditor {
    Q_OBJECT
public:
    explicit TaxBuyerEditorPage(std::optional<TaxBuyer> existing, QWidget* parent = nullptr);
    std::optional<TaxBuyerDraft> validate();
    void save() override;

private:
    QLineEdit* taxId_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* branch_ = nullptr;
    QPlainTextEdit* address_ = nullptr;
    QLineEdit* phone_ = nullptr;
    QLineEdit* note_ = nullptr;
};

}  // namespace korvanta
