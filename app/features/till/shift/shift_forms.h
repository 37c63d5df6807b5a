#pragma once
// The three shift forms and the closing report. Object names: "open_shift_*",
// "cash_move_*", "close_shift_*" and "shift_report_*" (see the sources).

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>

#include "app/domain/models/cash_shift.h"
#include "app/services/shift/shift_sales_summary.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosButton;
class PosChip;
class ShiftSubmitButton;
class SummaryCard;

class OpenShiftSheet : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kPageTitle = "เปิดกะ";

    explicit OpenShiftSheet(platform::EngineContext& ctx, QWidget* parent = nullptr);

    // The opener names: the shop's active staff in roster order without
    // repeats, then the session's name when missing; the two defaults when
    // still empty; the current choice first when not among them.
    static QStringList openerChoices(const QStringList& roster, const QString& sessionName,
                                     const QString& choice);

    void submit();
    // The date picker, then the time picker; both chosen moves the start.
    void pickStartTime();
    platform::DateTime startTime() const { return openedAt_; }
    QString choice() const { return staffName_; }
    void choose(const QString& name);
    bool isBusy() const;

private:
    void refreshOpeners();
    void setBusy(bool busy);

    platform::EngineContext* ctx_;
    platform::DateTime now_;
    platform::DateTime openedAt_;
    QString staffName_;
    QComboBox* opener_ = nullptr;
    PosButton* time_ = nullptr;
    QLineEdit* cash_ = nullptr;
    ShiftSubmitButton* submit_ = nullptr;
};

class CashMoveSheet : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kPageTitle = "เงินเข้าออก";

    CashMoveSheet(platform::EngineContext& ctx, CashShift shift, QWidget* parent = nullptr);

    void setOut(bool out);
    bool isOut() const { return out_; }
    void submit();
    bool isBusy() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    platform::EngineContext* ctx_;
    CashShift shift_;
    bool out_ = true;
    bool focused_ = false;
    PosChip* outChip_ = nullptr;
    PosChip* inChip_ = nullptr;
    QLineEdit* amount_ = nullptr;
    QPlainTextEdit* note_ = nullptr;
    ShiftSubmitButton* submit_ = nullptr;
};

class CloseShiftSheet : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kPageTitle = "ปิดกะ";

    CloseShiftSheet(platform::EngineContext& ctx, CashShift shift, QWidget* parent = nullptr);

    // The store's copy of the shift, else the one the form was opened with.
    CashShift liveShift() const;
    // Kept from the last change of the sale history or the shift.
    const ShiftSalesSummary& liveSummary() const { return summary_; }
    double expectedCash() const;
    void submit();
    void openCashMoves();
    bool isBusy() const;
    // How often the summary was computed (keystrokes never do).
    int summaryRuns() const { return summaryRuns_; }

private:
    void resummarize();
    void refreshFigures();
    void refreshDifference();
    void setBusy(bool busy);

    platform::EngineContext* ctx_;
    CashShift shift_;
    ShiftSalesSummary summary_;
    int summaryRuns_ = 0;
    SummaryCard* card_ = nullptr;
    QLabel* movesHeading_ = nullptr;
    QWidget* moves_ = nullptr;
    QVBoxLayout* moveRows_ = nullptr;
    QList<CashMove> shownMoves_;
    QLineEdit* counted_ = nullptr;
    QLabel* difference_ = nullptr;
    QPlainTextEdit* note_ = nullptr;
    PosButton* cashMoves_ = nullptr;
    ShiftSubmitButton* submit_ = nullptr;
};

class ShiftReportDialog : public QDialog {
    Q_OBJECT
public:
    // now stands in for a missing closing time.
    ShiftReportDialog(const CashShift& shift, const platform::DateTime& now,
                      QWidget* parent = nullptr);
};

}  // namespace korvanta
