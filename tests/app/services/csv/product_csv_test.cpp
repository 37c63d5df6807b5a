/*
 * Checks the product CSV in both directions: the text that exportProducts and sampleCsv write, and
 * the rows that parse makes of it and of files from elsewhere. Parsing first decides whether the
 * opening line is a header, then maps columns by name or by position, then reads amounts and VAT
 * words leniently, while unbalanced quotes fail the whole text. Export and parse are tied together
 * by a round trip, so a change to quoting, number form or the VAT column has to be made on both
 * sides.
 */
#include "app/services/csv/product_csv.h"

#include <gtest/gtest.h>

#include <QHash>
#include <cmath>

#include "app/domain/models/product.h"
#include "platform/errors/errors.h"

namespace korvanta {
namespace {

Product product(QString id, QString name, double price, double cost) {
    Product p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.price = price;
    p.cost = cost;
    return p;
}

// Splits inside quotes too, so it suits text without quoted line breaks, such as the sample.
QStringList records(const QString& csv) { return csv.split(QLatin1Char('\n')); }

// The three products cover the three VAT states: 1 for a VAT item, 0 for an exempt one and a blank
// cell when neither flag is set.
TEST(ProductCsvExport, WritesColumnsQuotesAwkwardNamesAndTakesStockFromTheLookUp) {
    Product water = product(QStringLiteral("p1"), QStringLiteral("น้ำ, \"ดี\"\nขวด"), 7, 4.2);
    // The file has one barcode column, and the first barcode fills it.
    water.barcodes = {QStringLiteral("8850999000001"), QStringLiteral("second")};
    water.categoryName = QStringLiteral("เครื่องดื่ม");
    water.unit = QStringLiteral("ขวด");
    water.stock = 999;  // the ledger's figure wins
    water.hasVat = true;
    // The sum is not exactly 0.3, so the cost must be written with enough digits,
    // 0.30000000000000004, to read back as the same double.
    Product egg = product(QStringLiteral("p2"), QStringLiteral("ไข่"), 180, 0.1 + 0.2);
    egg.vatExempt = true;
    Product plain = product(QStringLiteral("p3"), QStringLiteral("ถุง"), 1, 0);

    // p3 is left out, so the look-up answers 0 and its stock cell reads 0.
    const QHash<QString, double> ledger{{QStringLiteral("p1"), 12}, {QStringLiteral("p2"), 2.5}};
    const QString csv = ProductCsv::exportProducts(
        {water, egg, plain}, [&](const QString& id) { return ledger.value(id, 0); });

    EXPECT_FALSE(csv.startsWith(QChar(0xFEFF)));
    EXPECT_FALSE(csv.endsWith(QLatin1Char('\n')));
    EXPECT_TRUE(
        csv.startsWith(QStringLiteral("ชื่อสินค้า,บาร์โค้ด,ราคาขาย,ต้นทุน,หมวดหมู่,หน่วย,สต็อก,มีVAT\n")));
    EXPECT_TRUE(csv.contains(
        QStringLiteral("\"น้ำ, \"\"ดี\"\"\nขวด\",8850999000001,7,4.2,เครื่องดื่ม,ขวด,12,1\n")));
    EXPECT_TRUE(csv.contains(QStringLiteral("\nไข่,,180,0.30000000000000004,,ชิ้น,2.5,0\n")));
    EXPECT_TRUE(csv.endsWith(QStringLiteral("\nถุง,,1,0,,ชิ้น,0,")));

    const QList<ProductCsvRow> back = ProductCsv::parse(csv);
    ASSERT_EQ(back.size(), 3);
    EXPECT_EQ(back[0],
              (ProductCsvRow{water.name, QStringLiteral("8850999000001"), 7, 4.2,
                             QStringLiteral("เครื่องดื่ม"), QStringLiteral("ขวด"), 12, true, true}));
    EXPECT_EQ(back[1].cost, 0.1 + 0.2);
    EXPECT_FALSE(back[1].hasVat);
    // A written 0 and a blank cell both leave hasVat false. vatSpecified keeps them apart, so a
    // blank is not taken for a statement that the product has no VAT.
    EXPECT_TRUE(back[1].vatSpecified);
    EXPECT_FALSE(back[2].vatSpecified);
}

TEST(ProductCsvExport, SampleHasTheHeaderAndThreeRows) {
    const QStringList lines = records(ProductCsv::sampleCsv());
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], ProductCsv::encodeRow(ProductCsv::headers()));
    const QList<ProductCsvRow> rows = ProductCsv::parse(ProductCsv::sampleCsv());
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].name, QStringLiteral("น้ำดื่ม 600ml"));
    EXPECT_EQ(rows[1].cost, 4.2);
    EXPECT_EQ(rows[1].barcode.size(), 13);
    EXPECT_TRUE(rows[1].barcode.startsWith(QStringLiteral("885")));
    EXPECT_EQ(rows[2].barcode, QString());
    EXPECT_EQ(rows[2].stock, 180);
    EXPECT_FALSE(rows[2].hasVat);
    EXPECT_TRUE(rows[2].vatSpecified);
}

TEST(ProductCsvParse, ReadsHeadersAliasesAndBareFiles) {
    // Windows line ends, an English header in its own order.
    auto rows = ProductCsv::parse(QStringLiteral(
        "Product Name,SKU,Sell Price\r\nน้ำ,885001,\"1,250.50\"\r\nขนม,885002,abc\r\n"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].name, QStringLiteral("น้ำ"));
    EXPECT_EQ(rows[0].barcode, QStringLiteral("885001"));
    EXPECT_EQ(rows[0].price, 1250.5);
    // An amount that cannot be read becomes 0 and the row stays.
    EXPECT_EQ(rows[1].price, 0);
    EXPECT_EQ(rows[1].unit, QStringLiteral("ชิ้น"));

    // The map is indexed by column and holds the position in the file, or -1 when the header lacks
    // that column.
    const auto map = ProductCsv::_columnMap(
        {QStringLiteral("Product Name"), QStringLiteral("SKU"), QStringLiteral("Sell Price")});
    ASSERT_TRUE(map);
    EXPECT_EQ((*map)[int(ProductCsvColumn::name)], 0);
    EXPECT_EQ((*map)[int(ProductCsvColumn::barcode)], 1);
    EXPECT_EQ((*map)[int(ProductCsvColumn::price)], 2);
    EXPECT_EQ((*map)[int(ProductCsvColumn::cost)], -1);

    // Known columns among unknown ones; only the known are read.
    rows = ProductCsv::parse(QStringLiteral("หมายเหตุ,ชื่อ,สี,ราคาขาย\nโน้ต,ปากกา,แดง,12\n"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0],
              (ProductCsvRow{
                  QStringLiteral("ปากกา"), {}, 12, 0, {}, QStringLiteral("ชิ้น"), 0, false, false}));

    // A header by the test but without a name column: skipped, rest by position.
    rows = ProductCsv::parse(QStringLiteral("บาร์โค้ด,ภาษี\nดินสอ,885,5,3,เครื่องเขียน,แท่ง,9,1"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0],
              (ProductCsvRow{QStringLiteral("ดินสอ"), QStringLiteral("885"), 5, 3,
                             QStringLiteral("เครื่องเขียน"), QStringLiteral("แท่ง"), 9, true, true}));

    // No header: the first line is data; short rows and nameless rows.
    rows = ProductCsv::parse(QStringLiteral("ยางลบ,1,2\n,885,3\n  ,  \nเทป"));
    // Of the four lines, the one with a barcode but no name and the one with blanks alone are
    // dropped. A row with just a name is enough.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].barcode, QStringLiteral("1"));
    EXPECT_EQ(rows[0].price, 2);
    EXPECT_EQ(rows[1].name, QStringLiteral("เทป"));

    // A quoted line break stays inside its record.
    rows = ProductCsv::parse(QStringLiteral("\"สอง\nบรรทัด\",1\nต่อไป,2"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].name, QStringLiteral("สอง\nบรรทัด"));

    // A mark and blank lines hold no record, so the result is empty and nothing is thrown.
    EXPECT_TRUE(ProductCsv::parse(QStringLiteral("\uFEFF\n  \r\n\n")).isEmpty());
    EXPECT_TRUE(ProductCsv::parse(QString()).isEmpty());
}

TEST(ProductCsvParse, NumbersFollowTheDecimalForm) {
    // The cell sits third, in the price column, and is quoted so that 2,000 stays one cell. A cell
    // must be a number as a whole: 1.2.3 gives 0 and not 1.2, and nan, inf and 0x10, which C
    // number parsing accepts, give 0 too.
    const struct {
        const char* cell;
        double value;
    } cases[] = {{"7", 7},      {"-2.5", -2.5},  {"+3", 3},   {".5", 0.5},  {"5.", 5},
                 {"1e3", 1000}, {"2,000", 2000}, {"abc", 0},  {"1.2.3", 0}, {"e5", 0},
                 {"nan", 0},    {"inf", 0},      {"0x10", 0}, {"1e", 0},    {"", 0}};
    for (const auto& c : cases) {
        const auto rows =
            ProductCsv::parse(QStringLiteral("x,,\"%1\"").arg(QString::fromUtf8(c.cell)));
        ASSERT_EQ(rows.size(), 1) << c.cell;
        EXPECT_EQ(rows[0].price, c.value) << c.cell;
    }
    // An exponent beyond double reads as infinity; the row keeps it.
    EXPECT_TRUE(std::isinf(ProductCsv::parse(QStringLiteral("x,,1e999"))[0].price));
}

TEST(ProductCsvParse, VatWords) {
    // The words for no VAT contain the words for VAT, so the negative has to be recognised first.
    // Unknown words and a dash give no value, which differs from false.
    const struct {
        const char* cell;
        std::optional<bool> value;
    } cases[] = {{"ไม่มี VAT", false}, {"Yes", true},         {"-", std::nullopt},
                 {"", std::nullopt}, {"0", false},          {"FALSE", false},
                 {"ยกเว้น", false},   {"VAT Exempt", false}, {"มี VAT", true},
                 {"y", true},        {"1", true},           {"maybe", std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(ProductCsv::_truthy(QString::fromUtf8(c.cell)), c.value) << c.cell;
}

TEST(ProductCsvParse, UnbalancedQuotesFail) {
    try {
        // The quote opened before the name never closes and so takes in the second line as well.
        // The error is raised for the whole text, and no partial rows come back.
        ProductCsv::parse(QStringLiteral("ชื่อ\n\"น้ำ,1\nขนม,2"));
        FAIL();
    } catch (const platform::FormatError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("เครื่องหมายคำพูดใน CSV ไม่ครบ"));
    }
}

TEST(ProductCsvParse, TakesFirstDataLinesWithHeaderWordsAsHeaders) {
    // Each word is joined to another one, so the match is made within the cell. The first line
    // then counts as a header although it looks like data, and one row is left.
    for (const char* word : {"ชื่อ", "name", "barcode", "บาร์", "ภาษี", "มีvat"}) {
        const QString first =
            QStringLiteral("ขนม") + QString::fromUtf8(word) + QStringLiteral(",1");
        EXPECT_TRUE(ProductCsv::parse(first + QStringLiteral("\nน้ำ,2")).size() == 1) << word;
    }
}

}  // namespace
}  // namespace korvanta
