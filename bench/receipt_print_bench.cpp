// One receipt copy from a stored sale to printer bytes, without a network:
// a shop header, a member, 24 Thai item lines, the totals and a coupon
// block with its barcode, laid out, rasterised and packed; on 58 and 80 mm
// paper, and the same sale as a full tax invoice.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>

#include "app/core/ui/fonts.h"
#include "app/services/print/escpos_receipt_printer.h"
#include "app/services/print/escpos_ticket.h"
#include "app/services/print/receipt_printer_factory.h"
#include "platform/state/engine_context.h"
#include "platform/time/time_source.h"

using namespace korvanta;

namespace {

// Pictures are scaled on a worker, so the loop runs until the copy is done.
void finish(QCoro::Task<void>&& task) {
    // The coroutine holds a reference to this local. The loop below does not return until it is
    // set, so the reference stays valid for as long as it is used.
    bool done = false;
    [](QCoro::Task<void> t, bool& d) -> QCoro::Task<void> {
        co_await std::move(t);
        d = true;
    }(std::move(task), done);
    // Waiting for events lets the thread sleep between them instead of spinning. A task that
    // finishes without suspending has already set the flag, and the loop is skipped.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// Starts from freshFor's defaults and overrides the fields listed here, so any other setting
// follows those defaults.
ShopSettings benchShop() {
    ShopSettings s = ShopSettings::freshFor(QStringLiteral("0812345678"));
    s.shopName = QStringLiteral("ร้านน้ำปลาร้าป้าแป๋ว");
    s.address = QStringLiteral("99/9 หมู่ 4 ถนนพหลโยธิน ตำบลคลองหนึ่ง อำเภอคลองหลวง ปทุมธานี 12120");
    s.phone = QStringLiteral("02-555-0199");
    s.taxId = QStringLiteral("0105550000011");
    s.vatEnabled = true;
    return s;
}

Sale benchSale() {
    const QString names[] = {
        QStringLiteral("น้ำปลาร้าต้มสุก ตราแม่บุญ"), QStringLiteral("ข้าวหอมมะลิ ตราฉัตร 5 กก."),
        QStringLiteral("ผงซักฟอก บรีส เอกเซล 800 ก."), QStringLiteral("ไข่ไก่ เบอร์ 2 แพ็ค 10 ฟอง")};
    Sale s;
    s.receiptNo = QStringLiteral("261214030012");
    s.storeId = QStringLiteral("0812345678");
    s.soldBy = QStringLiteral("สมชาย ใจดี");
    s.createdAt = platform::DateTime::local(2026, 12, 14, 9, 5);
    // Prices rise from 45 to 68 and quantities cycle through 1, 2 and 3, so the lines differ
    // although four names repeat. The subtotal is summed from the lines themselves and cannot
    // drift from them.
    for (int i = 0; i < 24; ++i) {
        CartLine l;
        l.lineId = QString::number(i);
        l.productId = QStringLiteral("p") + QString::number(i);
        l.name = names[i % 4];
        l.unitPrice = 45 + i;
        l.qty = 1 + i % 3;
        s.lines.append(l);
        s.subtotal += l.netAmount();
    }
    s.total = s.subtotal;
    // The total already includes 7% tax, so the tax part is 7/107 of it, rounded to two decimals:
    // a total of 107 holds 7.
    s.vatAmount = std::round(s.total * 7 / 107 * 100) / 100;
    PaymentSplit cash;
    cash.amount = 5000;
    s.payments = {cash};
    // The cash amount has to stay above the total if lines are added, or the change turns
    // negative.
    s.change = 5000 - s.total;
    s.memberId = QStringLiteral("m1");
    s.memberName = QStringLiteral("คุณสมหญิง รักดี");
    s.memberPhone = QStringLiteral("0899999999");
    s.memberPointsEarned = 12;
    s.memberPointsBalance = 340;
    s.setIssuedCouponCode(QStringLiteral("CPN-8K2Q"));
    s.setIssuedCouponDiscount(50);
    s.setIssuedCouponRedeemMin(300);
    s.setIssuedCouponExpiresAt(platform::DateTime::local(2027, 1, 31));
    return s;
}

void runCopy(benchmark::State& state, SlipPaperSize paper, const QString& copyLabel) {
    platform::SystemTimeSource time;
    platform::EngineContext ctx(time);
    const ShopSettings settings = benchShop();
    // The getter captures its own copy of the settings, so the printer does not depend on the
    // local variable.
    const EscPosReceiptPrinter printer(
        ctx, [settings] { return settings; }, kReceiptDateFormat);
    const Sale sale = benchSale();
    qint64 bytes = 0;
    for (auto _ : state) {
        // Each iteration starts a new ticket, so no bytes carry over from the copy before. The
        // order is fixed: begin the job, write the body, cut, then take the bytes.
        EscPosTicket ticket(EscPosTicket::paperDotsOf(paper), 1.0);
        ticket.beginJob();
        finish(printer.writeSaleBody(ticket, copyLabel, false, false, sale, settings, QString()));
        ticket.cut(true);
        bytes = ticket.toBytes().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = double(bytes);
}

void BM_Receipt58(benchmark::State& state) { runCopy(state, SlipPaperSize::mm58, QString()); }
void BM_Receipt80(benchmark::State& state) { runCopy(state, SlipPaperSize::mm80, QString()); }
// Differs from the plain receipt only in its copy label, which is empty there.
void BM_FullTaxInvoice58(benchmark::State& state) {
    runCopy(state, SlipPaperSize::mm58, QStringLiteral("ต้นฉบับ"));
}
void BM_FullTaxInvoice80(benchmark::State& state) {
    runCopy(state, SlipPaperSize::mm80, QStringLiteral("ต้นฉบับ"));
}
// No iteration count or manual time is set, so the library chooses how often to run. Its CPU
// column covers this thread alone; work done on a worker shows only in the wall time.
BENCHMARK(BM_Receipt58)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Receipt80)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullTaxInvoice58)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullTaxInvoice80)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin when the application object is constructed, so this must come
    // first. The offscreen plugin needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    registerBundledFonts();
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv; a mistyped one is still there and ends the
    // program with code 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
