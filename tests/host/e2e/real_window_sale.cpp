// A sale as a cashier makes it: the built program on a fresh data folder
// under a virtual X display, with a speech server that never answers,
// driven by real X key and mouse events (xdotool), then closed as a window
// manager closes it, and the stored sale read back from the preference file.
//
//   real_window_sale KORVANTA          runs everything under xvfb-run
//   real_window_sale --inside KORVANTA DATA   drives the program (DISPLAY set)
//
// Exit 0 passed, 1 failed, 77 skipped (no xvfb-run or xdotool).

#include <sqlite3.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/data/seed/demo_catalog.h"
#include "app/domain/build_settings.h"
#include "platform/time/time_source.h"

// Last: Xlib's macros (None, Status, Bool …) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Json = nlohmann::json;

constexpr int kSkipped = 77;
constexpr int kScreenWidth = 1366;
constexpr int kScreenHeight = 768;
// Two products of the demo catalog, scanned by barcode.
const char* const kBarcodes[] = {"8850999111111", "8851959132014"};
constexpr int kCash = 50;

// The program under test, ended when the run fails.
QProcess* running = nullptr;

void say(const QString& line) {
    std::fprintf(stderr, "e2e: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

[[noreturn]] void fail(const QString& why) {
    say(QStringLiteral("FAILED: ") + why);
    if (running) {
        running->kill();
        running->waitForFinished(5000);
    }
    std::exit(1);
}

// ---- the display -------------------------------------------------------

QString xdotool(const QStringList& args, int timeoutMs = 10000) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        fail(QStringLiteral("xdotool %1 did not finish").arg(args.join(u' ')));
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The visible top-level window titled exactly title, once it is there.
std::optional<QString> findWindow(const QString& title) {
    const QString ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                 QStringLiteral("--name"), u'^' + title + u'$'});
    if (ids.isEmpty()) return std::nullopt;
    return ids.split(u'\n').first();
}

QString waitForWindow(const QString& title, int ms) {
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (auto id = findWindow(title)) return *id;
        QThread::msleep(100);
    }
    fail(QStringLiteral("no window \"%1\" within %2 ms").arg(title).arg(ms));
}

void waitWindowGone(const QString& title, int ms) {
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (!findWindow(title)) return;
        QThread::msleep(100);
    }
    fail(QStringLiteral("window \"%1\" still open after %2 ms").arg(title).arg(ms));
}

class XScreen {
public:
    XScreen() : display_(XOpenDisplay(nullptr)) {
        if (!display_) fail(QStringLiteral("cannot open the X display"));
    }
    ~XScreen() { XCloseDisplay(display_); }

    QRect geometry(const QString& id) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(display_, window(id), &a)) return {};
        int x = 0, y = 0;
        ::Window child = 0;
        XTranslateCoordinates(display_, window(id), a.root, 0, 0, &x, &y, &child);
        return QRect(x, y, a.width, a.height);
    }

    // The colour at (x, y) of the window, as 0xRRGGBB.
    std::optional<unsigned long> pixel(const QString& id, int x, int y) {
        XImage* image = XGetImage(display_, window(id), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return std::nullopt;
        const unsigned long p = XGetPixel(image, 0, 0) & 0xffffff;
        XDestroyImage(image);
        return p;
    }

    // What a window manager's close button sends.
    void askToClose(const QString& id) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window(id);
        e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window(id), False, NoEventMask, &e);
        XFlush(display_);
    }

private:
    static ::Window window(const QString& id) { return ::Window(id.toULong()); }
    ::Display* display_;
};

bool crimson(unsigned long rgb) {
    const int r = int(rgb >> 16) & 0xff, g = int(rgb >> 8) & 0xff, b = int(rgb) & 0xff;
    return r > 150 && g < 80 && b < 100;
}

// A point of the till's header, crimson while the till page shows.
constexpr QPoint kTillHeader{400, 60};

// Waits until the window's pixel at p is crimson (or is not).
void waitForPixel(XScreen& x, const QString& window, QPoint p, bool isCrimson,
                  const QString& otherwise, int ms = 20000) {
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (auto rgb = x.pixel(window, p.x(), p.y()); rgb && crimson(*rgb) == isCrimson) return;
        QThread::msleep(50);
    }
    fail(otherwise);
}

// ---- the preference file ----------------------------------------------

// The sales stored in the preference file, read-only (the program may still
// be writing to it).
QList<Json> storedSales(const QString& dataDir) {
    QList<Json> sales;
    const QString file = QDir(dataDir).filePath(QStringLiteral("preferences.sqlite"));
    if (!QFile::exists(file)) return sales;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return sales;
    }
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT value FROM pref_rows WHERE collection = ?", -1, &st,
                           nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, "korvanta_sale_rows_v1", -1, SQLITE_STATIC);
        while (sqlite3_step(st) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            if (!text) continue;
            Json row = Json::parse(text, nullptr, false);
            if (!row.is_discarded()) sales.append(row);
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return sales;
}

// ---- the run -------------------------------------------------------------

// Drives the program on this display; answers the program's exit code.
int drive(const QString& program, const QString& dataDir) {
    QProcess korvanta;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KORVANTA_DATA_DIR"), dataDir);
    env.insert(QStringLiteral("KORVANTA_CLOUD"), QString());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("QT_SCALE_FACTOR"));
    korvanta.setProcessEnvironment(env);
    korvanta.setProcessChannelMode(QProcess::ForwardedChannels);
    korvanta.start(program, {});
    if (!korvanta.waitForStarted(10000)) fail(QStringLiteral("the program did not start"));
    running = &korvanta;
    XScreen x;

    // The window fits the screen.
    const QString main = waitForWindow(QStringLiteral("KORVANTA"), 20000);
    const QRect frame = x.geometry(main);
    say(QStringLiteral("main window %1x%2 at %3,%4")
            .arg(frame.width())
            .arg(frame.height())
            .arg(frame.x())
            .arg(frame.y()));
    if (frame.width() > kScreenWidth || frame.height() > kScreenHeight)
        fail(QStringLiteral("the window is larger than the %1x%2 screen")
                 .arg(kScreenWidth)
                 .arg(kScreenHeight));

    // The demo shop's id and code, typed into the login page once it shows
    // (its crimson logo on the left).
    waitForPixel(x, main, {100, 258}, true, QStringLiteral("the login page did not show"));
    QThread::msleep(300);
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), main});
    QThread::msleep(200);
    xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
             QString::fromLatin1(korvanta::settings::kDemoStoreId)});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
             QString::fromLatin1(korvanta::settings::kDemoCode)});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});

    // The owner (first tile: tapped until its radio mark fills) and the PIN.
    const QString sheet = waitForWindow(QStringLiteral("เลือกพนักงาน"), 20000);
    const QDeadlineTimer picked(10000);
    for (;;) {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), sheet,
                 QStringLiteral("200"), QStringLiteral("150"), QStringLiteral("click"),
                 QStringLiteral("1")});
        QThread::msleep(150);
        if (auto rgb = x.pixel(sheet, 55, 153); rgb && crimson(*rgb)) break;
        if (picked.hasExpired()) fail(QStringLiteral("the owner could not be picked"));
    }
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), sheet, QStringLiteral("220"),
             QStringLiteral("380"), QStringLiteral("click"), QStringLiteral("1")});
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
             QString::fromLatin1(korvanta::settings::kDemoCode)});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    waitWindowGone(QStringLiteral("เลือกพนักงาน"), 10000);

    // The till: its crimson header.
    waitForPixel(x, main, kTillHeader, true, QStringLiteral("the till did not show"));
    QThread::msleep(500);

    // Two scans at a scanner's pace, the pay sheet, the cash on the numpad.
    for (const char* code : kBarcodes) {
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("4"),
                 QString::fromLatin1(code)});
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        QThread::msleep(400);
    }
    // The pay sheet takes the whole page, header and all.
    xdotool({QStringLiteral("key"), QStringLiteral("F9")});
    waitForPixel(x, main, kTillHeader, false, QStringLiteral("the pay sheet did not open"));
    QThread::msleep(300);
    QStringList keys{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60")};
    for (QChar digit : QString::number(kCash)) keys << QStringLiteral("KP_") + digit;
    xdotool(keys);
    QThread::msleep(200);
    xdotool({QStringLiteral("key"), QStringLiteral("KP_Enter")});

    const QDeadlineTimer stored(15000);
    while (!stored.hasExpired() && storedSales(dataDir).isEmpty()) QThread::msleep(200);
    if (stored.hasExpired()) fail(QStringLiteral("no sale was stored"));
    QThread::msleep(500);

    x.askToClose(main);
    if (!korvanta.waitForFinished(15000))
        fail(QStringLiteral("the program did not end after its window was closed"));
    running = nullptr;
    if (korvanta.exitStatus() != QProcess::NormalExit)
        fail(QStringLiteral("the program crashed (%1)").arg(korvanta.exitCode()));
    return korvanta.exitCode();
}

// The demo catalog's price of the product with this barcode.
double demoPrice(const QString& barcode) {
    korvanta::platform::VirtualTimeSource clock;
    for (const korvanta::Product& p :
         korvanta::seedProducts(QString::fromLatin1(korvanta::settings::kDemoStoreId), clock))
        if (p.barcodes.contains(barcode)) return p.price;
    fail(QStringLiteral("no demo product with the barcode ") + barcode);
}

bool sameMoney(double a, double b) { return std::llround(a * 100) == std::llround(b * 100); }

void checkSale(const QString& dataDir) {
    const QList<Json> sales = storedSales(dataDir);
    if (sales.size() != 1) fail(QStringLiteral("%1 sales stored, 1 expected").arg(sales.size()));
    const Json& sale = sales.first();
    say(QStringLiteral("stored sale: ") + QString::fromStdString(sale.dump()).left(600));
    double total = 0;
    for (const char* code : kBarcodes) total += demoPrice(QString::fromLatin1(code));
    const Json& lines = sale.value("lines", Json::array());
    if (lines.size() != 2) fail(QStringLiteral("%1 lines stored, 2 expected").arg(lines.size()));
    if (!sameMoney(sale.value("total", -1.0), total))
        fail(QStringLiteral("total %1, %2 expected").arg(sale.value("total", -1.0)).arg(total));
    double cash = 0;
    for (const Json& p : sale.value("payments", Json::array()))
        if (p.value("method", "") == "cash") cash += p.value("amount", 0.0);
    if (!sameMoney(cash, kCash)) fail(QStringLiteral("cash %1, %2 expected").arg(cash).arg(kCash));
    if (!sameMoney(sale.value("change", -1.0), kCash - total))
        fail(QStringLiteral("change %1, %2 expected")
                 .arg(sale.value("change", -1.0))
                 .arg(kCash - total));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("--inside"))
        return drive(args.at(2), args.at(3));
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: real_window_sale KORVANTA\n");
        return 2;
    }
    for (const char* tool : {"xvfb-run", "xdotool"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            say(QStringLiteral("skipped: %1 is not installed").arg(QString::fromLatin1(tool)));
            return kSkipped;
        }
    }
    QTemporaryDir work;
    if (!work.isValid()) fail(QStringLiteral("no temporary folder"));
    const QString dataDir = work.filePath(QStringLiteral("data"));
    QElapsedTimer took;
    took.start();
    // A speech server that takes the connection and never answers, as one
    // without audio does: the till must not wait for it.
    QLocalServer mute;
    const QString speech = work.filePath(QStringLiteral("speech.sock"));
    if (!mute.listen(speech)) fail(QStringLiteral("no speech socket: ") + mute.errorString());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SPEECHD_ADDRESS"), QStringLiteral("unix_socket:") + speech);
    QProcess run;
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.start(
        QStringLiteral("xvfb-run"),
        {QStringLiteral("-a"), QStringLiteral("-s"),
         QStringLiteral("-screen 0 %1x%2x24 -nolisten tcp").arg(kScreenWidth).arg(kScreenHeight),
         QCoreApplication::applicationFilePath(), QStringLiteral("--inside"), args.at(1), dataDir});
    if (!run.waitForFinished(100000)) {
        run.kill();
        run.waitForFinished();
        fail(QStringLiteral("the run did not end"));
    }
    if (run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0)
        fail(QStringLiteral("the run ended with %1").arg(run.exitCode()));
    checkSale(dataDir);
    say(QStringLiteral("passed in %1 ms").arg(took.elapsed()));
    return 0;
}
