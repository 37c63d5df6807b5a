/*
 * Gives shelf tests one path from products to visible results: fill the catalog, mount the shelf
 * on the navigator's home page, send mouse events to points taken from the live tile layout, then
 * read the cart or the shelf's product cell. The view, model and tile helpers go through the shelf
 * pointer, so they need mountShelf, or a shelf assigned by the test, first. Most helpers that
 * change something finish with step(), so the caller can assert right after them.
 */
#pragma once
// A till screen with the product shelf: the sheets engine over a catalog
// the test fills (the index left unbound, so another shop's product can be
// shown), a notice host, and taps, long presses and double taps on the
// shelf's painted tiles.

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/features/common/shelf_cells.h"
#include "app/features/till/shelf/product_shelf.h"
#include "app/features/till/shelf/shelf_grid.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "platform/async/workers.h"
#include "till_sheets_fixture.h"

namespace korvanta::testing {

// Everything follows from n: 1 gives the id "p001", the barcode "885000001" and sort order 1, so
// ids and positions start out in the same order. With home false the product stays off the home
// shelf but is still in the catalog.
inline Product shelfItem(int n, double price = 10, bool home = true,
                         std::optional<QString> category = std::nullopt) {
    Product p;
    p.id = QStringLiteral("p%1").arg(n, 3, 10, QLatin1Char('0'));
    p.storeId = QString::fromLatin1(TillSheetsTest::kStore);
    p.name = QStringLiteral("สินค้า %1").arg(n);
    p.price = price;
    p.showOnCashier = home;
    p.sortOrder = n;
    p.barcodes = {QStringLiteral("885%1").arg(n, 6, 10, QLatin1Char('0'))};
    if (category) {
        p.categoryId = category;
        p.categoryName = QStringLiteral("หมวด ") + *category;
    }
    return p;
}

// A small picture as a data URL.
inline QString pictureDataUrl(QColor color = Qt::darkGreen) {
    // Encoded in memory, so a test can have a picture that really decodes without a file or a
    // network.
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

class ShelfGridTest : public TillSheetsTest {
public:
    void SetUp() override { TillSheetsTest::SetUp(); }

    CatalogIndex& catalog() { return cells().read(catalogIndexProvider); }
    void fill(const QList<Product>& products, bool ready = true) {
        // Replaces the whole catalog, so a second fill in one test drops the earlier products.
        // With ready false an empty shelf shows the loading text instead of the one for nothing
        // found.
        catalog().replaceAll(products);
        touchCatalog(cells());
        cells().set(catalogReadyProvider, ready);
        step();
    }
    QList<Product> items(int count, double price = 10) {
        QList<Product> list;
        for (int i = 1; i <= count; ++i) list << shelfItem(i, price);
        return list;
    }

    // The shelf as the page's only content at w x h.
    ProductShelf* mountShelf(int w = 1280, int h = 800, bool compact = false,
                             QList<QWidget*> pieces = {}) {
        // Has to come before the layout below, which is installed on home. A widget takes one
        // layout, so mount once per navigator.
        notices = openNavigatorWithNotices(w, h);
        shelf = new ProductShelf(*engine.ctx, compact, pieces);
        auto* layout = new QVBoxLayout(home);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(shelf);
        step();
        step();
        return shelf;
    }
    ProductShelfView* view() { return shelf->view(); }
    ProductShelfModel* model() { return shelf->model(); }

    QPoint centreOf(int row, TileHit part) {
        // Reads the layout at the moment of the call, so the point follows scrolling, resizing and
        // arrange mode. Ask again after any of these instead of keeping an old point.
        const ProductTileLayout l = view()->tileLayout(row);
        switch (part) {
            case TileHit::add:
                return l.add.center();
            case TileHit::pencil:
                return l.pencil.center();
            case TileHit::back:
                return l.back.center();
            case TileHit::forward:
                return l.forward.center();
            case TileHit::position:
                return l.position.center();
            case TileHit::photo:
                return l.photo.center();
            default:
                // The tile's body is tapped on its name, away from the buttons that have their own
                // hit areas.
                return QPoint(l.name.center().x(), l.name.center().y());
        }
    }
    // A tap held for holdMs of virtual time.
    void tap(QWidget* target, QPoint at, qint64 holdMs = 0) {
        QMouseEvent down(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton,
                         Qt::LeftButton, Qt::NoModifier);
        QMouseEvent up(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton,
                       Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(target, &down);
        // The virtual clock moves while the button is still down, so a long press can fire before
        // the release arrives. With holdMs 0 this is a plain tap.
        if (holdMs > 0) engine.time.advance(holdMs);
        QApplication::sendEvent(target, &up);
        step();
    }
    void doubleTap(QWidget* target, QPoint at) {
        // Follows Qt's order for a double click: press, release, double-click, release. The first
        // tap is a complete one, so whatever a single tap does at this point happens as well.
        tap(target, at);
        QMouseEvent again(QEvent::MouseButtonDblClick, at, target->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QMouseEvent up(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton,
                       Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(target, &again);
        QApplication::sendEvent(target, &up);
        step();
    }
    void tapTile(int row, TileHit part = TileHit::body, qint64 holdMs = 0) {
        // Mouse events go to the viewport, whose coordinates the tile layout uses, not to the view
        // around it.
        tap(view()->viewport(), centreOf(row, part), holdMs);
    }

    // Steps until done holds, letting the picture decoder's workers finish
    // in between.
    bool untilDecoded(const std::function<bool()>& done) {
        // The bound keeps a picture that never decodes from hanging the test. The last check after
        // the loop counts the work of the final step.
        for (int i = 0; i < 200; ++i) {
            if (done()) return true;
            platform::waitForWorkers();
            step();
        }
        return done();
    }

    double cartQty(const QString& productId) {
        double qty = 0;
        // Adds up all lines of the product, so the result holds even if it is split over several;
        // a product not in the cart gives 0.
        for (const CartLine& line : till().cart().lines)
            if (line.productId == productId) qty += line.qty;
        return qty;
    }
    QStringList shelfIds() {
        QStringList ids;
        for (const Product& p : *cells().read(shelfProductsProvider)) ids << p.id;
        return ids;
    }

    // Writes the widget's picture: under KORVANTA_SHOT_DIR for a person to
    // look at, else into the test's own temporary folder.
    void picture(QWidget* w, const char* name) {
        QApplication::processEvents();
        QString dir = qEnvironmentVariable("KORVANTA_SHOT_DIR");
        if (dir.isEmpty()) dir = pictures_.path();
        // Grabs the whole window that w belongs to, not just w.
        EXPECT_TRUE(w->window()->grab().toImage().save(QDir(dir).filePath(QLatin1String(name))))
            << name;
    }

    // Not owned here: once added to the layout the shelf is a child of home and goes with it. Null
    // until a test mounts one.
    ProductShelf* shelf = nullptr;

private:
    // Removes the folder and the pictures in it when the fixture is destroyed.
    QTemporaryDir pictures_;
};

}  // namespace korvanta::testing
