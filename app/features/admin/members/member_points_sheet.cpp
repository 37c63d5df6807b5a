/*
 * Shows one member's points with their history, and saves a new figure, optionally printing a
 * slip. The form reads the store's cells and redraws on their changes, while the typed figure, the
 * reason and the two chosen dates live in the form until a save. Saving, printing and date picking
 * run as detached coroutines that hold the form by a QPointer, since the page can close while they
 * wait. Two states, busy_ and printingId_, lock the buttons so that saves and prints do not
 * overlap. After a save the form returns to setting the stored figure, ready for the next change.
 */
#include "app/features/admin/members/member_points_sheet.h"

#include <QBoxLayout>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedLayout>
#include <algorithm>
#include <tuple>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_period_dialogs.h"
#include "app/core/ui/pos_spinner.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/admin/members/member_balance_sheet.h"
#include "app/features/admin/staff/staff_setting_guards.h"
#include "app/features/common/page_openers.h"
#include "app/services/members/member_cells.h"
#include "app/services/members/member_operations.h"
#include "app/services/print/member_card_printer_cells.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/router/navigator.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::DateTime;
using platform::EngineContext;

namespace {

constexpr auto kStarIcon = MaterialIcon(0xE838);
constexpr auto kEditCalendarIcon = MaterialIcon(0xE742);
constexpr auto kPrintIcon = MaterialIcon(0xE8AD);
constexpr int kSideBySideWidth = 520;
// The date pickers start on 1 January of the year this far back: in 2030 that is 1 January 2010.
constexpr int kPickerYearsBack = 20;
// The first-date picker yields a day without a time, so this hour, local time, completes it.
constexpr int kFirstTxnHour = 12;

// Goes with every save from this form. sourceLabel has no case of its own for it, so it reads as
// the fallback label.
const QString kManualSource = QStringLiteral("manual");
const QString kDefaultReason = QStringLiteral("แก้ไขโดยร้าน");
const QString kBadFigure = QStringLiteral("ใส่จำนวนแต้มให้ถูกต้อง");

// Two buttons side by side from kSideBySideWidth, stacked below it.
class SaveBar : public QWidget {
public:
    explicit SaveBar(QWidget* parent = nullptr) : QWidget(parent) {
        setObjectName(QStringLiteral("points_save_bar"));
        // A QWidget subclass does not paint a style sheet background without this attribute.
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(
            QStringLiteral("#points_save_bar { background: #FFFFFF; border-top: 1px solid %1; }")
                .arg(PosTheme::color(PosColors::line).name()));
        box_ = new QBoxLayout(QBoxLayout::TopToBottom, this);
        box_->setContentsMargins(16, 12, 16, 12);
        box_->setSpacing(10);
    }
    QBoxLayout* box() const { return box_; }
    bool sideBySide() const { return box_->direction() == QBoxLayout::LeftToRight; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // The direction follows the new width on every resize: 520 and wider gives a row, 519 a
        // column.
        box_->setDirection(event->size().width() >= kSideBySideWidth ? QBoxLayout::LeftToRight
                                                                     : QBoxLayout::TopToBottom);
    }

private:
    QBoxLayout* box_;
};

// The day picked, with the given time of day.
DateTime onDay(QDate day, int hour, int minute) {
    return DateTime::local(day.year(), day.month(), day.day(), hour, minute, 0);
}

// Converts to local time before taking the day. At UTC+7, 20:00 UTC is already 03:00 of the next
// day, so the UTC fields would name the wrong date.
QDate localDay(const DateTime& time) {
    const DateTime::Fields f = time.toLocal().fields();
    return QDate(f.year, f.month, f.day);
}

// A refusal's own Thai message; anything else as redacted text, its type logged.
QString printFailureText(const std::exception& e) {
    // Only this error type carries a message meant for the user; it is shown as it is and not
    // logged.
    if (auto* refusal = dynamic_cast<const platform::StateError*>(&e)) return refusal->message();
    platform::debugLog(QStringLiteral("member points slip print failed: ") +
                       platform::errorTypeName(e));
    return platform::redactDetails(platform::errorText(e));
}

}  // namespace

// ---- pure rules ------------------------------------------------------------

std::optional<qint64> MemberPointsSheet::newPoints(MemberBalanceMode mode, qint64 current,
                                                   const QString& figure) {
    static const QRegularExpression wholeNumber(
        QRegularExpression::anchoredPattern(QStringLiteral("[+-]?[0-9]+")));
    // Grouping commas are dropped wherever they stand, so " 1,200 " reads as 1200.
    const QString text = figure.trimmed().remove(QLatin1Char(','));
    if (!wholeNumber.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    // Not ok means more digits than 64 bits hold. The pattern lets a minus sign through, so "-5"
    // is refused here, while "-0" reads as 0.
    if (!ok || n < 0) return std::nullopt;
    qint64 result = 0;
    switch (mode) {
        case MemberBalanceMode::set:
            return n;
        case MemberBalanceMode::add:
            // Past the range the sum would wrap to a negative figure.
            if (__builtin_add_overflow(current, n, &result)) return std::nullopt;
            return result;
        case MemberBalanceMode::sub:
            // With n at 0 or more, this can overflow only downwards, so the true result is below 0
            // and the floor applies.
            if (__builtin_sub_overflow(current, n, &result)) return qint64(0);
            // Points never go below 0 by a deduction: 30 less 50 is -20 and gives 0.
            return std::max<qint64>(0, result);
    }
    return std::nullopt;
}

QString MemberPointsSheet::sourceLabel(const QString& source) {
    if (source == QLatin1String("import")) return QStringLiteral("นำเข้าไฟล์");
    if (source == QLatin1String("sale")) return QStringLiteral("จากการขาย");
    if (source == QLatin1String("adjust")) return QStringLiteral("ปรับแต้ม");
    // Any other source, an unknown one included, counts as a manual edit.
    return QStringLiteral("แก้ไขเอง");
}

QString MemberPointsSheet::changeTitle(const MemberPointsEvent& event) {
    // The number brings its own minus, so only the plus is added by hand: 100 to 80 reads "100 →
    // 80  (-20)", and no change reads "(+0)".
    const qint64 diff = event.after - event.before;
    return QStringLiteral("%1 → %2  (%3%4)")
        .arg(event.before)
        .arg(event.after)
        .arg(diff >= 0 ? QStringLiteral("+") : QString())
        .arg(diff);
}

// ---- the form --------------------------------------------------------------

MemberPointsSheet::MemberPointsSheet(EngineContext& ctx, QString memberId, QWidget* parent)
    : QWidget(parent), ctx_(&ctx), memberId_(std::move(memberId)) {
    setObjectName(QStringLiteral("member_points_sheet"));
    platform::ProviderContainer& cells = ctx.providers();
    const std::optional<Member> member = findListedMember(cells, memberId_);
    // Stays empty when the member is not listed or has no first date; a save then sends no chosen
    // date.
    firstTxn_ = member ? member->firstTxnAt : std::nullopt;
    // A change is dated now unless the user picks another day.
    eventDate_ = ctx.clock().now();

    // The order of the two pages matters: refresh selects index 0 for "not found" and index 1 for
    // the form.
    stack_ = new QStackedLayout(this);
    auto* notFound = memberSheetLabel(QStringLiteral("ไม่พบสมาชิก"), "points_not_found",
                                      PosTheme::thai(PosTheme::color(PosColors::slate), 16), this);
    notFound->setAlignment(Qt::AlignCenter);
    stack_->addWidget(notFound);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("points_scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* body = new QWidget(scroll);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(12);
    scroll->setWidget(body);
    stack_->addWidget(scroll);

    phone_ = memberSheetLabel(QString(), "points_phone",
                              PosTheme::thai(PosTheme::color(PosColors::slate), 15, 600), body);
    phone_->setAlignment(Qt::AlignCenter);
    column->addWidget(phone_);

    auto* box = new QWidget(body);
    box->setObjectName(QStringLiteral("points_box"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#points_box { background: %1; border-radius: %2px; }")
                           .arg(PosTheme::color(PosColors::paleRose).name())
                           .arg(PosTheme::kCardRadius));
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(16, 14, 16, 10);
    boxColumn->setSpacing(2);
    auto* boxTitle =
        memberSheetLabel(QStringLiteral("แต้มปัจจุบัน"), "points_box_title",
                         PosTheme::thai(PosTheme::color(PosColors::ink), 15, 700), box);
    boxTitle->setAlignment(Qt::AlignCenter);
    boxColumn->addWidget(boxTitle);
    figure_ = memberSheetLabel(QString(), "points_figure",
                               PosTheme::thai(PosTheme::color(PosColors::crimson), 40, 800), box);
    figure_->setAlignment(Qt::AlignCenter);
    boxColumn->addWidget(figure_);
    auto* firstRow = new QHBoxLayout;
    firstRow->setSpacing(2);
    firstTxnLine_ = new PosButton(PosButtonKind::text, QString(), box);
    firstTxnLine_->setObjectName(QStringLiteral("points_first_txn"));
    firstTxnLine_->setMaterialIcon(MaterialIcon::calendarToday, 18);
    firstTxnLine_->setOnPressed([this] { pickFirstTxnDate(); });
    QLabel* edit = materialIconLabel(kEditCalendarIcon, PosTheme::color(PosColors::slate), 18, box);
    edit->setAttribute(Qt::WA_TransparentForMouseEvents);
    firstRow->addStretch(1);
    firstRow->addWidget(firstTxnLine_);
    firstRow->addWidget(edit);
    firstRow->addStretch(1);
    boxColumn->addLayout(firstRow);
    column->addWidget(box);

    column->addWidget(memberSheetLabel(QStringLiteral("แก้ไขแต้ม"), "points_edit_heading",
                                       PosTheme::thai(PosTheme::color(PosColors::ink), 17, 700),
                                       body));
    modes_ = new MemberModeChips(QStringLiteral("points"), QStringLiteral("กำหนด"),
                                 QStringLiteral("เพิ่ม"), QStringLiteral("ลด"), body);
    // Changing the mode keeps the typed figure; refresh only renames the field to suit the mode.
    modes_->onChanged = [this](MemberBalanceMode) { refresh(); };
    column->addWidget(modes_);

    const MemberSheetField points =
        memberSheetField(QStringLiteral("points_field"), QStringLiteral("แต้มใหม่"), body);
    fieldLabel_ = points.label;
    points_ = points.edit;
    // Filled once here and again after a save. refresh leaves it alone, so a store update does not
    // wipe what the user is typing.
    points_->setText(QString::number(member ? member->points : 0));
    // Only a hint to on-screen keyboards; it does not limit the text, so newPoints still has to
    // check it.
    points_->setInputMethodHints(Qt::ImhDigitsOnly);
    points_->addAction(materialIconImage(kStarIcon, PosTheme::color(PosColors::crimson), 20),
                       QLineEdit::LeadingPosition);
    selectAllOnTapWhenZero(points_);
    column->addWidget(points.block);

    const MemberSheetField reason =
        memberSheetField(QStringLiteral("points_reason"), QStringLiteral("เหตุผล (ไม่บังคับ)"), body);
    reason_ = reason.edit;
    reason_->setPlaceholderText(QStringLiteral("เช่น ปรับยอดโปรโมชัน / ของแถม"));
    column->addWidget(reason.block);

    eventDateButton_ = new PosButton(PosButtonKind::outlined, QString(), body);
    eventDateButton_->setObjectName(QStringLiteral("points_event_date"));
    eventDateButton_->setMaterialIcon(MaterialIcon::calendarToday, 18);
    eventDateButton_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    eventDateButton_->setOnPressed([this] { pickEventDate(); });
    column->addWidget(eventDateButton_);

    count_ = addMemberHistoryHead(column, QStringLiteral("ประวัติการใช้ / แก้ไขแต้ม"), "points", body);

    historyHost_ = new QWidget(body);
    rows_ = new QVBoxLayout(historyHost_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(8);
    column->addWidget(historyHost_);

    empty_ = new QWidget(body);
    empty_->setObjectName(QStringLiteral("points_history_empty"));
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setContentsMargins(0, 24, 0, 24);
    for (const auto& [text, name, weight] :
         {std::tuple{QStringLiteral("ยังไม่มีประวัติแต้ม"), "points_history_empty_title", 700},
          std::tuple{QStringLiteral("บันทึกการแก้ไขด้านล่างเพื่อเริ่มต้น"), "points_history_empty_hint",
                     400}}) {
        QLabel* line = memberSheetLabel(
            text, name, PosTheme::thai(PosTheme::color(PosColors::slate), 15, weight), empty_);
        line->setAlignment(Qt::AlignCenter);
        emptyColumn->addWidget(line);
    }
    column->addWidget(empty_);
    column->addStretch(1);

    // Made without a parent and kept out of the form's own layout, as the page places it through
    // saveBar().
    auto* bar = new SaveBar;
    save_ = new PosButton(PosButtonKind::filled, QStringLiteral("บันทึกแต้ม"), bar);
    save_->setObjectName(QStringLiteral("points_save"));
    save_->setMaterialIcon(MaterialIcon::save, 18);
    save_->setOnPressed([this] { save(false); });
    savePrint_ = new PosButton(PosButtonKind::outlined, QStringLiteral("บันทึกและพิมพ์"), bar);
    savePrint_->setObjectName(QStringLiteral("points_save_print"));
    savePrint_->setMaterialIcon(kPrintIcon, 18);
    savePrint_->setOnPressed([this] { save(true); });
    for (PosButton* b : {save_, savePrint_}) {
        b->setMinimumTouchSize({0, PosTheme::kControlHeight});
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Equal stretch gives both buttons the same share when they stand side by side.
        bar->box()->addWidget(b, 1);
    }
    saveBar_ = bar;

    // Watching starts after all widgets exist, because refresh uses nearly every one of them, the
    // save bar included. The last call below fills the form for the first time.
    cells.watch(memberStoreProvider, this, [this] { refresh(); });
    cells.watch(membersProvider, this, [this] { refresh(); });
    cells.watch(memberPointsHistoryProvider, this, [this] { refresh(); });
    refresh();
}

MemberPointsSheet::~MemberPointsSheet() = default;

MemberBalanceMode MemberPointsSheet::mode() const { return modes_->mode(); }

void MemberPointsSheet::setMode(MemberBalanceMode mode) {
    modes_->setMode(mode);
    refresh();
}

// Picks this member's events out of the shop's history and sorts them newest first. The sort is
// stable, so events of the same moment keep the order the shop's history gave them.
QList<MemberPointsEvent> MemberPointsSheet::history() const {
    QList<MemberPointsEvent> mine;
    for (const MemberPointsEvent& e : ctx_->providers().read(memberPointsHistoryProvider))
        if (e.memberId == memberId_) mine.append(e);
    // An event given a past date sits among its own days, not at the top.
    std::stable_sort(mine.begin(), mine.end(),
                     [](const MemberPointsEvent& a, const MemberPointsEvent& b) {
                         return a.createdAt > b.createdAt;
                     });
    return mine;
}

// Brings every label, the history and the buttons in line with the store and the form's state. It
// can run at any time and any number of times; it writes nothing to the store and leaves the typed
// figure and reason alone.
void MemberPointsSheet::refresh() {
    const std::optional<Member> member = findListedMember(ctx_->providers(), memberId_);
    stack_->setCurrentIndex(member ? 1 : 0);
    // The bar stands outside the stack, so it has to be hidden separately when the member is not
    // found.
    saveBar_->setVisible(member.has_value());
    if (member) {
        phone_->setText(member->phone);
        figure_->setText(QString::number(member->points));
        // A date chosen in the form is shown before the stored one, even though it is not saved
        // yet.
        const std::optional<DateTime> first = firstTxn_ ? firstTxn_ : member->firstTxnAt;
        firstTxnLine_->setText(first ? QStringLiteral("รายการแรก ") + memberEventDay(*first)
                                     : QStringLiteral("ยังไม่มีวันที่รายการแรก — แตะเพื่อเลือก"));
    }
    fieldLabel_->setText(mode() == MemberBalanceMode::set ? QStringLiteral("แต้มใหม่")
                                                          : QStringLiteral("จำนวนแต้ม"));
    eventDateButton_->setText(QStringLiteral("วันที่ทำรายการนี้ ") + memberEventDay(eventDate_));
    refreshHistory(history());
    // Must follow the history: that step makes new print buttons, which start enabled, and this
    // one locks them while a save or print runs.
    refreshButtons();
}

// Rebuilds all rows on each call instead of matching old ones to new.
void MemberPointsSheet::refreshHistory(const QList<MemberPointsEvent>& events) {
    count_->setText(QStringLiteral("%1 รายการ").arg(events.size()));
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // A print button's own handler can lead here through setPrinting, so the row that
            // holds it must not be deleted at once. Hiding it keeps the old rows off the screen
            // until the event loop deletes them.
            w->hide();
            w->deleteLater();
        }
        // takeAt hands the layout item over to the caller, and deleting it does not delete the
        // widget.
        delete item;
    }
    printButtons_.clear();
    const QPointer<MemberPointsSheet> self(this);
    for (const MemberPointsEvent& e : events) {
        auto* print = new PosButton(PosButtonKind::filled);
        print->setObjectName(QStringLiteral("points_print_") + e.id);
        print->setToolTip(QStringLiteral("พิมพ์สลิป"));
        print->setAccessibleName(QStringLiteral("พิมพ์สลิป"));
        print->setFixedSize(PosTheme::kMinTouch, PosTheme::kMinTouch);
        print->setContentPadding({0, 0, 0, 0});
        // The row being printed shows a spinner in place of its icon. With no print running the
        // optional is empty and equals no id.
        if (printingId_ == e.id) {
            auto* ring = new PosSpinner(PosTheme::color(PosColors::crimson), 18, print);
            ring->setObjectName(QStringLiteral("points_print_ring"));
            auto* center = new QHBoxLayout(print);
            center->setContentsMargins(0, 0, 0, 0);
            center->addWidget(ring, 0, Qt::AlignCenter);
        } else {
            print->setMaterialIcon(kPrintIcon, 20);
        }
        // The handler keeps its own copy of the event, because the list it comes from may be a
        // temporary that is gone by the time of the tap.
        print->setOnPressed([self, e] {
            if (self) self->printEvent(e);
        });
        printButtons_.append(print);

        const QString detail =
            memberDetailLine({memberEventTime(e.createdAt), sourceLabel(e.source),
                              e.staffName.value_or(QString()), e.reason.value_or(QString())});
        // An event that changes nothing counts as a gain, as its "+0" in the title does.
        rows_->addWidget(memberHistoryRow(QStringLiteral("points_row_") + e.id, e.after >= e.before,
                                          changeTitle(e), detail, print, historyHost_));
    }
    historyHost_->setVisible(!events.isEmpty());
    empty_->setVisible(events.isEmpty());
}

void MemberPointsSheet::refreshButtons() {
    // A save or a print in progress locks everything, reprints from the history included.
    const bool idle = !busy_ && !printingId_;
    save_->setEnabled(idle);
    savePrint_->setEnabled(idle);
    // The list holds guarded pointers, so a button that has been deleted is skipped.
    for (const QPointer<PosButton>& b : printButtons_)
        if (b) b->setEnabled(idle);
}

void MemberPointsSheet::setBusy(bool busy) {
    busy_ = busy;
    refreshButtons();
}

// Needs a full refresh, unlike setBusy, because the spinner has to appear in, or leave, one of the
// rows.
void MemberPointsSheet::setPrinting(std::optional<QString> eventId) {
    printingId_ = std::move(eventId);
    refresh();
}

// ---- flows -----------------------------------------------------------------

void MemberPointsSheet::save(bool print) {
    // The coroutine gets the context as its own argument, so it can reach the store without going
    // through a form that may be gone.
    platform::detach(runSave(QPointer<MemberPointsSheet>(this), ctx_, print),
                     QStringLiteral("member points save"));
}

void MemberPointsSheet::printEvent(const MemberPointsEvent& event) {
    platform::detach(runPrint(QPointer<MemberPointsSheet>(this), ctx_, event, false),
                     QStringLiteral("member points slip"));
}

void MemberPointsSheet::pickEventDate() {
    platform::detach(runPickEventDate(QPointer<MemberPointsSheet>(this)),
                     QStringLiteral("member points event date"));
}

void MemberPointsSheet::pickFirstTxnDate() {
    platform::detach(runPickFirstTxnDate(QPointer<MemberPointsSheet>(this)),
                     QStringLiteral("member points first date"));
}

// Checks, writes, resets the form and then prints if asked. Nothing is written when the form is
// busy, the member is missing, the staff check refuses or the figure does not read.
QCoro::Task<void> MemberPointsSheet::runSave(QPointer<MemberPointsSheet> self, EngineContext* ctx,
                                             bool print) {
    if (!self || self->busy_ || self->printingId_) co_return;
    if (QWidget* focused = self->focusWidget()) focused->clearFocus();
    platform::ProviderContainer& cells = ctx->providers();
    // Read at the moment of saving, so adding and deducting work on the current balance and not on
    // the one the page opened with.
    const std::optional<Member> member = findListedMember(cells, self->memberId_);
    if (!member) co_return;
    if (!allowStaffSetting(cells, self, StaffPermission::members)) co_return;
    const std::optional<qint64> points =
        newPoints(self->mode(), member->points, self->points_->text());
    // The typed text stays in the field, so the user can correct it.
    if (!points) {
        showStaffNotice(self, kBadFigure);
        co_return;
    }

    // Set only after all the early exits above; from here on each way out with the form still
    // alive must clear it again.
    self->setBusy(true);
    try {
        QString reason = self->reason_->text().trimmed();
        if (reason.isEmpty()) reason = kDefaultReason;
        const std::optional<DateTime> chosenFirst = self->firstTxn_;
        PointsAdjustment named;
        named.at = self->eventDate_;
        // True only when the form has a first date and the member had none before this save.
        named.setFirstTxnAt = chosenFirst.has_value() && !member->firstTxnAt.has_value();
        const std::optional<Member> saved =
            adjustMemberPoints(cells, member->id, *points, reason, kManualSource, named);
        // The write can set off listeners that close the page, so the form is tested again before
        // its widgets are used.
        if (!self) co_return;
        // No member back means nothing was saved. The figure and reason stay for another try.
        if (!saved) {
            showStaffNotice(self, QStringLiteral("บันทึกไม่สำเร็จ — ลองเข้าสู่ระบบใหม่"));
            self->setBusy(false);
            co_return;
        }
        // Takes the member's first event in the shop's history as the one just written, which
        // relies on new events being put in front. history() would not do here: it sorts by date,
        // so an event given a past day could sit below older writes.
        std::optional<MemberPointsEvent> written;
        for (const MemberPointsEvent& e : cells.read(memberPointsHistoryProvider))
            if (e.memberId == saved->id) {
                written = e;
                break;
            }
        // The chosen first date wins over the event date the write gave.
        if (chosenFirst &&
            !(saved->firstTxnAt && saved->firstTxnAt->isAtSameMomentAs(*chosenFirst))) {
            Member dated = *saved;
            dated.firstTxnAt = chosenFirst;
            upsertMember(cells, dated);
        }

        // The field is about to show the new total, so the mode has to be "set". After 100 + 20
        // the field reads 120; left in "add", a second tap would make it 240, while in "set" it
        // stays 120.
        self->modes_->setMode(MemberBalanceMode::set);
        // The figure as stored.
        self->points_->setText(QString::number(saved->points));
        self->reason_->clear();
        // Read back from the store, as the write or the date update above may have changed the
        // first date. If none is found, the chosen one stays in the form.
        if (const std::optional<Member> listed = findListedMember(cells, saved->id);
            listed && listed->firstTxnAt)
            self->firstTxn_ = listed->firstTxnAt;
        // Back to now, so that a past day picked for this change is not carried over to the next
        // one.
        self->eventDate_ = ctx->clock().now();
        self->refresh();
        showStaffNotice(self, QStringLiteral("บันทึกแล้ว · แต้ม %1").arg(saved->points));

        // Awaited inside the try, so the form stays busy until the slip is done. Without a written
        // event there is nothing to print.
        if (print && written) co_await runPrint(self, ctx, *written, true);
    } catch (...) {
        // Unlocks the buttons, then passes the error on to whoever runs the detached task.
        if (self) self->setBusy(false);
        throw;
    }
    if (self) self->setBusy(false);
}

// Prints one event's slip, either right after a save or again from the history. The event is taken
// by value, since the coroutine outlives the caller's reference.
QCoro::Task<void> MemberPointsSheet::runPrint(QPointer<MemberPointsSheet> self, EngineContext* ctx,
                                              MemberPointsEvent event, bool savedNow) {
    // busy_ is not tested here, because a save that prints calls this while it is still busy.
    if (!self || self->printingId_) co_return;
    platform::ProviderContainer& cells = ctx->providers();
    const std::optional<Member> member = findListedMember(cells, self->memberId_);
    if (!member) co_return;
    self->setPrinting(event.id);
    const SessionPtr session = cells.read(sessionProvider);
    // A copy, so the shop name replaced below goes to the slip only and not back into the stored
    // settings.
    ShopSettings settings = cells.read(shopSettingsProvider);
    settings.shopName = resolveCustomerDisplayShopName(
        session ? std::optional<QString>(session->storeName) : std::nullopt, settings.shopName);
    // The failure is kept as text and reported after the try, so one test for a closed page and
    // one reset of the printing state serve both outcomes.
    std::optional<QString> failure;
    bool sent = false;
    try {
        sent = co_await cells.read(memberPointsSlipPrinterProvider).print(event, *member, settings);
    } catch (const std::exception& e) {
        failure = printFailureText(e);
    }
    // With the form gone there is no notice to show and no printing state to reset.
    if (!self) co_return;
    // After a save the notice says first that the points are stored, so a failed slip is not taken
    // for a failed save. A print that returns false without an error shows no notice.
    if (failure)
        showStaffNotice(self, (savedNow ? QStringLiteral("บันทึกแต้มแล้ว · ") : QString()) +
                                  QStringLiteral("พิมพ์สลิปไม่สำเร็จ: ") + *failure +
                                  QStringLiteral(" · พิมพ์ซ้ำได้จากประวัติ"));
    else if (sent)
        showStaffNotice(self, QStringLiteral("ส่งสลิปรายการแต้มไปยังเครื่องพิมพ์แล้ว"));
    self->setPrinting(std::nullopt);
}

QCoro::Task<void> MemberPointsSheet::runPickEventDate(QPointer<MemberPointsSheet> self) {
    if (!self) co_return;
    // Taken before the wait: it sets the dialog's starting day and supplies the time of day
    // afterwards.
    const DateTime previous = self->eventDate_;
    const QDate today = localDay(self->ctx_->clock().now());
    // The last day offered is today, so a future day cannot be picked.
    auto* dialog = new PosDatePickerDialog(localDay(previous),
                                           QDate(today.year() - kPickerYearsBack, 1, 1), today);
    dialog->setWindowTitle(QStringLiteral("วันที่ทำรายการนี้"));
    if (auto* help = dialog->findChild<QLabel*>(QStringLiteral("pos_picker_help")))
        help->setText(QStringLiteral("วันที่ทำรายการนี้"));
    const platform::RouteResult answer = co_await openPicker(self, dialog);
    const std::optional<QDate> day = platform::resultAs<QDate>(answer);
    // A cancelled dialog, an invalid day or a closed page leaves the date as it was.
    if (!self || !day || !day->isValid()) co_return;
    const DateTime::Fields at = previous.toLocal().fields();
    // Only the day changes; hour and minute stay and the seconds become 0. 14:35:20 on 9 May moved
    // to 3 May gives 14:35:00 on 3 May.
    self->eventDate_ = onDay(*day, at.hour, at.minute);
    self->refresh();
}

// Changes only the form's own dates; the store learns of them with the next save.
QCoro::Task<void> MemberPointsSheet::runPickFirstTxnDate(QPointer<MemberPointsSheet> self) {
    if (!self) co_return;
    const QDate today = localDay(self->ctx_->clock().now());
    const QDate initial = self->firstTxn_ ? localDay(*self->firstTxn_) : today;
    auto* dialog =
        new PosDatePickerDialog(initial, QDate(today.year() - kPickerYearsBack, 1, 1), today);
    dialog->setWindowTitle(QStringLiteral("วันที่ทำรายการแรก"));
    if (auto* help = dialog->findChild<QLabel*>(QStringLiteral("pos_picker_help")))
        help->setText(QStringLiteral("วันที่ทำรายการแรก"));
    const platform::RouteResult answer = co_await openPicker(self, dialog);
    const std::optional<QDate> day = platform::resultAs<QDate>(answer);
    if (!self || !day || !day->isValid()) co_return;
    self->firstTxn_ = onDay(*day, kFirstTxnHour, 0);
    // The change being entered moves to the same moment, replacing an event date picked earlier.
    // To date it otherwise, the user picks the event date after the first date.
    self->eventDate_ = *self->firstTxn_;
    self->refresh();
}

// ---- the page --------------------------------------------------------------

MemberPointsPage::MemberPointsPage(EngineContext& ctx, QString memberId, QWidget* parent)
    : MemberBalancePage(ctx, std::move(memberId), QStringLiteral("แต้มสมาชิก"), parent) {
    setObjectName(QStringLiteral("member_points_page"));
    // Reads the base class's memberId_, because the parameter of the constructor has already been
    // moved from.
    sheet_ = new MemberPointsSheet(ctx, memberId_);
    // The form and its save bar are handed over separately, since the bar is not part of the
    // form's layout.
    placeSheet(sheet_, sheet_->saveBar());
}

// ---- opener ----------------------------------------------------------------

QCoro::Task<void> openMemberPointsSheet(QWidget* context, QString memberId) {
    // The id is captured by reference, which holds because this coroutine's frame lives until the
    // awaited push ends. The builder moves the id out, so it can serve for one page only.
    co_await pushMemberBalancePage(context, [&memberId](EngineContext& ctx) -> QWidget* {
        return new MemberPointsPage(ctx, std::move(memberId));
    });
}

void registerMemberPointsSheet(EngineContext& ctx) {
    // Puts the opener into the context, so that other pages can open this one without depending on
    // its classes.
    ctx.set(
        std::make_shared<MemberPointsSheetOpener>(MemberPointsSheetOpener{&openMemberPointsSheet}));
}

}  // namespace korvanta
