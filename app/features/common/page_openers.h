#pragma once
// Pages one feature opens for another. The owning feature installs its
// opener at start-up (an engine service); opening without one is a
// StateError.

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

class QWidget;

namespace korvanta {

// Installed by the members module.
struct MemberPointsSheetOpener {
    std::function<QCoro::Task<void>(QWidget* context, QString memberId)> open;
};

// Installed by the sign-in module.
struct AccountPrivacyOpener {
    std::function<void(QWidget* context)> open;
};

// The member's points page over context; completes when it has closed.
QCoro::Task<void> showMemberPointsSheet(QWidget* context, QString memberId);
// Pushes the privacy and account page over context.
void showAccountPrivacyPage(QWidget* context);

}  // namespace korvanta
