/*
 * Lets the user edit the shop's service fees: VAT switches, one fee per bill, and tier tables for
 * transfers and top-ups. The card keeps the fees it was last given in fees_. A user's change is
 * made on a copy and goes out through report; fees_ itself stays as it was until setFees is
 * called, which also updates the switches and redraws both tables. Tier edits take a longer path:
 * a dialog returns raw texts to a coroutine, and placeTier checks them and puts the tier in order
 * before the report.
 */
#include "app/features/admin/settings/service_fees_card.h"

#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "app/core/input/plain_amount.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/admin/loyalty/loyalty_form_kit.h"
#include "platform/async/async.h"
#include "platform/router/route.h"

namespace korvanta {

namespace {

constexpr MaterialIcon kDeleteIcon = MaterialIcon(0xE872);
// Tier amounts run to 999,999 baht and beyond; nine whole digits leave room
// while keeping every amount far from overflow.
constexpr int kMaxWholeDigits = 9;
// Two decimals match the baht's smallest unit, the satang, at 0.01.
constexpr int kMaxDecimals = 2;

// What the tier editor closes with on "บันทึก".
struct TierTexts {
    // Both are kept as typed; placeTier does the parsing, so the dialog can close with text that
    // is then turned down.
    QString upTo;
    QString fee;
};

// The base of the object names in a table: rows, cells and buttons add suffixes to it, as in
// "fees_topup_table_row_0_delete".
QString tableName(bool transfer) {
    return transfer ? QStringLiteral("fees_transfer_table") : QStringLiteral("fees_topup_table");
}

// One tier: tapping it edits it; its delete button sits on the right.
class TierRow : public QAbstractButton {
public:
    explicit TierRow(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(PosTheme::kMinTouch);
    }

protected:
    // QAbstractButton draws nothing itself and leaves this method pure virtual. The fill darkens
    // while the row is held down, and the line along the bottom edge separates it from the next
    // row.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), isDown() ? PosTheme::color(PosColors::tableHead)
                                    : PosTheme::color(PosColors::white));
        p.setPen(PosTheme::color(PosColors::line));
        p.drawLine(rect().bottomLeft(), rect().bottomRight());
    }
};

QLabel* cell(const QString& text, const QString& name, int weight, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    // Lets presses pass through the label to the row beneath; otherwise a tap on the text might
    // not count as a tap on the tier.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    PosTheme::thai(PosTheme::color(PosColors::ink), 14, weight).applyTo(label);
    return label;
}

// An existing tier fills the fields and changes the title; without one the same dialog adds a
// tier. It is made without a parent, and its answer is either empty, for cancel, or a TierTexts.
QDialog* tierEditor(const std::optional<ServiceFeeTier>& existing) {
    auto* dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("fees_tier_dialog"));
    dialog->setModal(true);
    dialog->setMinimumWidth(320);
    dialog->setMaximumWidth(420);
    dialog->setStyleSheet(
        QStringLiteral("QDialog#fees_tier_dialog { background: #FFFFFF; border-radius: %1px; }")
            .arg(PosTheme::kDialogRadius));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(12);
    const QString title =
        existing ? QStringLiteral("แก้ไขช่วงค่าบริการ") : QStringLiteral("เพิ่มช่วงค่าบริการ");
    dialog->setWindowTitle(title);
    auto* heading = new QLabel(title, dialog);
    heading->setObjectName(QStringLiteral("fees_tier_title"));
    PosTheme::thai(PosTheme::color(PosColors::ink), 20, 800).applyTo(heading);
    layout->addWidget(heading);

    // Adds the caption and field to the layout as it is called, so the order of the calls below is
    // the order on screen.
    auto field = [&](const QString& name, const QString& label, std::optional<double> value) {
        auto* caption = new QLabel(label, dialog);
        PosTheme::thai(PosTheme::color(PosColors::slate), 13, 600).applyTo(caption);
        layout->addWidget(caption);
        auto* edit = new LoyaltyNumberField(true, dialog);
        edit->setObjectName(name);
        edit->setAccessibleName(label);
        if (value) edit->setText(ServiceFeesCard::numberText(*value));
        layout->addWidget(edit);
        return edit;
    };
    LoyaltyNumberField* upTo =
        field(QStringLiteral("fees_tier_up_to"), QStringLiteral("ยอดถึง (บาท)"),
              existing ? std::optional<double>(existing->upTo) : std::nullopt);
    LoyaltyNumberField* fee =
        field(QStringLiteral("fees_tier_fee"), QStringLiteral("ค่าบริการ (บาท)"),
              existing ? std::optional<double>(existing->fee) : std::nullopt);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // Closing goes through the route when the dialog is the widget of a dialog route, so that the
    // result reaches whoever awaits it. Outside such a route only accepted or rejected can be
    // passed on, and the texts are not.
    auto close = [dialog](platform::RouteResult result) {
        if (platform::Route* route = platform::Route::of(dialog);
            route && route->kind() == platform::RouteKind::dialog && route->widget() == dialog) {
            route->close(std::move(result));
            return;
        }
        dialog->done(result.has_value() ? QDialog::Accepted : QDialog::Rejected);
    };
    auto* cancel = new PosButton(PosButtonKind::text, QStringLiteral("ยกเลิก"), dialog);
    cancel->setObjectName(QStringLiteral("fees_tier_cancel"));
    // The empty result is what runEditTier sees as "no texts", so it leaves the fees alone.
    cancel->setOnPressed([close] { close({}); });
    auto* save = new PosButton(PosButtonKind::filled, QStringLiteral("บันทึก"), dialog);
    save->setObjectName(QStringLiteral("fees_tier_save"));
    // The fields are read at press time. Nothing is checked here; placeTier decides whether the
    // texts make a tier.
    save->setOnPressed([close, upTo, fee] {
        close(platform::RouteResult(TierTexts{upTo->text(), fee->text()}));
    });
    row->addWidget(cancel);
    row->addWidget(save);
    layout->addLayout(row);
    return dialog;
}

}  // namespace

ServiceFeesCard::ServiceFeesCard(const ShopServiceFees& fees, ChangeCallback onChanged,
                                 QWidget* parent)
    : QWidget(parent), fees_(fees), onChanged_(std::move(onChanged)) {
    setObjectName(QStringLiteral("service_fees_card"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    column->addWidget(loyaltyHeading(QStringLiteral("ค่าบริการ (โอน / เติม / บิล)"), this));
    column->addWidget(loyaltyNote(
        QStringLiteral("คิด VAT เฉพาะค่าบริการ ไม่รวมยอดโอน เติมเงิน หรือยอดบิล · ใช้อัตรา VAT จากตั้งค่าร้าน"),
        QStringLiteral("fees_note"), this));

    // The subtitle is hidden unless asked for. Only the "fees include VAT" switch uses it, and
    // setFees writes its text to match the switch state.
    auto addSwitch = [&](const QString& title, const QString& name, bool subtitled = false) {
        const LoyaltySwitchRow row = loyaltySwitchRow(title, name, this);
        row.subtitle->setVisible(subtitled);
        column->addWidget(row.row);
        return row;
    };
    const QString vatOn = QStringLiteral("คิด VAT ค่าบริการ");
    transferVat_ =
        addSwitch(vatOn + thaiName(ShopServiceKind::transfer), QStringLiteral("fees_transfer_vat"))
            .toggle;
    topupVat_ =
        addSwitch(vatOn + thaiName(ShopServiceKind::topup), QStringLiteral("fees_topup_vat"))
            .toggle;
    billPayVat_ =
        addSwitch(vatOn + thaiName(ShopServiceKind::billPay), QStringLiteral("fees_billpay_vat"))
            .toggle;
    const LoyaltySwitchRow include = addSwitch(QStringLiteral("เรทค่าบริการรวม VAT แล้ว"),
                                               QStringLiteral("fees_include_vat"), true);
    includeVat_ = include.toggle;
    includeVatSubtitle_ = include.subtitle;

    // clicked answers to the user only, so setFees can set the switches without coming back here.
    // This and the three handlers below differ just in the field they change on the copy.
    connect(transferVat_, &QCheckBox::clicked, this, [this](bool on) {
        ShopServiceFees next = fees_;
        next.transferVatEnabled = on;
        report(next);
    });
    connect(topupVat_, &QCheckBox::clicked, this, [this](bool on) {
        ShopServiceFees next = fees_;
        next.topupVatEnabled = on;
        report(next);
    });
    connect(billPayVat_, &QCheckBox::clicked, this, [this](bool on) {
        ShopServiceFees next = fees_;
        next.billPayVatEnabled = on;
        report(next);
    });
    connect(includeVat_, &QCheckBox::clicked, this, [this](bool on) {
        ShopServiceFees next = fees_;
        next.feesIncludeVat = on;
        report(next);
    });

    column->addWidget(loyaltyHeading(QStringLiteral("โอนเงิน — ค่าบริการตามยอด"), this));
    // The slot stays in place for the life of the card, while rebuildTables swaps the table inside
    // it; this keeps each table under its own heading.
    transferSlot_ = new QVBoxLayout;
    transferSlot_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(transferSlot_);

    column->addWidget(loyaltyHeading(QStringLiteral("เติมเงินมือถือ — ค่าบริการตามยอด"), this));
    column->addWidget(loyaltyNote(QStringLiteral("เช่น 1–99 = 3 บาท · 100 ขึ้นไป = 5 บาท"),
                                  QStringLiteral("fees_topup_example"), this));
    topupSlot_ = new QVBoxLayout;
    topupSlot_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(topupSlot_);

    column->addWidget(loyaltyHeading(QStringLiteral("ชำระบิล — ค่าบริการต่อบิล"), this));
    const LoyaltyFieldBlock bill = loyaltyField(
        QStringLiteral("fees_billpay"), QStringLiteral("ค่าบริการต่อบิล (บาท)"),
        QStringLiteral("คืนเรทตัวอย่างจากป้ายร้านได้ด้วยปุ่มด้านล่าง"), QStringLiteral("บาท"), true, this);
    billFee_ = bill.edit;
    // Filled before the signal is connected, so opening the card does not report a change.
    billFee_->setText(numberText(fees_.billPayFee));
    connect(billFee_, &QLineEdit::textChanged, this,
            [this](const QString& text) { billTextChanged(text); });
    column->addWidget(bill.block);

    auto* reset =
        new PosButton(PosButtonKind::outlined, QStringLiteral("คืนเรทตัวอย่างจากป้ายร้าน"), this);
    reset->setObjectName(QStringLiteral("fees_reset"));
    reset->setMinimumTouchSize({0, PosTheme::kControlHeight});
    reset->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    reset->setOnPressed([this] {
        const ShopServiceFees next = withSampleRates(fees_);
        {
            // Without the blocker, setText would run billTextChanged and report the new bill fee
            // with the old tiers, ahead of the full report below. The inner scope ends the block
            // before report, whose callback may replace the card and its field.
            const QSignalBlocker quiet(billFee_);
            billFee_->setText(numberText(next.billPayFee));
        }
        report(next);
    });
    column->addWidget(reset);

    // Comes last because it touches the switches, the subtitle and both slots. Passing fees_ to
    // itself changes no value; the call is there to show the state and draw the first tables.
    setFees(fees_);
}

std::optional<double> ServiceFeesCard::readAmount(const QString& text) {
    return readPlainAmount(text, kMaxWholeDigits, kMaxDecimals);
}

QString ServiceFeesCard::numberText(double value) { return formatLoyaltyNumber(value); }

// Works on its own copy of the list and returns nothing if the input is no tier: an unreadable
// number, a limit of 0 or less, or a negative fee. A fee of 0 is allowed. An index inside the list
// replaces that tier; any other, such as -1, appends.
std::optional<QList<ServiceFeeTier>> ServiceFeesCard::placeTier(QList<ServiceFeeTier> tiers,
                                                                const QString& upToText,
                                                                const QString& feeText, int index) {
    const std::optional<double> upTo = readAmount(upToText);
    const std::optional<double> fee = readAmount(feeText);
    if (!upTo || !fee || *upTo <= 0 || *fee < 0) return std::nullopt;
    const ServiceFeeTier tier{*upTo, *fee};
    if (index >= 0 && index < tiers.size())
        tiers[index] = tier;
    else
        tiers.append(tier);
    // Keeps the tiers ascending by limit, whatever was edited. Adding 50 to 99 and 500 gives 50,
    // 99, 500; changing the 99 to 600 gives 500, 600. Equal limits are both kept, and the stable
    // sort leaves the added one after the one already there.
    std::stable_sort(
        tiers.begin(), tiers.end(),
        [](const ServiceFeeTier& a, const ServiceFeeTier& b) { return a.upTo < b.upTo; });
    return tiers;
}

ShopServiceFees ServiceFeesCard::withSampleRates(ShopServiceFees fees) {
    // A default-made ShopServiceFees carries the sample rates. Only tiers and bill fee are taken
    // from it, so the VAT switches keep the shop's own choice.
    const ShopServiceFees sample;
    fees.transferTiers = sample.transferTiers;
    fees.topupTiers = sample.topupTiers;
    fees.billPayFee = sample.billPayFee;
    return fees;
}

// Takes over a new set of fees and brings switches, subtitle and tables in line with it. The bill
// field is not rewritten, so a report sent while the user types can come back here without
// disturbing text or cursor; a different bill fee passed in does not show in that field.
void ServiceFeesCard::setFees(const ShopServiceFees& fees) {
    fees_ = fees;
    const std::pair<QCheckBox*, bool> switches[] = {{transferVat_, fees_.transferVatEnabled},
                                                    {topupVat_, fees_.topupVatEnabled},
                                                    {billPayVat_, fees_.billPayVatEnabled},
                                                    {includeVat_, fees_.feesIncludeVat}};
    for (const auto& [toggle, on] : switches) {
        // Holds back signals for this one toggle until the end of the loop step, so showing a
        // state is not taken for a change.
        const QSignalBlocker quiet(toggle);
        toggle->setChecked(on);
    }
    includeVatSubtitle_->setText(fees_.feesIncludeVat ? QStringLiteral("แยก VAT ออกจากค่าบริการเดิม")
                                                      : QStringLiteral("บวก VAT เพิ่มจากค่าบริการ"));
    rebuildTables();
}

void ServiceFeesCard::rebuildTables() {
    const std::pair<QVBoxLayout*, QWidget**> places[] = {{transferSlot_, &transferTable_},
                                                         {topupSlot_, &topupTable_}};
    for (int i = 0; i < 2; ++i) {
        const bool transfer = i == 0;
        // A reference to the member pointer, so the assignment below updates transferTable_ or
        // topupTable_ itself.
        QWidget*& table = *places[i].second;
        // A row's own button may be what asked for this redraw: the old table
        // leaves the tree now and is deleted once that press is over.
        if (table) {
            // Hidden first, because a widget without a parent is a window of its own. Leaving the
            // parent also takes it out of the layout and frees its object name for the new table.
            table->hide();
            table->setParent(nullptr);
            table->deleteLater();
        }
        table = tierTable(transfer ? fees_.transferTiers : fees_.topupTiers, transfer);
        places[i].first->addWidget(table);
    }
}

QWidget* ServiceFeesCard::tierTable(const QList<ServiceFeeTier>& tiers, bool transfer) {
    const QString name = tableName(transfer);
    auto* table = new QFrame(this);
    table->setObjectName(name);
    table->setStyleSheet(QStringLiteral("QFrame#%1 { background: #FFFFFF; border: 1px solid %2; "
                                        "border-radius: %3px; }")
                             .arg(name, PosTheme::color(PosColors::line).name())
                             .arg(PosTheme::kControlRadius));
    auto* column = new QVBoxLayout(table);
    // One pixel on three sides keeps the rows from covering the frame's border.
    column->setContentsMargins(1, 1, 1, 8);
    column->setSpacing(0);

    auto* head = new QFrame(table);
    head->setStyleSheet(QStringLiteral("background: %1; border: none;")
                            .arg(PosTheme::color(PosColors::tableHead).name()));
    auto* headRow = new QHBoxLayout(head);
    headRow->setContentsMargins(14, 8, 14, 8);
    headRow->addWidget(cell(QStringLiteral("ยอดถึง (บาท)"), QString(), 700, head), 1);
    headRow->addWidget(cell(QStringLiteral("ค่าบริการ"), QString(), 700, head), 1);
    // Reserves the width of the delete button that the rows have on the right.
    headRow->addSpacing(PosTheme::kMinTouch);
    column->addWidget(head);

    for (int i = 0; i < tiers.size(); ++i) {
        // A copy, because the click handler below keeps it to fill the dialog after this loop has
        // ended.
        const ServiceFeeTier tier = tiers[i];
        const QString rowName = name + QStringLiteral("_row_") + QString::number(i);
        auto* row = new TierRow(table);
        row->setObjectName(rowName);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(14, 0, 4, 0);
        line->addWidget(cell(numberText(tier.upTo), rowName + QStringLiteral("_up_to"), 500, row),
                        1);
        line->addWidget(cell(numberText(tier.fee), rowName + QStringLiteral("_fee"), 500, row), 1);
        auto* remove = new PosButton(PosButtonKind::text, QString(), row);
        remove->setObjectName(rowName + QStringLiteral("_delete"));
        remove->setMaterialIcon(kDeleteIcon, 20);
        remove->setToolTip(QStringLiteral("ลบ"));
        remove->setAccessibleName(QStringLiteral("ลบ"));
        remove->setMinimumTouchSize({PosTheme::kMinTouch, PosTheme::kMinTouch});
        // The index is the row's place when the table was drawn. setFees redraws whenever it
        // changes fees_, so the two agree; the size check covers an index past the end.
        remove->setOnPressed([this, transfer, i] {
            ShopServiceFees next = fees_;
            QList<ServiceFeeTier>& list = transfer ? next.transferTiers : next.topupTiers;
            if (i < list.size()) list.removeAt(i);
            report(next);
        });
        line->addWidget(remove);
        connect(row, &QAbstractButton::clicked, this,
                [this, transfer, tier, i] { editTier(transfer, tier, i); });
        column->addWidget(row);
    }

    auto* add = new PosButton(PosButtonKind::text, QStringLiteral("+ เพิ่มช่วง"), table);
    add->setObjectName(name + QStringLiteral("_add"));
    add->setMinimumTouchSize({0, PosTheme::kMinTouch});
    // Without an existing tier, runEditTier passes -1 to placeTier, which appends.
    add->setOnPressed([this, transfer] { editTier(transfer); });
    column->addWidget(add, 0, Qt::AlignLeft);
    return table;
}

// Passes the new fees on without storing them in fees_. The callers here make it their last step,
// since this may be gone when it returns.
void ServiceFeesCard::report(const ShopServiceFees& next) {
    // The callback may replace this card; the copy outlives it.
    const ChangeCallback callback = onChanged_;
    if (callback) callback(next);
}

// Runs on every change of the text, so typing "15" reports 1 and then 15. Text that is no amount,
// such as an emptied field, reports nothing, and the fee in fees_ stands.
void ServiceFeesCard::billTextChanged(const QString& text) {
    const std::optional<double> fee = readAmount(text);
    if (!fee || *fee < 0) return;
    ShopServiceFees next = fees_;
    next.billPayFee = *fee;
    report(next);
}

// Returns at once; the dialog and what follows it run in the detached coroutine, which holds the
// card through a QPointer.
void ServiceFeesCard::editTier(bool transfer, std::optional<ServiceFeeTier> existing, int index) {
    platform::detach(runEditTier(QPointer<ServiceFeesCard>(this), transfer, existing, index),
                     QStringLiteral("service fee tier edit"));
}

QCoro::Task<void> ServiceFeesCard::runEditTier(QPointer<ServiceFeesCard> self, bool transfer,
                                               std::optional<ServiceFeeTier> existing, int index) {
    const platform::RouteResult result =
        co_await showFormDialog(self, [existing] { return tierEditor(existing); });
    // Empty when the dialog was cancelled or closed without texts.
    const std::optional<TierTexts> texts = platform::resultAs<TierTexts>(result);
    if (!self || !texts) co_return;
    // fees_ is read after the wait, not before, so changes made while the dialog was open are
    // kept.
    ShopServiceFees next = self->fees_;
    QList<ServiceFeeTier>& list = transfer ? next.transferTiers : next.topupTiers;
    // The index counts only together with an existing tier; for a new one -1 forces the append.
    const std::optional<QList<ServiceFeeTier>> placed =
        placeTier(list, texts->upTo, texts->fee, existing ? index : -1);
    if (!placed) co_return;
    // list refers into next, so this puts the sorted tiers into the copy that is reported.
    list = *placed;
    self->report(next);
}

}  // namespace korvanta
