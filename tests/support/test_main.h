#pragma once
// The body of every test program's main: a GUI application on the offscreen
// platform with the Fusion style and a pixel ratio of 1.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStyleFactory>

namespace korvanta::testing {

template <typename Setup>
int runTestMain(int argc, char** argv, Setup&& setup) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qputenv("QT_SCALE_FACTOR", "1");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    setup();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace korvanta::testing
