#pragma once
// "/admin/reports/share-tax": the shop's accounting shares as cards, the
// editor that makes a share or a supplement of one, and the dialog that
// hands out a new share's link.
//
// Object names, page: "share_sync", "share_create", "share_cloud_status",
// "share_loading", "share_empty", cards "share_card_<token>". Card:
// "share_status", "share_cloud_done", "share_unpublished" (or, too large
// for the cloud, "share_kept_here"), "share_period",
// "share_send_at", "share_expires_at", "share_link", "share_copy",
// "share_supplement", "share_pack", "share_revoke" (its question
// "share-revoke-dialog"). Editor "share_editor": "share_password",
// "share_include_sales", "share_include_purchase", "share_period_from",
// "share_period_to", "share_send_at_row", "share_expires_at_row",
// "share_note", "share_cancel", "share_submit". Created dialog
// "share_created_dialog": "share_created_text", "share_created_link",
// "share_created_copy", "share_created_ok".

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QFrame>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/domain/models/accounting_share.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class AccountingShareStore;
class PosButton;

// Registers "/admin/reports/share-tax".
void registerAccountingSharePage(platform::EngineContext& ctx);

// "d/M/yyyy" and "d/M/yyyy HH:mm" of the moment in the device's zone, Thai
// locale, Gregorian years.
QString shareDateText(const platform::DateTime& at);
QString shareDateTimeText(const platform::DateTime& at);

struct ShareCloudStatus {
    QString text;
    bool good = false;  // green; else amber
};
ShareCloudStatus shareCloudStatus(const AccountingShareStore& store);

class AccountingSharePage : public QWidget {
    Q_OBJECT
public:
    explicit AccountingSharePage(platform::EngineContext& ctx, QWidget* parent = nullptr);

    void rebuild();
    void sync();
    void create();
    // The editor for a supplement of base, then the created dialog.
    void supplement(const AccountingShare& base);

private:
    static QCoro::Task<void> runEditor(QPointer<AccountingSharePage> self, QString storeId,
                                       QString shopName, QString taxId,
                                       std::optional<AccountingShare> base);
    QString storeId() const;
    AccountingShareStore& store() const;
    void startSyncAfterFrame(const QString& storeId);

    platform::EngineContext* ctx_;
    std::optional<QString> syncedFor_;
    bool demo_ = false;
    QAbstractButton* sync_ = nullptr;
    PosButton* create_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* cardsHost_ = nullptr;
    QVBoxLayout* cards_ = nullptr;
};

class ShareCard : public QFrame {
    Q_OBJECT
public:
    ShareCard(platform::EngineContext& ctx, AccountingShare share, std::function<void()> rebuild,
              std::function<void(AccountingShare)> supplement, QWidget* parent = nullptr);
    const AccountingShare& share() const { return share_; }

    void copyLink();
    void downloadPack();
    void revoke();

private:
    static QCoro::Task<void> runDownload(QPointer<ShareCard> self);
    static QCoro::Task<void> runRevoke(QPointer<ShareCard> self);
    void notice(const QString& text);

    platform::EngineContext* ctx_;
    AccountingShare share_;
    std::function<void()> rebuild_;
};

class CreateShareDialog : public QWidget {
    Q_OBJECT
public:
    enum class Row { periodFrom, periodTo, sendAt, expiresAt };

    CreateShareDialog(platform::EngineContext& ctx, QString storeId, QString shopName,
                      QString taxId, std::optional<AccountingShare> base,
                      QWidget* parent = nullptr);

    platform::DateTime value(Row row) const;
    bool saving() const { return saving_; }
    void pickDate(Row row);
    void submit();

private:
    static QCoro::Task<void> runPick(QPointer<CreateShareDialog> self, Row row);
    static QCoro::Task<void> runSubmit(QPointer<CreateShareDialog> self);
    void redraw();

    platform::EngineContext* ctx_;
    QString storeId_;
    QString shopName_;
    QString taxId_;
    std::optional<AccountingShare> base_;
    platform::DateTime periodFrom_;
    platform::DateTime periodTo_;
    platform::DateTime sendAt_;
    platform::DateTime expiresAt_;
    bool saving_ = false;
    QLineEdit* password_ = nullptr;
    QLineEdit* note_ = nullptr;
    QCheckBox* includeSales_ = nullptr;
    QCheckBox* includePurchase_ = nullptr;
    PosButton* rows_[4] = {};
    PosButton* cancel_ = nullptr;
    PosButton* submit_ = nullptr;
};

class ShareCreatedDialog : public QDialog {
    Q_OBJECT
public:
    explicit ShareCreatedDialog(const AccountingShare& share, QWidget* parent = nullptr);
};

}  // namespace korvanta
