#pragma once
// The frame of the security cards' dialogs: once the owner who opened one is
// no longer signed in (sign-out, another staff member, another store), its
// form gives way to the access-changed text with one "ปิด"
// ("owner_access_changed_close") that closes it without a result, and comes
// back should that owner be signed in again. While busy, neither Escape nor
// the back gesture closes it.

#include <QDialog>
#include <memory>

#include "app/domain/models/session_records.h"

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
class PopGuard;
}  // namespace korvanta::platform

namespace korvanta {

class OwnerWatchedDialog : public QDialog {
    Q_OBJECT
public:
    ~OwnerWatchedDialog() override;

    // Alive engine and the opening owner still signed in.
    bool ownerStillHere() const;
    bool showsAccessChanged() const { return changedShown_; }
    bool isBusy() const { return busy_; }

    void reject() override;

protected:
    OwnerWatchedDialog(platform::EngineContext& ctx, StoreSession actor, const QString& title,
                       int maxWidth, bool scrollable, const QString& objectName);

    QVBoxLayout* form() const { return form_; }
    QHBoxLayout* actions() const { return actions_; }
    void setBusy(bool busy);
    void showEvent(QShowEvent* event) override;

    platform::EngineContext* ctx_;
    StoreSession actor_;

private:
    void refresh();

    QString title_;
    QLabel* heading_ = nullptr;
    QWidget* formBox_ = nullptr;
    QWidget* actionsBox_ = nullptr;
    QWidget* changedBox_ = nullptr;
    QWidget* changedActions_ = nullptr;
    QVBoxLayout* form_ = nullptr;
    QHBoxLayout* actions_ = nullptr;
    std::shared_ptr<platform::PopGuard> guard_;
    bool busy_ = false;
    bool changedShown_ = false;
};

}  // namespace korvanta
