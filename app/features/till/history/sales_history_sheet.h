#pragma once
// The way into the sales history, for the till's menu and the module list:
// light, so the till page does not compile the history's own header.

#include <QCoro/QCoroFwd>

class QWidget;

namespace korvanta::platform {
class EngineContext;
class ProviderContainer;
}  // namespace korvanta::platform

namespace korvanta {

// Registers SalesHistoryPage at "/till/history".
void registerSalesHistoryPage(platform::EngineContext& ctx);

// Opens the history: with a router it pushes "/till/history", else a plain
// page route of SalesHistoryPage. Ends when the history is closed.
QCoro::Task<void> showSalesHistorySheet(platform::ProviderContainer& cells, QWidget* context);

}  // namespace korvanta
