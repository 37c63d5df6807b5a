/*
 * Tests the members page's CSV export, sample download and import, with real files in a temporary
 * folder. A scripted file dialog supplies the path, or nullopt for a closed dialog, and has to be
 * given its answer before the button is pressed. File work runs on worker threads, so the helpers
 * wait for those as well as for the engine before a notice or dialog is expected. The last fixture
 * reuses these helpers to remove the page while one of its flows is still waiting for an answer.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/core/ui/pos_button.h"
#include "app/features/admin/members/add_member_dialog.h"
#include "app/services/csv/member_csv.h"
#include "members_page_test_support.h"
#include "platform/async/workers.h"

namespace korvanta {
namespace {

using testing::kMembersShop;
using testing::MembersPageTest;

class MemberFileTest : public MembersPageTest {
public:
    QString path(const char* name) const {
        return QDir(dir.path()).filePath(QString::fromLatin1(name));
    }
    QByteArray readBack(const QString& file) const {
        // An EXPECT, because a fatal ASSERT needs a function that returns void; a file that cannot
        // be opened then reads as empty.
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
        return f.readAll();
    }
    void writeFile(const QString& file, const QString& text) const {
        // The file is flushed and closed when f goes out of scope, so the page can read the full
        // text right after this returns.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    }
    // Picks the file, answers the confirm dialog with confirm or cancel.
    void importFile(AdminMembersPage* page, const QString& text, const char* answer) {
        writeFile(path("in.csv"), text);
        // Set before the press, as the import asks for the path as soon as it starts.
        dialogs->answer = path("in.csv");
        press(page, "member_import");
        // The file is read on a worker, and the confirm dialog comes after that, so the workers
        // are awaited before the dialog.
        platform::waitForWorkers();
        QDialog* dialog = waitDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->objectName(), QStringLiteral("member_import_dialog"));
        press(dialog, answer);
        runFor(100);
    }

    // Reading and writing run on the thread pool: lets it finish between
    // steps until a notice shows.
    bool noticeShown() {
        // The workers are awaited in every round, because a flow can hand them new work after the
        // engine has moved on. A notice left from an earlier step would end the wait at once.
        return runUntil([this] {
            platform::waitForWorkers();
            return !notice().isEmpty();
        });
    }

    // Deletes the folder and its files when the fixture is destroyed, so each test starts with an
    // empty one.
    QTemporaryDir dir;
};

TEST_F(MemberFileTest, ExportWritesEveryMemberByCodeUnitsWithAByteOrderMark) {
    signIn(owner);
    AdminMembersPage* page = openPage();
    press(page, "member_export");
    runFor(30);
    EXPECT_EQ(notice(), QStringLiteral("ยังไม่มีสมาชิกให้ส่งออก"));
    // With no members the flow ends before the save dialog, so no file name was ever suggested.
    EXPECT_TRUE(dialogs->suggested.isEmpty());

    seed({member(QStringLiteral("m_a"), QStringLiteral("0811111111"), QStringLiteral("anna"), 3),
          member(QStringLiteral("m_b"), QStringLiteral("0822222222"), QStringLiteral("Ben")),
          member(QStringLiteral("m_c"), QStringLiteral("0833333333"), std::nullopt)});
    // Leaves one row in the filtered list; the export further down must still write all three
    // members.
    page->searchField()->setText(QStringLiteral("anna"));
    runFor(20);

    // A closed save dialog ends quietly.
    host->hideCurrentSnackBar();
    dialogs->answer = std::nullopt;
    press(page, "member_export");
    runFor(30);
    EXPECT_EQ(notice(), QString());
    ASSERT_EQ(dialogs->suggested.size(), 1);
    // 03:00 UTC is 10:00 in Bangkok.
    EXPECT_TRUE(
        dialogs->suggested[0].endsWith(QStringLiteral("korvanta-members-20260601-1000.csv")))
        << dialogs->suggested[0].toStdString();

    dialogs->answer = path("out.csv");
    press(page, "member_export");
    ASSERT_TRUE(noticeShown());
    EXPECT_EQ(notice(), QStringLiteral("ส่งออก 3 รายการแล้ว"));
    const QByteArray bytes = readBack(path("out.csv"));
    // The mark is three bytes long, which is why mid(3) cuts it off before the text is split.
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(u'\n');
    // One header line and three members, so the file has no newline after its last row; that would
    // add an empty fourth member line.
    ASSERT_EQ(lines.size(), 4);
    // Phone "0833..." of the unnamed member, then "Ben" before "anna".
    EXPECT_TRUE(lines[1].contains(QStringLiteral("0833333333")));
    // Code unit order puts digits before capitals and capitals before small letters: 0 is U+0030,
    // B is U+0042, a is U+0061. The unnamed member is sorted by its phone.
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Ben")));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("anna")));
}

TEST_F(MemberFileTest, SampleDownloadsOnlyWhenSaved) {
    signIn(owner);
    AdminMembersPage* page = openPage();
    dialogs->answer = std::nullopt;
    press(page, "member_sample");
    runFor(30);
    EXPECT_EQ(notice(), QString());

    dialogs->answer = path("sample.csv");
    press(page, "member_sample");
    ASSERT_TRUE(noticeShown());
    EXPECT_EQ(notice(), QStringLiteral("ดาวน์โหลดไฟล์ตัวอย่างแล้ว"));
    // The sample has to be readable by the parser the import uses, or users would start from a
    // file that yields no rows.
    EXPECT_FALSE(MemberCsv::parse(QString::fromUtf8(readBack(path("sample.csv")))).isEmpty());

    // A folder cannot be written as a file.
    host->hideCurrentSnackBar();
    // Makes the write itself fail after a path was chosen, which is reported, unlike a closed
    // dialog.
    dialogs->answer = dir.path();
    press(page, "member_sample");
    ASSERT_TRUE(noticeShown());
    EXPECT_TRUE(notice().startsWith(QStringLiteral("ดาวน์โหลดไม่สำเร็จ: บันทึกไฟล์ไม่สำเร็จ")))
        << notice().toStdString();
}

TEST_F(MemberFileTest, ImportMergesRowsByPhoneAndRewritesOnlyWhatChanged) {
    signIn(owner);
    seed(
        {member(QStringLiteral("m_same"), QStringLiteral("0811111111"), QStringLiteral("เดิม"), 10),
         member(QStringLiteral("m_neg"), QStringLiteral("0822222222"), QStringLiteral("ลบ"), 8),
         member(QStringLiteral("m_keep"), QStringLiteral("0833333333"), QStringLiteral("ชื่อเก่า"), 1),
         member(QStringLiteral("m_other"), QStringLiteral("0844444444"),
                QStringLiteral("ไม่อยู่ในไฟล์"), 2)});
    runFor(200);
    // Copies taken before the import, to tell a row that was rewritten from one left alone.
    const std::optional<Member> otherBefore = stored(QStringLiteral("m_other"));
    const std::optional<Member> sameBefore = stored(QStringLiteral("m_same"));
    AdminMembersPage* page = openPage();

    importFile(page,
               QStringLiteral("ชื่อ,เบอร์โทร,แต้ม\n"
                              "ชื่อใหม่,0811111111,10\n"  // same points: a rename only
                              "คนใหม่,0855555555,4\n"
                              "คนใหม่,0855555555,6\n"  // the same new phone again
                              "ติดลบ,0866666666,-5\n"  // new at -5
                              "ลบ,0822222222,-5\n"    // existing at -5
                              ",0833333333,7\n"),     // no name: keeps its name
               "member_import_confirm");
    // Counts rows, not members: the first 0855555555 row and 0866666666 are new, while the second
    // 0855555555 row counts as an update with 0811111111, 0822222222 and 0833333333. That is 2 + 4
    // for six rows.
    EXPECT_EQ(notice(), QStringLiteral("นำเข้าแล้ว · ใหม่ 2 · อัปเดต 4"));

    const auto byPhone = [&](const char* phone) {
        std::optional<Member> found;
        for (const Member& m : listed())
            if (m.phone == QLatin1String(phone)) {
                // Fails if two members share the phone, so each lookup also checks that the import
                // merged and did not add a second one.
                EXPECT_FALSE(found.has_value()) << phone;
                found = m;
            }
        return found;
    };
    // Four seeded members and two new ones; the repeated phone adds just one.
    ASSERT_EQ(listed().size(), 6);
    EXPECT_EQ(byPhone("0811111111")->name, QStringLiteral("ชื่อใหม่"));
    EXPECT_EQ(byPhone("0811111111")->points, 10);
    // The later row replaces the figure: 4 and then 6 leaves 6, not 10.
    EXPECT_EQ(byPhone("0855555555")->points, 6);
    // Negative points are raised to 0, for a new member here and for an existing one on the next
    // line.
    EXPECT_EQ(byPhone("0866666666")->points, 0);
    EXPECT_EQ(byPhone("0822222222")->points, 0);
    EXPECT_EQ(byPhone("0833333333")->name, QStringLiteral("ชื่อเก่า"));
    EXPECT_EQ(byPhone("0833333333")->points, 7);

    // Gives the store time to catch up with the list before the two are compared.
    runFor(200);
    // The store has what the list shows.
    EXPECT_EQ(stored(QStringLiteral("m_same"))->name, QStringLiteral("ชื่อใหม่"));
    EXPECT_EQ(stored(QStringLiteral("m_neg"))->points, 0);
    EXPECT_EQ(store().forStore(kMembersShop).size(), 6);
    // A member the file never mentions keeps its row as it was.
    EXPECT_EQ(stored(QStringLiteral("m_other")), otherBefore);
    EXPECT_NE(stored(QStringLiteral("m_same"))->updatedAt, sameBefore->updatedAt);

    // Points events: none for the rename, one "import" event for each
    // changed figure, the existing member's -5 recorded as 0.
    QStringList events;
    // New members get generated ids that a test cannot know, so they are written as new. The text
    // new:4>6 comes from the second 0855555555 row; the first row's starting 4 has no event, and
    // neither does the member that starts at 0.
    for (const MemberPointsEvent& e : store().history()) {
        EXPECT_EQ(e.source, QStringLiteral("import"));
        EXPECT_EQ(e.reason, QStringLiteral("นำเข้าจากไฟล์ CSV"));
        events << QStringLiteral("%1:%2>%3")
                      .arg(e.memberId == QStringLiteral("m_neg") ||
                                   e.memberId == QStringLiteral("m_keep")
                               ? e.memberId
                               : QStringLiteral("new"))
                      .arg(e.before)
                      .arg(e.after);
    }
    // Sorted so that the comparison does not depend on the order of the history.
    events.sort();
    EXPECT_EQ(events, (QStringList{"m_keep:1>7", "m_neg:8>0", "new:4>6"}));
}

TEST_F(MemberFileTest, ImportStopsAtAClosedPickerAnEmptyFileOrCancel) {
    signIn(owner);
    seed({member(QStringLiteral("m_1"), QStringLiteral("0811111111"), QStringLiteral("เดิม"), 1)});
    AdminMembersPage* page = openPage();

    dialogs->answer = std::nullopt;
    press(page, "member_import");
    runFor(50);
    EXPECT_FALSE(dialogOpen());
    EXPECT_EQ(notice(), QString());

    // A file with nothing but the header row parses to no members, so the flow ends with a notice
    // and no confirm dialog.
    writeFile(path("empty.csv"), QStringLiteral("ชื่อ,เบอร์โทร,แต้ม\n"));
    dialogs->answer = path("empty.csv");
    press(page, "member_import");
    ASSERT_TRUE(noticeShown());
    EXPECT_EQ(notice(), QStringLiteral("ไม่พบแถวสมาชิกในไฟล์"));

    // Clears the previous notice; otherwise noticeShown() would return at once and the next check
    // would read the old text.
    host->hideCurrentSnackBar();
    dialogs->answer = path("missing.csv");
    press(page, "member_import");
    ASSERT_TRUE(noticeShown());
    EXPECT_TRUE(notice().startsWith(QStringLiteral("เปิดไฟล์ไม่สำเร็จ: "))) << notice().toStdString();

    host->hideCurrentSnackBar();
    // This row would rename the member and raise its points from 1 to 50, so both are checked
    // after cancel. It also shows that a header row is not required.
    importFile(page, QStringLiteral("ใหม่,0811111111,50\n"), "member_import_cancel");
    EXPECT_EQ(notice(), QString());
    EXPECT_EQ(stored(QStringLiteral("m_1"))->points, 1);
    EXPECT_EQ(stored(QStringLiteral("m_1"))->name, QStringLiteral("เดิม"));
}

}  // namespace
}  // namespace korvanta

namespace korvanta {
namespace {

class MemberFlowLifetimeTest : public MemberFileTest {
public:
    // Takes the members page off the stack while its flow waits above it.
    void dropPage(AdminMembersPage* page) {
        // The route is taken from the page while the page still exists. removeRoute takes it out
        // from below the form or dialog on top, which stays open, and the run after it lets the
        // page be deleted.
        platform::Route* route = platform::Route::of(page);
        ASSERT_NE(route, nullptr);
        nav->removeRoute(route);
        runFor(50);
    }
};

TEST_F(MemberFlowLifetimeTest, FlowsStopQuietlyWhenThePageIsGone) {
    signIn(owner);
    seed({member(QStringLiteral("m_1"), QStringLiteral("0811111111"), QStringLiteral("เดิม"), 1)});

    // A QPointer turns null once the page is deleted, which proves below that the page is really
    // gone and not just hidden.
    QPointer<AdminMembersPage> page = openPage();
    press(page, "member_add");
    runFor(50);
    auto* form = qobject_cast<AddMemberDialog*>(nav->currentRoute()->widget());
    ASSERT_NE(form, nullptr);
    dropPage(page);
    EXPECT_TRUE(page.isNull());
    // The form outlives the page and can still be filled and saved; its answer must then add no
    // member.
    type(form, "add_member_phone", QStringLiteral("0899999999"));
    press(form, "add_member_save");
    runFor(50);
    EXPECT_EQ(listed().size(), 1);

    page = openPage();
    writeFile(path("in.csv"), QStringLiteral("ใหม่,0811111111,50\nอีกคน,0822222222,3\n"));
    dialogs->answer = path("in.csv");
    press(page, "member_import");
    // The import has to be waiting at its confirm dialog before the page is dropped, so that the
    // answer reaches a flow whose page is gone.
    platform::waitForWorkers();
    QDialog* dialog = waitDialog();
    ASSERT_NE(dialog, nullptr);
    dropPage(page);
    press(dialog, "member_import_confirm");
    runFor(100);
    // Neither row was applied: 0822222222 was not added and the known member did not get its 50
    // points. No notice is shown either.
    EXPECT_EQ(listed().size(), 1);
    EXPECT_EQ(stored(QStringLiteral("m_1"))->points, 1);
    EXPECT_EQ(notice(), QString());
}

}  // namespace
}  // namespace korvanta
