// The program itself: `korvanta --screenshot ROUTE FILE.png` on a fresh data
// directory renders and exits 0.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

namespace {

QString programPath() {
    return QDir(QCoreApplication::applicationDirPath())
        .filePath(QStringLiteral("../host/korvanta"));
}

struct ProgramRun {
    int code = -1;
    QString out;
    QString err;
};

ProgramRun runProgram(const QStringList& args, const QString& dataDir,
                      const QString& workDir = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KORVANTA_DATA_DIR"), dataDir);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    if (!workDir.isEmpty()) p.setWorkingDirectory(workDir);
    p.start(programPath(), args);
    if (!p.waitForFinished(60000)) return {};
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

TEST(ProgramScreenshot, RendersLoginOnAFreshDataDirectory) {
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("login.png"));
    const ProgramRun r = runProgram({QStringLiteral("--screenshot"), QStringLiteral("/login"), png,
                                     QStringLiteral("--size"), QStringLiteral("900x700")},
                                    dir.filePath(QStringLiteral("data")));
    ASSERT_EQ(r.code, 0) << r.out.toStdString();
    const QImage img(png);
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), QSize(900, 700));
    EXPECT_TRUE(r.out.contains(QStringLiteral("/login")));
}

TEST(ProgramScreenshot, SignedOutAdminRouteEndsOnLogin) {
    QTemporaryDir dir;
    const ProgramRun r =
        runProgram({QStringLiteral("--screenshot"), QStringLiteral("/admin/members"),
                    dir.filePath(QStringLiteral("a.png"))},
                   dir.filePath(QStringLiteral("data")));
    ASSERT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("/login ")));
}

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
        const ProgramRun r = runProgram(args, dir.path(), dir.path());
        EXPECT_EQ(r.code, 2) << args.join(u' ').toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("--size"))) << r.err.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("--size"))));
}

}  // namespace
