/*
 * Tests the parts of the printer settings separately from the page that hosts them: the section
 * card, the slip preview, the tear line and the direct printing options. The widgets take an input
 * struct, display it, and report user changes through callbacks. They are updated by passing a new
 * struct to setInput, so the host stays the owner of the values. Some tests hand in a struct and
 * read the widgets back, while DirectOptionsTest plays the host and feeds each reported change in
 * again.
 */
#include <QBuffer>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <cmath>
#include <limits>

#include "app/core/ui/pos_button.h"
#include "app/core/ui/pos_chip.h"
#include "app/core/ui/pos_spinner.h"
#include "app/core/ui/pos_switch.h"
#include "app/features/admin/printers/printer_names.h"
#include "app/features/admin/printers/printer_section_card.h"
#include "app/features/admin/printers/slip_preview_card.h"
#include "app/features/admin/printers/sticker_direct_options.h"
#include "platform/time/date_time.h"
#include "support/screen_test.h"

namespace korvanta::testing {
namespace {

class PrinterPiecesTest : public ScreenTest {
public:
    // A missing label reads as an empty string, so a wrong object name shows up as a failed text
    // comparison and not as a null access.
    QString textOf(QWidget* root, const char* name) {
        auto* l = child<QLabel>(root, name);
        return l ? l->text() : QString();
    }
    // isVisibleTo asks whether the widget would be visible if root were shown, so cards that are
    // never put on screen can be tested. Unlike isHidden, it also notices a hidden parent between
    // the two.
    static bool visible(QWidget* root, const QString& name) {
        auto* w = root->findChild<QWidget*>(name);
        return w && w->isVisibleTo(root);
    }
};

// ---- section card ----------------------------------------------------------

struct EnabledCase {
    // The state handed to the card; the second line holds the enabled state expected of each group
    // of controls.
    bool enabled, busy, usbScanning;
    bool switchOn, chips, fields, check, usbSearch;
};

TEST_F(PrinterPiecesTest, SectionCardEnablesControlsByPowerBusyAndScan) {
    // Read by rows: switched off leaves just the power switch usable; busy locks everything except
    // the USB search; a running USB scan locks just the search; on and idle enables them all.
    const EnabledCase cases[] = {
        {false, false, false, true, false, false, false, false},
        {true, true, false, false, false, false, false, true},
        {true, false, true, true, true, true, true, false},
        {true, false, false, true, true, true, true, true},
    };
    for (const EnabledCase& c : cases) {
        PrinterSectionInput in;
        in.enabled = c.enabled;
        in.busy = c.busy;
        in.usbScanning = c.usbScanning;
        in.linkType = PrinterLinkType::usb;
        SettingsPrinterSectionCard card(in);
        SCOPED_TRACE(::testing::Message() << c.enabled << c.busy << c.usbScanning);
        EXPECT_EQ(child(&card, "printer_switch")->isEnabled(), c.switchOn);
        for (const char* chip : {"printer_link_lan", "printer_link_bluetooth", "printer_link_usb"})
            EXPECT_EQ(child(&card, chip)->isEnabled(), c.chips) << chip;
        for (QLineEdit* f :
             {card.hostField(), card.portField(), card.deviceNameField(), card.macField()})
            EXPECT_EQ(f->isEnabled(), c.fields) << f->objectName().toStdString();
        EXPECT_EQ(child(&card, "printer_check")->isEnabled(), c.check);
        EXPECT_EQ(child(&card, "printer_usb_scan")->isEnabled(), c.usbSearch);
    }
}

TEST_F(PrinterPiecesTest, SectionCardReportsInputAndKeepsThePagesValues) {
    QStringList edits;
    std::optional<PrinterLinkType> link;
    std::optional<bool> power;
    PrinterSectionInput in;
    in.enabled = true;
    in.onConnectionEdited = [&](const QString& t) { edits << t; };
    in.onLinkTypeChanged = [&](PrinterLinkType l) { link = l; };
    in.onEnabledChanged = [&](bool on) { power = on; };
    SettingsPrinterSectionCard card(in);
    // insert over a selection counts as an edit in Qt and emits textEdited as typing does, which
    // setText would not.
    for (QLineEdit* f :
         {card.hostField(), card.portField(), card.deviceNameField(), card.macField()}) {
        f->setFocus();
        f->selectAll();
        f->insert(f->objectName() + QStringLiteral("!"));
    }
    // One callback serves the four fields and gets the complete new text, not the inserted piece.
    // Using the object names as text shows which field reported, and in what order.
    EXPECT_EQ(edits, (QStringList{"printer_host!", "printer_port!", "printer_device_name!",
                                  "printer_mac!"}));
    child<PosChip>(&card, "printer_link_bluetooth")->click();
    EXPECT_EQ(link, PrinterLinkType::bluetooth);
    auto* sw = child<PosSwitch>(&card, "printer_switch");
    // The input says on, so a click asks for off and the callback gets false.
    sw->click();
    EXPECT_EQ(power, false);
    // Until the page passes its new value in, the switch shows the old one.
    EXPECT_TRUE(sw->isChecked());
}

TEST_F(PrinterPiecesTest, PortTapSelectsOnlyAZero) {
    PrinterSectionInput in;
    in.enabled = true;
    SettingsPrinterSectionCard card(in);
    QLineEdit* port = card.portField();
    // Zero is judged by value and not by spelling: " 0 " and "00" are selected so that typing
    // replaces them, while 9100 keeps its text unselected.
    for (const auto& [text, selected] : {std::pair{" 0 ", true}, {"00", true}, {"9100", false}}) {
        port->setText(QString::fromLatin1(text));
        // Clears any earlier selection, so one found below can only come from the release event.
        port->deselect();
        QMouseEvent up(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                       Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(port, &up);
        // Lets a selection queued by the release handler run before the check.
        QApplication::processEvents();
        EXPECT_EQ(port->hasSelectedText(), selected) << text;
    }
}

TEST_F(PrinterPiecesTest, SectionCardFieldsFollowTheLink) {
    PrinterSectionInput in;
    in.linkType = PrinterLinkType::bluetooth;
    SettingsPrinterSectionCard plain(in);
    // Without an options panel the placeholder gives a sample device name. With a panel, as below,
    // it tells the user to search.
    EXPECT_EQ(plain.deviceNameField()->placeholderText(), "POS-58 BT");
    EXPECT_FALSE(plain.hostField()->isVisibleTo(&plain));
    in.bluetoothOptions = new QLabel(QStringLiteral("options"));
    in.bluetoothOptions->setObjectName(QStringLiteral("bt_options"));
    SettingsPrinterSectionCard withOptions(in);
    EXPECT_EQ(withOptions.deviceNameField()->placeholderText(), "กดค้นหาเพื่อเลือกเครื่องพิมพ์");
    EXPECT_TRUE(visible(&withOptions, "bt_options"));
    EXPECT_FALSE(visible(&withOptions, "printer_usb_scan"));
    in.linkType = PrinterLinkType::usb;
    // The same card must change over in place: the Bluetooth panel goes and the USB search
    // appears, although the panel is still set in the input.
    withOptions.setInput(in);
    EXPECT_FALSE(visible(&withOptions, "bt_options"));
    EXPECT_TRUE(visible(&withOptions, "printer_usb_scan"));
    EXPECT_EQ(withOptions.macField()->placeholderText(), "จะเติมอัตโนมัติเมื่อค้นหา");
    in.usbScanning = true;
    withOptions.setInput(in);
    EXPECT_EQ(child<PosButton>(&withOptions, "printer_usb_scan")->text(), "กำลังค้นหา…");
}

TEST_F(PrinterPiecesTest, SectionCardStatusIconAndColour) {
    const struct {
        PrinterLinkStatus status;
        MaterialIcon icon;
        QRgb colour;
    } cases[] = {
        {PrinterLinkStatus::unknown, MaterialIcon::help, 0xFF78808C},
        {PrinterLinkStatus::checking, MaterialIcon::hourglassTop, 0xFFD98E04},
        {PrinterLinkStatus::online, MaterialIcon::checkCircle, 0xFF1E8E3E},
        {PrinterLinkStatus::offline, MaterialIcon::cancel, 0xFFD32F2F},
    };
    for (const auto& c : cases) {
        PrinterSectionInput in;
        in.status = c.status;
        in.message = QStringLiteral("m");
        SettingsPrinterSectionCard card(in);
        auto* icon = child<QLabel>(&card, "printer_status_icon");
        // The icon is a character of an icon font, so the label's text is the single character
        // whose code is the enum value.
        EXPECT_EQ(icon->text(), QString(QChar(char16_t(c.icon))))
            << toString(c.status).toStdString();
        // rgba includes alpha, so the expected colours need their leading FF.
        EXPECT_EQ(icon->palette().color(QPalette::WindowText).rgba(), c.colour);
        EXPECT_EQ(child<QLabel>(&card, "printer_status_title")
                      ->palette()
                      .color(QPalette::WindowText)
                      .rgba(),
                  c.colour);
        // While busy, the spinner takes the icon's place whatever the status is, hence the check
        // inside the loop.
        in.busy = true;
        card.setInput(in);
        EXPECT_TRUE(visible(&card, "printer_status_spinner"));
        EXPECT_FALSE(visible(&card, "printer_status_icon"));
    }
}

// ---- slip preview ----------------------------------------------------------

SlipPreviewInput sampleSlip() {
    // The spaces around the shop name exercise trimming. The footer, logo and paper settings keep
    // their defaults, so tests that need others set them.
    SlipPreviewInput in;
    in.shopName = QStringLiteral(" ร้านป้าแดง ");
    in.address = QStringLiteral("12 ถ.สุขุมวิท");
    in.phone = QStringLiteral("0812345678");
    in.taxId = QStringLiteral("0105551234567");
    in.printTaxOnSlip = true;
    in.staffName = QStringLiteral("พนักงานตัวอย่าง");
    return in;
}

TEST_F(PrinterPiecesTest, SlipPreviewTextsAndFallbacks) {
    // 03:05 UTC has to appear as 10:05, seven hours later, which is Thai time.
    engine.time.setNow(platform::DateTime::utcOf(2026, 9, 20, 3, 5));
    // The clock is the engine's: the card reads it through its window.
    SlipPreviewCard card(sampleSlip(), window.get());
    EXPECT_EQ(textOf(&card, "slip_shop_name"), "ร้านป้าแดง");
    EXPECT_EQ(textOf(&card, "slip_tax_id"), "เลขผู้เสียภาษี 0105551234567");
    EXPECT_EQ(textOf(&card, "slip_footer"), "ขอบคุณที่อุดหนุน");
    EXPECT_EQ(textOf(&card, "slip_date"), "วันที่ 20/09/2026 10:05");
    QStringList rights;
    for (int i = 0; i < 8; ++i)
        rights << textOf(&card, QStringLiteral("slip_row_right_%1").arg(i).toLatin1());
    // The three item rows add up to the total, 30 + 10.50 + 24 = 64.50, and 100 paid leaves 35.50
    // in change. Whole amounts are written without decimals, others with two.
    EXPECT_EQ(rights, (QStringList{"30", "10.50", "24", "64.50", "4.13", "64.50", "100", "35.50"}));
    EXPECT_EQ(textOf(&card, "slip_row_left_1"), "น้ำดื่ม 600 มล. 1 x 10.50");

    SlipPreviewInput blank = sampleSlip();
    blank.shopName = QStringLiteral("   ");
    blank.printTaxOnSlip = false;
    blank.receiptFooter = QStringLiteral(" แล้วพบกันใหม่ ");
    // A name of spaces counts as empty and falls back to the built-in one, and a given footer is
    // trimmed and replaces the default. The tax line goes because its flag is off, although the
    // input still holds a tax id.
    card.setInput(blank);
    EXPECT_EQ(textOf(&card, "slip_shop_name"), "KORVANTA");
    EXPECT_EQ(textOf(&card, "slip_footer"), "แล้วพบกันใหม่");
    // The label has to be gone when setInput returns. One that was merely hidden, or left in the
    // card waiting for deleteLater, would still be found.
    EXPECT_EQ(card.findChild<QLabel*>(QStringLiteral("slip_tax_id")), nullptr);
    EXPECT_EQ(textOf(&card, "slip_address"), "12 ถ.สุขุมวิท");
    EXPECT_EQ(textOf(&card, "slip_phone"), "โทร 0812345678");
}

TEST_F(PrinterPiecesTest, SlipPreviewLogoNeedsFlagAndBytes) {
    SlipPreviewInput in = sampleSlip();
    in.printLogoOnSlip = true;
    SlipPreviewCard card(in);
    card.adjustSize();
    // The height with the flag on but no bytes. It must equal the height with the flag off, which
    // proves that no empty space is kept for a missing logo.
    const int withoutBytes = card.sizeHint().height();
    EXPECT_EQ(card.findChild<QLabel*>(QStringLiteral("slip_logo")), nullptr);
    in.printLogoOnSlip = false;
    card.setInput(in);
    EXPECT_EQ(card.sizeHint().height(), withoutBytes);
    QPixmap logo(96, 96);
    logo.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    logo.save(&buffer, "PNG");
    in.logoBytes = png;
    in.printLogoOnSlip = true;
    card.setInput(in);
    auto* shown = child<QLabel>(&card, "slip_logo");
    ASSERT_NE(shown, nullptr);
    // The 96-pixel square is scaled down to 48 pixels high.
    EXPECT_EQ(shown->pixmap().height(), 48);
}

TEST_F(PrinterPiecesTest, SlipPreviewSizesByScaleAndPaper) {
    SlipPreviewInput in = sampleSlip();
    in.fontScale = SlipFontScale::small;
    SlipPreviewCard card(in);
    EXPECT_DOUBLE_EQ(child<QLabel>(&card, "slip_rule")->font().pointSizeF(), 10);
    in.fontScale = SlipFontScale::xlarge;
    card.setInput(in);
    // Scaled sizes are fractions that floating point may not hit exactly, hence the small
    // tolerance.
    EXPECT_NEAR(child<QLabel>(&card, "slip_shop_name")->font().pointSizeF(), 22.95, 1e-9);
    EXPECT_NEAR(child<QLabel>(&card, "slip_row_right_5")->font().pointSizeF(), 20.25, 1e-9);
    EXPECT_EQ(textOf(&card, "slip_preview_label"), "58 มม. · ตัวอักษรใหญ่มาก");
    EXPECT_EQ(child(&card, "slip_preview_paper")->width(), 232);
    // Wider paper widens only the sheet, from 232 to 300 pixels; the shop name stays at 22.95
    // points.
    in.paperSize = SlipPaperSize::mm80;
    card.setInput(in);
    EXPECT_EQ(child(&card, "slip_preview_paper")->width(), 300);
    EXPECT_NEAR(child<QLabel>(&card, "slip_shop_name")->font().pointSizeF(), 22.95, 1e-9);
}

TEST_F(PrinterPiecesTest, TearPainterDrawsAStrokeEveryEightPixels) {
    QImage image(20, 10, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels. Clearing it to transparent means that any alpha found
    // later comes from a stroke.
    image.fill(Qt::transparent);
    QPainter p(&image);
    SlipTearPainter::paint(p, image.size());
    // Finishes the painting before the pixels are read.
    p.end();
    // Strokes start at x = 0, 8 and 16 on the bottom row; none at 4 or 12.
    for (int x : {0, 8, 16}) EXPECT_GT(qAlpha(image.pixel(x, 9)), 0) << x;
    for (int x : {4, 12}) EXPECT_EQ(qAlpha(image.pixel(x, 9)), 0) << x;
}

// ---- direct options --------------------------------------------------------

class DirectOptionsTest : public PrinterPiecesTest {
public:
    // Plays the page: every change comes back in.
    StickerDirectOptions* open(StickerPrinterConfig config, bool supported = true) {
        // Forced on because the controls of a switched-off device are disabled and clicks on them
        // would do nothing. A test that wants it off has to change input afterwards.
        config.device.enabled = true;
        input.config = config;
        input.directSupported = supported;
        // Runs while the widget is still reporting its change, so setInput must cope with being
        // called from inside the handler of one of its own controls.
        input.onChanged = [this](const StickerPrinterConfig& c) {
            input.config = c;
            ++changes;
            options->setInput(input);
        };
        // options is still null while the constructor runs, so the constructor must not report a
        // change.
        options = new StickerDirectOptions(input);
        placeInWindow(options);
        showWindow(900, 1400);
        return options;
    }
    bool enabled(const char* name) { return child(options, name)->isEnabled(); }

    // The host's current state. Tests read input.config to see what the widget handed out last.
    StickerDirectInput input;
    StickerDirectOptions* options = nullptr;
    // Counts reports from the widget, so a test can show that setInput by itself reports nothing.
    int changes = 0;
};

TEST_F(DirectOptionsTest, EscPosNarrowsToContinuousAndTsplKeepsIt) {
    StickerPrinterConfig c;
    c.language = StickerPrinterLanguage::tspl;
    c.media = StickerMediaType::gap;
    open(c);
    EXPECT_TRUE(visible(options, "sticker_media_gap_gap"));
    // One click changes three values: the language, the print width to 72, and the media to
    // continuous, since gap and black mark are not offered with this language.
    click(options, "sticker_language_escPos");
    EXPECT_EQ(input.config.language, StickerPrinterLanguage::escPos);
    EXPECT_EQ(input.config.printWidthMm, 72);
    EXPECT_EQ(input.config.media, StickerMediaType::continuous);
    EXPECT_FALSE(enabled("sticker_media_gap"));
    EXPECT_FALSE(enabled("sticker_media_blackMark"));
    EXPECT_TRUE(enabled("sticker_media_continuous"));
    EXPECT_EQ(child<QLineEdit>(options, "sticker_head_width_escPos")->text(), "72.0");
    // Going back to TSPL makes gap and black mark selectable again but does not bring back the
    // earlier media or width. The gap field therefore stays hidden.
    click(options, "sticker_language_tspl");
    EXPECT_EQ(input.config.printWidthMm, 72);
    EXPECT_EQ(input.config.media, StickerMediaType::continuous);
    EXPECT_FALSE(visible(options, "sticker_media_gap_continuous"));
    EXPECT_TRUE(enabled("sticker_media_gap"));
}

TEST_F(DirectOptionsTest, LanguageChoiceResetsABadGap) {
    for (double gap : {std::numeric_limits<double>::quiet_NaN(), 30.0, 0.0, 25.4}) {
        StickerPrinterConfig c;
        c.gapMm = gap;
        // NaN, 0 and 30 are replaced by 2, while 25.4 is still accepted and kept. NaN equals
        // nothing, so it takes the 2 branch here as well.
        const double expected = gap == 25.4 ? 25.4 : 2;
        EXPECT_EQ(StickerDirectOptions::withLanguage(c, StickerPrinterLanguage::zpl).gapMm,
                  expected)
            << gap;
    }
}

TEST_F(DirectOptionsTest, NumberFieldsHandOnTypedTextAndShowErrors) {
    StickerPrinterConfig c;
    c.language = StickerPrinterLanguage::tspl;
    c.media = StickerMediaType::blackMark;
    open(c);
    EXPECT_FALSE(visible(options, "sticker_head_width_error"));
    auto* width = child<QLineEdit>(options, "sticker_head_width_tspl");
    width->selectAll();
    width->del();
    // An emptied field hands on NaN and not the previous width, so the host knows that there is no
    // usable value.
    EXPECT_TRUE(std::isnan(input.config.printWidthMm));
    EXPECT_TRUE(visible(options, "sticker_head_width_error"));
    width->insert(QStringLiteral("58,5"));
    // A decimal comma is accepted. The host passes 58.5 straight back in, and the field must not
    // reformat itself then, or the text would change under the user's cursor.
    EXPECT_EQ(input.config.printWidthMm, 58.5);
    EXPECT_FALSE(visible(options, "sticker_head_width_error"));
    EXPECT_EQ(width->text(), "58,5");  // the typed text stands

    auto* gap = child<QLineEdit>(options, "sticker_media_gap_blackMark");
    EXPECT_EQ(gap->text(), "2.0");
    gap->selectAll();
    gap->insert(QStringLiteral("26"));
    // A value out of range is still handed on, with an error beside it; 26 is above the 25.4
    // accepted earlier.
    EXPECT_EQ(input.config.gapMm, 26);
    EXPECT_TRUE(visible(options, "sticker_media_gap_error"));
}

TEST_F(DirectOptionsTest, GapFieldOnlyForTsplWithGapOrMark) {
    const struct {
        StickerPrinterLanguage language;
        StickerMediaType media;
        bool shown;
    } cases[] = {
        {StickerPrinterLanguage::tspl, StickerMediaType::gap, true},
        {StickerPrinterLanguage::tspl, StickerMediaType::blackMark, true},
        {StickerPrinterLanguage::tspl, StickerMediaType::continuous, false},
        {StickerPrinterLanguage::zpl, StickerMediaType::gap, false},
        {StickerPrinterLanguage::cpcl, StickerMediaType::blackMark, false},
    };
    for (const auto& c : cases) {
        StickerDirectInput in;
        in.config.language = c.language;
        in.config.media = c.media;
        StickerDirectOptions o(in);
        // Collects every visible gap field by prefix, so a second one showing at the same time
        // also fails the test. The name ends in the media type, so the right field is checked too.
        QStringList shown;
        for (QLineEdit* e : o.findChildren<QLineEdit*>())
            if (e->objectName().startsWith(QStringLiteral("sticker_media_gap_")) &&
                e->isVisibleTo(&o))
                shown << e->objectName();
        EXPECT_EQ(shown, c.shown ? QStringList{QStringLiteral("sticker_media_gap_") +
                                               enumName(c.media, kStickerMediaTypeNames)}
                                 : QStringList{})
            << toString(c.language).toStdString() << toString(c.media).toStdString();
    }
}

TEST_F(DirectOptionsTest, OffDeviceDisablesEverythingAndUnsupportedWarns) {
    StickerPrinterConfig c;
    c.language = StickerPrinterLanguage::zpl;
    c.device.linkType = PrinterLinkType::usb;
    open(c, false);
    EXPECT_TRUE(visible(options, "sticker_unsupported_note"));
    EXPECT_EQ(textOf(options, "sticker_unsupported_note"),
              "พิมพ์ USB ตรงผ่านแอป APK บน Android เท่านั้น");
    // The device is on, yet the test print stays locked because direct printing is not supported
    // here.
    EXPECT_FALSE(enabled("sticker_direct_test_print"));
    EXPECT_FALSE(visible(options, "sticker_switch_on_note"));

    // Changed on input directly, because open would switch the device on again.
    input.config.device.enabled = false;
    input.directSupported = true;
    options->setInput(input);
    // Searching by base class covers buttons of any kind, including ones added later, without
    // listing their names.
    for (QAbstractButton* b : options->findChildren<QAbstractButton*>())
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    for (QLineEdit* e : options->findChildren<QLineEdit*>())
        EXPECT_FALSE(e->isEnabled()) << e->objectName().toStdString();
    EXPECT_TRUE(visible(options, "sticker_switch_on_note"));
    // Neither opening the widget nor passing new input may count as a user change.
    EXPECT_EQ(changes, 0);
}

}  // namespace
}  // namespace korvanta::testing
