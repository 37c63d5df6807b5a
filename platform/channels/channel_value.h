#pragma once
// A value that crosses a method channel: null, bool, integer, double, text,
// bytes, list or map (text keys, kept in sorted order). Values are
// immutable, so a copy is as good as a deep copy: what crosses a channel can
// never be changed by the other side.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <variant>
#include <vector>

namespace korvanta::platform {

class ChannelValue;
using ChannelList = std::vector<ChannelValue>;
using ChannelMap = std::map<QString, ChannelValue>;

class ChannelValue {
public:
    enum class Type { null, boolean, integer, real, text, bytes, list, map };

    ChannelValue() = default;
    ChannelValue(std::nullptr_t) {}
    ChannelValue(bool v) : data_(v) {}
    ChannelValue(int v) : data_(qint64(v)) {}
    ChannelValue(long v) : data_(qint64(v)) {}
    ChannelValue(qint64 v) : data_(v) {}
    ChannelValue(double v) : data_(v) {}
    ChannelValue(const QString& v) : data_(v) {}
    ChannelValue(const char* v) : data_(QString::fromUtf8(v)) {}
    ChannelValue(const QByteArray& v) : data_(v) {}
    ChannelValue(ChannelList v) : data_(std::make_shared<const ChannelList>(std::move(v))) {}
    ChannelValue(ChannelMap v) : data_(std::make_shared<const ChannelMap>(std::move(v))) {}

    Type type() const { return Type(data_.index()); }
    bool isNull() const { return type() == Type::null; }
    bool isBool() const { return type() == Type::boolean; }
    bool isInt() const { return type() == Type::integer; }
    bool isDouble() const { return type() == Type::real; }
    bool isNumber() const { return isInt() || isDouble(); }
    bool isText() const { return type() == Type::text; }
    bool isBytes() const { return type() == Type::bytes; }
    bool isList() const { return type() == Type::list; }
    bool isMap() const { return type() == Type::map; }

    // Readers answer the fallback for a value of another type; toDouble
    // also reads integers.
    bool toBool(bool fallback = false) const;
    qint64 toInt(qint64 fallback = 0) const;
    double toDouble(double fallback = 0) const;
    QString toText(const QString& fallback = {}) const;
    QByteArray toBytes() const;
    const ChannelList& toList() const;
    const ChannelMap& toMap() const;

    // Map entry by key; null when absent or not a map.
    const ChannelValue& operator[](const QString& key) const;
    bool contains(const QString& key) const;
    // List element; null when out of range or not a list.
    const ChannelValue& at(qsizetype index) const;

    // Deep equality; an integer never equals a double.
    friend bool operator==(const ChannelValue& a, const ChannelValue& b);
    friend bool operator!=(const ChannelValue& a, const ChannelValue& b) { return !(a == b); }

    // A short readable form for logs: {a: 1, b: [x, <3 bytes>]}.
    QString debugText() const;

private:
    std::variant<std::monostate, bool, qint64, double, QString, QByteArray,
                 std::shared_ptr<const ChannelList>, std::shared_ptr<const ChannelMap>>
        data_;
};

}  // namespace korvanta::platform
