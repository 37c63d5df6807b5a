#pragma once
// The privacy page's panel that removes a shop kept on this device, and the
// dialog that asks for the shop password before it does.

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;

namespace korvanta {

class LocalAccountDeletionService;
class PosButton;

// The Thai text of a device-only deletion failure.
QString localDeletionErrorText(const QString& code);

// Object names: password "local_deletion_password", confirm
// "local_deletion_confirm", back "local_deletion_back".
class LocalAccountDeletionDialog : public QDialog {
    Q_OBJECT
public:
    // resume: the deletion was started already and needs no password.
    LocalAccountDeletionDialog(const QString& storeId, bool resume, QWidget* parent = nullptr);

    QLineEdit* passwordField() const { return password_; }
    void confirm();
    void back();

private:
    void closeWith(std::optional<QString> answer);

    bool resume_;
    QLineEdit* password_ = nullptr;
};

// The typed password (empty when resuming), or none when the user went back.
QCoro::Task<std::optional<QString>> showLocalAccountDeletionDialog(QWidget* context,
                                                                   QString storeId, bool resume);

// Object names: open "local_deletion_open", done text
// "local_deletion_complete", back to login "local_deletion_back_login",
// error "local_deletion_error", progress "local_deletion_progress".
class LocalAccountDeletionPanel : public QWidget {
    Q_OBJECT
public:
    LocalAccountDeletionPanel(LocalAccountDeletionService* service,
                              std::function<void()> onComplete, QWidget* parent = nullptr);
    ~LocalAccountDeletionPanel() override;

    // The delete button's action.
    void openDialog();

private:
    void render();

    QPointer<LocalAccountDeletionService> service_;
    std::function<void()> onComplete_;
    QLabel* scope_ = nullptr;
    QLabel* done_ = nullptr;
    PosButton* backToLogin_ = nullptr;
    PosButton* open_ = nullptr;
    QLabel* error_ = nullptr;
    QProgressBar* progress_ = nullptr;
};

}  // namespace korvanta
