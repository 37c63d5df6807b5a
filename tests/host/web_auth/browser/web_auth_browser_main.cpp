// Main of the browser session's tests: WebEngine is set up as the program
// sets it up, before the application, with a data folder of the test's own
// and without a GPU.
#include <QTemporaryDir>

#include "host/webauth/web_engine_auth_session.h"
#include "support/test_main.h"

int main(int argc, char** argv) {
    QTemporaryDir data;
    if (!data.isValid()) return 2;
    qputenv("KORVANTA_DATA_DIR", data.path().toLocal8Bit());
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            flags.isEmpty() ? "--disable-gpu" : flags + " --disable-gpu");
    korvanta::host::prepareWebAuthBrowser();
    return korvanta::testing::runTestMain(argc, argv, [] {});
}
