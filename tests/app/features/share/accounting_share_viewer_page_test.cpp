/*
 * Drives the accounting share viewer through its real page, with a fake file dialog and a test
 * engine standing in for the outside. A share reaches the page in two ways: as a JSON pack file
 * chosen in the dialog, or by a token that the page looks up while loading. Either way the page
 * first shows the shop's heading and status, and a password then unlocks the contents for export
 * as CSV. Loading, reading a pack and unlocking all finish later than the call that starts them,
 * so the fixture's helpers wait for the page's own state before a test looks at the result.
 */
#include "app/features/share/accounting_share_viewer_page.h"

#include <QLabel>
#include <QLineEdit>

#include "app/core/ui/pos_button.h"
#include "app/domain/models/shop_books.h"
#include "app/features/admin/tax/share_test_support.h"
#include "app/services/sync/cloud/cloud_test_support.h"
#include "platform/json/json.h"

namespace korvanta {
namespace {

using platform::DateTime;
using testing::kSharePassword;
using testing::kShareShop;

// The UTF-8 byte order mark as three bytes. Decoded text holds the same mark as the single
// character U+FEFF, so the export check strips each form from its own side and the comparison
// holds whether or not a side carries one.
const QByteArray kBom("\xEF\xBB\xBF");

// The id ends up in both the supplier name and the invoice number, so a test can find one entry in
// a CSV: purchase("b") is looked up later as IV-b. The VAT of 70 is 7% of the 1000 before tax.
PurchaseTaxEntry purchase(const QString& id) {
    PurchaseTaxEntry e;
    e.id = id;
    e.storeId = kShareShop;
    e.invoiceDate = DateTime::local(2026, 6, 10);
    e.supplierName = QStringLiteral("บริษัท ทองดีค้าส่ง ") + id;
    e.invoiceNo = QStringLiteral("IV-") + id;
    e.amountExVat = 1000;
    e.vatAmount = 70;
    return e;
}

class ShareViewerTest : public testing::ShareScreenTest {
public:
    // Returns once loading has ended, so callers can read share() and message() straight away. A
    // nullopt token stands for a viewer opened without a link, the starting point for reading a
    // pack file.
    AccountingShareViewerPage* openViewer(std::optional<QString> token) {
        auto* page = open<AccountingShareViewerPage>(
            [&] { return new AccountingShareViewerPage(*engine.ctx, token); });
        waitReal([page] { return !page->loading(); });
        return page;
    }
    // A share file as the shop's card writes it.
    QString writePack(const QString& name, const QString& text) {
        const QString path = QDir(files.path()).filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        // The file is closed when f goes out of scope on return, which flushes the bytes to disk
        // before a caller hands the path to the page.
        f.write(text.toUtf8());
        return path;
    }
    // The dialog's answer has to be set before openPack(), which asks for the file.
    void openPackFile(AccountingShareViewerPage* page, const QString& path) {
        dialogs->answer = path;
        // Taken before the call because the wait looks for a change in whether a share is held. A
        // page that already holds one, as when list.json is opened after changed.json, ends the
        // wait through its notice instead.
        const bool hadShare = page->share().has_value();
        page->openPack();
        // Read on a worker: until a share arrives or a notice says why not.
        waitReal([&] { return page->share().has_value() != hadShare || !notice().isEmpty(); });
        runFor(20);
    }
    // Works for accepted and refused passwords alike, since it waits for the attempt to end and
    // not for success. The caller then checks unlocked() or message().
    void unlockWith(AccountingShareViewerPage* page, const QString& password) {
        type(page, "share_viewer_password", password);
        page->unlock();
        waitReal([page] { return !page->unlocking(); });
        runFor(20);
    }
    // Turns a missing message into an empty string, so the case table can write {} where no
    // message is expected.
    QString message(AccountingShareViewerPage* page) { return page->message().value_or(QString()); }
    // Puts a hand-built share straight into the store without going through create(), which leaves
    // the test free to choose its token and any mix of dates.
    AccountingShare imported(AccountingShare s) {
        engine.run(shares().importSharePack(s));
        return s;
    }
    // A share with no CSV contents set. Sent yesterday and expiring in ten days, it is inside its
    // time window until a test moves a date.
    AccountingShare bare(const QString& token) {
        AccountingShare s;
        s.token = token;
        s.storeId = kShareShop;
        s.shopName = QStringLiteral("ร้านทองดี");
        s.createdAt = now();
        s.sendAt = now().addDays(-1);
        s.expiresAt = now().addDays(10);
        return s;
    }
};

// Follows a pack from creation to export: a second engine creates it, this engine's page opens it,
// and what the page writes is compared with the contents unsealed directly from the share.
TEST_F(ShareViewerTest, AShareFileOpensWithItsPasswordAndGivesBackTheStoresFiles) {
    // The shop's own device, far from this one.
    testing::EngineFixture shop;
    // Both engines need the same time, because the status label shown by the page is compared with
    // one worked out here from now().
    shop.time.setNow(now());
    AccountingShareStore& shopShares = shop.ctx->providers().read(accountingShareStoreProvider);
    AccountingShareRequest r = request();
    r.sales = {testing::sale(QStringLiteral("s1"), {testing::line(QStringLiteral("p1"), 2, 50)},
                             kShareShop, DateTime::local(2026, 6, 3, 9)),
               testing::sale(QStringLiteral("s2"), {testing::line(QStringLiteral("p2"), 1, 80)},
                             kShareShop, DateTime::local(2026, 6, 20, 15))};
    r.purchases = {purchase(QStringLiteral("a")), purchase(QStringLiteral("b"))};
    const AccountingShare made = shop.run(shopShares.create(r));
    // Unsealed without the page, so the expected CSV texts don't depend on the code under test.
    const auto built = AccountingShareStore::openShare(made, kSharePassword);
    ASSERT_TRUE(built);
    const QString pack =
        writePack(QStringLiteral("pack.json"), QString::fromStdString(made.toJson().dump(2)));

    AccountingShareViewerPage* page = openViewer(std::nullopt);
    openPackFile(page, pack);
    EXPECT_EQ(dialogs->filters.last(), QStringList{QStringLiteral("ไฟล์แชร์ (*.json)")});
    ASSERT_TRUE(page->share());
    EXPECT_FALSE(page->unlocked());
    EXPECT_EQ(text(page, "share_viewer_heading"), QStringLiteral("ร้าน ร้านทองดี"));
    EXPECT_EQ(text(page, "share_viewer_status"),
              QStringLiteral("สถานะ: ") + made.statusLabel(now()));

    unlockWith(page, QStringLiteral("abcd1235"));
    EXPECT_EQ(message(page), QStringLiteral("รหัสผ่านไม่ถูกต้อง"));
    EXPECT_EQ(text(page, "share_viewer_message"), QStringLiteral("รหัสผ่านไม่ถูกต้อง"));
    // A refused password stays in the field, so the user can correct it instead of typing it
    // again.
    EXPECT_EQ(child<QLineEdit>(page, "share_viewer_password")->text(), QStringLiteral("abcd1235"));

    // Blanks around the right password, as picked up when copying from a message, must not stop it
    // from working.
    unlockWith(page, QStringLiteral("  ") + kSharePassword + QStringLiteral(" "));
    ASSERT_TRUE(page->unlocked());
    EXPECT_EQ(text(page, "share_viewer_tax_id"), QStringLiteral("เลขผู้เสียภาษี 0105555012345"));
    writePicture(page, QStringLiteral("share_viewer_unlocked.png"));

    // Ties each export button to the text it must write and the file name it must suggest.
    const struct {
        const char* tile;
        QString csv;
        const char* file;
    } exports[] = {
        {"share_export_receipts", built->salesReceiptsCsv, "korvanta-sales-tax-receipts.csv"},
        {"share_export_lines", built->salesLinesCsv, "korvanta-sales-tax-lines.csv"},
        {"share_export_purchase", built->purchaseTaxCsv, "korvanta-purchase-tax.csv"},
    };
    for (const auto& e : exports) {
        SCOPED_TRACE(e.tile);
        const QString path = answerWith(QString::fromLatin1(e.file));
        ASSERT_TRUE(click(page, e.tile));
        waitReal([&] { return QFile::exists(path); });
        EXPECT_TRUE(dialogs->suggested.last().endsWith(QLatin1String(e.file)));
        QByteArray bytes = readAll(path);
        if (bytes.startsWith(kBom)) bytes.remove(0, kBom.size());
        QString csv = e.csv;
        if (csv.startsWith(QChar(0xFEFF))) csv.remove(0, 1);
        EXPECT_EQ(QString::fromUtf8(bytes), csv);
        // Two empty texts would also compare equal, so this makes sure that the CSV has at least
        // one line break.
        EXPECT_TRUE(csv.contains(QStringLiteral("\n")));
    }
    EXPECT_TRUE(built->purchaseTaxCsv.contains(QStringLiteral("IV-b")));
    EXPECT_EQ(notice(), QString());

    // One sealed character changed: the right password no longer opens it.
    platform::Json json = made.toJson();
    std::string sealed = json["salesLinesCsv"].get<std::string>();
    const size_t at = sealed.size() / 2;
    // Whatever stood there, the character changes: an A becomes B and anything else becomes A.
    sealed[at] = sealed[at] == 'A' ? 'B' : 'A';
    json["salesLinesCsv"] = sealed;
    AccountingShareViewerPage* again = openViewer(std::nullopt);
    openPackFile(again,
                 writePack(QStringLiteral("changed.json"), QString::fromStdString(json.dump(2))));
    // The password is right here, so the page has to blame the file and not the password. The two
    // failures carry different messages.
    unlockWith(again, kSharePassword);
    EXPECT_FALSE(again->unlocked());
    EXPECT_EQ(message(again), QStringLiteral("ไฟล์แชร์ไม่ถูกต้อง"));

    // Valid JSON, but an array where a share object is needed. This is refused while reading, so
    // it shows as a notice and not as the page's message.
    openPackFile(again, writePack(QStringLiteral("list.json"), QStringLiteral("[1, 2]")));
    EXPECT_EQ(notice(), QStringLiteral("เปิดไฟล์ไม่สำเร็จ: รูปแบบไฟล์ไม่ถูกต้อง"));
}

// Opening a pack in the viewer must not add it to the shop's own shares, even on a signed-in
// device that syncs them. The crafted share can be viewed with its own password, yet may appear
// neither in the local list nor in the cloud.
TEST_F(ShareViewerTest, AShareFileOpenedOnTheShopsDeviceStaysTheViewersCopy) {
    connectCloud();
    signIn();
    const AccountingShare own = make(request());
    // Made elsewhere in the shop's name, with a password of its own.
    testing::EngineFixture elsewhere;
    elsewhere.time.setNow(now());
    AccountingShareRequest r = request();
    r.shopName = QStringLiteral("ร้านปลอม");
    r.password = QStringLiteral("other-pass");
    const AccountingShare crafted =
        elsewhere.run(elsewhere.ctx->providers().read(accountingShareStoreProvider).create(r));

    AccountingShareViewerPage* page = openViewer(std::nullopt);
    openPackFile(page, writePack(QStringLiteral("crafted.json"),
                                 QString::fromStdString(crafted.toJson().dump(2))));
    EXPECT_EQ(text(page, "share_viewer_heading"), QStringLiteral("ร้าน ร้านปลอม"));
    unlockWith(page, QStringLiteral("other-pass"));
    EXPECT_TRUE(page->unlocked());

    // Syncing after the viewing gives a wrongly stored share its chance to be uploaded, so the
    // checks below cover the list and the cloud together.
    engine.run(shares().syncStore(kShareShop));
    const QList<AccountingShare> list = shares().forStore(kShareShop);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list.first().token, own.token);
    EXPECT_FALSE(backend->document(QStringLiteral("accountingShares/") + crafted.token).exists);
    // The shop's own share being there shows that the cloud does hold shares, so the crafted one's
    // absence means something.
    EXPECT_TRUE(backend->document(QStringLiteral("accountingShares/") + own.token).exists);
}

// Several shares break two rules at once, to fix which message wins: revoked comes before expired,
// and expired comes before not yet sent.
TEST_F(ShareViewerTest, LinkStatesAndMessages) {
    AccountingShare revokedExpired = bare(QStringLiteral("revokedexpired"));
    revokedExpired.revokedAt = now().addDays(-3);
    revokedExpired.expiresAt = now().addDays(-2);
    // Expired yesterday although its send date is two days ahead, so both the expiry and the
    // too-early rule apply.
    AccountingShare expiredEarly = bare(QStringLiteral("expiredearly"));
    expiredEarly.sendAt = now().addDays(2);
    expiredEarly.expiresAt = now().addDays(-1);
    // Reached through the token " abc " with blanks around it, while its name checks that the
    // heading shows tags as plain characters.
    AccountingShare markup = bare(QStringLiteral("abc"));
    markup.shopName = QStringLiteral("<b>x</b>");
    for (const AccountingShare& s : {revokedExpired, expiredEarly, markup}) imported(s);
    // Made through the normal path, unlike the bare shares, so it has real contents and the right
    // password alone is not enough before the send date. One day after now() is the 2/6/2026 10:00
    // in the expected message.
    AccountingShareRequest due = request();
    due.sendAt = now().addDays(1);
    due.expiresAt = now().addDays(9);
    const AccountingShare early = make(due);

    const QString notFound = QStringLiteral(
        "ไม่พบลิงก์นี้ — อาจถูกลบ หรือยังไม่ได้เผยแพร่คลาวด์\n"
        "ถ้าได้ไฟล์ .json จากร้าน ให้กด “เปิดไฟล์แชร์”");
    const QString generic = QStringLiteral("เปิดลิงก์จากร้าน หรือเปิดไฟล์แชร์");
    const struct {
        const char* name;
        std::optional<QString> token;
        QString heading;
        QString loadMessage;
        QString unlockMessage;  // after unlocking with the right password
    } cases[] = {
        {"no token", std::nullopt, generic, {}, {}},
        {"blank token", QStringLiteral("   "), generic, {}, {}},
        {"unknown token", QStringLiteral("nothing"), generic, notFound, notFound},
        {"trimmed token", QStringLiteral(" abc "), QStringLiteral("ร้าน <b>x</b>"), {}, {}},
        {"revoked and expired",
         revokedExpired.token,
         QStringLiteral("ร้าน ร้านทองดี"),
         {},
         QStringLiteral("ร้านลบลิงก์นี้แล้ว")},
        {"expired before send",
         expiredEarly.token,
         QStringLiteral("ร้าน ร้านทองดี"),
         {},
         QStringLiteral("ลิงก์หมดอายุแล้ว")},
        {"right password early",
         early.token,
         QStringLiteral("ร้าน ร้านทองดี"),
         {},
         QStringLiteral("ยังไม่ถึงวันส่งข้อมูล (2/6/2026 10:00)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccountingShareViewerPage* page = openViewer(c.token);
        auto* heading = child<QLabel>(page, "share_viewer_heading");
        ASSERT_TRUE(heading);
        EXPECT_EQ(heading->text(), c.heading);
        EXPECT_EQ(heading->textFormat(), Qt::PlainText);
        // The status line exists and the unlock button is enabled exactly when a share was found.
        EXPECT_EQ(has(page, "share_viewer_status"), page->share().has_value());
        EXPECT_EQ(child<QAbstractButton>(page, "share_viewer_unlock")->isEnabled(),
                  page->share().has_value());
        EXPECT_EQ(message(page), c.loadMessage);
        // Without a share there is nothing to unlock, so the cases with no token, a blank one or
        // an unknown one end here.
        if (!page->share()) continue;
        unlockWith(page, kSharePassword);
        // An empty unlockMessage means that the outcome of unlocking is not checked, as for the
        // "trimmed token" case with its bare share.
        if (c.unlockMessage.isEmpty()) continue;
        EXPECT_FALSE(page->unlocked());
        EXPECT_EQ(message(page), c.unlockMessage);
    }
}

// A supplement adds late purchase documents to an earlier share, so the viewer offers the purchase
// export and leaves out both sales exports.
TEST_F(ShareViewerTest, ASupplementOffersOnlyItsPurchaseFile) {
    connectCloud();
    const AccountingShare base = make(request());
    AccountingShareRequest more = request();
    more.supplementOf = base;
    more.purchases = {purchase(QStringLiteral("late"))};
    more.note = QStringLiteral("ใบกำกับมาช้า");
    const AccountingShare supplement = make(more);
    // The viewer below is opened by token, so a failed publication is reported here and not as a
    // puzzling page state.
    ASSERT_TRUE(supplement.cloudPublished);

    AccountingShareViewerPage* page = openViewer(supplement.token);
    unlockWith(page, kSharePassword);
    ASSERT_TRUE(page->unlocked());
    EXPECT_FALSE(has(page, "share_export_receipts"));
    EXPECT_FALSE(has(page, "share_export_lines"));
    EXPECT_TRUE(has(page, "share_export_purchase"));
    const QString note = text(page, "share_viewer_note");
    // The note joins a line made by the page, counting the one purchase entry, with the shop's own
    // words at the end.
    EXPECT_TRUE(note.startsWith(QStringLiteral("เอกสารภาษีซื้อเพิ่มเติมของรอบเดิม · 1 รายการ")))
        << note.toStdString();
    EXPECT_TRUE(note.endsWith(QStringLiteral("ใบกำกับมาช้า")));
    // Exports of a kind the share lacks say so.
    page->exportFile(AccountingShareViewerPage::ExportKind::receipts);
    // No button leads to this export, so the test calls exportFile() directly to reach the page's
    // own refusal.
    EXPECT_EQ(notice(), QStringLiteral("ไม่มีไฟล์ประเภทนี้ในลิงก์"));
}

}  // namespace
}  // namespace korvanta
