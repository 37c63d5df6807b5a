/*
 * Checks how product photos travel between devices through the cloud. A push takes an inline photo
 * out of the product patch and stores it as an image document, leaving a thumbnail and an image id
 * in the patch; a pull uses them to put the full photo back. The tests save patches on one engine,
 * push, and then read the raw cloud documents or pull on a second engine that shares the backend
 * and plays another device. The digest, the preparation step and the in-memory store are also
 * tested directly.
 */
#include "app/services/catalog/cloud_product_image.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include "platform/crypto/crypto.h"
#include "product_patch_test_support.h"

using namespace korvanta;
using namespace korvanta::platform;
using namespace korvanta::testing;

namespace {

// A PNG of noise, which hardly compresses: about 3 bytes a pixel.
QString pngUrl(int side, quint32 seed = 7) {
    QImage image(side, side, QImage::Format_RGB32);
    // A fixed seed gives the same picture on each call, so addresses and the ids made from them
    // can be compared.
    quint32 x = seed;
    for (int y = 0; y < side; ++y)
        for (int i = 0; i < side; ++i) {
            // Unsigned arithmetic wraps at 32 bits, which the generator relies on.
            x = x * 1664525u + 1013904223u;
            // The shift drops the lowest bits, which repeat quickly in this kind of generator and
            // would make the picture easier to compress.
            image.setPixel(i, y, x >> 8);
        }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.write(image);
    return QStringLiteral("data:image/png;base64,") + crypto::base64Encode(bytes);
}

class ProductPhotos : public PatchStoreTest {
protected:
    Product withPhoto(const QString& id, const QString& url) {
        Product p = product(id);
        p.imageUrl = url;
        return p;
    }
    // Saves on the engine it is given, so the same helper can act for another device. The tests
    // push separately.
    void save(CloudEngine& e, const Product& p) {
        ProductPatchMap m;
        m.set(p.id, p.toJson());
        e.run(S::cacheCommittedStock(e.ctx(), shop, m));
    }
    std::optional<Json> image(const QString& id) {
        return cloud.read(ProductImageCloudStore::imagePath(shop, id));
    }
};

TEST_F(ProductPhotos, HashAndIdsAreTheSharedDigest) {
    // The value is the SHA-256 of "abc" as lower-case hex.
    EXPECT_EQ(CloudProductImage::hash(QStringLiteral("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The product id is part of the hashed text, so one photo used by two products gets two ids.
    EXPECT_EQ(CloudProductImage::idFor("p1", "data:x"), CloudProductImage::hash("p1:data:x"));
    // Without the base64 marker the data is percent-encoded text, and %41%42 stands for AB.
    EXPECT_EQ(parseDataUrl("data:image/png;charset=x,%41%42").bytes, QByteArray("AB"));
    EXPECT_THROW(parseDataUrl("https://example.com/a.png"), FormatError);
}

TEST_F(ProductPhotos, PreparingChecksIdTypeAndSize) {
    const QString small = pngUrl(200);
    // Guards the test's own input: 200 x 200 pixels at 3 bytes are 120,000 bytes, or about 160,000
    // characters in base64, a size that must pass unchanged.
    ASSERT_GT(small.size(), 100000);
    ASSERT_LT(small.size(), 350000);
    Json patch = withPhoto("p1", small).toJson();
    const CloudProductImage kept =
        runSlow(cloud, CloudProductImage::prepare(shop, QStringLiteral("p1"), patch));
    EXPECT_EQ(kept.imageUrl(), small);
    EXPECT_EQ(kept.imageCloudId, CloudProductImage::idFor("p1", small));
    EXPECT_TRUE(
        kept.data["thumbnailUrl"].get<std::string>().starts_with("data:image/jpeg;base64,"));
    EXPECT_LE(kept.data["thumbnailUrl"].get<std::string>().size(), 16000u);
    EXPECT_EQ(kept.data["schema"], "product_image_v1");
    EXPECT_EQ(kept.data["productUpdatedAt"], patch["updatedAt"]);
    // The patch meant for the cloud carries the thumbnail in place of the photo, plus the id that
    // leads to the full one.
    const Json cloudPatch = kept.catalogPatch(patch);
    EXPECT_EQ(cloudPatch["imageUrl"], kept.data["thumbnailUrl"]);
    EXPECT_EQ(cloudPatch["imageCloudId"], kept.imageCloudId.toStdString());

    // 330 x 330 pixels come to about 435,000 characters, which is too much to keep as it is, so
    // the photo is encoded again as JPEG.
    const QString big = pngUrl(330);
    ASSERT_GT(big.size(), 400000);
    patch["imageUrl"] = jsonText(big);
    const CloudProductImage shrunk =
        runSlow(cloud, CloudProductImage::prepare(shop, QStringLiteral("p1"), patch));
    const QImage decoded = QImage::fromData(parseDataUrl(shrunk.imageUrl()).bytes);
    EXPECT_TRUE(shrunk.imageUrl().startsWith("data:image/jpeg;base64,"));
    EXPECT_LE(std::max(decoded.width(), decoded.height()), 720);
    // The id comes from the shrunk photo, not from the one passed in, so it matches what is
    // stored.
    EXPECT_EQ(shrunk.imageCloudId, CloudProductImage::idFor("p1", shrunk.imageUrl()));

    // Returns the error message, or an empty text if nothing was thrown, so a missing error fails
    // the comparison.
    const auto failure = [&](const QString& id, const char* url) {
        Json p = patch;
        p["imageUrl"] = url;
        try {
            runSlow(cloud, CloudProductImage::prepare(shop, id, p));
        } catch (const FormatError& e) {
            return e.message();
        }
        return QString();
    };
    EXPECT_EQ(failure(QString(201, QLatin1Char('x')), "data:image/png;base64,AAAA"),
              QStringLiteral("รหัสสินค้ายาวเกินกว่าที่คลาวด์รับได้"));
    EXPECT_EQ(failure("p1", "data:image/gif;base64,AAAA"), QStringLiteral("รูปสินค้าใช้รูปแบบที่ไม่รองรับ"));
}

TEST_F(ProductPhotos, PushesUploadEachPhotoOnceAndOnlyThumbnailsGoInThePatches) {
    const QString photo = pngUrl(60);
    save(cloud, withPhoto("p1", photo));
    save(cloud, withPhoto("p2", photo));
    // A web address needs no upload: it stays in the patch as it is and gets no image id.
    save(cloud, withPhoto("p3", QStringLiteral("https://cdn.example.com/p3.jpg")));
    runSlow(cloud, S::pushToCloud(cloud.ctx(), shop, true));
    const QString id1 = CloudProductImage::idFor("p1", photo);
    const QString id2 = CloudProductImage::idFor("p2", photo);
    EXPECT_NE(id1, id2);
    ASSERT_TRUE(image(id1));
    ASSERT_TRUE(image(id2));
    EXPECT_EQ((*image(id1))["imageUrl"], photo.toStdString());
    EXPECT_EQ(cloudPatch("p1")["imageCloudId"], id1.toStdString());
    EXPECT_EQ(cloudPatch("p1")["imageUrl"], (*image(id1))["thumbnailUrl"]);
    EXPECT_EQ(cloudPatch("p3")["imageUrl"], "https://cdn.example.com/p3.jpg");
    EXPECT_FALSE(cloudPatch("p3").contains("imageCloudId"));

    // The same patches again: no image document is touched.
    cloud.db->injectError(ProductImageCloudStore::imagesCollection(shop), CloudOps::all(),
                          CloudErrorCode::PermissionDenied, 10);
    cloud.advance(1000);
    runSlow(cloud, S::pushToCloud(cloud.ctx(), shop, true));

    // A pull on this device takes the photos from its own patches.
    EXPECT_TRUE(runSlow(cloud, S::pullFromCloud(cloud.ctx(), shop)).ok);
    // The image collection still refuses access here, so the full photo can't have come from the
    // cloud.
    EXPECT_EQ(patch("p1")["imageUrl"], photo.toStdString());
}

TEST_F(ProductPhotos, AnotherDeviceRestoresFullPhotosAndFailsOnMissingOnes) {
    const QString photo = pngUrl(60);
    save(cloud, withPhoto("p1", photo));
    runSlow(cloud, S::pushToCloud(cloud.ctx(), shop, true));

    CloudEngine second(cloud.backend);
    // The second engine starts without the photo, so its one patch must be completed from the
    // image document.
    EXPECT_EQ(runSlow(second, S::pullFromCloud(second.ctx(), shop)),
              ShopCloudSyncResult::success(1));
    const ProductPatchMap there = load(second);
    EXPECT_EQ((*there.find("p1"))["imageUrl"], photo.toStdString());
    EXPECT_EQ((*there.find("p1"))["imageCloudId"],
              CloudProductImage::idFor("p1", photo).toStdString());

    // A cloud patch whose image document was never written.
    Json d = *cloud.read(docPath);
    // Copies a good patch and changes its ids, so the missing image document is the only thing
    // wrong with it.
    Json p2 = d["patches"]["p1"];
    p2["id"] = "p2";
    p2["imageCloudId"] = jsonText(CloudProductImage::hash("never written"));
    d["patches"]["p2"] = p2;
    cloud.put(docPath, d);
    CloudEngine third(cloud.backend);
    save(third, product("p9"));
    const ShopCloudSyncResult r = runSlow(third, S::pullFromCloud(third.ctx(), shop));
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.message.startsWith(QStringLiteral("คืนรูปสินค้าจากคลาวด์: ")));
    EXPECT_TRUE(r.message.endsWith(QStringLiteral("รูปสินค้ายังไม่ครบ กรุณาซิงค์ใหม่")));
    // The failure covers the whole pull: p1 could have been restored, yet it is not stored either,
    // and the local p9 stays.
    const ProductPatchMap untouched = load(third);
    EXPECT_EQ(untouched.size(), 1);
    EXPECT_TRUE(untouched.contains("p9"));
}

TEST_F(ProductPhotos, APhotoTurnedWebAddressLeavesNoOldImageIdInTheCloud) {
    const QString photo = pngUrl(60);
    save(cloud, withPhoto("p1", photo));
    runSlow(cloud, S::pushToCloud(cloud.ctx(), shop, true));
    ASSERT_TRUE(cloudPatch("p1").contains("imageCloudId"));
    cloud.advance(1000);
    save(cloud, withPhoto("p1", QStringLiteral("https://cdn.example.com/p1.jpg")));
    runSlow(cloud, S::pushToCloud(cloud.ctx(), shop, true));
    // An id left behind would still lead other devices to the old photo.
    EXPECT_FALSE(cloudPatch("p1").contains("imageCloudId"));
    EXPECT_EQ(cloudPatch("p1")["imageUrl"], "https://cdn.example.com/p1.jpg");

    CloudEngine second(cloud.backend);
    EXPECT_TRUE(runSlow(second, S::pullFromCloud(second.ctx(), shop)).ok);
    EXPECT_EQ((*load(second).find("p1"))["imageUrl"], "https://cdn.example.com/p1.jpg");

    // A deletion drops both photo fields from the cloud patch too.
    cloud.run(S::archive(cloud.ctx(), shop, withPhoto("p1", photo)));
    runSlow(cloud, S::pushToCloud(cloud.ctx(), shop, true));
    EXPECT_FALSE(cloudPatch("p1").contains("imageUrl"));
    EXPECT_FALSE(cloudPatch("p1").contains("imageCloudId"));
}

TEST_F(ProductPhotos, OlderInlinePreviewsAreMatchedByThumbnail) {
    const QString photo = pngUrl(60);
    save(cloud, withPhoto("p1", photo));
    runSlow(cloud, S::pushToCloud(cloud.ctx(), shop, true));
    // The patch as an older version wrote it: the thumbnail inline, no id.
    Json d = *cloud.read(docPath);
    d["patches"]["p1"].erase("imageCloudId");
    cloud.put(docPath, d);
    CloudEngine second(cloud.backend);
    EXPECT_TRUE(runSlow(second, S::pullFromCloud(second.ctx(), shop)).ok);
    // With no id to follow, the pull finds the image document by its equal thumbnail and still
    // returns the full photo.
    EXPECT_EQ((*load(second).find("p1"))["imageUrl"], photo.toStdString());
}

TEST_F(ProductPhotos, TheMemoryKeepsTheNewest64) {
    ProductImageMemory memory;
    for (int i = 0; i < 70; ++i) {
        memory.insert(shop, QString::number(i), CloudProductImage{QString::number(i), Json()});
        // Inserting "3" again makes it the newest entry without adding one. By then 0 and 1 are
        // gone; the four later inserts push out 2, 4, 5 and 6, which leaves 3 and 7 to 69, 64 in
        // all.
        if (i == 65) memory.insert(shop, "3", CloudProductImage{"3", Json()});
    }
    EXPECT_EQ(memory.size(), 64);
    EXPECT_TRUE(memory.find(shop, "3"));
    EXPECT_FALSE(memory.find(shop, "4"));
    EXPECT_TRUE(memory.find(shop, "7"));
    EXPECT_FALSE(memory.find(shop, "6"));
    // The shop is part of the key, so another shop does not see this photo.
    EXPECT_FALSE(memory.find("other", "69"));
}

}  // namespace
