/*
 * Lets a customer look up a product's price in one shop by scanned or typed barcode. Opening the
 * page first fetches the shop alone, and lookups stay closed until that succeeds and sets
 * state_.ready. Loading, lookup and scanning share state_, whose busy and scanning flags close the
 * controls, and refresh() copies it to the fixed widgets; only the product card is thrown away and
 * built anew. Work after a wait goes through a QPointer, since the page or the card may be gone by
 * then. The three routes open the same page and differ only in the inputs they fill.
 */
#include "app/features/share/price_check_page.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/core/routing/route_table.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_spinner.h"
#include "app/core/ui/pos_theme.h"
#include "app/features/common/scan/barcode_scan_sheet.h"
#include "app/features/share/public_page_parts.h"
#include "app/services/media/product_image_loader.h"
#include "app/services/price_check/price_check_cells.h"
#include "platform/async/async.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

constexpr QRgb kGrey = 0xFF8A94A6;
constexpr auto kScannerGlyph = static_cast<MaterialIcon>(0xF206);  // qr_code_scanner
constexpr auto kCartGlyph = static_cast<MaterialIcon>(0xE8CC);     // shopping_cart
constexpr int kCartSize = 72;
// Serves both as the width asked of the image loader and as the upper bound when the picture is
// fitted to its label.
constexpr int kPictureWidth = PriceCheckPage::kMaxWidth - 80;

PosButton* filledButton(const QString& text, const char* name) {
    auto* b = new PosButton(PosButtonKind::filled, text);
    b->setObjectName(QLatin1String(name));
    b->setMinimumHeight(PosTheme::kControlHeight);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return b;
}

// The style rule names this one frame because QLabel is itself a QFrame: a bare QFrame rule would
// also give the labels inside the card a background and round corners.
QFrame* card(const char* name) {
    auto* frame = new QFrame;
    frame->setObjectName(QLatin1String(name));
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: white; border-radius: %2px; }")
                             .arg(QLatin1String(name))
                             .arg(PosTheme::kCardRadius));
    return frame;
}

// A member's text, a number's shortest form, else empty text.
QString textOf(const Json& map, const char* key) {
    const auto it = map.find(key);
    if (it == map.end()) return {};
    if (it->is_string()) return platform::qstr(it->get<std::string>());
    // dump() writes a number as text, so a barcode sent as the number 885 shows as 885. True,
    // false, null, lists and objects fall through to empty text.
    if (it->is_number()) return platform::qstr(it->dump());
    return {};
}

// A missing member, a number sent as text and a value that is not finite all give no value, which
// the card treats as a price not given.
std::optional<double> numberOf(const Json& map, const char* key) {
    const auto it = map.find(key);
    if (it == map.end() || !it->is_number()) return std::nullopt;
    const double value = it->get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

// Shows up to two decimals and drops trailing zeros. 1234.5 becomes 123450 hundredths, then the
// digits 1234 and 50 cents, and reads ฿1,234.5; 12 reads ฿12 and -0.5 reads ฿-0.5. A value that is
// not finite gives empty text.
QString priceCheckPriceText(double value) {
    if (!std::isfinite(value)) return {};
    // Hundredths, halves away from zero.
    const long long hundredths = std::llround(value * 100);
    const bool negative = hundredths < 0;
    // The sign is removed in unsigned arithmetic, where even the lowest long long has a magnitude;
    // negating it as a signed value would overflow.
    const unsigned long long magnitude = negative
                                             ? 0ULL - static_cast<unsigned long long>(hundredths)
                                             : static_cast<unsigned long long>(hundredths);
    const QString digits = QString::number(magnitude / 100);
    QString whole;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A comma goes in where the count of digits still to come is a multiple of three: in
        // 1234567 before index 1, with six left, and index 4, with three left. The test on i keeps
        // 123 from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) whole += u',';
        whole += digits[i];
    }
    const unsigned long long cents = magnitude % 100;
    QString fraction;
    // Cents of 5 need both places and are padded to .05, cents of 50 shorten to .5, and cents of 0
    // add nothing.
    if (cents % 10 != 0)
        fraction = QStringLiteral(".%1").arg(cents, 2, 10, QLatin1Char('0'));
    else if (cents != 0)
        fraction = QStringLiteral(".%1").arg(cents / 10);
    return QStringLiteral("฿") + (negative ? QStringLiteral("-") : QString()) + whole + fraction;
}

bool isPriceCheckBarcode(const QString& code) {
    // The pattern is anchored, so the whole text must fit: 1 to 64 ASCII letters, digits, dots,
    // underscores or hyphens. Empty text, inner blanks and Thai digits are refused. Being static,
    // it is built only once.
    static const QRegularExpression rule(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-Za-z._-]{1,64}")));
    return rule.match(code).hasMatch();
}

// ---- EmbeddedPriceImage --------------------------------------------------

EmbeddedPriceImage::EmbeddedPriceImage(platform::EngineContext& ctx, QString reference,
                                       QWidget* parent)
    : QLabel(parent) {
    setObjectName(QStringLiteral("customer_product_image"));
    // The fixed height keeps the card from jumping when the picture arrives, and the ignored width
    // keeps a wide pixmap from pushing the card wider.
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setAlignment(Qt::AlignCenter);
    // A refused reference shows the cart at once and starts no load, so the label is already
    // settled when the constructor returns.
    if (ProductImageLoader::sourceOf(reference) == ProductImageLoader::Source::refused) {
        showCart();
        return;
    }
    platform::detach(loadFor(QPointer(this), &ctx, std::move(reference)),
                     QStringLiteral("price check picture"));
}

// Marks the label as settled without a picture: settled_ says that loading is over, picture_ says
// which of the two outcomes it was.
void EmbeddedPriceImage::showCart() {
    setPixmap(materialIconImage(kCartGlyph, PosTheme::color(PosColors::crimson), kCartSize)
                  .pixmap(kCartSize, kCartSize));
    picture_ = false;
    settled_ = true;
}

QCoro::Task<void> EmbeddedPriceImage::loadFor(QPointer<EmbeddedPriceImage> self,
                                              platform::EngineContext* ctx, QString reference) {
    // The loader never throws; a null image is a picture that cannot be shown.
    const QImage image =
        co_await productImageLoaderOf(*ctx).load(reference, QSize(kPictureWidth, kHeight));
    // The label dies with its card, so a new lookup during the load ends here and the late picture
    // is dropped.
    if (!self) co_return;
    if (image.isNull()) {
        self->showCart();
        co_return;
    }
    // Uses the width the label has at this moment, capped at kPictureWidth; a width of zero falls
    // back to the cap so that the scaling has a usable size.
    const int width = self->width() > 0 ? std::min(self->width(), kPictureWidth) : kPictureWidth;
    // The scaling keeps the proportions and works both ways: a picture smaller than this box is
    // enlarged until it meets one of its sides.
    self->setPixmap(QPixmap::fromImage(
        image.scaled(QSize(width, kHeight), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    self->picture_ = true;
    self->settled_ = true;
}

// ---- PriceCheckPage ------------------------------------------------------

PriceCheckPage::PriceCheckPage(platform::EngineContext& ctx, PriceCheckPageInputs inputs,
                               Scanner scanner, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      inputs_(std::move(inputs)),
      scanner_(scanner ? std::move(scanner) : Scanner(&openBarcodeScanner)) {
    // By now scanner_ can be called: an empty scanner argument has been replaced by
    // openBarcodeScanner, so scanFor needs no test of its own.
    setObjectName(QStringLiteral("PriceCheckPage"));

    PosChromeAppBarOptions bar;
    bar.centerTitle = true;
    bar.backgroundColor = PosTheme::color(PosColors::crimson);
    appBar_ = new PosChromeAppBar(state_.shopName, bar);
    appBar_->setObjectName(QStringLiteral("price_check_app_bar"));
    appBar_->backButton()->hide();
    appBar_->titleLabel()->setTextColor(PosTheme::color(PosColors::white));

    auto* column = new QWidget;
    column->setMaximumWidth(kMaxWidth);
    auto* col = new QVBoxLayout(column);
    col->setContentsMargins(16, 20, 16, 20);
    col->setSpacing(12);
    col->addWidget(publicPlainLabel(QStringLiteral("เช็กราคาสินค้าในร้าน"), "price_check_title",
                                    PosTheme::thai(PosTheme::color(PosColors::ink), 22, 800)));
    col->addWidget(publicPlainLabel(QStringLiteral("สแกนบาร์โค้ดบนสินค้า หรือกรอกเลขบาร์โค้ดด้านล่าง"),
                                    "price_check_hint",
                                    PosTheme::thai(PosTheme::color(PosColors::slate), 14)));

    scan_ = filledButton(QStringLiteral("สแกนบาร์โค้ดสินค้า"), "customer_price_scan");
    scan_->setMaterialIcon(kScannerGlyph, 20);
    scan_->setOnPressed([this] { platform::detach(scan(), QStringLiteral("price check scan")); });
    col->addWidget(scan_);

    barcode_ = new QLineEdit;
    barcode_->setObjectName(QStringLiteral("customer_price_barcode"));
    barcode_->setPlaceholderText(QStringLiteral("เลขบาร์โค้ด"));
    barcode_->setAccessibleName(QStringLiteral("เลขบาร์โค้ด"));
    barcode_->setMinimumHeight(PosTheme::kControlHeight);
    // Keeps a phone's keyboard from completing words or starting with a capital, either of which
    // would change the code being typed.
    barcode_->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    barcode_->addAction(
        materialIconImage(MaterialIcon::search, PosTheme::color(PosColors::slate), 20),
        QLineEdit::LeadingPosition);
    // Return and the button below run the same lookup(), whose first test drops a request while
    // another is running.
    connect(barcode_, &QLineEdit::returnPressed, this,
            [this] { platform::detach(lookup(), QStringLiteral("price check lookup")); });
    col->addWidget(barcode_);

    check_ = filledButton(QStringLiteral("เช็กราคา"), "price_check_lookup");
    check_->setOnPressed(
        [this] { platform::detach(lookup(), QStringLiteral("price check lookup")); });
    col->addWidget(check_);

    spinner_ = new PosSpinner(PosTheme::color(PosColors::crimson), 28);
    spinner_->setObjectName(QStringLiteral("price_check_spinner"));
    col->addWidget(spinner_, 0, Qt::AlignHCenter);

    error_ = publicPlainLabel(QString(), "price_check_error",
                              PosTheme::thai(PosTheme::color(PosColors::crimson), 14, 700));
    col->addWidget(error_);
    // Repeats only the opening load; refresh() offers it while the shop has not been loaded.
    retry_ = new PosButton(PosButtonKind::text, QStringLiteral("ลองใหม่"));
    retry_->setObjectName(QStringLiteral("price_check_retry"));
    retry_->setOnPressed([this] { platform::detach(load(), QStringLiteral("price check load")); });
    col->addWidget(retry_, 0, Qt::AlignHCenter);

    // Built once and shown or hidden by refresh(), as its text does not depend on the barcode.
    QFrame* notFound = card("price_check_not_found");
    auto* nf = new QVBoxLayout(notFound);
    nf->setContentsMargins(16, 16, 16, 16);
    nf->addWidget(publicPlainLabel(QStringLiteral("ไม่พบสินค้าบาร์โค้ดนี้ในร้าน"),
                                   "price_check_not_found_title",
                                   PosTheme::thai(PosTheme::color(PosColors::ink), 16, 700)));
    nf->addWidget(publicPlainLabel(QStringLiteral("กรุณาสอบถามพนักงาน"), "price_check_not_found_hint",
                                   PosTheme::thai(PosTheme::color(PosColors::slate), 14)));
    notFound_ = notFound;
    col->addWidget(notFound_);

    // A lasting, empty place for the card. Replacing the card inside it keeps its position in the
    // column without any index into the outer layout.
    productHost_ = new QWidget;
    auto* host = new QVBoxLayout(productHost_);
    host->setContentsMargins(0, 0, 0, 0);
    col->addWidget(productHost_);

    col->addSpacing(8);
    col->addWidget(publicPlainLabel(QStringLiteral("ราคาขายปลีกต่อหน่วยตามข้อมูลที่ร้านซิงค์ล่าสุด\n"
                                                   "โปรโมชั่นและส่วนลดเพิ่มเติมเป็นไปตามเงื่อนไขของร้าน"),
                                    "price_check_foot",
                                    PosTheme::thai(PosTheme::color(kGrey), 12)));
    col->addStretch(1);

    QScrollArea* scroll = publicCentredScroll(column);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(appBar_);
    outer->addWidget(scroll, 1);

    // Must come after all widgets exist, as refresh() uses each of them. load() then runs at once
    // up to its first wait, setting busy and refreshing again, so the page opens with the spinner
    // on.
    refresh();
    platform::detach(load(), QStringLiteral("price check load"));
}

PriceCheckPage::~PriceCheckPage() = default;

void PriceCheckPage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), PosTheme::color(PosColors::page));
}

void PriceCheckPage::refresh() {
    appBar_->titleLabel()->setText(state_.shopName);
    // Lookups need a loaded shop and no running request. An open scanner closes only the scan
    // button, so the barcode field can still be used meanwhile.
    const bool open = state_.ready && !state_.busy;
    scan_->setEnabled(open && !state_.scanning);
    barcode_->setEnabled(open);
    check_->setEnabled(open);
    spinner_->setVisible(state_.busy);
    error_->setText(state_.error.value_or(QString()));
    error_->setVisible(state_.error.has_value());
    // Only a failed opening load leaves an error without ready. Once the shop is loaded an error
    // belongs to a lookup, which the customer repeats with the check button.
    retry_->setVisible(state_.error.has_value() && !state_.ready);
    retry_->setEnabled(!state_.busy);
    // searched tells an answer without a product from a lookup not yet made or failed; without it
    // the card would also appear on a freshly opened page.
    notFound_->setVisible(state_.searched && !state_.product);
    productHost_->setVisible(state_.product != nullptr);
}

void PriceCheckPage::rebuildProductCard() {
    // Losing its parent also takes the old card out of the host's layout, so the old and the new
    // card do not stand there together while the deferred deletion is pending.
    if (productCard_) {
        // Out of the page at once; a picture still loading sees it gone.
        productCard_->hide();
        productCard_->setParent(nullptr);
        productCard_->deleteLater();
        productCard_ = nullptr;
    }
    // With no product the host simply stays empty; lookupFor relies on this to clear the last card
    // before it asks for the next.
    if (!state_.product) return;
    // The reference stays valid because nothing here waits, so state_.product cannot be replaced
    // before the card is finished.
    const Json& p = *state_.product;
    QFrame* frame = card("customer_product_card");
    auto* v = new QVBoxLayout(frame);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(6);
    const QString image = textOf(p, "imageUrl");
    if (!image.isEmpty()) v->addWidget(new EmbeddedPriceImage(ctx_, image));
    v->addWidget(publicPlainLabel(textOf(p, "name"), "customer_product_name",
                                  PosTheme::thai(PosTheme::color(PosColors::ink), 20, 700)));
    v->addWidget(publicPlainLabel(QStringLiteral("บาร์โค้ด ") + textOf(p, "barcode"),
                                  "customer_product_barcode",
                                  PosTheme::thai(PosTheme::color(PosColors::slate), 14)));
    // A list price changes the card in two places: it is struck through above the price, and the
    // promotion label is added at the end.
    const std::optional<double> listPrice = numberOf(p, "listPrice");
    if (listPrice) {
        QLabel* list =
            publicPlainLabel(priceCheckPriceText(*listPrice), "customer_product_list_price",
                             PosTheme::thai(PosTheme::color(kGrey), 16));
        QFont f = list->font();
        f.setStrikeOut(true);
        list->setFont(f);
        v->addWidget(list);
    }
    const auto open = p.find("openPrice");
    // Only a real JSON true counts. The text "true" or the number 1 leaves this false, and the
    // price is then shown if there is one.
    const bool openPrice = open != p.end() && open->is_boolean() && open->get<bool>();
    const std::optional<double> price = numberOf(p, "price");
    // A price the answer does not give is asked at the shop too.
    const QString priceText =
        openPrice || !price ? QStringLiteral("สอบถามราคาที่ร้าน") : priceCheckPriceText(*price);
    v->addWidget(publicPlainLabel(priceText, "customer_product_price",
                                  PosTheme::thai(PosTheme::color(PosColors::crimson), 28, 800)));
    const QString unit = textOf(p, "unit");
    if (!openPrice && !unit.isEmpty())
        v->addWidget(publicPlainLabel(QStringLiteral("ต่อ ") + unit, "customer_product_unit",
                                      PosTheme::thai(PosTheme::color(PosColors::slate), 14)));
    if (listPrice)
        v->addWidget(
            publicPlainLabel(QStringLiteral("ราคาโปรโมชั่น"), "customer_product_promo",
                             PosTheme::thai(PosTheme::color(PosColors::crimson), 14, 700)));
    productCard_ = frame;
    productHost_->layout()->addWidget(frame);
}

QCoro::Task<Json> PriceCheckPage::fetch(std::optional<QString> barcode) {
    // The API object is used through the whole wait by plain pointer, so the provider must keep it
    // alive until the request ends.
    PriceCheckApi& api = ctx_.providers().read(priceCheckApiProvider);
    PriceCheckApi::FetchOptions options;
    options.barcode = std::move(barcode);
    options.publicStoreId = inputs_.publicStoreId;
    options.shortCode = inputs_.shortCode;
    // The lambda captures nothing and takes its inputs as parameters, because a coroutine copies
    // parameters into its own frame while captures would die with the temporary lambda. The
    // request can therefore finish even if the page is deleted meanwhile.
    return [](PriceCheckApi* api, QString storeId, QString token,
              PriceCheckApi::FetchOptions options) -> QCoro::Task<Json> {
        Json answer = co_await api->fetch(std::move(storeId), std::move(token), std::move(options));
        // An answer without a shop name that is more than blanks counts as a failure. Both callers
        // depend on this check, since shopNameOf reads the member without testing it.
        const auto name = answer.find("shopName");
        if (name == answer.end() || !name->is_string() ||
            platform::qstr(name->get<std::string>()).trimmed().isEmpty())
            throw PriceCheckError(PriceCheckApi::retryMessage());
        co_return answer;
    }(&api, inputs_.storeId, inputs_.token, std::move(options));
}

namespace {

// A PriceCheckError brings a message to show; every other exception is reported as a connection
// problem. The pointer must hold an exception, and the callers ensure this by calling only when no
// answer was stored.
QString failureMessage(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const PriceCheckError& e) {
        return e.message();
    } catch (...) {
    }
    return PriceCheckApi::connectionMessage();
}

// To be used only on an answer that came through fetch(): at() and get() throw when the name is
// missing or is not text.
QString shopNameOf(const Json& answer) {
    return platform::qstr(answer.at("shopName").get<std::string>()).trimmed();
}

}  // namespace

QCoro::Task<void> PriceCheckPage::load() { return loadFor(QPointer(this)); }

QCoro::Task<void> PriceCheckPage::loadFor(QPointer<PriceCheckPage> self) {
    // There is no busy test here: the constructor starts the first load, and the retry button is
    // disabled while one is running.
    self->state_.busy = true;
    self->state_.error.reset();
    self->refresh();
    std::optional<Json> answer;
    std::exception_ptr failure;
    try {
        // Without a barcode the request serves to learn the shop's name and to open the controls;
        // a product in the answer would not be looked at.
        answer = co_await self->fetch(std::nullopt);
    } catch (...) {
        failure = std::current_exception();
        platform::debugLog(QStringLiteral("price check shop load failed: ") +
                           platform::errorTypeName(failure));
    }
    if (!self) co_return;
    // Exactly one of answer and failure is set here, since the try either stores the answer or
    // reaches the catch.
    if (answer) {
        self->state_.shopName = shopNameOf(*answer);
        self->state_.ready = true;
    } else {
        self->state_.error = failureMessage(failure);
    }
    self->state_.busy = false;
    self->refresh();
}

QCoro::Task<void> PriceCheckPage::lookup(std::optional<QString> code) {
    return lookupFor(QPointer(this), std::move(code));
}

QCoro::Task<void> PriceCheckPage::lookupFor(QPointer<PriceCheckPage> self,
                                            std::optional<QString> code) {
    // Drops the request without a message when the shop is not loaded or another request runs; a
    // scanned code is dropped in the same way.
    if (!self->state_.ready || self->state_.busy) co_return;
    // A code handed in by the scanner wins over the field; a call without one reads what was
    // typed.
    const QString barcode = code.value_or(self->barcode_->text()).trimmed();
    if (!isPriceCheckBarcode(barcode)) {
        // A refused code sends nothing and leaves the last product on the page, as its state is
        // cleared only further down.
        self->state_.error = QStringLiteral("กรุณาสแกนหรือกรอกบาร์โค้ดสินค้า");
        self->refresh();
        co_return;
    }
    // Puts a scanned code, or the typed one without its outer blanks, into the field, so that it
    // shows exactly what is being asked.
    self->barcode_->setText(barcode);
    self->barcode_->clearFocus();
    self->state_.busy = true;
    // The old result goes before the wait, card included, so an earlier product's price cannot be
    // taken for the answer to the new barcode.
    self->state_.searched = false;
    self->state_.error.reset();
    self->state_.product.reset();
    self->rebuildProductCard();
    self->refresh();
    std::optional<Json> answer;
    std::exception_ptr failure;
    try {
        answer = co_await self->fetch(barcode);
    } catch (...) {
        failure = std::current_exception();
        platform::debugLog(QStringLiteral("price check lookup failed: ") +
                           platform::errorTypeName(failure));
    }
    if (!self) co_return;
    if (answer) {
        self->state_.shopName = shopNameOf(*answer);
        // A missing product, null or anything else that is not an object means not found. With
        // searched set and product empty, refresh() then shows the not-found card.
        const auto product = answer->find("product");
        if (product != answer->end() && product->is_object())
            self->state_.product = std::make_shared<const Json>(*product);
        self->state_.searched = true;
        self->rebuildProductCard();
    } else {
        self->state_.error = failureMessage(failure);
    }
    // Cleared after either outcome and before the last refresh(), so the result and the reopened
    // controls appear together.
    self->state_.busy = false;
    self->refresh();
}

QCoro::Task<void> PriceCheckPage::scan() { return scanFor(QPointer(this)); }

QCoro::Task<void> PriceCheckPage::scanFor(QPointer<PriceCheckPage> self) {
    // Keeps a second scanner from opening over the first. ready is not tested here, because
    // refresh() disables the button without it and lookupFor tests it again.
    if (self->state_.busy || self->state_.scanning) co_return;
    self->state_.scanning = true;
    self->refresh();
    std::optional<QString> code;
    try {
        code = co_await self->scanner_(self.data());
    } catch (...) {
        platform::debugLog(QStringLiteral("price check scanner failed: ") +
                           platform::errorTypeName(std::current_exception()));
    }
    if (!self) co_return;
    // A scanner that gave no code or threw changes nothing on the page. A code that is no valid
    // barcode gets its message from lookupFor.
    if (code) co_await lookupFor(self, code);
    // Tested a second time because the lookup has waited too. scanning stays set through that
    // lookup, so the scan button opens again only when both are over.
    if (!self) co_return;
    self->state_.scanning = false;
    self->refresh();
}

void registerPriceCheckPages(platform::EngineContext& ctx, PriceCheckPage::Scanner scanner) {
    using Inputs = std::function<PriceCheckPageInputs(const platform::RouterState&)>;
    // Each entry turns one path into page inputs and leaves the other fields at their defaults:
    // /p/ABC sets only shortCode to ABC, while /price-check/ takes the store id from the path and
    // the token from the query value key.
    const std::pair<const char*, Inputs> routes[] = {
        {"/p/:shortCode",
         [](const platform::RouterState& s) {
             PriceCheckPageInputs in;
             in.shortCode = s.pathParameter(QStringLiteral("shortCode"));
             return in;
         }},
        {"/price-check/:storeId",
         [](const platform::RouterState& s) {
             PriceCheckPageInputs in;
             in.storeId = s.pathParameter(QStringLiteral("storeId"));
             in.token = s.queryParameter(QStringLiteral("key"));
             return in;
         }},
        {"/:storePhone",
         [](const platform::RouterState& s) {
             PriceCheckPageInputs in;
             in.publicStoreId = s.pathParameter(QStringLiteral("storePhone"));
             return in;
         }},
    };
    for (const auto& route : routes) {
        // Copied because the callback outlives the local array, which ends with this call.
        const Inputs inputs = route.second;
        registerRoutePage(ctx, QLatin1String(route.first),
                          [inputs, scanner](platform::EngineContext& engine,
                                            const platform::RouterState& state) -> QWidget* {
                              // The inputs are read from the route state each time the page opens.
                              // The new page has no parent, so the caller has to take it over.
                              return new PriceCheckPage(engine, inputs(state), scanner);
                          });
    }
}

}  // namespace korvanta
