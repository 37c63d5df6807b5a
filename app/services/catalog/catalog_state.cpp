/*
 * Raises the catalog revision by one, through either the container or a ref, so whatever follows
 * it updates.
 */
#include "app/services/catalog/catalog_state.h"

namespace korvanta {

void touchCatalog(platform::ProviderContainer& cells) {
    cells.update(catalogRevisionProvider, [](qint64 revision) { return revision + 1; });
}

void touchCatalog(const platform::Ref& ref) {
    ref.update(catalogRevisionProvider, [](qint64 revision) { return revision + 1; });
}

}  // namespace korvanta
