#include "app/domain/models/sale_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "app/domain/models/rare_optional.h"

namespace korvanta {
namespace {

using platform::DateTime;

// Every operation the records use gives what std::optional gives.
TEST(RareOptional, ReadsAndWritesAsAnOptional) {
    using Opt = std::optional<QString>;
    const QString x = QStringLiteral("บริษัท ก");
    const QString y = QStringLiteral("บริษัท ข");
    struct Case {
        const char* name;
        Opt a;
        Opt b;
    };
    const Case cases[] = {
        {"both empty", std::nullopt, std::nullopt},
        {"one empty", x, std::nullopt},
        {"other empty", std::nullopt, x},
        {"equal", x, x},
        {"different", x, y},
        {"empty text is a value", QString(), std::nullopt},
        {"empty text equals empty text", QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RareOptional<QString> a = c.a;
        const RareOptional<QString> b = c.b;
        EXPECT_EQ(a.has_value(), c.a.has_value());
        EXPECT_EQ(bool(a), bool(c.a));
        EXPECT_EQ(a == b, c.a == c.b);
        EXPECT_EQ(a == c.b, c.a == c.b);
        EXPECT_EQ(c.b == a, c.b == c.a);
        EXPECT_EQ(a == std::nullopt, c.a == std::nullopt);
        EXPECT_EQ(a == x, c.a == x);
        EXPECT_EQ(a.value_or(QStringLiteral("-")), c.a.value_or(QStringLiteral("-")));
        EXPECT_EQ(Opt(a), c.a);
        EXPECT_EQ(a.toOptional(), c.a);
    }
    RareOptional<QString> v;
    EXPECT_THROW(v.value(), std::bad_optional_access);
    v = x;
    EXPECT_EQ(*v, x);
    EXPECT_EQ(v->size(), x.size());
    v = std::nullopt;
    EXPECT_FALSE(v);
    v.emplace(y);
    EXPECT_EQ(v.value(), y);
    v.reset();
    EXPECT_FALSE(v.has_value());
}

// Copies share one block; a write through one of them leaves the others.
TEST(RareOptional, CopiesShareUntilOneIsWritten) {
    RareOptional<QString> a = QStringLiteral("สาขา 1");
    RareOptional<QString> b = a;
    EXPECT_EQ(&*std::as_const(a), &*std::as_const(b));
    *b += QStringLiteral(" ใหม่");
    EXPECT_EQ(*a, QStringLiteral("สาขา 1"));
    EXPECT_EQ(*b, QStringLiteral("สาขา 1 ใหม่"));
    RareOptional<QString> c = std::move(b);
    EXPECT_FALSE(b.has_value());  // NOLINT: moved from, as documented
    EXPECT_EQ(*c, QStringLiteral("สาขา 1 ใหม่"));

    // Copies made and dropped on many threads at once free the block once.
    const RareOptional<DateTime> shared = DateTime::utcOf(2026, 12, 1, 3, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&shared] {
            for (int i = 0; i < 20000; ++i) {
                RareOptional<DateTime> mine = shared;
                ASSERT_TRUE(mine.has_value());
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(*shared, DateTime::utcOf(2026, 12, 1, 3, 0));
}

// A reference taken through a non-const access keeps writing to its own
// value only: copies made after it is taken never see those writes.
TEST(RareOptional, AHeldReferenceIsNeverSharedWithLaterCopies) {
    RareOptional<QString> a = QStringLiteral("ก");
    QString& held = *a;
    const RareOptional<QString> copy = a;
    RareOptional<QString> assigned;
    assigned = a;
    held = QStringLiteral("ข");
    EXPECT_EQ(*a, QStringLiteral("ข"));
    EXPECT_EQ(*copy, QStringLiteral("ก"));
    EXPECT_EQ(*assigned, QStringLiteral("ก"));

    // The same for one shared before the reference was taken, and for emplace.
    RareOptional<QString> first = QStringLiteral("ค");
    RareOptional<QString> second = first;
    QString& mine = *second;
    const RareOptional<QString> third = second;
    mine = QStringLiteral("ง");
    EXPECT_EQ(*first, QStringLiteral("ค"));
    EXPECT_EQ(*third, QStringLiteral("ค"));
    RareOptional<QString> placed;
    QString& fresh = placed.emplace(QStringLiteral("จ"));
    const RareOptional<QString> afterPlace = placed;
    fresh = QStringLiteral("ฉ");
    EXPECT_EQ(*afterPlace, QStringLiteral("จ"));
    EXPECT_EQ(*placed, QStringLiteral("ฉ"));
}

Sale saleAt(const char* id, int minutes) {
    Sale s;
    s.id = QString::fromLatin1(id);
    s.createdAt = DateTime::utcOf(2026, 12, 1, 3, 0).addSecs(qint64(minutes) * 60);
    s.total = minutes;
    return s;
}

TEST(SaleList, ReadsAsTheListItHoldsAndSharesItsSales) {
    const QList<Sale> plain = {saleAt("c", 30), saleAt("b", 20), saleAt("a", 10)};
    const SaleList list = plain;
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list, SaleList(plain));
    EXPECT_EQ(list.toList(), plain);
    EXPECT_EQ(list.first().id, QStringLiteral("c"));
    EXPECT_EQ(list.last().id, QStringLiteral("a"));
    QStringList ids;
    for (const Sale& s : list) ids.append(s.id);
    EXPECT_EQ(ids, QStringList({"c", "b", "a"}));

    // Newest first: a binary search over the iterators finds a slice.
    const DateTime cut = DateTime::utcOf(2026, 12, 1, 3, 15);
    const auto end = std::partition_point(
        list.begin(), list.end(), [&](const Sale& s) { return !s.createdAt.isBefore(cut); });
    EXPECT_EQ(end - list.begin(), 2);
    EXPECT_EQ(end->id, QStringLiteral("a"));

    // A slice and a copy hold the very same sales.
    const SaleList tail = list.mid(1);
    ASSERT_EQ(tail.size(), 2);
    EXPECT_EQ(&tail.first(), &list.at(1));
    SaleList more = list;
    more.append(list.ptrAt(0));
    EXPECT_EQ(&more.last(), &list.first());
    EXPECT_EQ(list.size(), 3);
    EXPECT_FALSE(more == list);

    // A list moved in gives up its sales, a shared one is copied.
    QList<Sale> alone = plain;
    alone.detach();
    const SaleList moved(std::move(alone));
    EXPECT_EQ(moved, list);
    QList<Sale> held = plain;
    const SaleList copied(std::move(held));
    EXPECT_EQ(copied, list);
    EXPECT_EQ(plain.size(), 3);
    EXPECT_EQ(plain.first().id, QStringLiteral("c"));
}

}  // namespace
}  // namespace korvanta
