/*
 * Drives a report sales source through loads whose answers the test holds back, so that its state
 * can be read before, during and after each one. HeldLoader queues one completer per load,
 * answer() and fail() settle the oldest, and turn() lets the resumed code run without moving the
 * clock. Each check therefore follows one order: start a load, settle it, turn, then read state().
 * The last test goes through the provider cells instead, where session, loader and period must be
 * set before the source is read.
 */
#include "app/services/reports/report_sales_source.h"

#include <gtest/gtest.h>

#include <deque>

#include "app/services/reports/report_sales_cells.h"
#include "platform/async/async.h"
#include "support/engine_fixture.h"

namespace korvanta {
namespace {

using platform::Completer;

Sale cloudSale(const char* id) {
    Sale s;
    s.id = QString::fromLatin1(id);
    s.storeId = QStringLiteral("0812345678");
    return s;
}

// A loader whose loads the test answers one by one.
struct HeldLoader {
    // Shared, because copies of the loader live on inside sources and cells while the test works
    // the same queue from here.
    std::shared_ptr<std::deque<Completer<QList<Sale>>>> calls =
        std::make_shared<std::deque<Completer<QList<Sale>>>>();
    ReportSalesLoader loader() {
        auto c = calls;
        return [c](QString) -> QCoro::Task<QList<Sale>> {
            // The queue gets a copy of the completer; completing that copy resumes the wait on
            // this one. The capture is used only before the co_await, so a load resumed later
            // touches nothing but its own frame.
            Completer<QList<Sale>> done;
            c->push_back(done);
            QList<Sale> sales = co_await done;
            co_return sales;
        };
    }
    void answer(QList<Sale> sales) {
        // Needs a pending load, since front() on an empty deque is undefined. The entry is popped
        // before it completes, so a load started by the completion cannot be the one removed.
        auto next = calls->front();
        calls->pop_front();
        next.complete(std::move(sales));
    }
    void fail() {
        auto next = calls->front();
        calls->pop_front();
        next.completeError(platform::StateError(QStringLiteral("คลาวด์ยังไม่พร้อม")));
    }
};

struct ReportSalesSourceTest : ::testing::Test {
    testing::EngineFixture e;
    HeldLoader held;
    void turn() {
        e.time.advance(0);
        e.settle();
    }
    QStringList ids(const ReportSalesSource& s) {
        QStringList out;
        for (const Sale& sale : *s.state().sales) out.append(sale.id);
        return out;
    }
};

TEST_F(ReportSalesSourceTest, StatesThroughLoadsFailuresAndRefreshes) {
    ReportSalesSource source(*e.ctx, QStringLiteral("0812345678"), held.loader());
    // Nothing runs inside the creation; exactly one load on the next turn.
    EXPECT_TRUE(held.calls->empty());
    EXPECT_FALSE(source.state().loading);
    turn();
    ASSERT_EQ(held.calls->size(), 1u);
    EXPECT_TRUE(source.state().loading);

    // A refresh during a load changes nothing.
    e.run(source.refresh());
    EXPECT_EQ(held.calls->size(), 1u);

    held.answer({cloudSale("a")});
    turn();
    EXPECT_FALSE(source.state().loading);
    EXPECT_EQ(ids(source), QStringList{"a"});
    ASSERT_TRUE(source.state().loadedAt);
    const platform::DateTime firstLoad = *source.state().loadedAt;

    // Loading keeps the sales; a failure keeps them and says so.
    e.time.advance(60'000);
    // Detached, not run to its end: the load stays open until fail() below, and loading must be
    // true before the next turn.
    platform::detach(source.refresh(), QStringLiteral("test"));
    EXPECT_TRUE(source.state().loading);
    EXPECT_EQ(ids(source), QStringList{"a"});
    held.fail();
    turn();
    EXPECT_FALSE(source.state().loading);
    EXPECT_EQ(ids(source), QStringList{"a"});
    EXPECT_EQ(source.state().error, ReportSalesSource::loadFailedMessage());
    EXPECT_EQ(*source.state().loadedAt, firstLoad);

    // The next success clears the error.
    platform::detach(source.refresh(), QStringLiteral("test"));
    // The old error is gone as soon as the reload starts, before any answer.
    EXPECT_FALSE(source.state().error);
    held.answer({cloudSale("b"), cloudSale("c")});
    turn();
    EXPECT_EQ(ids(source), (QStringList{"b", "c"}));
    EXPECT_FALSE(source.state().error);
    EXPECT_TRUE(source.state().loadedAt->isAfter(firstLoad));
}

TEST_F(ReportSalesSourceTest, EmptyStoreIdNeverLoadsAndADiscardedSourceNeverPublishes) {
    {
        ReportSalesSource signedOut(*e.ctx, QString(), held.loader());
        turn();
        e.run(signedOut.refresh());
        EXPECT_TRUE(held.calls->empty());
        EXPECT_FALSE(signedOut.state().loading);
    }
    auto source =
        std::make_unique<ReportSalesSource>(*e.ctx, QStringLiteral("0812345678"), held.loader());
    int notified = 0;
    QObject::connect(source.get(), &platform::ChangeNotifier::changed, [&] { ++notified; });
    turn();
    ASSERT_EQ(held.calls->size(), 1u);
    const int beforeDiscard = notified;
    source.reset();
    // The load outlives its source; its late answer must resume without a notification.
    held.answer({cloudSale("late")});
    turn();
    EXPECT_EQ(notified, beforeDiscard);

    // Discarded before its first turn: no load at all.
    auto never =
        std::make_unique<ReportSalesSource>(*e.ctx, QStringLiteral("0812345678"), held.loader());
    never.reset();
    turn();
    // The late answer took the only earlier entry off the queue, so an entry here could come only
    // from the discarded source.
    EXPECT_TRUE(held.calls->empty());
}

TEST_F(ReportSalesSourceTest, APeriodSwitchDuringALoadNeverShowsTheFirstPeriodsSales) {
    platform::ProviderContainer& cells = e.ctx->providers();
    StoreSession session;
    session.storeId = QStringLiteral("0812345678");
    cells.set(sessionProvider, std::make_shared<const StoreSession>(session));
    struct Asked {
        std::optional<QDate> start, endExclusive;
    };
    auto asked = std::make_shared<QList<Asked>>();
    auto loader = held.loader();
    cells.set(reportSalesLoaderProvider,
              ReportSalesRangeLoader([asked, loader](QString id, std::optional<QDate> start,
                                                     std::optional<QDate> end) {
                  // Noted before forwarding, so asked and the held loads are in the same order.
                  asked->append({start, end});
                  return loader(std::move(id));
              }));
    cells.set(reportPeriodProvider, ReportPeriod::month(QDate(2026, 1, 5)));
    cells.read(periodReportSalesSourceProvider);
    turn();
    ASSERT_EQ(held.calls->size(), 1u);
    // 5 January widens to its whole month, with the end day exclusive: 1 January up to, not
    // including, 1 February.
    EXPECT_EQ(asked->at(0).start, QDate(2026, 1, 1));
    EXPECT_EQ(asked->at(0).endExclusive, QDate(2026, 2, 1));

    cells.set(reportPeriodProvider, ReportPeriod::month(QDate(2026, 2, 5)));
    turn();
    ReportSalesSource& february = cells.read(periodReportSalesSourceProvider);
    turn();
    ASSERT_EQ(held.calls->size(), 2u);
    // January answers late; February's own load keeps only its days.
    Sale january = cloudSale("jan");
    january.createdAt = platform::DateTime::utcOf(2026, 1, 20, 3, 0);
    // The front of the queue is still January's load, whose sales must not reach February's
    // source.
    held.answer({january});
    turn();
    EXPECT_TRUE(ids(february).isEmpty());
    Sale lateJan = cloudSale("lateJanIsFeb");
    // Shop days run seven hours ahead of UTC, so 23:30 on 31 January is 06:30 on 1 February,
    // inside the new period.
    lateJan.createdAt = platform::DateTime::utcOf(2026, 1, 31, 23, 30);
    held.answer({january, lateJan});
    turn();
    EXPECT_EQ(ids(cells.read(periodReportSalesSourceProvider)), QStringList{"lateJanIsFeb"});
}

}  // namespace
}  // namespace korvanta
