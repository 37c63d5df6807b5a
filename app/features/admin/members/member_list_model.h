#pragma once
// The members page's list as a model and a painted view.
//
// A list whose rows grow with the shop's data is model/view: the model sits
// over the member cell's current list (shared, never copied per keystroke),
// keeps each member's lower-cased search texts from its last change, and a
// store notification updates only the rows whose member changed (by id).
// The view paints the rows on screen through the row delegate; nothing is
// rebuilt while the page is hidden.

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <vector>

#include "app/core/ui/pos_row_list_view.h"
#include "app/domain/models/member.h"

namespace korvanta {

class MemberListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { MemberIdRole = Qt::UserRole + 1, DetailRole };

    explicit MemberListModel(QObject* parent = nullptr);

    // The store's list as it stands; only what changed is told to the view.
    void setMembers(const QList<Member>& members);
    // Refilters by the trimmed, lower-cased query.
    void setQuery(const QString& query);

    // The members shown, in reverse order of the list given.
    QList<Member> shown() const;
    const Member& memberAt(int row) const { return members_.at(rows_.at(std::size_t(row))); }
    // The row of a member id, or -1.
    int rowOf(const QString& memberId) const;

    // "<phone> · แต้ม <points> · เงินเซนต์ <credit>".
    static QString detailOf(const Member& member);
    // The name, or the phone when unnamed.
    static QString titleOf(const Member& member);

    // Whether a member's lower-cased texts hold the lower-cased query.
    struct SearchTexts {
        QString name;
        QString phone;
        QString card;
        static SearchTexts of(const Member& member);
        bool matches(const QString& lowerQuery) const {
            return lowerQuery.isEmpty() || name.contains(lowerQuery) ||
                   phone.contains(lowerQuery) || card.contains(lowerQuery);
        }
    };

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    std::vector<int> filteredRows() const;

    QList<Member> members_;
    std::vector<SearchTexts> texts_;  // one per member
    QString query_;                   // trimmed, lower-cased
    std::vector<int> rows_;           // indexes into members_, last first
};

// The member rows: a framed tile with the avatar, the name and the detail
// line, and the card-print button at the end.
class MemberListView : public PosRowListView {
    Q_OBJECT
public:
    static constexpr int kPrintPart = 2;
    // Room below the last row, so the floating button never covers it.
    static constexpr int kEndRoom = 88;

    explicit MemberListView(MemberListModel* model, QWidget* parent = nullptr);

    MemberListModel* members() const { return model_; }
    // The parts of a row in viewport coordinates.
    QRect tileRect(int row) const;
    QRect printRect(int row) const;

Q_SIGNALS:
    void memberTapped(const Member& member);
    void printTapped(const Member& member);

protected:
    int rowPartAt(int row, const QRect& rowRect, const QPoint& point) const override;
    QString partToolTip(int row, int part) const override;

private:
    MemberListModel* model_;
};

}  // namespace korvanta
