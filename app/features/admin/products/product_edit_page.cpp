/*
 * Builds the product editor, keeps what is typed in form_, and carries out saving, deleting and
 * undoing a delete. Widget handlers write each edit into form_, and the refresh methods bring
 * dependent widgets back in line with it. Saving and deleting run as detached coroutines that hold
 * the page weakly: they write to the shop's patch store first and change the in-memory catalog
 * only after that succeeds and the same store is still signed in. busy_ and photoBusy_ together
 * keep these steps from overlapping. A finished save or delete closes the route with true, which
 * showProductEditPage returns to its caller.
 */
#include "app/features/admin/products/product_edit_page.h"

#include <QAbstractButton>
#include <QDate>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core/providers/app_cells.h"
#include "app/core/seams/product_edit_page.h"
#include "app/core/seams/till_cart.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_busy_button.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_form_page.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_number_validator.h"
#include "app/core/ui/pos_openers.h"
#include "app/core/ui/pos_period_dialogs.h"
#include "app/core/ui/pos_switch.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_wrap_layout.h"
#include "app/features/admin/products/product_barcode_tools.h"
#include "app/features/admin/products/product_edit_kit.h"
#include "app/features/admin/products/product_photo_card.h"
#include "app/features/common/shelf_cells.h"
#include "app/services/catalog/catalog_index.h"
#include "app/services/catalog/catalog_state.h"
#include "app/services/catalog/central_image_sync.h"
#include "app/services/catalog/shop_product_patch_store.h"
#include "app/services/catalog/stock_ledger_cells.h"
#include "app/services/notifications/inventory_alerts.h"
#include "app/services/notifications/shop_notification_log.h"
#include "app/services/sound/sound_cells.h"
#include "app/services/staff/staff_cells.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/ids/ids.h"
#include "platform/log/log.h"
#include "platform/router/route.h"
#include "platform/state/engine_context.h"

namespace korvanta {

namespace {

constexpr MaterialIcon kClearIcon = MaterialIcon(0xE14C);

const QColor kDangerRed(0xB9, 0x1C, 0x1C);

QLineEdit* textField(const char* name, const QString& placeholder, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setPlaceholderText(placeholder);
    edit->setMinimumHeight(PosTheme::kControlHeight);
    return edit;
}

// The style rule names the panel's own object name, so the white background and round corners do
// not spread to other QFrames inside it, such as labels.
QFrame* whitePanel(const char* name, QWidget* parent) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setStyleSheet(QStringLiteral("QFrame#%1 { background: #FFFFFF; border-radius: %2px; }")
                             .arg(QString::fromLatin1(name))
                             .arg(PosTheme::kCardRadius));
    return panel;
}

// Tells whether a store captured before a wait is still the current one. Being signed out counts
// as a different store.
bool sameStore(platform::ProviderContainer& cells, const QString& storeId) {
    const SessionPtr session = cells.read(sessionProvider);
    return session && session->storeId == storeId;
}

// The platform's own errors carry a QString message. For other exceptions what() is read as text
// in the local 8-bit encoding.
QString errorMessage(const std::exception& e) {
    if (const auto* mine = dynamic_cast<const platform::Error*>(&e)) return mine->message();
    return QString::fromLocal8Bit(e.what());
}

// The index keys every barcode with and without its leading zeros, so its
// owner of the entered code answers at once; only when that owner is the
// edited product itself can another one share the code, and the catalog is
// walked.
bool barcodeTakenInIndex(const CatalogIndex& catalog, const QString& ownId,
                         const QString& barcode) {
    // No owner means the code is free, and an owner with another id means it is taken. An empty
    // ownId stands for a new product, for which an owner of any id is a clash.
    const std::optional<Product> owner = catalog.byBarcode(barcode.trimmed());
    if (!owner) return false;
    if (ownId.isEmpty() || owner->id != ownId) return true;
    return barcodeTaken(catalog.products(), ownId, barcode);
}

void showNotice(QWidget* anchor, PosSnackBar bar) {
    if (PosNoticeMessenger* messenger = PosNotice::maybeOf(anchor)) messenger->showSnackBar(bar);
}

// Called once the product is already saved, so an error thrown while starting the check is logged
// and must not make the save look failed.
void startLowStockCheck(platform::ProviderContainer& cells, const Product& product) {
    try {
        platform::detach(checkAndLogLowStock(cells, {product.id}, product.storeId),
                         QStringLiteral("product editor low stock check"));
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("product editor low stock check failed: ") +
                           platform::errorTypeName(e));
    }
}

// The sound is a side effect of a finished save: an error while starting it is logged and the
// remaining steps of runSave still run.
void playSaved(platform::ProviderContainer& cells) {
    try {
        platform::detach(cells.read(posSoundServiceProvider).play(PosSoundEvent::saveOk),
                         QStringLiteral("product editor sound"));
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("product editor sound failed: ") +
                           platform::errorTypeName(e));
    }
}

}  // namespace

// ---- construction ---------------------------------------------------------------------

ProductEditPage::ProductEditPage(platform::EngineContext& ctx, std::optional<Product> product,
                                 QWidget* parent)
    : QWidget(parent), ctx_(ctx), product_(std::move(product)) {
    setObjectName(QStringLiteral("product_edit_page"));
    platform::ProviderContainer& cells = ctx_.providers();
    // The stock shown comes from the ledger and not from the product record the page was given. A
    // new product has no ledger entry to ask for and starts from 0.
    const double ledgerStock = product_ ? cells.read(stockLedgerProvider).of(product_->id) : 0.0;
    // The form must be filled before buildFields runs, because each widget there takes its first
    // value from it.
    form_ = ProductEditForm::initial(product_, ledgerStock);
    // Kept as text to tell later whether the user changed the stock field. runSave compares the
    // field against this and not against the ledger, which may have moved since.
    openingStock_ = form_.stock;

    body_ = new QWidget;
    body_->setObjectName(QStringLiteral("product_edit_body"));
    auto* row = new QHBoxLayout(body_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    photoColumn_ = new QWidget(body_);
    auto* photoLayout = new QVBoxLayout(photoColumn_);
    photoLayout->setContentsMargins(0, 0, 0, 0);
    photoCard_ = new PhotoCard(ctx_, PhotoCardActions{
                                         [this] { pickPhoto(ProductImageSource::camera); },
                                         [this] { pickPhoto(ProductImageSource::gallery); },
                                         [this] { cropPhoto(); },
                                         [this] { removePhoto(); },
                                     });
    photoLayout->addWidget(photoCard_);
    photoLayout->addStretch(1);
    // The photo column and the fields share the width 4 to 6. In a body 1016 wide, the 16 of
    // spacing leaves 1000, so about 400 goes to the photo and 600 to the fields, as far as their
    // minimum sizes allow.
    row->addWidget(photoColumn_, 4);

    scroll_ = new QScrollArea(body_);
    scroll_->setObjectName(QStringLiteral("product_edit_scroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* column = new QWidget;
    scrollColumn_ = new QVBoxLayout(column);
    scrollColumn_->setContentsMargins(0, 0, 0, 0);
    scrollColumn_->setSpacing(16);
    // This creates most of the field widgets the class points to. The refresh calls at the end of
    // the constructor use them without null checks, so it has to come first.
    fieldsPanel_ = buildFields(column);
    scrollColumn_->addWidget(fieldsPanel_);
    scrollColumn_->addStretch(1);
    scroll_->setWidget(column);
    // The card's white shows through.
    scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll_->viewport()->setAutoFillBackground(false);
    column->setAutoFillBackground(false);
    row->addWidget(scroll_, 6);

    // The button is created even when deleting is not allowed, because refreshBusy uses it without
    // asking.
    delete_ = new PosButton(PosButtonKind::outlined, QStringLiteral("ลบสินค้า"));
    delete_->setObjectName(QStringLiteral("product_delete"));
    delete_->setForegroundColor(kDangerRed);
    delete_->setFixedHeight(kSaveHeight);
    delete_->setOnPressed([this] { deleteProduct(); });
    if (!canDelete()) delete_->hide();

    saveButton_ =
        new PosBusyButton(QStringLiteral("บันทึก"), QStringLiteral("product_save"), kSaveHeight, 24);
    saveButton_->button()->setOnPressed([this] { save(); });
    QWidget* saveHolder = saveButton_;
    saveHolder->setMinimumWidth(160);

    auto* title = new QLabel(product_ ? QStringLiteral("แก้ไขสินค้า") : QStringLiteral("เพิ่มสินค้า"));
    QList<QWidget*> actions;
    if (canDelete()) actions.append(delete_);
    actions.append(saveHolder);
    auto* editor = new PosEditorPage(title, body_, actions, false, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(editor);
    // A button that was not put among the actions is in no layout, so the page takes it as a child
    // and destroys it with itself. setParent also leaves it hidden.
    if (!canDelete()) delete_->setParent(this);

    // Follows later changes of the category list. The current list is set by hand right after, so
    // the suggestions do not have to wait for a change.
    cells.watch(systemCategoriesProvider, this, [this] {
        category_->setCategories(ctx_.providers().read(systemCategoriesProvider));
    });
    category_->setCategories(cells.read(systemCategoriesProvider));
    // Gives the page a definite first layout, the narrow one, before any resize arrives.
    // resizeEvent then switches it if there is room.
    arrange(false);
    refreshProfit();
    refreshTiers();
    refreshExpiry();
    refreshUnitChoices();
    refreshVat();
    refreshBusy();
    showPhoto();
}

ProductEditPage::~ProductEditPage() = default;

// Each field gets its starting value before its change handler is connected. That order matters: a
// handler fired during construction could reach a widget that does not exist yet, as refreshProfit
// would with profit_ while cost_ is being filled.
QWidget* ProductEditPage::buildFields(QWidget* parent) {
    QFrame* panel = whitePanel("product_fields_panel", parent);
    auto* v = new QVBoxLayout(panel);
    v->setContentsMargins(20, 20, 20, 20);
    v->setSpacing(14);

    barcode_ = textField("product_barcode", QStringLiteral("บาร์โค้ด"), panel);
    barcode_->setText(form_.barcode);
    // The form follows the field however the text got there, so scanned and generated codes set
    // with setText arrive here like typed ones.
    connect(barcode_, &QLineEdit::textChanged, this,
            [this](const QString& t) { form_.barcode = t; });
    v->addWidget(productFieldBlock(QStringLiteral("บาร์โค้ด"), {}, barcode_, panel));
    barcodeTools_ = new BarcodeTools(
        BarcodeToolActions{[this] { generateBarcode(); }, [this] { scanBarcode(); },
                           [this] { lookupProductInfo(); }},
        panel);
    v->addWidget(barcodeTools_);

    name_ = textField("product_name", QStringLiteral("ชื่อสินค้า"), panel);
    name_->setText(form_.name);
    connect(name_, &QLineEdit::textChanged, this, [this](const QString& t) { form_.name = t; });
    v->addWidget(productFieldBlock(QStringLiteral("ชื่อสินค้า"), {}, name_, panel));

    auto* amounts = new QHBoxLayout;
    amounts->setSpacing(12);
    cost_ = new ProductNumberField(kMoneyDecimals, QStringLiteral("product_cost"),
                                   QStringLiteral("ราคาต้นทุน"), panel);
    price_ = new ProductNumberField(kMoneyDecimals, QStringLiteral("product_price"),
                                    QStringLiteral("ราคาขาย"), panel);
    cost_->setText(form_.cost);
    price_->setText(form_.price);
    // Cost and price both feed the profit hint, so either edit recomputes it from the form, which
    // must be updated first.
    connect(cost_, &QLineEdit::textChanged, this, [this](const QString& t) {
        form_.cost = t;
        refreshProfit();
    });
    connect(price_, &QLineEdit::textChanged, this, [this](const QString& t) {
        form_.price = t;
        refreshProfit();
    });
    amounts->addWidget(productFieldBlock(QStringLiteral("ราคาต้นทุน"), {}, cost_, panel), 1);
    amounts->addWidget(productFieldBlock(QStringLiteral("ราคาขาย"), {}, price_, panel), 1);
    v->addLayout(amounts);

    profit_ = new ProfitHintView(panel);
    v->addWidget(profit_);

    stock_ = new ProductNumberField(kQuantityDecimals, QStringLiteral("product_stock"),
                                    QStringLiteral("สต็อก"), panel);
    stock_->setText(form_.stock);
    connect(stock_, &QLineEdit::textChanged, this, [this](const QString& t) { form_.stock = t; });
    v->addWidget(productFieldBlock(QStringLiteral("สต็อก"), {}, stock_, panel));

    v->addWidget(buildExpiryRow(panel));
    v->addWidget(buildUnitBlock(panel));

    category_ = new CategorySuggestField(panel);
    category_->edit()->setText(form_.category);
    category_->onTextChanged = [this](const QString& t) { form_.category = t; };
    v->addWidget(productFieldBlock(QStringLiteral("หมวดหมู่สินค้า"),
                                   QStringLiteral("พิมพ์ชื่อใหม่ได้ ถ้ายังไม่มีจะสร้างให้อัตโนมัติ"), category_,
                                   panel));

    source_ = textField("product_source", QStringLiteral("เช่น รับจากแม็คโคร / ตลาดไท"), panel);
    source_->setText(form_.source);
    connect(source_, &QLineEdit::textChanged, this, [this](const QString& t) { form_.source = t; });
    v->addWidget(productFieldBlock(QStringLiteral("ที่มาของสินค้า"), {}, source_, panel));

    const ProductSwitchRow wholesale =
        productSwitchRow(QStringLiteral("ราคาขายส่ง"), QStringLiteral("product_wholesale"), panel);
    wholesale_ = wholesale.toggle;
    wholesale_->setChecked(form_.wholesale);
    v->addWidget(wholesale.row);
    tiers_ = new WholesaleTiersCard(panel);
    tiers_->onAdd = [this] { addTier(); };
    // Tiers are removed by value, so entries equal to the one pressed go together. The card is
    // then redrawn from the form and never edits its own list here.
    tiers_->onRemove = [this](const WholesaleTier& tier) {
        form_.tiers.removeAll(tier);
        refreshTiers();
    };
    connect(tiers_->qtyField(), &QLineEdit::textChanged, this,
            [this](const QString& t) { form_.tierQty = t; });
    connect(tiers_->priceField(), &QLineEdit::textChanged, this,
            [this](const QString& t) { form_.tierPrice = t; });
    tiers_->setVisible(form_.wholesale);
    v->addWidget(tiers_);
    // Switching off only hides the card. The tiers and the half-typed entry stay in the form and
    // come back when it is switched on again.
    connect(wholesale_, &QCheckBox::toggled, this, [this](bool on) {
        form_.wholesale = on;
        tiers_->setVisible(on);
    });

    const ProductSwitchRow promotion =
        productSwitchRow(QStringLiteral("ราคาโปรโมชั่น"), QStringLiteral("product_promotion"), panel);
    promotion_ = promotion.toggle;
    promotion_->setChecked(form_.promotion);
    v->addWidget(promotion.row);
    promoPrice_ = new ProductNumberField(kMoneyDecimals, QStringLiteral("product_promo_price"),
                                         QStringLiteral("ราคาโปรโมชั่น"), panel);
    promoPrice_->setText(form_.promoPrice);
    promoPrice_->setVisible(form_.promotion);
    // The promotion price keeps its own value in the form while hidden, so turning the switch off
    // and on again does not lose what was typed.
    connect(promoPrice_, &QLineEdit::textChanged, this,
            [this](const QString& t) { form_.promoPrice = t; });
    v->addWidget(promoPrice_);
    connect(promotion_, &QCheckBox::toggled, this, [this](bool on) {
        form_.promotion = on;
        promoPrice_->setVisible(on);
    });

    // Pairs a label and an object name with the form member it switches, so a plain on/off option
    // needs one table row and no handler of its own.
    struct Flag {
        const char* title;
        const char* name;
        bool ProductEditForm::*field;
    };
    for (const Flag& f :
         {Flag{"สะสมแต้ม", "product_earn_points", &ProductEditForm::earnPoints},
          Flag{"นับสต็อก", "product_track_stock", &ProductEditForm::trackStock},
          Flag{"แจ้งเตือนสินค้าใกล้หมด", "product_low_stock_alert", &ProductEditForm::lowStockAlert},
          Flag{"กำหนดจำนวนสินค้าเอง", "product_custom_qty", &ProductEditForm::customQty},
          Flag{"กำหนดราคาขายเอง", "product_open_price", &ProductEditForm::openPrice},
          Flag{"แสดงบนหน้าแคชเชียร์", "product_show_on_cashier", &ProductEditForm::showOnCashier},
          Flag{"สินค้าฝากขาย", "product_consignment", &ProductEditForm::consignment}}) {
        const ProductSwitchRow r =
            productSwitchRow(QString::fromUtf8(f.title), QString::fromLatin1(f.name), panel);
        r.toggle->setChecked(form_.*(f.field));
        // The member pointer is copied out because f refers to the loop's temporary list. The
        // handler runs long after that list is gone and must not capture f.
        bool ProductEditForm::*field = f.field;
        connect(r.toggle, &QCheckBox::toggled, this, [this, field](bool on) { form_.*field = on; });
        v->addWidget(r.row);
    }

    vatNotice_ = new QFrame(panel);
    vatNotice_->setObjectName(QStringLiteral("product_vat_notice"));
    vatNotice_->setStyleSheet(
        QStringLiteral("QFrame#product_vat_notice { background: #FFF7E6; "
                       "border: 1px solid #F5C26B; border-radius: 12px; }"));
    auto* vatLayout = new QVBoxLayout(vatNotice_);
    vatLayout->setContentsMargins(12, 10, 12, 10);
    auto* vatText = new QLabel(
        QStringLiteral("ไฟล์ไม่ระบุ VAT · ยังไม่ได้กำหนดประเภทภาษี ไม่ใช่สินค้าที่ได้รับยกเว้น"), vatNotice_);
    vatText->setWordWrap(true);
    PosTextStyle::of(PosTheme::color(PosColors::ink), 13).applyTo(vatText);
    vatLayout->addWidget(vatText);
    auto* setVat =
        new PosButton(PosButtonKind::outlined, QStringLiteral("กำหนดให้มี VAT"), vatNotice_);
    setVat->setObjectName(QStringLiteral("product_set_vat"));
    // Clearing the exemption alone would look the same as an untouched product, so vatTouched is
    // set too. That flag hides this notice and is what runSave takes as a decision about VAT.
    setVat->setOnPressed([this] {
        form_.vatTouched = true;
        form_.vatExempt = false;
        vatExempt_->setChecked(false);
        refreshVat();
    });
    vatLayout->addWidget(setVat, 0, Qt::AlignLeft);
    v->addWidget(vatNotice_);

    const ProductSwitchRow exempt = productSwitchRow(QStringLiteral("ได้รับยกเว้นภาษีมูลค่าเพิ่ม"),
                                                     QStringLiteral("product_vat_exempt"), panel);
    vatExempt_ = exempt.toggle;
    vatExempt_->setChecked(form_.vatExempt);
    // clicked is used and not toggled because Qt does not emit it for setChecked. Setting the
    // switch in code therefore never counts as the user's choice through this handler.
    connect(vatExempt_, &QAbstractButton::clicked, this, [this](bool on) {
        form_.vatExempt = on;
        form_.vatTouched = true;
        refreshVat();
    });
    v->addWidget(exempt.row);
    return panel;
}

QWidget* ProductEditPage::buildExpiryRow(QWidget* parent) {
    auto* block = new QWidget(parent);
    auto* v = new QVBoxLayout(block);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    auto* caption = new QLabel(QStringLiteral("วันหมดอายุ"), block);
    PosTextStyle::of(PosTheme::color(PosColors::slate), 13, 600).applyTo(caption);
    v->addWidget(caption);
    auto* h = new QHBoxLayout;
    expiry_ = new QLabel(block);
    expiry_->setObjectName(QStringLiteral("product_expiry"));
    h->addWidget(expiry_, 1);
    auto* clear = new QToolButton(block);
    clear->setObjectName(QStringLiteral("product_expiry_clear"));
    clear->setToolTip(QStringLiteral("ล้างวันหมดอายุ"));
    clear->setAccessibleName(clear->toolTip());
    clear->setAutoRaise(true);
    clear->setIcon(materialIconImage(kClearIcon, PosTheme::color(PosColors::slate), 20));
    clear->setFixedSize(PosTheme::kMinTouch, PosTheme::kMinTouch);
    // Clearing drops the date from the form, and refreshExpiry then changes the label and hides
    // this button, as nothing is left to clear.
    connect(clear, &QToolButton::clicked, this, [this] {
        form_.expiresAt.reset();
        refreshExpiry();
    });
    expiryClear_ = clear;
    h->addWidget(clear);
    auto* pick = new PosButton(PosButtonKind::outlined, QStringLiteral("เลือกวัน"), block);
    pick->setObjectName(QStringLiteral("product_expiry_pick"));
    pick->setMaterialIcon(MaterialIcon::calendarToday);
    pick->setOnPressed([this] { pickExpiry(); });
    h->addWidget(pick);
    v->addLayout(h);
    return block;
}

QWidget* ProductEditPage::buildUnitBlock(QWidget* parent) {
    auto* block = new QWidget(parent);
    auto* v = new QVBoxLayout(block);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    unit_ = textField("product_unit", QStringLiteral("เช่น ชิ้น / แพ็ค / ขวด"), block);
    unit_->setText(form_.unit);
    v->addWidget(productFieldBlock(QStringLiteral("หน่วยสินค้า"),
                                   QStringLiteral("พิมพ์เองได้ หรือกดเลือกด้านล่าง"), unit_, block));
    auto* chips = new QWidget(block);
    auto* wrap = new PosWrapLayout(chips);
    // Chips are appended in the order of kUnitChoices, and refreshUnitChoices relies on it: chip i
    // stands for choice i. Sorting or skipping one here would highlight the wrong chip.
    for (const char* choice : kUnitChoices) {
        auto* chip = new PosChip(QString::fromUtf8(choice), std::nullopt, chips);
        chip->setObjectName(QStringLiteral("product_unit_choice"));
        // The chip only writes into the unit field. That field's handler updates the form and the
        // highlight, so typed and tapped units take the same path.
        connect(chip, &QAbstractButton::clicked, this,
                [this, choice] { unit_->setText(QString::fromUtf8(choice)); });
        wrap->addWidget(chip);
        unitChoices_.append(chip);
    }
    v->addWidget(chips);
    // Connected after the first text is set and the chips exist. The constructor's call of
    // refreshUnitChoices sets the first highlight.
    connect(unit_, &QLineEdit::textChanged, this, [this](const QString& t) {
        form_.unit = t;
        refreshUnitChoices();
    });
    return block;
}

// ---- layout and redraws ---------------------------------------------------------------

void ProductEditPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Uses the width of the new size, and exactly kTwoColumnWidth already gives two columns.
    // arrange returns at once when the mode is unchanged, so this is cheap during a drag.
    arrange(event->size().width() >= kTwoColumnWidth);
}

// There is a single photo card, which moves between its own column and the top of the scrolled
// fields. Its photo and lock state move with it because it is never rebuilt.
void ProductEditPage::arrange(bool twoColumns) {
    // arranged_ lets the constructor's first call through even if twoColumns_ already equals the
    // requested value. Otherwise the card could stay in the column where it was first added.
    if (arranged_ && twoColumns == twoColumns_) return;
    arranged_ = true;
    twoColumns_ = twoColumns;
    // Removed from both layouts without asking where it is, since Qt ignores a widget the layout
    // does not hold. Inserting it below also gives it the right parent.
    scrollColumn_->removeWidget(photoCard_);
    photoColumn_->layout()->removeWidget(photoCard_);
    if (twoColumns) {
        static_cast<QVBoxLayout*>(photoColumn_->layout())->insertWidget(0, photoCard_);
        photoColumn_->show();
    } else {
        scrollColumn_->insertWidget(0, photoCard_);
        photoColumn_->hide();
    }
    photoCard_->setWide(twoColumns);
}

void ProductEditPage::refreshProfit() { profit_->setHint(profitHint(form_.cost, form_.price)); }

// Redraws the tier list and writes the form's pending entry back to its two fields, as adding or
// committing a tier can change it.
void ProductEditPage::refreshTiers() {
    tiers_->setTiers(form_.tiers);
    // The field is written only when it differs from the form. A needless setText would move the
    // cursor to the end while someone is typing.
    if (tiers_->qtyField()->text() != form_.tierQty) tiers_->qtyField()->setText(form_.tierQty);
    if (tiers_->priceField()->text() != form_.tierPrice)
        tiers_->priceField()->setText(form_.tierPrice);
}

// Label text, weight and clear button all follow from whether the form has a date, so each change
// of expiresAt has to be followed by this call.
void ProductEditPage::refreshExpiry() {
    const bool set = form_.expiresAt.has_value();
    if (set) {
        const DateTime e = *form_.expiresAt;
        expiry_->setText(
            QLocale(QLocale::Thai, QLocale::Thailand)
                .toString(QDate(e.year(), e.month(), e.day()), QStringLiteral("d MMM yyyy")));
    } else {
        expiry_->setText(QStringLiteral("ไม่ระบุ"));
    }
    PosTextStyle::of(PosTheme::color(set ? PosColors::ink : PosColors::slate), 15, set ? 600 : 400)
        .applyTo(expiry_);
    expiryClear_->setVisible(set);
}

void ProductEditPage::refreshUnitChoices() {
    // The comparison is on trimmed text and must match in full, so " X " highlights the chip for
    // X, while a unit not among the choices leaves none selected.
    const QString unit = form_.unit.trimmed();
    for (qsizetype i = 0; i < unitChoices_.size(); ++i)
        static_cast<PosChip*>(unitChoices_.at(i))
            ->setSelected(unit == QString::fromUtf8(kUnitChoices[i]));
}

// The notice is for an existing product that is marked neither with VAT nor as exempt, and only
// until the user decides. A new product never shows it.
void ProductEditPage::refreshVat() {
    vatNotice_->setVisible(product_ && !product_->hasVat && !product_->vatExempt &&
                           !form_.vatTouched);
}

// Must follow each change of busy_ or photoBusy_. Both lock save, delete and the photo card, but
// only busy_ shows the save button as busy and disables the barcode tools.
void ProductEditPage::refreshBusy() {
    const bool locked = busy_ || photoBusy_;
    saveButton_->button()->setEnabled(!locked);
    delete_->setEnabled(!locked);
    saveButton_->setBusy(busy_);
    photoCard_->setLocked(locked);
    barcodeTools_->setBusy(busy_);
}

void ProductEditPage::notice(const QString& text) { showNotice(this, PosSnackBar{text}); }

void ProductEditPage::showPhoto() { photoCard_->setPhoto(form_.imageUrl, form_.photoBytes); }

// ---- tiers and expiry -----------------------------------------------------------------

void ProductEditPage::addTier() {
    // addTypedTier reports false when the typed entry cannot be added. The fields are then left
    // alone so the user can complete them.
    if (!addTypedTier(form_)) {
        notice(QStringLiteral("ใส่จำนวนชิ้นและราคาส่งให้ครบ"));
        return;
    }
    refreshTiers();
}

void ProductEditPage::pickExpiry() {
    platform::detach(runPickExpiry(QPointer<ProductEditPage>(this)),
                     QStringLiteral("product expiry picker"));
}

QCoro::Task<void> ProductEditPage::runPickExpiry(QPointer<ProductEditPage> self) {
    const QDate today = self->ctx_.clock().now().toLocal().toQDateTime().date();
    // The picker opens on the stored date if there is one, otherwise on today in local time.
    QDate initial = today;
    if (self->form_.expiresAt) {
        const DateTime e = *self->form_.expiresAt;
        initial = QDate(e.year(), e.month(), e.day());
    }
    // The range runs from 1 January of last year to 1 January ten years ahead. On 15 June 2025
    // that is 1 January 2024 to 1 January 2035, so goods already expired can be entered too.
    auto* dialog = new PosDatePickerDialog(initial, QDate(today.year() - 1, 1, 1),
                                           QDate(today.year() + 10, 1, 1));
    if (auto* help = dialog->findChild<QLabel*>(QStringLiteral("pos_picker_help")))
        help->setText(QStringLiteral("เลือกวันหมดอายุ"));
    if (auto* ok = dialog->findChild<QAbstractButton*>(QStringLiteral("pos_date_picker_confirm")))
        ok->setText(QStringLiteral("ตกลง"));
    const platform::RouteResult result = co_await openPicker(self, dialog);
    const std::optional<QDate> picked = platform::resultAs<QDate>(result);
    // Leaving the picker without a date keeps the stored one. Removing it is the job of the clear
    // button.
    if (!self || !picked) co_return;
    // Built as a local date from its parts, so the day that refreshExpiry reads back is the day
    // that was picked.
    self->form_.expiresAt = DateTime::local(picked->year(), picked->month(), picked->day());
    self->refreshExpiry();
}

// ---- save -----------------------------------------------------------------------------

void ProductEditPage::save() {
    platform::detach(runSave(QPointer<ProductEditPage>(this)), QStringLiteral("product save"));
}

QCoro::Task<void> ProductEditPage::runSave(QPointer<ProductEditPage> self) {
    // The locked button normally prevents this, but the check here holds for any caller. A running
    // photo step also blocks, since its picture is not in the form yet.
    if (!self || self->busy_ || self->photoBusy_) co_return;
    // Taken as a pointer before the wait, because the page is not to be used for reaching the
    // context once it may have closed.
    platform::EngineContext* ctx = &self->ctx_;
    platform::ProviderContainer& cells = ctx->providers();
    const SessionPtr session = cells.read(sessionProvider);
    if (!session) co_return;
    ProductEditForm& form = self->form_;
    // A copy, because the notification step after the wait compares the old product with the saved
    // one.
    const std::optional<Product> original = self->product_;
    if (form.name.trimmed().isEmpty()) {
        self->notice(QStringLiteral("ใส่ชื่อสินค้า"));
        co_return;
    }
    // Written as a negated comparison so that a NaN would be turned away as well as zero and
    // negative prices.
    if (!(parseNumberField(form.price) > 0)) {
        self->notice(QStringLiteral("ใส่ราคาขายให้มากกว่า 0"));
        co_return;
    }
    CatalogIndex& catalog = cells.read(catalogIndexProvider);
    // Checked before anything is locked or written, so a clash only shows the notice and leaves
    // the form ready to correct. A new product passes an empty id, so no owner can be mistaken for
    // itself.
    if (barcodeNeedsCheck(original, form.barcode) &&
        barcodeTakenInIndex(catalog, original ? original->id : QString(), form.barcode)) {
        self->notice(QStringLiteral("บาร์โค้ดนี้ใช้กับสินค้าอื่นแล้ว กรุณาเปลี่ยนเลข"));
        co_return;
    }
    // Set only after the checks that can still send the user back. From here to the wait there is
    // no early return, and the failure path clears it again.
    self->busy_ = true;
    self->refreshBusy();
    // A tier typed but not yet added is handled before the product is built from the form, so it
    // is not dropped just because the add button was not pressed.
    commitPendingTierIfAny(form);
    self->refreshTiers();

    const QString storeId = session->storeId;
    StockLedger& ledger = cells.read(stockLedgerProvider);
    // An untouched stock field keeps what sales moved while the page was open.
    const bool stockTyped = !original || form.stock.trimmed() != self->openingStock_.trimmed();
    // Ids, time, category and stock are gathered here and handed over, so productFromForm does not
    // have to look them up itself.
    ProductSaveInputs in;
    in.newId = platform::ids::product();
    in.storeId = storeId;
    // A category name that does not exist yet may give a new category in the result. It is only
    // held in the inputs for now and joins the shared list after the write succeeds.
    in.category = resolveCategory(form.category, cells.read(systemCategoriesProvider), storeId,
                                  [] { return platform::ids::category(); });
    // If the page opened at 10 and 3 were sold meanwhile, an untouched field gives the ledger's 7
    // and not the stale 10. A typed 12 gives 12. The ledger is read only for an existing product,
    // as a new one always counts as typed.
    in.stock = stockTyped ? parseNumberField(form.stock) : ledger.of(original->id);
    in.now = ctx->clock().now();
    const Product saved = productFromForm(form, original, in);
    // An adjustment needs an existing product, an edited field and a different number. Going from
    // "10" to "12" is one, while retyping 10 as "10.0" changes the text but not the amount.
    const bool stockAdjustment =
        original && stockTyped && saved.stock != parseNumberField(self->openingStock_);
    // For an old product whose VAT was not touched this is false, so the write is told that no VAT
    // choice was made. A new product always counts as configured.
    const bool vatConfigured = form.vatTouched || !original;

    try {
        co_await ShopProductPatchStore::upsertLocal(*ctx, storeId, saved, stockAdjustment,
                                                    vatConfigured);
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("product save failed: ") + platform::errorTypeName(e));
        if (!self) co_return;
        // The lock is lifted so the user can try again with the same form. Nothing in the shared
        // catalog has changed at this point.
        self->busy_ = false;
        self->refreshBusy();
        self->notice(QStringLiteral("บันทึกสินค้าไม่สำเร็จ: ") + errorMessage(e));
        co_return;
    }
    // After the wait the shared lists may belong to another store or be shutting down. The write
    // under the captured storeId stands, but the in-memory state must not receive this product.
    if (!self || ctx->isEnding() || !sameStore(cells, storeId)) co_return;

    if (in.category.created) {
        QList<Category> categories = cells.read(categoriesProvider);
        // Checked against the current list, since the same category may have been added during the
        // wait. The list is copied, extended and set back as a whole.
        if (categoryMissing(categories, *in.category.created)) {
            categories.append(*in.category.created);
            cells.set(categoriesProvider, categories);
        }
    }
    // The index changes only after the write succeeded, so a failed save never shows a product
    // that was not kept.
    catalog.upsert(saved);
    // Setting the ledger for an untouched field would undo sales made while the write was running,
    // so it is left alone then.
    if (stockTyped) cells.read(stockLedgerProvider).set(saved.id, saved.stock);
    touchCatalog(cells);
    // The cloud push and the central contribution run on their own. The page closes without
    // waiting for them, and the local save does not depend on their outcome.
    platform::detach(ShopProductPatchStore::pushToCloud(*ctx, storeId),
                     QStringLiteral("product save push"));
    platform::detach(contributeProductEditToCentral(CentralSyncCaller(*ctx), saved),
                     QStringLiteral("product save central contribution"));
    playSaved(cells);
    // A new product is always logged. An edited one is logged only if priceAdjustNotification
    // returns an entry for the old and new versions.
    if (!original) {
        logNewProductNotification(cells, saved);
    } else if (std::optional<ShopNotificationEntry> moved =
                   priceAdjustNotification(*original, saved)) {
        logShopNotification(cells, *moved);
    }
    startLowStockCheck(cells, saved);
    if (productIsNearExpiry(saved, in.now))
        platform::detach(scanAndLogNearExpiry(cells, saved.storeId),
                         QStringLiteral("product editor expiry scan"));

    self->notice(savedNoticeText(saved));
    // The true result is how the opener learns that something was saved. It comes last because the
    // page may go away once its route closes.
    if (platform::Route* route = platform::Route::of(self))
        route->close(platform::RouteResult(true));
}

// ---- delete ---------------------------------------------------------------------------

bool ProductEditPage::canDelete() const {
    // A new product cannot be deleted. An existing one must belong to the signed-in store, and the
    // user must be an admin or hold the products permission.
    if (!product_) return false;
    platform::ProviderContainer& cells = ctx_.providers();
    const SessionPtr session = cells.read(sessionProvider);
    if (!session || product_->storeId != session->storeId) return false;
    return session->isAdmin ||
           cells.read(staffPermissionsProvider).contains(StaffPermission::products);
}

void ProductEditPage::deleteProduct() {
    platform::detach(runDelete(QPointer<ProductEditPage>(this)), QStringLiteral("product delete"));
}

QCoro::Task<void> ProductEditPage::runDelete(QPointer<ProductEditPage> self) {
    // Rights are asked again here although the button is hidden without them, because session and
    // permissions can change while the page is open.
    if (!self || self->busy_ || self->photoBusy_ || !self->canDelete()) co_return;
    platform::EngineContext* ctx = &self->ctx_;
    platform::ProviderContainer& cells = ctx->providers();
    // The session can be used without a null check because canDelete has just required one and no
    // wait lies in between.
    const QString storeId = cells.read(sessionProvider)->storeId;
    // Copied so that the write, the index change and a later undo all work on the product as it
    // was when deletion began, even after the page is gone.
    const Product product = *self->product_;
    const QString text = QStringLiteral("ลบ “") + product.name +
                         QStringLiteral("” ออกจากรายการสินค้าและหน้าขายของร้านนี้\nประวัติบิลเดิมยังอยู่");
    // The text is captured by value, so the dialog's builder does not depend on this frame's
    // locals. The confirm button is found by object name and relabelled, as in the barcode
    // question.
    const platform::RouteResult answer = co_await showFormDialog(self, [text] {
        QDialog* dialog =
            posDeleteDialog(QStringLiteral("product"), QStringLiteral("ลบสินค้า?"), text);
        if (auto* yes =
                dialog->findChild<QAbstractButton*>(QStringLiteral("product_delete_confirm")))
            yes->setText(QStringLiteral("ลบสินค้า"));
        return dialog;
    });
    if (platform::resultAs<bool>(answer) != std::optional<bool>(true)) co_return;
    // The question may have stood open for a while, so the page, the engine, the store and the
    // user's rights are each checked again before anything is deleted.
    if (!self || ctx->isEnding() || !sameStore(cells, storeId) || !self->canDelete()) co_return;
    const CartState& cart = cells.notifier(tillCartProvider).state();
    // Looked up after the answer, so an item put in the cart while the dialog was open is seen.
    // The product has to leave the cart first, or a line would point to an archived product.
    if (std::any_of(cart.lines.begin(), cart.lines.end(),
                    [&](const CartLine& l) { return l.productId == product.id; })) {
        self->notice(QStringLiteral("สินค้านี้อยู่ในตะกร้า กรุณานำออกจากตะกร้าก่อนลบ"));
        co_return;
    }
    // Locked only once the user has agreed and the cart is clear, so the early exits above have
    // nothing to release.
    self->busy_ = true;
    self->refreshBusy();
    try {
        co_await ShopProductPatchStore::archive(*ctx, storeId, product);
    } catch (const std::exception& e) {
        platform::debugLog(QStringLiteral("product delete failed: ") + platform::errorTypeName(e));
        if (!self) co_return;
        self->busy_ = false;
        self->refreshBusy();
        self->notice(QStringLiteral("ลบสินค้าไม่ได้ ข้อมูลเดิมยังอยู่"));
        co_return;
    }
    if (!self || ctx->isEnding() || !sameStore(cells, storeId)) co_return;
    // The product is archived in the index under its id and not erased, which is what lets the
    // undo bring it back with restore.
    cells.read(catalogIndexProvider).archive(product.id);
    touchCatalog(cells);
    platform::detach(ShopProductPatchStore::pushToCloud(*ctx, storeId),
                     QStringLiteral("product delete push"));
    PosNoticeMessenger* messenger = PosNotice::maybeOf(self);
    // The undo can be pressed after this page has closed, so its notice is anchored to the
    // messenger's widget. The QPointer turns null if that widget goes too, and stays null if the
    // messenger is not a widget.
    QPointer<QWidget> anchor(dynamic_cast<QWidget*>(messenger));
    if (messenger) {
        PosSnackBar bar;
        bar.text = QStringLiteral("ลบสินค้าแล้ว");
        // The action holds its own copies of the store id and product, since it may run long after
        // this coroutine has ended. With no messenger there is no bar and so no undo.
        bar.action =
            PosNoticeAction{QStringLiteral("เลิกทำ"), [ctx, storeId, product, anchor] {
                                platform::detach(undoProductDelete(ctx, storeId, product, anchor),
                                                 QStringLiteral("product delete undo"));
                            }};
        messenger->showSnackBar(bar);
    }
    if (platform::Route* route = platform::Route::of(self))
        route->close(platform::RouteResult(true));
}

// A free function, because it runs without the editor page. Store id, product and anchor come by
// value so the coroutine owns them across its wait.
QCoro::Task<void> undoProductDelete(platform::EngineContext* ctx, QString storeId, Product product,
                                    QPointer<QWidget> noticeAnchor) {
    if (ctx->isEnding()) co_return;
    platform::ProviderContainer& cells = ctx->providers();
    // Checked before the write and again after it: a restore must neither start for a store that
    // is no longer open nor put its product into another store's catalog.
    if (sameStore(cells, storeId)) {
        try {
            co_await ShopProductPatchStore::restoreArchived(*ctx, storeId, product);
            if (!ctx->isEnding() && sameStore(cells, storeId)) {
                CatalogIndex& catalog = cells.read(catalogIndexProvider);
                // Reverses the archive made by runDelete, then puts back the copy taken at
                // deletion. touchCatalog follows, as after the other index changes here.
                catalog.restore(product.id);
                catalog.upsert(product);
                touchCatalog(cells);
            }
        } catch (const std::exception& e) {
            platform::debugLog(QStringLiteral("product delete undo failed: ") +
                               platform::errorTypeName(e));
            // The failure notice needs the anchor alive. Otherwise the error is only logged.
            if (noticeAnchor)
                showNotice(noticeAnchor,
                           PosSnackBar{QStringLiteral("เลิกทำไม่สำเร็จ: ") + errorMessage(e)});
        }
    }
    if (ctx->isEnding()) co_return;
    platform::detach(ShopProductPatchStore::pushToCloud(*ctx, storeId),
                     QStringLiteral("product delete undo push"));
}

// ---- opening --------------------------------------------------------------------------

QCoro::Task<bool> showProductEditPage(QWidget* context, std::optional<Product> product) {
    platform::EngineContext* ctx = platform::EngineContext::of(context);
    // The throw happens inside a coroutine, so it reaches whoever awaits the returned task and not
    // the caller at the moment of the call.
    if (!ctx) throw platform::StateError(QStringLiteral("No engine above this page"));
    // The page is built by a callback that holds its own copy of the product. An empty product
    // opens the editor for a new one.
    const platform::SharedTask<platform::RouteResult> popped =
        pushPosPage(context, [ctx, product] { return new ProductEditPage(*ctx, product); });
    const platform::RouteResult result = co_await popped;
    // Saving and deleting close the route with true. Leaving in another way without a bool result
    // gives false, so callers can take true to mean that the product changed.
    co_return platform::resultAs<bool>(result).value_or(false);
}

// Puts an opener into the engine context, so other code can open the editor by its type without
// including this page. It has to run before anyone asks the context for that opener.
void registerProductEditor(platform::EngineContext& ctx) {
    ctx.set<ProductEditorOpener>(std::make_shared<ProductEditorOpener>(
        ProductEditorOpener{[](QWidget* context, std::optional<Product> product) {
            return showProductEditPage(context, std::move(product));
        }}));
}

}  // namespace korvanta
