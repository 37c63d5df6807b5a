#pragma once
// The shop's counter-service contacts ("/admin/service-contacts"), their
// editor and the picker the counter screens open.
//
// Object names: the list page's "contacts_" parts (see RecordBookListPage),
// rows in "contacts_rows"; editor "contact_editor" with "contact_kind",
// "contact_name", "contact_phone", "contact_national_id", "contact_bank",
// "contact_account_no", "contact_account_name", "contact_bill_ref",
// "contact_error", "contact_save"; picker "contact_picker" with
// "contact_picker_close", "contact_picker_search", "contact_picker_empty",
// rows in "contact_picker_rows".

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "app/domain/models/service_fees.h"
#include "app/features/admin/books/record_book_list_page.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace korvanta::platform {
class ProviderContainer;
}

namespace korvanta {

// Registers "/admin/service-contacts".
void registerServiceContactsPages(platform::EngineContext& ctx);

struct ServiceContactDraft {
    ShopServiceKind kind = ShopServiceKind::transfer;
    QString customerName;
    QString phone;
    QString nationalId;
    QString bankName;
    QString accountNo;
    QString accountName;
    QString billRef;
};

class AdminServiceContactsPage : public RecordBookPageOf<ServiceContact> {
    Q_OBJECT
public:
    explicit AdminServiceContactsPage(platform::EngineContext& ctx, QWidget* parent = nullptr);

    void edit(std::optional<ServiceContact> existing) override;
    void confirmDelete(ServiceContact contact) override;

protected:
    QList<RecordBookRow> searchRows(const QString& storeId, const QString& query) override;
    QString lastFailure() const override;
    QCoro::Task<RecordBookPullResult> pullStore(QString storeId) override;
    void addRecord() override { edit(std::nullopt); }
};

// Answers the draft (trimmed) through its route, or nothing when left.
class ServiceContactEditorPage : public RecordBookEditor {
    Q_OBJECT
public:
    explicit ServiceContactEditorPage(std::optional<ServiceContact> existing,
                                      QWidget* parent = nullptr);
    // The draft, or none with the error shown.
    std::optional<ServiceContactDraft> validate();
    void save() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QComboBox* kind_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* phone_ = nullptr;
    QLineEdit* nationalId_ = nullptr;
    QLineEdit* bank_ = nullptr;
    QLineEdit* accountNo_ = nullptr;
    QLineEdit* accountName_ = nullptr;
    QLineEdit* billRef_ = nullptr;
};

// The contacts of one kind in a shop; a tap answers the contact through the
// page's route, the close button nothing.
class ServiceContactPickerSheet : public QWidget {
    Q_OBJECT
public:
    ServiceContactPickerSheet(platform::ProviderContainer& cells, QString storeId,
                              ShopServiceKind kind, QWidget* parent = nullptr);
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    platform::ProviderContainer* cells_;
    QString storeId_;
    ShopServiceKind kind_;
    QLineEdit* search_ = nullptr;
    QLabel* empty_ = nullptr;
    RecordBookModel* model_ = nullptr;
    RecordBookListView* view_ = nullptr;
    QList<ServiceContact> found_;  // behind the rows
};

// The chosen contact of kind, none when the picker was closed.
QCoro::Task<std::optional<ServiceContact>> pickServiceContact(QWidget* context,
                                                              platform::ProviderContainer& cells,
                                                              ShopServiceKind kind);

}  // namespace korvanta
