// The return page over the engine's real stores and the in-process cloud: a
// synced bill of three lines, the device's sale queue, catalog and ledger.

#include "app/features/till/returns/sale_return_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <cmath>

#include "app/core/providers/app_cells.h"
#include "app/core/seams/sale_return_page.h"
#include "app/core/ui/fonts.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_theme.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "app/services/sync/cloud/cloud_test_support.h"
#include "app/services/sync/memory_sale_queue.h"
#include "app/services/sync/sale_queue_provider.h"
#include "platform/router/navigator.h"

namespace korvanta {
namespace {

using platform::Json;
using testing::CloudEngine;
using testing::kShop;

const QString kShopId = QString::fromLatin1(kShop);
// Enough to open the return form, but without the right that the restock boxes need.
const StaffPermissionSet kNoStock{StaffPermission::orders, StaffPermission::voidBill};

// The name equals the id, which is why refusals that name a product can be expected to contain
// "p_a".
Product product(const QString& id, double stock) {
    Product p;
    p.id = id;
    p.storeId = kShopId;
    p.name = id;
    p.price = 10;
    p.stock = stock;
    return p;
}

// l_p_a 3 x 10.00, l_p_b 2 x 20.00, l_p_c 1 x 5.00; total 75.00.
Sale bill(double vat = 0) {
    // The tests rely on the ids that follow from these: sale s1 has the receipt number R-s1, and
    // the line of product p_a is l_p_a, which is also the suffix of its field names.
    Sale s = testing::sale(QStringLiteral("s1"), {testing::line(QStringLiteral("p_a"), 3, 10),
                                                  testing::line(QStringLiteral("p_b"), 2, 20),
                                                  testing::line(QStringLiteral("p_c"), 1, 5)});
    // Uploaded and already taken from stock, so the bill itself gives no reason to hold a return
    // back.
    s.cloudSynced = true;
    s.stockApplied = true;
    s.vatAmount = vat;
    s.memberName = QStringLiteral("สมชาย");
    return s;
}

// Hosts the page in a real Navigator, so dialogs appear as routes that the helpers can inspect. A
// test first arranges session, bills and catalog, then calls open(), waits with looksUp() or
// until(), and acts on widgets found by object name. The find helpers go through page, so it must
// be set before they are used.
class SaleReturnPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerBundledFonts();
        window = std::make_unique<QWidget>();
        PosTheme::applyTo(window.get());
        // The context is attached to the window before the navigator and pages are created beneath
        // it.
        cloud.ctx().attachTo(window.get());
        nav = new platform::Navigator(window.get());
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(nav);
        // A blank bottom page gives the return page something to lie on, so popping it leaves a
        // valid route. The opener test also starts from this page's widget.
        nav->pushPage(new QWidget);

        ShopSettings shop;
        // Address and tax id are the issuer's details for a tax credit note; the VAT test expects
        // this tax id on the finished document.
        shop.address = QStringLiteral("1 ถนนสุขุมวิท กรุงเทพฯ");
        shop.taxId = QStringLiteral("0105500000001");
        cells().set(shopSettingsProvider, shop);
        signIn(std::nullopt);
        // The queue is loaded for this shop before a test enqueues or reads sales.
        cloud.run(queue().hydrate(kShopId));
        CatalogIndex& catalog = cells().read(catalogIndexProvider);
        // The index is bound to the shop before products are put in.
        catalog.bindStore(kShopId);
        for (const char* id : {"p_a", "p_b", "p_c"}) catalog.upsert(product(QLatin1String(id), 7));
        // p_a starts at 7 in both the catalog and the ledger, so restocking one piece must bring
        // both to 8.
        cells().read(stockLedgerProvider).set(QStringLiteral("p_a"), 7);
        // The bill is put in the cloud and not in the device's queue, so the page has to find it
        // there.
        putBill(bill());
    }
    void TearDown() override {
        // The window goes first and takes the page with it. The advances that follow let leftover
        // tasks run out while the cloud engine still exists.
        window.reset();
        QApplication::processEvents();
        for (int i = 0; i < 20; ++i) cloud.advance(100);
    }

    platform::ProviderContainer& cells() { return cloud.ctx().providers(); }
    MemorySaleQueue& queue() { return cells().read(saleQueueProvider); }
    // The owner, or a cashier holding exactly rights.
    void signIn(std::optional<StaffPermissionSet> rights) {
        StoreSession s;
        s.storeId = kShopId;
        s.storeName = QStringLiteral("ร้านทดสอบ");
        s.staffId = QStringLiteral("owner");
        s.staffName = QStringLiteral("owner");
        // An absent set means the owner. This differs from an empty set, which would be a cashier
        // with no rights.
        s.staffRole = rights ? StaffRole::cashier : StaffRole::owner;
        s.permissions = rights;
        cells().set(sessionProvider, std::make_shared<const StoreSession>(s));
    }
    // Stored under the sale's id, so another bill with the id s1 replaces the one from SetUp. Do
    // this before open(), which looks the bill up at once.
    void putBill(const Sale& s) {
        cloud.put(SaleReturnStore::receiptPath(kShopId, s.id), s.toJson());
    }

    // The cloud's tasks, the test clock and Qt's events do not drive one another here, so a step
    // moves each of them once. Waiting on just one could stall a chain that crosses them.
    void step() {
        cloud.fixture->settle();
        cloud.fixture->time.advance(10);
        QApplication::processEvents();
    }
    // The condition is tested before each step and once more after the last, so a result reached
    // in the final step still counts. The default gives up after 300 steps of 10 on the test
    // clock.
    bool until(const std::function<bool()>& done, int steps = 300) {
        for (int i = 0; i < steps && !done(); ++i) step();
        return done();
    }
    // A fixed run of steps for changes that offer no condition to wait for, such as a new layout.
    void settle() {
        for (int i = 0; i < 30; ++i) step();
    }

    SaleReturnPage* open(const QString& receiptNo = QStringLiteral("R-s1"), int w = 1280,
                         int h = 800) {
        FinancialDocumentDialogs dialogs;
        // Sharing is replaced by a recorder that reports success, so the PDF test can check file
        // name and size without a system dialog. It captures the fixture, which outlives the page.
        dialogs.share = [this](QWidget*, QByteArray bytes, QString fileName) -> QCoro::Task<bool> {
            shared.append(fileName);
            sharedBytes = bytes.size();
            co_return true;
        };
        page = new SaleReturnPage(cloud.ctx(), receiptNo, dialogs);
        nav->pushPage(page);
        window->resize(w, h);
        window->show();
        // Lets the look-up that opening starts make progress; tests still wait with looksUp()
        // before they rely on the sale.
        settle();
        return page;
    }

    template <typename W = QWidget>
    W* find(const QString& name) const {
        // May return null, which suits checks that a widget is absent; use get() where it must
        // exist.
        return page->findChild<W*>(name);
    }
    template <typename W = QWidget>
    W* get(const QString& name) const {
        W* w = find<W>(name);
        // A missing widget is recorded as a failure, but null is still returned, because a fatal
        // assertion cannot be used in a function that returns a value. The typing helpers check
        // for it.
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    QString amounts() const {
        // Read through the "text" property, so the helper does not depend on the widget's class. A
        // missing widget gives an empty string.
        auto* l = find(QStringLiteral("return-amounts"));
        return l ? l->property("text").toString() : QString();
    }
    bool saveEnabled() const {
        auto* b = find<PosButton>(QStringLiteral("return-save"));
        return b && b->isEnabled();
    }
    // setText replaces the whole content and emits textChanged but not textEdited, so the page
    // must recompute on the former.
    void typeQty(const char* lineId, const QString& text) {
        if (auto* f = get<QLineEdit>(QStringLiteral("return-qty-") + QLatin1String(lineId)))
            f->setText(text);
    }
    void typeReason(const QString& text) {
        if (auto* f = get<QPlainTextEdit>(QStringLiteral("return-reason"))) f->setPlainText(text);
    }
    void press(const char* name) {
        // click() does nothing on a disabled button, so a dialog that never comes can mean that
        // saving was not enabled. Just one step follows; slower results need until().
        if (auto* b = get<QAbstractButton>(QLatin1String(name))) b->click();
        step();
    }
    // Answers the dialog on top: yes or no.
    bool answer(bool yes) {
        // Waits for the dialog itself, so it can follow press() directly. False means that no
        // dialog or no such button turned up, which is why callers assert on the result.
        if (!until([this] { return dialog() != nullptr; })) return false;
        auto* b = dialog()->findChild<QAbstractButton*>(yes ? QStringLiteral("return-dialog-yes")
                                                            : QStringLiteral("return-dialog-no"));
        if (!b) return false;
        b->click();
        settle();
        return true;
    }
    QDialog* dialog() const {
        platform::Route* r = nav->currentRoute();
        // Only the top route counts, and only if it is a dialog; while a page is on top the result
        // is null.
        return r && r->kind() == platform::RouteKind::dialog ? qobject_cast<QDialog*>(r->widget())
                                                             : nullptr;
    }
    QString dialogText() const {
        auto* l =
            dialog() ? dialog()->findChild<QLabel*>(QStringLiteral("return-dialog-text")) : nullptr;
        return l ? l->text() : QString();
    }
    QString error() const { return page->error().value_or(QString()); }
    // What the user can see, in contrast to error(), which reads the page's state: a label that
    // exists but is hidden gives an empty string.
    QString errorLine() const {
        auto* l = find<QLabel>(QStringLiteral("return-error"));
        return l && l->isVisibleTo(window.get()) ? l->text() : QString();
    }
    bool looksUp() {
        // A failed first look-up never fills the sale, so this runs out of steps and returns
        // false.
        return until([this] { return page->sale().has_value() && !page->busy(); });
    }
    // Saves a return of 1 of l_p_a, restocked, with a reason, up to the dialog.
    void fillOneRestocked() {
        typeQty("l_p_a", QStringLiteral("1"));
        get<QCheckBox>(QStringLiteral("return-restock-l_p_a"))->setChecked(true);
        // The outer spaces are deliberate input: the credit note later shows the reason without
        // them.
        typeReason(QStringLiteral("  สินค้าชำรุด "));
    }
    // The request kept on the device while a return is unfinished; empty when none is waiting.
    std::optional<ReturnRequest> journal() {
        return cloud.run(cells().read(saleReturnStoreProvider).pending(kShopId));
    }
    void picture(const char* name) {
        QApplication::processEvents();
        QString dir = qEnvironmentVariable("KORVANTA_SHOT_DIR");
        // Without the environment variable the picture goes to a temporary folder, so grabbing and
        // saving are exercised on each run.
        if (dir.isEmpty()) dir = pictures.path();
        EXPECT_TRUE(window->grab().toImage().save(QDir(dir).filePath(QLatin1String(name)))) << name;
    }
    // Takes a wide and a narrow layout, then restores the wide one so that later steps run at the
    // size open() set by default.
    void pictures2(const char* stem) {
        picture((QByteArray(stem) + "-1280x800.png").constData());
        window->resize(390, 844);
        settle();
        picture((QByteArray(stem) + "-390x844.png").constData());
        window->resize(1280, 800);
        settle();
    }

    // Declared first and therefore destroyed last, after the window and everything in it that uses
    // the engine.
    CloudEngine cloud;
    std::unique_ptr<QWidget> window;
    platform::Navigator* nav = nullptr;
    // Not owned: the page belongs to the widget tree and is gone once the window is reset.
    SaleReturnPage* page = nullptr;
    QStringList shared;
    qsizetype sharedBytes = 0;
    QTemporaryDir pictures;
};

// ---- the small texts -----------------------------------------------------------------

TEST(SaleReturnTextsTest, MoneyAndQuantitiesReadAsTheShopSeesThem) {
    // The argument is in whole cents, so 5 reads 0.05 and 123456789 reads 1,234,567.89.
    EXPECT_EQ(returnMoneyText(0), QStringLiteral("0.00"));
    EXPECT_EQ(returnMoneyText(5), QStringLiteral("0.05"));
    EXPECT_EQ(returnMoneyText(123456789), QStringLiteral("1,234,567.89"));
    EXPECT_EQ(returnMoneyText(-97100), QStringLiteral("-971.00"));
    // At least one decimal is shown, and more where the value has them.
    EXPECT_EQ(returnQuantityText(2), QStringLiteral("2.0"));
    EXPECT_EQ(returnQuantityText(1.25), QStringLiteral("1.25"));
    EXPECT_EQ(returnQuantityText(0), QStringLiteral("0.0"));
}

TEST(SaleReturnTextsTest, RequestedQuantitiesLeaveOutBlanksAndZerosAndMarkTheUnreadable) {
    const ReturnQuantities q =
        requestedReturnQuantities({{QStringLiteral("a"), QStringLiteral(" 2 ")},
                                   {QStringLiteral("b"), QStringLiteral("")},
                                   {QStringLiteral("c"), QStringLiteral("0.00")},
                                   {QStringLiteral("d"), QStringLiteral("abc")},
                                   {QStringLiteral("e"), QStringLiteral("inf")},
                                   {QStringLiteral("f"), QStringLiteral("1.5")}});
    // Six fields less the blank b and the zero c leave four, in their given order. The size check
    // is fatal because the indexes below depend on it.
    ASSERT_EQ(q.size(), 4u);
    EXPECT_EQ(q[0], (std::pair<QString, double>{QStringLiteral("a"), 2}));
    EXPECT_EQ(q[1].first, QStringLiteral("d"));
    // Unreadable text stays in the list as NaN, so it can make the quote fail instead of being
    // passed over like a blank. NaN differs even from itself, hence isnan in place of a
    // comparison.
    EXPECT_TRUE(std::isnan(q[1].second));
    EXPECT_EQ(q[2].first, QStringLiteral("e"));
    EXPECT_TRUE(std::isnan(q[2].second));
    EXPECT_EQ(q[3], (std::pair<QString, double>{QStringLiteral("f"), 1.5}));
}

// ---- opening ------------------------------------------------------------------------

TEST_F(SaleReturnPageTest, OpeningLooksTheBillUpAtOnceWithFieldsAtZeroAndNoQuote) {
    open();
    ASSERT_TRUE(looksUp()) << error().toStdString();
    EXPECT_EQ(page->view(), SaleReturnPage::View::entry);
    EXPECT_EQ(get<QLineEdit>(QStringLiteral("return-issuer-name"))->text(),
              cells().read(shopSettingsProvider).taxDisplayName());
    EXPECT_EQ(get<QLineEdit>(QStringLiteral("return-buyer-name"))->text(), QStringLiteral("สมชาย"));
    for (const char* id : {"l_p_a", "l_p_b", "l_p_c"})
        EXPECT_EQ(get<QLineEdit>(QStringLiteral("return-qty-") + QLatin1String(id))->text(),
                  QStringLiteral("0"));

    const QString none = QStringLiteral("ยอดคืน 0.00 บาท · VAT 0.00 บาท");
    // "abc" has to come last: the field keeps it, and the check after the loop needs one bad
    // quantity next to a good one.
    for (const QString& text : {QStringLiteral("0"), QString(), QStringLiteral("abc")}) {
        typeQty("l_p_a", text);
        EXPECT_EQ(amounts(), none) << text.toStdString();
        EXPECT_FALSE(saveEnabled()) << text.toStdString();
    }
    typeQty("l_p_b", QStringLiteral("1"));
    EXPECT_FALSE(saveEnabled());  // "abc" still makes the quote fail
    typeQty("l_p_a", QString());
    EXPECT_EQ(amounts(), QStringLiteral("ยอดคืน 20.00 บาท · VAT 0.00 บาท"));
    EXPECT_TRUE(saveEnabled());

    press("return-select-all");
    // Selecting all fills in the sold quantities, here 2 as "2.0", and the quote becomes 30 + 40 +
    // 5 = 75.00.
    EXPECT_EQ(get<QLineEdit>(QStringLiteral("return-qty-l_p_b"))->text(), QStringLiteral("2.0"));
    EXPECT_EQ(amounts(), QStringLiteral("ยอดคืน 75.00 บาท · VAT 0.00 บาท"));
}

TEST_F(SaleReturnPageTest, APendingReturnIsShownInsteadOfALookUp) {
    ReturnRequest r;
    r.id = QStringLiteral("refund_pending");
    r.storeId = kShopId;
    r.saleId = QStringLiteral("s1");
    r.actor = QStringLiteral("owner");
    r.reason = QStringLiteral("ชำรุด");
    r.quantities = {{QStringLiteral("l_p_a"), 1}};
    // One piece at 10.00, in cents, agreeing with the bill's price.
    r.expectedCents = 1000;
    // Written straight into the preferences under the shop's journal key, and before open(),
    // because the page checks for a waiting request as it opens.
    ASSERT_TRUE(cloud.run(cloud.fixture->prefs->setString(SaleReturnStore::journalKey(kShopId),
                                                          platform::jsonDump(r.toJson()))));
    open();
    EXPECT_EQ(page->view(), SaleReturnPage::View::pending);
    // No sale is loaded even though open() passed a receipt number: the waiting request takes
    // precedence.
    EXPECT_FALSE(page->sale());
    EXPECT_EQ(get<PosButton>(QStringLiteral("return-save"))->text(),
              QStringLiteral("ตรวจสอบ / บันทึกรายการเดิม"));
    EXPECT_TRUE(find(QStringLiteral("return-abandon")));
    pictures2("return-pending");

    // Going back from the dialog keeps it; abandoning clears it.
    press("return-abandon");
    ASSERT_TRUE(answer(false));
    EXPECT_EQ(page->view(), SaleReturnPage::View::pending);
    press("return-abandon");
    ASSERT_TRUE(answer(true));
    ASSERT_TRUE(until([this] { return !page->busy(); }));
    EXPECT_EQ(page->view(), SaleReturnPage::View::entry);
    EXPECT_FALSE(journal());
}

TEST_F(SaleReturnPageTest, AFailedLookUpShowsItsTextAndKeepsWhatWasShown) {
    open(QStringLiteral("R-none"));
    ASSERT_TRUE(until([this] { return !errorLine().isEmpty(); }));
    EXPECT_EQ(errorLine(), QStringLiteral("ไม่พบบิล หรือเลขบิลซ้ำ กรุณาตรวจสอบประวัติขาย"));
    get<QLineEdit>(QStringLiteral("return-receipt"))->setText(QStringLiteral("R-s1"));
    press("return-lookup");
    ASSERT_TRUE(looksUp());
    EXPECT_TRUE(errorLine().isEmpty());
    get<QLineEdit>(QStringLiteral("return-receipt"))->setText(QStringLiteral("R-none"));
    press("return-lookup");
    ASSERT_TRUE(until([this] { return !page->busy(); }));
    // The failed look-up adds its error but keeps the bill that was already loaded.
    EXPECT_EQ(page->sale()->id, QStringLiteral("s1"));
    EXPECT_FALSE(errorLine().isEmpty());
}

// ---- rights -------------------------------------------------------------------------

TEST_F(SaleReturnPageTest, RightsDecideTheBodyAndTheRestockBoxes) {
    signIn(kNoStock);
    open();
    ASSERT_TRUE(looksUp());
    EXPECT_FALSE(get<QCheckBox>(QStringLiteral("return-restock-l_p_a"))->isEnabled());

    // The rights change while the page is open, and it must switch its body without being
    // reopened.
    signIn(StaffPermissionSet{StaffPermission::orders});
    step();
    EXPECT_EQ(page->view(), SaleReturnPage::View::noAccess);
    const auto texts = page->findChildren<QLabel*>();
    // Labels of hidden views are found as well, so the text counts only where it is visible.
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](QLabel* l) {
        return l->isVisibleTo(l->window()) &&
               l->text() == QStringLiteral("ต้องมีสิทธิ์จัดการคืนสินค้าและคืน/ยกเลิกบิล");
    }));
    // Passes whether the button was removed or merely hidden.
    EXPECT_FALSE(find(QStringLiteral("return-save")) &&
                 find(QStringLiteral("return-save"))->isVisibleTo(window.get()));
}

// ---- saving -------------------------------------------------------------------------

TEST_F(SaleReturnPageTest, ABillWithVatIssuesATaxCreditNoteOnlyOnceConfirmed) {
    // VAT of 4.91 within the 75.00 total. The 10.00 returned below carries a proportional share,
    // 10 / 75 x 4.91 = 0.6547, shown as 0.65.
    Sale taxed = bill(4.91);
    taxed.setBuyerName(QStringLiteral("บริษัท ก"));
    taxed.setBuyerAddress(QStringLiteral("นนทบุรี"));
    taxed.setBuyerTaxId(QStringLiteral("3100100000001"));
    putBill(taxed);
    open();
    ASSERT_TRUE(looksUp());
    auto* tax = get<QCheckBox>(QStringLiteral("return-tax-note"));
    // VAT on the bill settles the kind of document, so the box is ticked and cannot be changed.
    EXPECT_TRUE(tax->isChecked());
    EXPECT_FALSE(tax->isEnabled());
    EXPECT_TRUE(find(QStringLiteral("return-tax-confirmed")));
    EXPECT_TRUE(find(QStringLiteral("return-issuer-address")));
    // Buyer details already recorded on the bill are shown but cannot be edited.
    EXPECT_TRUE(get<QLineEdit>(QStringLiteral("return-buyer-name"))->isReadOnly());
    EXPECT_TRUE(get<QPlainTextEdit>(QStringLiteral("return-buyer-address"))->isReadOnly());
    EXPECT_TRUE(get<QLineEdit>(QStringLiteral("return-buyer-taxid"))->isReadOnly());
    typeQty("l_p_a", QStringLiteral("1"));
    typeReason(QStringLiteral("ชำรุด"));
    EXPECT_EQ(amounts(), QStringLiteral("ยอดคืน 10.00 บาท · VAT 0.65 บาท"));
    pictures2("return-entry-tax");

    press("return-save");
    ASSERT_TRUE(until([this] { return !page->busy(); }));
    // The quantity and reason are filled in, so the unticked confirmation is what stops the save,
    // and it does so before any dialog.
    EXPECT_EQ(errorLine(), QStringLiteral("ตรวจสอบและยืนยันว่าบิลเดิมออกใบกำกับภาษีแล้ว"));
    EXPECT_FALSE(dialog());

    get<QCheckBox>(QStringLiteral("return-tax-confirmed"))->setChecked(true);
    press("return-save");
    ASSERT_TRUE(until([this] { return dialog() != nullptr; }));
    ASSERT_TRUE(answer(true));
    ASSERT_TRUE(until([this] { return page->creditNote().has_value() && !page->busy(); }));
    ASSERT_TRUE(page->creditNote()->returnInfo);
    EXPECT_TRUE(page->creditNote()->returnInfo->taxDocument);
    EXPECT_EQ(page->creditNote()->returnInfo->issuerTaxId, QStringLiteral("0105500000001"));
}

TEST_F(SaleReturnPageTest, TheChecksBeforeTheDialogRefuseInOrder) {
    open();
    ASSERT_TRUE(looksUp());
    // A quantity is needed first, since saving stays disabled without a valid quote.
    typeQty("l_p_a", QStringLiteral("1"));
    struct Case {
        const char* what;
        std::function<void()> change;
        const char* refusal;
    };
    // The rows build on one another: each change supplies what the previous refusal asked for and
    // leaves the next thing wrong. They cannot be reordered or run singly.
    const Case cases[] = {
        {"a blank reason", [] {}, "ระบุเหตุผลการคืนสินค้า"},
        {"card without reference",
         [this] {
             typeReason(QStringLiteral("ชำรุด"));
             auto* method = get<QComboBox>(QStringLiteral("return-method"));
             method->setCurrentIndex(2);
             // Choosing another method rebuilds parts of the page, so it is left to settle before
             // the reference field is used.
             settle();
         },
         "ระบุเลขอ้างอิงการคืนเงิน"},
        {"a product gone from the catalog",
         [this] {
             get<QLineEdit>(QStringLiteral("return-reference"))->setText(QStringLiteral("TX9"));
             get<QCheckBox>(QStringLiteral("return-restock-l_p_a"))->setChecked(true);
             // The product stays out of the catalog for the rest of the test, which can go on only
             // because restocking is switched off again below.
             cells().read(catalogIndexProvider).remove(QStringLiteral("p_a"));
         },
         "ไม่พบ p_a ในคลัง กรุณาปิดคืนเข้าสต็อก"},
    };
    for (const Case& c : cases) {
        c.change();
        press("return-save");
        ASSERT_TRUE(until([this] { return !page->busy(); }));
        EXPECT_EQ(errorLine(), QString::fromUtf8(c.refusal)) << c.what;
        EXPECT_FALSE(dialog()) << c.what;
    }

    // Back to cash: the reference field goes, the typed reference stays in
    // the request, and going back from the dialog commits nothing.
    get<QCheckBox>(QStringLiteral("return-restock-l_p_a"))->setChecked(false);
    get<QComboBox>(QStringLiteral("return-method"))->setCurrentIndex(0);
    settle();
    EXPECT_FALSE(get<QLineEdit>(QStringLiteral("return-reference"))->isVisibleTo(window.get()));
    press("return-save");
    ASSERT_TRUE(until([this] { return dialog() != nullptr; }));
    EXPECT_EQ(dialogText(),
              QStringLiteral("บิล R-s1\nคืน 1 รายการ\nเงินคืน 10.00 บาท\nคืนเข้าสต็อก 0 รายการ\n\n"
                             "ปุ่มนี้บันทึกเงินคืนและใบลดหนี้ กรุณาคืนเงินสด "
                             "หรือดำเนินการคืนเงินผ่านธนาคาร/ผู้ให้บริการให้เรียบร้อย "
                             "ระบบไม่ได้สั่งโอนเงินอัตโนมัติ"));
    ASSERT_TRUE(answer(false));
    EXPECT_FALSE(page->busy());
    // Declining leaves no request behind, so the next press starts as a new return and asks again.
    EXPECT_FALSE(journal());
    press("return-save");
    ASSERT_TRUE(answer(true));
    ASSERT_TRUE(until([this] { return page->creditNote().has_value(); }));
    // The reference typed for the card refund reaches the credit note although cash hides its
    // field.
    EXPECT_EQ(page->creditNote()->returnInfo->paymentReference, QStringLiteral("TX9"));
}

TEST_F(SaleReturnPageTest, AnUnsentSaleOfTheShopBlocksEveryNewReturn) {
    // A different sale from the one being returned: the block covers the whole shop's queue, not
    // just this bill.
    Sale waiting = testing::sale(QStringLiteral("s9"), {testing::line(QStringLiteral("p_b"), 1)});
    cloud.run(queue().enqueue(waiting));
    open();
    ASSERT_TRUE(looksUp());
    fillOneRestocked();
    press("return-save");
    ASSERT_TRUE(until([this] { return !page->busy(); }));
    const QString blocked = QStringLiteral("มีบิลขายที่ยังไม่ซิงก์หรือยังไม่ตัดสต็อก กรุณาซิงก์ให้เสร็จก่อนคืนสินค้า");
    EXPECT_EQ(errorLine(), blocked);

    // Uploaded but its stock not applied yet: still blocked.
    Sale uploaded = waiting;
    // Just one of the two conditions is met now. The block lifts after markStockApplied, when the
    // sale is both uploaded and taken from stock.
    uploaded.cloudSynced = true;
    cloud.run(queue().markSynced(waiting.id, kShopId, uploaded));
    press("return-save");
    ASSERT_TRUE(until([this] { return !page->busy(); }));
    EXPECT_EQ(errorLine(), blocked);

    cloud.run(queue().markStockApplied(waiting.id, kShopId));
    press("return-save");
    ASSERT_TRUE(until([this] { return dialog() != nullptr; }));
    EXPECT_TRUE(errorLine().isEmpty());
}

TEST_F(SaleReturnPageTest, APackRestocksOnlyWithItsUnitInTheCatalogAndCarriesBothStocks) {
    // The line names no pack: the catalog's product does.
    Sale packs = testing::sale(QStringLiteral("s1"), {testing::line(QStringLiteral("box"), 3, 60)});
    packs.cloudSynced = true;
    packs.stockApplied = true;
    putBill(packs);
    Product box = product(QStringLiteral("box"), 1);
    box.packOfId = QStringLiteral("unit");
    // Returning two packs must therefore put 2 x 6 = 12 units back as well.
    box.packQty = 6;
    cells().read(catalogIndexProvider).upsert(box);
    cells().read(stockLedgerProvider).set(QStringLiteral("box"), 1);
    open();
    ASSERT_TRUE(looksUp());
    typeQty("l_box", QStringLiteral("2"));
    get<QCheckBox>(QStringLiteral("return-restock-l_box"))->setChecked(true);
    typeReason(QStringLiteral("ชำรุด"));
    press("return-save");
    ASSERT_TRUE(until([this] { return !page->busy(); }));
    // Restocking the pack also changes its unit's stock, so a unit absent from the catalog refuses
    // the return.
    EXPECT_EQ(errorLine(), QStringLiteral("ไม่พบสินค้าหน่วยย่อยของแพ็ก"));

    cells().read(catalogIndexProvider).upsert(product(QStringLiteral("unit"), 0));
    // The unit's ledger says 10 while its catalog entry says 0. The expected 22 = 10 + 12 in both
    // places shows that the ledger is the starting point.
    cells().read(stockLedgerProvider).set(QStringLiteral("unit"), 10);
    press("return-save");
    ASSERT_TRUE(answer(true));
    ASSERT_TRUE(until([this] { return page->creditNote().has_value() && !page->busy(); }));
    EXPECT_TRUE(errorLine().isEmpty()) << errorLine().toStdString();
    const CatalogIndex& catalog = cells().read(catalogIndexProvider);
    // The pack's own count rises too, from 1 to 1 + 2 = 3.
    EXPECT_EQ(catalog.byId(QStringLiteral("box"))->stock, 3);
    EXPECT_EQ(catalog.byId(QStringLiteral("unit"))->stock, 22);
    EXPECT_EQ(cells().read(stockLedgerProvider).of(QStringLiteral("unit")), 22);
}

TEST_F(SaleReturnPageTest, ALongBillShowsEveryLineOnceAcrossRebuilds) {
    QList<CartLine> lines;
    for (int i = 0; i < 30; ++i) lines.append(testing::line(QStringLiteral("p%1").arg(i), 2, 10));
    Sale longBill = testing::sale(QStringLiteral("s1"), lines);
    longBill.cloudSynced = true;
    putBill(longBill);
    // Built here and not through open(), whose settling would let cards appear before the rebuild
    // below is triggered.
    page = new SaleReturnPage(cloud.ctx(), QStringLiteral("R-s1"));
    nav->pushPage(page);
    window->show();
    ASSERT_TRUE(until([this] { return page->sale().has_value() && !page->busy(); }));
    // The cards come a few per turn; a rebuild starts them over.
    get<QComboBox>(QStringLiteral("return-method"))->setCurrentIndex(1);
    ASSERT_TRUE(until([this] { return page->linesShown() == 30; }));
    settle();
    // Cards from before the rebuild may still be among the children, so the visible ones are
    // counted: exactly one for the last line.
    const auto boxes = page->findChildren<QCheckBox*>(QStringLiteral("return-restock-l_p29"));
    EXPECT_EQ(std::count_if(boxes.begin(), boxes.end(),
                            [this](QCheckBox* b) { return b->isVisibleTo(window.get()); }),
              1);
    EXPECT_TRUE(find(QStringLiteral("return-reference"))->isVisibleTo(window.get()));
    press("return-select-all");
    // 30 lines of 2 x 10.00 make 600.00, so every line was selected once.
    EXPECT_EQ(amounts(), QStringLiteral("ยอดคืน 600.00 บาท · VAT 0.00 บาท"));
}

TEST_F(SaleReturnPageTest, TheWholeRoadKeepsTheCreditNoteOnTheDevice) {
    // Read before the return, because the test expects exactly one increase, not one for each
    // place written.
    const qint64 revision = cells().read(catalogRevisionProvider);
    open();
    ASSERT_TRUE(looksUp());
    fillOneRestocked();
    EXPECT_EQ(amounts(), QStringLiteral("ยอดคืน 10.00 บาท · VAT 0.00 บาท"));
    press("return-save");
    ASSERT_TRUE(answer(true));
    ASSERT_TRUE(until([this] { return page->creditNote().has_value() && !page->busy(); }));
    EXPECT_TRUE(errorLine().isEmpty()) << errorLine().toStdString();
    EXPECT_EQ(page->view(), SaleReturnPage::View::creditNote);
    // A copy, since the page drops its own credit note when a new return is started.
    const Sale note = *page->creditNote();
    EXPECT_EQ(note.receiptNo.left(2), QStringLiteral("CN"));
    EXPECT_TRUE(note.receiptNo.endsWith(QStringLiteral("-000001")));
    const auto labels = page->findChildren<QLabel*>();
    // Searches the labels collected just above, so it describes the credit note view as it stood
    // at that moment.
    const auto shows = [&](const QString& text) {
        return std::any_of(labels.begin(), labels.end(),
                           [&](QLabel* l) { return l->text() == text; });
    };
    EXPECT_TRUE(shows(QStringLiteral("บันทึกแล้ว · ") + note.receiptNo));
    EXPECT_TRUE(shows(QStringLiteral("อ้างอิง R-s1\nเงินคืน 10.00 บาท\nสินค้าชำรุด")));
    EXPECT_TRUE(shows(QStringLiteral("คืน 1.0 ชิ้น · คืนเข้าสต็อกแล้ว")));
    EXPECT_FALSE(journal());

    // On the device: the credit note, the raised source, the patch, the
    // catalog's and the ledger's stock, one more catalog revision.
    EXPECT_TRUE(queue().get(note.id, kShopId));
    // The source bill began in the cloud alone; the return also stores it on the device, with the
    // returned quantity and the credit note's id.
    const std::optional<Sale> source = queue().get(QStringLiteral("s1"), kShopId);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->returnedQuantities.value(QStringLiteral("l_p_a")), 1);
    EXPECT_EQ(source->refundDocumentIds, QStringList{note.id});
    const ProductPatchMap patches = cloud.run(ShopProductPatchStore::loadAll(cloud.ctx(), kShopId));
    ASSERT_TRUE(patches.find(QStringLiteral("p_a")));
    // The patch holds the resulting stock, 7 + 1 = 8, and not the difference.
    EXPECT_EQ((*patches.find(QStringLiteral("p_a")))["stock"], 8.0);
    EXPECT_EQ(cells().read(catalogIndexProvider).byId(QStringLiteral("p_a"))->stock, 8);
    EXPECT_EQ(cells().read(stockLedgerProvider).of(QStringLiteral("p_a")), 8);
    EXPECT_EQ(cells().read(catalogRevisionProvider), revision + 1);
    pictures2("return-credit-note");

    // The credit note's PDF.
    press((QStringLiteral("document-") + note.id + QStringLiteral("-pdf")).toLatin1().constData());
    ASSERT_TRUE(until([this] { return !shared.isEmpty(); }));
    EXPECT_EQ(shared, QStringList{QStringLiteral("credit-note-") + note.receiptNo +
                                  QStringLiteral(".pdf")});
    EXPECT_GT(sharedBytes, 0);

    // Starting anew clears the sale and the receipt field, so nothing of the finished return
    // carries over.
    press("return-new");
    EXPECT_EQ(page->view(), SaleReturnPage::View::entry);
    EXPECT_FALSE(page->sale());
    EXPECT_TRUE(get<QLineEdit>(QStringLiteral("return-receipt"))->text().isEmpty());
}

TEST_F(SaleReturnPageTest, ADeviceOnlyShopReturnsOnTheDeviceAndPrintsTheCreditNote) {
    cloud.makeDeviceOnly(kShopId);
    // Its bills never upload: an unsent one blocks nothing.
    Sale own = bill();
    // Its stock is still marked as applied, as for the other bill below, so the absent upload is
    // the one thing that could hold the return back.
    own.cloudSynced = false;
    cloud.run(queue().enqueue(own));
    Sale other = testing::sale(QStringLiteral("s9"), {testing::line(QStringLiteral("p_b"), 1)});
    other.stockApplied = true;
    cloud.run(queue().enqueue(other));
    open();
    ASSERT_TRUE(looksUp()) << error().toStdString();
    // Collects the labels at each call, so it reflects what the page holds at that time.
    const auto labels = [this] {
        QStringList texts;
        for (QLabel* l : page->findChildren<QLabel*>()) texts.append(l->text());
        return texts.join(u'\n');
    };
    EXPECT_FALSE(labels().contains(QStringLiteral("ต้องออนไลน์")));
    fillOneRestocked();
    pictures2("return-entry-device-only");
    press("return-save");
    ASSERT_TRUE(answer(true)) << errorLine().toStdString();
    ASSERT_TRUE(until([this] { return page->creditNote().has_value() && !page->busy(); }));
    EXPECT_TRUE(errorLine().isEmpty()) << errorLine().toStdString();
    const Sale note = *page->creditNote();
    EXPECT_TRUE(note.receiptNo.endsWith(QStringLiteral("-000001")));
    EXPECT_TRUE(queue().get(note.id, kShopId));
    EXPECT_EQ(queue().get(QStringLiteral("s1"), kShopId)->refundDocumentIds, QStringList{note.id});
    EXPECT_EQ(cells().read(stockLedgerProvider).of(QStringLiteral("p_a")), 8);
    // The credit note exists in the device's queue but must not be written to the cloud.
    EXPECT_FALSE(cloud.read(SaleReturnStore::receiptPath(kShopId, note.id)));
    EXPECT_FALSE(journal());

    press((QStringLiteral("document-") + note.id + QStringLiteral("-pdf")).toLatin1().constData());
    ASSERT_TRUE(until([this] { return !shared.isEmpty(); }));
    EXPECT_EQ(shared, QStringList{QStringLiteral("credit-note-") + note.receiptNo +
                                  QStringLiteral(".pdf")});
    EXPECT_GT(sharedBytes, 0);
}

// A return of 1 of l_p_a, restocked, whose commit the cloud refuses once
// after the journal was written: the page shows the pending request.
class FailedCommitTest : public SaleReturnPageTest {
protected:
    // Returns the request left in the journal, or an empty optional if the page did not get that
    // far. Callers assert on it before going on.
    std::optional<ReturnRequest> failOnce() {
        open();
        if (!looksUp()) return std::nullopt;
        fillOneRestocked();
        platform::CloudFault fault;
        fault.ops = platform::CloudOps(platform::CloudOp::Transaction);
        // Added after the look-up and limited to one transaction, so the bill loads normally, the
        // first commit fails and a repeat can succeed.
        fault.times = 1;
        cloud.db->addFault(fault);
        press("return-save");
        if (!answer(true) || !until([this] { return !page->busy(); })) return std::nullopt;
        return journal();
    }
};

TEST_F(FailedCommitTest, ThePendingViewCommitsTheSameRequest) {
    const std::optional<ReturnRequest> held = failOnce();
    ASSERT_TRUE(held);
    EXPECT_EQ(page->view(), SaleReturnPage::View::pending);
    EXPECT_FALSE(errorLine().isEmpty());

    press("return-save");
    ASSERT_TRUE(until([this] { return page->creditNote().has_value() && !page->busy(); }));
    // The credit note takes its id from the held request, so the repeat completes that same return
    // and does not create a second one. No dialog asks again.
    EXPECT_EQ(page->creditNote()->id, held->id);
    EXPECT_FALSE(dialog());
}

TEST_F(FailedCommitTest, AbandoningAReturnAnotherTillFinishedIsRefused) {
    const std::optional<ReturnRequest> held = failOnce();
    ASSERT_TRUE(held);

    // The same request reaches the cloud from elsewhere.
    CloudEngine other(cloud.backend);
    // A second engine over the same backend plays the other till. It commits the identical
    // request, so the cloud already has the return when this page tries to abandon it.
    SaleReturnStore there(other.ctx(), std::make_shared<CloudReturnDatabase>(other.ctx()));
    other.run(there.commit(*held, allStaffPermissions()));

    press("return-abandon");
    ASSERT_TRUE(answer(true));
    ASSERT_TRUE(until([this] { return !page->busy(); }));
    EXPECT_EQ(errorLine(), QStringLiteral("รายการบันทึกแล้ว กรุณาตรวจสอบรายการเดิมเพื่อรับใบลดหนี้"));
    // The request stays pending, so the user can still repeat it to obtain the credit note.
    EXPECT_EQ(page->view(), SaleReturnPage::View::pending);
}

// ---- the opener ---------------------------------------------------------------------

TEST_F(SaleReturnPageTest, TheOpenerPushesThePageAndCompletesWhenItCloses) {
    window->show();
    // The opener is reached through a seam, so the page has to be registered before it is called.
    registerSaleReturnPage(cloud.ctx());
    auto closed =
        testing::start(showSaleReturnPage(nav->currentRoute()->widget(), QStringLiteral("R-s1")));
    settle();
    // The opener returns a task and no page, so the page is taken from the top route and stored
    // for the helpers.
    auto* shown = qobject_cast<SaleReturnPage*>(nav->currentRoute()->widget());
    ASSERT_NE(shown, nullptr);
    page = shown;
    ASSERT_TRUE(looksUp());
    // The task must stay open as long as the page does; a finished look-up does not complete it.
    EXPECT_FALSE(closed->done);
    nav->pop();
    settle();
    EXPECT_TRUE(closed->done);
}

}  // namespace
}  // namespace korvanta
