/*
 * Builds the form that creates or edits one promotion rule, and the two product pickers it opens.
 * The constructor makes the inputs, layoutFields places those the rule type needs, and the refresh
 * methods fill the parts that follow the catalog, the categories and the current choice. Product,
 * gift and category choices live in members rather than in widgets, so the chips and labels can be
 * rebuilt freely. Saving turns the form into a Promotion and closes the route with it; nothing
 * here stores the rule. Each picker works on copies and answers through its own route result,
 * which a coroutine writes back if the sheet still exists.
 */
#include "app/features/admin/promotions/rule_editor_sheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_form_page.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_record_tile.h"
#include "app/core/ui/pos_search_field.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_wrap_layout.h"
#include "app/features/admin/promotions/promotion_texts.h"
#include "app/features/common/scan/barcode_search_button.h"
#include "app/features/common/shelf_cells.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "platform/ids/ids.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;

namespace {

constexpr auto kChecklistIcon = MaterialIcon(0xE6B1);
constexpr auto kRemoveIcon = MaterialIcon(0xE15D);  // remove_circle_outline
constexpr int kPickAreaSide = 420;

// Drops every character but digits and the point, keeping the cursor.
class NumberFieldFilter : public QObject {
public:
    // The filter is a child of the field it watches, so it lives exactly as long as the field and
    // the caller need not keep a pointer to it.
    explicit NumberFieldFilter(QLineEdit* field) : QObject(field), field_(field) {
        connect(field, &QLineEdit::textChanged, this, [this](const QString& text) { clean(text); });
        field->installEventFilter(this);
    }

protected:
    // Selects the whole text when a field that reads as zero is entered, so the first digit typed
    // replaces the 0 instead of landing beside it. Returning false lets the field handle the event
    // as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == field_ &&
            (event->type() == QEvent::FocusIn || event->type() == QEvent::MouseButtonRelease)) {
            const std::optional<double> value = readDecimal(field_->text());
            if (value && *value == 0) {
                // After the press has placed the cursor.
                QPointer<QLineEdit> field(field_);
                // An event filter runs before the field itself handles the event, so selecting
                // right here would be undone by the cursor placement. The zero timer puts it after
                // that.
                QTimer::singleShot(0, field_, [field] {
                    if (field) field->selectAll();
                });
            }
        }
        return false;
    }

private:
    // Rewrites the text without the unwanted characters, for example "1,250" becomes "1250". The
    // setText below emits textChanged again and re-enters this method; that second pass finds
    // nothing to drop and returns, which ends the recursion.
    void clean(const QString& text) {
        QString kept;
        kept.reserve(text.size());
        for (QChar c : text)
            if ((c >= u'0' && c <= u'9') || c == u'.') kept.append(c);
        if (kept == text) return;
        // setText moves the cursor to the end, so the old position is worked out first, less the
        // number of characters dropped. Pasting "1,2" leaves the cursor at 3; one character goes,
        // so it returns to 2. The clamp covers characters dropped from behind the cursor.
        const int cursor = field_->cursorPosition() - int(text.size() - kept.size());
        field_->setText(kept);
        field_->setCursorPosition(std::max(0, cursor));
    }
    QLineEdit* field_;
};

// Wraps, because the sheet scrolls only vertically and a long Thai title would otherwise force the
// content wider than the view.
QLabel* boldTitle(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::ink), 15, 700).applyTo(label);
    return label;
}

QLabel* greyNote(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::slate), 12).applyTo(label);
    return label;
}

// Takes over an existing field: it moves into a new box under its caption, and the box owns it
// from then on.
QWidget* labelled(const QString& label, QLineEdit* field, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* caption = new QLabel(label, box);
    PosTheme::thai(PosTheme::color(PosColors::slate), 12, 600).applyTo(caption);
    column->addWidget(caption);
    field->setParent(box);
    // Changing a widget's parent hides it, so it has to be shown again even if it was visible
    // before.
    field->show();
    column->addWidget(field);
    return box;
}

// Does nothing when the page is not inside a route. Called without a result, it is the cancel path
// of the pickers.
void closeRoute(QWidget* page, platform::RouteResult result = {}) {
    if (platform::Route* route = platform::Route::of(page)) route->close(std::move(result));
}

QLineEdit* pickSearchField(QWidget* parent, const std::function<void()>& onChange) {
    auto* search =
        posSearchField(QStringLiteral("pick_search"), QStringLiteral("ค้นหาชื่อ / บาร์โค้ด"), parent);
    // The parent is the context of the connection, so the callback, which captures the dialog, is
    // dropped together with the dialog. It runs on each change of the text, typed or set by code.
    QObject::connect(search, &QLineEdit::textChanged, parent, onChange);
    return search;
}

// The 420 × 420 area of a picker: search row over the scrolling list.
QWidget* pickArea(QLineEdit* search, QVBoxLayout*& list) {
    auto* area = new QWidget;
    area->setFixedSize(kPickAreaSide, kPickAreaSide);
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* row = new QHBoxLayout;
    search->setParent(area);
    row->addWidget(search, 1);
    QPointer<QLineEdit> field(search);
    auto* scan = new BarcodeSearchButton(
        [field](const QString& code) {
            // A scanned code goes in as search text, so it filters the list through the same
            // textChanged path as typing. The guarded pointer covers a scan that ends after the
            // picker has closed.
            if (field) field->setText(code);
        },
        area);
    row->addWidget(scan);
    column->addLayout(row);
    auto* scroll = new QScrollArea(area);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* host = new QWidget(scroll);
    list = new QVBoxLayout(host);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(2);
    scroll->setWidget(host);
    column->addWidget(scroll, 1);
    return area;
}

// takeAt gives up ownership of the layout item, so the item is deleted here, while its widget is
// released through the event loop. The closing stretch is an item without a widget, hence the null
// test.
void clearLayout(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
}

PosEditorPage* pickerPage(const QString& title, QWidget* area, QList<QWidget*> actions,
                          QWidget* owner) {
    auto* titleView = new QLabel(title);
    auto* page = new PosEditorPage(titleView, area, std::move(actions), false, owner);
    // The layout makes the page fill the dialog and also takes it as a child, so the dialog has to
    // have no layout of its own before this call.
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
    return page;
}

}  // namespace

// The input hint only suggests a numeric on-screen keyboard; the attached filter is what really
// limits the characters. It is installed before any text is set, so start values pass through it
// too.
QLineEdit* promoNumberField(const QString& label, const QString& objectName, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(objectName);
    field->setAccessibleName(label);
    field->setPlaceholderText(label);
    field->setMinimumHeight(PosTheme::kControlHeight);
    field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    new NumberFieldFilter(field);
    return field;
}

QString RuleEditorSheet::titleFor(bool existing) {
    return existing ? QStringLiteral("แก้ไขโปรโมชั่น") : QStringLiteral("เพิ่มโปรโมชั่น");
}

// The type of an existing rule wins over the one passed in, so editing cannot change a rule's
// type. With neither given, the form starts as a percentage discount.
RuleEditorSheet::RuleEditorSheet(EngineContext& ctx, std::optional<PromoType> type,
                                 std::optional<Promotion> existing, QWidget* parent)
    : QWidget(parent),
      ctx_(&ctx),
      type_(existing ? existing->type : type.value_or(PromoType::percentOff)),
      existing_(std::move(existing)) {
    setObjectName(QStringLiteral("promo_editor"));
    // Points into the member, because the parameter has already been moved from. A null pointer
    // means a new rule, and the fields below then take their default values.
    const Promotion* e = existing_ ? &*existing_ : nullptr;

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 16, 20, 24);
    column->setSpacing(10);
    scroll->setWidget(content);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    auto* heading = new QLabel(titleFor(e != nullptr), content);
    heading->setObjectName(QStringLiteral("promo_editor_heading"));
    PosTheme::thai(PosTheme::color(PosColors::ink), 22, 800).applyTo(heading);
    column->addWidget(heading);
    auto* typeLabel = new QLabel(promoTypeTitle(type_), content);
    typeLabel->setObjectName(QStringLiteral("promo_editor_type"));
    PosTheme::thai(PosTheme::color(PosColors::slate), 14).applyTo(typeLabel);
    column->addWidget(typeLabel);

    name_ = new QLineEdit(content);
    name_->setObjectName(QStringLiteral("promo_name"));
    name_->setPlaceholderText(QStringLiteral("ชื่อโปรโมชั่น"));
    name_->setAccessibleName(QStringLiteral("ชื่อโปรโมชั่น"));
    name_->setMinimumHeight(PosTheme::kControlHeight);
    name_->setText(e ? e->name : QString());
    column->addWidget(labelled(QStringLiteral("ชื่อโปรโมชั่น"), name_, content));

    enabled_ = new QCheckBox(QStringLiteral("เปิดใช้งาน"), content);
    enabled_->setObjectName(QStringLiteral("promo_enabled"));
    enabled_->setMinimumHeight(PosTheme::kMinTouch);
    enabled_->setChecked(e ? e->enabled : true);
    column->addWidget(enabled_);
    auto* line = new QFrame(content);
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);

    // Every field exists for every type, so hidden ones keep their start
    // values and go into the saved rule.
    const auto number = [this](const QString& label, const char* key, const QString& text) {
        QLineEdit* f = promoNumberField(label, QString::fromLatin1(key), this);
        f->setText(text);
        // Until layoutFields gives a field its place it is a child of the sheet outside any
        // layout, and if shown it would sit on top of the form.
        f->hide();
        return f;
    };
    percent_ = number(QStringLiteral("เปอร์เซ็นต์ส่วนลด (%)"), "promo_percent",
                      wholeNumberText(e ? e->percentOff : 10));
    amount_ = number(QStringLiteral("ส่วนลดจำนวนเงิน (บาท/ชิ้น)"), "promo_amount",
                     wholeNumberText(e ? e->amountOff : 10));
    buyQty_ =
        number(QStringLiteral("ซื้อครบจำนวน"), "promo_buy_qty", wholeNumberText(e ? e->buyQty : 2));
    giftQty_ = number(QStringLiteral("จำนวนของแถม"), "promo_gift_qty",
                      wholeNumberText(e ? e->giftQty : 1));
    minBill_ = number(QStringLiteral("ยอดบิลขั้นต่ำ (บาท)"), "promo_min_bill",
                      wholeNumberText(e ? e->minBillAmount : 500));
    minUnitPrice_ = number(QStringLiteral("ราคาต่อชิ้นขั้นต่ำ (บาท)"), "ladder-min-unit-price",
                           plainNumberText(e ? e->minUnitPrice : 0));
    bundleQty_ = number(QStringLiteral("จำนวนในชุด"), "promo_bundle_qty",
                        wholeNumberText(e ? e->bundleQty : 2));
    bundlePrice_ = number(QStringLiteral("ราคาชุด (บาท)"), "promo_bundle_price",
                          wholeNumberText(e ? e->bundlePrice : 99));
    // Times are minutes since midnight, split into hour and minute fields. The defaults give 840 /
    // 60 = 14 and 840 % 60 = 0, so 14:00, and 960 gives 16:00. The test is for a stored value
    // rather than a nonzero one, so a rule that starts at midnight keeps its 0.
    const int start = e && e->startTimeMinutes ? *e->startTimeMinutes : 840;
    const int end = e && e->endTimeMinutes ? *e->endTimeMinutes : 960;
    startHour_ = number(QStringLiteral("เริ่ม ชม."), "promo_start_hour", QString::number(start / 60));
    startMinute_ = number(QStringLiteral("นาที"), "promo_start_minute", QString::number(start % 60));
    endHour_ = number(QStringLiteral("ถึง ชม."), "promo_end_hour", QString::number(end / 60));
    endMinute_ = number(QStringLiteral("นาที"), "promo_end_minute", QString::number(end % 60));

    gift_ = e ? e->giftProductId : std::nullopt;
    // The form holds a single category, so it starts from the first one of the rule.
    if (e && !e->categoryIds.isEmpty()) category_ = e->categoryIds.first();
    // Copies the ids in their stored order and drops repeats, the same rule that setSelectedIds
    // keeps.
    if (e)
        for (const QString& id : e->productIds)
            if (!selected_.contains(id)) selected_.append(id);

    fields_ = new QVBoxLayout;
    fields_->setSpacing(10);
    column->addLayout(fields_);
    // Has to run after the fields are created, since it places them, and before the first
    // addLadderRow, since it creates the layout the ladder rows go into.
    layoutFields();
    // An existing rule without steps also gets the two default steps: buy 5 for 5 % off and buy 10
    // for 10 % off. The list therefore starts with at least one row, which removeLadderRow then
    // preserves.
    if (e && !e->ladder.isEmpty()) {
        for (const PromoLadderStep& s : e->ladder)
            addLadderRow(plainNumberText(s.minQty), plainNumberText(s.percentOff),
                         plainNumberText(s.amountOff));
    } else {
        addLadderRow(QStringLiteral("5"), QStringLiteral("5"), QStringLiteral("0"));
        addLadderRow(QStringLiteral("10"), QStringLiteral("10"), QStringLiteral("0"));
    }

    auto* saveButton = new PosButton(PosButtonKind::filled, QStringLiteral("บันทึก"), content);
    saveButton->setObjectName(QStringLiteral("promo_save"));
    saveButton->setMinimumTouchSize({0, PosTheme::kControlHeight});
    saveButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    saveButton->setOnPressed([this] { save(); });
    column->addSpacing(8);
    column->addWidget(saveButton);
    column->addStretch(1);

    platform::ProviderContainer& cells = ctx.providers();
    // The sheet may stay open while data changes elsewhere. New categories refill the combo box; a
    // new catalog revision redraws both the chips and the gift, since either may show a product
    // that was renamed or removed.
    cells.watch(systemCategoriesProvider, this, [this] { refreshCategories(); });
    cells.watch(catalogRevisionProvider, this, [this] {
        refreshProducts();
        refreshGift();
    });
    // First fill of the widgets layoutFields has just made. All three can be called for every
    // type, because each returns early when its block was not built.
    refreshCategories();
    refreshProducts();
    refreshGift();
}

RuleEditorSheet::~RuleEditorSheet() = default;

// Reads the index anew on each call, so the chips and a newly opened picker see the catalog as it
// is at that moment.
QList<Product> RuleEditorSheet::products() const {
    return ctx_->providers().read(catalogIndexProvider).products();
}

// Runs once, from the constructor. The sheet given as parent is only a first owner: adding a
// widget to fields_, which is nested in the content's layout, moves it into the scrolling content.
void RuleEditorSheet::layoutFields() {
    QWidget* host = this;
    const auto add = [this, host](QLineEdit* field, const QString& label) {
        field->show();
        fields_->addWidget(labelled(label, field, host));
    };
    // Sets chips_ and noProducts_, which stay in place for later refreshes. Types that skip this
    // block have no chips, and refreshProducts uses that as its sign to do nothing.
    const auto productBlock = [this, host](const QString& title) {
        fields_->addWidget(boldTitle(title, host));
        chips_ = new QWidget(host);
        chips_->setObjectName(QStringLiteral("promo_chips"));
        new PosWrapLayout(chips_);
        fields_->addWidget(chips_);
        noProducts_ = greyNote(QStringLiteral("ยังไม่ได้เลือก"), host);
        noProducts_->setObjectName(QStringLiteral("promo_no_products"));
        fields_->addWidget(noProducts_);
        auto* pick = new PosButton(PosButtonKind::outlined, QStringLiteral("เลือกสินค้า"), host);
        pick->setObjectName(QStringLiteral("promo_pick_products"));
        pick->setMaterialIcon(kChecklistIcon, 18);
        pick->setOnPressed([this] { pickProducts(); });
        fields_->addWidget(pick, 0, Qt::AlignLeft);
    };
    // Makes the tappable gift row with its name and barcode left empty; refreshGift fills them.
    // giftName_ also tells refreshGift whether the type has a gift at all.
    const auto giftBlock = [this, host] {
        fields_->addWidget(boldTitle(QStringLiteral("ของแถม"), host));
        auto* text = new QWidget;
        auto* textColumn = new QVBoxLayout(text);
        textColumn->setContentsMargins(0, 0, 0, 0);
        giftName_ = new QLabel(text);
        giftName_->setObjectName(QStringLiteral("promo_gift_name"));
        PosTheme::thai(PosTheme::color(PosColors::ink), 15, 600).applyTo(giftName_);
        giftBarcode_ = greyNote(QString(), text);
        giftBarcode_->setObjectName(QStringLiteral("promo_gift_barcode"));
        textColumn->addWidget(giftName_);
        textColumn->addWidget(giftBarcode_);
        PosRecordTileOptions options;
        options.framed = true;
        options.title = text;
        options.trailing = materialIconLabel(MaterialIcon::chevronRight,
                                             PosTheme::color(PosColors::slate), 22, nullptr);
        options.onTap = [this] { pickGift(); };
        auto* row = new PosRecordTile(options, host);
        row->setObjectName(QStringLiteral("promo_gift_row"));
        fields_->addWidget(row);
    };

    // The order of the calls in each case is the order on screen. Some inputs serve two types:
    // percent_ for the plain percentage and the timed category, giftQty_ for both gift types. A
    // type uses each field once, as a field can sit in only one box.
    switch (type_) {
        case PromoType::percentOff:
            add(percent_, QStringLiteral("เปอร์เซ็นต์ส่วนลด (%)"));
            productBlock(QStringLiteral("สินค้าที่ใช้โปร"));
            break;
        case PromoType::amountOff:
            add(amount_, QStringLiteral("ส่วนลดจำนวนเงิน (บาท/ชิ้น)"));
            productBlock(QStringLiteral("สินค้าที่ใช้โปร"));
            break;
        case PromoType::freeGift:
            add(buyQty_, QStringLiteral("ซื้อครบจำนวน"));
            add(giftQty_, QStringLiteral("จำนวนของแถม"));
            productBlock(QStringLiteral("สินค้าที่ซื้อ"));
            giftBlock();
            break;
        case PromoType::billSpendGift:
            add(minBill_, QStringLiteral("ยอดบิลขั้นต่ำ (บาท)"));
            add(giftQty_, QStringLiteral("จำนวนของแถม"));
            giftBlock();
            break;
        case PromoType::timeCategory: {
            fields_->addWidget(boldTitle(QStringLiteral("หมวดสินค้า"), host));
            categoryBox_ = new QComboBox(host);
            categoryBox_->setObjectName(QStringLiteral("promo_category"));
            categoryBox_->setMinimumHeight(PosTheme::kControlHeight);
            // The activated signal comes only from a choice by the user. refreshCategories clears
            // and refills the box, and with a signal that also follows changes by code it would
            // overwrite category_ while doing so.
            connect(categoryBox_, &QComboBox::activated, this, [this](int index) {
                if (index >= 0) category_ = categoryBox_->itemData(index).toString();
            });
            fields_->addWidget(categoryBox_);
            auto* row = new QHBoxLayout;
            row->setSpacing(8);
            const QList<std::pair<QLineEdit*, QString>> times = {
                {startHour_, QStringLiteral("เริ่ม ชม.")},
                {startMinute_, QStringLiteral("นาที")},
                {endHour_, QStringLiteral("ถึง ชม.")},
                {endMinute_, QStringLiteral("นาที")}};
            for (const auto& [field, label] : times) {
                field->show();
                row->addWidget(labelled(label, field, host), 1);
            }
            fields_->addLayout(row);
            add(percent_, QStringLiteral("เปอร์เซ็นต์ส่วนลด (%)"));
            break;
        }
        case PromoType::bundleSet:
            add(bundleQty_, QStringLiteral("จำนวนในชุด"));
            add(bundlePrice_, QStringLiteral("ราคาชุด (บาท)"));
            productBlock(QStringLiteral("สินค้าในชุด"));
            break;
        case PromoType::qtyLadderBill: {
            // Leaving the products empty is a valid choice here; the title tells the user that it
            // means the whole bill.
            productBlock(QStringLiteral("สินค้าที่นับจำนวน (ว่าง = ทั้งบิล)"));
            add(minUnitPrice_, QStringLiteral("ราคาต่อชิ้นขั้นต่ำ (บาท)"));
            fields_->addWidget(greyNote(
                QStringLiteral("นับจำนวนและลดเฉพาะสินค้าที่ราคาต่อชิ้นถึงขั้นต่ำ · 0 = ไม่จำกัด"), host));
            fields_->addWidget(boldTitle(QStringLiteral("ขั้นบันได (ซื้อครบ → ลด % / บาทท้ายบิล)"), host));
            fields_->addWidget(greyNote(QStringLiteral("ใช้ขั้นสูงสุดที่ซื้อครบ · ลดบาทครั้งเดียวต่อบิล\n"
                                                       "หากใส่ทั้ง % และบาท จะลดรวมกัน"),
                                        host));
            break;
        }
    }
    // The ladder rows live in this box for every type; only the ladder
    // type shows it.
    auto* ladderBox = new QWidget(host);
    ladderBox->setObjectName(QStringLiteral("promo_ladder"));
    auto* ladderColumn = new QVBoxLayout(ladderBox);
    ladderColumn->setContentsMargins(0, 0, 0, 0);
    ladderHost_ = new QVBoxLayout;
    ladderHost_->setSpacing(8);
    ladderColumn->addLayout(ladderHost_);
    auto* more = new PosButton(PosButtonKind::outlined, QStringLiteral("เพิ่มขั้น"), ladderBox);
    more->setObjectName(QStringLiteral("ladder-add"));
    more->setOnPressed(
        [this] { addLadderRow(QStringLiteral("15"), QStringLiteral("15"), QStringLiteral("0")); });
    ladderColumn->addWidget(more, 0, Qt::AlignLeft);
    ladderBox->setVisible(type_ == PromoType::qtyLadderBill);
    fields_->addWidget(ladderBox);
}

// Builds one step and adds it at the end, whatever its quantity: the rows stay in entry order on
// screen and are sorted only when the rule is built.
void RuleEditorSheet::addLadderRow(const QString& minQty, const QString& percent,
                                   const QString& amount) {
    LadderRow row;
    row.box = new QWidget;
    auto* column = new QVBoxLayout(row.box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* first = new QHBoxLayout;
    row.minQty = promoNumberField(QStringLiteral("ครบจำนวน"), QString(), row.box);
    row.minQty->setText(minQty);
    first->addWidget(labelled(QStringLiteral("ครบจำนวน"), row.minQty, row.box), 1);
    row.remove = new QToolButton(row.box);
    row.remove->setToolTip(QStringLiteral("ลบขั้น"));
    row.remove->setAccessibleName(QStringLiteral("ลบขั้น"));
    row.remove->setIcon(materialIconImage(kRemoveIcon, PosTheme::color(PosColors::crimson), 22));
    row.remove->setAutoRaise(true);
    row.remove->setMinimumSize(PosTheme::kMinTouch, PosTheme::kMinTouch);
    // The button remembers its box rather than an index, because indexes shift when an earlier row
    // is removed. The handler looks up the current position at the time of the click.
    QWidget* box = row.box;
    connect(row.remove, &QToolButton::clicked, this, [this, box] {
        for (int i = 0; i < ladder_.size(); ++i)
            if (ladder_[i].box == box) removeLadderRow(i);
    });
    first->addWidget(row.remove, 0, Qt::AlignBottom);
    column->addLayout(first);
    auto* second = new QHBoxLayout;
    row.percent = promoNumberField(QStringLiteral("ลด %"), QString(), row.box);
    row.percent->setText(percent);
    row.amount = promoNumberField(QStringLiteral("ลดบาทต่อบิล"), QString(), row.box);
    row.amount->setText(amount);
    second->addWidget(labelled(QStringLiteral("ลด %"), row.percent, row.box), 1);
    second->addWidget(labelled(QStringLiteral("ลดบาทต่อบิล"), row.amount, row.box), 1);
    column->addLayout(second);
    ladderHost_->addWidget(row.box);
    ladder_.append(row);
    refreshLadder();
}

// Ignores an index out of range and refuses to remove the last step, so the ladder never becomes
// empty through the form.
void RuleEditorSheet::removeLadderRow(int index) {
    if (ladder_.size() <= 1 || index < 0 || index >= ladder_.size()) return;
    LadderRow row = ladder_.takeAt(index);
    ladderHost_->removeWidget(row.box);
    // Its three fields go with it at once.
    delete row.box;
    refreshLadder();
}

// Object names carry the position of the row, so they are assigned again after each change: with
// row 0 gone, the former "ladder-percent-1" becomes "ladder-percent-0". A single remaining row
// gets its remove button disabled, matching the guard in removeLadderRow.
void RuleEditorSheet::refreshLadder() {
    for (int i = 0; i < ladder_.size(); ++i) {
        const QString n = QString::number(i);
        ladder_[i].minQty->setObjectName(QStringLiteral("ladder-min-qty-") + n);
        ladder_[i].percent->setObjectName(QStringLiteral("ladder-percent-") + n);
        ladder_[i].amount->setObjectName(QStringLiteral("ladder-amount-") + n);
        ladder_[i].remove->setObjectName(QStringLiteral("ladder-remove-") + n);
        ladder_[i].remove->setEnabled(ladder_.size() > 1);
    }
}

void RuleEditorSheet::refreshCategories() {
    if (!categoryBox_) return;
    const QList<Category> categories = ctx_->providers().read(systemCategoriesProvider);
    categoryBox_->clear();
    int current = -1;
    for (const Category& c : categories) {
        // Taken before the item is added, the count equals the index the item is about to get:
        // with two entries in the box, the next one lands at 2.
        if (category_ && c.id == *category_) current = categoryBox_->count();
        categoryBox_->addItem(c.name, c.id);
    }
    // Stays at -1, an empty box, when no category is chosen or the chosen one is not in the list.
    // category_ itself is left alone, so it is still saved and shows again if the category
    // returns.
    categoryBox_->setCurrentIndex(current);
}

// Rebuilds the chips from the catalog, so they follow the catalog's order and not the order of
// selection. An id that the catalog does not hold gets no chip but stays in selected_.
void RuleEditorSheet::refreshProducts() {
    if (!chips_) return;
    QLayout* wrap = chips_->layout();
    while (QLayoutItem* item = wrap->takeAt(0)) {
        // A click on a chip leads back here through setSelectedIds, while that chip is still
        // emitting its signal. Deleting it at once would destroy the sender inside its own
        // handler, so it waits for the event loop.
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
    int shown = 0;
    for (const Product& p : products()) {
        if (!selected_.contains(p.id)) continue;
        auto* chip = new PosChip(p.name, kRemoveIcon, chips_);
        chip->setObjectName(QStringLiteral("promo_chip_") + p.id);
        chip->setToolTip(QStringLiteral("เอาออก"));
        chip->setMaximumWidth(240);
        const QString id = p.id;
        connect(chip, &QAbstractButton::clicked, this, [this, id] {
            // Works on a copy, because setSelectedIds clears selected_ before it reads its
            // argument.
            QStringList next = selected_;
            next.removeAll(id);
            setSelectedIds(next);
        });
        wrap->addWidget(chip);
        ++shown;
    }
    chips_->setVisible(shown > 0);
    noProducts_->setVisible(shown == 0);
}

// Shows the prompt text both when no gift is chosen and when the chosen id is not in the catalog;
// in the second case gift_ keeps the id. The barcode line is hidden when there is nothing to show,
// so it leaves no gap.
void RuleEditorSheet::refreshGift() {
    if (!giftName_) return;
    std::optional<Product> found;
    if (gift_) found = ctx_->providers().read(catalogIndexProvider).byId(*gift_);
    giftName_->setText(found ? found->name : QStringLiteral("เลือกสินค้าของแถม"));
    const QString barcode = found ? firstBarcode(*found) : QString();
    giftBarcode_->setText(barcode);
    giftBarcode_->setVisible(!barcode.isEmpty());
}

// Replaces the whole selection, keeping the first of each repeated id. The argument must not be
// selected_ itself: it is taken by reference and would be emptied by the clear.
void RuleEditorSheet::setSelectedIds(const QStringList& ids) {
    selected_.clear();
    for (const QString& id : ids)
        if (!selected_.contains(id)) selected_.append(id);
    refreshProducts();
}

void RuleEditorSheet::setGiftId(const QString& id) {
    gift_ = id;
    refreshGift();
}

// Returns either a rule or a notice for the user. Only an empty name, and for the ladder type an
// unreadable or negative minimum unit price, stop the save; any other number that cannot be read
// takes its fallback.
RuleEditorSheet::Outcome RuleEditorSheet::build() const {
    const QString name = name_->text().trimmed();
    if (name.isEmpty()) return {std::nullopt, QStringLiteral("กรุณาใส่ชื่อโปรโมชั่น")};
    double minUnitPrice = 0;
    if (type_ == PromoType::qtyLadderBill) {
        const std::optional<double> read = readDecimal(minUnitPrice_->text());
        if (!read || *read < 0) return {std::nullopt, QStringLiteral("กรอกราคาต่อชิ้นขั้นต่ำตั้งแต่ 0 บาท")};
        minUnitPrice = *read;
    }
    // The fallbacks differ from the start values of the form: a bundle price starts at 99, but a
    // field emptied to unreadable text is saved as 0, while buy and gift quantities fall back to
    // 1.
    const auto value = [](const QLineEdit* field, double fallback) {
        return readDecimal(field->text()).value_or(fallback);
    };
    platform::ProviderContainer& cells = ctx_->providers();
    Promotion p;
    // Keeping the id makes the result stand for the same rule as before; a new rule gets a fresh
    // random one. The store comes from the current session in both cases.
    p.id = existing_ ? existing_->id : platform::uuidV4();
    const SessionPtr session = cells.read(sessionProvider);
    p.storeId = session ? session->storeId : QStringLiteral("store_demo");
    p.type = type_;
    p.name = name;
    p.enabled = enabled_->isChecked();
    p.productIds = selected_;
    if (category_) p.categoryIds = {*category_};
    p.percentOff = value(percent_, 0);
    p.amountOff = value(amount_, 0);
    p.buyQty = value(buyQty_, 1);
    p.giftProductId = gift_;
    p.giftQty = value(giftQty_, 1);
    p.minBillAmount = value(minBill_, 0);
    p.minUnitPrice = minUnitPrice;
    // Other types leave the times as a new Promotion has them, even though their hidden time
    // fields hold values.
    if (type_ == PromoType::timeCategory) {
        p.startTimeMinutes = minuteOfDay(startHour_->text(), startMinute_->text());
        p.endTimeMinutes = minuteOfDay(endHour_->text(), endMinute_->text());
    }
    p.bundleQty = value(bundleQty_, 2);
    p.bundlePrice = value(bundlePrice_, 0);
    for (const LadderRow& row : ladder_)
        p.ladder.append({value(row.minQty, 0), value(row.percent, 0), value(row.amount, 0)});
    // Steps are saved in rising quantity however they were entered, so rows 10, 5, 15 become 5,
    // 10, 15. The stable sort keeps steps with the same quantity in their order on screen.
    std::stable_sort(
        p.ladder.begin(), p.ladder.end(),
        [](const PromoLadderStep& a, const PromoLadderStep& b) { return a.minQty < b.minQty; });
    // Editing keeps the first creation time; a new rule, or an old one without a time, gets the
    // current time of the engine's clock.
    p.createdAt = existing_ && existing_->createdAt ? existing_->createdAt
                                                    : std::optional(cells.engine()->clock().now());
    return {p, QString()};
}

// On a notice the sheet stays open with its input untouched. On success the finished rule travels
// as the route's result to whoever opened the sheet.
void RuleEditorSheet::save() {
    Outcome outcome = build();
    if (!outcome.rule) {
        if (PosNoticeMessenger* notices = PosNotice::maybeOf(this)) {
            PosSnackBar bar;
            bar.text = outcome.notice;
            bar.durationMs = 4000;
            notices->showSnackBar(bar);
        }
        return;
    }
    closeRoute(this, platform::RouteResult(*outcome.rule));
}

void RuleEditorSheet::pickProducts() {
    platform::detach(runPickProducts(QPointer<RuleEditorSheet>(this)),
                     QStringLiteral("promotion product pick"));
}

void RuleEditorSheet::pickGift() {
    platform::detach(runPickGift(QPointer<RuleEditorSheet>(this)),
                     QStringLiteral("promotion gift pick"));
}

// Static and given a guarded pointer, because the sheet can be destroyed while the picker is open.
// The products and the selection are copied before the wait, so the picker needs nothing from the
// sheet.
QCoro::Task<void> RuleEditorSheet::runPickProducts(QPointer<RuleEditorSheet> self) {
    const QList<Product> items = self->products();
    const QStringList selected = self->selected_;
    auto opened = pushPosPage(
        self, [items, selected] { return new ProductMultiPickDialog(items, selected); });
    const platform::RouteResult answer = co_await opened;
    const std::optional<QStringList> ids = platform::resultAs<QStringList>(answer);
    // Tests for the presence of an answer, not for its content: without one the selection stays,
    // while an empty list of ids clears it.
    if (!self || !ids) co_return;
    self->setSelectedIds(*ids);
}

// Follows the same path as the product pick, but the answer is a single id. Closing without a
// choice keeps the present gift.
QCoro::Task<void> RuleEditorSheet::runPickGift(QPointer<RuleEditorSheet> self) {
    const QList<Product> items = self->products();
    auto opened = pushPosPage(self, [items] { return new ProductSinglePickDialog(items); });
    const platform::RouteResult answer = co_await opened;
    const std::optional<QString> id = platform::resultAs<QString>(answer);
    if (!self || !id) co_return;
    self->setGiftId(*id);
}

// ---- pickers ---------------------------------------------------------------

ProductMultiPickDialog::ProductMultiPickDialog(QList<Product> products, QStringList selected,
                                               QWidget* parent)
    : QWidget(parent), products_(std::move(products)), selected_(std::move(selected)) {
    // The search field, the list and the confirm button must all exist before the closing
    // rebuild(), which reads the first, fills the second and sets the text of the third.
    setObjectName(QStringLiteral("product_multi_pick"));
    search_ = pickSearchField(this, [this] { rebuild(); });
    QWidget* area = pickArea(search_, list_);
    auto* cancel = new PosButton(PosButtonKind::text, QStringLiteral("ยกเลิก"));
    cancel->setObjectName(QStringLiteral("pick_cancel"));
    cancel->setOnPressed([this] { closeRoute(this); });
    confirm_ = new PosButton(PosButtonKind::filled, QString());
    confirm_->setObjectName(QStringLiteral("pick_confirm"));
    // Only this button hands out the ticked ids; cancelling discards the dialog's copy, and the
    // sheet keeps its own selection.
    confirm_->setOnPressed([this] { closeRoute(this, platform::RouteResult(selected_)); });
    pickerPage(QStringLiteral("เลือกสินค้า"), area, {cancel, confirm_}, this);
    rebuild();
}

// Removing first prevents a double entry, and an id ticked again moves to the end. Only the count
// on the button is updated, since rebuilding the rows here would replace the very box that was
// clicked.
void ProductMultiPickDialog::toggle(const QString& id, bool on) {
    selected_.removeAll(id);
    if (on) selected_.append(id);
    confirm_->setText(QStringLiteral("ตกลง (%1)").arg(selected_.size()));
}

// Makes rows just for the products that match the search, but never touches selected_. Ticks on
// products hidden by the search survive, return with them and stay in the count on the button.
void ProductMultiPickDialog::rebuild() {
    clearLayout(list_);
    shown_ = matchingProducts(products_, search_->text());
    for (const Product& p : shown_) {
        auto* box = new QCheckBox;
        box->setObjectName(QStringLiteral("pick_row_") + p.id);
        const QString barcode = firstBarcode(p);
        box->setText(barcode.isEmpty() ? p.name : p.name + u'\n' + barcode);
        box->setMinimumHeight(PosTheme::kMinTouch);
        // Set before the signal is connected; the other way round, each ticked row would call
        // toggle during the build and move its id to the end of the selection.
        box->setChecked(selected_.contains(p.id));
        const QString id = p.id;
        connect(box, &QCheckBox::toggled, this, [this, id](bool on) { toggle(id, on); });
        list_->addWidget(box);
    }
    // Takes up the spare height so that a short list stays at the top; the next clearLayout
    // removes it along with the rows.
    list_->addStretch(1);
    confirm_->setText(QStringLiteral("ตกลง (%1)").arg(selected_.size()));
}

ProductSinglePickDialog::ProductSinglePickDialog(QList<Product> products, QWidget* parent)
    : QWidget(parent), products_(std::move(products)) {
    setObjectName(QStringLiteral("product_single_pick"));
    // There is no confirm button here: a tap on a row is the whole choice, so cancel is the only
    // action and no selection has to be kept.
    search_ = pickSearchField(this, [this] { rebuild(); });
    QWidget* area = pickArea(search_, list_);
    auto* cancel = new PosButton(PosButtonKind::text, QStringLiteral("ยกเลิก"));
    cancel->setObjectName(QStringLiteral("pick_cancel"));
    cancel->setOnPressed([this] { closeRoute(this); });
    pickerPage(QStringLiteral("เลือกของแถม"), area, {cancel}, this);
    rebuild();
}

// Closes at once with the id as the result, which runPickGift passes on to setGiftId.
void ProductSinglePickDialog::choose(const QString& id) {
    closeRoute(this, platform::RouteResult(id));
}

void ProductSinglePickDialog::rebuild() {
    clearLayout(list_);
    shown_ = matchingProducts(products_, search_->text());
    for (const Product& p : shown_) {
        PosRecordTileOptions options;
        options.dense = true;
        options.titleText = p.name;
        options.subtitleText = firstBarcode(p);
        // The tap handler outlives this loop, so it holds its own copy of the id rather than a
        // reference to the product.
        const QString id = p.id;
        options.onTap = [this, id] { choose(id); };
        auto* row = new PosRecordTile(options);
        row->setObjectName(QStringLiteral("pick_row_") + p.id);
        list_->addWidget(row);
    }
    list_->addStretch(1);
}

}  // namespace korvanta
