/*
 * Keeps the members page's rows as indexes into a shared member list, filtered by a query and
 * running last member first, and paints them as framed tiles. A new list is compared with the old
 * one by id: unchanged ends of the shown rows stay, the middle is removed and inserted, and kept
 * rows whose member looks different are repainted. Search texts sit in a vector parallel to the
 * members, so both must change together. The delegate and the tap test share the same rectangle
 * helpers, and the view turns a tap into a signal that carries a copy of the member.
 */
#include "app/features/admin/members/member_list_model.h"

#include <QHash>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>

#include "app/core/money_format.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_theme.h"
#include "platform/async/workers.h"

namespace korvanta {

// ---- model -----------------------------------------------------------------

namespace {

// A smaller list is freed in place when setMembers ends.
constexpr qsizetype kFreedOnWorker = 1000;

// Texts a copied list kept as they were share their data.
bool sameText(const QString& a, const QString& b) {
    // The pointer test spares a character compare for the many texts a new list shares with the
    // old one. Different buffers still get the full compare, so an equal copy counts as the same.
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

// Whether a row shows a member as it showed the one before: its name,
// phone, points and credit (the card code follows the phone).
bool looksSame(const Member& a, const Member& b) {
    if (a.points != b.points || a.creditBalance != b.creditBalance) return false;
    // This must come before the names are read: after it both are set or both are unset, so
    // testing a.name alone is enough below.
    if (a.name.has_value() != b.name.has_value()) return false;
    return sameText(a.phone, b.phone) && (!a.name || sameText(*a.name, *b.name));
}

// Decides whether search texts can be reused. A change of points or credit alone repaints the row
// but keeps its texts.
bool sameSearch(const Member& a, const Member& b) {
    return a.name == b.name && sameText(a.phone, b.phone);
}

}  // namespace

// Lower-casing happens here, once per change of the member, so a keystroke costs only substring
// searches. An unset name becomes an empty text, which no non-empty query matches.
MemberListModel::SearchTexts MemberListModel::SearchTexts::of(const Member& m) {
    return {m.name.value_or(QString()).toLower(), m.phone.toLower(), m.cardBarcode().toLower()};
}

MemberListModel::MemberListModel(QObject* parent) : QAbstractListModel(parent) {}

// An unset name and an empty one are treated alike: both show the phone.
QString MemberListModel::titleOf(const Member& m) {
    const QString name = m.name.value_or(QString());
    return name.isEmpty() ? m.phone : name;
}

QString MemberListModel::detailOf(const Member& m) {
    return QStringLiteral("%1 · แต้ม %2 · เงินเซนต์ %3")
        .arg(m.phone)
        .arg(m.points)
        .arg(formatAdminMoney(m.creditBalance));
}

// Walks the members from the end, so the newest position comes first: three members and an empty
// query give 2, 1, 0. Needs texts_ to be in step with members_ already.
std::vector<int> MemberListModel::filteredRows() const {
    std::vector<int> rows;
    rows.reserve(std::size_t(members_.size()));
    for (int i = int(members_.size()) - 1; i >= 0; --i)
        if (texts_[std::size_t(i)].matches(query_)) rows.push_back(i);
    return rows;
}

void MemberListModel::setQuery(const QString& query) {
    // Normalised before the compare, so typing a trailing space or changing case does not reset
    // the list. The search texts are lower-cased too, which makes the match ignore case.
    const QString q = query.trimmed().toLower();
    if (q == query_) return;
    // A new query can change rows anywhere, so the whole model is reset instead of working out
    // which rows moved.
    beginResetModel();
    query_ = q;
    rows_ = filteredRows();
    endResetModel();
}

void MemberListModel::setMembers(const QList<Member>& next) {
    // Same buffer and same length mean the very same shared list, so a notification that changed
    // nothing ends here.
    if (next.constData() == members_.constData() && next.size() == members_.size()) return;
    QList<Member> old = members_;
    // The old rows index the old list. Both are kept, because the ids shown before are needed
    // after members_ has been replaced.
    const std::vector<int> oldRows = rows_;

    // Each member is compared once, by what its row shows; search texts are
    // made again only for those whose name or phone changed.
    std::vector<char> changed(std::size_t(next.size()), 0);
    // True when both lists hold the same ids at the same positions; then old and new members, and
    // their texts, can be paired by index.
    bool aligned = next.size() == old.size();
    for (qsizetype i = 0; aligned && i < next.size(); ++i)
        aligned = sameText(next[i].id, old[i].id);
    if (aligned) {
        // The usual pull: the same members in the same order, a few changed.
        for (qsizetype i = 0; i < next.size(); ++i) {
            const Member& a = old[i];
            const Member& b = next[i];
            if (looksSame(a, b)) continue;
            changed[std::size_t(i)] = 1;
            // Texts are updated in place, which is right only because position i still belongs to
            // the same member.
            if (!sameSearch(a, b)) texts_[std::size_t(i)] = SearchTexts::of(b);
        }
    } else {
        // Members were added, removed or moved, so they are paired by id. Should an id occur twice
        // in the old list, its last position is used.
        QHash<QString, int> before;
        before.reserve(old.size());
        for (int i = 0; i < old.size(); ++i) before.insert(old[i].id, i);
        std::vector<SearchTexts> texts;
        texts.reserve(std::size_t(next.size()));
        for (qsizetype i = 0; i < next.size(); ++i) {
            const Member& m = next[i];
            const auto it = before.constFind(m.id);
            const Member* was = it == before.cend() ? nullptr : &old[*it];
            // A member that was not in the old list counts as changed.
            changed[std::size_t(i)] = !was || !looksSame(*was, m);
            const bool kept = was && sameSearch(*was, m);
            // The kept text is read at the member's old position, so texts_ must stay untouched
            // until the new vector is complete.
            texts.push_back(kept ? texts_[std::size_t(*it)] : SearchTexts::of(m));
        }
        texts_ = std::move(texts);
    }
    members_ = next;
    // Runs after texts_ and members_ are both in their new state, since the filter reads the one
    // by the other's positions.
    std::vector<int> rows = filteredRows();

    // Rows kept at both ends stay; the middle is replaced.
    const auto idOld = [&](std::size_t k) -> const QString& { return old[oldRows[k]].id; };
    const auto idNew = [&](std::size_t k) -> const QString& { return members_.at(rows[k]).id; };
    // Example: C, B, A shown and B deleted gives C, A. The head is 1 (C), the tail is 1 (A), so
    // one row is removed at row 1 and none is inserted.
    std::size_t head = 0;
    while (head < oldRows.size() && head < rows.size() && sameText(idOld(head), idNew(head)))
        ++head;
    std::size_t tail = 0;
    // The head is subtracted from both lengths so that no row is counted at both ends, which would
    // make the counts below negative.
    while (tail < oldRows.size() - head && tail < rows.size() - head &&
           sameText(idOld(oldRows.size() - 1 - tail), idNew(rows.size() - 1 - tail)))
        ++tail;
    const int removeCount = int(oldRows.size() - head - tail);
    const int insertCount = int(rows.size() - head - tail);
    const int first = int(head);

    // Qt expects the row count to agree after every end call, so removal and insertion are told
    // one after the other: first the rows shrink to head plus tail, then they grow to the full new
    // count.
    if (removeCount > 0) {
        std::vector<int> kept(oldRows.begin(), oldRows.begin() + std::ptrdiff_t(head));
        kept.insert(kept.end(), oldRows.end() - std::ptrdiff_t(tail), oldRows.end());
        beginRemoveRows({}, first, first + removeCount - 1);
        rows_ = std::move(kept);
        endRemoveRows();
    }
    if (insertCount > 0) {
        beginInsertRows({}, first, first + insertCount - 1);
        rows_ = rows;
        endInsertRows();
    }
    // Needed even when nothing was inserted: kept rows may now sit at other positions in members_,
    // so their indexes must be the new ones.
    rows_ = std::move(rows);

    // The kept rows whose member changed repaint.
    const auto repaint = [&](std::size_t k) {
        // The flags follow the new list's positions, so this works only once rows_ holds the new
        // indexes. Inserted rows need no signal here; the insertion already announced them.
        if (changed[std::size_t(rows_[k])]) Q_EMIT dataChanged(index(int(k)), index(int(k)));
    };
    for (std::size_t k = 0; k < head; ++k) repaint(k);
    for (std::size_t t = 0; t < tail; ++t) repaint(rows_.size() - 1 - t);
    // The list let go of may be its last holder: a shop's members take
    // milliseconds to free.
    if (old.size() >= kFreedOnWorker)
        platform::freeOnWorker(std::make_shared<QList<Member>>(std::move(old)));
}

QList<Member> MemberListModel::shown() const {
    QList<Member> out;
    out.reserve(qsizetype(rows_.size()));
    for (int i : rows_) out.append(members_.at(i));
    return out;
}

// Searches the shown rows only, so a member hidden by the query gives -1 as well.
int MemberListModel::rowOf(const QString& memberId) const {
    for (std::size_t k = 0; k < rows_.size(); ++k)
        if (members_.at(rows_[k]).id == memberId) return int(k);
    return -1;
}

int MemberListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a row has no children, and Qt asks for them with a valid parent.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant MemberListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const Member& m = memberAt(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return titleOf(m);
        case DetailRole:
        case Qt::AccessibleDescriptionRole:
            return detailOf(m);
        case MemberIdRole:
            return m.id;
        default:
            return {};
    }
}

// ---- view ------------------------------------------------------------------

namespace {

// The framed tile's padding and parts.
constexpr int kPadX = 12;
constexpr int kPadY = 8;
constexpr int kAvatar = 40;
constexpr int kAvatarGap = 14;
constexpr int kTrailingGap = 8;
constexpr int kTextGap = 2;

QFont titleFont() { return PosTheme::thai(std::nullopt, 16, 700).font(); }
QFont detailFont() { return PosTheme::thai(std::nullopt, 13).font(); }

int tileHeight() {
    const int texts =
        QFontMetrics(titleFont()).height() + kTextGap + QFontMetrics(detailFont()).height();
    // The tallest of avatar, touch size and the two text lines decides, plus the padding above and
    // below. The avatar alone gives 40 + 2 * 8 = 56.
    return std::max(48, std::max({kAvatar, PosTheme::kMinTouch, texts}) + 2 * kPadY);
}

QRect tileIn(const QRect& item) { return PosRowListView::framedTileIn(item); }

// Used for painting, for the tap test and for printRect, so the button answers exactly where it is
// drawn.
QRect printIn(const QRect& tile) { return PosRowListView::trailingTouchIn(tile, kPadX); }

// Paints a row straight from the member, not through the model's roles. Every row has the same
// height, whatever its member holds.
class MemberRowDelegate : public QStyledItemDelegate {
public:
    explicit MemberRowDelegate(MemberListView* view) : QStyledItemDelegate(view), view_(view) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {1, PosRowListView::framedRowHeight(tileHeight())};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const Member& m = view_->members()->memberAt(index.row());
        const QRect tile = tileIn(option.rect);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        PosRowListView::paintTile(*p, tile, true, view_->pressedRow() == index.row());

        // QRect's centre rounds down for an even height, hence the + 1. In a tile 56 high from y 0
        // the centre is 27, so the avatar starts at 27 - 20 + 1 = 8 and leaves 8 below as well.
        const QRect avatar(tile.left() + kPadX, tile.center().y() - kAvatar / 2 + 1, kAvatar,
                           kAvatar);
        p->setPen(Qt::NoPen);
        p->setBrush(PosTheme::color(PosColors::paleRose));
        p->drawEllipse(avatar);
        paintMaterialIcon(*p, avatar, MaterialIcon::person, PosTheme::color(PosColors::crimson),
                          22);

        const QRect print = printIn(tile);
        paintMaterialIcon(*p, print, MaterialIcon::badge, PosTheme::color(PosColors::crimson), 24);

        // QRect::right is the last pixel inside, so 1 is added before the gap.
        const int left = avatar.right() + 1 + kAvatarGap;
        // At least 1, so a very narrow view does not give the text a negative width.
        const int width = std::max(1, print.left() - kTrailingGap - left);
        const QFont title = titleFont();
        const QFont detail = detailFont();
        const int th = QFontMetrics(title).height();
        const int dh = QFontMetrics(detail).height();
        // Centres the two lines and their gap as one block.
        const int top = tile.center().y() + 1 - (th + kTextGap + dh) / 2;
        p->setFont(title);
        p->setPen(PosTheme::color(PosColors::ink));
        p->drawText(
            QRect(left, top, width, th), Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(title).elidedText(MemberListModel::titleOf(m), Qt::ElideRight, width));
        p->setFont(detail);
        p->setPen(PosTheme::color(PosColors::slate));
        p->drawText(
            QRect(left, top + th + kTextGap, width, dh), Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(detail).elidedText(MemberListModel::detailOf(m), Qt::ElideRight, width));
        p->restore();
    }

private:
    MemberListView* view_;
};

}  // namespace

MemberListView::MemberListView(MemberListModel* model, QWidget* parent)
    : PosRowListView(parent), model_(model) {
    setItemDelegate(new MemberRowDelegate(this));
    setModel(model);
    // The last tile's gap is part of the room.
    setEndRoom(kEndRoom - 8);
    setCursor(Qt::PointingHandCursor);
    connect(this, &PosRowListView::partTapped, this, [this](int row, int part) {
        // A copy: the page may change the list.
        const Member member = model_->memberAt(row);
        if (part == kPrintPart)
            Q_EMIT printTapped(member);
        else
            Q_EMIT memberTapped(member);
    });
}

QRect MemberListView::tileRect(int row) const {
    // Rows out of range give a null rectangle, which printRect passes on.
    if (row < 0 || row >= model_->rowCount()) return {};
    return tileIn(visualRect(model_->index(row)));
}

QRect MemberListView::printRect(int row) const {
    const QRect tile = tileRect(row);
    return tile.isNull() ? QRect() : printIn(tile);
}

int MemberListView::rowPartAt(int, const QRect& rowRect, const QPoint& point) const {
    const QRect tile = tileIn(rowRect);
    // The gap between two tiles belongs to no part, so a tap there opens nothing.
    if (!tile.contains(point)) return kNoPart;
    // The button lies inside the tile, so it is tested before the row gets the tap.
    return printIn(tile).contains(point) ? kPrintPart : kRowPart;
}

QString MemberListView::partToolTip(int, int part) const {
    return part == kPrintPart ? QStringLiteral("พิมพ์บัตร") : QString();
}

}  // namespace korvanta
