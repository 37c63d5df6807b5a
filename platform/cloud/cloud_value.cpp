/*
 * Implements the variant-backed value, the insertion-ordered map and the text order and size
 * helpers beside them. Lists and maps sit behind shared pointers: readers hand out references to
 * the shared data, while writers go through list(), map() or detach(), which copy it first when
 * another holder exists. Conversions to and from JSON pass a depth through values and maps alike,
 * so mixed nesting is counted as one chain. Equality keeps the kinds apart, whereas compare()
 * first ranks the kinds and then orders values within a rank.
 */
#include "platform/cloud/cloud_value.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/cloud/cloud_error.h"
#include "platform/json/json.h"

namespace korvanta::platform {

namespace {

// These shared constants let readers return a reference even when the value is of another kind or
// the key is absent.
const CloudList& emptyList() {
    static const CloudList list;
    return list;
}

const CloudMap& emptyMap() {
    static const CloudMap map;
    return map;
}

const CloudValue& nullValue() {
    static const CloudValue v;
    return v;
}

// Depth counts containers only, the outermost being 1, so a scalar inside the deepest permitted
// list or map still passes.
void requireDepth(int depth) {
    if (depth > kJsonMaxDepth)
        throw CloudError(CloudErrorCode::InvalidArgument,
                         QStringLiteral("A value nests deeper than %1 levels").arg(kJsonMaxDepth));
}

// Rank of the kind in the query order.
int rank(CloudValueType t) {
    // Kinds that share a rank are told apart, or treated as equal, by compare(): integers and
    // doubles mix by value, and both timestamp kinds sit together.
    switch (t) {
        case CloudValueType::Null:
            return 0;
        case CloudValueType::Boolean:
            return 1;
        case CloudValueType::Integer:
        case CloudValueType::Double:
            return 2;
        case CloudValueType::Timestamp:
            return 3;
        case CloudValueType::ServerTimestamp:
            return 3;
        case CloudValueType::Text:
            return 4;
        case CloudValueType::Bytes:
            return 5;
        case CloudValueType::List:
            return 6;
        case CloudValueType::Map:
            return 7;
    }
    return 0;
}

// Two integers are compared directly; a mixed pair goes through long double. Integer
// 9007199254740993 thus sorts after double 9007199254740992.0, while converting it to double would
// make the two look equal.
std::strong_ordering compareNumbers(const CloudValue& a, const CloudValue& b) {
    if (a.isInteger() && b.isInteger()) return a.toInteger() <=> b.toInteger();
    // long double holds every 64-bit integer exactly on this platform.
    const long double x = a.isInteger() ? (long double)a.toInteger() : (long double)a.toDouble();
    const long double y = b.isInteger() ? (long double)b.toInteger() : (long double)b.toDouble();
    const bool xn = std::isnan(x), yn = std::isnan(y);
    if (xn || yn) {
        // NaN sorts before every other number.
        if (xn && yn) return std::strong_ordering::equal;
        return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    if (x < y) return std::strong_ordering::less;
    if (x > y) return std::strong_ordering::greater;
    // Reached by 3 against 3.0 and by 0.0 against -0.0, which therefore tie in the query order.
    return std::strong_ordering::equal;
}

// Sorts positions instead of entries, because the entries may be shared with other maps and their
// insertion order must stay.
std::vector<qsizetype> sortedKeyOrder(const CloudMap& m) {
    std::vector<qsizetype> order(size_t(m.size()));
    for (qsizetype i = 0; i < m.size(); ++i) order[size_t(i)] = i;
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        return compareUtf8Order(m.keyAt(a), m.keyAt(b)) < 0;
    });
    return order;
}

// Returns the UTF-8 length plus one byte per text. "a€" counts 1 + 3 + 1 = 5.
qint64 textSize(const QString& s) {
    // Exact UTF-8 length without encoding: one unit per code unit class.
    qint64 n = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t u = s.at(i).unicode();
        if (u < 0x80)
            n += 1;
        else if (u < 0x800)
            n += 2;
        else if (QChar::isHighSurrogate(u) && i + 1 < s.size() &&
                 QChar::isLowSurrogate(s.at(i + 1).unicode())) {
            // A surrogate pair is one code point of four bytes, so the low half is skipped here. A
            // surrogate without its partner falls to the last branch and counts three.
            n += 4;
            ++i;
        } else
            n += 3;
    }
    return n + 1;
}

qint64 valueSize(const CloudValue& v);

// Adds no overhead for the map itself: {"a": true} is 2 for the key and 1 for the value, so 3, and
// an empty map is 0.
qint64 mapSize(const CloudMap& m) {
    qint64 n = 0;
    for (const auto& [k, v] : m) n += textSize(k) + valueSize(v);
    return n;
}

// The sentinel counts the same 8 bytes as a timestamp, so a document's size does not change when
// the server fills in the commit time.
qint64 valueSize(const CloudValue& v) {
    switch (v.type()) {
        case CloudValueType::Null:
        case CloudValueType::Boolean:
            return 1;
        case CloudValueType::Integer:
        case CloudValueType::Double:
        case CloudValueType::Timestamp:
        case CloudValueType::ServerTimestamp:
            return 8;
        case CloudValueType::Text:
            return textSize(v.toText());
        case CloudValueType::Bytes:
            return v.toBytes().size();
        case CloudValueType::List: {
            qint64 n = 0;
            for (const auto& e : v.toList()) n += valueSize(e);
            return n;
        }
        case CloudValueType::Map:
            return mapSize(v.toMap());
    }
    return 0;
}

}  // namespace

// ---- CloudValue --------------------------------------------------------------

CloudValue::CloudValue(CloudList list) : v_(std::make_shared<CloudList>(std::move(list))) {}
// Holding the container by shared pointer makes copying a value cheap however large the map is,
// and lets the header name CloudMap in the variant before that class is complete.
CloudValue::CloudValue(CloudMap map) : v_(std::make_shared<CloudMap>(std::move(map))) {}

// Only the microseconds are kept; toTimestamp() gives them back as UTC, whatever zone the given
// time was expressed in.
CloudValue CloudValue::timestamp(const DateTime& at) {
    CloudValue v;
    v.v_ = Stamp{at.micros()};
    return v;
}

CloudValue CloudValue::bytes(const QByteArray& data) {
    CloudValue v;
    v.v_ = data;
    return v;
}

CloudValue CloudValue::serverTimestamp() {
    CloudValue v;
    v.v_ = ServerTimestampTag{};
    return v;
}

// The numbers are positions in the variant declared in the header. Moving or inserting an
// alternative there without changing this switch would make values report the wrong kind.
CloudValueType CloudValue::type() const {
    switch (v_.index()) {
        case 0:
            return CloudValueType::Null;
        case 1:
            return CloudValueType::Boolean;
        case 2:
            return CloudValueType::Integer;
        case 3:
            return CloudValueType::Double;
        case 4:
            return CloudValueType::Timestamp;
        case 5:
            return CloudValueType::Text;
        case 6:
            return CloudValueType::Bytes;
        case 7:
            return CloudValueType::List;
        case 8:
            return CloudValueType::Map;
        default:
            return CloudValueType::ServerTimestamp;
    }
}

const char* CloudValue::typeName(CloudValueType type) {
    switch (type) {
        case CloudValueType::Null:
            return "null";
        case CloudValueType::Boolean:
            return "boolean";
        case CloudValueType::Integer:
            return "integer";
        case CloudValueType::Double:
            return "double";
        case CloudValueType::Timestamp:
            return "timestamp";
        case CloudValueType::Text:
            return "text";
        case CloudValueType::Bytes:
            return "bytes";
        case CloudValueType::List:
            return "list";
        case CloudValueType::Map:
            return "map";
        case CloudValueType::ServerTimestamp:
            return "server timestamp";
    }
    return "?";
}

bool CloudValue::toBool() const {
    const bool* b = std::get_if<bool>(&v_);
    return b && *b;
}

qint64 CloudValue::toInteger() const {
    const qint64* i = std::get_if<qint64>(&v_);
    return i ? *i : 0;
}

// The integer fallback rounds beyond 2^53, which is why compareNumbers does not use it for
// integers.
double CloudValue::toDouble() const {
    if (const double* d = std::get_if<double>(&v_)) return *d;
    if (const qint64* i = std::get_if<qint64>(&v_)) return double(*i);
    return 0.0;
}

QString CloudValue::toText() const {
    const QString* s = std::get_if<QString>(&v_);
    return s ? *s : QString();
}

QByteArray CloudValue::toBytes() const {
    const QByteArray* b = std::get_if<QByteArray>(&v_);
    return b ? *b : QByteArray();
}

// A value of another kind answers the time at 0 microseconds, so callers who must tell the two
// apart have to check isTimestamp() first.
DateTime CloudValue::toTimestamp() const {
    const Stamp* s = std::get_if<Stamp>(&v_);
    return DateTime::fromMicros(s ? s->us : 0, true);
}

// The reference points into the shared list, or to the static empty one. It must not outlive the
// last value holding that list.
const CloudList& CloudValue::toList() const {
    const auto* p = std::get_if<std::shared_ptr<CloudList>>(&v_);
    return p ? **p : emptyList();
}

const CloudMap& CloudValue::toMap() const {
    const auto* p = std::get_if<std::shared_ptr<CloudMap>>(&v_);
    return p ? **p : emptyMap();
}

// Only this level is copied when shared; nested containers stay shared until they are written
// through their own list() or map(). Finish with the returned reference before copying this value:
// a copy made later shares the list, so a write through the old reference would show in both.
CloudList& CloudValue::list() {
    auto* p = std::get_if<std::shared_ptr<CloudList>>(&v_);
    if (!p) {
        v_ = std::make_shared<CloudList>();
        p = std::get_if<std::shared_ptr<CloudList>>(&v_);
    } else if (p->use_count() > 1) {
        *p = std::make_shared<CloudList>(**p);
    }
    return **p;
}

// Follows the same copy-before-write steps as list(). The copied CloudMap still shares its entries
// at first, and its own detach() separates them on the first change.
CloudMap& CloudValue::map() {
    auto* p = std::get_if<std::shared_ptr<CloudMap>>(&v_);
    if (!p) {
        v_ = std::make_shared<CloudMap>();
        p = std::get_if<std::shared_ptr<CloudMap>>(&v_);
    } else if (p->use_count() > 1) {
        *p = std::make_shared<CloudMap>(**p);
    }
    return **p;
}

// Stricter than compare(): a difference in kind decides at once, so integer 3 and double 3.0 are
// unequal here although they tie in the query order.
bool CloudValue::operator==(const CloudValue& o) const {
    const CloudValueType a = type();
    if (a != o.type()) return false;
    switch (a) {
        case CloudValueType::Null:
        case CloudValueType::ServerTimestamp:
            return true;
        case CloudValueType::Boolean:
            return toBool() == o.toBool();
        case CloudValueType::Integer:
            return toInteger() == o.toInteger();
        case CloudValueType::Double: {
            const double x = toDouble(), y = o.toDouble();
            // NaN counts as equal to NaN, unlike in plain C++; otherwise a document holding one
            // would not equal its own decoded copy.
            return x == y || (std::isnan(x) && std::isnan(y));
        }
        case CloudValueType::Timestamp:
            return toTimestamp().micros() == o.toTimestamp().micros();
        case CloudValueType::Text:
            return toText() == o.toText();
        case CloudValueType::Bytes:
            return toBytes() == o.toBytes();
        case CloudValueType::List:
            return toList() == o.toList();
        case CloudValueType::Map:
            return toMap() == o.toMap();
    }
    return false;
}

std::strong_ordering CloudValue::compare(const CloudValue& o) const {
    const CloudValueType a = type(), b = o.type();
    // From here on both values have the same rank, though not necessarily the same kind.
    if (const auto r = rank(a) <=> rank(b); r != 0) return r;
    switch (a) {
        case CloudValueType::Null:
            return std::strong_ordering::equal;
        case CloudValueType::Boolean:
            return toBool() <=> o.toBool();
        case CloudValueType::Integer:
        case CloudValueType::Double:
            return compareNumbers(*this, o);
        case CloudValueType::Timestamp:
        case CloudValueType::ServerTimestamp:
            // An unresolved sentinel sorts after every real timestamp. Two sentinels both read as
            // 0 microseconds below and so compare equal.
            if (a != b)
                return a == CloudValueType::Timestamp ? std::strong_ordering::less
                                                      : std::strong_ordering::greater;
            return toTimestamp().micros() <=> o.toTimestamp().micros();
        case CloudValueType::Text:
            return compareUtf8Order(toText(), o.toText());
        case CloudValueType::Bytes: {
            // memcmp compares unsigned bytes over the common length, so 7F sorts before 80; when
            // that part matches, the shorter array comes first.
            const QByteArray x = toBytes(), y = o.toBytes();
            const int c =
                std::memcmp(x.constData(), y.constData(), size_t(qMin(x.size(), y.size())));
            if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
            return x.size() <=> y.size();
        }
        case CloudValueType::List: {
            const CloudList &x = toList(), &y = o.toList();
            // The first differing element decides, and a list that is a prefix of the other sorts
            // first: [1] < [1, 0] < [2].
            for (size_t i = 0; i < x.size() && i < y.size(); ++i)
                if (const auto r = x[i].compare(y[i]); r != 0) return r;
            return x.size() <=> y.size();
        }
        case CloudValueType::Map: {
            const CloudMap &x = toMap(), &y = o.toMap();
            // Both key lists are sorted so that insertion order cannot affect the result. At each
            // position the key is compared before its value: {"a": 2} sorts before {"b": 1}, and
            // {"a": 1} before {"a": 1, "b": 0}.
            const auto ox = sortedKeyOrder(x), oy = sortedKeyOrder(y);
            for (size_t i = 0; i < ox.size() && i < oy.size(); ++i) {
                if (const auto r = compareUtf8Order(x.keyAt(ox[i]), y.keyAt(oy[i])); r != 0)
                    return r;
                if (const auto r = x.valueAt(ox[i]).compare(y.valueAt(oy[i])); r != 0) return r;
            }
            return ox.size() <=> oy.size();
        }
    }
    return std::strong_ordering::equal;
}

CloudValue CloudValue::fromJson(const Json& j) { return fromJsonAt(j, 1); }

// depth is the level this value would have as a container; scalars ignore it.
CloudValue CloudValue::fromJsonAt(const Json& j, int depth) {
    switch (j.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return CloudValue();
        case Json::value_t::boolean:
            return CloudValue(j.get<bool>());
        case Json::value_t::number_integer:
            return CloudValue(j.get<qint64>());
        case Json::value_t::number_unsigned: {
            const auto u = j.get<quint64>();
            // Unsigned numbers up to the qint64 maximum stay integers. Larger ones become the
            // nearest double, so 18446744073709551615 turns into 2^64 instead of wrapping to a
            // negative number.
            if (u <= quint64(std::numeric_limits<qint64>::max())) return CloudValue(qint64(u));
            return CloudValue(double(u));
        }
        case Json::value_t::number_float:
            return CloudValue(j.get<double>());
        case Json::value_t::string:
            return CloudValue(qstr(j.get_ref<const std::string&>()));
        case Json::value_t::binary: {
            const auto& b = j.get_binary();
            return bytes(QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size())));
        }
        case Json::value_t::array: {
            // Checked before descending, so that input nested too deep is refused before it can
            // exhaust the stack.
            requireDepth(depth);
            CloudList list;
            list.reserve(j.size());
            for (const auto& e : j) list.push_back(fromJsonAt(e, depth + 1));
            return CloudValue(std::move(list));
        }
        case Json::value_t::object:
            // Passes depth unchanged because the map is the container at this level and makes the
            // check itself.
            return CloudValue(CloudMap::fromJsonAt(j, depth));
    }
    return CloudValue();
}

Json CloudValue::toJson() const { return toJsonAt(1); }

// Mirrors fromJsonAt in how it counts depth, but not every kind survives the round trip:
// timestamps and bytes come out as text and are read back as text.
Json CloudValue::toJsonAt(int depth) const {
    switch (type()) {
        case CloudValueType::Null:
        case CloudValueType::ServerTimestamp:
            return Json();
        case CloudValueType::Boolean:
            return Json(toBool());
        case CloudValueType::Integer:
            return Json(std::int64_t(toInteger()));
        case CloudValueType::Double: {
            const double d = toDouble();
            return std::isfinite(d) ? Json(d) : Json();
        }
        case CloudValueType::Timestamp:
            return jsonText(toTimestamp().toIso());
        case CloudValueType::Text:
            return jsonText(toText());
        case CloudValueType::Bytes:
            return Json(toBytes().toBase64().toStdString());
        case CloudValueType::List: {
            requireDepth(depth);
            Json a = Json::array();
            for (const auto& e : toList()) a.push_back(e.toJsonAt(depth + 1));
            return a;
        }
        case CloudValueType::Map:
            return toMap().toJsonAt(depth);
    }
    return Json();
}

// ---- CloudMap ----------------------------------------------------------------

static constexpr qsizetype kIndexFrom = 16;

// Going through set() settles repeated keys: a=1, b=2, a=3 gives a=3, b=2, with the first position
// and the last value.
CloudMap::CloudMap(std::initializer_list<CloudField> fields) {
    for (const auto& f : fields) set(f.key, f.value);
}

CloudMap CloudMap::fromJson(const Json& j) { return fromJsonAt(j, 1); }

CloudMap CloudMap::fromJsonAt(const Json& j, int depth) {
    if (!j.is_object())
        throw CloudError(
            CloudErrorCode::InvalidArgument,
            QStringLiteral("A document must be a map, not %1").arg(QLatin1String(jsonTypeName(j))));
    requireDepth(depth);
    CloudMap m;
    if (j.empty()) return m;
    m.d_ = std::make_shared<Data>();
    m.d_->entries.reserve(j.size());
    // JSON object keys are unique, so appending keeps the map consistent.
    for (auto it = j.begin(); it != j.end(); ++it)
        m.d_->entries.emplace_back(qstr(it.key()), CloudValue::fromJsonAt(it.value(), depth + 1));
    // The loop above appends without set(), so the index has to be built here; without it, lookups
    // in a map of 16 or more keys would find nothing.
    rebuildIndex(*m.d_);
    return m;
}

Json CloudMap::toJson() const { return toJsonAt(1); }

Json CloudMap::toJsonAt(int depth) const {
    // Even an empty map is checked, as it counts as a level of its own.
    requireDepth(depth);
    Json o = Json::object();
    for (const auto& [k, v] : entries()) o[k.toStdString()] = v.toJsonAt(depth + 1);
    return o;
}

const std::vector<CloudMap::Entry>& CloudMap::entries() const {
    static const std::vector<Entry> none;
    return d_ ? d_->entries : none;
}

// Every change to the entries goes through here. Positions from indexOf() remain valid across the
// copy, but pointers and references taken earlier still lead to the old shared data, so callers
// look up the position first and detach afterwards.
CloudMap::Data& CloudMap::detach() {
    if (!d_)
        d_ = std::make_shared<Data>();
    else if (d_.use_count() > 1)
        d_ = std::make_shared<Data>(*d_);
    return *d_;
}

// Below kIndexFrom entries the index stays empty and indexOf() scans instead. Both must use the
// same threshold, as must set().
void CloudMap::rebuildIndex(Data& d) {
    d.index.clear();
    if (qsizetype(d.entries.size()) < kIndexFrom) return;
    d.index.reserve(qsizetype(d.entries.size()));
    for (size_t i = 0; i < d.entries.size(); ++i) d.index.insert(d.entries[i].first, qsizetype(i));
}

qsizetype CloudMap::indexOf(const QString& key) const {
    if (!d_) return -1;
    const auto& entries = d_->entries;
    if (qsizetype(entries.size()) < kIndexFrom) {
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].first == key) return qsizetype(i);
        return -1;
    }
    // At this size the index holds every key, so a miss here means the key is absent.
    return d_->index.value(key, -1);
}

const CloudValue* CloudMap::find(const QString& key) const {
    const qsizetype i = indexOf(key);
    return i < 0 ? nullptr : &d_->entries[size_t(i)].second;
}

// Detaches as soon as the key exists, even if the caller only reads, so reading through a const
// map avoids a needless copy. An absent key copies nothing. The pointer is good until the next
// set() or remove().
CloudValue* CloudMap::find(const QString& key) {
    const qsizetype i = indexOf(key);
    return i < 0 ? nullptr : &detach().entries[size_t(i)].second;
}

const CloudValue& CloudMap::value(const QString& key) const {
    const CloudValue* v = find(key);
    return v ? *v : nullValue();
}

// Replacing a value leaves its position alone, so the index needs no update in that case.
void CloudMap::set(const QString& key, CloudValue value) {
    if (CloudValue* v = find(key)) {
        *v = std::move(value);
        return;
    }
    Data& d = detach();
    d.entries.emplace_back(key, std::move(value));
    // The 16th entry triggers a full build, since the first 15 were never indexed; after that each
    // new key is added singly, the 17th at position 16.
    const qsizetype n = qsizetype(d.entries.size());
    if (n == kIndexFrom)
        rebuildIndex(d);
    else if (n > kIndexFrom)
        d.index.insert(key, n - 1);
}

bool CloudMap::remove(const QString& key) {
    const qsizetype i = indexOf(key);
    if (i < 0) return false;
    Data& d = detach();
    // Erasing shifts every later entry down by one, so their indexed positions would be wrong
    // without the rebuild. It also drops the index when the map shrinks from 16 entries to 15.
    d.entries.erase(d.entries.begin() + i);
    rebuildIndex(d);
    return true;
}

// Walks one map per part: for "a.b" it finds "a", requires a map there and then looks up "b". A
// dot always separates, so a key that itself contains one cannot be reached this way.
const CloudValue* CloudMap::findPath(const QString& dottedPath) const {
    const CloudMap* m = this;
    const CloudValue* v = nullptr;
    qsizetype from = 0;
    while (true) {
        const qsizetype dot = dottedPath.indexOf(QLatin1Char('.'), from);
        const QString part = dottedPath.mid(from, dot < 0 ? -1 : dot - from);
        v = m->find(part);
        // Ends the walk either at a missing key, giving nullptr, or at the last part, whose value
        // may be of any kind.
        if (!v || dot < 0) return v;
        if (!v->isMap()) return nullptr;
        m = &v->toMap();
        from = dot + 1;
    }
}

// Merging {"a": {"y": 3}, "b": {"z": 4}} into {"a": {"x": 1}, "b": 2} gives {"a": {"x": 1, "y":
// 3}, "b": {"z": 4}}: "a" is a map on both sides and is merged, while "b" is replaced. A null in
// other also replaces; it does not remove the key.
void CloudMap::mergeFrom(const CloudMap& other) {
    for (const auto& [k, v] : other) {
        // If both maps share their entries, this lookup copies ours before any change, so the loop
        // over other keeps reading the untouched original.
        CloudValue* mine = find(k);
        if (mine && mine->isMap() && v.isMap())
            mine->map().mergeFrom(v.toMap());
        else
            set(k, v);
    }
}

bool CloudMap::operator==(const CloudMap& other) const {
    // Maps that share entries, or are both without any, are equal without looking at a single
    // value.
    if (d_ == other.d_) return true;
    // With equal sizes and unique keys, finding each of our keys in other is enough; no reverse
    // pass is needed.
    if (size() != other.size()) return false;
    for (const auto& [k, v] : entries()) {
        const CloudValue* o = other.find(k);
        if (!o || !(*o == v)) return false;
    }
    return true;
}

// ---- helpers -----------------------------------------------------------------

std::strong_ordering compareUtf8Order(const QString& a, const QString& b) {
    const qsizetype n = qMin(a.size(), b.size());
    const QChar* x = a.constData();
    const QChar* y = b.constData();
    for (qsizetype i = 0; i < n; ++i) {
        char16_t u = x[i].unicode(), v = y[i].unicode();
        if (u == v) continue;
        // Surrogates stand for code points above U+FFFF: move them above
        // U+E000..U+FFFF so that the comparison follows code points.
        auto fix = [](char16_t c) -> int {
            // The two ranges trade places: surrogates move to F800..FFFF and E000..FFFF moves to
            // D800..F7FF. U+FF5E becomes F75E and the first unit of U+1F600, D83D, becomes F83D,
            // so U+FF5E sorts first, as its UTF-8 bytes do.
            if (c >= 0xD800 && c <= 0xDFFF) return int(c) + 0x2000;
            if (c >= 0xE000) return int(c) - 0x800;
            return int(c);
        };
        // Only the first differing unit matters. When two pairs share their high half, the low
        // halves shift by the same amount and keep their order.
        return fix(u) <=> fix(v);
    }
    return a.size() <=> b.size();
}

// The path costs 16 plus the text size of each segment, and the document another 32. For path
// "a/b" with {"a": true} that is 16 + 2 + 2 + 3 + 32 = 55.
qint64 cloudDocumentSize(const QString& documentPath, const CloudMap& data) {
    qint64 name = 16;
    for (const auto& seg : documentPath.split(QLatin1Char('/'))) name += textSize(seg);
    return name + mapSize(data) + 32;
}

}  // namespace korvanta::platform
