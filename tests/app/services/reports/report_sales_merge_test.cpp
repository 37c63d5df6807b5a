#include "app/services/reports/report_sales_merge.h"

#include <gtest/gtest.h>

#include <ctime>

#include "app/core/report_period.h"
#include "app/services/sync/sale_history_rows.h"

namespace korvanta {
namespace {

using platform::DateTime;

const QString kShop = QStringLiteral("0812345678");
const QString kOther = QStringLiteral("0898765432");

Sale sale(const char* id, DateTime at, const QString& store = kShop) {
    Sale s;
    s.id = QString::fromLatin1(id);
    s.receiptNo = QStringLiteral("R-") + s.id;
    s.storeId = store;
    s.createdAt = at;
    s.total = s.subtotal = 100;
    return s;
}

// One shop's cloud copies and device rows; each id shows one rule.
struct Fixture {
    QList<Sale> cloud;
    QList<SaleRef> device;
    QSet<QString> memberPending;

    Fixture() {
        const DateTime t = DateTime::utcOf(2026, 3, 10, 3, 0);
        auto local = [&](Sale s, bool synced) {
            s.cloudSynced = synced;
            device.append(makeSaleRef(std::move(s)));
        };
        // Only on this device.
        local(sale("deviceOnly", t.addSecs(60)), false);
        // Uploaded and identical: the cloud copy, told apart by its seller.
        Sale same = sale("same", t.addSecs(120));
        Sale sameCloud = same;
        sameCloud.soldBy = QStringLiteral("cloud");
        cloud.append(sameCloud);
        local(same, true);
        // Voided here after upload, the cloud copy still active.
        Sale voided = sale("voided", t.addSecs(180));
        cloud.append(voided);
        voided.status = SaleStatus::voided;
        local(voided, true);
        // The cloud holds a refund the device has not seen.
        Sale refunded = sale("refunded", t.addSecs(240));
        local(refunded, true);
        refunded.refundDocumentIds = {QStringLiteral("CN-1")};
        cloud.append(refunded);
        // A member change not merged back yet.
        Sale member = sale("member", t.addSecs(300));
        cloud.append(member);
        member.memberId = QStringLiteral("mem_2");
        local(member, true);
        memberPending.insert(member.id);
        // Another shop's rows, on the cloud list and on the device.
        cloud.append(sale("otherCloud", t, kOther));
        local(sale("otherLocal", t, kOther), false);
        // Cloud only.
        cloud.append(sale("cloudOnly", t.addSecs(-60)));
    }

    SaleList merge(const ReportSaleTimeFilter& filter = {}, QString store = kShop) const {
        return mergeReportSales(cloud, device, store, filter, memberPending);
    }
};

const Sale* find(const SaleList& list, const char* id) {
    for (const Sale& s : list)
        if (s.id == QLatin1String(id)) return &s;
    return nullptr;
}

TEST(MergeReportSales, PicksTheCopyThatHoldsEveryChange) {
    const Fixture f;
    const SaleList merged = f.merge();
    QStringList ids;
    for (const Sale& s : merged) ids.append(s.id);
    // Newest first; another shop's sales never listed.
    EXPECT_EQ(ids,
              (QStringList{"member", "refunded", "voided", "same", "deviceOnly", "cloudOnly"}));

    EXPECT_EQ(find(merged, "same")->soldBy, QStringLiteral("cloud"));
    EXPECT_EQ(find(merged, "voided")->status, SaleStatus::voided);
    EXPECT_EQ(find(merged, "refunded")->refundDocumentIds.size(), 1);
    EXPECT_EQ(find(merged, "member")->memberId, QStringLiteral("mem_2"));

    // Once merged back, the member's cloud copy counts again.
    Fixture caughtUp;
    caughtUp.memberPending.clear();
    EXPECT_FALSE(find(caughtUp.merge(), "member")->memberId.has_value());
}

TEST(MergeReportSales, SignedOutOrLocalChangesOfAnUnsyncedRowGiveTheLocalCopy) {
    Fixture f;
    EXPECT_TRUE(f.merge({}, QString()).isEmpty());
    // Store ids compare exactly: a differently written id is another shop.
    EXPECT_TRUE(f.merge({}, QStringLiteral("081-234-5678")).isEmpty());

    Sale notUploaded = sale("same", DateTime::utcOf(2026, 3, 10, 3, 2));
    f.device.append(makeSaleRef(notUploaded));
    EXPECT_TRUE(find(f.merge(), "same")->soldBy.isEmpty());
}

// Bills of one moment, and an id listed twice on one side: the order and
// the copy taken stay the same however the merge walks its inputs.
TEST(MergeReportSales, SameMomentsAndRepeatedIds) {
    const DateTime t = DateTime::utcOf(2026, 3, 10, 3, 0);
    auto from = [](Sale s, const char* seller, bool synced) {
        s.soldBy = QString::fromLatin1(seller);
        s.cloudSynced = synced;
        return s;
    };
    struct Case {
        const char* name;
        QList<Sale> cloud;
        QList<Sale> device;
        QStringList picks;  // id:seller, in the merged order
    };
    const Case cases[] = {
        {"one moment: by id",
         {from(sale("b", t), "cloud", true), from(sale("c", t), "cloud", true)},
         {from(sale("a", t), "till", false), from(sale("d", t.addSecs(-1)), "till", false)},
         {"a:till", "b:cloud", "c:cloud", "d:till"}},
        {"twice on the cloud: the later copy",
         {from(sale("x", t), "first", true), from(sale("x", t), "second", true)},
         {},
         {"x:second"}},
        {"twice on the device, not uploaded: the later row",
         {from(sale("x", t), "cloud", true)},
         {from(sale("x", t), "first", false), from(sale("x", t.addSecs(5)), "second", false)},
         {"x:second"}},
        {"an uploaded row after a local one keeps the local one",
         {from(sale("x", t), "cloud", true)},
         {from(sale("x", t), "local", false), from(sale("x", t), "uploaded", true)},
         {"x:local"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<SaleRef> device;
        for (const Sale& s : c.device) device.append(makeSaleRef(s));
        QStringList picks;
        for (const Sale& s : mergeReportSales(c.cloud, device, kShop, {}, {}))
            picks.append(s.id + u':' + s.soldBy);
        EXPECT_EQ(picks, c.picks);
    }
}

// A cloud list, newest first, whose every copy holds: the answer is that
// list itself, shared; any other pick makes a list of its own, whose
// entries are the inputs' own sales: the cloud's entry or the device row's
// decoded sale, never a copy.
TEST(MergeReportSales, AnswersShareTheirInputsSales) {
    const DateTime t = DateTime::utcOf(2026, 3, 10, 3, 0);
    SaleList cloud;
    QList<SaleRef> device;
    for (const char* id : {"c", "b", "a"}) {
        Sale s = sale(id, t.addSecs(-60 * qint64(cloud.size())));
        s.cloudSynced = true;
        cloud.append(s);
        device.append(makeSaleRef(s));
    }
    const SaleList shared = mergeReportSales(cloud, device, kShop, {}, {});
    EXPECT_EQ(shared.entries().constData(), cloud.entries().constData());

    SaleList oldestFirst;
    for (qsizetype i = cloud.size() - 1; i >= 0; --i) oldestFirst.append(cloud.ptrAt(i));
    const SaleList sorted = mergeReportSales(oldestFirst, device, kShop, {}, {});
    EXPECT_NE(sorted.entries().constData(), oldestFirst.entries().constData());
    ASSERT_EQ(sorted.size(), 3);
    EXPECT_EQ(sorted.first().id, QStringLiteral("c"));
    EXPECT_EQ(&sorted.first(), &cloud.first());

    Sale local = sale("b", t.addSecs(-60));
    local.soldBy = QStringLiteral("till");
    device.append(makeSaleRef(local));  // not uploaded: the device's copy
    const SaleList picked = mergeReportSales(cloud, device, kShop, {}, {});
    EXPECT_NE(picked.entries().constData(), cloud.entries().constData());
    ASSERT_EQ(picked.size(), 3);
    EXPECT_EQ(picked.at(1).soldBy, QStringLiteral("till"));
    EXPECT_EQ(&picked.at(1), &device.last()->sale());
    EXPECT_EQ(&picked.at(0), &cloud.at(0));

    // The entry keeps the row's record alive once the history lets it go.
    std::weak_ptr<const SaleRecord> row = device.last();
    device.removeLast();
    EXPECT_FALSE(row.expired());
    EXPECT_EQ(picked.at(1).soldBy, QStringLiteral("till"));
}

// Device rows filtered on shop days, whatever the process zone.
TEST(MergeReportSales, PeriodFilterReadsShopDays) {
    for (const char* zone : {"Asia/Bangkok", "America/New_York"}) {
        SCOPED_TRACE(zone);
        const QByteArray saved = qgetenv("TZ");
        qputenv("TZ", zone);
        tzset();
        Fixture f;
        f.cloud.clear();
        f.device.clear();
        // 23:30 UTC on 31 January is 1 February in the shop.
        f.device.append(
            makeSaleRef(sale("lateJan", DateTime::utcOf(2026, 1, 31, 23, 30).toLocal())));
        f.device.append(makeSaleRef(sale("beforeFive", DateTime::utcOf(2026, 1, 31, 16, 59, 59))));
        f.device.append(makeSaleRef(sale("atFive", DateTime::utcOf(2026, 1, 31, 17, 0))));
        const ReportPeriod feb = ReportPeriod::month(QDate(2026, 2, 1));
        const auto inFeb = [&](const Sale& s) { return feb.contains(s.createdAt); };
        QStringList ids;
        for (const Sale& s : f.merge(inFeb)) ids.append(s.id);
        EXPECT_EQ(ids, (QStringList{"lateJan", "atFive"}));
        qputenv("TZ", saved);
        tzset();
    }
}

}  // namespace
}  // namespace korvanta
