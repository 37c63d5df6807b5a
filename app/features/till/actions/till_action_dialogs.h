#pragma once
// The till's two dialogs of its own: the held bills, which follow the held
// list live while open, and the keyboard shortcut help.
//
// Object names: "held_bills_dialog", "held_bills_title", "held_bills_close",
// "held_bills_empty", per bill "held_bill_<position>" with its
// "held_bill_recall_<position>"; "shortcuts_dialog", "shortcuts_close".

#include <QDialog>
#include <QString>
#include <functional>

namespace korvanta::platform {
class EngineContext;
}

class QVBoxLayout;

namespace korvanta {

class HeldBillsDialog : public QDialog {
    Q_OBJECT
public:
    // onRecall gets the chosen bill's id.
    HeldBillsDialog(platform::EngineContext& ctx, std::function<void(QString billId)> onRecall,
                    QWidget* parent = nullptr);

    // The signed-in shop's bills as shown, newest first.
    int shownCount() const { return shown_; }
    // Closes through the route when it has one.
    void dismiss();

private:
    void rebuild();

    platform::EngineContext& ctx_;
    std::function<void(QString)> onRecall_;
    QVBoxLayout* column_ = nullptr;
    QWidget* body_ = nullptr;
    int shown_ = 0;
};

QDialog* tillShortcutsDialog(int windowWidth);

}  // namespace korvanta
