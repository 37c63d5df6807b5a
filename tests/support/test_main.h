#pragma once
// The body of every test program's main: a GUI application on the offscreen
// platform with the Fusion style and a pixel ratio of 1.
//
// A test that needs a process of its own to kill (a crash test) registers a
// child body with TestChild and starts its own program with
// startTestChild: the program then runs that body instead of the tests, so
// the body is no test and the run lists nothing skipped.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QStyleFactory>
#include <functional>
#include <map>
#include <string>

namespace korvanta::testing {

// Names the child body a test program runs instead of its tests.
inline constexpr const char* kTestChildVar = "KORVANTA_TEST_CHILD";

using TestChildBody = std::function<int()>;

inline std::map<std::string, TestChildBody>& testChildren() {
    static std::map<std::string, TestChildBody> children;
    return children;
}

// A namespace-scope object: registers body under name when the program starts.
struct TestChild {
    TestChild(const char* name, TestChildBody body) { testChildren()[name] = std::move(body); }
};

// Starts this program as the child name with env added; the caller waits
// for it to start.
inline void startTestChild(QProcess& child, const char* name, QProcessEnvironment env) {
    env.insert(QString::fromLatin1(kTestChildVar), QString::fromLatin1(name));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
}

template <typename Setup>
int runTestMain(int argc, char** argv, Setup&& setup) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qputenv("QT_SCALE_FACTOR", "1");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    setup();
    const QByteArray childName = qgetenv(kTestChildVar);
    if (!childName.isEmpty()) {
        const auto it = testChildren().find(childName.toStdString());
        if (it == testChildren().end()) return 2;
        // Processes the body starts are not that child again.
        qunsetenv(kTestChildVar);
        return it->second();
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace korvanta::testing
