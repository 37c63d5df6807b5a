#include <QLineEdit>

#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "members_page_test_support.h"

namespace korvanta {
namespace {

using testing::MembersPageTest;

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
    AdminMembersPage* page = openPage();
    EXPECT_TRUE(child(page, "member_empty")->isVisibleTo(page));
    EXPECT_EQ(text(page, "member_empty"), QStringLiteral("ยังไม่มีสมาชิก — กดเพิ่มได้เลย"));
    EXPECT_EQ(text(page, "member_count"), QStringLiteral("0 รายการ"));

    Member cora =
        member(QStringLiteral("m_cora"), QStringLiteral("0812000003"), QStringLiteral("Cora"));
    cora.creditBalance = 1250.5;
    seed({member(QStringLiteral("m_anna"), QStringLiteral("0812000001"), QStringLiteral("Anna"), 7),
          member(QStringLiteral("m_ben"), QStringLiteral("0899000002"), QStringLiteral("Ben")),
          cora, member(QStringLiteral("m_none"), QStringLiteral("0612345678"), QString())});
    // The store sorts by lower-cased name, phone when unnamed; the page
    // lists that order backwards.
    EXPECT_EQ(idsOf(page->shownMembers()), (QStringList{"m_cora", "m_ben", "m_anna", "m_none"}));
    EXPECT_EQ(text(page, "member_count"), QStringLiteral("4 รายการ"));
    EXPECT_FALSE(child(page, "member_empty")->isVisibleTo(page));

    QWidget* unnamed = child(page, "member_row_m_none");
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(text(unnamed, "member_title"), QStringLiteral("0612345678"));
    EXPECT_EQ(text(child(page, "member_row_m_cora"), "member_detail"),
              QStringLiteral("0812000003 · แต้ม 0 · เงินเซนต์ 1,250.5"));
    EXPECT_EQ(text(child(page, "member_row_m_anna"), "member_detail"),
              QStringLiteral("0812000001 · แต้ม 7 · เงินเซนต์ 0"));

    page->searchField()->setText(QStringLiteral("0812"));
    runFor(20);
    EXPECT_EQ(idsOf(page->shownMembers()), (QStringList{"m_cora", "m_anna"}));
    EXPECT_EQ(text(page, "member_count"), QStringLiteral("2 รายการ"));
    page->searchField()->setText(QStringLiteral("nobody"));
    runFor(20);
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
    AdminMembersPage* page = openPage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who.id.toStdString());
        signIn(c.who);
        auto* rules = child<PosButton>(page, "member_point_rules");
        ASSERT_NE(rules, nullptr);
        EXPECT_EQ(rules->isVisibleTo(page), c.shown);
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
    QWidget* row = child(page, "member_join_qr")->parentWidget();
    EXPECT_GE(row->width(), 760);
    EXPECT_EQ(child(page, "member_join_qr")->width(), child(page, "member_sample")->width());
}

}  // namespace
}  // namespace korvanta
