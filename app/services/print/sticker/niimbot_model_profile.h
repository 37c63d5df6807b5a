#pragma once
// The label-printer models the system lays labels out for, and the label
// widths each takes.

#include <QList>
#include <QString>
#include <optional>

namespace korvanta {

struct NiimbotModelProfile {
    static constexpr int kDpi = 203;
    static constexpr double kMinLabelWidthMm = 20;

    QString name;
    double maxLabelWidthMm = 0;
    double printheadWidthMm = 0;

    // In the order names are matched.
    static const QList<NiimbotModelProfile>& all();
    // The model a device name names: a leading "NIIMBOT" and its separators
    // are dropped, PRO/PLUS/MAX/ULTRA variants have none, and the model must
    // be followed by a separator or the end (so B21S never reads as B21).
    static std::optional<NiimbotModelProfile> forName(const QString& deviceName);

    // "NIIMBOT B21S · ป้ายในแอป 20–50 มม. · หัวพิมพ์ 48 มม. · 203 DPI"
    QString description() const;
    // Throws StateError with the model's range when the label does not fit.
    void validateSize(double widthMm, double heightMm) const;

    bool operator==(const NiimbotModelProfile&) const = default;
};

}  // namespace korvanta
