/*
 * Checks that product pictures load from data URLs and web addresses and that other sources are
 * refused. The loading tests give a loader a temporary cache folder and a real HTTP client that
 * talks to a loopback server, then count that server's requests to tell a fetch from a picture
 * served out of memory or disk. Failed loads must give a null image, leave no file behind and keep
 * the address out of the log.
 */
#include "app/services/media/product_image_loader.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "platform/http/http_client.h"
#include "platform/log/log.h"
#include "support/engine_fixture.h"
#include "support/loopback_http_server.h"

namespace korvanta {
namespace {

using testing::awaitReal;
using testing::EngineFixture;
using testing::LoopbackHttpServer;
using Reply = LoopbackHttpServer::Reply;

QByteArray pngBytes(int w, int h, QColor color = Qt::red) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

Reply pngReply(int w, int h) {
    Reply r;
    r.headers = {{"Content-Type", "image/png"}};
    r.body = pngBytes(w, h);
    return r;
}

class ProductImageLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Puts a real network client in the context before a test builds its loader, so requests
        // reach the loopback server.
        engine.ctx->set<platform::HttpClient>(
            std::make_shared<platform::NetworkHttpClient>(engine.time));
    }
    QImage load(ProductImageLoader& loader, const QString& ref, QSize box = {100, 100}) {
        return awaitReal(loader.load(ref, box));
    }

    EngineFixture engine;
    LoopbackHttpServer server;
    QTemporaryDir cacheDir;
    platform::LogCapture log;
};

TEST_F(ProductImageLoaderTest, OnlyDataImageAndWebAddressesAreLoaded) {
    using S = ProductImageLoader::Source;
    const std::vector<std::pair<QString, S>> cases = {
        {"data:image/png;base64,AAAA", S::dataUrl},
        {"DATA:IMAGE/jpeg;base64,AAAA", S::dataUrl},
        {"http://shop.example/p.png", S::web},
        {"HTTPS://shop.example/p.png", S::web},
        {"data:text/html;base64,AAAA", S::refused},
        {"file:///etc/passwd", S::refused},
        {"qrc:/assets/brand/korvanta-logo.svg", S::refused},
        {":/assets/brand/korvanta-logo.svg", S::refused},
        {"/tmp/p.png", S::refused},
        {"content://media/1", S::refused},
        {"ftp://shop.example/p.png", S::refused},
        {"http:///no-host.png", S::refused},
        {"", S::refused},
    };
    for (const auto& [ref, expected] : cases)
        EXPECT_EQ(ProductImageLoader::sourceOf(ref), expected) << ref.toStdString();
}

TEST_F(ProductImageLoaderTest, AWebPictureIsFetchedOnceDecodedSmallAndKeptOnDisk) {
    server.setHandler([](const LoopbackHttpServer::Request&) { return pngReply(400, 200); });
    const QString url = server.url(QStringLiteral("/img/p1.png?token=abc")).toString();
    ProductImageLoader loader(*engine.ctx, cacheDir.path());

    const QImage first = load(loader, url);
    EXPECT_EQ(first.size(), QSize(200, 100));  // the smallest size covering 100 x 100
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, QStringLiteral("/img/p1.png"));
    EXPECT_TRUE(QFile::exists(loader.diskCachePath(url)));
    EXPECT_FALSE(loader.diskCachePath(url).contains(QStringLiteral("p1")));
    EXPECT_EQ(loader.cached(url, {100, 100}).size(), QSize(200, 100));

    EXPECT_EQ(load(loader, url).size(), QSize(200, 100));           // memory
    EXPECT_EQ(load(loader, url, {50, 50}).size(), QSize(100, 50));  // disk, another size
    // A new loader starts with no pictures in memory, so this one has to come from the shared
    // folder. Getting 400 x 200 shows that the full picture was saved, not the 200 x 100 one; the
    // unchanged count at the end covers all three repeats.
    ProductImageLoader restarted(*engine.ctx, cacheDir.path());
    EXPECT_EQ(load(restarted, url, QSize()).size(), QSize(400, 200));  // disk, full size
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ProductImageLoaderTest, TilesAskingAtOnceShareOneFetch) {
    server.setHandler([](const LoopbackHttpServer::Request&) { return pngReply(64, 64); });
    const QString url = server.url(QStringLiteral("/p.png")).toString();
    ProductImageLoader loader(*engine.ctx, cacheDir.path());
    // Both loads are started before either is awaited, so the second has to join the first instead
    // of sending its own request.
    auto a = testing::startTask(loader.load(url, {32, 32}));
    auto b = testing::startTask(loader.load(url, {32, 32}));
    ASSERT_TRUE(testing::pumpUntil([&] { return a->done && b->done; }));
    EXPECT_EQ(a->value->size(), QSize(32, 32));
    EXPECT_EQ(b->value->size(), QSize(32, 32));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ProductImageLoaderTest, FailedFetchesGiveNoPictureKeepNothingAndLogNoAddress) {
    ProductImageLoader loader(*engine.ctx, cacheDir.path());
    // Replies are served in this order. A repeated fetch of a failed address would take the 10 x
    // 10 picture and return it, so the null results below and the later success of /p.png show
    // that exactly two replies were used up.
    server.enqueue(Reply::json(404, "{}"));
    Reply notImage;
    notImage.body = "<html>not a picture</html>";
    server.enqueue(notImage);
    server.enqueue(pngReply(10, 10));
    const QString url = server.url(QStringLiteral("/secret-path.png")).toString();
    const QString other = server.url(QStringLiteral("/secret-other.png")).toString();

    EXPECT_TRUE(load(loader, url).isNull());
    EXPECT_TRUE(load(loader, other).isNull());
    EXPECT_FALSE(QFile::exists(loader.diskCachePath(url)));
    EXPECT_FALSE(QFile::exists(loader.diskCachePath(other)));
    // A failed address is not fetched again in this session, in any size.
    EXPECT_TRUE(load(loader, url, {20, 20}).isNull());
    EXPECT_TRUE(load(loader, other).isNull());
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_FALSE(load(loader, server.url(QStringLiteral("/p.png")).toString()).isNull());
    EXPECT_TRUE(log.contains(QStringLiteral("product image fetch failed: HTTP 404")));
    EXPECT_TRUE(log.contains(QStringLiteral("product image decode failed")));

    const QString refused =
        QStringLiteral("http://127.0.0.1:") + QString::number(LoopbackHttpServer::refusedPort());
    // The connection itself fails here, so there is no HTTP status to log; the entry names the
    // exception type instead.
    EXPECT_TRUE(load(loader, refused + QStringLiteral("/p.png")).isNull());
    EXPECT_TRUE(log.contains(
        QStringLiteral("product image fetch failed: korvanta::platform::PlatformError")));
    // Both failing paths on the server contain the word secret, so one search over the whole log
    // finds a leaked address.
    for (const QString& line : log.lines()) EXPECT_FALSE(line.contains(QStringLiteral("secret")));
}

// Resident and peak memory of this process in KiB (peak since the last reset).
qint64 statusKib(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    // A line such as "VmRSS:   1234 kB" gives 1234: the field name is cut off, the padding trimmed
    // and the first word taken. A result of -1 means the file or the field is not there.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ')[0].toLongLong();
    return -1;
}

bool resetPeakMemory() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    // On Linux, writing 5 here sets the peak back to the current resident size.
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

TEST_F(ProductImageLoaderTest, AHugeBodyEndsAtTheLimitAndItsAddressIsNotFetchedAgain) {
    ProductImageLoader loader(*engine.ctx, cacheDir.path());
    constexpr qint64 k50Mb = 50LL * 1024 * 1024;
    // One round can be refused from the Content-Length header, the other only while the body is
    // arriving, so both ways of noticing the limit are run.
    for (const bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "with Content-Length" : "read until the limit");
        Reply huge;
        huge.headers = {{"Content-Type", "image/png"}};
        huge.streamedBytes = k50Mb;
        huge.announceLength = announced;
        server.enqueue(huge);
        const QString url =
            server.url(announced ? QStringLiteral("/big-a.png") : QStringLiteral("/big-b.png"))
                .toString();
        const std::size_t before = server.requests().size();
        // The peak is reset before the resident size is read, so the growth measured below belongs
        // to this load. Holding the whole 50 MiB body would pass the 20 MiB allowance.
        ASSERT_TRUE(resetPeakMemory());
        const qint64 rss = statusKib("VmRSS:");
        EXPECT_TRUE(load(loader, url).isNull());
        EXPECT_LT(statusKib("VmHWM:") - rss, 20 * 1024);
        EXPECT_EQ(server.requests().size(), before + 1);
        EXPECT_TRUE(load(loader, url).isNull());
        EXPECT_EQ(server.requests().size(), before + 1);  // remembered as failed
        EXPECT_FALSE(QFile::exists(loader.diskCachePath(url)));
    }
    // One entry for each of the two rounds; the repeated loads add none because they do not reach
    // the network.
    EXPECT_EQ(
        log.count(QStringLiteral("product image fetch failed: korvanta::platform::PlatformError")),
        2);
}

TEST_F(ProductImageLoaderTest, OtherSchemesAreNeverRead) {
    // The file is a real, readable PNG, so the null results come from the refused source and not
    // from a missing or broken picture.
    QTemporaryDir files;
    const QString path = QDir(files.path()).filePath(QStringLiteral("local.png"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(pngBytes(20, 20));
    f.close();
    ProductImageLoader loader(*engine.ctx, cacheDir.path());
    EXPECT_TRUE(load(loader, QUrl::fromLocalFile(path).toString()).isNull());
    EXPECT_TRUE(load(loader, path).isNull());
    EXPECT_TRUE(load(loader, QStringLiteral("qrc:/assets/brand/korvanta-mark.svg")).isNull());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(QDir(cacheDir.path()).exists(QStringLiteral(".")) &&
                 !QDir(cacheDir.path()).isEmpty());
}

TEST_F(ProductImageLoaderTest, ADataUrlIsDecodedWithoutTheNetwork) {
    ProductImageLoader loader(*engine.ctx, cacheDir.path());
    const QString url = QStringLiteral("data:image/png;base64,") +
                        QString::fromLatin1(pngBytes(300, 300).toBase64());
    // A square picture has to cover the wider side of the box: 60 / 300 = 0.2 gives 60 x 60, while
    // fitting inside would give 30 x 30.
    EXPECT_EQ(load(loader, url, {60, 30}).size(), QSize(60, 60));
    EXPECT_TRUE(load(loader, QStringLiteral("data:image/png;base64,!!!")).isNull());
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace korvanta
