#pragma once
// One tile of the till's shelf, painted by the shelf's view (no widget per
// product): its three forms, the price it shows, who may edit it, where its
// parts sit and which part a point hits.

#include <QImage>
#include <QRect>
#include <QString>
#include <optional>

#include "app/domain/models/product.h"
#include "app/domain/models/staff.h"

class QPainter;

namespace korvanta {

struct StoreSession;

enum class ProductTileForm { standard, compact, arrange };
ProductTileForm productTileForm(bool compact, bool arrange);

// The price of one unit with the tile's wholesale mode.
double productTilePrice(const Product& product, bool wholesale);
// "฿" + formatSlipMoney: the standard and compact tiles.
QString productTilePriceText(double price);
// The arrange tile: a whole price as bare digits ("1250"), any other in
// "#,##0.##" ("1,250.5"); no sign.
QString arrangeTilePriceLabel(double price);

// Not arranging, the product is the session's shop's and the staff may
// manage products.
bool productTileCanEdit(const Product& product, const StoreSession* session,
                        const StaffPermissionSet& rights, bool arrange);

// The photo address a tile tries: none (the "ยังไม่มีรูป" placeholder) for a
// blank address on the standard and compact tiles; the arrange tile tries
// any non-empty address.
std::optional<QString> productTilePhotoUrl(const Product& product, ProductTileForm form);

inline constexpr const char* kProductTileKeyPrefix = "product_card_";
QString productTileKey(const Product& product);

QString productTileAddTooltip(const Product& product);  // "เพิ่ม " + name
QString productTileEditTooltip(const Product& product);  // "แตะสองครั้งเพื่อแก้ไข " + name
QString productTileEditLabel(const Product& product);  // "แก้ไข " + name
inline constexpr const char* kProductTileEditHint = "แตะสองครั้งติดกันที่ปุ่มดินสอเพื่อแก้ไขสินค้า";
// "ย้าย \"<name>\"".
QString productTileMoveTitle(const Product& product);

// The parts a point on a tile can hit; inert is a disabled arrow, which
// takes the tap and does nothing.
enum class TileHit { none, body, add, pencil, back, forward, position, photo, inert };

// Where a tile's parts sit, in the tile's coordinates' space (absolute).
struct ProductTileLayout {
    ProductTileForm form = ProductTileForm::standard;
    QRect tile;
    QRect photo;
    QRect badge;
    QRect pencil;  // empty without the right
    QRect name;
    QRect barcode;  // empty when narrow or not standard
    QRect price;
    QRect add;
    QRect back;
    QRect forward;
    QRect position;
};

struct ProductTileContext {
    ProductTileForm form = ProductTileForm::standard;
    bool narrow = false;  // window under 900 wide
    qreal textScale = 1;
    bool canEdit = false;
    bool arrange = false;
    bool wholesale = false;
    int position = 0;  // 0-based on the shelf
    int length = 1;    // the shelf's length
};

ProductTileLayout layoutProductTile(const Product& product, const QRect& tile,
                                    const ProductTileContext& context);
// The part under point; body for the rest of the tile, none outside it.
TileHit hitProductTile(const ProductTileLayout& layout, const ProductTileContext& context,
                       const QPoint& point);

// What the painter needs of the tile's photo.
struct ProductTilePhoto {
    enum class State { none, loading, shown, failed };
    State state = State::none;
    QImage image;
};

enum class TileFocusPart { none, tile, pencil };

// Paints one tile.
class ProductTileDelegate {
public:
    void paint(QPainter& painter, const Product& product, const ProductTileLayout& layout,
               const ProductTileContext& context, const ProductTilePhoto& photo, bool pressed,
               TileFocusPart focus) const;
};

}  // namespace korvanta
