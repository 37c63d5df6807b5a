// A move hands the shelf it makes to the rebuilds it sets off. Whatever the
// shelf, those lists must be the ones a full rebuild derives afterwards, over
// a catalog with tied sort numbers and names, hidden products and products
// of other categories.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/core/providers/app_cells.h"
#include "app/features/common/shelf_cells.h"
#include "app/features/till/shelf_order.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"

namespace korvanta {
namespace {

const QString kStore = QStringLiteral("0812345678");

Product item(const char* id, const char* name, qint64 sortOrder, const char* category,
             bool home = true) {
    Product p;
    p.id = QString::fromLatin1(id);
    p.storeId = kStore;
    p.name = QString::fromUtf8(name);
    p.sortOrder = sortOrder;
    if (category) p.categoryId = QString::fromLatin1(category);
    p.showOnCashier = home;
    p.barcodes = {QStringLiteral("00") + p.id};
    return p;
}

// Ties on sort number and on name, which only the catalog order settles;
// hidden products; products outside the category moved on.
QList<Product> catalog() {
    return {item("p01", "น้ำดื่ม", 5, "c_a"),        item("p02", "น้ำดื่ม", 5, "c_a"),
            item("p03", "กาแฟ", 5, "c_b", false), item("p04", "ชา", 0, "c_a", false),
            item("p05", "น้ำดื่ม", 5, nullptr),      item("p06", "Soap", 30, "c_b"),
            item("p07", "soap", 30, "c_a"),       item("p08", "ขนม", 1, "c_a"),
            item("p09", "ขนม", 1, "c_b", false),  item("p10", "ข้าว", 7, nullptr, false),
            item("p11", "ไข่", 12, "c_a"),         item("p12", "น้ำดื่ม", 5, "c_b")};
}

// Each product as "id:sort number", so order and numbers compare at once.
QStringList shown(const ShelfProducts& products) {
    QStringList out;
    for (const Product& p : *products) out.append(p.id + u':' + QString::number(p.sortOrder));
    return out;
}

QStringList idsOf(const QStringList& shownItems) {
    QStringList ids;
    for (const QString& s : shownItems) ids.append(s.section(u':', 0, 0));
    return ids;
}

class ShelfMoveTest : public ::testing::Test {
protected:
    void SetUp() override { load(); }

    // A fresh catalog without saved orders.
    void load() {
        StoreSession s;
        s.storeId = kStore;
        cells.set(sessionProvider, std::make_shared<const StoreSession>(s));
        index().bindStore(kStore);
        index().replaceAll(catalog());
        touchCatalog(cells);
        cells.set(catalogReadyProvider, true);
        cells.set(shelfOrderByKeyProvider, ShelfOrders());
        // The home shelf and the strip exist before any move, as on the till.
        cells.read(systemCategoriesProvider);
        cells.read(shelfProductsProvider);
    }

    CatalogIndex& index() { return cells.read(catalogIndexProvider); }
    QStringList shelf() { return shown(cells.read(shelfProductsProvider)); }

    // Every shelf as the cells hold it now, then as a rebuild from the index
    // alone derives it.
    void expectEveryShelfAsRebuilt(const QString& current) {
        QStringList keys{current};
        for (const char* key : {"all", "home", "c_a", "c_b"})
            if (current != QLatin1String(key)) keys.append(QString::fromLatin1(key));
        QList<QStringList> held{shelf()};
        for (qsizetype i = 1; i < keys.size(); ++i) {
            cells.set(shelfCategoryProvider, keys[i]);
            held.append(shelf());
        }
        const QList<Category> strip = cells.read(systemCategoriesProvider);
        touchCatalog(cells);
        for (qsizetype i = 0; i < keys.size(); ++i) {
            cells.set(shelfCategoryProvider, keys[i]);
            EXPECT_EQ(held[i], shelf()) << qPrintable(keys[i]);
        }
        EXPECT_EQ(strip, cells.read(systemCategoriesProvider));
        cells.set(shelfCategoryProvider, current);
    }

    platform::ProviderContainer cells;
};

TEST_F(ShelfMoveTest, MovesGiveTheListsAFullRebuildGives) {
    struct Step {
        const char* id;
        int target;  // a place, or with byDelta a step
        bool byDelta = false;
    };
    struct Case {
        const char* key;
        QList<Step> steps;
    };
    const Case cases[] = {
        {"all", {{"p01", 11}, {"p12", 0}, {"p05", 1, true}, {"p05", -1, true}, {"p03", 99}}},
        {"all", {{"p10", 4}, {"p08", -3, true}, {"p11", 0}}},
        {"home", {{"p12", 0}, {"p01", 6}, {"p06", 1, true}}},
        {"c_a", {{"p04", 6}, {"p07", 0}, {"p02", 2, true}}},
        {"c_b", {{"p03", 3}, {"p12", -9}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        load();
        const QString key = QString::fromLatin1(c.key);
        cells.set(shelfCategoryProvider, key);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.id);
            const QString id = QString::fromLatin1(step.id);
            QStringList expected = idsOf(shelf());
            const qsizetype from = expected.indexOf(id);
            ASSERT_GE(from, 0);
            const qsizetype last = expected.size() - 1;
            const qint64 to = step.byDelta ? from + step.target : step.target;
            expected.move(from, std::clamp<qint64>(to, 0, last));

            if (step.byDelta)
                moveShelfProductByDelta(cells, id, step.target);
            else
                moveShelfProductToIndex(cells, id, step.target);

            const QStringList after = shelf();
            EXPECT_EQ(idsOf(after), expected);
            for (qsizetype i = 0; i < after.size(); ++i) {
                EXPECT_EQ(after[i].section(u':', 1).toLongLong(), (i + 1) * 10);
                EXPECT_EQ(index().byId(expected[i])->sortOrder, (i + 1) * 10);
            }
            EXPECT_EQ(cells.read(shelfOrderByKeyProvider).value(key), expected);
            expectEveryShelfAsRebuilt(key);
        }
        // The numbering changed no key: barcodes, categories and search
        // still find the products.
        EXPECT_EQ(index().byBarcode(QStringLiteral("p03"))->id, QStringLiteral("p03"));
        EXPECT_EQ(index().byCategory(QStringLiteral("c_b")).size(), 4);
        EXPECT_EQ(index().search(QStringLiteral("soap")).size(), 2);
    }
}

TEST_F(ShelfMoveTest, AnIndexChangeDuringTheMoveIsNotLostToItsShortcut) {
    cells.set(shelfCategoryProvider, QStringLiteral("all"));
    // A listener writes the index between the move's save and its
    // touchCatalog: the lists must hold the new product and category.
    const auto sub = cells.listen(shelfOrderByKeyProvider, [this] {
        if (!index().byId(QStringLiteral("p13"))) index().upsert(item("p13", "ใหม่", 0, "c_new"));
    });
    moveShelfProductToIndex(cells, QStringLiteral("p01"), 5);
    // Not in the saved order: it follows the ordered products.
    EXPECT_EQ(shelf().last(), QStringLiteral("p13:0"));
    EXPECT_EQ(shelf().size(), 13);
    bool stripHasIt = false;
    for (const Category& category : cells.read(systemCategoriesProvider))
        stripHasIt = stripHasIt || category.id == QLatin1String("c_new");
    EXPECT_TRUE(stripHasIt);
    expectEveryShelfAsRebuilt(QStringLiteral("all"));
}

}  // namespace
// A step renumbers two products: the shelf after it shares every other
// record with the one before, which stays as it was given out.
TEST_F(ShelfMoveTest, AStepCopiesOnlyTheRecordsItRenumbers) {
    cells.set(shelfCategoryProvider, QStringLiteral("all"));
    moveShelfProductByDelta(cells, QStringLiteral("p08"), 1);  // numbers the whole shelf
    const ShelfProducts before = cells.read(shelfProductsProvider);
    const QStringList beforeShown = shown(before);
    moveShelfProductByDelta(cells, QStringLiteral("p08"), 1);
    const ShelfProducts after = cells.read(shelfProductsProvider);
    ASSERT_EQ(after->size(), before->size());
    EXPECT_EQ(shown(before), beforeShown);

    QStringList copied;
    for (const ShelfList::Record& record : after->entries())
        if (!before->entries().contains(record)) copied.append(record->id);
    EXPECT_EQ(copied.size(), 2) << qPrintable(copied.join(u','));
    EXPECT_TRUE(copied.contains(QStringLiteral("p08")));
    expectEveryShelfAsRebuilt(QStringLiteral("all"));
}

}  // namespace korvanta
