/*
 * Checks saving, sharing and picking files: the bytes on disk, the names and folders offered, the
 * decoding of picked text and the error messages. FileExchange attaches an engine to a page and
 * installs fake dialogs in it. A test sets dialogs->answer to the path the user would choose, or
 * leaves it empty for a closed dialog, awaits the call, and then reads what the fake recorded. The
 * last tests cover the real Qt dialogs, their type filters and their Thai texts.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTranslator>
#include <QWidget>
#include <memory>

#include "app/core/ui/file_dialogs.h"
#include "app/core/ui/platform_io.h"
#include "app/core/ui/qt_thai_texts.h"
#include "app/core/ui/text_files.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "support/await_helper.h"
#include "support/engine_fixture.h"
#include "support/fake_file_dialogs.h"

namespace korvanta {
namespace {

using testing::FakeFileDialogs;

const QByteArray kUtf8Bom("\xEF\xBB\xBF");

// A page of a test engine with fake dialogs, and a folder to save into.
struct FileExchange {
    // Members are destroyed in reverse order, so the page goes before the engine it is attached
    // to.
    testing::EngineFixture engine;
    QWidget page;
    // Shared with the engine, so a test can change the answer after the dialogs are installed.
    std::shared_ptr<FakeFileDialogs> dialogs = std::make_shared<FakeFileDialogs>();
    QTemporaryDir dir;

    FileExchange() {
        // The calls under test get only the page, so the engine and its dialogs have to be
        // reachable from that widget.
        engine.ctx->attachTo(&page);
        installFileDialogs(*engine.ctx, dialogs);
    }
    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    QByteArray bytesOf(const QString& name) const {
        QFile f(path(name));
        // EXPECT and not ASSERT, because ASSERT returns without a value and this method returns
        // bytes. A file that does not open gives an empty array.
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << qPrintable(name);
        return f.readAll();
    }
    void write(const QString& name, const QByteArray& bytes) const {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Only a StateError is caught. A task that ends normally gives "<no error>", which matches
    // none of the expected messages, so a missing error fails the comparison.
    QString stateErrorOf(QCoro::Task<std::optional<QString>>&& task) {
        try {
            await(std::move(task));
        } catch (const platform::StateError& e) {
            return e.message();
        }
        return QStringLiteral("<no error>");
    }
};

TEST(DownloadTextFile, WritesUtf8WithOneByteOrderMarkForCsvNames) {
    FileExchange x;
    const QString members = QStringLiteral("ชื่อ,เบอร์โทร,แต้ม\nเอ,0812345678,1");
    // This text already begins with U+FEFF, so the writer must not put a second mark in front.
    const QString sales = QChar(0xFEFF) + QStringLiteral("วันที่,เวลา");
    // The name decides about the mark: .csv gets one in upper or lower case, .json gets none.
    const struct {
        const char* name;
        QString text;
        QByteArray expected;
    } cases[] = {
        {"korvanta-members-20261214-1030.csv", members, kUtf8Bom + members.toUtf8()},
        {"sales-lines.csv", sales, sales.toUtf8()},
        {"UPPER.CSV", members, kUtf8Bom + members.toUtf8()},
        {"backup.json", QStringLiteral("{\"ชื่อ\":1}"), QStringLiteral("{\"ชื่อ\":1}").toUtf8()},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        x.dialogs->answer = x.path(name);
        EXPECT_TRUE(await(downloadTextFile(&x.page, name, c.text))) << c.name;
        EXPECT_EQ(x.bytesOf(name), c.expected) << c.name;
    }
    // The mark is three bytes long, so what follows mid(3) must not begin with another.
    EXPECT_TRUE(x.bytesOf(QStringLiteral("sales-lines.csv")).startsWith(kUtf8Bom));
    EXPECT_FALSE(x.bytesOf(QStringLiteral("sales-lines.csv")).mid(3).startsWith(kUtf8Bom));
}

TEST(DownloadTextFile, OffersAPlainNameInTheLastFolderChosen) {
    FileExchange x;
    x.dialogs->answer = x.path(QStringLiteral("chosen.csv"));
    // The slashes would make folders of "sales" and "14"; they are offered as dashes in one plain
    // name.
    EXPECT_TRUE(await(downloadTextFile(&x.page, QStringLiteral("sales/14/12.csv"), QString())));
    ASSERT_EQ(x.dialogs->suggested.size(), 1);
    EXPECT_EQ(QFileInfo(x.dialogs->suggested[0]).fileName(), QStringLiteral("sales-14-12.csv"));
    // The user's choice wins over the suggested name, and an empty text still creates the file.
    EXPECT_TRUE(QFile::exists(x.path(QStringLiteral("chosen.csv"))));

    // The next offer starts where the user saved, in this engine only.
    EXPECT_TRUE(await(downloadTextFile(&x.page, QStringLiteral("b.csv"), QString())));
    // The suggestion is now a full path in the folder of the first save.
    EXPECT_EQ(x.dialogs->suggested[1], x.path(QStringLiteral("b.csv")));
    x.dialogs->answer.reset();
    // Opening shares the remembered folder with saving: no file was picked before, yet the dialog
    // starts where the save went.
    EXPECT_FALSE(await(pickTextFile(&x.page)));
    EXPECT_EQ(x.dialogs->folders.value(0), QFileInfo(x.dir.path()).absoluteFilePath());

    testing::EngineFixture other(x.engine, "second");
    QWidget otherPage;
    other.ctx->attachTo(&otherPage);
    auto otherDialogs = std::make_shared<FakeFileDialogs>();
    installFileDialogs(*other.ctx, otherDialogs);
    // No answer is set, so this save is cancelled, but the fake still records the suggestion. It
    // must not point to the first engine's folder.
    EXPECT_FALSE(await(downloadTextFile(&otherPage, QStringLiteral("c.csv"), QString())));
    EXPECT_NE(QFileInfo(otherDialogs->suggested.value(0)).absolutePath(),
              QFileInfo(x.dir.path()).absoluteFilePath());
}

TEST(ShareFile, WritesTheBytesAsTheyAreUnderAPlainName) {
    FileExchange x;
    // The length is given because the bytes hold a zero, where the constructor would otherwise
    // stop: 8 characters, a newline, 00 and FF make 11. The mark at the end checks that the bytes
    // are not treated as text.
    const QByteArray pdf = QByteArray("%PDF-1.4\n\x00\xFF", 11) + kUtf8Bom;
    x.dialogs->answer = x.path(QStringLiteral("tags.pdf"));
    EXPECT_TRUE(await(shareFile(&x.page, pdf, QStringLiteral("shop/price-tags.pdf"))));
    EXPECT_EQ(x.bytesOf(QStringLiteral("tags.pdf")), pdf);
    EXPECT_EQ(QFileInfo(x.dialogs->suggested.value(0)).fileName(),
              QStringLiteral("shop-price-tags.pdf"));

    // With the answer cleared the share is cancelled: it returns false and leaves no file under
    // the suggested name.
    x.dialogs->answer.reset();
    EXPECT_FALSE(await(shareFile(&x.page, pdf, QStringLiteral("b.pdf"))));
    EXPECT_FALSE(QFile::exists(x.path(QStringLiteral("b.pdf"))));
}

TEST(DownloadTextFile, ClosedDialogWritesNothingAndAFailedWriteSaysSo) {
    FileExchange x;
    EXPECT_FALSE(await(downloadTextFile(&x.page, QStringLiteral("a.csv"), QStringLiteral("x"))));
    EXPECT_TRUE(QDir(x.dir.path()).isEmpty());

    // A folder that is a file cannot be written, whoever runs the test.
    x.write(QStringLiteral("not-a-folder"), "x");
    x.dialogs->answer = x.path(QStringLiteral("not-a-folder/a.csv"));
    // The capture has to exist before the save, or the line logged on failure would be missed.
    platform::LogCapture log;
    try {
        await(downloadTextFile(&x.page, QStringLiteral("a.csv"), QStringLiteral("x")));
        // Reached only when the save does not throw.
        FAIL();
    } catch (const platform::StateError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("บันทึกไฟล์ไม่สำเร็จ — ตรวจสิทธิ์โฟลเดอร์หรือพื้นที่ว่างแล้วลองใหม่"));
    }
    // The user's message names no technical cause; the log line is where the failure is recorded.
    EXPECT_TRUE(log.contains(QStringLiteral("text file save failed: ")));
    // The folder that failed is not offered again.
    x.dialogs->answer.reset();
    await(downloadTextFile(&x.page, QStringLiteral("b.csv"), QString()));
    EXPECT_FALSE(x.dialogs->suggested.last().contains(QStringLiteral("not-a-folder")));
}

TEST(SafeFileName, KeepsAPlainNameOnly) {
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("sales/14/12.csv"), QStringLiteral("sales-14-12.csv")},
        {QStringLiteral("..\\..\\x.csv"), QStringLiteral("..-..-x.csv")},
        {QStringLiteral("a\nb\tc\u0000d.csv"), QStringLiteral("a-b-c-d.csv")},
        {QStringLiteral("a<b>c:d\"e|f?g*h.csv"), QStringLiteral("a-b-c-d-e-f-g-h.csv")},
        {QStringLiteral("รายงาน\u202Evsc.exe"), QStringLiteral("รายงาน-vsc.exe")},
        {QStringLiteral("ยอดขาย 01/12/2026 – 14/12/2026.csv"),
         QStringLiteral("ยอดขาย 01-12-2026 – 14-12-2026.csv")},
        {QStringLiteral(".."), QStringLiteral("korvanta-file")},
        {QStringLiteral("  "), QStringLiteral("korvanta-file")},
        {QStringLiteral("/"), QStringLiteral("-")},
    };
    for (const auto& c : cases) EXPECT_EQ(safeFileName(c.in), c.out) << qPrintable(c.in);

    // The limit counts bytes, not characters. U+0E01 takes three bytes in UTF-8, so this name has
    // 200 * 3 + 4 = 604. At most 83 such letters fit before ".csv" (253 bytes), and the cut has to
    // come out of the stem so that the extension survives.
    const QString longName = QString(200, QChar(0x0E01)) + QStringLiteral(".csv");
    const QString cut = safeFileName(longName);
    EXPECT_LE(cut.toUtf8().size(), 255);
    EXPECT_TRUE(cut.endsWith(QStringLiteral(".csv")));
}

TEST(PickTextFile, DecodesUtf8Utf16AndThaiCodePage) {
    FileExchange x;
    const QString thai = QStringLiteral("ชื่อ,เบอร์โทร");
    // The mark FF FE announces low byte first: the first letter, U+0E0A, is written as 0A 0E. The
    // big-endian text below starts with FE FF and swaps each pair.
    QByteArray utf16le("\xFF\xFE");
    for (const QChar c : thai)
        utf16le.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    QByteArray utf16be("\xFE\xFF");
    for (const QChar c : thai)
        utf16be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    // The Thai code page keeps the order of the Unicode block, so a fixed shift converts it:
    // U+0E01 becomes A1 and U+0E0A becomes AA. The comma is ASCII and stays as it is.
    QByteArray tis620;
    for (const QChar c : thai)
        tis620.append(c.unicode() < 0x80 ? char(c.unicode()) : char(c.unicode() - 0x0E01 + 0xA1));

    // A byte order mark stays in the result as a leading U+FEFF, so a caller has to expect it.
    // Without a mark, the same words are recognised both as UTF-8 and in the Thai code page. An
    // empty file gives an empty text, which is not the same as none.
    const struct {
        const char* name;
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"bom.csv", kUtf8Bom + thai.toUtf8(), QChar(0xFEFF) + thai},
        {"plain.txt", thai.toUtf8(), thai},
        {"utf16le.csv", utf16le, QChar(0xFEFF) + thai},
        {"utf16be.csv", utf16be, QChar(0xFEFF) + thai},
        {"tis620.csv", tis620, thai},
        {"empty.csv", QByteArray(), QString()},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        x.write(name, c.bytes);
        x.dialogs->answer = x.path(name);
        EXPECT_EQ(await(pickTextFile(&x.page)), std::optional<QString>(c.text)) << c.name;
    }
    EXPECT_EQ(x.dialogs->filters.value(0).join(QLatin1Char(';')),
              QStringLiteral("ไฟล์ CSV หรือข้อความ (*.csv *.txt)"));

    // None is the answer for a closed dialog, so a caller can tell it from an empty file.
    x.dialogs->answer.reset();
    EXPECT_EQ(await(pickTextFile(&x.page)), std::nullopt);
}

TEST(PickTextFile, RefusesBigUnreadableAndUndecodableFiles) {
    FileExchange x;
    const QString unreadable = QStringLiteral("อ่านไฟล์ไม่ได้ — บันทึกไฟล์เป็น CSV แบบ UTF-8 แล้วลองใหม่");
    {
        // The inner block closes the file before it is picked.
        QFile big(x.path(QStringLiteral("big.csv")));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // 40,000,000 bytes is over 32 MB whether a megabyte is counted as 1000 * 1000 or as 1024 *
        // 1024 (33,554,432).
        ASSERT_TRUE(big.resize(40LL * 1000 * 1000));  // sparse, costs no disk
    }
    x.dialogs->answer = x.path(QStringLiteral("big.csv"));
    EXPECT_EQ(x.stateErrorOf(pickTextFile(&x.page)), QStringLiteral("ไฟล์ใหญ่เกินไป (เกิน 32 MB)"));

    // The first two are not valid UTF-8 and must not pass as Thai either, though A1 in the second
    // is a Thai letter. The third carries a UTF-8 mark, so its bytes A1 A2 are an error and not
    // the two Thai letters they would be in the code page. The last has one byte left over where
    // UTF-16 needs pairs.
    const struct {
        const char* name;
        QByteArray bytes;
    } bad[] = {
        {"cp1252.csv", QByteArray("caf\xA0\x80,1")},       // no Thai characters
        {"cp1252-quote.csv", QByteArray("\x93\xA1\x94")},  // typographic quotes around ก
        {"broken-utf8.csv", kUtf8Bom + QByteArray("\xA1\xA2")},
        {"odd-utf16.csv", QByteArray("\xFF\xFE\x41")},
    };
    for (const auto& c : bad) {
        const QString name = QString::fromUtf8(c.name);
        x.write(name, c.bytes);
        x.dialogs->answer = x.path(name);
        EXPECT_EQ(x.stateErrorOf(pickTextFile(&x.page)), unreadable) << c.name;
    }

    // A missing file gives the user the same message as one that cannot be decoded; the log line
    // shows that opening it failed.
    platform::LogCapture log;
    x.dialogs->answer = x.path(QStringLiteral("missing.csv"));
    EXPECT_EQ(x.stateErrorOf(pickTextFile(&x.page)), unreadable);
    EXPECT_TRUE(log.contains(QStringLiteral("text file read failed: OpenError")));
}

TEST(QtFileDialogs, TheSaveTypeFollowsTheSuggestedName) {
    const QString all = QStringLiteral("ทุกไฟล์ (*)");
    // The last extension counts, whatever its case: .CSV gives *.csv and .tar.gz gives *.gz. A
    // name without one is offered with the all-files filter alone.
    const std::pair<const char*, QStringList> cases[] = {
        {"ภาษีขาย.CSV", {QStringLiteral("ไฟล์ CSV (*.csv)"), all}},
        {"ใบกำกับ.pdf", {QStringLiteral("ไฟล์ PDF (*.pdf)"), all}},
        {"สำรอง.tar.gz", {QStringLiteral("ไฟล์ GZ (*.gz)"), all}},
        {"ไม่มีนามสกุล", {all}},
    };
    for (const auto& [name, filters] : cases)
        EXPECT_EQ(saveNameFilters(QString::fromUtf8(name)), filters) << name;
}

// Qt's own words in the dialogs: the program's Thai where Qt's translation
// is missing; texts it does not know stay as Qt has them.
TEST(QtFileDialogs, QtsOwnTextsHaveThai) {
    // The translator comes as a plain pointer with no parent given, so the test owns and deletes
    // it.
    std::unique_ptr<QTranslator> thai(makeQtFileDialogThaiTranslator());
    EXPECT_EQ(thai->translate("QFileDialog", "&Save"), QStringLiteral("บันทึก"));
    EXPECT_EQ(thai->translate("QPlatformTheme", "Cancel"), QStringLiteral("ยกเลิก"));
    EXPECT_EQ(thai->translate("QFileSystemModel", "Date Modified"), QStringLiteral("แก้ไขล่าสุด"));
    // The third argument is Qt's disambiguation, which tells apart equal source texts in one
    // context.
    EXPECT_EQ(thai->translate("QAbstractFileIconProvider", "Folder", "All other platforms"),
              QStringLiteral("โฟลเดอร์"));
    // An empty result is how a QTranslator says it has no translation; Qt then goes on to other
    // translators or the source text.
    EXPECT_EQ(thai->translate("QFileDialog", "not a dialog text"), QString());
    // The context is part of the lookup: "&Save" is known for the file dialog but not for message
    // boxes.
    EXPECT_EQ(thai->translate("QMessageBox", "&Save"), QString());
}

// The Qt dialogs open with open() and answer when they close.
TEST(QtFileDialogs, AnswerTheAcceptedFileOrNoneWithoutANestedLoop) {
    QTemporaryDir dir;
    QWidget window;
    window.show();
    auto dialogs = makeQtFileDialogs();
    // saveFile and openFile return only a task, so the dialog is found among the visible top-level
    // windows. A closed dialog is no longer visible and so is not picked up in a later search.
    const auto shownDialog = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
        // The cast gives both returns the type QFileDialog*; a bare nullptr would break the
        // lambda's return type deduction.
        return static_cast<QFileDialog*>(nullptr);
    };

    // The call has to come back with the dialog open and the task unfinished. With a nested event
    // loop, the lines below would not run until someone closed the dialog.
    auto save = dialogs->saveFile(&window, QStringLiteral("บันทึกไฟล์"),
                                  QDir(dir.path()).filePath(QStringLiteral("a.csv")));
    QFileDialog* d = shownDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("บันทึกไฟล์"));
    // It offers the type it saves and speaks Thai.
    EXPECT_EQ(d->nameFilters(),
              (QStringList{QStringLiteral("ไฟล์ CSV (*.csv)"), QStringLiteral("ทุกไฟล์ (*)")}));
    // A name typed without an extension is saved with this one.
    EXPECT_EQ(d->defaultSuffix(), QStringLiteral("csv"));
    EXPECT_EQ(d->labelText(QFileDialog::Accept), QStringLiteral("บันทึก"));
    EXPECT_EQ(d->labelText(QFileDialog::Reject), QStringLiteral("ยกเลิก"));
    EXPECT_EQ(d->labelText(QFileDialog::FileName), QStringLiteral("ชื่อไฟล์:"));
    // Another name than the suggested a.csv, so the answer can only come from what was accepted.
    d->selectFile(QDir(dir.path()).filePath(QStringLiteral("b.csv")));
    // accept() is protected in QFileDialog, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(d, "accept");
    EXPECT_EQ(await(std::move(save)), QDir(dir.path()).filePath(QStringLiteral("b.csv")));

    auto open = dialogs->openFile(&window, QStringLiteral("เลือกไฟล์"), dir.path(),
                                  {QStringLiteral("ไฟล์ CSV (*.csv)")});
    d = shownDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->fileMode(), QFileDialog::ExistingFile);
    // Rejecting is the user's cancel, and the task ends with none instead of staying open.
    d->reject();
    EXPECT_EQ(await(std::move(open)), std::nullopt);

    // A dialog whose window goes away answers none.
    auto* parent = new QWidget;
    parent->show();
    auto orphan = dialogs->openFile(parent, QString(), dir.path(), {});
    // The dialog goes with its parent, with neither accept nor reject called. The task has to end
    // on that as well, or the await below would have nothing to wake it.
    delete parent;
    EXPECT_EQ(await(std::move(orphan)), std::nullopt);
}

}  // namespace
}  // namespace korvanta
