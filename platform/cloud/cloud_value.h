#pragma once
// Values of the cloud document database. A document is a CloudMap of
// CloudValues. Integers and doubles stay apart (3 and 3.0 are different
// kinds, though they compare equal), a timestamp is its own kind, and the
// server-timestamp sentinel only exists in writes: the server replaces it by
// the commit time.
//
// JSON form (the records' toJson() is the document body):
// - JSON integers become integers, JSON reals become doubles, and back;
// - a timestamp becomes ISO-8601 UTC text with milliseconds and "Z"
//   ("2026-12-14T03:00:00.000Z", three more digits when the microseconds are
//   not zero); text never turns back into a timestamp;
// - bytes become standard Base64 text with padding;
// - a server-timestamp sentinel not yet resolved (a pending local write)
//   and a double that is not finite become null.
// GCC 12 cannot compile a braced list inside a co_await expression
// ("array used as initializer"): build the map in a statement of its own,
// then `co_await doc.set(std::move(map))`.
//
// Maps keep their keys in insertion order; a merge keeps the position of
// keys that were already there and appends new ones.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <compare>
#include <concepts>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "platform/json/json_fwd.h"
#include "platform/time/date_time.h"

namespace korvanta::platform {

class CloudValue;
class CloudMap;
using CloudList = std::vector<CloudValue>;

enum class CloudValueType {
    Null,
    Boolean,
    Integer,
    Double,
    Timestamp,
    Text,
    Bytes,
    List,
    Map,
    ServerTimestamp,
};

class CloudValue {
public:
    CloudValue() = default;  // null
    CloudValue(std::nullptr_t) {}
    CloudValue(bool b) : v_(b) {}
    template <std::integral I>
    requires(!std::same_as<I, bool>) CloudValue(I i) : v_(qint64(i)) {}
    CloudValue(double d) : v_(d) {}
    CloudValue(const QString& s) : v_(s) {}
    CloudValue(const char* utf8) : v_(QString::fromUtf8(utf8)) {}
    CloudValue(CloudList list);
    CloudValue(CloudMap map);

    static CloudValue timestamp(const DateTime& at);
    static CloudValue bytes(const QByteArray& data);
    // Replaced by the commit time on the server.
    static CloudValue serverTimestamp();

    // Containers nested deeper than kJsonMaxDepth are refused with
    // invalid-argument, both ways: the conversions recurse.
    static CloudValue fromJson(const Json& json);
    Json toJson() const;

    CloudValueType type() const;
    bool isNull() const { return type() == CloudValueType::Null; }
    bool isBool() const { return type() == CloudValueType::Boolean; }
    bool isInteger() const { return type() == CloudValueType::Integer; }
    bool isDouble() const { return type() == CloudValueType::Double; }
    bool isNumber() const { return isInteger() || isDouble(); }
    bool isText() const { return type() == CloudValueType::Text; }
    bool isBytes() const { return type() == CloudValueType::Bytes; }
    bool isTimestamp() const { return type() == CloudValueType::Timestamp; }
    bool isList() const { return type() == CloudValueType::List; }
    bool isMap() const { return type() == CloudValueType::Map; }
    bool isServerTimestamp() const { return type() == CloudValueType::ServerTimestamp; }

    // Readers answer the default of their kind for a value of another kind.
    bool toBool() const;
    qint64 toInteger() const;  // doubles are not converted
    double toDouble() const;   // integers are converted
    QString toText() const;
    QByteArray toBytes() const;
    DateTime toTimestamp() const;  // UTC
    const CloudList& toList() const;
    const CloudMap& toMap() const;
    // Writable access; turns the value into an empty list or map when it is
    // of another kind. Copies shared data first.
    CloudList& list();
    CloudMap& map();

    // Same kind and value: 3 and 3.0 differ here (queries compare numbers
    // by value, see compare()).
    bool operator==(const CloudValue& other) const;
    // The query order: null < booleans < numbers < timestamps < texts (UTF-8
    // byte order) < bytes < lists < maps.
    std::strong_ordering compare(const CloudValue& other) const;

    static const char* typeName(CloudValueType type);

private:
    friend class CloudMap;
    // depth: how deep a container here would nest, the outermost being 1.
    static CloudValue fromJsonAt(const Json& json, int depth);
    Json toJsonAt(int depth) const;

    struct ServerTimestampTag {};
    struct Stamp {
        qint64 us;
    };
    std::variant<std::monostate, bool, qint64, double, Stamp, QString, QByteArray,
                 std::shared_ptr<CloudList>, std::shared_ptr<CloudMap>, ServerTimestampTag>
        v_;
};

// One key and value of a braced CloudMap. Plain constructor arguments (no
// forwarding templates) keep {"key", value} usable inside coroutines, where
// GCC cannot hold a string literal bound to an array reference.
struct CloudField {
    CloudField(QString k, CloudValue v) : key(std::move(k)), value(std::move(v)) {}
    QString key;
    CloudValue value;
};

// A document body or a nested map: text keys in insertion order. Copies
// share the entries until one of them changes (a copy is a reference count),
// so a map can be handed to the server, the cache and the pending queue at
// once. Shared entries are never written: the key index of a larger map is
// kept up to date by every change, so readers on different threads of one
// shared map do not race.
class CloudMap {
public:
    using Entry = std::pair<QString, CloudValue>;
    using const_iterator = std::vector<Entry>::const_iterator;

    CloudMap() = default;
    CloudMap(std::initializer_list<CloudField> fields);

    // A JSON object; anything else is refused with invalid-argument.
    static CloudMap fromJson(const Json& json);
    Json toJson() const;

    qsizetype size() const { return d_ ? qsizetype(d_->entries.size()) : 0; }
    bool isEmpty() const { return size() == 0; }
    bool contains(const QString& key) const { return indexOf(key) >= 0; }
    // nullptr when absent.
    const CloudValue* find(const QString& key) const;
    CloudValue* find(const QString& key);
    // The value, or null when absent.
    const CloudValue& value(const QString& key) const;
    // Replaces in place or appends.
    void set(const QString& key, CloudValue value);
    bool remove(const QString& key);
    const QString& keyAt(qsizetype i) const { return d_->entries[size_t(i)].first; }
    const CloudValue& valueAt(qsizetype i) const { return d_->entries[size_t(i)].second; }
    const_iterator begin() const { return entries().begin(); }
    const_iterator end() const { return entries().end(); }

    // The value at a dotted field path ("a.b"), or nullptr.
    const CloudValue* findPath(const QString& dottedPath) const;

    // Nested maps are merged key by key; lists and other values replace.
    void mergeFrom(const CloudMap& other);

    // Key order does not matter for equality.
    bool operator==(const CloudMap& other) const;

private:
    friend class CloudValue;
    static CloudMap fromJsonAt(const Json& json, int depth);
    Json toJsonAt(int depth) const;

    struct Data {
        std::vector<Entry> entries;
        // Every key, for larger maps only (maps keyed by product id can be big).
        QHash<QString, qsizetype> index;
    };
    const std::vector<Entry>& entries() const;
    // The entries of this map alone, copied first when shared.
    Data& detach();
    qsizetype indexOf(const QString& key) const;
    static void rebuildIndex(Data& d);
    std::shared_ptr<Data> d_;  // null when empty
};

// Code-point order of two texts, the same as the byte order of their UTF-8.
std::strong_ordering compareUtf8Order(const QString& a, const QString& b);

// The stored size of a document as the server counts it: its path, every
// key and value. Writes of a document above kCloudMaxDocumentBytes are refused.
inline constexpr qint64 kCloudMaxDocumentBytes = 1048576;
qint64 cloudDocumentSize(const QString& documentPath, const CloudMap& data);

}  // namespace korvanta::platform
