/*
 * Builds one support case in the JSON form kept on the device, with the varying fields as
 * parameters and fixed text for the rest.
 */
#pragma once
// A support case as the device stores it, for the store and page tests.

#include <QString>

#include "platform/json/json.h"

namespace korvanta::testing {

// The record does not carry its own key; the caller stores it under one in the device map.
inline platform::Json supportCase(const QString& storeId, const QString& status, bool pending,
                                  const QString& createdAt, const QString& title,
                                  const QString& detail = QStringLiteral("กดพิมพ์แล้วเงียบ")) {
    using platform::jsonText;
    platform::Json r = platform::Json::object();
    r["storeId"] = jsonText(storeId);
    r["storeName"] = "ร้านทดสอบ";
    r["title"] = jsonText(title);
    r["detail"] = jsonText(detail);
    r["category"] = "printer";
    r["contact"] = "";
    r["platform"] = "Linux";
    r["version"] = "v1.1.3";
    r["status"] = jsonText(status);
    r["adminReply"] = "";
    r["history"] = platform::Json::array();
    r["createdAt"] = jsonText(createdAt);
    // Both times start equal, as for a case that nobody has changed since it was made.
    r["updatedAt"] = jsonText(createdAt);
    r["pending"] = pending;
    return r;
}

}  // namespace korvanta::testing
