#pragma once
// "/share/tax/:token" and "/share/tax": the public page on which an
// accounting office opens a shop's accounting share, from its link or from
// a share file, with the password, and saves the share's CSV files. What
// it shows of a share came from a link or a file anyone can make: it is
// shown as plain text only.
//
// Object names: "share_viewer_loading"; lock body "share_viewer_lock" with
// "share_viewer_heading", "share_viewer_status", "share_viewer_password",
// "share_viewer_message", "share_viewer_unlock", "share_viewer_open_pack",
// "share_viewer_reload"; unlocked body "share_viewer_unlocked" with
// "share_viewer_shop", "share_viewer_tax_id", "share_viewer_expires",
// "share_viewer_note", "share_viewer_no_files" and the tiles
// "share_export_receipts", "share_export_lines", "share_export_purchase".

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "app/domain/models/accounting_share.h"

class QLineEdit;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

// Registers both routes.
void registerAccountingShareViewerPage(platform::EngineContext& ctx);

class AccountingShareViewerPage : public QWidget {
    Q_OBJECT
public:
    enum class ExportKind { receipts, lines, purchase };

    AccountingShareViewerPage(platform::EngineContext& ctx, std::optional<QString> token,
                              QWidget* parent = nullptr);

    bool loading() const { return loading_; }
    bool unlocked() const { return unlocked_; }
    bool unlocking() const { return unlocking_; }
    const std::optional<AccountingShare>& share() const { return share_; }
    const std::optional<QString>& message() const { return message_; }

    void load();
    void unlock();
    void openPack();
    void exportFile(ExportKind kind);

protected:
    void showEvent(QShowEvent* event) override;

private:
    static QCoro::Task<void> runLoad(QPointer<AccountingShareViewerPage> self, QString token);
    static QCoro::Task<void> runUnlock(QPointer<AccountingShareViewerPage> self,
                                       AccountingShare share, QString password);
    static QCoro::Task<void> runOpenPack(QPointer<AccountingShareViewerPage> self);
    static QCoro::Task<void> runExport(QPointer<AccountingShareViewerPage> self, QString name,
                                       QString text);
    void rebuild();
    QWidget* lockBody();
    QWidget* unlockedBody();
    void notice(const QString& text);

    platform::EngineContext* ctx_;
    std::optional<QString> token_;
    std::optional<AccountingShare> share_;
    bool loading_ = true;
    bool unlocked_ = false;
    bool unlocking_ = false;
    bool started_ = false;
    std::optional<QString> message_;
    // Kept across rebuilds: the typed password stays.
    QLineEdit* password_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
};

}  // namespace korvanta
