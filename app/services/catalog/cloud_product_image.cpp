/*
 * Converts product patches between a device form, with the whole photo inline, and a cloud form,
 * with a thumbnail plus a content-derived image id. Going up, cloudFormPass picks the patches with
 * an inline photo, inGroups runs the uploads, and catalogPatch writes the thumbnail and id into
 * each one. Coming down, the restore engine takes each photo from the local patch, the shared
 * memory or the image document, in that order, and validates whatever did not come from the local
 * patch. Both directions share one ProductImageMemory through ProductImageCloudState, and both
 * check the account deletion fence before adding to it.
 */
#include "app/services/catalog/cloud_product_image.h"

#include <QUrl>
#include <algorithm>

#include "app/core/cloud_bootstrap.h"
#include "app/core/shop_scope/account_deletion_local_fence.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/shop_scope/local_shop_cloud_scope.h"
#include "app/services/media/product_image_codec.h"
#include "app/services/sync/cloud_retry.h"
#include "app/services/sync/shop_payload_scope.h"
#include "platform/async/workers.h"
#include "platform/cloud/cloud_database.h"
#include "platform/crypto/crypto.h"
#include "platform/state/engine_context.h"
#include "platform/time/date_time.h"

namespace korvanta {

using platform::EngineContext;
using platform::Json;

namespace {

// Group size for inGroups, so it limits uploads and restores alike.
constexpr int kParallel = 4;
constexpr int kAttempts = 2;
constexpr qint64 kAttemptMs = 12000;

QString prepareStep() { return QStringLiteral("เตรียมรูปสินค้า"); }
QString uploadStep() { return QStringLiteral("ส่งรูปสินค้า"); }
QString incompleteMessage() { return QStringLiteral("รูปสินค้ายังไม่ครบ กรุณาซิงค์ใหม่"); }
QString mismatchMessage() { return QStringLiteral("ข้อมูลรูปสินค้าบนคลาวด์ไม่ตรงกัน"); }

// A missing key, a value that is not text and a map that is not an object all give nullopt, which
// differs from empty text. Comparing nullopt with a string is unequal, so the validation code
// below rejects an absent field without a separate test.
std::optional<QString> textAt(const Json& map, const char* key) {
    if (!map.is_object()) return std::nullopt;
    const auto it = map.find(key);
    if (it == map.end() || !it->is_string()) return std::nullopt;
    return platform::qstr(it->get<std::string>());
}

// Only a JSON boolean true counts; the text "true" or the number 1 reads as false.
bool flagTrue(const Json& map, const char* key) {
    const auto it = map.find(key);
    return it != map.end() && it->is_boolean() && it->get<bool>();
}

// Image ids are made from product id and photo alone, so two shops could hold the same id. The
// store id in front keeps their entries apart, both in the memory and among the reads in flight.
QString memoryKey(const QString& storeId, const QString& id) {
    return storeId + QLatin1Char('/') + id;
}

CloudRetryOptions imageRetry(EngineContext& ctx, const char* label,
                             std::optional<QString> storeId) {
    CloudRetryOptions o;
    o.label = QLatin1String(label);
    o.maxAttempts = kAttempts;
    o.timeoutMs = kAttemptMs;
    o.storeId = std::move(storeId);
    o.refreshAccess = cloudAccessRefresh(ctx);
    return o;
}

// Throws when there is no cloud client. The reader and the query call this inside each attempt,
// while upload calls it once and reuses the database for its attempts.
std::shared_ptr<platform::CloudDatabase> database(EngineContext& ctx) {
    CloudClient* client = cloudClient(ctx);
    if (!client) throw platform::StateError(QStringLiteral("คลาวด์ยังไม่พร้อม"));
    return client->database;
}

// Runs f(index) for every index, kParallel at once; each group settles
// before the next starts and the first failure is raised after its group.
template <typename T, typename F>
QCoro::Task<std::vector<T>> inGroups(qsizetype count, F f) {
    // f lives in this coroutine's frame until each task it started has settled. That matters
    // because a coroutine lambda reaches its captures through the lambda object.
    std::vector<T> out;
    out.reserve(size_t(count));
    for (qsizetype from = 0; from < count; from += kParallel) {
        // With a count of 10 the groups are 0 to 3, 4 to 7, and 8 to 9.
        const qsizetype to = std::min(count, from + kParallel);
        std::vector<QCoro::Task<T>> started;
        // A QCoro task starts running when it is created, so this loop launches the group and the
        // loop below merely collects the answers.
        for (qsizetype i = from; i < to; ++i) started.push_back(f(i));
        std::exception_ptr failure;
        // Awaiting in start order keeps out in index order, which callers rely on to match results
        // with their inputs. The loop goes on after a failure so that no task of the group is
        // still running when the exception leaves.
        for (auto& task : started) {
            try {
                out.push_back(co_await std::move(task));
            } catch (...) {
                // First means lowest index here, not earliest in time.
                if (!failure) failure = std::current_exception();
            }
        }
        if (failure) std::rethrow_exception(failure);
    }
    co_return out;
}

// Documents from this many patches are sorted and laid out on a worker.
constexpr qsizetype kRestoreOnWorker = 1000;

// A patch the restore hands back unchanged: deleted, or without a photo
// document and without a small inline photo to look one up by.
bool passesAsItIs(const Json& patch) {
    // These tests mirror the early returns of _restoreOne and must stay in step with them. A patch
    // wrongly passed here never reaches _restoreOne and would keep its thumbnail as its photo.
    if (flagTrue(patch, "deleted")) return true;
    if (!textAt(patch, "imageCloudId").value_or(QString()).isEmpty()) return false;
    const QString url = textAt(patch, "imageUrl").value_or(QString());
    // prepare refuses thumbnails above this length, so a longer data URL is taken as a full photo
    // already.
    return !url.startsWith(QLatin1String("data:")) ||
           url.size() > CloudProductImage::kMaxThumbnailChars;
}

}  // namespace

// ---- data URLs ------------------------------------------------------------------

ParsedDataUrl parseDataUrl(const QString& text) {
    const QString invalid = QStringLiteral("รูปแบบ data URL ไม่ถูกต้อง");
    if (!text.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
        throw platform::FormatError(invalid);
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    if (comma < 0) throw platform::FormatError(invalid);
    // The 5 skips "data:". For "data:image/png;base64,AAAA" the comma is at index 21, so 16
    // characters are cut out and split into "image/png" and "base64".
    const QStringList header = text.mid(5, comma - 5).split(QLatin1Char(';'));
    ParsedDataUrl out;
    out.mimeType = header.value(0).trimmed();
    // Data URLs without a type count as plain text by their standard; prepare then turns them down
    // as an unsupported format.
    if (out.mimeType.isEmpty()) out.mimeType = QStringLiteral("text/plain");
    // The marker counts only as the last of several header parts. In "data:base64,xx" the word is
    // therefore read as the MIME type and the content is percent-decoded.
    const bool base64 = header.size() > 1 && header.last().trimmed().compare(
                                                 QLatin1String("base64"), Qt::CaseInsensitive) == 0;
    const QString content = text.mid(comma + 1);
    if (base64) {
        const std::optional<QByteArray> bytes = platform::crypto::base64Decode(content);
        if (!bytes) throw platform::FormatError(invalid);
        out.bytes = *bytes;
    } else {
        out.bytes = QByteArray::fromPercentEncoding(content.toUtf8());
    }
    return out;
}

// ---- CloudProductImage ------------------------------------------------------------

QString CloudProductImage::hash(const QString& text) { return platform::crypto::sha256Hex(text); }

// The same product and photo text give the same id on each device, so a repeated upload finds the
// existing document, and a changed photo gets a new document instead of overwriting the old one.
QString CloudProductImage::idFor(const QString& productId, const QString& imageUrl) {
    return hash(productId + QLatin1Char(':') + imageUrl);
}

QString CloudProductImage::imageUrl() const { return textAt(data, "imageUrl").value_or(QString()); }

QCoro::Task<CloudProductImage> CloudProductImage::prepare(QString storeId, QString productId,
                                                          Json patch) {
    if (productId.isEmpty() || productId.size() > kMaxProductIdLength)
        throw platform::FormatError(QStringLiteral("รหัสสินค้ายาวเกินกว่าที่คลาวด์รับได้"));
    const ParsedDataUrl parsed = parseDataUrl(textAt(patch, "imageUrl").value_or(QString()));
    static const QStringList kTypes{QStringLiteral("image/jpeg"), QStringLiteral("image/png"),
                                    QStringLiteral("image/webp")};
    // The comparison is exact, so the type must be written in lower case.
    if (!kTypes.contains(parsed.mimeType))
        throw platform::FormatError(QStringLiteral("รูปสินค้าใช้รูปแบบที่ไม่รองรับ"));
    QByteArray bytes = parsed.bytes;
    // Rebuilding the URL from the decoded bytes gives one spelling whatever parameters or encoding
    // the patch used. The result can differ from the patch's own text, and so can the id made from
    // it.
    QString url = QStringLiteral("data:") + parsed.mimeType + QStringLiteral(";base64,") +
                  platform::crypto::base64Encode(bytes);
    // Base64 spends 4 characters on 3 bytes, so 350000 characters hold about 262000 bytes of
    // image.
    if (url.size() > kMaxImageChars) {
        const ProductImageResult smaller = co_await ProductImageCodec::compress(bytes);
        bytes = smaller.bytes;
        url = smaller.dataUrl;
    }
    // Made from the bytes that will be stored, after any compression above. A thumbnail of 3072
    // bytes takes 4096 base64 characters plus the short prefix, well under the 16000 limit.
    const ProductImageResult thumb =
        co_await ProductImageCodec::compress(bytes, kThumbnailSide, kThumbnailBytes);

    CloudProductImage image;
    Json& d = image.data;
    d = Json::object();
    d["storeId"] = platform::jsonText(storeId);
    d["productId"] = platform::jsonText(productId);
    d["schema"] = kSchema;
    d["imageUrl"] = platform::jsonText(url);
    d["thumbnailUrl"] = platform::jsonText(thumb.dataUrl);
    // Restore uses this hash to look up photos for patches that carry a thumbnail but no image id.
    d["thumbnailHash"] = platform::jsonText(hash(thumb.dataUrl));
    d["imageHash"] = platform::jsonText(hash(url));
    const auto updatedAt = patch.find("updatedAt");
    // Copied as it stands, or null when absent. Restore orders candidate images by it, and a null
    // sorts last.
    d["productUpdatedAt"] = updatedAt != patch.end() ? *updatedAt : Json();
    // Compression may still leave a text too long, so the sizes are checked on the final values,
    // before anything is sent.
    if (url.size() > kMaxImageChars || thumb.dataUrl.size() > kMaxThumbnailChars)
        throw platform::StateError(QStringLiteral("รูปสินค้ายังใหญ่เกินขนาดคลาวด์ · เก็บรูปเดิมไว้ในเครื่อง"));
    ensureCloudPayloadFits(d);
    // The id must come from the final URL, because _validate recomputes it from the stored
    // "imageUrl" and refuses a difference.
    image.imageCloudId = idFor(productId, url);
    co_return image;
}

// Works on a copy, so the full photo in the given patch stays. If the image data has no thumbnail,
// "imageUrl" becomes null.
Json CloudProductImage::catalogPatch(const Json& patch) const {
    Json out = patch;
    out["imageUrl"] =
        data.is_object() && data.contains("thumbnailUrl") ? data["thumbnailUrl"] : Json();
    out["imageCloudId"] = platform::jsonText(imageCloudId);
    return out;
}

// The photo must equal the prepared one, but the thumbnail need only match its own stored hash, so
// a thumbnail encoded differently elsewhere is accepted. The existing fields are returned so that
// the cloud patch carries the stored thumbnail, which _validate later compares with the document.
CloudProductImage CloudProductImage::fromExisting(const QString& storeId, const QString& productId,
                                                  const CloudProductImage& prepared,
                                                  const Json& existing) {
    const auto image = textAt(existing, "imageUrl");
    const auto thumb = textAt(existing, "thumbnailUrl");
    const bool ok =
        textAt(existing, "productId") == productId && textAt(existing, "storeId") == storeId &&
        image && *image == prepared.imageUrl() && textAt(existing, "imageHash") == hash(*image) &&
        textAt(existing, "schema") == QLatin1String(kSchema) && thumb &&
        textAt(existing, "thumbnailHash") == hash(*thumb);
    if (!ok) throw platform::FormatError(mismatchMessage());
    return CloudProductImage{prepared.imageCloudId, existing};
}

// ---- memory -----------------------------------------------------------------------

const CloudProductImage* ProductImageMemory::find(const QString& storeId, const QString& id) const {
    // The pointer refers into the hash and is good only until the next insert, so callers copy the
    // image before they suspend. A find does not renew the entry's place in the dropping order.
    const auto it = images_.constFind(memoryKey(storeId, id));
    return it == images_.cend() ? nullptr : &*it;
}

void ProductImageMemory::insert(const QString& storeId, const QString& id,
                                CloudProductImage image) {
    const QString key = memoryKey(storeId, id);
    // Inserting a known key again moves it to the newest place. Removing it from both containers
    // first keeps each key once in order_, so the two stay the same size and the limit counts real
    // entries.
    if (images_.remove(key)) order_.removeOne(key);
    images_.insert(key, std::move(image));
    order_.append(key);
    while (order_.size() > kMaxEntries) images_.remove(order_.takeFirst());
}

// ---- preparing and merging patches --------------------------------------------------

namespace {

// The cloud form of every patch that needs no upload; the ids of those that
// do keep their device form until uploaded.
struct PreparedPass {
    ProductPatchMap out;
    QStringList uploads;
};

// Depends on nothing but its argument, which lets the caller run it on a worker.
PreparedPass cloudFormPass(const ProductPatchMap& patches) {
    PreparedPass pass;
    pass.out.reserve(patches.size());
    for (const auto& [id, patch] : patches) {
        Json copy = patch;
        if (flagTrue(copy, "deleted")) {
            // A tombstone needs no photo, so neither the photo nor its id travels with it.
            copy.erase("imageUrl");
            copy.erase("imageCloudId");
        } else if (const auto url = textAt(copy, "imageUrl");
                   url && url->startsWith(QLatin1String("data:"))) {
            pass.uploads.append(id);
        } else {
            // Without an inline photo there is nothing for an id to describe; a leftover id would
            // make a later restore look for an image that does not belong to this patch.
            copy.erase("imageCloudId");
        }
        pass.out.set(id, std::move(copy));
    }
    return pass;
}

}  // namespace

QCoro::Task<ProductPatchMap> prepareProductImagePatches(ProductPatchMap patches,
                                                        ProductImageUpload upload) {
    // Patches without a photo to send are only copied: a large catalog is
    // copied on a worker.
    auto shared = std::make_shared<const ProductPatchMap>(std::move(patches));
    std::function<PreparedPass()> pure = [shared]() { return cloudFormPass(*shared); };
    auto pass = std::make_shared<PreparedPass>(
        shared->size() < 1000 ? pure() : co_await platform::onWorker<PreparedPass>(pure));
    // Freeing a large catalog costs the event loop milliseconds.
    pure = nullptr;
    // The function object held a second reference to the map and was cleared just above; otherwise
    // handing over this pointer would not release the last reference held here.
    if (shared->size() >= 1000)
        platform::freeOnWorker(std::const_pointer_cast<ProductPatchMap>(std::move(shared)));
    auto one = [pass, upload](qsizetype i) -> QCoro::Task<Json> {
        const QString productId = pass->uploads[i];
        const Json patch = *pass->out.find(productId);
        const CloudProductImage image = co_await upload(productId, patch);
        co_return image.catalogPatch(patch);
    };
    // pass->out is only read while uploads run. Results are written after all groups succeed, so a
    // failure leaves no half-converted map for the caller.
    std::vector<Json> uploaded = co_await inGroups<Json>(pass->uploads.size(), one);
    for (size_t i = 0; i < uploaded.size(); ++i)
        pass->out.set(pass->uploads[qsizetype(i)], std::move(uploaded[i]));
    ProductPatchMap out = std::move(pass->out);
    co_return out;
}

// Edits are compared with base, not with the growing result. A patch that is new to base is taken
// as it is.
ProductPatchMap mergeProductPatchEdits(const ProductPatchMap& base, const ProductPatchMap& edits) {
    ProductPatchMap result = base;
    for (const auto& [id, edit] : edits) {
        const Json* current = base.find(id);
        const bool baseDeleted = current && flagTrue(*current, "deleted");
        const bool baseHasDeleted = current && current->contains("deleted");
        const bool editHasDeleted = edit.contains("deleted");
        // A deleted base entry beats an edit that does not mention "deleted", whatever their
        // times. An edit with "deleted" set to false does mention it, and goes on to the time
        // comparison.
        if (baseDeleted && !editHasDeleted) continue;
        // A deletion wins regardless of time if base has no "deleted" key or no such product. If
        // base has the key, even as false, the times below decide.
        if (flagTrue(edit, "deleted") && !baseHasDeleted) {
            result.set(id, edit);
            continue;
        }
        if (current) {
            const auto baseAt =
                platform::DateTime::tryParse(textAt(*current, "updatedAt").value_or(QString()));
            const auto editAt =
                platform::DateTime::tryParse(textAt(edit, "updatedAt").value_or(QString()));
            // With base at 10:00, an edit at 09:59 or without a readable time is dropped, while
            // one at 10:00 or later replaces base.
            if (baseAt && (!editAt || *editAt < *baseAt)) continue;
        }
        result.set(id, edit);
    }
    return result;
}

// ---- restoring ----------------------------------------------------------------------

ProductImageRestoreEngine::ProductImageRestoreEngine(EngineContext& ctx,
                                                     std::shared_ptr<ProductImageMemory> memory,
                                                     Reader reader, Query query)
    : ctx_(&ctx),
      memory_(std::move(memory)),
      reader_(std::move(reader)),
      query_(std::move(query)) {}

// The store may become fenced while a photo is being read, so the check stands directly before the
// insert and keeps images of a deleted store out of the shared memory.
void ProductImageRestoreEngine::_remember(const QString& storeId, const CloudProductImage& image) {
    if (ctx_->get<AccountDeletionLocalFence>().isKnownFenced(storeId))
        throw platform::StateError(QStringLiteral("store_deleted"));
    memory_->insert(storeId, image.imageCloudId, image);
}

// Ties four things together: the id, the product, the stored photo and the thumbnail in the patch.
// Any break raises the same "incomplete, sync again" error. _restoreOne runs it on remembered
// images as well as on freshly read ones.
CloudProductImage ProductImageRestoreEngine::_validate(
    const QString& storeId, const QString& productId, const QString& expectedId,
    const QString& cloudImageUrl, const std::optional<CloudProductImage>& image) const {
    const auto fail = [] { return platform::FormatError(incompleteMessage()); };
    if (!image || image->imageCloudId != expectedId) throw fail();
    const Json& d = image->data;
    if (textAt(d, "schema") != QLatin1String(CloudProductImage::kSchema)) throw fail();
    if (textAt(d, "storeId") != storeId || textAt(d, "productId") != productId) throw fail();
    const auto url = textAt(d, "imageUrl");
    // The id is recomputed from product and photo, so a document filed under the wrong id fails
    // even if its own hashes agree.
    if (!url || CloudProductImage::idFor(productId, *url) != expectedId) throw fail();
    if (textAt(d, "imageHash") != CloudProductImage::hash(*url)) throw fail();
    const auto thumb = textAt(d, "thumbnailUrl");
    // The patch's "imageUrl" is the thumbnail at this point; a mismatch means that patch and
    // document do not belong together.
    if (!thumb || *thumb != cloudImageUrl) throw fail();
    if (textAt(d, "thumbnailHash") != CloudProductImage::hash(*thumb)) throw fail();
    return CloudProductImage{expectedId, d};
}

QCoro::Task<std::optional<Json>> ProductImageRestoreEngine::_readOriginal(QString storeId,
                                                                          QString id) {
    const QString key = memoryKey(storeId, id);
    // A caller asking for an image that is already being read joins that read instead of sending
    // another request.
    if (const auto it = reads_.constFind(key); it != reads_.cend()) co_return co_await *it;
    Reader reader = reader_;
    std::function<QCoro::Task<std::optional<Json>>()> attempt = [reader, storeId, id]() {
        return reader(storeId, id);
    };
    platform::SharedTask<std::optional<Json>> read(cloudRetry<std::optional<Json>>(
        *ctx_, attempt, imageRetry(*ctx_, "productImage.pull", storeId)));
    // A read that has already finished is not registered, so reads_ holds running reads and
    // readsInFlight counts just those.
    if (!read.isDone()) {
        reads_.insert(key, read);
        auto* reads = &reads_;
        read.onDone([reads, key, read] {
            // Removes the entry only if it is still this read, so the end of an old read cannot
            // drop a newer one under the same key. The callback uses a plain pointer to reads_, so
            // the engine has to outlive its reads.
            const auto it = reads->constFind(key);
            if (it != reads->cend() && it->sameAs(read)) reads->remove(key);
        });
    }
    co_return co_await read;
}

// With an image id the photo must be found or the call throws. Without one the search by thumbnail
// is a best effort, and the patch comes back unchanged when nothing fits.
QCoro::Task<Json> ProductImageRestoreEngine::_restoreOne(QString storeId, QString productId,
                                                         Json patch, std::optional<Json> local) {
    if (flagTrue(patch, "deleted")) co_return patch;
    const QString cloudUrl = textAt(patch, "imageUrl").value_or(QString());
    const QString id = textAt(patch, "imageCloudId").value_or(QString());
    if (!id.isEmpty()) {
        if (local) {
            const auto localUrl = textAt(*local, "imageUrl");
            // Hashing the device's own photo shows whether it is the one the cloud means; if so,
            // neither the memory nor the cloud is asked.
            if (localUrl && CloudProductImage::idFor(productId, *localUrl) == id) {
                patch["imageUrl"] = platform::jsonText(*localUrl);
                co_return patch;
            }
        }
        std::optional<CloudProductImage> image;
        if (const CloudProductImage* known = memory_->find(storeId, id)) {
            image = *known;
        } else {
            // A missing document leaves image empty, which _validate then reports as an incomplete
            // photo.
            const std::optional<Json> fields = co_await _readOriginal(storeId, id);
            if (fields) image = CloudProductImage{id, *fields};
        }
        const CloudProductImage valid = _validate(storeId, productId, id, cloudUrl, image);
        _remember(storeId, valid);
        patch["imageUrl"] = valid.data["imageUrl"];
        co_return patch;
    }
    if (!cloudUrl.startsWith(QLatin1String("data:")) ||
        cloudUrl.size() > CloudProductImage::kMaxThumbnailChars)
        co_return patch;
    // A patch written before image documents existed: find its photo by
    // the thumbnail it carries.
    Query query = query_;
    const QString thumbHash = CloudProductImage::hash(cloudUrl);
    std::function<QCoro::Task<std::vector<std::pair<QString, Json>>>()> attempt =
        [query, storeId, productId, thumbHash]() { return query(storeId, productId, thumbHash); };
    const std::vector<std::pair<QString, Json>> found =
        co_await cloudRetry<std::vector<std::pair<QString, Json>>>(
            *ctx_, attempt, imageRetry(*ctx_, "productImage.legacyPreview", std::nullopt));
    std::vector<CloudProductImage> valid;
    // Candidates are only matches by thumbnail, so one that fails validation is skipped rather
    // than failing the restore. Other kinds of error still pass through.
    for (const auto& [docId, fields] : found) {
        try {
            valid.push_back(
                _validate(storeId, productId, docId, cloudUrl, CloudProductImage{docId, fields}));
        } catch (const platform::FormatError&) {
        }
    }
    if (valid.empty()) co_return patch;
    // Newest first; among equal times the smaller id, so every device picks the same.
    std::stable_sort(valid.begin(), valid.end(), [](const auto& a, const auto& b) {
        // The times are compared as text, which follows real order as long as they share one
        // sortable format. A missing time is empty and goes last.
        const QString at = textAt(a.data, "productUpdatedAt").value_or(QString());
        const QString bt = textAt(b.data, "productUpdatedAt").value_or(QString());
        if (at != bt) return at > bt;
        return a.imageCloudId < b.imageCloudId;
    });
    _remember(storeId, valid.front());
    patch["imageUrl"] = valid.front().data["imageUrl"];
    // With the id set, a later restore of this patch takes the direct path by id.
    patch["imageCloudId"] = platform::jsonText(valid.front().imageCloudId);
    co_return patch;
}

QCoro::Task<ProductPatchMap> ProductImageRestoreEngine::restore(
    QString storeId, ProductPatchMap cloud, std::shared_ptr<const ProductPatchMap> local) {
    auto& fence = ctx_->get<AccountDeletionLocalFence>();
    if (fence.isKnownFenced(storeId)) throw platform::StateError(QStringLiteral("store_deleted"));
    auto cloudShared = std::make_shared<ProductPatchMap>(std::move(cloud));
    // A null local map becomes an empty one, so the lookups below need no null test.
    auto localShared = local ? std::move(local) : std::make_shared<const ProductPatchMap>();
    const bool large = cloudShared->size() >= kRestoreOnWorker;
    // Most patches carry no photo to restore and pass as they are: a large
    // document is sorted out, and laid out again, on a worker.
    std::function<std::vector<qsizetype>()> sort = [cloudShared]() {
        std::vector<qsizetype> out;
        const auto& entries = cloudShared->entries();
        for (qsizetype i = 0; i < qsizetype(entries.size()); ++i)
            if (!passesAsItIs(entries[size_t(i)].second)) out.push_back(i);
        return out;
    };
    const std::vector<qsizetype> work =
        large ? co_await platform::onWorker<std::vector<qsizetype>>(std::move(sort)) : sort();
    sort = nullptr;
    // work is captured by reference, which holds because this frame awaits inGroups and inGroups
    // settles its tasks before it returns or throws.
    auto one = [this, storeId, cloudShared, localShared, &work](qsizetype k) -> QCoro::Task<Json> {
        // k counts within work, not within the map: if work is {2, 5}, k = 1 restores entry 5.
        const auto& [id, patch] = cloudShared->entries()[size_t(work[size_t(k)])];
        const Json* mine = localShared->find(id);
        return _restoreOne(storeId, id, patch, mine ? std::optional<Json>(*mine) : std::nullopt);
    };
    auto restored =
        std::make_shared<std::vector<Json>>(co_await inGroups<Json>(qsizetype(work.size()), one));
    // Checked again because the store may have been deleted while photos were being read.
    if (fence.isKnownFenced(storeId)) throw platform::StateError(QStringLiteral("store_deleted"));
    std::function<ProductPatchMap()> lay = [cloudShared, restored, work]() {
        // release takes the entries out of the shared map, so this step must come after the last
        // task that reads cloudShared.
        std::vector<ProductPatchMap::Entry> entries = cloudShared->release();
        // Puts each photo patch back at its original position; entries not listed in work go
        // through untouched, and the order of the map is kept.
        for (size_t k = 0; k < work.size(); ++k)
            entries[size_t(work[k])].second = std::move((*restored)[k]);
        ProductPatchMap out;
        out.reserve(qsizetype(entries.size()));
        for (auto& [id, patch] : entries) out.set(id, std::move(patch));
        return out;
    };
    ProductPatchMap out =
        large ? co_await platform::onWorker<ProductPatchMap>(std::move(lay)) : lay();
    co_return out;
}

// ---- the store ------------------------------------------------------------------------

QString ProductImageCloudStore::imagesCollection(const QString& storeId) {
    return QStringLiteral("shopProductPatches/") + storeId + QStringLiteral("/images");
}

// Upload and the reader by id both build their path here, so they cannot drift apart.
QString ProductImageCloudStore::imagePath(const QString& storeId, const QString& imageCloudId) {
    return imagesCollection(storeId) + QLatin1Char('/') + imageCloudId;
}

// The id is passed separately from the image because upload also files an image under the id of
// the device's own photo text.
void ProductImageCloudStore::_remember(EngineContext& ctx, const QString& storeId,
                                       const QString& id, const CloudProductImage& image) {
    if (ctx.get<AccountDeletionLocalFence>().isKnownFenced(storeId))
        throw platform::StateError(QStringLiteral("store_deleted"));
    ctx.get<ProductImageCloudState>().memory->insert(storeId, id, image);
}

QCoro::Task<CloudProductImage> ProductImageCloudStore::upload(EngineContext& ctx, QString storeId,
                                                              QString productId, Json patch) {
    co_await ctx.get<LocalShopCloudScope>().requireCloud(storeId);
    // A demo shop gets a prepared image, but no document is written and nothing is remembered.
    if (DemoShop::isDemo(storeId))
        co_return co_await CloudProductImage::prepare(storeId, productId, patch);
    // Hash of the photo text exactly as the device holds it. It differs from the final id when
    // prepare rewrites or compresses the photo.
    const QString localId =
        CloudProductImage::idFor(productId, textAt(patch, "imageUrl").value_or(QString()));
    auto memory = ctx.get<ProductImageCloudState>().memory;
    // A hit skips decoding, compression and the cloud transaction.
    if (const CloudProductImage* known = memory->find(storeId, localId)) {
        const CloudProductImage hit = *known;
        co_return hit;
    }
    const CloudProductImage prepared = co_await cloudSyncStep(
        prepareStep(), CloudProductImage::prepare(storeId, productId, patch));

    EngineContext* c = &ctx;
    auto db = database(ctx);
    const QString path = imagePath(storeId, prepared.imageCloudId);
    // The whole transaction can be repeated. If an earlier attempt did write the document, the
    // next one finds it and accepts it through fromExisting.
    std::function<QCoro::Task<CloudProductImage>()> attempt = [c, db, path, storeId, productId,
                                                               prepared]() {
        return db->runTransaction(
            [c, db, path, storeId, productId,
             prepared](platform::CloudTransaction& tx) -> QCoro::Task<CloudProductImage> {
                const platform::CloudDocumentRef ref = db->doc(path);
                const platform::CloudDocumentSnapshot snap = co_await tx.get(ref);
                // Reading and writing in one transaction means that of two devices sending the
                // same photo one creates the document and the other adopts it.
                if (!snap.exists) {
                    // The deletion check sits right before the write, inside the transaction, so
                    // it runs again on each attempt that is about to create a document.
                    co_await c->get<AccountDeletionLocalFence>().assertCloudWritable(storeId);
                    tx.set(ref, platform::CloudMap::fromJson(prepared.data));
                    co_return prepared;
                }
                // Unreadable fields become an empty object, which fails the comparison and raises
                // the mismatch error.
                co_return CloudProductImage::fromExisting(storeId, productId, prepared,
                                                          snap.json().value_or(Json::object()));
            });
    };
    const CloudProductImage answer = co_await cloudSyncStep(
        uploadStep(), cloudRetry<CloudProductImage>(
                          ctx, attempt, imageRetry(ctx, "productImage.upload", std::nullopt)));
    // The store may have been closed to writes during the upload, so this is checked once more
    // before the image is remembered.
    co_await ctx.get<AccountDeletionLocalFence>().assertCloudWritable(storeId);
    _remember(ctx, storeId, answer.imageCloudId, answer);
    // When the photo was rewritten, it is also filed under the device's id, so the next upload of
    // the same text hits the memory at the top of this method.
    if (localId != answer.imageCloudId) _remember(ctx, storeId, localId, answer);
    co_return answer;
}

QCoro::Task<ProductPatchMap> ProductImageCloudStore::restore(
    EngineContext& ctx, QString storeId, ProductPatchMap cloud,
    std::shared_ptr<const ProductPatchMap> local) {
    co_return co_await ctx.get<ProductImageCloudState>().restoreEngine().restore(
        storeId, std::move(cloud), std::move(local));
}

// ---- per engine -------------------------------------------------------------------------

ProductImageCloudState::ProductImageCloudState(EngineContext& ctx) : ctx_(&ctx) {}

// Built on first use and then reused, so that separate pulls share one table of running reads. The
// engine keeps the memory pointer it is given here; replacing memory afterwards would not reach
// it.
ProductImageRestoreEngine& ProductImageCloudState::restoreEngine() {
    if (restore_) return *restore_;
    EngineContext* c = ctx_;
    ProductImageRestoreEngine::Reader reader = [c](QString storeId,
                                                   QString id) -> QCoro::Task<std::optional<Json>> {
        auto db = database(*c);
        const platform::CloudDocumentSnapshot snap =
            co_await db->doc(ProductImageCloudStore::imagePath(storeId, id))
                .get(platform::CloudGetSource::Server);
        // None means that the document does not exist. One that exists without readable fields
        // gives an empty object, and _validate rejects both.
        if (!snap.exists) co_return std::nullopt;
        co_return snap.json().value_or(Json::object());
    };
    ProductImageRestoreEngine::Query query =
        [c](QString storeId, QString productId,
            QString thumbHash) -> QCoro::Task<std::vector<std::pair<QString, Json>>> {
        auto db = database(*c);
        const platform::CloudQuerySnapshot snap =
            co_await db->collection(ProductImageCloudStore::imagesCollection(storeId))
                .where(QStringLiteral("productId"), platform::CloudFilterOp::Equal, productId)
                .where(QStringLiteral("thumbnailHash"), platform::CloudFilterOp::Equal, thumbHash)
                .get(platform::CloudGetSource::Server);
        std::vector<std::pair<QString, Json>> out;
        // A document without readable fields is passed on as null; textAt finds nothing in it, so
        // _restoreOne skips that candidate.
        for (const auto& doc : snap.docs) out.emplace_back(doc.id, doc.json().value_or(Json()));
        co_return out;
    };
    restore_ = std::make_unique<ProductImageRestoreEngine>(*ctx_, memory, std::move(reader),
                                                           std::move(query));
    return *restore_;
}

}  // namespace korvanta
