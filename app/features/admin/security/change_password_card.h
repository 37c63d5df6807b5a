#pragma once
// The card that changes the shop password. In local form it changes the hash
// on this device (after the gate that keeps a cloud-enrolled shop from
// splitting); in cloud form it asks the owner PIN (and the code), has the
// cloud make the change, optionally switching the login mode to the
// password alone, and then mirrors the confirmed result on the device.
//
// Object names: "change_password_current" with the eye action
// "change_password_eye", "change_password_new" with its hint
// "change_password_hint", "change_password_confirm", the choice
// "security_ordinary_login" and the save button "change_password_save".

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosButton;

class ChangePasswordCard : public QWidget {
    Q_OBJECT
public:
    explicit ChangePasswordCard(platform::EngineContext& ctx, QWidget* parent = nullptr);

    bool isBusy() const { return busy_; }
    bool cloudForm() const { return cloud_; }
    bool fieldsHidden() const { return obscured_; }
    void submit();
    void toggleObscured();

private:
    void updateForm();
    void setBusy(bool busy);
    static QCoro::Task<void> runSubmit(QPointer<ChangePasswordCard> self);

    platform::EngineContext* ctx_;
    QLineEdit* current_ = nullptr;
    QLineEdit* next_ = nullptr;
    QLineEdit* confirm_ = nullptr;
    QAction* eye_ = nullptr;
    QLabel* hint_ = nullptr;
    QWidget* ordinaryRow_ = nullptr;
    QCheckBox* ordinary_ = nullptr;
    PosButton* save_ = nullptr;
    bool busy_ = false;
    bool obscured_ = true;
    bool cloud_ = false;
};

}  // namespace korvanta
