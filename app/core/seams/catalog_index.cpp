#include "app/core/seams/catalog_index.h"

#include "platform/log/log.h"

namespace korvanta {

// The stock ledger looks products up once per sale line: one line is enough.
void UnavailableCatalogIndex::note() const {
    if (noted_) return;
    noted_ = true;
    platform::debugLog(QStringLiteral("CatalogIndex not available yet"));
}

std::optional<Product> UnavailableCatalogIndex::byId(const QString&) const {
    note();
    return std::nullopt;
}

void UnavailableCatalogIndex::upsert(const Product&) { note(); }

}  // namespace korvanta
