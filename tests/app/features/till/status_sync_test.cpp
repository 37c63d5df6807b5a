// The till's manual sync run over fake hooks on virtual time: the local-only
// shops, the start and result notices, the completion rule with the bills
// left, attestation, step time-outs, the guards against a second run and a
// page that went away, and the phase it leaves; and the bill step.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStringList>

#include "app/core/cloud_bootstrap.h"
#include "app/core/providers/app_cells.h"
#include "app/core/ui/pos_notice.h"
#include "app/features/till/status/till_manual_sync.h"
#include "app/features/till/status/till_status_header.h"
#include "app/features/till/status/till_sync_cells.h"
#include "app/features/till/status/till_sync_dialog.h"
#include "app/services/sync/shop_cloud_sync.h"
#include "platform/errors/errors.h"
#include "support/engine_fixture.h"
#include "support/widget_shot.h"

namespace korvanta {
namespace {

using testing::EngineFixture;

// Drives the manual sync run with a scripted till instead of real services. FakeTill turns its
// fields into hooks, plays a plan of passing, failing, hanging or slow steps, and records notices,
// details and counters. The fixture runs the sync on virtual time and reads the phase cell it
// leaves behind. The bill step goes through the real runTillBillStep over fake uploads, so marking
// a bill in the fake's sales lowers the count the run sees at its end. Later tests cover the
// button, the detail dialog, the bill step alone and one default step.
const QString kSyncStore = QStringLiteral("0812345678");

// With the defaults the bill counts as waiting. One that is already synced, or sold by "demo", is
// not sent.
Sale bill(const QString& id, bool synced = false, const QString& soldBy = QStringLiteral("owner")) {
    Sale s;
    s.id = id;
    s.storeId = kSyncStore;
    s.soldBy = soldBy;
    s.cloudSynced = synced;
    return s;
}

// Ten labels, in the order the steps are handed to the run. The plan is keyed by these texts, so a
// misspelt key would leave its step passing.
const QStringList kLabels{QStringLiteral("โปรโมชั่น"),  QStringLiteral("ภาษีซื้อ"),
                          QStringLiteral("ค่าใช้จ่าย"),  QStringLiteral("ลำดับหมวดหมู่"),
                          QStringLiteral("ลำดับสินค้า"), QStringLiteral("บิล"),
                          QStringLiteral("สมาชิก"),    QStringLiteral("พนักงาน"),
                          QStringLiteral("ข้อมูลร้าน"),  QStringLiteral("สินค้า")};

// A till with its sales, a step plan and a record of what the run did.
struct FakeTill {
    QList<Sale> sales;
    bool deviceOnly = false;
    bool demo = false;
    bool attestation = true;
    bool shown = true;
    QString storeId = kSyncStore;
    int flushes = 0;
    int centralSyncs = 0;
    int stepsRun = 0;
    int touches = 0;
    QStringList notices;
    QStringList details;
    // Label -> how the step ends: "" ok, a text fails with it, "hang" never
    // ends until released, "delay:<ms>" ends after that long.
    QMap<QString, QString> plan;
    // Runs inside the "บิล" step after the upload (a bill rung up meanwhile).
    std::function<void()> duringRun;
    int written = -1;  // bills the upload writes; -1 all
    // One completer serves all the hanging steps; TearDown releases it.
    std::shared_ptr<platform::Completer<void>> hung = std::make_shared<platform::Completer<void>>();
    bool failPending = false;

    // The hooks point back into this object, so it must outlive the run they are given to. Changes
    // made to its fields during a run take effect at the next hook call.
    TillSyncHooks hooks(platform::EngineContext& ctx) {
        TillSyncHooks h;
        h.isDeviceOnly = [this](QString) -> QCoro::Task<bool> { co_return deviceOnly; };
        h.isDemo = [this](QString) { return demo; };
        h.flushPersist = [this]() -> QCoro::Task<void> {
            ++flushes;
            co_return;
        };
        h.shopSales = [this](QString) { return sales; };
        h.pendingAllShops = [this]() -> QCoro::Task<int> {
            // Counted afresh from the sales at each call, so bills marked by the upload drop out
            // and bills added meanwhile are included.
            co_return int(tillPendingBills(sales).size());
        };
        h.ensureAttestation = [this]() -> QCoro::Task<bool> { co_return attestation; };
        // The status text carries a link on purpose; a later test checks that the detail does not
        // show it.
        h.attestationStatus = [this] {
            return AttestationStatus{
                attestation,
                attestation ? QStringLiteral("device_check") : QStringLiteral("failed"),
                QStringLiteral("token from https://cloud.example/x")};
        };
        platform::EngineContext* c = &ctx;
        h.steps = [this, c](std::shared_ptr<TillSyncRun> run) {
            QList<ManualSyncStep> steps;
            for (const QString& label : kLabels) {
                if (label == QStringLiteral("บิล")) {
                    steps.append({label, [this, run] { return billStep(run); }});
                    continue;
                }
                // The plan is looked up when the step starts. A label without an entry yields an
                // empty text, which means the step passes.
                steps.append({label, [this, c, label] { return step(c, plan.value(label)); }});
            }
            return steps;
        };
        h.touchCatalog = [this] { ++touches; };
        h.applyCachedImages = []() -> QCoro::Task<void> { co_return; };
        h.startCentralImageSync = [this] { ++centralSyncs; };
        h.showNotice = [this](const PosSnackBar& n) { notices.append(n.text); };
        h.hideNotice = [] {};
        h.pageShown = [this] { return shown; };
        h.currentStoreId = [this] { return storeId; };
        h.showDetail = [this](QString detail) -> QCoro::Task<void> {
            details.append(detail);
            co_return;
        };
        return h;
    }

    // The instruction is taken by value because the coroutine may suspend. For "delay:30000" the
    // text after the sixth character gives 30000 ms; any text that is neither "hang" nor a delay
    // becomes the error message.
    QCoro::Task<void> step(platform::EngineContext* c, QString how) {
        ++stepsRun;
        if (how == QStringLiteral("hang")) {
            co_await hung->future();
        } else if (how.startsWith(QStringLiteral("delay:"))) {
            co_await platform::delay(c->timers(), how.mid(6).toLongLong());
        } else if (!how.isEmpty()) {
            throw platform::StateError(how);
        }
    }

    // Only the cloud side is faked here; the rule for what counts as a complete upload is the real
    // step's.
    QCoro::Task<void> billStep(std::shared_ptr<TillSyncRun> run) {
        ++stepsRun;
        TillBillStepHooks b;
        b.pushManyIds = [this](QList<Sale> sent) -> QCoro::Task<QStringList> {
            QStringList ids;
            for (const Sale& s : sent)
                if (written < 0 || ids.size() < written) ids.append(s.id);
            co_return ids;
        };
        b.markSyncedMany = [this](QStringList ids, QString, QList<Sale>) -> QCoro::Task<void> {
            for (Sale& s : sales)
                if (ids.contains(s.id)) s.cloudSynced = true;
            // Called after the marking loop, so a bill added here stays unmarked and is still
            // waiting when the run counts what is left.
            if (duringRun) duringRun();
            co_return;
        };
        b.pullFromCloud = [](QString) -> QCoro::Task<void> { co_return; };
        co_await runTillBillStep(std::move(b), std::move(run));
    }
};

class TillManualSyncTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Steps past their limit still run: let them end.
        till.hung->complete();
        // A step given 121 s against a limit of 120 s has 1 s left after the run gave up on it; 5
        // s of virtual time covers that.
        fx.time.advance(5000);
        fx.settle();
    }

    // The argument is handed to the fixture's loop; the time-out test passes 1000, as its limits
    // reach two minutes.
    void run(qint64 stepMs = 10) {
        fx.run(runTillManualSync(*fx.ctx, till.hooks(*fx.ctx)), stepMs);
    }
    TillSyncUi ui() { return fx.ctx->providers().read(tillSyncUiProvider); }

    EngineFixture fx;
    FakeTill till;
};

TEST_F(TillManualSyncTest, LocalOnlyShopsFlushAndSayWhyWithoutTouchingThePhase) {
    struct Case {
        bool deviceOnly, demo;
        const char* notice;
    };
    for (const Case& c : {Case{true, false, "ร้านนี้ใช้บนเครื่องนี้ ข้อมูลยังไม่เชื่อมคลาวด์หรือเครื่องอื่น"},
                          Case{false, true, "โหมดเดโม่ · บันทึกข้อมูลในเครื่องนี้ ไม่ส่งข้อมูลทดลองขึ้นคลาวด์"}}) {
        FakeTill t;
        t.deviceOnly = c.deviceOnly;
        t.demo = c.demo;
        t.sales = {bill("a")};
        // Starts from error, a phase that a completed run would have replaced, so finding it again
        // shows the cell was left alone.
        fx.ctx->providers().set(tillSyncUiProvider, TillSyncUi{TillSyncPhase::error, {}});
        fx.run(runTillManualSync(*fx.ctx, t.hooks(*fx.ctx)));
        EXPECT_EQ(t.notices, QStringList{QString::fromUtf8(c.notice)});
        EXPECT_EQ(t.flushes, 1);
        // A bill is waiting, but the run ends before its steps; only the flush to local storage
        // takes place.
        EXPECT_EQ(t.stepsRun, 0);
        EXPECT_EQ(ui().phase, TillSyncPhase::error);
    }
}

TEST_F(TillManualSyncTest, CompleteRunsReportSentBillsAndStartTheCentralImageSync) {
    // With no bills waiting, the start notice names what is synced in general, and the result
    // carries no bill count.
    run();
    EXPECT_EQ(till.notices, (QStringList{QStringLiteral("กำลังซิงค์… บิล / ชั้นวาง / ข้อมูลร้าน"),
                                         QStringLiteral("ซิงค์ข้อมูลร้านสำเร็จ")}));
    EXPECT_EQ(till.stepsRun, 10);
    EXPECT_EQ(till.touches, 1);
    EXPECT_EQ(till.centralSyncs, 1);
    EXPECT_EQ(ui().phase, TillSyncPhase::ok);
    ASSERT_TRUE(ui().lastSyncAt.has_value());
    EXPECT_TRUE(till.details.isEmpty());

    // Demo sales and bills already up are not sent.
    till.sales = {bill("a"), bill("b"), bill("c"), bill("d", true),
                  bill("e", false, QStringLiteral("demo"))};
    till.notices.clear();
    run();
    // Of the five bills a, b and c are waiting, so both notices say 3.
    EXPECT_EQ(till.notices, (QStringList{QStringLiteral("กำลังซิงค์ 3 บิลที่รอส่ง…"),
                                         QStringLiteral("ซิงค์ข้อมูลร้านสำเร็จ · ส่ง 3 บิล")}));
}

TEST_F(TillManualSyncTest, BillsLeftMakeTheRunIncompleteAndOpenTheDetail) {
    const platform::DateTime earlier = platform::DateTime::utcOf(2026, 12, 1);
    // An earlier success gives the run a time to keep. The check below expects the phase to become
    // error while that time stays the same.
    fx.ctx->providers().set(tillSyncUiProvider, TillSyncUi{TillSyncPhase::ok, earlier});
    till.sales = {bill("a"), bill("b"), bill("c")};
    // Bills a and b are written and c is not, so the bill step fails and 1 bill remains.
    till.written = 2;
    run();
    ASSERT_EQ(till.notices.size(), 2);
    EXPECT_EQ(till.notices[1], QStringLiteral("ซิงค์ยังไม่ครบ · บิล: บิลยังส่งไม่ครบ · เก็บ 1 บิลไว้ในเครื่อง — "
                                              "ตรวจสถานะแล้วลองใหม่"));
    EXPECT_EQ(ui(), (TillSyncUi{TillSyncPhase::error, earlier}));
    // The central image sync starts only after a complete run.
    EXPECT_EQ(till.centralSyncs, 0);
    ASSERT_EQ(till.details.size(), 1);
    const QStringList lines = till.details[0].split(QLatin1Char('\n'));
    // Five lines: the version, the attestation result, its status text, an empty line, and the
    // same summary as the notice.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], QStringLiteral("รุ่น 1.1.3+811"));
    EXPECT_EQ(lines[1], QStringLiteral("ยืนยันแอป: ผ่าน (device_check)"));
    // The status text came in with a link to this host, which must be gone from what staff can
    // read and copy.
    EXPECT_FALSE(lines[2].contains(QStringLiteral("cloud.example")));
    EXPECT_TRUE(lines[3].isEmpty());
    EXPECT_TRUE(lines[4].startsWith(QStringLiteral("ซิงค์ยังไม่ครบ · บิล: บิลยังส่งไม่ครบ")));

    // Every bill written, but one rung up during the run: still incomplete.
    till.sales = {bill("x")};
    till.written = -1;
    // The upload covers x, and "new" appears afterwards. No step fails, so the notice names no
    // step, but the 1 bill left still makes the run incomplete.
    till.duringRun = [this] { till.sales.append(bill("new")); };
    till.notices.clear();
    run();
    EXPECT_EQ(till.notices.last(),
              QStringLiteral("ซิงค์ยังไม่ครบ · เก็บ 1 บิลไว้ในเครื่อง — ตรวจสถานะแล้วลองใหม่"));
    EXPECT_EQ(ui().phase, TillSyncPhase::error);
}

TEST_F(TillManualSyncTest, AttestationNotReadyRunsNoStep) {
    till.attestation = false;
    run();
    // Attestation comes before the steps; when it is not ready, nothing is sent and its failure is
    // reported like that of a step.
    EXPECT_EQ(till.stepsRun, 0);
    EXPECT_EQ(till.notices.last(),
              QStringLiteral("ซิงค์ยังไม่ครบ · ยืนยันแอป: ยังไม่ผ่านการยืนยันแอป จึงยังไม่เริ่มส่งข้อมูล — "
                             "ตรวจสถานะแล้วลองใหม่"));
    ASSERT_EQ(till.details.size(), 1);
    EXPECT_TRUE(till.details[0].contains(QStringLiteral("ยืนยันแอป: ไม่ผ่าน (failed)")));
}

TEST_F(TillManualSyncTest, FailuresListInTheOrderTheyHappenAndSlowStepsTimeOut) {
    till.plan[QStringLiteral("โปรโมชั่น")] = QStringLiteral("hang");  // past 35 s
    till.plan[QStringLiteral("สมาชิก")] = QStringLiteral("สมาชิกโหลดไม่ได้");
    // Ends after 30 s, inside the limit, so this step must not appear among the failures.
    till.plan[QStringLiteral("พนักงาน")] = QStringLiteral("delay:30000");
    till.plan[QStringLiteral("สินค้า")] = QStringLiteral("delay:121000");  // past 120 s
    run(1000);
    const QString last = till.notices.last();
    const int members = last.indexOf(QStringLiteral("สมาชิก: สมาชิกโหลดไม่ได้"));
    const int promos = last.indexOf(QStringLiteral("โปรโมชั่น: "));
    // The leading separator matters: the product order step's label ends with the same word, and
    // this form matches only the product step itself.
    const int products = last.indexOf(QStringLiteral(" / สินค้า: "));
    ASSERT_GE(members, 0) << qPrintable(last);
    ASSERT_GE(promos, 0) << qPrintable(last);
    ASSERT_GE(products, 0) << qPrintable(last);
    // The promotion step comes first in the list but fails only at its 35 s limit, while the
    // member step fails at once. The report follows the time of failure, so members precede
    // promotions, and products come last at 120 s.
    EXPECT_LT(members, promos);
    EXPECT_LT(promos, products);
    EXPECT_FALSE(last.contains(QStringLiteral("พนักงาน"))) << qPrintable(last);
    EXPECT_EQ(ui().phase, TillSyncPhase::error);
}

TEST_F(TillManualSyncTest, ASecondPressWhileRunningDoesNothing) {
    till.plan[QStringLiteral("โปรโมชั่น")] = QStringLiteral("delay:1000");
    // Left unfinished on purpose; the 1000 ms delay keeps it in the syncing phase while the second
    // press is tried.
    auto first = runTillManualSync(*fx.ctx, till.hooks(*fx.ctx));
    fx.settle();
    EXPECT_EQ(ui().phase, TillSyncPhase::syncing);
    // A separate fake, so anything the second run did would show in its own records and not mix
    // with the first.
    FakeTill second;
    fx.run(runTillManualSync(*fx.ctx, second.hooks(*fx.ctx)));
    EXPECT_TRUE(second.notices.isEmpty());
    EXPECT_EQ(second.stepsRun, 0);
    // The refused press must not have disturbed the first run, which still ends in ok.
    fx.run(std::move(first));
    EXPECT_EQ(ui().phase, TillSyncPhase::ok);
}

TEST_F(TillManualSyncTest, LeavingTheTillDuringARunShowsNothingAndEndsInError) {
    till.plan[QStringLiteral("โปรโมชั่น")] = QStringLiteral("สะดุด");
    till.sales = {bill("a")};
    // The page goes away inside the bill step, after the start notice was shown. The later notice
    // and the detail are both withheld, yet the phase is still set.
    till.duringRun = [this] { till.shown = false; };
    run();
    EXPECT_EQ(till.notices, QStringList{QStringLiteral("กำลังซิงค์ 1 บิลที่รอส่ง…")});
    EXPECT_TRUE(till.details.isEmpty());
    EXPECT_EQ(ui().phase, TillSyncPhase::error);
}

TEST_F(TillManualSyncTest, AnotherShopSignedInMeanwhileGetsNoDetailDialog) {
    till.plan[QStringLiteral("โปรโมชั่น")] = QStringLiteral("สะดุด");
    till.sales = {bill("a")};
    // The page stays visible but the signed-in shop changes. The result notice still appears; the
    // detail, which belongs to the earlier shop, does not.
    till.duringRun = [this] { till.storeId = QStringLiteral("0899999999"); };
    run();
    EXPECT_TRUE(till.details.isEmpty());
    EXPECT_TRUE(till.notices.last().startsWith(QStringLiteral("ซิงค์ยังไม่ครบ")));
}

TEST_F(TillManualSyncTest, AFailureOutsideTheStepsKeepsTheBillsAndEndsInError) {
    for (const bool pending : {false, true}) {
        FakeTill t;
        if (pending) t.sales = {bill("a"), bill("b")};
        t.written = 0;  // the upload writes none, so both stay waiting
        TillSyncHooks h = t.hooks(*fx.ctx);
        // This hook is called by the run itself and not inside a step, so its error takes the path
        // for failures of the whole run.
        h.touchCatalog = [] { throw platform::StateError(QStringLiteral("ดัชนีเสีย")); };
        fx.run(runTillManualSync(*fx.ctx, std::move(h)));
        // The wording depends on the bills left: with 2 waiting it says they are kept on the
        // device, with none it only asks to try again.
        EXPECT_EQ(t.notices.last(), pending
                                        ? QStringLiteral("อินเทอร์เน็ตยังใช้ไม่ได้ — เก็บ 2 บิลไว้ในเครื่อง")
                                        : QStringLiteral("ซิงค์ไม่สำเร็จ — ลองใหม่"));
        EXPECT_EQ(ui().phase, TillSyncPhase::error);
    }
}

using testing::shot;

TEST_F(TillManualSyncTest, TheSyncButtonStartsTheRunAndFollowsThePhase) {
    auto session = std::make_shared<StoreSession>();
    session->storeId = kSyncStore;
    fx.ctx->providers().set(sessionProvider, SessionPtr(session));
    till.plan[QStringLiteral("โปรโมชั่น")] = QStringLiteral("delay:1000");
    QWidget header;
    header.setStyleSheet(QStringLiteral("background: #C62828; color: white;"));
    auto* row = new QHBoxLayout(&header);
    auto* button = new SyncHeaderButton(*fx.ctx, [this] {
        // The click handler cannot wait for the task, so it is detached and goes on as time is
        // moved.
        platform::detach(runTillManualSync(*fx.ctx, till.hooks(*fx.ctx)), QStringLiteral("sync"));
    });
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // Adding the button to the layout makes header its parent, which then deletes it.
    row->addWidget(button);
    header.resize(120, 90);
    fx.settle();
    EXPECT_EQ(button->text(), QStringLiteral("ซิงค์"));
    shot(header, "sync_idle");

    button->click();
    fx.settle();
    EXPECT_EQ(button->text(), QStringLiteral("กำลังซิงค์"));
    // The button is disabled for the length of the run, so a second click cannot reach the
    // handler.
    EXPECT_FALSE(button->isEnabled());
    shot(header, "sync_syncing");

    // Matches the delay of the promotion step, the only one in this plan that takes time.
    fx.time.advance(1000);
    fx.settle();
    EXPECT_EQ(ui().phase, TillSyncPhase::ok);
    EXPECT_EQ(button->text(), QStringLiteral("ซิงค์แล้ว"));
    EXPECT_TRUE(button->toolTip().startsWith(QStringLiteral("ซิงค์แล้ว · ซิงค์ล่าสุด ")));
    shot(header, "sync_ok");

    // The phase is set by hand, without a run, to show that the button follows the cell.
    fx.ctx->providers().set(tillSyncUiProvider, ui().withPhase(TillSyncPhase::error));
    fx.settle();
    EXPECT_EQ(button->text(), QStringLiteral("ซิงค์ไม่ครบ"));
    shot(header, "sync_error");

    TillSyncDetailDialog dialog(tillSyncDetailText(
        true, AttestationStatus{true, QStringLiteral("device_check"), QString()},
        ManualSyncReport{{{QStringLiteral("บิล"), QStringLiteral("บิลยังส่งไม่ครบ")}}}, 1));
    shot(dialog, "sync_detail_dialog");
    // The copy button is found by its text; if none matched, no click would happen and the
    // clipboard check would fail.
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("คัดลอกรายละเอียด")) b->click();
    EXPECT_TRUE(QApplication::clipboard()->text().startsWith(QStringLiteral("รุ่น 1.1.3+811")));
}

TEST(TillBillStep, SendsTheRunsBillsAndPullsOnlyWhenAllWereWritten) {
    EngineFixture fx;
    for (const bool allWritten : {true, false}) {
        auto run = std::make_shared<TillSyncRun>();
        run->storeId = kSyncStore;
        // The step sends the bills stored in the run, so no sales list or till is needed here.
        run->bills = {bill("a"), bill("b")};
        QStringList marked;
        int pulls = 0;
        TillBillStepHooks h;
        h.pushManyIds = [allWritten](QList<Sale>) -> QCoro::Task<QStringList> {
            co_return allWritten ? QStringList{"a", "b"} : QStringList{"b"};
        };
        h.markSyncedMany = [&marked](QStringList ids, QString, QList<Sale>) -> QCoro::Task<void> {
            marked = ids;
            co_return;
        };
        h.pullFromCloud = [&pulls](QString) -> QCoro::Task<void> {
            ++pulls;
            co_return;
        };
        if (allWritten) {
            fx.run(runTillBillStep(h, run));
        } else {
            // Caught by hand because the message matters as well as the type; ADD_FAILURE covers
            // the case where the step returns normally.
            try {
                fx.run(runTillBillStep(h, run));
                ADD_FAILURE() << "expected the step to fail";
            } catch (const platform::StateError& e) {
                EXPECT_EQ(e.message(), QStringLiteral("บิลยังส่งไม่ครบ"));
            }
        }
        // A partial upload still marks what was written. With only b confirmed, b is marked and
        // sentCount is 1 even though the step fails, so b need not be sent again.
        EXPECT_EQ(marked, allWritten ? (QStringList{"a", "b"}) : QStringList{"b"});
        EXPECT_EQ(run->sentCount, allWritten ? 2 : 1);
        // Pulling is skipped after a partial upload and happens once after a full one.
        EXPECT_EQ(pulls, allWritten ? 1 : 0);
    }
}

TEST(TillSyncStepsTest, TheExpenseStepReportsTheExpensePullsFailure) {
    EngineFixture fx;
    auto run = std::make_shared<TillSyncRun>();
    run->storeId = kSyncStore;
    // Takes the default steps, and the fixture has no cloud client, so the expense pull is bound
    // to fail.
    const QList<ManualSyncStep> steps = defaultTillSyncSteps(*fx.ctx, run, [] { return true; });
    const auto step = std::find_if(steps.begin(), steps.end(), [](const ManualSyncStep& s) {
        return s.label == QStringLiteral("ค่าใช้จ่าย");
    });
    // Must stop the test here, since the iterator is dereferenced below.
    ASSERT_NE(step, steps.end());
    try {
        fx.run(step->run());
        ADD_FAILURE() << "a pull without a cloud succeeded";
    } catch (const platform::StateError& e) {
        // The step passes on the pull's own message, so the cause reaches the report unchanged.
        EXPECT_EQ(e.message(), ShopCloudSync::noClientMessage());
    }
}

}  // namespace
}  // namespace korvanta
