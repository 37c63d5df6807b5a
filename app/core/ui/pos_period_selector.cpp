/*
 * Shows the current reporting period and lets the user choose another, as a row of chips or, when
 * compact, as a drop-down with a menu. The constructor builds the controls once, and refresh()
 * then copies the period held in the options into them. A choice does not change that stored
 * period: it goes out through onChanged, and the display follows only when the owner calls
 * setPeriod(). Direct unit choices are worked out from anchor(), while the pickers run as
 * coroutines that report after their dialog closes with a value.
 */
#include "app/core/ui/pos_period_selector.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QFontMetrics>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_period_dialogs.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_wrap_layout.h"
#include "app/core/ui/ui_time.h"
#include "platform/async/async.h"

namespace korvanta {

using platform::RouteResult;

namespace {

// refresh() matches unitChips_ to this array by index, so build() must create the chips in this
// order. The range unit has a separate chip and no entry here.
constexpr ReportPeriodUnit kChipUnits[] = {ReportPeriodUnit::day, ReportPeriodUnit::month,
                                           ReportPeriodUnit::year};

QString chipLabel(ReportPeriodUnit unit) {
    switch (unit) {
        case ReportPeriodUnit::day:
            return QStringLiteral("วัน");
        case ReportPeriodUnit::month:
            return QStringLiteral("เดือน");
        case ReportPeriodUnit::year:
            return QStringLiteral("ปี");
        case ReportPeriodUnit::range:
            break;
    }
    return {};
}

// The compact drop-down's face: unit label, 4 gap, expand icon.
class UnitDropDown : public QAbstractButton {
public:
    explicit UnitDropDown(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setToolTip(QStringLiteral("เลือกมุมมองวันที่"));
        setFont(PosTheme::thai(std::nullopt, 14, 600).font(font()));
        setMinimumHeight(44);
    }
    // Left padding, text, gap, icon, right padding: a text 40 wide gives 12 + 40 + 4 + 20 + 12 =
    // 88. paintEvent() places text and icon with the same numbers, so both must change together.
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        return QSize(12 + fm.horizontalAdvance(text()) + 4 + 20 + 12, qMax(44, fm.height() + 8));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The half-pixel inset keeps the 1-pixel border inside the widget, where it would
        // otherwise be cut at the edges.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        p.fillPath(shape, PosTheme::color(PosColors::white));
        p.strokePath(shape, QPen(PosTheme::color(PosColors::line), 1));
        const QFontMetrics fm(font());
        const int textW = fm.horizontalAdvance(text());
        p.setPen(PosTheme::color(PosColors::ink));
        p.setFont(font());
        p.drawText(QRect(12, 0, textW + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        paintMaterialIcon(p, QRectF(12 + textW + 4, (height() - 20) / 2.0, 20, 20),
                          MaterialIcon::expandMore, PosTheme::color(PosColors::ink), 20);
    }
};

}  // namespace

PosPeriodSelector::PosPeriodSelector(PosPeriodSelectorOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
    setObjectName(options_.keyPrefix + QStringLiteral("_period_selector"));
    // build() has to come first, since refresh() writes to the chips and menu it creates.
    build();
    refresh();
}

QString PosPeriodSelector::unitLabel(ReportPeriodUnit unit) {
    switch (unit) {
        case ReportPeriodUnit::day:
            return QStringLiteral("รายวัน");
        case ReportPeriodUnit::month:
            return QStringLiteral("รายเดือน");
        case ReportPeriodUnit::year:
            return QStringLiteral("รายปี");
        case ReportPeriodUnit::range:
            return QStringLiteral("กำหนดเอง");
    }
    return {};
}

// Takes the day from uiClock and reportShopDay rather than the device's local date, so the limits
// and defaults below follow the same clock.
QDate PosPeriodSelector::today() const { return reportShopDay(uiClock(this).nowUtc()); }

// Without a limit in the options, choices reach to the end of next year: on 10 May 2025 that is 31
// December 2026.
QDate PosPeriodSelector::latestAllowedDate() const {
    if (options_.latestAllowedDate) return *options_.latestAllowedDate;
    return QDate(today().year() + 1, 12, 31);
}

// The upper limit is tested first, so it wins if the two limits ever cross.
QDate PosPeriodSelector::clamp(QDate date) const {
    const QDate latest = latestAllowedDate();
    if (date > latest) return latest;
    if (date < firstAllowedDate()) return firstAllowedDate();
    return date;
}

// The day that unit changes and single-date pickers start from: the period's start, or today when
// it has none, kept within the limits.
QDate PosPeriodSelector::anchor() const { return clamp(options_.period.start().value_or(today())); }

// Empty in the chip form, which has no drop-down.
QString PosPeriodSelector::unitFaceText() const {
    return unitDropDown_ ? static_cast<QAbstractButton*>(unitDropDown_)->text() : QString();
}

void PosPeriodSelector::build() {
    const QString& prefix = options_.keyPrefix;
    wrap_ = new PosWrapLayout(this, 8, 8, Qt::AlignLeft);
    // The handlers hold this guarded pointer, which turns null when the selector is destroyed, and
    // check it before use.
    QPointer<PosPeriodSelector> self(this);

    if (options_.compact) {
        auto* dropDown = new UnitDropDown(this);
        dropDown->setObjectName(prefix + QStringLiteral("_period_unit"));
        unitDropDown_ = dropDown;
        unitMenu_ = new QMenu(this);
        unitMenu_->setObjectName(prefix + QStringLiteral("_period_unit_menu"));
        auto* group = new QActionGroup(unitMenu_);
        // The last entry names an action, picking a range, so its text differs from the
        // unitLabel() shown on the face once a range is set.
        const std::pair<ReportPeriodUnit, QString> entries[] = {
            {ReportPeriodUnit::day, QStringLiteral("รายวัน")},
            {ReportPeriodUnit::month, QStringLiteral("รายเดือน")},
            {ReportPeriodUnit::year, QStringLiteral("รายปี")},
            {ReportPeriodUnit::range, QStringLiteral("เลือกช่วงวันที่")},
        };
        for (const auto& [unit, text] : entries) {
            QAction* a = unitMenu_->addAction(text);
            a->setCheckable(true);
            a->setData(int(unit));
            group->addAction(a);
            // The range entry has the same object name as the range chip of the other form; only
            // one of the two forms is built, so the name stays unique.
            a->setObjectName(unit == ReportPeriodUnit::range
                                 ? prefix + QStringLiteral("_pick_range")
                                 : prefix + QStringLiteral("_period_") +
                                       reportPeriodUnitName(unit));
            // A plain copy for the lambda, because C++17 does not allow capturing a structured
            // binding.
            const ReportPeriodUnit u = unit;
            // triggered() comes from a user's choice and not from setChecked(), so the ticks set
            // by refresh() do not report a change.
            connect(a, &QAction::triggered, this, [self, u] {
                if (!self) return;
                // A slot cannot await the picker, so its task is handed to detach with a label.
                if (u == ReportPeriodUnit::range)
                    platform::detach(self->pickRange(), QStringLiteral("period range picker"));
                else
                    self->selectUnit(u);
            });
        }
        connect(dropDown, &QAbstractButton::clicked, this, [this, dropDown] {
            unitMenu_->popup(dropDown->mapToGlobal(QPoint(0, dropDown->height())));
        });
        wrap_->addWidget(dropDown);
    } else {
        for (ReportPeriodUnit unit : kChipUnits) {
            auto* chip = new PosChip(chipLabel(unit), std::nullopt, this);
            chip->setObjectName(prefix + QStringLiteral("_period_") + reportPeriodUnitName(unit));
            connect(chip, &QAbstractButton::clicked, this, [self, unit] {
                if (self) self->selectUnit(unit);
            });
            unitChips_ << chip;
            wrap_->addWidget(chip);
        }
    }

    // Starts with empty text; refresh() fills in the label.
    periodChip_ = new PosChip(QString(), MaterialIcon::calendarToday, this);
    periodChip_->setObjectName(prefix + QStringLiteral("_pick_period"));
    periodChip_->label()->setObjectName(prefix + QStringLiteral("-period-label"));
    periodChip_->label()->setMaxLines(options_.compact ? 2 : 8);
    connect(periodChip_, &QAbstractButton::clicked, this, [self] {
        if (self) platform::detach(self->pickPeriod(), QStringLiteral("period picker"));
    });
    wrap_->addWidget(periodChip_);

    if (!options_.compact) {
        auto* range = new PosChip(QStringLiteral("เลือกช่วงวันที่"), MaterialIcon::dateRange, this);
        range->setObjectName(prefix + QStringLiteral("_pick_range"));
        connect(range, &QAbstractButton::clicked, this, [self] {
            if (self) platform::detach(self->pickRange(), QStringLiteral("period range picker"));
        });
        wrap_->addWidget(range);
    }
    for (QWidget* extra : options_.extraViews) {
        // Reparenting makes the selector the owner of the extra views, which follow the built-in
        // controls in the row.
        extra->setParent(this);
        wrap_->addWidget(extra);
    }
}

// Does not call onChanged, so the owner can call this from its own onChanged handler without a
// loop.
void PosPeriodSelector::setPeriod(const ReportPeriod& period) {
    options_.period = period;
    refresh();
}

void PosPeriodSelector::refresh() {
    const ReportPeriod& period = options_.period;
    const ReportPeriodUnit unit = period.unit();
    for (int i = 0; i < unitChips_.size(); ++i)
        unitChips_[i]->setSelected(period.start().has_value() && unit == kChipUnits[i]);
    if (unitDropDown_) {
        static_cast<QAbstractButton*>(unitDropDown_)->setText(unitLabel(unit));
        // sizeHint() depends on the text, so the layout must ask for it again after the label
        // changes.
        unitDropDown_->updateGeometry();
        // Compares with the unit number build() stored as each action's data.
        for (QAction* a : unitMenu_->actions()) a->setChecked(a->data().toInt() == int(unit));
    }
    periodChip_->setLabelText(period.selectionLabel());
    updateGeometry();
}

void PosPeriodSelector::resizeEvent(QResizeEvent* event) {
    // Compact: the period chip is at most as wide as the selector.
    if (options_.compact) periodChip_->setMaximumWidth(qMax(PosTheme::kMinTouch, width()));
    QWidget::resizeEvent(event);
}

// Without a callback the choice is dropped, and the display stays as it was.
void PosPeriodSelector::report(const ReportPeriod& period) {
    if (options_.onChanged) options_.onChanged(period);
}

// Turns the anchor day into a period of the given unit. From 17 March 2025, day reports 17 to 17
// March, while month and year pass that day to their factories. A range needs two dates, so it is
// ignored here and goes through pickRange().
void PosPeriodSelector::selectUnit(ReportPeriodUnit unit) {
    const QDate a = anchor();
    switch (unit) {
        case ReportPeriodUnit::day:
            report(ReportPeriod(a, a, QStringLiteral("day")));
            break;
        case ReportPeriodUnit::month:
            report(ReportPeriod::month(a));
            break;
        case ReportPeriodUnit::year:
            report(ReportPeriod::year(a));
            break;
        case ReportPeriodUnit::range:
            break;
    }
}

// Not a coroutine itself: it returns the task of the picker that fits the current unit. The last
// return covers a value outside the enum.
QCoro::Task<void> PosPeriodSelector::pickPeriod() {
    switch (options_.period.unit()) {
        case ReportPeriodUnit::range:
            return pickRange();
        case ReportPeriodUnit::day:
            return pickDay();
        case ReportPeriodUnit::month:
            return pickMonthOrYear(true);
        case ReportPeriodUnit::year:
            return pickMonthOrYear(false);
    }
    return pickRange();
}

QCoro::Task<void> PosPeriodSelector::pickDay() {
    // The selector may be destroyed while the picker is open. After the co_await, this must not be
    // touched until self has been checked.
    QPointer<PosPeriodSelector> self(this);
    auto* dialog = new PosDatePickerDialog(anchor(), firstAllowedDate(), latestAllowedDate());
    const RouteResult result = co_await openPicker(this, dialog);
    if (!self) co_return;
    // A cancelled picker gives no date, so nothing is reported.
    if (auto day = platform::resultAs<QDate>(result))
        self->report(ReportPeriod(*day, *day, QStringLiteral("day")));
}

// The dialog answers the first day of the chosen month, or 1 January for a year, and the flag
// decides which period is made from it. Only the latest date is passed, as the dialog has its own
// lower limit, the year 2000.
QCoro::Task<void> PosPeriodSelector::pickMonthOrYear(bool month) {
    QPointer<PosPeriodSelector> self(this);
    auto* dialog = new PosMonthYearDialog(month, anchor(), latestAllowedDate(), options_.keyPrefix);
    const RouteResult result = co_await openPicker(this, dialog);
    if (!self) co_return;
    if (auto first = platform::resultAs<QDate>(result))
        self->report(month ? ReportPeriod::month(*first) : ReportPeriod::year(*first));
}

QCoro::Task<void> PosPeriodSelector::pickRange() {
    QPointer<PosPeriodSelector> self(this);
    const QDate now = today();
    // With no period set, the picker proposes the first of this month up to today: on 17 March
    // 2025, 1 to 17 March. Each end is limited separately.
    const QDate start = clamp(options_.period.start().value_or(QDate(now.year(), now.month(), 1)));
    const QDate end = clamp(options_.period.end().value_or(now));
    auto* dialog =
        new PosDateRangePickerDialog(start, end < start ? std::nullopt : std::optional(end),
                                     firstAllowedDate(), latestAllowedDate());
    const RouteResult result = co_await openPicker(this, dialog);
    if (!self) co_return;
    // Both dates arrive in order, since the picker never lets a click place the end before the
    // start.
    if (auto range = platform::resultAs<PosDateRange>(result))
        self->report(ReportPeriod(range->start, range->end));
}

}  // namespace korvanta
