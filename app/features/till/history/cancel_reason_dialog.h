#pragma once
// The reason asked before a bill is voided: four preset reasons as chips
// and a free field. Closes (through its route) with the trimmed reason as a
// QString, or with no result.
//
// Object names: "cancel-reason-warning", "cancel-reason-chip-<0..3>",
// "cancel-reason-field", "cancel-reason-no", "cancel-reason-yes".

#include <QDialog>
#include <QList>
#include <QStringList>

class QPlainTextEdit;

namespace korvanta {

class PosButton;
class PosChip;

class CancelReasonDialog : public QDialog {
    Q_OBJECT
public:
    static QStringList presetReasons();

    explicit CancelReasonDialog(bool warnServices, QWidget* parent = nullptr);

    QString reason() const;
    // The marked preset, or -1.
    int selectedPreset() const { return selected_; }
    void choosePreset(int index);

private:
    void typed();
    void finish(bool confirm);

    QList<PosChip*> chips_;
    QPlainTextEdit* field_;
    PosButton* confirm_;
    int selected_ = -1;
    bool filling_ = false;
};

}  // namespace korvanta
