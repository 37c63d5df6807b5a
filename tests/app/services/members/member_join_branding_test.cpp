/*
 * Covers the two parts of member branding that need no network: shrinking a logo to a small PNG
 * and projecting a shop document to the few fields that are published. Both answer with an
 * optional, so unusable input gives no value rather than an error. The helpers build valid images
 * and documents, and the cases then change one thing at a time to find the limits.
 */
#include "app/services/members/member_join_branding.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "platform/json/json.h"

using namespace korvanta;
using platform::Json;

namespace {

// Encodes as JPEG by default, so a PNG result proves that the thumbnail was encoded anew and not
// passed through.
QByteArray imageBytes(int w, int h, const char* format = "JPG") {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return out;
}

Json doc(const Json& profile) {
    Json d = Json::object();
    d["storeId"] = "0812345678";
    d["updatedAt"] = "2026-12-14T10:00:00.000";
    d["profile"] = profile;
    return d;
}

Json profile(const std::string& name, const std::string& logo = "") {
    Json p = Json::object();
    p["shopName"] = name;
    p["memberLogoBase64"] = logo;
    return p;
}

}  // namespace

TEST(MemberJoinBrandingThumbnail, ScalesTheLongerSideTo160AndAlwaysAnswersPng) {
    struct Case {
        // The longer side is brought down to 160 and the other follows: 640x480 shrinks by 4 to
        // 160x120, and 100x300 gives 100 * 160 / 300 = 53.3, so 53. An image already within 160,
        // such as 120x80, is not enlarged.
        int w, h, expectW, expectH;
    } cases[] = {
        {640, 480, 160, 120}, {100, 300, 53, 160}, {120, 80, 120, 80}, {160, 160, 160, 160}};
    for (const Case& c : cases) {
        const auto thumb = MemberJoinBranding::thumbnail(imageBytes(c.w, c.h));
        ASSERT_TRUE(thumb) << c.w << "x" << c.h;
        EXPECT_TRUE(thumb->startsWith("\x89PNG")) << c.w << "x" << c.h;
        QImage decoded;
        ASSERT_TRUE(decoded.loadFromData(*thumb, "PNG"));
        EXPECT_EQ(decoded.width(), c.expectW) << c.w << "x" << c.h;
        EXPECT_EQ(decoded.height(), c.expectH) << c.w << "x" << c.h;
    }
}

TEST(MemberJoinBrandingThumbnail, NoImageGivesNone) {
    // No logo, empty bytes and bytes that do not decode are treated alike, so a caller needs a
    // single check.
    EXPECT_FALSE(MemberJoinBranding::thumbnail(std::nullopt));
    EXPECT_FALSE(MemberJoinBranding::thumbnail(QByteArray()));
    EXPECT_FALSE(MemberJoinBranding::thumbnail(QByteArray("not an image at all")));
}

TEST(MemberJoinBrandingProjection, ProjectsNestedAndFlatDocuments) {
    // The id is passed with the country code and comes out normalised, matching the storeId inside
    // the document.
    const auto nested = MemberJoinBranding::projectionFromCanonical(
        QStringLiteral("66812345678"), doc(profile("ร้านป้าแดง", "QUJD")));
    ASSERT_TRUE(nested);
    EXPECT_EQ(*nested,
              Json::parse(R"({"storeId":"0812345678","shopName":"ร้านป้าแดง",)"
                          R"("memberLogoBase64":"QUJD","updatedAt":"2026-12-14T10:00:00.000"})"));

    // A document without "profile" is read from its top level; a missing
    // logo is the empty text.
    Json flat = Json::object();
    flat["shopName"] = " ร้านป้าแดง ";
    flat["updatedAt"] = "x";
    const auto fromFlat =
        MemberJoinBranding::projectionFromCanonical(QStringLiteral("0812345678"), flat);
    ASSERT_TRUE(fromFlat);
    // The name is copied with its spaces; trimming is left to the reader. The flat document also
    // has no storeId, which is accepted, while a wrong one is refused in the next test.
    EXPECT_EQ((*fromFlat)["shopName"], " ร้านป้าแดง ");
    EXPECT_EQ((*fromFlat)["memberLogoBase64"], "");
}

TEST(MemberJoinBrandingProjection, RefusesOtherShopsAndOutOfBoundsValues) {
    const QString id = QStringLiteral("0812345678");
    // Takes the document by value, so changing a key leaves the caller's copy alone.
    const auto with = [](Json d, const char* key, Json value) {
        d[key] = std::move(value);
        return d;
    };
    // The outer storeId stays correct and the nested one names another shop, so a check of the
    // outer id alone would let this through.
    Json otherProfile = profile("ร้าน");
    otherProfile["storeId"] = "0899999999";
    const struct {
        const char* what;
        Json document;
        bool projects;
    } cases[] = {
        {"200-character name", doc(profile(std::string(200, 'a'))), true},
        {"201-character name", doc(profile(std::string(201, 'a'))), false},
        {"blank name", doc(profile("   ")), false},
        {"numeric name", doc(with(profile("x"), "shopName", 5)), false},
        {"numeric storeId", with(doc(profile("ร้าน")), "storeId", 812345678), false},
        {"other storeId", with(doc(profile("ร้าน")), "storeId", "0899999999"), false},
        {"other profile storeId", doc(otherProfile), false},
        {"profile not a map", with(doc(profile("ร้าน")), "profile", "x"), false},
        {"no updatedAt", with(doc(profile("ร้าน")), "updatedAt", nullptr), false},
        {"empty updatedAt", with(doc(profile("ร้าน")), "updatedAt", ""), false},
        {"41-character updatedAt", with(doc(profile("ร้าน")), "updatedAt", std::string(41, '1')),
         false},
        {"200000-character logo", doc(profile("ร้าน", std::string(200000, 'A'))), true},
        {"200001-character logo", doc(profile("ร้าน", std::string(200001, 'A'))), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MemberJoinBranding::projectionFromCanonical(id, c.document).has_value(),
                  c.projects)
            << c.what;
    // An id without digits leaves nothing to match the document against, so even a good document
    // is refused.
    EXPECT_FALSE(
        MemberJoinBranding::projectionFromCanonical(QStringLiteral("--"), doc(profile("ร้าน"))));
}
