#pragma once
// The rows of the address books as a model and a painted view: a search or
// a store change tells the view only the rows that changed, and no row is a
// widget. Framed rows carry a round badge and a chevron; plain rows (the
// contact picker) only their two texts.

#include <QAbstractListModel>
#include <QList>
#include <QString>

#include "app/core/ui/pos_row_list_view.h"

namespace korvanta {

struct RecordBookRow {
    QString id;
    QString badge;  // the first character shown in the badge
    QString title;
    QString subtitle;
    bool operator==(const RecordBookRow&) const = default;
};

class RecordBookModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1, BadgeRole, SubtitleRole };

    explicit RecordBookModel(QObject* parent = nullptr);

    // Rows kept at both ends stay (repainted when changed); the middle is
    // replaced.
    void setRows(QList<RecordBookRow> rows);
    const QList<RecordBookRow>& rows() const { return rows_; }
    // The row of an id, or -1.
    int rowOf(const QString& id) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QList<RecordBookRow> rows_;
};

class RecordBookListView : public PosRowListView {
    Q_OBJECT
public:
    static constexpr int kLongPressMs = 500;

    RecordBookListView(RecordBookModel* model, bool framed, QWidget* parent = nullptr);
    RecordBookModel* rows() const { return model_; }
    bool framed() const { return framed_; }
    // The tile of a row in viewport coordinates (null for none).
    QRect tileRect(int row) const;

private:
    RecordBookModel* model_;
    bool framed_;
};

}  // namespace korvanta
