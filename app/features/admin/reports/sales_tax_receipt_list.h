#pragma once
// The receipts of the sales tax report: one card per receipt, painted only
// while on screen, under a header widget that scrolls with them. Opening a
// card changes that card's height only (a sum tree of the heights), so a
// year of receipts opens and closes as fast as a day.

#include <QAbstractScrollArea>
#include <QList>
#include <QSet>
#include <QString>
#include <memory>
#include <vector>

#include "app/domain/models/sale.h"

class QPainter;

namespace korvanta {

// One receipt card: the header row, and when open the chips, the buyer,
// the lines and the totals.
class ReceiptCard {
public:
    static constexpr int kHeaderHeight = 76;
    static constexpr int kGap = 8;
    static constexpr int kChipRow = 32;
    static constexpr int kBuyerRow = 22;
    static constexpr int kHeadingRow = 26;
    static constexpr int kLineRow = 44;
    static constexpr int kKeyRow = 24;

    // The row's height, its gap below included.
    static int height(const Sale& receipt, bool expanded);
    // "ใบลดหนี้ · R-1" for a credit note, else the receipt number.
    static QString title(const Sale& receipt);
    // Time on the shop clock, lines, source of a credit note, tax invoice.
    static QString details(const Sale& receipt);
    static void paint(QPainter& p, const QRect& row, const Sale& receipt, bool expanded,
                      const QFont& base);
};

class TaxReceiptListView : public QAbstractScrollArea {
    Q_OBJECT
public:
    using Receipts = std::shared_ptr<const QList<const Sale*>>;

    explicit TaxReceiptListView(QWidget* parent = nullptr);
    ~TaxReceiptListView() override;

    // Scrolls with the cards, above them, as wide as the view.
    void setHeader(QWidget* header);
    QWidget* header() const { return header_; }
    // Keeps the open ids; those no longer listed stay open for when they return.
    void setReceipts(Receipts receipts);
    const Receipts& receipts() const { return receipts_; }
    qsizetype count() const { return receipts_ ? receipts_->size() : 0; }

    const QSet<QString>& expandedIds() const { return expanded_; }
    bool isExpanded(int row) const;
    void toggle(int row);

    // Card geometry in content coordinates (tests, screenshots).
    int rowTop(int row) const;
    int rowHeight(int row) const;
    int rowAt(int contentY) const;  // -1 outside the cards
    int contentHeight() const;
    // Room left and right of the header and the cards.
    void setSideMargins(int left, int right) { setViewportMargins(left, 0, right, 0); }
    // Scrolls so the row's top is at the top of the view.
    void scrollToRow(int row);

Q_SIGNALS:
    void toggled(const QString& id, bool expanded);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void rebuildHeights();
    void setHeight(int row, int height);
    qint64 prefix(int rows) const;  // height of the first rows
    int headerHeight() const;
    int cardWidth() const;
    void relayout();

    QWidget* header_ = nullptr;
    Receipts receipts_;
    QSet<QString> expanded_;
    std::vector<int> heights_;
    std::vector<qint64> tree_;  // Fenwick tree over heights_
    int pressedRow_ = -1;
};

}  // namespace korvanta
