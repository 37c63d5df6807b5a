/*
 * Edits one member's store credit and lists the past changes to it. The typed amount and the
 * chosen mode are turned into a complete new balance, which is stored, posted to the shop's
 * notifications and confirmed by a notice before the page closes. The member and the history are
 * read from shared cells by id whenever they are needed, and a single refresh redraws everything
 * that depends on them. The amount and note fields are left out of that refresh, so a change
 * arriving from elsewhere does not wipe what is being typed.
 */
#include "app/features/admin/members/member_credit_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

#include "app/core/money_format.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_theme.h"
#include "app/domain/models/money.h"
#include "app/features/admin/members/member_balance_sheet.h"
#include "app/features/admin/staff/staff_setting_guards.h"
#include "app/services/members/member_cells.h"
#include "app/services/members/member_operations.h"
#include "app/services/notifications/shop_notification_log.h"
#include "platform/errors/errors.h"
#include "platform/router/navigator.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;

namespace {

// Given as the source of each save made here. sourceLabel has no case for this word, so it is
// shown with the fallback label there.
const QString kManualSource = QStringLiteral("manual");

// The same field means a final balance, an amount to add or an amount to take off, so its label
// has to change with the mode. The empty string is reached only by a value outside the three.
QString fieldLabelOf(MemberBalanceMode mode) {
    switch (mode) {
        case MemberBalanceMode::set:
            return QStringLiteral("ยอดเงินเซนต์ (บาท)");
        case MemberBalanceMode::add:
            return QStringLiteral("จำนวนที่เติม (บาท)");
        case MemberBalanceMode::sub:
            return QStringLiteral("จำนวนที่หัก (บาท)");
    }
    return QString();
}

}  // namespace

// ---- pure rules ------------------------------------------------------------

std::optional<double> MemberCreditSheet::newBalance(MemberBalanceMode mode, double current,
                                                    const QString& amount) {
    // Plain decimals only: "NaN" and "Infinity" do not read.
    static const QRegularExpression decimal(QRegularExpression::anchoredPattern(
        QStringLiteral("[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?")));
    // Thousands separators go first, so "1,250.50" reads as 1250.50. Empty text fails the pattern
    // below and gives no balance.
    const QString text = amount.trimmed().remove(QLatin1Char(','));
    if (!decimal.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    // The pattern lets a sign and an exponent through, so this step turns away "-5" and numbers
    // too large for a double. Zero is accepted in each mode.
    if (!ok || !std::isfinite(value) || value < 0) return std::nullopt;
    // The typed value is itself the result in set mode. With a balance of 30, typing 50 gives 50
    // for set, 80 for add and 0 for sub, since taking off more than there is stops at zero.
    double next = value;
    if (mode == MemberBalanceMode::add) next = current + value;
    if (mode == MemberBalanceMode::sub) next = std::max(0.0, current - value);
    // Balances are reconciled in whole satang: 10.10 - 0.20 is stored 9.90.
    next = money::roundSatang(next);
    // Checked again because adding or rounding very large numbers can overflow even when the input
    // itself was finite.
    if (!std::isfinite(next)) return std::nullopt;
    return next;
}

// Any word not listed, "manual" among them, gets the last label, so a new source needs its own
// line here to be told apart.
QString MemberCreditSheet::sourceLabel(const QString& source) {
    if (source == QLatin1String("import")) return QStringLiteral("นำเข้า");
    if (source == QLatin1String("sale")) return QStringLiteral("ขาย");
    if (source == QLatin1String("topup")) return QStringLiteral("เติมเงิน");
    if (source == QLatin1String("redeem")) return QStringLiteral("ใช้จ่าย");
    if (source == QLatin1String("adjust")) return QStringLiteral("ปรับยอด");
    return QStringLiteral("แก้ไขเอง");
}

// Only the plus is added by hand; for a negative difference the sign is left to the formatted
// number. An event that changed nothing counts as a rise and shows the plus, matching the up arrow
// chosen in refresh.
QString MemberCreditSheet::changeTitle(const MemberCreditEvent& event) {
    const double diff = event.after - event.before;
    return formatAdminMoney(event.before) + QStringLiteral(" → ") + formatAdminMoney(event.after) +
           QStringLiteral("  (") + (diff >= 0 ? QStringLiteral("+") : QString()) +
           formatAdminMoney(diff) + QLatin1Char(')');
}

// ---- the form --------------------------------------------------------------

MemberCreditSheet::MemberCreditSheet(EngineContext& ctx, QString memberId, QWidget* parent)
    : QWidget(parent), ctx_(&ctx), memberId_(std::move(memberId)) {
    setObjectName(QStringLiteral("member_credit_sheet"));
    platform::ProviderContainer& cells = ctx.providers();
    // Used only to prefill the amount. Later reads look the member up again, so this copy is never
    // used for saving.
    const std::optional<Member> member = findListedMember(cells, memberId_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 0);
    column->setSpacing(12);

    header_ = memberSheetLabel(QString(), "credit_header",
                               PosTheme::thai(PosTheme::color(PosColors::slate), 15, 600), this);
    column->addWidget(header_);

    modes_ = new MemberModeChips(QStringLiteral("credit"), QStringLiteral("กำหนด"),
                                 QStringLiteral("เติม"), QStringLiteral("หัก"), this);
    // Runs for taps only, which is why setMode on this class calls refresh itself.
    modes_->onChanged = [this](MemberBalanceMode) { refresh(); };
    column->addWidget(modes_);

    const MemberSheetField amount = memberSheetField(QStringLiteral("credit_field"),
                                                     fieldLabelOf(MemberBalanceMode::set), this);
    fieldLabel_ = amount.label;
    amount_ = amount.edit;
    // Starts from the present balance because the form opens in set mode, so saving without typing
    // keeps the balance as displayed. Switching the mode leaves this text as it is.
    amount_->setText(member ? formatAdminMoney(member->creditBalance) : QStringLiteral("0"));
    amount_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    selectAllOnTapWhenZero(amount_);
    column->addWidget(amount.block);

    const MemberSheetField note =
        memberSheetField(QStringLiteral("credit_note"), QStringLiteral("หมายเหตุ (ถ้ามี)"), this);
    note_ = note.edit;
    column->addWidget(note.block);

    save_ = new PosButton(PosButtonKind::filled, QStringLiteral("บันทึกเงินเซนต์"), this);
    save_->setObjectName(QStringLiteral("credit_save"));
    save_->setMaterialIcon(MaterialIcon::save, 18);
    save_->setMinimumTouchSize({0, PosTheme::kControlHeight});
    save_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    save_->setOnPressed([this] { save(); });
    column->addWidget(save_);

    count_ = addMemberHistoryHead(column, QStringLiteral("ประวัติเงินเซนต์"), "credit", this);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("credit_history"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    historyHost_ = new QWidget(scroll);
    rows_ = new QVBoxLayout(historyHost_);
    rows_->setContentsMargins(0, 0, 0, 16);
    rows_->setSpacing(8);
    scroll->setWidget(historyHost_);
    // Kept so that refresh can swap the whole list for the empty message. Both have stretch 1 in
    // the column and one is hidden at a time, so the visible one takes the full space.
    historyScroll_ = scroll;
    column->addWidget(scroll, 1);

    empty_ = memberSheetLabel(QStringLiteral("ยังไม่มีประวัติเงินเซนต์"), "credit_history_empty",
                              PosTheme::thai(PosTheme::color(PosColors::slate), 15), this);
    empty_->setAlignment(Qt::AlignCenter);
    column->addWidget(empty_, 1);

    cells.watch(memberStoreProvider, this, [this] { refresh(); });
    cells.watch(membersProvider, this, [this] { refresh(); });
    cells.watch(memberCreditHistoryProvider, this, [this] { refresh(); });
    // Comes last because refresh touches the header, field label, button, count, rows and empty
    // message, all of which must exist by now.
    refresh();
}

MemberBalanceMode MemberCreditSheet::mode() const { return modes_->mode(); }

void MemberCreditSheet::setMode(MemberBalanceMode mode) {
    modes_->setMode(mode);
    refresh();
}

// Keeps the order of the shared history, so the rows appear in the order in which that cell holds
// them.
QList<MemberCreditEvent> MemberCreditSheet::history() const {
    QList<MemberCreditEvent> mine;
    for (const MemberCreditEvent& e : ctx_->providers().read(memberCreditHistoryProvider))
        if (e.memberId == memberId_) mine.append(e);
    return mine;
}

void MemberCreditSheet::refresh() {
    const std::optional<Member> member = findListedMember(ctx_->providers(), memberId_);
    // When the member is no longer listed, the header is hidden and saving is disabled, but the
    // history stays readable because it is matched by id alone.
    header_->setVisible(member.has_value());
    if (member)
        header_->setText(QStringLiteral("%1 · ยอดปัจจุบัน %2 บาท")
                             .arg(member->phone, formatAdminMoney(member->creditBalance)));
    save_->setEnabled(member.has_value());
    fieldLabel_->setText(fieldLabelOf(mode()));

    const QList<MemberCreditEvent> events = history();
    count_->setText(QStringLiteral("%1 รายการ").arg(events.size()));
    // Empties the layout completely, including the stretch at the end, which has no widget. Taking
    // an item out does not delete its widget, so both are disposed of separately.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Deletion waits for the event loop, so the old row is hidden at once; otherwise it
            // could still be drawn among the new ones.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    for (const MemberCreditEvent& e : events) {
        // Staff name and reason are optional; when absent they become empty strings, which
        // memberDetailLine leaves out.
        const QString detail =
            memberDetailLine({memberEventTime(e.createdAt), sourceLabel(e.source),
                              e.staffName.value_or(QString()), e.reason.value_or(QString())});
        rows_->addWidget(memberHistoryRow(QStringLiteral("credit_row_") + e.id,
                                          e.after - e.before >= 0, changeTitle(e), detail, nullptr,
                                          historyHost_));
    }
    // Keeps a short list at the top instead of spreading its rows over the height.
    rows_->addStretch(1);
    historyScroll_->setVisible(!events.isEmpty());
    empty_->setVisible(events.isEmpty());
}

void MemberCreditSheet::save() {
    platform::ProviderContainer& cells = ctx_->providers();
    // Looked up afresh, so add and sub work on the balance as it is now, not as it was when the
    // form opened. The copy also holds the old balance for the notification below.
    const std::optional<Member> member = findListedMember(cells, memberId_);
    if (!member) return;
    const std::optional<double> balance =
        newBalance(mode(), member->creditBalance, amount_->text());
    // The page stays open with the typed text in place, so the amount can be corrected.
    if (!balance) {
        showStaffNotice(this, QStringLiteral("ใส่จำนวนเงินเซนต์ให้ถูกต้อง"));
        return;
    }
    const QString note = note_->text().trimmed();
    // Hands over the finished balance, not the difference; the mode has already been worked in by
    // newBalance.
    const std::optional<Member> saved =
        adjustMemberCredit(cells, member->id, note, kManualSource, *balance);
    // Leaving here means that a failed save posts no notification and keeps the form open for
    // another try.
    if (!saved) {
        showStaffNotice(this, QStringLiteral("บันทึกไม่สำเร็จ"));
        return;
    }

    // Posted for every save, also one that changed nothing.
    const double change = money::roundSatang(saved->creditBalance - member->creditBalance);
    // The entry describes what really changed, not what was typed: taking 50 from a balance of 30
    // gives a change of -20, the title for a deduction and an amount of 20. A change of zero gets
    // the top-up title.
    ShopNotificationEntry entry;
    entry.type = ShopNotificationType::creditPay;
    entry.title = change >= 0 ? QStringLiteral("เติมเงินเซนต์") : QStringLiteral("ตัดเงินเซนต์");
    entry.body = memberDetailLine(
        {memberNameOrPhone(*saved), note,
         QStringLiteral("คงเหลือ %1 บาท").arg(formatAdminMoney(saved->creditBalance))});
    // The amount carries no sign; the direction is told by the title alone.
    entry.amount = std::fabs(change);
    logShopNotification(cells, std::move(entry));

    showStaffNotice(
        this,
        QStringLiteral("บันทึกเงินเซนต์แล้ว · ยอด %1 บาท").arg(formatAdminMoney(saved->creditBalance)));
    // The sheet sits inside a page, so it closes the route around it without asking whether it is
    // that route's own widget.
    if (platform::Route* route = platform::Route::of(this)) route->close();
}

// ---- the page --------------------------------------------------------------

MemberCreditPage::MemberCreditPage(EngineContext& ctx, QString memberId, QWidget* parent)
    : MemberBalancePage(ctx, std::move(memberId), QStringLiteral("เงินเซนต์"), parent) {
    setObjectName(QStringLiteral("member_credit_page"));
    // Reads the member id from the base class, because the parameter was moved away in the
    // initialiser list.
    sheet_ = new MemberCreditSheet(ctx, memberId_);
    // No bottom bar is passed, since the save button is part of the sheet itself.
    placeSheet(sheet_, nullptr);
}

// ---- opener ----------------------------------------------------------------

QCoro::Task<void> openMemberCreditSheet(QWidget* context, QString memberId) {
    // The id is a by-value parameter and so lives in the coroutine's frame, which makes capturing
    // it by reference valid here.
    co_await pushMemberBalancePage(context, [&memberId](EngineContext& ctx) -> QWidget* {
        // Moves the id out, so this builder gives a proper page only once; pushMemberBalancePage
        // calls it a single time.
        return new MemberCreditPage(ctx, std::move(memberId));
    });
}

}  // namespace korvanta
