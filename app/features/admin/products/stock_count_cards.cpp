/*
 * Shows products to be counted as editable cards, keeping only about a screenful of card widgets
 * however long the list is. The list holds a shared product list plus an optional order of places
 * in it, and works out from the scroll value which places are in sight. layoutCards gives those
 * places cards, reusing ones that left the view, and bind fills a card from the page state. Typing
 * goes the other way, from a field into the state; refresh then brings the texts and derived
 * figures back. A fixed card height per layout lets positions and the scroll range be computed
 * without measuring.
 */
#include "app/features/admin/products/stock_count_cards.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <utility>

#include "app/core/ui/pos_number_validator.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/admin/products/product_edit_kit.h"
#include "app/features/admin/products/stock_count_page.h"
#include "platform/async/workers.h"

namespace korvanta {

namespace {

constexpr QRgb kGreen = 0xFF15803D;
// Card heights side by side and stacked. The scroll range and each card's position are multiples
// of these, so a change to a card's contents has to fit them.
constexpr int kWideHeight = 112;
constexpr int kStackedHeight = 214;

// Rounds the magnitude, drops trailing zeros, then groups by thousands and puts the sign back.
// 1234.5 at 3 decimals goes "1234.500", "1234.5", "1,234.5". NaN and infinity give an empty text.
QString groupedText(double value, int decimals) {
    if (!std::isfinite(value)) return QString();
    const double scale = std::pow(10.0, decimals);
    const double rounded = std::round(std::fabs(value) * scale) / scale;
    QString text = QLocale::c().toString(rounded, 'f', decimals);
    // Zeros are cut only behind a decimal point; without this check "100" at 0 decimals would
    // shrink to "1".
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    }
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    const qsizetype whole = point < 0 ? text.size() : point;
    // Works from the right, so the places still to come do not shift: "1234567" becomes
    // "1234,567", then "1,234,567". Stopping at 0 keeps "123" free of a leading comma.
    for (qsizetype at = whole - 3; at > 0; at -= 3) text.insert(at, QLatin1Char(','));
    // The rounded value is tested too, so -0.0004 at 3 decimals reads "0" and not "-0".
    if (value < 0 && rounded != 0) text.prepend(QLatin1Char('-'));
    return text;
}

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    PosTheme::thai(PosTheme::color(PosColors::slate), 13, 600).applyTo(label);
    return label;
}

QLabel* figure(const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumHeight(PosTheme::kControlHeight);
    PosTheme::thai(PosTheme::color(PosColors::ink), 15, 600).applyTo(label);
    return label;
}

ProductNumberField* entryField(int decimals, const QString& objectName, const QString& name,
                               QWidget* parent) {
    auto* field = new ProductNumberField(decimals, objectName, QStringLiteral("—"), parent);
    field->setAccessibleName(name);
    field->setAlignment(Qt::AlignCenter);
    field->setMinimumWidth(56);
    return field;
}

void colour(QLabel* label, QRgb rgb, int weight) {
    PosTheme::thai(PosTheme::color(rgb), 15, weight).applyTo(label);
}

}  // namespace

QString stockQuantityText(double value) { return groupedText(value, 3); }
QString stockPercentText(double value) { return groupedText(value, 1); }

// ---- card ------------------------------------------------------------------

StockCountCard::StockCountCard(AdminStockCountPageState* state, bool stacked, QWidget* parent)
    : QWidget(parent), state_(state), stacked_(stacked) {
    setObjectName(QStringLiteral("stock_card"));
    // A QWidget subclass needs this attribute to paint the background and border of its style
    // sheet.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(
        QStringLiteral("QWidget#stock_card { background: #FFFFFF; border: 1px solid "
                       "#DCE2EB; border-radius: 12px; }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 10, 14, 10);
    column->setSpacing(6);

    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    name_ = new QLabel(this);
    name_->setObjectName(QStringLiteral("stock_card_name"));
    name_->setWordWrap(true);
    PosTheme::thai(PosTheme::color(PosColors::ink), 15, 700).applyTo(name_);
    // Limits a long name to two lines, so it cannot push the fields out of the fixed card height;
    // bind puts the full name in the tooltip.
    name_->setMaximumHeight(name_->fontMetrics().lineSpacing() * 2 + 2);
    head->addWidget(name_, 1);
    by_ = new QLabel(this);
    by_->setObjectName(QStringLiteral("stock_card_by"));
    PosTheme::thai(PosTheme::color(PosColors::slate), 12).applyTo(by_);
    head->addWidget(by_, 0, Qt::AlignTop);
    column->addLayout(head);

    cost_ = entryField(kMoneyDecimals, QStringLiteral("stock_cost"), QStringLiteral("ต้นทุน"), this);
    price_ =
        entryField(kMoneyDecimals, QStringLiteral("stock_price"), QStringLiteral("ราคาขาย"), this);
    count_ =
        entryField(kQuantityDecimals, QStringLiteral("stock_count"), QStringLiteral("นับได้"), this);
    profit_ = figure(QStringLiteral("stock_profit"), this);
    old_ = figure(QStringLiteral("stock_old"), this);
    diff_ = figure(QStringLiteral("stock_diff"), this);

    // Labels before their values side by side; above them when stacked.
    auto group = [this](QList<std::pair<QString, QWidget*>> items, QList<int> widths) {
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(8);
        grid->setVerticalSpacing(2);
        for (int i = 0; i < items.size(); ++i) {
            QLabel* label = caption(items[i].first, this);
            if (stacked_) {
                grid->addWidget(label, 0, i, Qt::AlignHCenter);
                grid->addWidget(items[i].second, 1, i);
                grid->setColumnStretch(i, widths[i]);
            } else {
                // Each item takes two columns, so item 2 has its caption in column 4 and its value
                // in column 5. Only value columns stretch.
                grid->addWidget(label, 0, 2 * i);
                grid->addWidget(items[i].second, 0, 2 * i + 1);
                grid->setColumnStretch(2 * i + 1, widths[i]);
            }
        }
        return grid;
    };
    QGridLayout* money = group({{QStringLiteral("ต้นทุน"), cost_},
                                {QStringLiteral("ราคาขาย"), price_},
                                {QStringLiteral("กำไร"), profit_}},
                               {1, 1, 1});
    // The counted field gets twice the stretch of the figures beside it.
    QGridLayout* stock = group({{QStringLiteral("เดิม"), old_},
                                {QStringLiteral("นับได้"), count_},
                                {QStringLiteral("ต่าง"), diff_}},
                               {1, 2, 1});
    if (stacked_) {
        column->addLayout(money);
        column->addLayout(stock);
    } else {
        auto* row = new QHBoxLayout;
        row->setSpacing(16);
        row->addLayout(money, 1);
        row->addLayout(stock, 1);
        column->addLayout(row);
    }

    // textEdited fires for the user's typing but not for setText, so refresh can write the fields
    // without feeding the state again. The handlers read product_ when they run, so a reused card
    // edits the product it shows now.
    connect(count_, &QLineEdit::textEdited, this,
            [this](const QString& text) { state_->setCountText(product_, text); });
    connect(cost_, &QLineEdit::textEdited, this,
            [this](const QString& text) { state_->setCostText(product_, text); });
    connect(price_, &QLineEdit::textEdited, this,
            [this](const QString& text) { state_->setPriceText(product_, text); });
}

void StockCountCard::bind(const Product& product) {
    const bool same = product.id == product_.id;
    product_ = product;
    if (!same) {
        name_->setText(product.name);
        name_->setToolTip(product.name);
    }
    refresh();
}

void StockCountCard::setField(QLineEdit* field, const QString& text) {
    // Only a text that differs is put back, so typing keeps its cursor.
    if (field->text() != text) field->setText(text);
}

void StockCountCard::refresh() {
    // A card that has not been bound yet has no product to look up.
    if (product_.id.isEmpty()) return;
    const StockCountFieldTexts& texts = state_->fieldsOf(product_);
    setField(count_, texts.count);
    setField(cost_, texts.cost);
    setField(price_, texts.price);

    const QString by = state_->countedBy().value(product_.id);
    by_->setText(by.isEmpty() ? QString() : QStringLiteral("โดย ") + by);
    by_->setVisible(!by.isEmpty());

    // The state gives no profit when it has none to show, and a dash stands in; a profit of
    // exactly 0 counts as green.
    if (const std::optional<double> profit = state_->profitOf(product_)) {
        profit_->setText(stockPercentText(*profit) + QStringLiteral("%"));
        colour(profit_, *profit >= 0 ? kGreen : PosColors::actionRed, 600);
    } else {
        profit_->setText(QStringLiteral("—"));
        colour(profit_, PosColors::slate, 600);
    }
    const QString unit = product_.unit.trimmed();
    old_->setText(stockQuantityText(state_->oldStock(product_.id)) + QLatin1Char(' ') +
                  (unit.isEmpty() ? QStringLiteral("ชิ้น") : unit));
    if (const std::optional<double> diff = state_->differenceOf(product_.id)) {
        // The state decides what counts as a variance; a difference that is none reads "0" in
        // grey. With a variance, 2.5 reads "+2.5" in green, and -3 reads "-3" in red with the
        // minus from stockQuantityText.
        const bool variance = state_->isVariance(product_.id);
        const QString text = stockQuantityText(*diff);
        diff_->setText(variance && *diff > 0 ? QStringLiteral("+") + text
                                             : (variance ? text : QStringLiteral("0")));
        if (variance)
            colour(diff_, *diff > 0 ? kGreen : PosColors::actionRed, 800);
        else
            colour(diff_, PosColors::slate, 600);
    } else {
        diff_->setText(QStringLiteral("—"));
        colour(diff_, PosColors::slate, 600);
    }
}

// ---- list ------------------------------------------------------------------

StockCountCardList::StockCountCardList(AdminStockCountPageState* state, QWidget* parent)
    : QAbstractScrollArea(parent), state_(state) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QAbstractScrollArea { background: transparent; }"));
    // The scroll value is in pixels, not in cards.
    verticalScrollBar()->setSingleStep(24);
}

// With all set, the cards follow base in its own order and rows is not used; otherwise rows holds
// places in base. listed is the length to scroll over while the order is still being worked out,
// or negative to use the known length.
void StockCountCardList::showProducts(std::shared_ptr<const QList<Product>> base,
                                      std::vector<int> rows, bool all, qsizetype listed) {
    // A whole catalog is freed off the loop.
    platform::freeOnWorker(
        std::const_pointer_cast<QList<Product>>(std::exchange(base_, std::move(base))));
    rows_ = std::move(rows);
    all_ = all;
    listed_ = listed;
    // The four fields above must be set first: a shrinking range can move the scroll value, which
    // runs layoutCards at once through scrollContentsBy. The direct call below covers the case
    // where the value does not move.
    updateRange();
    layoutCards();
}

StockCountCardList::~StockCountCardList() {
    platform::freeOnWorker(std::const_pointer_cast<QList<Product>>(std::move(base_)));
}

// count sizes the scroll range and known limits the cards. With 5000 listed and no rows yet, the
// bar already spans 5000 cards while none is drawn.
qsizetype StockCountCardList::count() const { return listed_ >= 0 ? listed_ : known(); }

qsizetype StockCountCardList::known() const {
    if (!base_) return 0;
    return all_ ? base_->size() : qsizetype(rows_.size());
}

// Needs i below known(), which also guarantees that base_ is set.
const Product& StockCountCardList::at(qsizetype i) const {
    return all_ ? base_->at(i) : base_->at(rows_[std::size_t(i)]);
}

bool StockCountCardList::stacked() const {
    return viewport()->width() < AdminStockCountPage::kStackedBelow;
}

int StockCountCardList::cardHeight() const { return stacked() ? kStackedHeight : kWideHeight; }

void StockCountCardList::updateRange() {
    // Multiplied in 64 bits, as 20 million cards of 112 pixels already exceed an int. The clamp
    // also turns a list shorter than the viewport into a range of 0.
    const qint64 total = qint64(count()) * (cardHeight() + kGap);
    const int page = viewport()->height();
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setRange(0, int(std::clamp<qint64>(total - page, 0, INT_MAX)));
}

void StockCountCardList::matchLayout() {
    const bool stackedNow = stacked();
    // A card's arrangement is fixed when it is built, so crossing the width limit discards every
    // card, spares included.
    if (stackedNow == stackedCards_) return;
    for (StockCountCard* c : cards_ + spare_) {
        // Deletion waits for the event loop, so the card is hidden now to keep it from showing
        // beside its replacement.
        c->hide();
        c->deleteLater();
    }
    cards_.clear();
    spare_.clear();
    stackedCards_ = stackedNow;
}

void StockCountCardList::prepareCards() {
    matchLayout();
    const int step = cardHeight() + kGap;
    // The most cards layoutCards can need, with one cut off at each end. At a step of 120 and a
    // height of 610 this is 5 + 2 = 7, and a scroll value of 115 does show places 0 to 6.
    const qsizetype wanted = viewport()->height() / step + 2;
    if (cards_.size() + spare_.size() >= wanted) return;
    auto* card = new StockCountCard(state_, stackedCards_, viewport());
    card->hide();
    // Sizing, polishing and laying out the hidden card now spares the first scroll that work. Each
    // later turn adds one more until the check above is met.
    card->setGeometry(0, 0, viewport()->width(), cardHeight());
    card->ensurePolished();
    card->layout()->activate();
    spare_.append(card);
    // One card a turn: a screen of them at once holds the loop. A timer, as
    // a posted call would run in the same pass as the posted events.
    QTimer::singleShot(1, this, [this] { prepareCards(); });
}

void StockCountCardList::layoutCards() {
    matchLayout();
    const int step = cardHeight() + kGap;
    const int top = verticalScrollBar()->value();
    const qsizetype first = top / step;
    // Rows not known yet stay empty until their order is in.
    const qsizetype last = std::min<qsizetype>(known(), (top + viewport()->height()) / step + 1);
    // Cards keep their product when it stays in sight, so a focused field
    // stays where it is.
    QHash<QString, StockCountCard*> byId;
    for (StockCountCard* c : cards_) byId.insert(c->productId(), c);
    QList<StockCountCard*> next;
    QList<qsizetype> places;
    for (qsizetype i = first; i < last; ++i) {
        const Product& p = at(i);
        // take removes the card from byId, or gives null for a product that had none. What is left
        // in byId afterwards has gone out of sight.
        StockCountCard* card = byId.take(p.id);
        next.append(card);
        places.append(i);
    }
    // Cards are released before the next loop looks for spares, so one that just scrolled out can
    // serve a product that scrolled in. Filling gaps in the first loop would create widgets
    // needlessly.
    for (StockCountCard* c : std::as_const(byId)) {
        c->hide();
        spare_.append(c);
    }
    const int width = viewport()->width();
    for (qsizetype k = 0; k < next.size(); ++k) {
        StockCountCard* card = next[k];
        const Product& p = at(places[k]);
        if (!card) {
            card = spare_.isEmpty() ? new StockCountCard(state_, stackedCards_, viewport())
                                    : spare_.takeLast();
            next[k] = card;
        }
        card->bind(p);
        // Positions are relative to the viewport, so the first card may start above it: place 2 at
        // a step of 120 and a scroll value of 300 lands at -60.
        card->setGeometry(0, int(places[k] * step - top), width, cardHeight());
        card->show();
    }
    cards_ = next;
}

void StockCountCardList::refreshProducts(const QStringList& ids) {
    // An empty list means every card, not none. Products out of sight need nothing here, as bind
    // refreshes a card when it comes into view.
    if (ids.isEmpty()) {
        refreshAll();
        return;
    }
    for (StockCountCard* c : std::as_const(cards_)) {
        if (ids.contains(c->productId())) c->refresh();
    }
}

void StockCountCardList::refreshAll() {
    for (StockCountCard* c : std::as_const(cards_)) c->refresh();
}

// Finds only products in sight; null for the rest, even when they are in the list.
StockCountCard* StockCountCardList::cardOf(const QString& productId) const {
    for (StockCountCard* c : cards_)
        if (c->productId() == productId) return c;
    return nullptr;
}

QList<StockCountCard*> StockCountCardList::cards() const { return cards_; }

void StockCountCardList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The range comes first, since the new size can change both the card height and the largest
    // scroll value that layoutCards reads.
    updateRange();
    layoutCards();
}

// The distances are ignored: layoutCards places the cards afresh from the scroll value.
void StockCountCardList::scrollContentsBy(int, int) { layoutCards(); }

}  // namespace korvanta
