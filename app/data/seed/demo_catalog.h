#pragma once
// The demo shop's catalog: built afresh on every bootstrap, never stored.

#include <QList>
#include <QString>

#include "app/domain/models/product.h"
#include "platform/time/time_source.h"

namespace korvanta {

// Twelve categories; the general one ("c_misc") is last with sort order 99.
QList<Category> seedCategories(const QString& storeId);

// Fifteen fixed products and 185 generated ones, each generated one stamped
// with the clock's device-local now; sortOrder is ten times the position.
QList<Product> seedProducts(const QString& storeId, const platform::Clock& clock);

}  // namespace korvanta
