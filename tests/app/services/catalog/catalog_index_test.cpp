/*
 * Checks the product index through its answers: lookups by id, barcode and category, and searches
 * by text or digits. Small hand-made catalogs pin down who owns a shared barcode, in what order
 * results come, and which products a bound shop and the archive keep out. Two tests follow a list
 * or a room that is prepared aside and handed back with the version it was made from; the index
 * takes it as long as that version is still current. The last test reaches the index and its
 * revision counter through an engine's providers.
 */
#include "app/services/catalog/catalog_index.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "app/services/catalog/catalog_state.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"

using namespace korvanta;

namespace {

// Without a name the id is used, so a search for the id would match both. The default shop is the
// one that the shop test binds.
Product product(const QString& id, const QString& name = {}, QStringList barcodes = {},
                std::optional<QString> categoryId = std::nullopt,
                const QString& storeId = QStringLiteral("0811111111")) {
    Product p;
    p.id = id;
    p.storeId = storeId;
    p.name = name.isEmpty() ? id : name;
    p.barcodes = std::move(barcodes);
    p.categoryId = std::move(categoryId);
    return p;
}

QStringList ids(const QList<Product>& products) {
    QStringList out;
    for (const Product& p : products) out << p.id;
    return out;
}

// Gives a missing product a text of its own, so that a failed lookup shows up in a comparison
// instead of dereferencing an empty optional.
QString idOf(const std::optional<Product>& p) { return p ? p->id : QStringLiteral("<none>"); }

TEST(CatalogIndex, AnUnsharedCopyOfTheProductsIsTakenOnlyWhileNothingChanged) {
    CatalogIndex index;
    index.upsert(product("A", "น้ำดื่ม"));
    index.upsert(product("B", "ขนม"));
    // A QList copy shares its data until one side changes. While this one lives, the index would
    // have to copy its whole list for the next change.
    const QList<Product> view = index.products();  // a view keeps the list
    ASSERT_TRUE(index.productsShared());

    // A copy taken before a change would lose it.
    const quint64 before = index.version();
    QList<Product> stale = view;
    // Forces the copy now. Without it, the list handed over would still share its data with the
    // view.
    stale.detach();
    index.upsert(product("A", "น้ำดื่มเย็น"));
    // The upsert has raised the version past before, so the copy with the old name of A is turned
    // down.
    EXPECT_FALSE(index.adoptProducts(std::move(stale), before));
    EXPECT_EQ(index.byId("A")->name, QStringLiteral("น้ำดื่มเย็น"));

    // The change gave the index a list apart from view, so a new holder is needed to make it
    // shared again.
    const QList<Product> shown = index.products();  // the list views keep now
    QList<Product> own = shown;
    own.detach();
    ASSERT_TRUE(index.productsShared());
    ASSERT_TRUE(index.adoptProducts(std::move(own), index.version()));
    EXPECT_FALSE(index.productsShared()) << "its next change copies nothing";
    EXPECT_EQ(ids(index.products()), (QStringList{"A", "B"}));
    EXPECT_EQ(index.products().first().name, QStringLiteral("น้ำดื่มเย็น"));
    EXPECT_EQ(view.first().name, QStringLiteral("น้ำดื่ม")) << "the view's list stays as it was";
}

// What the index answers, to tell that taking a room changed none of it.
QStringList answers(const CatalogIndex& index) {
    // Both "111" and "0111" are asked for, since they may belong to different products. "222"
    // belongs to the removed D and "9" to nobody, so both should stay empty.
    QStringList out = ids(index.products());
    for (const char* code : {"111", "0111", "222", "9"}) out << idOf(index.byBarcode(code));
    for (const char* category : {"fruit", "drink"}) out << ids(index.byCategory(category));
    out << ids(index.search("b"));
    return out;
}

TEST(CatalogIndex, ARoomMadeAsideIsTakenOnlyWhileNothingChangedAndAnswersAlike) {
    CatalogIndex index;
    index.upsert(product("A", "a", {"111"}, "fruit"));
    index.upsert(product("B", "b", {"0111"}, "drink"));
    index.upsert(product("C", "c", {"111"}, "fruit"));
    index.upsert(product("D", "bd", {"222"}, "fruit"));
    index.remove("D");  // a hole the room must not keep
    const qsizetype more = 5000;
    // The same two amounts are asked again after the room is taken, and then the answer must be
    // no.
    ASSERT_TRUE(index.wouldGrow(more, 2 * more));

    // A room made before a change would lose it.
    auto stale = index.roomFor(more, 2 * more)();
    const quint64 version = index.version();
    index.upsert(product("B", "bb", {"0111"}, "drink"));
    EXPECT_FALSE(index.adoptRoom(std::move(stale), version));
    EXPECT_EQ(index.byId("B")->name, QStringLiteral("bb"));

    const QList<Product> view = index.products();  // a view keeps the list
    const QStringList now = answers(index);
    auto make = index.roomFor(more, 2 * more);
    // C++ leaves open whether make() or version() runs first. Neither changes the products, so the
    // version passed is right in both orders.
    ASSERT_TRUE(index.adoptRoom(make(), index.version()));
    EXPECT_EQ(answers(index), now);
    EXPECT_FALSE(index.productsShared()) << "its next change copies nothing";
    EXPECT_FALSE(index.wouldGrow(more, 2 * more));

    // The new products go into the room as into any index.
    for (int i = 0; i < more; ++i)
        index.upsert(product(QStringLiteral("N%1").arg(i), QStringLiteral("n%1").arg(i),
                             {QStringLiteral("9%1").arg(i)}, "drink"));
    // A, B and C are left after the removal of D, so the total is 5003. The last new product has
    // the number 4999 and the barcode "94999".
    EXPECT_EQ(index.length(), 3 + more);
    EXPECT_EQ(idOf(index.byBarcode("90")), "N0");
    EXPECT_EQ(idOf(index.byBarcode(QStringLiteral("9%1").arg(more - 1))),
              QStringLiteral("N%1").arg(more - 1));
    // B and the 5000 new products, 5001 in all; A and C are in the other category.
    EXPECT_EQ(index.byCategory("drink").size(), 1 + more);
    EXPECT_EQ(ids(index.search("n4999")), QStringList{"N4999"});
    index.remove("C");
    EXPECT_EQ(idOf(index.byBarcode("111")), "B") << "a shared key still passes on";
    EXPECT_EQ(view.size(), 3) << "the view's list stays as it was";
}

TEST(CatalogIndex, BarcodeKeysIgnoreSpacesAndLeadingZeros) {
    CatalogIndex index;
    index.upsert(product("A", "น้ำดื่ม", {"0012345", " 4567 "}));
    index.upsert(product("Z", "ศูนย์", {"000"}));
    struct Case {
        const char* scan;
        const char* expected;
    };
    // "000012345" is no key as it stands but matches once its zeros are gone, and "00" comes down
    // to "0", the short key of "000". "1234" and "45670" fail because a scan has to match a whole
    // key, and zeros at the end count.
    const Case cases[] = {
        {"0012345", "A"}, {"12345", "A"},    {"000012345", "A"}, {" 12345\n", "A"},   {"4567", "A"},
        {" 4567 ", "A"},  {"04567", "A"},    {"000", "Z"},       {"0", "Z"},          {"00", "Z"},
        {"", "<none>"},   {"   ", "<none>"}, {"1234", "<none>"}, {"45670", "<none>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(idOf(index.byBarcode(QString::fromUtf8(c.scan))), QString::fromUtf8(c.expected))
            << c.scan;
    // The last four digits of the first barcode reach it through the keys.
    EXPECT_EQ(ids(index.search("2345")), QStringList{"A"});
}

// B comes first and holds "1234" only in its name; A holds it in a barcode.
class SearchOrder : public ::testing::Test {
protected:
    // N carries the barcode of C in its name and P has a run of digits in its name alone, so the
    // tests can tell a hit in a barcode key from a hit in a text.
    SearchOrder() {
        index.upsert(product("B", "1234 น้ำดื่ม"));
        index.upsert(product("A", "ขนมปัง", {"91234"}));
        index.upsert(product("P", "โปร 99999"));
        index.upsert(product("C", "Coca-Cola กระป๋อง", {"8850999000001"}));
        index.upsert(product("N", "นม 8850999000001 แพ็ค"));
    }
    CatalogIndex index;
};

// Four or more digits are looked for in the barcode keys, and a hit there ends the search, so B is
// not listed for "1234" although its name holds it. With three digits both are found, in the order
// of the products.
TEST_F(SearchOrder, DigitNeedlesWalkTheBarcodeKeysFirst) {
    EXPECT_EQ(ids(index.search("1234")), QStringList{"A"});        // found in a key
    EXPECT_EQ(ids(index.search("123")), QStringList({"B", "A"}));  // three digits: tokens
    EXPECT_EQ(ids(index.search("99999")), QStringList{"P"});       // no key: tokens
    EXPECT_EQ(ids(index.search("๑๒๓๔")), QStringList());           // Thai digits: tokens only
}

TEST_F(SearchOrder, AStoredBarcodeAnswersItsProductAlone) {
    EXPECT_EQ(ids(index.search("8850999000001")), QStringList{"C"});
    // The spaces go first, then the two zeros, which leaves the stored code.
    EXPECT_EQ(ids(index.search(" 008850999000001 ")), QStringList{"C"});
    // One digit short of the barcode, so no key equals it, but the key of C contains it. N has the
    // same digits in its name and is still left out, because the key walk already found something.
    EXPECT_EQ(ids(index.search("885099900000")), QStringList({"C"}));  // part of a key
}

TEST_F(SearchOrder, TextNeedlesMatchNameIdAndBarcodeAsStored) {
    EXPECT_EQ(ids(index.search("COCA")), QStringList{"C"});  // lower-cased both sides
    EXPECT_EQ(ids(index.search("  แพ็ค ")), QStringList{"N"});
    EXPECT_EQ(ids(index.search("นม")), QStringList({"A", "N"}));  // ขนมปัง too
    EXPECT_EQ(ids(index.search("n")), QStringList({"N"}));        // the id
    EXPECT_EQ(ids(index.search("a")), QStringList({"A", "C"}));
    EXPECT_EQ(ids(index.search("a", 1)), QStringList({"A"}));
    // No match may run from one token into the next.
    EXPECT_EQ(ids(index.search("กระป๋องc")), QStringList());
    // Nor when the needle holds the character that closes each token.
    EXPECT_EQ(ids(index.search(QStringView(u"p\0", 2).toString())), QStringList());
    // The length is passed along because the text holds a zero character, at which a plain C
    // string would end.
    EXPECT_EQ(ids(index.search(QStringView(u"\0c", 2).toString())), QStringList());
    EXPECT_EQ(ids(index.search(" ")), QStringList());
    EXPECT_EQ(ids(index.search("a", 0)), QStringList());
    // A limit of zero wins even over a whole stored barcode.
    EXPECT_EQ(ids(index.search("8850999000001", 0)), QStringList());
    EXPECT_EQ(ids(index.search("a", -1)), QStringList());
}

TEST_F(SearchOrder, DigitWalkStopsAtTheLimitAndCountsEachProductOnce) {
    // Both barcodes shorten to "55512", so D has two keys and not three. "5551" occurs in both of
    // them, and D must still be listed once.
    index.upsert(product("D", "d", {"0055512", "55512"}));
    index.upsert(product("E", "e", {"555123"}));
    index.upsert(product("F", "f", {"9555"}));
    EXPECT_EQ(ids(index.search("5551")), QStringList({"D", "E"}));
    EXPECT_EQ(ids(index.search("5551", 1)), QStringList({"D"}));
    // Only the long form "0055512" contains these digits, so the keys with their zeros must be
    // walked as well.
    EXPECT_EQ(ids(index.search("0555")), QStringList({"D"}));
}

TEST_F(SearchOrder, PositionsArePlacesInProductsEvenAfterARemoval) {
    index.remove("B");
    // Read after the removal, so the list has no hole and the places can be used on it directly.
    const QList<Product>& all = index.products();
    for (const char* query : {"นม", "8850999000001", "1234", "a"}) {
        QStringList viaPositions;
        for (qsizetype at : index.searchPositions(query)) viaPositions << all.at(at).id;
        EXPECT_EQ(viaPositions, ids(index.search(query))) << query;
    }
    // The removal leaves a hole until the next look: the positions skip it.
    index.remove("A");
    // The products left are P, C and N, so C is at place 1. Counted with the hole that A left, it
    // would be 2.
    const QList<qsizetype> places = index.searchPositions("8850999000001");
    ASSERT_EQ(places.size(), 1);
    EXPECT_EQ(index.products().at(places[0]).id, QStringLiteral("C"));
}

TEST(CatalogIndex, ASharedBarcodePassesToTheLatestOtherCarrier) {
    CatalogIndex index;
    index.upsert(product("A", "a", {"111"}));
    index.upsert(product("B", "b", {"0111"}));
    index.upsert(product("C", "c", {"111"}));
    // "111" is claimed by A, by B through its shortened code, and by C; the latest one owns it.
    // "0111" is a key of its own and belongs to B.
    EXPECT_EQ(idOf(index.byBarcode("111")), "C");
    EXPECT_EQ(idOf(index.byBarcode("0111")), "B");
    index.remove("C");
    EXPECT_EQ(idOf(index.byBarcode("111")), "B");  // B's barcode without its zero
    index.upsert(product("B", "b", {"222"}));      // B lets go of both its keys
    EXPECT_EQ(idOf(index.byBarcode("111")), "A");
    // Nobody holds "0111" any more, so the scan falls back to "111", which has passed to A.
    EXPECT_EQ(idOf(index.byBarcode("0111")), "A");
    index.upsert(product("C", "c", {"111"}));
    EXPECT_EQ(idOf(index.byBarcode("111")), "C");
    index.archive("C");
    index.archive("A");
    // Archiving removes a product's claims just as remove does. B now has "222" and does not come
    // back as owner.
    EXPECT_EQ(idOf(index.byBarcode("111")), "<none>");
    EXPECT_EQ(ids(index.search("0111")), QStringList());
}

TEST(CatalogIndex, AReplacedProductKeepsItsPlaceAndDropsItsOldEntries) {
    CatalogIndex index;
    index.upsert(product("A", "แอปเปิ้ล", {"1001"}, "fruit"));
    index.upsert(product("B", "กล้วย", {}, "fruit"));
    index.upsert(product("C", "ส้ม", {}, ""));
    index.upsert(product("A", "มะม่วง", {"2002"}, "drink"));
    // A keeps the first place although its name, barcode and category have all changed.
    EXPECT_EQ(ids(index.products()), QStringList({"A", "B", "C"}));
    EXPECT_EQ(ids(index.byCategory("fruit")), QStringList({"B"}));
    EXPECT_EQ(ids(index.byCategory("drink")), QStringList({"A"}));
    // An empty category and "all" both mean the whole catalog, not just C, whose own category is
    // empty.
    EXPECT_EQ(ids(index.byCategory("")), QStringList({"A", "B", "C"}));
    EXPECT_EQ(ids(index.byCategory("all")), QStringList({"A", "B", "C"}));
    EXPECT_EQ(ids(index.search("แอปเปิ้ล")), QStringList());
    EXPECT_EQ(idOf(index.byBarcode("1001")), "<none>");
    EXPECT_EQ(idOf(index.byBarcode("2002")), "A");

    index.upsert(product("B", "กล้วย", {}, std::nullopt));  // into no category
    index.remove("C");
    EXPECT_EQ(ids(index.byCategory("fruit")), QStringList());
    EXPECT_EQ(ids(index.byCategory("unknown")), QStringList());
    EXPECT_EQ(ids(index.products()), QStringList({"A", "B"}));
    EXPECT_EQ(index.length(), 2);
    // Removing an unknown id changes nothing.
    index.remove("nope");
    EXPECT_EQ(index.length(), 2);
}

TEST(CatalogIndex, ShopsAndTheArchiveDecideWhatIsTaken) {
    CatalogIndex index;
    EXPECT_TRUE(index.upsert(product("X", "x", {}, {}, "0822222222")));  // unbound: anything
    index.bindStore("0811111111");
    EXPECT_EQ(index.storeId(), std::optional<QString>("0811111111"));
    EXPECT_FALSE(index.upsert(product("Y", "y", {}, {}, "0822222222")));
    // The shop id is compared as it stands: a leading space is enough to be turned down.
    EXPECT_FALSE(index.accepts(product("Y", "y", {}, {}, " 0811111111")));
    EXPECT_EQ(index.length(), 1);  // what was held stays

    // An id can be archived before its product has been seen, and is then refused when it arrives.
    index.archive("A");
    EXPECT_FALSE(index.upsert(product("A")));
    // A is archived and Y belongs to another shop, so B alone gets in. X, kept when the shop was
    // bound, goes with the old list.
    index.replaceAll({product("A"), product("B"), product("Y", "y", {}, {}, "0822222222")});
    EXPECT_EQ(ids(index.products()), QStringList({"B"}));
    index.bindStore("0811111111");  // the same shop keeps the archive
    EXPECT_FALSE(index.upsert(product("A")));
    index.restore("A");
    EXPECT_EQ(index.byId("A"), std::nullopt);  // restore does not bring it back
    EXPECT_TRUE(index.upsert(product("A")));
    index.archive("A");
    index.bindStore("0833333333");  // another shop forgets it
    EXPECT_TRUE(index.upsert(product("A", "a", {}, {}, "0833333333")));
}

TEST(CatalogIndex, TouchingTheCatalogRaisesTheRevision) {
    platform::VirtualTimeSource time;
    platform::EngineContext engine{time};
    EXPECT_EQ(engine.providers().read(catalogRevisionProvider), 0);
    // Each touch adds one, so two touches in a row give 2 and are not merged.
    touchCatalog(engine.providers());
    touchCatalog(engine.providers());
    EXPECT_EQ(engine.providers().read(catalogRevisionProvider), 2);
    // One index per engine, empty and unbound.
    CatalogIndex& index = engine.providers().read(catalogIndexProvider);
    // Reading the provider twice must give the same object; otherwise changes made through one
    // reference would be missing from the other.
    EXPECT_EQ(&index, &engine.providers().read(catalogIndexProvider));
    EXPECT_EQ(index.length(), 0);
    EXPECT_EQ(index.storeId(), std::nullopt);
}

}  // namespace
