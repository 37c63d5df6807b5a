#pragma once
// A network receipt printer on 127.0.0.1 for tests: it keeps every
// connection's bytes, can refuse connections (closed port) or accept them
// and never read, and decodes an ESC/POS stream into its commands and the
// picture its raster bands print.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <memory>

#include "app/domain/models/printer_config.h"

namespace korvanta::testing {

struct EscPosCommand {
    QString
        name;  // "ESC @", "ESC a", "ESC 2", "ESC d", "ESC J", "ESC p", "GS V", "GS v 0", "unknown"
    QByteArray bytes;
};

struct DecodedEscPos {
    QList<EscPosCommand> commands;
    QList<QImage> bands;    // one picture per GS v 0 band, in order
    QImage image;           // every band stacked, top to bottom
    bool onlyKnown = true;  // no byte outside a known command
};

DecodedEscPos decodeEscPos(const QByteArray& bytes);

// Ink pixels of a decoded picture (black).
inline bool isBlack(const QImage& image, int x, int y) { return qGray(image.pixel(x, y)) < 128; }

class FakeEscPosPrinter {
public:
    FakeEscPosPrinter();
    ~FakeEscPosPrinter();
    FakeEscPosPrinter(const FakeEscPosPrinter&) = delete;
    FakeEscPosPrinter& operator=(const FakeEscPosPrinter&) = delete;

    quint16 port() const;
    // Enabled, LAN, 127.0.0.1 and this printer's port.
    PrinterDeviceConfig device() const;

    // Stops listening: later connection attempts are refused.
    void refuse();
    // The next n connections are accepted and never read from.
    void stallNext(int n = 1);

    int accepted() const;
    // The bytes of each connection the client closed, in the order they closed.
    QList<QByteArray> received() const;
    // Runs the event loop until n connections have closed or ms passed.
    bool waitForClosed(int n, int ms = 5000);

private:
    class Server;
    std::unique_ptr<Server> server_;
    quint16 port_ = 0;
};

}  // namespace korvanta::testing
