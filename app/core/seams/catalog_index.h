#pragma once
// The signed-in shop's in-memory catalog, as the till runtime sees it. The
// catalog module provides the real index; until then the cell answers an
// index that holds nothing.

#include <QString>
#include <memory>
#include <optional>

#include "app/domain/models/product.h"
#include "platform/state/provider_container.h"

namespace korvanta {

class CatalogIndex {
public:
    virtual ~CatalogIndex() = default;
    virtual std::optional<Product> byId(const QString& productId) const = 0;
    // Replaces the product of the same id, or adds it.
    virtual void upsert(const Product& product) = 0;
};

// Holds nothing and says so once in the debug log.
class UnavailableCatalogIndex : public CatalogIndex {
public:
    std::optional<Product> byId(const QString& productId) const override;
    void upsert(const Product& product) override;

private:
    void note() const;
    mutable bool noted_ = false;
};

inline const platform::Provider<CatalogIndex> catalogIndexProvider{
    "catalogIndex", [](platform::Ref&) -> std::unique_ptr<CatalogIndex> {
        return std::make_unique<UnavailableCatalogIndex>();
    }};

}  // namespace korvanta
