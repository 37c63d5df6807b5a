/*
 * Opens the sale return page through the engine's opener and completes when the opener's task
 * does.
 */
#include "app/core/seams/sale_return_page.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

QCoro::Task<void> showSaleReturnPage(QWidget* context, QString receiptNo) {
    platform::EngineContext* ctx = platform::EngineContext::of(context);
    SaleReturnPageOpener* opener = ctx ? ctx->find<SaleReturnPageOpener>() : nullptr;
    // No engine, no opener or an empty function all end in a normal return, so the caller sees no
    // error.
    if (!opener || !opener->open) {
        platform::debugLog(QStringLiteral("SaleReturnPage not available yet"));
        co_return;
    }
    co_await opener->open(context, std::move(receiptNo));
}

}  // namespace korvanta
