/*
 * Asks before quitting while bills are still held, and lets the quit go ahead unasked when there
 * is no engine, the engine is ending or the list is empty.
 */
#include "app/features/till/held_bills_quit.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include "app/core/seams/held_bills.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_question_dialog.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"

namespace korvanta {

int heldBillsOnDevice(platform::EngineContext& ctx) {
    return int(ctx.providers().notifier(heldBillsProvider).state().size());
}

QString heldBillsQuitText(int held) {
    return QStringLiteral(
               "มีบิลพักไว้ %1 บิล บิลที่พักเก็บไว้ในเครื่องระหว่างเปิดโปรแกรมเท่านั้น "
               "ถ้าออกตอนนี้บิลที่พักจะหายทั้งหมด")
        .arg(held);
}

QCoro::Task<bool> confirmQuitWithHeldBills(QWidget* context) {
    platform::EngineContext* ctx = context ? platform::EngineContext::of(context) : nullptr;
    if (!ctx || ctx->isEnding()) co_return true;
    const int held = heldBillsOnDevice(*ctx);
    if (held == 0) co_return true;
    // held is captured by value, so the text shows the count taken before the wait.
    const platform::RouteResult answer = co_await showFormDialog(context, [held] {
        return posQuestionDialog(QStringLiteral("quit-held-bills"),
                                 QStringLiteral("ออกจากโปรแกรม?"), heldBillsQuitText(held),
                                 QStringLiteral("กลับไปขายต่อ"), QStringLiteral("ออกและทิ้งบิลที่พัก"));
    });
    // A dialog closed without an answer gives no bool, which does not equal true, so the program
    // stays open.
    co_return platform::resultAs<bool>(answer) == true;
}

}  // namespace korvanta
