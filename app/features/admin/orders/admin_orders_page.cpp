/*
 * Shows either an empty state or a scrolling list of online orders, chosen by whether the
 * provider's list has entries. The constructor builds both areas once and watches the provider;
 * render() then reads the whole list again and rebuilds the tiles. The button in the empty state
 * and the one in the app bar both lead to the same settings route. Tiles are not updated in place,
 * so nothing outside render() should hold on to one.
 */
#include "app/features/admin/orders/admin_orders_page.h"

#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/routing/route_table.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_record_tile.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/services/routing/app_router_cell.h"
#include "platform/router/router.h"
#include "platform/state/engine_context.h"

namespace korvanta {

using platform::EngineContext;

namespace {

constexpr auto kDeliveryIcon = MaterialIcon(0xE558);
constexpr auto kChatIcon = MaterialIcon(0xE0B7);

}  // namespace

void registerAdminOrdersPage(EngineContext& ctx) {
    registerRoutePage(ctx, QStringLiteral("/admin/orders"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new AdminOrdersPage(engine);
                      });
}

// empty_, list_ and rows_ have to exist before the watch and the first render() at the end,
// because render() uses them without a null check. That direct call shows the list as it stands
// when the page opens.
AdminOrdersPage::AdminOrdersPage(EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx) {
    setObjectName(QStringLiteral("orders_page"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);

    empty_ = new QWidget(body);
    empty_->setObjectName(QStringLiteral("orders_empty"));
    auto* centre = new QVBoxLayout(empty_);
    centre->setContentsMargins(24, 24, 24, 24);
    centre->setSpacing(10);
    // This stretch and its twin after the button share the spare height, which keeps the block in
    // the middle.
    centre->addStretch(1);
    QColor faint = PosTheme::color(PosColors::slate);
    faint.setAlphaF(0.35);
    centre->addWidget(materialIconLabel(kDeliveryIcon, faint, 96, empty_), 0, Qt::AlignHCenter);
    auto* heading = new QLabel(QStringLiteral("ยังไม่มีออเดอร์เข้า"), empty_);
    heading->setAlignment(Qt::AlignCenter);
    PosTheme::thai(PosTheme::color(PosColors::ink), 18, 800).applyTo(heading);
    centre->addWidget(heading);
    auto* text = new QLabel(QStringLiteral("เมื่อเปิดรับออเดอร์ออนไลน์ รายการจะโผล่ที่นี่\n"
                                           "ตอนนี้ใช้ขายหน้าร้านได้ตามปกติ"),
                            empty_);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 14).applyTo(text);
    centre->addWidget(text);
    centre->addSpacing(8);
    auto* connectLine =
        new PosButton(PosButtonKind::filled, QStringLiteral("ตั้งค่าเชื่อม LINE"), empty_);
    connectLine->setObjectName(QStringLiteral("orders_connect"));
    connectLine->setMaterialIcon(kChatIcon, 20);
    connectLine->setMinimumTouchSize({0, 48});
    connectLine->setContentPadding({18, 0, 20, 0});
    connectLine->setOnPressed([this] { openSettings(); });
    centre->addWidget(connectLine, 0, Qt::AlignHCenter);
    centre->addStretch(1);
    // The empty state and the list have the same stretch, but render() shows one at a time, so the
    // visible one gets the full height.
    column->addWidget(empty_, 1);

    auto* scroll = new QScrollArea(body);
    scroll->setObjectName(QStringLiteral("orders_list"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* listBox = new QWidget;
    rows_ = new QVBoxLayout(listBox);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    // This stretch stays the last item of rows_ for the page's whole life: it pushes the tiles to
    // the top, and render() counts on it being there.
    rows_->addStretch(1);
    scroll->setWidget(listBox);
    list_ = scroll;
    column->addWidget(list_, 1);

    auto* settings = new PosAppBarIconButton(
        MaterialIcon::settings, [this] { openSettings(); }, QStringLiteral("ตั้งค่า LINE"));
    settings->setObjectName(QStringLiteral("orders_settings"));
    PosChromeAppBarOptions bar;
    bar.backgroundColor = PosTheme::color(PosColors::white);
    bar.actions = {settings};
    auto* workspace =
        new PosWorkspace(new PosChromeAppBar(QStringLiteral("ออเดอร์ออนไลน์"), bar), body);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspace);

    ctx.providers().watch(onlineOrdersProvider, this, [this] { render(); });
    render();
}

void AdminOrdersPage::openSettings() {
    (void)ctx_->providers().read(appRouterProvider).push(QLatin1String(kSettingsRoute));
}

void AdminOrdersPage::render() {
    const QList<OnlineOrder> orders = ctx_->providers().read(onlineOrdersProvider);
    // Stops at 1 to spare the trailing stretch. takeAt() hands the item over, and deleting a
    // layout item does not delete its widget, so both are deleted here.
    while (rows_->count() > 1) {
        QLayoutItem* item = rows_->takeAt(0);
        delete item->widget();
        delete item;
    }
    // Inserting at count() - 1 puts each widget before the stretch and keeps the order of the
    // list. Dividers go between tiles, not before the first: three orders make three tiles and two
    // dividers, so rows_ ends with six items.
    for (qsizetype i = 0; i < orders.size(); ++i) {
        if (i > 0) {
            auto* divider = new QFrame;
            divider->setFixedHeight(1);
            divider->setStyleSheet(
                QStringLiteral("background: %1;").arg(PosTheme::color(PosColors::line).name()));
            rows_->insertWidget(rows_->count() - 1, divider);
        }
        PosRecordTileOptions tile;
        tile.titleText = orders[i].title;
        auto* row = new PosRecordTile(tile);
        // Every tile gets the same object name, so a lookup by name has to tell the tiles apart by
        // position.
        row->setObjectName(QStringLiteral("orders_row"));
        rows_->insertWidget(rows_->count() - 1, row);
    }
    // Opposite conditions on the same list, so exactly one of the two areas is shown.
    empty_->setVisible(orders.isEmpty());
    list_->setVisible(!orders.isEmpty());
}

}  // namespace korvanta
