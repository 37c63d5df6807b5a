/*
 * Drives the page that manages the pictures of the customer display, from picking files to saving.
 * The page keeps a working list, seeded from the published settings; picks, moves and removals
 * change that list, and a save carries it to the settings in memory, the stored profile and, when
 * connected, the cloud. File dialogs are replaced by a fake whose answers a test sets and whose
 * counters show which dialog was used. Picked files are handled in the background, so tests wait
 * for a result before checking it.
 */
#include "app/features/admin/settings/settings_customer_display_page.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "app/core/cloud_bootstrap.h"
#include "app/core/ui/pos_button.h"
#include "platform/auth/local_auth_backend.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/cloud/local_cloud_database.h"
#include "platform/json/json.h"
#include "settings_page_test_support.h"
#include "support/fake_file_dialogs.h"

namespace korvanta {
namespace {

using testing::kSettingsShop;

// A small but real JPEG. Different colours give different bytes, which lets tests tell pictures
// apart and check their order.
QByteArray jpeg(QColor color) {
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(color);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    // The format is named because a buffer has no file extension to take it from.
    image.save(&buffer, "JPEG");
    return out;
}

// Looks at the two-byte marker that starts a JPEG, not at whether the rest decodes.
bool isJpeg(const QByteArray& bytes) { return bytes.startsWith("\xFF\xD8"); }

class CustomerDisplayPageTest : public testing::SettingsPageTest {
public:
    void SetUp() override {
        // The base must run first: it sets up the engine context the dialogs are installed into.
        SettingsPageTest::SetUp();
        installFileDialogs(*engine.ctx, dialogs);
    }

    SettingsCustomerDisplayPage* openWith(const QList<QByteArray>& images,
                                          const ShopStaff& who = {}) {
        // A staff record without an ID stands for the owner, since a member such as owner cannot
        // be a default argument.
        signIn(who.id.isEmpty() ? owner : who);
        ShopSettings s = shop();
        s.customerDisplayImages = images;
        publish(s);
        return open<SettingsCustomerDisplayPage>(
            [this] { return new SettingsCustomerDisplayPage(*engine.ctx); });
    }
    // A picture file, or bytes that are none, in the test's folder.
    QString file(const QString& name, bool picture = true) {
        const QString path = dir.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        if (picture) {
            QImage image(320, 180, QImage::Format_RGB32);
            image.fill(QColor(0x33, 0x66, 0x99));
            // Written as PNG, so JPEG bytes on the page prove that the picture was converted.
            image.save(&out, "PNG");
        } else {
            out.write("not a picture");
        }
        return path;
    }
    // Picks and waits until the page holds count images (and a notice when
    // one is expected).
    void pickAndSettle(SettingsCustomerDisplayPage* page, int count, bool withNotice = false) {
        // Cleared first, so that a wait for a notice cannot end on an old one.
        clearNotice();
        page->pickMore();
        EXPECT_TRUE(waitFor([&] {
            return page->images().size() == count && (!withNotice || !notice().isEmpty());
        }));
        // A little longer after the count is reached, so a surplus picture or late notice shows up
        // in the checks that follow.
        runFor(50);
    }
    void saveAndSettle(SettingsCustomerDisplayPage* page) {
        clearNotice();
        page->save();
        // The notice was cleared above, so a nonempty one belongs to this save.
        runUntil([&] { return !page->isSaving() && !notice().isEmpty(); });
    }
    // Call before openWith, as the cloud test does, so the client is in place when the page is
    // built. The backend is kept to let cloudProfile read what arrived.
    void connectCloud() {
        backend = std::make_shared<platform::LocalCloudBackend>(engine.time);
        auto auth = std::make_shared<platform::LocalAuthBackend>(engine.time, QByteArray("k"));
        engine.ctx->set<CloudClient>(CloudClient::inProcess(*engine.ctx, backend, auth));
    }
    // Needs connectCloud first, because backend is null until then. Gives nullopt when the shop
    // has no profile document.
    std::optional<platform::Json> cloudProfile() const {
        const auto d = backend->document(QStringLiteral("shopProfiles/") + kSettingsShop);
        if (!d.exists) return std::nullopt;
        return d.data.toJson();
    }

    // Shared with the engine context, so answers set after the page has opened still reach it.
    std::shared_ptr<testing::FakeFileDialogs> dialogs =
        std::make_shared<testing::FakeFileDialogs>();
    std::shared_ptr<platform::LocalCloudBackend> backend;
    // Deleted with the fixture, so picked paths stay valid for the whole test.
    QTemporaryDir dir;
};

TEST_F(CustomerDisplayPageTest, APickTakesOnlyWhatStillFits) {
    SettingsCustomerDisplayPage* page = openWith({jpeg(Qt::red), jpeg(Qt::blue)});
    EXPECT_FALSE(shown(page, "display_empty"));
    EXPECT_EQ(child<PosButton>(page, "display_add")->text(), QStringLiteral("เพิ่มรูป (2/6)"));
    // Files past the fourth cannot be read: compressing one would say so.
    for (int i = 0; i < 8; ++i)
        dialogs->filesAnswer << file(QStringLiteral("p%1.png").arg(i), i < 4);
    // Two pictures are held and the limit is six, so four of the eight files are taken: p0 to p3.
    pickAndSettle(page, 6);
    EXPECT_EQ(dialogs->filesAsked, 1);
    ASSERT_EQ(page->images().size(), 6);
    // Indexes 2 to 5 are the picked PNG files, now JPEG.
    for (int i = 2; i < 6; ++i) EXPECT_TRUE(isJpeg(page->images()[i])) << i;
    EXPECT_EQ(notice(), QString());
    EXPECT_EQ(child<PosButton>(page, "display_add")->text(), QStringLiteral("เพิ่มรูป (6/6)"));
    EXPECT_FALSE(child<PosButton>(page, "display_add")->isEnabled());
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("display_add_tile")), nullptr);

    // Called on a full page, where the add button is disabled. The count is already six, so the
    // wait is really for the notice.
    pickAndSettle(page, 6, true);
    EXPECT_EQ(notice(), QStringLiteral("เพิ่มได้สูงสุด 6 รูป"));
    // Still one dialog in total: the full page refuses before asking for files.
    EXPECT_EQ(dialogs->filesAsked + dialogs->singleAsked, 1);
    // Nothing is stored before a save.
    EXPECT_EQ(current().customerDisplayImages.size(), 2);
}

TEST_F(CustomerDisplayPageTest, AnUnreadableFileIsNamedAndTheOthersAreKept) {
    SettingsCustomerDisplayPage* page = openWith({});
    EXPECT_TRUE(shown(page, "display_empty"));
    EXPECT_FALSE(shown(page, "display_strip"));
    shots(QStringLiteral("customer_display_empty"));
    // The unreadable file sits in the middle, so keeping c.png shows that a failure does not end
    // the batch.
    dialogs->filesAnswer = {file(QStringLiteral("a.png")), file(QStringLiteral("เสีย.png"), false),
                            file(QStringLiteral("c.png"))};
    ASSERT_TRUE(click(page, "display_empty"));
    EXPECT_TRUE(waitFor([&] { return page->images().size() == 2 && !notice().isEmpty(); }));
    EXPECT_EQ(notice(), QStringLiteral("อ่านรูป \"เสีย.png\" ไม่ได้"));
    EXPECT_EQ(page->images().size(), 2);
    EXPECT_TRUE(shown(page, "display_add_tile"));
}

TEST_F(CustomerDisplayPageTest, OneFreePlaceOrAFailingMultiPickUsesTheSinglePick) {
    const QByteArray held = jpeg(Qt::green);
    // Five held pictures leave one place, so the single-file dialog is used. The five are
    // identical, and duplicates are kept as separate entries.
    SettingsCustomerDisplayPage* page = openWith({held, held, held, held, held});
    dialogs->answer = file(QStringLiteral("one.png"));
    pickAndSettle(page, 6);
    EXPECT_EQ(dialogs->singleAsked, 1);
    EXPECT_EQ(dialogs->filesAsked, 0);
    EXPECT_EQ(page->images().size(), 6);

    // The higher index goes first, so the second removal is not shifted. Four pictures remain and
    // two places are free.
    page->removeAt(5);
    page->removeAt(4);
    dialogs->failFiles = true;
    // With two places free the multi-file dialog is tried, fails, and the single one takes over: 4
    // + 1 = 5 pictures, with filesAsked at 1 and singleAsked at 2.
    pickAndSettle(page, 5);
    EXPECT_EQ(dialogs->filesAsked, 1);
    EXPECT_EQ(dialogs->singleAsked, 2);
    EXPECT_EQ(page->images().size(), 5);
}

TEST_F(CustomerDisplayPageTest, ArrowsMoveTilesAndLeavingDropsTheEdits) {
    const QByteArray a = jpeg(Qt::red), b = jpeg(Qt::blue), broken("not a picture");
    SettingsCustomerDisplayPage* page = openWith({a, b, broken});
    // The broken mark may appear some time after the page opens, hence the wait. Undecodable bytes
    // still get a tile that can be moved or removed.
    ASSERT_TRUE(waitFor([&] { return shown(page, "display_thumb_2_broken"); }));
    EXPECT_FALSE(shown(page, "display_thumb_0_broken"));
    EXPECT_EQ(text(page, "display_thumb_0_badge"), QStringLiteral("1/3"));
    // The outer arrows are hidden at the ends: no left on the first tile, no right on the last.
    EXPECT_FALSE(shown(page, "display_thumb_0_left"));
    EXPECT_TRUE(shown(page, "display_thumb_0_right"));
    EXPECT_TRUE(shown(page, "display_thumb_2_left"));
    EXPECT_FALSE(shown(page, "display_thumb_2_right"));
    shots(QStringLiteral("customer_display_images"));

    ASSERT_TRUE(click(page, "display_thumb_2_left"));
    runFor(20);
    EXPECT_EQ(page->images(), (QList<QByteArray>{a, broken, b}));
    // With three pictures the valid indexes are 0 to 2, so 3 and -1 are out of range and the list
    // must stay as it was.
    page->move(0, 3);
    page->move(-1, 0);
    EXPECT_EQ(page->images(), (QList<QByteArray>{a, broken, b}));

    ASSERT_TRUE(click(page, "display_thumb_0_remove"));
    runFor(20);
    EXPECT_EQ(page->images(), (QList<QByteArray>{broken, b}));
    EXPECT_EQ(text(page, "display_thumb_1_badge"), QStringLiteral("2/2"));

    // Leaves without saving; page is not used after this. The settings still hold the opening
    // order, with the removed picture in it.
    nav->maybePop();
    runFor(100);
    EXPECT_EQ(current().customerDisplayImages, (QList<QByteArray>{a, b, broken}));
    EXPECT_FALSE(profileWritten());
}

TEST_F(CustomerDisplayPageTest, SavingNoImagesClearsThemAndSaysSo) {
    SettingsCustomerDisplayPage* page = openWith({jpeg(Qt::red), jpeg(Qt::blue)});
    page->removeAt(0);
    // Index 0 again, because the second picture moved up when the first was removed.
    page->removeAt(0);
    EXPECT_TRUE(shown(page, "display_empty"));
    saveAndSettle(page);
    EXPECT_EQ(notice(), QStringLiteral("ลบรูปจอ 2 แล้ว — จอลูกค้าจะกลับไปแสดงโลโก้ร้าน"));
    EXPECT_TRUE(current().customerDisplayImages.isEmpty());
    ASSERT_TRUE(stored());
    EXPECT_TRUE(stored()->customerDisplayImages.isEmpty());
    EXPECT_EQ(child<PosButton>(page, "display_save")->text(), QStringLiteral("บันทึก"));
}

TEST_F(CustomerDisplayPageTest, ImagesTooLargeForTheCloudAreRefusedBeforeAnythingIsWritten) {
    connectCloud();
    // Filler bytes, not a picture: the refusal depends on size, so nothing here has to decode.
    const QByteArray large(SettingsCustomerDisplayPage::kTargetBytes, 'x');
    const QList<QByteArray> six(6, large);
    SettingsCustomerDisplayPage* page = openWith(six);
    saveAndSettle(page);
    EXPECT_EQ(notice(), QStringLiteral("บันทึกไม่สำเร็จ — ลองลดจำนวนรูปหรือเลือกรูปที่เล็กลง"));
    // Neither the local profile nor the cloud document exists, so the size is checked before the
    // first write. The page keeps its six pictures so that some can be dropped.
    EXPECT_FALSE(profileWritten());
    EXPECT_FALSE(cloudProfile());
    EXPECT_EQ(page->images().size(), 6);

    // Three pictures of the same size pass where six did not.
    for (int i = 0; i < 3; ++i) page->removeAt(0);
    saveAndSettle(page);
    EXPECT_EQ(notice(), QStringLiteral("บันทึก 3 รูปแล้ว — จอลูกค้าจะสลับรูปตอนรอซื้อ"));
    EXPECT_EQ(stored()->customerDisplayImages, QList<QByteArray>(3, large));
    // Gives the upload time to reach the backend after the local save has reported success.
    runFor(300);
    const std::optional<platform::Json> cloud = cloudProfile();
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->at("profile").at("customerDisplayImagesBase64").size(), 3u);
}

TEST_F(CustomerDisplayPageTest, ARightLostWhileOpenStoresNothing) {
    SettingsCustomerDisplayPage* page = openWith({jpeg(Qt::red)});
    // The session changes under an open page, so the right has to be checked when saving, not just
    // on opening.
    signIn(seller);
    page->removeAt(0);
    saveAndSettle(page);
    EXPECT_EQ(notice(), QStringLiteral("ไม่มีสิทธิ์ตั้งค่าจอลูกค้า (จอ 2)"));
    EXPECT_FALSE(profileWritten());
    // The page's own list is empty by now, but the settings keep their picture because the save
    // was refused.
    EXPECT_EQ(current().customerDisplayImages.size(), 1);
}

}  // namespace
}  // namespace korvanta
