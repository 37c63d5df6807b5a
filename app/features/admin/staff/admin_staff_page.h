#pragma once
// The shop's staff list ("/admin/staff") and the editor that adds or changes
// one member. Both read and write the roster only through the engine's
// StaffStore, and every check of who may change whom is made again when a
// change is stored, so a session or row that changed meanwhile stops it.
//
// Object names: search "staff_search", summary "staff_summary", empty text
// "staff_empty", loading ring "staff_loading", add button "staff_add", rows
// "staff_row_<id>". Editor: "staff_name" (with its note "staff_name_note"),
// "staff_code", "staff_role", rights "staff_right_<name>", "staff_pin",
// "staff_active", save "staff_save". Delete dialog: "staff_delete_dialog"
// with "staff_delete_cancel" and "staff_delete_confirm".

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>

#include "app/domain/models/staff.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
class PopGuard;
}  // namespace korvanta::platform

namespace korvanta {

class PosAppBarSaveButton;
class PosButton;
class PosChromeAppBar;
class PosSpinner;
class StaffStore;

// Registers the page of "/admin/staff".
void registerAdminStaffPages(platform::EngineContext& ctx);

class AdminStaffPage : public QWidget {
    Q_OBJECT
public:
    explicit AdminStaffPage(platform::EngineContext& ctx, QWidget* parent = nullptr);
    ~AdminStaffPage() override;

    // The rows whose lower-cased name or code, or whose role label, contains
    // the trimmed, lower-cased search; all rows for an empty search.
    static QList<ShopStaff> filtered(const QList<ShopStaff>& rows, const QString& search);

    QList<ShopStaff> shownRows() const { return shown_; }
    QString summaryText() const;
    // The centred text of an empty list; empty while rows or the ring show.
    QString emptyText() const;
    bool isLoading() const;
    QLineEdit* searchField() const { return search_; }

    // Opens the editor for existing (none: a new member) when the signed-in
    // member may.
    void edit(std::optional<ShopStaff> existing = std::nullopt);
    // Asks, checks again and deletes a non-owner row.
    void confirmDelete(ShopStaff row);

private:
    void rebuild();
    StaffStore& store() const;
    static QCoro::Task<void> boot(QPointer<AdminStaffPage> self, StaffStore* store,
                                  QString storeId);
    static QCoro::Task<void> openEditor(QPointer<AdminStaffPage> self, platform::EngineContext* ctx,
                                        std::optional<ShopStaff> existing, QString storeId,
                                        QString staffId);
    static QCoro::Task<void> runDelete(QPointer<AdminStaffPage> self, platform::EngineContext* ctx,
                                       ShopStaff row, QString staffId, QString storeId);

    platform::EngineContext* ctx_;
    QLineEdit* search_ = nullptr;
    QLabel* summary_ = nullptr;
    PosSpinner* loading_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* listHost_ = nullptr;
    QVBoxLayout* list_ = nullptr;
    QLabel* empty_ = nullptr;
    QList<ShopStaff> shown_;
};

class StaffEditorPage : public QWidget {
    Q_OBJECT
public:
    // actorStaffId: the staff id of the session that opened the editor.
    StaffEditorPage(platform::EngineContext& ctx, std::optional<ShopStaff> existing,
                    QString storeId, QString actorStaffId, QWidget* parent = nullptr);
    ~StaffEditorPage() override;

    QString title() const;
    bool canRename() const;
    StaffRole role() const { return role_; }
    // Chooses a role and starts its rights from the role's defaults.
    void chooseRole(StaffRole role);
    StaffPermissionSet permissions() const { return permissions_; }
    bool isSaving() const { return saving_; }
    // Validates and stores; the editor then closes with true. A refusal
    // leaves it open with a notice.
    void save();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void setSaving(bool saving);
    void refuse(const QString& text);
    static QCoro::Task<void> runSave(QPointer<StaffEditorPage> self, platform::EngineContext* ctx);

    platform::EngineContext* ctx_;
    std::optional<ShopStaff> existing_;
    QString storeId_;
    QString actorStaffId_;
    StaffRole role_ = StaffRole::cashier;
    bool active_ = true;
    StaffPermissionSet permissions_;
    bool saving_ = false;
    bool focused_ = false;
    std::shared_ptr<platform::PopGuard> popGuard_;

    PosChromeAppBar* bar_ = nullptr;
    PosAppBarSaveButton* barSave_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLabel* nameNote_ = nullptr;
    QLineEdit* code_ = nullptr;
    QComboBox* roleBox_ = nullptr;
    QLabel* ownerLine_ = nullptr;
    std::map<StaffPermission, QCheckBox*> rights_;
    QLineEdit* pin_ = nullptr;
    QCheckBox* activeSwitch_ = nullptr;
    PosButton* save_ = nullptr;
};

}  // namespace korvanta
