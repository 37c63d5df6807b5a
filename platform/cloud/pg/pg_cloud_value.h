#pragma once
// Cloud values in the PostgreSQL server's JSONB, keeping every kind apart:
// - integers as JSON integers; doubles always with a fraction digit in
//   plain decimal ("3.0", "0.000001", never an exponent, which JSONB's
//   numeric would print back without one); non-finite doubles are refused;
// - timestamps {"$time": "YYYY-MM-DDTHH:MM:SS.ffffffZ"} (UTC, fixed width,
//   so the text orders as the time; years 1 to 9999);
// - bytes {"$bytes": "<standard Base64>"};
// - the server-timestamp sentinel {"$serverTime": true};
// - a map key beginning with "$" gets one more "$" in front.
// The server's functions (server/pg) rely on exactly these forms.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "platform/cloud/cloud_value.h"
#include "platform/json/json_fwd.h"

namespace korvanta::platform::pg {

// Throws CloudError invalid-argument for a value that has no stored form.
QByteArray encodeCloudValue(const CloudValue& value);
QByteArray encodeCloudMap(const CloudMap& map);
// A JSON string literal (quotes included).
QByteArray encodeJsonText(const QString& text);

// Throws CloudError data-loss for text that is not a stored form.
CloudValue decodeCloudValue(const QByteArray& jsonText);
CloudMap decodeCloudMap(const QByteArray& jsonText);
// The same for a parsed JSON object.
CloudMap decodeCloudMap(const Json& json);

// A map key or field-path segment as stored, and back.
QString escapeCloudKey(const QString& key);
// Throws CloudError data-loss for a key beginning with a single "$" (a tag).
QString unescapeCloudKey(const QString& stored);

// "YYYY-MM-DDTHH:MM:SS.ffffffZ"; throws CloudError invalid-argument outside years 1..9999.
QString formatCloudTime(const DateTime& at);
// The inverse; throws CloudError data-loss.
DateTime parseCloudTime(const QString& text);

}  // namespace korvanta::platform::pg
