/*
 * Checks SaleLines, a compact encoded list of cart lines that decodes a line when it is read. A
 * set of awkward lines is stored one by one and then together, and each is compared field by
 * field, down to the bits of its numbers. Other tests cover editing without disturbing copies, the
 * limits of the iterator, a whole sale through JSON, and building and reading on several threads
 * at once. The same shapes feed the field and JSON tests, so a new shape is covered by both.
 */
#include "app/domain/models/sale_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <thread>
#include <vector>

#include "app/domain/models/sale.h"
#include "platform/json/json.h"
#include "tests/support/sale_lines_edit.h"

using namespace korvanta;

namespace {

// Same bits for numbers (so -0 and NaN count), same presence for optionals.
bool sameNumber(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
// Presence is compared first, so the values are read only when both sides have one.
bool sameNumber(const std::optional<double>& a, const std::optional<double>& b) {
    return a.has_value() == b.has_value() && (!a || sameNumber(*a, *b));
}

// Goes field by field because comparing two lines with == leaves out unit, barcode, byWeight and
// listPrice. A new CartLine field needs a check here, or its loss in the encoding would go
// unnoticed.
void expectSameLine(const CartLine& a, const CartLine& b) {
    EXPECT_EQ(a.lineId, b.lineId);
    EXPECT_EQ(a.productId, b.productId);
    EXPECT_EQ(a.name, b.name);
    EXPECT_TRUE(sameNumber(a.unitPrice, b.unitPrice)) << a.unitPrice << " " << b.unitPrice;
    EXPECT_TRUE(sameNumber(a.qty, b.qty)) << a.qty << " " << b.qty;
    EXPECT_EQ(a.unit, b.unit);
    EXPECT_EQ(a.barcode, b.barcode);
    EXPECT_EQ(a.categoryId, b.categoryId);
    EXPECT_EQ(a.byWeight, b.byWeight);
    EXPECT_TRUE(sameNumber(a.discount, b.discount));
    EXPECT_TRUE(sameNumber(a.listPrice, b.listPrice));
    EXPECT_EQ(a.vatExempt, b.vatExempt);
    EXPECT_TRUE(sameNumber(a.serviceVatAmount, b.serviceVatAmount));
    EXPECT_TRUE(sameNumber(a.unitCost, b.unitCost));
    EXPECT_TRUE(sameNumber(a.costBasisUnitPrice, b.costBasisUnitPrice));
    EXPECT_EQ(a.imageUrl, b.imageUrl);
    EXPECT_EQ(a.packOfId, b.packOfId);
    EXPECT_TRUE(sameNumber(a.packQty, b.packQty));
}

// Sets only the basic fields and leaves the rest at their defaults, so each shape shows just what
// makes it special.
CartLine plain(const QString& id, const QString& productId, double price, double qty) {
    CartLine l;
    l.lineId = id;
    l.productId = productId;
    l.name = QStringLiteral("น้ำดื่ม ") + productId;
    l.unitPrice = price;
    l.qty = qty;
    return l;
}

// The name labels a failure through SCOPED_TRACE, so the output says which shape broke.
struct Shape {
    const char* name;
    CartLine line;
};

std::vector<Shape> shapes() {
    std::vector<Shape> out;
    out.push_back({"plain", plain(QStringLiteral("7f1c2a9e-1111-4c3b-9d2e-aaaaaaaaaaaa"),
                                  QStringLiteral("p_1"), 35, 2)});
    {
        // Values such as 12.49 and 9.1234567 have no exact binary form, so storing them rounded to
        // a few decimals would show up as changed bits.
        CartLine l = plain(QStringLiteral("l2"), QStringLiteral("p_2"), 12.5, 0.375);
        l.byWeight = true;
        l.unit = QStringLiteral("กก.");
        l.barcode = QStringLiteral("8850999320014");
        l.categoryId = QStringLiteral("cat_fruit");
        l.discount = 1.25;
        l.listPrice = 13.0;
        l.unitCost = 9.1234567;
        l.costBasisUnitPrice = 12.49;
        l.imageUrl = QStringLiteral("https://img.example/p2.jpg");
        l.packOfId = QStringLiteral("p_2_single");
        l.packQty = 12;
        out.push_back({"weighed with every optional", l});
    }
    {
        CartLine l = plain(QStringLiteral("svc_l"), QStringLiteral("svc_fee_topup"), 10, 1);
        l.vatExempt = true;
        l.serviceVatAmount = 0.65;
        out.push_back({"counter-service fee", l});
    }
    {
        // Price, quantity and discount are all below zero, so an encoding that assumes unsigned
        // amounts would fail here.
        CartLine l = plain(QStringLiteral("ret"), QStringLiteral("p_1"), -35, -1);
        l.discount = -0.01;
        out.push_back({"credit-note negatives", l});
    }
    {
        // Minus zero equals zero under ==, so only the bit comparison can see a lost sign; one
        // third cannot be written as a short decimal.
        CartLine l = plain(QStringLiteral("บรรทัด-๑"), QString(), 1.0 / 3.0, -0.0);
        l.name = QString();
        l.unit = QString();
        l.barcode = QString();  // present but empty
        // Qt compares null and empty strings as equal, so for these two fields the test proves
        // that the optional stays set, not which kind of empty it holds.
        l.categoryId = QStringLiteral("");
        out.push_back({"Thai line id, empty texts, thirds and minus zero", l});
    }
    {
        // The literal is one more than 2 to the 53rd, which a double cannot hold, so it is already
        // rounded before it is stored. The test asks only that the rounded value comes back with
        // the same bits.
        CartLine l = plain(QStringLiteral("big"), QStringLiteral("p_big"), 9007199254740993.0,
                           std::numeric_limits<double>::quiet_NaN());
        l.unitCost = std::numeric_limits<double>::infinity();
        l.listPrice = 1e300;
        l.discount = 0.1 + 0.2;  // not a whole satang
        out.push_back({"huge, non-finite and inexact numbers", l});
    }
    {
        CartLine l = plain(QStringLiteral("emoji"), QStringLiteral("p_\u00e9"), 99.99, 1);
        l.name = QStringLiteral("ชาเขียว 🍵");
        // A text this long checks that lengths well past one byte survive.
        l.imageUrl = QString(3000, QLatin1Char('x'));
        out.push_back({"Latin-1 id, emoji name, long address", l});
    }
    return out;
}

}  // namespace

TEST(SaleLines, EveryShapeReadsBackFieldForField) {
    const std::vector<Shape> all = shapes();
    QList<CartLine> list;
    for (const Shape& s : all) {
        SCOPED_TRACE(s.name);
        // Each shape is stored alone first, so a failure that appears only in the combined list
        // points to how lines are placed one after another.
        const SaleLines one{s.line};
        ASSERT_EQ(one.size(), 1);
        expectSameLine(one.at(0), s.line);
        list.append(s.line);
    }
    const SaleLines lines(list);
    ASSERT_EQ(lines.size(), qsizetype(all.size()));
    qsizetype i = 0;
    for (const CartLine& l : lines) {
        // The trace must read i before the next statement moves it on, or a failure would carry
        // the name of the following shape.
        SCOPED_TRACE(all[size_t(i)].name);
        expectSameLine(l, all[size_t(i++)].line);
    }
    expectSameLine(lines.first(), all.front().line);
    expectSameLine(lines.last(), all.back().line);
    const QList<CartLine> back = lines.toList();
    ASSERT_EQ(back.size(), list.size());
    for (qsizetype k = 0; k < back.size(); ++k) expectSameLine(back[k], list[k]);
    // Far smaller than the lines themselves.
    EXPECT_LT(SaleLines(QList<CartLine>(10, all.front().line)).encodedSize(),
              10 * qsizetype(sizeof(CartLine)) / 3);
}

TEST(SaleLines, BuildingEditingAndComparing) {
    SaleLines lines;
    EXPECT_TRUE(lines.isEmpty());
    EXPECT_EQ(lines.begin(), lines.end());
    lines.append(plain(QStringLiteral("a"), QStringLiteral("p_1"), 10, 1));
    lines.append(plain(QStringLiteral("b"), QStringLiteral("svc_topup"), 20, 1));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1].lineId, QStringLiteral("b"));
    EXPECT_EQ(lines.end() - lines.begin(), 2);
    // One svc_ product among the lines is enough; the list holding just the p_1 line answers no.
    EXPECT_TRUE(lines.hasShopService());
    EXPECT_FALSE(SaleLines{lines[0]}.hasShopService());

    const SaleLines copy = lines;  // shares the block
    // Lines are changed by decoding to a list, editing it and assigning it back. The assignment
    // must give lines its own data and leave the copy at quantity 1.
    QList<CartLine> edited = lines.toList();
    edited[0].qty = 3;
    lines = edited;
    EXPECT_EQ(copy[0].qty, 1);
    EXPECT_EQ(lines[0].qty, 3);
    EXPECT_FALSE(copy == lines);
    lines = copy.toList();
    EXPECT_TRUE(copy == lines);
    // Editing the second line must leave the first as it was, though both sit in one encoded
    // block.
    editLine(lines, 1, [&](CartLine& l) { l.qty = 4; });
    EXPECT_EQ(lines[1].qty, 4);
    EXPECT_EQ(lines[0].qty, 1);
    lines.removeAt(0);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].lineId, QStringLiteral("b"));
    lines.clear();
    EXPECT_EQ(lines.size(), 0);
}

// The iterator hands out a line it holds itself: one that claimed more than
// one pass let a reverse walk read the line of a copy already gone.
TEST(SaleLines, IteratorIsOnePassAndReadsEveryLine) {
    using It = SaleLines::const_iterator;
    // Both the C++20 concepts and the older iterator tag are checked, because algorithms may
    // choose their method by either one.
    EXPECT_TRUE(std::input_iterator<It>);
    EXPECT_FALSE(std::forward_iterator<It>);
    EXPECT_FALSE(std::bidirectional_iterator<It>);
    EXPECT_TRUE(
        (std::is_same_v<std::iterator_traits<It>::iterator_category, std::input_iterator_tag>));

    const SaleLines lines{plain(QStringLiteral("a"), QStringLiteral("p_1"), 10, 1),
                          plain(QStringLiteral("b"), QStringLiteral("p_2"), 20, 2),
                          plain(QStringLiteral("c"), QStringLiteral("p_3"), 30, 3)};
    QStringList seen;
    for (const CartLine& l : lines) seen.append(l.lineId);
    EXPECT_EQ(seen, QStringList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    // A single forward pass is all find_if needs. The iterator it returns carries its own decoded
    // line, so found can still be read after the search.
    const auto found =
        std::find_if(lines.begin(), lines.end(), [](const CartLine& l) { return l.qty == 2; });
    ASSERT_NE(found, lines.end());
    EXPECT_EQ(found->lineId, QStringLiteral("b"));
    EXPECT_EQ(found - lines.begin(), 1);
}

TEST(SaleLines, SaleJsonKeepsItsLines) {
    Sale s;
    s.id = QStringLiteral("s1");
    s.storeId = QStringLiteral("0812345678");
    s.soldBy = QStringLiteral("แอน");
    s.createdAt = platform::DateTime::local(2026, 12, 14, 10, 0, 0, 0);
    QList<CartLine> list;
    // JSON has no NaN or infinity, so the shape with a NaN quantity and infinite cost is left out;
    // the other six go through.
    for (const Shape& sh : shapes())
        if (std::isfinite(sh.line.qty) && std::isfinite(sh.line.unitCost)) list.append(sh.line);
    s.lines = list;
    const Sale back = Sale::fromJson(s.toJson());
    ASSERT_EQ(back.lines.size(), s.lines.size());
    for (qsizetype i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(back.lines[i] == list[i]);
        // Compared separately because line equality ignores the barcode, and an empty barcode must
        // not turn into a missing one.
        EXPECT_EQ(back.lines[i].barcode, list[i].barcode);
    }
    EXPECT_EQ(platform::jsonDump(back.toJson()), platform::jsonDump(s.toJson()));
}

// Decodes on the workers build lines while the loop reads others.
TEST(SaleLines, ManyThreadsBuildAndReadAtOnce) {
    std::vector<std::thread> threads;
    // Each thread writes only its own slot and the vector is never resized, so the counts need no
    // lock.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            // Product ids repeat every 300 rounds and differ per thread, while p_shared is used by
            // all four. This mixes texts seen before with new ones while other threads do the
            // same.
            for (int i = 0; i < 2000; ++i) {
                const QString product = QStringLiteral("p_%1_%2").arg(t).arg(i % 300);
                const SaleLines lines{plain(QString::number(i), product, i, 1),
                                      plain(QStringLiteral("x"), QStringLiteral("p_shared"), 1, 1)};
                if (lines[0].productId != product || lines[1].productId != u"p_shared" ||
                    lines[0].unitPrice != i)
                    ++wrong[size_t(t)];
            }
        });
    // All threads must be joined before the counts are read, and before wrong, which they hold by
    // reference, goes away.
    for (auto& th : threads) th.join();
    for (int w : wrong) EXPECT_EQ(w, 0);
}
