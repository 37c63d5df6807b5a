/*
 * Builds the parts of a product form and keeps what they show in step with what the form hands
 * them. The hint box and the tiers card redraw from setHint and setTiers, and the card passes
 * button presses out through callbacks without changing its own rows. The category field does more
 * by itself: its event filter and edit signals refilter one string model, which feeds the list,
 * the arrow keys and the final choice. That choice is written back into the line edit, so typed
 * and picked names leave through the same text callback.
 */
#include "app/features/admin/products/product_edit_kit.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QStringListModel>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_number_validator.h"
#include "app/core/ui/pos_switch.h"
#include "app/core/ui/pos_theme.h"

namespace korvanta {

namespace {

constexpr MaterialIcon kTrendingUp = MaterialIcon(0xE8E5);
constexpr MaterialIcon kTrendingDown = MaterialIcon(0xE8E3);
constexpr MaterialIcon kDeleteIcon = MaterialIcon(0xE872);
constexpr MaterialIcon kAddIcon = MaterialIcon(0xE145);
// Used only to cap the list's height; further matches stay in the model and are reached by
// scrolling.
constexpr int kSuggestionRows = 5;

const QColor kLossColor(0xB9, 0x1C, 0x1C);
const QColor kProfitColor(0x15, 0x80, 0x3D);

}  // namespace

ProductNumberField::ProductNumberField(int decimals, const QString& objectName,
                                       const QString& placeholder, QWidget* parent)
    : QLineEdit(parent) {
    setObjectName(objectName);
    setPlaceholderText(placeholder);
    setAccessibleName(placeholder);
    setValidator(posNumberValidator(decimals, this));
    setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    setMinimumHeight(PosTheme::kControlHeight);
}

// The base handler goes first so that its own mouse handling is done before the selection is set.
// With "0" selected, typing 5 gives "5" and not "05" or "50"; a field holding "12" keeps the
// cursor where the tap put it.
void ProductNumberField::mouseReleaseEvent(QMouseEvent* event) {
    QLineEdit::mouseReleaseEvent(event);
    if (isEnabled() && !isReadOnly() && !text().isEmpty() && parseNumberField(text()) == 0)
        selectAll();
}

// The row is not put in a layout here, so the caller has to place it. The switch carries
// objectName itself and the row the same name with "_row" added, which lets the whole line be
// found apart from its switch.
ProductSwitchRow productSwitchRow(const QString& title, const QString& objectName,
                                  QWidget* parent) {
    ProductSwitchRow out;
    out.row = new QWidget(parent);
    out.row->setObjectName(objectName + QStringLiteral("_row"));
    auto* h = new QHBoxLayout(out.row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(title, out.row);
    PosTextStyle::of(PosTheme::color(PosColors::ink), 15, 600).applyTo(label);
    h->addWidget(label, 1);
    out.toggle = new PosSwitch(out.row);
    out.toggle->setObjectName(objectName);
    out.toggle->setAccessibleName(title);
    h->addWidget(out.toggle);
    return out;
}

QWidget* productFieldBlock(const QString& caption, const QString& help, QWidget* field,
                           QWidget* parent) {
    auto* block = new QWidget(parent);
    auto* v = new QVBoxLayout(block);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    auto* title = new QLabel(caption, block);
    PosTextStyle::of(PosTheme::color(PosColors::slate), 13, 600).applyTo(title);
    v->addWidget(title);
    if (!help.isEmpty()) {
        auto* line = new QLabel(help, block);
        line->setWordWrap(true);
        PosTextStyle::of(PosTheme::color(PosColors::slate), 12).applyTo(line);
        v->addWidget(line);
    }
    // The block becomes the field's parent and deletes it along with itself, so the caller must
    // not delete the field separately or keep using it after the block is gone.
    field->setParent(block);
    v->addWidget(field);
    return block;
}

// ---- profit hint ----------------------------------------------------------------------

ProfitHintView::ProfitHintView(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("product_profit_hint"));
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(12, 10, 12, 10);
    h->setSpacing(10);
    icon_ = new QLabel(this);
    icon_->setFixedSize(24, 24);
    h->addWidget(icon_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    headline_ = new QLabel(this);
    headline_->setObjectName(QStringLiteral("product_profit_headline"));
    line_ = new QLabel(this);
    line_->setObjectName(QStringLiteral("product_profit_line"));
    line_->setWordWrap(true);
    texts->addWidget(headline_);
    texts->addWidget(line_);
    h->addLayout(texts, 1);
    // The box starts hidden and takes no room in the form's layout until setHint is given a value.
    hide();
}

void ProfitHintView::setHint(const std::optional<ProfitHint>& hint) {
    // kind_ is updated before the early return because headline() and line() depend on it: with no
    // hint the labels keep their old text, and only the empty kind_ stops the getters from
    // returning it.
    kind_ = hint ? std::optional<ProfitHintKind>(hint->kind) : std::nullopt;
    setVisible(hint.has_value());
    if (!hint) return;
    const QColor color = hint->kind == ProfitHintKind::loss     ? kLossColor
                         : hint->kind == ProfitHintKind::profit ? kProfitColor
                                                                : PosTheme::color(PosColors::slate);
    // The fill is the text colour at 8% opacity, so a loss colour of #b91c1c gives the fill
    // #14b91c1c. HexArgb writes that alpha first, the order Qt style sheets read; the plain name()
    // used for the border drops alpha and stays solid.
    QColor fill = color;
    fill.setAlphaF(0.08);
    // The selector names the object because QLabel is itself a QFrame; a bare QFrame rule would
    // draw the border around the icon and both texts too. It must match the name set in the
    // constructor.
    setStyleSheet(QStringLiteral("QFrame#product_profit_hint { background: %1; border-radius: "
                                 "12px; border: 1px solid %2; }")
                      .arg(fill.name(QColor::HexArgb), color.name()));
    // Every kind except loss gets the rising icon, so a hint that is neither loss nor profit shows
    // it in slate.
    const MaterialIcon icon = hint->kind == ProfitHintKind::loss ? kTrendingDown : kTrendingUp;
    icon_->setPixmap(materialIconImage(icon, color, 24).pixmap(24, 24));
    headline_->setText(hint->headline);
    line_->setText(hint->line);
    PosTextStyle::of(color, 16, 700).applyTo(headline_);
    PosTextStyle::of(color, 13).applyTo(line_);
}

QString ProfitHintView::headline() const { return kind_ ? headline_->text() : QString(); }
QString ProfitHintView::line() const { return kind_ ? line_->text() : QString(); }

// ---- tiers card -----------------------------------------------------------------------

WholesaleTiersCard::WholesaleTiersCard(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("product_tiers_card"));
    setStyleSheet(
        QStringLiteral("QFrame#product_tiers_card { background: #F7F9FC; "
                       "border: 1px solid #DCE2EB; border-radius: 14px; }"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(14, 12, 14, 12);
    v->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("เรทราคาส่งตามจำนวน"), this);
    PosTextStyle::of(PosTheme::color(PosColors::ink), 15, 700).applyTo(title);
    v->addWidget(title);
    empty_ =
        new QLabel(QStringLiteral("ยังไม่มีเรทราคาส่ง — ใส่จำนวนกับราคา แล้วกด + หรือกดบันทึกด้านล่าง"), this);
    empty_->setObjectName(QStringLiteral("product_tiers_empty"));
    empty_->setWordWrap(true);
    PosTextStyle::of(PosTheme::color(PosColors::slate), 13).applyTo(empty_);
    v->addWidget(empty_);
    rows_ = new QVBoxLayout;
    rows_->setSpacing(6);
    v->addLayout(rows_);
    auto* entry = new QHBoxLayout;
    qty_ = new ProductNumberField(kQuantityDecimals, QStringLiteral("product_tier_qty"),
                                  QStringLiteral("กี่ชิ้นขึ้นไป"), this);
    price_ = new ProductNumberField(kMoneyDecimals, QStringLiteral("product_tier_price"),
                                    QStringLiteral("ราคาส่ง/ชิ้น"), this);
    auto* add = new PosButton(PosButtonKind::filled, QString(), this);
    add->setObjectName(QStringLiteral("product_tier_add"));
    add->setMaterialIcon(kAddIcon, 22);
    add->setToolTip(QStringLiteral("เพิ่มเรท"));
    add->setAccessibleName(add->toolTip());
    add->setFixedSize(PosTheme::kControlHeight, PosTheme::kControlHeight);
    // onAdd is looked up at press time, so the editor can assign it after building the card. The
    // card doesn't read the two fields itself; the editor gets them through qtyField() and
    // priceField().
    add->setOnPressed([this] {
        if (onAdd) onAdd();
    });
    entry->addWidget(qty_, 1);
    entry->addWidget(price_, 1);
    entry->addWidget(add);
    v->addLayout(entry);
}

// Rebuilds the whole list on each call, so the rows always follow the order of the list passed in.
void WholesaleTiersCard::setTiers(const QList<WholesaleTier>& tiers) {
    // takeAt hands over the layout item but not its widget's lifetime, so both are deleted:
    // without the first delete the old row would remain a child of the card, and without the
    // second the item would leak.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    empty_->setVisible(tiers.isEmpty());
    int index = 0;
    for (const WholesaleTier& tier : tiers) {
        auto* row = new QWidget(this);
        // Numbering restarts at 0 on each rebuild. The labels and delete button inside have the
        // same names in every row, so look them up through their row.
        row->setObjectName(QStringLiteral("product_tier_row_%1").arg(index));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto* from = new QLabel(QStringLiteral("ตั้งแต่ %1 ชิ้น").arg(stripNum(tier.minQty)), row);
        from->setObjectName(QStringLiteral("product_tier_from"));
        PosTextStyle::of(PosTheme::color(PosColors::ink), 14, 700).applyTo(from);
        auto* price = new QLabel(QStringLiteral("ราคาส่ง %1 / ชิ้น").arg(stripNum(tier.price)), row);
        price->setObjectName(QStringLiteral("product_tier_unit_price"));
        PosTextStyle::of(PosTheme::color(PosColors::slate), 13).applyTo(price);
        texts->addWidget(from);
        texts->addWidget(price);
        h->addLayout(texts, 1);
        auto* remove = new QToolButton(row);
        remove->setObjectName(QStringLiteral("product_tier_delete"));
        remove->setAutoRaise(true);
        remove->setIcon(materialIconImage(kDeleteIcon, kLossColor, 22));
        remove->setIconSize({22, 22});
        remove->setFixedSize(PosTheme::kMinTouch, PosTheme::kMinTouch);
        remove->setAccessibleName(QStringLiteral("ลบเรท"));
        // The tier is captured by value because the loop's reference is long gone when the button
        // is clicked. The row remains until the editor calls setTiers again.
        connect(remove, &QToolButton::clicked, this, [this, tier] {
            if (onRemove) onRemove(tier);
        });
        h->addWidget(remove);
        rows_->addWidget(row);
        ++index;
    }
}

// ---- category field -------------------------------------------------------------------

QStringList categorySuggestions(const QStringList& names, const QStringList& lowered,
                                const QString& entry) {
    // Both sides are lower-cased, and spaces around the entry are ignored: " Dri " becomes "dri"
    // and finds "Cold Drinks". An entry of spaces only counts as empty and returns every name.
    const QString wanted = entry.trimmed().toLower();
    if (wanted.isEmpty()) return names;
    QStringList out;
    // The two lists are read by the same index, so lowered must hold the lower-cased form of each
    // name at the same position and be at least as long as names.
    for (qsizetype i = 0; i < names.size(); ++i)
        if (lowered.at(i).contains(wanted)) out.append(names.at(i));
    return out;
}

CategorySuggestField::CategorySuggestField(QWidget* parent) : QWidget(parent) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("product_category"));
    edit_->setAccessibleName(QStringLiteral("หมวดหมู่สินค้า"));
    edit_->setMinimumHeight(PosTheme::kControlHeight);
    edit_->installEventFilter(this);
    v->addWidget(edit_);
    model_ = new QStringListModel(this);
    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("product_category_suggestions"));
    list_->setModel(model_);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Without this a click on the list would take focus from the edit, and the FocusOut branch of
    // the filter would hide the list before the click could choose a row.
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setUniformItemSizes(true);
    // Five rows of 36 pixels plus 4 make at most 184 pixels.
    list_->setMaximumHeight(kSuggestionRows * 36 + 4);
    list_->hide();
    v->addWidget(list_);
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& i) { take(i.row()); });
    // textChanged also fires for setText, so this reports names chosen by take() and text set from
    // outside as well as typing.
    connect(edit_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (onTextChanged) onTextChanged(text);
    });
    // textEdited fires only for the user's own edits; with textChanged here, the setText in take()
    // would refilter and open the list again.
    connect(edit_, &QLineEdit::textEdited, this, [this] {
        refilter();
        list_->setVisible(model_->rowCount() > 0);
    });
    // With the list hidden, Enter changes nothing and the typed text stands as a free category
    // name.
    connect(edit_, &QLineEdit::returnPressed, this, [this] {
        if (list_->isVisible() && model_->rowCount() > 0)
            take(list_->currentIndex().isValid() ? list_->currentIndex().row() : 0);
    });
}

// Fills both lists in one pass so their indexes stay paired, and lower-cases each name once here
// instead of on every keystroke. A hidden list is left alone, since the next focus or edit
// refilters it.
void CategorySuggestField::setCategories(const QList<Category>& categories) {
    names_.clear();
    lowered_.clear();
    names_.reserve(categories.size());
    lowered_.reserve(categories.size());
    for (const Category& c : categories) {
        names_.append(c.name);
        lowered_.append(c.name.toLower());
    }
    if (list_->isVisible()) refilter();
}

// Gives the result of the last refilter, whether or not the list is showing.
QStringList CategorySuggestField::suggestions() const { return model_->stringList(); }

void CategorySuggestField::refilter() {
    model_->setStringList(categorySuggestions(names_, lowered_, edit_->text()));
    // Replacing the strings resets the model and drops the current row, so the first match is
    // highlighted again for Enter and the arrow keys to start from.
    if (model_->rowCount() > 0) list_->setCurrentIndex(model_->index(0));
}

void CategorySuggestField::take(int row) {
    // Rejects a row outside the current model, such as the -1 of an invalid index.
    if (row < 0 || row >= model_->rowCount()) return;
    // The name is copied out first because setText runs onTextChanged, and that callback may
    // replace the model's strings.
    const QString name = model_->stringList().at(row);
    edit_->setText(name);
    list_->hide();
}

bool CategorySuggestField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_) {
        if (event->type() == QEvent::FocusIn) {
            refilter();
            list_->setVisible(model_->rowCount() > 0);
        } else if (event->type() == QEvent::FocusOut) {
            list_->hide();
        } else if (event->type() == QEvent::KeyPress && list_->isVisible()) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Down || key == Qt::Key_Up) {
                const int rows = model_->rowCount();
                int row = list_->currentIndex().isValid() ? list_->currentIndex().row() : 0;
                // The highlight stops at both ends instead of wrapping: with 3 rows, Down on row 2
                // gives min(2, 3) = 2, and Up on row 0 gives max(0, -1) = 0.
                row = key == Qt::Key_Down ? std::min(rows - 1, row + 1) : std::max(0, row - 1);
                list_->setCurrentIndex(model_->index(row));
                // Consumes the arrow key so the line edit does not act on it too. Focus events and
                // other keys go on to the edit as usual, so Enter still reaches returnPressed.
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace korvanta
