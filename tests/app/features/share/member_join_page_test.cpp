/*
 * Tests the public page where a customer joins a shop's membership, from opening the link to
 * saving the card picture. The page reads the shop's name and logo over HTTP from a loopback
 * server, files the join in an in-process cloud backend, and then builds a card image. The tests
 * read the outcome in three places: the page's state, its visible widgets and the documents in the
 * backend. The fixture holds the current page in one member that its helpers act on, so a page has
 * to be opened, or that member set, before they are used.
 */
#include "app/features/share/member_join_page.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QValidator>

#include "app/core/cloud_bootstrap.h"
#include "app/core/ui/pos_busy_button.h"
#include "app/core/ui/pos_button.h"
#include "app/services/members/member_join_cloud.h"
#include "app/services/routing/app_router_cell.h"
#include "platform/auth/local_auth_backend.h"
#include "platform/cloud/local_cloud_backend.h"
#include "platform/crypto/crypto.h"
#include "platform/json/json.h"
#include "platform/router/navigator.h"
#include "public_page_test_support.h"
#include "support/fake_file_dialogs.h"

using namespace korvanta;
using namespace korvanta::testing;
using Reply = LoopbackHttpServer::Reply;

namespace {

// The store id in the form the page must arrive at. The route test opens the link with 66812345678
// and expects this form with the leading zero.
const QString kStore = QStringLiteral("0812345678");
// The server answers with branding on this exact path and with 404 elsewhere, so a store id that
// was not normalised would find no branding.
const QString kBrandingPath = QStringLiteral(
    "/v1/projects/proj-1/databases/(default)/documents/shopMemberBranding/0812345678");

// Builds a document in the Firestore REST shape, where each value is wrapped in an object naming
// its type. Without a logo the field is still there, holding an empty string.
QByteArray brandingDoc(const QString& name, const QByteArray& logo = {}) {
    Json fields = Json::object();
    fields["storeId"] = {{"stringValue", "0812345678"}};
    fields["shopName"] = {{"stringValue", name.toStdString()}};
    fields["memberLogoBase64"] = {
        {"stringValue", platform::crypto::base64Encode(logo).toStdString()}};
    fields["updatedAt"] = {{"stringValue", "2026-12-14"}};
    return QByteArray::fromStdString(Json({{"fields", fields}}).dump());
}

class MemberJoinPageTest : public PublicPageTest {
public:
    void SetUp() override {
        PublicPageTest::SetUp();
        // The handler looks at the branding member on each request, so a test can change the reply
        // between pages without installing a new handler.
        rest.setHandler([this](const LoopbackHttpServer::Request& r) {
            return r.path == kBrandingPath ? branding : Reply::json(404, "{}");
        });
        // Pages receive these options when they are constructed, so changes to them must come
        // before open() or the route registration.
        options.branding.restHost = rest.baseUrl();
        options.branding.projectId = QStringLiteral("proj-1");
        installFileDialogs(*engine.ctx, dialogs);
    }

    // Kept out of SetUp() so that a page can also be tried with no cloud at all. A test that
    // expects a join to succeed has to call this first.
    void startCloud() {
        backend = std::make_shared<platform::LocalCloudBackend>(engine.time);
        auto auth = std::make_shared<platform::LocalAuthBackend>(engine.time, QByteArray("k"));
        engine.ctx->set<CloudClient>(CloudClient::inProcess(*engine.ctx, backend, auth));
    }
    // Reads the whole collection from the backend and not through the page, so it shows what was
    // really filed. Before startCloud() there is no backend and the list is empty.
    std::vector<Json> joinDocuments() const {
        std::vector<Json> out;
        if (!backend) return out;
        platform::CloudQueryShape all;
        all.collectionPath = QLatin1String(MemberJoinCloud::kCollection);
        for (const auto& [path, doc] : backend->query(all)) out.push_back(doc.data.toJson());
        return out;
    }

    // Returns after the branding read has ended, whether it succeeded or not. It overwrites the
    // page member without deleting the former page, so the tests that loop delete it themselves.
    MemberJoinPage* open(std::optional<QString> storeId = kStore,
                         std::optional<QString> shop = std::nullopt) {
        page = new MemberJoinPage(*engine.ctx, std::move(storeId), std::move(shop), options);
        place(page);
        wait([&] { return !page->state().loading; });
        return page;
    }
    // The submitting flag is already set when the press returns, so the wait cannot end before the
    // join has begun. It ends for refused joins too, so callers must check the result.
    void join(const QString& name, const QString& phone) {
        type(page, "member_join_name", name);
        type(page, "member_join_phone", phone);
        press(page, "member_join_submit");
        wait([&] { return !page->state().submitting; });
    }
    // Also true when the card could not be built, since joining and drawing the card succeed or
    // fail separately. Callers then check cardImage or cardError.
    bool joinedWithCard() {
        return wait([&] { return page->state().cardImage || page->state().cardError; });
    }
    QString text(const char* label) { return child<QLabel>(page, label)->text(); }
    bool shown(const char* name) { return child<QWidget>(page, name)->isVisible(); }

    LoopbackHttpServer rest;
    Reply branding = Reply::json(404, "{}");
    MemberJoinPageOptions options;
    // Shared with the engine's context, so a test can set the next answer and read back the
    // suggested paths.
    std::shared_ptr<FakeFileDialogs> dialogs = std::make_shared<FakeFileDialogs>();
    std::shared_ptr<platform::LocalCloudBackend> backend;
    MemberJoinPage* page = nullptr;
};

}  // namespace

// Goes through the router and not open(), so that the reading of the link is covered too: the
// store id from the path and the shop name from the query.
TEST_F(MemberJoinPageTest, TheRouteNormalisesTheStoreIdForBrandingAndFilesOneJoinUnderIt) {
    startCloud();
    registerMemberJoinPage(*engine.ctx, options);
    branding = Reply::json(200, brandingDoc(QStringLiteral("  ร้านดี  "), smallPng(Qt::red)));
    platform::Router& router = engine.ctx->providers().read(appRouterProvider);
    router.navigator()->resize(390, 844);
    // The shown() helper relies on isVisible(), which is true only when the parent widgets are
    // visible as well.
    router.navigator()->show();
    // The link names a different shop from the branding document, so the name checked below shows
    // that branding wins over the query.
    router.go(QStringLiteral("/m/66812345678?shop=") +
              QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("ร้านจากลิงก์"))));
    wait([&] { return qobject_cast<MemberJoinPage*>(router.currentPage()) != nullptr; });
    // Stored in the fixture's member, because the helpers for typing, pressing and reading work on
    // that page.
    page = qobject_cast<MemberJoinPage*>(router.currentPage());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->storeId(), kStore);
    ASSERT_TRUE(wait([&] { return !page->state().loading; }));
    ASSERT_EQ(rest.requests().size(), 1u);
    EXPECT_EQ(rest.requests()[0].path, kBrandingPath);
    EXPECT_EQ(text("member_join_shop_name"), QStringLiteral("ร้านดี"));
    EXPECT_TRUE(shown("member_join_logo"));
    EXPECT_FALSE(child<QLabel>(page, "member_join_logo")->pixmap().isNull());

    type(page, "member_join_name", QStringLiteral("  นิด  "));
    // Typed with a plus, blanks and a dash. The filed phone must be the bare digits 66812345678.
    type(page, "member_join_phone", QStringLiteral("+66 81-234 5678"));
    // Two quick presses: the second comes while the first is running.
    press(page, "member_join_submit");
    EXPECT_TRUE(page->state().submitting);
    EXPECT_FALSE(child<PosButton>(page, "member_join_submit")->isEnabled());
    // The button is disabled by now, so submit() is called directly to show that the page itself
    // turns away a second run.
    platform::detach(page->submit(), QStringLiteral("second press"));
    ASSERT_TRUE(joinedWithCard());
    // Once a member is held, a further submit does nothing.
    platform::detach(page->submit(), QStringLiteral("press after joining"));
    // The condition is never met, so this simply lets events run for 50 ms, time in which an
    // unwanted second join could be filed and then counted below.
    wait([] { return false; }, 50);

    const std::vector<Json> docs = joinDocuments();
    ASSERT_EQ(docs.size(), 1u);
    const Json& doc = docs[0];
    // The pattern is anchored so that the whole id must match: m_ and eight lowercase hex digits,
    // with nothing before or after.
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern("m_[0-9a-f]{8}"))
                    .match(platform::qstr(doc["id"].get<std::string>()))
                    .hasMatch());
    EXPECT_EQ(doc["storeId"], "0812345678");
    // The phone keeps its country code while the store id above has the leading zero, although
    // both stand for the same number here.
    EXPECT_EQ(doc["phone"], "66812345678");
    EXPECT_EQ(doc["name"], "นิด");
    EXPECT_EQ(doc["barcode"], "66812345678");
    EXPECT_EQ(doc["pointCardHashes"].size(), 1u);
    EXPECT_TRUE(doc["createdAt"].is_string());
    EXPECT_EQ(doc["consumed"], false);

    EXPECT_FALSE(shown("member_join_name"));
    EXPECT_EQ(text("member_join_joined_title"), QStringLiteral("สมัครสำเร็จ · นิด"));
    EXPECT_EQ(text("member_join_phone_code"), QStringLiteral("66812345678"));
    EXPECT_EQ(page->state().cardError, std::nullopt);
    QImage card;
    // Decoding the bytes as PNG proves that they are a real picture and not just present.
    ASSERT_TRUE(card.loadFromData(*page->state().cardImage, "PNG"));
    EXPECT_TRUE(shown("member_join_card"));
    EXPECT_TRUE(shown("member_join_save"));
    shot(router.navigator(), "member_join_joined");
}

// Covers where the shop name comes from, in order: a real name in the branding document, then the
// link's query, then a general word for a shop. The chosen name is also tidied before it is shown.
TEST_F(MemberJoinPageTest, TheShopNameComesFromBrandingOnlyWhenItIsARealName) {
    struct Case {
        const char* name;
        // The shop name from the link, where nullopt means that the link has none.
        std::optional<QString> query;
        Reply reply;
        QString shown;
        bool logo;
    };
    // A placeholder name in branding makes the page pass over that document's logo as well. In the
    // bidi case the line break turns into a blank while the invisible characters vanish, leaving
    // one blank before the x. The long name goes from 300 characters to 100.
    const Case cases[] = {
        {"real name and logo", QStringLiteral(" ลิงก์ "),
         Reply::json(200, brandingDoc(QStringLiteral("ร้านดี"), smallPng(Qt::blue))),
         QStringLiteral("ร้านดี"), true},
        {"placeholder keeps the query name", QStringLiteral(" ร้านจากลิงก์ "),
         Reply::json(200, brandingDoc(QStringLiteral("KORVANTA"), smallPng(Qt::blue))),
         QStringLiteral("ร้านจากลิงก์"), false},
        {"failed read keeps the query name", QStringLiteral("ร้านจากลิงก์"), Reply::json(500, "{}"),
         QStringLiteral("ร้านจากลิงก์"), false},
        {"nothing at all", std::nullopt, Reply::json(404, "{}"), QStringLiteral("ร้านค้า"), false},
        {"markup shown as it stands", QStringLiteral("<h1>x</h1>"), Reply::json(404, "{}"),
         QStringLiteral("<h1>x</h1>"), false},
        {"bidi, format and control characters dropped",
         QStringLiteral("\u202Eร้าน\u200Fดี\u2066\n\u0007x\uFEFF"), Reply::json(404, "{}"),
         QStringLiteral("ร้านดี x"), false},
        {"a long name cut to 100", QString(300, u'ก'), Reply::json(404, "{}"), QString(100, u'ก'),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        branding = c.reply;
        open(kStore, c.query);
        auto* name = child<QLabel>(page, "member_join_shop_name");
        EXPECT_EQ(name->text(), c.shown);
        EXPECT_EQ(name->textFormat(), Qt::PlainText);
        EXPECT_EQ(shown("member_join_logo"), c.logo);
        EXPECT_FALSE(shown("member_join_loading"));
        // A failed branding read costs the page its name and logo but is not shown as an error,
        // since joining is still possible.
        EXPECT_FALSE(page->state().error.has_value());
        // Takes the page out of the window before the next case opens its own.
        delete page;
    }
}

// Each refusal must show its own message, leave the form as typed and file nothing.
TEST_F(MemberJoinPageTest, RefusedJoinsShowTheirMessageAndKeepTheTypedTexts) {
    struct Case {
        const char* name;
        bool cloud;
        std::optional<QString> storeId;
        QString person;
        QString phone;
        QString error;
    };
    // The cloud is started after the first case.
    const Case cases[] = {
        {"cloud not started", false, kStore, QStringLiteral("นิด"), QStringLiteral("0812345678"),
         QStringLiteral("ระบบคลาวด์ยังไม่พร้อม")},
        {"blank name", true, kStore, QStringLiteral("   "), QStringLiteral("0812345678"),
         QStringLiteral("กรุณาใส่ชื่อ")},
        {"too few digits", true, kStore, QStringLiteral("นิด"), QStringLiteral("0812"),
         QStringLiteral("เบอร์โทรไม่ถูกต้อง")},
        {"no store id", true, std::nullopt, QStringLiteral("นิด"), QStringLiteral("0812345678"),
         QStringLiteral("ไม่พบร้านค้า")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Started once and kept for the cases that follow, so a case that needs the cloud missing
        // has to stand before those that need it.
        if (c.cloud && !backend) startCloud();
        // Requests add up over the loop, so the check for no new read compares against the count
        // before this page was opened.
        const size_t reads = rest.requests().size();
        open(c.storeId);
        if (!c.storeId) {
            // Told before anything is typed; nothing was read.
            EXPECT_EQ(text("member_join_error"), QStringLiteral("ลิงก์สมัครสมาชิกไม่ถูกต้อง"));
            EXPECT_EQ(rest.requests().size(), reads);
        }
        join(c.person, c.phone);
        // For the missing store id this message replaces the one shown on opening, as the refused
        // submit sets a new error.
        EXPECT_EQ(text("member_join_error"), c.error);
        EXPECT_TRUE(shown("member_join_error"));
        EXPECT_EQ(child<QLineEdit>(page, "member_join_name")->text(), c.person);
        EXPECT_EQ(child<QLineEdit>(page, "member_join_phone")->text(), c.phone);
        EXPECT_FALSE(page->state().member.has_value());
        EXPECT_TRUE(joinDocuments().empty());
        delete page;
    }
}

// The validator limits which characters can be typed, not how many digits there are. A short
// number such as 0812 passes here and is refused on submit.
TEST_F(MemberJoinPageTest, ThePhoneFieldTakesOnlyDigitsPlusDashAndBlanks) {
    open();
    EXPECT_EQ(child<QLineEdit>(page, "member_join_name")->maxLength(),
              MemberJoinPage::kMaxNameLength);
    const QValidator* rule = child<QLineEdit>(page, "member_join_phone")->validator();
    ASSERT_NE(rule, nullptr);
    for (const char* ok : {"+66 81-234 5678", "0812345678", ""}) {
        QString text = QString::fromLatin1(ok);
        int at = 0;
        // An empty field must be acceptable too, or the user could not clear it.
        EXPECT_EQ(rule->validate(text, at), QValidator::Acceptable) << ok;
    }
    for (const char* bad : {"081a", "08#1", "(081)"}) {
        QString text = QString::fromLatin1(bad);
        int at = 0;
        // Invalid, and not Intermediate, is what makes a line edit reject the character as it is
        // typed.
        EXPECT_EQ(rule->validate(text, at), QValidator::Invalid) << bad;
    }
}

// The join is filed before the card is drawn, so a failure in drawing must leave the membership in
// place and offer a retry of the picture alone.
TEST_F(MemberJoinPageTest, AFailedCardBuildOffersARetryThatDrawsTheCard) {
    startCloud();
    int asked = 0;
    options.cardLink = [&asked](Member) -> QCoro::Task<QString> {
        // Fails on the first call and gives a link on the second, so the retry works only if the
        // page asks for the link again.
        if (++asked == 1) throw platform::StateError(QStringLiteral("offline"));
        co_return QStringLiteral("https://member.example/member/#s=1");
    };
    open();
    join(QStringLiteral("นิด"), QStringLiteral("0812345678"));
    ASSERT_TRUE(joinedWithCard());
    EXPECT_EQ(text("member_join_card_error"),
              QStringLiteral("สร้างรูปบัตรไม่สำเร็จ กรุณาลองสร้างรูปอีกครั้ง"));
    EXPECT_TRUE(shown("member_join_card_retry"));
    EXPECT_FALSE(shown("member_join_card"));
    EXPECT_FALSE(shown("member_join_card_spinner"));
    // The membership stands.
    EXPECT_EQ(joinDocuments().size(), 1u);

    press(page, "member_join_card_retry");
    ASSERT_TRUE(wait([&] { return page->state().cardImage.has_value(); }));
    EXPECT_FALSE(page->state().cardError.has_value());
    EXPECT_TRUE(shown("member_join_card"));
    EXPECT_FALSE(shown("member_join_card_retry"));
}

// Goes through the three ends a save can have: the dialog closed without a choice, a file written,
// and a write that fails.
TEST_F(MemberJoinPageTest, SavingWritesTheCardPngAndAClosedDialogChangesNothing) {
    startCloud();
    open();
    join(QStringLiteral("นิด"), QStringLiteral("+66 81-234 5678"));
    ASSERT_TRUE(joinedWithCard());
    ASSERT_TRUE(page->state().cardImage.has_value());

    // Closed dialog.
    dialogs->answer.reset();
    press(page, "member_join_save");
    // The fake dialog records the suggested path when it is asked, which shows that the press got
    // as far as the dialog.
    wait([&] { return dialogs->suggested.size() == 1; });
    ASSERT_EQ(dialogs->suggested.size(), 1);
    EXPECT_TRUE(dialogs->suggested[0].endsWith(QStringLiteral("/korvanta-member-66812345678.png")));
    // Gives the page time to react to the closed dialog, so that an error wrongly raised for it
    // would be seen by the next check.
    wait([] { return false; }, 20);
    EXPECT_FALSE(page->state().cardError.has_value());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("card.png"));
    dialogs->answer = path;
    press(page, "member_join_save");
    ASSERT_TRUE(wait([&] { return QFile::exists(path); }));
    // The file can exist before the page has finished with the save, so a late error gets time to
    // show up.
    wait([] { return false; }, 20);
    QImage saved;
    EXPECT_TRUE(saved.load(path, "PNG"));
    EXPECT_FALSE(page->state().cardError.has_value());

    // A folder that is not there: the write fails.
    dialogs->answer = dir.filePath(QStringLiteral("missing/card.png"));
    press(page, "member_join_save");
    ASSERT_TRUE(wait([&] { return page->state().cardError.has_value(); }));
    EXPECT_EQ(*page->state().cardError,
              QStringLiteral("บันทึกรูปไม่ได้ ลองเปิดลิงก์นี้ใน Safari หรือ Chrome"));
    // The card stays, with the retry below it.
    EXPECT_TRUE(shown("member_join_card"));
    // The retry appears because cardError is set, even though the page still holds a finished card
    // image.
    EXPECT_TRUE(shown("member_join_card_retry"));
    shot(window.get(), "member_join_save_failed");
}
