#pragma once
// "/admin/products": the entry of the product section, seven tiles two per
// row that push the product list, the stock tools and the stock reports.
// Object names: "products_stock_hub", tiles "products_hub_tile_<n>".

#include <QList>
#include <QString>
#include <QWidget>

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class AdminHubTile;

void registerProductsStockHubPage(platform::EngineContext& ctx);

struct ProductsHubEntry {
    QString title;
    QString subtitle;
    QString route;
};
const QList<ProductsHubEntry>& productsHubEntries();

class ProductsStockHubPage : public QWidget {
    Q_OBJECT
public:
    explicit ProductsStockHubPage(platform::EngineContext& ctx, QWidget* parent = nullptr);
    const QList<AdminHubTile*>& tiles() const { return tiles_; }

private:
    QList<AdminHubTile*> tiles_;
};

}  // namespace korvanta
