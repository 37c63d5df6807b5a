#pragma once
// Puts a catalog into an engine's index and marks it ready, as the boot page
// leaves it for the till.

#include <QList>
#include <QString>

#include "app/core/providers/app_providers.h"
#include "app/domain/models/product.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"

namespace korvanta::bench {

inline void installCatalog(platform::ProviderContainer& cells, const QString& shop,
                           QList<Product> products) {
    CatalogIndex& index = cells.read(catalogIndexProvider);
    index.bindStore(shop);
    index.replaceAll(std::move(products));
    touchCatalog(cells);
    cells.set(catalogReadyProvider, true);
}

}  // namespace korvanta::bench
