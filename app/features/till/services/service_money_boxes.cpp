/*
 * Turns a principal, a fee split and a total into labelled rows and draws them as a rounded card.
 * The two row builders keep no state; ServiceMoneyBox replaces its child widgets whenever it gets
 * a different list. FeeBox works out its split again from the shop settings cell, both when that
 * cell changes and when its amounts do. MoneySummary sets its rows once, from a split and total
 * worked out elsewhere.
 */
#include "app/features/till/services/service_money_boxes.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/core/money_format.h"
#include "app/core/providers/app_cells.h"
#include "app/core/ui/pos_theme.h"
#include "app/domain/models/money.h"
#include "platform/state/engine_context.h"

namespace korvanta {

// The total is shown as passed and not summed from the rows, so the caller must hand in one that
// agrees with the charge. For 1000 with beforeVat 20, vat 1.4 and total 1021.4 this gives four
// rows; with vat 0 it gives three.
QList<ServiceMoneyRow> serviceMoneyRows(const QString& principalLabel, double principal,
                                        const ServiceFeeCharge& charge, double total) {
    QList<ServiceMoneyRow> rows;
    rows.append({principalLabel, principal, false});
    // One flag picks both the fee label and the VAT row, so the two cannot contradict each other.
    const bool withVat = charge.vat > 0;
    rows.append({withVat ? QStringLiteral("ค่าบริการก่อน VAT") : QStringLiteral("ค่าบริการ (ไม่คิด VAT)"),
                 charge.beforeVat, false});
    if (withVat) rows.append({QStringLiteral("VAT ค่าบริการ"), charge.vat, false});
    rows.append({QStringLiteral("รวมรับจากลูกค้า"), total, true});
    return rows;
}

QList<ServiceMoneyRow> feeBoxRows(const QString& label, double amount, double fee,
                                  ShopServiceKind kind, const ShopServiceFees& fees,
                                  double vatRate) {
    const ServiceFeeCharge charge = fees.charge(kind, fee, vatRate);
    // Adding doubles can leave a stray fraction (0.1 + 0.2 is slightly above 0.3), so the sum is
    // rounded before it becomes the total.
    return serviceMoneyRows(label, amount, charge, money::roundSatang(amount + charge.total));
}

// ---- box ---------------------------------------------------------------------

ServiceMoneyBox::ServiceMoneyBox(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("service_money_box"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(16, 12, 16, 12);
    layout_->setSpacing(6);
}

void ServiceMoneyBox::setRows(const QList<ServiceMoneyRow>& rows) {
    // An equal list keeps the labels already built, so a settings change that does not touch this
    // split costs no rebuild.
    if (rows == rows_ && layout_->count() > 0) return;
    rows_ = rows;
    // takeAt gives up the layout item but not its widget, which is still a child of the box. Both
    // must go: the item at once, the widget when control returns to the event loop.
    while (QLayoutItem* item = layout_->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    for (const ServiceMoneyRow& r : rows_) {
        if (r.emphasised) {
            auto* line = new QFrame(this);
            line->setObjectName(QStringLiteral("service_money_divider"));
            line->setFixedHeight(1);
            line->setStyleSheet(
                QStringLiteral("background:%1;").arg(PosTheme::color(PosColors::line).name()));
            layout_->addWidget(line);
        }
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("service_money_row"));
        // Every row has the same object name, so the label is stored as a property to tell them
        // apart.
        row->setProperty("rowLabel", r.label);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto* label = new QLabel(r.label, row);
        auto* amount = new QLabel(formatAdminMoney(r.amount), row);
        amount->setObjectName(QStringLiteral("service_money_amount"));
        amount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        if (r.emphasised) {
            PosTheme::thai(PosTheme::color(PosColors::ink), 16, 800).applyTo(label);
            PosTheme::thai(PosTheme::color(PosColors::crimson), 22, 800).applyTo(amount);
        } else {
            PosTheme::thai(PosTheme::color(PosColors::slate), 14).applyTo(label);
            PosTheme::thai(PosTheme::color(PosColors::ink), 15, 600).applyTo(amount);
        }
        // The stretch gives the label all spare width, which pushes the amounts to the right edge.
        h->addWidget(label, 1);
        h->addWidget(amount);
        layout_->addWidget(row);
    }
}

void ServiceMoneyBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(PosTheme::color(PosColors::line), 1));
    p.setBrush(PosTheme::color(PosColors::tableHead));
    // A 1px pen is centred on its path; the half-pixel inset keeps the whole stroke inside the
    // widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

// ---- fee box -----------------------------------------------------------------

FeeBox::FeeBox(platform::EngineContext& ctx, const QString& label, double amount, double fee,
               ShopServiceKind kind, QWidget* parent)
    : ServiceMoneyBox(parent), ctx_(&ctx), label_(label), amount_(amount), fee_(fee), kind_(kind) {
    setObjectName(QStringLiteral("service_fee_box"));
    // The callback takes no value: refresh() reads the cell itself, so this path and setAmounts()
    // share one calculation.
    ctx.providers().listen(shopSettingsProvider, this, [this] { refresh(); });
    refresh();
}

// Both values are stored before the single refresh, so a new amount is not shown with the old fee.
void FeeBox::setAmounts(double amount, double fee) {
    amount_ = amount;
    fee_ = fee;
    refresh();
}

void FeeBox::refresh() {
    const ShopSettings settings = ctx_->providers().read(shopSettingsProvider);
    setRows(feeBoxRows(label_, amount_, fee_, kind_, settings.serviceFees, settings.vatRate));
}

// ---- summary -----------------------------------------------------------------

MoneySummary::MoneySummary(double amount, const ServiceFeeCharge& charge, double total,
                           QWidget* parent)
    : ServiceMoneyBox(parent) {
    // Nothing here listens to the settings, so a later change of fees leaves the split as it was
    // given.
    setObjectName(QStringLiteral("service_money_summary"));
    setRows(serviceMoneyRows(QStringLiteral("ยอดโอน"), amount, charge, total));
}

}  // namespace korvanta
