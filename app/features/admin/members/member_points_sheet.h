#pragma once
// One member's points: the figure, the first-transaction date and the
// history; a change by setting, adding or taking off points with a reason
// and a date; a points slip for any history entry. Viewing needs no right,
// saving needs `members`. One save or one print runs at a time.
//
// Object names: page "member_points_page", "points_not_found", "points_phone",
// "points_figure", "points_first_txn", the chips "points_mode_set/add/sub",
// "points_field" (label "points_field_label"), "points_reason",
// "points_event_date", "points_history_count", "points_history_empty",
// rows "points_row_<event id>" with "points_print_<event id>", and the
// bar "points_save_bar" with "points_save" and "points_save_print".

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "app/domain/models/member.h"
#include "app/features/admin/members/member_balance_sheet.h"
#include "app/features/admin/members/member_sheets.h"
#include "platform/time/date_time.h"

class QLabel;
class QLineEdit;
class QStackedLayout;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class MemberModeChips;
class PosButton;
class PosChromeAppBar;

// The form of the points page.
class MemberPointsSheet : public QWidget {
    Q_OBJECT
public:
    MemberPointsSheet(platform::EngineContext& ctx, QString memberId, QWidget* parent = nullptr);
    ~MemberPointsSheet() override;

    // The points a save writes: the figure (trimmed, "," removed, a whole
    // number of 0 or more) set, added or taken off (never below 0). None
    // for a figure that does not read or a sum past the 64-bit range.
    static std::optional<qint64> newPoints(MemberBalanceMode mode, qint64 current,
                                           const QString& figure);
    // "import", "sale" and "adjust" have their own labels; any other
    // source reads "แก้ไขเอง".
    static QString sourceLabel(const QString& source);
    // "before → after  (+d)".
    static QString changeTitle(const MemberPointsEvent& event);

    // The raised bar of the two save buttons, for the page's frame.
    QWidget* saveBar() const { return saveBar_; }

    void save(bool print);
    void printEvent(const MemberPointsEvent& event);
    void pickEventDate();
    void pickFirstTxnDate();

    MemberBalanceMode mode() const;
    void setMode(MemberBalanceMode mode);
    bool busy() const { return busy_; }
    std::optional<QString> printingEventId() const { return printingId_; }
    std::optional<platform::DateTime> firstTxnDate() const { return firstTxn_; }
    platform::DateTime eventDate() const { return eventDate_; }
    // This member's events, newest first.
    QList<MemberPointsEvent> history() const;

private:
    void refresh();
    void refreshHistory(const QList<MemberPointsEvent>& events);
    void refreshButtons();
    void setBusy(bool busy);
    void setPrinting(std::optional<QString> eventId);
    static QCoro::Task<void> runSave(QPointer<MemberPointsSheet> self, platform::EngineContext* ctx,
                                     bool print);
    static QCoro::Task<void> runPrint(QPointer<MemberPointsSheet> self,
                                      platform::EngineContext* ctx, MemberPointsEvent event,
                                      bool savedNow);
    static QCoro::Task<void> runPickEventDate(QPointer<MemberPointsSheet> self);
    static QCoro::Task<void> runPickFirstTxnDate(QPointer<MemberPointsSheet> self);

    platform::EngineContext* ctx_;
    QString memberId_;
    bool busy_ = false;
    std::optional<QString> printingId_;
    std::optional<platform::DateTime> firstTxn_;
    platform::DateTime eventDate_;

    QStackedLayout* stack_ = nullptr;
    QLabel* phone_ = nullptr;
    QLabel* figure_ = nullptr;
    PosButton* firstTxnLine_ = nullptr;
    MemberModeChips* modes_ = nullptr;
    QLabel* fieldLabel_ = nullptr;
    QLineEdit* points_ = nullptr;
    QLineEdit* reason_ = nullptr;
    PosButton* eventDateButton_ = nullptr;
    QLabel* count_ = nullptr;
    QWidget* historyHost_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    QWidget* empty_ = nullptr;
    QWidget* saveBar_ = nullptr;
    PosButton* save_ = nullptr;
    PosButton* savePrint_ = nullptr;
    QList<QPointer<PosButton>> printButtons_;
};

// The points page of one member: its title follows the member.
class MemberPointsPage : public MemberBalancePage {
    Q_OBJECT
public:
    MemberPointsPage(platform::EngineContext& ctx, QString memberId, QWidget* parent = nullptr);

    MemberPointsSheet* sheet() const { return sheet_; }

private:
    MemberPointsSheet* sheet_;
};

}  // namespace korvanta
