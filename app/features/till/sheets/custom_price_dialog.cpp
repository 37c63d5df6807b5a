/*
 * Asks for a one-off item's name, price, cost share and VAT choice, and puts the result in the
 * cart as a product line. openCustomPrice drives the flow: it shows the dialog, waits for its raw
 * text, has readCustomPrice check it, then builds a product with a cart-unique id and adds it
 * through the till controller. The dialog itself checks nothing, so a bad price is reported after
 * it has closed. The VAT tiles report a pick upward, and their look changes when the dialog sets
 * the value back on the selector.
 */
#include "app/features/till/sheets/custom_price_dialog.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_theme.h"
#include "app/domain/models/cart_state.h"
#include "app/domain/models/money.h"
#include "app/features/till/till_controller.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

const QString kBadPrice = QStringLiteral("กรุณาใส่ราคาที่ถูกต้อง");

// Marks a tile for vatOptionFactory. VatOption has no Q_OBJECT, so qobject_cast cannot single it
// out; the mark also makes the static_cast in VatOptionAccessible valid, so no other kind of
// widget may carry it.
constexpr const char* kVatOptionProperty = "korvantaVatOption";

// One VAT tile: a button for assistive technology that says whether it is
// the chosen one.
class VatOption : public QWidget {
public:
    VatOption(bool value, QString label, std::function<void(bool)> onPick, QWidget* parent)
        : QWidget(parent), value_(value), label_(std::move(label)), onPick_(std::move(onPick)) {
        // Read by the accessibility factory, before anything asks for the
        // tile's interface.
        setProperty(kVatOptionProperty, true);
        setFocusPolicy(Qt::StrongFocus);
        setFixedHeight(52);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(label_);
    }
    bool selected() const { return selected_; }
    // Changes the look and tells assistive technology, but does not call onPick_. An unchanged
    // value returns early, so refresh() can run over both tiles without announcing a change that
    // did not happen.
    void setSelected(bool selected) {
        if (selected == selected_) return;
        selected_ = selected;
        QAccessible::State changed;
        changed.checked = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
        update();
    }
    const QString& label() const { return label_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(selected_ ? Qt::NoPen : QPen(PosTheme::color(PosColors::line), 1));
        p.setBrush(selected_ ? PosTheme::color(PosColors::crimson)
                             : PosTheme::color(PosColors::white));
        p.drawRoundedRect(r, PosTheme::kControlRadius, PosTheme::kControlRadius);
        // The focus ring is drawn inside the tile, with a radius 2 smaller to follow the inset, so
        // keyboard users can see which tile Space or Enter will pick.
        if (hasFocus()) {
            p.setPen(QPen(PosTheme::color(PosColors::ink), 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(r.adjusted(2, 2, -2, -2), PosTheme::kControlRadius - 2,
                              PosTheme::kControlRadius - 2);
        }
        p.setPen(selected_ ? PosTheme::color(PosColors::white) : PosTheme::color(PosColors::ink));
        p.setFont(PosTextStyle::of(std::nullopt, 15, 700).font(font()));
        p.drawText(rect(), Qt::AlignCenter, label_);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        QWidget::mouseReleaseEvent(event);
        // Counts as a pick when the pointer is still over the tile at release; dragging off before
        // letting go cancels it.
        if (rect().contains(event->position().toPoint())) pick();
    }
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
            pick();
            return;
        }
        // Other keys go to the base class, which leaves them unhandled, so the dialog still gets
        // keys such as Escape.
        QWidget::keyPressEvent(event);
    }

private:
    // Reports the value without touching selected_. The selection comes back through the
    // selector's setValue(), which keeps the two tiles from both being chosen.
    void pick() {
        if (onPick_) onPick_(value_);
    }
    bool value_;
    QString label_;
    std::function<void(bool)> onPick_;
    bool selected_ = false;
};

class VatOptionAccessible : public QAccessibleWidget {
public:
    explicit VatOptionAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Button) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return option()->label();
        return QAccessibleWidget::text(t);
    }
    // Adds the checked state to what the base reports, read from the tile at the time of the call,
    // so it agrees with the change event setSelected() sends.
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = option()->selected();
        return s;
    }

private:
    VatOption* option() const { return static_cast<VatOption*>(widget()); }
};

// Qt asks installed factories about objects of many kinds; null means this one is not ours and
// leaves it to the others.
QAccessibleInterface* vatOptionFactory(const QString&, QObject* object) {
    if (auto* w = qobject_cast<QWidget*>(object); w && w->property(kVatOptionProperty).toBool())
        return new VatOptionAccessible(w);
    return nullptr;
}

QLabel* fieldLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    PosTextStyle::of(PosTheme::color(PosColors::ink), 14, 600).applyTo(label);
    return label;
}

QLineEdit* textField(const char* name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setMinimumHeight(PosTheme::kControlHeight);
    return edit;
}

// True for "0", " 0.00 " and "0,0" once the comma is gone; false for an empty field, since that
// fails to parse and leaves ok false.
bool readsAsZero(const QString& text) {
    bool ok = false;
    const double v = text.trimmed().remove(u',').toDouble(&ok);
    return ok && v == 0;
}

}  // namespace

// ---- the VAT selector ------------------------------------------------------

CustomPriceVatSelector::CustomPriceVatSelector(bool value, std::function<void(bool)> onChanged,
                                               QWidget* parent)
    : QWidget(parent), value_(value), onChanged_(std::move(onChanged)) {
    // A function-local static runs its initializer once per process, so the factory is installed a
    // single time however many selectors are made. It happens before the tiles below exist.
    static const bool installed = [] {
        QAccessible::installFactory(vatOptionFactory);
        return true;
    }();
    (void)installed;
    setObjectName(QStringLiteral("custom_price_vat_selector"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(option(true, QStringLiteral("มี VAT")), 1);
    row->addWidget(option(false, QStringLiteral("ไม่มี VAT")), 1);
    refresh();
}

// Makes a tile owned by this selector, which is why its callback may capture this. The object name
// is more than a label: refresh() tells the two tiles apart by it.
QWidget* CustomPriceVatSelector::option(bool optionValue, const QString& label) {
    auto* tile = new VatOption(
        optionValue, label,
        [this](bool picked) {
            if (onChanged_) onChanged_(picked);
        },
        this);
    tile->setObjectName(optionValue ? QStringLiteral("custom_price_vat_yes")
                                    : QStringLiteral("custom_price_vat_no"));
    options_.append(tile);
    return tile;
}

// Does not call onChanged_, so an owner can call it from within its own change callback, as the
// dialog does, without looping.
void CustomPriceVatSelector::setValue(bool value) {
    value_ = value;
    refresh();
}

void CustomPriceVatSelector::refresh() {
    for (QWidget* w : options_) {
        auto* tile = static_cast<VatOption*>(w);
        // A tile is chosen when what it stands for equals value_. With value_ false, the yes tile
        // gives true == false, not chosen, and the no tile false == false, chosen.
        tile->setSelected((tile->objectName() == QLatin1String("custom_price_vat_yes")) == value_);
    }
}

// ---- the dialog ------------------------------------------------------------

QString CustomPriceDialog::percentText(double percent) {
    // 30 becomes "30" and 12.5 becomes "12.5"; a share with more digits is cut to one, so 33.33 is
    // shown as "33.3".
    if (percent == std::round(percent)) return QString::number(percent, 'f', 0);
    return QString::number(percent, 'f', 1);
}

CustomPriceDialog::CustomPriceDialog(double approxCostPercent, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("custom_price_dialog"));
    setWindowTitle(QStringLiteral("กำหนดราคา"));
    setMaximumWidth(520);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    body->setMinimumWidth(440);
    body->setObjectName(QStringLiteral("custom_price_body"));
    // The rule names this one widget, so the white background is not forced on the labels and
    // fields inside it.
    body->setStyleSheet(QStringLiteral("QWidget#custom_price_body { background: white; }"));
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(8);

    auto* title = new QLabel(QStringLiteral("กำหนดราคา"), body);
    PosTextStyle::of(PosTheme::color(PosColors::ink), 20, 700).applyTo(title);
    column->addWidget(title);
    column->addSpacing(6);

    column->addWidget(fieldLabel(QStringLiteral("ชื่อรายการ"), body));
    name_ = textField("custom_price_name", body);
    name_->setText(QString::fromUtf8(kDefaultName));
    column->addWidget(name_);

    column->addWidget(fieldLabel(QStringLiteral("ราคา (บาท)"), body));
    price_ = textField("custom_price_price", body);
    price_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // Lets eventFilter() see taps on the price; the cost field gets the same below.
    price_->installEventFilter(this);
    column->addWidget(price_);

    column->addWidget(fieldLabel(QStringLiteral("ต้นทุนประมาณ"), body));
    auto* help = new QLabel(QStringLiteral("คิดเป็นเปอร์เซ็นต์ของราคาขาย"), body);
    PosTextStyle::of(PosTheme::color(PosColors::slate), 12).applyTo(help);
    column->addWidget(help);
    auto* costRow = new QHBoxLayout;
    cost_ = textField("custom_price_cost", body);
    cost_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    cost_->setText(percentText(approxCostPercent));
    cost_->installEventFilter(this);
    costRow->addWidget(cost_, 1);
    auto* suffix = new QLabel(QStringLiteral("%"), body);
    PosTextStyle::of(PosTheme::color(PosColors::slate), 16, 600).applyTo(suffix);
    costRow->addWidget(suffix);
    column->addLayout(costRow);

    column->addSpacing(6);
    column->addWidget(fieldLabel(QStringLiteral("ภาษีมูลค่าเพิ่ม"), body));
    // hasVat_ is what input() returns, while the selector holds its own copy for display. The
    // callback updates both; leaving out setValue() would send the right answer but keep the old
    // tile lit.
    vat_ = new CustomPriceVatSelector(
        hasVat_,
        [this](bool v) {
            hasVat_ = v;
            vat_->setValue(v);
        },
        body);
    column->addWidget(vat_);

    column->addSpacing(12);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* cancel = new PosButton(PosButtonKind::text, QStringLiteral("ยกเลิก"), body);
    cancel->setObjectName(QStringLiteral("custom_price_cancel"));
    // Closing without a value is how the caller learns of a cancel. Shown outside a route, the
    // dialog falls back to the plain QDialog result.
    cancel->setOnPressed([this] {
        if (platform::Route* route = platform::Route::of(this))
            route->close();
        else
            reject();
    });
    auto* add = new PosButton(PosButtonKind::filled, QStringLiteral("เพิ่มลงตะกร้า"), body);
    add->setObjectName(QStringLiteral("custom_price_add"));
    add->setOnPressed([this] { submit(); });
    actions->addWidget(cancel);
    actions->addWidget(add);
    column->addLayout(actions);

    scroll->setWidget(body);
    outer->addWidget(scroll);
    resize(488, 620);
}

// Hands over the text exactly as typed; trimming, parsing and defaults are left to
// readCustomPrice().
CustomPriceInput CustomPriceDialog::input() const {
    return {name_->text(), price_->text(), cost_->text(), hasVat_};
}

// Closes whatever was typed. The answer is copied from the fields before the route closes.
void CustomPriceDialog::submit() {
    const CustomPriceInput answer = input();
    if (platform::Route* route = platform::Route::of(this))
        route->close(answer);
    else
        accept();
}

void CustomPriceDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The name already has a default and the cost the shop's share, so the price is the one field
    // that must be typed.
    price_->setFocus();
}

bool CustomPriceDialog::eventFilter(QObject* watched, QEvent* event) {
    // A tap on a field reading 0 selects it, so typing replaces the 0.
    if ((watched == price_ || watched == cost_) && event->type() == QEvent::MouseButtonRelease) {
        // The filter runs before the field handles the release itself, so selecting at once could
        // be undone by that handling. Queuing puts it afterwards. A field reading "50" keeps its
        // normal cursor.
        auto* edit = static_cast<QLineEdit*>(watched);
        if (readsAsZero(edit->text()))
            QMetaObject::invokeMethod(edit, &QLineEdit::selectAll, Qt::QueuedConnection);
    }
    return QDialog::eventFilter(watched, event);
}

// ---- turning the answer into a line ---------------------------------------

std::optional<CustomPriceEntry> readCustomPrice(const CustomPriceInput& input,
                                                double shopCostPercent) {
    // Grouping commas are dropped before parsing, so "1,250.50" reads as 1250.5. An empty field
    // fails to parse and gives none.
    bool ok = false;
    const double typed = input.priceText.trimmed().remove(u',').toDouble(&ok);
    // "inf", "nan" and "1e308" read as numbers; none of them is a price.
    if (!ok || !std::isfinite(typed) || typed > kCustomPriceMax) return std::nullopt;
    // Rounding comes before the test for zero on purpose: 0.001 baht is above 0 as typed but
    // rounds to 0 satang, and would otherwise slip through as a free item.
    const double price = money::roundSatang(typed);
    if (price <= 0) return std::nullopt;

    CustomPriceEntry entry;
    entry.price = price;
    bool pctOk = false;
    const double pct = input.costPercentText.trimmed().toDouble(&pctOk);
    // An empty or unreadable share takes the shop's; "150" becomes 100 and "-5" becomes 0. The
    // clamp covers the shop's own value too, so the result stays within 0 to 100 whichever was
    // used.
    entry.costPercent = std::clamp(pctOk && std::isfinite(pct) ? pct : shopCostPercent, 0.0, 100.0);
    entry.name = input.nameText.trimmed();
    // Tested after trimming, so a name of nothing but spaces gets the default as well.
    if (entry.name.isEmpty()) entry.name = QString::fromUtf8(CustomPriceDialog::kDefaultName);
    entry.hasVat = input.hasVat;
    return entry;
}

QString customPriceProductId(const CartState& cart, qint64 nowMs) {
    // Two items within one millisecond would share an id and merge into one
    // line at the second price.
    auto taken = [&cart](const QString& id) {
        return std::any_of(cart.lines.begin(), cart.lines.end(),
                           [&id](const CartLine& l) { return l.productId == id; });
    };
    // With custom_1000 and custom_1001 in the cart and nowMs 1000, the result is custom_1002. The
    // loop ends because a cart holds a finite number of lines.
    qint64 ms = nowMs;
    QString id = QStringLiteral("custom_") + QString::number(ms);
    while (taken(id)) id = QStringLiteral("custom_") + QString::number(++ms);
    return id;
}

Product customPriceProduct(const CustomPriceEntry& entry, const QString& id,
                           const QString& storeId) {
    Product p;
    p.id = id;
    p.storeId = storeId;
    p.name = entry.name;
    p.price = entry.price;
    // A price of 200 at 30 percent gives a cost of 60. As the share is at most 100, the cost does
    // not exceed the price.
    p.cost = money::times(entry.price, entry.costPercent / 100.0);
    p.barcodes = {};
    p.unit = QStringLiteral("รายการ");
    p.stock = 9999;
    p.hasVat = entry.hasVat;
    // Kept as the exact opposite of hasVat, so the product cannot claim both or neither.
    p.vatExempt = !entry.hasVat;
    p.hasTaxInvoice = false;
    p.openPrice = true;
    p.earnPoints = true;
    p.trackStock = true;
    p.showOnCashier = true;
    p.enableWholesale = false;
    p.enablePromo = false;
    p.lowStockAlert = false;
    p.customQty = false;
    p.consignment = false;
    p.online = false;
    p.featured = false;
    p.noPromo = false;
    p.byWeight = false;
    p.promoPrice = 0;
    p.wholesaleTiers = {};
    p.packQty = 0;
    p.sortOrder = 0;
    return p;
}

QCoro::Task<void> openCustomPrice(QWidget* page, std::function<void()> focusForScanner) {
    // The page may be destroyed while the dialog is open; this pointer then turns null and is
    // checked after the wait. The engine is held by plain pointer, so it has to outlive the wait.
    QPointer<QWidget> self(page);
    platform::EngineContext* engine = platform::EngineContext::of(page);
    if (!engine) co_return;
    // Copied into the dialog factory as a number, so the dialog does not depend on the settings
    // cell.
    const double shopPercent = engine->providers().read(shopSettingsProvider).approxCostPercent;
    const platform::RouteResult answer =
        co_await showFormDialog(page, [shopPercent] { return new CustomPriceDialog(shopPercent); });
    const std::optional<CustomPriceInput> input = platform::resultAs<CustomPriceInput>(answer);
    // No input means the dialog was cancelled or closed without an answer.
    if (!input || !self) co_return;
    platform::ProviderContainer& cells = engine->providers();

    // Read again, since settings may have changed while the dialog was open. The whole struct is
    // written back below, and a copy from before the wait would undo such changes.
    ShopSettings settings = cells.read(shopSettingsProvider);
    const std::optional<CustomPriceEntry> entry =
        readCustomPrice(*input, settings.approxCostPercent);
    if (!entry) {
        // The dialog is gone by now, so the notice is looked up from the page.
        if (PosNoticeMessenger* notice = PosNotice::maybeOf(self))
            notice->showSnackBar({kBadPrice, {}, false, {}, {}, {}, {}, {}, {}, {}, 4000});
        co_return;
    }
    if (entry->costPercent != settings.approxCostPercent) {
        // Only the cell: the next dialog starts from it, nothing is stored.
        settings.approxCostPercent = entry->costPercent;
        cells.set(shopSettingsProvider, settings);
    }
    const SessionPtr session = cells.read(sessionProvider);
    // A product needs the session's store id, so without a session no line is added.
    if (!session) co_return;
    TillController& till = tillController(cells);
    // The cart is read here, just before adding, so the id is checked against the lines present
    // now. The clock gives microseconds, and dividing by 1000 makes them milliseconds.
    const QString id = customPriceProductId(till.cart(), engine->clock().nowUtc().micros() / 1000);
    till.addProduct(customPriceProduct(*entry, id, session->storeId));
    // Reached once the line has been added; the early exits above do not call it.
    if (focusForScanner) focusForScanner();
}

}  // namespace korvanta
