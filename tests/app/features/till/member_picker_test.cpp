// The member picker: its search, the sign-up rules, and the customer
// display's phone replies on virtual time.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>

#include "app/features/till/cart/member_picker_sheet.h"
#include "app/services/members/member_operations.h"
#include "cart_panel_fixture.h"

namespace korvanta::testing {
namespace {

// Builds a member of the fixture's shop. A name left out stays nullopt rather than becoming an
// empty string, so a member without a name can be told from one with a blank name. Fields not set
// here, such as points, keep the defaults of Member.
Member member(const QString& id, const QString& phone, std::optional<QString> name = {},
              QString barcode = {}) {
    Member m;
    m.id = id;
    m.storeId = QString::fromLatin1(CartScreenTest::kStore);
    m.phone = phone;
    m.name = std::move(name);
    m.barcode = std::move(barcode);
    return m;
}

// Keeps only the ids, in order. Comparing two of these lists checks both who was found and in
// which order.
QStringList ids(const QList<Member>& members) {
    QStringList out;
    for (const Member& m : members) out << m.id;
    return out;
}

TEST(MemberPickerSearch, MatchesNamePhoneAndBarcodeInListOrder) {
    const QList<Member> all = {
        member("a", "0812345678", QStringLiteral("somchai")),
        member("b", "0899999999", std::nullopt, QStringLiteral("X123Y")),
        member("c", "0861230000", QStringLiteral("สมหญิง")),
        member("d", "0800000000", QStringLiteral("Somsak")),
    };
    // "123" is the case that crosses fields: it sits in the phone of a (0812345678), in the
    // barcode of b (X123Y) and in the phone of c (0861230000), while d has it nowhere. "SOM" and
    // "x123" show that case is ignored, and three spaces count as no query, which keeps the whole
    // list.
    const struct {
        const char* query;
        QStringList found;
    } cases[] = {
        {"SOM", {"a", "d"}},        {"123", {"a", "b", "c"}}, {"   ", {"a", "b", "c", "d"}},
        {"", {"a", "b", "c", "d"}}, {"x123", {"b"}},          {"zzz", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(ids(MemberPickerSheet::filtered(all, QString::fromUtf8(c.query))), c.found);
    }
    // Thai text matches on a part of the name too: สมห begins the name of c and occurs in no other
    // member.
    EXPECT_EQ(ids(MemberPickerSheet::filtered(all, QStringLiteral("สมห"))), QStringList{"c"});
}

TEST(MemberPickerReply, FindsTheMemberByTheDigitsTheCustomerTyped) {
    // The stored phone varies while the reply stays 0812345678. The match works in both
    // directions: 812345678 is a tail of the reply, and +66 0812345678 becomes 660812345678, which
    // has the reply as its own tail. The stored 5678 is also a tail of the reply but is too short
    // to identify anyone.
    const struct {
        const char* name;
        QString phone;
        bool chosen;
    } cases[] = {
        {"dashes", QStringLiteral("081-234-5678"), true},
        {"last nine digits", QStringLiteral("812345678"), true},
        {"with country code", QStringLiteral("+66 0812345678"), true},
        // A phone with few or no digits would be a tail of every reply.
        {"no digits", QStringLiteral("-"), false},
        {"short", QStringLiteral("5678"), false},
        {"other", QStringLiteral("0899999999"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The list holds one member, so an empty answer means that this phone was turned down.
        const auto found =
            MemberPickerSheet::memberForReply({member("m", c.phone)}, QStringLiteral("0812345678"));
        EXPECT_EQ(found.has_value(), c.chosen);
    }
    // The first in list order wins.
    const auto first = MemberPickerSheet::memberForReply(
        {member("x", "-"), member("a", "0812345678"), member("b", "812345678")},
        QStringLiteral("0812345678"));
    // Stops the test here if nothing was found, because the next line dereferences the optional.
    // Member x is passed over for having no digits; a and b both match, b by its nine digits, so
    // the order of the list decides.
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, QStringLiteral("a"));
}

// Opens the picker as a caller would and keeps what it answers. A test fills the member store,
// calls open(), works the sheet, then waits for done() before it reads result().
class MemberPickerTest : public CartScreenTest {
public:
    void SetUp() override {
        CartScreenTest::SetUp();
        notices = openNavigatorWithNotices(420, 760);
    }

    // Through the member store, as the till saves them.
    void setMembers(const QList<Member>& members) {
        (void)cells().read(memberStoreProvider);
        // Gives work started by the first read of the store a turn before members are saved; the
        // step after the loop does the same for the saves.
        step();
        for (const Member& m : members) upsertMember(cells(), m);
        step();
    }

    // Opens the picker over the home page.
    MemberPickerSheet* open(bool listen = false) {
        // The coroutine gets its own share of the outcome, so it has somewhere valid to write even
        // if it finishes after this method returns.
        auto state = run_;
        // The display has to be asking before the picker listens, since a reply typed earlier than
        // the request is treated as stale.
        if (listen) askForPhone();
        // The lambda captures nothing and takes its values as parameters. Parameters are copied
        // into the coroutine frame, whereas captures would live in this temporary lambda, which is
        // gone once the coroutine has suspended and the statement ends.
        [](QWidget* home, bool listen, std::shared_ptr<Run> state) -> QCoro::Task<void> {
            state->result = co_await openMemberPicker(home, {.listenCustomerDisplay = listen});
            // Set after the result, so a true done() means that result() is final.
            state->done = true;
        }(home, listen, state);
        step();
        step();
        // Null when no picker came up. The sheet belongs to the window's widget tree, so a test
        // must not delete it or rely on it once the picker has closed.
        return window->findChild<MemberPickerSheet*>();
    }
    bool done() const { return run_->done; }
    std::optional<Member> result() const { return run_->result; }

private:
    // An empty result means either that the picker is still open or that it closed without a
    // choice; done tells the two apart.
    struct Run {
        bool done = false;
        std::optional<Member> result;
    };
    // One outcome serves the whole test and is not reset, so a second open() after a finished one
    // would find done() already true.
    std::shared_ptr<Run> run_ = std::make_shared<Run>();
};

TEST_F(MemberPickerTest, ChoosingARowAnswersThatMemberAndCloseAnswersNone) {
    setMembers({member("a", "0812345678", QStringLiteral("somchai")),
                member("b", "0899999999", QStringLiteral("Ploy"))});
    MemberPickerSheet* sheet = open();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(textOf(sheet, "member_picker_help"),
              QStringLiteral("ค้นจากชื่อหรือเบอร์โทร แล้วเลือกสมาชิก"));
    sheet->searchField()->setText(QStringLiteral("ploy"));
    step();
    // The search has left one row, so the subtitle found must be Ploy's. It shows her phone, and
    // zero for the points and credits that member() never sets.
    auto* subtitle = child<QLabel>(sheet, "member_picker_row_subtitle");
    ASSERT_NE(subtitle, nullptr);
    EXPECT_EQ(subtitle->text(), QStringLiteral("0899999999 · แต้ม 0 · เซนต์ 0"));
    // The object name of a row ends in the member's id, which ties the press to b.
    press(sheet, "member_picker_row_b");
    // The answer arrives only once the picker has finished closing, so the test keeps the loop
    // running up to a limit instead of checking straight away.
    ASSERT_TRUE(runUntil([&] { return done(); }, 200));
    ASSERT_TRUE(result());
    EXPECT_EQ(result()->id, QStringLiteral("b"));
}

TEST_F(MemberPickerTest, EmptyListsSayWhy) {
    MemberPickerSheet* sheet = open();
    EXPECT_EQ(textOf(sheet, "member_picker_empty"), QStringLiteral("ยังไม่มีสมาชิก — กดสมัครด้านล่าง"));
    // Saved while the sheet is open, so the list has to follow the store for the next text to
    // differ. With a member present, an empty list can only come from the search.
    setMembers({member("a", "0812345678", QStringLiteral("somchai"))});
    step();
    sheet->searchField()->setText(QStringLiteral("nobody"));
    step();
    EXPECT_EQ(textOf(sheet, "member_picker_empty"), QStringLiteral("ไม่พบสมาชิกที่ตรงกับคำค้น"));
    press(sheet, "member_picker_close");
    ASSERT_TRUE(runUntil([&] { return done(); }, 200));
    // Closing does finish the wait, but with no member in the answer.
    EXPECT_FALSE(result());
}

TEST_F(MemberPickerTest, SignUpPrefillsFromTheSearchAndStoresTheDigitsOfThePhone) {
    MemberPickerSheet* sheet = open();
    sheet->searchField()->setText(QStringLiteral("081-234 5678"));
    sheet->startRegistering();
    // A search made of digits, dashes and spaces is taken for a phone and copied as typed;
    // cleaning it up is left to saving.
    EXPECT_EQ(sheet->phoneField()->text(), QStringLiteral("081-234 5678"));
    EXPECT_TRUE(sheet->nameField()->text().isEmpty());
    sheet->backToSearch();
    sheet->searchField()->setText(QStringLiteral("สมชาย"));
    sheet->startRegistering();
    // A search with letters goes to the name instead. The phone from the first visit to the form
    // stays, because going back to the search does not clear it.
    EXPECT_EQ(sheet->nameField()->text(), QStringLiteral("สมชาย"));
    EXPECT_EQ(sheet->phoneField()->text(), QStringLiteral("081-234 5678"));

    sheet->phoneField()->setText(QStringLiteral("081 234 5678"));
    // With the name missing, saving must stop at the notice, store nothing and leave the form
    // usable for the second attempt below.
    sheet->nameField()->setText(QString());
    sheet->registerMember();
    EXPECT_EQ(noticeText(), QStringLiteral("ใส่ชื่อและเบอร์โทรให้ครบ"));
    EXPECT_TRUE(cells().read(membersProvider).isEmpty());

    // The spaces around the name are there to be trimmed, just as 081 234 5678 must be stored as
    // 0812345678.
    sheet->nameField()->setText(QStringLiteral(" สมชาย "));
    press(sheet, "member_picker_save");
    ASSERT_TRUE(runUntil([&] { return done(); }, 200));
    ASSERT_TRUE(result());
    EXPECT_EQ(result()->phone, QStringLiteral("0812345678"));
    EXPECT_EQ(result()->name, QStringLiteral("สมชาย"));
    EXPECT_TRUE(result()->id.startsWith(QStringLiteral("m_")));
    // The prefix m_ takes two characters and leaves eight for the rest of the id.
    EXPECT_EQ(result()->id.size(), 10);
    EXPECT_EQ(result()->storeId, QString::fromLatin1(kStore));
    const QList<Member> stored = cells().read(membersProvider);
    ASSERT_EQ(stored.size(), 1);
    // The member handed back and the stored one must be the same record, not two made from the
    // same form.
    EXPECT_EQ(stored[0].id, result()->id);
}

TEST_F(MemberPickerTest, SignUpWithAKnownPhoneAnswersThatMemberAndCreatesNothing) {
    setMembers({member("a", "0812345678", QStringLiteral("somchai"))});
    MemberPickerSheet* sheet = open();
    sheet->startRegistering();
    sheet->nameField()->setText(QStringLiteral("someone else"));
    // The spaces make this differ from the stored phone as text, so the match must be made on
    // digits.
    sheet->phoneField()->setText(QStringLiteral("081 234 5678"));
    sheet->registerMember();
    ASSERT_TRUE(runUntil([&] { return done(); }, 200));
    ASSERT_TRUE(result());
    EXPECT_EQ(result()->id, QStringLiteral("a"));
    // The existing record comes back untouched; the name typed into the form is thrown away rather
    // than written over it.
    EXPECT_EQ(result()->name, QStringLiteral("somchai"));
    EXPECT_EQ(cells().read(membersProvider).size(), 1);
}

TEST_F(MemberPickerTest, SignUpWithoutAShopDoesNothing) {
    MemberPickerSheet* sheet = open();
    // The session is emptied after the sheet has opened, so the form can still be filled in and
    // only the saving meets the absence of a shop.
    cells().set(sessionProvider, SessionPtr());
    sheet->startRegistering();
    sheet->nameField()->setText(QStringLiteral("สมชาย"));
    sheet->phoneField()->setText(QStringLiteral("0812345678"));
    sheet->registerMember();
    // Nothing is expected to happen, so there is no condition to wait for; the pause gives a wrong
    // save or notice time to show up.
    runFor(50);
    EXPECT_FALSE(done());
    EXPECT_TRUE(noticeText().isEmpty());
}

TEST_F(MemberPickerTest, DisplayReplyChoosesTheMemberWithThosePhoneDigits) {
    // The member without digits stands first, so a match that let an empty phone through would
    // choose it instead of a.
    setMembers({member("dash", "-"), member("a", "081-234-5678", QStringLiteral("somchai"))});
    MemberPickerSheet* sheet = open(true);
    EXPECT_EQ(textOf(sheet, "member_picker_help"),
              QStringLiteral("ค้นจากชื่อ/เบอร์ หรือให้ลูกค้าพิมพ์เบอร์ที่จอลูกค้า"));
    customer().submitPhone(QStringLiteral("0812345678"));
    // One full interval plus a margin, so at least one look at the reply falls within it.
    runFor(MemberPickerSheet::kPollMs + 20);
    ASSERT_TRUE(runUntil([&] { return done(); }, 200));
    ASSERT_TRUE(result());
    EXPECT_EQ(result()->id, QStringLiteral("a"));
    // The page is gone: no further look takes a reply.
    customer().submitPhone(QStringLiteral("0899999999"));
    // Three intervals would be enough for a picker that was still polling to take the second
    // reply, which must remain stored.
    runFor(3 * MemberPickerSheet::kPollMs);
    EXPECT_TRUE(customer().storedReply());
}

TEST_F(MemberPickerTest, APhoneTypedBeforeThePickerAskedIsNotTaken) {
    setMembers({member("a", "0812345678", QStringLiteral("somchai"))});
    // Typed for the customer before, never taken.
    askForPhone();
    customer().submitPhone(QStringLiteral("0812345678"));
    // The display goes idle with the phone still stored, so the request made by open(true) below
    // is a new one and the phone is older than it.
    bridge().bridge().pushLean(CustomerDisplaySnapshot::idle());
    runFor(50);
    MemberPickerSheet* sheet = open(true);
    // The phone matches member a, so a picker that accepted it would have finished by now; one
    // that accepted it without a match would show the sign-up form.
    runFor(3 * MemberPickerSheet::kPollMs);
    EXPECT_FALSE(done());
    EXPECT_FALSE(sheet->registering());
    EXPECT_FALSE(customer().storedReply()) << "removed as stale";
}

TEST_F(MemberPickerTest, UnmatchedReplyOpensTheSignUpFormAndALaterOneReplacesIt) {
    // The one stored member has no digits in the phone, so no reply can match and each must lead
    // to the sign-up form.
    setMembers({member("dash", "-", QStringLiteral("ไม่มีเบอร์"))});
    MemberPickerSheet* sheet = open(true);
    customer().submitPhone(QStringLiteral("0811111111"));
    runFor(MemberPickerSheet::kPollMs + 20);
    EXPECT_TRUE(sheet->registering());
    EXPECT_EQ(sheet->phoneField()->text(), QStringLiteral("0811111111"));
    EXPECT_EQ(textOf(sheet, "member_picker_signup_help"),
              QStringLiteral("ลูกค้าพิมพ์เบอร์ 0811111111 จากจอลูกค้า — กรอกชื่อแล้วบันทึก"));
    // Sent while the form is open: polling goes on there, and the newer phone replaces the older
    // one in both the field and the help text.
    customer().submitPhone(QStringLiteral("0822222222"));
    runFor(MemberPickerSheet::kPollMs + 20);
    EXPECT_EQ(sheet->phoneField()->text(), QStringLiteral("0822222222"));
    EXPECT_EQ(textOf(sheet, "member_picker_signup_help"),
              QStringLiteral("ลูกค้าพิมพ์เบอร์ 0822222222 จากจอลูกค้า — กรอกชื่อแล้วบันทึก"));
    // An unmatched phone only fills in the form. The picker stays open until someone adds a name
    // and saves, or closes it.
    EXPECT_FALSE(done());
}

TEST_F(MemberPickerTest, NotListeningNeverLooks) {
    open(false);
    // The display asks and gets a reply as usual, so only the flag passed to open() keeps the
    // picker from taking it.
    askForPhone();
    customer().submitPhone(QStringLiteral("0811111111"));
    runFor(3 * MemberPickerSheet::kPollMs);
    EXPECT_TRUE(customer().storedReply());
}

TEST_F(MemberPickerTest, AReplyArrivingAfterThePageClosedIsDropped) {
    setMembers({member("a", "0812345678", QStringLiteral("somchai"))});
    MemberPickerSheet* sheet = open(true);
    customer().submitPhone(QStringLiteral("0812345678"));
    // The look that finds it is still reading when the page closes.
    holdStore(engine);
    runFor(MemberPickerSheet::kPollMs + 20);
    press(sheet, "member_picker_close");
    ASSERT_TRUE(runUntil([&] { return done(); }, 200));
    // Lets the held look complete after the page has gone. It still uses up the reply, but
    // although the phone matches member a, the empty answer already given must not change.
    engine.prefs->faults().releaseWrites();
    runFor(3 * MemberPickerSheet::kPollMs);
    EXPECT_FALSE(result());
    EXPECT_FALSE(customer().storedReply()) << "the look took it";
}

TEST_F(MemberPickerTest, Pictures) {
    setMembers({member("a", "0812345678", QStringLiteral("สมชาย ใจดี")),
                member("b", "0899999999", std::nullopt, QStringLiteral("0899999999")),
                member("c", "0861230000", QStringLiteral("Ploy"))});
    MemberPickerSheet* sheet = open(true);
    writePicture(window.get(), QStringLiteral("member_picker_search.png"));
    customer().submitPhone(QStringLiteral("0811111111"));
    runFor(MemberPickerSheet::kPollMs + 20);
    // Without the form on screen, the second picture would just show the search page again.
    ASSERT_TRUE(sheet->registering());
    writePicture(window.get(), QStringLiteral("member_picker_signup.png"));
}

}  // namespace
}  // namespace korvanta::testing
