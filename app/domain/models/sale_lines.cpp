#include "app/domain/models/sale_lines.h"

#include <QHash>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

namespace korvanta {

namespace {

// Texts kept once for the whole process, by index. Never shrinks and never
// destroyed (a decode still running at exit may read it, and views of a
// line's shared texts rely on it); only a table grown past kLimit keeps new
// texts inline. Entries are written before their index is handed out and
// never change, so readers need no lock.
class LineTexts {
public:
    static constexpr quint32 kChunkBits = 12;
    static constexpr quint32 kChunk = 1u << kChunkBits;
    static constexpr quint32 kChunks = 1024;
    static constexpr quint32 kLimit = kChunk * kChunks;

    // The text's index, or kLimit when the table is full. Under lock().
    quint32 indexOf(const QString& text) {
        const auto it = ids_.constFind(text);
        if (it != ids_.cend()) return *it;
        if (size_ == kLimit) return kLimit;
        const quint32 at = size_++;
        QString* chunk = chunks_[at >> kChunkBits].load(std::memory_order_relaxed);
        if (!chunk) {
            chunk = new QString[kChunk];
            chunks_[at >> kChunkBits].store(chunk, std::memory_order_release);
        }
        // A copy of its own: text may itself be a view.
        const QString owned(text.constData(), text.size());
        chunk[at & (kChunk - 1)] = owned;
        ids_.insert(owned, at);
        return at;
    }
    const QString& at(quint32 i) const {
        return chunks_[i >> kChunkBits].load(std::memory_order_acquire)[i & (kChunk - 1)];
    }
    std::mutex& lock() { return mutex_; }

private:
    std::mutex mutex_;
    QHash<QString, quint32> ids_;
    quint32 size_ = 0;
    std::array<std::atomic<QString*>, kChunks> chunks_{};
};

LineTexts& lineTexts() {
    static LineTexts* texts = new LineTexts;  // deliberately never destroyed
    return *texts;
}

enum Flag : quint32 {
    kByWeight = 1,
    kVatExempt = 2,
    kBarcode = 4,
    kCategory = 8,
    kImage = 16,
    kPackOf = 32,
};

// Numbers: (value << 2 | tag), tag 0 a whole number, 1 whole satang, 2 the
// raw double in the next 8 bytes, 3 none.
constexpr double kWholeLimit = 9007199254740992.0;  // 2^53

class Writer {
public:
    explicit Writer(LineTexts& texts) : texts_(texts) {}

    void varint(quint64 v) {
        while (v >= 0x80) {
            out_.append(char(v | 0x80));
            v >>= 7;
        }
        out_.append(char(v));
    }
    void number(double v) {
        if (std::isfinite(v) && std::fabs(v) < kWholeLimit && !(v == 0 && std::signbit(v))) {
            const auto whole = qint64(v);
            if (double(whole) == v) return tagged(zigzag(whole), 0);
            const auto satang = qint64(std::llround(v * 100));
            if (std::fabs(v * 100) < kWholeLimit && double(satang) / 100.0 == v)
                return tagged(zigzag(satang), 1);
        }
        varint(2);
        char raw[8];
        std::memcpy(raw, &v, 8);
        out_.append(raw, 8);
    }
    void number(const std::optional<double>& v) {
        if (v)
            number(*v);
        else
            varint(3);
    }
    // Texts: (value << 2 | tag), tag 0 a table index, 1 Latin-1 of value
    // bytes, 2 UTF-16 of value units.
    void text(const QString& t, bool shared) {
        if (shared && !t.isEmpty()) {
            const quint32 i = texts_.indexOf(t);
            if (i != LineTexts::kLimit) return tagged(i, 0);
        }
        const QChar* u = t.constData();  // utf16() would copy a view
        const qsizetype n = t.size();
        bool latin1 = true;
        for (qsizetype k = 0; k < n && latin1; ++k) latin1 = u[k].unicode() < 0x100;
        if (latin1) {
            tagged(quint64(n), 1);
            for (qsizetype k = 0; k < n; ++k) out_.append(char(u[k].unicode()));
        } else {
            tagged(quint64(n), 2);
            out_.append(reinterpret_cast<const char*>(u), n * 2);
        }
    }
    void line(const CartLine& l) {
        quint32 flags = (l.byWeight ? kByWeight : 0) | (l.vatExempt ? kVatExempt : 0) |
                        (l.barcode ? kBarcode : 0) | (l.categoryId ? kCategory : 0) |
                        (l.imageUrl ? kImage : 0) | (l.packOfId ? kPackOf : 0);
        varint(flags);
        text(l.lineId, false);
        text(l.productId, true);
        text(l.name, true);
        text(l.unit, true);
        if (l.barcode) text(*l.barcode, true);
        if (l.categoryId) text(*l.categoryId, true);
        if (l.imageUrl) text(*l.imageUrl, true);
        if (l.packOfId) text(*l.packOfId, true);
        number(l.unitPrice);
        number(l.qty);
        number(l.discount);
        number(l.listPrice);
        number(l.serviceVatAmount);
        number(l.unitCost);
        number(l.costBasisUnitPrice);
        number(l.packQty);
    }
    QByteArray& out() { return out_; }

private:
    static quint64 zigzag(qint64 v) { return (quint64(v) << 1) ^ quint64(v >> 63); }
    void tagged(quint64 value, quint64 tag) { varint(value << 2 | tag); }

    LineTexts& texts_;
    QByteArray out_;
};

class Reader {
public:
    Reader(const char* p, const LineTexts& texts)
        : p_(reinterpret_cast<const uchar*>(p)), texts_(texts) {}

    quint64 varint() {
        quint64 v = 0;
        int shift = 0;
        uchar b;
        do {
            b = *p_++;
            v |= quint64(b & 0x7f) << shift;
            shift += 7;
        } while (b & 0x80);
        return v;
    }
    std::optional<double> optNumber() {
        const quint64 h = varint();
        switch (h & 3) {
            case 0:
                return double(unzigzag(h >> 2));
            case 1:
                return double(unzigzag(h >> 2)) / 100.0;
            case 2: {
                double v;
                std::memcpy(&v, p_, 8);
                p_ += 8;
                return v;
            }
            default:
                return std::nullopt;
        }
    }
    double number() { return optNumber().value_or(0); }
    // The next text into t. A shared text already there is left alone and
    // an inline one reuses t's buffer when t holds it alone: in a loop over
    // many lines this saves most count changes and allocations.
    void textInto(QString& t) {
        const quint64 h = varint();
        const auto n = qsizetype(h >> 2);
        switch (h & 3) {
            case 0: {
                // A view of the table's text, which never goes: copies of it
                // change no count, which a loop over a year of lines and the
                // report workers reading the same names at once would.
                const QString& shared = texts_.at(quint32(h >> 2));
                if (t.constData() != shared.constData() || t.size() != shared.size())
                    t = QString::fromRawData(shared.constData(), shared.size());
                return;
            }
            case 1: {
                if (n == 0) {
                    t.clear();
                } else {
                    t.resize(n);
                    QChar* out = t.data();
                    for (qsizetype k = 0; k < n; ++k) out[k] = QChar(p_[k]);
                }
                p_ += n;
                return;
            }
            default:
                t.resize(n);
                std::memcpy(t.data(), p_, size_t(n) * 2);
                p_ += n * 2;
        }
    }
    void optTextInto(bool present, std::optional<QString>& t) {
        if (!present) {
            t.reset();
            return;
        }
        if (!t) t.emplace();
        textInto(*t);
    }
    void lineInto(CartLine& l) {
        const quint64 flags = varint();
        textInto(l.lineId);
        textInto(l.productId);
        textInto(l.name);
        textInto(l.unit);
        optTextInto(flags & kBarcode, l.barcode);
        optTextInto(flags & kCategory, l.categoryId);
        optTextInto(flags & kImage, l.imageUrl);
        optTextInto(flags & kPackOf, l.packOfId);
        l.byWeight = flags & kByWeight;
        l.vatExempt = flags & kVatExempt;
        l.unitPrice = number();
        l.qty = number();
        l.discount = number();
        l.listPrice = optNumber();
        l.serviceVatAmount = optNumber();
        l.unitCost = number();
        l.costBasisUnitPrice = optNumber();
        l.packQty = number();
    }

private:
    static qint64 unzigzag(quint64 v) { return qint64(v >> 1) ^ -qint64(v & 1); }

    const uchar* p_;
    const LineTexts& texts_;
};

// The block: count (4 bytes; its top bit set when a line is a counter
// service), each line's offset (4 bytes each), the lines.
constexpr quint32 kServiceBit = 0x80000000u;
quint32 word(const QByteArray& data, qsizetype at) {
    quint32 v;
    std::memcpy(&v, data.constData() + at, 4);
    return v;
}

template <typename Range>
QByteArray encode(const Range& lines, qsizetype n) {
    if (n == 0) return {};
    LineTexts& texts = lineTexts();
    Writer w(texts);
    const qsizetype head = 4 * (n + 1);
    w.out().reserve(head + 64 * n);
    w.out().resize(head);
    const auto put = [&](qsizetype at, quint32 v) { std::memcpy(w.out().data() + at, &v, 4); };
    std::lock_guard guard(texts.lock());
    qsizetype i = 0;
    bool service = false;
    for (const CartLine& l : lines) {
        put(4 * (i + 1), quint32(w.out().size()));
        w.line(l);
        service = service || l.isShopService();
        ++i;
    }
    put(0, quint32(n) | (service ? kServiceBit : 0));
    w.out().squeeze();
    return std::move(w.out());
}

}  // namespace

SaleLines::SaleLines(const QList<CartLine>& lines) : data_(encode(lines, lines.size())) {}

SaleLines::SaleLines(std::initializer_list<CartLine> lines)
    : data_(encode(lines, qsizetype(lines.size()))) {}

SaleLines& SaleLines::operator=(const QList<CartLine>& lines) {
    data_ = encode(lines, lines.size());
    return *this;
}

SaleLines& SaleLines::operator=(std::initializer_list<CartLine> lines) {
    data_ = encode(lines, qsizetype(lines.size()));
    return *this;
}

qsizetype SaleLines::size() const {
    return data_.isEmpty() ? 0 : qsizetype(word(data_, 0) & ~kServiceBit);
}

void SaleLines::readInto(qsizetype i, CartLine& l) const {
    Q_ASSERT(i >= 0 && i < size());
    Reader(data_.constData() + word(data_, 4 * (i + 1)), lineTexts()).lineInto(l);
}

const CartLine SaleLines::at(qsizetype i) const {
    CartLine l;
    readInto(i, l);
    return l;
}

bool SaleLines::hasShopService() const {
    return !data_.isEmpty() && (word(data_, 0) & kServiceBit) != 0;
}

void SaleLines::append(const CartLine& line) {
    QList<CartLine> all = toList();
    all.append(line);
    *this = all;
}

void SaleLines::replace(qsizetype i, const CartLine& line) {
    QList<CartLine> all = toList();
    all.replace(i, line);
    *this = all;
}

void SaleLines::removeAt(qsizetype i) {
    QList<CartLine> all = toList();
    all.removeAt(i);
    *this = all;
}

QList<CartLine> SaleLines::toList() const {
    QList<CartLine> out;
    const qsizetype n = size();
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i) out.append(at(i));
    return out;
}

bool SaleLines::operator==(const SaleLines& o) const {
    if (data_ == o.data_) return true;
    const qsizetype n = size();
    if (n != o.size()) return false;
    for (qsizetype i = 0; i < n; ++i)
        if (!(at(i) == o.at(i))) return false;
    return true;
}

}  // namespace korvanta
