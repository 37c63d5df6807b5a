/*
 * Builds the pages that open a till shift, move cash in or out of it and close it, plus the report
 * shown after closing. The coroutines at the end ask the shift store for the active shift and push
 * the matching page. A page reads its fields, locks its submit button and hands the values to the
 * store in a detached coroutine, then logs to the shop feed and closes its route. The closing page
 * also follows the sale queue and the store, and returns the closed shift as its route result,
 * which the report is built from. Those coroutines hold their page through a QPointer, because it
 * may be destroyed while they wait.
 */
#include "app/features/till/shift/shift_forms.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_period_dialogs.h"
#include "app/core/ui/pos_theme.h"
#include "app/domain/models/money.h"
#include "app/features/till/shift/shift_form_kit.h"
#include "app/features/till/shift/shift_sheets.h"
#include "app/services/notifications/shop_notification_log.h"
#include "app/services/shift/shift_store.h"
#include "app/services/staff/staff_cells.h"
#include "app/services/sync/sale_queue_provider.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::DateTime;
using platform::EngineContext;

namespace {

constexpr auto kArrowUp = MaterialIcon(0xE5D8);
constexpr auto kArrowDown = MaterialIcon(0xE5DB);

// Offered as openers when neither the roster nor the session gives a name. The first is also the
// opening page's initial choice when nobody is signed in.
const QString kAdminName = QStringLiteral("ผู้ดูแลระบบ");
const QString kCashierName = QStringLiteral("แคชเชียร์");

// A one-time read, not a subscription, and the pointer may be null: the submit methods return
// early without a session, so nothing reaches the store with no staff id.
SessionPtr sessionOf(EngineContext& ctx) { return ctx.providers().read(sessionProvider); }

// Puts a scroll area over the whole form and returns the layout inside it, which shiftScroll hands
// back through its out parameter. Callers add their rows to this inner column; the form's own
// layout holds just the scroll area.
QVBoxLayout* formColumn(QWidget* form) {
    auto* outer = new QVBoxLayout(form);
    outer->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout* column = nullptr;
    outer->addWidget(shiftScroll(form, &column));
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(12);
    return column;
}

// The object name is set so the label can be found from outside. Wrapping is on by default, and a
// caller that needs a single line, such as the amount in a cash move row, turns it off afterwards.
QLabel* textLine(const QString& name, const QString& text, const QColor& color, int size,
                 int weight, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    PosTheme::thai(color, size, weight).applyTo(label);
    return label;
}

// Without an actor the session's staff name is the feed's.
void logShift(platform::ProviderContainer& cells, const QString& title, const QString& body,
              double amount, std::optional<QString> actor = std::nullopt) {
    ShopNotificationEntry entry;
    entry.actor = std::move(actor);
    entry.type = ShopNotificationType::shiftToggle;
    entry.title = title;
    entry.body = body;
    entry.amount = amount;
    logShopNotification(cells, std::move(entry));
}

// Joins the note to the text, so "500 บาท" with the note "ice" gives "500 บาท · ice". Callers pass
// trimmed notes, so a note of nothing but spaces counts as empty and adds no separator.
QString withNote(const QString& text, const QString& note) {
    return note.isEmpty() ? text : text + QStringLiteral(" · ") + note;
}

// Closes the form's page with result, after the notice was handed to the
// host above it (which outlives the page).
void closeForm(QWidget* form, const QString& notice, platform::RouteResult result = {}) {
    // Looked up while the form is still in the widget tree, since closing the route may take it
    // out. The notice is shown after the close, so it appears over the page below. An empty notice
    // shows nothing, which the closing page uses because its report follows.
    PosNoticeMessenger* notices = PosNotice::maybeOf(form);
    if (platform::Route* route = platform::Route::of(form)) route->close(std::move(result));
    if (notices && !notice.isEmpty()) notices->showSnackBar(PosSnackBar{notice});
}

// Turns a missing engine into an exception instead of a null pointer. The callers here are
// coroutines, so the error is stored in their task and reaches whoever awaits it.
EngineContext& engineOf(QWidget* context) {
    EngineContext* ctx = EngineContext::of(context);
    if (!ctx) throw platform::StateError(QStringLiteral("No engine above this page"));
    return *ctx;
}

// Shared by the till's own cash move entry and the button on the closing page. The shift is taken
// by value so that the coroutine owns it, then moved into the sheet.
QCoro::Task<void> pushCashMoveSheet(QWidget* context, CashShift shift) {
    EngineContext& ctx = engineOf(context);
    co_await pushPosForm(context, QString::fromUtf8(CashMoveSheet::kPageTitle),
                         new CashMoveSheet(ctx, std::move(shift)));
}

}  // namespace

// ---- open -------------------------------------------------------------------

QStringList OpenShiftSheet::openerChoices(const QStringList& roster, const QString& sessionName,
                                          const QString& choice) {
    QStringList names;
    QSet<QString> seen;
    for (const QString& name : roster)
        if (!seen.contains(name)) {
            seen.insert(name);
            names.append(name);
        }
    if (!sessionName.isEmpty() && !seen.contains(sessionName)) names.append(sessionName);
    if (names.isEmpty()) names = {kAdminName, kCashierName};
    if (!names.contains(choice)) names.prepend(choice);
    return names;
}

// Members are initialised in the order they are declared, so now_ has to stay declared before
// openedAt_, which copies it. now_ keeps the time the page was built and anchors the date range of
// the picker, while openedAt_ changes when a start time is picked.
OpenShiftSheet::OpenShiftSheet(EngineContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(&ctx), now_(ctx.clock().now()), openedAt_(now_) {
    setObjectName(QStringLiteral("open_shift_sheet"));
    const SessionPtr session = sessionOf(ctx);
    staffName_ = session ? session->staffName : kAdminName;

    QVBoxLayout* column = formColumn(this);
    column->addWidget(shiftHeading(QStringLiteral("open_shift"),
                                   QStringLiteral("เปิดกะ • ใส่เงินตั้งต้น"),
                                   QStringLiteral("เงินในลิ้นชักของกะนี้"), this));

    opener_ = new QComboBox(this);
    opener_->setObjectName(QStringLiteral("open_shift_opener"));
    opener_->setMinimumHeight(PosTheme::kControlHeight);
    // activated fires for a choice made by the user and not for index changes made in code, so
    // refilling the box does not call choose again.
    connect(opener_, &QComboBox::activated, this,
            [this](int index) { choose(opener_->itemText(index)); });
    column->addWidget(shiftLabelled(QStringLiteral("คนเปิดกะ"), opener_, this));

    time_ = new PosButton(PosButtonKind::outlined, shiftDateTime(openedAt_), this);
    time_->setObjectName(QStringLiteral("open_shift_time"));
    time_->setMaterialIcon(MaterialIcon::calendarToday, 18);
    time_->setMinimumTouchSize({0, PosTheme::kControlHeight});
    time_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    time_->setOnPressed([this] { pickStartTime(); });
    column->addWidget(shiftLabelled(QStringLiteral("เวลาเริ่มกะ"), time_, this));

    cash_ = shiftMoneyField(QStringLiteral("open_shift_cash"), this);
    // Starts at 0 because a shift may be opened without a float. The closing page leaves its
    // counted field blank instead, since a count has to be typed there.
    cash_->setText(QStringLiteral("0"));
    column->addWidget(shiftLabelled(QStringLiteral("เงินตั้งต้นในลิ้นชัก (บาท)"), cash_, this));

    submit_ =
        new ShiftSubmitButton(QStringLiteral("open_shift_submit"), QStringLiteral("เปิดกะ"), this);
    connect(submit_->button(), &QAbstractButton::clicked, this, [this] { submit(); });
    column->addWidget(submit_);
    column->addStretch(1);

    // The roster depends on both the staff store and the session's store id, so a change in either
    // refills the list. The call after them does the first fill, and needs opener_ and staffName_
    // to be set already.
    ctx.providers().watch(staffStoreProvider, this, [this] { refreshOpeners(); });
    ctx.providers().watch(sessionProvider, this, [this] { refreshOpeners(); });
    refreshOpeners();
}

// Without a session the roster and session name stay empty, and the list falls back to the fixed
// names plus the current choice. A refresh keeps staffName_ even when that person has left the
// roster, so a choice already made is not silently replaced.
void OpenShiftSheet::refreshOpeners() {
    QStringList roster;
    QString sessionName;
    if (const SessionPtr session = sessionOf(*ctx_)) {
        sessionName = session->staffName;
        for (const ShopStaff& s :
             ctx_->providers().read(staffStoreProvider).activeForStore(session->storeId))
            roster.append(s.name);
    }
    const QStringList names = openerChoices(roster, sessionName, staffName_);
    // Clearing and refilling moves the current index several times; blocking signals hides those
    // steps from listeners until this object goes out of scope.
    const QSignalBlocker quiet(opener_);
    opener_->clear();
    opener_->addItems(names);
    // indexOf cannot give -1 here, because openerChoices puts staffName_ into the list whenever it
    // is missing.
    opener_->setCurrentIndex(int(names.indexOf(staffName_)));
}

void OpenShiftSheet::choose(const QString& name) {
    staffName_ = name;
    refreshOpeners();
}

bool OpenShiftSheet::isBusy() const { return submit_->isBusy(); }

void OpenShiftSheet::setBusy(bool busy) { submit_->setBusy(busy); }

// Asks for a date and then a time, and assigns openedAt_ only once both are given, so cancelling
// either dialog keeps the earlier start time. The lambda captures nothing and takes the page as a
// parameter: parameters are copied into the coroutine frame, while captures would die with the
// temporary lambda.
void OpenShiftSheet::pickStartTime() {
    platform::detach(
        [](QPointer<OpenShiftSheet> self) -> QCoro::Task<void> {
            // The task starts running at the call, so the page still exists here. After each wait
            // self has to be tested again before it is used.
            const DateTime start = self->openedAt_.toLocal();
            // Offers seven days back to one day ahead of the moment the page was built, so a page
            // built on the 10th offers the 3rd to the 11th. Reopening the picker later does not
            // move the range.
            const QDate first = self->now_.addDays(-7).toQDateTime().date();
            const QDate last = self->now_.addDays(1).toQDateTime().date();
            const QDate initial = start.toQDateTime().date();
            const platform::RouteResult day =
                co_await openPicker(self, new PosDatePickerDialog(initial, first, last));
            const std::optional<QDate> date = platform::resultAs<QDate>(day);
            if (!self || !date) co_return;
            const platform::RouteResult clock = co_await openPicker(
                self, new PosTimePickerDialog(QTime(start.hour(), start.minute())));
            const std::optional<QTime> time = platform::resultAs<QTime>(clock);
            if (!self || !time) co_return;
            // The picked date and time are read as local time with the seconds set to 0. A start
            // time that was never changed keeps the clock value from when the page was built.
            self->openedAt_ = DateTime::local(date->year(), date->month(), date->day(),
                                              time->hour(), time->minute(), 0);
            self->time_->setText(shiftDateTime(self->openedAt_));
        }(QPointer<OpenShiftSheet>(this)),
        QStringLiteral("open shift start time"));
}

// Does nothing while a call is running, which stops a second tap from opening two shifts. The
// values are read here and passed as arguments, so edits made during the call do not affect it.
void OpenShiftSheet::submit() {
    const SessionPtr session = sessionOf(*ctx_);
    if (isBusy() || !session) return;
    // An empty or unreadable amount counts as 0 and still opens the shift, unlike the other two
    // forms, which refuse to go on.
    const double cash = readShiftAmount(cash_->text()).value_or(0);
    setBusy(true);
    const QString trimmed = staffName_.trimmed();
    // A blank choice falls back to the signed-in name. The opener's name may be someone other than
    // the signed-in user, but the staff id sent to the store is the session's.
    const QString opener = trimmed.isEmpty() ? session->staffName : trimmed;
    platform::detach(
        [](QPointer<OpenShiftSheet> self, EngineContext* ctx, SessionPtr session, DateTime start,
           QString opener, double cash) -> QCoro::Task<void> {
            // Reached through ctx and not through the page, so the store call and the feed entry
            // still complete if the page is destroyed meanwhile. Only the steps that touch widgets
            // depend on self.
            platform::ProviderContainer& cells = ctx->providers();
            try {
                co_await cells.read(shiftStoreProvider)
                    .openShift(start, session->staffId, opener, session->storeId, cash);
                const QString money = shiftMoney(cash);
                logShift(cells, QStringLiteral("เปิดกะ"),
                         QStringLiteral("เงินตั้งต้น ") + money + QStringLiteral(" บาท"), cash, opener);
                if (self) closeForm(self, QStringLiteral("เปิดกะแล้ว · เงินตั้งต้น ") + money);
                // Returns with the button still busy, so the shift cannot be submitted again while
                // the page goes away. Only the error path continues to setBusy(false), leaving the
                // typed values in place for another try.
                co_return;
            } catch (const std::exception& e) {
                if (self) showShiftNotice(self, platform::errorText(e));
            }
            if (self) self->setBusy(false);
        }(QPointer<OpenShiftSheet>(this), ctx_, session, openedAt_, opener, cash),
        QStringLiteral("open shift"));
}

// ---- cash moves ---------------------------------------------------------------

CashMoveSheet::CashMoveSheet(EngineContext& ctx, CashShift shift, QWidget* parent)
    : QWidget(parent), ctx_(&ctx), shift_(std::move(shift)) {
    setObjectName(QStringLiteral("cash_move_sheet"));
    QVBoxLayout* column = formColumn(this);
    column->addWidget(shiftHeading(QStringLiteral("cash_move"), QStringLiteral("เบิกกะเงิน"),
                                   QStringLiteral("เบิกออกหรือใส่เงินเข้ากะที่เปิดอยู่"), this));

    auto* choice = new QHBoxLayout;
    choice->setSpacing(8);
    outChip_ = new PosChip(QStringLiteral("เบิกออก"), kArrowUp, this);
    outChip_->setObjectName(QStringLiteral("cash_move_out"));
    inChip_ = new PosChip(QStringLiteral("ใส่เข้า"), kArrowDown, this);
    inChip_->setObjectName(QStringLiteral("cash_move_in"));
    // Equal stretch and an expanding width split the row evenly between the two chips.
    for (PosChip* chip : {outChip_, inChip_}) {
        chip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        choice->addWidget(chip, 1);
    }
    connect(outChip_, &QAbstractButton::clicked, this, [this] { setOut(true); });
    connect(inChip_, &QAbstractButton::clicked, this, [this] { setOut(false); });
    column->addLayout(choice);

    amount_ = shiftMoneyField(QStringLiteral("cash_move_amount"), this);
    column->addWidget(shiftLabelled(QStringLiteral("จำนวนเงิน (บาท)"), amount_, this));
    note_ = shiftNoteField(QStringLiteral("cash_move_note"), this);
    column->addWidget(shiftLabelled(QStringLiteral("หมายเหตุ (ถ้ามี)"), note_, this));

    // Created without a label because setOut writes one that fits the direction.
    submit_ = new ShiftSubmitButton(QStringLiteral("cash_move_submit"), QString(), this);
    connect(submit_->button(), &QAbstractButton::clicked, this, [this] { submit(); });
    column->addWidget(submit_);
    column->addStretch(1);
    // Has to come after the chips and the submit button exist, since it changes all three. It
    // makes taking cash out the starting direction.
    setOut(true);
}

// Puts the cursor in the amount field on the first show only. The flag keeps a later show, for
// instance after the page was hidden, from pulling the focus away from the note.
void CashMoveSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (focused_) return;
    focused_ = true;
    amount_->setFocus(Qt::OtherFocusReason);
}

// The one place that changes the direction, so out_, the two chips and the button label stay in
// step and exactly one chip is selected. Setting out_ directly would leave the page showing the
// other direction.
void CashMoveSheet::setOut(bool out) {
    out_ = out;
    outChip_->setSelected(out);
    inChip_->setSelected(!out);
    submit_->setLabel(out ? QStringLiteral("บันทึกเบิกออก") : QStringLiteral("บันทึกใส่เข้า"));
}

bool CashMoveSheet::isBusy() const { return submit_->isBusy(); }

void CashMoveSheet::submit() {
    const SessionPtr session = sessionOf(*ctx_);
    if (isBusy() || !session) return;
    const double amount = readShiftAmount(amount_->text()).value_or(0);
    // Written as a negation so that NaN would be refused along with 0 and negative values. Empty
    // or unreadable text has become 0 above and ends here too, before the button is locked.
    if (!(amount > 0)) {
        showShiftNotice(this, QStringLiteral("กรุณาใส่จำนวนเงิน"));
        return;
    }
    submit_->setBusy(true);
    platform::detach(
        [](QPointer<CashMoveSheet> self, EngineContext* ctx, SessionPtr session, QString shiftId,
           bool out, QString note, double amount) -> QCoro::Task<void> {
            platform::ProviderContainer& cells = ctx->providers();
            try {
                co_await cells.read(shiftStoreProvider)
                    .addCashMove(out, note, shiftId, session->staffId, session->staffName, amount);
                const QString money = shiftMoney(amount);
                logShift(cells, out ? QStringLiteral("เบิกกะเงินออก") : QStringLiteral("ใส่เงินเข้ากะ"),
                         withNote(money + QStringLiteral(" บาท"), note), amount);
                if (self)
                    closeForm(self, (out ? QStringLiteral("เบิกออก ") : QStringLiteral("ใส่เข้า ")) +
                                        money + QStringLiteral(" บาท"));
                co_return;
            } catch (const std::exception& e) {
                if (self) showShiftNotice(self, platform::errorText(e));
            }
            if (self) self->submit_->setBusy(false);
        }(QPointer<CashMoveSheet>(this), ctx_, session, shift_.id, out_,
                                                  note_->toPlainText().trimmed(), amount),
        QStringLiteral("cash move"));
}

// ---- close ------------------------------------------------------------------

CloseShiftSheet::CloseShiftSheet(EngineContext& ctx, CashShift shift, QWidget* parent)
    : QWidget(parent), ctx_(&ctx), shift_(std::move(shift)) {
    setObjectName(QStringLiteral("close_shift_sheet"));
    QVBoxLayout* column = formColumn(this);
    column->addWidget(shiftHeading(QStringLiteral("close_shift"), QStringLiteral("ปิดกะ • สรุปยอด"),
                                   QStringLiteral("เปิดโดย ") + shift_.openedByName +
                                       QStringLiteral(" · ") + shiftDateTime(shift_.openedAt),
                                   this));

    cashMoves_ = new PosButton(PosButtonKind::outlined, QStringLiteral("เบิกกะเงิน"), this);
    cashMoves_->setObjectName(QStringLiteral("close_shift_cash_move"));
    cashMoves_->setMinimumTouchSize({0, PosTheme::kControlHeight});
    cashMoves_->setOnPressed([this] { openCashMoves(); });
    column->addWidget(cashMoves_);

    card_ = new SummaryCard(QStringLiteral("close_shift_summary"), this);
    column->addWidget(card_);

    movesHeading_ =
        textLine(QStringLiteral("close_shift_moves_heading"), QStringLiteral("รายการเบิกกะเงิน"),
                 PosTheme::color(PosColors::ink), 15, 700, this);
    column->addWidget(movesHeading_);
    moves_ = new QWidget(this);
    // The rows sit in a widget of their own so that the whole list can be hidden with one call
    // when there are no cash moves.
    moves_->setObjectName(QStringLiteral("close_shift_moves"));
    moveRows_ = new QVBoxLayout(moves_);
    moveRows_->setContentsMargins(0, 0, 0, 0);
    moveRows_->setSpacing(6);
    column->addWidget(moves_);

    counted_ = shiftMoneyField(QStringLiteral("close_shift_counted"), this);
    column->addWidget(shiftLabelled(QStringLiteral("นับเงินในลิ้นชักจริง (บาท)"), counted_, this));
    difference_ = textLine(QStringLiteral("close_shift_difference"), QString(),
                           PosTheme::color(PosColors::ink), 15, 700, this);
    column->addWidget(difference_);
    // Updates the difference at each edit of the count. The expected side can change as well,
    // which is why refreshFigures ends with the same call.
    connect(counted_, &QLineEdit::textChanged, this, [this] { refreshDifference(); });

    note_ = shiftNoteField(QStringLiteral("close_shift_note"), this);
    column->addWidget(shiftLabelled(QStringLiteral("หมายเหตุ (ถ้ามี)"), note_, this));

    submit_ =
        new ShiftSubmitButton(QStringLiteral("close_shift_submit"), QStringLiteral("ปิดกะ"), this);
    connect(submit_->button(), &QAbstractButton::clicked, this, [this] { submit(); });
    column->addWidget(submit_);
    column->addStretch(1);

    platform::ProviderContainer& cells = ctx.providers();
    // A change in the queue can alter the sales totals, so the summary is computed again before
    // the figures are drawn. A change in the shift store alters cash moves but not the queue, so
    // redrawing is enough there.
    cells.watch(saleQueueProvider, this, [this] {
        resummarize();
        refreshFigures();
    });
    cells.watch(shiftStoreProvider, this, [this] { refreshFigures(); });
    // The first fill, in this order because refreshFigures reads summary_. Both need every widget
    // above to exist already.
    resummarize();
    refreshFigures();
}

// Reads the store's current copy so that cash moves added since the page opened are counted. If
// the store no longer knows the id, the shift handed in is used, so the page still has figures to
// show.
CashShift CloseShiftSheet::liveShift() const {
    return ctx_->providers().read(shiftStoreProvider).byId(shift_.id).value_or(shift_);
}

// Combines the live shift with the cash sales of the latest summary. The card's row and the
// difference line both use it, so they cannot disagree about what the drawer should hold.
double CloseShiftSheet::expectedCash() const {
    return liveShift().expectedCashWithLiveSales(summary_.cashSales);
}

bool CloseShiftSheet::isBusy() const { return submit_->isBusy(); }

void CloseShiftSheet::setBusy(bool busy) {
    submit_->setBusy(busy);
    // Locked together with the submit button, so that no cash move can be started from here while
    // the shift is being closed.
    cashMoves_->setEnabled(!busy);
}

// Computes the sales totals from the queue and stores them without redrawing; a caller that wants
// them on screen calls refreshFigures next. summaryRuns_ counts the runs.
void CloseShiftSheet::resummarize() {
    ++summaryRuns_;
    summary_ =
        summarizeSalesForShift(shift_, ctx_->providers().read(saleQueueProvider), ctx_->clock());
}

void CloseShiftSheet::refreshFigures() {
    const CashShift live = liveShift();
    const double cashIn = live.cashInTotal();
    const double cashOut = live.cashOutTotal();
    SummaryCard::Rows rows{
        {QStringLiteral("เงินตั้งต้น"), shiftMoney(live.openingCash)},
        {QStringLiteral("ยอดขายทั้งกะ"), shiftMoney(summary_.salesTotal)},
        {QStringLiteral("จำนวนบิล"), QString::number(summary_.salesCount)},
        {QStringLiteral("รับเงินสด"), shiftMoney(summary_.cashSales)},
        {QStringLiteral("พร้อมเพย์"), shiftMoney(summary_.promptPaySales)},
        {QStringLiteral("ช่องทางอื่น"), shiftMoney(summary_.otherSales)},
    };
    // Voided bills, cash in and cash out get a row only when there is something to show, so the
    // number of rows varies. The expected cash is appended after them and stays the last row.
    if (summary_.voidedCount > 0)
        rows.append({QStringLiteral("บิลยกเลิก"), QString::number(summary_.voidedCount) +
                                                    QStringLiteral(" · ") +
                                                    shiftMoney(summary_.voidedTotal)});
    if (cashIn > 0)
        rows.append({QStringLiteral("ใส่เข้ากะ"), QStringLiteral("+") + shiftMoney(cashIn)});
    if (cashOut > 0)
        rows.append({QStringLiteral("เบิกออก"), QStringLiteral("-") + shiftMoney(cashOut)});
    rows.append({QStringLiteral("เงินสดที่ควรมี"), shiftMoney(expectedCash())});
    card_->setRows(rows);

    // The rows are rebuilt only when the list of moves differs from the one on screen, so a new
    // sale does not delete and recreate them. Both lists start empty for a shift without moves,
    // and nothing is built then.
    if (live.cashMoves != shownMoves_) {
        // Updated before the loop, which reads its rows from shownMoves_, and kept for the next
        // comparison.
        shownMoves_ = live.cashMoves;
        clearShiftRows(moveRows_);
        for (qsizetype i = 0; i < shownMoves_.size(); ++i) {
            const CashMove& m = shownMoves_[i];
            const bool in = m.kind == CashMoveKind::cashIn;
            QString left = in ? QStringLiteral("ใส่เข้า") : QStringLiteral("เบิกออก");
            if (!m.note.isEmpty()) left += QStringLiteral(" · ") + m.note;
            if (!m.staffName.isEmpty()) left += QStringLiteral(" · ") + m.staffName;
            auto* row = new QWidget(moves_);
            row->setObjectName(QStringLiteral("close_shift_move_") + QString::number(i));
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->addWidget(textLine(QStringLiteral("close_shift_move_text"), left,
                                     PosTheme::color(PosColors::ink), 14, 400, row),
                            1);
            QLabel* amount =
                textLine(QStringLiteral("close_shift_move_amount"),
                         (in ? QStringLiteral("+") : QStringLiteral("-")) + shiftMoney(m.amount),
                         in ? kShiftGreen : shiftRed(), 14, 700, row);
            amount->setWordWrap(false);
            line->addWidget(amount);
            moveRows_->addWidget(row);
        }
    }
    // Outside the comparison, so the heading and the list are also hidden on the first run of a
    // shift without moves.
    movesHeading_->setVisible(!shownMoves_.isEmpty());
    moves_->setVisible(!shownMoves_.isEmpty());
    refreshDifference();
}

void CloseShiftSheet::refreshDifference() {
    const std::optional<double> counted = readShiftAmount(counted_->text());
    difference_->setVisible(counted.has_value());
    if (!counted) return;
    const qint64 diff = drawerDifferenceSatang(*counted, expectedCash());
    QColor color = kShiftGreen;
    QString text = QStringLiteral("ตรงยอด");
    if (diff > 0) {
        color = kShiftOrange;
        text = QStringLiteral("เกิน ") + shiftMoney(money::fromSatang(diff));
    } else if (diff < 0) {
        color = shiftRed();
        // Negated because the word in front already says that cash is short, so the amount is
        // written without a minus.
        text = QStringLiteral("ขาด ") + shiftMoney(money::fromSatang(-diff));
    }
    difference_->setText(text);
    PosTheme::thai(color, 15, 700).applyTo(difference_);
}

void CloseShiftSheet::openCashMoves() {
    if (isBusy()) return;
    const CashShift live = liveShift();
    // Checks the live shift, since it may have been closed elsewhere while this page stayed open,
    // and a closed shift takes no more moves from here.
    if (live.closedAt) return;
    platform::detach(
        [](QPointer<CloseShiftSheet> self, CashShift live) -> QCoro::Task<void> {
            co_await pushCashMoveSheet(self, std::move(live));
            // Redraws once the sheet is gone, whether or not a move was saved; the result of the
            // sheet is not needed because the figures are read from the store.
            if (self) self->refreshFigures();
        }(QPointer<CloseShiftSheet>(this), live),
        QStringLiteral("close shift cash moves"));
}

void CloseShiftSheet::submit() {
    const SessionPtr session = sessionOf(*ctx_);
    if (isBusy() || !session) return;
    const std::optional<double> counted = readShiftAmount(counted_->text());
    // A count is required. Treating a blank field as 0 would close the shift with the whole
    // expected amount reported short, whereas a typed 0 is accepted.
    if (!counted) {
        showShiftNotice(this, QStringLiteral("กรุณาใส่ยอดเงินนับในลิ้นชัก"));
        return;
    }
    setBusy(true);
    // Run again at the tap so that the totals sent to the store match the queue and clock at this
    // moment, not the last time the queue changed.
    resummarize();
    platform::detach(
        [](QPointer<CloseShiftSheet> self, EngineContext* ctx, SessionPtr session, QString shiftId,
           ShiftSalesSummary summary, QString note, double counted) -> QCoro::Task<void> {
            platform::ProviderContainer& cells = ctx->providers();
            try {
                const CashShift closed = co_await cells.read(shiftStoreProvider)
                                             .closeShift(note, shiftId, session->staffId,
                                                         session->staffName, summary, counted);
                logShift(cells, QStringLiteral("ปิดกะ"),
                         withNote(QStringLiteral("นับเงิน ") + shiftMoney(counted) +
                                      QStringLiteral(" บาท"),
                                  note),
                         counted);
                // No notice here: the closed shift returned by the store travels back as the route
                // result, and showCloseShiftSheet opens the report with it.
                if (self) closeForm(self, QString(), platform::RouteResult(closed));
                co_return;
            } catch (const std::exception& e) {
                if (self) showShiftNotice(self, platform::errorText(e));
            }
            if (self) self->setBusy(false);
        }(QPointer<CloseShiftSheet>(this), ctx_, session, shift_.id, summary_,
                                                                    note_->toPlainText().trimmed(),
                                                                    *counted),
        QStringLiteral("close shift"));
}

// ---- the closing report -------------------------------------------------------

ShiftReportDialog::ShiftReportDialog(const CashShift& shift, const DateTime& now, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("shift_report"));
    setModal(true);
    setWindowTitle(QStringLiteral("สรุปปิดกะ"));
    setMinimumWidth(320);
    setMaximumWidth(440);
    // The selector names this dialog's object name, so the background and corners do not spread to
    // its child widgets. Renaming the object without changing the selector would drop the style.
    setStyleSheet(
        QStringLiteral("QDialog#shift_report { background: #FFFFFF; border-radius: %1px; }")
            .arg(PosTheme::kDialogRadius));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 16);
    outer->setSpacing(12);
    outer->addWidget(textLine(QStringLiteral("shift_report_title"), QStringLiteral("สรุปปิดกะ"),
                              PosTheme::color(PosColors::ink), 20, 800, this));

    QVBoxLayout* column = nullptr;
    QWidget* scroll = shiftScroll(this, &column);
    // The widget that the column is installed on, inside the scroll area. The lines are given this
    // parent so that they scroll with it.
    QWidget* body = column->parentWidget();
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    outer->addWidget(scroll, 1);

    const QColor ink = PosTheme::color(PosColors::ink);
    int n = 0;
    // An invalid color, the default, stands for ink, so plain lines need to pass only their text.
    const auto line = [&](const QString& text, const QColor& color = QColor(), int size = 15,
                          int weight = 400) {
        column->addWidget(textLine(QStringLiteral("shift_report_line_") + QString::number(n++),
                                   text, color.isValid() ? color : ink, size, weight, body));
    };
    line(QStringLiteral("เปิด: ") + shiftDateTime(shift.openedAt) + QStringLiteral(" · ") +
         shift.openedByName);
    // A shift without a closing time shows the moment passed in, and one without a closing name
    // shows a dash, so the report can be built from a shift that lacks either.
    line(QStringLiteral("ปิด: ") + shiftDateTime(shift.closedAt.value_or(now)) +
         QStringLiteral(" · ") + shift.closedByName.value_or(QStringLiteral("-")));
    line(QStringLiteral("ยอดขาย ") + shiftMoney(shift.salesTotal) + QStringLiteral(" · ") +
         QString::number(shift.salesCount) + QStringLiteral(" บิล"));
    if (shift.cashInTotal() > 0) line(QStringLiteral("ใส่เข้า ") + shiftMoney(shift.cashInTotal()));
    if (shift.cashOutTotal() > 0)
        line(QStringLiteral("เบิกออก ") + shiftMoney(shift.cashOutTotal()));
    for (const CashMove& m : shift.cashMoves) {
        QString text =
            QStringLiteral("· ") +
            (m.kind == CashMoveKind::cashOut ? QStringLiteral("เบิก") : QStringLiteral("ใส่")) +
            QStringLiteral(" ") + shiftMoney(m.amount);
        if (!m.note.isEmpty()) text += QStringLiteral(" (") + m.note + QStringLiteral(")");
        line(text, PosTheme::color(PosColors::slate), 12);
    }
    // Uses the expected cash of the shift itself, with no live sales added as on the closing page,
    // because the report describes the shift as the store returned it.
    const double expected = shift.expectedCash();
    // A missing count is read as 0 here, so the report would show the full expected amount as the
    // difference.
    const double counted = shift.closingCashCounted.value_or(0);
    line(QStringLiteral("เงินสดที่ควรมี ") + shiftMoney(expected));
    line(QStringLiteral("นับได้ ") + shiftMoney(counted));
    // Counted 980 against 1,000 expected gives -2000 satang, written as -20. The plus for a
    // surplus is added by hand, while a shortage keeps the sign of the number. Surplus and
    // shortage are both red here; the closing page uses orange for a surplus.
    const qint64 diff = drawerDifferenceSatang(counted, expected);
    if (diff == 0)
        line(QStringLiteral("ผลต่าง: ตรงยอด"), kShiftGreen, 15, 700);
    else
        line(QStringLiteral("ผลต่าง: ") + (diff > 0 ? QStringLiteral("+") : QString()) +
                 shiftMoney(money::fromSatang(diff)),
             shiftRed(), 15, 700);
    column->addStretch(1);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* ok = new PosButton(PosButtonKind::filled, QStringLiteral("ตกลง"), this);
    ok->setObjectName(QStringLiteral("shift_report_ok"));
    // When the dialog is itself the widget of a dialog route, that route is closed so that whoever
    // awaits it resumes. The widget comparison keeps the button from closing a surrounding route
    // that merely contains this dialog. In other cases accept() ends it as a plain QDialog.
    ok->setOnPressed([this] {
        if (platform::Route* route = platform::Route::of(this);
            route && route->kind() == platform::RouteKind::dialog && route->widget() == this) {
            route->close();
            return;
        }
        accept();
    });
    row->addWidget(ok);
    outer->addLayout(row);
}

// ---- entry points -------------------------------------------------------------

QCoro::Task<void> openShiftFlow(QWidget* context, platform::ProviderContainer& cells) {
    const std::optional<CashShift> open = cells.read(shiftStoreProvider).active();
    if (!open) {
        co_await showOpenShiftSheet(context);
        co_return;
    }
    co_await showCloseShiftSheet(context, *open);
}

QCoro::Task<void> showOpenShiftSheet(QWidget* context) {
    EngineContext& ctx = engineOf(context);
    co_await pushPosForm(context, QString::fromUtf8(OpenShiftSheet::kPageTitle),
                         new OpenShiftSheet(ctx));
}

QCoro::Task<void> showCloseShiftSheet(QWidget* context, CashShift shift) {
    EngineContext& ctx = engineOf(context);
    // The closing page can stay open for long, and the widget it was opened from may be destroyed
    // by then. It is tested again before it hosts the report.
    QPointer<QWidget> from(context);
    const platform::RouteResult result = co_await pushPosForm(
        context, QString::fromUtf8(CloseShiftSheet::kPageTitle), new CloseShiftSheet(ctx, shift));
    const std::optional<CashShift> closed = platform::resultAs<CashShift>(result);
    // Leaving through the heading's close button gives no result, so the report appears only after
    // the store has closed the shift.
    if (!closed || !from) co_return;
    const DateTime now = ctx.clock().now();
    // The shift and time are captured by value, so the builder does not depend on when the dialog
    // is created.
    co_await showFormDialog(from, [closed, now] { return new ShiftReportDialog(*closed, now); });
}

// A cash move needs a shift to belong to, so without an active one this shows a notice and pushes
// no page.
QCoro::Task<void> showCashMoveSheet(QWidget* context, platform::ProviderContainer& cells) {
    const std::optional<CashShift> open = cells.read(shiftStoreProvider).active();
    if (!open) {
        showShiftNotice(context, QStringLiteral("ยังไม่ได้เปิดกะ — เปิดกะก่อนเบิกกะเงิน"));
        co_return;
    }
    co_await pushCashMoveSheet(context, *open);
}

}  // namespace korvanta
