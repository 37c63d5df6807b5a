/*
 * Runs the printer settings page in two modes, slip printer with card reader or sticker printer
 * alone, and saves the result for this till. The constructor copies the current settings into
 * slip_, sticker_ and idCard_; handlers change those copies and call refresh(), which pushes them
 * into the widgets. Connection text stays in the line edits and is merged with the copies in the
 * draft methods. save() starts runSave(), which puts the drafts into the current shop settings,
 * publishes them and writes the stores. Device tasks, saving and the till code load are coroutines
 * holding a QPointer to the page, since it may close while they wait.
 */
#include "app/features/admin/printers/settings_printers_page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/core/providers/app_cells.h"
#include "app/core/routing/route_table.h"
#include "app/core/shop_scope/demo_shop.h"
#include "app/core/ui/material_icons.h"
#include "app/core/ui/pos_app_bar.h"
#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_elided_label.h"
#include "app/core/ui/pos_notice.h"
#include "app/core/ui/pos_save_button.h"
#include "app/core/ui/pos_spinner.h"
#include "app/core/ui/pos_switch.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_workspace.h"
#include "app/core/ui/pos_wrap_layout.h"
#include "app/features/admin/printers/printer_names.h"
#include "app/features/admin/printers/printer_section_card.h"
#include "app/features/admin/printers/slip_preview_card.h"
#include "app/features/admin/printers/sticker_bluetooth_options.h"
#include "app/features/admin/printers/sticker_direct_options.h"
#include "app/services/print/sticker/niimbot_model_profile.h"
#include "app/services/print/sticker/niimbot_sticker_printer_cell.h"
#include "app/services/print/sticker/sticker_printer_cells.h"
#include "app/services/print/sticker/sticker_raster.h"
#include "app/services/settings/demo_shop_profile.h"
#include "app/services/settings/shop_printer_settings_store.h"
#include "app/services/settings/shop_settings_hydration.h"
#include "app/services/settings/till_station_store.h"
#include "app/services/staff/staff_cells.h"
#include "platform/async/async.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/router/router.h"
#include "platform/state/engine_context.h"
#include "platform/state/provider_container.h"

namespace korvanta {

using platform::EngineContext;

namespace {

constexpr QRgb kRed = 0xFFD32F2F;
constexpr QRgb kGreen = 0xFF1E8E3E;
// Glyphs of the icon font the kit has no name for.
constexpr MaterialIcon kTabletIcon = MaterialIcon(0xE32F);
constexpr MaterialIcon kCardIcon = MaterialIcon(0xE870);
constexpr MaterialIcon kErrorIcon = MaterialIcon(0xE000);
constexpr MaterialIcon kBluetoothSearchIcon = MaterialIcon(0xE1AA);
constexpr MaterialIcon kPrintIcon = MaterialIcon(0xE8AD);

// Shown until loadTillCode() has an answer. It is not a number, and tillCodeLoaded_ keeps
// runSave() from reading it as one.
const QString kTillCodeLoading = QStringLiteral("…");
const QString kNiimbotModels = QStringLiteral("B1, B21, B21S, B3S");

QColor ink() { return PosTheme::color(PosColors::ink); }
QColor slate() { return PosTheme::color(PosColors::slate); }

QLabel* textLabel(const QString& s, QColor colour, double px, int weight = 400,
                  const QString& name = {}) {
    // Wrapping is on for each of these labels, so long Thai texts grow in height and do not force
    // the page wider.
    auto* l = new QLabel(s);
    PosTheme::thai(colour, px, weight).applyTo(l);
    l->setWordWrap(true);
    if (!name.isEmpty()) l->setObjectName(name);
    return l;
}

// A rounded box of the page's cards.
QWidget* cardFrame(const QString& name, const QString& background, const QString& border) {
    auto* frame = new QWidget;
    frame->setObjectName(name);
    frame->setAttribute(Qt::WA_StyledBackground);
    // The name goes into both the object name and the selector, so the style applies to the frame
    // and not to its children. For printers_id_card the rule begins "#printers_id_card {
    // background: white;".
    frame->setStyleSheet(QStringLiteral("#%1 { background: %2; border: 1px solid %3; "
                                        "border-radius: 18px; }")
                             .arg(name, background, border));
    return frame;
}

// Plain pointers into one widget tree: row owns the other two through its layout, and whoever
// places row in a layout owns all three.
struct SwitchRow {
    QWidget* row;
    PosSwitch* toggle;
    QLabel* subtitle;
};

// The subtitle is made empty, under the switch's name plus "_subtitle"; its text and colour come
// later from setSubtitle().
SwitchRow switchRow(const QString& title, const QString& name) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 6, 0, 6);
    line->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(textLabel(title, ink(), 14, 700));
    QLabel* subtitle = textLabel({}, slate(), 12, 400, name + QStringLiteral("_subtitle"));
    texts->addWidget(subtitle);
    auto* toggle = new PosSwitch;
    toggle->setObjectName(name);
    line->addLayout(texts, 1);
    line->addWidget(toggle, 0, Qt::AlignVCenter);
    return {row, toggle, subtitle};
}

// The style is set again on each call, not just for a warning, so that a red bold subtitle turns
// grey and regular when the warning ends.
void setSubtitle(QLabel* label, const QString& text, bool warning) {
    label->setText(text);
    PosTheme::thai(warning ? QColor::fromRgba(kRed) : slate(), 12, warning ? 600 : 400)
        .applyTo(label);
}

// A button that shows a small spinner in place of its icon while busy.
PosButton* spinnerButton(PosButtonKind kind, const QString& text, const QString& name,
                         PosSpinner*& spinner, QColor spinnerColour) {
    // Only the idle look is prepared here. The spinner is handed back through the reference, and
    // refreshReader() sets the icon and swaps the two as a task starts and ends.
    auto* button = new PosButton(kind, text);
    button->setObjectName(name);
    button->setMinimumTouchSize({0, PosTheme::kControlHeight});
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* inside = new QHBoxLayout(button);
    inside->setContentsMargins(14, 0, 0, 0);
    spinner = new PosSpinner(spinnerColour, 16);
    spinner->hide();
    inside->addWidget(spinner, 0, Qt::AlignVCenter);
    inside->addStretch(1);
    return button;
}

QString paperLabel(SlipPaperSize size) {
    return size == SlipPaperSize::mm80 ? QStringLiteral("80 มม.") : QStringLiteral("58 มม.");
}

// Looked up on each call and not stored, so a handler judges by the session of that moment.
// Without a session the empty id is what gets tested.
bool isDemoShop(EngineContext& ctx) {
    const SessionPtr session = ctx.providers().read(sessionProvider);
    return DemoShop::isDemo(session ? session->storeId : QString());
}

// No value means that nobody is signed in, which differs from a session whose store id is empty;
// loadTillCode() tests for both.
std::optional<QString> sessionStoreId(EngineContext& ctx) {
    if (const SessionPtr session = ctx.providers().read(sessionProvider)) return session->storeId;
    return std::nullopt;
}

// The JSON writer refuses non-finite numbers, which would lose the whole
// device record: such a field goes in as reading the record back gives it.
StickerPrinterConfig storable(StickerPrinterConfig sticker) {
    // Works on its own copy, so the page's draft is not changed. Example: a print width of NaN
    // becomes the default width, while a finite 50 passes through as it is.
    const StickerPrinterConfig defaults;
    if (!std::isfinite(sticker.printWidthMm)) sticker.printWidthMm = defaults.printWidthMm;
    if (!std::isfinite(sticker.gapMm)) sticker.gapMm = defaults.gapMm;
    return sticker;
}

// The settings come by value because this runs detached and may go on after the caller's frame is
// gone; the engine context is a bare pointer and has to outlive it. A refusal is only logged, and
// the user's notice in runSave() does not depend on it.
QCoro::Task<void> persistSlipSwitches(EngineContext* ctx, ShopSettings settings) {
    if (!co_await persistShopSettings(*ctx, std::move(settings)))
        platform::debugLog(QStringLiteral("printers page profile save refused"));
}

}  // namespace

// Both routes build the same class, and the flag picks the mode. The engine comes in as an
// argument when the page is built, so the lambdas hold no reference to ctx.
void registerSettingsPrintersPages(EngineContext& ctx) {
    registerRoutePage(ctx, QStringLiteral("/admin/settings/printers"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new SettingsPrintersPage(engine, false);
                      });
    registerRoutePage(ctx, QStringLiteral("/admin/price-tags/printer"),
                      [](EngineContext& engine, const platform::RouterState&) -> QWidget* {
                          return new SettingsPrintersPage(engine, true);
                      });
}

QString SettingsPrintersPage::stickerSavedNotice() {
    return QStringLiteral("บันทึกเครื่องพิมพ์สติกเกอร์ของเครื่องนี้แล้ว");
}

// Takes the values that were saved and not the page's members, so the text fits what was written
// even if the page is edited during the write.
QString SettingsPrintersPage::savedNotice(const SlipPrinterConfig& slip,
                                          const ThaiIdCardReaderConfig& reader) {
    return QStringLiteral("บันทึกของเครื่องนี้แล้ว · กระดาษ ") + paperLabel(slip.paperSize) +
           QStringLiteral(" · อ่านบัตร ") + reader.summary();
}

QString SettingsPrintersPage::notStoredNotice() {
    return QStringLiteral("บันทึกในเครื่องไม่สำเร็จ กรุณาตรวจพื้นที่ว่างแล้วลองอีกครั้ง");
}

// By the time refresh() first runs, each of the pointers it uses for the current mode has to be
// set. The order below sees to that: copies of the settings, hidden fields, the mode's cards, then
// the watches and the first redraw.
SettingsPrintersPage::SettingsPrintersPage(EngineContext& ctx, bool stickerOnly, QWidget* parent)
    : QWidget(parent), ctx_(&ctx), stickerOnly_(stickerOnly) {
    setObjectName(stickerOnly ? QStringLiteral("settings_sticker_printer_page")
                              : QStringLiteral("settings_printers_page"));
    platform::ProviderContainer& cells = ctx.providers();
    const ShopSettings settings = cells.read(shopSettingsProvider);
    // These copies are taken once. A later change of the shop settings redraws the page but does
    // not overwrite choices the user has not saved yet.
    slip_ = settings.slipPrinter;
    sticker_ = settings.stickerPrinter;
    idCard_ = settings.idCardReader;
    printTaxOnSlip_ = settings.printTaxOnSlip;
    printLogoOnSlip_ = settings.printLogoOnSlip;

    // The fields of the mode's hidden parts still exist: drafts and saves
    // read them.
    hiddenFields_ = new QWidget(this);
    hiddenFields_->hide();
    // Made without a parent because its place depends on the mode: buildFull() puts it into a
    // layout, sticker mode gives it to the hidden widget. One of the two must happen, or nothing
    // would own it.
    tillCode_ = new QLineEdit(kTillCodeLoading);
    tillCode_->setObjectName(QStringLiteral("printers_till_code"));
    // Typing starts once the stored code is in.
    tillCode_->setReadOnly(true);

    barSave_ = new PosAppBarSaveButton([this] { save(); });
    barSave_->setObjectName(QStringLiteral("printers_bar_save"));
    PosChromeAppBarOptions barOptions;
    barOptions.backgroundColor = PosTheme::color(PosColors::white);
    barOptions.actions = {barSave_};
    auto* bar = new PosChromeAppBar(title(), barOptions);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* host = new QWidget;
    host->setObjectName(QStringLiteral("printers_body"));
    auto* column = new QVBoxLayout(host);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    scroll->setWidget(host);

    // Decided once, while building: the card is not added or removed if the session changes while
    // the page is open.
    if (isDemoShop(ctx)) {
        QWidget* demo = cardFrame(QStringLiteral("printers_demo_card"), QStringLiteral("#FFF8E1"),
                                  QStringLiteral("#F2D48A"));
        auto* demoLine = new QVBoxLayout(demo);
        demoLine->setContentsMargins(14, 12, 14, 12);
        demoLine->addWidget(textLabel(QStringLiteral("เดโม่ · ตั้งค่าเครื่องพิมพ์แยกจากร้านจริง ใช้ทดสอบพิมพ์ได้ "
                                                     "ไม่เปิดลิ้นชักเงินจริงและไม่อ่านบัตรประชาชนจริง"),
                                      ink(), 13, 600));
        column->addWidget(demo);
    }
    if (stickerOnly_) {
        // Sticker mode shows no slip or reader fields, so hidden ones are created and filled from
        // the stored device. slipDraft() and idCardDraft() can then read their pointers in either
        // mode.
        makeHiddenFields(slipFields_, slip_.device);
        tillCode_->setParent(hiddenFields_);
        idCardName_ = new QLineEdit(idCard_.device.deviceName, hiddenFields_);
        idCardMac_ = new QLineEdit(idCard_.device.macAddress, hiddenFields_);
        buildSticker(column);
    } else {
        // The reverse case: the sticker fields are hidden, while buildFull() supplies the slip and
        // reader fields from the visible cards.
        makeHiddenFields(stickerFields_, sticker_.device);
        buildFull(column);
    }
    // The layout puts its own 12 px between the last card and the button, so 24 - 12 = 12 more
    // gives a gap of 24 px.
    column->addSpacing(24 - column->spacing());
    auto* saveButton = new PosButton(PosButtonKind::filled, QStringLiteral("บันทึก"));
    saveButton->setObjectName(QStringLiteral("printers_save"));
    saveButton->setMinimumTouchSize({0, PosTheme::kControlHeight});
    saveButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    saveButton->setOnPressed([this] { save(); });
    column->addWidget(saveButton);
    column->addStretch(1);

    PosWorkspaceOptions options;
    options.backgroundColor = PosTheme::color(PosColors::white);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PosWorkspace(bar, scroll, options));

    // The slip preview and a staff member's tax switch follow the shop.
    cells.watch(shopSettingsProvider, this, [this] { refresh(); });
    // A change of owner rights must redraw too, since it decides whether the tax switch is enabled
    // and whether it shows the page's choice or the shop's.
    cells.watch(isShopOwnerProvider, this, [this] { refresh(); });
    refresh();
    // Started last and not waited for: the page is usable meanwhile, with the till code field
    // read-only. The QPointer lets the task notice that the page is gone.
    platform::detach(loadTillCode(QPointer<SettingsPrintersPage>(this), ctx_),
                     QStringLiteral("printers page till code load"));
}

SettingsPrintersPage::~SettingsPrintersPage() = default;

QString SettingsPrintersPage::title() const {
    return stickerOnly_ ? QStringLiteral("เครื่องพิมพ์สติกเกอร์") : QStringLiteral("อุปกรณ์เชื่อมต่อ");
}

PrinterDeviceConfig SettingsPrintersPage::readDevice(PrinterDeviceConfig device,
                                                     const QString& name, const QString& host,
                                                     const QString& mac, const QString& port) {
    // Only the four connection values are replaced; the switch, link type and other settings of
    // the passed device go through unchanged.
    device.host = host.trimmed();
    bool whole = false;
    // A port that is not a whole number leaves the earlier one standing. With 9100 stored, " 9200
    // " gives 9200, while an empty field or "92x" keeps 9100.
    const int number = port.trimmed().toInt(&whole);
    if (whole) device.port = number;
    device.deviceName = name.trimmed();
    device.macAddress = mac.trimmed();
    return device;
}

SlipPrinterConfig SettingsPrintersPage::slipDraft() const {
    // Starts from slip_ because paper size, font scale, drawer, cutter, switch and link type are
    // kept there as they are chosen. The arguments go in as name, host, mac, port; all are
    // strings, so a swap would still compile.
    SlipPrinterConfig draft = slip_;
    draft.device = readDevice(slip_.device, slipFields_[name]->text(), slipFields_[host]->text(),
                              slipFields_[mac]->text(), slipFields_[port]->text());
    return draft;
}

StickerPrinterConfig SettingsPrintersPage::stickerDraft() const {
    // Merges the same way as slipDraft(). refreshSticker() and runSave() use this and not
    // sticker_, which does not have the text typed into the fields.
    StickerPrinterConfig draft = sticker_;
    draft.device =
        readDevice(sticker_.device, stickerFields_[name]->text(), stickerFields_[host]->text(),
                   stickerFields_[mac]->text(), stickerFields_[port]->text());
    return draft;
}

ThaiIdCardReaderConfig SettingsPrintersPage::idCardDraft() const {
    ThaiIdCardReaderConfig draft = idCard_;
    // The reader is handled as a USB device whatever link type was stored, so the draft sets it
    // each time. Host and port stay as they were.
    draft.device.linkType = PrinterLinkType::usb;
    draft.device.deviceName = idCardName_->text().trimmed();
    draft.device.macAddress = idCardMac_->text().trimmed();
    return draft;
}

void SettingsPrintersPage::fillFields(QLineEdit* const* fields, const PrinterDeviceConfig& device) {
    // setText() does not send textEdited, so filling the sticker fields does not clear the last
    // check result the way typing does.
    fields[host]->setText(device.host);
    fields[port]->setText(QString::number(device.port));
    fields[name]->setText(device.deviceName);
    fields[mac]->setText(device.macAddress);
}

void SettingsPrintersPage::makeHiddenFields(QLineEdit* (&fields)[4],
                                            const PrinterDeviceConfig& device) {
    // The pointers are taken by reference so that the caller's array is set. Passing the array
    // itself by reference fixes its length at four, one place for each value that fillFields()
    // writes.
    for (QLineEdit*& f : fields) f = new QLineEdit(hiddenFields_);
    fillFields(fields, device);
}

// ---- full mode --------------------------------------------------------------

void SettingsPrintersPage::buildFull(QVBoxLayout* column) {
    QWidget* info = cardFrame(QStringLiteral("printers_device_info"), QStringLiteral("#F7F9FC"),
                              QStringLiteral("#DCE2EB"));
    column->addWidget(info);
    auto* infoRow = new QHBoxLayout(info);
    infoRow->setContentsMargins(14, 12, 14, 12);
    infoRow->setSpacing(12);
    infoRow->addWidget(materialIconLabel(kTabletIcon, PosTheme::color(PosColors::crimson), 24), 0,
                       Qt::AlignTop);
    auto* infoLines = new QVBoxLayout;
    infoLines->setSpacing(2);
    infoLines->addWidget(
        textLabel(QStringLiteral("ตั้งค่านี้เก็บที่เครื่องนี้เท่านั้น — ไม่ตามยูสเซอร์/บัญชีร้าน"), ink(), 13, 700));
    infoLines->addWidget(textLabel(QStringLiteral("เครื่องอื่นตั้งอุปกรณ์เชื่อมต่อของตัวเอง"), slate(), 12));
    infoLines->addWidget(
        textLabel(QStringLiteral("รหัสเครื่องขายระบบจองให้อัตโนมัติ (กันเลขใบเสร็จชน)"), slate(), 12));
    infoRow->addLayout(infoLines, 1);

    auto* tillBox = new QWidget;
    tillBox->setObjectName(QStringLiteral("printers_till_code_box"));
    auto* tillColumn = new QVBoxLayout(tillBox);
    tillColumn->setContentsMargins(0, 0, 0, 0);
    tillColumn->setSpacing(4);
    tillColumn->addWidget(textLabel(QStringLiteral("รหัสเครื่องขาย (ระบบตั้งให้)"), slate(), 12, 600));
    tillCode_->setMinimumHeight(44);
    // Two characters match the range 1 to 99 that runSave() allows.
    tillCode_->setMaxLength(2);
    tillCode_->setInputMethodHints(Qt::ImhDigitsOnly);
    // The pattern also accepts an empty text, so the user can clear the field before typing a new
    // code; saving it empty gives code 1.
    tillCode_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]*"))),
        tillCode_));
    tillCode_->addAction(materialIconImage(MaterialIcon::pin, slate(), 20),
                         QLineEdit::LeadingPosition);
    // Lets eventFilter() of this page see clicks in the field, so that a zero can be selected.
    tillCode_->installEventFilter(this);
    tillColumn->addWidget(tillCode_);
    tillColumn->addWidget(textLabel(QStringLiteral("จองอัตโนมัติต่อเครื่อง · เปลี่ยนเองได้ถ้าต้องการ → "
                                                   "เลขที่ใบเสร็จเป็น YYMMDD + รหัสเครื่อง + ลำดับ"),
                                    slate(), 12));
    column->addWidget(tillBox);

    // The block and its title are added here and not in slipCardInput(), which is called for each
    // redraw: the card reads both only while it is being built.
    PrinterSectionInput in = slipCardInput();
    in.settingsTitle = QStringLiteral("ขนาดกระดาษ / ตัวหนังสือ");
    in.settings = buildSlipSettings();
    slipCard_ = new SettingsPrinterSectionCard(std::move(in));
    // From here on the visible fields of the card are the ones slipDraft() reads. The card owns
    // them, so the pointers are valid as long as it lives.
    slipFields_[host] = slipCard_->hostField();
    slipFields_[port] = slipCard_->portField();
    slipFields_[name] = slipCard_->deviceNameField();
    slipFields_[mac] = slipCard_->macField();
    fillFields(slipFields_, slip_.device);
    column->addWidget(slipCard_);
    column->addWidget(buildReaderCard());
}

QWidget* SettingsPrintersPage::buildSlipSettings() {
    auto* block = new QWidget;
    auto* col = new QVBoxLayout(block);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);

    col->addWidget(textLabel(QStringLiteral("ขนาดกระดาษ"), ink(), 14, 700));
    auto* paperRow = new QWidget;
    auto* paperWrap = new PosWrapLayout(paperRow);
    // The chips come from the table of stored names, so a size added there gets its chip here, and
    // its key becomes part of the object name.
    for (const auto& [size, key] : kSlipPaperSizeNames) {
        auto* chip = new PosChip(paperLabel(size));
        chip->setObjectName(QStringLiteral("slip_paper_") + QLatin1String(key));
        connect(chip, &QAbstractButton::clicked, this, [this, size = size] {
            // Changes the page's copy only; nothing is stored before save(). The redraw marks the
            // chosen chip, clears the other and rebuilds the preview for the new paper.
            slip_.paperSize = size;
            refresh();
        });
        paperWrap->addWidget(chip);
        paperChips_[size] = chip;
    }
    col->addWidget(paperRow);
    col->addWidget(
        textLabel(QStringLiteral("ต้องตรงกับม้วนในเครื่อง · 58 มม. = กว้าง 384 จุด · 80 มม. = 576 จุด\n"
                                 "· ชิดซ้ายเหลือขอบขาวขวากว้าง → ม้วน 80 มม. แต่ตั้ง 58 — เปลี่ยนเป็น 80 มม.\n"
                                 "· สลิปยืด/ไหลกระดาษยาวผิดปกติ → ม้วน 58 แต่ตั้ง 80 — เปลี่ยนเป็น 58 มม."),
                  slate(), 12));

    col->addWidget(textLabel(QStringLiteral("ขนาดตัวหนังสือใบเสร็จ"), ink(), 14, 700));
    auto* fontRow = new QWidget;
    auto* fontWrap = new PosWrapLayout(fontRow);
    for (const auto& [scale, key] : kSlipFontScaleNames) {
        auto* chip = new PosChip(SlipPreviewCard::scaleLabel(scale));
        chip->setObjectName(QStringLiteral("slip_font_") + QLatin1String(key));
        connect(chip, &QAbstractButton::clicked, this, [this, scale = scale] {
            slip_.fontScale = scale;
            refresh();
        });
        fontWrap->addWidget(chip);
        fontChips_[scale] = chip;
    }
    col->addWidget(fontRow);
    fontCurrent_ = textLabel({}, slate(), 12, 400, QStringLiteral("slip_font_current"));
    col->addWidget(fontCurrent_);

    // Starts empty. The first refreshSlip() sees that its values differ from the card's input and
    // fills it.
    preview_ = new SlipPreviewCard({});
    preview_->setObjectName(QStringLiteral("printers_slip_preview"));
    col->addWidget(preview_);

    const SwitchRow logo =
        switchRow(QStringLiteral("พิมพ์โลโก้ร้านลงสลิป"), QStringLiteral("slip_logo_switch"));
    logoSwitch_ = logo.toggle;
    logoSubtitle_ = logo.subtitle;
    connect(logoSwitch_, &QAbstractButton::clicked, this, [this](bool on) {
        printLogoOnSlip_ = on;
        refresh();
    });
    const SwitchRow tax =
        switchRow(QStringLiteral("พิมพ์ข้อมูลภาษีลงสลิป"), QStringLiteral("slip_tax_switch"));
    taxSwitch_ = tax.toggle;
    // This text does not depend on the switch, so it is set once and its label is not kept; the
    // other three are rewritten by refreshSlip().
    setSubtitle(tax.subtitle, QStringLiteral("แสดงที่อยู่ / เบอร์ / เลขผู้เสียภาษี / สาขา / VAT บนใบเสร็จ"),
                false);
    connect(taxSwitch_, &QAbstractButton::clicked, this, [this](bool on) {
        // A click by someone other than the owner changes nothing here, and the redraw puts the
        // switch back to the shop's value. The rights are read at the click, not when the page was
        // built.
        if (ctx_->providers().read(isShopOwnerProvider)) printTaxOnSlip_ = on;
        refresh();
    });
    const SwitchRow drawer =
        switchRow(QStringLiteral("เปิดลิ้นชักตอนพิมพ์สลิป"), QStringLiteral("slip_drawer_switch"));
    drawerSwitch_ = drawer.toggle;
    drawerSubtitle_ = drawer.subtitle;
    connect(drawerSwitch_, &QAbstractButton::clicked, this, [this](bool on) {
        // In the demo shop the click is dropped and refresh() shows the switch off again, so the
        // stored drawer choice is not changed from there.
        if (!isDemoShop(*ctx_)) slip_.openDrawerOnPrint = on;
        refresh();
    });
    const SwitchRow cut =
        switchRow(QStringLiteral("ตัดกระดาษอัตโนมัติ"), QStringLiteral("slip_cut_switch"));
    cutSwitch_ = cut.toggle;
    cutSubtitle_ = cut.subtitle;
    connect(cutSwitch_, &QAbstractButton::clicked, this, [this](bool on) {
        slip_.cutAfterPrint = on;
        refresh();
    });
    for (const SwitchRow& row : {logo, tax, drawer, cut}) col->addWidget(row.row);
    return block;
}

QWidget* SettingsPrintersPage::buildReaderCard() {
    QWidget* card = cardFrame(QStringLiteral("printers_id_card"), QStringLiteral("white"),
                              QStringLiteral("#DCE2EB"));
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(16, 16, 16, 16);
    col->setSpacing(10);

    auto* head = new QHBoxLayout;
    head->setSpacing(12);
    auto* badge = materialIconLabel(MaterialIcon::badge, PosTheme::color(PosColors::crimson), 22);
    badge->setFixedSize(44, 44);
    badge->setStyleSheet(QStringLiteral("background: #FFF0F3; border-radius: 22px;"));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(textLabel(QStringLiteral("เครื่องอ่านบัตรประชาชน"), ink(), 16, 900));
    titles->addWidget(
        textLabel(QStringLiteral("USB CCID (ACS / Realtek 3034:357) · โอน/เติม/ชำระบิล\n"
                                 "เสียบบัตรให้สุดจนไฟติด แล้วค่อยกดทดสอบอ่าน"),
                  QColor(0, 0, 0, qRound(255 * 0.55)), 12));
    idCardSwitch_ = new PosSwitch;
    idCardSwitch_->setObjectName(QStringLiteral("id_card_switch"));
    connect(idCardSwitch_, &QAbstractButton::clicked, this, [this](bool on) {
        idCard_.device.enabled = on;
        refresh();
    });
    head->addWidget(badge, 0, Qt::AlignTop);
    head->addLayout(titles, 1);
    head->addWidget(idCardSwitch_, 0, Qt::AlignTop);
    col->addLayout(head);

    // Adds a caption and a field to the card's column and returns the field, so the order of the
    // calls below is the order on screen. The column pointer is copied, and the lambda is not used
    // after this method.
    const auto field = [col](const QString& caption, const QString& objectName) {
        col->addWidget(textLabel(caption, slate(), 12, 600));
        auto* edit = new QLineEdit;
        edit->setObjectName(objectName);
        edit->setMinimumHeight(44);
        col->addWidget(edit);
        return edit;
    };
    idCardName_ = field(QStringLiteral("ชื่อเครื่องอ่าน"), QStringLiteral("id_card_name"));
    idCardMac_ = field(QStringLiteral("รหัส USB (vendor:product)"), QStringLiteral("id_card_mac"));
    idCardMac_->setPlaceholderText(QStringLiteral("เช่น 1839:8700"));
    // The text is set directly and not with fillFields(), because the reader has just these two
    // fields and that method writes four.
    idCardName_->setText(idCard_.device.deviceName);
    idCardMac_->setText(idCard_.device.macAddress);

    auto* status = cardFrame(QStringLiteral("id_card_status_box"), QStringLiteral("white"),
                             QStringLiteral("#DCE2EB"));
    auto* statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(12, 10, 12, 10);
    statusRow->setSpacing(10);
    idCardSpinner_ = new PosSpinner(PosTheme::color(PosColors::crimson), 20);
    idCardSpinner_->setObjectName(QStringLiteral("id_card_status_spinner"));
    idCardIcon_ = new QLabel;
    idCardIcon_->setObjectName(QStringLiteral("id_card_status_icon"));
    idCardIcon_->setFont(materialIconFont(22));
    idCardIcon_->setFixedSize(26, 26);
    idCardIcon_->setAlignment(Qt::AlignCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(textLabel(QStringLiteral("สถานะการเชื่อมต่อ"), ink(), 14, 800));
    idCardMessage_ = textLabel({}, slate(), 12, 400, QStringLiteral("id_card_message"));
    texts->addWidget(idCardMessage_);
    idCardCheck_ = new PosButton(PosButtonKind::filled, QStringLiteral("เช็ค"));
    idCardCheck_->setObjectName(QStringLiteral("id_card_check"));
    idCardCheck_->setBackgroundColor(PosTheme::color(PosColors::paleRose));
    idCardCheck_->setForegroundColor(PosTheme::color(PosColors::crimson));
    // The check has no spinner on its button: refreshReader() shows the one in the status box in
    // place of the status icon. The two buttons further down carry their own.
    idCardCheck_->setOnPressed(
        [this] { start(&SettingsPrintersPage::checkIdCard, QStringLiteral("id card check")); });
    statusRow->addWidget(idCardSpinner_, 0, Qt::AlignVCenter);
    statusRow->addWidget(idCardIcon_, 0, Qt::AlignVCenter);
    statusRow->addLayout(texts, 1);
    statusRow->addWidget(idCardCheck_, 0, Qt::AlignVCenter);
    col->addWidget(status);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    idCardScan_ = spinnerButton(PosButtonKind::outlined, QStringLiteral("ค้นหา USB"),
                                QStringLiteral("id_card_scan"), idCardScanSpinner_,
                                PosTheme::color(PosColors::crimson));
    idCardScan_->setOnPressed(
        [this] { start(&SettingsPrintersPage::scanIdCardUsb, QStringLiteral("id card scan")); });
    idCardRead_ = spinnerButton(PosButtonKind::filled, QStringLiteral("ทดสอบอ่านบัตร"),
                                QStringLiteral("id_card_test_read"), idCardReadSpinner_,
                                PosTheme::color(PosColors::white));
    idCardRead_->setOnPressed(
        [this] { start(&SettingsPrintersPage::testIdCardRead, QStringLiteral("id card read")); });
    buttons->addWidget(idCardScan_, 1);
    buttons->addWidget(idCardRead_, 1);
    col->addLayout(buttons);
    return card;
}

// ---- sticker-only mode ------------------------------------------------------

QWidget* SettingsPrintersPage::buildNiimbotPanel() {
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("niimbot_panel"));
    auto* col = new QVBoxLayout(panel);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    // The two buttons share a widget so that refreshSticker() can hide them together where NIIMBOT
    // printing is not available, while the hint and note below have their own rules.
    niimbotButtons_ = new QWidget;
    auto* row = new QHBoxLayout(niimbotButtons_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // Both buttons are made without text or icon, since these change with the running task;
    // refreshSticker() sets them.
    niimbotScan_ = new PosButton(PosButtonKind::outlined);
    niimbotScan_->setObjectName(QStringLiteral("niimbot_scan"));
    niimbotScan_->setOnPressed([this] {
        start(&SettingsPrintersPage::scanStickerBluetooth, QStringLiteral("niimbot scan"));
    });
    niimbotTest_ = new PosButton(PosButtonKind::filled);
    niimbotTest_->setObjectName(QStringLiteral("niimbot_test"));
    // The direct options start this same task for their test print, so the two ways to print a
    // label share one path and one busy flag.
    niimbotTest_->setOnPressed([this] {
        start(&SettingsPrintersPage::testStickerBluetooth, QStringLiteral("sticker test print"));
    });
    for (PosButton* b : {niimbotScan_, niimbotTest_}) {
        b->setMinimumTouchSize({0, PosTheme::kControlHeight});
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        row->addWidget(b, 1);
    }
    col->addWidget(niimbotButtons_);
    niimbotHint_ = textLabel({}, PosTheme::color(PosColors::roseError), 12, 600,
                             QStringLiteral("niimbot_hint"));
    col->addWidget(niimbotHint_);
    niimbotNote_ = textLabel({}, slate(), 12, 400, QStringLiteral("niimbot_note"));
    col->addWidget(niimbotNote_);
    return panel;
}

void SettingsPrintersPage::buildSticker(QVBoxLayout* column) {
    // The parts are nested, so they are made from the inside out: the NIIMBOT panel goes into the
    // Bluetooth options, and those go into the printer card.
    StickerBluetoothInput bt;
    bt.config = sticker_;
    bt.niimbotPanel = buildNiimbotPanel();
    bluetooth_ = new StickerBluetoothOptions(*ctx_, std::move(bt));

    PrinterSectionInput in = stickerCardInput();
    // Passed at this one point only; setInput() of the card keeps the block it was built with, so
    // stickerCardInput() can leave it out.
    in.bluetoothOptions = bluetooth_;
    stickerCard_ = new SettingsPrinterSectionCard(std::move(in));
    stickerFields_[host] = stickerCard_->hostField();
    stickerFields_[port] = stickerCard_->portField();
    stickerFields_[name] = stickerCard_->deviceNameField();
    stickerFields_[mac] = stickerCard_->macField();
    fillFields(stickerFields_, sticker_.device);
    column->addWidget(stickerCard_);

    // The column's spacing is the 12 px above the options.
    directBox_ = new QWidget;
    auto* box = new QVBoxLayout(directBox_);
    box->setContentsMargins(0, 0, 0, 0);
    StickerDirectInput direct;
    // Just the starting values. The callbacks are added by the first refreshSticker(), which the
    // constructor runs before the page is shown.
    direct.config = sticker_;
    direct_ = new StickerDirectOptions(std::move(direct));
    direct_->setObjectName(QStringLiteral("printers_sticker_direct"));
    box->addWidget(direct_);
    column->addWidget(directBox_);
}

void SettingsPrintersPage::resetSticker(const QString& message) {
    // The last check was made with other values, so its result no longer says anything about the
    // printer as now set. This redraws too, so callers that changed sticker_ need no refresh() of
    // their own.
    checks_.stickerStatus = PrinterLinkStatus::unknown;
    checks_.stickerMessage = message;
    refresh();
}

// ---- redraw -----------------------------------------------------------------

PrinterSectionInput SettingsPrintersPage::slipCardInput() {
    // Built anew for each redraw from the page's copies and check state, so the card holds no
    // value that the page does not. The callbacks capture the page alone and read its members when
    // they run.
    PrinterSectionInput in;
    in.title = QStringLiteral("เครื่องพิมพ์สลิป");
    in.subtitle = QStringLiteral("ใบเสร็จ / สลิปชำระเงิน · ของเครื่องนี้");
    in.icon = MaterialIcon::receiptLong;
    in.enabled = slip_.device.enabled;
    in.onEnabledChanged = [this](bool on) {
        slip_.device.enabled = on;
        refresh();
    };
    in.linkType = slip_.device.linkType;
    in.onLinkTypeChanged = [this](PrinterLinkType link) {
        // The chip changes the copy, and the redraw then shows the fields that belong to the new
        // link. Text already in the fields is not cleared.
        slip_.device.linkType = link;
        refresh();
    };
    in.status = checks_.slipStatus;
    in.message = checks_.slipMessage;
    in.busy = checks_.slipChecking;
    in.onCheck = [this] { start(&SettingsPrintersPage::checkSlip, QStringLiteral("slip check")); };
    in.onScanUsb = [this] { scanUsb(); };
    return in;
}

PrinterSectionInput SettingsPrintersPage::stickerCardInput() {
    PrinterSectionInput in;
    in.title = QStringLiteral("เครื่องพิมพ์สติ๊กเกอร์");
    in.subtitle = QStringLiteral("ป้ายราคา / บาร์โค้ด · ของเครื่องนี้");
    in.icon = MaterialIcon::label;
    in.enabled = sticker_.device.enabled;
    in.onEnabledChanged = [this](bool on) {
        sticker_.device.enabled = on;
        refresh();
    };
    in.linkType = sticker_.device.linkType;
    in.onLinkTypeChanged = [this](PrinterLinkType link) {
        sticker_.device.linkType = link;
        refresh();
    };
    in.status = checks_.stickerStatus;
    in.message = checks_.stickerMessage;
    // One flag covers check, test print and scan, so each of them locks the card's fields and
    // buttons until it is over.
    in.busy = checks_.stickerBusy();
    in.onCheck = [this] {
        start(&SettingsPrintersPage::checkSticker, QStringLiteral("sticker check"));
    };
    in.onScanUsb = [this] { scanUsb(); };
    // Typing in a field drops the last check result, since that was for the old address. The text
    // itself is not copied here; stickerDraft() reads it from the field.
    in.onConnectionEdited = [this](const QString&) {
        resetSticker(QStringLiteral("เปลี่ยนการเชื่อมต่อแล้ว · เช็คและทดสอบพิมพ์อีกครั้ง"));
    };
    return in;
}

void SettingsPrintersPage::refresh() {
    // The widgets of the other mode were not built and their pointers are not set, so just the
    // current mode's part may be redrawn.
    if (stickerOnly_)
        refreshSticker();
    else {
        refreshSlip();
        refreshReader();
    }
}

void SettingsPrintersPage::refreshSlip() {
    platform::ProviderContainer& cells = ctx_->providers();
    const ShopSettings shop = cells.read(shopSettingsProvider);
    const bool owner = cells.read(isShopOwnerProvider);
    const bool demo = isDemoShop(*ctx_);

    slipCard_->setInput(slipCardInput());

    for (auto& [size, chip] : paperChips_) chip->setSelected(size == slip_.paperSize);
    for (auto& [scale, chip] : fontChips_) chip->setSelected(scale == slip_.fontScale);
    fontCurrent_->setText(QStringLiteral("ปรับชื่อร้าน / รายการ / ยอดสุทธิบนสลิป · ค่าปัจจุบัน: ") +
                          SlipPreviewCard::scaleLabel(slip_.fontScale));

    // The preview mixes two sources: name, address, phone, tax number, footer and logo come from
    // the shop, while paper, font size and the two print switches are this page's unsaved choices.
    SlipPreviewInput look;
    look.shopName = shop.shopName;
    look.address = shop.address;
    look.phone = shop.phone;
    look.taxId = shop.taxId;
    look.receiptFooter = shop.receiptFooter;
    // A shop without a logo becomes an empty byte array, so the comparison below works without a
    // separate case.
    look.logoBytes = shop.logoBytes.value_or(QByteArray());
    look.printTaxOnSlip = printTaxOnSlip_;
    look.printLogoOnSlip = printLogoOnSlip_;
    look.paperSize = slip_.paperSize;
    look.fontScale = slip_.fontScale;
    look.staffName = QStringLiteral("พนักงานตัวอย่าง");
    // A reference into the preview card, good until setInput() replaces what it holds, so it is
    // not used after that. A field added to the input has to be added both above and in the
    // comparison, or a change in it alone would not show.
    const SlipPreviewInput& shown = preview_->input();
    // The slip is rebuilt only when what it shows changed.
    if (shown.shopName != look.shopName || shown.address != look.address ||
        shown.phone != look.phone || shown.taxId != look.taxId ||
        shown.receiptFooter != look.receiptFooter || shown.logoBytes != look.logoBytes ||
        shown.printTaxOnSlip != look.printTaxOnSlip ||
        shown.printLogoOnSlip != look.printLogoOnSlip || shown.paperSize != look.paperSize ||
        shown.fontScale != look.fontScale || shown.staffName != look.staffName)
        preview_->setInput(std::move(look));

    logoSwitch_->setChecked(printLogoOnSlip_);
    setSubtitle(logoSubtitle_,
                printLogoOnSlip_ ? QStringLiteral("พิมพ์รูปโลโก้ด้านบนใบเสร็จ (ตั้งโลโก้ที่ข้อมูลร้าน)")
                                 : QStringLiteral("ปิดไว้ · สลิปขึ้นชื่อร้านอย่างเดียว ไม่พิมพ์รูปโลโก้"),
                false);
    // The owner sees the choice made on this page. Others see the shop's stored value with the
    // switch disabled, so it follows the owner's changes when the settings are watched.
    taxSwitch_->setChecked(owner ? printTaxOnSlip_ : shop.printTaxOnSlip);
    taxSwitch_->setEnabled(owner);
    // In the demo shop the switch shows off even if slip_ has the drawer on; only the display is
    // changed, not the copy. The subtitle is red while the drawer is on.
    const bool drawer = !demo && slip_.openDrawerOnPrint;
    drawerSwitch_->setChecked(drawer);
    drawerSwitch_->setEnabled(!demo);
    setSubtitle(drawerSubtitle_,
                drawer ? QStringLiteral("เปิดอยู่ — สาเหตุหลักที่กระดาษไหล/ดึงเปล่าบนเครื่องไม่มีลิ้นชัก · ควรปิด")
                       : QStringLiteral("ปิดไว้ (แนะนำ) · เปิดลิ้นชักจากปุ่มบนหน้าขายแทน"),
                drawer);
    cutSwitch_->setChecked(slip_.cutAfterPrint);
    setSubtitle(cutSubtitle_,
                slip_.cutAfterPrint
                    ? QStringLiteral("เปิดอยู่ — เครื่องไม่มีใบมีดจะดึงกระดาษเปล่ายาว · ควรปิด")
                    : QStringLiteral("ปิดไว้ (แนะนำ) · ดึงสั้น ๆ แล้วฉีกมือ · หยุดกระดาษไหล"),
                slip_.cutAfterPrint);
}

void SettingsPrintersPage::refreshReader() {
    idCardSwitch_->setChecked(idCard_.device.enabled);
    // The check state has no status value for the reader, so success is told from how the message
    // begins. A success text must keep this opening, or the icon turns into the red error sign.
    const bool found = checks_.idCardMessage.startsWith(QStringLiteral("พบเครื่อง"));
    idCardSpinner_->setVisible(checks_.idCardChecking);
    idCardIcon_->setVisible(!checks_.idCardChecking);
    idCardIcon_->setText(QString(QChar(char16_t(found ? MaterialIcon::checkCircle : kErrorIcon))));
    QPalette pal = idCardIcon_->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgba(found ? kGreen : kRed));
    idCardIcon_->setPalette(pal);
    idCardMessage_->setText(checks_.idCardMessage);
    // Checking needs the reader switched on. Scanning and the test read below are locked only by
    // their own running task, so both work with the switch off.
    idCardCheck_->setEnabled(idCard_.device.enabled && !checks_.idCardChecking);

    idCardScan_->setMaterialIcon(checks_.idCardScanning ? std::nullopt
                                                        : std::optional(MaterialIcon::usb));
    idCardScanSpinner_->setVisible(checks_.idCardScanning);
    idCardScan_->setEnabled(!checks_.idCardScanning);
    idCardRead_->setMaterialIcon(checks_.idCardReading ? std::nullopt : std::optional(kCardIcon));
    idCardReadSpinner_->setVisible(checks_.idCardReading);
    idCardRead_->setEnabled(!checks_.idCardReading);
}

void SettingsPrintersPage::refreshSticker() {
    platform::ProviderContainer& cells = ctx_->providers();
    // Taken from the fields and not from sticker_ alone, so the option panels get what the user
    // has typed so far.
    const StickerPrinterConfig draft = stickerDraft();
    const bool busy = checks_.stickerBusy();

    stickerCard_->setInput(stickerCardInput());

    StickerBluetoothInput bt;
    bt.config = draft;
    bt.busy = busy;
    bt.onChanged = [this](const StickerPrinterConfig& next) {
        sticker_ = next;
        // Needed because stickerDraft() lays the field texts over sticker_. If a scan picked a new
        // device and the fields kept the old name and MAC, the next draft would bring the old ones
        // back.
        stickerFields_[name]->setText(next.device.deviceName);
        stickerFields_[mac]->setText(next.device.macAddress);
        resetSticker(QStringLiteral("เปลี่ยนค่าบลูทูธแล้ว · เช็คและทดสอบพิมพ์ก่อนบันทึก"));
    };
    bt.onBusyChanged = [this](bool running) {
        // The panel's tasks count as a scan, which makes stickerBusy() true and locks the card,
        // the direct options and the NIIMBOT buttons with it.
        checks_.stickerScanning = running;
        refresh();
    };
    bluetooth_->setInput(std::move(bt));

    // A NIIMBOT printer does not use these options, so they are hidden with it; the test follows
    // the draft, so they come and go as the settings change.
    directBox_->setVisible(!draft.usesNiimbot());
    StickerDirectInput direct;
    direct.config = draft;
    direct.busy = busy;
    // Asked for the draft's link type on each redraw, because support can differ between LAN,
    // Bluetooth and USB.
    direct.directSupported =
        cells.read(directStickerPrinterProvider).supported(draft.device.linkType);
    // The connection fields need no refill here: their text is laid over sticker_ again by the
    // next draft.
    direct.onChanged = [this](const StickerPrinterConfig& next) {
        sticker_ = next;
        resetSticker(QStringLiteral("เปลี่ยนค่าพิมพ์แล้ว · ทดสอบพิมพ์ก่อนใช้งาน"));
    };
    direct.onTestPrint = [this] {
        start(&SettingsPrintersPage::testStickerBluetooth, QStringLiteral("sticker test print"));
    };
    direct_->setInput(std::move(direct));

    const bool available = cells.read(niimbotStickerPrinterProvider).available();
    const bool on = sticker_.device.enabled;
    // Read from the field, because a typed address is not in sticker_ yet.
    const bool macEmpty = stickerFields_[mac]->text().trimmed().isEmpty();
    niimbotButtons_->setVisible(available);
    niimbotScan_->setText(checks_.stickerScanning ? QStringLiteral("กำลังค้นหา…")
                                                  : QStringLiteral("ค้นหา NIIMBOT"));
    niimbotScan_->setMaterialIcon(checks_.stickerScanning ? std::nullopt
                                                          : std::optional(kBluetoothSearchIcon));
    // Scanning does not ask for a MAC, since a scan is one way to get it. The test print does:
    // with the printer on and idle, an empty MAC field leaves scan enabled and test disabled.
    niimbotScan_->setEnabled(on && !busy);
    niimbotTest_->setText(checks_.stickerTesting ? QStringLiteral("กำลังพิมพ์…")
                                                 : QStringLiteral("ทดสอบพิมพ์"));
    niimbotTest_->setMaterialIcon(checks_.stickerTesting ? std::nullopt
                                                         : std::optional(kPrintIcon));
    niimbotTest_->setEnabled(on && !busy && !macEmpty);
    if (!on)
        niimbotHint_->setText(QStringLiteral("เปิดสวิตช์เครื่องพิมพ์สติกเกอร์ก่อนทดสอบพิมพ์"));
    else if (macEmpty && available)
        niimbotHint_->setText(
            QStringLiteral("กดค้นหา NIIMBOT แล้วเลือกเครื่อง หรือกรอกชื่อเครื่องและ MAC ก่อนทดสอบพิมพ์"));
    else
        niimbotHint_->clear();
    // An empty label would still take a line of height and the spacing around it, so it is hidden
    // when there is nothing to say.
    niimbotHint_->setVisible(!niimbotHint_->text().isEmpty());
    if (available) {
        // The model is worked out from the text in the name field, so typing a name counts as much
        // as choosing one from a scan. A name that matches no profile gets the general advice in
        // place of the model's description.
        const std::optional<NiimbotModelProfile> model =
            NiimbotModelProfile::forName(stickerFields_[name]->text());
        niimbotNote_->setText(
            QStringLiteral("Bluetooth Classic (SPP) · รองรับ ") + kNiimbotModels +
            QLatin1Char('\n') +
            (model ? model->description()
                   : QStringLiteral("เลือกรุ่นจากการค้นหาเพื่อใช้ขนาดหัวพิมพ์ให้ตรงเครื่อง")) +
            QStringLiteral("\nเปิดเครื่องและบลูทูธ → ค้นหา → เลือกเครื่อง → ยืนยันการจับคู่เมื่อ Android ถาม"
                           "\nตั้งขนาดแบบฟอร์มให้ตรงม้วน และทดสอบ 1 ป้ายก่อนพิมพ์หลายดวง"));
    } else {
        niimbotNote_->setText(QStringLiteral("Bluetooth Classic (SPP) · NIIMBOT เชื่อมผ่านแอป APK บน "
                                             "Android เท่านั้น · รองรับ ") +
                              kNiimbotModels);
    }
}

bool SettingsPrintersPage::eventFilter(QObject* watched, QEvent* event) {
    // "0" and "00" are selected, so the next digit replaces them; "01" is left alone, and so is
    // the loading sign, which is no number. The call is queued because this filter runs before the
    // field handles the release.
    if (watched == tillCode_ && event->type() == QEvent::MouseButtonRelease) {
        bool ok = false;
        const int v = tillCode_->text().trimmed().toInt(&ok);
        // A zero is replaced rather than edited.
        if (ok && v == 0)
            QMetaObject::invokeMethod(tillCode_, &QLineEdit::selectAll, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

// ---- till code and save -----------------------------------------------------

QCoro::Task<void> SettingsPrintersPage::loadTillCode(QPointer<SettingsPrintersPage> self,
                                                     EngineContext* ctx) {
    // Page and engine come in separately, so the code can still be looked up after the page has
    // closed. The store id is read before the first wait and belongs to the session in which the
    // page was opened.
    const std::optional<QString> storeId = sessionStoreId(*ctx);
    int code = 1;
    if (storeId && !storeId->isEmpty())
        code = co_await TillStationStore::ensureForStore(*ctx, *storeId);
    else
        code = co_await TillStationStore::load(*ctx);
    // The page may have been closed during the wait. The store has done its work by then; only the
    // display is skipped.
    if (!self) co_return;
    // These lines run without a wait in between, so the user cannot type into a field that is
    // about to be overwritten. If the load throws, they are not reached: the field stays read-only
    // and runSave() leaves the stored code alone.
    self->tillCode_->setText(TillStationStore::twoDigits(code));
    self->tillCode_->setReadOnly(false);
    self->tillCodeLoaded_ = true;
}

void SettingsPrintersPage::notify(const QString& text) {
    // Without a messenger around the page the text is dropped silently.
    if (PosNoticeMessenger* m = PosNotice::maybeOf(this)) m->showSnackBar({text});
}

void SettingsPrintersPage::start(Task action, const QString& what) {
    // The action is called with a QPointer and not with this, because it may go on after the page
    // is deleted and must test the pointer after each wait. The text names the task for detach().
    platform::detach(action(QPointer<SettingsPrintersPage>(this)),
                     QStringLiteral("printers page ") + what);
}

void SettingsPrintersPage::save() { start(&SettingsPrintersPage::runSave, QStringLiteral("save")); }

QCoro::Task<void> SettingsPrintersPage::runSave(QPointer<SettingsPrintersPage> self) {
    if (!self) co_return;
    EngineContext* ctx = self->ctx_;
    platform::ProviderContainer& cells = ctx->providers();
    const bool stickerOnly = self->stickerOnly_;
    if (stickerOnly) {
        const StickerPrinterConfig draft = self->stickerDraft();
        // Only printers driven directly in a command language go through the encoder's check; the
        // system language and NIIMBOT skip it, so their settings are saved without it.
        if (draft.language != StickerPrinterLanguage::system && !draft.usesNiimbot()) {
            std::optional<QString> refusal;
            try {
                StickerCommandEncoder::validate(draft);
            } catch (const platform::StateError& e) {
                refusal = e.message();
            } catch (const std::exception& e) {
                refusal = platform::errorText(e);
            }
            // Nothing has been published or written so far, so a refusal leaves the settings as
            // they were and the page open with the user's draft.
            if (refusal) {
                self->notify(*refusal);
                co_return;
            }
        }
    }
    // Read now and not taken from the time the page opened, so changes made to the shop meanwhile
    // are carried into the saved settings.
    const ShopSettings current = cells.read(shopSettingsProvider);
    // Each mode saves its own devices and takes the others from the current settings. Saving from
    // the sticker page therefore does not write back the slip printer as it was when the page
    // opened.
    const SlipPrinterConfig slip = stickerOnly ? current.slipPrinter : self->slipDraft();
    const StickerPrinterConfig sticker =
        stickerOnly ? storable(self->stickerDraft()) : current.stickerPrinter;
    const ThaiIdCardReaderConfig reader = stickerOnly ? current.idCardReader : self->idCardDraft();

    // A code still loading is not the user's: the stored one stays.
    std::optional<int> code;
    if (self->tillCodeLoaded_) {
        bool whole = false;
        const int typed = self->tillCode_->text().trimmed().toInt(&whole);
        // Keeps the code within 1 to 99: "0" and an empty field both give 1, and "42" stays 42.
        // The result is written back to the field so that the user sees the code being saved.
        code = std::clamp(whole ? typed : 1, 1, 99);
        self->tillCode_->setText(TillStationStore::twoDigits(*code));
    }

    ShopSettings next = current;
    next.slipPrinter = slip;
    next.stickerPrinter = sticker;
    next.idCardReader = reader;
    // Rights are tested again here, so the page's tax choice counts for the owner alone; anyone
    // else's save carries the shop's value through.
    next.printTaxOnSlip =
        cells.read(isShopOwnerProvider) ? self->printTaxOnSlip_ : current.printTaxOnSlip;
    next.printLogoOnSlip = self->printLogoOnSlip_;
    // The app works with the new settings from here on, before any store is written. If the device
    // write fails, the notice says so but this is not taken back.
    cells.set(shopSettingsProvider, protectDemoProfile(next));

    // Read once, so that the printer settings and the till code are saved under the same store.
    const std::optional<QString> storeId = sessionStoreId(*ctx);
    // A QCoro task starts running when it is called, so the write begins here and is only waited
    // for further down, after the other two saves have been started.
    QCoro::Task<bool> device = ShopPrinterSettingsStore::save(*ctx, slip, sticker, reader, storeId);
    if (code)
        platform::detach(TillStationStore::save(*ctx, *code, storeId),
                         QStringLiteral("printers page till code save"));
    platform::detach(persistSlipSwitches(ctx, next), QStringLiteral("printers page profile save"));
    // Built before the wait from local values, since the page and its members may be gone
    // afterwards.
    const QString saved = stickerOnly ? stickerSavedNotice() : savedNotice(slip, reader);
    // Only this write decides which notice appears. The till code and the shop profile are saved
    // by detached tasks whose outcome is not waited for.
    const bool written = co_await std::move(device);
    if (!self) co_return;
    self->notify(written ? saved : notStoredNotice());
}

}  // namespace korvanta
