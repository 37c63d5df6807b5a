/*
 * Puts a sale detail page on the navigator and gives tests helpers that act on whatever is on top
 * of it. SetUp turns the slip printer on in the shop settings, open pushes the page and waits for
 * it, and part, field, texts and click look widgets up by object name, so the same calls reach the
 * detail, the reprint question and the buyer form. The scripted dialogs read printError and
 * nextMember when they run, so a test may set these after open().
 */
#pragma once
// The sale detail over the engine's real sale queue and tax-buyer book, with
// a recording printer, print and share dialogs and a scripted member picker.

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QPrinter>
#include <QTemporaryDir>

#include "app/features/till/history/buyer_info_page.h"
#include "app/features/till/history/sale_detail_page.h"
#include "app/services/tax/tax_buyer_store.h"
#include "bill_fixture.h"

namespace korvanta::testing {

class SaleDetailTest : public BillTest {
protected:
    void SetUp() override {
        BillTest::SetUp();
        setSettings(true);
    }

    // Replaces the whole settings value, so a second call also resets the PromptPay id unless it
    // is passed again.
    void setSettings(bool slipOn, const QString& promptPayId = {}) {
        ShopSettings s;
        s.storeId = kBillShop;
        s.shopName = QStringLiteral("ร้านทดสอบ");
        s.vatRate = 0.07;
        s.promptPayId = promptPayId;
        s.slipPrinter.device.enabled = slipOn;
        s.slipPrinter.device.linkType = PrinterLinkType::lan;
        cells().set(shopSettingsProvider, s);
    }

    SaleDetailDialogs dialogs() {
        SaleDetailDialogs d;
        d.printSale = [this](Sale s, ReceiptPrintOptions o) -> QCoro::Task<void> {
            // The call is recorded before the error is thrown, so a failed print also leaves an
            // entry in printed and options.
            printed.append(s);
            options.append(o);
            if (printError) throw platform::StateError(*printError);
            co_return;
        };
        d.pickMember = [this](QWidget*) -> QCoro::Task<std::optional<Member>> {
            co_return nextMember;
        };
        const QString a4 = QDir(folder.path()).filePath(QStringLiteral("a4.pdf"));
        d.documents.print = [a4](QPrinter& printer) -> QCoro::Task<bool> {
            // Output goes to a PDF in the test's temporary folder, so no real printer is needed.
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(a4);
            co_return true;
        };
        d.documents.share = [this](QWidget*, QByteArray bytes,
                                   QString fileName) -> QCoro::Task<bool> {
            sharedNames.append(fileName);
            sharedBytes.append(bytes);
            co_return true;
        };
        return d;
    }

    SaleDetailPage* open(const QString& id = QStringLiteral("b1")) {
        detail = new SaleDetailPage(cloud.ctx(), id, kBillShop, dialogs());
        nav->pushPage(detail);
        settle();
        return detail;
    }

    // A shown child of the detail (old content goes on the next turn).
    template <typename W = QWidget>
    W* part(const QString& name) {
        // Widgets waiting on deleteLater() would still be found by findChild, so they are flushed
        // first; otherwise a check that a part is gone could fail. A pointer from an earlier call
        // may dangle after this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QWidget* root = top() ? top()->widget() : nullptr;
        return root ? root->findChild<W*>(name) : nullptr;
    }
    // Every label text under the named part, in order, joined by "|".
    QString texts(const QString& name) {
        QWidget* w = part(name);
        if (!w) return {};
        QStringList out;
        // findChildren leaves out the widget itself, so a part that is a label adds its own text
        // first.
        if (auto* l = qobject_cast<QLabel*>(w)) out.append(l->text());
        for (QLabel* l : w->findChildren<QLabel*>()) out.append(l->text());
        return out.join(u'|');
    }
    void click(const QString& name) {
        auto* b = part<QAbstractButton>(name);
        ASSERT_NE(b, nullptr) << name.toStdString();
        b->click();
        settle();
    }
    BuyerInfoPage* buyerForm() const {
        // Null when another page is on top, so this also tells whether the form is open.
        return top() ? qobject_cast<BuyerInfoPage*>(top()->widget()) : nullptr;
    }
    QLineEdit* field(const char* name) { return part<QLineEdit>(QLatin1String(name)); }

    TaxBuyerStore& book() { return cells().read(taxBuyerStoreProvider); }
    TaxBuyer saveBuyer(const QString& taxId, const QString& name, const QString& branch = {},
                       const QString& address = {}, const QString& phone = {}) {
        // The store takes its strings in another order than this helper. A swap would still
        // compile, so check both lists when changing either.
        return cloud.run(book().saveForStore(address, branch, name, phone, kBillShop, taxId));
    }

    QTemporaryDir folder;
    SaleDetailPage* detail = nullptr;
    QList<Sale> printed;
    QList<ReceiptPrintOptions> options;
    // While unset, prints succeed.
    std::optional<QString> printError;
    // While unset, the picker answers with no member.
    std::optional<Member> nextMember;
    QStringList sharedNames;
    QList<QByteArray> sharedBytes;
};

}  // namespace korvanta::testing
