#pragma once
// The catalog's shared cells beside the index (catalog_index.h). Catalog
// views and derived cells follow the revision, not the index: whoever
// changes the index calls touchCatalog afterwards.

#include <QList>

#include "app/domain/models/product.h"
#include "platform/state/provider_container.h"

namespace korvanta {

// Only grows, by one for each touchCatalog.
inline const platform::StateProvider<qint64> catalogRevisionProvider{
    "catalogRevision", [](platform::Ref&) { return qint64(0); }};

// The shop's categories; empty until the catalog load or the partner seed
// replaces them.
inline const platform::StateProvider<QList<Category>> categoriesProvider{
    "categories", [](platform::Ref&) { return QList<Category>(); }};

void touchCatalog(platform::ProviderContainer& cells);
void touchCatalog(const platform::Ref& ref);

}  // namespace korvanta
