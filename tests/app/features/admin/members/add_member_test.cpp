/*
 * Drives the add member form, first alone and then through the members page, and checks what it
 * answers and what gets stored. The fixture pushes a form and keeps the task of that push, from
 * which the closing answer is read as an AddMemberResult. A short engine run follows each save
 * press, so the form can close or show its errors before the outcome is checked. In the last test
 * the page pushes the form and takes the answer itself, so the fixture's task stays unset.
 */
#include <QKeyEvent>
#include <QLineEdit>

#include "app/core/ui/pos_openers.h"
#include "app/features/admin/members/add_member_dialog.h"
#include "members_page_test_support.h"

namespace korvanta {
namespace {

using testing::MembersPageTest;

class AddMemberTest : public MembersPageTest {
public:
    // Pushes the form; answer holds what it closed with once done.
    AddMemberDialog* openForm() {
        auto* form = new AddMemberDialog;
        // Overwrites the task of an earlier form, so result() answers for the form opened last; a
        // loop must read one answer before opening the next form.
        closed = nav->push(form);
        runFor(30);
        return form;
    }
    std::optional<AddMemberResult> result() {
        EXPECT_TRUE(closed && closed->isDone());
        // A form that is still open gives nullopt besides the failed expectation, so the engine is
        // not run on an unfinished answer.
        if (!closed || !closed->isDone()) return std::nullopt;
        return platform::resultAs<AddMemberResult>(engine.run(closed->get()));
    }
    static QLineEdit* field(QWidget* form, const char* name) {
        return child<QLineEdit>(form, name);
    }

    std::optional<platform::SharedTask<platform::RouteResult>> closed;
};

TEST_F(AddMemberTest, SaveAnswersTheCleanedFields) {
    struct Case {
        const char* phone;
        const char* name;
        const char* points;
        AddMemberResult expected;
    };
    const Case cases[] = {
        {"081 234-5678",
         "  สมหญิง ",
         "15",
         {QStringLiteral("สมหญิง"), QStringLiteral("0812345678"), 15}},
        // Dashes alone pass the check and come back empty.
        {" --- ", "", "0", {QString(), QString(), 0}},
        {"0812345678", "", "", {QString(), QStringLiteral("0812345678"), 0}},
    };
    // In the first case the phone loses its space and dash, the name its outer spaces. In the last
    // one an empty points field counts as 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phone);
        AddMemberDialog* form = openForm();
        EXPECT_TRUE(field(form, "add_member_phone")->hasFocus());
        field(form, "add_member_phone")->setText(QString::fromUtf8(c.phone));
        field(form, "add_member_name")->setText(QString::fromUtf8(c.name));
        field(form, "add_member_points")->setText(QString::fromUtf8(c.points));
        press(form, "add_member_save");
        runFor(30);
        EXPECT_EQ(result(), c.expected);
    }
}

TEST_F(AddMemberTest, ChecksShowUnderTheirFieldsAndKeepTheFormOpen) {
    AddMemberDialog* form = openForm();
    // Spaces alone count as no phone, while dashes alone pass. The points text has 20 digits, more
    // than a signed 64-bit number can hold (at most 9223372036854775807). One press must show both
    // errors.
    field(form, "add_member_phone")->setText(QStringLiteral("   "));
    field(form, "add_member_points")->setText(QStringLiteral("12345678901234567890"));
    press(form, "add_member_save");
    runFor(20);
    EXPECT_FALSE(closed->isDone());
    EXPECT_EQ(text(form, "add_member_phone_error"), QStringLiteral("กรุณาใส่เบอร์โทร"));
    EXPECT_EQ(text(form, "add_member_points_error"), QStringLiteral("กรุณาใส่แต้มเป็นจำนวนเต็มตั้งแต่ 0"));
    EXPECT_TRUE(child(form, "add_member_phone_error")->isVisibleTo(form));

    field(form, "add_member_phone")->setText(QStringLiteral("0812345678"));
    // 3000000000 lies above 2147483647, the signed 32-bit limit, so this fails if points are
    // narrowed to 32 bits on the way.
    field(form, "add_member_points")->setText(QStringLiteral("3000000000"));
    press(form, "add_member_save");
    runFor(20);
    EXPECT_EQ(result()->points, 3'000'000'000);
}

TEST_F(AddMemberTest, MinusAndPlusStayAtZeroOrAbove) {
    AddMemberDialog* form = openForm();
    QLineEdit* points = field(form, "add_member_points");
    EXPECT_EQ(points->text(), QStringLiteral("0"));
    press(form, "add_member_minus");
    EXPECT_EQ(points->text(), QStringLiteral("0"));
    // An empty field counts as 0, so plus gives 1.
    points->clear();
    press(form, "add_member_plus");
    EXPECT_EQ(points->text(), QStringLiteral("1"));
    press(form, "add_member_plus");
    press(form, "add_member_minus");
    EXPECT_EQ(points->text(), QStringLiteral("1"));
    // Only digits are typed into the field.
    points->clear();
    for (QChar ch : QStringLiteral("1a-2")) {
        // The key code is 0, so the field has just the event's text to go by; of 1, a, - and 2 it
        // keeps 12.
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(points, &key);
    }
    EXPECT_EQ(points->text(), QStringLiteral("12"));
}

TEST_F(AddMemberTest, TheScreenAddsANewPhoneAndRefusesAKnownOne) {
    signIn(owner);
    seed({member(QStringLiteral("m_known"), QStringLiteral("0812345678"), QStringLiteral("เดิม"),
                 4)});
    AdminMembersPage* page = openPage();
    // A failed ASSERT in here leaves the lambda and not the test, so the checks after each call
    // still run.
    const auto addThrough = [&](const QString& phone, const QString& name, const QString& points) {
        press(page, "member_add");
        runFor(50);
        auto* form = qobject_cast<AddMemberDialog*>(nav->currentRoute()->widget());
        ASSERT_NE(form, nullptr);
        field(form, "add_member_phone")->setText(phone);
        field(form, "add_member_name")->setText(name);
        field(form, "add_member_points")->setText(points);
        press(form, "add_member_save");
        runFor(50);
    };

    addThrough(QStringLiteral("081-234-5678"), QStringLiteral("ใหม่"), QStringLiteral("9"));
    EXPECT_EQ(notice(), QStringLiteral("เบอร์นี้มีสมาชิกอยู่แล้ว"));
    // The phone is compared after cleaning: 081-234-5678 matches the stored 0812345678, and the
    // known member keeps its name.
    ASSERT_EQ(listed().size(), 1);
    EXPECT_EQ(stored(QStringLiteral("m_known"))->name, QStringLiteral("เดิม"));

    addThrough(QStringLiteral("--"), QString(), QStringLiteral("0"));
    EXPECT_EQ(listed().size(), 1);

    addThrough(QStringLiteral("089 999 0000"), QString(), QStringLiteral("25"));
    ASSERT_EQ(listed().size(), 2);
    std::optional<Member> added;
    for (const Member& m : store().forStore(testing::kMembersShop))
        if (m.phone == QStringLiteral("0899990000")) added = m;
    ASSERT_TRUE(added.has_value());
    EXPECT_TRUE(added->id.startsWith(QStringLiteral("m_")));
    // The prefix m_ and 8 more characters.
    EXPECT_EQ(added->id.size(), 10);
    EXPECT_EQ(added->points, 25);
    EXPECT_EQ(added->name, std::nullopt);
    EXPECT_EQ(added->creditBalance, 0);
    EXPECT_TRUE(added->createdAt.has_value());
    EXPECT_EQ(added->barcode, QStringLiteral("0899990000"));
    // No points event for the starting points.
    EXPECT_TRUE(store().history().isEmpty());
    EXPECT_EQ(page->shownMembers().size(), 2);
}

}  // namespace
}  // namespace korvanta
