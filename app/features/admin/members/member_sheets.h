#pragma once
// The points page and the store-credit page of one member. Each opener
// pushes its page on the root page stack (over the whole window, above any
// nested stack) and completes when that page has closed.

#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

// How a typed figure changes a balance: becomes it, is added or taken off.
enum class MemberBalanceMode { set, add, sub };

// Throw a StateError when context has no engine or page stack above it.
QCoro::Task<void> openMemberPointsSheet(QWidget* context, QString memberId);
QCoro::Task<void> openMemberCreditSheet(QWidget* context, QString memberId);

// Lets other features open the points page (showMemberPointsSheet).
void registerMemberPointsSheet(platform::EngineContext& ctx);

}  // namespace korvanta
