/*
 * Builds one printer's settings card and redraws it from the values it was last given. The
 * constructor lays out the widgets once, from the header down to the status box, and refresh()
 * then writes the state in input_ into them; setInput() replaces input_ and runs refresh() again.
 * User input travels the other way: each handler looks up its callback in input_ at the moment of
 * the click or edit, so callbacks from a later setInput() take over without reconnecting. The text
 * of the four connection fields is not part of input_, and refresh() changes just their captions,
 * hints and enabled state.
 */
#include "app/features/admin/printers/printer_section_card.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_spinner.h"
#include "app/core/ui/pos_switch.h"
#include "app/core/ui/pos_theme.h"
#include "app/core/ui/pos_wrap_layout.h"
#include "app/features/admin/printers/printer_names.h"

namespace korvanta {

namespace {

// The first byte is alpha, and QColor::fromRgba() keeps it: with 00 instead of FF the status icon
// and title would be drawn fully transparent.
constexpr QRgb kNeutral = 0xFF78808C;
constexpr QRgb kAmber = 0xFFD98E04;
constexpr QRgb kGreen = 0xFF1E8E3E;
constexpr QRgb kRed = 0xFFD32F2F;

QLabel* boldLabel(const QString& text) {
    auto* l = new QLabel(text);
    PosTheme::thai(PosTheme::color(PosColors::ink), 14, 700).applyTo(l);
    return l;
}

// A caption over a line edit.
QWidget* fieldBox(QLabel*& caption, QLineEdit*& edit, const QString& name) {
    // The box has no parent yet, so the caller must add it to a layout, which then owns it.
    // Caption and edit are handed back through the reference parameters; the caption is still
    // empty then, so its text has to be set after this call.
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(4);
    caption = new QLabel;
    PosTheme::thai(PosTheme::color(PosColors::slate), 12, 600).applyTo(caption);
    edit = new QLineEdit;
    edit->setObjectName(name);
    edit->setMinimumHeight(44);
    col->addWidget(caption);
    col->addWidget(edit);
    return box;
}

}  // namespace

// There is no default case, so that a compiler with switch warnings on can point here when a
// status is added. A value outside the four falls through to the same icon as unknown.
MaterialIcon SettingsPrinterSectionCard::statusIcon(PrinterLinkStatus status) {
    switch (status) {
        case PrinterLinkStatus::unknown:
            return MaterialIcon::help;
        case PrinterLinkStatus::checking:
            return MaterialIcon::hourglassTop;
        case PrinterLinkStatus::online:
            return MaterialIcon::checkCircle;
        case PrinterLinkStatus::offline:
            return MaterialIcon::cancel;
    }
    return MaterialIcon::help;
}

QColor SettingsPrinterSectionCard::statusColor(PrinterLinkStatus status) {
    switch (status) {
        case PrinterLinkStatus::unknown:
            return QColor::fromRgba(kNeutral);
        case PrinterLinkStatus::checking:
            return QColor::fromRgba(kAmber);
        case PrinterLinkStatus::online:
            return QColor::fromRgba(kGreen);
        case PrinterLinkStatus::offline:
            return QColor::fromRgba(kRed);
    }
    return QColor::fromRgba(kNeutral);
}

// The parameter is moved into input_ before the body runs, so the body has to read input_ and not
// input, whose strings and callbacks may be empty by then.
SettingsPrinterSectionCard::SettingsPrinterSectionCard(PrinterSectionInput input, QWidget* parent)
    : QWidget(parent), input_(std::move(input)) {
    setObjectName(QStringLiteral("printer_section_card"));
    // A QWidget subclass does not paint its style sheet's background and border by itself; without
    // this attribute the white rounded box would be missing.
    setAttribute(Qt::WA_StyledBackground);
    // The rule is tied to the object name; a bare declaration would be inherited by the child
    // widgets and put a border around each of them.
    setStyleSheet(
        QStringLiteral("#printer_section_card { background: white; border: 1px solid "
                       "#DCE2EB; border-radius: 18px; }"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(16, 16, 16, 16);
    // The gaps between sections differ (8, 14, 12 and 14 px), so each section adds its own and the
    // layout adds none.
    col->setSpacing(0);

    // 1. Header.
    auto* head = new QHBoxLayout;
    head->setSpacing(12);
    auto* badge = materialIconLabel(input_.icon, PosTheme::color(PosColors::crimson), 22);
    badge->setFixedSize(44, 44);
    badge->setStyleSheet(QStringLiteral("background: #FFF0F3; border-radius: 22px;"));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QLabel(input_.title);
    PosTheme::thai(PosTheme::color(PosColors::ink), 16, 900).applyTo(title);
    auto* subtitle = new QLabel(input_.subtitle);
    PosTheme::thai(QColor(0, 0, 0, qRound(255 * 0.55)), 12).applyTo(subtitle);
    subtitle->setWordWrap(true);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    switch_ = new PosSwitch;
    switch_->setObjectName(QStringLiteral("printer_switch"));
    // clicked comes from the user's tap and not from setChecked(), so refresh() can set the switch
    // without calling the page. Example: with enabled false a tap flips the switch on, the handler
    // puts it back to off and reports true; it shows on once refresh() finds enabled true.
    connect(switch_, &QAbstractButton::clicked, this, [this](bool on) {
        // The page's value stands until it passes a new one in.
        switch_->setChecked(input_.enabled);
        if (input_.onEnabledChanged) input_.onEnabledChanged(on);
    });
    head->addWidget(badge, 0, Qt::AlignTop);
    head->addLayout(titles, 1);
    head->addWidget(switch_, 0, Qt::AlignTop);
    col->addLayout(head);

    // 2. Settings block.
    if (input_.settings) {
        col->addSpacing(8);
        if (!input_.settingsTitle.isEmpty()) {
            col->addWidget(boldLabel(input_.settingsTitle));
            col->addSpacing(8);
        }
        // Adding the block to the layout makes it a child of this card, which deletes it with
        // itself.
        col->addWidget(input_.settings);
    }

    // 3. Link chips.
    col->addSpacing(14);
    col->addWidget(boldLabel(QStringLiteral("การเชื่อมต่อ")));
    col->addSpacing(8);
    auto* chipRow = new QWidget;
    auto* wrap = new PosWrapLayout(chipRow);
    // The order here is the order of the chips on screen. A link type without an entry gets no
    // chip, and refresh() then has nothing to mark as selected for it.
    const std::pair<PrinterLinkType, std::pair<QString, MaterialIcon>> links[] = {
        {PrinterLinkType::lan, {QStringLiteral("LAN / เครือข่าย"), MaterialIcon::lan}},
        {PrinterLinkType::bluetooth, {QStringLiteral("บลูทูธ"), MaterialIcon::bluetooth}},
        {PrinterLinkType::usb, {QStringLiteral("USB"), MaterialIcon::usb}},
    };
    for (const auto& [link, look] : links) {
        auto* chip = new PosChip(look.first, look.second);
        chip->setObjectName(QStringLiteral("printer_link_") +
                            enumName(link, kPrinterLinkTypeNames));
        // The loop variable is gone when the click comes, so the handler carries its own copy of
        // the link.
        connect(chip, &QAbstractButton::clicked, this, [this, link = link] {
            if (input_.onLinkTypeChanged) input_.onLinkTypeChanged(link);
        });
        wrap->addWidget(chip);
        chips_[link] = chip;
    }
    col->addWidget(chipRow);

    // 4. Fields of the link.
    col->addSpacing(12);
    // The LAN captions keep one text, so local pointers are enough. Those of the device box are
    // members because refresh() rewrites them for USB and Bluetooth.
    QLabel* hostCaption = nullptr;
    QLabel* portCaption = nullptr;
    // The boxes of all link types are built now and later only shown or hidden, so typed text
    // survives a switch to another link and back.
    lanBox_ = new QWidget;
    auto* lanCol = new QVBoxLayout(lanBox_);
    lanCol->setContentsMargins(0, 0, 0, 0);
    lanCol->setSpacing(10);
    lanCol->addWidget(fieldBox(hostCaption, host_, QStringLiteral("printer_host")));
    lanCol->addWidget(fieldBox(portCaption, port_, QStringLiteral("printer_port")));
    hostCaption->setText(QStringLiteral("IP / โฮสต์"));
    host_->setPlaceholderText(QStringLiteral("192.168.1.50"));
    host_->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoPredictiveText);
    portCaption->setText(QStringLiteral("พอร์ต"));
    port_->setPlaceholderText(QStringLiteral("9100"));
    port_->setInputMethodHints(Qt::ImhDigitsOnly);
    port_->installEventFilter(this);
    col->addWidget(lanBox_);

    // Bluetooth and USB share these two fields: what was typed for one is still there after
    // changing to the other.
    deviceBox_ = new QWidget;
    auto* devCol = new QVBoxLayout(deviceBox_);
    devCol->setContentsMargins(0, 0, 0, 0);
    devCol->setSpacing(10);
    devCol->addWidget(
        fieldBox(deviceNameLabel_, deviceName_, QStringLiteral("printer_device_name")));
    devCol->addWidget(fieldBox(macLabel_, mac_, QStringLiteral("printer_mac")));
    col->addWidget(deviceBox_);

    usbBox_ = new QWidget;
    auto* usbCol = new QVBoxLayout(usbBox_);
    usbCol->setContentsMargins(0, 10, 0, 0);
    usbCol->setSpacing(4);
    usbScan_ = new PosButton(PosButtonKind::outlined);
    usbScan_->setObjectName(QStringLiteral("printer_usb_scan"));
    usbScan_->setOnPressed([this] {
        if (input_.onScanUsb) input_.onScanUsb();
    });
    // The spinner lies on the button in a layout of its own. refresh() removes the button's icon
    // while the spinner shows, so the two do not appear together.
    auto* inButton = new QHBoxLayout(usbScan_);
    inButton->setContentsMargins(14, 0, 0, 0);
    usbSpinner_ = new PosSpinner(PosTheme::color(PosColors::crimson), 16);
    inButton->addWidget(usbSpinner_, 0, Qt::AlignVCenter);
    inButton->addStretch(1);
    auto* otg = new QLabel(QStringLiteral("ใช้สาย OTG เสียบเครื่องพิมพ์ แล้วกดอนุญาตเมื่อ Android ถาม"));
    PosTheme::thai(PosTheme::color(PosColors::slate), 11).applyTo(otg);
    otg->setWordWrap(true);
    usbCol->addWidget(usbScan_, 0, Qt::AlignLeft);
    usbCol->addWidget(otg);
    col->addWidget(usbBox_);

    bluetoothHost_ = new QWidget;
    auto* btCol = new QVBoxLayout(bluetoothHost_);
    btCol->setContentsMargins(0, 12, 0, 0);
    if (input_.bluetoothOptions) btCol->addWidget(input_.bluetoothOptions);
    col->addWidget(bluetoothHost_);

    // textEdited is sent for typing but not for setText(), so the page can fill the fields without
    // this being reported as an edit by the user.
    for (QLineEdit* edit : {host_, port_, deviceName_, mac_}) {
        connect(edit, &QLineEdit::textEdited, this, [this](const QString& text) {
            if (input_.onConnectionEdited) input_.onConnectionEdited(text);
        });
    }

    // 5. Status box.
    col->addSpacing(14);
    auto* status = new QWidget;
    status->setObjectName(QStringLiteral("printer_status_box"));
    status->setAttribute(Qt::WA_StyledBackground);
    status->setStyleSheet(
        QStringLiteral("#printer_status_box { background: white; border: 1px "
                       "solid #DCE2EB; border-radius: 12px; }"));
    auto* statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(12, 10, 12, 10);
    statusRow->setSpacing(10);
    statusSpinner_ = new PosSpinner(PosTheme::color(PosColors::crimson), 20);
    statusSpinner_->setObjectName(QStringLiteral("printer_status_spinner"));
    statusIcon_ = new QLabel;
    statusIcon_->setObjectName(QStringLiteral("printer_status_icon"));
    statusIcon_->setFont(materialIconFont(22));
    statusIcon_->setFixedSize(26, 26);
    statusIcon_->setAlignment(Qt::AlignCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    statusTitle_ = new QLabel(QStringLiteral("สถานะการเชื่อมต่อ"));
    statusTitle_->setObjectName(QStringLiteral("printer_status_title"));
    statusMessage_ = new QLabel;
    statusMessage_->setObjectName(QStringLiteral("printer_status_message"));
    PosTheme::thai(PosTheme::color(PosColors::slate), 12).applyTo(statusMessage_);
    statusMessage_->setWordWrap(true);
    texts->addWidget(statusTitle_);
    texts->addWidget(statusMessage_);
    check_ = new PosButton(PosButtonKind::filled, QStringLiteral("เช็ค"));
    check_->setObjectName(QStringLiteral("printer_check"));
    check_->setBackgroundColor(PosTheme::color(PosColors::paleRose));
    check_->setForegroundColor(PosTheme::color(PosColors::crimson));
    check_->setOnPressed([this] {
        if (input_.onCheck) input_.onCheck();
    });
    statusRow->addWidget(statusSpinner_, 0, Qt::AlignVCenter);
    statusRow->addWidget(statusIcon_, 0, Qt::AlignVCenter);
    statusRow->addLayout(texts, 1);
    statusRow->addWidget(check_, 0, Qt::AlignVCenter);
    col->addWidget(status);
    // Has to come last: it touches the widgets made above, and until it runs the device captions
    // are empty and the boxes of all link types are visible.
    refresh();
}

void SettingsPrinterSectionCard::setInput(PrinterSectionInput input) {
    // The blocks were placed when the card was built.
    input.settings = input_.settings;
    // refresh() shows the Bluetooth box only while this pointer is set. The page passes the block
    // just once, when building, so taking its later null over would hide the options.
    input.bluetoothOptions = input_.bluetoothOptions;
    input_ = std::move(input);
    refresh();
}

bool SettingsPrinterSectionCard::eventFilter(QObject* watched, QEvent* event) {
    // Only a number equal to zero is selected: "0" and "00" are, "9100" is not, and an empty field
    // fails the conversion and is left alone.
    if (watched == port_ && event->type() == QEvent::MouseButtonRelease) {
        bool ok = false;
        const double v = port_->text().trimmed().toDouble(&ok);
        // A zero is replaced rather than edited: select it after the click
        // has placed the cursor.
        if (ok && v == 0)
            QMetaObject::invokeMethod(port_, &QLineEdit::selectAll, Qt::QueuedConnection);
    }
    // The event is passed on, not swallowed, so the field still handles the release itself.
    return QWidget::eventFilter(watched, event);
}

void SettingsPrinterSectionCard::refresh() {
    const bool on = input_.enabled;
    // The fields, chips and check button need the printer switched on and no task running. The
    // switch itself is locked only by a running task, or a printer that is off could not be turned
    // on again.
    const bool editable = on && !input_.busy;
    switch_->setChecked(on);
    switch_->setEnabled(!input_.busy);
    for (auto& [link, chip] : chips_) {
        chip->setSelected(link == input_.linkType);
        chip->setEnabled(editable);
    }
    const bool withOptions = input_.bluetoothOptions != nullptr;
    lanBox_->setVisible(input_.linkType == PrinterLinkType::lan);
    deviceBox_->setVisible(input_.linkType != PrinterLinkType::lan);
    usbBox_->setVisible(input_.linkType == PrinterLinkType::usb);
    bluetoothHost_->setVisible(input_.linkType == PrinterLinkType::bluetooth && withOptions);
    if (input_.linkType == PrinterLinkType::usb) {
        deviceNameLabel_->setText(QStringLiteral("ชื่อเครื่องพิมพ์ USB"));
        deviceName_->setPlaceholderText(QStringLiteral("กดค้นหา USB เพื่อเลือก"));
        macLabel_->setText(QStringLiteral("รหัส USB (vendor:product)"));
        mac_->setPlaceholderText(QStringLiteral("จะเติมอัตโนมัติเมื่อค้นหา"));
    } else {
        deviceNameLabel_->setText(QStringLiteral("ชื่อเครื่องบลูทูธ"));
        deviceName_->setPlaceholderText(withOptions ? QStringLiteral("กดค้นหาเพื่อเลือกเครื่องพิมพ์")
                                                    : QStringLiteral("POS-58 BT"));
        macLabel_->setText(withOptions ? QStringLiteral("ที่อยู่ MAC (จากการค้นหา)")
                                       : QStringLiteral("ที่อยู่ MAC (ถ้ามี)"));
        mac_->setPlaceholderText(QStringLiteral("00:11:22:33:44:55"));
    }
    for (QLineEdit* edit : {host_, port_, deviceName_, mac_}) edit->setEnabled(editable);

    usbScan_->setText(input_.usbScanning ? QStringLiteral("กำลังค้นหา…")
                                         : QStringLiteral("ค้นหาเครื่อง USB"));
    // The icon is wrapped in std::optional so that both branches have a common type; the empty one
    // takes the icon off the button.
    usbScan_->setMaterialIcon(input_.usbScanning ? std::nullopt : std::optional(MaterialIcon::usb));
    usbSpinner_->setVisible(input_.usbScanning);
    // Depends on the USB scan and not on busy, so a running check does not lock this button.
    usbScan_->setEnabled(on && !input_.usbScanning);

    const QColor colour = statusColor(input_.status);
    statusSpinner_->setVisible(input_.busy);
    statusIcon_->setVisible(!input_.busy);
    // The enum value of an icon is its code point in the icon font, so the label shows it as one
    // character of text.
    statusIcon_->setText(QString(QChar(char16_t(statusIcon(input_.status)))));
    // The colour goes in through the palette, which leaves the icon font and size from the
    // constructor as they are.
    QPalette pal = statusIcon_->palette();
    pal.setColor(QPalette::WindowText, colour);
    statusIcon_->setPalette(pal);
    PosTheme::thai(colour, 14, 800).applyTo(statusTitle_);
    statusMessage_->setText(input_.message);
    check_->setEnabled(editable);
}

}  // namespace korvanta
