/*
 * Finds a picture by trying the memory cache, then a load already running for the same reference
 * and box, then the embedded bytes or the disk file, and the network last. load() chooses the
 * route with sourceOf, wraps it in one shared task and files the outcome in memory. Disk and pixel
 * work go to workers as free functions on copied values, while the maps in State are touched
 * outside them. State is held by shared_ptr, so a load still running after the loader is gone
 * keeps its maps.
 */
#include "app/services/media/product_image_loader.h"

#include <QBuffer>
#include <QCache>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QSaveFile>
#include <QSet>
#include <QUrl>
#include <exception>
#include <utility>

#include "app/core/ui/product_thumb_bytes.h"
#include "platform/async/async.h"
#include "platform/async/workers.h"
#include "platform/errors/errors.h"
#include "platform/http/http_client.h"
#include "platform/log/log.h"
#include "platform/prefs/preference_backing.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// The box is part of the key, so one picture wanted at two sizes is decoded and kept twice. A box
// of 80 x 60 gives "80x60 " followed by the reference.
QString cacheKey(const QString& reference, QSize box) {
    return QString::number(box.width()) + QLatin1Char('x') + QString::number(box.height()) +
           QLatin1Char(' ') + reference;
}

// Runs on a worker.
QImage decodeScaled(const QByteArray& bytes, QSize box) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // The size comes from the reader before any pixels are decoded, which is what lets the scaled
    // size be set in time.
    const QSize full = reader.size();
    if (full.isValid() && box.isValid() && !box.isEmpty()) {
        // A 2000 x 1000 picture for a 100 x 100 box covers at 200 x 100 and is scaled down. An 80
        // x 40 one would also need 200 x 100, which is not narrower, so it is read as it is.
        const QSize covering = full.scaled(box, Qt::KeepAspectRatioByExpanding);
        if (covering.width() < full.width()) reader.setScaledSize(covering);
    }
    return reader.read();
}

// Runs on a worker: the cached file, decoded, or a null image.
QImage readCached(const QString& path, QSize box) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return decodeScaled(file.readAll(), box);
}

// Runs on a worker: only a body that decodes is kept on disk.
QImage storeAndDecode(const QString& path, const QByteArray& bytes, QSize box) {
    // Decoding comes first so that an error page sent as a picture never becomes a cache file that
    // later runs would read.
    QImage image = decodeScaled(bytes, box);
    if (image.isNull()) return image;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // QSaveFile puts the file in place only on commit, so readCached cannot meet a half-written
    // one. A failed write costs only the cache entry; the decoded picture is still returned.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        platform::debugLog(QStringLiteral("product image cache write failed"));
    return image;
}

}  // namespace

struct ProductImageLoader::State {
    QString directory;
    QCache<QString, QImage> memory{int(kMemoryCacheBytes / 1024)};  // cost in KiB
    QHash<QString, platform::SharedTask<QImage>> inFlight;
    // Addresses whose fetch failed (unreachable, refused, too large, not a
    // picture): not fetched again while the program runs.
    QSet<QString> failed;

    void keep(const QString& key, const QImage& image) {
        if (image.isNull()) return;
        // The cache owns the new QImage, which shares its pixels with the caller's. A 200 x 200
        // picture at 4 bytes a pixel costs 160000 / 1024 = 156; the floor of 1 keeps tiny pictures
        // from counting as free.
        memory.insert(key, new QImage(image), int(std::max<qint64>(1, image.sizeInBytes() / 1024)));
    }
};

ProductImageLoader::Source ProductImageLoader::sourceOf(const QString& reference) {
    if (reference.startsWith(QLatin1String("data:image/"), Qt::CaseInsensitive))
        return Source::dataUrl;
    const QUrl url(reference, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && !url.host().isEmpty() &&
        (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        return Source::web;
    return Source::refused;
}

ProductImageLoader::ProductImageLoader(platform::EngineContext& ctx)
    : ProductImageLoader(
          ctx, QDir(platform::dataDirectory()).filePath(QStringLiteral("product_images"))) {}

ProductImageLoader::ProductImageLoader(platform::EngineContext& ctx, QString diskCacheDirectory)
    : ctx_(ctx), state_(std::make_shared<State>()) {
    state_->directory = std::move(diskCacheDirectory);
}

ProductImageLoader::~ProductImageLoader() = default;

const QString& ProductImageLoader::diskCacheDirectory() const { return state_->directory; }

QString ProductImageLoader::diskCachePath(const QString& address) const {
    // A SHA-256 in hex is 64 plain characters whatever the address holds. The box is left out: the
    // file keeps the fetched bytes, so one file serves every size.
    const QByteArray hash =
        QCryptographicHash::hash(address.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QDir(state_->directory).filePath(QString::fromLatin1(hash) + QStringLiteral(".img"));
}

QImage ProductImageLoader::cached(const QString& reference, QSize box) const {
    const QImage* hit = state_->memory.object(cacheKey(reference, box));
    // Returned by value because a later insert may evict the cached object.
    return hit ? *hit : QImage();
}

namespace {

QCoro::Task<QImage> loadDataUrl(QByteArray bytes, QSize box) {
    co_return co_await platform::onWorker([bytes, box] { return decodeScaled(bytes, box); });
}

QCoro::Task<QImage> loadWeb(platform::HttpClient& http,
                            std::shared_ptr<ProductImageLoader::State> state, QString address,
                            QString path, QSize box) {
    QImage fromDisk = co_await platform::onWorker([path, box] { return readCached(path, box); });
    if (!fromDisk.isNull()) co_return fromDisk;
    // Checked after the disk, so an earlier failure blocks only the network and a file in the
    // cache is still used.
    if (state->failed.contains(address)) co_return QImage();
    platform::HttpRequest request;
    request.url = QUrl(address, QUrl::StrictMode);
    request.timeoutMs = ProductImageLoader::kFetchTimeoutMs;
    request.maxBodyBytes = ProductImageLoader::kMaxImageBytes;
    platform::HttpResponse response;
    try {
        response = co_await http.send(std::move(request));
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("product image fetch failed: ") +
                           platform::errorTypeName(e));
        state->failed.insert(address);
        co_return QImage();
    }
    if (response.status != 200) {
        platform::debugLog(QStringLiteral("product image fetch failed: HTTP ") +
                           QString::number(response.status));
        state->failed.insert(address);
        co_return QImage();
    }
    QByteArray body = std::move(response.body);
    QImage image =
        co_await platform::onWorker([path, body, box] { return storeAndDecode(path, body, box); });
    if (image.isNull()) {
        platform::debugLog(QStringLiteral("product image decode failed"));
        // Marked by address and not by key, so another box size does not fetch the same bad body
        // again.
        state->failed.insert(address);
    }
    co_return image;
}

QCoro::Task<QImage> noImage() { co_return QImage(); }

}  // namespace

QCoro::Task<QImage> ProductImageLoader::load(QString reference, QSize box) {
    const Source source = sourceOf(reference);
    if (source == Source::refused) co_return QImage();
    const QString key = cacheKey(reference, box);
    if (const QImage* hit = state_->memory.object(key)) co_return *hit;
    // After the first co_await the loader itself may be gone, so everything below uses this local
    // and no member.
    std::shared_ptr<State> state = state_;
    // Tiles showing one picture share its load.
    if (auto running = state->inFlight.constFind(key); running != state->inFlight.constEnd()) {
        // Copied out of the hash because the first caller removes the entry once the load ends,
        // which would leave the iterator dangling.
        const platform::SharedTask<QImage> shared = *running;
        co_return co_await shared;
    }
    // Stays in place when the data URL yields no bytes, so that case ends in a null image along
    // the common path.
    QCoro::Task<QImage> work = noImage();
    if (source == Source::dataUrl) {
        if (std::optional<QByteArray> bytes = ProductThumbBytes::bytesForDataUrl(ctx_, reference))
            work = loadDataUrl(std::move(*bytes), box);
    } else {
        work = loadWeb(platform::engineHttpClient(ctx_), state, reference, diskCachePath(reference),
                       box);
    }
    const platform::SharedTask<QImage> shared(std::move(work));
    // A task can finish before it is first awaited; such a load has nothing to share, and the
    // remove below then finds no entry.
    if (!shared.isDone()) state->inFlight.insert(key, shared);
    QImage image = co_await shared;
    state->inFlight.remove(key);
    // Null images are not kept, so a later call runs the load again; for a failed address it ends
    // at the failed set after the disk look.
    state->keep(key, image);
    co_return image;
}

ProductImageLoader& productImageLoaderOf(platform::EngineContext& ctx) {
    return ctx.get<ProductImageLoader>();
}

}  // namespace korvanta
