/*
 * Builds the banner, panels, figure cards, card grid and period control that make up a report
 * page. The cards lay out their labels with ordinary Qt layouts and paint their own background.
 * The grid has no layout: place() both measures and positions its cards, and the size queries,
 * resizes and layout requests all go through it, so the reported height and the real placement
 * agree. The period control keeps no period of its own but passes it between the selector and the
 * shared provider.
 */
#include "app/core/ui/report_kit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/core/report_period.h"
#include "app/core/ui/pos_gradient_surface.h"
#include "app/core/ui/pos_period_selector.h"
#include "app/core/ui/pos_theme.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

namespace {

// Must run inside the widget's paint event. The half-pixel inset puts the 1-pixel outline on pixel
// centres, so it stays sharp and is not cut off at the widget's edge.
void paintCard(QWidget* w) {
    QPainter p(w);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(w->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(PosTheme::color(PosColors::line), 1));
    p.setBrush(PosTheme::color(PosColors::white));
    p.drawRoundedRect(r, PosTheme::kCardRadius, PosTheme::kCardRadius);
}

// The icon on a rounded square of fill. Painted, not styled: a style sheet
// on each card's icon made every card's first polish parse one of its own.
class IconSquare : public QLabel {
public:
    IconSquare(MaterialIcon icon, const QColor& glyph, const QColor& fill, int size,
               QWidget* parent)
        : QLabel(QString(QChar(char16_t(icon))), parent), fill_(fill) {
        setFont(materialIconFont(size));
        // QLabel draws its text in the WindowText colour, so the palette is enough to tint the
        // glyph.
        QPalette p = palette();
        p.setColor(QPalette::WindowText, glyph);
        setPalette(p);
        setAlignment(Qt::AlignCenter);
        // Leaves 10 pixels around the glyph on each side: size 28 gives a 48-pixel square, size 20
        // one of 40.
        setFixedSize(size + 20, size + 20);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            // The inner block ends this painter before QLabel opens its own, as a widget can have
            // only one active painter at a time. The square goes first so that the glyph lands on
            // top.
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(fill_);
            p.drawRoundedRect(QRectF(rect()), 12, 12);
        }
        QLabel::paintEvent(event);
    }

private:
    QColor fill_;
};

QLabel* iconSquare(MaterialIcon icon, const QColor& glyph, const QColor& fill, int size,
                   QWidget* parent) {
    return new IconSquare(icon, glyph, fill, size, parent);
}

}  // namespace

// ---- ReportIntro ------------------------------------------------------------

ReportIntro::ReportIntro(const QString& title, const QString& subtitle, MaterialIcon icon,
                         QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("report_intro"));
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(14);
    h->addWidget(iconSquare(icon, Qt::white, QColor(255, 255, 255, 46), 28, row), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    title_ = new QLabel(title, row);
    title_->setWordWrap(true);
    PosTheme::thai(QColor(Qt::white), 22, 800).applyTo(title_);
    subtitle_ = new QLabel(subtitle, row);
    subtitle_->setWordWrap(true);
    // A hidden label takes no room in the layout, yet it still exists, so subtitleLabel() is not
    // null here even for an empty subtitle.
    subtitle_->setVisible(!subtitle.isEmpty());
    PosTheme::thai(QColor(255, 255, 255, 230), 13, 500).applyTo(subtitle_);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    h->addLayout(texts, 1);
    auto* surface = new PosGradientSurface(row, QMargins(18, 18, 18, 18), PosTheme::kCardRadius,
                                           PosGradient::primary, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(surface);
}

// ---- ReportPanel ------------------------------------------------------------

ReportPanel::ReportPanel(const QString& title, const QString& subtitle, MaterialIcon icon,
                         QWidget* child, QWidget* parent)
    : QWidget(parent), child_(child) {
    setObjectName(QStringLiteral("report_panel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 16);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(materialIconLabel(icon, PosTheme::color(PosColors::crimson), 22, this));
    title_ = new QLabel(title, this);
    title_->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::ink), 16, 800).applyTo(title_);
    header->addWidget(title_, 1);
    column->addLayout(header);
    if (!subtitle.isEmpty()) {
        subtitle_ = new QLabel(subtitle, this);
        subtitle_->setWordWrap(true);
        PosTheme::thai(PosTheme::color(PosColors::slate), 12).applyTo(subtitle_);
        column->addWidget(subtitle_);
    }
    // Adding the child to the layout makes the panel its parent and so its owner. A null child
    // leaves a panel with just its header.
    if (child) column->addWidget(child);
}

void ReportPanel::paintEvent(QPaintEvent*) { paintCard(this); }

// ---- ReportStatCard ---------------------------------------------------------

ReportStatCard::ReportStatCard(const QString& label, const QString& value, MaterialIcon icon,
                               bool emphasised, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("report_stat_card"));
    const QColor red = PosTheme::color(PosColors::crimson);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(6);
    column->addWidget(iconSquare(icon, red, PosTheme::color(PosColors::paleRose), 20, this), 0,
                      Qt::AlignLeft);
    label_ = new QLabel(label, this);
    label_->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 13, 600).applyTo(label_);
    value_ = new QLabel(value, this);
    value_->setObjectName(QStringLiteral("report_stat_value"));
    value_->setWordWrap(true);
    PosTheme::thai(emphasised ? red : PosTheme::color(PosColors::ink), emphasised ? 26 : 23, 800)
        .applyTo(value_);
    column->addWidget(label_);
    column->addWidget(value_);
    // The grid stretches each card to the tallest in its row; this takes up the spare height, so
    // icon and texts stay at the top.
    column->addStretch(1);
}

// If the new text wraps to another height, a surrounding ReportCardGrid gets a layout request and
// places its cards again.
void ReportStatCard::setValue(const QString& value) { value_->setText(value); }

void ReportStatCard::paintEvent(QPaintEvent*) { paintCard(this); }

// ---- ReportCardGrid ---------------------------------------------------------

ReportCardGrid::ReportCardGrid(QList<QWidget*> children, int minCardWidth, int maxColumns,
                               QWidget* parent)
    : QWidget(parent),
      children_(std::move(children)),
      minCardWidth_(std::max(1, minCardWidth)),
      maxColumns_(std::max(1, maxColumns)) {
    setObjectName(QStringLiteral("report_card_grid"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The grid becomes the owner. No pointer may be null, and a card must live as long as the
    // grid, since nothing takes it out of children_.
    for (QWidget* c : children_) c->setParent(this);
}

// n cards need n * min + (n - 1) * gap, so adding one gap to the width turns the count into a
// plain division. Width 700 with cards of at least 220 gives 712 / 232 = 3 columns. A width too
// small for one card still gives 1.
int ReportCardGrid::columnsFor(int width, int minCardWidth, int maxColumns) {
    const int columns = (width + kGap) / (std::max(1, minCardWidth) + kGap);
    return std::clamp(columns, 1, std::max(1, maxColumns));
}

// Shares out what the gaps leave: 700 in 3 columns is (700 - 24) / 3 = 225.33. The column count
// must be at least 1, as columnsFor ensures.
double ReportCardGrid::cardWidthFor(int width, int columns) {
    return double(width - kGap * (columns - 1)) / columns;
}

// With move false it only measures, which lets the const size queries use it without touching the
// cards.
int ReportCardGrid::place(int width, bool move) const {
    const int columns = columnsFor(width, minCardWidth_, maxColumns_);
    const double cardWidth = std::max(0.0, cardWidthFor(width, columns));
    int y = 0;
    for (qsizetype start = 0; start < children_.size(); start += columns) {
        int rowHeight = 0;
        // The whole row is measured before any card is moved, because its height is that of the
        // tallest card.
        for (int c = 0; c < columns && start + c < children_.size(); ++c) {
            QWidget* card = children_[start + c];
            const int w = int(std::floor(cardWidth));
            const int h =
                card->hasHeightForWidth() ? card->heightForWidth(w) : card->sizeHint().height();
            rowHeight = std::max(rowHeight, h);
        }
        if (move) {
            for (int c = 0; c < columns && start + c < children_.size(); ++c) {
                // Rounding each x from the exact width keeps the error from adding up: at width
                // 700 the cards start at 0, 237 and 475, and the last one, 225 wide, ends at 700.
                const int x = int(std::lround(c * (cardWidth + kGap)));
                children_[start + c]->setGeometry(x, y, int(std::floor(cardWidth)), rowHeight);
            }
        }
        y += rowHeight + kGap;
    }
    // Takes off the gap added after the last row: rows of 90 and 110 give 90 + 12 + 110 = 212.
    return children_.isEmpty() ? 0 : y - kGap;
}

int ReportCardGrid::heightForWidth(int width) const { return place(width, false); }

QSize ReportCardGrid::sizeHint() const {
    // Uses the current width once it exceeds the minimum, so the height hint fits the columns
    // really shown.
    const int w = std::max(width(), minCardWidth_);
    return {w, place(w, false)};
}

// Lets the grid shrink below one card's minimum width; it then shows a single, narrower column.
QSize ReportCardGrid::minimumSizeHint() const { return {minCardWidth_ / 2, 0}; }

void ReportCardGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int h = place(event->size().width(), true);
    // Asks the parent for another height only when the given one does not fit, so the exchange
    // stops once they agree.
    if (h != event->size().height()) updateGeometry();
}

bool ReportCardGrid::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) {
        // Cards are placed again at the present width at once. If they now need another height,
        // the parent is asked for it, and its resize comes back through resizeEvent.
        if (place(width(), true) != height()) updateGeometry();
        return true;
    }
    return QWidget::event(event);
}

// ---- ReportPeriodSelector ---------------------------------------------------

ReportPeriodSelector::ReportPeriodSelector(platform::EngineContext& ctx, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("report_period_selector"));
    platform::ProviderContainer& providers = ctx.providers();
    PosPeriodSelectorOptions options;
    options.period = providers.read(reportPeriodProvider);
    options.keyPrefix = QStringLiteral("report");
    options.compact = false;
    // Holds the container by reference, so the container must outlive the selector.
    options.onChanged = [&providers](const ReportPeriod& period) {
        providers.set(reportPeriodProvider, period);
    };
    selector_ = new PosPeriodSelector(std::move(options), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(selector_);
    // Picks up period changes made elsewhere. The callback uses selector_, so the watch must come
    // after the selector is created.
    providers.watch(reportPeriodProvider, this,
                    [this](const ReportPeriod& period) { selector_->setPeriod(period); });
}

}  // namespace korvanta
