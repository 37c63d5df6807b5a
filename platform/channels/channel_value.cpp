/*
 * Reads, compares and prints the values that cross a channel. Asking for the wrong type does not
 * throw: scalar readers give a fallback, while lists, maps and look-ups give shared empty objects,
 * so look-ups can be chained through missing entries. Each decision rests on type(), which is the
 * variant's index, so the Type names must stay in the order of the variant's alternatives.
 */
#include "platform/channels/channel_value.h"

#include <QStringList>

namespace korvanta::platform {

namespace {
const ChannelValue& nullValue() {
    // Lives until the program ends, so look-ups can return a reference even when they find
    // nothing.
    static const ChannelValue v;
    return v;
}
const ChannelList& emptyList() {
    static const ChannelList l;
    return l;
}
const ChannelMap& emptyMap() {
    static const ChannelMap m;
    return m;
}
}  // namespace

bool ChannelValue::toBool(bool fallback) const {
    return isBool() ? std::get<bool>(data_) : fallback;
}

qint64 ChannelValue::toInt(qint64 fallback) const {
    // A real is not converted: 3.0 gives the fallback, not 3.
    return isInt() ? std::get<qint64>(data_) : fallback;
}

double ChannelValue::toDouble(double fallback) const {
    if (isDouble()) return std::get<double>(data_);
    // Integers beyond 2^53 may be rounded here.
    if (isInt()) return double(std::get<qint64>(data_));
    return fallback;
}

QString ChannelValue::toText(const QString& fallback) const {
    return isText() ? std::get<QString>(data_) : fallback;
}

QByteArray ChannelValue::toBytes() const {
    return isBytes() ? std::get<QByteArray>(data_) : QByteArray();
}

const ChannelList& ChannelValue::toList() const {
    // The reference points into the shared list and stays valid only while this value or a copy
    // still holds it.
    return isList() ? *std::get<std::shared_ptr<const ChannelList>>(data_) : emptyList();
}

const ChannelMap& ChannelValue::toMap() const {
    return isMap() ? *std::get<std::shared_ptr<const ChannelMap>>(data_) : emptyMap();
}

const ChannelValue& ChannelValue::operator[](const QString& key) const {
    const auto& m = toMap();
    auto it = m.find(key);
    return it == m.end() ? nullValue() : it->second;
}

bool ChannelValue::contains(const QString& key) const { return toMap().count(key) > 0; }

const ChannelValue& ChannelValue::at(qsizetype index) const {
    const auto& l = toList();
    // The sign is tested before the cast, since -1 as size_t would be a huge index.
    return index >= 0 && index < qsizetype(l.size()) ? l[size_t(index)] : nullValue();
}

bool operator==(const ChannelValue& a, const ChannelValue& b) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case ChannelValue::Type::null:
            return true;
        // Lists and maps are held by pointer. Comparing data_ would compare addresses, and two
        // equal lists built separately would differ.
        case ChannelValue::Type::list:
            return a.toList() == b.toList();
        case ChannelValue::Type::map:
            return a.toMap() == b.toMap();
        default:
            return a.data_ == b.data_;
    }
}

QString ChannelValue::debugText() const {
    switch (type()) {
        case Type::null:
            return QStringLiteral("null");
        case Type::boolean:
            return toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case Type::integer:
            return QString::number(toInt());
        case Type::real:
            // Six significant digits by default, so 1234567.0 prints as 1.23457e+06.
            return QString::number(toDouble());
        case Type::text:
            // Text is not quoted, so the text "1" and the integer 1 look alike in a log.
            return toText();
        case Type::bytes:
            return QStringLiteral("<%1 bytes>").arg(toBytes().size());
        case Type::list: {
            QStringList parts;
            for (const auto& v : toList()) parts << v.debugText();
            return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
        }
        case Type::map: {
            QStringList parts;
            for (const auto& [k, v] : toMap()) parts << k + QStringLiteral(": ") + v.debugText();
            return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
        }
    }
    return {};
}

}  // namespace korvanta::platform
