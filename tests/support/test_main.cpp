// Shared main of every test program: a GUI application on the offscreen
// platform with the bundled fonts, the Fusion style and a pixel ratio of 1.
#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QStyleFactory>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen"
                                                                    : qgetenv("QT_QPA_PLATFORM"));
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qputenv("QT_SCALE_FACTOR", "1");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QDir fonts(QStringLiteral(KORVANTA_FONT_DIR));
    for (const char* f : {"NotoSansThai-Regular.ttf", "NotoSansThai-Bold.ttf", "NotoSans-Regular.ttf",
                          "NotoSans-Bold.ttf"})
        QFontDatabase::addApplicationFont(fonts.filePath(QString::fromLatin1(f)));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
