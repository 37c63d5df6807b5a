#include "app/core/app_info.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

namespace {
void printHelp() {
    std::printf(
        "Usage: korvanta [options]\n"
        "  --version                       print the version and quit\n"
        "  --help                          print this help and quit\n");
}
}  // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    if (args.contains(QStringLiteral("--version"))) {
        std::printf("%s\n", korvanta::appVersionLine().toUtf8().constData());
        return 0;
    }
    if (args.contains(QStringLiteral("--help"))) {
        printHelp();
        return 0;
    }
    QCoreApplication app(argc, argv);
    std::printf("%s\n", korvanta::appVersionLine().toUtf8().constData());
    return 0;
}
