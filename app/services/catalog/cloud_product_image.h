#pragma once
// Product photos in the cloud. On the device a patch keeps its photo as a
// full data URL; the shop's patch document carries only a small thumbnail
// and "imageCloudId", and the full photo lives once in its own document
// shopProductPatches/<storeId>/images/<imageCloudId>, written in one
// transaction and never changed. A pull brings full photos back from what
// the device holds, from a short memory of recent images or from the image
// documents.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/services/catalog/product_patch_map.h"
#include "platform/async/async.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

// One prepared or read image document.
struct CloudProductImage {
    static constexpr const char* kSchema = "product_image_v1";
    static constexpr int kMaxProductIdLength = 200;
    static constexpr int kMaxImageChars = 350000;
    static constexpr int kMaxThumbnailChars = 16000;
    static constexpr int kThumbnailSide = 128;
    static constexpr int kThumbnailBytes = 3072;

    QString imageCloudId;
    platform::Json data;  // the document's fields

    // Lower-case hexadecimal SHA-256 of the text's UTF-8 bytes.
    static QString hash(const QString& text);
    static QString idFor(const QString& productId, const QString& imageUrl);
    // The image document of a patch whose "imageUrl" is a data URL; no
    // cloud call. The thumbnail is made on the codec's worker.
    static QCoro::Task<CloudProductImage> prepare(QString storeId, QString productId,
                                                  platform::Json patch);
    // The patch with this image's thumbnail and id.
    platform::Json catalogPatch(const platform::Json& patch) const;
    // Accepts a document already in the cloud in place of the prepared one,
    // or fails with "ข้อมูลรูปสินค้าบนคลาวด์ไม่ตรงกัน".
    static CloudProductImage fromExisting(const QString& storeId, const QString& productId,
                                          const CloudProductImage& prepared,
                                          const platform::Json& existing);

    QString imageUrl() const;
    bool operator==(const CloudProductImage&) const = default;
};

// "data:<mime>[;params][;base64],<content>": the MIME type and the bytes.
struct ParsedDataUrl {
    QString mimeType;
    QByteArray bytes;
};
// Throws FormatError for a text that is not a data URL.
ParsedDataUrl parseDataUrl(const QString& text);

// Images recently uploaded or read, keyed by store id "/" image id; at most
// 64, the oldest dropped first. One per engine, shared by uploads and
// restores.
class ProductImageMemory {
public:
    static constexpr int kMaxEntries = 64;
    const CloudProductImage* find(const QString& storeId, const QString& id) const;
    void insert(const QString& storeId, const QString& id, CloudProductImage image);
    int size() const { return int(order_.size()); }

private:
    QHash<QString, CloudProductImage> images_;
    QStringList order_;  // oldest first
};

using ProductImageUpload =
    std::function<QCoro::Task<CloudProductImage>(QString productId, platform::Json patch)>;

// The patches in their cloud form, four prepared at a time (each group
// settles before the next starts). A failed upload fails the whole call.
QCoro::Task<ProductPatchMap> prepareProductImagePatches(ProductPatchMap patches,
                                                        ProductImageUpload upload);

// Merges edits into base: tombstones first, then the newer "updatedAt";
// equal or unusable base times take the edit.
ProductPatchMap mergeProductPatchEdits(const ProductPatchMap& base, const ProductPatchMap& edits);

// Restores full photos of pulled cloud patches. One per engine.
class ProductImageRestoreEngine {
public:
    // The fields of one image document, or none when it does not exist.
    using Reader =
        std::function<QCoro::Task<std::optional<platform::Json>>(QString storeId, QString id)>;
    // The shop's image documents of one product with one thumbnail hash: id
    // and fields of each.
    using Query = std::function<QCoro::Task<std::vector<std::pair<QString, platform::Json>>>(
        QString storeId, QString productId, QString thumbnailHash)>;

    ProductImageRestoreEngine(platform::EngineContext& ctx,
                              std::shared_ptr<ProductImageMemory> memory, Reader reader,
                              Query query);

    QCoro::Task<ProductPatchMap> restore(QString storeId, ProductPatchMap cloud,
                                         std::shared_ptr<const ProductPatchMap> local);
    int readsInFlight() const { return int(reads_.size()); }

private:
    QCoro::Task<platform::Json> _restoreOne(QString storeId, QString productId,
                                            platform::Json patch,
                                            std::optional<platform::Json> local);
    QCoro::Task<std::optional<platform::Json>> _readOriginal(QString storeId, QString id);
    CloudProductImage _validate(const QString& storeId, const QString& productId,
                                const QString& expectedId, const QString& cloudImageUrl,
                                const std::optional<CloudProductImage>& image) const;
    void _remember(const QString& storeId, const CloudProductImage& image);

    platform::EngineContext* ctx_;
    std::shared_ptr<ProductImageMemory> memory_;
    Reader reader_;
    Query query_;
    QHash<QString, platform::SharedTask<std::optional<platform::Json>>> reads_;
};

class ProductImageCloudStore {
public:
    // Makes sure the image document of the patch's photo exists and answers
    // the image the cloud patch must carry.
    static QCoro::Task<CloudProductImage> upload(platform::EngineContext& ctx, QString storeId,
                                                 QString productId, platform::Json patch);
    // The cloud patches with their photos in device form, through the
    // engine's restore engine.
    static QCoro::Task<ProductPatchMap> restore(platform::EngineContext& ctx, QString storeId,
                                                ProductPatchMap cloud,
                                                std::shared_ptr<const ProductPatchMap> local);

    static QString imagePath(const QString& storeId, const QString& imageCloudId);
    static QString imagesCollection(const QString& storeId);

private:
    static void _remember(platform::EngineContext& ctx, const QString& storeId, const QString& id,
                          const CloudProductImage& image);
};

// What the image cloud store keeps per engine.
class ProductImageCloudState {
public:
    explicit ProductImageCloudState(platform::EngineContext& ctx);
    std::shared_ptr<ProductImageMemory> memory = std::make_shared<ProductImageMemory>();
    ProductImageRestoreEngine& restoreEngine();

private:
    platform::EngineContext* ctx_;
    std::unique_ptr<ProductImageRestoreEngine> restore_;
};

}  // namespace korvanta
