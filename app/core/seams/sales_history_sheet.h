#pragma once
// The sales history as the till opens it. The sales history module provides
// the real sheet; until then the stand-in pushes "/till/history" (whose page
// shows the not-found page until that module registers it).

#include <QCoro/QCoroTask>
#include <memory>

#include "platform/state/provider_container.h"

class QWidget;

namespace korvanta {

class SalesHistorySheet {
public:
    virtual ~SalesHistorySheet() = default;
    // context: a widget under the router. Ends when the history is closed.
    virtual QCoro::Task<void> show(QWidget* context) = 0;
};

class RoutedSalesHistorySheet : public SalesHistorySheet {
public:
    QCoro::Task<void> show(QWidget* context) override;
};

inline const platform::Provider<SalesHistorySheet> salesHistorySheetProvider{
    "salesHistorySheet", [](platform::Ref&) -> std::unique_ptr<SalesHistorySheet> {
        return std::make_unique<RoutedSalesHistorySheet>();
    }};

QCoro::Task<void> showSalesHistorySheet(platform::ProviderContainer& cells, QWidget* context);

}  // namespace korvanta
