#include "app/domain/models/sale_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace korvanta {
namespace {

using platform::DateTime;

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
