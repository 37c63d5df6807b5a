/*
 * Drives the buttons that print a returned or voided sale as a slip or on A4, or save it as a PDF,
 * with each way out replaced by something the tests can read. Slips go to a recording printer, A4
 * pages to a PDF file and shared files to a temporary folder. The fixture puts the printer into a
 * new engine context before any block is built. A test then places a block, starts an output,
 * waits until it is no longer busy, and checks the records, the files or the error line.
 */
#include "app/features/common/financial_document_actions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPrinter>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/pos_button.h"
#include "app/services/print/receipt_printer_cell.h"
#include "platform/async/async.h"
#include "support/pdf_text.h"
#include "support/screen_test.h"

using namespace korvanta;
using korvanta::testing::PdfReader;
using korvanta::testing::ScreenTest;
using Output = FinancialDocumentOutput;

namespace {

// Stands in for the slip printer: it finishes at once and adds one entry to both lists for each
// call, so the same index in the two belongs to the same print.
class RecordingPrinter : public ReceiptPrinter {
public:
    QCoro::Task<void> printSale(Sale sale, ReceiptPrintOptions options) override {
        printed.append(sale.id);
        // The parameter hides the member of the same name, so "this" is needed to reach the list.
        this->options.append(options);
        co_return;
    }
    QCoro::Task<void> warmUp() override { co_return; }
    QStringList printed;
    QList<ReceiptPrintOptions> options;
};

CartLine line(const QString& name, double qty, double price) {
    CartLine l;
    l.lineId = name;
    l.name = name;
    l.qty = qty;
    l.unitPrice = price;
    return l;
}

// The lines add up to the total: 2 × 10 + 1 × 31 = 51. The status is left at its default, and the
// refusal test relies on such a sale not counting as a document.
Sale activeSale(const QString& receiptNo = QStringLiteral("261214030012")) {
    Sale s;
    s.id = QStringLiteral("s1");
    s.receiptNo = receiptNo;
    s.soldBy = QStringLiteral("สมศรี");
    s.createdAt = platform::DateTime::local(2026, 12, 14, 10, 5);
    s.lines = {line(QStringLiteral("น้ำดื่ม"), 2, 10), line(QStringLiteral("Coffee"), 1, 31)};
    s.subtotal = 51;
    s.total = 51;
    return s;
}

Sale voidedSale(const QString& receiptNo = QStringLiteral("261214030012")) {
    Sale s = activeSale(receiptNo);
    s.status = SaleStatus::voided;
    s.setCancelReason(QStringLiteral("ลูกค้ายกเลิก"));
    return s;
}

// The return takes back both bottles, -2 × 10 = -20. The sale's total is negative, while the
// credit in the return details is a positive amount in cents, 2000, out of the original 5100. The
// id r1 becomes part of the button names.
Sale returnedSale(const QString& receiptNo = QStringLiteral("R-261214-7")) {
    Sale s = activeSale(receiptNo);
    s.id = QStringLiteral("r1");
    s.lines = {line(QStringLiteral("น้ำดื่ม"), -2, 10)};
    s.total = -20;
    auto r = std::make_shared<SaleReturnInfo>();
    r->sourceReceiptNo = QStringLiteral("261214030012");
    r->sourceDate = platform::DateTime::utcOf(2026, 12, 14, 3, 5);
    r->reason = QStringLiteral("สินค้าชำรุด");
    r->originalNetCents = 5100;
    r->creditNetCents = 2000;
    r->issuerName = QStringLiteral("ร้านทดสอบ");
    s.returnInfo = r;
    return s;
}

class FinancialDocumentsTest : public ScreenTest {
protected:
    // The order matters. The engine settles before its context is replaced, the new context gets
    // the same preferences and store, and only then does the base set-up run, so that it meets the
    // context with the recording printer. The shop settings are written last, into that context.
    void SetUp() override {
        engine.settle();
        // A local copy lets the override hold its own share of the printer instead of a pointer to
        // the fixture.
        auto printer = printer_;
        engine.ctx = std::make_unique<platform::EngineContext>(
            engine.time, std::vector<platform::Override>{
                             receiptPrinterProvider.overrideWith([printer](platform::Ref&) {
                                 return std::shared_ptr<ReceiptPrinter>(printer);
                             }),
                         });
        engine.ctx->set(engine.prefs);
        engine.ctx->set(engine.kv);
        ScreenTest::SetUp();
        setSlip(true, PrinterLinkType::lan);
    }
    void TearDown() override {
        // A test that stops early at a failed assertion can leave a share waiting at the gate;
        // completing it lets that share finish before the engine is torn down.
        if (shareGate) shareGate->complete();
        ScreenTest::TearDown();
    }
    // Replaces the shop settings as a whole, so a call made halfway through a test changes what
    // the next output sees.
    void setSlip(bool enabled, PrinterLinkType link) {
        ShopSettings settings;
        settings.shopName = QStringLiteral("ร้านทดสอบ");
        settings.slipPrinter.device.enabled = enabled;
        settings.slipPrinter.device.linkType = link;
        engine.ctx->providers().set(shopSettingsProvider, settings);
    }

    FinancialDocumentDialogs dialogs() {
        FinancialDocumentDialogs d;
        const QString a4 = printedTo();
        // Answers like a user who accepted the print dialog, after turning the printer to a PDF
        // file that the test can open.
        d.print = [a4](QPrinter& printer) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(a4);
            return answer(true);
        };
        d.share = [this](QWidget*, QByteArray bytes, QString fileName) {
            // The name is noted before the gate is reached, so a test can tell from this list that
            // a share has begun and is being held.
            sharedNames.append(fileName);
            // The bytes and the name are copied into the task because it may still be waiting
            // after this call has returned and its parameters are gone.
            return platform::runOwned([this, bytes, fileName]() -> QCoro::Task<bool> {
                if (shareGate) {
                    // The task waits on its own copy, so the test may reset shareGate right after
                    // completing it.
                    platform::Completer<void> wait = *shareGate;
                    co_await wait;
                }
                // The chosen folder: the file lands inside it.
                QFile file(QDir(folder.path()).filePath(fileName));
                // Success means that the file opened and that every byte was taken; a short write
                // counts as a failure.
                co_return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
            });
        };
        return d;
    }
    static QCoro::Task<bool> answer(bool v) { co_return v; }
    QString printedTo() const { return QDir(folder.path()).filePath(QStringLiteral("a4.pdf")); }

    FinancialDocumentActions* block(Sale sale, bool enabled = true) {
        auto* b = new FinancialDocumentActions(*engine.ctx, std::move(sale), enabled, dialogs(),
                                               window.get());
        placeInWindow(b, true);
        showWindow(520, 200);
        return b;
    }
    // Returns once the block is no longer busy, so the error line, the files and the printer's
    // lists can be checked straight away.
    void run(FinancialDocumentActions* b, Output o) {
        b->button(o)->click();
        runUntil([b] { return !b->busy(); }, 600);
    }
    // No error reads as an empty text, which is why the tests compare with "" to show that an
    // output succeeded.
    QString errorOf(FinancialDocumentActions* b) { return b->error().value_or(QString()); }
    void shot(const char* name) {
        const QByteArray dir = qgetenv("KORVANTA_SHOT_DIR");
        if (!dir.isEmpty())
            window->grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') +
                                QString::fromLatin1(name));
    }

    std::shared_ptr<RecordingPrinter> printer_ = std::make_shared<RecordingPrinter>();
    QTemporaryDir folder;
    QStringList sharedNames;
    // Empty in most tests, and then a share goes straight through. Only a test that fills it holds
    // the share open.
    std::optional<platform::Completer<void>> shareGate;
};

TEST_F(FinancialDocumentsTest, ButtonsAreNamedForTheSaleAndOutput) {
    FinancialDocumentActions* b = block(returnedSale());
    const struct {
        Output output;
        const char* name;
        const char* text;
    } rows[] = {{Output::slip, "document-r1-slip", "พิมพ์สลิป"},
                {Output::a4, "document-r1-a4", "พิมพ์ A4"},
                {Output::pdf, "document-r1-pdf", "ดาวน์โหลด PDF"}};
    for (const auto& r : rows) {
        EXPECT_EQ(b->button(r.output)->objectName(), r.name);
        EXPECT_EQ(b->button(r.output)->text(), r.text);
        EXPECT_TRUE(b->button(r.output)->isEnabled());
    }
    EXPECT_FALSE(child<QProgressBar>(b, "document_progress")->isVisible());
    EXPECT_FALSE(child<QLabel>(b, "document_error")->isVisible());
}

// In a page's column (a stretch under it) the row wraps at a phone's width
// and grows to show the wrapped buttons whole.
TEST_F(FinancialDocumentsTest, TheRowWrapsAndShowsEveryButtonWholeOnAPhone) {
    auto* column = new QWidget;
    auto* v = new QVBoxLayout(column);
    auto* b = new FinancialDocumentActions(*engine.ctx, returnedSale(), true, dialogs(), column);
    v->addWidget(b);
    v->addStretch(1);
    placeInWindow(column);
    // The same block is shown wide first and narrow second, so it has to lay its row out again
    // rather than only start out right.
    for (const int width : {520, 330}) {
        showWindow(width, 400);
        runFor(20);
        for (const Output o : {Output::slip, Output::a4, Output::pdf}) {
            PosButton* button = b->button(o);
            // The button's rectangle is moved into the block's coordinates; lying wholly inside
            // the block means that no edge is cut off.
            const QRect shown(button->mapTo(b, QPoint(0, 0)), button->size());
            EXPECT_TRUE(b->rect().contains(shown)) << width << " " << int(o);
        }
    }
    // At 330 px the PDF button runs onto a second line.
    EXPECT_GT(b->button(Output::pdf)->y(), b->button(Output::slip)->y());
}

TEST_F(FinancialDocumentsTest, FileNamesFollowTheDocumentAndStayInTheFolder) {
    // Unsuitable characters are replaced one for one. In "../x/1" the two points and the slash
    // become three underscores and the second slash one more. In the last case the point and the
    // three Thai letters after it give the four at the end.
    const struct {
        Sale sale;
        const char* name;
    } cases[] = {
        {returnedSale(QStringLiteral("R-261214-7")), "credit-note-R-261214-7.pdf"},
        {voidedSale(QStringLiteral("261214010001")), "cancelled-bill-261214010001.pdf"},
        {returnedSale(QStringLiteral("../x/1")), "credit-note-___x_1.pdf"},
        {voidedSale(QStringLiteral("a b\\c.ไทย")), "cancelled-bill-a_b_c____.pdf"},
    };
    for (const auto& c : cases) EXPECT_EQ(financialDocumentFileName(c.sale), c.name);

    // A return that was voided too is still a credit note.
    Sale both = returnedSale();
    both.status = SaleStatus::voided;
    EXPECT_EQ(financialDocumentFileName(both), "credit-note-R-261214-7.pdf");

    // The same awkward number now goes through the button, to show that the share gets the cleaned
    // name and that the folder ends up with exactly that one file.
    FinancialDocumentActions* b = block(returnedSale(QStringLiteral("../x/1")));
    run(b, Output::pdf);
    EXPECT_EQ(errorOf(b), "");
    ASSERT_EQ(sharedNames, QStringList{QStringLiteral("credit-note-___x_1.pdf")});
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files),
              QStringList{QStringLiteral("credit-note-___x_1.pdf")});
}

TEST_F(FinancialDocumentsTest, A4PrintsEveryPageOfTheNote) {
    FinancialDocumentActions* b = block(voidedSale());
    run(b, Output::a4);
    EXPECT_EQ(errorOf(b), "");
    QFile file(printedTo());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    PdfReader printed(file.readAll());
    ASSERT_TRUE(printed.ok());
    // The cancellation note is an original and a copy.
    EXPECT_EQ(printed.pages(), 2);
    // A4 is 210 × 297 mm, about 595 × 842 points; the 2 allows for rounding.
    EXPECT_NEAR(printed.pageSize(0).width(), 595, 2);
    EXPECT_NEAR(printed.pageSize(0).height(), 842, 2);
}

TEST_F(FinancialDocumentsTest, SlipPrintsTheOriginalThenTheCopy) {
    FinancialDocumentActions* b = block(returnedSale());
    run(b, Output::slip);
    EXPECT_EQ(errorOf(b), "");
    // Both copies travel in a single print call, as two titles in order, not as two calls. The two
    // QR codes are switched off for these documents.
    ASSERT_EQ(printer_->options.size(), 1);
    const ReceiptPrintOptions& o = printer_->options.first();
    EXPECT_EQ(o.documentCopies, (QStringList{QStringLiteral("ต้นฉบับ"), QStringLiteral("สำเนา")}));
    EXPECT_EQ(o.printPromptPayQr, false);
    EXPECT_EQ(o.printTransferQr, false);
    EXPECT_EQ(o.shopName, "ร้านทดสอบ");
}

TEST_F(FinancialDocumentsTest, RefusalsEndAsTheErrorLine) {
    const struct {
        const char* name;
        Sale sale;
        bool slipOn;
        PrinterLinkType link;
        Output output;
        const char* error;
    } cases[] = {
        {"active sale", activeSale(), true, PrinterLinkType::lan, Output::pdf,
         "ดำเนินการไม่สำเร็จ: ไม่ใช่เอกสารคืนสินค้าหรือยกเลิกบิล"},
        {"slip off", voidedSale(), false, PrinterLinkType::lan, Output::slip,
         "ดำเนินการไม่สำเร็จ: เปิดใช้งานเครื่องพิมพ์สลิปในอุปกรณ์เชื่อมต่อก่อน"},
        {"bluetooth slip", voidedSale(), true, PrinterLinkType::bluetooth, Output::slip,
         "ดำเนินการไม่สำเร็จ: เครื่องพิมพ์สลิปนี้รองรับ USB / LAN หรือเลือกพิมพ์ A4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setSlip(c.slipOn, c.link);
        // The block stands alone without a window, and the output is started by calling output()
        // directly. A refusal must end there too, with the block idle and the button usable again.
        FinancialDocumentActions b(*engine.ctx, c.sale, true, dialogs());
        platform::detach(b.output(c.output), QStringLiteral("test"));
        runUntil([&] { return !b.busy(); }, 600);
        EXPECT_EQ(errorOf(&b), c.error);
        EXPECT_TRUE(b.button(c.output)->isEnabled());
    }
    // No case above got as far as the printer, including the two that asked for a slip.
    EXPECT_TRUE(printer_->printed.isEmpty());

    // The refused slip printer leaves A4 and PDF working; a new attempt
    // clears the line.
    setSlip(true, PrinterLinkType::bluetooth);
    FinancialDocumentActions* b = block(voidedSale());
    // The Bluetooth link stops only the slip. The PDF that follows succeeds and clears the error,
    // and A4 works under the same setting.
    run(b, Output::slip);
    EXPECT_FALSE(errorOf(b).isEmpty());
    shot("document_actions_error.png");
    run(b, Output::pdf);
    EXPECT_EQ(errorOf(b), "");
    run(b, Output::a4);
    EXPECT_EQ(errorOf(b), "");
    EXPECT_EQ(sharedNames.size(), 1);
}

TEST_F(FinancialDocumentsTest, OneOutputAtATimeAndOnlyWhenTheHostAllows) {
    FinancialDocumentActions* b = block(returnedSale());
    shot("document_actions_idle.png");
    // Filled before the click, so the share stops at the gate and the block stays busy for as long
    // as the checks need.
    shareGate.emplace();
    b->button(Output::pdf)->click();
    // Waits until the share has been called, not merely until the button was pressed.
    runUntil([&] { return !sharedNames.isEmpty(); }, 600);
    ASSERT_TRUE(b->busy());
    for (Output o : {Output::slip, Output::a4, Output::pdf})
        EXPECT_FALSE(b->button(o)->isEnabled());
    EXPECT_TRUE(child<QProgressBar>(b, "document_progress")->isVisible());
    shot("document_actions_busy.png");
    // A press while busy starts nothing.
    platform::detach(b->output(Output::slip), QStringLiteral("test"));
    shareGate->complete();
    // Emptied once completed, so that TearDown() doesn't complete the same gate again.
    shareGate.reset();
    runUntil([b] { return !b->busy(); }, 600);
    EXPECT_TRUE(printer_->printed.isEmpty());
    EXPECT_FALSE(child<QProgressBar>(b, "document_progress")->isVisible());

    // The host's switch has to stop both ways in: the buttons are disabled, and the direct call to
    // output() below neither makes the block busy nor reaches the printer.
    b->setHostEnabled(false);
    for (Output o : {Output::slip, Output::a4, Output::pdf})
        EXPECT_FALSE(b->button(o)->isEnabled());
    platform::detach(b->output(Output::slip), QStringLiteral("test"));
    step();
    EXPECT_FALSE(b->busy());
    EXPECT_TRUE(printer_->printed.isEmpty());
}

}  // namespace
