// printSale end to end on virtual time: each copy's bytes as the printer's
// connection sees them, the drawer pulse, the cut, the pause between copies
// and the devices that print nothing or fail.

#include <gtest/gtest.h>

#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/services/flows/post_pay_pipeline.h"
#include "app/services/print/cash_drawer_service.h"
#include "app/services/print/escpos_receipt_printer.h"
#include "app/services/print/receipt_printer_cell.h"
#include "app/services/print/receipt_printer_factory.h"
#include "app/services/sync/till_runtime/till_runtime_fakes.h"
#include "app/services/sync/till_runtime_cells.h"
#include "platform/errors/errors.h"
#include "receipt_slip_support.h"
#include "support/engine_fixture.h"
#include "support/fake_escpos_printer.h"

namespace korvanta {
namespace {

using testing::decodeEscPos;
using testing::paidSale;
using testing::shop;

// Drawer pulse bytes. Job endings are compared with this followed by the cut, so the tests fix
// both the bytes and their order.
const QByteArray kPulse = QByteArray::fromHex("1b70001919");
const QByteArray kCut = QByteArray::fromHex("1d564200");

// Prints through the real factory and the LAN service, with only the connection replaced. Tests
// change `settings` between prints and read the outcome from `jobs`, which collects each
// connection the service opens in this context.
class ReceiptPrinting : public ::testing::Test {
protected:
    ReceiptPrinting() {
        // The factory is called for a new connection, and each one writes to the same `jobs`. The
        // lambda uses the fixture's members when it runs, so they must live as long as printing
        // can happen.
        LanEscPosService::instance(*f.ctx).setConnectionFactory(
            [this] { return std::make_unique<testing::RecordingPrinterConnection>(jobs, f.time); });
        // Both options are set here so that a job's ending is known: pulse, then cut. Tests that
        // need another ending switch one of them off.
        settings.slipPrinter.openDrawerOnPrint = true;
        settings.slipPrinter.cutAfterPrint = true;
    }

    // Declared first because the printer below is built from its context. Members are destroyed in
    // reverse order, so the printer goes before the engine it uses.
    testing::EngineFixture f;
    std::shared_ptr<testing::RecordedJobs> jobs = std::make_shared<testing::RecordedJobs>();
    ShopSettings settings = shop();
    int reads = 0;
    // The printer gets a callback instead of a copy of the settings, so a change to `settings`
    // reaches the next print. `reads` counts how often it asks.
    std::unique_ptr<ReceiptPrinter> printer = createReceiptPrinter(*f.ctx, [this] {
        ++reads;
        return settings;
    });

    // Drives the print to its end on virtual time, so pauses between copies cost no real waiting.
    // An error from the print leaves through here, which `failure` relies on.
    void print(const Sale& sale, ReceiptPrintOptions options = {}) {
        f.run(printer->printSale(sale, std::move(options)));
    }
    // Turns a failed print into its message and a successful one into an empty string, so one
    // comparison covers both. An exception of another type is not caught and fails the test.
    QString failure(const Sale& sale, ReceiptPrintOptions options = {}) {
        try {
            print(sale, std::move(options));
        } catch (const platform::Error& e) {
            return e.message();
        }
        return QString();
    }
    static bool hasPulse(const QByteArray& job) {
        // Looks at decoded commands instead of searching the raw bytes, because picture data may
        // hold the same byte sequence by chance.
        for (const auto& c : decodeEscPos(job).commands)
            if (c.name == QStringLiteral("ESC p")) return true;
        return false;
    }
};

TEST_F(ReceiptPrinting, TwoCopiesAreTwoJobsAndOnlyTheLastOpensTheDrawer) {
    // Two labels in `documentCopies` ask for two copies, and each copy is expected as its own
    // connection.
    print(paidSale(),
          {.documentCopies = QStringList{QStringLiteral("ต้นฉบับ"), QStringLiteral("สำเนา")}});
    ASSERT_EQ(jobs->bytes.size(), 2);
    EXPECT_EQ(reads, 1);  // the settings are read once per print
    // The gap is measured between the moments the two connections opened on the virtual clock. It
    // is a lower bound, so time spent elsewhere in the job does not break the test.
    EXPECT_GE(jobs->openedAt[1] - jobs->openedAt[0], EscPosReceiptPrinter::kCopyPauseMs);
    for (const QByteArray& job : jobs->bytes) {
        // Each copy must be complete by itself, with its own start bytes and its own cut, because
        // it travels on a separate connection.
        EXPECT_TRUE(job.startsWith(QByteArray::fromHex("1b401b61001b32")));
        EXPECT_TRUE(job.endsWith(kCut));
        EXPECT_TRUE(decodeEscPos(job).onlyKnown);
    }
    EXPECT_FALSE(hasPulse(jobs->bytes[0]));
    EXPECT_TRUE(jobs->bytes[1].endsWith(kPulse + kCut));
    // The ending alone would not reveal a second pulse earlier in the job, so the pulses are
    // counted as well.
    EXPECT_EQ(jobs->bytes[1].count(kPulse), 1);

    // Without the cutter the paper only feeds a little.
    settings.slipPrinter.cutAfterPrint = false;
    // This is the third job in the list, hence `last()`. A single copy is also the last copy, so
    // it still carries the pulse, now followed by the feed bytes instead of the cut.
    print(paidSale());
    EXPECT_TRUE(jobs->bytes.last().endsWith(kPulse + QByteArray::fromHex("1b4a0c")));
}

TEST_F(ReceiptPrinting, TheDrawerStaysShutForVoidsCreditNotesAndTheDemoShop) {
    struct Case {
        const char* name;
        std::function<void(Sale&, ShopSettings&)> change;
    };
    // Each case changes one thing in a setup that would otherwise open the drawer. The demo shop
    // appears twice because the store id on the sale or the one in the settings must be enough by
    // itself.
    const Case cases[] = {
        {"voided", [](Sale& s, ShopSettings&) { s.status = SaleStatus::voided; }},
        {"credit note",
         [](Sale& s, ShopSettings&) { s.returnInfo = std::make_shared<SaleReturnInfo>(); }},
        {"demo sale", [](Sale& s, ShopSettings&) { s.storeId = DemoShop::storeId(); }},
        {"demo settings", [](Sale&, ShopSettings& st) { st.storeId = DemoShop::storeId(); }},
        {"drawer option off",
         [](Sale&, ShopSettings& st) { st.slipPrinter.openDrawerOnPrint = false; }},
    };
    for (const Case& c : cases) {
        Sale sale = paidSale();
        // Starts again from a new shop so that one case's change cannot leak into the next. The
        // drawer option must then be switched on again, or the cases would pass without testing
        // their own reason.
        settings = shop();
        settings.slipPrinter.openDrawerOnPrint = true;
        c.change(sale, settings);
        // Only the bytes are cleared. `openedAt` keeps growing, so its indexes do not match
        // `bytes` in this test.
        jobs->bytes.clear();
        print(sale);
        // The receipt itself must still print in each case; only the pulse is held back.
        ASSERT_EQ(jobs->bytes.size(), 1) << c.name;
        EXPECT_FALSE(hasPulse(jobs->bytes[0])) << c.name;
    }
}

TEST_F(ReceiptPrinting, DevicesThatPrintNothingOrFail) {
    settings.slipPrinter.device.enabled = false;
    // A disabled printer counts as success, so a shop without a slip printer can sell without an
    // error on each receipt.
    EXPECT_EQ(failure(paidSale()), QString());
    // Opening a connection adds an entry even when nothing is sent, so an empty list shows that no
    // connection was opened at all.
    EXPECT_TRUE(jobs->bytes.isEmpty());

    settings.slipPrinter.device.enabled = true;
    // An enabled device with a link that cannot be used here must fail with a message instead of
    // being skipped like a disabled one.
    settings.slipPrinter.device.linkType = PrinterLinkType::bluetooth;
    EXPECT_EQ(failure(paidSale()), QStringLiteral("ยังไม่รองรับบลูทูธในแอปนี้"));
    settings.slipPrinter.device.linkType = PrinterLinkType::usb;
    EXPECT_EQ(failure(paidSale()), QStringLiteral("USB พิมพ์ได้เฉพาะบน Android"));
    EXPECT_TRUE(jobs->bytes.isEmpty());

    // An unusable PromptPay id ends the print before any copy is sent.
    settings.slipPrinter.device.linkType = PrinterLinkType::lan;
    // Two digits are neither a 10-digit phone number nor a 13-digit id. The QR is requested
    // explicitly in the options, so the id has to be valid for this print.
    settings.promptPayId = QStringLiteral("12");
    EXPECT_EQ(failure(paidSale(), {.printPromptPayQr = true}),
              QStringLiteral("กรอกเบอร์พร้อมเพย์ 10 หลัก หรือเลขประจำตัวประชาชน/ภาษี 13 หลัก"));
    EXPECT_TRUE(jobs->bytes.isEmpty());
}

TEST_F(ReceiptPrinting, PortZeroPrintsAndOpensTheDrawerOn9100) {
    PrinterDeviceConfig device = settings.slipPrinter.device;
    device.port = 0;
    // The drawer replaces port 0 with 9100, and the message names the port really used, not the
    // configured one.
    const CashDrawerResult opened = f.run(CashDrawerService::instance(*f.ctx).open(device));
    EXPECT_EQ(opened, (CashDrawerResult{true, QStringLiteral("เปิดลิ้นชักแล้ว · LAN 10.0.0.9:9100")}));
    // Opening the drawer by itself is one job holding the pulse and nothing else, with no start
    // bytes and no cut.
    EXPECT_EQ(jobs->bytes, QList<QByteArray>{kPulse});
    // The probe does not replace the port: it judges the field as entered, and 0 lies outside
    // 1–65535. The same device can therefore open the drawer and still be reported as offline.
    EXPECT_EQ(
        f.run(PrinterProbe::instance(*f.ctx).check(device, true)),
        (PrinterProbeResult{PrinterLinkStatus::offline, QStringLiteral("พอร์ตไม่ถูกต้อง (1–65535)")}));
}

TEST_F(ReceiptPrinting, TheNextReceiptUsesTheSettingsOfItsMoment) {
    print(paidSale());
    // Changed after the printer was built and has already printed once, so a printer that kept its
    // first settings would give 384 dots twice.
    settings.slipPrinter.paperSize = SlipPaperSize::mm80;
    print(paidSale());
    ASSERT_EQ(jobs->bytes.size(), 2);
    EXPECT_EQ(decodeEscPos(jobs->bytes[0]).image.width(), 384);
    EXPECT_EQ(decodeEscPos(jobs->bytes[1]).image.width(), 576);
    EXPECT_EQ(reads, 2);
}

TEST_F(ReceiptPrinting, TheSharedCellReadsTheShopSettingsCell) {
    // Starts disabled so that the first print sends nothing. The single job at the end can then
    // only come from the changed cell.
    ShopSettings mine = shop();
    mine.slipPrinter.device.enabled = false;
    f.ctx->providers().set(shopSettingsProvider, mine);
    // The reference is kept across the change of settings, and the last check confirms that the
    // provider still returns the same object instead of building a new printer.
    ReceiptPrinter& shared = f.ctx->providers().read(receiptPrinterProvider);
    f.run(shared.warmUp());
    f.run(shared.printSale(paidSale()));
    EXPECT_TRUE(jobs->bytes.isEmpty());
    mine.slipPrinter.device.enabled = true;
    f.ctx->providers().set(shopSettingsProvider, mine);
    f.run(shared.printSale(paidSale()));
    EXPECT_EQ(jobs->bytes.size(), 1);
    EXPECT_EQ(&f.ctx->providers().read(receiptPrinterProvider), &shared);
}

// A Bluetooth slip printer fails the print, so the pipeline keeps the sale
// unprinted and tells the till after its four tries.
TEST_F(ReceiptPrinting, ABluetoothPrinterLeavesTheSaleReprintable) {
    settings.slipPrinter.device.linkType = PrinterLinkType::bluetooth;
    TillPriorityController priority{f.time};
    TillSchedulerImpl scheduler{priority, f.time, [](const QString&, std::exception_ptr) {}};
    testing::FakeSaleQueue queue;
    CatalogIndex catalog;
    StockLedger ledger{[&](const QString& id) { return catalog.byId(id); }};
    std::optional<QString> flash;
    int calls = 0;
    // Counts the attempts and passes each call on to the real printer, so the failure the pipeline
    // sees is the real Bluetooth one.
    struct Counting : ReceiptPrinter {
        ReceiptPrinter* inner;
        int* calls;
        QCoro::Task<void> printSale(Sale s, ReceiptPrintOptions o) override {
            // This method is not a coroutine itself, so the count rises when the pipeline calls
            // it, not later when the task is awaited.
            ++*calls;
            return inner->printSale(std::move(s), std::move(o));
        }
        QCoro::Task<void> warmUp() override { return inner->warmUp(); }
    } counting;
    counting.inner = printer.get();
    counting.calls = &calls;
    // The remaining hooks do nothing or report success. Only the failure hook matters here: it
    // stores the message the till would show, and that also ends the loop below.
    PostPayPipeline pipeline(
        scheduler, queue, ledger, counting, [](const ChangedProductIds&) {},
        [](Sale) -> QCoro::Task<void> { co_return; },
        [&](const Sale& s, std::exception_ptr) {
            flash = tillReceiptPrintFailedMessage(s.receiptNo);
        },
        [](QString) -> QCoro::Task<bool> { co_return true; });
    const Sale sale = paidSale();
    // The sale must be in the queue before the pipeline runs, because the last check looks it up
    // there by id and store.
    queue.rows.append(sale);
    pipeline.runStaged(sale);
    // Each round lets ready work run and then moves the clock by 100 ms so that waits between
    // attempts can end. The limit of 200 rounds, or 20 s of virtual time, stops the test from
    // hanging if no message comes.
    for (int i = 0; i < 200 && !flash; ++i) {
        f.settle();
        f.time.advance(100);
    }
    EXPECT_EQ(calls, PostPayPipeline::kPrintAttempts);
    EXPECT_EQ(flash, tillReceiptPrintFailedMessage(sale.receiptNo));
    // The flag must stay false after the last attempt, since that is what leaves the sale open for
    // printing again.
    EXPECT_FALSE(queue.get(sale.id, sale.storeId)->receiptPrinted);
}

}  // namespace
}  // namespace korvanta
