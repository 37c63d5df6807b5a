/*
 * Takes the program from its arguments to the event loop and stops early when it cannot run.
 * Arguments are read before the application object exists; then come the claim on the data folder,
 * the preference file and the cloud file lock, in that order, so a start that hands over has
 * opened neither file. The engine and window follow, and a coroutine finishes start-up while the
 * event loop runs. Exit code 2 marks bad arguments, 3 a data folder or cloud file that cannot be
 * used.
 */
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QScreen>
#include <QStringList>
#include <cstdio>

#include "app/core/app_info.h"
#include "app/core/cloud_bootstrap.h"
#include "app/core/ui/qt_thai_texts.h"
#include "app/services/routing/app_router_cell.h"
#include "app/shell/startup/app_engine.h"
#include "host/app_delegate.h"
#include "host/data_folder.h"
#include "host/instance/single_instance.h"
#include "host/main_window.h"
#include "host/screenshot.h"
#include "host/webauth/web_engine_auth_session.h"
#include "host/window_size.h"
#include "platform/async/async.h"
#include "platform/async/workers.h"
#include "platform/cloud/local_cloud_file_lock.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_backing.h"

namespace {

void printHelp() {
    std::printf(
        "Usage: korvanta [options]\n"
        "  --version                       print the version and quit\n"
        "  --help                          print this help and quit\n"
        "  --route /customer-display       show only the customer display (no other route is "
        "honoured at start)\n"
        "  --screenshot ROUTE FILE.png     render ROUTE offscreen after start-up, save it and "
        "quit\n"
        "  --size WxH                      window size (default 1280x800, or the screen's "
        "available area where that is smaller)\n"
        "  --demo                          with --screenshot: sign into the demo shop first\n"
        "  --settle MS                     with --screenshot: wait MS after the route shows "
        "(default 500)\n"
        "Environment: KORVANTA_DATA_DIR (where the shop's data is kept), KORVANTA_CLOUD.\n");
}

// Looks at the first occurrence of name and returns the argument offset places after it: for
// "--screenshot /till a.png", offset 1 gives "/till" and 2 gives "a.png". A missing name or value
// gives an empty string. The value may itself be an option, which callers have to check where it
// matters.
QString optionValue(const QStringList& args, const QString& name, int offset = 1) {
    const int at = args.indexOf(name);
    return at >= 0 && at + offset < args.size() ? args.at(at + offset) : QString();
}

// The window is shown only once start() has finished, so it never appears without its content, and
// the screenshot comes after that because it needs the root that start() makes. The pointers must
// outlive the coroutine; shot is taken by value, so its frame holds a copy.
QCoro::Task<void> runMainWindow(korvanta::MainWindow* window, korvanta::AppEngine* engine,
                                std::optional<korvanta::ScreenshotRequest> shot) {
    using namespace korvanta;
    co_await window->start(*engine);
    window->show();
    if (shot) co_await takeScreenshot(engine->ctx(), window->root(), *shot);
}

}  // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    // Answered before QApplication is made, so that neither --version nor --help needs a display
    // or touches the shop's data.
    if (args.contains(QStringLiteral("--version"))) {
        std::printf("%s\n", korvanta::appVersionLine().toUtf8().constData());
        return 0;
    }
    if (args.contains(QStringLiteral("--help"))) {
        printHelp();
        return 0;
    }
    std::optional<korvanta::ScreenshotRequest> shot;
    if (args.contains(QStringLiteral("--screenshot"))) {
        korvanta::ScreenshotRequest r;
        r.route = optionValue(args, QStringLiteral("--screenshot"));
        r.file = optionValue(args, QStringLiteral("--screenshot"), 2);
        if (r.route.isEmpty() || r.file.isEmpty()) {
            std::fprintf(stderr, "--screenshot needs ROUTE and FILE.png\n");
            return 2;
        }
        // A forgotten argument would take the next option for it ("--size"
        // as the file name).
        for (const QString& given : {r.route, r.file}) {
            if (given.startsWith(QLatin1String("--"))) {
                std::fprintf(stderr, "--screenshot needs ROUTE and FILE.png, got the option %s\n",
                             given.toLocal8Bit().constData());
                return 2;
            }
        }
        // Without --settle the request keeps its own default. The ok flag tells "0", which is
        // allowed, from "abc", which toInt() also turns into 0.
        if (const QString settle = optionValue(args, QStringLiteral("--settle"));
            !settle.isEmpty()) {
            bool ok = false;
            r.settleMs = settle.toInt(&ok);
            if (!ok || r.settleMs < 0 || r.settleMs > 60000) {
                std::fprintf(stderr, "--settle wants milliseconds, 0..60000\n");
                return 2;
            }
        }
        // --demo and --settle are read only in this branch; without --screenshot they have no
        // effect.
        r.demo = args.contains(QStringLiteral("--demo"));
        shot = r;
        // A screenshot needs no display.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QSize size = korvanta::kFirstWindowSize;
    const QString sizeGiven = optionValue(args, QStringLiteral("--size"));
    if (!sizeGiven.isEmpty()) {
        const QStringList wh = sizeGiven.split(QLatin1Char('x'));
        // A missing or unreadable part becomes 0 and falls to the lower bound, so "1280" and "axb"
        // are refused by the same test; "1280x800x2" is refused by its count of parts.
        const int w = wh.value(0).toInt(), h = wh.value(1).toInt();
        if (wh.size() != 2 || w < 200 || h < 200 || w > 8000 || h > 8000) {
            std::fprintf(stderr, "--size wants WxH, e.g. 1280x800\n");
            return 2;
        }
        size = QSize(w, h);
    }

    // WebEngine itself starts with the first Apple sign-in.
    korvanta::host::prepareWebAuthBrowser();
    // Qt picks its platform plugin here, so QT_QPA_PLATFORM has to be set by now. A value from the
    // environment wins over the offscreen default.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("korvanta"));
    QApplication::setOrganizationName(QStringLiteral("korvanta"));
    // Qt's own dialogs (the file dialogs) in Thai.
    korvanta::installQtThaiTexts(app);
    // A screenshot has no screen to fit; a given size stands as it is.
    if (sizeGiven.isEmpty() && !shot) {
        // With no primary screen the default size stays.
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            size = korvanta::firstWindowSize(size, screen->availableGeometry());
    }
    // A second start on the same folder hands over before it opens the
    // preference file the first one holds.
    std::optional<korvanta::SingleInstance> instance;
    // A screenshot run makes no claim: it neither hands over to a running program nor answers
    // later starts.
    if (!shot) {
        instance.emplace();
        if (instance->claim(korvanta::platform::dataDirectory()) ==
            korvanta::SingleInstance::Outcome::handedOver) {
            std::fprintf(stderr,
                         "korvanta: already running on this data folder; brought it forward\n");
            return 0;
        }
    }
    // Holds either a backing or a problem; the backing is used further down only after the problem
    // has been ruled out.
    const korvanta::OpenedDataFolder data = korvanta::openDataFolder();
    if (data.problem) {
        const korvanta::DataFolderProblem& p = *data.problem;
        std::fprintf(stderr, "korvanta: cannot use the data folder %s: %s\n",
                     QDir::toNativeSeparators(p.folder).toLocal8Bit().constData(),
                     p.english.toLocal8Bit().constData());
        // A screenshot run has nobody to close a message window, so it ends with the line on
        // stderr alone.
        if (shot) return 3;
        QMessageBox box(QMessageBox::Critical, QStringLiteral("KORVANTA"),
                        QStringLiteral("เปิดข้อมูลร้านในเครื่องไม่ได้\n%1\nโฟลเดอร์: %2")
                            .arg(p.thai, QDir::toNativeSeparators(p.folder)),
                        QMessageBox::Ok);
        // The box is shown without blocking, so its end has to stop the event loop started below;
        // otherwise the process could not go on to return 3.
        QObject::connect(&box, &QMessageBox::finished, &app, &QApplication::quit);
        box.show();
        app.exec();
        return 3;
    }
    // A "local:" cloud file is one program's: a second one would overwrite
    // the first one's documents unseen. Held until the program ends.
    std::optional<korvanta::platform::LocalCloudFileLock> cloudLock;
    if (const korvanta::CloudOptions cloud = korvanta::CloudOptions::current();
        cloud.kind == korvanta::CloudOptions::Kind::LocalFile) {
        // Kept in a variable of main() rather than of this block, as the lock goes with its
        // object. Being declared before joinWorkers, it is released only after the workers have
        // stopped.
        cloudLock.emplace(cloud.path);
        if (!cloudLock->held()) {
            const QString line =
                QStringLiteral("cloud file in use by another program or not lockable (%1): %2")
                    .arg(cloudLock->problem(), QDir::toNativeSeparators(cloud.path));
            korvanta::platform::debugLog(QStringLiteral("korvanta: ") + line);
            if (shot) return 3;
            const QString why = cloudLock->problem() == QLatin1String("busy")
                                    ? QStringLiteral(
                                          "เปิดคลาวด์ของร้านไม่ได้ เพราะมีโปรแกรมอื่นใช้ไฟล์นี้อยู่\n"
                                          "ไฟล์คลาวด์ในเครื่องใช้ได้ทีละโปรแกรมเท่านั้น "
                                          "กรุณาปิดโปรแกรมอื่นที่ใช้ไฟล์นี้ก่อน แล้วเปิดใหม่อีกครั้ง")
                                    : QStringLiteral(
                                          "เปิดคลาวด์ของร้านไม่ได้ เพราะล็อกไฟล์คลาวด์ไม่ได้\n"
                                          "กรุณาตรวจสอบสิทธิ์ของโฟลเดอร์ แล้วเปิดใหม่อีกครั้ง");
            QMessageBox box(
                QMessageBox::Critical, QStringLiteral("KORVANTA"),
                QStringLiteral("%1\nไฟล์: %2").arg(why, QDir::toNativeSeparators(cloud.path)),
                QMessageBox::Ok);
            QObject::connect(&box, &QMessageBox::finished, &app, &QApplication::quit);
            box.show();
            app.exec();
            return 3;
        }
    }
    // Declared before the engines, so destroyed after them: the workers are
    // joined once the engines have handed them what they free, and before
    // the application object and the process's statics go.
    struct JoinWorkers {
        ~JoinWorkers() { korvanta::platform::stopWorkers(); }
    } joinWorkers;
    // Locals go in reverse order: the window first, then the engine, the delegate and the workers.
    // The delegate therefore outlives the window that it points to and that reports its closing to
    // it.
    korvanta::AppDelegate delegate(data.backing);
    // The delegate ends the program, closing the customer window with the
    // main one.
    QApplication::setQuitOnLastWindowClosed(false);
    korvanta::AppEngine engine(data.backing, QStringLiteral("main"));
    // The screenshot's route wins over --route; with neither given the route is empty.
    const QString initialRoute = shot ? shot->route : optionValue(args, QStringLiteral("--route"));
    // Put into the context before the start-up coroutine is made, so that start-up can find it
    // there.
    engine.ctx().set(std::make_shared<korvanta::PlatformInitialRoute>(
        korvanta::PlatformInitialRoute{initialRoute}));
    korvanta::MainWindow window(size);
    delegate.mainWindow = &window;
    // Connected before app.exec(), since requests from other starts are read by the event loop. In
    // a screenshot run there is no instance to connect.
    if (instance)
        QObject::connect(&*instance, &korvanta::SingleInstance::activationRequested, &delegate,
                         &korvanta::AppDelegate::activate);
    // Not awaited, because main() is no coroutine and the waits inside need the event loop below.
    // Window and engine are locals of main(), so both live until exec() has returned.
    korvanta::platform::detach(runMainWindow(&window, &engine, shot), QStringLiteral("start-up"));
    const int code = app.exec();
    return code;
}
