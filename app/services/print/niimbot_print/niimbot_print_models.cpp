/*
 * Converts the plug-in's records to the forms the native side reads, and reads device records back
 * from JSON. Device records travel both ways, while sizes, rectangles, layouts and image elements
 * are only written. Which number helper a field goes through is part of the wire format: sizes,
 * rectangles and thresholds keep their decimal point, but a whole connection state is written as
 * an integer. The enum texts are wire values too, so renaming an enumerator must not change its
 * string.
 */
#include "app/services/print/niimbot_print/niimbot_print_models.h"

#include <cmath>

#include "platform/json/json.h"

namespace korvanta {

using platform::FormatError;
using platform::Json;

namespace {

// Absent text becomes an explicit null and not a missing key, so a device object has the same keys
// whatever is known about it.
Json optionalText(const std::optional<QString>& v) {
    return v ? platform::jsonText(*v) : Json(nullptr);
}

// A whole number stays an integer on the wire, as the native side sent it.
Json optionalNumber(const std::optional<double>& v) {
    if (!v) return nullptr;
    // JSON has no NaN or infinity, so such a value is written as null, just like an absent one.
    if (!std::isfinite(*v)) return nullptr;
    // 2.0 goes out as 2, while 2.5 stays 2.5. The bound lies below 2^53 (about 9.007e15), so each
    // whole double under it is exact and the cast to qint64 cannot overflow.
    if (std::trunc(*v) == *v && std::fabs(*v) < 9.0e15) return Json(qint64(*v));
    return Json(*v);
}

std::optional<QString> readText(const Json& map, const char* key) {
    const Json* v = platform::json::field(map, key);
    if (!v) return std::nullopt;
    // A missing key is a normal answer; only a value of the wrong kind throws, with the key named
    // in the message.
    if (!v->is_string())
        throw FormatError(QStringLiteral("BlueDeviceInfoModel: ") + QLatin1String(key) +
                          QStringLiteral(" must be text"));
    return platform::qstr(v->get<std::string>());
}

std::optional<double> readNumber(const Json& map, const char* key) {
    const Json* v = platform::json::field(map, key);
    if (!v) return std::nullopt;
    // Integers and reals both pass, so 2 and 2.0 read back as the same double. This is what lets
    // optionalNumber drop the point.
    if (!v->is_number())
        throw FormatError(QStringLiteral("BlueDeviceInfoModel: ") + QLatin1String(key) +
                          QStringLiteral(" must be a number"));
    return v->get<double>();
}

// Reals always carry a point on the wire (127 → 127.0).
Json real(double v) { return platform::jsonDouble(v); }

}  // namespace

Json BlueDeviceInfoModel::toJson() const {
    Json j = Json::object();
    j["deviceName"] = optionalText(deviceName);
    j["deviceHardwareAddress"] = optionalText(deviceHardwareAddress);
    j["connectionState"] = optionalNumber(connectionState);
    return j;
}

QString BlueDeviceInfoModel::toJsonText() const { return platform::jsonDump(toJson()); }

BlueDeviceInfoModel BlueDeviceInfoModel::fromJson(const Json& map) {
    if (!map.is_object()) throw FormatError(QStringLiteral("BlueDeviceInfoModel: not a map"));
    // The initialisers follow the order in which the fields are declared. Name and address have
    // the same type, so swapping them would still compile.
    return BlueDeviceInfoModel{readText(map, "deviceName"), readText(map, "deviceHardwareAddress"),
                               readNumber(map, "connectionState")};
}

BlueDeviceInfoModel BlueDeviceInfoModel::fromJsonText(const QString& text) {
    return fromJson(platform::jsonParse(text));
}

Json NiimbotLabelSize::toJson() const {
    Json j = Json::object();
    j["width"] = real(width);
    j["height"] = real(height);
    return j;
}

QString toString(NiimbotLabelOrientation v) {
    return v == NiimbotLabelOrientation::landscape ? QStringLiteral("landscape")
                                                   : QStringLiteral("portrait");
}

QString toString(NiimbotLabelAlignment v) {
    switch (v) {
        case NiimbotLabelAlignment::start:
            return QStringLiteral("start");
        case NiimbotLabelAlignment::center:
            return QStringLiteral("center");
        case NiimbotLabelAlignment::end:
            return QStringLiteral("end");
    }
    // Reached only for a value outside the enumerators, for example from a cast; it falls back to
    // the layout's default alignment.
    return QStringLiteral("center");
}

int degreesOf(NiimbotRotation v) {
    switch (v) {
        case NiimbotRotation::degree0:
            return 0;
        case NiimbotRotation::degree90:
            return 90;
        case NiimbotRotation::degree180:
            return 180;
        case NiimbotRotation::degree270:
            return 270;
    }
    return 0;
}

// The size is flattened: width and height sit beside the other keys, not in a nested map.
platform::ChannelMap NiimbotLabelLayout::toMap() const {
    return platform::ChannelMap{
        {QStringLiteral("width"), size.width},
        {QStringLiteral("height"), size.height},
        {QStringLiteral("orientation"), toString(orientation)},
        {QStringLiteral("horizontalAlignment"), toString(horizontalAlignment)},
        {QStringLiteral("verticalAlignment"), toString(verticalAlignment)},
        {QStringLiteral("padding"), padding},
    };
}

Json NiimbotRect::toJson() const {
    Json j = Json::object();
    j["x"] = real(x);
    j["y"] = real(y);
    j["width"] = real(width);
    j["height"] = real(height);
    return j;
}

QString NiimbotImageElement::toJsonText() const {
    Json j = Json::object();
    j["type"] = "image";
    j["frame"] = frame_.toJson();
    // JSON cannot carry raw bytes, hence base64, which turns every 3 bytes into 4 characters.
    j["imageData"] = imageData.toBase64().toStdString();
    j["rotation"] = degreesOf(rotation);
    j["processingType"] = processingType;
    j["threshold"] = real(threshold);
    return platform::jsonDump(j);
}

QString toString(NiimbotPrintErrorCode v) {
    switch (v) {
        case NiimbotPrintErrorCode::emptyElements:
            return QStringLiteral("emptyElements");
        case NiimbotPrintErrorCode::invalidDimensions:
            return QStringLiteral("invalidDimensions");
        case NiimbotPrintErrorCode::elementOutOfBounds:
            return QStringLiteral("elementOutOfBounds");
    }
    return QStringLiteral("invalidDimensions");
}

QString NiimbotPrintException::toString() const {
    // The namespace must be spelled out, because the member toString hides the free overloads.
    // With index 2 the result starts "NiimbotPrintException(elementOutOfBounds, element 2): ".
    QString text = QStringLiteral("NiimbotPrintException(") + korvanta::toString(code_);
    if (elementIndex_) text += QStringLiteral(", element ") + QString::number(*elementIndex_);
    return text + QStringLiteral("): ") + message_;
}

}  // namespace korvanta
