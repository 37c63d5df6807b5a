/*
 * Formats and parses stock quantities, saves product patches to the device, and runs the product
 * picker that the stock pages open. The picker flows one way: a change of the search text calls
 * refresh, which reads the catalog index and the stock ledger and hands rows to the model, and the
 * view paints them. A tap, a matching barcode or the close button ends in close, which answers the
 * route that pick is awaiting. The quantity field and the submit code of the pages share
 * readStockQty, so both agree on which texts count as 0.
 */
#include "app/features/admin/products/stock_move_kit.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QScrollArea>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <vector>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_form_page.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_number_validator.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_search_field.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/common/scan/barcode_search_button.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

namespace {

// Prints with a fixed number of decimals, then trims: 1234.5 with 3 decimals gives "1,234.500",
// then "1,234.5". The result is for display, since readStockQty does not accept the grouping comma
// and would turn it into 0.
QString grouped(double value, int decimals) {
    if (!std::isfinite(value)) return QStringLiteral("0");
    static const QLocale us(QLocale::English, QLocale::UnitedStates);
    QString text = us.toString(value, 'f', decimals);
    // The zeros are trimmed only behind a decimal point; without this test a text such as "1,000"
    // printed with no decimals would shrink to "1,".
    if (text.contains(u'.')) {
        while (text.endsWith(u'0')) text.chop(1);
        if (text.endsWith(u'.')) text.chop(1);
    }
    // A small negative such as -0.0004 rounds to "-0.000" and trims to "-0", which is shown as a
    // plain zero.
    if (text == QLatin1String("-0")) return QStringLiteral("0");
    return text;
}

// Selects the whole text on a tap while it reads as 0, so typing replaces it.
class ZeroSelect : public QObject {
public:
    // The filter is a child of the field it watches, so it goes when the field goes and the caller
    // keeps no pointer to it.
    explicit ZeroSelect(QLineEdit* field) : QObject(field), field_(field) {
        field->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::FocusIn) {
            if (readStockQty(field_->text()) == 0) {
                QPointer<QLineEdit> f(field_);
                // The filter runs before the field handles the event, and the field's own mouse
                // handling would then move the cursor and drop a selection made here. The zero
                // timer selects once that handling is over.
                QTimer::singleShot(0, field_, [f] {
                    if (f) f->selectAll();
                });
            }
        }
        // The event is passed on, so the field still gets its normal focus and cursor handling.
        return false;
    }

private:
    QLineEdit* field_;
};

}  // namespace

QString stockQtyText(double value) { return grouped(value, 3); }

QString stockMoneyText(double value) { return grouped(value, 2); }

// The counterpart of readStockQty: with no grouping comma its text can go into a field and be read
// back. Three decimals are printed whatever the value, so the trim stops at the point at the
// latest: 1500 gives "1500.000", "1500." and then "1500".
QString stockPlainQty(double value) {
    if (!std::isfinite(value)) return QStringLiteral("0");
    QString text = QString::number(value, 'f', 3);
    while (text.endsWith(u'0')) text.chop(1);
    if (text.endsWith(u'.')) text.chop(1);
    if (text == QLatin1String("-0")) return QStringLiteral("0");
    return text;
}

double readStockQty(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

QLineEdit* stockQtyField(const QString& objectName, const QString& label, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(objectName);
    field->setAccessibleName(label);
    field->setPlaceholderText(label);
    field->setMinimumHeight(PosTheme::kControlHeight);
    field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    field->setValidator(posNumberValidator(kQuantityDecimals, field));
    new ZeroSelect(field);
    return field;
}

void showStockNotice(QWidget* context, const QString& text) {
    PosNoticeMessenger* messenger = context ? PosNotice::maybeOf(context) : nullptr;
    if (!messenger) return;
    PosSnackBar notice;
    notice.text = text;
    messenger->showSnackBar(notice);
}

// The list and the text are taken by value because the coroutine goes on after its caller's
// arguments are gone; ctx is a reference and must outlive the task. An empty list returns early
// just as a missing session does, without a write or a push.
QCoro::Task<std::optional<QString>> saveStockPatches(platform::EngineContext& ctx,
                                                     QList<ProductPatchUpsert> items,
                                                     QString what) {
    const SessionPtr session = ctx.providers().read(sessionProvider);
    const QString store = session ? session->storeId : QString();
    if (store.isEmpty() || items.isEmpty()) co_return std::nullopt;
    try {
        const QStringList refused =
            co_await ShopProductPatchStore::upsertManyLocal(ctx, store, std::move(items));
        // Refused products are logged and do not count as a failure, so the caller still gets none
        // and the push still starts.
        if (!refused.isEmpty())
            platform::debugLog(
                what +
                QStringLiteral(": %1 deleted products left as they were").arg(refused.size()));
    } catch (const std::exception& e) {
        platform::debugLog(what + QStringLiteral(" failed: ") + platform::errorTypeName(e));
        // The app's own errors carry a message meant to be shown; the text of other exceptions
        // goes through redactDetails before it reaches the user.
        if (const auto* mine = dynamic_cast<const platform::Error*>(&e)) co_return mine->message();
        co_return platform::redactDetails(platform::errorText(e));
    }
    // The push is detached, so the caller's answer tells about the device write alone. It is not
    // started once the engine is ending.
    if (!ctx.isEnding())
        platform::detach(ShopProductPatchStore::pushToCloud(ctx, store),
                         what + QStringLiteral(" push"));
    co_return std::nullopt;
}

QLabel* stockLabel(const QString& text, const char* objectName, qreal size, int weight, QRgb color,
                   QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setWordWrap(true);
    PosTheme::thai(PosTheme::color(color), size, weight).applyTo(label);
    return label;
}

// The returned column sits inside the scrolled content, so its parentWidget() is the right parent
// for the form's widgets. owner must not have a layout yet, because a widget takes just one and
// this function installs it.
QVBoxLayout* stockFormColumn(QWidget* owner) {
    auto* scroll = new QScrollArea(owner);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 16, 20, 24);
    column->setSpacing(10);
    scroll->setWidget(content);
    auto* outer = new QVBoxLayout(owner);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    return column;
}

// ---- picker rows -----------------------------------------------------------

StockPickModel::StockPickModel(QObject* parent) : KeyedRowsModel(parent) {}

// Rows are matched by product id. With old ids A B C D and new ids A X D, A and D stay, B and C
// are removed and X is inserted, so the view is not reset on each typed letter.
void StockPickModel::setRows(QList<StockPickRow> next) {
    replaceRows(
        std::move(next), [](const StockPickRow& r) -> const QString& { return r.product.id; },
        [](const StockPickRow& a, const StockPickRow& b) {
            // Just the two painted texts are compared. A product that differs elsewhere, say in
            // its price, is still replaced in the stored rows, so a later choice returns the new
            // one, but without a repaint.
            return a.subtitle == b.subtitle && a.product.name == b.product.name;
        });
}

QVariant StockPickModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows().size()) return {};
    const StockPickRow& r = rows().at(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return r.product.name;
        case Qt::AccessibleDescriptionRole:
            return r.subtitle;
        default:
            return {};
    }
}

namespace {

constexpr int kPadX = 12;
constexpr int kPadY = 8;
constexpr int kGap = 2;

QFont pickTitleFont() { return PosTheme::thai(std::nullopt, 15, 700).font(); }
QFont pickSubtitleFont() { return PosTheme::thai(std::nullopt, 13).font(); }

class PickDelegate : public QStyledItemDelegate {
public:
    explicit PickDelegate(StockPickView* view) : QStyledItemDelegate(view), view_(view) {}

    // The height is the taller of the touch minimum and the two text lines, plus 16 of padding.
    // The width of 1 is a token value, as paint takes the real one from option.rect.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        const int texts = QFontMetrics(pickTitleFont()).height() + kGap +
                          QFontMetrics(pickSubtitleFont()).height();
        return {1, std::max(PosTheme::kMinTouch, texts) + 2 * kPadY};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const StockPickRow& r = view_->rows()->rows().at(index.row());
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        PosRowListView::paintTile(*p, option.rect, false, view_->pressedRow() == index.row());
        // paint repeats the fonts and the gap that sizeHint measured; a change to one must be made
        // in the other or the texts no longer fit the row.
        const int left = option.rect.left() + kPadX;
        const int width = std::max(1, option.rect.width() - 2 * kPadX);
        const QFont title = pickTitleFont();
        const QFont subtitle = pickSubtitleFont();
        const int th = QFontMetrics(title).height();
        const int sh = QFontMetrics(subtitle).height();
        // Centres the two lines as one block. center() rounds down, hence the + 1: in a row of
        // height 60 at y 0 it is 29, so a block 40 high starts at 30 - 20 = 10 and leaves 10
        // below.
        const int top = option.rect.center().y() + 1 - (th + kGap + sh) / 2;
        p->setFont(title);
        p->setPen(PosTheme::color(PosColors::ink));
        p->drawText(QRect(left, top, width, th), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(title).elidedText(r.product.name, Qt::ElideRight, width));
        p->setFont(subtitle);
        p->setPen(PosTheme::color(PosColors::slate));
        p->drawText(QRect(left, top + th + kGap, width, sh), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(subtitle).elidedText(r.subtitle, Qt::ElideRight, width));
        p->setPen(PosTheme::color(PosColors::line));
        p->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        p->restore();
    }

private:
    StockPickView* view_;
};

}  // namespace

StockPickView::StockPickView(StockPickModel* model, QWidget* parent)
    : PosRowListView(parent), model_(model) {
    // A view does not own its delegate, so the delegate is made a child of the view; that also
    // keeps its raw view pointer valid as long as it lives.
    setItemDelegate(new PickDelegate(this));
    setModel(model);
    setCursor(Qt::PointingHandCursor);
}

// ---- picker ----------------------------------------------------------------

StockProductPicker::StockProductPicker(platform::EngineContext& ctx, StockPickerOptions options,
                                       QWidget* parent)
    : QWidget(parent), ctx_(&ctx), options_(std::move(options)) {
    setObjectName(QStringLiteral("stock_pick"));
    auto* area = new QWidget;
    area->setFixedSize(kArea, kArea);
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* row = new QHBoxLayout;
    search_ = posSearchField(QStringLiteral("stock_pick_search"), options_.hint, area);
    // Typing, a scanned code and a failed barcode choice all change this text, so the list follows
    // them through this one connection.
    connect(search_, &QLineEdit::textChanged, this, [this] { refresh(); });
    if (options_.barcodeChoice) {
        connect(search_, &QLineEdit::returnPressed, this, [this] {
            // scan_ is created further down, which works because the lambda reads the member when
            // Enter is pressed. Enter is ignored while a scan is running, so the two cannot both
            // choose.
            if (!scan_->isBusy()) chooseBarcode(search_->text());
        });
    }
    row->addWidget(search_, 1);
    QPointer<StockProductPicker> self(this);
    scan_ = new BarcodeSearchButton(
        [self](const QString& code) {
            if (!self) return;
            if (self->options_.barcodeChoice) {
                self->chooseBarcode(code);
                // After a choice the picker is closing and the focus is left alone; otherwise it
                // returns to the search field for the next code.
                if (!self->closed_) self->search_->setFocus(Qt::OtherFocusReason);
            } else {
                self->search_->setText(code);
            }
        },
        area);
    scan_->setObjectName(QStringLiteral("stock_pick_scan"));
    row->addWidget(scan_);
    column->addLayout(row);

    model_ = new StockPickModel(this);
    view_ = new StockPickView(model_, area);
    view_->setObjectName(QStringLiteral("stock_pick_list"));
    view_->setAccessibleName(options_.title);
    connect(view_, &PosRowListView::partTapped, this, [this](int r, int) { choose(r); });
    column->addWidget(view_, 1);
    empty_ = new QLabel(QStringLiteral("ไม่พบสินค้า"), area);
    empty_->setObjectName(QStringLiteral("stock_pick_empty"));
    empty_->setAlignment(Qt::AlignCenter);
    PosTheme::thai(PosTheme::color(PosColors::slate), 15).applyTo(empty_);
    column->addWidget(empty_, 1);

    auto* closeButton = new PosButton(PosButtonKind::text, QStringLiteral("ปิด"));
    closeButton->setObjectName(QStringLiteral("stock_pick_close"));
    closeButton->setOnPressed([this] { close(std::nullopt); });
    auto* page = new PosEditorPage(new QLabel(options_.title), area, {closeButton}, false, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
    setFocusProxy(search_);
    // Must stay last: refresh uses the search field, the model, the list and the empty label built
    // above.
    refresh();
}

void StockProductPicker::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    search_->setFocus(Qt::OtherFocusReason);
}

// The ledger and the index are read here and not watched, so a stock change while the picker is
// open shows at the next change of the search text.
void StockProductPicker::refresh() {
    platform::ProviderContainer& cells = ctx_->providers();
    const CatalogIndex& index = cells.read(catalogIndexProvider);
    const StockLedger& ledger = cells.read(stockLedgerProvider);
    const QString query = search_->text().trimmed();
    QList<StockPickRow> rows;
    auto add = [&](const Product& p) {
        if (!options_.excludedId.isEmpty() && p.id == options_.excludedId) return;
        rows.append({p, p.unit + QStringLiteral(" · ") + options_.stockWord + u' ' +
                            stockQtyText(ledger.of(p.id))});
    };
    if (query.isEmpty()) {
        const QList<Product>& all = index.products();
        // The limit counts products before the exclusion is applied, so when the excluded one is
        // among the first 80, the list has 79 rows.
        for (qsizetype i = 0; i < all.size() && i < kLimit; ++i) add(all.at(i));
    } else {
        for (const Product& p : index.search(query, kLimit)) add(p);
    }
    model_->setRows(std::move(rows));
    const bool any = model_->rowCount() > 0;
    view_->setVisible(any);
    empty_->setVisible(!any);
}

void StockProductPicker::choose(int row) {
    if (row < 0 || row >= model_->rowCount()) return;
    close(model_->rows().at(row).product);
}

// Picks by barcode lookup instead of by the list, so the product need not be among the rows shown.
// An unknown code, or the excluded product's, is put into the search field and a notice says which
// case it was.
void StockProductPicker::chooseBarcode(const QString& text) {
    const QString code = text.trimmed();
    if (code.isEmpty() || closed_) return;
    const std::optional<Product> found =
        ctx_->providers().read(catalogIndexProvider).byBarcode(code);
    const bool excluded =
        found && !options_.excludedId.isEmpty() && found->id == options_.excludedId;
    if (found && !excluded) {
        close(*found);
        return;
    }
    search_->setText(code);
    search_->setFocus(Qt::OtherFocusReason);
    showStockNotice(this, excluded ? QStringLiteral("สินค้าแม่และสินค้าชิ้นต้องเป็นคนละสินค้า")
                                   : QStringLiteral("ไม่พบสินค้าบาร์โค้ด ") + code);
}

// The first call wins; a second tap or a scan arriving afterwards does nothing. closed_ is set
// only after the route was found, so a call made without one leaves the picker able to close
// later. No product gives an empty result, which pick returns as none.
void StockProductPicker::close(std::optional<Product> product) {
    if (closed_) return;
    platform::Route* route = platform::Route::of(this);
    if (!route) return;
    closed_ = true;
    route->close(product ? platform::RouteResult(*product) : platform::RouteResult());
}

QCoro::Task<std::optional<Product>> StockProductPicker::pick(QWidget* context,
                                                             platform::EngineContext& ctx,
                                                             StockPickerOptions options) {
    platform::EngineContext* engine = &ctx;
    // The builder captures a pointer and its own copy of the options, so it needs nothing from the
    // caller's arguments.
    auto opened = pushPosPage(
        context, [engine, options] { return new StockProductPicker(*engine, options); });
    const platform::RouteResult answer = co_await opened;
    co_return platform::resultAs<Product>(answer);
}

}  // namespace korvanta
