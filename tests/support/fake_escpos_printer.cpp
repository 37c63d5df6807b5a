/*
 * Plays a receipt printer on a loopback port and turns captured bytes back into commands and
 * pixels. The server lives on the caller's event loop, so bytes are collected while that loop
 * runs, for instance inside waitForClosed. Each connection that is read fills its own buffer,
 * which joins the received list when the client disconnects. The decoder stands apart: it walks a
 * stream command by command and stacks the raster bands into one picture.
 */
#include "support/fake_escpos_printer.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>

namespace korvanta::testing {

// Overrides incomingConnection to get at the raw descriptor: a QTcpSocket would read by itself and
// so spoil a stall.
class FakeEscPosPrinter::Server : public QTcpServer {
public:
    int stall = 0;
    int acceptedCount = 0;
    QList<qintptr> stalled;
    QList<QByteArray> closed;

    // Stalled descriptors have no QTcpSocket to own them, so they are closed here.
    ~Server() override {
        for (qintptr fd : stalled) ::close(int(fd));
    }

protected:
    void incomingConnection(qintptr fd) override {
        ++acceptedCount;
        if (stall > 0) {
            // Nobody reads this descriptor, so the client's writes back up.
            --stall;
            stalled.append(fd);
            return;
        }
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(fd);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QIODevice::readyRead, socket,
                [socket, buffer] { buffer->append(socket->readAll()); });
        connect(socket, &QAbstractSocket::disconnected, this, [this, socket, buffer] {
            // Picks up what came in after the last readyRead, so the stream is whole before it is
            // listed.
            buffer->append(socket->readAll());
            closed.append(*buffer);
            socket->deleteLater();
        });
    }
};

FakeEscPosPrinter::FakeEscPosPrinter() : server_(std::make_unique<Server>()) {
    // Port 0 lets the system choose. The number is kept because serverPort() gives 0 once refuse()
    // has closed the server.
    server_->listen(QHostAddress::LocalHost, 0);
    port_ = server_->serverPort();
}

FakeEscPosPrinter::~FakeEscPosPrinter() = default;

quint16 FakeEscPosPrinter::port() const { return port_; }

PrinterDeviceConfig FakeEscPosPrinter::device() const {
    PrinterDeviceConfig d;
    d.enabled = true;
    d.linkType = PrinterLinkType::lan;
    d.host = QStringLiteral("127.0.0.1");
    d.port = port_;
    return d;
}

void FakeEscPosPrinter::refuse() { server_->close(); }
void FakeEscPosPrinter::stallNext(int n) { server_->stall = n; }
int FakeEscPosPrinter::accepted() const { return server_->acceptedCount; }
QList<QByteArray> FakeEscPosPrinter::received() const { return server_->closed; }

// n is compared with all connections closed so far, not with those closed during this call;
// stalled ones do not count.
bool FakeEscPosPrinter::waitForClosed(int n, int ms) {
    QDeadlineTimer deadline(ms);
    while (server_->closed.size() < n && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return server_->closed.size() >= n;
}

// ---- decoding -----------------------------------------------------------------

DecodedEscPos decodeEscPos(const QByteArray& bytes) {
    DecodedEscPos out;
    const auto* b = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    // Moves i by the full length, so callers check first that enough bytes are left.
    auto take = [&](const char* name, qsizetype length) {
        out.commands.append({QString::fromLatin1(name), bytes.mid(i, length)});
        i += length;
    };
    while (i < size) {
        const qsizetype left = size - i;
        const uchar c0 = b[i];
        // A lone last byte gets 0 here, which matches no command below, and ends up as unknown.
        const uchar c1 = left > 1 ? b[i + 1] : 0;
        if (c0 == 0x1B && c1 == 0x40) {
            take("ESC @", 2);
        } else if (c0 == 0x1B && c1 == 0x32) {
            take("ESC 2", 2);
        } else if (c0 == 0x1B && c1 == 0x61 && left >= 3) {
            take("ESC a", 3);
        } else if (c0 == 0x1B && c1 == 0x64 && left >= 3) {
            take("ESC d", 3);
        } else if (c0 == 0x1B && c1 == 0x4A && left >= 3) {
            take("ESC J", 3);
        } else if (c0 == 0x1B && c1 == 0x70 && left >= 5) {
            take("ESC p", 5);
        } else if (c0 == 0x1D && c1 == 0x56 && left >= 3) {
            // From 65 up a feed byte follows: 1D 56 42 00 is four bytes, 1D 56 00 is three.
            take("GS V", b[i + 2] >= 65 && left >= 4 ? 4 : 3);
        } else if (c0 == 0x1D && c1 == 0x76 && left >= 8 && b[i + 2] == 0x30) {
            // Low byte first: 30 00 80 00 means 48 bytes a row and 128 rows, so the command is 8 +
            // 48 * 128 = 6152 bytes long.
            const int rowBytes = b[i + 4] | (b[i + 5] << 8);
            const int rows = b[i + 6] | (b[i + 7] << 8);
            const qsizetype length = 8 + qsizetype(rowBytes) * rows;
            // A band cut short swallows the rest, as its pixels could otherwise be read as
            // commands.
            if (length > left) {
                out.onlyKnown = false;
                take("unknown", left);
                break;
            }
            // A QImage with a zero side is null, hence at least one pixel each way.
            QImage band(std::max(1, rowBytes * 8), std::max(1, rows), QImage::Format_RGB32);
            band.fill(Qt::white);
            const uchar* data = b + i + 8;
            // The top bit is the leftmost dot: x = 10 tests byte 1 with mask 0x20.
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < rowBytes * 8; ++x)
                    if (data[qsizetype(y) * rowBytes + x / 8] & (0x80 >> (x % 8)))
                        band.setPixel(x, y, qRgb(0, 0, 0));
            out.bands.append(band);
            take("GS v 0", length);
        } else {
            out.onlyKnown = false;
            // Skips a single byte, so decoding can pick up again at the next known command.
            take("unknown", 1);
        }
    }
    int width = 1;
    int height = 0;
    for (const QImage& band : out.bands) {
        width = std::max(width, band.width());
        height += band.height();
    }
    out.image = QImage(width, std::max(1, height), QImage::Format_RGB32);
    out.image.fill(Qt::white);
    int y = 0;
    for (const QImage& band : out.bands) {
        for (int r = 0; r < band.height(); ++r)
            std::copy_n(reinterpret_cast<const QRgb*>(band.constScanLine(r)), band.width(),
                        reinterpret_cast<QRgb*>(out.image.scanLine(y + r)));
        y += band.height();
    }
    return out;
}

}  // namespace korvanta::testing
