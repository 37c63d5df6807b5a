/*
 * Builds the hub page of the product section from a fixed table of titles, subtitles and routes.
 * registerProductsStockHubPage ties the page to its route; the constructor then makes one tile per
 * table entry, lays the tiles out in rows inside a scroll area and puts that under an app bar. A
 * tap reads the router from the engine's providers and pushes the tile's route. The icons live in
 * a separate array that is matched to the table by position alone.
 */
#include "app/features/admin/products/products_stock_hub_page.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/routing/route_table.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_workspace.h"
#include "app/features/admin/hub/admin_hub_tile.h"
#include "app/services/routing/app_router_cell.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::EngineContext;

namespace {

constexpr MaterialIcon kQrIcon = MaterialIcon(0xEF6B);        // qr_code_2
constexpr MaterialIcon kListIcon = MaterialIcon(0xE896);      // list
constexpr MaterialIcon kCountIcon = MaterialIcon(0xE065);     // checklist-like
constexpr MaterialIcon kSlowIcon = MaterialIcon(0xE8E3);      // trending_down
constexpr MaterialIcon kExpiryIcon = MaterialIcon(0xE88B);    // hourglass
constexpr MaterialIcon kPackIcon = MaterialIcon(0xE157);      // link
constexpr MaterialIcon kWithdrawIcon = MaterialIcon(0xF1C9);  // outbox
// Must keep the order and length of productsHubEntries: the constructor reads kIcons[i] for each
// entry with no bounds check. The entry at place 2, the stock count, gets kCountIcon.
constexpr MaterialIcon kIcons[] = {kQrIcon,     kListIcon, kCountIcon,   kSlowIcon,
                                   kExpiryIcon, kPackIcon, kWithdrawIcon};

}  // namespace

const QList<ProductsHubEntry>& productsHubEntries() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const QList<ProductsHubEntry> entries{
        {QStringLiteral("QR เช็กราคาสินค้า"),
         QStringLiteral("ลูกค้าสแกนบาร์โค้ดเช็กราคาด้วยมือถือ · ดาวน์โหลดป้าย QR"),
         QStringLiteral("/admin/products/price-check")},
        {QStringLiteral("รายการสินค้า"), QStringLiteral("เพิ่ม / แก้ / บาร์โค้ด / ปรับสต็อก"),
         QStringLiteral("/admin/products/list")},
        {QStringLiteral("นับสต็อก"), QStringLiteral("ตรวจนับ / ปรับยอดคงเหลือ"),
         QStringLiteral("/admin/stock-count")},
        {QStringLiteral("สินค้าขายไม่ออก"), QStringLiteral("สต็อกค้าง · วันขายล่าสุด · ต้นทุนจม"),
         QStringLiteral("/admin/sunk-cost")},
        {QStringLiteral("สินค้าใกล้หมดอายุ"), QStringLiteral("กรองตามเดือน · วันคงเหลือ · แก้ไขสินค้า"),
         QStringLiteral("/admin/expiry-report")},
        {QStringLiteral("ผูกสต็อก ลัง · แพ็ค · กล่อง"),
         QStringLiteral("เชื่อมหน่วยบรรจุ · แตกแพ็ค · หักสต็อกชิ้นอัตโนมัติ"),
         QStringLiteral("/admin/pack-stock")},
        {QStringLiteral("เบิกสินค้าใช้ในร้าน"), QStringLiteral("หักสต็อก · ใช้ในร้าน / ของเสีย / ของแถม"),
         QStringLiteral("/admin/stock-withdraw")},
    };
    return entries;
}

void registerProductsStockHubPage(EngineContext& ctx) {
    registerRoutePage(ctx, QStringLiteral("/admin/products"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new ProductsStockHubPage(engine);
                      });
}

ProductsStockHubPage::ProductsStockHubPage(EngineContext& ctx, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("products_stock_hub"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(0);
    QList<QWidget*> items;
    const QList<ProductsHubEntry>& entries = productsHubEntries();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const ProductsHubEntry& e = entries[i];
        // The tile keeps this pointer for later taps, so the engine context has to outlive the
        // page. The route is copied into the handler.
        EngineContext* engine = &ctx;
        auto* tile = new AdminHubTile(
            kIcons[i], e.title, e.subtitle,
            [engine, route = e.route] {
                (void)engine->providers().read(appRouterProvider).push(route);
            },
            e.route);
        // The number in the object name is the place in the table from 0, so reordering entries
        // renames the tiles.
        tile->setObjectName(QStringLiteral("products_hub_tile_%1").arg(i));
        tiles_.append(tile);
        // The same tiles are gathered twice because a QList of AdminHubTile pointers does not
        // convert to the QList of QWidget pointers that the row helper is given.
        items.append(tile);
    }
    for (QWidget* row : adminHubTwoColumnRows(items)) column->addWidget(row);
    // Takes up the spare height, so the rows stay together at the top of a tall window.
    column->addStretch(1);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area takes ownership of content, which was made without a parent.
    scroll->setWidget(content);
    auto* workspace = new PosWorkspace(new PosChromeAppBar(QStringLiteral("สินค้าและสต็อก")), scroll);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspace);
}

}  // namespace korvanta
