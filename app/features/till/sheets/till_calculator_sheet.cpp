/*
 * Works a four-function calculator for the till and shows each accepted step on the customer
 * display. Button taps and typed keys both end in the sheet's press, which hands the key text to
 * the state; only when the state accepts it are the labels redrawn and the mirror callback run.
 * The state keeps the number as text and folds operators left to right. The mirror turns the state
 * into a display snapshot and pushes it through the bridge. showTillCalculator opens the dialog,
 * waits for it to close and then puts the cart or idle screen back.
 */
#include "app/features/till/sheets/till_calculator_sheet.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <cmath>

#include "app/core/providers/app_cells.h"
#include "app/core/seams/till_cart.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_theme.h"
#include "app/domain/models/cart_line.h"
#include "app/features/till/till_money.h"
#include "app/services/bridge/local_customer_display_bridge.h"
#include "platform/router/route.h"
#include "platform/state/provider_container.h"

namespace korvanta {

namespace {

const QString kMinusSign = QStringLiteral("\u2212");
const QString kTimesSign = QStringLiteral("\u00D7");
const QString kDivideSign = QStringLiteral("\u00F7");
const QString kBackKey = QStringLiteral("\u232B");
const QString kSignKey = QStringLiteral("\u00B1");

// Folds keypad signs and their keyboard twins into one ASCII operator, so "×" and "*" both become
// '*'. apply and symbolOf switch on these ASCII forms, so a new operator has to be added in all
// three.
std::optional<QChar> operatorOf(const QString& key) {
    if (key == QLatin1String("+")) return QChar(u'+');
    if (key == kMinusSign || key == QLatin1String("-")) return QChar(u'-');
    if (key == kTimesSign || key == QLatin1String("*")) return QChar(u'*');
    if (key == kDivideSign || key == QLatin1String("/")) return QChar(u'/');
    return std::nullopt;
}

bool isDigitKey(const QString& key) {
    return key.size() == 1 && key.at(0) >= u'0' && key.at(0) <= u'9';
}

}  // namespace

QString TillCalculatorState::fmt(double value) {
    if (!std::isfinite(value) || value == 0) return QStringLiteral("0");
    if (value == std::round(value)) return QString::number(value, 'f', 0);
    // Six decimals are written first and trimmed after: 2.5 becomes "2.500000", then "2.5". The
    // text holds a point here, so the zero loop stops there at the latest and spares the whole
    // part: 9.99999999 gives "10.000000", then "10." and "10".
    QString text = QString::number(value, 'f', 6);
    while (text.endsWith(u'0')) text.chop(1);
    if (text.endsWith(u'.')) text.chop(1);
    // A tiny value can come out as "-0".
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

double TillCalculatorState::apply(QChar op, double a, double b) {
    switch (op.unicode()) {
        case u'+':
            return a + b;
        case u'-':
            return a - b;
        case u'*':
            return a * b;
        case u'/':
            return b == 0 ? 0 : a / b;
        default:
            return b;
    }
}

QString TillCalculatorState::symbolOf(QChar op) {
    switch (op.unicode()) {
        case u'-':
            return kMinusSign;
        case u'*':
            return kTimesSign;
        case u'/':
            return kDivideSign;
        default:
            return QString(op);
    }
}

// Half-typed text is expected here: "5." reads as 5, and a lone "-", left when "-5" loses its
// digit, is no number and counts as 0.
double TillCalculatorState::value() const {
    bool ok = false;
    const double v = display.toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0;
}

// While fresh is true the display holds a result, an operand already taken or the starting 0, so
// the next digit or point begins a new number instead of extending the text. Returning false tells
// the sheet neither to redraw nor to mirror.
bool TillCalculatorState::press(const QString& key) {
    if (isDigitKey(key)) {
        // A lone 0 is replaced, not extended, so 0 then 7 gives "7" and not "07".
        if (fresh || display == QLatin1String("0")) {
            display = key;
            fresh = false;
        } else if (display.size() >= kMaxDigits) {
            // The limit counts characters, so a minus sign or a point uses up a place:
            // "-1234567890.12" has 14 and takes no further digit.
            return false;
        } else {
            display += key;
        }
        return true;
    }
    if (key == QLatin1String(".")) {
        if (fresh) {
            display = QStringLiteral("0.");
            fresh = false;
            return true;
        }
        if (display.contains(u'.')) return false;
        display += u'.';
        return true;
    }
    if (key == kBackKey) {
        if (fresh) return false;
        if (display.size() > 1) {
            display.chop(1);
        } else {
            display = QStringLiteral("0");
            fresh = true;
        }
        return true;
    }
    if (key == kSignKey) {
        // Zero gets no sign. fresh is left as it was, so a result of 8 can become "-8" and the
        // next digit still starts a new number.
        if (display == QLatin1String("0")) return false;
        if (display.startsWith(u'-'))
            display.remove(0, 1);
        else
            display.prepend(u'-');
        return true;
    }
    if (key == QLatin1String("%")) {
        // Percent is a plain division by 100, whatever operation is pending: 200 + 10 % = gives
        // 200.1.
        display = fmt(value() / 100);
        fresh = true;
        return true;
    }
    if (key == QLatin1String("C")) {
        accumulator.reset();
        pending.reset();
        fresh = true;
        display = QStringLiteral("0");
        expression.clear();
        return true;
    }
    if (const std::optional<QChar> op = operatorOf(key)) {
        const double v = value();
        // With a typed second operand the waiting operation is worked out first, so 2 + 3 × 4
        // folds to 5 at the × and ends at 20. Straight after an operator fresh is still true, and
        // a new operator just replaces the old one: 5 + × leaves "5 ×".
        if (accumulator && pending && !fresh) {
            const double r = apply(*pending, *accumulator, v);
            // The accumulator keeps the full double while the display gets six decimals. So 1 ÷ 3
            // × 3 = gives 1, but 1 ÷ 3 = × 3 = starts again from the text 0.333333 and gives
            // 0.999999.
            accumulator = r;
            display = fmt(r);
            expression = fmt(r) + u' ' + symbolOf(*op);
        } else {
            accumulator = v;
            expression = fmt(v) + u' ' + symbolOf(*op);
        }
        pending = op;
        fresh = true;
        return true;
    }
    if (key == QLatin1String("=")) {
        const double v = value();
        // Unlike the operator keys this does not test fresh, so 5 + = uses the displayed 5 as both
        // operands and gives 10.
        if (accumulator && pending) {
            const double r = apply(*pending, *accumulator, v);
            // Built before the resets below, because it reads the accumulator and the operator
            // they clear.
            expression = fmt(*accumulator) + u' ' + symbolOf(*pending) + u' ' + fmt(v) +
                         QStringLiteral(" =");
            accumulator.reset();
            pending.reset();
            display = fmt(r);
        } else {
            // Nothing is pending, so a second = repeats no operation; it only tidies the text,
            // "7." to "7", and drops the old expression.
            display = fmt(v);
            expression.clear();
        }
        fresh = true;
        return true;
    }
    return false;
}

// ---- the sheet -------------------------------------------------------------

namespace {

enum class KeyLook { muted, op, equals, digit };

struct KeySpec {
    QString text;
    const char* name;
    KeyLook look;
    int span = 1;
};

PosButton* keyButton(const KeySpec& entry, QWidget* parent) {
    const bool filled = entry.look == KeyLook::equals;
    auto* b =
        new PosButton(filled ? PosButtonKind::filled : PosButtonKind::elevated, entry.text, parent);
    b->setObjectName(QStringLiteral("till_calc_key_") + QLatin1String(entry.name));
    b->setMinimumTouchSize(QSize(56, 56));
    b->setFixedHeight(56);
    b->setLabelFont(22, 600);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    switch (entry.look) {
        case KeyLook::muted:
            b->setBackgroundColor(PosTheme::color(PosColors::disabledFill));
            b->setForegroundColor(PosTheme::color(PosColors::ink));
            break;
        case KeyLook::op:
            b->setBackgroundColor(PosTheme::color(PosColors::paleRose));
            b->setForegroundColor(PosTheme::color(PosColors::crimson));
            break;
        case KeyLook::equals:
            break;
        case KeyLook::digit:
            b->setBackgroundColor(PosTheme::color(PosColors::white));
            b->setForegroundColor(PosTheme::color(PosColors::ink));
            break;
    }
    return b;
}

}  // namespace

TillCalculatorSheet::TillCalculatorSheet(Mirror mirror, std::function<void()> onClose,
                                         QWidget* parent)
    : QWidget(parent), mirror_(std::move(mirror)), onClose_(std::move(onClose)) {
    setObjectName(QStringLiteral("till_calculator_sheet"));
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    auto* title = new QLabel(QStringLiteral("เครื่องคิดเลข"), this);
    PosTextStyle::of(PosTheme::color(PosColors::ink), 18, 700).applyTo(title);
    auto* note = new QLabel(QStringLiteral("แสดงบนจอลูกค้า"), this);
    PosTextStyle::of(PosTheme::color(PosColors::slate), 12).applyTo(note);
    titles->addWidget(title);
    titles->addWidget(note);
    header->addLayout(titles, 1);
    auto* close = new PosButton(PosButtonKind::text, QString(), this);
    close->setObjectName(QStringLiteral("till_calc_close"));
    close->setMaterialIcon(MaterialIcon::close, 22);
    close->setToolTip(QStringLiteral("ปิด"));
    close->setOnPressed([this] {
        if (onClose_) onClose_();
    });
    header->addWidget(close);
    column->addLayout(header);

    expression_ = new QLabel(this);
    expression_->setObjectName(QStringLiteral("till_calc_expression"));
    expression_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    PosTextStyle::of(PosTheme::color(PosColors::slate), 16).applyTo(expression_);
    column->addWidget(expression_);

    display_ = new QLabel(this);
    display_->setObjectName(QStringLiteral("till_calc_display"));
    display_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The label asks for next to no width of its own, so a long number cannot widen the dialog;
    // refresh shortens the text to the width it gets.
    display_->setMinimumWidth(1);
    display_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    PosTextStyle::of(PosTheme::color(PosColors::ink), 40, 700).applyTo(display_);
    column->addWidget(display_);

    // Each text is both the label and the key handed to press, so it must be one the state knows.
    // The spans of a row add up to the four columns: 2 + 1 + 1 in the fifth row, 4 in the last.
    const QList<QList<KeySpec>> rows = {
        {{QStringLiteral("C"), "clear", KeyLook::muted},
         {kSignKey, "sign", KeyLook::muted},
         {QStringLiteral("%"), "percent", KeyLook::muted},
         {kDivideSign, "divide", KeyLook::op}},
        {{QStringLiteral("7"), "7", KeyLook::digit},
         {QStringLiteral("8"), "8", KeyLook::digit},
         {QStringLiteral("9"), "9", KeyLook::digit},
         {kTimesSign, "times", KeyLook::op}},
        {{QStringLiteral("4"), "4", KeyLook::digit},
         {QStringLiteral("5"), "5", KeyLook::digit},
         {QStringLiteral("6"), "6", KeyLook::digit},
         {kMinusSign, "minus", KeyLook::op}},
        {{QStringLiteral("1"), "1", KeyLook::digit},
         {QStringLiteral("2"), "2", KeyLook::digit},
         {QStringLiteral("3"), "3", KeyLook::digit},
         {QStringLiteral("+"), "plus", KeyLook::op}},
        {{QStringLiteral("0"), "0", KeyLook::digit, 2},
         {QStringLiteral("."), "point", KeyLook::digit},
         {kBackKey, "back", KeyLook::muted}},
        {{QStringLiteral("="), "equals", KeyLook::equals, 4}},
    };
    auto* grid = new QGridLayout;
    grid->setSpacing(8);
    for (int r = 0; r < rows.size(); ++r) {
        int c = 0;
        for (const KeySpec& entry : rows[r]) {
            PosButton* b = keyButton(entry, this);
            const QString key = entry.text;
            b->setOnPressed([this, key] { press(key); });
            grid->addWidget(b, r, c, 1, entry.span);
            c += entry.span;
        }
    }
    for (int c = 0; c < 4; ++c) grid->setColumnStretch(c, 1);
    column->addLayout(grid);
    refresh();
}

void TillCalculatorSheet::press(const QString& key) {
    if (!state_.press(key)) return;
    refresh();
    if (mirror_) mirror_(state_);
}

void TillCalculatorSheet::refresh() {
    expression_->setText(state_.expression);
    expression_->setVisible(!state_.expression.isEmpty());
    const QFontMetrics metrics(display_->font());
    // The floor of 40 pixels keeps a label that has no size yet from eliding everything. The
    // tooltip holds the full number when the label shows a shortened one.
    display_->setText(
        metrics.elidedText(state_.display, Qt::ElideRight, qMax(display_->width(), 40)));
    display_->setToolTip(state_.display);
}

void TillCalculatorSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
    if (firstFrameMirrored_) return;
    // Set before the call is queued, so another show in the meantime adds no second one. Queuing
    // lets the show event finish first, and the guarded pointer covers a sheet destroyed before
    // the call runs.
    firstFrameMirrored_ = true;
    QPointer<TillCalculatorSheet> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self && self->mirror_) self->mirror_(self->state_);
        },
        Qt::QueuedConnection);
}

void TillCalculatorSheet::keyPressEvent(QKeyEvent* event) {
    const QString text = event->text();
    // These keys are matched by code, as their text is no key of the pad. Delete stands in for C.
    if (event->key() == Qt::Key_Backspace) return press(kBackKey);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        return press(QStringLiteral("="));
    if (event->key() == Qt::Key_Delete) return press(QStringLiteral("C"));
    if (!text.isEmpty() && (isDigitKey(text) || operatorOf(text) || text == QLatin1String(".") ||
                            text == QLatin1String("%") || text == QLatin1String("="))) {
        return press(text);
    }
    QWidget::keyPressEvent(event);
}

// ---- opening and restoring ------------------------------------------------

void restoreCustomerDisplay(platform::ProviderContainer& cells) {
    const ShopSettings settings = cells.read(shopSettingsProvider);
    const CartState cart = cells.read(tillCartProvider);
    CustomerDisplaySnapshot snapshot;
    snapshot.shopName = settings.shopName;
    double total = 0;
    if (cart.lines.isEmpty()) {
        snapshot.mode = CustomerDisplayMode::idle;
    } else {
        snapshot.mode = CustomerDisplayMode::cart;
        for (const CartLine& line : cart.lines)
            snapshot.lines.append(CustomerDisplayLine::fromCart(line));
        // The promotions' total, as the till itself shows it.
        total = cart.displayTotal();
    }
    snapshot.totalHint = total;
    cells.read(customerDisplayBridgeProvider)
        .pushLean(withTillMoney(snapshot, cart, settings, tillAmountDue(cells)));
}

namespace {

void mirrorCalculator(platform::ProviderContainer& cells, const TillCalculatorState& state) {
    const ShopSettings settings = cells.read(shopSettingsProvider);
    const double value = state.value();
    CustomerDisplaySnapshot snapshot;
    snapshot.mode = CustomerDisplayMode::calculator;
    snapshot.totalHint = value;
    if (!state.expression.isEmpty()) snapshot.message = state.expression;
    snapshot.shopName = settings.shopName;
    cells.read(customerDisplayBridgeProvider).pushLean(snapshot.withShopMoney(settings, value));
}

// Builds the dialog without a parent and returns it; showTillCalculator gives this function to
// showFormDialog as the factory. cells is held as a bare pointer and has to outlive the dialog.
QDialog* calculatorDialog(platform::ProviderContainer* cells) {
    auto* dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("till_calculator_dialog"));
    dialog->setMaximumWidth(400);
    dialog->setStyleSheet(QStringLiteral("QDialog#till_calculator_dialog { background: white; "
                                         "border-radius: %1px; }")
                              .arg(PosTheme::kDialogRadius));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<QDialog> guard(dialog);
    auto* sheet = new TillCalculatorSheet(
        [cells](const TillCalculatorState& state) { mirrorCalculator(*cells, state); },
        [guard] {
            if (!guard) return;
            // A dialog run by a route is closed through that route; reject is for one that has
            // none.
            if (platform::Route* route = platform::Route::of(guard))
                route->close();
            else
                guard->reject();
        },
        dialog);
    layout->addWidget(sheet);
    dialog->resize(380, 560);
    sheet->setFocus();
    return dialog;
}

}  // namespace

QCoro::Task<void> showTillCalculator(QWidget* context, platform::ProviderContainer& cells) {
    // The container must live until the dialog has closed, since it is used again after the wait.
    platform::ProviderContainer* held = &cells;
    try {
        co_await showFormDialog(context, [held] { return calculatorDialog(held); });
    } catch (...) {
        // Both ways out restore the display, so an error does not leave the calculator's number in
        // front of the customer; the error is then passed on.
        restoreCustomerDisplay(*held);
        throw;
    }
    restoreCustomerDisplay(*held);
}

}  // namespace korvanta
