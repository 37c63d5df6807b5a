#include "app/features/till/history/sales_history_filter.h"

#include <QByteArray>
#include <QHash>
#include <QStringList>
#include <QStringMatcher>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

#include "app/domain/models/money.h"
#include "platform/async/workers.h"

namespace korvanta {

namespace {

bool isCreditNote(const Sale& s) { return s.returnInfo != nullptr; }
bool isVoided(const Sale& s) { return s.status == SaleStatus::voided; }

// The bill's own fields, lower-cased on the spot.
bool matchesDirectly(const Sale& s, const QString& q) {
    if (s.receiptNo.toLower().contains(q)) return true;
    if (s.returnInfo && s.returnInfo->sourceReceiptNo.toLower().contains(q)) return true;
    if (s.memberName && s.memberName->toLower().contains(q)) return true;
    if (s.memberPhone && s.memberPhone->contains(q)) return true;
    for (const CartLine& l : s.lines)
        if (l.name.toLower().contains(q)) return true;
    return false;
}

// Ends each searched field in a block's texts: a query without it never
// matches across two fields or two bills.
constexpr char16_t kFieldEnd = u'\0';

// The same texts: shared data (the common case across revisions) or equal.
bool sameText(const QString& a, const QString& b) {
    return (a.size() == b.size() && a.constData() == b.constData()) || a == b;
}
bool sameText(const std::optional<QString>& a, const std::optional<QString>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || sameText(*a, *b);
}

// Whether a row built for was still holds for now: the searched texts, the
// shop, the kind and the total.
bool sameSearchFields(const Sale& was, const Sale& now) {
    if (isVoided(was) != isVoided(now) ||
        money::toSatang(was.total) != money::toSatang(now.total) ||
        !sameText(was.receiptNo, now.receiptNo) || !sameText(was.memberName, now.memberName) ||
        !sameText(was.memberPhone, now.memberPhone) || !sameText(was.storeId, now.storeId))
        return false;
    if ((was.returnInfo == nullptr) != (now.returnInfo == nullptr)) return false;
    if (was.returnInfo && was.returnInfo != now.returnInfo &&
        !sameText(was.returnInfo->sourceReceiptNo, now.returnInfo->sourceReceiptNo))
        return false;
    if (was.lines.size() != now.lines.size()) return false;
    if (was.lines.identity() == now.lines.identity()) return true;
    for (qsizetype i = 0; i < was.lines.size(); ++i)
        if (!sameText(was.lines.at(i).name, now.lines.at(i).name)) return false;
    return true;
}

// The merged list's order: newest first, then by id.
bool listedBefore(const Sale& a, const Sale& b) {
    if (a.createdAt.micros() != b.createdAt.micros())
        return a.createdAt.micros() > b.createdAt.micros();
    return a.id < b.id;
}

bool allAscii(QStringView text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x80) return false;
    return true;
}

}  // namespace

struct SalesHistorySearchIndex::Names {
    QStringList lowered;           // by name id
    QHash<QString, quint32> idOf;  // by the name as stored
    // Line set k holds the names setNames[setStart[k], setStart[k + 1]).
    std::vector<quint32> setStart{0};
    std::vector<quint32> setNames;
    QHash<QByteArray, quint32> setIdOf;  // by its name ids' bytes
    QStringList stores;
    QHash<QString, quint32> storeIdOf;
};

struct SalesHistorySearchIndex::Block {
    // All a filter reads of a bill: it never touches the bill itself.
    struct Keys {
        qint64 satang;   // the total
        quint32 member;  // a name id, or kNoName
        quint32 lines;   // a line set
        quint32 store;
        quint32 kind;  // kVoided, kCredit
    };
    static constexpr quint32 kVoided = 1;
    static constexpr quint32 kCredit = 2;
    static constexpr quint32 kNoName = 0xFFFFFFFFu;
    // Per bill: the receipt and the source receipt lower-cased, then the
    // phone as stored, each ended by kFieldEnd.
    QString texts;
    std::vector<quint32> start{0};  // bill k's texts: [start[k], start[k + 1])
    std::vector<Keys> keys;
    // What each row was made from, by identity: a later revision's bill
    // whose fields share their data with it keeps the row, and neither bill
    // is read further. The index's list holds that data, so an address
    // here is never another text's.
    struct Ident {
        qint64 micros;
        const void* id;
        const void* receipt;
        const void* store;
        const void* lines;
        const void* phone;
        const void* member;
        const void* credit;
        quint32 idSize;
        quint32 receiptSize;
        quint32 storeSize;
        quint32 linesSize;
        quint32 phoneSize;   // size + 1, 0 for none
        quint32 memberSize;  // the same
    };
    std::vector<Ident> idents;
    bool ascii = true;
};

namespace {

using Index = SalesHistorySearchIndex;
using Ident = Index::Block::Ident;

quint32 kindOf(const Sale& s) {
    return (isVoided(s) ? Index::Block::kVoided : 0) |
           (isCreditNote(s) ? Index::Block::kCredit : 0);
}

Ident identOf(const Sale& s) {
    Ident d;
    d.micros = s.createdAt.micros();
    d.id = s.id.constData();
    d.idSize = quint32(s.id.size());
    d.receipt = s.receiptNo.constData();
    d.receiptSize = quint32(s.receiptNo.size());
    d.store = s.storeId.constData();
    d.storeSize = quint32(s.storeId.size());
    d.lines = s.lines.identity();
    d.linesSize = quint32(s.lines.size());
    d.phone = s.memberPhone ? s.memberPhone->constData() : nullptr;
    d.phoneSize = s.memberPhone ? quint32(s.memberPhone->size()) + 1 : 0;
    d.member = s.memberName ? s.memberName->constData() : nullptr;
    d.memberSize = s.memberName ? quint32(s.memberName->size()) + 1 : 0;
    d.credit = s.returnInfo.get();
    return d;
}

// Whether s is the bill a row was made from, or a copy sharing its data.
bool identical(const Ident& d, const Index::Block::Keys& k, const Sale& s) {
    auto same = [](const void* at, quint32 size, const QString& t) {
        return at == t.constData() && size == quint32(t.size());
    };
    auto sameOptional = [&same](const void* at, quint32 size, const std::optional<QString>& t) {
        return t ? size != 0 && same(at, size - 1, *t) : size == 0;
    };
    return same(d.id, d.idSize, s.id) && same(d.receipt, d.receiptSize, s.receiptNo) &&
           same(d.store, d.storeSize, s.storeId) && d.lines == s.lines.identity() &&
           d.linesSize == quint32(s.lines.size()) &&
           sameOptional(d.phone, d.phoneSize, s.memberPhone) &&
           sameOptional(d.member, d.memberSize, s.memberName) && d.credit == s.returnInfo.get() &&
           k.kind == kindOf(s) && k.satang == money::toSatang(s.total);
}

// Makes one block, with the names of a base index (copied once it adds one).
class BlockMaker {
public:
    explicit BlockMaker(std::shared_ptr<const Index::Names> base)
        : base_(base ? std::move(base) : std::make_shared<const Index::Names>()),
          block_(std::make_shared<Index::Block>()) {}

    quint32 size() const { return quint32(block_->keys.size()); }

    void add(const Sale& s) {
        Index::Block& b = *block_;
        const qsizetype at = b.texts.size();
        b.texts += s.receiptNo.toLower();
        b.texts += QChar(kFieldEnd);
        if (s.returnInfo) b.texts += s.returnInfo->sourceReceiptNo.toLower();
        b.texts += QChar(kFieldEnd);
        if (s.memberPhone) b.texts += *s.memberPhone;
        b.texts += QChar(kFieldEnd);
        if (b.ascii) b.ascii = allAscii(QStringView(b.texts).mid(at));
        b.start.push_back(quint32(b.texts.size()));
        Index::Block::Keys k;
        k.member = s.memberName && !s.memberName->isEmpty() ? nameId(*s.memberName)
                                                            : Index::Block::kNoName;
        ids_.clear();
        for (const CartLine& l : s.lines) ids_.push_back(nameId(l.name));
        k.lines = lineSet();
        k.store = storeId(s.storeId);
        k.satang = money::toSatang(s.total);
        k.kind = kindOf(s);
        b.keys.push_back(k);
        b.idents.push_back(identOf(s));
    }
    // The rows [from, from + count) of another block with the same names.
    void copy(const Index::Block& other, quint32 from, quint32 count) {
        Index::Block& b = *block_;
        const quint32 shift = quint32(b.texts.size()) - other.start[from];
        b.texts += QStringView(other.texts)
                       .mid(other.start[from], other.start[from + count] - other.start[from]);
        for (quint32 r = from; r < from + count; ++r) b.start.push_back(other.start[r + 1] + shift);
        b.keys.insert(b.keys.end(), other.keys.begin() + from, other.keys.begin() + from + count);
        b.idents.insert(b.idents.end(), other.idents.begin() + from,
                        other.idents.begin() + from + count);
        b.ascii = b.ascii && other.ascii;
    }
    // Row row of another block for s, a bill with the same texts as the
    // one it was made from but other data.
    void relink(const Index::Block& other, quint32 row, const Sale& s) {
        copy(other, row, 1);
        block_->idents.back() = identOf(s);
    }
    std::shared_ptr<const Index::Block> block() { return std::move(block_); }
    std::shared_ptr<const Index::Names> names() {
        if (own_) return std::move(own_);
        return std::move(base_);
    }

private:
    const Index::Names& current() const { return own_ ? *own_ : *base_; }
    Index::Names& writable() {
        if (!own_) own_ = std::make_shared<Index::Names>(*base_);
        return *own_;
    }
    quint32 nameId(const QString& name) {
        return textId(&Index::Names::idOf, &Index::Names::lowered, name,
                      [](const QString& t) { return t.toLower(); });
    }
    quint32 lineSet() {
        const QByteArray key = QByteArray::fromRawData(reinterpret_cast<const char*>(ids_.data()),
                                                       qsizetype(ids_.size() * sizeof(quint32)));
        const auto it = current().setIdOf.constFind(key);
        if (it != current().setIdOf.constEnd()) return *it;
        Index::Names& n = writable();
        const quint32 id = quint32(n.setStart.size() - 1);
        n.setIdOf.insert(QByteArray(key.constData(), key.size()), id);
        n.setNames.insert(n.setNames.end(), ids_.begin(), ids_.end());
        n.setStart.push_back(quint32(n.setNames.size()));
        return id;
    }
    quint32 storeId(const QString& store) {
        return textId(&Index::Names::storeIdOf, &Index::Names::stores, store,
                      [](const QString& t) { return t; });
    }
    // The id of text in one of the names' tables; a new one is kept as
    // shown(text), made only when it is new.
    template <typename Shown>
    quint32 textId(QHash<QString, quint32> Index::Names::*ids, QStringList Index::Names::*texts,
                   const QString& text, Shown shown) {
        const QHash<QString, quint32>& known = current().*ids;
        const auto it = known.constFind(text);
        if (it != known.constEnd()) return *it;
        Index::Names& n = writable();
        const quint32 id = quint32((n.*texts).size());
        (n.*ids).insert(text, id);
        (n.*texts).append(shown(text));
        return id;
    }

    std::shared_ptr<const Index::Names> base_;
    std::shared_ptr<Index::Names> own_;
    std::shared_ptr<Index::Block> block_;
    std::vector<quint32> ids_;
};

// Each distinct name and line set is tested once per query, when a bill
// first needs it.
class NameMatches {
public:
    NameMatches(const Index::Names& names, const QString& query)
        : names_(names),
          query_(query),
          name_(size_t(names.lowered.size()), kUnknown),
          set_(names.setStart.size() - 1, kUnknown) {}

    bool any(const Index::Block::Keys& k) {
        return (k.member != Index::Block::kNoName && name(k.member)) || set(k.lines);
    }

private:
    bool name(quint32 id) {
        signed char& s = name_[id];
        if (s == kUnknown) s = names_.lowered.at(id).contains(query_) ? kYes : kNo;
        return s == kYes;
    }
    bool set(quint32 id) {
        signed char& s = set_[id];
        if (s == kUnknown) {
            s = kNo;
            for (quint32 k = names_.setStart[id]; k < names_.setStart[id + 1]; ++k)
                if (name(names_.setNames[k])) {
                    s = kYes;
                    break;
                }
        }
        return s == kYes;
    }
    static constexpr signed char kUnknown = 0;
    static constexpr signed char kNo = 1;
    static constexpr signed char kYes = 2;
    const Index::Names& names_;
    const QString& query_;
    std::vector<signed char> name_;
    std::vector<signed char> set_;
};

// The first row in [row, end) of a block whose texts hold the query (end
// for none): one scan of the block's texts from that row on.
class TextHits {
public:
    TextHits(const Index::Block& block, quint32 end, const QStringMatcher* matcher)
        : block_(block), end_(end), matcher_(matcher) {}
    quint32 from(quint32 row) const {
        if (!matcher_ || row >= end_) return end_;
        const QStringView texts = QStringView(block_.texts).left(block_.start[end_]);
        const qsizetype at = matcher_->indexIn(texts, block_.start[row]);
        if (at < 0) return end_;
        return quint32(std::upper_bound(block_.start.begin() + row + 1,
                                        block_.start.begin() + end_ + 1, quint32(at)) -
                       block_.start.begin()) -
               1;
    }

private:
    const Index::Block& block_;
    quint32 end_;
    const QStringMatcher* matcher_;
};

void count(SalesHistoryResult& out, const Sale& s, int i, HistoryKind kind);

// The same from a bill's keys.
void count(SalesHistoryResult& out, const Index::Block::Keys& k, int i, HistoryKind kind) {
    const bool voided = k.kind & Index::Block::kVoided;
    const bool credit = k.kind & Index::Block::kCredit;
    ++out.counts[int(HistoryKind::all)];
    if (voided) ++out.counts[int(HistoryKind::voided)];
    if (credit) ++out.counts[int(HistoryKind::refunds)];
    if (!voided && !credit) ++out.counts[int(HistoryKind::sales)];
    switch (kind) {
        case HistoryKind::all:
            break;
        case HistoryKind::sales:
            if (voided || credit) return;
            break;
        case HistoryKind::voided:
            if (!voided) return;
            break;
        case HistoryKind::refunds:
            if (!credit) return;
            break;
    }
    out.rows.push_back(i);
    if (!voided) out.netSatang += k.satang;
}

// The slice [first, end) searched with the list's own texts.
void searchIndexed(SalesHistoryResult& out, const SaleList& sales, const Index& index,
                   qsizetype first, qsizetype end, const SalesHistoryFilter& filter,
                   const std::atomic<bool>* stop) {
    const QString& q = filter.query;
    const Index::Names& names = index.names();
    std::vector<char> storeOk(size_t(names.stores.size()));
    for (qsizetype k = 0; k < names.stores.size(); ++k)
        storeOk[size_t(k)] = names.stores.at(k) == filter.storeId;
    NameMatches named(names, q);
    // A query holding the fields' end is matched on each bill's own fields.
    const bool direct = q.contains(QChar(kFieldEnd));
    const bool asciiQuery = allAscii(q);
    const QStringMatcher matcher(q);
    qsizetype at = 0;
    for (const Index::Run& run : index.runs()) {
        const qsizetype runFrom = at;
        at += run.count;
        const qsizetype a = std::max(first, runFrom);
        const qsizetype b = std::min(end, at);
        if (a >= b) continue;
        const Index::Block& block = *run.block;
        const quint32 ra = run.from + quint32(a - runFrom);
        const quint32 rb = ra + quint32(b - a);
        const bool scan = !q.isEmpty() && !direct && !(block.ascii && !asciiQuery);
        const TextHits hits(block, rb, scan ? &matcher : nullptr);
        quint32 hit = hits.from(ra);
        for (quint32 r = ra; r < rb; ++r) {
            const qsizetype i = a + (r - ra);
            if (stop && (i & 1023) == 0 && stop->load(std::memory_order_relaxed)) return;
            const Index::Block::Keys& k = block.keys[r];
            if (!storeOk[k.store]) continue;
            bool found = true;
            if (q.isEmpty()) {
            } else if (direct) {
                found = matchesDirectly(sales.at(i), q);
            } else {
                if (r > hit) hit = hits.from(r);
                found = r == hit || named.any(k);
            }
            if (found) count(out, k, int(i), filter.kind);
        }
    }
}

// The texts for sales: index itself when made for it, else made from it
// into tmp when given (null when index cannot serve).
const Index* textsFor(const SaleList& sales, const Index* index, Index* tmp) {
    if (!index) return nullptr;
    const SaleList* made = index->sales().get();
    if (made == &sales || (!made && index->size() == sales.size())) return index;
    if (!made || !tmp) return nullptr;
    // Held only while tmp is: the caller's list outlives it.
    *tmp = Index::build(Index::Sales(Index::Sales(), &sales), index);
    return tmp;
}

void count(SalesHistoryResult& out, const Sale& s, int i, HistoryKind kind) {
    const bool voided = isVoided(s);
    const bool credit = isCreditNote(s);
    ++out.counts[int(HistoryKind::all)];
    if (voided) ++out.counts[int(HistoryKind::voided)];
    if (credit) ++out.counts[int(HistoryKind::refunds)];
    if (!voided && !credit) ++out.counts[int(HistoryKind::sales)];
    if (!historyKindHolds(kind, s)) return;
    out.rows.push_back(i);
    if (!voided) out.netSatang += money::toSatang(s.total);
}

}  // namespace

QString historyKindName(HistoryKind kind) {
    for (const auto& [k, name] : kHistoryKindNames)
        if (k == kind) return QString::fromLatin1(name);
    return {};
}

QString historyKindLabel(HistoryKind kind) {
    switch (kind) {
        case HistoryKind::all:
            return QStringLiteral("ทั้งหมด");
        case HistoryKind::sales:
            return QStringLiteral("บิลขาย");
        case HistoryKind::voided:
            return QStringLiteral("ยกเลิก");
        case HistoryKind::refunds:
            return QStringLiteral("คืนสินค้า");
    }
    return {};
}

bool historyKindHolds(HistoryKind kind, const Sale& bill) {
    switch (kind) {
        case HistoryKind::all:
            return true;
        case HistoryKind::sales:
            return !isVoided(bill) && !isCreditNote(bill);
        case HistoryKind::voided:
            return isVoided(bill);
        case HistoryKind::refunds:
            return isCreditNote(bill);
    }
    return false;
}

namespace {

// Runs of earlier blocks shorter than a list's 1/kMaxRuns are copied into
// the new block, so that a list keeps few runs however many revisions made it.
constexpr qsizetype kMaxRuns = 64;

// A stretch of the new list from its position at: count rows of an earlier
// run from row from of its block, or (run null) bills read anew.
struct Piece {
    const Index::Run* run = nullptr;
    quint32 from = 0;
    quint32 count = 0;
    qsizetype at = 0;
    bool relink = false;  // bills equal to the rows' but of other data
};

}  // namespace

SalesHistorySearchIndex SalesHistorySearchIndex::build(const SaleList& sales) {
    // The one build path, over a list it does not keep (held only during
    // the build): without it a later revision has nothing to be paired with.
    SalesHistorySearchIndex out = build(Sales(Sales(), &sales), nullptr);
    out.sales_.reset();
    return out;
}

SalesHistorySearchIndex SalesHistorySearchIndex::build(Sales sales,
                                                       const SalesHistorySearchIndex* previous) {
    if (!sales) sales = std::make_shared<const SaleList>();
    const SaleList& now = *sales;
    const SaleList* was = previous && previous->sales_ ? previous->sales_.get() : nullptr;
    if (was && was->size() != previous->size_) was = nullptr;
    SalesHistorySearchIndex out;
    std::vector<Piece> pieces;
    auto readAnew = [&pieces](qsizetype i) {
        if (!pieces.empty() && !pieces.back().run && pieces.back().at + pieces.back().count == i)
            ++pieces.back().count;
        else
            pieces.push_back({nullptr, 0, 1, i});
    };
    if (was) {
        // Both lists are in the merged order, so one walk pairs the same
        // bills; a list out of that order only loses reuse. An earlier bill
        // is read only when a later one differs from it in the data of its
        // fields.
        size_t run = 0;
        qsizetype runAt = 0;  // where previous->runs_[run] starts in was
        auto rowOf = [&](qsizetype j) {
            while (j >= runAt + previous->runs_[run].count) runAt += previous->runs_[run++].count;
            return previous->runs_[run].from + quint32(j - runAt);
        };
        qsizetype j = 0;
        for (qsizetype i = 0; i < now.size(); ++i) {
            const Sale& s = now.at(i);
            const qint64 micros = s.createdAt.micros();
            for (; j < was->size(); ++j) {
                const quint32 row = rowOf(j);
                const Ident& w = previous->runs_[run].block->idents[row];
                if (w.micros != micros) {
                    if (w.micros < micros) break;
                } else if ((w.id == s.id.constData() && w.idSize == quint32(s.id.size())) ||
                           !(was->at(j).id < s.id)) {
                    break;
                }
            }
            if (j == was->size()) {
                readAnew(i);
                continue;
            }
            const quint32 row = rowOf(j);
            const Run* r = &previous->runs_[run];
            bool relink = false;
            if (!identical(r->block->idents[row], r->block->keys[row], s)) {
                if (!sameText(was->at(j).id, s.id) || !sameSearchFields(was->at(j), s)) {
                    readAnew(i);
                    continue;
                }
                relink = true;
            }
            Piece* last = pieces.empty() ? nullptr : &pieces.back();
            if (last && last->run == r && last->relink == relink &&
                last->from + last->count == row && last->at + last->count == i)
                ++last->count;
            else
                pieces.push_back({r, row, 1, i, relink});
            ++out.reused_;
            ++j;
        }
    } else if (!now.isEmpty()) {
        pieces.push_back({nullptr, 0, quint32(now.size()), 0});
    }

    BlockMaker maker(was ? previous->names_ : nullptr);
    // Runs of the new block are marked by a null block until it is made.
    auto fresh = [&out](quint32 first, quint32 count) {
        if (!out.runs_.empty() && !out.runs_.back().block &&
            out.runs_.back().from + out.runs_.back().count == first)
            out.runs_.back().count += count;
        else
            out.runs_.push_back({nullptr, first, count});
    };
    for (const Piece& p : pieces) {
        const quint32 first = maker.size();
        if (!p.run) {
            for (qsizetype i = p.at; i < p.at + p.count; ++i) maker.add(now.at(i));
            out.read_ += p.count;
            fresh(first, p.count);
        } else if (p.relink) {
            for (quint32 k = 0; k < p.count; ++k)
                maker.relink(*p.run->block, p.from + k, now.at(p.at + k));
            fresh(first, p.count);
        } else if (qsizetype(p.count) * kMaxRuns < now.size()) {
            maker.copy(*p.run->block, p.from, p.count);
            fresh(first, p.count);
        } else {
            out.runs_.push_back({p.run->block, p.from, p.count});
        }
    }
    const std::shared_ptr<const Block> made = maker.block();
    for (Run& r : out.runs_)
        if (!r.block) r.block = made;
    out.names_ = maker.names();
    out.size_ = now.size();
    out.sales_ = std::move(sales);
    return out;
}

QString salesHistoryQuery(const QString& text) { return text.trimmed().toLower(); }

std::pair<qsizetype, qsizetype> salesHistorySlice(const SaleList& sales,
                                                  const ReportPeriod& period) {
    const auto from = period.startInstant();
    const auto until = period.endExclusiveInstant();
    if (!from || !until) return {0, sales.size()};
    const auto first = std::partition_point(
        sales.cbegin(), sales.cend(), [&](const Sale& s) { return !s.createdAt.isBefore(*until); });
    const auto end = std::partition_point(
        first, sales.cend(), [&](const Sale& s) { return !s.createdAt.isBefore(*from); });
    return {qsizetype(first - sales.cbegin()), qsizetype(end - sales.cbegin())};
}

SalesHistoryResult filterSalesHistory(const SaleList& sales, const SalesHistorySearchIndex* index,
                                      const SalesHistoryFilter& filter,
                                      const std::atomic<bool>* stop) {
    SalesHistoryResult out;
    if (filter.storeId.isEmpty()) return out;
    const auto [first, end] = salesHistorySlice(sales, filter.period);
    const QString& q = filter.query;
    // Without a query only the list's own texts serve: the bills read
    // directly cost no more than pairing them.
    Index made;
    const Index* texts = textsFor(sales, index, q.isEmpty() ? nullptr : &made);
    if (texts) {
        out.rows.reserve(size_t(end - first));
        searchIndexed(out, sales, *texts, first, end, filter, stop);
        return out;
    }
    for (qsizetype i = first; i < end; ++i) {
        if (stop && (i & 1023) == 0 && stop->load(std::memory_order_relaxed)) break;
        const Sale& s = sales.at(i);
        if (s.storeId != filter.storeId) continue;
        if (!q.isEmpty() && !matchesDirectly(s, q)) continue;
        count(out, s, int(i), filter.kind);
    }
    return out;
}

SalesHistoryResult filterSalesHistoryOnWorkers(const SaleList& sales,
                                               const SalesHistorySearchIndex* index,
                                               const SalesHistoryFilter& filter,
                                               const std::atomic<bool>* stop) {
    // With search texts a search is one scan and a walk of keys: no split.
    if (filter.query.isEmpty() || filter.storeId.isEmpty() || index)
        return filterSalesHistory(sales, index, filter, stop);
    const auto slice = salesHistorySlice(sales, filter.period);
    const qsizetype first = slice.first;
    const qsizetype end = slice.second;
    const QString& q = filter.query;
    // The search splits; each bill writes only its own mark.
    std::vector<char> hit(size_t(end - first), 0);
    platform::forEachChunk(end - first, [&](qsizetype from, qsizetype to) {
        if (stop && stop->load(std::memory_order_relaxed)) return;
        for (qsizetype k = from; k < to; ++k) {
            const Sale& s = sales.at(first + k);
            hit[size_t(k)] = s.storeId == filter.storeId && matchesDirectly(s, q);
        }
    });
    SalesHistoryResult out;
    for (qsizetype k = 0; k < end - first; ++k)
        if (hit[size_t(k)]) count(out, sales.at(first + k), int(first + k), filter.kind);
    return out;
}

}  // namespace korvanta
