/*
 * Opens the sales history through the cell's sheet, which here pushes a route on the router above
 * the widget and ends when that route does. Without a router it completes at once, so callers
 * cannot tell.
 */
#include "app/core/seams/sales_history_sheet.h"

#include <QPointer>

#include "platform/log/log.h"
#include "platform/router/router.h"

namespace korvanta {

QCoro::Task<void> RoutedSalesHistorySheet::show(QWidget* context) {
    platform::Router* router = platform::Router::of(context);
    if (!router) {
        platform::debugLog(QStringLiteral("SalesHistorySheet not available yet"));
        co_return;
    }
    // The task is named, then awaited; the route's result is dropped.
    platform::SharedTask<platform::RouteResult> shown =
        router->push(QStringLiteral("/till/history"));
    co_await shown;
}

QCoro::Task<void> showSalesHistorySheet(platform::ProviderContainer& cells, QWidget* context) {
    co_await cells.read(salesHistorySheetProvider).show(context);
}

}  // namespace korvanta
