// One program per data folder, as processes: a second start on the same
// folder hands over and ends; another folder runs; a stale socket left by a
// killed instance does not stop the next start.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

namespace {

class Instance {
public:
    Instance(const QString& data, const QString& runtime) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KORVANTA_DATA_DIR"), data);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("KORVANTA_CLOUD"), QString());
        p.setProcessEnvironment(env);
        p.setReadChannel(QProcess::StandardError);
        p.start(QDir(QCoreApplication::applicationDirPath())
                    .filePath(QStringLiteral("../host/korvanta")),
                {QStringLiteral("--size"), QStringLiteral("800x600")});
        p.waitForStarted(5000);
    }
    ~Instance() {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(5000);
        }
    }
    bool endsWithin(int ms) { return p.waitForFinished(ms); }
    // Still running after ms.
    bool runsFor(int ms) { return !p.waitForFinished(ms); }
    QString err() {
        log += QString::fromUtf8(p.readAllStandardError());
        return log;
    }
    QProcess p;
    QString log;
};

// A shop's data folder and the runtime folder its socket goes in.
struct Folders {
    QTemporaryDir dir;
    QString runtime = dir.filePath(QStringLiteral("run"));
    QString data = dir.filePath(QStringLiteral("shop"));
    Folders() { QDir().mkpath(runtime); }
};

// The first start listens once its socket is there.
bool socketAppears(const QString& runtime, int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (!QDir(runtime).entryList({QStringLiteral("*.sock")}, QDir::System).isEmpty())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return false;
}

TEST(ProgramSingleInstance, ASecondStartHandsOverAnotherFolderRuns) {
    const Folders f;
    const QString& runtime = f.runtime;
    const QString& data = f.data;
    Instance first(data, runtime);
    ASSERT_TRUE(socketAppears(runtime, 20000)) << first.err().toStdString();

    Instance second(data, runtime);
    ASSERT_TRUE(second.endsWithin(3000));
    EXPECT_EQ(second.p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.p.exitCode(), 0);
    QElapsedTimer t;
    t.start();
    while (!first.err().contains(QStringLiteral("activated by another start")) &&
           t.elapsed() < 3000)
        first.p.waitForReadyRead(100);
    EXPECT_TRUE(first.err().contains(QStringLiteral("activated by another start")));

    Instance other(f.dir.filePath(QStringLiteral("other shop")), runtime);
    EXPECT_TRUE(other.runsFor(2000)) << other.err().toStdString();
}

TEST(ProgramSingleInstance, AStaleSocketDoesNotStopTheNextStart) {
    const Folders f;
    const QString& runtime = f.runtime;
    const QString& data = f.data;
    {
        Instance killed(data, runtime);
        ASSERT_TRUE(socketAppears(runtime, 20000));
        killed.p.kill();
        killed.p.waitForFinished(5000);
    }
    ASSERT_TRUE(socketAppears(runtime, 100)) << "the killed instance's socket stays";
    Instance next(data, runtime);
    EXPECT_TRUE(next.runsFor(2500)) << next.err().toStdString();
    // And it is the one that answers now.
    Instance after(data, runtime);
    EXPECT_TRUE(after.endsWithin(3000));
    EXPECT_EQ(after.p.exitCode(), 0);
}

}  // namespace
