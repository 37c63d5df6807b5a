/*
 * Tests the purchase tax page and its form against a real ledger store, with a cloud connected by
 * the fixture. Entries reach the ledger either directly through the store or by filling in the
 * form, and the results are read back from the page's texts, its rows, the exported file and the
 * ledger itself. Form tests can skip the page by pushing a dialog straight onto the navigator.
 * Tests that store entries sign in and hydrate the ledger first, then let the clock run a little
 * after each change so that the page can follow it.
 */
#include "app/features/admin/tax/purchase_tax_page.h"

#include <QLineEdit>
#include <QRegularExpression>

#include "app/core/report_period.h"
#include "app/features/admin/tax/purchase_tax_form.h"
#include "app/services/csv/purchase_tax_csv.h"
#include "app/services/tax/purchase_tax_cells.h"
#include "app/services/tax/purchase_tax_store.h"
#include "platform/prefs/preference_store.h"
#include "share_test_support.h"
#include "support/row_list_test.h"

namespace korvanta {
namespace {

using platform::DateTime;
using testing::kShareShop;

// Amounts are given with their sign, as the ledger keeps them: a negative exVat marks the entry as
// a credit note. The entry time equals the invoice day, so both orders agree unless a test changes
// one.
PurchaseTaxEntry stored(QString id, QString supplier, double exVat, double vat, double nonVat = 0,
                        DateTime day = DateTime::local(2025, 1, 10)) {
    PurchaseTaxEntry e;
    e.id = std::move(id);
    e.storeId = kShareShop;
    e.invoiceDate = day;
    e.createdAt = day;
    e.supplierName = std::move(supplier);
    e.branchCode = QStringLiteral("00000");
    e.amountExVat = exVat;
    e.vatAmount = vat;
    e.amountNonVat = nonVat;
    e.isCreditNote = exVat < 0;
    return e;
}

class PurchaseTaxPageTest : public testing::ShareScreenTest {
public:
    PurchaseTaxStore& ledger() { return cells().read(purchaseTaxStoreProvider); }
    // The base setup must run first, since the cells and the cloud used here belong to it. The
    // period is set to all time so that the entries, dated January 2025, are not filtered out.
    void SetUp() override {
        ShareScreenTest::SetUp();
        connectCloud();
        cells().set(reportPeriodProvider, ReportPeriod::allTime());
    }
    // Signing in comes before hydrating, and hydrating runs to its end here, so a test starts with
    // a loaded ledger.
    void ready() {
        signIn();
        engine.run(ledger().hydrate());
        runFor(20);
    }
    // Writes through the store, not the form, so none of the form's checks apply. The pause lets
    // an open page pick up the change.
    void add(const PurchaseTaxEntry& e) {
        engine.run(ledger().upsert(e));
        runFor(20);
    }
    AdminPurchaseTaxPage* openPage() {
        return open<AdminPurchaseTaxPage>([this] { return new AdminPurchaseTaxPage(*engine.ctx); });
    }
    // Lets the dialog appear before searching for it; null if none opened, so callers assert on
    // the result.
    PurchaseTaxFormDialog* form() {
        runFor(50);
        return nav->findChild<PurchaseTaxFormDialog*>();
    }
    // Without an entry the form is for a new one; with an entry it edits that one. The VAT rate is
    // fixed at 0.07 here, which the expected amounts below rely on. The suggest callback supplies
    // the supplier proposals.
    PurchaseTaxFormDialog* newForm(std::optional<PurchaseTaxEntry> e = std::nullopt,
                                   PurchaseTaxSuggest suggest = {}) {
        auto* f = new PurchaseTaxFormDialog(*engine.ctx, std::move(e), 0.07, std::move(suggest));
        nav->pushPage(f);
        runFor(20);
        return f;
    }
    static QString field(PurchaseTaxFormDialog* f, const char* name) {
        return f->field(QString::fromLatin1(name))->text();
    }
};

TEST_F(PurchaseTaxPageTest, AmountReadingTable) {
    // Commas are dropped wherever they stand, so " 12,5 " reads as 125 and not as 12.5. Text that
    // is no number, infinity, a value too large for a double and the thirteen-digit amount read as
    // 0, while a minus sign is kept.
    struct Case {
        QString text;
        double value;
    } cases[] = {
        {"1,000", 1000}, {" 12,5 ", 125}, {"99.99", 99.99},     {"", 0}, {"abc", 0}, {"-50", -50},
        {"1e400", 0},    {"inf", 0},      {"1234567890123", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PurchaseTaxFormDialog::parse(c.text), c.value) << c.text.toStdString();
    EXPECT_EQ(purchaseTaxMoney(2500.5), QStringLiteral("2,500.5"));
    EXPECT_EQ(purchaseTaxMoney(-107), QStringLiteral("-107"));
    // 99.99 * 0.07 is 6.9993, which is rounded for display, and the zeros after the point are then
    // dropped, leaving 7.
    EXPECT_EQ(purchaseTaxMoney(99.99 * 0.07), QStringLiteral("7"));
    // Day before month, without leading zeros: 7 March, not 3 July. The time of day does not show.
    EXPECT_EQ(purchaseTaxDate(DateTime::local(2025, 3, 7, 23, 30)), QStringLiteral("7/3/2025"));
}

TEST_F(PurchaseTaxPageTest, RowsAroundTheEndRoomLeaveTheScrollBarSettled) {
    ready();
    AdminPurchaseTaxPage* page = openPage();
    auto* view = page->findChild<PurchaseTaxListView*>();
    ASSERT_NE(view, nullptr);
    int made = 0;
    // The counter lives outside the callback, so a later call adds just the missing rows. Asked
    // for 5 and then 8, it adds t0 to t4 and then t5 to t7; it does not remove rows.
    testing::expectEndRoomSettles(window.get(), view, [&](int rows) {
        for (; made < rows; ++made)
            add(stored(QStringLiteral("t%1").arg(made), QStringLiteral("ร้านส่ง %1").arg(made),
                       100 + made, 7));
        runFor(20);
    });
}

TEST_F(PurchaseTaxPageTest, NewFormFollowsTheAmountUntilVatIsTyped) {
    signIn();
    // Taken before the form is built, so the form's default date can be bounded from both sides
    // instead of compared with one exact moment.
    const DateTime opened = now();
    PurchaseTaxFormDialog* f = newForm();
    EXPECT_TRUE(f->date() >= opened && f->date() <= now());
    EXPECT_EQ(field(f, "pt_branch"), QStringLiteral("00000"));
    EXPECT_EQ(field(f, "pt_amount"), QStringLiteral("0"));
    EXPECT_TRUE(f->autoSync());
    EXPECT_FALSE(child<QAbstractButton>(f, "pt_credit_note")->isChecked());
    EXPECT_EQ(f->findChild<QWidget*>(QStringLiteral("pt_delete")), nullptr);

    // With the automatic VAT on, 1,000 * 0.07 gives 70 and a total of 1,070.
    type(f, "pt_amount", QStringLiteral("1,000"));
    EXPECT_EQ(field(f, "pt_vat"), QStringLiteral("70"));
    EXPECT_EQ(text(f, "pt_total"), QStringLiteral("1,070"));
    // Typing a VAT amount switches the automatic off, so the later change to 2000 must leave the
    // 65 alone.
    type(f, "pt_vat", QStringLiteral("65"));
    EXPECT_FALSE(f->autoSync());
    type(f, "pt_amount", QStringLiteral("2000"));
    EXPECT_EQ(field(f, "pt_vat"), QStringLiteral("65"));
    // Switching the automatic back on recalculates at once from the current amount, 2000 * 0.07 =
    // 140, without waiting for another edit.
    child<QAbstractButton>(f, "pt_auto_sync")->click();
    EXPECT_EQ(field(f, "pt_vat"), QStringLiteral("140"));

    // Pasted with dashes: digits only, at most 13.
    QLineEdit* taxId = f->field(QStringLiteral("pt_tax_id"));
    taxId->clear();
    // insert() enters the text the way a paste does, through the field's input handling. The 17
    // characters shrink to 13 digits, and one more digit is then refused because the field is
    // full.
    taxId->insert(QStringLiteral("0-1055-12345-67-8"));
    EXPECT_EQ(taxId->text(), QStringLiteral("0105512345678"));
    taxId->insert(QStringLiteral("9"));
    EXPECT_EQ(taxId->text(), QStringLiteral("0105512345678"));

    // A typed minus does not decide the sign.
    type(f, "pt_non_vat", QStringLiteral("-50"));
    // The sign comes from the credit note switch, which is off here, so -50 is returned as 50.
    EXPECT_EQ(f->result().amountNonVat, 50);
    // The form leaves the entry time empty; it is filled in on the way to the ledger, as the save
    // test shows.
    EXPECT_FALSE(f->result().createdAt.has_value());
    EXPECT_EQ(f->result().description, QString());
}

TEST_F(PurchaseTaxPageTest, CreditNoteReturnsNegativeAmountsAndReopensPositive) {
    signIn();
    PurchaseTaxFormDialog* f = newForm();
    type(f, "pt_supplier", QStringLiteral("ร้านผัก"));
    type(f, "pt_amount", QStringLiteral("100"));
    // The fields keep showing 100 and the VAT of 7; the switch turns the total into -107.
    child<QAbstractButton>(f, "pt_credit_note")->click();
    EXPECT_EQ(text(f, "pt_total"), QStringLiteral("-107"));
    // Accepts the warning colour from either a style sheet or the palette, so the check does not
    // depend on how the label is coloured.
    EXPECT_TRUE(child<QLabel>(f, "pt_total")
                    ->styleSheet()
                    .contains(PosTheme::color(PosColors::crimson).name(), Qt::CaseInsensitive) ||
                child<QLabel>(f, "pt_total")->palette().color(QPalette::WindowText) ==
                    PosTheme::color(PosColors::crimson));
    const PurchaseTaxEntry out = f->result();
    EXPECT_EQ(out.amountExVat, -100);
    EXPECT_EQ(out.vatAmount, -7);
    EXPECT_TRUE(out.isCreditNote);

    // Reopening the returned entry under an id tests the round trip: negative amounts go back to
    // positive fields plus a checked switch, so saving again would not flip the sign twice.
    auto saved = out;
    saved.id = QStringLiteral("pt_1");
    PurchaseTaxFormDialog* again = newForm(saved);
    EXPECT_EQ(field(again, "pt_amount"), QStringLiteral("100"));
    EXPECT_EQ(field(again, "pt_vat"), QStringLiteral("7"));
    EXPECT_TRUE(child<QAbstractButton>(again, "pt_credit_note")->isChecked());
    // An edit starts with the automatic VAT off: the stored VAT stays.
    EXPECT_FALSE(again->autoSync());
    // With the automatic on, 300 would have given a VAT of 21; the 7 has to stay.
    type(again, "pt_amount", QStringLiteral("300"));
    EXPECT_EQ(field(again, "pt_vat"), QStringLiteral("7"));
    EXPECT_TRUE(again->findChild<QWidget*>(QStringLiteral("pt_delete")));
}

TEST_F(PurchaseTaxPageTest, SuggestionsChangeOnlyWhenTheirIdsDoAndApplyingAsksNoMore) {
    signIn();
    int asked = 0;
    auto known = stored("k1", "ผู้ขายเดิม", 1, 0);
    known.supplierTaxId = QStringLiteral("0105512345678");
    known.branchCode = QStringLiteral("00002");
    // Stands in for the page's supplier lookup and counts how often the form asks. It answers from
    // three digits on, with the one known supplier.
    PurchaseTaxFormDialog* f = newForm(std::nullopt, [&](const QString& digits) {
        ++asked;
        return digits.size() >= 3 ? QList<PurchaseTaxEntry>{known} : QList<PurchaseTaxEntry>{};
    });
    QLineEdit* taxId = f->field(QStringLiteral("pt_tax_id"));
    taxId->setText(QStringLiteral("01"));
    EXPECT_TRUE(f->suggestions().isEmpty());
    taxId->setText(QStringLiteral("010"));
    ASSERT_EQ(f->suggestions().size(), 1);
    auto* button = child<QAbstractButton>(f, "pt_suggestion_0");
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->text().startsWith(QStringLiteral("ใช้ข้อมูลผู้ขายเดิม: ผู้ขายเดิม")));
    // Applying a suggestion fills in the full tax id, which is itself a change of the field. If
    // that asked again, the same supplier would match and the suggestion would come straight back.
    const int before = asked;
    button->click();
    EXPECT_EQ(asked, before);
    EXPECT_EQ(taxId->text(), QStringLiteral("0105512345678"));
    EXPECT_EQ(field(f, "pt_supplier"), QStringLiteral("ผู้ขายเดิม"));
    EXPECT_EQ(field(f, "pt_branch"), QStringLiteral("00002"));
    EXPECT_TRUE(f->suggestions().isEmpty());
}

TEST_F(PurchaseTaxPageTest, StatusTotalsAndRows) {
    signIn();
    AdminPurchaseTaxPage* page = openPage();
    // Hydrated after the page is open, unlike in ready(), so the page has to follow the ledger by
    // itself. With nothing pending the status line exists but stays hidden.
    engine.run(ledger().hydrate());
    runFor(20);
    EXPECT_FALSE(child(page, "purchase-tax-status")->isVisible());
    EXPECT_EQ(text(page, "purchase-tax-empty"), QStringLiteral("กดเพิ่มรายการเพื่อบันทึกใบกำกับภาษีซื้อ"));

    // The credit note is subtracted: 1000 - 100 + 0 = 900 for the tax base and 70 - 7 + 0 = 63 for
    // VAT. The 50 without VAT enters neither sum, but its entry is still counted.
    add(stored("a", "ร้านผัก", 1000, 70));
    add(stored("b", "ร้านผัก", -100, -7));
    add(stored("c", "ตลาดสด", 0, 0, 50));  // only a non-VAT amount
    EXPECT_EQ(text(page, "purchase-tax-total"), QStringLiteral("3 รายการ · ฐานภาษี 900 · VAT 63"));
    const auto& rows = page->findChild<PurchaseTaxListView*>()->rows()->rows();
    ASSERT_EQ(rows.size(), 3);
    // Searched by id, so the check does not depend on the row order. The row total is -100 plus
    // -7, and the details name it a credit note.
    const auto credit =
        std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.id == "b"; });
    EXPECT_EQ(credit->total, QStringLiteral("-107"));
    EXPECT_TRUE(credit->negative);
    EXPECT_EQ(credit->details, QStringLiteral("10/1/2025 · ใบลดหนี้"));

    window->resize(390, 844);
    runFor(20);
    writePicture(window.get(), QStringLiteral("purchase_tax_page.png"));
    // An empty search result has its own text, different from the one for an empty ledger, so
    // users do not take filtered entries for missing ones.
    child<QLineEdit>(page, "purchase-tax-search")->setText(QStringLiteral("ไม่มีชื่อนี้"));
    EXPECT_EQ(text(page, "purchase-tax-empty"),
              QStringLiteral("ไม่มีรายการภาษีซื้อที่ตรงกับช่วงวันที่และคำค้น"));
}

TEST_F(PurchaseTaxPageTest, SaveChecksThenStoresANewEntry) {
    ready();
    AdminPurchaseTaxPage* page = openPage();
    // Inputs the form must refuse. A supplier of spaces counts as empty, and 1e400 reads as 0, so
    // it gets the same message as a typed zero.
    struct Case {
        QString supplier;
        QString amount;
        QString notice;
    } refused[] = {
        {"  ", "100", QStringLiteral("ใส่ชื่อผู้ขาย / ผู้ให้บริการ")},
        {"ร้านผัก", "0", QStringLiteral("ใส่มูลค่าอย่างน้อยหนึ่งช่อง")},
        {"ร้านผัก", "1e400", QStringLiteral("ใส่มูลค่าอย่างน้อยหนึ่งช่อง")},
    };
    for (const auto& c : refused) {
        click(page, "purchase-tax-add");
        PurchaseTaxFormDialog* f = form();
        ASSERT_TRUE(f);
        type(f, "pt_supplier", c.supplier);
        type(f, "pt_amount", c.amount);
        click(f, "pt_save");
        runFor(50);
        EXPECT_EQ(notice(), c.notice) << c.amount.toStdString();
        // Checked on the ledger as well as the notice: a refused save must not leave an entry
        // behind.
        EXPECT_TRUE(ledger().items().isEmpty());
    }

    click(page, "purchase-tax-add");
    PurchaseTaxFormDialog* f = form();
    ASSERT_TRUE(f);
    // Spaces around the supplier must be trimmed in the stored entry, and a blank branch must
    // become 00000.
    type(f, "pt_supplier", QStringLiteral("  ร้านผัก  "));
    type(f, "pt_branch", QStringLiteral(" "));
    type(f, "pt_amount", QStringLiteral("1,000"));
    window->resize(390, 844);
    runFor(20);
    writePicture(window.get(), QStringLiteral("purchase_tax_form.png"));
    // Lower bound for the entry time, taken just before the save, so that createdAt can be checked
    // as a range.
    const DateTime saving = now();
    click(f, "pt_save");
    runFor(50);
    EXPECT_EQ(notice(), QStringLiteral("บันทึกภาษีซื้อแล้ว"));
    ASSERT_EQ(ledger().items().size(), 1);
    const PurchaseTaxEntry e = ledger().items().first();
    // The anchored pattern demands the whole id: the prefix and exactly eight lower-case hex
    // digits, with nothing before or after.
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern("pt_[0-9a-f]{8}"))
                    .match(e.id)
                    .hasMatch())
        << e.id.toStdString();
    EXPECT_EQ(e.storeId, kShareShop);
    EXPECT_EQ(e.supplierName, QStringLiteral("ร้านผัก"));
    EXPECT_EQ(e.branchCode, QStringLiteral("00000"));
    EXPECT_EQ(e.amountExVat, 1000);
    EXPECT_EQ(e.vatAmount, 70);
    ASSERT_TRUE(e.createdAt.has_value());
    EXPECT_TRUE(*e.createdAt >= saving && *e.createdAt <= now());
}

TEST_F(PurchaseTaxPageTest, EditKeepsIdentityAndDeleteAsksFirst) {
    ready();
    auto original = stored("a", "ร้านผัก", 1000, 70);
    original.description = QStringLiteral("เก่า");
    add(original);
    AdminPurchaseTaxPage* page = openPage();

    // The ledger holds a single entry, so the first one shown is the one just added.
    page->edit(page->shown().first());
    PurchaseTaxFormDialog* f = form();
    ASSERT_TRUE(f);
    type(f, "pt_supplier", QStringLiteral("ร้านผักใหม่"));
    click(f, "pt_save");
    runFor(50);
    EXPECT_EQ(notice(), QStringLiteral("อัปเดตรายการแล้ว"));
    PurchaseTaxEntry e = ledger().items().first();
    // Identity survives the edit: id and entry time come from the original, though the form's
    // fields supply the rest. The description set above is lost because the result is built
    // without it.
    EXPECT_EQ(e.id, original.id);
    EXPECT_EQ(e.createdAt, original.createdAt);
    EXPECT_EQ(e.supplierName, QStringLiteral("ร้านผักใหม่"));
    EXPECT_EQ(e.description, QString());  // the form has no description

    // Cancel runs first because a confirmed delete empties the ledger and leaves the next pass
    // nothing to edit.
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "cancel");
        page->edit(page->shown().first());
        f = form();
        ASSERT_TRUE(f);
        click(f, "pt_delete");
        // The question names the supplier under its edited name, so it reflects the stored entry
        // after the update.
        QDialog* question = waitDialogOn(nav, 50);
        ASSERT_TRUE(question);
        EXPECT_EQ(text(question, "purchase_tax_delete_text"), QStringLiteral("ร้านผักใหม่"));
        click(question, yes ? "purchase_tax_delete_confirm" : "purchase_tax_delete_cancel");
        runFor(50);
        EXPECT_EQ(ledger().items().isEmpty(), yes);
    }
    EXPECT_EQ(notice(), QStringLiteral("ลบรายการแล้ว"));
}

TEST_F(PurchaseTaxPageTest, ARefusedLocalWriteSaysSoAndShowsThePendingChange) {
    ready();
    AdminPurchaseTaxPage* page = openPage();
    // Installed after the ledger has been hydrated and the page opened, so the refusal hits the
    // save under test.
    engine.prefs->faults().refuseWrites(QStringLiteral("korvanta_purchaseTaxes_v1_"));
    click(page, "purchase-tax-add");
    PurchaseTaxFormDialog* f = form();
    ASSERT_TRUE(f);
    type(f, "pt_supplier", QStringLiteral("ร้านผัก"));
    type(f, "pt_amount", QStringLiteral("100"));
    click(f, "pt_save");
    runFor(50);
    EXPECT_EQ(notice(), QStringLiteral("บันทึกภาษีซื้อไม่สำเร็จ กรุณาลองใหม่"));
    // The change stays counted as waiting for sync even though the notice reports a failed save,
    // so the user sees both messages.
    EXPECT_EQ(text(page, "purchase-tax-status"), QStringLiteral("บันทึกในเครื่องแล้ว · รอซิงค์ 1 รายการ"));
}

TEST_F(PurchaseTaxPageTest, ExportWritesTheFilteredListInItsOrder) {
    ready();
    cells().set(reportPeriodProvider, ReportPeriod::month(QDate(2025, 1, 15)));
    AdminPurchaseTaxPage* page = openPage();
    // With nothing to export the page reports it before asking for a file name; no name has been
    // suggested.
    click(page, "purchase-tax-export");
    runFor(50);
    EXPECT_EQ(notice(), QStringLiteral("ไม่มีรายการภาษีซื้อที่ตรงกับตัวกรอง"));
    EXPECT_TRUE(dialogs->suggested.isEmpty());

    // Added out of date order on purpose. The export must give 2, 20 and 31 January, so a, c, b.
    // The last one, at 23:59, is still inside the month, and 1 February is not.
    add(stored("c", "ค", 300, 21, 0, DateTime::local(2025, 1, 20)));
    add(stored("a", "ก", 100, 7, 0, DateTime::local(2025, 1, 2)));
    add(stored("b", "ข", 200, 14, 0, DateTime::local(2025, 1, 31, 23, 59)));
    add(stored("x", "นอกช่วง", 1, 0, 0, DateTime::local(2025, 2, 1)));
    const QString path = answerWith(QStringLiteral("out.csv"));
    click(page, "purchase-tax-export");
    // The earlier notice about an empty list may still be showing, so the wait looks for the text
    // of this export and not for just any notice.
    runUntil([&] { return notice().startsWith(QStringLiteral("Export")); });
    EXPECT_EQ(notice(), QStringLiteral("Export ภาษีซื้อแล้ว 3 รายการ"));
    ASSERT_FALSE(dialogs->suggested.isEmpty());
    // The dates in the file name are the bounds of the chosen period, 1 to 31 January, not those
    // of the first and last entry.
    EXPECT_TRUE(
        dialogs->suggested.last().endsWith(QStringLiteral("purchase-tax-20250101-20250131.csv")));
    const QByteArray bytes = readAll(path);
    // The file starts with the three-byte UTF-8 byte order mark, which spreadsheet programs use to
    // recognise the encoding. It is cut off before comparing with the CSV text.
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_EQ(QString::fromUtf8(bytes.mid(3)), PurchaseTaxCsv::exportEntries(page->shown()));
    // The comparison above takes its expected text from shown(), so the order of shown() is
    // checked separately against fixed ids.
    QStringList order;
    for (const auto& e : page->shown()) order << e.id;
    EXPECT_EQ(order, (QStringList{"a", "c", "b"}));
}

}  // namespace
}  // namespace korvanta
