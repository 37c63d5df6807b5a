#pragma once
// What the points page and the store-credit page share: the page frame, the
// mode chips, the labelled fields and the history rows.

#include <QCoro/QCoroFwd>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/core/ui/pos_theme.h"
#include "app/domain/models/member.h"
#include "app/features/admin/members/member_sheets.h"
#include "platform/time/date_time.h"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace korvanta::platform {
class EngineContext;
class ProviderContainer;
}  // namespace korvanta::platform

namespace korvanta {

class PosChip;
class PosChromeAppBar;

// The member of id in the shop's list, or none.
std::optional<Member> findListedMember(platform::ProviderContainer& cells, const QString& id);
// The trimmed name when it is not blank, else the phone.
QString memberNameOrPhone(const Member& member);

// Local "dd/MM/yyyy HH:mm" and "dd/MM/yyyy" of a recorded time.
QString memberEventTime(const platform::DateTime& time);
QString memberEventDay(const platform::DateTime& time);

// The three mode chips, exactly one selected. Named prefix + "_mode_set",
// "_mode_add", "_mode_sub".
class MemberModeChips : public QWidget {
    Q_OBJECT
public:
    MemberModeChips(const QString& prefix, const QString& setLabel, const QString& addLabel,
                    const QString& subLabel, QWidget* parent = nullptr);
    MemberBalanceMode mode() const { return mode_; }
    // Selects mode; onChanged runs only for a choice made by a tap.
    void setMode(MemberBalanceMode mode);
    std::function<void(MemberBalanceMode)> onChanged;

private:
    MemberBalanceMode mode_ = MemberBalanceMode::set;
    QList<PosChip*> chips_;
};

// A field under its label. A tap on the field while it reads as the
// number 0 selects the whole text, so typing replaces it.
struct MemberSheetField {
    QWidget* block = nullptr;
    QLabel* label = nullptr;
    QLineEdit* edit = nullptr;
};
MemberSheetField memberSheetField(const QString& name, const QString& label, QWidget* parent);
void selectAllOnTapWhenZero(QLineEdit* edit);

// A wrapping label named name in style.
QLabel* memberSheetLabel(const QString& text, const char* name, PosTextStyle style,
                         QWidget* parent);

// The history heading row added to column: the title and, on its right, the
// count label (named prefix + "_history_heading" / "_history_count"), which
// it answers.
QLabel* addMemberHistoryHead(QVBoxLayout* column, const QString& title, const char* prefix,
                             QWidget* parent);

// A history row: an up arrow on green or a down arrow on red, the bold
// title, the detail line and an optional trailing view.
QWidget* memberHistoryRow(const QString& name, bool up, const QString& title, const QString& detail,
                          QWidget* trailing, QWidget* parent);
// Parts joined by " · ", empty ones left out.
QString memberDetailLine(const QStringList& parts);

// The standard admin frame on the light grey page colour, with the white
// app bar of title and an optional bottom bar.
QWidget* memberSheetFrame(PosChromeAppBar*& appBar, const QString& title, QWidget* body,
                          QWidget* bottomBar, QWidget* page);

// The page around a member's sheet: the frame with its app bar titled by
// the member's name or phone (fallbackTitle when the member is not listed),
// following the member list.
class MemberBalancePage : public QWidget {
    Q_OBJECT
public:
    QString title() const;

protected:
    MemberBalancePage(platform::EngineContext& ctx, QString memberId, QString fallbackTitle,
                      QWidget* parent);
    // Places body (and bottomBar, when given) in the frame; called once.
    void placeSheet(QWidget* body, QWidget* bottomBar);
    platform::EngineContext* ctx_;
    QString memberId_;

private:
    void refreshTitle();
    QString fallbackTitle_;
    PosChromeAppBar* appBar_ = nullptr;
};

// Pushes the page make builds on the root page stack above context and
// ends when it closes.
QCoro::Task<void> pushMemberBalancePage(
    QWidget* context, const std::function<QWidget*(platform::EngineContext&)>& make);

}  // namespace korvanta
