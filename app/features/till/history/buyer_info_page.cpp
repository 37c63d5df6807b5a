/*
 * Collects the buyer details for a tax invoice and returns them, with the chosen output, as the
 * result of the route that shows the form. The form can be filled by hand, by typing a tax id the
 * buyer book knows, by tapping a suggestion, or from a second page that searches the same book and
 * closes with one buyer. The last three go through applyBuyer, so the fields and the hint line
 * change together. Shortly after opening, a coroutine loads the book and imports the buyers found
 * in stored sales; until it ends, the past-buyer search stays blocked. Both pages listen to the
 * book and redraw their results when it reports a change.
 */
#include "app/features/till/history/buyer_info_page.h"

#include <QCoro/QCoroTask>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QSet>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "app/core/providers/app_cells.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_record_tile.h"
#include "app/core/ui/pos_row_list_view.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/domain/store_id.h"
#include "app/services/sync/memory_sale_queue.h"
#include "app/services/sync/sale_history_rows.h"
#include "app/services/sync/sale_queue_provider.h"
#include "app/services/tax/tax_buyer_store.h"
#include "platform/async/async.h"
#include "platform/async/workers.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// Colour of the hint line while it names a matched or picked buyer; the plain prompt is slate.
const QColor kFoundGreen(0x15, 0x80, 0x3D);

// Builds a wrapping label with the theme's Thai text style. The parent may be left null when the
// label goes straight into a layout, since the layout's widget then adopts it.
QLabel* label(const QString& text, qreal size = 14, int weight = 400, QRgb color = PosColors::ink,
              QWidget* parent = nullptr) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    PosTheme::thai(PosTheme::color(color), size, weight).applyTo(l);
    return l;
}

// Gives an empty string when nobody is signed in. The form's lookups treat that as "no book to
// read" and return early.
QString sessionStoreOf(platform::EngineContext& ctx) {
    const SessionPtr session = ctx.providers().read(sessionProvider);
    return session ? session->storeId : QString();
}

// Shared by both pages, which connect textChanged themselves. The built-in clear button also fires
// that signal, so clearing the text reruns the search with an empty query.
QLineEdit* searchField(const QString& name, const QString& placeholder, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setPlaceholderText(placeholder);
    field->setClearButtonEnabled(true);
    field->setMinimumHeight(PosTheme::kControlHeight);
    field->addAction(materialIconImage(MaterialIcon::search, PosTheme::color(PosColors::slate), 20),
                     QLineEdit::LeadingPosition);
    return field;
}

// Stacks a caption over the field and moves the field into the new box, so the box owns it
// whatever parent it was created with. The constructor relies on the box having a layout when it
// appends the hint line under the tax id.
QWidget* captioned(const QString& caption, QWidget* field, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(label(caption, 13, 600, PosColors::slate, box));
    field->setParent(box);
    layout->addWidget(field);
    return box;
}

// The name is trimmed first, so " shop" gives "s", and a blank name gives "?" instead of an empty
// circle.
QString badgeText(const TaxBuyer& buyer) {
    const QString name = buyer.name.trimmed();
    return name.isEmpty() ? QStringLiteral("?") : name.left(1);
}

// A suggestion tile for the form. The badge is 36 pixels square with a radius of 18, half its
// side, which makes it a circle. TaxBuyerDelegate draws the same look by hand, so a change to
// sizes or colours here needs the matching change there.
QWidget* buyerTile(const TaxBuyer& buyer, std::function<void()> onTap, QWidget* parent) {
    auto* badge = label(badgeText(buyer), 16, 700, PosColors::crimson);
    badge->setFixedSize(36, 36);
    badge->setAlignment(Qt::AlignCenter);
    badge->setStyleSheet(QStringLiteral("background: #FDE7EB; border-radius: 18px;"));
    PosRecordTileOptions o;
    o.framed = true;
    o.leading = badge;
    o.titleText = buyer.name;
    o.subtitleText = taxBuyerDetailLine(buyer);
    o.onTap = std::move(onTap);
    o.dense = true;
    return new PosRecordTile(o, parent);
}

// Paints a row of the book like the form's suggestion tiles.
class TaxBuyerDelegate : public QStyledItemDelegate {
public:
    // The offsets in paint fit this height: 64 less the 8 pixel margins above and below leaves 48,
    // which is 24 for each of the two text lines.
    static constexpr int kTileHeight = 64;
    using QStyledItemDelegate::QStyledItemDelegate;

    // The height does not depend on the index, which is what lets the list be told that its item
    // sizes are uniform.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), PosRowListView::framedRowHeight(kTileHeight)};
    }
    // Draws everything from the model's roles: DisplayRole is the name, ToolTipRole the detail
    // line and DecorationRole the badge's letter as a string, not an icon. TaxBuyerListModel::data
    // must keep to the same mapping.
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QRect tile = PosRowListView::framedTileIn(option.rect);
        // The cast gives null when the option carries no PosRowListView; the tile is then painted
        // as not pressed.
        auto* view = qobject_cast<const PosRowListView*>(option.widget);
        PosRowListView::paintTile(*p, tile, true, view && view->pressedRow() == index.row());
        // The view shares one painter between rows, so the pen, brush, font and render hint set
        // below are put back by the restore at the end.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect badge(tile.left() + 12, tile.center().y() - 18, 36, 36);
        p->setPen(Qt::NoPen);
        p->setBrush(QColor(0xFD, 0xE7, 0xEB));
        p->drawEllipse(badge);
        QFont f = PosTheme::thai(PosTheme::color(PosColors::crimson), 16, 700).font();
        p->setFont(f);
        p->setPen(PosTheme::color(PosColors::crimson));
        p->drawText(badge, Qt::AlignCenter, index.data(Qt::DecorationRole).toString());
        // The left inset of 60 is the badge's 12 pixel margin, its 36 pixel width and another 12
        // pixel gap.
        const QRect text = tile.adjusted(60, 8, -12, -8);
        p->setFont(PosTheme::thai(PosTheme::color(PosColors::ink), 15, 600).font());
        p->setPen(PosTheme::color(PosColors::ink));
        const QRect top(text.left(), text.top(), text.width(), text.height() / 2);
        p->drawText(top, Qt::AlignLeft | Qt::AlignVCenter,
                    p->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(),
                                                Qt::ElideRight, top.width()));
        // The font is set before the text is elided, because fontMetrics() measures with the
        // painter's current font. The upper line follows the same order.
        p->setFont(PosTheme::thai(PosTheme::color(PosColors::slate), 13, 400).font());
        p->setPen(PosTheme::color(PosColors::slate));
        const QRect bottom(text.left(), top.bottom(), text.width(), text.height() / 2);
        p->drawText(bottom, Qt::AlignLeft | Qt::AlignVCenter,
                    p->fontMetrics().elidedText(index.data(Qt::ToolTipRole).toString(),
                                                Qt::ElideRight, bottom.width()));
        p->restore();
    }
};

// Puts the content in a vertical scroller under an app bar and makes that the page's only layout,
// so it may be called once per page. The content resizes with the scroller and never scrolls
// sideways, so long labels have to wrap.
QWidget* framed(QWidget* page, const QString& title, QWidget* content) {
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    auto* workspace = new PosWorkspace(new PosChromeAppBar(title), scroll, {}, page);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspace);
    return workspace;
}

}  // namespace

// These strings become part of the output buttons' object names, such as "tax-invoice-output-a4",
// so changing one breaks whatever finds the buttons by name. The switch has no default, which lets
// a compiler warn when a new action is not handled.
QString buyerInvoiceActionName(BuyerInvoiceAction action) {
    switch (action) {
        case BuyerInvoiceAction::slip:
            return QStringLiteral("slip");
        case BuyerInvoiceAction::a4:
            return QStringLiteral("a4");
        case BuyerInvoiceAction::pdf:
            return QStringLiteral("pdf");
    }
    return {};
}

// Blank parts are dropped before joining, so no separator is left hanging: tax id "123", an empty
// branch and phone " 081 " give "123 · 081". All parts blank gives an empty string.
QString taxBuyerDetailLine(const TaxBuyer& buyer) {
    QStringList parts;
    for (const QString& part : {buyer.taxId, buyer.branch, buyer.phone})
        if (!part.trimmed().isEmpty()) parts.append(part.trimmed());
    return parts.join(QStringLiteral(" · "));
}

// ---- the form ---------------------------------------------------------------------

BuyerInfoPage::BuyerInfoPage(platform::EngineContext& ctx, BuyerInfo input, QWidget* parent)
    : QWidget(parent), ctx_(ctx), firstFrame_(ctx.timers()) {
    setObjectName(QStringLiteral("buyer-info-page"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 24);
    column->setSpacing(12);

    column->addWidget(
        label(QStringLiteral("ลูกค้าเคยใช้บริการแล้ว → กดปุ่มค้นหา หรือพิมพ์ชื่อ/เลขภาษี แล้วแตะเลือก"), 14, 500,
              PosColors::slate));
    pastButton_ =
        new PosButton(PosButtonKind::outlined, QStringLiteral("ค้นหารายชื่อที่เคยใช้บริการแล้ว"), content);
    pastButton_->setObjectName(QStringLiteral("buyer-search-past"));
    // The bundled icon font has no person-search glyph: the search glyph stands in.
    pastButton_->setMaterialIcon(MaterialIcon::search, 20);
    pastButton_->setOnPressed([this] { openPastBuyers(); });
    column->addWidget(pastButton_);

    search_ = searchField(QStringLiteral("buyer-search"),
                          QStringLiteral("ชื่อบริษัท / เลขภาษี / เบอร์โทร"), content);
    search_->setToolTip(QStringLiteral("ล้าง"));
    // Each change of the query rebuilds the tiles, including the clear that applyBuyer does after
    // a buyer is taken.
    connect(search_, &QLineEdit::textChanged, this, [this] { rebuildSuggestions(); });
    column->addWidget(captioned(QStringLiteral("ค้นหาผู้ขอใบกำกับเดิม"), search_, content));

    bootBar_ = new QProgressBar(content);
    bootBar_->setObjectName(QStringLiteral("buyer-boot-bar"));
    // A range of 0 to 0 makes Qt show a busy indicator, as the length of the boot is not known.
    bootBar_->setRange(0, 0);
    bootBar_->setTextVisible(false);
    bootBar_->setFixedHeight(3);
    bootBar_->hide();
    column->addWidget(bootBar_);

    suggestionColumn_ = new QVBoxLayout;
    suggestionColumn_->setSpacing(0);
    column->addLayout(suggestionColumn_);

    auto* divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: #E2E8F0;"));
    column->addWidget(divider);
    column->addWidget(
        label(QStringLiteral("หรือกรอกใหม่ / แก้ก่อนพิมพ์หรือดาวน์โหลด"), 15, 700, PosColors::ink));

    taxId_ = new QLineEdit(input.taxId, content);
    taxId_->setObjectName(QStringLiteral("buyer-taxid"));
    taxId_->setMaxLength(kTaxIdDigits);
    // The validator holds back typed and pasted text, but setText passes it by, so neither the
    // opening value nor an id filled in by applyBuyer is checked against the pattern. The empty
    // string matches, which lets the field be cleared.
    taxId_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{0,13}"))),
        taxId_));
    taxId_->setInputMethodHints(Qt::ImhDigitsOnly);
    taxId_->setMinimumHeight(PosTheme::kControlHeight);
    // Needed for eventFilter to see the mouse releases on this field.
    taxId_->installEventFilter(this);
    auto* taxBox = captioned(QStringLiteral("เลขประจำตัวผู้เสียภาษีอากร"), taxId_, content);
    hintLine_ = label(QString(), 12, 500, PosColors::slate, taxBox);
    hintLine_->setObjectName(QStringLiteral("buyer-hint"));
    taxBox->layout()->addWidget(hintLine_);
    column->addWidget(taxBox);
    // The listener lives as long as the field.
    connect(taxId_, &QLineEdit::textChanged, this, [this] {
        if (!muted_) lookup();
    });

    auto lineField = [content](const QString& name, const QString& text) {
        auto* f = new QLineEdit(text, content);
        f->setObjectName(name);
        f->setMinimumHeight(PosTheme::kControlHeight);
        return f;
    };
    name_ = lineField(QStringLiteral("buyer-name"), input.name);
    column->addWidget(captioned(QStringLiteral("ชื่อผู้ซื้อ / ชื่อบริษัท"), name_, content));
    branch_ = lineField(QStringLiteral("buyer-branch"), input.branch);
    column->addWidget(captioned(QStringLiteral("สาขา (เช่น สำนักงานใหญ่)"), branch_, content));
    address_ = new QPlainTextEdit(input.address, content);
    address_->setObjectName(QStringLiteral("buyer-address"));
    address_->setTabChangesFocus(true);
    address_->setFixedHeight(address_->fontMetrics().lineSpacing() * 3 + 16);
    column->addWidget(captioned(QStringLiteral("ที่อยู่ผู้ซื้อ"), address_, content));
    phone_ = lineField(QStringLiteral("buyer-phone"), input.phone);
    phone_->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    // Enter in the last field acts like the slip button.
    connect(phone_, &QLineEdit::returnPressed, this, [this] { submit(BuyerInvoiceAction::slip); });
    column->addWidget(captioned(QStringLiteral("เบอร์โทรผู้ซื้อ"), phone_, content));

    column->addWidget(label(QStringLiteral("ใบกำกับภาษีเต็ม (ต้นฉบับ + สำเนา) · เลือกรูปแบบด้านล่าง"), 13,
                            500, PosColors::slate));
    auto* outputs = new QHBoxLayout;
    outputs->setSpacing(8);
    const std::pair<BuyerInvoiceAction, QString> buttons[] = {
        {BuyerInvoiceAction::slip, QStringLiteral("พิมพ์สลิป")},
        {BuyerInvoiceAction::a4, QStringLiteral("พิมพ์ A4")},
        {BuyerInvoiceAction::pdf, QStringLiteral("ดาวน์โหลด PDF")},
    };
    for (const auto& [action, text] : buttons) {
        auto* b = new PosButton(PosButtonKind::filled, text, content);
        b->setObjectName(QStringLiteral("tax-invoice-output-") + buyerInvoiceActionName(action));
        // The action is copied into the callback, because the loop's binding and the button table
        // are gone by the time a button is pressed.
        b->setOnPressed([this, a = action] { submit(a); });
        outputs->addWidget(b, 1);
    }
    column->addLayout(outputs);
    auto* cancelButton = new PosButton(PosButtonKind::text, QStringLiteral("ยกเลิก"), content);
    cancelButton->setObjectName(QStringLiteral("buyer-cancel"));
    cancelButton->setOnPressed([this] { cancel(); });
    column->addWidget(cancelButton, 0, Qt::AlignHCenter);
    column->addStretch(1);

    framed(this, QStringLiteral("ข้อมูลผู้ซื้อสำหรับใบกำกับภาษี"), content);
    ctx_.providers().listen(taxBuyerStoreProvider, this,
                            [this](TaxBuyerStore&) { rebuildSuggestions(); });
    // The listener and textChanged only report later changes, so the hint and the suggestions are
    // filled once by hand.
    refreshHint();
    rebuildSuggestions();
    // The boot starts from a zero-delay timer, not from the constructor itself, so it works on a
    // fully built form. It gets a QPointer because the page may be closed while the coroutine is
    // suspended.
    firstFrame_.start(0, [this] {
        platform::detach(bootDirectory(QPointer<BuyerInfoPage>(this)),
                         QStringLiteral("buyer form boot"));
    });
}

BuyerInfoPage::~BuyerInfoPage() = default;

QString BuyerInfoPage::sessionStore() const { return sessionStoreOf(ctx_); }

// Loads the buyer book, gathers the distinct buyers from this store's receipts on a worker, and
// imports them. The page can be deleted at each co_await, so self must be tested again before it
// is used after one. With no store in the session it returns before anything is marked as booting.
QCoro::Task<void> BuyerInfoPage::bootDirectory(QPointer<BuyerInfoPage> self) {
    if (!self) co_return;
    const QString store = self->sessionStore();
    if (store.isEmpty()) co_return;
    // Held apart from the page, so it can still be reached when self has become null.
    platform::EngineContext* ctx = &self->ctx_;
    self->booting_ = true;
    self->bootBar_->show();
    self->pastButton_->setEnabled(false);
    try {
        TaxBuyerStore& book = ctx->providers().read(taxBuyerStoreProvider);
        co_await book.hydrate();
        // The history is walked on a worker: only bills that carry a buyer
        // are decoded, and nothing of them is kept.
        const QList<SaleRef> refs = ctx->providers().read(saleQueueProvider).receiptRefs();
        const QString shop = StoreId::normalized(store);
        // The lambda holds its own copies of the refs and the normalized store id and touches
        // neither the page nor the providers, as it runs off the page's thread.
        QList<SaleBuyerRow> rows = co_await platform::onWorker<QList<SaleBuyerRow>>([refs, shop] {
            QList<SaleBuyerRow> out;
            QSet<QString> seen;
            for (const SaleRef& ref : refs) {
                if (ref->shopId() != shop) continue;
                std::optional<Sale> decoded;
                if (!ref->isDecoded()) {
                    // text refers into span, so span has to stay in scope until the decoding is
                    // done.
                    const SaleRecord::TextSpan span = ref->storedSpan();
                    const QByteArray& text = span.bytes;
                    if (!text.isEmpty()) {
                        // A cheap test on the raw bytes: without a key that begins with "buyer"
                        // the sale is skipped undecoded. A hit only means that decoding is
                        // worthwhile; the check on the decoded fields below decides.
                        if (!text.contains("\"buyer")) continue;
                        decoded = decodeSaleText(text);
                    }
                }
                // The local copy is used when the text was decoded here. Records already decoded,
                // and those whose stored text is empty, are read through the ref.
                const Sale& s = decoded ? *decoded : ref->sale();
                if (!s.buyerName() && !s.buyerTaxId() && !s.buyerAddress()) continue;
                // One row per distinct buyer: the book's import sees each once.
                const QString key = s.buyerTaxId().value_or(QString()) + u'\x1f' +
                                    s.buyerName().value_or(QString()) + u'\x1f' +
                                    s.buyerAddress().value_or(QString());
                if (seen.contains(key)) continue;
                seen.insert(key);
                out.append({s.buyerAddress(), s.buyerName(), s.buyerTaxId()});
            }
            return out;
        });
        // The walk may outlast the page, the engine or the session. Rows gathered for one store
        // are imported only while that store is still the session's.
        if (self && !ctx->isEnding() && self->sessionStore() == store)
            co_await book.importFromSales(std::move(rows), store);
    } catch (...) {
        // A failed load or import is only logged. Control goes on below, so the bar is hidden and
        // the button enabled again, and the form can be filled by hand.
        platform::debugLog(QStringLiteral("tax buyer book boot failed: ") +
                           platform::errorTypeName(std::current_exception()));
    }
    if (!self) co_return;
    // The book may now hold the id the form was opened with, or one typed during the boot.
    self->lookup();
    self->booting_ = false;
    self->bootBar_->hide();
    self->pastButton_->setEnabled(true);
    self->search_->setFocus();
}

// Fills the form from the book once the tax id has at least kLookupDigits digits. When nothing
// matches, only the hint goes back to the prompt; a name or address filled earlier stays in the
// fields.
void BuyerInfoPage::lookup() {
    const QString store = sessionStore();
    if (store.isEmpty()) return;
    // A QLineEdit's text never holds the input method's composing part.
    const QString digits = TaxBuyer::normalizeTaxId(taxId_->text());
    if (digits.size() >= kLookupDigits) {
        const std::optional<TaxBuyer> found =
            ctx_.providers().read(taxBuyerStoreProvider).byTaxId(store, digits);
        if (found) {
            // The last argument leaves the tax id field and the focus alone, because the user may
            // still be typing there.
            applyBuyer(*found, QStringLiteral("พบในสมุดผู้ขอใบกำกับ · ") + found->name, true);
            return;
        }
    }
    if (hint_) {
        hint_.reset();
        refreshHint();
    }
}

// Copies a book entry over the form's fields, replacing what was typed in them. Without a hint the
// line says the buyer was picked from the list. keepTaxIdInput is true when the tax id field
// started the fill, and false for a tapped suggestion or a buyer picked on the search page.
void BuyerInfoPage::applyBuyer(const TaxBuyer& entry, std::optional<QString> hint,
                               bool keepTaxIdInput) {
    if (!keepTaxIdInput && taxId_->text() != entry.taxId) {
        // setText fires textChanged, which would start lookup and with it a second applyBuyer in
        // the middle of this one.
        muted_ = true;
        taxId_->setText(entry.taxId);
        taxId_->setCursorPosition(int(taxId_->text().size()));
        muted_ = false;
    }
    name_->setText(entry.name);
    address_->setPlainText(entry.address);
    branch_->setText(entry.branch);
    phone_->setText(entry.phone);
    hint_ = hint ? *hint : QStringLiteral("เลือกจากรายการเดิม · ") + entry.name;
    refreshHint();
    search_->clear();
    // After a pick nothing is being typed, so whichever field of the window has the focus gives it
    // up.
    if (!keepTaxIdInput)
        if (QWidget* focused = window() ? window()->focusWidget() : nullptr) focused->clearFocus();
}

// An unset hint_ means the neutral prompt in slate at weight 400; a set one is shown in green at
// weight 600. Call this after each change of hint_, as the label does not follow it by itself.
void BuyerInfoPage::refreshHint() {
    hintLine_->setText(hint_.value_or(QStringLiteral("พิมพ์เลขภาษีครบ — ถ้ามีในสมุดจะเติมชื่อ/ที่อยู่ให้")));
    PosTheme::thai(hint_ ? kFoundGreen : PosTheme::color(PosColors::slate), 12, hint_ ? 600 : 400)
        .applyTo(hintLine_);
}

// Throws away the old tiles and builds new ones from the book. The result has three forms: up to
// kSuggestionLimit tiles, a "not found" line when a typed query matches nothing, or nothing at all
// when the query is blank and the book returns no buyers.
void BuyerInfoPage::rebuildSuggestions() {
    while (QLayoutItem* item = suggestionColumn_->takeAt(0)) {
        // Taking an item out of a layout does not delete its widget, so both are deleted here.
        delete item->widget();
        delete item;
    }
    suggestions_.clear();
    const QString store = sessionStore();
    if (store.isEmpty()) return;
    const QString query = search_->text();
    const QList<TaxBuyer> found = ctx_.providers().read(taxBuyerStoreProvider).search(store, query);
    if (query.trimmed().isEmpty() && found.isEmpty()) return;
    suggestions_ = found.mid(0, kSuggestionLimit);
    // The column is nested in the content's layout, so this is the content widget, which then owns
    // the new tiles.
    QWidget* parent = suggestionColumn_->parentWidget();
    for (int i = 0; i < suggestions_.size(); ++i) {
        // A copy, since the tap callback outlives this loop and suggestions_ is replaced by the
        // next rebuild.
        const TaxBuyer buyer = suggestions_.at(i);
        QWidget* tile = buyerTile(
            buyer, [this, buyer] { applyBuyer(buyer, std::nullopt, false); }, parent);
        tile->setObjectName(QStringLiteral("buyer-suggestion-%1").arg(i));
        suggestionColumn_->addWidget(tile);
    }
    if (suggestions_.isEmpty()) {
        QLabel* none = label(QStringLiteral("ไม่พบในสมุด — ลองชื่ออื่น หรือกรอกใหม่ด้านล่าง"), 13, 500,
                             PosColors::slate, parent);
        none->setObjectName(QStringLiteral("buyer-no-suggestion"));
        suggestionColumn_->addWidget(none);
    }
}

// For "0000" the count of zeros is 4, equal to the length, and the text is selected; "0105" has 2
// of 4 and is left alone. It acts on release because the press places the cursor, which would undo
// a selection. The event is passed on either way.
bool BuyerInfoPage::eventFilter(QObject* watched, QEvent* event) {
    // A tax id of only zeros is a placeholder: a tap selects it for typing over.
    if (watched == taxId_ && event->type() == QEvent::MouseButtonRelease) {
        const QString text = taxId_->text();
        if (!text.isEmpty() && text.count(u'0') == text.size()) taxId_->selectAll();
    }
    return QWidget::eventFilter(watched, event);
}

// Hands over the fields exactly as they stand, neither trimmed nor checked; the action tells the
// caller which output was asked for.
void BuyerInfoPage::submit(BuyerInvoiceAction action) {
    BuyerInfo info;
    info.name = name_->text();
    info.taxId = taxId_->text();
    info.address = address_->toPlainText();
    info.branch = branch_->text();
    info.phone = phone_->text();
    info.action = action;
    close(info);
}

void BuyerInfoPage::cancel() { close(std::nullopt); }

// Submit and cancel both end here. A cancel closes the route with an empty result, a submit with a
// BuyerInfo. Outside a route nothing happens.
void BuyerInfoPage::close(std::optional<BuyerInfo> result) {
    platform::Route* route = platform::Route::of(this);
    if (!route) return;
    platform::RouteResult answer;
    if (result) answer = *result;
    route->close(answer);
}

void BuyerInfoPage::openPastBuyers() {
    // Keeps the search from opening on a book that is still being filled, also when this is called
    // other than through the disabled button.
    if (booting_) return;
    platform::detach(runPastBuyers(QPointer<BuyerInfoPage>(this)),
                     QStringLiteral("past buyer search"));
}

// Opens the search page and waits for its answer. ctx and store are copied out first, so the page
// builder does not depend on the form. Closing the search without a pick leaves the form
// unchanged, as does losing the form meanwhile.
QCoro::Task<void> BuyerInfoPage::runPastBuyers(QPointer<BuyerInfoPage> self) {
    platform::EngineContext* ctx = &self->ctx_;
    const QString store = self->sessionStore();
    auto shown = pushPosPage(self, [ctx, store] { return new PastBuyerSearchPage(*ctx, store); });
    const platform::RouteResult answer = co_await shown;
    const std::optional<TaxBuyer> picked = platform::resultAs<TaxBuyer>(answer);
    if (!self || !picked) co_return;
    self->applyBuyer(*picked, QStringLiteral("เลือกจากรายการเดิม · ") + picked->name, false);
}

// The entry point for callers: shows the form filled with input and gives what was submitted, or
// no value when it was closed without that. It throws StateError when the context has no engine.
// context is not used after the co_await, so this function does not need it to outlive the form.
QCoro::Task<std::optional<BuyerInfo>> openBuyerInfoPage(QWidget* context, BuyerInfo input) {
    platform::EngineContext* ctx = platform::EngineContext::of(context);
    if (!ctx) throw platform::StateError(QStringLiteral("No engine above this page"));
    auto shown = pushPosPage(context, [ctx, input] { return new BuyerInfoPage(*ctx, input); });
    const platform::RouteResult answer = co_await shown;
    co_return platform::resultAs<BuyerInfo>(answer);
}

// ---- the past-buyer search --------------------------------------------------------

void TaxBuyerListModel::setBuyers(QList<TaxBuyer> buyers) {
    beginResetModel();
    buyers_ = std::move(buyers);
    endResetModel();
}

int TaxBuyerListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(buyers_.size());
}

// Serves the roles that TaxBuyerDelegate paints from, and the name again for screen readers. An
// index beyond the current rows gives an empty value.
QVariant TaxBuyerListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= buyers_.size()) return {};
    const TaxBuyer& b = buyers_.at(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return b.name;
        case Qt::ToolTipRole:
            return taxBuyerDetailLine(b);
        case Qt::DecorationRole:
            return badgeText(b);
        default:
            return {};
    }
}

// The store id is fixed when the page opens, while the form reads the session's store again on
// each use.
PastBuyerSearchPage::PastBuyerSearchPage(platform::EngineContext& ctx, QString storeId,
                                         QWidget* parent)
    : QWidget(parent), ctx_(ctx), storeId_(std::move(storeId)), firstFrame_(ctx.timers()) {
    setObjectName(QStringLiteral("past-buyer-page"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    search_ = searchField(QStringLiteral("past-buyer-search"),
                          QStringLiteral("ชื่อบริษัท / เลขภาษี / เบอร์โทร"), content);
    search_->setToolTip(QStringLiteral("ล้าง"));
    column->addWidget(captioned(QStringLiteral("ค้นหา"), search_, content));
    model_ = new TaxBuyerListModel(this);
    list_ = new PosRowListView(content);
    list_->setObjectName(QStringLiteral("past-buyer-list"));
    list_->setModel(model_);
    list_->setItemDelegate(new TaxBuyerDelegate(list_));
    // Lets the view measure one row and reuse its size, which holds because the delegate gives
    // each row the same height.
    list_->setUniformItemSizes(true);
    connect(list_, &PosRowListView::partTapped, this, [this](int row, int part) {
        if (part == PosRowListView::kRowPart) pick(row);
    });
    column->addWidget(list_, 1);
    empty_ = label(QString(), 14, 500, PosColors::slate, content);
    empty_->setObjectName(QStringLiteral("past-buyer-empty"));
    empty_->setAlignment(Qt::AlignCenter);
    column->addWidget(empty_);

    // The list scrolls itself; the page frame holds the column as it is.
    auto* workspace = new PosWorkspace(new PosChromeAppBar(QStringLiteral("รายชื่อที่เคยใช้บริการแล้ว")),
                                       content, {}, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(workspace);

    connect(search_, &QLineEdit::textChanged, this, [this] { refresh(); });
    ctx_.providers().listen(taxBuyerStoreProvider, this, [this](TaxBuyerStore&) { refresh(); });
    refresh();
    firstFrame_.start(0, [this] { search_->setFocus(); });
}

int PastBuyerSearchPage::resultCount() const { return model_->rowCount(); }

// isVisible() is also false while the page itself is not on screen, so this gives text only on a
// shown page.
QString PastBuyerSearchPage::emptyText() const {
    return empty_->isVisible() ? empty_->text() : QString();
}

// Runs for each change of the query and of the book, and once at construction. Either the list or
// the message is visible, never both. The message tells an empty book (blank query) from a query
// without matches. Without a store id nothing is searched.
void PastBuyerSearchPage::refresh() {
    QList<TaxBuyer> found;
    if (!storeId_.isEmpty())
        found = ctx_.providers().read(taxBuyerStoreProvider).search(storeId_, search_->text());
    model_->setBuyers(std::move(found));
    const bool none = model_->rowCount() == 0;
    empty_->setText(search_->text().trimmed().isEmpty()
                        ? QStringLiteral("ยังไม่มีรายชื่อในเครื่องนี้ — กรอกใหม่ในหน้าก่อนหน้า")
                        : QStringLiteral("ไม่พบรายชื่อที่ตรงกัน"));
    empty_->setVisible(none);
    list_->setVisible(!none);
}

void PastBuyerSearchPage::pick(int row) {
    // A row outside the current results is ignored before the model is asked for its buyer.
    if (row < 0 || row >= model_->rowCount()) return;
    // The result has to be a TaxBuyer, the type runPastBuyers reads from the route's answer.
    if (platform::Route* route = platform::Route::of(this))
        route->close(platform::RouteResult(model_->buyer(row)));
}

}  // namespace korvanta
