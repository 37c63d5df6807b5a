/*
 * Turns typed text, scanner keystrokes and camera codes into a shelf query, a cart line, a coupon
 * or a quick-add sheet. Page keys enter through handleKey and captureWedgeKey, the box's own edits
 * through the signals wired in attachField; growing text goes to onQueryChanged, Enter to
 * onQuerySubmit. Codes then run through runScanCode, which tries coupon, product, retired card and
 * quick add in that order. text_ mirrors the box, typing_ holds the mode, and generation_ voids
 * late keyboard requests. Work that waits runs in static coroutines holding a QPointer, tested
 * before the object is used again, because the page may close meanwhile.
 */
#include "app/features/till/search/till_search.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QTextEdit>
#include <QWidget>

#include "app/core/input/wedge_char.h"
#include "app/core/money_format.h"
#include "app/core/providers/app_cells.h"
#include "app/core/ui/pos_notice.h"
#include "app/domain/models/member.h"
#include "app/features/common/scan/barcode_scan_sheet.h"
#include "app/features/common/shelf_cells.h"
#include "app/features/till/search/quick_add_product_sheet.h"
#include "app/features/till/till_controller.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/receipts/receipt_coupon_store.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

// The box's caret: none in scanner mode, so captured keys land in a box
// that does not look like it waits for typing.
class CaretStyle : public QProxyStyle {
public:
    // Caret width in pixels, set by applyModeToField: 2 in typing mode, 0 in scanner mode. It
    // starts at 0 because the till starts in scanner mode.
    int width = 0;
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        if (metric == PM_TextCursorWidth) return width;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// True for one or more characters from 0 to 9, so "8850" passes while "12a" and an empty text do
// not. Digits of other scripts, such as Thai ones, fail too, which QChar::isDigit would let
// through.
bool isAsciiDigits(const QString& text) {
    if (text.isEmpty()) return false;
    for (const QChar c : text)
        if (c.unicode() < u'0' || c.unicode() > u'9') return false;
    return true;
}

// Whether a widget takes typed text now. Read-only editors do not count, so focus resting on one
// does not block the page's keys; a spin box counts in any state.
bool isTextField(const QWidget* w) {
    if (auto* line = qobject_cast<const QLineEdit*>(w)) return !line->isReadOnly();
    if (auto* edit = qobject_cast<const QTextEdit*>(w)) return !edit->isReadOnly();
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(w)) return !plain->isReadOnly();
    if (qobject_cast<const QAbstractSpinBox*>(w)) return true;
    if (auto* combo = qobject_cast<const QComboBox*>(w)) return combo->isEditable();
    return false;
}

// Qt reports the main key as Key_Return and the keypad's as Key_Enter; both have to end a code.
bool isEnter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

}  // namespace

TillSearch::TillSearch(QWidget* page, platform::EngineContext& ctx)
    : QObject(page), page_(page), ctx_(ctx), debounce_(ctx.timers()), duplicates_(ctx.clock()) {
    // The default acts on the application's input method and does nothing when there is none.
    // setSoftKeyboard may replace it, even with an empty function, so callers test it before the
    // call.
    softKeyboard_ = [](bool show) {
        if (QInputMethod* im = QGuiApplication::inputMethod()) {
            if (show)
                im->show();
            else
                im->hide();
        }
    };
}

// Stops a pending shelf query; its callback also checks a QPointer, so a late run would do
// nothing.
TillSearch::~TillSearch() { debounce_.cancel(); }

void TillSearch::setSoftKeyboard(std::function<void(bool)> softKeyboard) {
    softKeyboard_ = std::move(softKeyboard);
}

// ---- the box -----------------------------------------------------------------

void TillSearch::attachField(QLineEdit* field) {
    // An earlier box stays connected after a new one is attached. The handlers below therefore
    // compare their own box with field_ and ignore signals from a box that was replaced.
    field_ = field;
    caretStyle_ = nullptr;
    if (!field) return;
    auto* style = new CaretStyle;
    // QWidget::setStyle does not take ownership, so the box is made the style's parent and deletes
    // it.
    style->setParent(field);
    field->setStyle(style);
    caretStyle_ = style;
    // Filled before the signals are connected, so handing over the current text does not count as
    // an edit.
    if (field->text() != text_) field->setText(text_);
    connect(field, &QLineEdit::textChanged, this, [this, field](const QString& t) {
        if (field == field_) text_ = t;
    });
    // Typing mode: the box edits itself and reports each change.
    connect(field, &QLineEdit::textEdited, this, [this, field](const QString& t) {
        // textEdited fires for user edits but not for setText, so text set from code starts no
        // query by this path.
        if (field != field_) return;
        text_ = t;
        onQueryChanged(t);
    });
    // Enter reaches the box only when no key handler took it first.
    connect(field, &QLineEdit::returnPressed, this, [this, field] {
        if (field == field_) onQuerySubmit(text_);
    });
    // A new box may arrive while typing mode is on, so it gets the present mode at once.
    applyModeToField();
}

void TillSearch::setText(const QString& text) {
    // Stored before the box is touched, so the box's textChanged handler finds the same value. The
    // shelf query is left alone here; callers update it themselves.
    text_ = text;
    if (field_ && field_->text() != text) field_->setText(text);
    if (field_) field_->setCursorPosition(int(text.size()));
    Q_EMIT textChanged(text_);
}

void TillSearch::setTyping(bool typing) {
    // A repeated request stops here, so modeChanged marks real switches only. Callers still move
    // the focus and the generation themselves.
    if (typing_ == typing) return;
    typing_ = typing;
    applyModeToField();
    Q_EMIT modeChanged(typing_);
}

void TillSearch::applyModeToField() {
    if (!field_) return;
    // CaretStyle has no Q_OBJECT, so qobject_cast cannot find it and dynamic_cast is used. The
    // pointer is null once the box and its style are gone.
    if (auto* style = dynamic_cast<CaretStyle*>(caretStyle_.data())) style->width = typing_ ? 2 : 0;
    // No input method in scanner mode: no on-screen keyboard comes up and
    // the scanner's keys are never composed.
    field_->setAttribute(Qt::WA_InputMethodEnabled, typing_);
    field_->setInputMethodHints(typing_ ? Qt::ImhNone : Qt::ImhNoPredictiveText);
    field_->update();
}

void TillSearch::focusField() {
    if (field_ && !field_->hasFocus()) field_->setFocus(Qt::OtherFocusReason);
}

void TillSearch::notice(const QString& text) {
    // Without a messenger for the page the notice is dropped silently.
    if (PosNoticeMessenger* messenger = PosNotice::maybeOf(page_)) {
        PosSnackBar bar;
        bar.text = text;
        bar.durationMs = kNoticeMs;
        messenger->showSnackBar(bar);
    }
}

bool TillSearch::tillRouteCurrent() const {
    if (!page_) return false;
    const platform::Route* route = platform::Route::of(page_);
    return !route || route->isCurrent();
}

bool TillSearch::focusInOtherTextField() const {
    // Walks up from the focused widget because the focus may sit on an inner part of an editor.
    // The search box is tested first: it is a line edit itself and would otherwise count as
    // another field.
    for (const QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (field_ && w == field_) return false;
        if (isTextField(w)) return true;
    }
    return false;
}

bool TillSearch::cartHasLines() const {
    return !tillController(ctx_.providers()).cart().lines.isEmpty();
}

// ---- query -------------------------------------------------------------------

void TillSearch::onQueryChanged(const QString& text) {
    // Each change restarts the wait: with keys at 0, 100 and 200 ms the shelf gets one query, at
    // 380 ms.
    debounce_.cancel();
    platform::ProviderContainer& cells = ctx_.providers();
    if (text.trimmed().isEmpty()) {
        clearShelfQuery();
        return;
    }
    QPointer<TillSearch> self(this);
    debounce_.start(kQueryDebounceMs, [self, text] {
        if (self) self->ctx_.providers().set(shelfQueryProvider, text);
    });
}

void TillSearch::clearQuery() {
    // The timer goes first, or a query still waiting would fill the shelf again after it was
    // emptied.
    debounce_.cancel();
    setText(QString());
    clearShelfQuery();
}

void TillSearch::clearShelfQuery() {
    // Setting the cell tells the shelf even when it holds the same text,
    // and the shelf then repaints every tile: a scan clears an empty query.
    platform::ProviderContainer& cells = ctx_.providers();
    if (!cells.read(shelfQueryProvider).isEmpty()) cells.set(shelfQueryProvider, QString());
}

// Decides whether typed text is a code or a name to search for. Digits alone count even when the
// catalog lacks them, so an unknown barcode typed by hand can still reach quick add.
bool TillSearch::looksLikeCode(const QString& trimmed) const {
    const CatalogIndex& catalog = ctx_.providers().read(catalogIndexProvider);
    return catalog.byBarcode(trimmed) || catalog.byId(trimmed) || isAsciiDigits(trimmed) ||
           ReceiptCouponStore::looksLikeCode(trimmed) || MemberBarcode::looksLike(trimmed);
}

void TillSearch::onQuerySubmit(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return;
    // Only typing mode can search by name; in scanner mode any text ended by Enter is a code. The
    // search skips the debounce and leaves the text in the box.
    if (typing_ && !looksLikeCode(trimmed)) {
        debounce_.cancel();
        ctx_.providers().set(shelfQueryProvider, trimmed);
        return;
    }
    TillScanKeyGuard::markScan(ctx_.clock());
    platform::detach(handleScanCode(trimmed), QStringLiteral("till scan"));
}

// ---- routing -----------------------------------------------------------------

QCoro::Task<void> TillSearch::handleScanCode(QString code) {
    // The pointer is made before the coroutine starts, so its frame holds a QPointer and not a
    // bare this.
    return runScanCode(QPointer<TillSearch>(this), std::move(code));
}

QCoro::Task<void> TillSearch::runScanCode(QPointer<TillSearch> self, QString code) {
    if (!self) co_return;
    // Marked here as well because camera codes arrive without passing onQuerySubmit.
    TillScanKeyGuard::markScan(self->ctx_.clock());
    // A refused repeat adds nothing, but the box is still cleared so that its text does not join
    // the next code.
    if (!self->duplicates_.accept(code)) {
        self->clearQuery();
        self->focusForScanner();
        co_return;
    }
    const QString trimmed = code.trimmed();
    // Coupons first: a coupon code may also be some product's barcode.
    if (ReceiptCouponStore::looksLikeCode(trimmed)) {
        co_await runCouponScan(self, trimmed);
        co_return;
    }
    platform::ProviderContainer& cells = self->ctx_.providers();
    // The product is tried before the retired card form, so a code the controller accepts never
    // gets the card notice. The box is cleared whatever the outcome.
    const bool added = tillController(cells).scanOrAdd(trimmed);
    self->clearQuery();
    if (added) {
        self->focusForScanner();
        co_return;
    }
    if (MemberBarcode::looksLike(trimmed)) {
        self->notice(QString::fromUtf8(kRetiredCardNotice));
        self->focusForScanner();
        co_return;
    }
    // A known product refused for a missing right is not new: quick add
    // would store a second product with the same barcode.
    const CatalogIndex& catalog = cells.read(catalogIndexProvider);
    if (catalog.byBarcode(trimmed) || catalog.byId(trimmed)) {
        self->focusForScanner();
        co_return;
    }
    // With another page on top no sheet is opened over it, and the focus is left alone.
    if (!self->tillRouteCurrent()) co_return;
    co_await runQuickAdd(self, trimmed);
}

QCoro::Task<void> TillSearch::handleCouponScan(QString code) {
    return runCouponScan(QPointer<TillSearch>(this), std::move(code));
}

QCoro::Task<void> TillSearch::runCouponScan(QPointer<TillSearch> self, QString code) {
    if (!self) co_return;
    // Clears the box before any wait, so keys scanned meanwhile start a fresh code.
    self->clearQuery();
    platform::EngineContext& ctx = self->ctx_;
    // An empty cart is answered here, without asking the controller.
    if (!self->cartHasLines()) {
        self->notice(QString::fromUtf8(kCouponNeedsGoods));
        self->focusForScanner();
        co_return;
    }
    TillController& till = tillController(ctx.providers());
    std::optional<QString> refusal;
    try {
        refusal = co_await till.applyCouponCode(code);
    } catch (const std::exception& e) {
        // The box is clear already; the cashier scans again.
        platform::debugLog(QStringLiteral("till coupon scan failed: ") +
                           platform::errorTypeName(e));
        co_return;
    }
    if (!self) co_return;
    // A returned text is the reason for refusal and is shown as it is; none means the coupon was
    // applied.
    if (refusal) {
        self->notice(*refusal);
    } else {
        // Read after the wait, so the notice names the code and discount the cart holds now.
        const CartState& cart = tillController(ctx.providers()).cart();
        self->notice(QStringLiteral("ใช้คูปอง ") + cart.couponCode.value_or(QString()) +
                     QStringLiteral(" ลด ") + formatAdminMoney(cart.cartDiscount) +
                     QStringLiteral(" บาท"));
    }
    self->focusForScanner();
}

QCoro::Task<void> TillSearch::openQuickAdd(QString code) {
    return runQuickAdd(QPointer<TillSearch>(this), std::move(code));
}

QCoro::Task<void> TillSearch::runQuickAdd(QPointer<TillSearch> self, QString code) {
    if (!self || !self->page_) co_return;
    const std::optional<Product> product = co_await openQuickAddProductSheet(self->page_, code);
    if (!self) co_return;
    // No product means the page was closed without saving. The cart then stays as it was, and the
    // scanner gets the focus back either way.
    if (product) tillController(self->ctx_.providers()).addProduct(*product);
    self->focusForScanner();
}

QCoro::Task<void> TillSearch::onScanChipTap() { return runScanChip(QPointer<TillSearch>(this)); }

QCoro::Task<void> TillSearch::runScanChip(QPointer<TillSearch> self) {
    if (!self || !self->page_) co_return;
    self->clearQuery();
    const std::optional<QString> code = co_await openBarcodeScanner(self->page_);
    if (!self) co_return;
    const QString trimmed = code ? code->trimmed() : QString();
    // A cancelled scan and a blank code end alike: nothing is routed and scanner mode returns.
    if (trimmed.isEmpty()) {
        self->focusForScanner();
        co_return;
    }
    co_await runScanCode(self, trimmed);
}

// ---- focus -------------------------------------------------------------------

void TillSearch::focusForScanner() {
    // Raised first so that a queued request to show the keyboard finds itself outdated. The mode
    // changes before the focus, so the box has its input method off when it gains focus.
    ++generation_;
    setTyping(false);
    focusField();
    if (softKeyboard_) softKeyboard_(false);
}

void TillSearch::onSearchFieldTap() {
    if (!tillRouteCurrent()) return;
    setTyping(true);
    focusField();
    // If a tap makes this 5 and Escape raises it to 6 before the queued call runs, 5 no longer
    // matches and the keyboard stays hidden.
    const int generation = ++generation_;
    QPointer<TillSearch> self(this);
    // After the next frame, unless another mode request came meanwhile.
    QMetaObject::invokeMethod(
        this,
        [self, generation] {
            if (!self || self->generation_ != generation || !self->typing_) return;
            if (!self->field_ || !self->field_->hasFocus() || !self->tillRouteCurrent()) return;
            if (self->softKeyboard_) self->softKeyboard_(true);
        },
        Qt::QueuedConnection);
}

void TillSearch::restoreScannerFocusIfIdle() {
    // Typing mode counts as busy: the cashier may be in the middle of a name.
    if (!page_ || typing_ || !tillRouteCurrent()) return;
    // A dialog's field keeps its focus.
    if (focusInOtherTextField()) return;
    focusForScanner();
}

void TillSearch::onAppResumed() {
    if (returningFromSettings_) {
        // Used up by one resume, so the next return to the app follows the idle rule again.
        returningFromSettings_ = false;
        onSearchFieldTap();
    } else {
        restoreScannerFocusIfIdle();
    }
}

QCoro::Task<void> TillSearch::openKeyboardSettings() {
    return runKeyboardSettings(QPointer<TillSearch>(this));
}

QCoro::Task<void> TillSearch::runKeyboardSettings(QPointer<TillSearch> self) {
    if (!self) co_return;
    AndroidKeyboard& keyboard = androidKeyboardOf(self->ctx_);
    const AndroidKeyboardStatus status = co_await keyboard.status();
    if (!self || !self->tillRouteCurrent()) co_return;
    self->status_ = status;
    // Set before the settings open, because the app can leave and return before the wait below
    // ends. If they do not open it is taken back, or a later resume would wrongly enter typing
    // mode.
    self->returningFromSettings_ = true;
    const bool opened = co_await keyboard.openSettings(status.needsExternalKeyboardSettings());
    if (!self || opened) co_return;
    self->returningFromSettings_ = false;
    self->notice(QString::fromUtf8(kKeyboardSettingsHint));
}

// ---- keys --------------------------------------------------------------------

bool TillSearch::acceptsPageKey(const QKeyEvent& event) const {
    // Repeats are refused, so a held Enter does not submit again and again.
    if (event.type() != QEvent::KeyPress || event.isAutoRepeat()) return false;
    if (!page_ || !tillRouteCurrent()) return false;
    if (ctx_.providers().read(shopServicesOverlayOpenProvider)) return false;
    return !focusInOtherTextField();
}

bool TillSearch::handleKey(QKeyEvent& event) {
    const int key = event.key();
    if (isEnter(key)) {
        const QString trimmed = text_.trimmed();
        // Text in the box wins over payment. An Enter on an empty box soon after a scan is
        // swallowed, since the scan has just cleared the box and the key would otherwise open
        // payment.
        if (!trimmed.isEmpty())
            onQuerySubmit(trimmed);
        else if (cartHasLines() && !TillScanKeyGuard::recentlyScanned(ctx_.clock()) && openPay_)
            openPay_();
        return true;
    }
    if (key == Qt::Key_F2 || key == Qt::Key_F3) {
        onSearchFieldTap();
        return true;
    }
    if (key == Qt::Key_Escape) {
        clearQuery();
        focusForScanner();
        return true;
    }
    return false;
}

bool TillSearch::captureWedgeKey(QKeyEvent* event) {
    if (!event || typing_) return false;
    const std::optional<QString> ch = wedgeChar(*event);
    if (!ch) return false;
    // Builds the code key by key: "8", "8", "5" leave "885" in text_. setText raises no
    // textEdited, so the query update has to be called here by hand.
    setText(text_ + *ch);
    TillScanKeyGuard::markWedge(ctx_.clock());
    onQueryChanged(text_);
    focusField();
    if (softKeyboard_) softKeyboard_(false);
    return true;
}

void TillSearch::pageClosed() {
    debounce_.cancel();
    // The key marks are static and outlive this object, so they would otherwise carry over to the
    // next till page.
    TillScanKeyGuard::clear();
}

}  // namespace korvanta
