#pragma once
// What the label-printer plug-in and its native side exchange: the device
// record, the label layout and the printable elements, and the plug-in's
// own validation error. Texts here stay English; the sticker printer shows
// Thai ones.

#include <QByteArray>
#include <QString>
#include <optional>

#include "platform/channels/channel_value.h"
#include "platform/errors/errors.h"
#include "platform/json/json_fwd.h"

namespace korvanta {

// A Bluetooth device as the native side describes it.
struct BlueDeviceInfoModel {
    std::optional<QString> deviceName;
    std::optional<QString> deviceHardwareAddress;
    std::optional<double> connectionState;

    // Keys in the channel's order; an absent value is written as null.
    platform::Json toJson() const;
    QString toJsonText() const;
    // A present value of another kind throws FormatError.
    static BlueDeviceInfoModel fromJson(const platform::Json& map);
    static BlueDeviceInfoModel fromJsonText(const QString& text);

    bool operator==(const BlueDeviceInfoModel&) const = default;
};

struct NiimbotLabelSize {
    double width = 0;   // mm
    double height = 0;  // mm

    platform::Json toJson() const;
};

enum class NiimbotLabelOrientation { portrait, landscape };
enum class NiimbotLabelAlignment { start, center, end };
enum class NiimbotRotation { degree0, degree90, degree180, degree270 };

QString toString(NiimbotLabelOrientation v);
QString toString(NiimbotLabelAlignment v);
int degreesOf(NiimbotRotation v);

struct NiimbotLabelLayout {
    NiimbotLabelSize size;
    NiimbotLabelOrientation orientation = NiimbotLabelOrientation::portrait;
    NiimbotLabelAlignment horizontalAlignment = NiimbotLabelAlignment::center;
    NiimbotLabelAlignment verticalAlignment = NiimbotLabelAlignment::center;
    double padding = 0;  // mm

    platform::ChannelMap toMap() const;
};

struct NiimbotRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    platform::Json toJson() const;
};

class NiimbotPrintElement {
public:
    virtual ~NiimbotPrintElement() = default;
    virtual const NiimbotRect& frame() const = 0;
    // The element as the native side reads it.
    virtual QString toJsonText() const = 0;
};

class NiimbotImageElement final : public NiimbotPrintElement {
public:
    NiimbotImageElement(QByteArray png, NiimbotRect frame,
                        NiimbotRotation rotation = NiimbotRotation::degree0, int processingType = 1,
                        double threshold = 127)
        : imageData(std::move(png)),
          frame_(frame),
          rotation(rotation),
          processingType(processingType),
          threshold(threshold) {}

    const NiimbotRect& frame() const override { return frame_; }
    // {"type":"image","frame":{…},"imageData":base64,"rotation":degrees,
    //  "processingType":n,"threshold":real}; reals always carry a point.
    QString toJsonText() const override;

    QByteArray imageData;  // PNG

private:
    NiimbotRect frame_;

public:
    NiimbotRotation rotation;
    int processingType;
    double threshold;
};

enum class NiimbotPrintErrorCode { emptyElements, invalidDimensions, elementOutOfBounds };
QString toString(NiimbotPrintErrorCode v);

class NiimbotPrintException : public platform::Error {
public:
    NiimbotPrintException(NiimbotPrintErrorCode code, QString message,
                          std::optional<int> elementIndex = std::nullopt)
        : Error(std::move(message)), code_(code), elementIndex_(elementIndex) {}
    NiimbotPrintErrorCode code() const noexcept { return code_; }
    std::optional<int> elementIndex() const noexcept { return elementIndex_; }
    // "NiimbotPrintException(<code>[, element <i>]): <message>"
    QString toString() const override;

private:
    NiimbotPrintErrorCode code_;
    std::optional<int> elementIndex_;
};

}  // namespace korvanta
