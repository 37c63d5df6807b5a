/*
 * Finds the label-printer profile that a Bluetooth device name stands for, and checks label sizes
 * against it. forName cleans the name and tries it against the fixed table from all(); the profile
 * found then describes itself or validates a size.
 */
#include "app/services/print/sticker/niimbot_model_profile.h"

#include <QRegularExpression>
#include <cmath>

#include "platform/errors/errors.h"

namespace korvanta {

namespace {

QString whole(double mm) { return QString::number(qint64(std::llround(mm))); }

const QRegularExpression& brandPrefix() {
    static const QRegularExpression re(QStringLiteral("^NIIMBOT[ _-]*"));
    return re;
}

// Searched anywhere in the cleaned name, so "B21 Pro" gets no profile although B21 is in the
// table.
const QRegularExpression& variant() {
    static const QRegularExpression re(QStringLiteral("(?:PRO|PLUS|MAX|ULTRA)"));
    return re;
}

}  // namespace

const QList<NiimbotModelProfile>& NiimbotModelProfile::all() {
    // The first entry also serves as the default when NiimbotStickerPrinter::validateSize gets a
    // blank device name.
    static const QList<NiimbotModelProfile> models{
        {QStringLiteral("B21S"), 50, 48},
        {QStringLiteral("B21"), 50, 48},
        {QStringLiteral("B1"), 50, 48},
        {QStringLiteral("B3S"), 72, 72},
    };
    return models;
}

std::optional<NiimbotModelProfile> NiimbotModelProfile::forName(const QString& deviceName) {
    QString text = deviceName.trimmed().toUpper();
    text.remove(brandPrefix());
    if (variant().match(text).hasMatch()) return std::nullopt;
    // "niimbot_b1-123" is cleaned to "B1-123" and matches B1, while "B18" matches nothing because
    // a digit follows.
    for (const NiimbotModelProfile& model : all()) {
        // \z: the end of the text itself, never before a final newline.
        const QRegularExpression re(QStringLiteral("^") + QRegularExpression::escape(model.name) +
                                    QStringLiteral("(?:[ _-]|\\z)"));
        if (re.match(text).hasMatch()) return model;
    }
    return std::nullopt;
}

QString NiimbotModelProfile::description() const {
    return QStringLiteral("NIIMBOT ") + name + QStringLiteral(" · ป้ายในแอป ") +
           whole(kMinLabelWidthMm) + QStringLiteral("–") + whole(maxLabelWidthMm) +
           QStringLiteral(" มม. · หัวพิมพ์ ") + whole(printheadWidthMm) + QStringLiteral(" มม. · ") +
           QString::number(kDpi) + QStringLiteral(" DPI");
}

void NiimbotModelProfile::validateSize(double widthMm, double heightMm) const {
    // NaN and infinity are refused first. The height has no upper limit, it must just be above
    // zero.
    if (std::isfinite(widthMm) && std::isfinite(heightMm) && widthMm >= kMinLabelWidthMm &&
        widthMm <= maxLabelWidthMm && heightMm > 0)
        return;
    throw platform::StateError(
        name + QStringLiteral(" ใช้ขนาดป้ายในแอปกว้าง ") + whole(kMinLabelWidthMm) +
        QStringLiteral("–") + whole(maxLabelWidthMm) + QStringLiteral(" มม. กรุณาตั้งขนาดให้ตรงกับม้วน"));
}

}  // namespace korvanta
