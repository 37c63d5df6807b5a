// The program itself: `korvanta --screenshot ROUTE FILE.png` on a fresh data
// directory renders and exits 0.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

namespace {

QString programPath() {
    // Found from the test binary's own folder, so the working directory of the test run does not
    // matter.
    return QDir(QCoreApplication::applicationDirPath())
        .filePath(QStringLiteral("../host/korvanta"));
}

struct ProgramRun {
    // Stays -1, with both texts empty, when the program does not finish in time. Checks for 0 or 2
    // then fail by themselves; a check for merely non-zero needs a look at err as well.
    int code = -1;
    QString out;
    QString err;
};

ProgramRun runProgram(const QStringList& args, const QString& dataDir,
                      const QString& workDir = {}) {
    QProcess p;
    // Starts from the caller's environment so that library paths and the like survive, then
    // overrides the data folder and picks the platform that needs no display.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KORVANTA_DATA_DIR"), dataDir);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    if (!workDir.isEmpty()) p.setWorkingDirectory(workDir);
    p.start(programPath(), args);
    // On a timeout the process is still running; QProcess kills it when p goes out of scope.
    if (!p.waitForFinished(60000)) return {};
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

TEST(ProgramScreenshot, RendersLoginOnAFreshDataDirectory) {
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("login.png"));
    // The data folder is only named, not created, so the program has to make it.
    const ProgramRun r = runProgram({QStringLiteral("--screenshot"), QStringLiteral("/login"), png,
                                     QStringLiteral("--size"), QStringLiteral("900x700")},
                                    dir.filePath(QStringLiteral("data")));
    ASSERT_EQ(r.code, 0) << r.out.toStdString();
    const QImage img(png);
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), QSize(900, 700));
    EXPECT_TRUE(r.out.contains(QStringLiteral("/login")));
}

// Group and other bits of path and, for a folder, of everything under it.
QStringList widerThanPrivate(const QString& path) {
    QStringList wide;
    const auto check = [&](const QFileInfo& f) {
        // One of the six bits is enough: a 0644 file is listed for its group and other read bits,
        // a 0600 file is not. Owner bits are not looked at.
        if (f.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                               QFile::ReadOther | QFile::WriteOther | QFile::ExeOther))
            wide.append(f.fileName());
    };
    // The iterator yields only what lies under the path, so the path itself is checked first.
    check(QFileInfo(path));
    // Hidden brings in dot files; NoDotAndDotDot keeps out the parent folder, whose permissions
    // are not the program's concern.
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) check(QFileInfo(it.next()));
    return wide;
}

TEST(ProgramDataFolder, IsPrivateAfterAStartOnAFreshAndOnAWideFolder) {
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    const QString prefs = QDir(data).filePath(QStringLiteral("preferences.sqlite"));
    const QStringList args{QStringLiteral("--screenshot"), QStringLiteral("/login"),
                           dir.filePath(QStringLiteral("a.png"))};
    const QString tightened = QStringLiteral("data folder permissions tightened");
    // For a file owned by the running user Qt reports the Owner and the User bits together, so an
    // exact comparison needs both sets.
    const QFile::Permissions owner =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;

    ProgramRun r = runProgram(args, data);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    ASSERT_TRUE(QFileInfo::exists(prefs));
    EXPECT_EQ(widerThanPrivate(data), QStringList());
    EXPECT_EQ(QFileInfo(prefs).permissions(), owner);
    EXPECT_FALSE(r.err.contains(tightened));

    // Qt keeps one hex digit each for owner, user, group and other, so 0x7755 is mode 0755 and
    // 0x6644 below is 0644.
    ASSERT_TRUE(QFile::setPermissions(data, QFile::Permissions(0x7755)));
    ASSERT_TRUE(QFile::setPermissions(prefs, QFile::Permissions(0x6644)));
    // Makes sure the widening took effect; where modes are ignored, the checks after the second
    // start would prove nothing.
    ASSERT_FALSE(widerThanPrivate(data).isEmpty());
    r = runProgram(args, data);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(widerThanPrivate(data), QStringList());
    EXPECT_EQ(QFileInfo(prefs).permissions(), owner);
    // Folder and file were both too wide, yet the message is expected once per start, not once per
    // entry.
    EXPECT_EQ(r.err.count(tightened), 1);
}

TEST(ProgramScreenshot, SignedOutAdminRouteEndsOnLogin) {
    QTemporaryDir dir;
    const ProgramRun r =
        runProgram({QStringLiteral("--screenshot"), QStringLiteral("/admin/members"),
                    dir.filePath(QStringLiteral("a.png"))},
                   dir.filePath(QStringLiteral("data")));
    ASSERT_EQ(r.code, 0);
    // The output begins with the route that was reached, not the one asked for; the space rules
    // out a longer route that merely starts with /login.
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("/login ")));
}

// A refused command line ends with 2, which keeps it apart from the -1 that runProgram gives for a
// run that did not finish.
TEST(ProgramScreenshot, BadArgumentsFail) {
    QTemporaryDir dir;
    EXPECT_EQ(
        runProgram({QStringLiteral("--screenshot"), QStringLiteral("/login")}, dir.path()).code, 2);
    EXPECT_EQ(runProgram({QStringLiteral("--screenshot"), QStringLiteral("/login"),
                          dir.filePath(QStringLiteral("x.png")), QStringLiteral("--size"),
                          QStringLiteral("12")},
                         dir.path())
                  .code,
              2);
    // A forgotten ROUTE or FILE.png must not take the next option's place.
    for (const QStringList& args :
         {QStringList{QStringLiteral("--screenshot"), QStringLiteral("/login"),
                      QStringLiteral("--size"), QStringLiteral("800x600")},
          QStringList{QStringLiteral("--screenshot"), QStringLiteral("--size"),
                      QStringLiteral("800x600"), dir.filePath(QStringLiteral("x.png"))}}) {
        // The temporary folder is also the working directory, because a picture saved under the
        // relative name --size would land there, where the last check looks for it.
        const ProgramRun r = runProgram(args, dir.path(), dir.path());
        EXPECT_EQ(r.code, 2) << args.join(u' ').toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("--size"))) << r.err.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("--size"))));
}

}  // namespace

// A data folder that cannot be used stops the program with a message; the
// file that is there is never touched.
TEST(ProgramDataFolder, UnusableStorageStopsWithAMessageAndLeavesTheFileAlone) {
    QTemporaryDir dir;
    const QString png = QDir(dir.path()).filePath(QStringLiteral("x.png"));
    const QString notAFolder = QDir(dir.path()).filePath(QStringLiteral("data-is-a-file"));
    {
        // The inner scope closes the file, so its bytes are on disk before the program starts.
        QFile f(notAFolder);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a folder");
    }
    const QString garbageDir = QDir(dir.path()).filePath(QStringLiteral("garbage"));
    ASSERT_TRUE(QDir().mkpath(garbageDir));
    const QString garbageFile = QDir(garbageDir).filePath(QStringLiteral("preferences.sqlite"));
    QByteArray garbage;
    // 131 is odd, so the pattern runs through all 256 byte values 16 times. It starts 7, 138, 13,
    // which is not the header of an SQLite file.
    for (int i = 0; i < 4096; ++i) garbage.append(char((i * 131 + 7) % 256));
    {
        QFile f(garbageFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(garbage);
    }
    const struct {
        QString dataDir;
        const char* says;
    } cases[] = {
        {notAFolder, "is a file"},
        {garbageDir, "not a KORVANTA database"},
    };
    for (const auto& c : cases) {
        const ProgramRun r =
            runProgram({QStringLiteral("--screenshot"), QStringLiteral("/login"), png}, c.dataDir);
        EXPECT_NE(r.code, 0) << c.says;
        EXPECT_NE(r.code, 134) << c.says;  // no abort
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << r.err.toStdString();
        // The message must name the folder in question, not just the kind of trouble.
        EXPECT_TRUE(r.err.contains(c.dataDir)) << r.err.toStdString();
        // Both cases share one picture path, which works because neither may write it.
        EXPECT_FALSE(QFileInfo::exists(png));
    }
    QFile f(garbageFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), garbage);
    // SQLite puts a -wal file beside a database it writes to in WAL mode, so its absence is a
    // further sign that the file was left alone.
    EXPECT_FALSE(QFileInfo::exists(garbageFile + QStringLiteral("-wal")));
    QFile original(notAFolder);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), QByteArray("not a folder"));
}

// Pages built on a scroll area keep the page colour behind their content
// (a scroll area's content paints the toolkit's grey unless told not to).
TEST(ProgramScreenshot, ScrollingPagesShowThePageColour) {
    const struct {
        const char* route;
        bool demo;
        // A point where the page shows only its background. No --size is passed, so these points
        // hold for the default picture size and must move if that or the layout changes.
        QPoint blank;
    } pages[] = {
        {"/login", false, {700, 20}},
        {"/register-shop", false, {350, 300}},
        {"/admin/staff", true, {700, 600}},
    };
    for (const auto& page : pages) {
        QTemporaryDir dir;
        const QString png = QDir(dir.path()).filePath(QStringLiteral("page.png"));
        QStringList args{QStringLiteral("--screenshot"), QString::fromLatin1(page.route), png};
        // A signed-out start on an admin route ends on login, as the admin test above shows, and
        // the picture would then be of the wrong page.
        if (page.demo) args << QStringLiteral("--demo");
        ASSERT_EQ(runProgram(args, dir.path()).code, 0) << page.route;
        const QImage shot(png);
        ASSERT_FALSE(shot.isNull()) << page.route;
        EXPECT_EQ(shot.pixelColor(page.blank).name(), QStringLiteral("#f3f5f9")) << page.route;
    }
}
