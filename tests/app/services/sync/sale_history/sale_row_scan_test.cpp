// Rows read at hydration keep their text and are decoded whole later: the
// head read up front must agree with the full reading, refuse what it
// refuses, and a row damaged deeper inside must leave memory once decoded,
// as it never entered it before.

#include <algorithm>
#include <atomic>
#include <ctime>
#include <thread>
#include <vector>

#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/services/reports/report_sales_merge.h"
#include "platform/errors/errors.h"
#include "sale_history_fixture.h"

using namespace korvanta;
using namespace korvanta::testing;

namespace {

const QString kRows = QString::fromLatin1(kSaleHistoryCollection);

QString errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return platform::errorTypeName(e);
    }
    return QStringLiteral("<none>");
}

QString withMember(QString text, const char* member, const char* value) {
    const QString name = QStringLiteral("\"%1\":").arg(QLatin1String(member));
    const qsizetype at = text.indexOf(name);
    if (at < 0) return text;
    qsizetype end = at + name.size();
    // The value's end (the test sales hold no brackets or quotes in texts).
    if (text[end] == u'"') {
        end = text.indexOf(u'"', end + 1) + 1;
    } else if (text[end] == u'[') {
        for (int depth = 0;; ++end) {
            if (text[end] == u'[') ++depth;
            if (text[end] == u']' && --depth == 0) break;
        }
        ++end;
    } else {
        while (text[end] != u',' && text[end] != u'}') ++end;
    }
    return text.left(at + name.size()) + QLatin1String(value) + text.mid(end);
}

}  // namespace

TEST(SaleRowScan, TheHeadAgreesWithTheFullReading) {
    Sale plain = makeSale(QStringLiteral("P"), kShop, 3);
    Sale flagged = makeSale(QStringLiteral("id \"quoted\" \\ ไทย"), kOtherShop, 1);
    flagged.cloudSynced = flagged.stockApplied = flagged.receiptPrinted = true;
    flagged.status = SaleStatus::voided;
    flagged.receiptNo = QStringLiteral("261214030007");
    flagged.memberName = QStringLiteral("คุณสมชาย");
    Sale unscoped = makeSale(QStringLiteral("U"), QStringLiteral("no-digits"), 0);
    unscoped.soldBy = QStringLiteral("demo");
    const QString spaced =
        QStringLiteral("  ") + platform::jsonDumpPretty(plain.toJson(), 3) + QStringLiteral("\r\n");
    // No receipt number or status: the full reading's defaults.
    QString bare = withMember(jsonOf(plain), "receiptNo", "null");
    bare = withMember(bare, "status", "null");

    for (const QString& text : {jsonOf(plain), jsonOf(flagged), jsonOf(unscoped), spaced, bare}) {
        SCOPED_TRACE(qPrintable(text.left(60)));
        const SaleRef full = parseSaleRow(text);
        const SaleRef lazy = scanSaleRow(text);
        ASSERT_FALSE(lazy->isDecoded());
        EXPECT_TRUE(lazy->readFrom(text));
        const Sale& h = lazy->head();
        const Sale& f = full->sale();
        EXPECT_EQ(lazy->key(), full->key());
        EXPECT_EQ(lazy->shopId(), full->shopId());
        EXPECT_EQ(h.id, f.id);
        EXPECT_EQ(h.receiptNo, f.receiptNo);
        EXPECT_EQ(h.storeId, f.storeId);
        EXPECT_EQ(h.soldBy, f.soldBy);
        EXPECT_EQ(h.createdAt, f.createdAt);
        EXPECT_EQ(h.status, f.status);
        EXPECT_EQ(h.cloudSynced, f.cloudSynced);
        EXPECT_EQ(h.stockApplied, f.stockApplied);
        EXPECT_EQ(h.receiptPrinted, f.receiptPrinted);
        EXPECT_EQ(lazy->json(), full->json());
        EXPECT_TRUE(lazy->isDecoded());
        EXPECT_FALSE(lazy->readFrom(text));  // the text is gone with the decoding
    }
}

// The scan reads the local times of one hour once: every time must come out
// as the full reading has it, also in the hours a zone's offset changes.
TEST(SaleRowScan, TimesReadOncePerHourAgreeWithTheFullReading) {
    const QByteArray saved = qgetenv("TZ");
    const QStringList texts = {
        "2026-12-14T10:00:00.000", "2026-12-14T10:59:59.999", "2026-12-14T10:30:15.123456",
        "2026-12-14T10:30:15.123", "2026-12-14T11:00:00.000", "2026-12-14T10:07:00.500",
        "2026-12-14T10:60:00.000", "2026-12-14T10:07:61.000", "2026-12-14T23:59:59.999",
        "2026-02-30T10:15:00.000", "2026-12-14T10:15:00.000Z", "2026-12-14T10:15:00",
        "2026-12-14 10:15:00.000", "0000-01-01T10:15:00.000", "2026-12-14T1a:15:00.000",
        // Berlin: a gap at 02:00 on 29 March, a repeated hour at 02:00 on 25 October.
        "2026-03-29T01:59:59.999", "2026-03-29T02:30:00.000", "2026-03-29T03:30:00.000",
        "2026-10-25T02:30:00.000", "2026-10-25T02:59:00.000", "2026-10-25T03:10:00.000",
        // St. John's moved its clocks a minute after midnight until 2011.
        "2010-03-14T00:00:30.000", "2010-03-14T00:30:00.000", "2010-11-07T00:00:30.000",
        "2010-11-07T00:30:00.000", "yesterday", ""};
    for (const char* zone : {"Asia/Bangkok", "Europe/Berlin", "America/St_Johns"}) {
        qputenv("TZ", zone);
        tzset();
        SaleDateCache cache;
        for (const QString& text : texts) {
            SCOPED_TRACE(qPrintable(QLatin1String(zone) + u' ' + text));
            EXPECT_EQ(cache.parse(text), platform::DateTime::tryParse(text));
        }
    }
    qputenv("TZ", saved);
    tzset();
}

TEST(SaleRowScan, RowKeysAreToldWithoutWritingThem) {
    const SaleRowKey keys[] = {
        {QStringLiteral("S1"), QStringLiteral("store:0811111111")},
        {QStringLiteral("id \"q\" \\ ไทย"), QStringLiteral("store:0811111111")},
        {QStringLiteral("S1"), QStringLiteral("unscoped:ร้าน")},
        {QString(), QStringLiteral("unscoped:")},
    };
    for (const SaleRowKey& k : keys) {
        SCOPED_TRACE(qPrintable(k.id + u' ' + k.scope));
        const QString text = saleRowKeyText(k);
        EXPECT_TRUE(isSaleRowKeyTextOf(text, k));
        for (const QString& other :
             {text.left(text.size() - 1), text + u' ', QString(text).replace(u',', u' '),
              saleRowKeyText({k.id + u'x', k.scope}), saleRowKeyText({k.scope, k.id}), QString()})
            EXPECT_FALSE(isSaleRowKeyTextOf(other, k)) << qPrintable(other);
    }
}

// The decode fills a read row in place around its head: every member of a
// sale must come through it, by either way of decoding.
TEST(SaleRowScan, EveryMemberComesThroughTheDecode) {
    Sale s = makeSale(QStringLiteral("ALL"), kShop, 2);
    s.discount = 3.5;
    s.vatAmount = 7.25;
    s.change = 1.5;
    PaymentSplit card;
    card.method = PaymentMethod::card;
    card.amount = 20;
    card.label = QStringLiteral("บัตร");
    card.edc = Json::object({{"approval", "123456"}});
    s.payments = {card};
    s.memberId = QStringLiteral("m1");
    s.memberPhone = QStringLiteral("0899999999");
    s.memberName = QStringLiteral("คุณสมชาย");
    s.memberPointsEarned = 4;
    s.memberPointsBalance = 40;
    s.status = SaleStatus::voided;
    s.setCancelReason(QStringLiteral("ลูกค้ายกเลิก"));
    s.setCancelledAt(s.createdAt.addSecs(60));
    s.setBuyerName(QStringLiteral("บริษัท ก จำกัด"));
    s.setBuyerTaxId(QStringLiteral("0105551234567"));
    s.setBuyerAddress(QStringLiteral("99 ถนนสุขุมวิท"));
    s.setBuyerPhone(QStringLiteral("021234567"));
    s.printPromptPayQr = true;
    s.printTransferQr = false;
    s.merchantReceiptQrs = {QStringLiteral("qr-a")};
    s.receiptImageQrChannelIds = {QStringLiteral("ch-1")};
    s.setCourierId(QStringLiteral("c1"));
    s.setCourierName(QStringLiteral("ไรเดอร์"));
    s.setDeliveryCommission(12);
    s.setIssuedCouponCode(QStringLiteral("CPN1"));
    s.setIssuedCouponDiscount(10);
    s.setIssuedCouponExpiresAt(s.createdAt.addSecs(86400));
    s.setIssuedCouponRedeemMin(100);
    s.setRedeemedCouponCode(QStringLiteral("CPN0"));
    auto info = std::make_shared<SaleReturnInfo>();
    info->sourceSaleId = QStringLiteral("SRC");
    info->sourceReceiptNo = QStringLiteral("R-SRC");
    info->reason = QStringLiteral("ชำรุด");
    info->sourceDate = s.createdAt.addSecs(-3600);
    info->creditNetCents = 1250;
    info->restockLineIds = {s.lines.constFirst().lineId};
    s.returnInfo = info;
    s.returnedQuantities = {{s.lines.constFirst().lineId, 1.0}};
    s.refundDocumentIds = {QStringLiteral("CN-1")};
    const QString text = jsonOf(s);
    // Every member is written, so equal texts mean equal sales.
    ASSERT_EQ(jsonOf(parseSaleRow(text)->sale()), text);

    const SaleRef asked = scanSaleRow(text);
    EXPECT_EQ(jsonOf(asked->sale()), text);

    const SaleRef adopted = scanSaleRow(text);
    EXPECT_NE(adopted->adoptDecoded(decodeSaleText(adopted->storedText())), nullptr);
    EXPECT_TRUE(adopted->isDecoded());
    EXPECT_EQ(jsonOf(adopted->sale()), text);
    EXPECT_EQ(&adopted->head(), &adopted->sale());
}

TEST(SaleRowScan, RefusesWhatTheFullReadingRefusesWithTheSameError) {
    const QString good = jsonOf(makeSale(QStringLiteral("G")));
    const QString cases[] = {
        QString(),
        QStringLiteral("not json"),
        QStringLiteral("[1,2]"),
        QStringLiteral("{}"),
        good.left(good.size() - 1),  // cut short
        good + QStringLiteral(" x"),
        good.left(good.size() - 1) + QStringLiteral(",}"),
        withMember(good, "id", "7"),
        withMember(good, "id", "null"),
        withMember(good, "storeId", "true"),
        withMember(good, "soldBy", "[]"),
        withMember(good, "createdAt", "\"yesterday\""),
        withMember(good, "lines", "null"),
        withMember(good, "lines", "\"none\""),
        withMember(good, "total", "\"12\""),
        withMember(good, "subtotal", "null"),
        withMember(good, "status", "3"),
        withMember(good, "cloudSynced", "\"yes\""),
        withMember(good, "receiptNo", "12"),
    };
    for (const QString& text : cases) {
        SCOPED_TRACE(qPrintable(text.left(80)));
        const QString expected = errorOf([&] { parseSaleRow(text); });
        ASSERT_NE(expected, QStringLiteral("<none>"));
        EXPECT_EQ(errorOf([&] { scanSaleRow(text); }), expected);
    }
}

TEST(SaleRowScan, ARowDamagedDeeperInsideLeavesMemoryOnceDecoded) {
    const Sale good = makeSale(QStringLiteral("G"));
    const Sale bad = makeSale(QStringLiteral("B"));
    QString damaged = jsonOf(bad);
    damaged.replace(QStringLiteral("\"lines\":[{"), QStringLiteral("\"lines\":[5,{"));
    ASSERT_NE(damaged, jsonOf(bad));

    // On its own the record keeps what its head holds.
    const SaleRef lazy = scanSaleRow(damaged);
    EXPECT_EQ(lazy->sale().id, QStringLiteral("B"));
    EXPECT_TRUE(lazy->sale().lines.isEmpty());

    QueueEngine a;
    ASSERT_TRUE(a.run(a.rowsView().upsert({
        platform::PreferenceRow{saleRowKeyText(saleKeyOf(good)), jsonOf(good), 0},
        platform::PreferenceRow{saleRowKeyText(saleKeyOf(bad)), damaged, 0},
    })));
    a.hydrate();
    a.pump();
    EXPECT_FALSE(a.q().get(QStringLiteral("B"), kShop));
    ASSERT_TRUE(a.q().get(QStringLiteral("G"), kShop));
    EXPECT_EQ(a.q().get(QStringLiteral("G"), kShop)->lines, good.lines);
    // The stored row is left as it is.
    EXPECT_EQ(a.storedRows().rows.size(), 2);
}

TEST(SaleRowScan, KeysWrittenWithAnEscapeReadAsTheFullReadingReadsThem) {
    const QString good = jsonOf(makeSale(QStringLiteral("E")));
    const auto renamed = [&](const char* from, const char* to) {
        QString t = good;
        const qsizetype at = t.indexOf(QLatin1String(from));
        return at < 0 ? QString() : t.replace(at, qsizetype(qstrlen(from)), QLatin1String(to));
    };
    const QString withStatus =
        good.left(good.size() - 1) + QStringLiteral(",\"st\\u0061tus\":\"voided\"}");
    const struct {
        const char* what;
        QString text;
    } cases[] = {
        {"total", renamed("\"total\":", "\"tot\\u0061l\":")},
        {"status after the plain one", withStatus},
        {"id", renamed("\"id\":", "\"\\u0069d\":")},
        {"lines", renamed("\"lines\":", "\"line\\u0073\":")},
        {"soldBy", renamed("\"soldBy\":", "\"sold\\u0042y\":")},
        {"a key the head does not read", renamed("\"discount\":", "\"disc\\u006funt\":")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.text.isEmpty());
        const QString expected = errorOf([&] { parseSaleRow(c.text); });
        EXPECT_EQ(errorOf([&] { scanSaleRow(c.text); }), expected);
        if (expected != QStringLiteral("<none>")) continue;
        const Sale full = parseSaleRow(c.text)->sale();
        const SaleRef scanned = scanSaleRow(c.text);
        EXPECT_EQ(scanned->head().id, full.id);
        EXPECT_EQ(scanned->head().status, full.status);
        EXPECT_EQ(scanned->head().soldBy, full.soldBy);
        EXPECT_EQ(scanned->sale().total, full.total);
        EXPECT_EQ(scanned->sale().lines, full.lines);
    }
    EXPECT_EQ(scanSaleRow(withStatus)->head().status, SaleStatus::voided);
}

// Until the background decode takes it out of memory, a row whose whole
// text does not read is no sale to any reader, and no upload sends it.
TEST(SaleRowScan, ADamagedRowIsSkippedBeforeItsDecode) {
    const Sale good = makeSale(QStringLiteral("G"));
    const Sale bad = makeSale(QStringLiteral("B"));  // not uploaded, stock not applied
    QString damaged = jsonOf(bad);
    damaged.replace(QStringLiteral("\"lines\":[{"), QStringLiteral("\"lines\":[5,{"));
    const SaleRef lazy = scanSaleRow(damaged);
    ASSERT_FALSE(lazy->isDecoded());
    EXPECT_TRUE(lazy->unreadable());
    EXPECT_FALSE(scanSaleRow(jsonOf(good))->unreadable());
    const SaleList merged = mergeReportSales(
        SaleList(), {scanSaleRow(damaged), scanSaleRow(jsonOf(good))}, kShop, {}, {});
    ASSERT_EQ(merged.size(), 1);
    EXPECT_EQ(merged.at(0).id, QStringLiteral("G"));

    QueueEngine a;
    ASSERT_TRUE(a.run(a.rowsView().upsert({
        platform::PreferenceRow{saleRowKeyText(saleKeyOf(good)), jsonOf(good), 0},
        platform::PreferenceRow{saleRowKeyText(saleKeyOf(bad)), damaged, 0},
    })));
    a.hydrate();
    const auto ids = [](const QList<Sale>& sales) {
        QStringList out;
        for (const Sale& s : sales) out.append(s.id);
        return out;
    };
    const QStringList onlyGood{QStringLiteral("G")};
    EXPECT_FALSE(a.q().get(QStringLiteral("B"), kShop));
    EXPECT_EQ(ids(a.q().all()), onlyGood);
    EXPECT_EQ(ids(a.q().receipts()), onlyGood);
    EXPECT_EQ(ids(a.q().forStore(kShop)), onlyGood);
    EXPECT_EQ(ids(a.q().needingStockApplied()), onlyGood);
    EXPECT_EQ(ids(a.run(a.q().pending())), onlyGood);
    a.pump();
    EXPECT_EQ(ids(a.run(a.q().pending())), onlyGood);
}

TEST(SaleRowScan, ReceiptNumbersFollowTheReadsAlsoByDay) {
    QueueEngine a;
    a.hydrate();
    for (const auto& [id, shop] :
         {std::pair{"A", kShop}, std::pair{"B", kOtherShop}, std::pair{"C", kShop}}) {
        Sale s = makeSale(QString::fromLatin1(id), shop);
        s.receiptNo = QStringLiteral("26121401000") + QString::fromLatin1(id).toLower();
        a.run(a.q().enqueue(s));
    }
    a.run(a.e.kv->write(QLatin1String(AccountDeletionLocalFence::kMarkerPrefix) + kOtherShop,
                        QLatin1String(AccountDeletionLocalFence::kMarkerValue)));
    a.run(a.q().pending());  // loads the fence

    QueueEngine b(a);
    b.hydrate();
    b.run(b.q().pending());
    // A number changed by an edit is found under its new day only.
    Sale moved = b.row(QStringLiteral("C"));
    moved.receiptNo = QStringLiteral("R-261215-0004");
    b.run(b.q().update(moved));
    for (QueueEngine* en : {&a, &b}) {
        QStringList fromReceipts;
        for (const Sale& s : en->q().receipts()) fromReceipts.append(s.receiptNo);
        EXPECT_EQ(en->q().receiptNumbers(), fromReceipts);
        // The shared records themselves, not copies.
        QStringList fromRefs;
        const QList<SaleRef> refs = en->q().receiptRefs();
        for (const SaleRef& r : refs) fromRefs.append(r->head().receiptNo);
        EXPECT_EQ(fromRefs, fromReceipts);
        EXPECT_EQ(en->q().receiptRefs().first().get(), refs.first().get());
        EXPECT_EQ(fromReceipts.size(), 2);
    }
    EXPECT_EQ(a.q().receiptNumbersOfDay(QStringLiteral("261214")),
              (QStringList{"26121401000a", "26121401000c"}));
    EXPECT_EQ(b.q().receiptNumbersOfDay(QStringLiteral("261214")), QStringList{"26121401000a"});
    EXPECT_EQ(b.q().receiptNumbersOfDay(QStringLiteral("261215")), QStringList{"R-261215-0004"});
    EXPECT_TRUE(b.q().receiptNumbersOfDay(QStringLiteral("261213")).isEmpty());
}

// The report merges decode rows on the workers while the till reads them:
// every thread gets the one decoded sale, and the encodings agree.
TEST(SaleRowScan, RowsDecodeOnceWhenThreadsAskAtOnce) {
    QList<SaleRef> rows;
    for (int i = 0; i < 200; ++i) rows.append(scanSaleRow(jsonOf(makeSale(QString::number(i)))));
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < rows.size(); ++i) {
                const SaleRef& row = rows[(i + t * 50) % rows.size()];
                const Sale& a = row->sale();
                if (&a != &row->sale() || row->head().id != a.id || a.lines.size() != 2)
                    ++mismatches;
                if (t % 2 ? row->uploadText().empty() : row->json().isEmpty()) ++mismatches;
            }
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
    for (const SaleRef& row : rows) {
        EXPECT_TRUE(row->isDecoded());
        EXPECT_TRUE(row->storedText().isEmpty());
        EXPECT_EQ(row->json(), jsonOf(row->sale()));
    }
}

TEST(SaleRowScan, AHistoryOfSeveralPagesIsReadInItsOrderAndDecodedWithSharedTexts) {
    QueueEngine a;
    QList<platform::PreferenceRow> rows;
    QList<Sale> stored;
    for (int i = 0; i < 2500; ++i) {
        Sale s = makeSale(QStringLiteral("s%1").arg(i, 4, 10, QChar(u'0')), kShop, 2);
        if (i % 7 == 0) s.memberName = QStringLiteral("คุณสมชาย");
        if (i % 11 == 0) s.status = SaleStatus::voided;
        stored.append(s);
        rows.append(platform::PreferenceRow{saleRowKeyText(saleKeyOf(s)), jsonOf(s), 0});
    }
    // Stored in an order the ids do not have.
    std::reverse(rows.begin(), rows.end());
    ASSERT_TRUE(a.run(a.rowsView().upsert(rows)));
    a.hydrate();
    a.pump();
    const QList<Sale> read = a.q().receipts();
    ASSERT_EQ(read.size(), stored.size());
    for (qsizetype i = 0; i < read.size(); ++i)
        ASSERT_EQ(jsonOf(read[i]), jsonOf(stored[stored.size() - 1 - i])) << i;
    // A product's name is held once for all its sales.
    EXPECT_EQ(read.first().lines[1].name.constData(), read.last().lines[1].name.constData());
    EXPECT_FALSE(read.first().id.isSharedWith(read.last().id));
}

// A page's rows share one block of texts, let go once the page is decoded:
// rows decoded on the loop while the workers decode the same page must all
// read their own text.
TEST(SaleRowScan, RowsAskedWhileTheirPageDecodesReadTheirOwnText) {
    QueueEngine a;
    QList<platform::PreferenceRow> rows;
    for (int i = 0; i < 2500; ++i) {
        const Sale s = makeSale(QStringLiteral("b%1").arg(i, 4, 10, QChar(u'0')), kShop, 1 + i % 3);
        rows.append(platform::PreferenceRow{saleRowKeyText(saleKeyOf(s)), jsonOf(s), 0});
    }
    ASSERT_TRUE(a.run(a.rowsView().upsert(rows)));
    a.hydrate();
    // Not pumped: the background decode is still out.
    QHash<QString, QString> seen;
    for (const SaleRef& row : a.q().receiptRefs()) seen.insert(row->head().id, jsonOf(row->sale()));
    a.pump();
    ASSERT_EQ(seen.size(), rows.size());
    for (const platform::PreferenceRow& row : rows) {
        const Sale s = parseSaleRow(row.text)->sale();
        EXPECT_EQ(seen.value(s.id), row.text) << qPrintable(s.id);
    }
    for (const SaleRef& row : a.q().receiptRefs()) {
        EXPECT_TRUE(row->isDecoded());
        EXPECT_TRUE(row->storedText().isEmpty());
    }
}

// A row the other engine removed before the decode read it again is no
// sale to a reader that still holds its record; the other rows decode.
TEST(SaleRowScan, ARowRemovedBeforeItsDecodeIsNoSale) {
    QueueEngine a;
    QList<platform::PreferenceRow> rows;
    for (int i = 0; i < 2500; ++i) {
        const Sale s = makeSale(QStringLiteral("g%1").arg(i, 4, 10, QChar(u'0')), kShop, 1);
        rows.append(platform::PreferenceRow{saleRowKeyText(saleKeyOf(s)), jsonOf(s), 0});
    }
    ASSERT_TRUE(a.run(a.rowsView().upsert(rows)));
    a.hydrate();
    const QList<SaleRef> refs = a.q().receiptRefs();
    // The last page is read again long after this removal.
    ASSERT_TRUE(a.run(a.rowsView().remove({rows.last().key})));
    a.pump();
    int unreadable = 0;
    for (const SaleRef& row : refs) {
        if (row->head().id == QStringLiteral("g2499")) {
            EXPECT_TRUE(row->unreadable());
            continue;
        }
        unreadable += row->unreadable() ? 1 : 0;
        EXPECT_EQ(row->sale().lines.size(), 1);
    }
    EXPECT_EQ(unreadable, 0);
}

// The decode reads the rows again beside the writer thread, so a write held
// in flight does not hold it up; while one of the queue's own sales is being
// made durable it stands aside, and goes on once the sale is stored.
TEST(SaleRowScan, TheDecodeStandsAsideWhileASaleIsWrittenAndNeedsNoWriter) {
    QueueEngine a;
    QList<platform::PreferenceRow> rows;
    for (int i = 0; i < 2500; ++i) {
        const Sale s = makeSale(QStringLiteral("w%1").arg(i, 4, 10, QChar(u'0')), kShop, 1);
        rows.append(platform::PreferenceRow{saleRowKeyText(saleKeyOf(s)), jsonOf(s), 0});
    }
    ASSERT_TRUE(a.run(a.rowsView().upsert(rows)));
    const auto decoded = [&] {
        int n = 0;
        for (const SaleRef& row : a.q().receiptRefs()) n += row->isDecoded() ? 1 : 0;
        return n;
    };
    a.hydrate();
    a.e.prefs->faults().holdWrites(kRows);
    bool stored = false;
    auto selling = [](MemorySaleQueue& q, bool& done) -> QCoro::Task<void> {
        QCoro::Task<void> storing = q.enqueue(makeSale(QStringLiteral("new")));
        co_await std::move(storing);
        done = true;
    }(a.q(), stored);
    a.pump();
    const int during = decoded();
    EXPECT_LT(during, rows.size());
    a.pump();
    EXPECT_EQ(decoded(), during);
    EXPECT_FALSE(stored);

    a.e.prefs->faults().releaseWrites();
    a.pump();
    ASSERT_TRUE(stored);
    // Another write held: the writer thread is parked, and the decode ends.
    a.e.prefs->faults().holdWrites(QStringLiteral("probe"));
    auto probe = a.e.prefs->setString(QStringLiteral("probe"), QStringLiteral("held"));
    a.pump();
    EXPECT_EQ(decoded(), rows.size() + 1);
    a.e.prefs->faults().releaseWrites();
    EXPECT_TRUE(a.run(std::move(probe)));
}

TEST(SaleRowScan, AReturningBuyersTextsAreKeptOnce) {
    Sale first;
    first.setBuyerName(QStringLiteral("บริษัท ทดสอบ จำกัด"));
    Sale second;
    second.setBuyerName(QStringLiteral("บริษัท ทดสอบ จำกัด"));
    SaleTextPool pool;
    pool.share(first);
    pool.share(second);
    const Sale& a = first;
    const Sale& b = second;
    EXPECT_EQ(a.buyerName()->constData(), b.buyerName()->constData());
    // A copy of a pooled sale shares its whole block of rare fields.
    const Sale copy = first;
    EXPECT_EQ(copy.rareFields.identity(), a.rareFields.identity());
}
