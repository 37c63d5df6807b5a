/*
 * Runs the price check setup page against an in-process cloud: publishing a link, showing its QR,
 * copying it, saving a poster and switching it off. The fixture builds the cloud backend, the
 * client, the file dialogs and a catalog of two barcoded products before a page exists. A test
 * then signs in, opens the page and waits with settle until the cloud work and the QR drawing are
 * done. Results are read from labels found by name, from the stored document and from the link
 * provider, and cloud failures are injected on the shop's document path.
 */
#include "app/features/admin/products/price_check_setup_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include "app/core/cloud_bootstrap.h"
#include "app/core/providers/app_cells.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/core/ui/file_dialogs.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_switch.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/price_check/price_check_cells.h"
#include "app/services/price_check/price_check_link.h"
#include "platform/auth/local_auth_backend.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/cloud/local_cloud_database.h"
#include "platform/json/json.h"
#include "support/fake_file_dialogs.h"
#include "support/pdf_text.h"
#include "support/screen_test.h"

// Last: ZXing defines macros (FormatError) that clash with our names.
#define ZX_USE_UTF8 1
#include "support/zxing_read.h"

namespace korvanta::testing {
namespace {

const QString kShopId = QStringLiteral("0812345678");
// Ends in kShopId, so the two must change together: doc() reads this path and the injected errors
// hit it.
const QString kDocPath = QStringLiteral("shopPriceChecks/0812345678");

// The default store is the one SetUp binds the catalog to. Each product has one barcode, so the
// two made there give the count of 2 that the page shows.
Product barcoded(const QString& id, const QString& barcode, const QString& storeId = kShopId) {
    Product p;
    p.id = id;
    p.storeId = storeId;
    p.name = QStringLiteral("สินค้า ") + id;
    p.price = 25;
    p.barcodes = {barcode};
    return p;
}

// What a phone camera reads off the shown QR.
QString decodeShown(QWidget* qr) {
    // Grayscale8 has one byte per pixel, which is what the Lum format expects. Qt pads each row to
    // a multiple of four bytes, so the row length is passed on its own: 201 pixels take 204 bytes.
    // The view only points into this image, which must therefore outlive the read.
    const QImage grey = qr->grab().toImage().convertToFormat(QImage::Format_Grayscale8);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const ZXing::Result r =
        ZXing::ReadBarcode(ZXing::ImageView(grey.constBits(), grey.width(), grey.height(),
                                            ZXing::ImageFormat::Lum, int(grey.bytesPerLine())),
                           hints);
    // An unreadable picture gives an empty string, so the comparison with the address fails
    // plainly.
    return r.isValid() ? QString::fromStdString(r.text()) : QString();
}

class PriceCheckSetupTest : public NavigatorScreenTest {
public:
    // The order matters: the base creates the engine and its context, the client and dialogs go
    // into that context, and the catalog is bound to its store before products are added. All of
    // it has to be there before open() builds a page.
    void SetUp() override {
        NavigatorScreenTest::SetUp();
        notices = openNavigatorWithNotices(800, 900);
        backend = std::make_shared<platform::LocalCloudBackend>(engine.time);
        auto auth = std::make_shared<platform::LocalAuthBackend>(engine.time, QByteArray("k"));
        auto client = CloudClient::inProcess(*engine.ctx, backend, auth);
        engine.ctx->set<CloudClient>(client);
        // Gives null if the client's database were of another type; the tests use this pointer to
        // inject and clear errors.
        db = std::dynamic_pointer_cast<platform::LocalCloudDatabase>(client->database);
        dialogs = std::make_shared<FakeFileDialogs>();
        installFileDialogs(*engine.ctx, dialogs);
        catalog().bindStore(kShopId);
        catalog().upsert(barcoded(QStringLiteral("p1"), QStringLiteral("8850001")));
        catalog().upsert(barcoded(QStringLiteral("p2"), QStringLiteral("8850002")));
        // Publishing stays disabled until the catalog is marked ready.
        cells().set(catalogReadyProvider, true);
    }
    // Pops the pages while the fixture's members still exist and runs events for the pending
    // deletions. Only then does the base take down what the pages were using.
    void TearDown() override {
        while (nav && nav->canPop()) nav->pop();
        runFor(20);
        NavigatorScreenTest::TearDown();
    }

    platform::ProviderContainer& cells() { return engine.ctx->providers(); }
    CatalogIndex& catalog() { return cells().read(catalogIndexProvider); }

    // The account and the settings get different shop names so that a test can tell which of them
    // the link used. The settings are read, changed and written back, which keeps their other
    // fields.
    void signIn(const QString& storeId, const QString& settingsName = QStringLiteral("ร้านป้าแดง")) {
        StoreSession s;
        s.storeId = storeId;
        s.storeName = QStringLiteral("ร้านในบัญชี");
        s.staffId = QStringLiteral("st_owner");
        s.isAdmin = true;
        s.staffRole = StaffRole::owner;
        cells().set(sessionProvider, std::make_shared<const StoreSession>(s));
        ShopSettings settings = cells().read(shopSettingsProvider);
        settings.storeId = storeId;
        settings.shopName = settingsName;
        cells().set(shopSettingsProvider, settings);
    }

    PriceCheckSetupPage* open() {
        page = new PriceCheckSetupPage(*engine.ctx);
        nav->pushPage(page);
        settle();
        return page;
    }
    // Cloud calls and the QR drawing on the worker pool.
    void settle() {
        // Both conditions are needed, since the link can arrive before its QR has been drawn. A
        // page that was closed meanwhile ends the wait at once.
        runUntil([this] { return !page || (!page->busy() && qrDrawn()); });
        runFor(20);
    }
    bool qrDrawn() const {
        // Without a link there is nothing to draw, which counts as done; otherwise settle would
        // never end for shops that have no link.
        return !page->link() || !page->findChild<PriceCheckQrView*>("pcheck_qr")->image().isNull();
    }
    void pressAndSettle(const char* button) {
        press(page, button);
        settle();
    }

    QString text(const char* name) const { return child<QLabel>(page, name)->text(); }
    // Asks whether the widget is hidden inside the page, whatever the state of the page itself on
    // screen.
    bool shown(const char* name) const { return child(page, name)->isVisibleTo(page); }
    bool enabled(const char* name) const { return child(page, name)->isEnabled(); }
    // Text left in a hidden label does not count as an error.
    QString errorShown() const { return shown("pcheck_error") ? text("pcheck_error") : QString(); }
    QString publishLabel() const { return child<PosButton>(page, "pcheck_publish")->text(); }
    PosSwitch* onOff() const { return child<PosSwitch>(page, "pcheck_switch"); }
    // Reads straight from the backend, past the page and its providers. An empty result means that
    // the document was never written.
    std::optional<platform::Json> doc() const {
        const auto d = backend->document(kDocPath);
        if (!d.exists) return std::nullopt;
        return d.data.toJson();
    }
    QString notice() const { return notices->current() ? notices->current()->text : QString(); }

    PosNoticeHost* notices = nullptr;
    std::shared_ptr<platform::LocalCloudBackend> backend;
    std::shared_ptr<platform::LocalCloudDatabase> db;
    std::shared_ptr<FakeFileDialogs> dialogs;
    // The navigator deletes the page, and this pointer then turns null by itself, which settle and
    // the last test rely on.
    QPointer<PriceCheckSetupPage> page;
};

TEST_F(PriceCheckSetupTest, OpeningWithoutASessionOrWithAFailedReadShowsWhy) {
    open();
    EXPECT_FALSE(page->busy());
    EXPECT_EQ(errorShown(), "กรุณาเข้าสู่ระบบร้าน");
    EXPECT_FALSE(shown("pcheck_link"));
    // Called directly rather than through the button, so the page's own check for a session is
    // what stops it.
    page->publish();
    EXPECT_FALSE(page->busy()) << "nothing to publish for without a shop";
    // The first page goes before open() overwrites the pointer to it.
    nav->pop();
    runFor(20);

    signIn(kShopId);
    db->injectError(kDocPath, platform::CloudOps::all(), platform::CloudErrorCode::Unavailable);
    open();
    EXPECT_EQ(errorShown(), "โหลด QR ไม่ได้ กรุณาตรวจอินเทอร์เน็ตแล้วลองใหม่");
    EXPECT_FALSE(page->link());
    // A failed read must not block publishing, which leaves the user a way forward.
    EXPECT_TRUE(enabled("pcheck_publish"));
}

TEST_F(PriceCheckSetupTest, DemoAndDeviceOnlyShopsShowNoLinkAndTheStoresRefusal) {
    const QString local = QStringLiteral("0822222222");
    // Has to finish before the sign-in, so that the page already finds the second shop kept on
    // this device.
    engine.run(engine.ctx->get<LocalShopCloudScope>().installForNewAccount(local));
    const struct {
        QString storeId;
        QString refusal;
    } cases[] = {
        {DemoShop::storeId(), "โหมดเดโม่เก็บข้อมูลในเครื่อง ฟังก์ชันแชร์ข้อมูลข้ามเครื่องใช้ได้ในร้านจริง"},
        {local, "ร้านนี้ยังใช้บนเครื่องนี้ กรุณายืนยันเจ้าของร้านก่อนใช้บริการคลาวด์"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.storeId.toStdString());
        signIn(c.storeId);
        open();
        EXPECT_FALSE(page->link());
        EXPECT_FALSE(shown("pcheck_link"));
        // Opening is quiet for these shops; the refusal appears once publishing is tried.
        EXPECT_EQ(errorShown(), QString());
        EXPECT_EQ(publishLabel(), "สร้าง QR เช็กราคา");
        pressAndSettle("pcheck_publish");
        EXPECT_EQ(errorShown(), c.refusal);
        EXPECT_FALSE(page->link());
        nav->pop();
        runFor(20);
    }
}

TEST_F(PriceCheckSetupTest, PublishShowsTheLinkItsQrAndKeepsTheAddressWhenRepeated) {
    signIn(kShopId, QStringLiteral("   "));
    cells().set(catalogReadyProvider, false);
    // The background sync's view of the link, to see it follow the publish.
    EXPECT_FALSE(cells().read(priceCheckLinkProvider(kShopId)).current());
    open();
    EXPECT_FALSE(enabled("pcheck_publish")) << "catalog still loading";
    cells().set(catalogReadyProvider, true);
    runFor(20);
    ASSERT_TRUE(enabled("pcheck_publish"));

    // Pressed without settling, because the busy state can be seen only before events run.
    press(page, "pcheck_publish");
    EXPECT_TRUE(page->busy());
    EXPECT_TRUE(shown("pcheck_progress"));
    EXPECT_FALSE(enabled("pcheck_publish"));
    settle();
    ASSERT_TRUE(page->link());
    const QString address = page->link()->url();
    EXPECT_FALSE(shown("pcheck_progress"));
    EXPECT_EQ(text("pcheck_shop_name"), "ร้านในบัญชี") << "blank settings name: the account's";
    EXPECT_EQ(text("pcheck_url"), address);
    EXPECT_EQ(text("pcheck_count"), "2 สินค้ามีบาร์โค้ด");
    EXPECT_FALSE(shown("pcheck_off"));
    EXPECT_TRUE(onOff()->isChecked());
    EXPECT_EQ(publishLabel(), "อัปเดตข้อมูลสินค้า");
    auto* qr = child<PriceCheckQrView>(page, "pcheck_qr");
    EXPECT_EQ(qr->accessibleName(), "QR เช็กราคาสินค้าของร้าน");
    EXPECT_LE(qr->width(), PriceCheckQrView::kMaxSide);
    // Decodes the pixels of the widget, so an address in the label that differs from the one in
    // the QR would fail here.
    EXPECT_EQ(decodeShown(qr), address);
    ASSERT_TRUE(doc().has_value());
    EXPECT_EQ(QString::fromStdString((*doc())["shopName"].get<std::string>()), "ร้านในบัญชี");
    runFor(50);
    const auto synced = cells().read(priceCheckLinkProvider(kShopId)).current();
    ASSERT_TRUE(synced) << "the link cell was read again";
    EXPECT_EQ(synced->url(), address);

    // A second publish must reuse the address, or printed QR codes would stop matching the shop's
    // link.
    pressAndSettle("pcheck_publish");
    EXPECT_EQ(errorShown(), QString());
    ASSERT_TRUE(page->link());
    EXPECT_EQ(page->link()->url(), address);
    EXPECT_EQ(page->qrAddress(), address);

    pressAndSettle("pcheck_copy");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), address);
    EXPECT_EQ(notice(), "คัดลอกลิงก์แล้ว");
}

TEST_F(PriceCheckSetupTest, AFailedPublishKeepsTheShownLink) {
    signIn(kShopId);
    open();
    pressAndSettle("pcheck_publish");
    ASSERT_TRUE(page->link());
    // A copy, so that the comparison does not depend on what the page does to its own link.
    const PriceCheckLink before = *page->link();
    // Gives the failing publish something new to send. The whole link is compared afterwards, so a
    // half-applied update would show.
    catalog().upsert(barcoded(QStringLiteral("p3"), QStringLiteral("8850003")));
    db->injectError(kDocPath, platform::CloudOps::all(), platform::CloudErrorCode::Unavailable, 5);
    pressAndSettle("pcheck_publish");
    EXPECT_EQ(errorShown(), "อัปเดต QR ไม่สำเร็จ กรุณาลองใหม่");
    ASSERT_TRUE(page->link());
    EXPECT_EQ(*page->link(), before);
    EXPECT_TRUE(shown("pcheck_link"));
}

TEST_F(PriceCheckSetupTest, SwitchingOffKeepsTheCardAndAFailedSwitchKeepsTheOldValue) {
    signIn(kShopId);
    open();
    pressAndSettle("pcheck_publish");
    ASSERT_TRUE(page->link());

    // While the switch is being saved, copying and the poster are disabled. Both come back
    // afterwards even though the link is now off.
    onOff()->click();
    EXPECT_TRUE(page->busy());
    EXPECT_FALSE(enabled("pcheck_copy"));
    EXPECT_FALSE(enabled("pcheck_poster"));
    settle();
    ASSERT_TRUE(page->link());
    EXPECT_FALSE(page->link()->enabled);
    // The page and the stored document must agree.
    EXPECT_FALSE((*doc())["enabled"].get<bool>());
    EXPECT_FALSE(onOff()->isChecked());
    EXPECT_TRUE(shown("pcheck_card"));
    EXPECT_TRUE(shown("pcheck_off"));
    EXPECT_EQ(text("pcheck_off"), "ลิงก์เช็กราคาปิดอยู่");
    EXPECT_TRUE(enabled("pcheck_copy"));
    EXPECT_TRUE(enabled("pcheck_poster"));

    db->injectError(kDocPath, platform::CloudOps::all(), platform::CloudErrorCode::Unavailable, 5);
    onOff()->click();
    settle();
    EXPECT_EQ(errorShown(), "เปลี่ยนสถานะไม่ได้ กรุณาลองใหม่");
    // After the failed write the switch, the link and the notice line must all still say off,
    // because the click was asking for on.
    EXPECT_FALSE(onOff()->isChecked()) << "the old value";
    EXPECT_FALSE(page->link()->enabled);
    EXPECT_TRUE(shown("pcheck_off"));

    // Leftover injected errors could otherwise hit the publish that follows.
    db->clearFaults();
    pressAndSettle("pcheck_publish");
    EXPECT_EQ(errorShown(), QString()) << "a publish clears the error";
    EXPECT_FALSE(page->link()->enabled) << "a publish keeps the switch";
}

TEST_F(PriceCheckSetupTest, ThePosterIsSavedAsAPdfAndAClosedDialogIsNoFailure) {
    QTemporaryDir dir;
    signIn(kShopId);
    open();
    pressAndSettle("pcheck_publish");
    ASSERT_TRUE(page->link());

    // The fake dialog answers with this path as if the user had chosen it.
    dialogs->answer = QDir(dir.path()).filePath(QStringLiteral("poster.pdf"));
    pressAndSettle("pcheck_poster");
    EXPECT_EQ(errorShown(), QString());
    ASSERT_EQ(dialogs->suggested.size(), 1);
    EXPECT_TRUE(dialogs->suggested[0].endsWith(QStringLiteral("/qr-price-check.pdf")));
    QFile file(*dialogs->answer);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    PdfReader pdf(file.readAll());
    ASSERT_TRUE(pdf.ok());
    EXPECT_TRUE(pdf.has(0, QStringLiteral("สแกนเพื่อเช็กราคาสินค้า")));
    EXPECT_TRUE(pdf.has(0, page->link()->shopName));

    // No answer stands for a closed dialog, which must leave neither an error nor a busy page.
    dialogs->answer.reset();
    pressAndSettle("pcheck_poster");
    EXPECT_EQ(errorShown(), QString());
    EXPECT_FALSE(page->busy());

    // The folder "missing" is never created, so the file cannot be written. That is a real failure
    // and gets its own message.
    dialogs->answer = QDir(dir.path()).filePath(QStringLiteral("missing/poster.pdf"));
    pressAndSettle("pcheck_poster");
    EXPECT_EQ(errorShown(), "สร้างป้าย QR ไม่สำเร็จ กรุณาลองใหม่");
    EXPECT_TRUE(shown("pcheck_link"));
}

TEST_F(PriceCheckSetupTest, ClosingThePageMidPublishStillUpdatesTheLinkCell) {
    signIn(kShopId);
    EXPECT_FALSE(cells().read(priceCheckLinkProvider(kShopId)).current());
    open();
    press(page, "pcheck_publish");
    ASSERT_TRUE(page->busy());
    nav->pop();
    // Waits for the document instead of the page, since the page has already been popped.
    runUntil([this] { return doc().has_value(); });
    runFor(100);
    // The null pointer shows that the page is really gone, so the refresh of the link provider
    // cannot depend on it.
    EXPECT_FALSE(page);
    EXPECT_TRUE(cells().read(priceCheckLinkProvider(kShopId)).current());
}

}  // namespace
}  // namespace korvanta::testing
