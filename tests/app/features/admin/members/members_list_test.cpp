/*
 * Tests the members list page: search, row texts, the action buttons, and how the list model
 * reports changes to its view. Data enters through the store with seed or straight through
 * membersProvider, and the page must follow it while open. The static filter
 * AdminMembersPage::filtered serves as the yardstick, so after a change the shown ids are compared
 * with a fresh filtering of the same list. ModelSignals counts what the model emits, which shows
 * whether the view was told of single rows, structural changes or a full reset. Hidden pages and
 * scroll bar behaviour are covered at the end.
 */
#include <QLineEdit>

#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "members_page_test_support.h"

namespace korvanta {
namespace {

using testing::expectEndRoomSettles;
using testing::MembersPageTest;
using testing::ModelSignals;

// Keeps the order of the members, so comparing the results checks the sequence as well as the
// selection.
QStringList idsOf(const QList<Member>& members) {
    QStringList ids;
    for (const Member& m : members) ids << m.id;
    return ids;
}

class MembersListTest : public MembersPageTest {};

TEST_F(MembersListTest, FiltersByNamePhoneOrCardCodeInReverseListOrder) {
    const QList<Member> sorted = {
        member(QStringLiteral("anna"), QStringLiteral("0812000001"), QStringLiteral("anna")),
        member(QStringLiteral("ben"), QStringLiteral("0899000002"), QStringLiteral("Ben")),
        member(QStringLiteral("cora"), QStringLiteral("+66 81-200-0003"), QStringLiteral("Cora")),
        member(QStringLiteral("none"), QStringLiteral("0912345678"), std::nullopt),
    };
    struct Case {
        const char* query;
        QStringList ids;
    };
    // An empty query keeps everyone, in reverse of the input order. Spaces around the query and
    // letter case are ignored. "0812" must not find cora, whose number has 66 in place of the
    // leading 0.
    const Case cases[] = {
        {"", {"none", "cora", "ben", "anna"}},
        {"0812", {"anna"}},
        {"  BEN ", {"ben"}},
        {"ANNA", {"anna"}},
        // Only the card code of "+66 81-200-0003" reads 66812000003.
        {"6681200", {"cora"}},
        {"0912", {"none"}},
        {"zzz", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(idsOf(AdminMembersPage::filtered(sorted, QString::fromUtf8(c.query))), c.ids);
    }
}

TEST_F(MembersListTest, ShowsRowsCountAndEmptyTextFromTheMemberCell) {
    signIn(owner);
    // The page is opened before any member exists, so the later checks also show that an open page
    // picks up new members.
    AdminMembersPage* page = openPage();
    EXPECT_TRUE(child(page, "member_empty")->isVisibleTo(page));
    EXPECT_EQ(text(page, "member_empty"), QStringLiteral("ยังไม่มีสมาชิก — กดเพิ่มได้เลย"));
    EXPECT_EQ(text(page, "member_count"), QStringLiteral("0 รายการ"));

    Member cora =
        member(QStringLiteral("m_cora"), QStringLiteral("0812000003"), QStringLiteral("Cora"));
    cora.creditBalance = 1250.5;
    // The sort keys are 0612345678, anna, ben and cora in rising order, with the unnamed member
    // first because digits sort before letters. Read backwards this gives cora, ben, anna and then
    // the unnamed one.
    seed({member(QStringLiteral("m_anna"), QStringLiteral("0812000001"), QStringLiteral("Anna"), 7),
          member(QStringLiteral("m_ben"), QStringLiteral("0899000002"), QStringLiteral("Ben")),
          cora, member(QStringLiteral("m_none"), QStringLiteral("0612345678"), QString())});
    // The store sorts by lower-cased name, phone when unnamed; the page
    // lists that order backwards.
    EXPECT_EQ(idsOf(page->shownMembers()), (QStringList{"m_cora", "m_ben", "m_anna", "m_none"}));
    EXPECT_EQ(text(page, "member_count"), QStringLiteral("4 รายการ"));
    EXPECT_FALSE(child(page, "member_empty")->isVisibleTo(page));

    // A member without a name is announced by the phone number.
    EXPECT_EQ(rowText(page, QStringLiteral("m_none"), QAccessible::Name),
              QStringLiteral("0612345678"));
    EXPECT_EQ(rowText(page, QStringLiteral("m_cora"), QAccessible::Description),
              QStringLiteral("0812000003 · แต้ม 0 · เงินเซนต์ 1,250.5"));
    EXPECT_EQ(rowText(page, QStringLiteral("m_anna"), QAccessible::Description),
              QStringLiteral("0812000001 · แต้ม 7 · เงินเซนต์ 0"));

    page->searchField()->setText(QStringLiteral("0812"));
    runFor(20);
    EXPECT_EQ(idsOf(page->shownMembers()), (QStringList{"m_cora", "m_anna"}));
    EXPECT_EQ(text(page, "member_count"), QStringLiteral("2 รายการ"));
    page->searchField()->setText(QStringLiteral("nobody"));
    runFor(20);
    // A search without a hit shows the same empty text as a shop without members.
    EXPECT_EQ(text(page, "member_count"), QStringLiteral("0 รายการ"));
    EXPECT_TRUE(child(page, "member_empty")->isVisibleTo(page));
}

TEST_F(MembersListTest, PointsRulesButtonFollowsTheRightAndTheOwner) {
    const ShopStaff withRule =
        put(staff(QStringLiteral("st_rule"), StaffRole::cashier,
                  StaffPermissionSet{StaffPermission::members, StaffPermission::pointsSettings}));
    const ShopStaff without = put(staff(QStringLiteral("st_plain"), StaffRole::cashier,
                                        StaffPermissionSet{StaffPermission::members}));
    struct Case {
        ShopStaff who;
        bool shown;
        const char* label;
    };
    const Case cases[] = {
        {without, false, ""},
        {withRule, true, "กติกาแต้มของร้าน"},
        {owner, true, "ตั้งค่าแต้ม"},
    };
    // One page serves all the cases, so the button has to react to each sign-in rather than keep
    // what it was when the page opened.
    AdminMembersPage* page = openPage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who.id.toStdString());
        signIn(c.who);
        auto* rules = child<PosButton>(page, "member_point_rules");
        ASSERT_NE(rules, nullptr);
        EXPECT_EQ(rules->isVisibleTo(page), c.shown);
        // The label is compared only when the button is shown. The owner gets a different wording
        // from a cashier who holds the right.
        if (c.shown) EXPECT_EQ(rules->text(), QString::fromUtf8(c.label));
    }
}

TEST_F(MembersListTest, ActionRowKeepsItsWidthAndScrollsOnANarrowPage) {
    signIn(owner);
    window->resize(520, 800);
    AdminMembersPage* page = openPage();
    for (const char* name : {"member_join_qr", "member_import", "member_export", "member_sample"}) {
        QWidget* b = child(page, name);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->height(), 44) << name;
    }
    // The buttons' parent is the row itself. At 760 or more it is wider than the 520 window, so it
    // has to scroll instead of squeezing the buttons.
    QWidget* row = child(page, "member_join_qr")->parentWidget();
    EXPECT_GE(row->width(), 760);
    EXPECT_EQ(child(page, "member_join_qr")->width(), child(page, "member_sample")->width());
}

// Many members straight into the member cell, as a pull publishes them.
QList<Member> crowd(int n) {
    QList<Member> out;
    // Fixed arithmetic gives the same crowd on each run: i = 1 makes m00001 with phone 0800007919,
    // "Name 1" and 1 point. Every third member, starting with i = 0, has no name. The product i *
    // 7919 is computed in int, which holds for n up to about 271,000; the 20000 used below is well
    // inside.
    for (int i = 0; i < n; ++i)
        out << MembersPageTest::member(
            QStringLiteral("m%1").arg(i, 5, 10, QLatin1Char('0')),
            QStringLiteral("08%1").arg(i * 7919 % 100000000, 8, 10, QLatin1Char('0')),
            i % 3 ? std::optional(QStringLiteral("Name %1").arg(i)) : std::nullopt, i % 50);
    return out;
}

TEST_F(MembersListTest, TypingNarrowsToTheRowsOfAFreshPageWithThatFilter) {
    signIn(owner);
    cells().set(membersProvider, crowd(20000));
    AdminMembersPage* typed = openPage();
    typed->searchField()->setText(QStringLiteral("08"));
    // The second text is set before the event loop runs again. Every phone in the crowd starts
    // with 08, so the first query keeps all rows and the second has to narrow them.
    typed->searchField()->setText(QStringLiteral("081"));
    runFor(20);
    // These two bounds keep the comparison meaningful: the filter must drop some rows and keep
    // some.
    ASSERT_GT(typed->shownMembers().size(), 0);
    ASSERT_LT(typed->shownMembers().size(), 20000);

    // This page is never pushed onto the navigator, so the test owns it and deletes it at the end.
    auto* fresh = new AdminMembersPage(*engine.ctx);
    fresh->searchField()->setText(QStringLiteral("081"));
    EXPECT_EQ(idsOf(typed->shownMembers()), idsOf(fresh->shownMembers()));
    EXPECT_EQ(idsOf(typed->shownMembers()),
              idsOf(AdminMembersPage::filtered(listed(), QStringLiteral("081"))));
    EXPECT_EQ(text(typed, "member_count"),
              QStringLiteral("%1 รายการ").arg(typed->shownMembers().size()));
    delete fresh;
}

TEST_F(MembersListTest, AStoreChangeTellsTheViewOnlyTheRowsItTouches) {
    signIn(owner);
    const QList<Member> base = crowd(300);
    // Each change takes the list by value, so base stays the same for every case. dataChanges is
    // the number of change signals expected when the touched row is listed.
    struct Case {
        const char* what;
        std::function<QList<Member>(QList<Member>)> change;
        int dataChanges;  // -1: rows come or go
    };
    // Row 120 is one of the unnamed members, since 120 divides by 3. The empty query lists it and
    // expects one signal; "name 1" hides it and expects none.
    const Case cases[] = {
        {"points of one",
         [](QList<Member> l) {
             l[120].points += 5;
             return l;
         },
         1},
        {"same list again", [](QList<Member> l) { return l; }, 0},
        {"one joins",
         [](QList<Member> l) {
             l.insert(40, member(QStringLiteral("new"), QStringLiteral("0899999999"),
                                 QStringLiteral("New")));
             return l;
         },
         -1},
        {"one leaves",
         [](QList<Member> l) {
             l.removeAt(7);
             return l;
         },
         -1},
        {"renamed away from the filter",
         [](QList<Member> l) {
             l[3].name = QStringLiteral("Zed");
             l[3].phone = QStringLiteral("0700000000");
             return l;
         },
         -1},
    };
    for (const char* query : {"", "name 1"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(query) + " / " + c.what);
            cells().set(membersProvider, base);
            AdminMembersPage* page = openPage();
            page->searchField()->setText(QString::fromLatin1(query));
            // Created after the search text is set, so it counts only the signals caused by the
            // store change that follows.
            ModelSignals seen(page->listModel());
            const QList<Member> next = c.change(base);
            cells().set(membersProvider, next);
            runFor(20);
            EXPECT_EQ(idsOf(page->shownMembers()),
                      idsOf(AdminMembersPage::filtered(next, QString::fromLatin1(query))));
            // Holds for every case, including rows that come or go: a reset would make the view
            // rebuild everything instead of the rows that changed.
            EXPECT_EQ(seen.resets, 0);
            if (c.dataChanges >= 0) {
                EXPECT_EQ(seen.structural(), 0);
                // Both cases that reach this point keep the list's length and order, so index 120
                // is still the same member in next.
                const bool listedRow =
                    AdminMembersPage::filtered({next[120]}, QString::fromLatin1(query)).size() == 1;
                EXPECT_EQ(int(seen.changed.size()), listedRow ? c.dataChanges : 0);
            }
            // Compares each row's text with its member, which would reveal a row left stale
            // because a signal was missed.
            for (const Member& m : page->shownMembers())
                ASSERT_EQ(rowText(page, m.id, QAccessible::Description),
                          MemberListModel::detailOf(m));
            // Closes the page and lets the loop finish that, so the next case starts with a page
            // opened on base.
            nav->currentRoute()->close();
            runFor(50);
        }
    }
}

TEST_F(MembersListTest, AChangeWhileHiddenWaitsForThePageToShow) {
    signIn(owner);
    QList<Member> members = crowd(50);
    cells().set(membersProvider, members);
    AdminMembersPage* page = openPage();
    page->hide();
    ModelSignals seen(page->listModel());
    members[10].points = 999;
    // Removing the first member moves the one with 999 points from index 10 to index 9, which is
    // why the last check reads members[9].
    members.removeAt(0);
    cells().set(membersProvider, members);
    runFor(20);
    // While hidden, the model must stay silent: neither a row change nor a structural one may be
    // emitted.
    EXPECT_EQ(seen.structural() + int(seen.changed.size()), 0);
    page->show();
    runFor(20);
    EXPECT_EQ(idsOf(page->shownMembers()), idsOf(AdminMembersPage::filtered(members, {})));
    EXPECT_EQ(rowText(page, members[9].id, QAccessible::Description),
              MemberListModel::detailOf(members[9]));
}

TEST_F(MembersListTest, RowsAroundTheEndRoomLeaveTheScrollBarSettled) {
    signIn(owner);
    AdminMembersPage* page = openPage();
    int made = 0;
    // The callback is given a total and seeds only the rows still lacking. The counter lives
    // outside it, so asking for 3 and then 5 seeds m0 to m2 and then m3 and m4.
    expectEndRoomSettles(window.get(), page->listView(), [&](int rows) {
        QList<Member> more;
        for (; made < rows; ++made)
            more << member(QStringLiteral("m%1").arg(made),
                           QStringLiteral("08120000%1").arg(made, 2, 10, QChar(u'0')),
                           QStringLiteral("สมาชิก %1").arg(made));
        seed(more);
    });
}

}  // namespace
}  // namespace korvanta
