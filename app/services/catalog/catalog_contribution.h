#pragma once
// A shop's contribution to the central product catalog, and the submission
// document made of it. The operator reviews submissions in the cloud
// collection "centralCatalogSubmissions"; approved data comes back through
// the central catalog. A submission is named by the digest of its content,
// so one submission is one document whichever device writes it.

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

#include "platform/json/json_fwd.h"
#include "platform/time/date_time.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

struct CatalogContribution {
    QString id;
    QString barcode;
    QString name;
    QString category;
    QString unit = QStringLiteral("ชิ้น");
    std::optional<QString> imageUrl;
    QString shopId;
    QString shopName;
    platform::DateTime submittedAt;
    // "shop_edit", "auto_sync" or "bulk_upload".
    QString source = QStringLiteral("shop_edit");

    // The ten keys in field order; imageUrl null when absent.
    platform::Json toJson() const;
    // Missing texts read as empty (unit "ชิ้น", source "shop_edit"); an
    // unreadable time reads as now; a value of the wrong type throws.
    static CatalogContribution fromJson(const platform::Json& map, const platform::DateTime& now);
    bool operator==(const CatalogContribution&) const = default;
};

inline constexpr const char* kCentralSubmissionsCollection = "centralCatalogSubmissions";
inline constexpr int kCentralPhotoDataUrlMax = 400000;
inline constexpr int kCentralPhotoUrlMax = 2048;
inline constexpr qint64 kCentralSubmissionTimeoutMs = 12000;

// The submission of a contribution's JSON map, or none when it may not leave
// the device (the demo shop, a barcode outside "^[0-9A-Za-z._-]{3,64}$", an
// empty name). Texts are trimmed and cut; an unacceptable photo becomes "".
std::optional<platform::Json> centralSubmission(const platform::Json& contribution);
// Lower-case hex SHA-256 of the submission's compact JSON.
QString centralSubmissionId(const platform::Json& submission);
// Whether a photo may go into a submission: a JPEG, PNG or WebP base64 data
// URL of at most 400,000 characters, or an https URL with a host of at most
// 2,048 characters.
bool isAcceptableCentralPhoto(const QString& url);

// Creates the submission's document unless it exists, within 12 s. Fails
// with the device-only or demo refusal, or the cloud's error.
QCoro::Task<void> sendCentralSubmission(platform::EngineContext& ctx, platform::Json submission);

}  // namespace korvanta
