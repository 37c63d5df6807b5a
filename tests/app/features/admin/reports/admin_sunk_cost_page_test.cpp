/*
 * Drives the sunk cost page against an in-memory sale queue, a catalogue and a stock ledger, and
 * checks when it computes, how it groups stock by days since the last sale, and which rows get a
 * picture. Both tests set the clock first, fill the catalogue and the ledger, hydrate the queue
 * and enqueue sales. The page computes only while shown, so its report and rows are read after
 * show() and a settle that lets the result arrive.
 */
#include "app/features/admin/reports/admin_sunk_cost_page.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QLabel>
#include <QPushButton>

#include "app/domain/models/sale.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "app/services/sync/memory_sale_queue.h"
#include "app/services/sync/sale_queue_provider.h"
#include "app/services/sync/stock_ledger.h"
#include "platform/async/workers.h"
#include "support/engine_fixture.h"

namespace korvanta {
namespace {

using platform::DateTime;

// The id doubles as receipt number and line id, so it has to differ between the sales of one test.
// The store id is the one the tests hydrate the queue with.
Sale soldAt(const QString& id, DateTime at, const QString& productId) {
    Sale s;
    s.id = id;
    s.receiptNo = id;
    s.storeId = QStringLiteral("0812345678");
    s.createdAt = at;
    CartLine l;
    l.lineId = id;
    l.productId = productId;
    l.qty = 1;
    s.lines.append(l);
    return s;
}

TEST(AdminSunkCostPage, ComputesOnlyWhileShownAndOncePerChange) {
    testing::EngineFixture fx;
    fx.time.setNow(DateTime::local(2026, 3, 15, 9).toUtc());
    platform::ProviderContainer& cells = fx.ctx->providers();
    Product p;
    p.id = QStringLiteral("p1");
    p.name = QStringLiteral("น้ำดื่ม");
    p.cost = 10;
    cells.read(catalogIndexProvider).replaceAll({p});
    cells.read(stockLedgerProvider).set(QStringLiteral("p1"), 5);
    MemorySaleQueue& queue = cells.read(saleQueueProvider);
    fx.run(queue.hydrate(QStringLiteral("0812345678")));

    AdminSunkCostPage page(*fx.ctx);
    // The sales run from the 10th back to the 6th, so the one enqueued last is the oldest. The
    // page must take the latest sale date, not the latest arrival.
    for (int i = 0; i < 5; ++i)
        fx.run(queue.enqueue(soldAt(QStringLiteral("s%1").arg(i),
                                    DateTime::local(2026, 3, 10 - i, 12), QStringLiteral("p1"))));
    fx.settle();
    EXPECT_EQ(page.computations(), 0u);  // closed: nothing computed

    page.resize(1000, 700);
    page.show();
    fx.settle();
    // Five queued changes cost one computation, made on the first show.
    EXPECT_EQ(page.computations(), 1u);
    ASSERT_NE(page.report(), nullptr);
    // Last sold 5 days ago: "ขายออก 4 - 7 วัน"; bucket 0 is empty at opening.
    EXPECT_EQ(page.selectedBucket(), 0);
    EXPECT_TRUE(page.shownRows().isEmpty());
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("sunk_empty"))->text(),
              QStringLiteral("ไม่มีสินค้าในช่วง ขายออก 1 - 3 วัน\n"
                             "คำนวณจากบิลขายในเครื่อง + สต็อกคงเหลือ"));
    auto* card = page.findChild<QPushButton*>(QStringLiteral("sunk_bucket_1"));
    ASSERT_NE(card, nullptr);
    // 5 in stock at a cost of 10 makes 50, and the only product holds the whole 100 %.
    EXPECT_TRUE(card->text().endsWith(QStringLiteral("ต้นทุนรวม: 50\nสัดส่วน: 100.00%")))
        << card->text().toStdString();
    card->click();
    ASSERT_EQ(page.shownRows().size(), 1);
    // Days are calendar days: noon on the 10th to 9:00 on the 15th is less than five times 24
    // hours, yet it counts as 5.
    EXPECT_EQ(page.shownRows()[0].days, 5);

    // Rebuilds without a change compute nothing more.
    page.hide();
    page.show();
    fx.settle();
    EXPECT_EQ(page.computations(), 1u);
    // Sold about nine hours before the clock's 9:00, but on the previous date, so it counts as 1
    // day ago.
    fx.run(queue.enqueue(soldAt(QStringLiteral("today"), DateTime::local(2026, 3, 14, 23, 59),
                                QStringLiteral("p1"))));
    fx.settle();
    EXPECT_EQ(page.computations(), 2u);
    EXPECT_TRUE(page.shownRows().isEmpty());  // now in bucket 0, bucket 1 shown
    page.selectBucket(0);
    ASSERT_EQ(page.shownRows().size(), 1);
    EXPECT_EQ(page.shownRows()[0].days, 1);
    page.hide();
    fx.settle();
}

TEST(AdminSunkCostPage, ARowShowsTheProductsPictureWhereItHasOne) {
    testing::EngineFixture fx;
    fx.time.setNow(DateTime::local(2026, 3, 15, 9).toUtc());
    platform::ProviderContainer& cells = fx.ctx->providers();
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "JPEG");
    Product shown, plain;
    shown.id = QStringLiteral("p1");
    shown.name = QStringLiteral("มีรูป");
    shown.cost = 10;
    shown.imageUrl =
        QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(jpeg.toBase64());
    plain = shown;
    plain.id = QStringLiteral("p2");
    plain.name = QStringLiteral("ไม่มีรูป");
    plain.imageUrl.reset();
    cells.read(catalogIndexProvider).replaceAll({shown, plain});
    cells.read(stockLedgerProvider).set(QStringLiteral("p1"), 5);
    cells.read(stockLedgerProvider).set(QStringLiteral("p2"), 5);
    MemorySaleQueue& queue = cells.read(saleQueueProvider);
    fx.run(queue.hydrate(QStringLiteral("0812345678")));
    for (const char* id : {"p1", "p2"})
        fx.run(queue.enqueue(soldAt(QString::fromLatin1(id), DateTime::local(2026, 3, 10, 12),
                                    QString::fromLatin1(id))));
    AdminSunkCostPage page(*fx.ctx);
    page.resize(1000, 700);
    page.show();
    fx.settle();
    page.selectBucket(1);
    ASSERT_EQ(page.shownRows().size(), 2);
    auto* view = page.findChild<SlowRowsView*>();
    ASSERT_NE(view, nullptr);
    // Both products have the same cost, stock and sale time, so the test does not assume their
    // order. It looks up the pictured row, and 1 minus that index is the other.
    const int withPicture = page.shownRows()[0].product->id == QLatin1String("p1") ? 0 : 1;
    view->thumbFor(withPicture);
    QImage image;
    // The call above asks for the thumbnail; the image turns up in a later round. The limit of 200
    // rounds turns a picture that never arrives into a failed check instead of a hang.
    for (int i = 0; i < 200 && image.isNull(); ++i) {
        platform::waitForWorkers();  // decoding runs on a worker
        fx.settle();
        image = view->thumbFor(withPicture);
    }
    EXPECT_FALSE(image.isNull());
    EXPECT_TRUE(view->thumbFor(1 - withPicture).isNull());
    page.hide();
    fx.settle();
}

}  // namespace
}  // namespace korvanta
