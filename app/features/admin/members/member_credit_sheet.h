#pragma once
// One member's store credit ("เงินเซนต์", baht): the balance and its
// history, and a change by setting, topping up or deducting with an
// optional note. Every save is posted to the shop's notification feed and
// closes the page. The page checks no staff right.
//
// Object names: page "member_credit_page", "credit_header", the chips
// "credit_mode_set/add/sub", "credit_field" (label "credit_field_label"),
// "credit_note", "credit_save", "credit_history_count",
// "credit_history_empty", rows "credit_row_<event id>".

#include <QList>
#include <QString>
#include <QWidget>
#include <optional>

#include "app/domain/models/member.h"
#include "app/features/admin/members/member_balance_sheet.h"
#include "app/features/admin/members/member_sheets.h"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class MemberModeChips;
class PosButton;
class PosChromeAppBar;

// The form of the credit page.
class MemberCreditSheet : public QWidget {
    Q_OBJECT
public:
    MemberCreditSheet(platform::EngineContext& ctx, QString memberId, QWidget* parent = nullptr);

    // The balance a save writes, in whole satang (halves away from zero):
    // the amount (trimmed, "," removed, a finite decimal of 0 or more) set,
    // added or taken off (never below 0). None for an amount that does not
    // read, or a result that is not finite.
    static std::optional<double> newBalance(MemberBalanceMode mode, double current,
                                            const QString& amount);
    static QString sourceLabel(const QString& source);
    // "before → after  (+d)" in the money format.
    static QString changeTitle(const MemberCreditEvent& event);

    // Saves; closes the page after a successful save.
    void save();

    MemberBalanceMode mode() const;
    void setMode(MemberBalanceMode mode);
    // This member's events, in the order of the shop's history.
    QList<MemberCreditEvent> history() const;

private:
    void refresh();

    platform::EngineContext* ctx_;
    QString memberId_;
    QLabel* header_ = nullptr;
    MemberModeChips* modes_ = nullptr;
    QLabel* fieldLabel_ = nullptr;
    QLineEdit* amount_ = nullptr;
    QLineEdit* note_ = nullptr;
    PosButton* save_ = nullptr;
    QLabel* count_ = nullptr;
    QWidget* historyScroll_ = nullptr;
    QWidget* historyHost_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    QLabel* empty_ = nullptr;
};

// The credit page of one member: its title follows the member.
class MemberCreditPage : public MemberBalancePage {
    Q_OBJECT
public:
    MemberCreditPage(platform::EngineContext& ctx, QString memberId, QWidget* parent = nullptr);

    MemberCreditSheet* sheet() const { return sheet_; }

private:
    MemberCreditSheet* sheet_;
};

}  // namespace korvanta
