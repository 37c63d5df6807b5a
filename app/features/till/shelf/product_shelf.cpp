/*
 * Shows the till's products under a header line with the count, the card size and the arrange
 * mode. What it shows comes from provider cells: the constructor watches them, and a change calls
 * rebuild, which reads them again and feeds the model, the view and the header. Clicks go the
 * other way and write a cell or the size store. In compact form the header and the pieces handed
 * in sit in the view's leading widget, together with the empty message; otherwise the header
 * stands above a stack that swaps the view for that message.
 */
#include "app/features/till/shelf/product_shelf.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/common/shelf_cells.h"
#include "app/features/till/shelf/shelf_grid.h"
#include "app/features/till/shelf/shelf_icons.h"
#include "app/features/till/till_cells.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/staff/staff_cells.h"
#include "platform/async/async.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

const char* const kArrangeHeader = "โหมดย้ายตำแหน่ง — ใช้ลูกศรหรือแตะเลข";
const char* const kArrangeOn = "โหมดย้ายตำแหน่ง — สินค้าและหมวดหมู่";
const char* const kArrangeOff = "บันทึกลำดับแล้ว — เปิดแอปใหม่ก็ยังอยู่";
const char* const kSizeNotSaved = "จำขนาดรายการบนเครื่องไม่สำเร็จ กรุณาลองอีกครั้ง";

void showNotice(QWidget* from, const QString& text, int ms) {
    if (PosNoticeMessenger* notice = PosNotice::maybeOf(from)) {
        PosSnackBar bar;
        bar.text = text;
        bar.durationMs = ms;
        notice->showSnackBar(bar);
    }
}

QToolButton* sizeButton(MaterialIcon icon, const char* name, const QString& tip, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setAutoRaise(true);
    b->setFixedSize(PosTheme::kMinTouch, PosTheme::kMinTouch);
    QIcon i;
    // The icon carries a faded picture for the disabled state, so switching a button on or off is
    // enough to change its look.
    i.addPixmap(materialIconImage(icon, PosTheme::color(PosColors::crimson), 22).pixmap(22),
                QIcon::Normal);
    QColor off = PosTheme::color(PosColors::ink);
    off.setAlphaF(0.25);
    i.addPixmap(materialIconImage(icon, off, 22).pixmap(22), QIcon::Disabled);
    b->setIcon(i);
    b->setIconSize(QSize(22, 22));
    return b;
}

// The shelf can be destroyed while the save is awaited, so it comes as a QPointer and is tested
// afterwards. Success is silent; only a save that failed shows a notice.
QCoro::Task<void> storeLevel(QPointer<ProductShelf> self, DeviceShelfSizeStore* store, int level) {
    const bool saved =
        co_await platform::awaitLogged(store->setLevel(level), QStringLiteral("shelf size save"));
    if (!saved && self)
        showNotice(self, QString::fromUtf8(kSizeNotSaved), ProductShelf::kSizeNoticeMs);
}

}  // namespace

// ---- size controls ---------------------------------------------------------

ShelfSizeControls::ShelfSizeControls(int level, int maxLevel, std::function<void()> smaller,
                                     std::function<void()> larger, QWidget* parent)
    : QWidget(parent), maxLevel_(maxLevel) {
    setObjectName(QStringLiteral("shelf_size_controls"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    minus_ =
        sizeButton(kShelfRemoveIcon, "shelf_size_smaller", QStringLiteral("ลดขนาดรายการ"), this);
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("shelf_size_level"));
    label_->setAlignment(Qt::AlignCenter);
    label_->setMinimumWidth(20);
    PosTextStyle::of(PosTheme::color(PosColors::ink), 14, 700).applyTo(label_);
    plus_ = sizeButton(kShelfAddIcon, "shelf_size_larger", QStringLiteral("เพิ่มขนาดรายการ"), this);
    // A disabled button takes no click, so it does nothing.
    connect(minus_, &QToolButton::clicked, this, [smaller = std::move(smaller)] {
        if (smaller) smaller();
    });
    connect(plus_, &QToolButton::clicked, this, [larger = std::move(larger)] {
        if (larger) larger();
    });
    row->addWidget(minus_);
    row->addWidget(label_);
    row->addWidget(plus_);
    // Comes last, because it writes to the label and both buttons.
    setLevel(level);
}

// Levels count from 0 but show from 1: with a maxLevel_ of 4, level 0 reads "1" with the minus
// off, and level 4 reads "5" with the plus off. It runs neither callback, so rebuild can call it
// without starting another size change.
void ShelfSizeControls::setLevel(int level) {
    label_->setText(QString::number(level + 1));
    minus_->setEnabled(level > 0);
    plus_->setEnabled(level < maxLevel_);
}

// ---- arrange arrow ---------------------------------------------------------

ArrangeArrow::ArrangeArrow(MaterialIcon icon, bool enabled, std::function<void()> action,
                           QWidget* parent)
    : QToolButton(parent), icon_(icon) {
    setFixedSize(32, 32);
    setAutoRaise(true);
    setEnabled(enabled);
    connect(this, &QToolButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
}

// The base class paintEvent is not called, so no button frame or hover background appears, just
// the icon; the disabled state therefore has to be faded by hand.
void ArrangeArrow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor c = isEnabled() ? PosTheme::color(PosColors::crimson) : PosTheme::color(PosColors::ink);
    if (!isEnabled()) c.setAlphaF(0.25);
    paintMaterialIcon(p, rect(), icon_, c, 18);
}

// ---- shelf -----------------------------------------------------------------

ProductShelf::ProductShelf(platform::EngineContext& ctx, bool compact, QList<QWidget*> headerPieces,
                           QWidget* parent)
    : QWidget(parent), ctx_(ctx), compact_(compact) {
    setObjectName(QStringLiteral("product_shelf"));
    model_ = new ProductShelfModel(this);
    view_ = new ProductShelfView(ctx, model_, this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Sets count_, size_ and arrange_, which rebuild writes to, so it has to run before the
    // rebuild at the end.
    header_ = makeHeaderLine();
    if (compact_) {
        // leadingLayout_ is created only in this branch and stack_ only in the other;
        // placeEmptyMessage relies on that split.
        leading_ = new QWidget;
        leading_->setObjectName(QStringLiteral("product_shelf_leading"));
        leadingLayout_ = new QVBoxLayout(leading_);
        leadingLayout_->setContentsMargins(0, 0, 0, 0);
        leadingLayout_->setSpacing(0);
        for (QWidget* piece : headerPieces)
            if (piece) leadingLayout_->addWidget(piece);
        leadingLayout_->addWidget(header_);
        view_->setLeadingWidget(leading_);
        column->addWidget(view_, 1);
        // A new view layout can change the height left over, so the message already in place is
        // passed in again, which just measures it anew.
        connect(view_, &ProductShelfView::layoutChanged, this, [this] {
            if (empty_) placeEmptyMessage(empty_);
        });
    } else {
        column->addWidget(header_);
        stack_ = new QStackedWidget(this);
        stack_->addWidget(view_);
        column->addWidget(stack_, 1);
    }

    platform::ProviderContainer& cells = ctx_.providers();
    // One callback serves all the cells. rebuild is not told what changed, so another cell that
    // affects the shelf needs a watch here and a read there.
    auto again = [this] { rebuild(); };
    cells.watch(shelfProductsProvider, this, again);
    cells.watch(shelfCategoryProvider, this, again);
    cells.watch(shelfQueryProvider, this, again);
    cells.watch(wholesaleModeProvider, this, again);
    cells.watch(shelfArrangeModeProvider, this, again);
    cells.watch(shelfCardSizeProvider, this, again);
    cells.watch(catalogReadyProvider, this, again);
    cells.watch(catalogRevisionProvider, this, again);
    cells.watch(sessionProvider, this, again);
    cells.watch(staffPermissionsProvider, this, again);
    rebuild();
}

ProductShelf::~ProductShelf() = default;

QWidget* ProductShelf::makeHeaderLine() {
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("product_shelf_header"));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(8);
    count_ = new QLabel(line);
    count_->setObjectName(QStringLiteral("product_shelf_count"));
    count_->setWordWrap(true);
    count_->setMinimumWidth(60);
    row->addWidget(count_, 1);
    // The 0 is a placeholder that the first rebuild replaces. The callbacks read the level at the
    // click, not when they are made, so repeated clicks step from the current one.
    size_ = new ShelfSizeControls(
        0, kShelfMaxLevel,
        [this] {
            const int l = level();
            if (l > 0) setSize(l - 1);
        },
        [this] {
            const int l = level();
            if (l < kShelfMaxLevel) setSize(l + 1);
        },
        line);
    row->addWidget(size_);
    auto* arrange = new PosButton(PosButtonKind::filled, QString(), line);
    arrange->setObjectName(QStringLiteral("product_shelf_arrange"));
    arrange->setOnPressed([this] { toggleArrange(); });
    arrange->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // rebuild casts this back to PosButton, so it must stay one.
    arrange_ = arrange;
    row->addWidget(arrange);
    return line;
}

// A stored level outside the range is pulled to its nearest end, so -1 counts as 0 and the view
// and the controls get a usable level.
int ProductShelf::level() const {
    return std::clamp(int(ctx_.providers().read(shelfCardSizeProvider)), 0, kShelfMaxLevel);
}

void ProductShelf::setSize(int next) {
    next = std::clamp(next, 0, kShelfMaxLevel);
    auto& store = ctx_.providers().notifier(shelfCardSizeProvider);
    // The level shows at once; the write may still be refused.
    platform::detach(storeLevel(QPointer<ProductShelf>(this), &store, next),
                     QStringLiteral("shelf size save"));
    // rebuild reads the level from the cell, not from next, so the header and the view follow what
    // the cell holds.
    rebuild();
}

// The new state goes into the cell before rebuild runs, since rebuild reads it from there; the
// notice text follows the new state, not the old one.
void ProductShelf::toggleArrange() {
    platform::ProviderContainer& cells = ctx_.providers();
    const bool on = !cells.read(shelfArrangeModeProvider);
    cells.set(shelfArrangeModeProvider, on);
    showNotice(this, QString::fromUtf8(on ? kArrangeOn : kArrangeOff), kArrangeNoticeMs);
    rebuild();
}

// The first match wins: arrange mode, then a search, then the home shelf, then the plain count. A
// query of blanks is no search, so "  " on the home shelf with 12 products gives the home text
// with 12.
QString ProductShelf::countText(const QString& query, const QString& shelfKey, int count,
                                bool arrange) {
    if (arrange) return QString::fromUtf8(kArrangeHeader);
    if (!query.trimmed().isEmpty()) return QStringLiteral("พบ %1 รายการ").arg(count);
    if (shelfKey == QLatin1String(kHomeShelfKey))
        return QStringLiteral("หน้าแคชเชียร์ %1 รายการ").arg(count);
    return QStringLiteral("%1 รายการ").arg(count);
}

void ProductShelf::rebuild() {
    platform::ProviderContainer& cells = ctx_.providers();
    const ShelfProducts products = cells.read(shelfProductsProvider);
    const QString key = cells.read(shelfCategoryProvider);
    const QString query = cells.read(shelfQueryProvider);
    const bool arrange = cells.read(shelfArrangeModeProvider);
    const int l = level();

    model_->setProducts(products);
    view_->setOptions({compact_, arrange, cells.read(wholesaleModeProvider), l});
    // The session or the rights may have changed who sees the pencil.
    view_->viewport()->update();

    // A missing product list counts as zero products and leads to the empty message below.
    const int n = products ? int(products->size()) : 0;
    count_->setText(countText(query, key, n, arrange));
    PosTextStyle::of(PosTheme::color(arrange ? PosColors::deepCrimson : PosColors::ink), 13, 700)
        .applyTo(count_);
    size_->setLevel(l);
    auto* arrangeButton = static_cast<PosButton*>(arrange_);
    arrangeButton->setText(arrange ? QStringLiteral("เสร็จสิ้น") : QStringLiteral("ย้ายตำแหน่ง"));
    arrangeButton->setMaterialIcon(arrange ? MaterialIcon::check : kShelfMoveIcon);

    if (n > 0) {
        placeEmptyMessage(nullptr);
        return;
    }
    const bool ready = cells.read(catalogReadyProvider);
    const int catalogCount = int(cells.read(catalogIndexProvider).length());
    // Names what the message depends on. The query goes in just as present or absent, so typing on
    // from "ab" to "abc" without a hit keeps the same widget instead of building a new one at each
    // letter.
    const QString signature =
        QStringLiteral("%1|%2|%3|%4")
            .arg(ready)
            .arg(key, query.trimmed().isEmpty() ? QString() : QStringLiteral("q"))
            .arg(catalogCount);
    if (empty_ && signature == emptySignature_) return;
    placeEmptyMessage(makeEmptyMessage(ready, key, query, catalogCount));
    // Stored after the placing, because placeEmptyMessage clears the signature when it removes an
    // old message.
    emptySignature_ = signature;
}

// Builds the box without a parent; placeEmptyMessage gives it one by adding it to a layout or the
// stack. The cases in order: catalog still loading, a home shelf without products though the
// catalog has some, and nothing found.
QWidget* ProductShelf::makeEmptyMessage(bool ready, const QString& key, const QString& query,
                                        int catalogCount) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("product_shelf_empty"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    column->addStretch(1);
    auto addLine = [&](const QString& text, const char* name, qreal size, int weight, QRgb color) {
        auto* label = new QLabel(text, box);
        label->setObjectName(QString::fromLatin1(name));
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        PosTextStyle::of(PosTheme::color(color), size, weight).applyTo(label);
        column->addWidget(label);
    };
    if (!ready) {
        addLine(QStringLiteral("กำลังโหลดสินค้า…"), "product_shelf_empty_text", 15, 600,
                PosColors::slate);
    } else if (key == QLatin1String(kHomeShelfKey) && query.trimmed().isEmpty() &&
               catalogCount > 0) {
        addLine(QStringLiteral("ยังไม่ได้เลือกสินค้าสำหรับหน้าแรก"), "product_shelf_empty_text", 16, 700,
                PosColors::ink);
        addLine(QStringLiteral("มีสินค้าในระบบ %1 รายการ ค้นหาหรือสแกนบาร์โค้ดเพื่อขายได้").arg(catalogCount),
                "product_shelf_empty_hint", 13, 400, PosColors::slate);
        auto* all = new PosButton(PosButtonKind::filled, QStringLiteral("ดูสินค้าทั้งหมด"), box);
        all->setObjectName(QStringLiteral("product_shelf_show_all"));
        all->setMaterialIcon(kShelfGridIcon);
        // The callback takes the context, not the shelf. Setting the category can lead to a
        // rebuild that drops this message and its button while the callback still has the mode to
        // set.
        platform::EngineContext* ctx = &ctx_;
        all->setOnPressed([ctx] {
            platform::ProviderContainer& cells = ctx->providers();
            cells.set(shelfCategoryProvider, QString::fromLatin1(kAllShelfKey));
            cells.set(shelfModeProvider, ShelfMode::general);
        });
        auto* centre = new QHBoxLayout;
        centre->addStretch(1);
        centre->addWidget(all);
        centre->addStretch(1);
        column->addLayout(centre);
    } else {
        addLine(QStringLiteral("ไม่พบสินค้า"), "product_shelf_empty_text", 15, 600, PosColors::slate);
    }
    column->addStretch(1);
    return box;
}

// Takes three kinds of call: null removes the message, a new widget replaces the old one, and the
// current widget is only measured again.
void ProductShelf::placeEmptyMessage(QWidget* message) {
    if (message != empty_ && empty_) {
        // The old message may hold the very button whose click led here, so it is hidden now and
        // deleted later from the event loop.
        empty_->hide();
        empty_->deleteLater();
        empty_ = nullptr;
        emptySignature_.clear();
    }
    if (!message) {
        if (stack_) stack_->setCurrentWidget(view_);
        return;
    }
    if (compact_) {
        if (message != empty_) leadingLayout_->addWidget(message);
        // The message fills what the pieces and the header leave.
        int above = 0;
        for (int i = 0; i < leadingLayout_->count(); ++i) {
            QWidget* w = leadingLayout_->itemAt(i)->widget();
            if (w && w != message) above += w->sizeHint().height();
        }
        // With a viewport height of 700 and 240 taken above, the message gets at least 460; with
        // 300 and 240 the remaining 60 is raised to 160 so the text keeps some room.
        message->setMinimumHeight(std::max(160, view_->viewport()->height() - above));
    } else if (message != empty_) {
        stack_->addWidget(message);
        stack_->setCurrentWidget(message);
    }
    // Set last, since the tests above compare the new widget with the old pointer.
    empty_ = message;
}

// Null while the shelf has products to show.
QWidget* ProductShelf::emptyMessage() const { return empty_; }

}  // namespace korvanta
