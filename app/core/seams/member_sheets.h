#pragma once
// The points and store-credit sheets of one member, opened from the members
// screen. Until those sheets exist each opener logs "<name> not available
// yet", opens nothing and completes at once.

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

namespace korvanta {

// Completes when the sheet has closed.
QCoro::Task<void> openMemberPointsSheet(QWidget* context, QString memberId);
QCoro::Task<void> openMemberCreditSheet(QWidget* context, QString memberId);

}  // namespace korvanta
