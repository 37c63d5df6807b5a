#pragma once
// The cards every report page is made of, their responsive grid, and the
// period control bound to the report screens' shared period.

#include <QList>
#include <QString>
#include <QWidget>

#include "app/core/ui/material_icons.h"

class QLabel;

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class PosPeriodSelector;

// A banner on the brand gradient: icon in a translucent square, title and
// subtitle in white.
class ReportIntro : public QWidget {
    Q_OBJECT
public:
    ReportIntro(const QString& title, const QString& subtitle, MaterialIcon icon,
                QWidget* parent = nullptr);
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }

private:
    QLabel* title_;
    QLabel* subtitle_;
};

// A white rounded card: a header row (icon in the brand red, bold title), an
// optional grey subtitle, then the child.
class ReportPanel : public QWidget {
    Q_OBJECT
public:
    ReportPanel(const QString& title, const QString& subtitle, MaterialIcon icon, QWidget* child,
                QWidget* parent = nullptr);
    QLabel* titleLabel() const { return title_; }
    // Null without a subtitle.
    QLabel* subtitleLabel() const { return subtitle_; }
    QWidget* child() const { return child_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* title_;
    QLabel* subtitle_ = nullptr;
    QWidget* child_;
};

// A white rounded card: icon in a tinted square, the label and the value in
// bold (23), or larger (26) in the brand red when emphasised.
class ReportStatCard : public QWidget {
    Q_OBJECT
public:
    ReportStatCard(const QString& label, const QString& value, MaterialIcon icon,
                   bool emphasised = false, QWidget* parent = nullptr);
    void setValue(const QString& value);
    QLabel* labelLabel() const { return label_; }
    QLabel* valueLabel() const { return value_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* label_;
    QLabel* value_;
};

// Cards in equal columns, wrapped, 12 apart both ways.
class ReportCardGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int kGap = 12;

    ReportCardGrid(QList<QWidget*> children, int minCardWidth, int maxColumns,
                   QWidget* parent = nullptr);

    static int columnsFor(int width, int minCardWidth, int maxColumns);
    static double cardWidthFor(int width, int columns);

    int columns() const { return columnsFor(width(), minCardWidth_, maxColumns_); }
    const QList<QWidget*>& cards() const { return children_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    // A card whose content changed asks again (it has no layout to ask).
    bool event(QEvent* event) override;

private:
    // Places the cards for width; answers the height they take.
    int place(int width, bool move) const;

    QList<QWidget*> children_;
    int minCardWidth_;
    int maxColumns_;
};

// PosPeriodSelector over the report screens' period: shows it, and writes
// every period the user chooses back into it.
class ReportPeriodSelector : public QWidget {
    Q_OBJECT
public:
    explicit ReportPeriodSelector(platform::EngineContext& ctx, QWidget* parent = nullptr);
    PosPeriodSelector* selector() const { return selector_; }

private:
    PosPeriodSelector* selector_;
};

}  // namespace korvanta
