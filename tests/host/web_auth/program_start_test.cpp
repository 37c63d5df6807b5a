// The program links the sign-in browser but starts none until a sign-in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Starts the real program as a child process, lets it save a picture of the login page and exit,
// then looks for traces of the browser in its data folder and its error output.
TEST(ProgramWithWebSignIn, StartsWithoutMakingTheBrowser) {
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    const QString png = dir.filePath(QStringLiteral("login.png"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KORVANTA_DATA_DIR"), data);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    // Found relative to the test's own binary, so the test does not depend on the current folder.
    p.start(
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../host/korvanta")),
        {QStringLiteral("--screenshot"), QStringLiteral("/login"), png});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    ASSERT_EQ(p.exitCode(), 0) << err.toStdString();
    EXPECT_FALSE(QImage(png).isNull());
    EXPECT_FALSE(QDir(data).exists(QStringLiteral("web-auth")));
    EXPECT_FALSE(err.contains(QStringLiteral("webengine"), Qt::CaseInsensitive))
        << err.toStdString();
    // Chromium's sandbox does not work for root, so the warning is expected exactly once there and
    // not at all for other users.
    EXPECT_EQ(err.count(QStringLiteral("browser starts without its sandbox")),
              ::geteuid() == 0 ? 1 : 0);
}

}  // namespace
